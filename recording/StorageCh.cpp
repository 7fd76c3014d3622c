#include "StorageCh.h"

#include "Clock.h"
#include "DeviceBase.h"
#include "DriveKey.h"
#include "R6FrameHeader.h"
#include "RecordingLayout.h"
#include "RecordingSources.h"
#include "StreamSession.h"

#include <QHash>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <shared_mutex>

namespace {

// The stream callback is given a token, never the channel's address: a frame already
// on its way when the stream closed can still arrive, and must find either the live
// channel it was meant for or nothing (never a channel that reused the address).
// Never destroyed: the last owner of a channel may be its writer, let go at quitting,
// which destroys it whenever its drive answers, static destructors run or not.
std::shared_mutex &g_channelsLock = *new std::shared_mutex;
QHash<quintptr, StorageCh *> &g_channels = *new QHash<quintptr, StorageCh *>;
std::atomic<quintptr> g_nextToken{1};
std::atomic<int> g_runningWriters{0};

bool isKeptFrame(uint32_t type)
{
    return type == R6_FRAME_VIDEO_KEY || type == R6_FRAME_VIDEO || type == R6_FRAME_SUB_VIDEO_KEY
           || type == R6_FRAME_SUB_VIDEO || type == R6_FRAME_AUDIO;
}

qint64 nowSeconds()
{
    return orvex::Clock::instance().secsSinceEpoch();
}

} // namespace

StorageCh::StorageCh(const QString &serialNum, int ch)
    : m_serialNum(serialNum)
    , m_ch(ch)
    , m_token(g_nextToken.fetch_add(1))
{
    std::unique_lock<std::shared_mutex> lock(g_channelsLock);
    g_channels.insert(m_token, this);
}

StorageCh::~StorageCh()
{
    stop();
    // Waits for a stream callback that is inside this channel right now. Frames queued
    // while no writer ran (no stop emptied the queue) go back to the engine's budget
    // with the queue.
    std::unique_lock<std::shared_mutex> lock(g_channelsLock);
    g_channels.remove(m_token);
}

void StorageCh::retire()
{
    m_retired.store(true);
    stop();
}

bool StorageCh::start()
{
    if (m_retired.load())
        return false;
    const std::shared_ptr<DeviceBase> device = RecordingSources::findDevice(m_serialNum);
    if (!device || !device->isOnline())
        return false;
    // Null when the channel is not owned by a std::shared_ptr: a stop then waits for
    // its writer however long the drive takes.
    const std::shared_ptr<StorageCh> self = weak_from_this().lock();

    std::unique_lock<std::mutex> threadLock(m_threadMutex);
    if (m_recording.load() || m_retired.load())
        return m_recording.load();
    if (m_writer) {
        // Not let go, so it ended.
        m_writer->join();
        m_writer.reset();
    }
    const QString root = rootPath();
    const QString folder = RecordingLayout::deviceFolder(device->deviceInfo(), m_ch);
    if (folder.isEmpty() || root.isEmpty())
        return false;
    // A writer let go while this drive held it still waits there: another one would
    // only be held as well.
    if (isHeldOn(root) || letGoWaitsOn(root))
        return false;
    std::shared_ptr<ChannelWriter> writer;
    {
        std::unique_lock<std::mutex> lock(m_publicMutex);
        writer = std::make_shared<ChannelWriter>(m_nextInfo, folder);
        // The drive's failing mark goes on with the next writer: a restart on the drive
        // does not skip its pause. A new root cleared it (setRootPath).
        if (m_current)
            writer->carryFailingMark(*m_current);
        // A restart of the same stream shows no picture its last file holds.
        if (m_current && m_current->info().streamType == m_nextInfo.streamType)
            writer->carryShownUpTo(*m_current);
    }
    m_lastLookMs.store(0);
    // The first file is being opened: the stream's first frames may come at once.
    writer->tookAtMs.store(orvex::Clock::instance().steadyMs());

    if (!openStream(writer))
        return false;
    {
        std::unique_lock<std::mutex> lock(m_publicMutex);
        m_current = writer;
        m_writers.push_back(writer);
        m_publishedPath.clear();
    }
    m_recording.store(true);
    m_mayLetWriterGo = self != nullptr;
    ++g_runningWriters;
    ++m_liveWriters;
    m_writer.reset(new std::thread([this, self, writer] { writerMain(self, writer); }));
    return true;
}

bool StorageCh::openStream(const std::shared_ptr<ChannelWriter> &writer)
{
    // Frames may come as soon as the stream opens; the queue takes them until the
    // writer has opened the first file.
    m_queue.beginFor(writer);
    m_stopWriter.store(false);
    StreamOpenParam param;
    param.serial = m_serialNum;
    param.channel = m_ch;
    param.streamType = writer->info().streamType;
    param.callback = &StorageCh::onStreamData;
    param.user = reinterpret_cast<void *>(m_token);
    // Joining a stream a pane already shows, the recording begins at the stream's latest
    // key frame, not at its next one.
    param.lastGroup = true;
    StreamSession *session = RecordingSources::openLive(param);
    if (!session) {
        m_stopWriter.store(true);
        m_queue.end();
        return false;
    }
    std::unique_lock<std::mutex> lock(m_sessionMutex);
    m_session = session;
    return true;
}

void StorageCh::stop()
{
    // From here on the callback drops whatever the closing stream still delivers.
    m_stopWriter.store(true);
    closeSession();
    // The writer closes its file before it ends, so it cannot open a file of its own
    // after the channel stopped.
    finishWriter();
}

void StorageCh::closeSession()
{
    StreamSession *session = nullptr;
    {
        std::unique_lock<std::mutex> lock(m_sessionMutex);
        std::swap(session, m_session);
    }
    if (session)
        RecordingSources::closeLive(session);
}

void StorageCh::finishWriter()
{
    std::unique_lock<std::mutex> lock(m_threadMutex);
    m_stopWriter.store(true);
    std::shared_ptr<ChannelWriter> writer;
    {
        std::unique_lock<std::mutex> publicLock(m_publicMutex);
        writer = m_current;
    }
    if (writer)
        writer->stop.store(true);
    m_queue.wake();
    // A start that ran beside this stop may have opened its stream after the first look.
    closeSession();
    m_recording.store(false);
    if (!m_writer)
        return;
    if (m_writer->get_id() == std::this_thread::get_id()) {
        // The writer's own last owner let go: it is on its way out.
        m_writer->detach();
        m_writer.reset();
        return;
    }
    {
        std::unique_lock<std::mutex> endLock(m_endMutex);
        // A real wait in short slices: for the writer's own work, and for a drive call
        // no longer than a drive that answers takes. A writer its drive holds is let go
        // without waiting for the drive's bound, which may be long past the thaw.
        while (writer && writer->running.load() && !(m_mayLetWriterGo && writer->isPastLetGo()))
            m_writerEnded.wait_for(endLock, std::chrono::milliseconds(20));
    }
    if (writer && writer->running.load()) {
        // Held by a drive that does not answer: it ends on its own once the drive
        // lets it go, holding the channel (and what it writes to) until then.
        m_writer->detach();
    } else {
        m_writer->join();
    }
    m_writer.reset();
    // What the stream still left is no recording's any more.
    m_queue.end();
}

bool StorageCh::letGoWaitsOn(const QString &root) const
{
    const DriveKey drive = DriveKey::of(root);
    std::unique_lock<std::mutex> lock(m_publicMutex);
    return std::any_of(m_writers.cbegin(), m_writers.cend(), [&](const std::shared_ptr<ChannelWriter> &w) {
        return w->stop.load() && w->running.load() && w->isPastLetGo() && DriveKey::of(w->root) == drive;
    });
}

std::shared_ptr<ChannelWriter> StorageCh::currentWriter() const
{
    std::unique_lock<std::mutex> lock(m_publicMutex);
    return m_current;
}

bool StorageCh::isHeldByDrive() const
{
    const std::shared_ptr<ChannelWriter> writer = currentWriter();
    return writer && writer->isHeld();
}

bool StorageCh::isHeldOn(const QString &root) const
{
    const DriveKey drive = DriveKey::of(root);
    std::unique_lock<std::mutex> lock(m_publicMutex);
    return std::any_of(m_writers.cbegin(), m_writers.cend(), [&](const std::shared_ptr<ChannelWriter> &w) {
        return w->isHeld() && DriveKey::of(w->root) == drive;
    });
}

bool StorageCh::anyHeldOn(const QString &root)
{
    std::shared_lock<std::shared_mutex> lock(g_channelsLock);
    for (const StorageCh *channel : qAsConst(g_channels)) {
        if (channel->isHeldOn(root))
            return true;
    }
    return false;
}

bool StorageCh::isRecording() const
{
    if (!m_recording.load())
        return false;
    const std::shared_ptr<ChannelWriter> writer = currentWriter();
    return !writer || !writer->cannotOpen();
}

bool StorageCh::isDriveFailing() const
{
    const std::shared_ptr<ChannelWriter> writer = currentWriter();
    return writer && (writer->isFailing() || writer->isHeld());
}

bool StorageCh::checkStall()
{
    const qint64 lookMs = orvex::Clock::instance().steadyMs();
    const qint64 lookedMs = m_lastLookMs.exchange(lookMs);
    // Only the current recording's writer: one let go speaks no more for the stream.
    const std::shared_ptr<ChannelWriter> writer = m_recording.load() ? currentWriter() : nullptr;
    if (!writer || writer->stop.load())
        return false;
    std::atomic<qint64> &lastPacketTime = writer->lastFrameTime();
    qint64 last = lastPacketTime.load();
    if (last == 0)
        return false;
    const qint64 now = nowSeconds();
    if (lookedMs != 0 && lookMs - lookedMs > kLateLookMs) {
        // The looks were held up with the whole client (a busy machine): the stream may
        // have gone on meanwhile, and what it sent comes at once now. Only the client's
        // own time counts, from this look on.
        lastPacketTime.compare_exchange_strong(last, std::max(last, now));
        return false;
    }
    // The writer's bound, which follows the pace of the stream's pictures (StreamPace): a
    // camera sending a picture every 10 s has not stalled 5 s after one, and sound alone
    // does not hold a file (ChannelWriter::kStallSeconds). The clock gives whole
    // seconds: at the shortest bound, 4 of them are no stall, 5 are.
    if ((now - last) * 1000 <= writer->stallMs())
        return false;
    // A frame taken meanwhile ended the stall.
    if (!lastPacketTime.compare_exchange_strong(last, 0))
        return false;
    writer->askClose();
    m_queue.wake();
    return true;
}

void StorageCh::requestNewFile()
{
    // A request while no recording runs is none: the next start begins a file anyway.
    const std::shared_ptr<ChannelWriter> writer = currentWriter();
    if (writer && !writer->stop.load())
        writer->askNewFile();
}

void StorageCh::dateChanged()
{
    const std::shared_ptr<ChannelWriter> writer = currentWriter();
    if (writer && !writer->stop.load())
        writer->askDayChange();
}

void StorageCh::setRootPath(const QString &root)
{
    std::unique_lock<std::mutex> lock(m_publicMutex);
    // Failed writes count against the drive they failed on: a channel moved to another
    // drive neither waits out that drive's pause nor shows the other one as failing.
    if (root != m_rootPath && m_current)
        m_current->clearFailingMark();
    m_rootPath = root;
}

QString StorageCh::rootPath() const
{
    std::unique_lock<std::mutex> lock(m_publicMutex);
    return m_rootPath;
}

void StorageCh::setStrategyInfo(const StrategyInfo &info)
{
    std::unique_lock<std::mutex> lock(m_publicMutex);
    m_nextInfo = info;
    m_saveAudio.store(info.saveAudio);
}

QString StorageCh::currentFilePath() const
{
    std::unique_lock<std::mutex> lock(m_publicMutex);
    return m_publishedPath;
}

QString StorageCh::takeRootForNextFile(ChannelWriter &writer)
{
    std::unique_lock<std::mutex> lock(m_publicMutex);
    writer.root = m_rootPath;
    return m_rootPath;
}

void StorageCh::publishFilePath(const ChannelWriter &writer, const QString &path)
{
    std::unique_lock<std::mutex> lock(m_publicMutex);
    // A writer let go and replaced speaks no more for the channel.
    if (m_current.get() == &writer)
        m_publishedPath = path;
}

void StorageCh::onStreamData(int, int dataType, unsigned int, char *frame, int length, void *user)
{
    if (!user || !frame)
        return;
    std::shared_lock<std::shared_mutex> lock(g_channelsLock);
    StorageCh *channel = g_channels.value(reinterpret_cast<quintptr>(user));
    if (channel)
        channel->enqueueFrame(frame, length, dataType == kStreamDataGroupFrame);
}

void StorageCh::enqueueFrame(const char *frame, int length, bool ofGroup)
{
    if (m_stopWriter.load())
        return;
    R6FrameHeader header;
    if (!r6ReadFrameHeader(frame, length, &header))
        return;
    if (header.uiStartId != kR6FrameStartId || header.uiDataLen == 0)
        return;
    // A frame that claims more payload than it carries is not copied out of bounds.
    if (static_cast<qint64>(header.uiDataLen) > static_cast<qint64>(length) - kR6FrameHeaderSize)
        return;
    if (!isKeptFrame(header.uiFrameType))
        return;
    if (header.uiFrameType == R6_FRAME_AUDIO && !m_saveAudio.load())
        return;
    const qint64 arrivalMs = orvex::Clock::instance().steadyMs();
    const qint64 arrivalWallSeconds = nowSeconds();
    m_queue.add(frame, length, arrivalMs, arrivalWallSeconds, ofGroup);
}

bool StorageCh::writerWaits() const
{
    return m_queue.takerWaits();
}

int StorageCh::queuedFrames() const
{
    return m_queue.frames();
}

qint64 StorageCh::queuedBytes() const
{
    return m_queue.bytes();
}

qint64 StorageCh::spareBufferBytes() const
{
    return m_queue.spareBytes();
}

void StorageCh::writerMain(const std::shared_ptr<StorageCh> &self, const std::shared_ptr<ChannelWriter> &writer)
{
    writer->run(*this, [this, &self] { return !self || self.use_count() > m_liveWriters.load(); });
    {
        std::unique_lock<std::mutex> lock(m_publicMutex);
        m_writers.erase(std::remove(m_writers.begin(), m_writers.end(), writer), m_writers.end());
    }
    std::unique_lock<std::mutex> lock(m_endMutex);
    writer->running.store(false);
    --m_liveWriters;
    --g_runningWriters;
    m_writerEnded.notify_all();
}

int StorageCh::runningWriters()
{
    return g_runningWriters.load();
}
