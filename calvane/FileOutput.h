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
    // Opens a file that is to replace `finalPath` later (commitAs): nameless where the
    // file system allows it, so that a crash leaves nothing behind; otherwise named
    // `finalPath` + ".part".
    bool openReplacement(const std::string &finalPath);
    // Makes the replacement durable and puts it in place of `finalPath` atomically: a
    // reader sees the old file or the new one, never a mix. False (and the replacement
    // discarded) on failure.
    bool commitAs(const std::string &finalPath);
    // Closes and removes a replacement that is not wanted.
    void discard();
    // Ends writing without closing: the descriptor is handed to the caller. Used for a
    // file that has just been replaced, whose last close frees all its blocks and may
    // take a while.
    int detach();
    AVIOContext *avio() const { return m_avio; }
    // True while `path` names the file this object writes: false once someone else has
    // removed it or put another file in its place.
    bool isAt(const std::string &path) const;
    bool isOpen() const { return m_fd >= 0; }

    // Hands buffered bytes to the kernel; syncs them to the device when the last sync is
    // longer ago than syncInterval (zero: always).
    void durable(std::chrono::milliseconds syncInterval);
    // Flushes, syncs (unless told not to: a file about to be replaced) and closes. False
    // when any write or the sync failed.
    bool close(bool sync = true);
    bool failed() const { return m_failed; }

private:
    bool attachAvio();
    static int writePacket(void *opaque, uint8_t *buffer, int size);
    static int64_t seek(void *opaque, int64_t offset, int whence);

    int m_fd = -1;
    AVIOContext *m_avio = nullptr;
    bool m_failed = false;
    bool m_dirty = false;
    bool m_unnamed = false;
    int64_t m_written = 0;       // bytes handed to the kernel
    int64_t m_writebackFrom = 0; // start of the range not yet sent to the device
    std::string m_tempPath; // a named replacement, until committed or discarded
    std::chrono::steady_clock::time_point m_lastSync{};
};

// Makes a rename inside `path`'s folder durable.
void syncParentFolder(const std::string &path);

} // namespace calvane
