#include "BackupWriter.h"

#include "Clock.h"

#include "Calvane.h"
#include "R6FrameHeader.h"
#include "Translate.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <limits>

namespace {

std::atomic<qint64> g_splitSeconds{1800};
std::atomic<qint64> g_splitBytes{1073741824LL};

// Pictures a stream may send ahead of one with an earlier time (B-frames in decoding
// order, a picture late on the way): within so many the times are put back in order.
constexpr size_t kReorderWindow = 16;
// Steps between pictures the usual interval is judged from.
constexpr size_t kIntervalSteps = 64;
constexpr size_t kFirstJudgement = 8;
constexpr size_t kMaxUnjudged = 4096;
// When the stream gave too little to tell: most recorders send 25 pictures a second.
constexpr qint64 kDefaultIntervalUs = 40000;

std::mutex g_writersMutex;
QHash<void *, std::weak_ptr<BackupWriter>> g_writers;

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
    // Records of several kinds may cover the same time: held once.
    QList<QPair<qint64, qint64>> spans = recorded;
    std::sort(spans.begin(), spans.end());
    QList<QPair<qint64, qint64>> merged;
    for (const QPair<qint64, qint64> &span : spans) {
        if (!merged.isEmpty() && span.first <= merged.last().second)
            merged.last().second = qMax(merged.last().second, span.second);
        else if (span.first < span.second)
            merged.append(span);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recorded = merged;
    m_streamEnded = nullptr;
    m_window.clear();
    m_lastTimeUs = -1;
    m_unjudged.clear();
    m_steps.clear();
    m_stampedTwice.clear();
    m_stepsJudged = 0;
    m_settled = false;
    m_lastFrameSecond = 0;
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

void BackupWriter::stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Stopped from outside the span is not short of anything beyond its last picture.
    if (m_running)
        settleTimes(false);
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
    if (tally.lost >= tally.pictures)
        return translate(QStringLiteral("Hint.LoadFailed"));
    // Pictures that never came could not be written either.
    if (tally.lost > 0 || tally.missing > 0)
        return translate(QStringLiteral("DevicePlayback.BackupIncomplete"))
            .arg(QString::number(tally.lost + tally.missing), QString::number(tally.pictures + tally.missing), dir);
    return translate(QStringLiteral("RecordPlan.SavePath")) + QLatin1Char(' ') + dir;
}

bool BackupWriter::countPicture(bool saved, bool key, int error)
{
    ++m_tally.pictures;
    if (saved) {
        if (key)
            m_fileKeyed = true;
        // Before its first key frame a file takes pictures and leaves them out.
        if (!m_fileKeyed)
            ++m_tally.lost;
        else
            m_filePictures = true;
        return true;
    }
    // A write that failed (a full or failing disk) ends the run; a picture the file
    // refused for what it is (stamped out of order, broken) is left out, and the file
    // goes on.
    if (error == EIO || error == EBADF) {
        failRun();
        return false;
    }
    ++m_tally.lost;
    return true;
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
    const bool atEnd = m_file && m_lastFrameSecond >= m_end - 5;
    if (!atEnd && !(m_streamEnded && m_streamEnded()) && quiet < quietMs * kStalledQuiets)
        return false;
    m_finished = true;
    settleTimes(true);
    closeFile();
    return true;
}

void BackupWriter::takePictureTime(qint64 us)
{
    m_window.insert(std::upper_bound(m_window.begin(), m_window.end(), us), us);
    if (m_window.size() <= kReorderWindow)
        return;
    const qint64 t = m_window.front();
    m_window.erase(m_window.begin());
    if (m_lastTimeUs >= 0) {
        m_unjudged.push_back({m_lastTimeUs, t});
        if (t > m_lastTimeUs) {
            m_steps.push_back(t - m_lastTimeUs);
            if (m_steps.size() > kIntervalSteps)
                m_steps.erase(m_steps.begin());
        }
    }
    m_lastTimeUs = qMax(m_lastTimeUs, t);
    if (m_steps.size() >= kFirstJudgement)
        judgeSteps(false);
    else if (m_unjudged.size() > kMaxUnjudged)
        m_unjudged.erase(m_unjudged.begin()); // pictures all stamped alike: nothing to judge by
}

qint64 BackupWriter::usualIntervalUs() const
{
    if (m_steps.size() < 2)
        return 0;
    // The shortest step that a quarter of the steps come close to: steps of lost pictures
    // are rare and long, those of pictures stamped twice over short and rare too.
    std::vector<qint64> sorted = m_steps;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    for (size_t i = 0, j = 0; i < n; ++i) {
        j = qMax(j, i);
        while (j < n && sorted[j] <= sorted[i] + sorted[i] / 10)
            ++j;
        if ((j - i) * 4 >= n)
            return sorted[i];
    }
    return sorted[n / 2];
}

void BackupWriter::judgeSteps(bool all)
{
    const qint64 interval = usualIntervalUs();
    if (interval <= 0) {
        if (all)
            m_unjudged.clear();
        return;
    }
    for (const QPair<qint64, qint64> &step : m_unjudged) {
        ++m_stepsJudged;
        if (step.second - step.first < interval / 2) {
            // Stamped like a picture close by: it may stand for one near it whose time
            // it lacks.
            m_stampedTwice.push_back(m_stepsJudged);
            continue;
        }
        const qint64 held = recordedUs(step.first, step.second);
        if (held * 2 <= interval * 3)
            continue;
        qint64 absent = (held + interval / 2) / interval - 1;
        while (!m_stampedTwice.empty() && m_stampedTwice.front() + qint64(kReorderWindow) < m_stepsJudged)
            m_stampedTwice.pop_front();
        while (absent > 0 && !m_stampedTwice.empty()) {
            m_stampedTwice.pop_front();
            --absent;
        }
        m_tally.missing += int(qMin<qint64>(absent, std::numeric_limits<int>::max() - m_tally.missing));
    }
    m_unjudged.clear();
}

void BackupWriter::settleTimes(bool streamEnded)
{
    if (m_settled)
        return;
    m_settled = true;
    // Everything left in the window is in order now.
    while (!m_window.empty()) {
        const qint64 t = m_window.front();
        m_window.erase(m_window.begin());
        if (m_lastTimeUs >= 0) {
            m_unjudged.push_back({m_lastTimeUs, t});
            if (t > m_lastTimeUs)
                m_steps.push_back(t - m_lastTimeUs);
        }
        m_lastTimeUs = qMax(m_lastTimeUs, t);
    }
    judgeSteps(true);
    if (!streamEnded)
        return;
    // The run ends with the first picture of the span's last second: what the recorder
    // holds from the last picture to there did not come.
    qint64 interval = usualIntervalUs();
    if (interval <= 0)
        interval = kDefaultIntervalUs;
    const qint64 from = m_lastTimeUs >= 0 ? m_lastTimeUs : m_begin * 1000000;
    const qint64 rest = recordedUs(from, (m_end - 1) * 1000000) / interval;
    m_tally.missing += int(qMin<qint64>(rest, std::numeric_limits<int>::max() - m_tally.missing));
}

qint64 BackupWriter::recordedUs(qint64 fromUs, qint64 toUs) const
{
    if (toUs <= fromUs)
        return 0;
    if (m_recorded.isEmpty())
        return toUs - fromUs;
    qint64 held = 0;
    for (const QPair<qint64, qint64> &span : m_recorded) {
        const qint64 a = qMax(fromUs, span.first * 1000000);
        const qint64 b = qMin(toUs, span.second * 1000000);
        if (b > a)
            held += b - a;
    }
    return held;
}

int BackupWriter::percentOf(qint64 seconds, qint64 begin, qint64 end)
{
    // Frames carry whole seconds, and the last frame of a span ending at end is stamped
    // end - 1: that second completes the backup, or it would never end by itself.
    const qint64 last = qMax(begin, end - 1);
    if (last <= begin)
        return seconds >= begin ? 100 : 0;
    const qint64 p = (seconds - begin) * 100 / (last - begin);
    return int(qBound<qint64>(std::numeric_limits<int>::min(), p, std::numeric_limits<int>::max()));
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
    if (known && !audio)
        takePictureTime(qint64(header.uiTimeSec) * 1000000 + header.uiTimeUsec);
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
    if (!audio && !countPicture(saved, key, saved ? 0 : errno))
        return;
    m_lastFrameSecond = seconds;
    m_lastFrameMs = orvex::Clock::instance().steadyMs();
    const int percent = percentOf(seconds, m_begin, m_end);
    if (percent > m_percent) {
        m_percent = percent;
        if (m_notify)
            m_notify(Progress, percent);
    }
    if (percent >= 100) {
        // A run that could write no picture backed nothing up.
        if (m_tally.lost >= m_tally.pictures) {
            failRun();
            return;
        }
        m_finished = true;
        closeFile();
        if (m_notify)
            m_notify(Finished, percent);
        return;
    }
    const qint64 d = qint64(seconds) - m_fileStartSecond;
    if (qAbs(d) <= splitSeconds() && QFileInfo(m_filePath).size() <= splitBytes())
        return;
    m_splitDue = true;
}
