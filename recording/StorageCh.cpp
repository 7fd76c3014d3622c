#include "StorageCh.h"

#include "Calvane.h"
#include "Clock.h"
#include "DriveCallStart.h"
#include "DeviceBase.h"
#include "DriveFolders.h"
#include "DriveKey.h"
#include "OpenRecordings.h"
#include "QueueBudget.h"
#include "R6FrameHeader.h"
#include "RecordingLayout.h"
#include "RecordingSources.h"
#include "StreamSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <algorithm>
#include <chrono>

namespace {

// The stream callback is given a token, never the channel's address: a frame already
// on its way when the stream closed can still arrive, and must find either the live
// channel it was meant for or nothing (never a channel that reused the address).
std::shared_mutex g_channelsLock;
QHash<quintptr, StorageCh *> g_channels;
std::atomic<quintptr> g_nextToken{1};
std::atomic<int> g_runningWriters{0};

bool isKeyFrame(uint32_t type)
{
    return type == R6_FRAME_VIDEO_KEY || type == R6_FRAME_SUB_VIDEO_KEY;
}

// A step of a track's own time from one frame to the next that leaves nothing out.
bool mediaRanOn(qint64 stepMs)
{
    return stepMs >= 0 && stepMs <= StorageCh::kStallSeconds * 1000LL;
}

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
    {
        // Waits for a stream callback that is inside this channel right now.
        std::unique_lock<std::shared_mutex> lock(g_channelsLock);
        g_channels.remove(m_token);
    }
    // Frames queued while no writer ran (no stop emptied the queue) hold the engine's budget.
    std::unique_lock<std::mutex> queueLock(m_queueMutex);
    dropQueued();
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
    auto writer = std::make_shared<Writer>();
    writer->deviceFolder = folder;
    {
        std::unique_lock<std::mutex> lock(m_publicMutex);
        writer->info = m_nextInfo;
        // The drive's failing mark goes on with the next writer: a restart on the drive
        // does not skip its pause. A new root cleared it (setRootPath).
        if (m_current) {
            writer->failures.store(m_current->failures.load());
            writer->retryAtMs.store(m_current->retryAtMs.load());
        }
    }
    m_lastLookMs.store(0);
    // The first file is being opened: the stream's first frames may come at once.
    writer->tookAtMs.store(orvex::Clock::instance().steadyMs());

    // Frames may come as soon as the stream opens; the queue takes them until the
    // writer has opened the first file.
    {
        std::unique_lock<std::mutex> lock(m_queueMutex);
        dropQueued();
        m_dropped = false;
        m_writerWaiting = false;
        m_writerReady = false;
        m_taker = writer;
    }
    m_stopWriter.store(false);
    StreamOpenParam param;
    param.serial = m_serialNum;
    param.channel = m_ch;
    param.streamType = writer->info.streamType;
    param.callback = &StorageCh::onStreamData;
    param.user = reinterpret_cast<void *>(m_token);
    StreamSession *session = RecordingSources::openLive(param);
    if (!session) {
        m_stopWriter.store(true);
        std::unique_lock<std::mutex> lock(m_queueMutex);
        dropQueued();
        m_taker.reset();
        return false;
    }
    {
        std::unique_lock<std::mutex> lock(m_sessionMutex);
        m_session = session;
    }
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
    m_writer.reset(new std::thread([this, self, writer] { writerLoop(self, writer); }));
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
    std::shared_ptr<Writer> writer;
    {
        std::unique_lock<std::mutex> publicLock(m_publicMutex);
        writer = m_current;
    }
    if (writer)
        writer->stop.store(true);
    wakeWriter();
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
    std::unique_lock<std::mutex> queueLock(m_queueMutex);
    dropQueued();
    m_taker.reset();
}

void StorageCh::wakeWriter()
{
    {
        std::unique_lock<std::mutex> lock(m_queueMutex);
        m_writerWaiting = false;
    }
    m_queueChanged.notify_all();
}

void StorageCh::keepSpareBuffers(std::vector<PacketItem> &batch)
{
    for (PacketItem &item : batch) {
        if (static_cast<int>(m_spareBuffers.size()) >= kSpareBuffers)
            break;
        // A frame far larger than the stream's usual ones is not kept for all the rest.
        const size_t capacity = item.data.capacity();
        if (capacity > 0 && capacity <= kSpareBufferBytes && m_spareBytes + capacity <= kSpareBytes) {
            m_spareBytes += capacity;
            m_spareBuffers.push_back(std::move(item.data));
        }
    }
    batch.clear();
}

void StorageCh::dropQueued()
{
    QueueBudget::engine().give(m_queuedBytes);
    m_queuedBytes = 0;
    m_queue.clear();
}

bool StorageCh::Writer::isHeld() const
{
    const qint64 realSince = driveCallRealSince.load();
    if (realSince == kNoDriveCall)
        return false;
    return DriveCallStart{driveCallSince.load(), realSince}.unansweredFor(kDriveAnswerMs);
}

bool StorageCh::Writer::isPastLetGo() const
{
    const qint64 realSince = driveCallRealSince.load();
    return realSince != kNoDriveCall && DriveCallStart::realNowMs() - realSince > kLetGoMs;
}

bool StorageCh::letGoWaitsOn(const QString &root) const
{
    const DriveKey drive = DriveKey::of(root);
    std::unique_lock<std::mutex> lock(m_publicMutex);
    return std::any_of(m_writers.cbegin(), m_writers.cend(), [&](const std::shared_ptr<Writer> &w) {
        return w->stop.load() && w->running.load() && w->isPastLetGo() && DriveKey::of(w->root) == drive;
    });
}

std::shared_ptr<StorageCh::Writer> StorageCh::currentWriter() const
{
    std::unique_lock<std::mutex> lock(m_publicMutex);
    return m_current;
}

bool StorageCh::isHeldByDrive() const
{
    const std::shared_ptr<Writer> writer = currentWriter();
    return writer && writer->isHeld();
}

bool StorageCh::isHeldOn(const QString &root) const
{
    const DriveKey drive = DriveKey::of(root);
    std::unique_lock<std::mutex> lock(m_publicMutex);
    return std::any_of(m_writers.cbegin(), m_writers.cend(), [&](const std::shared_ptr<Writer> &w) {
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
    const std::shared_ptr<Writer> writer = currentWriter();
    return !writer || !writer->cannotOpen.load();
}

bool StorageCh::isDriveFailing() const
{
    const std::shared_ptr<Writer> writer = currentWriter();
    return writer && (writer->failures.load() > 0 || writer->isHeld());
}

void StorageCh::enterDrive(Writer &w)
{
    const DriveCallStart start = DriveCallStart::now();
    w.driveCallSince.store(start.clockMs);
    w.driveCallRealSince.store(start.realMs);
}

void StorageCh::leaveDrive(Writer &w)
{
    w.driveCallRealSince.store(kNoDriveCall);
}

bool StorageCh::checkStall()
{
    const qint64 lookMs = orvex::Clock::instance().steadyMs();
    const qint64 lookedMs = m_lastLookMs.exchange(lookMs);
    // Only the current recording's writer: one let go speaks no more for the stream.
    const std::shared_ptr<Writer> writer = m_recording.load() ? currentWriter() : nullptr;
    if (!writer || writer->stop.load())
        return false;
    std::atomic<qint64> &lastPacketTime = writer->lastPacketTime;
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
    if (now - last <= kStallSeconds)
        return false;
    // A frame taken meanwhile ended the stall.
    if (!lastPacketTime.compare_exchange_strong(last, 0))
        return false;
    writer->closeAsked.store(true);
    wakeWriter();
    return true;
}

void StorageCh::requestNewFile()
{
    // A request while no recording runs is none: the next start begins a file anyway.
    const std::shared_ptr<Writer> writer = currentWriter();
    if (writer && !writer->stop.load())
        writer->newFileAsked.store(true);
}

void StorageCh::setRootPath(const QString &root)
{
    std::unique_lock<std::mutex> lock(m_publicMutex);
    // Failed writes count against the drive they failed on: a channel moved to another
    // drive neither waits out that drive's pause nor shows the other one as failing.
    if (root != m_rootPath && m_current) {
        m_current->failures.store(0);
        m_current->retryAtMs.store(0);
    }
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

void StorageCh::publishFilePath(const Writer &w, const QString &path)
{
    std::unique_lock<std::mutex> lock(m_publicMutex);
    // A writer let go and replaced speaks no more for the channel.
    if (m_current.get() == &w)
        m_publishedPath = path;
}

TreeFolder StorageCh::makeFileFolder(const Writer &w, const QString &root, QString *name)
{
    if (root.isEmpty() || w.deviceFolder.isEmpty())
        return TreeFolder();
    // A root whose disk is no longer the one chosen (an unmounted disk leaves its
    // mount-point folder behind) is a drive that is not there: what would be written
    // there, folders included, would land on the disk below and hide under the mount
    // once the disk is back. The folders are made through a handle on the root opened
    // while it was found present, and never through a link out of the drive.
    const QString deviceFolder = RecordingLayout::recordsFolder(root) + QLatin1Char('/') + w.deviceFolder;
    const QDateTime begin = RecordingLayout::nextFileStart(deviceFolder, orvex::Clock::instance().now());
    TreeFolder folder = DriveFolders::makeFolder(
        root, {RecordingLayout::recordsFolderName(), w.deviceFolder, RecordingLayout::dayFolderName(begin.date())});
    if (folder.isValid())
        *name = QFileInfo(RecordingLayout::freeFilePath(folder.path(), begin.time())).fileName();
    return folder;
}

void StorageCh::closeFile(Writer &w)
{
    if (w.file) {
        Calvane_Close(w.file);
        w.file = nullptr;
        // A file that never took a frame, or whose writes failed before any frame
        // reached the disk, cannot be played: it would only clutter the search. It is
        // removed through its folder's handle, and only while its name still names it:
        // another user of a shared drive may have put something else there since.
        const bool unplayable = !w.fileHasFrames
                                || (w.fileWriteFailed && Calvane_GetFileDuration(w.filePath.toUtf8().constData()) <= 0);
        if (unplayable && !w.fileName.isEmpty())
            w.folder.removeFile(w.fileName, &w.fileIdentity);
    }
    if (!w.filePath.isEmpty()) {
        OpenRecordings::release(w.filePath);
        publishFilePath(w, QString());
    }
    w.filePath.clear();
    w.folder = TreeFolder();
    w.fileName.clear();
    w.fileHasFrames = false;
    w.fileWriteFailed = false;
}

bool StorageCh::openNewFile(Writer &w)
{
    closeFile(w);
    // A writer that is stopping writes nothing more, not even the start of a file.
    if (w.stop.load())
        return false;
    QString root;
    {
        std::unique_lock<std::mutex> lock(m_publicMutex);
        root = m_rootPath;
        w.root = root;
    }
    // The file is made once, new, inside its day folder's handle, and written through
    // the descriptor that made it: the folders of a shared root are writable by other
    // users, and a name looked up twice may meanwhile be a link to anywhere.
    QString name;
    TreeFolder folder = makeFileFolder(w, root, &name);
    if (!folder.isValid() || name.isEmpty()) {
        w.cannotOpen.store(true);
        return false;
    }
    const QString path = folder.pathOf(name);
    // From here on the folder is there: a file that cannot be begun in it (a name taken
    // meanwhile by another user of the drive) is tried again, and the channel records.
    w.cannotOpen.store(false);
    const int held = OpenRecordings::hold(folder, name);
    if (held < 0)
        return false;
    struct stat identity {};
    w.file = ::fstat(held, &identity) == 0
                 ? Calvane_OpenAt(folder.fd(), QFile::encodeName(name).constData(), held)
                 : nullptr;
    if (!w.file) {
        folder.removeFile(name, &identity);
        OpenRecordings::release(path);
        return false;
    }
    w.folder = std::move(folder);
    w.fileName = name;
    w.fileIdentity = identity;
    w.filePath = path;
    publishFilePath(w, path);
    w.fileStartTime = nowSeconds();
    ++m_filesBegun;
    w.fileHasFrames = false;
    w.fileWriteFailed = false;
    return true;
}

void StorageCh::onStreamData(int, int, unsigned int, char *frame, int length, void *user)
{
    if (!user || !frame)
        return;
    std::shared_lock<std::shared_mutex> lock(g_channelsLock);
    StorageCh *channel = g_channels.value(reinterpret_cast<quintptr>(user));
    if (channel)
        channel->enqueueFrame(frame, length);
}

void StorageCh::enqueueFrame(const char *frame, int length)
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
    bool wake = false;
    {
        std::unique_lock<std::mutex> lock(m_queueMutex);
        // Frames in the writer's batch that it has not taken up yet wait as well.
        const int size = static_cast<int>(m_queue.size()) + (m_taker ? m_taker->inHand.load() : 0);
        const qint64 bytes = m_queuedBytes + (m_taker ? m_taker->inHandBytes.load() : 0) + length;
        // A writer that waits for frames, or woke for them, is no writer its drive holds:
        // after the whole client was held up, the stream's backlog comes faster than it
        // wakes.
        const bool taking = m_writerReady || (m_taker && arrivalMs - m_taker->tookAtMs.load() <= kTakingMs);
        const bool queueFull = size >= kQueueLimit || (size > 0 && bytes > kQueueBytes);
        const bool backlogFull = size >= kBacklogLimit || (size > 0 && bytes > kBacklogBytes);
        if ((queueFull && (backlogFull || !taking)) || !QueueBudget::engine().tryTake(length)) {
            m_dropped = true;
            return;
        }
        m_queuedBytes += length;
        PacketItem item;
        if (!m_spareBuffers.empty()) {
            m_spareBytes -= m_spareBuffers.back().capacity();
            item.data = std::move(m_spareBuffers.back());
            m_spareBuffers.pop_back();
        }
        item.data.assign(frame, frame + length);
        item.arrivalWallSeconds = arrivalWallSeconds;
        item.arrivalSteadyMs = arrivalMs;
        item.afterDrop = m_dropped;
        m_dropped = false;
        m_queue.push_back(std::move(item));
        // A batch wakes the writer; the frames that follow before it looks ride on that
        // wake, and fewer are taken at its next look.
        wake = m_writerWaiting && static_cast<int>(m_queue.size()) >= m_framesPerWake.load();
        if (wake)
            m_writerWaiting = false;
    }
    if (wake) {
        ++m_wakes;
        m_queueChanged.notify_one();
    }
}

bool StorageCh::writerWaits() const
{
    std::unique_lock<std::mutex> lock(m_queueMutex);
    return m_writerWaiting;
}

int StorageCh::queuedFrames() const
{
    std::unique_lock<std::mutex> lock(m_queueMutex);
    return static_cast<int>(m_queue.size()) + (m_taker ? m_taker->inHand.load() : 0);
}

qint64 StorageCh::queuedBytes() const
{
    std::unique_lock<std::mutex> lock(m_queueMutex);
    return m_queuedBytes + (m_taker ? m_taker->inHandBytes.load() : 0);
}

qint64 StorageCh::spareBufferBytes() const
{
    std::unique_lock<std::mutex> lock(m_queueMutex);
    return static_cast<qint64>(m_spareBytes);
}

void StorageCh::writerLoop(const std::shared_ptr<StorageCh> &self, const std::shared_ptr<Writer> &writer)
{
    Writer &w = *writer;
    // The first file, opened here rather than by start(): the drive may not answer.
    enterDrive(w);
    if (!openNewFile(w))
        noteWriteFailure(w, orvex::Clock::instance().steadyMs());
    leaveDrive(w);
    // A channel nobody holds any more (its owner let go without a stop, only writers
    // hold it) ends here.
    // What the writer took from the queue at once, and the next of it to take up.
    std::vector<PacketItem> batch;
    size_t next = 0;
    // A stop lets the writer finish the batch it works on and take once more what
    // waited for a batch: the last frames the stream sent before the stop. A backlog
    // (more than a batch, after its drive held it) ends after the frame it is in.
    bool lastTake = false;
    while ((!w.stop.load() || (next < batch.size() ? batch.size() <= size_t(kWakeBatch) : !lastTake))
           && (!self || self.use_count() > m_liveWriters.load())) {
        if (w.closeAsked.exchange(false) && w.file) {
            {
                // Held in this call, it takes no frames.
                std::unique_lock<std::mutex> lock(m_queueMutex);
                if (m_taker.get() == &w)
                    m_writerReady = false;
            }
            enterDrive(w);
            closeFile(w);
            leaveDrive(w);
            w.newFileRequested = true;
        }
        if (next == batch.size()) {
            std::unique_lock<std::mutex> lock(m_queueMutex);
            keepSpareBuffers(batch);
            next = 0;
            if (w.stop.load()) {
                // Looked at under the queue's lock: not the frames of a later start, nor
                // any once the stop gave up waiting for this writer.
                if (lastTake || m_taker.get() != &w || m_queue.empty() || static_cast<int>(m_queue.size()) > kWakeBatch)
                    break;
                lastTake = true;
            } else if (m_queue.empty()) {
                m_writerReady = true;
                // Looked at under the queue's lock, where a stop or a close is set before
                // the wake: neither is missed by a writer about to wait.
                if (!w.closeAsked.load()) {
                    m_writerWaiting = true;
                    m_queueChanged.wait_for(lock, std::chrono::milliseconds(kWriterLookMs));
                    m_writerWaiting = false;
                }
                continue;
            }
            batch.swap(m_queue);
            w.inHand.store(static_cast<int>(batch.size()));
            w.inHandBytes.store(m_queuedBytes);
            m_queuedBytes = 0;
            // Taken now, no earlier than the last of them came; the clock is not read
            // under the queue's lock.
            m_writerReady = false;
            w.tookAtMs.store(std::max(w.tookAtMs.load(), batch.back().arrivalSteadyMs));
        }
        PacketItem &item = batch[next++];
        const qint64 itemBytes = static_cast<qint64>(item.data.size());
        w.inHand.fetch_sub(1);
        w.inHandBytes.fetch_sub(itemBytes);
        if (w.newFileAsked.exchange(false))
            w.newFileRequested = true;
        enterDrive(w);
        handleItem(w, item);
        leaveDrive(w);
        // Written: a buffer too large to be kept goes now rather than with its batch, and
        // its bytes no longer count against the engine's budget.
        if (item.data.capacity() > kSpareBufferBytes)
            std::vector<char>().swap(item.data);
        QueueBudget::engine().give(itemBytes);
        ++m_handled;
    }
    w.inHand.store(0);
    // Frames of its batch it did not take up (stopped within a backlog).
    QueueBudget::engine().give(w.inHandBytes.exchange(0));
    enterDrive(w);
    closeFile(w);
    leaveDrive(w);
    {
        std::unique_lock<std::mutex> lock(m_publicMutex);
        m_writers.erase(std::remove(m_writers.begin(), m_writers.end(), writer), m_writers.end());
    }
    std::unique_lock<std::mutex> lock(m_endMutex);
    w.running.store(false);
    --m_liveWriters;
    --g_runningWriters;
    m_writerEnded.notify_all();
}

int StorageCh::runningWriters()
{
    return g_runningWriters.load();
}

bool StorageCh::clockJumped(Writer &w, qint64 wallSeconds, qint64 steadyMs, qint64 mediaMs, bool audio)
{
    const bool had = w.haveLastFrame;
    const qint64 wallMs = (wallSeconds - w.lastWallSeconds) * 1000;
    const qint64 passedMs = steadyMs - w.lastSteadyMs;
    w.haveLastFrame = true;
    w.lastWallSeconds = wallSeconds;
    w.lastSteadyMs = steadyMs;
    TrackTime &track = w.lastTrack[audio ? 1 : 0];
    const bool hadTrack = track.have;
    const qint64 mediaStepMs = mediaMs - track.mediaMs;
    const qint64 trackPassedMs = steadyMs - track.steadyMs;
    track = TrackTime{true, mediaMs, steadyMs};
    // The wall clock is read in whole seconds: one second of slack on top.
    const qint64 limitMs = kClockJumpSeconds * 1000LL;
    const bool wallJumped = had && qAbs(wallMs - passedMs) > limitMs + 1000;
    // A frame that came later than its own time says, that time running on from the
    // frame before, is the backlog of a client held up: no jump.
    const bool cameLate = mediaRanOn(mediaStepMs) && trackPassedMs > mediaStepMs;
    const bool mediaJumped = hadTrack && qAbs(mediaStepMs - trackPassedMs) > limitMs && !cameLate;
    return wallJumped || mediaJumped;
}

void StorageCh::noteWriteFailure(Writer &w, qint64 steadyMs)
{
    w.newFileRequested = true;
    // A writer told to stop (let go while its drive held it, perhaps with the channel
    // recording on another drive by now) counts nothing against the channel.
    if (w.stop.load())
        return;
    const int failures = w.failures.load() + 1;
    w.failures.store(failures);
    qint64 pause = kFirstRetrySeconds;
    for (int i = 1; i < failures && pause < kLastRetrySeconds; ++i)
        pause *= 2;
    w.retryAtMs.store(steadyMs + qMin<qint64>(pause, kLastRetrySeconds) * 1000);
}

void StorageCh::handleItem(Writer &w, const PacketItem &item)
{
    orvex::Clock &clock = orvex::Clock::instance();
    const qint64 now = clock.secsSinceEpoch();
    const qint64 steady = clock.steadyMs();
    w.lastPacketTime.store(now);
    w.tookAtMs.store(steady);
    R6FrameHeader header;
    r6ReadFrameHeader(item.data.data(), static_cast<int>(item.data.size()), &header);
    const bool key = isKeyFrame(header.uiFrameType);
    const qint64 media = static_cast<qint64>(header.uiTimeSec) * 1000 + header.uiTimeUsec / 1000;

    // Pictures after a drop refer to pictures the file would lack: the file ends, and
    // the next begins at a key frame (this one, when it is).
    if (item.afterDrop && w.file) {
        closeFile(w);
        w.newFileRequested = true;
    }
    // The schedule ends the file of a stream that falls silent (checkStall); a silence
    // the writer learns of only from the frames (from its backlog, as the drive held it
    // meanwhile, or as the schedule's looks were held up too) ends the file here. A
    // camera that sent nothing for over kStallSeconds stamps its next frame that much
    // later; a frame that only came that much later, its time running on from its
    // track's last one, was sent in time to a client held up (by a busy machine), which
    // receives the stream's backlog at once afterwards: that is recorded whole.
    const bool audio = header.uiFrameType == R6_FRAME_AUDIO;
    const TrackTime &track = w.lastTrack[audio ? 1 : 0];
    const bool timesRanOn = track.have && mediaRanOn(media - track.mediaMs);
    const bool silent = w.haveLastFrame && item.arrivalSteadyMs - w.lastSteadyMs > kStallSeconds * 1000LL && !timesRanOn;
    // A file spans the time its frames span: after a jump of the clock (or of the
    // frames' times) the file ends, and the next begins under the new time.
    if ((clockJumped(w, item.arrivalWallSeconds, item.arrivalSteadyMs, media, audio) || silent) && w.file) {
        closeFile(w);
        w.newFileRequested = true;
    }

    const bool fileIsDue = w.file && now - w.fileStartTime > static_cast<qint64>(w.info.fileDuration);
    if (key && (w.newFileRequested || fileIsDue)) {
        // A failing drive is tried again after its pause, not at every key frame; a
        // file open meanwhile goes on.
        if (w.failures.load() == 0 || steady >= w.retryAtMs.load()) {
            if (!openNewFile(w)) {
                noteWriteFailure(w, steady);
                return;
            }
            w.newFileRequested = false;
        }
    }
    if (!w.file)
        return;
    if (!Calvane_SavePacket(w.file, item.data.data(), static_cast<int>(item.data.size()))) {
        // Left out (sound before the file's first picture, a key frame waiting for its
        // parameter sets): the file took nothing and lacks nothing.
        if (errno == ENODATA)
            return;
        const bool refused = errno == EINVAL;
        if (refused) {
            // The file took all but this frame (its time did not rise, say): nothing
            // against the drive. What follows it in the file would lack a picture it
            // refers to, so the file ends here and the next begins at a key frame. A
            // file that holds nothing yet waits for a key frame it can begin with.
            if (!w.fileHasFrames)
                return;
            closeFile(w);
            w.newFileRequested = true;
            return;
        }
        w.fileWriteFailed = true;
        closeFile(w);
        noteWriteFailure(w, steady);
        return;
    }
    w.fileHasFrames = w.fileHasFrames || key;
    if (w.failures.load() > 0 && now - w.fileStartTime >= kRecoveredSeconds)
        w.failures.store(0);
}
