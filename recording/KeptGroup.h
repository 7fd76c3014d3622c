#pragma once

#include "ByteBudget.h"
#include "FrameQueue.h"

#include <QtGlobal>

#include <functional>
#include <limits>
#include <vector>

// A group of pictures a recording keeps to begin a file at its key frame later: the group
// kept shortly before midnight for the new day's file (DayEndGroup), and the group a
// restarted recording is handed, which waits for the first picture its last file does not
// hold. Its frames draw from the process's one budget for groups held for later
// (ByteBudget::heldGroups()), beside the live streams' groups; a frame that would pass the
// budget or kMaxBytes gives the group up whole, never cut: pictures without the key frame
// they refer to are of no use.
//
// Its bytes stay held until its pictures are in the file, not only until they are handed
// to it. The file holds back every picture before the time it shows from (the new day's
// first moment, the first picture the last file lacks), so the whole group waits in the
// file's memory for the first picture shown and the fragment that carries it; handed over,
// the frames are freed as the file takes them, and what the file holds of them is counted
// until that fragment is written (see handTo and fileWrote). At midnight every recording
// channel hands over its group at once: counted only until handed, the groups' bytes would
// be free for the live streams' groups while the files still hold them.
//
// Its frames lie in pages mapped for the group (kBlockBytes at a time), each block unmapped
// once the file took its last frame: freed to the C library, they would stay with the
// writer's thread for the rest of the day (its arena keeps what a thread frees), all
// channels' together as much as the groups' whole budget; and while the file's room for
// them fills, the group would be held twice over.
//
// The writer's thread alone uses it.
class KeptGroup
{
public:
    // A group keeps no more than this many bytes of frames: 40 s of a 4K stream at 8 Mbit/s,
    // 20 s at 16 Mbit/s.
    static constexpr qint64 kMaxBytes = qint64(40) << 20;
    // Every frame held counts this much besides its bytes (its item and its keeping, and
    // its sample in the file that holds it back).
    static constexpr qint64 kFrameShare = 256;
    static constexpr qint64 kNoPicture = std::numeric_limits<qint64>::min();
    // The pages its frames are copied into come this many at a time (a frame larger than
    // that has pages of its own); what a block has not filled costs nothing.
    static constexpr size_t kBlockBytes = size_t(1) << 20;

    explicit KeptGroup(ByteBudget &budget = ByteBudget::heldGroups()) : m_held(budget) {}
    ~KeptGroup();
    // It holds bytes of the budget: it moves, and is never copied.
    KeptGroup(KeptGroup &&other) noexcept;
    KeptGroup &operator=(KeptGroup &&other) noexcept;
    KeptGroup(const KeptGroup &) = delete;
    KeptGroup &operator=(const KeptGroup &) = delete;

    // Why the group was given up, if it was since it began.
    enum class Dropped { No, Budget, Bound };

    // Keeps a frame after those kept, its bytes drawn from the budget: the group's key frame
    // first. False when the budget or kMaxBytes has no room: the group is given up whole and
    // keeps nothing more until begin(). ptsUs: a picture's own presentation time;
    // reordered: whether it is shown before a picture that came ahead of it.
    bool keep(const FrameQueue::Item &item, bool picture, qint64 ptsUs, bool reordered);
    // Forgets what it kept (and what a file held of it) and begins a new group at the next
    // keep(): the budget has every byte back.
    void begin();

    bool empty() const { return m_state.frames.empty(); }
    Dropped dropped() const { return m_state.dropped; }
    // The bytes it would have held with the frame it was given up at.
    qint64 droppedBytes() const { return m_state.droppedBytes; }
    // The bytes it holds of the budget: of its frames, or of what a file holds of them.
    qint64 heldBytes() const { return m_held.bytes(); }
    // A frame kept: its bytes (header and payload) in the group's pages, and whether it is
    // a picture (as keep() was told).
    struct Frame
    {
        const char *data;
        int length;
        size_t block;
        bool picture;
    };
    // The frames kept, oldest first, and their bytes.
    const std::vector<Frame> &frames() const { return m_state.frames; }
    qint64 frameBytes() const { return m_state.frameBytes; }
    // Of its pictures, as they came: the shortest step between two following ones (0 with
    // fewer than two), the latest presentation time (kNoPicture with none), and whether
    // one was shown before a picture that came ahead of it.
    qint64 shortestStepUs() const { return m_state.stepUs; }
    qint64 latestUs() const { return m_state.latestUs; }
    bool reorders() const { return m_state.reorders; }

    // Hands its frames, oldest first, to the writer `file` just begun, to be shown from
    // showFromUs (Calvane_ShowFrom): each through write, with whether it is a picture (as
    // keep() was told), which saves it (false: the file
    // failed, and nothing more is handed), and is freed once written. The file is told the
    // group's size first, so that it holds them in room made once. The bytes stay held for
    // what the file holds of them (fileWrote). False when write failed.
    bool handTo(void *file, qint64 showFromUs,
                const std::function<bool(const char *frame, int length, bool picture)> &write);
    // Whether a file holds pictures it was handed, counted until they are written.
    bool inFile() const { return m_state.inFile; }
    // After each frame the file took since handTo: once the fragment holding the group is
    // written (what the file holds fell below what it held), the budget has the bytes back.
    void fileWrote(void *file);

private:
    struct Block
    {
        char *base;
        size_t size;
        size_t used;
    };
    // What it keeps besides its bytes of the budget, as a group begins.
    struct State
    {
        std::vector<Block> blocks;   // unmapped ones have a null base
        std::vector<Frame> frames;
        qint64 frameBytes = 0;
        Dropped dropped = Dropped::No;
        qint64 droppedBytes = 0;
        qint64 stepUs = 0;
        qint64 lastUs = kNoPicture;
        qint64 latestUs = kNoPicture;
        bool reorders = false;
        // Handed to a file: the most that file held since.
        bool inFile = false;
        qint64 fileHeld = 0;
    };
    // Copies a frame into the group's pages; false when no page could be mapped.
    bool copyIn(const std::vector<char> &data, bool picture);
    void unmapBlocks();

    ByteBudget::Held m_held;
    State m_state;
};
