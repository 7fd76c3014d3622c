#pragma once

#include "RenderOwner.h"

#include <ByteBudget.h>
#include <KeyFrameWait.h>
#include <PlaySdk.h>

#include <QByteArray>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <deque>

// Feeds the frames of one live pane to its play port. Stream callback threads must
// never wait on the decoder, so they hand each frame to pushFrame, which copies it
// into a queue and returns at once; this thread passes the copies, oldest first, to the
// port, which takes a burst of the stream whole (its backlog) and is never waited for.
//
// The queue takes a burst whole too: a link that held a camera's stream for a second or
// more hands it over at once, faster than this thread may get the processor on a busy
// machine. It holds up to kMaxQueuedBytes and kMaxQueuedFrames; what passes its own share
// (kOwnBytes) is drawn from the budget the live panes' backlogs share.
//
// No frame is dropped without its consequence, so that the decoder never goes on without
// it: a video frame that finds no room is dropped with every one after it up to the next
// key frame, which then begins afresh in the port (markLoss); a key frame that finds no
// room takes the place of the frames waiting, all older than it. A frame the caller did
// not hand on (frameLost()), and one of another stream that is no key frame (the pane
// changed between main and sub stream, whose frames follow none of the other's), are
// the same. A frame the port refuses is dropped here: the port took it for a loss. While
// it drops up to the next key frame, the pane keeps its last whole picture; a wait longer
// than the stream's key frames lie apart is told (pictureHeld()).
class RenderThread : public QThread
{
    Q_OBJECT

public:
    static constexpr int kMaxQueuedFrames = orvex::playsdk::kLiveBacklogFrames;
    static constexpr qint64 kMaxQueuedBytes = orvex::playsdk::kLiveBacklogBytes;
    // What the queue holds without drawing from the shared budget: more than a pane's
    // frames wait in the ordinary course.
    static constexpr qint64 kOwnBytes = qint64(1) << 20;
    // The longest the thread waits for a frame before it looks at its running flag again.
    static constexpr unsigned long kIdleWaitMs = 25;

    // The pane is the thread's owner and its parent.
    template <class Pane>
    explicit RenderThread(Pane *pane) : RenderThread(pane, static_cast<RenderOwner *>(pane))
    {
    }
    RenderThread(QObject *parent, RenderOwner *owner);
    ~RenderThread() override;

    // On a stream callback thread: queues a copy of the frame unless stopped, or dropped
    // as told above.
    void pushFrame(const char *frame, int length);
    // On a stream callback thread: a frame of the stream was not handed on.
    void frameLost();
    // Asks the thread to end; takes no lock and does not wait. Frames still queued are
    // freed when the thread ends.
    void stop();
    bool isStopping() const { return !m_running.load(std::memory_order_acquire); }
    int queuedFrames() const;
    qint64 queuedBytes() const;
    // Frames dropped so far for want of room or after a loss (not those the port refused).
    qint64 droppedFrames() const;
    // It has dropped frames up to a key frame for longer than the stream's key frames lie
    // apart (KeyFrameWait).
    bool pictureHeld() const;

protected:
    void run() override;

private:
    struct Entry
    {
        QByteArray frame;
        bool afterLoss = false; // a key frame after frames that were dropped
    };

    bool takeFrame(Entry *entry);
    bool roomForLocked(int length);
    void clearLocked();
    void settleLocked();

    mutable QMutex m_mutex;
    QWaitCondition m_frameArrived;
    std::deque<Entry> m_queue;
    std::atomic<bool> m_running{true};
    RenderOwner *const m_owner;
    // Guarded by m_mutex.
    qint64 m_bytes = 0;
    ByteBudget::Held m_held;
    KeyFrameWait m_wait; // dropping up to the next key frame while it waits
    int m_stream = 0;    // the stream of the last video frame (0: none yet)
    qint64 m_dropped = 0;
};
