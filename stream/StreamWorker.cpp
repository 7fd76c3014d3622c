#include "StreamWorker.h"

#include "Clock.h"
#include "DeviceBase.h"
#include "DeviceRegistry.h"
#include "Globals.h"
#include "PaneFeed.h"
#include "R6FrameHeader.h"
#include "VideoWindow.h"

namespace {

std::atomic<StreamManager::DeviceLookup> g_lookup{nullptr};

std::shared_ptr<DeviceBase> findDevice(const QString &serial)
{
    if (StreamManager::DeviceLookup lookup = g_lookup.load())
        return lookup(serial);
    return DeviceRegistry::instance()->findDevice(serial);
}

// The preview page is the page the main window shows.
bool previewShown()
{
    return g_currentPage.load() == 0;
}

} // namespace

StreamWorker::StreamWorker(PaneLookup panes) : m_panes(std::move(panes)) {}

// On a stream callback thread: the pane says why its live stream is connected again, or
// that it waits for a picture, or stops saying it (0), on its own thread; a pane gone
// meanwhile is not reached.
void StreamWorker::noticeStream(void *user, int reason)
{
    const std::shared_ptr<PaneFeed> feed = PaneFeed::find(user);
    if (!feed || !feed->playing.load() || feed->streamNotice.exchange(reason) == reason)
        return;
    // By name, the reason copied into the queued call by Qt: a functor built on this thread
    // and run on the pane's is ordered only by Qt's own event queue, which the thread
    // checks cannot see.
    feed->withPane([reason](VideoWindow *pane) {
        QMetaObject::invokeMethod(pane, "showStreamNotice", Qt::QueuedConnection, Q_ARG(int, reason));
    });
}

void StreamWorker::setDeviceLookup(StreamManager::DeviceLookup lookup)
{
    g_lookup = lookup;
}

bool StreamWorker::isLiveFrameType(unsigned int type)
{
    switch (type) {
    case R6_FRAME_VIDEO_KEY:
    case R6_FRAME_SUB_VIDEO_KEY:
    case R6_FRAME_VIDEO:
    case R6_FRAME_SUB_VIDEO:
    case R6_FRAME_AUDIO:
    case R6_FRAME_EXT_VIDEO_KEY:
    case R6_FRAME_EXT_VIDEO:
        return true;
    default:
        return false;
    }
}

bool StreamWorker::waitOnline(const QString &serial)
{
    orvex::Clock &clock = orvex::Clock::instance();
    for (int i = 0; i < kOnlineChecks && !m_cancelled; ++i) {
        const std::shared_ptr<DeviceBase> device = findDevice(serial);
        if (!device)
            return false;
        if (device->isOnline())
            return true;
        clock.sleepMs(kOnlineWaitMs, &m_cancelled);
    }
    if (m_cancelled)
        return false;
    const std::shared_ptr<DeviceBase> device = findDevice(serial);
    return device && device->isOnline();
}

void StreamWorker::slot_open_realtime(QString serial, int channel, int streamType, int index, quint64 request)
{
    if (m_cancelled || !m_panes)
        return;
    VideoWindow *pane = m_panes(index);
    if (!pane)
        return;
    const auto fail = [&] { emit sig_open_realtime_result(1, serial, channel, pane, request); };
    if (!findDevice(serial)) {
        fail();
        return;
    }
    if (!waitOnline(serial)) {
        if (!m_cancelled)
            fail();
        return;
    }
    // A request the pane has given up while the device was awaited is not opened.
    if (m_cancelled || pane->requestId() != request)
        return;
    const int type = streamType == 0 ? OrvexClient_MainStream : OrvexClient_SubStream;
    StreamOpenParam param;
    param.serial = serial;
    param.channel = channel;
    param.streamType = type;
    param.callback = &StreamWorker::onRealtimeData;
    param.user = pane->feedKey();
    StreamSession *session = StreamManager::openRealtime(param);
    if (!pane->takeRequestedSession(request, session, type)) {
        // The pane was stopped or given another channel meanwhile: this answer is stale.
        StreamManager::closeRealtime(session);
        return;
    }
    pane->setSerial(serial);
    pane->setChannel(channel);
    pane->setStreamType(streamType);
    emit sig_open_realtime_result(session ? 0 : 1, serial, channel, pane, request);
}

void StreamWorker::slot_change_stream(int index, int streamType)
{
    if (m_cancelled || !m_panes)
        return;
    VideoWindow *pane = m_panes(index);
    if (!pane || !pane->isPlaying() || pane->streamType() == streamType)
        return;
    const quint64 request = pane->requestId();
    if (streamType == 0 || streamType == 1) {
        pane->closeStream(streamType == 0 ? 1 : 0);
        StreamOpenParam param;
        param.serial = pane->serial();
        param.channel = pane->channel();
        param.streamType = streamType;
        param.callback = &StreamWorker::onRealtimeData;
        param.user = pane->feedKey();
        StreamSession *session = StreamManager::openRealtime(param);
        pane->closeStream(streamType);
        pane->setStreamSession(session, streamType);
        if (!session)
            emit sig_open_realtime_result(1, param.serial, param.channel, pane, request);
    }
    pane->setStreamType(streamType);
}

void StreamWorker::onRealtimeData(int, int dataType, unsigned int param, char *frame, int length, void *user)
{
    if (dataType == kStreamDataNone0 || dataType == kStreamDataNone1)
        return;
    if (dataType == kStreamDataReconnecting) {
        noticeStream(user, int(param & 0xffff));
        return;
    }
    if (dataType == kStreamDataWaiting) {
        noticeStream(user, kStreamNoticeWaiting);
        return;
    }
    R6FrameHeader header;
    if (!r6ReadFrameHeader(frame, length, &header) || header.uiStartId != kR6FrameStartId || header.uiDataLen == 0)
        return;
    if (!isLiveFrameType(header.uiFrameType))
        return;
    const std::shared_ptr<PaneFeed> feed = PaneFeed::find(user);
    if (!feed || !feed->playing.load())
        return;
    // Pictures again: whatever the pane said of its stream is past.
    if (header.uiFrameType != R6_FRAME_AUDIO && feed->streamNotice.load() != 0)
        noticeStream(user, 0);
    if (previewShown()) {
        if (header.uiFrameType != R6_FRAME_AUDIO
            && (header.usWidth != feed->videoWidth.load() || header.usHeight != feed->videoHeight.load())) {
            const int w = header.usWidth;
            const int h = header.usHeight;
            feed->withPane([w, h](VideoWindow *pane) { pane->setVideoSize(w, h); });
        }
        feed->render.pushFrame(frame, length);
    } else if (header.uiFrameType != R6_FRAME_AUDIO) {
        // Not shown now: the picture goes on at a key frame once it is, never from a
        // picture whose references passed by meanwhile.
        feed->render.frameLost();
    }
    feed->recorder.step(frame, length, orvex::Clock::instance().secsSinceEpoch());
}
