#include "KeptGroup.h"

#include "Calvane.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

KeptGroup::KeptGroup(KeptGroup &&other) noexcept
    : m_held(std::move(other.m_held))
    , m_state(std::exchange(other.m_state, State()))
{
}

KeptGroup &KeptGroup::operator=(KeptGroup &&other) noexcept
{
    if (this != &other) {
        begin();
        m_held = std::move(other.m_held);
        m_state = std::exchange(other.m_state, State());
    }
    return *this;
}

KeptGroup::~KeptGroup()
{
    unmapBlocks();
}

bool KeptGroup::keep(const FrameQueue::Item &item, bool picture, qint64 ptsUs, bool reordered)
{
    if (m_state.dropped != Dropped::No || m_state.inFile)
        return false;
    const qint64 bytes = qint64(item.data.size()) + kFrameShare;
    const bool withinBound = m_held.bytes() + bytes <= kMaxBytes;
    if (!withinBound || !m_held.tryTake(bytes) || !copyIn(item.data, picture)) {
        const Dropped why = withinBound ? Dropped::Budget : Dropped::Bound;
        const qint64 wanted = m_state.frameBytes + qint64(item.data.size());
        begin();
        m_state.dropped = why;
        m_state.droppedBytes = wanted;
        return false;
    }
    m_state.frameBytes += qint64(item.data.size());
    if (picture) {
        const qint64 step = m_state.lastUs == kNoPicture ? 0 : std::abs(ptsUs - m_state.lastUs);
        if (step > 0 && (m_state.stepUs == 0 || step < m_state.stepUs))
            m_state.stepUs = step;
        m_state.lastUs = ptsUs;
        m_state.latestUs = m_state.latestUs == kNoPicture ? ptsUs : qMax(m_state.latestUs, ptsUs);
        m_state.reorders = m_state.reorders || reordered;
    }
    return true;
}

bool KeptGroup::copyIn(const std::vector<char> &data, bool picture)
{
    std::vector<Block> &blocks = m_state.blocks;
    const size_t length = data.size();
    if (blocks.empty() || blocks.back().size - blocks.back().used < length) {
        const size_t page = size_t(::sysconf(_SC_PAGESIZE));
        const size_t size = std::max(kBlockBytes, (length + page - 1) / page * page);
        void *pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED)
            return false;
        blocks.push_back(Block{static_cast<char *>(pages), size, 0});
    }
    Block &block = blocks.back();
    std::memcpy(block.base + block.used, data.data(), length);
    m_state.frames.push_back(Frame{block.base + block.used, int(length), blocks.size() - 1, picture});
    block.used += length;
    return true;
}

void KeptGroup::unmapBlocks()
{
    for (Block &block : m_state.blocks) {
        if (block.base)
            ::munmap(block.base, block.size);
        block.base = nullptr;
    }
}

void KeptGroup::begin()
{
    unmapBlocks();
    m_held.giveBack();
    m_state = State();
}

bool KeptGroup::handTo(void *file, qint64 showFromUs,
                       const std::function<bool(const char *frame, int length, bool picture)> &write)
{
    // Before its first frame.
    Calvane_ShowFrom(file, uint32_t(showFromUs / 1000000), uint32_t(showFromUs % 1000000));
    Calvane_ExpectBytes(file, m_state.frameBytes);
    m_state.inFile = true;
    const std::vector<Frame> &frames = m_state.frames;
    bool written = true;
    for (size_t i = 0; i < frames.size() && written; ++i) {
        written = write(frames[i].data, frames[i].length, frames[i].picture);
        // Its bytes are the file's now, or nobody's: the budget goes on counting them for
        // the file (fileWrote), and a block whose frames the file took all goes at once,
        // so that the group is never held twice.
        const size_t block = frames[i].block;
        if (i + 1 == frames.size() || frames[i + 1].block != block) {
            ::munmap(m_state.blocks[block].base, m_state.blocks[block].size);
            m_state.blocks[block].base = nullptr;
        }
    }
    unmapBlocks();
    m_state.blocks = {};
    m_state.frames = {};
    m_state.frameBytes = 0;
    m_state.fileHeld = written ? Calvane_HeldBytes(file) : 0;
    if (m_state.fileHeld <= 0)
        begin();
    return written;
}

void KeptGroup::fileWrote(void *file)
{
    if (!m_state.inFile)
        return;
    // Between two fragments written, what the file holds only grows: less than the most
    // it held since the group was handed over is the fragment that held the group
    // written (or dropped, when the file begins again at a later key frame).
    const qint64 held = Calvane_HeldBytes(file);
    if (held >= m_state.fileHeld) {
        m_state.fileHeld = held;
        return;
    }
    begin();
}
