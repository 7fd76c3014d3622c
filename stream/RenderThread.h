#pragma once

#include "RenderOwner.h"

#include <QByteArray>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <deque>

// Feeds the frames of one live pane to its play port. Stream callback threads must
// never wait on the decoder, so they hand each frame to pushFrame, which copies it
// into a short queue and returns at once; this thread passes the copies, oldest
// first, to the port. A full queue and a frame the port refuses both drop the frame.
class RenderThread : public QThread
{
    Q_OBJECT

public:
    // At most this many frames wait; further frames are dropped.
    static constexpr int kMaxQueuedFrames = 11;
    // The longest the thread waits for a frame before it looks at its running flag again.
    static constexpr unsigned long kIdleWaitMs = 25;

    // The pane is the thread's owner and its parent.
    template <class Pane>
    explicit RenderThread(Pane *pane) : RenderThread(pane, static_cast<RenderOwner *>(pane))
    {
    }
    RenderThread(QObject *parent, RenderOwner *owner);
    ~RenderThread() override;

    // On a stream callback thread: queues a copy of the frame unless stopped or full.
    void pushFrame(const char *frame, int length);
    // Asks the thread to end; takes no lock and does not wait. Frames still queued are
    // freed when the thread ends.
    void stop();
    bool isStopping() const { return !m_running.load(std::memory_order_acquire); }
    int queuedFrames() const;

protected:
    void run() override;

private:
    bool takeFrame(QByteArray *frame);

    mutable QMutex m_mutex;
    QWaitCondition m_frameArrived;
    std::deque<QByteArray> m_queue;
    std::atomic<bool> m_running{true};
    RenderOwner *const m_owner;
};
