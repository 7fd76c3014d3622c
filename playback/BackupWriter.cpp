#include "BackupWriter.h"

#include "Clock.h"

#include "Calvane.h"
#include "R6FrameHeader.h"
#include "Translate.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <atomic>
#include <cerrno>
#include <limits>

namespace {

std::atomic<qint64> g_splitSeconds{1800};
std::atomic<qint64> g_splitBytes{1073741824LL};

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
    std::lock_guard<std::mutex> lock(m_mutex);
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

void BackupWriter::stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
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
    if (tally.lost > 0)
        return translate(QStringLiteral("DevicePlayback.BackupIncomplete"))
            .arg(QString::number(tally.lost), QString::number(tally.pictures), dir);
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
    if (!m_running || m_failed || m_finished || !m_file)
        return false;
    // Within the last seconds of the span: pictures carry whole seconds and the
    // device may drop the last ones when it closes the stream.
    if (m_lastFrameSecond < m_end - 5 || orvex::Clock::instance().steadyMs() - m_lastFrameMs < quietMs)
        return false;
    m_finished = true;
    closeFile();
    return true;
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
