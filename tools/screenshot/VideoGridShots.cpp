// The preview's video grid with live video of a simulated recorder: four channels in the
// four-pane layout, and fourteen in the sixteen-pane layout with the last two panes idle; the
// selected pane heard, with its buttons shown as under the mouse. And four channels where the
// decoders of the process have room for two only: the other two panes say so; four
// with two streams being connected again, each pane saying why; and four where one pane
// holds its last picture for frames lost on their way to it, its key frame lost too.
#include "Screenshot.h"

#include "DeviceBase.h"
#include "DeviceR6H.h"
#include "DeviceSim.h"
#include "Globals.h"
#include "MulitWindow.h"
#include "PlaySdk.h"
#include "R6FrameHeader.h"
#include "RtspClient.h"
#include "StreamManager.h"
#include "StreamWorker.h"
#include "VideoWindow.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>

using namespace shot;

namespace {

std::shared_ptr<DeviceBase> &liveRecorder()
{
    static std::shared_ptr<DeviceBase> device;
    return device;
}

std::shared_ptr<DeviceBase> findLiveRecorder(const QString &serial)
{
    const std::shared_ptr<DeviceBase> &device = liveRecorder();
    return device && device->serialNumber() == serial ? device : nullptr;
}

qint64 picturesShown(const VideoWindow *pane)
{
    orvex::playsdk::PortCounters c;
    return orvex::playsdk::portCounters(pane->port(), &c) ? c.picturesShown : 0;
}

// Whether each of the first `channels` panes plays: it has shown pictures for a while, or
// (from pane `fitting` on) its stream was refused the memory its pictures need.
bool panesSettled(MulitWindow &grid, int channels, int fitting)
{
    for (int i = 0; i < channels; ++i) {
        VideoWindow *pane = grid.window(i);
        const bool settled = i < fitting ? picturesShown(pane) >= 20
                                         : orvex::playsdk::decoderRefusedMemory(pane->port());
        if (!pane->isPlaying() || !settled)
            return false;
    }
    return true;
}

// Holds the pane's last picture as frames lost on their way to it do: its stream ends,
// and after a frame of another stream (no key frame) a second and a half of frames of its
// own comes, none of them a key frame; the pane waits for one longer than its camera's key
// frames lie apart.
void holdForLoss(VideoWindow *pane)
{
    pane->closeStream(pane->streamType());
    const auto frame = [](uint32_t type, uint32_t pts) {
        R6FrameHeader header{};
        header.uiStartId = kR6FrameStartId;
        header.uiFrameType = type;
        header.uiDataLen = 16;
        header.ucCodec = R6_CODEC_H264;
        header.uiPts = pts;
        QByteArray bytes(reinterpret_cast<const char *>(&header), sizeof header);
        return bytes + QByteArray(16, '\0');
    };
    const QByteArray other = frame(R6_FRAME_SUB_VIDEO, 0);
    pane->pushFrame(other.constData(), other.size());
    for (uint32_t i = 1; i <= 40; ++i) {
        const QByteArray own = frame(R6_FRAME_VIDEO, i * 3600);
        pane->pushFrame(own.constData(), own.size());
    }
}

// `fitting`: the panes the decoders have room for; the others are refused (all fit when
// it is channels). `held`: the third pane holds its picture for a loss.
bool liveGrid(const QString &mode, int split, int channels, QSize size, int selected, int fitting,
              bool reconnecting = false, bool held = false)
{
    g_loginMode = LoginModeLocal;
    g_currentPage = 0;
    Mavo_RTSPClient_Init(1);
    DeviceSim::Options options;
    options.profile = QStringLiteral("nvr");
    options.rtspPort = 0;
    DeviceSim recorder(options);
    if (!recorder.start()) {
        fprintf(stderr, "the device simulator did not start (ORVEX_TOOLS_DIR?)\n");
        return false;
    }
    LoginParam login;
    login.ip = recorder.address();
    login.port = recorder.httpPort();
    login.userName = options.user;
    login.passWord = options.password;
    liveRecorder() = DeviceR6H::login(login);
    if (!liveRecorder())
        return false;
    liveRecorder()->setOnline(true);
    StreamManager::setDeviceLookup(&findLiveRecorder);
    StreamWorker::setDeviceLookup(&findLiveRecorder);

    bool ok = false;
    {
        MulitWindow grid(nullptr, 64, split, true);
        grid.setWindowTitle(QStringLiteral("OrvexClient"));
        grid.resize(size);
        grid.show();
        settle(200);
        // The recorder has eight channels; further panes show them again.
        QElapsedTimer timer;
        timer.start();
        for (int k = 0; k < fitting; ++k)
            grid.openRealtime(liveRecorder()->serialNumber(), k % 8 + 1);
        while (!panesSettled(grid, fitting, fitting) && timer.elapsed() < 30000)
            settle(100);
        if (fitting < channels) {
            // No more room than the panes open hold, as on a machine short of memory.
            orvex::playsdk::setPhysicalMemory(4 * (orvex::playsdk::decoderMemory().used + (1 << 20)));
            for (int k = fitting; k < channels; ++k)
                grid.openRealtime(liveRecorder()->serialNumber(), k % 8 + 1);
        }
        // Until every opened pane has shown pictures for a while, or says it cannot.
        while (!panesSettled(grid, channels, fitting) && timer.elapsed() < 30000)
            settle(100);
        // The selected pane is heard and has the mouse over it: its sound icon and its
        // buttons show.
        grid.selectWindow(selected);
        VideoWindow *pane = grid.window(selected);
        pane->slot_click_sound();
        QEvent enter(QEvent::Enter);
        QCoreApplication::sendEvent(pane, &enter);
        if (reconnecting) {
            grid.window(2)->showStreamNotice(kStreamLostSilent);
            grid.window(3)->showStreamNotice(kStreamLostNoPicture);
            grid.window(0)->showStreamNotice(kStreamLostClosed);
            grid.window(1)->showStreamNotice(kStreamNoticeWaiting);
        }
        if (held) {
            // The pane learns how far apart its camera's key frames lie from two of them:
            // until then it would wait the longest group a camera takes before it says so.
            // Its clip has a key frame every 25 pictures.
            QElapsedTimer learning;
            learning.start();
            while (picturesShown(grid.window(2)) < 60 && learning.elapsed() < 30000)
                settle(100);
            holdForLoss(grid.window(2));
            QElapsedTimer waited;
            waited.start();
            while (!grid.window(2)->findChild<QLabel *>(QStringLiteral("label_port_note"))->isVisible()
                   && waited.elapsed() < 10000)
                settle(100);
        }
        settle(500);
        ok = capture(&grid, mode);
        grid.closeAllWindows();
    }
    orvex::playsdk::setPhysicalMemory(0);
    settle(300);
    StreamWorker::setDeviceLookup(nullptr);
    StreamManager::setDeviceLookup(nullptr);
    liveRecorder().reset();
    return ok;
}

const ShotModes videoGridModes{QStringLiteral("preview"), {
    {QStringLiteral("videogrid-4"),
     [] { return liveGrid(QStringLiteral("videogrid-4"), 4, 4, QSize(1024, 640), 1, 4); }},
    {QStringLiteral("videogrid-16"),
     [] { return liveGrid(QStringLiteral("videogrid-16"), 16, 14, QSize(1280, 800), 5, 14); }},
    {QStringLiteral("videogrid-4-reconnecting"),
     [] { return liveGrid(QStringLiteral("videogrid-4-reconnecting"), 4, 4, QSize(1024, 640), 1, 4, true); }},
    {QStringLiteral("videogrid-4-no-memory"),
     [] { return liveGrid(QStringLiteral("videogrid-4-no-memory"), 4, 4, QSize(1024, 640), 0, 2); }},
    {QStringLiteral("videogrid-4-picture-held"),
     [] { return liveGrid(QStringLiteral("videogrid-4-picture-held"), 4, 4, QSize(1024, 640), 1, 4, false, true); }},
}};

} // namespace
