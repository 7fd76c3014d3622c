/*
 * Runs one talk at a time by joining sound capture, the talk-back output and a connection to the
 * device. startTalk() brings them up in that order, and a step that fails takes down those before
 * it. Captured audio passes through onCaptureData() to the connection that m_cloud selects;
 * received audio enters by onRtspTalkData() or onCloudTalkData() and ends in inputAudioEx(). The
 * atomic session and handle tell the capture thread whether it has somewhere to send. Capture,
 * playback and connection calls go through a replaceable table of function pointers.
 */
#include "Intercom.h"

#include "Clock.h"
#include "DeviceBase.h"
#include "Globals.h"
#include "PlaySdk.h"
#include "R6FrameHeader.h"
#include "StreamManager.h"
#include "StreamTables.h"
#include "Translate.h"

#include <QDebug>

namespace {

// The buffer size asked of the talk connection, as of every connection.
constexpr int kRtspBufferBytes = 0x200000;
// The codec tag of the cloud device's audio as the talk-back output takes it.
constexpr int kCloudAudioCodec = 2;

std::mutex g_librariesMutex;
Intercom::Libraries &installedLibraries()
{
    static Intercom::Libraries libraries;
    return libraries;
}

// Returns a copy, so the mutex is not held during library calls and one operation keeps the same
// set of functions from its first step to its last.
Intercom::Libraries libraries()
{
    std::lock_guard<std::mutex> lock(g_librariesMutex);
    return installedLibraries();
}

RtspUrlInfo deviceTalkUrl(const QString &serial, int channel)
{
    // The shared pointer keeps the device alive during the URL request, even if it is removed from
    // elsewhere meanwhile.
    const std::shared_ptr<DeviceBase> device = StreamManager::detail::findDevice(serial);
    return device ? device->getTalkRtspUrl(channel) : RtspUrlInfo();
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace

Intercom::Libraries::Libraries()
    : captureInit(&Mavo_Sound_Capture_Init), captureSetCb(&Mavo_Sound_Capture_SetCaptureCb),
      captureStart(&Mavo_Sound_Capture_Start), captureStop(&Mavo_Sound_Capture_Stop),
      captureUninit(&Mavo_Sound_Capture_Uninit), playSoundEx(&R6_MP4Play_PlaySoundEX),
      stopSoundEx(&R6_MP4Play_StopSoundEX), inputAudioEx(&R6_MP4Play_InputAudioEX),
      rtspOpen(&Mavo_RTSPClient_Open_V2), rtspControl(&Mavo_RTSPClient_Control), rtspClose(&Mavo_RTSPClient_Close),
      openTalk(&StreamManager::openTalk), sendTalkData(&StreamManager::sendTalkData),
      closeTalk(&StreamManager::closeTalk), talkUrl(&deviceTalkUrl)
{
}

void Intercom::setLibraries(const Libraries &libraries)
{
    std::lock_guard<std::mutex> lock(g_librariesMutex);
    installedLibraries() = libraries;
}

Intercom::Intercom() = default;

Intercom *Intercom::instance()
{
    // Lives until the process ends.
    static Intercom *intercom = new Intercom;
    return intercom;
}

bool Intercom::startTalk(QString serial, int channel, int paneIndex, QString *error)
{
    Q_UNUSED(paneIndex);
    // A second start is refused before anything is touched, so the running talk keeps its cutters
    // and its connection. *error stays as it was.
    if (!m_idle)
        return false;
    const Libraries libs = libraries();
    const bool cloud = g_loginMode == LoginModeCloud;
    // The mode and the send cutter must be settled before captureStart(): from then on the capture
    // thread reads m_cloud to choose the connection and uses m_sendCutter without a lock.
    m_cloud = cloud;
    m_sendCutter.reset();
    {
        std::lock_guard<std::mutex> lock(m_receiveMutex);
        m_receiveCutter.reset();
    }

    if (!libs.captureInit(cloud ? kSoundCapturePcm16 : kSoundCaptureMuLaw, kCapturePeriodMs)) {
        setError(error, translate(QStringLiteral("Intercom.CaptureInitFailed")));
        qDebug().noquote() << QStringLiteral("采集初始化失败,请检查是否有接入音频采集设备");
        return false;
    }
    libs.captureSetCb(&Intercom::onCaptureData, this);
    if (!libs.captureStart()) {
        setError(error, translate(QStringLiteral("Intercom.CaptureStartFailed")));
        qDebug().noquote() << QStringLiteral("采集开启失败");
        // Capture never started, so only its initialisation is undone; undoStart() would also stop
        // it.
        libs.captureUninit();
        return false;
    }
    if (!libs.playSoundEx()) {
        setError(error, translate(QStringLiteral("Intercom.AudioDecodeFailed")));
        qDebug().noquote() << QStringLiteral("开启音频解码失败");
        // False because the talk-back output did not start and must not be stopped.
        undoStart(libs, false);
        return false;
    }

    if (cloud) {
        TalkOpenParam param;
        param.serial = serial;
        param.channel = channel;
        param.callback = &Intercom::onCloudTalkData;
        param.user = this;
        StreamSession *session = libs.openTalk(param);
        if (!session) {
            undoStart(libs, true);
            return false;
        }
        // Capture is already running, so blocks may start going out as soon as this is stored.
        m_talkSession = session;
        m_idle = false;
        return true;
    }

    const RtspUrlInfo url = libs.talkUrl(serial, channel);
    if (url.url.isEmpty()) {
        setError(error, translate(QStringLiteral("Intercom.NoTalkUrl")));
        undoStart(libs, true);
        return false;
    }
    // The toUtf8() temporaries live until the end of this statement, so the pointers are valid
    // during the call and not after it.
    const int handle = libs.rtspOpen(url.url.toUtf8().constData(), 3, kRtspModeTalk, &Intercom::onRtspTalkData,
                                     url.userName.toUtf8().constData(), url.password.toUtf8().constData(), this);
    if (handle <= 0) {
        setError(error, translate(QStringLiteral("Intercom.OpenStreamFailed")));
        qDebug().noquote() << QStringLiteral("开流失败");
        undoStart(libs, true);
        m_rtspHandle = 0;
        return false;
    }
    // The buffer size is set before the stream is started, and the handle is published only after
    // that. Until then onCaptureData() reads 0 and drops its blocks, so no audio is sent on a
    // connection that has not been started.
    int bufferBytes = kRtspBufferBytes;
    libs.rtspControl(handle, kRtspBufferSize, kRtspTagTalk, &bufferBytes, int(sizeof bufferBytes), 0, 0);
    libs.rtspControl(handle, kRtspStart, kRtspTagTalk, nullptr, 0, 0, 0);
    m_rtspHandle = handle;
    m_idle = false;
    return true;
}

void Intercom::undoStart(const Libraries &libs, bool outputOn)
{
    if (outputOn)
        libs.stopSoundEx();
    libs.captureStop();
    libs.captureUninit();
}

bool Intercom::stopTalk()
{
    if (m_idle)
        return true;
    const Libraries libs = libraries();
    // No block is captured after this, so none goes out on the closed connection.
    libs.captureStop();
    libs.captureUninit();
    // m_cloud still holds the mode this talk started with, whatever g_loginMode says now. The
    // exchange empties the member before the close call is made, so a later reader finds no
    // connection.
    if (m_cloud) {
        libs.closeTalk(m_talkSession.exchange(nullptr));
    } else {
        libs.rtspClose(m_rtspHandle.exchange(0));
    }
    libs.stopSoundEx();
    // Set last: isTalking() stays true until the capture, the connection and the output have been
    // taken down.
    m_idle = true;
    return true;
}

void Intercom::onCaptureData(unsigned char *data, int length, int, void *user)
{
    auto *self = static_cast<Intercom *>(user);
    if (!self || !data || length <= 0)
        return;
    // The loops below read kBlockBytes at every step, so they rely on the cutter returning whole
    // blocks only: 640 bytes go out as two sends, at 0 and 320.
    QByteArray blocks = self->m_sendCutter.append(reinterpret_cast<const char *>(data), length);
    if (blocks.isEmpty())
        return;
    const Libraries libs = libraries();
    // Audio captured while the connection is still being made has nowhere to go.
    if (self->m_cloud) {
        StreamSession *session = self->m_talkSession;
        if (!session)
            return;
        const int now = int(orvex::Clock::instance().secsSinceEpoch());
        for (int at = 0; at < blocks.size(); at += kBlockBytes)
            libs.sendTalkData(session, blocks.constData() + at, kBlockBytes, now);
    } else {
        // Read once, so the handle that is checked is the handle that is used, even if stopTalk()
        // clears the member in between.
        const int handle = self->m_rtspHandle;
        if (handle <= 0)
            return;
        for (int at = 0; at < blocks.size(); at += kBlockBytes)
            libs.rtspControl(handle, kRtspTalkAudio, kRtspTagTalk, blocks.data() + at, kBlockBytes, 0, 0);
    }
}

void Intercom::onRtspTalkData(int, int dataType, unsigned int, char *data, int length, void *)
{
    if ((dataType != kStreamDataTalkAudio3 && dataType != kStreamDataTalkAudio6) || !data || length <= 0)
        return;
    const Libraries libs = libraries();
    // Rounds down: bytes after the last whole item are not played, and data shorter than one item
    // plays nothing.
    const int items = length / kRtspTalkItemBytes;
    for (int i = 0; i < items; ++i) {
        const char *item = data + i * kRtspTalkItemBytes;
        R6FrameHeader header;
        r6ReadFrameHeader(item, kRtspTalkItemBytes, &header);
        if (header.uiFrameType != R6_FRAME_AUDIO)
            continue;
        // The codec is taken from each item's own header, while the cloud path passes a fixed one.
        libs.inputAudioEx(item + kR6FrameHeaderSize, kRtspTalkBlockBytes, header.ucAudioCodec());
    }
}

void Intercom::onCloudTalkData(int, int, unsigned int, char *data, int length, void *user)
{
    auto *self = static_cast<Intercom *>(user);
    if (!self || !data || length <= 0)
        return;
    // Declared outside the lock so that the output is fed after the mutex is released.
    QByteArray blocks;
    {
        // The cloud may hand its audio in pieces of any size: nothing is lost between them.
        std::lock_guard<std::mutex> lock(self->m_receiveMutex);
        blocks = self->m_receiveCutter.append(data, length);
    }
    const Libraries libs = libraries();
    for (int at = 0; at < blocks.size(); at += kBlockBytes)
        libs.inputAudioEx(blocks.constData() + at, kBlockBytes, kCloudAudioCodec);
}
