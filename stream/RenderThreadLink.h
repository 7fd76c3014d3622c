#pragma once

#include <QMutex>

class RenderThread;

// A live pane's link to its render thread, through which stream callback threads
// push frames. Pushing and detaching take the same lock, so once detach() has
// returned no frame can reach the thread any more, and the pane may stop, wait for
// and delete it while frames still arrive.
class RenderThreadLink
{
public:
    void attach(RenderThread *thread);
    // Unlinks the thread and hands it back (null when none was linked).
    RenderThread *detach();
    RenderThread *thread() const;
    // Queues a copy of the frame on the linked thread; false when none is linked.
    bool pushFrame(const char *frame, int length);
    // Tells the linked thread that a frame of the stream was not handed on.
    void frameLost();
    // The linked thread holds the pane's last picture for a loss (RenderThread::pictureHeld).
    bool pictureHeld() const;

private:
    mutable QMutex m_mutex;
    RenderThread *m_thread = nullptr;
};
