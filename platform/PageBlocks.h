#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <memory>

// Copies of byte strings a holder keeps for a while, in blocks of memory pages taken from
// the system and given back to it as soon as the last copy in a block goes.
//
// The C library keeps what a process frees for its next allocations, in the arena of the
// thread that allocated it: a holder of many pieces of a few tens of kilobytes, kept for
// seconds and then let go (the groups of pictures kept for later: a few megabytes a
// stream, let go at every key frame), leaves the process resident at the peak of what it
// held and beyond, as every thread's arena keeps its own peak; giving the arenas' free
// pages back afterwards (malloc_trim) takes a tenth of a second and more for a heap of a
// few hundred megabytes, every time, and one arena for all threads makes them wait on
// each other. Pages taken here are resident only once written, and a block leaves the
// holder the moment its last copy goes, on whatever thread: up to kSpareBytes of such
// blocks stay for the next holder that takes one (holders begin and end all the time),
// the others go back to the system at once. A copy's pages are made together, a step
// ahead of it, rather than one fault at a time.
//
// Blocks are of kBlockBytes, or of one copy larger than that; a copy begins on a 16-byte
// boundary. A holder that begins anew (clear) leaves its blocks to the copies still out.
//
// Thread contract: one holder fills a PageBlocks at a time (under its own lock); the
// copies it hands out are immutable and may be kept and let go on any thread.
class PageBlocks
{
public:
    static constexpr qint64 kBlockBytes = qint64(1) << 20;
    static constexpr qint64 kSpareBytes = qint64(32) << 20;

    using Copy = std::shared_ptr<const QByteArray>;

    PageBlocks() = default;
    PageBlocks(PageBlocks &&) noexcept = default;
    PageBlocks &operator=(PageBlocks &&) noexcept = default;
    PageBlocks(const PageBlocks &) = delete;
    PageBlocks &operator=(const PageBlocks &) = delete;

    // A copy of size bytes at data, after the copies before it in the block being filled
    // or in a new one; null where the system has no pages for it.
    Copy copy(const char *data, int size);
    // The next copy begins a new block: those before it go with their block once they
    // all went.
    void clear();

private:
    struct Block;
    std::shared_ptr<Block> m_block;
    qint64 m_used = 0;
    qint64 m_populated = 0; // of the block, the bytes whose pages were made at once
};
