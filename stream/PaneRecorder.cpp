#include "PaneRecorder.h"

#include "Calvane.h"
#include "Clock.h"
#include "RecordNames.h"

#include <QDateTime>
#include <QFileInfo>

namespace {

QMutex g_probeMutex;
PaneRecorder::SizeProbe &probe()
{
    static PaneRecorder::SizeProbe p;
    return p;
}

qint64 fileSize(const QString &path)
{
    PaneRecorder::SizeProbe current;
    {
        QMutexLocker lock(&g_probeMutex);
        current = probe();
    }
    return current ? current(path) : QFileInfo(path).size();
}

} // namespace

void PaneRecorder::setSizeProbe(SizeProbe p)
{
    QMutexLocker lock(&g_probeMutex);
    probe() = std::move(p);
}

PaneRecorder::~PaneRecorder()
{
    QMutexLocker lock(&m_mutex);
    closeFile();
}

bool PaneRecorder::start(const QString &folder, bool playback)
{
    QMutexLocker lock(&m_mutex);
    if (m_recording || folder.isEmpty())
        return false;
    m_recording = true;
    m_playback = playback;
    m_folder = folder;
    m_filePath.clear();
    return true;
}

bool PaneRecorder::stop()
{
    QMutexLocker lock(&m_mutex);
    if (!m_recording)
        return false;
    m_recording = false;
    m_filePath.clear();
    closeFile();
    return true;
}

void PaneRecorder::finish()
{
    QMutexLocker lock(&m_mutex);
    closeFile();
    m_filePath.clear();
}

void PaneRecorder::step(const char *frame, int length, qint64 t)
{
    QMutexLocker lock(&m_mutex);
    if (!m_recording) {
        closeFile();
        return;
    }
    openFile(t);
    if (m_writer)
        Calvane_SavePacket(m_writer, frame, length);
    if (m_filePath.isEmpty())
        return;
    if (qAbs(t - m_startTime) > kMaxSpanSec || fileSize(m_filePath) > kMaxFileBytes) {
        closeFile();
        m_filePath.clear();
    }
}

void PaneRecorder::openFile(qint64 t)
{
    if (m_writer)
        return;
    m_startTime = t;
    const QDateTime now = orvex::Clock::instance().now();
    const QString name = m_playback
                             ? RecordNames::playbackRecordPath(m_folder, QDateTime::fromSecsSinceEpoch(t), now)
                             : RecordNames::liveRecordPath(m_folder, now);
    m_filePath = RecordNames::uniquePath(name);
    m_writer = Calvane_Open(m_filePath.toUtf8().constData());
}

void PaneRecorder::closeFile()
{
    if (!m_writer)
        return;
    Calvane_Close(m_writer);
    m_writer = nullptr;
}

bool PaneRecorder::isRecording() const
{
    QMutexLocker lock(&m_mutex);
    return m_recording;
}

bool PaneRecorder::hasWriter() const
{
    QMutexLocker lock(&m_mutex);
    return m_writer != nullptr;
}

QString PaneRecorder::folder() const
{
    QMutexLocker lock(&m_mutex);
    return m_folder;
}

QString PaneRecorder::filePath() const
{
    QMutexLocker lock(&m_mutex);
    return m_filePath;
}

qint64 PaneRecorder::startTime() const
{
    QMutexLocker lock(&m_mutex);
    return m_startTime;
}
