#pragma once

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

// The frames of one recording channel on their way from the live stream's thread to the
// channel's writer, under one lock. The stream's thread adds frames and wakes the writer
// only when it waits; the writer takes everything queued at once and works it off
// outside the lock, frame by frame. A frame counts as waiting until the writer takes it
// from that batch, so the limits and drop marks read as they would frame by frame.
// Frame buffers the writer is done with come back and are filled again, a few kept.
//
// Frames the queue has no room for are dropped; the next frame queued carries the mark.
// At most kQueueLimit frames (and kQueueBytes of them) wait for a writer that is not
// taking them (its drive holds it); a writer that took a frame within kTakingMs of the
// stream's running time (a silence of the whole client, which held the writer as it held
// the stream, does not count; one that began after the writer's drive had held it for
// kTakingMs is the stream's own), or waits for frames, works off a backlog of up to
// kBacklogLimit frames (kBacklogBytes). All channels' waiting frames share the engine's
// budget (QueueBudget::engine()).
//
// kTakingMs is the longest a drive call of a writer takes on a drive that answers, so
// that only a drive that does not answer limits its writer to the short queue. Calls
// that take long on a drive that answers: the file's sync at a rotation and the periodic
// one within a file (0.5-2 s on a busy hard disk), making folders and a file on such a
// disk, a first look at a channel's day folder holding many entries. A drive that has
// not answered one call for twice as long is failing (ChannelWriter::kDriveAnswerMs).
// What a writer held that long keeps is the stream of kTakingMs, within the backlog's
// bounds (2.5 s of a 4K stream at 16 Mbit/s with its sound are 5 MB: the writers of
// seven channels whose drive froze keep 35 MB of the engine's 256 MiB, and a channel
// recording on another drive keeps its room); after it the short queue holds, and every
// frame more is dropped until the writer takes frames again.
//
// Thread contract: every member may be called from any thread.
class FrameQueue
{
public:
    struct Item
    {
        std::vector<char> data;   // the frame, header included
        // When the frame arrived: a backlog the writer works off after a disk stall
        // is not a jump of the clock.
        qint64 arrivalWallSeconds = 0;
        qint64 arrivalSteadyMs = 0;
        // Frames before this one were dropped: it may refer to pictures the file lacks.
        bool afterDrop = false;
        // A frame of the group the stream kept, handed over at once as the channel joined
        // it: it came when the group did, not at the camera's pace.
        bool burst = false;
    };
    // What the queue counts of the writer it queues for, kept by that writer: one let go
    // that comes back counts nothing against the next writer's queue.
    struct Taker
    {
        // Frames of the batch it took that it has not taken up yet, and their bytes:
        // they still count as waiting.
        std::atomic<int> inHand{0};
        std::atomic<qint64> inHandBytes{0};
        std::atomic<qint64> tookAtMs{0};   // steady clock: its last take, or its start
    };

    static constexpr int kQueueLimit = 31;
    static constexpr qint64 kQueueBytes = qint64(4) << 20;
    static constexpr int kBacklogLimit = 400;
    static constexpr qint64 kBacklogBytes = qint64(40) << 20;
    static constexpr size_t kSpareBytes = 2 << 20;
    static constexpr qint64 kTakingMs = 2500;
    static constexpr int kWakeBatch = 8;
    // A waiting writer otherwise looks this often (real time) for what came.
    static constexpr int kLookMs = 200;

    FrameQueue() = default;
    // Gives back what still waits to the engine's budget.
    ~FrameQueue();
    FrameQueue(const FrameQueue &) = delete;
    FrameQueue &operator=(const FrameQueue &) = delete;

    // Empties the queue and queues for taker from now on (its batch counts as waiting).
    void beginFor(const std::shared_ptr<Taker> &taker);
    // Empties the queue and queues for no writer.
    void end();
    // Queues a frame that arrived at arrivalMs (steady clock) and arrivalWallSeconds;
    // false when it was dropped. ofGroup: a frame of the stream's last group, which a
    // channel joining a stream others hold is handed at once, before any live frame: its
    // frames wait beside the limits until the writer takes them up (the group is bounded
    // where it is kept, and counting it would drop the live frames behind it). Only the
    // engine's budget refuses them.
    bool add(const char *frame, int length, qint64 arrivalMs, qint64 arrivalWallSeconds, bool ofGroup = false);
    // Wakes a waiting writer, once what it waits on was set: one about to wait sees it
    // under the lock.
    void wake();
    // The writer taker is held in a drive call meanwhile and takes no frames.
    void notTaking(const Taker &taker);

    enum class Take {
        Frames,   // batch holds what waited
        Looked,   // nothing waited: the writer waited for a wake or its look, and looks again
        End,      // a stopping writer takes nothing more
    };
    // The writer's next batch, after the buffers of the one before went back to the
    // spares. A writer that stops takes once more what waited for a batch (the last
    // frames before the stop, which lastTake remembers), never a backlog, nor anything
    // once it no longer is the writer queued for. A writer that finds nothing waits for
    // a wake or a look, unless closeAsked is set.
    Take take(Taker &taker, std::vector<Item> &batch, bool stopping, bool *lastTake, const std::atomic<bool> &closeAsked);
    // An item of a batch the writer has dealt with: a buffer too large to be kept goes
    // now rather than with its batch, and its bytes no longer count against the budget.
    static void dealtWith(Item &item);
    // Frames of taker's batch it will not take up (it stops within a backlog).
    static void leaveInHand(Taker &taker);

    int frames() const;
    qint64 bytes() const;
    // The bytes of the frame buffers kept to be filled again.
    qint64 spareBytes() const;
    void setFramesPerWake(int frames) { m_framesPerWake.store(frames < 1 ? 1 : frames); }
    qint64 wakes() const { return m_wakes.load(); }
    bool takerWaits() const;

private:
    // A gap between two frames this many times the one before it (and longer than
    // kTakingMs) is a silence of the stream, not its usual pace.
    static constexpr int kSilenceSpacings = 4;
    // Spare frame buffers kept for the next frames, and the largest one kept.
    static constexpr int kSpareBuffers = 8;
    static constexpr size_t kSpareBufferBytes = 1 << 20;

    // Under m_mutex.
    void keepSpareBuffers(std::vector<Item> &batch);
    void dropQueued();

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Item> m_queue;
    qint64 m_queuedBytes = 0;   // of the frames in m_queue, taken from the engine's budget
    // Under m_mutex: the writer frames are queued for, whether it waits for a wake,
    // whether it found the queue empty and has not taken a batch since (it takes frames,
    // as one held by its drive does not), a frame was dropped since the last queued,
    // and buffers to fill again.
    std::shared_ptr<Taker> m_taker;
    bool m_takerWaiting = false;
    bool m_takerReady = false;
    bool m_dropped = false;
    std::vector<std::vector<char>> m_spareBuffers;
    size_t m_spareBytes = 0;   // their capacities
    // Under m_mutex: when the last frame came (steady clock), the spacing before it, and
    // when the stream came back from its last silence.
    qint64 m_lastArrivalMs = 0;
    qint64 m_lastGapMs = 0;
    qint64 m_resumedAtMs = 0;
    // Under m_mutex, since the writer was queued for: frames queued and their bytes, and
    // those of them that were the group, all queued first.
    qint64 m_addedFrames = 0;
    qint64 m_addedBytes = 0;
    qint64 m_groupFrames = 0;
    qint64 m_groupBytes = 0;
    std::atomic<int> m_framesPerWake{kWakeBatch};
    std::atomic<qint64> m_wakes{0};
};
