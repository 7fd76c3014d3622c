#pragma once

#include <algorithm>

#include "DayEndGroup.h"
#include "DecodablePictures.h"
#include "FrameQueue.h"
#include "KeptGroup.h"
#include "LiveGroup.h"
#include "PictureOrder.h"
#include "R6FrameHeader.h"
#include "RecordingLayout.h"
#include "StrategyInfo.h"
#include "StreamPace.h"
#include "TreeFolder.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <functional>
#include <limits>

#include <sys/stat.h>

// One recording of a channel, written on a thread of its own: takes the channel's
// frames from its queue and writes them through Calvane into MP4 files on one drive
// root, beginning a new file (always at a key frame) when the file length is reached,
// the date changes, after a stall, after a drop or a loss of pictures as long as a stall,
// after a write error, when the wall clock jumps or the frames' own time falls behind
// the time that passed (a clock set back), or when its channel asks for one. A step of
// the frames' own time alone never ends a file: a slow camera steps as far between any
// two of its pictures.
//
// A writer owns everything it touches: its file, its frame times, the requests its
// channel makes of it (a new file, a close) and its drive's failing mark (failed
// writes in a row and the pause after them). A writer its channel let go while its
// drive held it (the channel may record on another drive meanwhile) therefore takes
// nothing of the writer after it when its drive answers: it closes its own file and ends.
//
// Every call that touches the drive is made inside enterDrive/leaveDrive, so that its
// channel can tell a writer its drive holds (isHeld, isPastLetGo) without waiting for it.
//
// Thread contract: run() and what it calls are the writer thread's; the atomics and the
// requests may be read and set from any thread; root is guarded by its channel's lock.
class ChannelWriter : public FrameQueue::Taker
{
public:
    // A stream that sends no picture for longer than its stall bound has stalled: its file
    // is closed, and the next begins at the key frame the stream goes on with. The bound
    // is the stream's own pace (calvane::StreamPace, learnt from its pictures' own times
    // and numbers, their arrival only bounding it, a kept group's burst not counted:
    // three of its intervals, 15 s before it showed one), never less than this many
    // seconds. A camera sending a picture every 10 s is no more silent between two
    // pictures than one of 25 a second is between two of its.
    //
    // Sound does not hold the file of a stream whose pictures stopped, nor does a video
    // frame that is no picture (calvane::DecodablePictures): the bound is the pictures'
    // alone, as the pane's is, so that a recording and the pane showing the stream judge
    // it alike. A file held open by sound would show one still picture for up to the
    // file's length and pass on the time line for recorded pictures; the sound after the
    // bound is not kept, up to the key frame the pictures come back with. Sound that
    // pauses while the pictures go on changes nothing.
    static constexpr int kStallSeconds = 4;
    // The wall clock moving this many seconds more or less than the time that passed, or
    // the frames' own time falling this much behind it, is a jump: the file ends there.
    static constexpr int kClockJumpSeconds = 5;
    // The pause after the first failed write, and the longest one.
    static constexpr int kFirstRetrySeconds = 2;
    static constexpr int kLastRetrySeconds = 64;
    // The pause after that many failed writes in a row: kFirstRetrySeconds, doubling
    // with every failure up to kLastRetrySeconds (milliseconds).
    static qint64 retryPauseMs(int failures);
    // A file written this long without a failure clears the drive's failing mark.
    static constexpr int kRecoveredSeconds = 10;
    // A drive that has not answered one call within this many milliseconds (the process
    // clock's steady time) is failing.
    static constexpr qint64 kDriveAnswerMs = 5000;
    // A writer inside a drive call begun longer ago than this (real time) may be let go.
    static constexpr qint64 kLetGoMs = 500;
    static_assert(FrameQueue::kTakingMs < kDriveAnswerMs,
                  "a writer taking a drive call as long as one that answers may take is no failing drive");
    // How far ahead of the clock a live stream stamps its pictures: the time they took on
    // the way and in the camera (0.1-0.3 s, a slow camera's up to 0.7 s). A picture's own
    // time within this of now, or before it by at most kPictureBeforeMs, is of the live
    // time line: the day it lies in and the file's name go by it. A stream stamped further
    // ahead (a camera clock set forward) goes by the clock.
    static constexpr qint64 kPictureAheadMs = 1000;
    // A file is named after its first picture's own time where that lies before now by
    // at most this much (or after it by at most kPictureAheadMs), else after now. A live
    // stream stamps its pictures by the wall clock as they came; the oldest picture a file
    // begins with is the key frame of the group a stream kept for a recording that joins
    // it (LiveGroup::kMaxGroupMs), handed on a moment later. Pictures this meets: that key
    // frame (up to 30 s old: the file's pictures show on the time line when they were
    // taken, not up to 30 s late); the key frame of a stream begun now or of a rotation
    // (now, or a moment before while the writer works off a backlog its drive held up); a
    // stream whose time runs slightly behind the wall clock (named that moment earlier, as
    // its pictures say) or the moment ahead of it a live stream's pictures are stamped.
    // Named now, as before: a stream whose time runs further ahead of the wall clock, and
    // times of no live time line (a recorded stream's, a camera clock far off).
    static constexpr qint64 kPictureBeforeMs = LiveGroup::kMaxGroupMs + 2000;

    // What a writer asks of its channel.
    class Channel
    {
    public:
        // The drive root the next file goes to, noted as writer's root under the
        // channel's lock.
        virtual QString takeRootForNextFile(ChannelWriter &writer) = 0;
        // The path of the file the writer writes now, or an empty string; heeded only
        // while the writer is its channel's current one.
        virtual void publishFilePath(const ChannelWriter &writer, const QString &path) = 0;
        virtual void countFileBegun() = 0;
        virtual void countFrameHandled() = 0;
        virtual FrameQueue &queue() = 0;

    protected:
        ~Channel() = default;
    };

    ChannelWriter(const StrategyInfo &info, const QString &deviceFolder);
    ChannelWriter(const ChannelWriter &) = delete;
    ChannelWriter &operator=(const ChannelWriter &) = delete;

    const StrategyInfo &info() const { return m_info; }

    // Writes what the queue hands it until stopped (or until keepGoing says its channel
    // is gone), beginning its first file at the stream's first key frame, and closes its
    // file.
    void run(Channel &channel, const std::function<bool()> &keepGoing);

    // Carries the failing mark of the writer before it on the same drive: a restart
    // there does not skip its pause.
    void carryFailingMark(const ChannelWriter &before);
    // Clears the failing mark (its channel moved to another drive).
    void clearFailingMark();
    // Carries the latest own time of a picture the files of the writer before it on the
    // channel hold: a recording restarted within a group shows none of them again
    // (holdForRestart).
    // A writer that began no file (stopped again while it waited) hands on what it was handed.
    void carryShownUpTo(const ChannelWriter &before)
    {
        m_carriedShownUpToUs = std::max(before.m_shownUpToUs.load(), before.m_carriedShownUpToUs);
    }
    // A kept group whose key frame lies further back than this before the last picture the
    // writer before it wrote is of another time line: its file begins at that key frame.
    static constexpr qint64 kRestartWithinMs = LiveGroup::kMaxGroupMs;
    bool isFailing() const { return m_failures.load() > 0; }
    // Whether its last try to begin a file found no folder for it and could make none,
    // or found every name it tried taken, and no later try made it: it has no file and
    // cannot make one.
    bool cannotOpen() const { return m_cannotOpen.load(); }
    // Inside a drive call begun over kDriveAnswerMs ago (the process clock, with a real floor).
    bool isHeld() const;
    // Inside a drive call begun over kLetGoMs ago (real time).
    bool isPastLetGo() const;

    // Requests, each for this writer alone.
    void askNewFile() { m_newFileAsked.store(true); }
    void askClose() { m_closeAsked.store(true); }
    // The date changed: a file still open on the day before ends at the next key frame,
    // unless the writer ends its day itself at the first picture after midnight (see
    // beginNewDay), which it does whenever it kept the group to begin the new day with.
    void askDayChange() { m_dayChangeAsked.store(true); }
    // When it last took a picture (the clock's seconds; 0 before the first), which the
    // stall look reads and may clear or move on: sound does not hold a file (kStallSeconds).
    std::atomic<qint64> &lastFrameTime() { return m_lastFrameTime; }
    // How long its stream may send no picture before it has stalled (milliseconds): at
    // least kStallSeconds, and three of the stream's own intervals (StreamPace::stallUs).
    qint64 stallMs() const { return m_stallMs.load(); }

    std::atomic<bool> stop{false};
    std::atomic<bool> running{true};   // until the thread's last step
    QString root;   // under its channel's lock: the drive of its file, or of the one it opens

private:
    static constexpr qint64 kNoDriveCall = std::numeric_limits<qint64>::min();
    // The last frame it took, per track (video, audio): its own time (of video, the
    // latest of its time line) and its arrival, since a device may stamp its audio and its
    // video apart.
    struct TrackTime
    {
        bool have = false;
        qint64 mediaMs = 0;
        qint64 steadyMs = 0;
    };
    // How a frame's own time steps from its track's, and how much later it came.
    struct MediaStep
    {
        bool audio = false;
        bool picture = false; // a video frame that is a picture (DecodablePictures)
        bool had = false;   // its track had a frame before
        qint64 mediaMs = 0;
        qint64 stepMs = 0;
        qint64 passedMs = 0;
        calvane::PictureOrder::Step order = calvane::PictureOrder::Step::Ahead;
        bool ranOn = false; // its own time ran on from its track's within a stall
        // A picture whose number says the stream lost pictures since the one before.
        bool picturesLost = false;
    };

    // How a try to begin a file ended: a file begun, the drive failed it (a write, a
    // folder that cannot be made, a stopping writer), or every name tried was taken
    // (RecordingLayout::holdNewFile), which makes no file either.
    enum class Opened { Yes, Failed, NamesTaken };

    void handleItem(Channel &channel, FrameQueue::Item &item);
    // Writes a frame into the open file, beginning a file at a key frame where one is due;
    // whether the file took it. picture: the frame is a picture that can be shown
    // (handleItem's verdict of calvane::DecodablePictures).
    bool writeFrame(Channel &channel, const FrameQueue::Item &item, const R6FrameHeader &header, bool picture,
                    qint64 now, qint64 steady);
    // firstPicture: when the picture the file begins with was taken, where credible
    // (kPictureBeforeMs), or invalid: the file is named after it (RecordingLayout::
    // nextFileStart).
    Opened openNewFile(Channel &channel, const QDateTime &firstPicture = QDateTime());
    // Whether opened says no file was begun; the try is noted as a failing write either
    // way (the drive failed it, or no name could be had). Called by the writer.
    bool notOpened(Opened opened, qint64 steadyMs);
    // Makes the channel's folders on its drive as the recording begins, before its first
    // picture: a drive that does not answer, or where no folder can be made, shows so at
    // once rather than at the stream's first key frame, up to 20 s later. The day folder
    // and the file wait for the first picture, which they are named after. Called by
    // the writer, inside enterDrive/leaveDrive.
    void prepareDrive(Channel &channel);
    void closeFile(Channel &channel);
    // Ends the open file's day before the picture of header, the first of the stream
    // taken at or after midnight, which is no key frame: the new day's file begins at the
    // group's key frame, taken before midnight, and is shown from that picture (see
    // DayEndGroup). False when no file was begun (the next key frame tries again).
    bool beginNewDay(Channel &channel, const R6FrameHeader &header, qint64 steadyMs);
    // Writes a kept group into the file just begun, shown from showFromUs (Calvane_ShowFrom),
    // which holds its bytes until the file has written them (m_inFile); false when the
    // drive failed it (the file is closed).
    bool writeKept(Channel &channel, KeptGroup &group, qint64 showFromUs, qint64 steadyMs);
    // Logs, once for the open file's day, that the new day cannot begin at a kept key frame
    // because its group was dropped for the budget or its bound: the operator learns why
    // the new day's first file begins late.
    void tellDroppedDayEnd();
    // Why a group was dropped, for the log.
    static QString droppedBecause(const KeptGroup &group);
    // Notes a frame the open file took; only a picture moves what the file shows up to.
    void tookFrame(const R6FrameHeader &header, bool picture);
    // Whether the frame, of a recording restarted within a group its channel's last file
    // holds, was kept (or let go) rather than to be written now: the group waits for the
    // first picture that file does not hold, which begins the file.
    // Likewise a first file whose key frame was taken before the day the recording began
    // on (lineMs: the frame's live time line), until the first picture of that day.
    // picture: as for writeFrame; a frame of sets alone waits in the group before the
    // picture that needs it and begins nothing.
    bool holdForRestart(Channel &channel, const FrameQueue::Item &item, const R6FrameHeader &header, bool picture,
                        qint64 lineMs, bool reordered, qint64 steadyMs);
    // The day folder for a new file begun now on root (its folders created), the start
    // the file is named after and the number to name it from (RecordingLayout::
    // nextFileStart); an invalid folder on failure.
    // The latest file it made on root, when it has one, stands in for the folders' listing.
    TreeFolder makeFileFolder(const QString &root, const QDateTime &firstPicture, QDateTime *begin,
                              qint64 *firstNumber) const;
    MediaStep mediaStep(const FrameQueue::Item &item, const R6FrameHeader &header,
                        calvane::PictureOrder::Step order, bool picture) const;
    // Whether the wall clock jumped, or the frame's own time fell behind the time that
    // passed, since the frame before.
    bool clockJumped(qint64 wallSeconds, qint64 steadyMs, const MediaStep &step) const;
    // Takes the frame's times as its stream's latest: its arrival, its own time, its
    // number, and the stream's pace and stall bound that follow from them.
    void noteFrame(const FrameQueue::Item &item, const R6FrameHeader &header, const MediaStep &step);
    // The pictures' stall bound: StreamPace::stallUs over kStallSeconds.
    qint64 stallBoundMs() const;
    void noteWriteFailure(qint64 steadyMs);
    // Brackets a drive call.
    void enterDrive();
    void leaveDrive();

    const StrategyInfo m_info;
    const QString m_deviceFolder;
    bool m_newFileRequested = false;
    void *m_file = nullptr;
    QString m_filePath;
    // The open file's day folder and its name there, and the file itself: the file is
    // opened and removed through the folder's handle alone.
    TreeFolder m_folder;
    QString m_fileName;
    struct stat m_fileIdentity {};
    // The latest file it made, on the drive m_latestRoot, carried to its next file
    // (RecordingLayout::nextFileStart); none once it removed one of its files.
    RecordingLayout::LatestFile m_latest;
    QString m_latestRoot;
    qint64 m_fileStartTime = 0;
    // The moment the open file was named from (seconds since the epoch): its first
    // picture's time, or the clock's as it was opened at a picture whose time is not
    // credible for a name.
    qint64 m_fileFrom = 0;
    bool m_fileHasFrames = false;     // a frame was accepted into the open file
    bool m_fileWriteFailed = false;   // a write to the open file failed
    bool m_begunAFile = false;        // it began a file
    // The latest own time (µs) of a picture its files took, and that of the writer before
    // it on the channel.
    static constexpr qint64 kNothingShown = std::numeric_limits<qint64>::min();
    std::atomic<qint64> m_shownUpToUs{kNothingShown};
    qint64 m_carriedShownUpToUs = kNothingShown;
    // A restart's kept group waiting for its first new picture (holdForRestart).
    KeptGroup m_restartGroup;
    // The kept group the open file was begun with, counted while the file holds it.
    KeptGroup m_inFile;
    // Why the group waits, set as it begins: the last file shows its key frame (a
    // restart), or that key frame was taken before the day the recording began on (whose
    // first moment m_beganDayStartMs is); and the latest own time (µs) the file does not
    // show.
    bool m_restartAfterShown = false;
    bool m_restartAfterDayBegan = false;
    qint64 m_restartHiddenUpToUs = kNothingShown;
    qint64 m_beganDayStartMs = 0;
    // The last frame taken: the wall clock and the steady clock when it arrived.
    bool m_haveLastFrame = false;
    qint64 m_lastWallSeconds = 0;
    qint64 m_lastSteadyMs = 0;
    TrackTime m_lastTrack[2];
    // Which of the stream's video frames are pictures, and the pace of those.
    calvane::DecodablePictures m_pictures;
    calvane::StreamPace m_pace;
    // The last picture's number, and whether it followed the one before it: a stream
    // whose numbers never go one by one (all alike, a counter stepping by two) tells no
    // loss by them.
    bool m_haveNumber = false;
    bool m_numbersRunOn = false;
    quint32 m_lastNumber = 0;
    // Whether a picture stamped before the latest is one its stream reorders.
    calvane::PictureOrder m_pictureOrder;
    // The open file's day, and the group kept shortly before it ends; the day end whose
    // dropped group was logged.
    DayEndGroup m_dayEnd;
    qint64 m_droppedDayEndToldMs = 0;

    std::atomic<bool> m_newFileAsked{false};   // by its channel's requestNewFile
    std::atomic<bool> m_closeAsked{false};     // by its channel's stall look
    std::atomic<bool> m_dayChangeAsked{false}; // by its channel's dateChanged
    std::atomic<qint64> m_lastFrameTime{0};
    std::atomic<qint64> m_stallMs{calvane::StreamPace().stallUs(kStallSeconds * 1000000LL) / 1000};
    std::atomic<int> m_failures{0};            // failed writes in a row
    std::atomic<qint64> m_retryAtMs{0};        // steady clock
    std::atomic<bool> m_cannotOpen{false};
    // When it entered the drive call it is in (DriveCallStart: the process clock's time,
    // and the real one, kNoDriveCall when it is in none).
    std::atomic<qint64> m_driveCallSince{0};
    std::atomic<qint64> m_driveCallRealSince{kNoDriveCall};
};
