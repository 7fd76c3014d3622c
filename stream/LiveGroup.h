#pragma once

#include "ByteBudget.h"
#include "PageBlocks.h"

#include <QByteArray>
#include <QtGlobal>

#include <memory>
#include <vector>

// The frames one live stream delivered since its latest key frame (that key frame, the
// pictures and sound after it), kept for a consumer that joins the stream while others
// hold it: a recording that joins a pane's stream begins at that key frame rather than at
// the next one, which a camera with key frames 20 s apart sends up to 20 s later. Every
// live stream keeps one, as a recording may be switched on for any pane at any moment.
// A frame is copied only where the group keeps it, once, straight from the library's
// buffer into pages of the group's own that leave the process with the group
// (PageBlocks); a joining consumer is handed the group's own buffers, never copies.
//
// Bounded in time and bytes: a group is kept for up to kMaxGroupMs since its key frame
// came (the longest group a camera takes) and up to kMaxBytes (a main stream of 8 Mbit/s
// over that time; every frame counted with a share for keeping it). All the groups the
// process holds for later draw from one budget besides (ByteBudget::heldGroups(): these,
// and the recordings' midnight and restart groups): 64 panes of main streams with such
// groups would otherwise hold 2 GiB for consumers that may never join. A group that grows
// past any of these is dropped whole, never cut: pictures without the key frame they
// refer to are of no use. Until the next key frame a joining consumer then begins live,
// as it would without a group, and its recording begins at that key frame. What meets
// the bounds: ordinary streams (a key frame every 1-4 s at a few Mbit/s: a megabyte or
// two each, 64 of them well inside the budget) never; long groups of a high rate (20 s
// at 8 Mbit/s: 20 MiB) on many panes at once, of which the budget keeps as many as fit,
// the first to come first. The live groups together take at most three quarters of the
// budget (shareOf): open panes never take the room a recording's own groups need.
//
// Thread contract: none of its own; the stream manager keeps each group under its live
// lock, which every stream's delivery takes. So that no stream waits there for another's
// copy (or for the pages it takes), a frame goes in in three steps: begin() under the
// lock decides whether the group keeps it and takes its bytes of the budget, the copy
// is made with the lock let go, into the group's pages lent to the Pending for that
// time (one filler of them at a time), and land() under the lock again adds it, unless
// the group ended or began anew meanwhile (given up, its time past, a new key frame of
// another thread): the copy is then let go, its bytes already given back with the
// group's. A frame another thread begins while one is on its way gives the group up
// whole, since the two cannot both be kept in order. The budget is taken and given back
// from any thread without waiting.
class LiveGroup
{
public:
    using Frame = std::shared_ptr<const QByteArray>;
    using Budget = ByteBudget;

    static constexpr qint64 kMaxGroupMs = 30000;
    static constexpr qint64 kMaxBytes = qint64(32) << 20;
    static constexpr qint64 kFrameShare = 256;

    // The live groups take no more than this share of the budget: the rest stays for the
    // groups recordings hold (a restarted recording's, whose pictures are in no file when
    // it is dropped, and the midnight groups), however many panes are open.
    static qint64 shareOf(const Budget &budget) { return budget.limit() - budget.limit() / 4; }

    explicit LiveGroup(Budget &budget = ByteBudget::heldGroups()) : m_held(budget, shareOf(budget)) {}
    ~LiveGroup() = default;
    // A group holds bytes of the budget: it moves, but is never copied.
    LiveGroup(LiveGroup &&other) noexcept;
    LiveGroup &operator=(LiveGroup &&other) noexcept;
    LiveGroup(const LiveGroup &) = delete;
    LiveGroup &operator=(const LiveGroup &) = delete;

    // A frame on its way into the group (begin(), land()): the group's pages, lent to it
    // while its copy is made, and the copy. Let go without landing, it takes nothing
    // with it: its bytes of the budget went back with the group that gave it up.
    class Pending
    {
    public:
        Pending() = default;
        Pending(Pending &&) noexcept = default;
        Pending &operator=(Pending &&) noexcept = default;
        Pending(const Pending &) = delete;
        Pending &operator=(const Pending &) = delete;

        // Whether the group is to keep the frame.
        explicit operator bool() const { return m_generation != 0; }
        // Copies the frame (size bytes at data, as begin() was told) into the group's
        // pages, or onto the heap where the system has no pages for it. Made with no
        // lock held.
        void copy(const char *data, int size);

    private:
        friend class LiveGroup;
        PageBlocks m_blocks;
        Frame m_frame;
        quint64 m_generation = 0;
    };

    // Gives the group up once it has lasted past its time (nowMs by the process's steady
    // clock), before it is handed over or grows.
    void expire(qint64 nowMs);
    // The stream's next frame (R6 header and payload, of size bytes), in the order it
    // came, at arrivedMs: a key frame begins a group, a frame after one joins it while it
    // is kept. A Pending when the group keeps it, its bytes taken from the budget: copy it
    // with the lock let go, then land() it. Past a bound the group is given up whole.
    Pending begin(bool keyFrame, int size, qint64 arrivedMs);
    // Adds the frame begun for it, copied; false (the Pending to be let go, with no lock
    // held: its pages may go back to the system) where the group ended or began anew
    // since begin().
    bool land(Pending &pending);
    // begin(), copy and land() at once, for a holder that keeps the group to itself.
    void take(const Frame &frame, qint64 arrivedMs);
    // Whether begin() would keep a frame of this type now, or has to give the group up
    // for it: a key frame always begins a group, a frame after it joins one that is kept.
    // A frame of which neither is true need not be shown to it.
    bool wouldTake(bool keyFrame) const { return keyFrame || !m_frames.empty() || m_pending; }
    // The stream began anew (connected again): what it delivered before is no group of
    // the frames that follow.
    void clear();
    // The group as it stands, oldest first; empty while there is none.
    const std::vector<Frame> &frames() const { return m_frames; }
    qint64 bytes() const { return m_held.bytes(); }

private:
    // A number no other group, nor this one before its last clear(), had: a Pending
    // lands only in the group, as it stood, that began it.
    static quint64 nextGeneration();

    ByteBudget::Held m_held;
    PageBlocks m_blocks;
    std::vector<Frame> m_frames;
    qint64 m_beganMs = 0;
    quint64 m_generation = nextGeneration();
    bool m_pending = false; // a frame begun and not landed; the pages are lent to it
};
