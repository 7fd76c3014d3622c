#include "RenderThread.h"

#include <PlaySdk.h>
#include <R6FrameHeader.h>

RenderThread::RenderThread(QObject *parent, RenderOwner *owner)
    : QThread(parent), m_owner(owner), m_held(orvex::playsdk::liveBacklogBudget())
{
}

RenderThread::~RenderThread()
{
    stop();
    wait();
}

void RenderThread::pushFrame(const char *frame, int length)
{
    if (!m_running.load(std::memory_order_acquire) || !frame || length <= 0)
        return;
    R6FrameHeader header;
    const bool video = r6ReadFrameHeader(frame, length, &header) && r6IsVideoFrameType(header.uiFrameType);
    const bool key = video && r6IsKeyFrameType(header.uiFrameType);
    QMutexLocker lock(&m_mutex);
    if (!m_running.load(std::memory_order_acquire))
        return;
    if (video) {
        const int stream = r6VideoStreamOf(header);
        if (m_stream != 0 && stream != m_stream) {
            if (key) {
                // Another stream goes on here: the pace of the other's key frames says
                // nothing of its own.
                const bool waiting = m_wait.waiting();
                m_wait.reset();
                if (waiting)
                    m_wait.lost();
            } else {
                m_wait.lost();
            }
        }
        m_stream = stream;
        if (m_wait.waiting() && !key) {
            ++m_dropped;
            m_wait.passOver(header.uiPts);
            return;
        }
    }
    if (!roomForLocked(length)) {
        if (!key) {
            ++m_dropped;
            // Sound refers to nothing: a block dropped is a block less.
            if (video) {
                m_wait.lost();
                m_wait.passOver(header.uiPts);
            }
            return;
        }
        m_dropped += qint64(m_queue.size());
        clearLocked();
        m_wait.lost();
    }
    m_queue.push_back(Entry{QByteArray(frame, length), key && m_wait.waiting()});
    m_bytes += length;
    if (key)
        m_wait.keyFrame(header.uiPts);
    m_frameArrived.wakeOne();
}

bool RenderThread::roomForLocked(int length)
{
    // An empty queue takes a frame of any size, so that no key frame is refused for ever.
    if (m_queue.empty())
        return true;
    if (int(m_queue.size()) >= kMaxQueuedFrames || m_bytes + length > kMaxQueuedBytes)
        return false;
    const qint64 past = m_bytes + length - kOwnBytes;
    return past <= m_held.bytes() || m_held.tryTake(past - m_held.bytes());
}

void RenderThread::clearLocked()
{
    m_queue.clear();
    m_bytes = 0;
    settleLocked();
}

void RenderThread::settleLocked()
{
    m_held.keepOnly(m_bytes - kOwnBytes);
}

void RenderThread::frameLost()
{
    QMutexLocker lock(&m_mutex);
    m_wait.lost();
}

bool RenderThread::pictureHeld() const
{
    QMutexLocker lock(&m_mutex);
    return m_wait.held();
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

qint64 RenderThread::queuedBytes() const
{
    QMutexLocker lock(&m_mutex);
    return m_bytes;
}

qint64 RenderThread::droppedFrames() const
{
    QMutexLocker lock(&m_mutex);
    return m_dropped;
}

bool RenderThread::takeFrame(Entry *entry)
{
    QMutexLocker lock(&m_mutex);
    if (m_queue.empty()) {
        // Woken at once by the next frame; the bound only keeps the running flag in view.
        m_frameArrived.wait(&m_mutex, kIdleWaitMs);
        if (m_queue.empty())
            return false;
    }
    *entry = std::move(m_queue.front());
    m_queue.pop_front();
    m_bytes -= entry->frame.size();
    settleLocked();
    return true;
}

void RenderThread::run()
{
    Entry entry;
    while (m_running.load(std::memory_order_acquire) && m_owner) {
        if (!takeFrame(&entry))
            continue;
        const int port = m_owner->port();
        if (entry.afterLoss)
            orvex::playsdk::markLoss(port);
        const bool accepted = R6_MP4Play_InputData(port, entry.frame.constData(), entry.frame.size()) != 0;
        // Taken or refused, the copy is done with: a refused frame is not offered again
        // (the port took it for a loss).
        entry.frame.clear();
        if (accepted && m_owner->isLoading())
            m_owner->requestHideLoading();
    }
    QMutexLocker lock(&m_mutex);
    clearLocked(); // a frame that slipped in beside stop() goes here
    lock.unlock();
    quit();
}
