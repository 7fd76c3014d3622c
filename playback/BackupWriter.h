#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The MP4 side of a device-playback backup: takes the frames of the backup's playback
// session on the stream library's thread and writes them into files of one folder, a
// new file after more than half an hour of recording time or past 1 GiB. Its state is
// guarded: a frame and a stop never write and close at once, after a stop no file is
// opened, and every file opened is finished. What the page must hear (progress, the
// end reached, a file that cannot be created or written) goes out through notify, called under
// the writer's lock and only while the run is going; a failure and the end are each
// told once per run. A picture the file refuses (stamped out of order, broken, before
// the file's first key frame) is left out and counted: the run goes on, and its end says
// how many pictures it lost. So are the pictures the recorder has that never came: those
// the stream lost (judged by the pictures' times against the stream's usual interval)
// and, when the stream ends before the span does, the rest of the span; the times the
// recorder's records leave out are its own gaps, not losses.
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
    // Ends the run: the open file is finished; later frames are dropped.
    void stop();
    bool isRunning() const;

    // One playback frame (header and payload) with its time in seconds.
    void takeFrame(const char *frame, int length, int seconds);

    // A device ends a span's stream without telling; when nothing came for quietMs and
    // the last picture came from the span's last seconds, or the stream has ended, or
    // nothing came for kStalledQuiets times quietMs, the run is over: the file is
    // finished, what the span held beyond the last picture is counted as missing, and
    // true returned (nothing is told through the notifier).
    bool finishIfQuietAtEnd(qint64 quietMs);
    static constexpr int kStalledQuiets = 10;

    QString lastFilePath() const;
    int filesOpened() const;

    // The pictures of the run so far: how many came, how many of them are not in the
    // files, and how many the recorder has that did not come (judged as the pictures
    // pass in order of their times, a few behind the newest, and in full when the run
    // ends).
    struct Tally
    {
        int pictures = 0;
        int lost = 0;
        int missing = 0;
    };
    Tally tally() const;
    // What the operator is told when the run ends without a failure reported through
    // notify: the folder when every picture is in it, how many pictures are missing
    // when some are (also those that never came), a failure when none could be written.
    static QString endText(const Tally &tally, const QString &dir);

    // How far a frame of that second is through the span, in percent: 100 from the
    // span's last second (end - 1) on; a span of no length is complete at its first
    // frame.
    static int percentOf(qint64 seconds, qint64 begin, qint64 end);

private:
    void closeFile();
    // Ends the run as failed and tells the page (under the lock).
    void failRun();
    // Counts a picture the file was given; false when the file cannot be written any
    // more (the run has failed then).
    bool countPicture(bool saved, bool key, int error);
    // The picture times of the run: they pass through a window that puts them in order
    // (pictures come in decoding order), and each step between two is judged.
    void takePictureTime(qint64 us);
    void judgeSteps(bool all);
    // Judges what is still in the window and counts the span's rest from the last
    // picture on as missing when the stream ended before it.
    void settleTimes(bool streamEnded);
    qint64 usualIntervalUs() const;
    // How much of [fromUs, toUs] the recorder holds.
    qint64 recordedUs(qint64 fromUs, qint64 toUs) const;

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
    qint64 m_lastFrameSecond = 0;
    qint64 m_lastFrameMs = 0;   // on the steady clock
    qint64 m_begin = 0;
    qint64 m_end = 0;
    QString m_dir;
    QString m_filePath;
    QList<QPair<qint64, qint64>> m_recorded;
    std::function<bool()> m_streamEnded;
    std::vector<qint64> m_window;                  // picture times not yet in order, sorted
    qint64 m_lastTimeUs = -1;                      // the latest picture time taken out of it
    std::vector<QPair<qint64, qint64>> m_unjudged; // steps waiting for the usual interval
    std::vector<qint64> m_steps;                   // the latest steps between pictures
    qint64 m_stepsJudged = 0;
    std::deque<qint64> m_stampedTwice; // the steps at which a picture came stamped like another
    bool m_settled = false;
};
