#pragma once

#include "ChannelWriter.h"
#include "FrameQueue.h"
#include "StrategyInfo.h"

#include <QString>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>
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
// made on a writer thread, never on the caller's: a drive that stalls (frozen, a hard
// network mount, a disk in error recovery) holds that thread alone. A writer held in
// one drive call for longer than kDriveAnswerMs makes the drive failing for this
// channel. A stop does not wait for the drive: a writer inside a drive call that has
// not answered within kLetGoMs (real time, from the call's start: a drive that answers
// does so at once) is let go on its own, keeping the channel alive until it comes
// back (it then closes its file and ends, and touches nothing of the channel's
// recording). Each writer has its file and frame times of its own, so the channel may
// start again on another drive meanwhile; not on the drive that holds it, where the
// new writer would only be held too.
//
// Frames the queue has no room for are dropped; the pictures after them refer to
// pictures the file would lack, so the file ends there and the next one begins at a
// key frame, as after a stall.
//
// The channel itself only starts and stops writers. The frames wait in its FrameQueue,
// whose hand-off costs per burst, not per frame; each ChannelWriter owns its file, the
// requests made of it and its drive's failing mark, so that a writer let go touches
// nothing of the recording after it.
//
// Thread contract: every member may be called from any thread; the schedule's calls
// (start, stop, checkStall, rootPath, isRecording, isDriveFailing, isHeldOn) never wait
// for the drive; stop() waits for a writer's drive call kLetGoMs at most.
// start() hands the opening of the first file to the writer, so a channel that
// starts may still fail to open it: it then counts as failing, as after a failed
// write. The locks taken by callers (m_publicMutex, m_sessionMutex, the queue's) are
// never held across a drive call; m_threadMutex is held by start() and stop() only,
// and stop() holds it for at most kLetGoMs beyond the writer's own work. A writer held
// by its drive is let go only when the channel is owned by a std::shared_ptr (the
// writer holds one, so it outlives the channel's owners); a stop of a channel owned
// otherwise waits for it. Such a writer may be the channel's last owner, and destroy it
// after quitting: the table through which the streams reach the channels lives until the
// process ends (it is never destroyed), as does every other table a writer reaches
// (OpenRecordings, RecordingDrives, DriveSource, the clock).
class StorageCh : public std::enable_shared_from_this<StorageCh>, private ChannelWriter::Channel
{
public:
    StorageCh(const QString &serialNum, int ch);
    ~StorageCh();
    StorageCh(const StorageCh &) = delete;
    StorageCh &operator=(const StorageCh &) = delete;

    // At most this many frames, and this many bytes of them, wait for a writer that is
    // not taking them (its drive holds it); more are dropped. 31 frames are 1.24 s of a
    // 25 fps camera: 2.5 MB of a 4K stream at 16 Mbit/s, and 4 MiB leave room for a key
    // frame several times the size of the pictures around it.
    static constexpr int kQueueLimit = FrameQueue::kQueueLimit;
    static constexpr qint64 kQueueBytes = FrameQueue::kQueueBytes;
    // A writer that took a frame within kTakingMs (the longest a drive call takes on a
    // drive that answers: a sync on a busy disk), or waits for frames, works off a
    // backlog (the stream's burst after the client was held up): up to this many frames,
    // and bytes, wait for it. 400 frames are 16 s of a 25 fps camera without sound: 32 MB
    // at 16 Mbit/s, and 40 MiB leave a quarter over for a rate that swings about its
    // average. Without the bytes, 400 frames of 2 MiB pictures would hold 800 MiB.
    // A frame finds room in an empty queue whatever its size. Besides, all channels'
    // waiting frames share the engine's budget (QueueBudget::engine()).
    static constexpr int kBacklogLimit = FrameQueue::kBacklogLimit;
    static constexpr qint64 kBacklogBytes = FrameQueue::kBacklogBytes;
    // The bytes of frame buffers a channel keeps to be filled again: 8 pictures of a 4K
    // stream at 16 Mbit/s take 640 KB.
    static constexpr size_t kSpareBytes = FrameQueue::kSpareBytes;
    static constexpr qint64 kTakingMs = FrameQueue::kTakingMs;
    // A waiting writer is woken once this many frames wait (a stream with sound sends
    // 50 a second: one wake each 160 ms instead of each 20 ms, which cost a recording a
    // fifth of its CPU in thread switches), and by a stop or a close. A stop lets the
    // writer write the frames that waited for a batch, not a backlog.
    static constexpr int kWakeBatch = FrameQueue::kWakeBatch;
    // A stream that sends no picture for longer than this many seconds, and than three of
    // its own intervals, gets its file closed (ChannelWriter::kStallSeconds).
    static constexpr int kStallSeconds = ChannelWriter::kStallSeconds;
    static constexpr qint64 kLateLookMs = 2000;
    // The wall clock moving this many seconds more or less than the time that passed,
    // or the frames' times falling this much behind it, is a jump: the file ends there.
    static constexpr int kClockJumpSeconds = ChannelWriter::kClockJumpSeconds;
    // The pause after the first failed write, and the longest one.
    static constexpr int kFirstRetrySeconds = ChannelWriter::kFirstRetrySeconds;
    static constexpr int kLastRetrySeconds = ChannelWriter::kLastRetrySeconds;
    // A file written this long without a failure clears the drive's failing mark.
    static constexpr int kRecoveredSeconds = ChannelWriter::kRecoveredSeconds;
    // A drive that has not answered one call of the writer within this many
    // milliseconds (the process clock's steady time) is failing.
    static constexpr qint64 kDriveAnswerMs = ChannelWriter::kDriveAnswerMs;
    // A stop waits no longer than this (real time, counted from the call's start) for a
    // writer inside a drive call: one schedule tick. A writer its drive holds longer is
    // let go; a drive that answers has done so long before.
    static constexpr qint64 kLetGoMs = ChannelWriter::kLetGoMs;

    QString serialNum() const { return m_serialNum; }
    int ch() const { return m_ch; }

    // Begins recording: the device must be online and the channel have a root; opens
    // the live stream and starts the writer, which opens the first file. False when
    // recording did not begin (nothing is left behind then), also while a writer of an
    // earlier recording is still held by the drive of rootPath().
    bool start();
    // Ends recording; harmless when not recording. Returns once the writer closed its
    // file and ended, or once it has been held in one drive call for kLetGoMs (real
    // time): it is let go then and closes its file when its drive answers.
    void stop();
    // Stops the channel for good: it left its strategy, and a tick that still holds it
    // must not start it again.
    void retire();
    // Whether the channel records: started, and its writer has a file or can make one
    // (between two files and waiting for a key frame count as recording; a writer whose
    // last try to begin a file found no folder for it, none to be made, or every name it
    // tried taken, does not until a later try makes it).
    bool isRecording() const;
    // Whether the channel was started and not stopped since: its stream is open and a
    // writer runs for it, whether or not that writer can make a file.
    bool isStarted() const { return m_recording.load(); }
    // Whether the last writes to the drive failed, or its last try found no name for a
    // file that was not taken (the channel pauses between tries), or the writer has
    // been waiting for the drive for longer than kDriveAnswerMs.
    bool isDriveFailing() const;
    // Whether the writer of this channel (or of its last recording) is still held in a
    // drive call begun over kDriveAnswerMs ago.
    bool isHeldByDrive() const;
    // Whether a writer of this channel, the current one or one let go, is held in such
    // a call on the drive of root: the drive, not the spelling of its root (a link to it,
    // another mount of it, a trailing separator more or less name the same drive; see
    // DriveKey).
    bool isHeldOn(const QString &root) const;
    // Whether any channel's writer is held in such a call on the drive of root: no new
    // recording is begun there.
    static bool anyHeldOn(const QString &root);
    // Has the writer close the file of a stream that has delivered no picture for longer
    // than its writer's stall bound (ChannelWriter::stallMs: over 4 s, and over three of
    // the stream's own intervals); true when it asked for that. Meant to be called
    // every few hundred ms: a call that comes over kLateLookMs after the one before finds
    // the whole client was held up, and counts the silence from itself on.
    bool checkStall();
    // The writer begins a new file at the next key frame.
    void requestNewFile();
    // The date changed: the writer ends a file of the day before at the first picture
    // after midnight, or at the next key frame (ChannelWriter::askDayChange).
    void dateChanged();
    // The drive root for the next file; a new root clears the failures counted on the last.
    void setRootPath(const QString &root);
    QString rootPath() const;
    void setStrategyInfo(const StrategyInfo &info);
    // The path of the file being written, or an empty string.
    QString currentFilePath() const;

    // The live stream's frame callback; user is the channel's token.
    static void onStreamData(int reserved, int dataType, unsigned int param, char *frame, int length, void *user);
    // Queues one frame as the stream callback does (for the stream callback and tests);
    // ofGroup: a frame of the stream's last group, handed over as the channel joined it.
    void enqueueFrame(const char *frame, int length, bool ofGroup = false);
    int queuedFrames() const;
    // The bytes of the frames queuedFrames() counts.
    qint64 queuedBytes() const;
    // The bytes of the frame buffers kept to be filled again.
    qint64 spareBufferBytes() const;
    // Frames the writer has taken from the queue and dealt with since construction.
    qint64 handledFrames() const { return m_handled.load(); }
    // How many frames queue up before a waiting writer is woken for them (kWakeBatch
    // unless set; 1 wakes it for each frame, as a test that steps frame by frame wants).
    void setFramesPerWake(int frames) { m_queue.setFramesPerWake(frames); }
    // Wakes the stream has sent the writer since construction, and whether the writer
    // waits for frames now.
    qint64 writerWakes() const { return m_queue.wakes(); }
    bool writerWaits() const;
    // Files the channel began since construction (removed ones included).
    int filesBegun() const { return m_filesBegun.load(); }
    // Writer threads of all channels that have not ended yet, those let go while their
    // drive held them included.
    static int runningWriters();

private:
    // The channel as its writers see it.
    QString takeRootForNextFile(ChannelWriter &writer) override;
    void publishFilePath(const ChannelWriter &writer, const QString &path) override;
    void countFileBegun() override { ++m_filesBegun; }
    void countFrameHandled() override { ++m_handled; }
    FrameQueue &queue() override { return m_queue; }

    // Whether a writer of this channel that a stop let go still waits for the drive of root.
    bool letGoWaitsOn(const QString &root) const;
    // The writer of the current (or last) recording, or null.
    std::shared_ptr<ChannelWriter> currentWriter() const;
    // The writer thread: runs writer, then lets the channel know it ended.
    void writerMain(const std::shared_ptr<StorageCh> &self, const std::shared_ptr<ChannelWriter> &writer);
    // Opens the live stream, its frames queued for writer from now on; false (nothing
    // left queued) when it cannot be opened.
    bool openStream(const std::shared_ptr<ChannelWriter> &writer);
    void finishWriter();
    void closeSession();

    const QString m_serialNum;
    const int m_ch;
    const quintptr m_token;   // what the stream callback is given instead of this pointer

    std::atomic<qint64> m_lastLookMs{0};       // steady clock: checkStall's last call
    std::atomic<bool> m_recording{false};

    // What callers set and read while the writer may be inside the drive.
    mutable std::mutex m_publicMutex;
    QString m_rootPath;
    StrategyInfo m_nextInfo;    // taken by the next start
    QString m_publishedPath;    // the file being written, or empty
    // The writer of the current (or last) recording, and every writer not ended yet.
    std::shared_ptr<ChannelWriter> m_current;
    std::vector<std::shared_ptr<ChannelWriter>> m_writers;

    std::mutex m_sessionMutex;
    StreamSession *m_session = nullptr;
    std::atomic<bool> m_saveAudio{true};
    std::atomic<bool> m_retired{false};

    std::mutex m_threadMutex;
    std::unique_ptr<std::thread> m_writer;      // the current writer's, until let go
    std::atomic<int> m_liveWriters{0};          // writer threads not ended yet
    bool m_mayLetWriterGo = false;              // under m_threadMutex
    std::mutex m_endMutex;
    std::condition_variable m_writerEnded;

    FrameQueue m_queue;
    // Set by a stop: the stream callback drops whatever the closing stream still delivers.
    std::atomic<bool> m_stopWriter{false};
    std::atomic<qint64> m_handled{0};
    std::atomic<int> m_filesBegun{0};
};
