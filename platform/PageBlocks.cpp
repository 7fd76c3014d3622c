#include "PageBlocks.h"

#include "Clock.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// Blocks of kBlockBytes let go lately, their pages still resident, for the next blocks
// taken: holders begin and end all the time (a stream's group at every key frame), and
// a page written again costs nothing, while a page taken anew from the system costs a
// fault (some tens of microseconds on a virtual machine that keeps the page tables
// itself). As many are kept as the holders copied in the last second, up to kSpareBytes:
// what will be taken again soon; the others go back to the system at once.
struct Spares
{
    std::mutex lock;
    std::vector<char *> blocks;
    qint64 secondBegan = 0;
    qint64 takenThisSecond = 0;
    qint64 takenSecondBefore = 0;

    // Counts bytes copied at nowMs; the caller holds the lock.
    void taken(qint64 bytes, qint64 nowMs)
    {
        if (nowMs < secondBegan || nowMs - secondBegan >= 1000) {
            takenSecondBefore = nowMs >= secondBegan && nowMs - secondBegan < 2000 ? takenThisSecond : 0;
            takenThisSecond = 0;
            secondBegan = nowMs;
        }
        takenThisSecond += bytes;
    }
    qint64 bound() const
    {
        return std::min(PageBlocks::kSpareBytes, std::max(takenThisSecond, takenSecondBefore));
    }
};

// Never destroyed: a block may go after the statics, with a holder that outlives them.
Spares &spares()
{
    static Spares &s = *new Spares;
    return s;
}

void giveBack(char *data, qint64 bytes)
{
#ifdef Q_OS_WIN
    Q_UNUSED(bytes);
    VirtualFree(data, 0, MEM_RELEASE);
#else
    ::munmap(data, size_t(bytes));
#endif
}

// Counts bytes copied now (the block a copy takes besides, when it takes one: a spare
// one, or null) and keeps the spares to the bound, giving back those past it (the oldest
// first) and then a block let go (keeping it where it is within the bound).
char *counted(qint64 copied, bool takesBlock, char *letGo = nullptr)
{
    std::vector<char *> past;
    char *spare = nullptr;
    {
        Spares &s = spares();
        std::lock_guard<std::mutex> guard(s.lock);
        s.taken(copied, orvex::Clock::instance().steadyMs());
        if (takesBlock && !s.blocks.empty()) {
            spare = s.blocks.back();
            s.blocks.pop_back();
        }
        if (letGo)
            s.blocks.push_back(letGo);
        while (!s.blocks.empty() && qint64(s.blocks.size()) * PageBlocks::kBlockBytes > s.bound()) {
            past.push_back(s.blocks.front());
            s.blocks.erase(s.blocks.begin());
        }
    }
    for (char *data : past)
        giveBack(data, PageBlocks::kBlockBytes);
    return spare;
}

} // namespace

struct PageBlocks::Block
{
    // A block of bytes for a copy of copied bytes.
    Block(qint64 bytes, qint64 copied)
    {
        if ((data = counted(copied, bytes == kBlockBytes))) {
            size = bytes;
            return;
        }
#ifdef Q_OS_WIN
        data = static_cast<char *>(VirtualAlloc(nullptr, SIZE_T(bytes), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
#else
        void *pages = ::mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        data = pages == MAP_FAILED ? nullptr : static_cast<char *>(pages);
#endif
        size = data ? bytes : 0;
    }
    ~Block()
    {
        if (data && size == kBlockBytes)
            counted(0, false, data);
        else if (data)
            giveBack(data, size);
    }
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;

    char *data = nullptr;
    qint64 size = 0;
};

namespace {

// A copy's bytes where they lie in their block, and the block they keep.
struct Placed
{
    std::shared_ptr<const void> block;
    QByteArray bytes;
};

constexpr qint64 kAlign = 16;

qint64 pageRounded(qint64 bytes)
{
#ifdef Q_OS_WIN
    const qint64 page = 64 * 1024;
#else
    const qint64 page = ::sysconf(_SC_PAGESIZE) > 0 ? ::sysconf(_SC_PAGESIZE) : 4096;
#endif
    return (bytes + page - 1) / page * page;
}

} // namespace

PageBlocks::Copy PageBlocks::copy(const char *data, int size)
{
    if (size < 0)
        return nullptr;
    qint64 offset = (m_used + kAlign - 1) / kAlign * kAlign;
    if (!m_block || offset + size > m_block->size) {
        m_block = std::make_shared<Block>(pageRounded(std::max<qint64>(kBlockBytes, size)), size);
        m_used = 0;
        m_populated = 0;
        offset = 0;
        if (!m_block->data) {
            m_block.reset();
            return nullptr;
        }
    } else {
        counted(size, false);
    }
    char *target = m_block->data + offset;
#if defined(MADV_POPULATE_WRITE)
    // The pages the copy takes, and those up to the next step, made at once rather than
    // one fault of a page at a time (where the kernel does not know the word, they come
    // one by one as before).
    if (offset + size > m_populated) {
        constexpr qint64 kStep = 64 * 1024;
        const qint64 to = std::min(m_block->size, (offset + size + kStep - 1) / kStep * kStep);
        ::madvise(m_block->data + m_populated, size_t(to - m_populated), MADV_POPULATE_WRITE);
        m_populated = to;
    }
#endif
    if (size > 0)
        std::memcpy(target, data, size_t(size));
    m_used = offset + size;
    auto placed = std::make_shared<Placed>();
    placed->block = m_block;
    placed->bytes = QByteArray::fromRawData(target, size);
    return Copy(placed, &placed->bytes);
}

void PageBlocks::clear()
{
    m_block.reset();
    m_used = 0;
    m_populated = 0;
}
