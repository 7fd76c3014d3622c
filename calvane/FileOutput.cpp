#include "FileOutput.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>
#include <vector>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace calvane {

FileOutput::SyncClock::time_point FileOutput::SyncClock::now() noexcept
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

namespace {

// The muxer writes a box's size after its content, seeking back to put it in front; the
// fragment index follows only bytes appended at the end, so the movie box it writes first
// must still be in this buffer when its sizes are fixed (it takes a few KiB). Fragments
// do not pass through it (append()).
constexpr int kBufferSize = 256 * 1024;

// The files this process writes, by device and inode: a name may change hands, the file
// behind an open descriptor does not.
struct OpenFiles
{
    std::mutex mutex;
    std::set<std::pair<dev_t, ino_t>> files;
};

OpenFiles &openFiles()
{
    // Never destroyed: writers still open at exit close after every other static.
    static OpenFiles *instance = new OpenFiles;
    return *instance;
}

std::string folderOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

} // namespace

FileOutput::~FileOutput()
{
    close();
}

bool FileOutput::open(const std::string &path)
{
    close();
    m_failed = false;
    // Not emptied on opening: only once the file is known to be a file of its own.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    if (!adopt(fd))
        return false;
    m_name = path;
    return true;
}

bool FileOutput::openAt(int folder, const std::string &name, int file)
{
    close();
    m_failed = false;
    if (folder < 0 || file < 0 || name.empty() || name.find('/') != std::string::npos) {
        errno = EINVAL;
        return false;
    }
    const int folderFd = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (folderFd < 0)
        return false;
    const int fd = ::fcntl(file, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        const int error = errno;
        ::close(folderFd);
        errno = error;
        return false;
    }
    if (!adopt(fd)) {
        const int error = errno;
        ::close(folderFd);
        errno = error;
        return false;
    }
    m_folder = folderFd;
    m_name = name;
    return true;
}

bool FileOutput::adopt(int fd)
{
    OpenFiles &registry = openFiles();
    {
        // Checked and claimed under one lock, before the file is emptied.
        std::lock_guard<std::mutex> lock(registry.mutex);
        struct stat mine;
        int error = 0;
        if (::fstat(fd, &mine) != 0)
            error = errno;
        else if (!S_ISREG(mine.st_mode))
            error = EINVAL;
        else if (mine.st_nlink > 1)
            error = EMLINK;
        else if (registry.files.count({mine.st_dev, mine.st_ino}))
            error = EBUSY;
        else if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
            error = errno;
        if (error != 0) {
            ::close(fd);
            errno = error;
            return false;
        }
        m_fd = fd;
        m_device = mine.st_dev;
        m_inode = mine.st_ino;
        registry.files.insert({m_device, m_inode});
    }
    if (!attachAvio()) {
        close(false);
        errno = ENOMEM;
        return false;
    }
    return true;
}

bool FileOutput::restart()
{
    if (m_fd < 0)
        return false;
    releaseAvio(); // whatever it still buffered is dropped
    m_failed = ::ftruncate(m_fd, 0) != 0 || ::lseek(m_fd, 0, SEEK_SET) != 0;
    m_dirty = false;
    return !m_failed && attachAvio();
}

bool FileOutput::isAt(const std::string &path) const
{
    struct stat named;
    if (m_fd < 0 || ::stat(path.c_str(), &named) != 0)
        return false;
    return m_device == named.st_dev && m_inode == named.st_ino;
}

bool FileOutput::isStillNamed() const
{
    if (m_folder < 0)
        return isAt(m_name);
    struct stat named;
    if (m_fd < 0 || ::fstatat(m_folder, m_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    return m_device == named.st_dev && m_inode == named.st_ino;
}

void FileOutput::syncFolder() const
{
    if (m_folder >= 0)
        ::fsync(m_folder);
    else if (!m_name.empty())
        syncParentFolder(m_name);
}

bool FileOutput::attachAvio()
{
    auto *buffer = static_cast<unsigned char *>(av_malloc(kBufferSize));
    if (buffer)
        m_avio = avio_alloc_context(buffer, kBufferSize, 1, this, nullptr, &FileOutput::writePacket,
                                    &FileOutput::seek);
    if (!m_avio) {
        av_free(buffer);
        return false;
    }
    m_lastSync = SyncClock::now();
    m_position = 0;
    m_written = 0;
    m_writebackFrom = 0;
    return true;
}

void FileOutput::releaseAvio()
{
    if (m_avio) {
        av_freep(&m_avio->buffer);
        avio_context_free(&m_avio);
    }
}

int FileOutput::writePacket(void *opaque, uint8_t *buffer, int size)
{
    auto *self = static_cast<FileOutput *>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(self->m_fd, buffer + done, static_cast<size_t>(size - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            self->m_failed = true;
            return AVERROR(errno);
        }
        done += static_cast<int>(n);
    }
    self->appended(buffer, static_cast<size_t>(size));
    return size;
}

void FileOutput::appended(const uint8_t *data, size_t size)
{
    if (m_observer)
        m_observer(m_position, data, size);
    m_position += static_cast<uint64_t>(size);
    m_dirty = true;
    m_written += static_cast<uint64_t>(size);
    // Start the device write of every few megabytes at once, without waiting for it: the
    // final sync then has little left to do, and the disk sees a steady stream instead
    // of a burst at the end.
    constexpr uint64_t kWritebackChunk = 8 * 1024 * 1024;
    if (m_written - m_writebackFrom >= kWritebackChunk) {
        ::sync_file_range(m_fd, static_cast<off_t>(m_writebackFrom), static_cast<off_t>(m_written - m_writebackFrom),
                          SYNC_FILE_RANGE_WRITE);
        m_writebackFrom = m_written;
    }
}

bool FileOutput::append(const iovec *pieces, int count)
{
    if (!flush())
        return false;
    std::vector<iovec> left(pieces, pieces + count);
    size_t first = 0;
    size_t total = 0;
    while (first < left.size()) {
        const ssize_t n = ::writev(m_fd, left.data() + first, static_cast<int>(left.size() - first));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_failed = true;
            return false;
        }
        // A short write: go on behind what went.
        size_t done = static_cast<size_t>(n);
        total += done;
        while (first < left.size() && done >= left[first].iov_len)
            done -= left[first++].iov_len;
        if (first < left.size()) {
            left[first].iov_base = static_cast<uint8_t *>(left[first].iov_base) + done;
            left[first].iov_len -= done;
        }
    }
    for (int i = 0; i < count; ++i)
        appended(static_cast<const uint8_t *>(pieces[i].iov_base), pieces[i].iov_len);
    // The I/O layer keeps its own idea of where the file ends.
    if (m_avio)
        m_avio->pos += static_cast<int64_t>(total);
    return true;
}

int64_t FileOutput::seek(void *opaque, int64_t offset, int whence)
{
    auto *self = static_cast<FileOutput *>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat st;
        return ::fstat(self->m_fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(self->m_fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    if (at < 0)
        return AVERROR(errno);
    self->m_position = static_cast<uint64_t>(at);
    return static_cast<int64_t>(at);
}

void FileOutput::durable(std::chrono::milliseconds syncInterval)
{
    if (!m_avio)
        return;
    // Called for every packet, while a fragment's packets wait in memory until the
    // fragment ends: most calls find nothing to hand over and nothing unsynced, and then
    // neither call into the I/O layer nor read the clock.
    if (std::max(m_avio->buf_ptr, m_avio->buf_ptr_max) > m_avio->buffer)
        avio_flush(m_avio);
    if (!m_dirty)
        return;
    const auto now = SyncClock::now();
    if (now - m_lastSync >= syncInterval) {
        if (::fdatasync(m_fd) != 0)
            m_failed = true;
        m_dirty = false;
        m_lastSync = now;
    }
}

bool FileOutput::flush()
{
    if (m_avio) {
        avio_flush(m_avio);
        if (m_avio->error < 0)
            m_failed = true;
    }
    return m_fd >= 0 && !m_failed;
}

bool FileOutput::writeAt(uint64_t offset, const uint8_t *data, size_t size)
{
    if (!flush())
        return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(m_fd, data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_failed = true;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    m_dirty = true;
    return true;
}

bool FileOutput::sync()
{
    if (!flush())
        return false;
    if (::fdatasync(m_fd) != 0)
        m_failed = true;
    m_dirty = false;
    m_lastSync = SyncClock::now();
    return !m_failed;
}

bool FileOutput::truncate(uint64_t size)
{
    return m_fd >= 0 && ::ftruncate(m_fd, static_cast<off_t>(size)) == 0;
}

bool FileOutput::close(bool sync)
{
    if (m_fd < 0)
        return !m_failed;
    if (!sync)
        m_dirty = false;
    if (m_avio) {
        avio_flush(m_avio);
        if (m_avio->error < 0)
            m_failed = true;
        releaseAvio();
    }
    if (m_dirty && ::fdatasync(m_fd) != 0)
        m_failed = true;
    m_dirty = false;
    if (::close(m_fd) != 0)
        m_failed = true;
    m_fd = -1;
    if (m_folder >= 0)
        ::close(m_folder);
    m_folder = -1;
    m_name.clear();
    forget();
    return !m_failed;
}

void FileOutput::forget()
{
    OpenFiles &registry = openFiles();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.files.erase({m_device, m_inode});
    m_device = 0;
    m_inode = 0;
}

void syncParentFolder(const std::string &path)
{
    const int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace calvane
