/*
 * Decodes box headers from a file and copies out byte ranges on request. After open(), header()
 * reads a box's type and stated size, and box() or cutBox() decides whether that size fits the
 * file. Both, like readHead(), get their bytes through read(), which serves them from one window
 * buffer and turns to readDirect() when they lie outside it. The length taken at open bounds them
 * all.
 */
#include "BoxFile.h"

#include "Boxes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace calvane {

namespace {
// Covers a fragment's header and the data box header behind it in one read.
constexpr size_t kWindowSize = 16 * 1024;
} // namespace

BoxFile::~BoxFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool BoxFile::open(const char *fileName, bool followLinks)
{
    // A second open would leak the first descriptor and leave the window holding the old file's
    // bytes.
    if (!fileName || m_fd >= 0)
        return false;
    // Not blocking: a pipe under a recording's name must not hold the caller until
    // someone writes to it.
    m_fd = ::open(fileName, O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW));
    if (m_fd < 0)
        return false;
    struct stat info;
    if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    m_size = static_cast<uint64_t>(info.st_size);
    // Allocation comes in whole blocks, so it can exceed the length: 100 bytes held in 8 units of
    // 512 give min(100, 4096) = 100.
    const uint64_t allocated = static_cast<uint64_t>(info.st_blocks) * 512;
    m_stored = info.st_blocks > 0 ? std::min(m_size, allocated) : m_size;
    return true;
}

bool BoxFile::box(uint64_t at, uint64_t end, FileBox *box)
{
    end = std::min(end, m_size);
    uint64_t size = 0;
    // header() has to succeed first: it ensures at <= end, so the subtraction cannot wrap, and at
    // + size below cannot overflow.
    if (!header(at, end, box, &size) || size > end - at)
        return false;
    box->end = at + size;
    return true;
}

bool BoxFile::cutBox(uint64_t at, FileBox *box)
{
    uint64_t size = 0;
    // A stated size of 0 has become exactly m_size - at here, so such a box never counts as cut.
    if (!header(at, m_size, box, &size) || size <= m_size - at)
        return false;
    box->end = m_size;
    return true;
}

bool BoxFile::header(uint64_t at, uint64_t end, FileBox *box, uint64_t *size)
{
    if (m_boxesRead >= kMaxBoxes || at > end || end - at < 8)
        return false;
    ++m_boxesRead;
    uint8_t bytes[16];
    const size_t headerSize = end - at >= 16 ? 16 : 8;
    if (!read(at, headerSize, bytes))
        return false;
    ByteReader reader(bytes, headerSize);
    *size = reader.u32();
    box->type = reader.u32();
    if (*size == 1)
        *size = reader.u64(); // fails when fewer than 16 bytes are left
    else if (*size == 0)
        *size = end - at;
    // The position is 8, or 16 after a 64-bit size; a 64-bit size of 12 is therefore refused, and
    // contentBegin never passes the box's end.
    if (reader.failed() || *size < reader.position())
        return false;
    box->begin = at;
    box->contentBegin = at + reader.position();
    return true;
}

bool BoxFile::read(uint64_t offset, size_t size, uint8_t *out)
{
    if (m_fd < 0 || offset > m_size || size > m_size - offset)
        return false;
    if (size == 0)
        return true;
    if (offset >= m_windowBegin && offset - m_windowBegin <= m_windowSize
        && size <= m_windowSize - (offset - m_windowBegin)) {
        std::memcpy(out, m_window.data() + (offset - m_windowBegin), size);
        return true;
    }
    if (size > kWindowSize)
        return readDirect(offset, size, out);
    const size_t fill = static_cast<size_t>(std::min<uint64_t>(kWindowSize, m_size - offset));
    m_window.resize(kWindowSize);
    // Emptied before the fill, so that a failed read cannot leave half-overwritten bytes passing
    // as the old window.
    m_windowSize = 0;
    if (!readDirect(offset, fill, m_window.data()))
        return false;
    m_windowBegin = offset;
    m_windowSize = fill;
    std::memcpy(out, m_window.data(), size);
    return true;
}

bool BoxFile::readHead(const FileBox &box, size_t limit, std::vector<uint8_t> *out)
{
    const size_t size = static_cast<size_t>(std::min<uint64_t>(box.contentSize(), limit));
    out->resize(size);
    return read(box.contentBegin, size, out->data());
}

bool BoxFile::readDirect(uint64_t offset, size_t size, uint8_t *out)
{
    m_bytesRead += size;
    while (size > 0) {
        const ssize_t n = ::pread(m_fd, out, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false; // an error, or the file got shorter since it was opened
        out += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace calvane
