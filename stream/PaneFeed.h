#pragma once

#include "PaneRecorder.h"
#include "RenderThreadLink.h"

#include <QMutex>

#include <atomic>
#include <memory>

class VideoWindow;

// The part of a video pane that the stream library's callback threads reach. A frame may
// still arrive after its pane gave its session back, even after the pane is gone, so the
// callbacks never get the pane itself: they get a number that names its feed, and look
// the feed up here. The pane leaves the table before it goes; a callback that found the
// feed just before keeps it alive until it returns, and finds the pane unlinked.
class PaneFeed
{
public:
    // Registers a feed under a number never used twice; that number is the user pointer
    // the pane's streams are opened with.
    static void *enlist(const std::shared_ptr<PaneFeed> &feed);
    static void withdraw(void *user);
    // The feed of a user pointer, null when it was withdrawn.
    static std::shared_ptr<PaneFeed> find(void *user);

    explicit PaneFeed(VideoWindow *pane);

    // The pane is going: no callback reaches it after this returns.
    void unlinkPane();
    // Runs with the pane while it is linked (under the feed's pane lock, so keep it short).
    template <class F>
    void withPane(F &&f)
    {
        QMutexLocker lock(&m_paneMutex);
        if (m_pane)
            f(m_pane);
    }

    std::atomic<bool> playing{false};
    std::atomic<int> port{-1};
    std::atomic<int> videoWidth{16};
    std::atomic<int> videoHeight{9};
    // Why the live stream is being connected again, or kStreamNoticeWaiting, while the pane
    // says so (0: it does not).
    std::atomic<int> streamNotice{0};
    // Device playback.
    std::atomic<bool> seeking{false};
    std::atomic<int> seekTime{0};
    std::atomic<int> currentTime{0};
    std::atomic<int> playState{1};
    std::atomic<int> speedIndex{4};

    RenderThreadLink render;
    PaneRecorder recorder;

private:
    QMutex m_paneMutex;
    VideoWindow *m_pane;
};
