#include "FileOutput.h"

#include <cerrno>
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
    close();
}

bool FileOutput::open(const std::string &path)
{
    close();
    m_failed = false;
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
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

bool FileOutput::close()
{
    if (m_fd < 0)
        return !m_failed;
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
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace calvane
