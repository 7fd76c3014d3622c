// The playback road of a grid: a device's recordings opened into a pane and fed to its
// port on the stream library's thread, never thinned out.
#include "MulitWindow.h"

#include "Clock.h"
#include "PaneFeed.h"
#include "PlaySdk.h"
#include "R6FrameHeader.h"
#include "StreamManager.h"
#include "VideoWindow.h"

#include <QDebug>
#include <QThread>

namespace {

bool isPlaybackFrameType(uint32_t type)
{
    return type == R6_FRAME_VIDEO_KEY || type == R6_FRAME_SUB_VIDEO_KEY || type == R6_FRAME_VIDEO
           || type == R6_FRAME_SUB_VIDEO || type == R6_FRAME_AUDIO;
}

constexpr int kPlayStatePaused = 2;

} // namespace

void MulitWindow::openPlaybackInWindow(PlaybackOpenParam param, VideoWindow *pane)
{
    if (!pane || pane->isPlaying())
        return;
    StreamSession *session = StreamManager::openPlayback(param, &MulitWindow::onPlaybackData, pane->feedKey());
    if (!session) {
        pane->setPlaybackSession(nullptr);
        pane->stopPlay();
        pane->setPlayState(1);
        return;
    }
    pane->setPlaybackSession(session);
    pane->setSeeking(false);
    pane->setSeekTime(0);
    pane->startPlay();
    pane->setSerial(param.serial);
    pane->setChannel(param.channel);
    pane->setStreamType(param.streamType);
    pane->setPlayState(0);
    pane->setSpeedIndex(4);
    R6_MP4Play_PlaySound(pane->port());
    emit sig_playback_open_success(param.serial + QStringLiteral("-%1").arg(param.channel), pane->index());
}

void MulitWindow::openPlayback(PlaybackOpenParam param)
{
    for (int i = 0; i < m_maxPanes; ++i) {
        VideoWindow *pane = m_panes[i];
        if (pane && !pane->isPlaying()) {
            selectWindow(i);
            openPlaybackInWindow(param, pane);
            return;
        }
    }
    VideoWindow *first = m_panes[0];
    if (!first)
        return;
    selectWindow(0);
    first->closePlaybackSilently();
    openPlaybackInWindow(param, first);
}

void MulitWindow::openPlaybackInCurrent(PlaybackOpenParam param)
{
    if (!m_current)
        return;
    m_current->closePlaybackSilently();
    openPlaybackInWindow(param, m_current);
}

void MulitWindow::onPlaybackData(int, int dataType, unsigned int, char *frame, int length, void *user)
{
    if (dataType != kStreamDataFrame)
        return;
    const std::shared_ptr<PaneFeed> feed = PaneFeed::find(user);
    if (!feed || !feed->playing.load())
        return;
    R6FrameHeader header;
    if (!r6ReadFrameHeader(frame, length, &header))
        return;
    if (header.uiStartId != kR6FrameStartId) {
        QString serial;
        feed->withPane([&serial](VideoWindow *pane) { serial = pane->serial(); });
        qDebug() << "r6Header->uiStartId--" << header.uiStartId << serial;
        return;
    }
    if (!isPlaybackFrameType(header.uiFrameType))
        return;
    const int t = int(header.uiTimeSec);
    feed->recorder.step(frame, length, t);
    if (feed->seeking.load()) {
        if (qAbs(qint64(t) - feed->seekTime.load()) > kSeekWindowSec)
            return;
        feed->seeking = false;
        feed->seekTime = 0;
    }
    if (header.uiFrameType != R6_FRAME_AUDIO
        && (header.usWidth != feed->videoWidth.load() || header.usHeight != feed->videoHeight.load())) {
        const int w = header.usWidth;
        const int h = header.usHeight;
        feed->withPane([w, h](VideoWindow *pane) { pane->setVideoSize(w, h); });
    }
    feed->currentTime = t;
    // The decoder's own buffer is the only queue: this thread waits while it is full, so
    // back pressure reaches the device. It lets the frame go once the pane is closed or
    // paused, so that no thread is held by a decoder that will not take data.
    while (R6_MP4Play_InputData(feed->port.load(), frame, length) == 0) {
        if (!feed->playing.load() || feed->playState.load() == kPlayStatePaused)
            return;
        QThread::msleep(kPlaybackRetryMs);
    }
}
