#include "FileOutput.h"

#include <cerrno>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/mem.h>
}

namespace calvane {

namespace {
constexpr int kBufferSize = 256 * 1024;
}

FileOutput::~FileOutput()
{
    if (m_unnamed || !m_tempPath.empty())
        discard();
    else
        close();
}

namespace {

std::string folderOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

} // namespace

bool FileOutput::open(const std::string &path)
{
    close();
    m_failed = false;
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return attachAvio();
}

bool FileOutput::openReplacement(const std::string &finalPath)
{
    close();
    m_failed = false;
    m_fd = ::open(folderOf(finalPath).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    m_unnamed = m_fd >= 0;
    if (!m_unnamed) {
        m_tempPath = finalPath + ".part";
        m_fd = ::open(m_tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (m_fd < 0)
            m_tempPath.clear();
    }
    return attachAvio();
}

bool FileOutput::commitAs(const std::string &finalPath)
{
    if (m_fd < 0)
        return false;
    avio_flush(m_avio);
    bool ok = !m_failed && m_avio->error >= 0 && ::fdatasync(m_fd) == 0;
    m_dirty = false;
    std::string staged = m_tempPath;
    if (ok && m_unnamed) {
        // Give the nameless file a name beside the final one, then swap it in.
        staged = finalPath + ".part";
        ::unlink(staged.c_str());
        const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
        ok = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, staged.c_str(), AT_SYMLINK_FOLLOW) == 0;
        if (!ok)
            staged.clear();
    }
    ok = close() && ok;
    if (ok)
        ok = ::rename(staged.c_str(), finalPath.c_str()) == 0;
    if (!ok && !staged.empty())
        ::unlink(staged.c_str());
    m_tempPath.clear();
    m_unnamed = false;
    if (ok)
        syncParentFolder(finalPath);
    return ok;
}

void FileOutput::discard()
{
    m_dirty = false; // nobody will read it: no need to sync
    close();
    if (!m_tempPath.empty())
        ::unlink(m_tempPath.c_str());
    m_tempPath.clear();
    m_unnamed = false;
}

bool FileOutput::isAt(const std::string &path) const
{
    struct stat mine;
    struct stat named;
    if (m_fd < 0 || ::fstat(m_fd, &mine) != 0 || ::stat(path.c_str(), &named) != 0)
        return false;
    return mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

int FileOutput::detach()
{
    if (m_avio) {
        av_freep(&m_avio->buffer);
        avio_context_free(&m_avio);
    }
    const int fd = m_fd;
    m_fd = -1;
    m_dirty = false;
    return fd;
}

bool FileOutput::attachAvio()
{
    if (m_fd < 0)
        return false;
    auto *buffer = static_cast<unsigned char *>(av_malloc(kBufferSize));
    if (buffer)
        m_avio = avio_alloc_context(buffer, kBufferSize, 1, this, nullptr, &FileOutput::writePacket,
                                    &FileOutput::seek);
    if (!m_avio) {
        av_free(buffer);
        ::close(m_fd);
        m_fd = -1;
        errno = ENOMEM;
        return false;
    }
    m_lastSync = std::chrono::steady_clock::now();
    m_written = 0;
    m_writebackFrom = 0;
    return true;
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
    self->m_dirty = true;
    self->m_written += size;
    // Start the device write of every few megabytes at once, without waiting for it: the
    // final sync then has little left to do, and the disk sees a steady stream instead
    // of a burst at the end.
    constexpr int64_t kWritebackChunk = 8 * 1024 * 1024;
    if (self->m_written - self->m_writebackFrom >= kWritebackChunk) {
        ::sync_file_range(self->m_fd, self->m_writebackFrom, self->m_written - self->m_writebackFrom,
                          SYNC_FILE_RANGE_WRITE);
        self->m_writebackFrom = self->m_written;
    }
    return size;
}

int64_t FileOutput::seek(void *opaque, int64_t offset, int whence)
{
    auto *self = static_cast<FileOutput *>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat st;
        return ::fstat(self->m_fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(self->m_fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

void FileOutput::durable(std::chrono::milliseconds syncInterval)
{
    if (!m_avio)
        return;
    avio_flush(m_avio);
    const auto now = std::chrono::steady_clock::now();
    if (m_dirty && now - m_lastSync >= syncInterval) {
        if (::fdatasync(m_fd) != 0)
            m_failed = true;
        m_dirty = false;
        m_lastSync = now;
    }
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
        av_freep(&m_avio->buffer);
        avio_context_free(&m_avio);
    }
    if (m_dirty && ::fdatasync(m_fd) != 0)
        m_failed = true;
    m_dirty = false;
    if (::close(m_fd) != 0)
        m_failed = true;
    m_fd = -1;
    return !m_failed;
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
