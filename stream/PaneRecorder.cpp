/*
 * Writes the frames of one pane into a chain of files, cut by time span and by size. A frame
 * enters through step(), which asks admits() whether it may be written, lets openFile() create a
 * writer if there is none, saves the frame and closes the file once a limit is passed. m_mutex
 * guards the whole state; the private helpers do not lock it and expect their caller to hold it,
 * since a second lock on the same thread would hang.
 */
#include "PaneRecorder.h"

#include "Calvane.h"
#include "Clock.h"
#include "RecordNames.h"

#include <ParameterSets.h>
#include <R6FrameHeader.h>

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
        // Copied under the lock and called after its release, so a slow probe holds up no other
        // user of the lock and a probe that calls setSizeProbe() does not deadlock.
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
    m_awaitKey = false;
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
    if (!admits(frame, length))
        return;
    openFile(t);
    if (m_writer)
        Calvane_SavePacket(m_writer, frame, length);
    if (m_filePath.isEmpty())
        return;
    // Checked after the write, so the frame that crosses a limit still lands in the old file. A
    // file begun at 1000 stays open at t = 2800 and closes at 2801; qAbs also closes a file begun
    // at 5000 when playback jumps back to 3000.
    if (qAbs(t - m_startTime) > kMaxSpanSec || fileSize(m_filePath) > kMaxFileBytes) {
        closeFile();
        m_filePath.clear();
    }
}

// The pane's frames come from every way in, the cloud's straight from the device: the
// parameter sets of a picture pass the same gate here as on every path to a decoder
// before they go into a file that players decode. After a refused picture the file goes
// on at the next key frame that passes, since the pictures between refer to it.
bool PaneRecorder::admits(const char *frame, int length)
{
    R6FrameHeader header;
    // What does not read as a video frame passes even while a key frame is awaited: only pictures
    // are held back.
    if (!r6ReadFrameHeader(frame, length, &header) || !r6IsVideoFrameType(header.uiFrameType))
        return true;
    const size_t available = size_t(length) - kR6FrameHeaderSize;
    // The shorter of the declared and the received length: with 900 declared and 500 bytes behind
    // the header, 500 are judged.
    const size_t size = header.uiDataLen < available ? header.uiDataLen : available;
    const auto *payload = reinterpret_cast<const uint8_t *>(frame) + kR6FrameHeaderSize;
    if (!calvane::codedSizesWithinBound(payload, size, r6IsH265CodecTag(header.ucCodec))) {
        m_awaitKey = true;
        return false;
    }
    if (r6IsKeyFrameType(header.uiFrameType))
        m_awaitKey = false;
    return !m_awaitKey;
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
