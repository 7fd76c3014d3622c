#include "BackupWriter.h"

#include "Clock.h"

#include "Calvane.h"
#include "R6FrameHeader.h"
#include "Translate.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>

namespace {

std::atomic<qint64> g_splitSeconds{1800};
std::atomic<qint64> g_splitBytes{1073741824LL};

std::mutex g_writersMutex;
QHash<void *, std::weak_ptr<BackupWriter>> g_writers;

constexpr qint64 kUsPerSecond = 1000000;

// Counts that only grow never wrap: a hostile stream may send any number of pictures.
void add(qint64 *count, qint64 n)
{
    *count = n > std::numeric_limits<qint64>::max() - *count ? std::numeric_limits<qint64>::max() : *count + n;
}

// Seconds since the epoch of a time in µs, rounded down also before 1970.
qint64 secondOf(qint64 us)
{
    return us >= 0 ? us / kUsPerSecond : -((-us + kUsPerSecond - 1) / kUsPerSecond);
}

QString localTime(qint64 us)
{
    return QDateTime::fromMSecsSinceEpoch(us / 1000).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

void BackupWriter::setSplitLimits(qint64 seconds, qint64 bytes)
{
    g_splitSeconds = seconds;
    g_splitBytes = bytes;
}

qint64 BackupWriter::splitSeconds()
{
    return g_splitSeconds.load();
}

qint64 BackupWriter::splitBytes()
{
    return g_splitBytes.load();
}

BackupWriter::BackupWriter(Notify notify) : m_notify(std::move(notify)) {}

BackupWriter::~BackupWriter()
{
    {
        std::lock_guard<std::mutex> lock(g_writersMutex);
        g_writers.remove(this);
    }
    stop();
}

void BackupWriter::registerWriter(const std::shared_ptr<BackupWriter> &writer)
{
    std::lock_guard<std::mutex> lock(g_writersMutex);
    g_writers.insert(writer.get(), writer);
}

std::shared_ptr<BackupWriter> BackupWriter::find(void *user)
{
    std::lock_guard<std::mutex> lock(g_writersMutex);
    return g_writers.value(user).lock();
}

void BackupWriter::start(const QString &dir, qint64 begin, qint64 end)
{
    start(dir, begin, end, {});
}

void BackupWriter::start(const QString &dir, qint64 begin, qint64 end, const QList<QPair<qint64, qint64>> &recorded)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_coverage.reset(begin, end, recorded);
    m_streamEnded = nullptr;
    m_streamUntold = nullptr;
    m_settled = false;
    m_pictures = calvane::DecodablePictures();
    m_haveNumber = false;
    m_awaitKey = false;
    m_latestUs = -1;
    m_ranOnToLatest = false;
    m_pace.restart(0);
    m_haveLongStep = false;
    m_previousUs = -1;
    m_reordered = false;
    m_pastEnd = 0;
    m_lastFrameMs = orvex::Clock::instance().steadyMs();
    closeFile();
    m_dir = dir;
    m_begin = begin;
    m_end = end;
    m_percent = 0;
    m_failed = false;
    m_finished = false;
    m_filesOpened = 0;
    m_tally = Tally{};
    m_filePath.clear();
    m_running = true;
}

void BackupWriter::setStreamEnded(std::function<bool()> ended)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_streamEnded = std::move(ended);
}

void BackupWriter::setStreamUntold(std::function<qint64()> untold)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_streamUntold = std::move(untold);
}

void BackupWriter::stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Stopped before its end, the run is not short of anything after its latest picture.
    if (m_running && !m_finished && !m_failed) {
        m_tally.stopped = true;
        settle(m_latestUs >= 0 ? secondOf(m_latestUs) + 1 : m_begin);
    }
    m_running = false;
    closeFile();
}

bool BackupWriter::isRunning() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running;
}

QString BackupWriter::lastFilePath() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_filePath;
}

int BackupWriter::filesOpened() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_filesOpened;
}

BackupWriter::Tally BackupWriter::tally() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tally;
}

QString BackupWriter::endText(const Tally &tally, const QString &dir)
{
    const bool written = tally.pictures > tally.lost;
    QStringList said;
    if (tally.stopped) {
        if (!written)
            return translate(QStringLiteral("DevicePlayback.BackupStoppedEmpty"));
        said << translate(QStringLiteral("DevicePlayback.BackupStopped"))
                    .arg(localTime(tally.firstUs), localTime(tally.lastUs));
    } else if (!written) {
        return translate(QStringLiteral("Hint.LoadFailed"));
    } else if (tally.lost == 0 && tally.lostOnTheWay == 0 && tally.secondsNotSent == 0) {
        return translate(QStringLiteral("RecordPlan.SavePath")) + QLatin1Char(' ') + dir;
    } else {
        said << translate(QStringLiteral("DevicePlayback.BackupIncomplete"));
    }
    // Pictures that never came could not be written either.
    qint64 missing = tally.lost;
    qint64 sent = tally.pictures;
    add(&missing, tally.lostOnTheWay);
    add(&sent, tally.lostOnTheWay);
    if (missing > 0)
        said << translate(QStringLiteral("DevicePlayback.BackupPicturesLost"))
                    .arg(QString::number(missing), QString::number(sent));
    if (tally.secondsNotSent > 0)
        said << translate(QStringLiteral("DevicePlayback.BackupNotSent")).arg(QString::number(tally.secondsNotSent));
    said << translate(QStringLiteral("DevicePlayback.BackupSavedTo")).arg(dir);
    return said.join(QLatin1Char(' '));
}

bool BackupWriter::countPicture(bool saved, bool key, int error, qint64 us)
{
    add(&m_tally.pictures, 1);
    if (saved) {
        if (key)
            m_fileKeyed = true;
        // Before its first key frame a file takes pictures and leaves them out.
        if (!m_fileKeyed) {
            add(&m_tally.lost, 1);
        } else {
            m_filePictures = true;
            m_tally.firstUs = m_tally.firstUs < 0 ? us : std::min(m_tally.firstUs, us);
            m_tally.lastUs = std::max(m_tally.lastUs, us);
        }
        return true;
    }
    // A write that failed (a full or failing disk) ends the run; a picture the file
    // refused for what it is (stamped out of order, broken) is left out, and the file
    // goes on.
    if (error == EIO || error == EBADF) {
        failRun();
        return false;
    }
    add(&m_tally.lost, 1);
    return true;
}

void BackupWriter::leaveOut()
{
    add(&m_tally.pictures, 1);
    add(&m_tally.lost, 1);
}

void BackupWriter::failRun()
{
    // Told once: the page ends the run when it hears it.
    m_failed = true;
    closeFile();
    // A file cut off before its first picture reached the disk (a full disk) cannot be
    // played: the run leaves none behind.
    if (!m_filePath.isEmpty() && QFileInfo::exists(m_filePath)
        && (!m_filePictures || Calvane_GetFileDuration(QFile::encodeName(m_filePath).constData()) <= 0))
        QFile::remove(m_filePath);
    if (m_notify)
        m_notify(Failed, m_percent);
}

void BackupWriter::closeFile()
{
    if (m_file)
        Calvane_Close(m_file);
    m_file = nullptr;
}

bool BackupWriter::finishIfQuietAtEnd(qint64 quietMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_running || m_failed || m_finished)
        return false;
    const qint64 quiet = orvex::Clock::instance().steadyMs() - m_lastFrameMs;
    if (quiet < quietMs)
        return false;
    // Within the last seconds of the span the device may have closed the stream with
    // its last pictures; elsewhere only a stream that ended, or one silent for far
    // longer than a device pauses, is over.
    const bool atEnd = m_file && m_latestUs >= (m_end - 5) * kUsPerSecond;
    if (!atEnd && !(m_streamEnded && m_streamEnded()) && quiet < quietMs * kStalledQuiets)
        return false;
    m_finished = true;
    takeUntold();
    settle(m_end);
    closeFile();
    return true;
}

// The pictures the stream lost after its latest one lay after it at its pace: their
// seconds were sent, if not received.
void BackupWriter::takeUntold()
{
    const qint64 untold = m_streamUntold ? m_streamUntold() : 0;
    if (untold <= 0)
        return;
    add(&m_tally.lostOnTheWay, untold);
    const qint64 pace = paceUs();
    if (m_latestUs < 0 || pace <= 0)
        return;
    const qint64 endUs = m_end * kUsPerSecond;
    const qint64 reach = untold > (endUs - m_latestUs) / pace ? endUs : m_latestUs + untold * pace;
    m_coverage.cover(secondOf(m_latestUs), secondOf(std::max(m_latestUs, reach - 1)));
}

void BackupWriter::finishRun()
{
    settle(m_end);
    // A run that could write no picture backed nothing up.
    if (m_tally.lost >= m_tally.pictures) {
        failRun();
        return;
    }
    m_finished = true;
    closeFile();
    if (m_notify) {
        m_percent = 100;
        m_notify(Progress, 100);
        m_notify(Finished, 100);
    }
}

void BackupWriter::settle(qint64 until)
{
    if (m_settled)
        return;
    m_settled = true;
    coverLastStep();
    m_tally.secondsNotSent = m_coverage.notSent(until);
}

// The latest picture holds an interval of the stream's pace when the stream ran on to it,
// as a file plays its last picture: a camera's last picture of a record may lie a step
// before the record's end. (With B-pictures the latest one was sent ahead of those shown
// before it: the step that led to it is several intervals, the pace one.)
void BackupWriter::coverLastStep()
{
    judgeLongStep();
    if (m_latestUs >= 0 && m_ranOnToLatest)
        holdInterval(m_latestUs);
}

void BackupWriter::holdInterval(qint64 us)
{
    const qint64 pace = paceUs();
    if (pace > 0)
        m_coverage.cover(secondOf(us), secondOf(us + pace - 1));
}

// A step of the stream's own time covers the seconds it passes when the stream ran on
// through them: a step up to the floor at once, a longer one once the step after it shows
// the stream's pace around it. A longer step, or one across time the records leave out,
// is time the stream passed over (as a recording takes it): the picture before it holds
// no more than a last one does.
void BackupWriter::takeStep(qint64 from, qint64 to)
{
    judgeLongStep();
    const bool ranOnToFrom = m_ranOnToLatest;
    m_ranOnToLatest = false;
    if (!m_coverage.recordedThrough(secondOf(from), secondOf(to))) {
        if (ranOnToFrom)
            holdInterval(from);
        return;
    }
    if (to - from <= kRanOnFloorUs) {
        m_coverage.cover(secondOf(from), secondOf(to));
        m_ranOnToLatest = true;
        return;
    }
    m_haveLongStep = true;
    m_longFromUs = from;
    m_longToUs = to;
    m_ranOnToLongFrom = ranOnToFrom;
}

// A camera sending a picture every 5 or 10 s steps that far each time: within a few of
// its own intervals, the stream ran on. Judged with the pictures after the step too, so
// that a slow camera's first step is taken at its pace and a stream of 25 pictures a
// second that jumps 10 s at its second picture is not. A camera that drops from 25
// pictures a second to fewer than one every 4 s is told it did not send its first slow
// steps, until they are most of those its pace is taken from.
void BackupWriter::judgeLongStep()
{
    if (!m_haveLongStep)
        return;
    m_haveLongStep = false;
    const bool ranOn = m_longToUs - m_longFromUs <= (m_pace.known() ? m_pace.stallUs(kRanOnFloorUs) : kRanOnFloorUs);
    if (ranOn)
        m_coverage.cover(secondOf(m_longFromUs), secondOf(m_longToUs));
    else if (m_ranOnToLongFrom)
        holdInterval(m_longFromUs);
    if (m_longToUs == m_latestUs)
        m_ranOnToLatest = ranOn;
}

bool BackupWriter::takePicture(uint32_t number, qint64 us)
{
    // The stream numbers its pictures and keeps the numbers of those it lost. A number
    // behind the one expected, or further ahead than the packets' numbers can tell a loss
    // by, is a stream that began counting anew, not a loss.
    uint32_t lost = 0;
    if (m_haveNumber) {
        const uint32_t ahead = number - m_nextNumber;
        if (ahead <= kMaxNumberStep)
            lost = ahead;
    }
    m_haveNumber = true;
    m_nextNumber = number + 1;
    if (lost > 0) {
        add(&m_tally.lostOnTheWay, lost);
        // What follows refers to what was lost, up to a key frame.
        m_awaitKey = true;
        // The pictures lost lay between this one and the one before: their seconds were
        // sent, if not received.
        if (m_previousUs >= 0)
            m_coverage.cover(secondOf(m_previousUs), secondOf(us));
    }
    // A picture holds the time up to the next one when the stream ran on to it.
    m_pace.picture(us, number, 0, true);
    if (m_latestUs >= 0 && us > m_latestUs)
        takeStep(m_latestUs, us);
    if (us >= m_end * kUsPerSecond) {
        // Past the span's end. A stream that puts its pictures in order may still send
        // pictures of the span after it (B-pictures of the span after the picture they
        // refer to), but no more than a decoder puts back in order.
        if (!m_reordered || m_pastEnd >= kReorderPictures)
            return false;
        ++m_pastEnd;
    } else {
        m_pastEnd = 0;
    }
    if (m_latestUs >= 0 && us < m_latestUs)
        m_reordered = true;
    m_latestUs = std::max(m_latestUs, us);
    m_previousUs = us;
    m_coverage.cover(secondOf(us), secondOf(us));
    return true;
}

int BackupWriter::percentOf(qint64 us, qint64 begin, qint64 end)
{
    const qint64 from = begin * kUsPerSecond;
    if (end <= begin)
        return us >= from ? 100 : 0;
    const qint64 p = (us - from) / (end - begin) / (kUsPerSecond / 100);
    return int(qBound<qint64>(std::numeric_limits<int>::min(), p, 100));
}

void BackupWriter::takeFrame(const char *frame, int length, int seconds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_running || m_failed || m_finished)
        return;
    R6FrameHeader header;
    const bool known = r6ReadFrameHeader(frame, length, &header);
    const bool audio = known && header.uiFrameType == R6_FRAME_AUDIO;
    const bool key = known && r6IsKeyFrameType(header.uiFrameType);
    const qint64 us = known ? qint64(header.uiTimeSec) * kUsPerSecond + header.uiTimeUsec : qint64(seconds) * kUsPerSecond;
    m_lastFrameMs = orvex::Clock::instance().steadyMs();
    // Every picture the recorder sent counts, those nobody can show too (the backup lacks
    // them); a frame of sets or SEI alone is none, and is written only where a file goes on.
    const bool video = known && !audio;
    const bool picture = video
                         && m_pictures.take(r6IsH265CodecTag(header.ucCodec),
                                            reinterpret_cast<const uint8_t *>(frame) + kR6FrameHeaderSize,
                                            size_t(length) - size_t(kR6FrameHeaderSize))
                                != calvane::DecodablePictures::Frame::NoPicture;
    if (video && !picture && m_awaitKey)
        return;
    if (picture) {
        if (!takePicture(m_pictures.numberSent(header.uiFrameId), us)) {
            finishRun();
            return;
        }
        const int percent = percentOf(us, m_begin, m_end);
        // 100 is the end's, told when the run ends.
        if (percent > m_percent && percent < 100) {
            m_percent = percent;
            if (m_notify)
                m_notify(Progress, percent);
        }
        if (m_awaitKey && !key) {
            leaveOut();
            return;
        }
        if (key)
            m_awaitKey = false;
    }
    // A file leaves out the pictures before its first key frame: a full file ends just
    // before a key frame, so that no picture falls between two files.
    if (m_file && m_splitDue && key)
        closeFile();
    if (!m_file) {
        m_fileStartSecond = seconds;
        m_filePath = QDir::fromNativeSeparators(
            m_dir + QDir::separator()
            + QStringLiteral("%1.mp4").arg(QDateTime::fromSecsSinceEpoch(seconds).toString("yyyyMMddHHmmss")));
        m_file = Calvane_Open(QFile::encodeName(m_filePath).constData());
        m_filePictures = false;
        m_fileKeyed = false;
        m_splitDue = false;
        if (!m_file) {
            failRun();
            return;
        }
        ++m_filesOpened;
    }
    // Audio is written as best it can be and never reports a failure: pictures tell.
    bool saved = true;
    if (!Calvane_SavePacket(m_file, frame, length) && !audio)
        saved = false;
    if (picture && !countPicture(saved, key, saved ? 0 : errno, us))
        return;
    const qint64 d = qint64(seconds) - m_fileStartSecond;
    if (qAbs(d) <= splitSeconds() && QFileInfo(m_filePath).size() <= splitBytes())
        return;
    m_splitDue = true;
}
