/*
 * Forwards calls to the linked thread with the link's lock held throughout, so detach() waits for
 * a call under way. The thread's own mutex is taken inside this one.
 */
#include "RenderThreadLink.h"

#include "RenderThread.h"

void RenderThreadLink::attach(RenderThread *thread)
{
    QMutexLocker lock(&m_mutex);
    m_thread = thread;
}

RenderThread *RenderThreadLink::detach()
{
    QMutexLocker lock(&m_mutex);
    RenderThread *thread = m_thread;
    m_thread = nullptr;
    return thread;
}

// The lock covers only the read: the pointer returned is not protected against a later detach().
RenderThread *RenderThreadLink::thread() const
{
    QMutexLocker lock(&m_mutex);
    return m_thread;
}

bool RenderThreadLink::pushFrame(const char *frame, int length)
{
    QMutexLocker lock(&m_mutex);
    if (!m_thread)
        return false;
    m_thread->pushFrame(frame, length);
    return true;
}

void RenderThreadLink::frameLost()
{
    QMutexLocker lock(&m_mutex);
    if (m_thread)
        m_thread->frameLost();
}

bool RenderThreadLink::pictureHeld() const
{
    QMutexLocker lock(&m_mutex);
    return m_thread && m_thread->pictureHeld();
}
