#pragma once

#include <chrono>
#include <cstdint>
#include <string>

struct AVIOContext;

namespace calvane {

// A file written through FFmpeg's I/O layer over a plain descriptor, so that the writer
// decides when data reaches the disk: durable() pushes everything written so far to the
// kernel and, at most once per sync interval, to the storage device.
class FileOutput
{
public:
    FileOutput() = default;
    ~FileOutput();
    FileOutput(const FileOutput &) = delete;
    FileOutput &operator=(const FileOutput &) = delete;

    // Opens (creating or truncating) the file. False with errno set on failure.
    bool open(const std::string &path);
    AVIOContext *avio() const { return m_avio; }
    bool isOpen() const { return m_fd >= 0; }

    // Hands buffered bytes to the kernel; syncs them to the device when the last sync is
    // longer ago than syncInterval (zero: always).
    void durable(std::chrono::milliseconds syncInterval);
    // Flushes, syncs and closes. False when any write or the sync failed.
    bool close();
    bool failed() const { return m_failed; }

private:
    static int writePacket(void *opaque, uint8_t *buffer, int size);
    static int64_t seek(void *opaque, int64_t offset, int whence);

    int m_fd = -1;
    AVIOContext *m_avio = nullptr;
    bool m_failed = false;
    bool m_dirty = false;
    std::chrono::steady_clock::time_point m_lastSync{};
};

// Makes a rename inside `path`'s folder durable.
void syncParentFolder(const std::string &path);

} // namespace calvane
