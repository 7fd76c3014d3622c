#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace calvane {

// A box of a file: where its header and its content lie.
struct FileBox
{
    uint32_t type = 0;
    uint64_t begin = 0;
    uint64_t contentBegin = 0;
    uint64_t end = 0;
    uint64_t contentSize() const { return end - contentBegin; }
};

// One file read box by box, for answers that need a few fields of a large file. Every
// size field is checked against the file's size before anything behind it is read, the
// number of box headers read is bounded (boxes inside boxes too: the reader of a fragment
// walks them here rather than in a copy of its own), and reads go through a small window
// so that a run of small boxes costs one system call.
class BoxFile
{
public:
    // More box headers than this are not read: a recording of an hour holds some
    // hundred thousand, a hostile file of tiny boxes millions.
    static constexpr uint64_t kMaxBoxes = 1 << 20;

    BoxFile() = default;
    BoxFile(const BoxFile &) = delete;
    BoxFile &operator=(const BoxFile &) = delete;
    ~BoxFile();

    // A regular file only: whatever else has the name (a pipe, a folder) has no boxes.
    // Without followLinks, a symbolic link is refused rather than opened.
    bool open(const char *fileName, bool followLinks = true);
    // The size when it was opened; bytes a writer appends later are not looked at.
    uint64_t size() const { return m_size; }
    // Of those, the bytes the file stores: a hole of a sparse file reads as zeros but
    // stores nothing. The size where the file system does not say.
    uint64_t storedBytes() const { return m_stored; }

    // The box whose header begins at `at` and which ends at or before `end`. False when
    // the bytes there are not a whole box (cut off, or a size smaller than its header),
    // or the bound on box headers is reached. A size of 0 means "up to `end`".
    bool box(uint64_t at, uint64_t end, FileBox *box);
    // The box whose header begins at `at` and lies whole in the file, but whose size
    // reaches past the end of the file (a file cut off while the box was written); its
    // end is the end of the file. False for anything else.
    bool cutBox(uint64_t at, FileBox *box);
    // Box headers read so far, and whether the bound on them stopped the reading.
    uint64_t boxesRead() const { return m_boxesRead; }
    // Bytes asked of the file so far.
    uint64_t bytesRead() const { return m_bytesRead; }
    bool exhausted() const { return m_boxesRead >= kMaxBoxes; }

    // Copies the `size` bytes at `offset`; false when they are not all in the file.
    bool read(uint64_t offset, size_t size, uint8_t *out);
    // The first bytes of a box's content, at most `limit` of them.
    bool readHead(const FileBox &box, size_t limit, std::vector<uint8_t> *out);

private:
    // The header at `at`, its size as stated (0: up to `end`); false when it does not read
    // or the size is smaller than the header.
    bool header(uint64_t at, uint64_t end, FileBox *box, uint64_t *size);
    bool readDirect(uint64_t offset, size_t size, uint8_t *out);

    int m_fd = -1;
    uint64_t m_size = 0;
    uint64_t m_stored = 0;
    uint64_t m_boxesRead = 0;
    uint64_t m_bytesRead = 0;
    std::vector<uint8_t> m_window;
    uint64_t m_windowBegin = 0;
    size_t m_windowSize = 0;
};

} // namespace calvane
