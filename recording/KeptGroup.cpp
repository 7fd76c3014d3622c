#include "KeptGroup.h"

#include "Calvane.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

KeptGroup::KeptGroup(KeptGroup &&other) noexcept
    : m_held(std::move(other.m_held))
{
    takeFrom(other);
}

KeptGroup &KeptGroup::operator=(KeptGroup &&other) noexcept
{
    if (this != &other) {
        begin();
        m_held = std::move(other.m_held);
        takeFrom(other);
    }
    return *this;
}

void KeptGroup::takeFrom(KeptGroup &other)
{
    m_blocks = std::exchange(other.m_blocks, {});
    m_frames = std::exchange(other.m_frames, {});
    m_frameBytes = std::exchange(other.m_frameBytes, 0);
    m_dropped = std::exchange(other.m_dropped, Dropped::No);
    m_droppedBytes = std::exchange(other.m_droppedBytes, 0);
    m_stepUs = std::exchange(other.m_stepUs, 0);
    m_lastUs = std::exchange(other.m_lastUs, kNoPicture);
    m_latestUs = std::exchange(other.m_latestUs, kNoPicture);
    m_reorders = std::exchange(other.m_reorders, false);
    m_inFile = std::exchange(other.m_inFile, false);
    m_fileHeld = std::exchange(other.m_fileHeld, 0);
}

KeptGroup::~KeptGroup()
{
    unmapBlocks();
}

bool KeptGroup::keep(const FrameQueue::Item &item, bool picture, qint64 ptsUs, bool reordered)
{
    if (m_dropped != Dropped::No || m_inFile)
        return false;
    const qint64 bytes = qint64(item.data.size()) + kFrameShare;
    const bool withinBound = m_held.bytes() + bytes <= kMaxBytes;
    if (!withinBound || !m_held.tryTake(bytes) || !copyIn(item.data)) {
        const Dropped why = withinBound ? Dropped::Budget : Dropped::Bound;
        const qint64 wanted = m_frameBytes + qint64(item.data.size());
        begin();
        m_dropped = why;
        m_droppedBytes = wanted;
        return false;
    }
    m_frameBytes += qint64(item.data.size());
    if (picture) {
        const qint64 step = m_lastUs == kNoPicture ? 0 : std::abs(ptsUs - m_lastUs);
        if (step > 0 && (m_stepUs == 0 || step < m_stepUs))
            m_stepUs = step;
        m_lastUs = ptsUs;
        m_latestUs = m_latestUs == kNoPicture ? ptsUs : qMax(m_latestUs, ptsUs);
        m_reorders = m_reorders || reordered;
    }
    return true;
}

bool KeptGroup::copyIn(const std::vector<char> &data)
{
    const size_t length = data.size();
    if (m_blocks.empty() || m_blocks.back().size - m_blocks.back().used < length) {
        const size_t page = size_t(::sysconf(_SC_PAGESIZE));
        const size_t size = std::max(kBlockBytes, (length + page - 1) / page * page);
        void *pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED)
            return false;
        m_blocks.push_back(Block{static_cast<char *>(pages), size, 0});
    }
    Block &block = m_blocks.back();
    std::memcpy(block.base + block.used, data.data(), length);
    m_frames.push_back(Frame{block.base + block.used, int(length), m_blocks.size() - 1});
    block.used += length;
    return true;
}

void KeptGroup::unmapBlocks()
{
    for (Block &block : m_blocks) {
        if (block.base)
            ::munmap(block.base, block.size);
    }
    m_blocks.clear();
}

void KeptGroup::begin()
{
    unmapBlocks();
    m_blocks.shrink_to_fit();
    m_frames.clear();
    m_frames.shrink_to_fit();
    m_held.giveBack();
    m_frameBytes = 0;
    m_dropped = Dropped::No;
    m_droppedBytes = 0;
    m_stepUs = 0;
    m_lastUs = kNoPicture;
    m_latestUs = kNoPicture;
    m_reorders = false;
    m_inFile = false;
    m_fileHeld = 0;
}

bool KeptGroup::handTo(void *file, qint64 showFromUs, const std::function<bool(const char *frame, int length)> &write)
{
    // Before its first frame.
    Calvane_ShowFrom(file, uint32_t(showFromUs / 1000000), uint32_t(showFromUs % 1000000));
    Calvane_ExpectBytes(file, m_frameBytes);
    m_inFile = true;
    bool written = true;
    for (size_t i = 0; i < m_frames.size() && written; ++i) {
        written = write(m_frames[i].data, m_frames[i].length);
        // Its bytes are the file's now, or nobody's: the budget goes on counting them for
        // the file (fileWrote), and a block whose frames the file took all goes at once,
        // so that the group is never held twice.
        const size_t block = m_frames[i].block;
        if (i + 1 == m_frames.size() || m_frames[i + 1].block != block) {
            ::munmap(m_blocks[block].base, m_blocks[block].size);
            m_blocks[block].base = nullptr;
        }
    }
    unmapBlocks();
    m_frames.clear();
    m_frames.shrink_to_fit();
    m_frameBytes = 0;
    m_fileHeld = written ? Calvane_HeldBytes(file) : 0;
    if (m_fileHeld <= 0)
        begin();
    return written;
}

void KeptGroup::fileWrote(void *file)
{
    if (!m_inFile)
        return;
    // Between two fragments written, what the file holds only grows: less than the most
    // it held since the group was handed over is the fragment that held the group
    // written (or dropped, when the file begins again at a later key frame).
    const qint64 held = Calvane_HeldBytes(file);
    if (held >= m_fileHeld) {
        m_fileHeld = held;
        return;
    }
    begin();
}
