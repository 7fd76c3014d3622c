#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>

struct AVIOContext;
struct iovec;

namespace calvane {

// A file written through FFmpeg's I/O layer over a plain descriptor, so that the writer
// decides when data reaches the disk: durable() pushes everything written so far to the
// kernel and, at most once per sync interval, to the storage device.
//
// One file is written by one FileOutput of the process at a time: two writers on one file
// would truncate and overwrite each other while both believed they succeeded.
class FileOutput
{
public:
    // Receives every byte that reaches the file through avio(), with its file offset.
    using Observer = std::function<void(uint64_t offset, const uint8_t *data, size_t size)>;

    FileOutput() = default;
    ~FileOutput();
    FileOutput(const FileOutput &) = delete;
    FileOutput &operator=(const FileOutput &) = delete;

    // Creates or empties the file at path, never through a symbolic link as its last name
    // (ELOOP) and never a file of more than one name (EMLINK), which would empty what the
    // other names stand for. False with errno set on failure; EBUSY when another
    // FileOutput of this process writes the file that `path` names.
    bool open(const std::string &path);
    // Empties and writes the regular file open on `file`, which `name` names inside the
    // folder open on `folder` (both descriptors are duplicated; the caller keeps its own).
    // The file is never looked up by name: whoever can rename within the folder cannot
    // send the bytes elsewhere. The folder and name serve only to make the name durable
    // and to tell whether it still names the file. Same failures as open().
    bool openAt(int folder, const std::string &name, int file);
    // Drops what is buffered and empties the file, to write it anew.
    bool restart();
    void setObserver(Observer observer) { m_observer = std::move(observer); }
    AVIOContext *avio() const { return m_avio; }
    // True while `path` names the file this object writes: false once someone else has
    // removed it or put another file in its place.
    bool isAt(const std::string &path) const;
    // True while the name the file was opened under still names it (relative to its
    // folder's handle for a file opened with openAt).
    bool isStillNamed() const;
    // Makes the file's name in its folder durable.
    void syncFolder() const;
    bool isOpen() const { return m_fd >= 0; }

    // Appends the pieces with one system call, past the I/O layer's buffer (which is
    // emptied first, so that the bytes keep their order); the observer sees them as if
    // they had gone through it. False when a write failed.
    bool append(const iovec *pieces, int count);
    // Hands buffered bytes to the kernel; syncs them to the device when the last sync is
    // longer ago than syncInterval.
    void durable(std::chrono::milliseconds syncInterval);
    // Hands what the I/O layer buffers to the kernel; false when a write failed.
    bool flush();
    // Writes bytes at a position, past the I/O layer (and its observer): for what is added
    // or changed when a file is finished.
    bool writeAt(uint64_t offset, const uint8_t *data, size_t size);
    // Flushes and syncs everything written so far to the device.
    bool sync();
    bool truncate(uint64_t size);
    // Flushes, syncs (unless told not to: a file nobody will read again) and closes.
    // False when any write or the sync failed.
    bool close(bool sync = true);
    bool failed() const { return m_failed; }

private:
    // Takes over fd (open on the file to write), checks and claims it, empties it.
    bool adopt(int fd);
    bool attachAvio();
    void releaseAvio();
    void forget();
    static int writePacket(void *opaque, uint8_t *buffer, int size);
    // Bookkeeping after bytes reached the kernel at the end of the file.
    void appended(const uint8_t *data, size_t size);
    static int64_t seek(void *opaque, int64_t offset, int whence);

    int m_fd = -1;
    int m_folder = -1;   // the folder's handle for a file opened with openAt
    std::string m_name;  // the path given to open(), or the name inside m_folder
    dev_t m_device = 0;
    ino_t m_inode = 0;
    AVIOContext *m_avio = nullptr;
    Observer m_observer;
    bool m_failed = false;
    bool m_dirty = false;
    uint64_t m_position = 0;     // where the I/O layer writes next
    uint64_t m_written = 0;      // bytes handed to the kernel through the I/O layer
    uint64_t m_writebackFrom = 0; // start of the range not yet sent to the device
    // The monotonic clock as of the last timer tick: a few milliseconds coarse, which a
    // sync interval of seconds does not notice, and cheaper to read than the exact one.
    struct SyncClock
    {
        using duration = std::chrono::nanoseconds;
        using rep = duration::rep;
        using period = duration::period;
        using time_point = std::chrono::time_point<SyncClock>;
        static constexpr bool is_steady = true;
        static time_point now() noexcept;
    };
    SyncClock::time_point m_lastSync{};
};

// Makes a new name inside `path`'s folder durable.
void syncParentFolder(const std::string &path);

} // namespace calvane
