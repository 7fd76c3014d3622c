#pragma once

#include "BackupCoverage.h"
#include "DecodablePictures.h"
#include "PictureOrder.h"
#include "StreamPace.h"

#include <QList>
#include <QPair>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

// The MP4 side of a device-playback backup: takes the frames of the backup's playback
// session on the stream library's thread and writes them into files of one folder, a
// new file after more than half an hour of recording time or past 1 GiB. Its state is
// guarded: a frame and a stop never write and close at once, after a stop no file is
// opened, and every file opened is finished. What the page must hear (progress, the
// end reached, a file that cannot be created or written) goes out through notify, called under
// the writer's lock and only while the run is going; a failure and the end are each
// told once per run.
//
// The run ends when the stream has passed the span's end: a picture stamped at or after
// it (with B-pictures, once no picture of the span can follow any more), the stream's
// end, or its quiet. Every picture of the span, its last second included, goes into the
// files.
//
// What the backup lacks is judged from what the stream states, never guessed from the
// gaps between picture times (a camera's rate varies, its stamps jitter):
// - pictures that came and are not in the files: refused by the file (stamped out of
//   order, broken), before a file's first key frame, or after a loss until the next key
//   frame, since they refer to what was lost (a frame of parameter sets or SEI alone is
//   no picture, calvane::DecodablePictures);
// - pictures the stream lost on the way: the gaps in the frames' numbers, which the
//   stream library keeps for pictures it lost (from the packets' sequence numbers), and
//   when the stream ends or falls silent, those it lost after its last picture, which no
//   number can show (setStreamUntold). A jump of the numbers further than the packets'
//   sequence numbers can tell a loss by is a stream that began counting anew;
// - what the recorder did not send: the seconds of the range that its records hold and
//   no picture covers (BackupCoverage). A picture holds the time up to the next one
//   when the stream's own time runs on to it by no more than its stall (StreamPace, the
//   pace every part judges a stream by), 4 s at least: a camera sending a
//   picture a second, or one every 5 or 10 s, sent every second it passed, while 5 s
//   missing from a stream of 25 pictures a second were not sent. The last picture holds
//   one interval of the stream's pace, as a file plays it.
class BackupWriter
{
public:
    enum Event { Progress, Finished, Failed };
    using Notify = std::function<void(Event event, int percent)>;

    // Limits of one file; tests lower them.
    static void setSplitLimits(qint64 seconds, qint64 bytes);
    static qint64 splitSeconds();
    static qint64 splitBytes();

    explicit BackupWriter(Notify notify);
    ~BackupWriter();

    // The writer that user stands for while it lives (user is what start() was given
    // and the session carries), so that a late frame never reaches a freed writer.
    static std::shared_ptr<BackupWriter> find(void *user);
    static void registerWriter(const std::shared_ptr<BackupWriter> &writer);
    void *key() { return this; }

    void start(const QString &dir, qint64 begin, qint64 end);
    // recorded: the spans the recorder holds in [begin, end) (seconds since the epoch);
    // empty: all of it.
    void start(const QString &dir, qint64 begin, qint64 end, const QList<QPair<qint64, qint64>> &recorded);
    // Asked, under the writer's lock, whether the stream has ended (its connection
    // closed); the run then ends once it is quiet, wherever it stands.
    void setStreamEnded(std::function<bool()> ended);
    // Asked, under the writer's lock, when the run ends with the stream ended or quiet:
    // the pictures the stream lost after its last one (on the way, or held back until a
    // key frame that never came), which no later picture's number tells.
    void setStreamUntold(std::function<qint64()> untold);
    // Ends the run: the open file is finished; later frames are dropped. A run not over
    // by then was stopped: what it lacks is judged up to its latest picture.
    void stop();
    bool isRunning() const;

    // One playback frame (header and payload) with its time in seconds.
    void takeFrame(const char *frame, int length, int seconds);

    // A device ends a span's stream without telling; when nothing came for quietMs and
    // the last picture came from the span's last seconds, or the stream has ended, or
    // nothing came for kStalledQuiets times quietMs, the run is over: the file is
    // finished, what the recorder did not send of the range is judged, and true returned
    // (nothing is told through the notifier).
    bool finishIfQuietAtEnd(qint64 quietMs);
    static constexpr int kStalledQuiets = 10;

    QString lastFilePath() const;
    int filesOpened() const;

    // What the run holds and lacks so far.
    struct Tally
    {
        qint64 pictures = 0;       // pictures that came for the run
        qint64 lost = 0;           // of them, those not in the files
        qint64 lostOnTheWay = 0;   // pictures the stream lost before they came
        qint64 secondsNotSent = 0; // of the range, within the records (told when the run ends)
        bool stopped = false;      // stopped before the stream passed the span's end
        qint64 firstUs = -1;       // the earliest and latest picture time in the files
        qint64 lastUs = -1;
    };
    Tally tally() const;
    // What the operator is told when the run ends without a failure reported through
    // notify: the folder when every picture the recorder sent for the range is in it;
    // otherwise what it lacks (pictures that could not be written of all the recorder
    // sent, seconds it did not send) and where the files are; for a run stopped before
    // its end, up to when it holds the recording; a failure when no picture was written.
    static QString endText(const Tally &tally, const QString &dir);

    // How far a picture of that time (µs since the epoch) is through the span [begin,
    // end) (seconds), in percent: below 0 before it, 100 only from its end on; a span of
    // no length is complete at its first picture.
    static int percentOf(qint64 us, qint64 begin, qint64 end);

    // The most pictures a decoder puts back in order: past the span's end, pictures of
    // the span may still follow a reordering stream's picture for no longer than that.
    static constexpr int kReorderPictures = calvane::kMaxReorderPictures;

    // The most pictures a stream may say it lost between two that came: what the RTP
    // packets' 16-bit sequence numbers can tell a loss by, each picture a packet at least.
    static constexpr quint32 kMaxNumberStep = 0xffff;
    // A step of the stream's own time up to its stall (StreamPace::stallUs over this
    // floor), and up to the floor whatever its pace, is one the stream ran on through.
    static constexpr qint64 kRanOnFloorUs = 4000000;

private:
    void closeFile();
    // Ends the run as failed and tells the page (under the lock).
    void failRun();
    // Ends the run once the stream has passed the span's end, and tells the page.
    void finishRun();
    // Counts a picture (of time us) the file was given; false when the file cannot be
    // written any more (the run has failed then).
    bool countPicture(bool saved, bool key, int error, qint64 us);
    // Counts a picture that came and is not written.
    void leaveOut();
    // Takes what a picture's number and time say of the stream; false when the stream
    // has passed the span's end with it (the picture is not the span's).
    bool takePicture(uint32_t number, qint64 us);
    // What the recorder did not send, up to `until` (seconds), once per run.
    void settle(qint64 until);
    void coverLastStep();
    // The step of the stream's time from `from` to `to` (µs) up to a new latest picture.
    void takeStep(qint64 from, qint64 to);
    void judgeLongStep();
    // The picture of time us holds an interval of the stream's pace.
    void holdInterval(qint64 us);
    void takeUntold();

    Notify m_notify;
    mutable std::mutex m_mutex;
    bool m_running = false;
    bool m_failed = false;
    bool m_finished = false;
    void *m_file = nullptr;
    int m_fileStartSecond = 0;
    int m_filesOpened = 0;
    int m_percent = 0;
    bool m_filePictures = false;   // the open file took a picture
    bool m_fileKeyed = false;   // the open file took a key frame: it holds what follows
    bool m_splitDue = false;   // the open file is full: the next key frame begins a new one
    Tally m_tally;
    qint64 m_lastFrameMs = 0;   // on the steady clock
    qint64 m_begin = 0;
    qint64 m_end = 0;
    QString m_dir;
    QString m_filePath;
    std::function<bool()> m_streamEnded;
    std::function<qint64()> m_streamUntold;
    BackupCoverage m_coverage;
    bool m_settled = false;
    // Which of the stream's video frames are pictures: a frame of parameter sets or SEI
    // alone is written where a file needs it, but is no picture the backup holds or lacks,
    // steps no time and paces nothing.
    calvane::DecodablePictures m_pictures;
    bool m_haveNumber = false;
    uint32_t m_nextNumber = 0;      // the number the next picture has when none is lost
    bool m_awaitKey = false;        // pictures were lost: the next written is a key frame
    qint64 m_latestUs = -1;         // the latest picture time so far
    bool m_ranOnToLatest = false;   // the stream ran on to it from the latest before
    // The stream's pace by its own times and numbers. A playback session delivers as fast
    // as the recorder sends, not at the camera's pace: no arrival is counted.
    calvane::StreamPace m_pace;
    // The pace in µs; 0 until the stream showed it.
    qint64 paceUs() const { return m_pace.known() ? m_pace.intervalUs() : 0; }
    // A step longer than the floor, judged once the step after it shows the stream's pace
    // around it (the first step of a slow camera is its pace).
    bool m_haveLongStep = false;
    qint64 m_longFromUs = 0;
    qint64 m_longToUs = 0;
    bool m_ranOnToLongFrom = false;
    qint64 m_previousUs = -1;       // the time of the picture before, as they came
    bool m_reordered = false;       // a picture came stamped before one ahead of it
    int m_pastEnd = 0;              // pictures in a row stamped at or after the span's end
};
