#pragma once

#include "StrategyInfo.h"

#include <QString>

#include <atomic>
#include <deque>
#include <limits>
#include <memory>
#include <thread>
#include <mutex>
#include <condition_variable>

struct StreamSession;

// Records one device channel of a strategy into MP4 files: the live stream's frames are
// copied into a short queue on the stream's thread, and a writer thread of its own
// writes them through Calvane, beginning a new file (always at a key frame) when the
// file length is reached, the date changes, after a stall, after a write error or when
// the wall clock jumps.
//
// A write that fails (a full or broken disk) marks the drive as failing: the channel
// tries again at a key frame after a pause that doubles with every failure in a row,
// and a file that holds no playable frame is removed when it is closed. The file being
// written is held (OpenRecordings) from before it exists until it is closed, so that no
// clean-up, of this client or another on the same drive, deletes it meanwhile.
//
// Every call that touches the drive (folders, opening, writing and closing files) is
// made on the writer thread, never on the caller's: a drive that stalls (frozen, a hard
// network mount, a disk in error recovery) holds that thread alone. A writer held in
// one drive call for longer than kDriveAnswerMs makes the drive failing for this
// channel; a stop waits for the writer no longer than that, and lets a writer still
// held then go on its own, keeping the channel alive until it comes back (it then
// closes its file and ends). The channel does not start again before that.
//
// Thread contract: every member may be called from any thread but makeFilePath (the
// writer's); the schedule's calls (start, checkStall, rootPath, isRecording,
// isDriveFailing) never wait for the drive, and stop() for kDriveAnswerMs at most.
// start() hands the opening of the first file to the writer, so a channel that
// starts may still fail to open it: it then counts as failing, as after a failed
// write. The locks taken by callers (m_publicMutex, m_sessionMutex, the queue's) are
// never held across a drive call; m_threadMutex is held by start() and stop() only,
// and stop() holds it for at most the bound above. A writer held by its drive is let
// go only when the channel is owned by a std::shared_ptr (the writer holds one, so it
// outlives the channel's owners); a stop of a channel owned otherwise waits for it.
class StorageCh : public std::enable_shared_from_this<StorageCh>
{
public:
    StorageCh(const QString &serialNum, int ch);
    ~StorageCh();
    StorageCh(const StorageCh &) = delete;
    StorageCh &operator=(const StorageCh &) = delete;

    // At most this many frames wait for the writer; more are dropped.
    static constexpr int kQueueLimit = 31;
    // A stream silent for longer than this many seconds gets its file closed.
    static constexpr int kStallSeconds = 4;
    // The wall clock or the frames' times moving this many seconds more or less than
    // the time that passed is a jump: the file ends there.
    static constexpr int kClockJumpSeconds = 5;
    // The pause after the first failed write, and the longest one.
    static constexpr int kFirstRetrySeconds = 2;
    static constexpr int kLastRetrySeconds = 64;
    // A file written this long without a failure clears the drive's failing mark.
    static constexpr int kRecoveredSeconds = 10;
    // A drive that has not answered one call of the writer within this many
    // milliseconds (the process clock's steady time) is failing.
    static constexpr qint64 kDriveAnswerMs = 5000;

    QString serialNum() const { return m_serialNum; }
    int ch() const { return m_ch; }

    // Begins recording: the device must be online and the channel have a root; opens
    // the live stream and starts the writer, which opens the first file. False when
    // recording did not begin (nothing is left behind then), also while the writer of
    // the last recording is still held by its drive.
    bool start();
    // Ends recording; harmless when not recording. Returns once the writer closed its
    // file and ended, or once it has been held in one drive call for kDriveAnswerMs.
    void stop();
    // Stops the channel for good: it left its strategy, and a tick that still holds it
    // must not start it again.
    void retire();
    bool isRecording() const { return m_recording.load(); }
    // Whether the last writes to the drive failed (the channel pauses between tries),
    // or the writer has been waiting for the drive for longer than kDriveAnswerMs.
    bool isDriveFailing() const;
    // Whether the writer of this channel (or of its last recording) is still held in a
    // drive call begun over kDriveAnswerMs ago.
    bool isHeldByDrive() const;
    // Has the writer close the file of a stream that has delivered nothing for over
    // 4 s; true when it asked for that.
    bool checkStall();
    // The writer begins a new file at the next key frame.
    void requestNewFile();
    // The drive root for the next file; a new root clears the failures counted on the last.
    void setRootPath(const QString &root);
    QString rootPath() const;
    void setStrategyInfo(const StrategyInfo &info);
    // The path for a new file begun now (its folders created), or an empty string. On
    // the writer thread.
    QString makeFilePath();
    // The path of the file being written, or an empty string.
    QString currentFilePath() const;

    // The live stream's frame callback; user is the channel's token.
    static void onStreamData(int reserved, int dataType, unsigned int param, char *frame, int length, void *user);
    // Queues one frame as the stream callback does (for the stream callback and tests).
    void enqueueFrame(const char *frame, int length);
    int queuedFrames() const;
    // Frames the writer has taken from the queue and dealt with since construction.
    qint64 handledFrames() const { return m_handled.load(); }
    // Files the channel began since construction (removed ones included).
    int filesBegun() const { return m_filesBegun.load(); }
    // Writer threads of all channels that have not ended yet, those let go while their
    // drive held them included.
    static int runningWriters();

private:
    struct PacketItem
    {
        std::unique_ptr<char[]> data;
        int length = 0;
        // When the frame arrived: a backlog the writer works off after a disk stall
        // is not a jump of the clock.
        qint64 arrivalWallSeconds = 0;
        qint64 arrivalSteadyMs = 0;
    };

    // Everything below that is the writer's (the file, the frame times, m_info,
    // m_deviceFolder, m_newFileRequested) is touched by the writer thread alone, and by
    // start() before it begins one.
    void writerLoop(const std::shared_ptr<StorageCh> &self);
    void handleItem(const PacketItem &item);
    bool openNewFile();
    void closeFile();
    bool clockJumped(qint64 wallSeconds, qint64 steadyMs, qint64 mediaMs, bool audio);
    void noteWriteFailure(qint64 steadyMs);
    void finishWriter();
    void closeSession();
    void publishFilePath(const QString &path);
    // Brackets a drive call of the writer.
    void enterDrive();
    void leaveDrive();

    const QString m_serialNum;
    const int m_ch;
    const quintptr m_token;   // what the stream callback is given instead of this pointer

    qint64 m_fileStartTime = 0;
    std::atomic<qint64> m_lastPacketTime{0};
    std::atomic<bool> m_recording{false};
    bool m_newFileRequested = false;
    std::atomic<bool> m_newFileAsked{false};   // by requestNewFile, for the writer
    std::atomic<bool> m_closeAsked{false};     // by checkStall, for the writer
    void *m_file = nullptr;
    QString m_filePath;
    bool m_fileHasFrames = false;    // a frame was accepted into the open file
    bool m_fileWriteFailed = false;  // a write to the open file failed
    // The last frame the writer took: the wall clock and the steady clock when it
    // arrived; and per track (video, audio) its own time and its arrival, since a device
    // may stamp its audio and its video apart.
    struct TrackTime
    {
        bool have = false;
        qint64 mediaMs = 0;
        qint64 steadyMs = 0;
    };
    bool m_haveLastFrame = false;
    qint64 m_lastWallSeconds = 0;
    qint64 m_lastSteadyMs = 0;
    TrackTime m_lastTrack[2];
    std::atomic<int> m_failures{0};          // failed writes in a row
    std::atomic<qint64> m_retryAtMs{0};      // steady clock
    // When the writer entered the drive call it is in (DriveCallStart: the process
    // clock's time, and the real one, kNoDriveCall when it is in none).
    static constexpr qint64 kNoDriveCall = std::numeric_limits<qint64>::min();
    std::atomic<qint64> m_driveCallSince{0};
    std::atomic<qint64> m_driveCallRealSince{kNoDriveCall};
    QString m_deviceFolder;
    StrategyInfo m_info;

    // What callers set and read while the writer may be inside the drive.
    mutable std::mutex m_publicMutex;
    QString m_rootPath;
    StrategyInfo m_nextInfo;    // taken by the next start
    QString m_publishedPath;    // the file being written, or empty

    std::mutex m_sessionMutex;
    StreamSession *m_session = nullptr;
    std::atomic<bool> m_saveAudio{true};
    std::atomic<bool> m_retired{false};

    std::mutex m_threadMutex;
    std::unique_ptr<std::thread> m_writer;
    std::atomic<bool> m_writerRunning{false};   // from start() until the writer's last step
    bool m_mayLetWriterGo = false;              // under m_threadMutex
    std::mutex m_endMutex;
    std::condition_variable m_writerEnded;

    mutable std::mutex m_queueMutex;
    std::condition_variable m_queueChanged;
    std::deque<PacketItem> m_queue;
    std::atomic<bool> m_stopWriter{false};
    std::atomic<qint64> m_handled{0};
    std::atomic<int> m_filesBegun{0};
};
