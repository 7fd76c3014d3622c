#include "FrameQueue.h"

#include "QueueBudget.h"

#include <algorithm>
#include <chrono>

FrameQueue::~FrameQueue()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    dropQueued();
}

void FrameQueue::beginFor(const std::shared_ptr<Taker> &taker)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    dropQueued();
    m_addedFrames = m_addedBytes = m_groupFrames = m_groupBytes = 0;
    m_dropped = false;
    m_takerWaiting = false;
    m_takerReady = false;
    m_taker = taker;
}

void FrameQueue::end()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    dropQueued();
    m_addedFrames = m_addedBytes = m_groupFrames = m_groupBytes = 0;
    m_taker.reset();
}

bool FrameQueue::add(const char *frame, int length, qint64 arrivalMs, qint64 arrivalWallSeconds, bool ofGroup)
{
    bool wake = false;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Frames in the writer's batch that it has not taken up yet wait as well; those of
        // the group, which came first, wait beside the limits.
        const qint64 waiting = static_cast<qint64>(m_queue.size()) + (m_taker ? m_taker->inHand.load() : 0);
        const qint64 waitingBytes = m_queuedBytes + (m_taker ? m_taker->inHandBytes.load() : 0);
        const bool grouped = ofGroup && m_groupFrames == m_addedFrames;
        const int size = static_cast<int>(waiting - std::max<qint64>(0, m_groupFrames - (m_addedFrames - waiting)));
        const qint64 bytes =
            waitingBytes - std::max<qint64>(0, m_groupBytes - (m_addedBytes - waitingBytes)) + length;
        // A writer that waits for frames, or woke for them, is no writer its drive holds:
        // after the whole client was held up, the stream's backlog comes faster than it
        // wakes. Nor is one whose last take the stream's own silence made old: a silence
        // far longer than the stream's spacing (the whole client held up: a busy machine,
        // a stopped process) held the writer as it held the stream, and the backlog that
        // comes after it may come before the writer's next take. Only the time the stream
        // ran counts against the writer, from the silence's end. Such a silence caught
        // the writer taking frames, or a moment into a drive call (one that answers takes
        // no longer): a writer that had been inside its call for kTakingMs when the
        // stream fell silent was held by its drive. Streams this meets: one that comes in
        // bursts (a camera sending a few pictures at once, a network that bunches them,
        // a camera at a picture a second or slower), which falls silent between them
        // however long the drive holds its writer; its writer keeps the short queue.
        // Not a client stopped or held up by a busy machine, whose writer waited for
        // frames or was in a call that answers.
        const qint64 gapMs = arrivalMs - m_lastArrivalMs;
        const bool heldBefore = m_taker && !m_takerReady && m_lastArrivalMs - m_taker->tookAtMs.load() > kTakingMs;
        if (gapMs > kTakingMs && gapMs > kSilenceSpacings * m_lastGapMs && !heldBefore)
            m_resumedAtMs = arrivalMs;
        m_lastGapMs = gapMs;
        m_lastArrivalMs = arrivalMs;
        const bool taking = m_takerReady
                            || (m_taker && arrivalMs - std::max(m_taker->tookAtMs.load(), m_resumedAtMs) <= kTakingMs);
        const bool queueFull = size >= kQueueLimit || (size > 0 && bytes > kQueueBytes);
        const bool backlogFull = size >= kBacklogLimit || (size > 0 && bytes > kBacklogBytes);
        if ((!grouped && queueFull && (backlogFull || !taking)) || !QueueBudget::engine().tryTake(length)) {
            m_dropped = true;
            return false;
        }
        m_queuedBytes += length;
        ++m_addedFrames;
        m_addedBytes += length;
        if (grouped) {
            ++m_groupFrames;
            m_groupBytes += length;
        }
        Item item;
        if (!m_spareBuffers.empty()) {
            m_spareBytes -= m_spareBuffers.back().capacity();
            item.data = std::move(m_spareBuffers.back());
            m_spareBuffers.pop_back();
        }
        item.data.assign(frame, frame + length);
        item.arrivalWallSeconds = arrivalWallSeconds;
        item.arrivalSteadyMs = arrivalMs;
        item.afterDrop = m_dropped;
        item.burst = ofGroup;
        m_dropped = false;
        m_queue.push_back(std::move(item));
        // A batch wakes the writer; the frames that follow before it looks ride on that
        // wake, and fewer are taken at its next look.
        wake = m_takerWaiting && static_cast<int>(m_queue.size()) >= m_framesPerWake.load();
        if (wake)
            m_takerWaiting = false;
    }
    if (wake) {
        ++m_wakes;
        m_changed.notify_one();
    }
    return true;
}

void FrameQueue::wake()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_takerWaiting = false;
    }
    m_changed.notify_all();
}

void FrameQueue::notTaking(const Taker &taker)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_taker.get() == &taker)
        m_takerReady = false;
}

FrameQueue::Take FrameQueue::take(Taker &taker, std::vector<Item> &batch, bool stopping, bool *lastTake,
                                  const std::atomic<bool> &closeAsked)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    keepSpareBuffers(batch);
    if (stopping) {
        // Looked at under the lock: not the frames of a later start, nor any once the
        // stop gave up waiting for this writer.
        if (*lastTake || m_taker.get() != &taker || m_queue.empty() || static_cast<int>(m_queue.size()) > kWakeBatch)
            return Take::End;
        *lastTake = true;
    } else if (m_queue.empty()) {
        m_takerReady = true;
        // Looked at under the lock, where a stop or a close is set before the wake:
        // neither is missed by a writer about to wait.
        if (!closeAsked.load()) {
            m_takerWaiting = true;
            m_changed.wait_for(lock, std::chrono::milliseconds(kLookMs));
            m_takerWaiting = false;
        }
        return Take::Looked;
    }
    batch.swap(m_queue);
    taker.inHand.store(static_cast<int>(batch.size()));
    taker.inHandBytes.store(m_queuedBytes);
    m_queuedBytes = 0;
    // Taken now, no earlier than the last of them came; the clock is not read under
    // the lock.
    m_takerReady = false;
    taker.tookAtMs.store(std::max(taker.tookAtMs.load(), batch.back().arrivalSteadyMs));
    return Take::Frames;
}

void FrameQueue::dealtWith(Item &item)
{
    const qint64 itemBytes = static_cast<qint64>(item.data.size());
    if (item.data.capacity() > kSpareBufferBytes)
        std::vector<char>().swap(item.data);
    QueueBudget::engine().give(itemBytes);
}

void FrameQueue::leaveInHand(Taker &taker)
{
    taker.inHand.store(0);
    QueueBudget::engine().give(taker.inHandBytes.exchange(0));
}

int FrameQueue::frames() const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return static_cast<int>(m_queue.size()) + (m_taker ? m_taker->inHand.load() : 0);
}

qint64 FrameQueue::bytes() const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_queuedBytes + (m_taker ? m_taker->inHandBytes.load() : 0);
}

qint64 FrameQueue::spareBytes() const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return static_cast<qint64>(m_spareBytes);
}

bool FrameQueue::takerWaits() const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_takerWaiting;
}

void FrameQueue::keepSpareBuffers(std::vector<Item> &batch)
{
    for (Item &item : batch) {
        if (static_cast<int>(m_spareBuffers.size()) >= kSpareBuffers)
            break;
        // A frame far larger than the stream's usual ones is not kept for all the rest.
        const size_t capacity = item.data.capacity();
        if (capacity > 0 && capacity <= kSpareBufferBytes && m_spareBytes + capacity <= kSpareBytes) {
            m_spareBytes += capacity;
            m_spareBuffers.push_back(std::move(item.data));
        }
    }
    batch.clear();
}

void FrameQueue::dropQueued()
{
    QueueBudget::engine().give(m_queuedBytes);
    m_queuedBytes = 0;
    m_queue.clear();
}
