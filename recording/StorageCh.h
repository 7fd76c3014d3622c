#pragma once

#include "StrategyInfo.h"

#include <QString>

#include <atomic>
#include <deque>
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
class StorageCh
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

    QString serialNum() const { return m_serialNum; }
    int ch() const { return m_ch; }

    // Begins recording: the device must be online; opens the first file and the live
    // stream and starts the writer. False when recording did not begin (nothing is
    // left behind then).
    bool start();
    // Ends recording; harmless when not recording.
    void stop();
    // Stops the channel for good: it left its strategy, and a tick that still holds it
    // must not start it again.
    void retire();
    bool isRecording() const { return m_recording.load(); }
    // Whether the last writes to the drive failed (the channel pauses between tries).
    bool isDriveFailing() const { return m_failures.load() > 0; }
    // Closes the file of a stream that has delivered nothing for over 4 s; true when it
    // did so.
    bool checkStall();
    // The writer begins a new file at the next key frame.
    void requestNewFile();
    // The drive root for the next file; a new root clears the failures counted on the last.
    void setRootPath(const QString &root);
    QString rootPath() const;
    void setStrategyInfo(const StrategyInfo &info);
    // The path for a new file begun now (its folders created), or an empty string.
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

    void writerLoop();
    void handleItem(const PacketItem &item);
    bool openNewFile();   // under m_stateMutex
    void closeFile();     // under m_stateMutex
    // Both under m_stateMutex, on the writer thread.
    bool clockJumped(qint64 wallSeconds, qint64 steadyMs, qint64 mediaMs, bool audio);
    void noteWriteFailure(qint64 steadyMs);
    void joinWriter();

    const QString m_serialNum;
    const int m_ch;
    const quintptr m_token;   // what the stream callback is given instead of this pointer

    mutable std::mutex m_stateMutex;
    qint64 m_fileStartTime = 0;
    std::atomic<qint64> m_lastPacketTime{0};
    std::atomic<bool> m_recording{false};
    bool m_newFileRequested = false;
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
    std::atomic<int> m_failures{0};  // failed writes in a row
    qint64 m_retryAtMs = 0;          // steady clock
    StreamSession *m_session = nullptr;
    QString m_deviceFolder;
    QString m_rootPath;
    StrategyInfo m_info;
    std::atomic<bool> m_saveAudio{true};
    std::atomic<bool> m_retired{false};

    std::mutex m_threadMutex;
    std::unique_ptr<std::thread> m_writer;

    mutable std::mutex m_queueMutex;
    std::condition_variable m_queueChanged;
    std::deque<PacketItem> m_queue;
    std::atomic<bool> m_stopWriter{false};
    std::atomic<qint64> m_handled{0};
    std::atomic<int> m_filesBegun{0};
};
