#include "RenderThread.h"

#include <PlaySdk.h>

RenderThread::RenderThread(QObject *parent, RenderOwner *owner) : QThread(parent), m_owner(owner) {}

RenderThread::~RenderThread()
{
    stop();
    wait();
}

void RenderThread::pushFrame(const char *frame, int length)
{
    if (!m_running.load(std::memory_order_acquire) || !frame || length <= 0)
        return;
    QMutexLocker lock(&m_mutex);
    if (!m_running.load(std::memory_order_acquire) || int(m_queue.size()) >= kMaxQueuedFrames)
        return;
    m_queue.emplace_back(frame, length);
    m_frameArrived.wakeOne();
}

void RenderThread::stop()
{
    m_running.store(false, std::memory_order_release);
    m_frameArrived.wakeAll();
}

int RenderThread::queuedFrames() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_queue.size());
}

bool RenderThread::takeFrame(QByteArray *frame)
{
    QMutexLocker lock(&m_mutex);
    if (m_queue.empty()) {
        // Woken at once by the next frame; the bound only keeps the running flag in view.
        m_frameArrived.wait(&m_mutex, kIdleWaitMs);
        if (m_queue.empty())
            return false;
    }
    *frame = std::move(m_queue.front());
    m_queue.pop_front();
    return true;
}

void RenderThread::run()
{
    QByteArray frame;
    while (m_running.load(std::memory_order_acquire) && m_owner) {
        if (!takeFrame(&frame))
            continue;
        const bool accepted = R6_MP4Play_InputData(m_owner->port(), frame.constData(), frame.size()) != 0;
        // Taken or refused, the copy is done with: a refused frame is not offered again.
        frame.clear();
        if (accepted && m_owner->isLoading())
            m_owner->requestHideLoading();
    }
    QMutexLocker lock(&m_mutex);
    m_queue.clear(); // a frame that slipped in beside stop() goes here
    lock.unlock();
    quit();
}
