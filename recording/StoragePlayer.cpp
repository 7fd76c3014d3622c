/*
 * Plays a list of recorded files through one play port, with a reader thread pulling packets from
 * the open demuxer and feeding them to the port. The caller opens first, which builds the sorted
 * file list and the port; play then opens the first file it can and starts the reader, which moves
 * from file to file until the list ends. The demuxer, the current index and the seek target are
 * shared between the reader and the control calls under m_demuxMutex, while m_threadMutex guards
 * the thread itself. The reader takes m_demuxMutex on each round, so it must not be joined by a
 * caller holding that lock.
 */
#include "StoragePlayer.h"

#include "Calvane.h"
#include "Clock.h"
#include "PlaySdk.h"
#include "R6FrameHeader.h"
#include "R6StreamHeader.h"
#include "FileHandle.h"
#include "RecordingLayout.h"
#include "TreeFolder.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The display callback knows only the port; this finds the player it belongs to.
std::mutex g_portsMutex;
// Holds plain pointers that own nothing: open enters the player and the destructor takes it out,
// so an entry does not outlive its player.
QHash<int, StoragePlayer *> g_ports;

constexpr int kNormalSpeed = 4;
constexpr int kMaxSpeed = 8;
// From this step up the demuxer is told to deliver key frames only: fast switches that on when it
// reaches 7, and slow switches it off again on arriving at 6.
constexpr int kKeyFramesOnlyFrom = 7;

} // namespace

StoragePlayer::StoragePlayer() = default;

// The order matters: the display callback and the map entry go first so that no new picture finds
// this player, then the reader is joined, and only after that are the demuxer it reads and the
// port it feeds closed.
StoragePlayer::~StoragePlayer()
{
    if (m_port >= 0) {
        R6_MP4Play_SetDisplayCallBack(m_port, nullptr);
        {
            // onDisplayFrame holds this lock for as long as it uses a player, so removal waits for
            // a snapshot in progress.
            std::unique_lock<std::mutex> lock(g_portsMutex);
            g_ports.remove(m_port);
        }
        R6_MP4Play_ResetSourceBuffer(m_port);
        R6_MP4Play_Stop(m_port);
    }
    stopReaderThread();
    {
        std::unique_lock<std::mutex> lock(m_demuxMutex);
        closeDemuxer();
    }
    if (m_port >= 0) {
        R6_MP4Play_CloseStream(m_port);
        m_port = -1;
    }
}

// Must be complete before play, because the reader uses m_files without this method taking a lock.
// Files without a folder handle are left out of the list.
void StoragePlayer::open(const QList<PlayerFile> &files, const QString &dayText, QWidget *videoWidget)
{
    // The day's first moment: 01:00 where summer time begins at 00:00.
    const qint64 dayStart = QDate::fromString(dayText, QStringLiteral("yyyyMMdd")).startOfDay().toSecsSinceEpoch();
    QVector<QPair<RecordingLayout::FileOrder, PlayerFileEntry>> found;
    for (const PlayerFile &file : files) {
        if (!file.folder)
            continue;
        PlayerFileEntry entry;
        entry.filePath = file.folder->pathOf(file.name);
        entry.file = file;
        if (!file.dayBefore.name.isEmpty()) {
            // Begun the day before, it comes before every file of the day.
            entry.fileStart = file.dayBefore.start;
            // A file begun at 23:50 and ending at 00:10 gets fileStart 23:50, startTime 00:00 and
            // endTime 00:10. The gap between fileStart and startTime is what later marks it as a
            // file of the day before.
            entry.startTime = dayStart;
            entry.endTime = file.dayBefore.end;
            found.append({file.dayBefore.order, entry});
            continue;
        }
        // The start and the order are read from the name by the recordings' grammar; a
        // name outside it sorts after every recording.
        const RecordingLayout::FileOrder order = RecordingLayout::orderOf(dayText, file.name);
        entry.startTime = order.start;
        entry.fileStart = entry.startTime;
        entry.endTime = RecordingLayout::endSecond(entry.startTime, RecordingLayout::durationUs(*file.folder, file.name));
        found.append({order, entry});
    }
    m_files = RecordingLayout::inFileOrder(std::move(found));

    m_port = R6_MP4Play_GetFreePort();
    if (m_port < 0)
        return;
    {
        std::unique_lock<std::mutex> lock(g_portsMutex);
        // Registered before the stream is opened, so the port can be traced to its player from the
        // first picture on.
        g_ports.insert(m_port, this);
    }
    const R6StreamHeader header;
    R6_MP4Play_SetStreamOpenMode(m_port, kR6OpenModePlayback);
    R6_MP4Play_OpenStream(m_port, &header, sizeof(header), 0x100000);
    R6_MP4Play_SetPlayerBufNumber(m_port, 20);
    R6_MP4Play_Play(m_port, videoWidget);
}

void *StoragePlayer::openDemuxer(const TreeFolder &folder, const QString &name, qint64 baseSeconds)
{
    // The file the name names in its folder now, opened there and never through a link,
    // and read by the demuxer through the file opened.
    const FileHandle file(folder.openFile(name, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    struct stat st;
    if (!file.isOpen() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    return Calvane_Demuxer_Open(QFile::encodeName(TreeFolder::openFilePath(file.get())).constData(),
                                static_cast<int>(baseSeconds));
}

// The index must lie within m_files. The caller owns the demuxer returned and puts it in m_demuxer
// after closing the one before; null lets it try another file.
void *StoragePlayer::openDemuxer(int index) const
{
    const PlayerFileEntry &entry = m_files.at(index);
    void *demuxer = entry.file.folder ? openDemuxer(*entry.file.folder, entry.file.name, entry.fileStart) : nullptr;
    // A file of the day before is read from the key frame its first picture of the day
    // refers to, not from its own start.
    if (demuxer && entry.startTime > entry.fileStart)
        Calvane_Demuxer_Seek(demuxer, static_cast<unsigned int>(entry.startTime));
    return demuxer;
}

qint64 StoragePlayer::playsFrom() const
{
    if (m_currentIndex < 0 || m_currentIndex >= m_files.size())
        return 0;
    const PlayerFileEntry &entry = m_files.at(m_currentIndex);
    // 0 makes readLoop's dayBefore test fail for a file played from its own start, as frame times
    // are seconds since the epoch.
    return entry.startTime > entry.fileStart ? entry.startTime : 0;
}

void StoragePlayer::closeDemuxer()
{
    if (m_demuxer) {
        Calvane_Demuxer_Close(m_demuxer);
        m_demuxer = nullptr;
    }
}

void StoragePlayer::startReader()
{
    // A thread object that is still held, even one whose loop has returned, blocks a new start
    // until stopReaderThread has joined and dropped it.
    if (m_readerThread)
        return;
    // The last stop left this flag set; without clearing it the new reader would leave its loop at
    // once.
    m_stopReader.store(false);
    m_readerThread.reset(new std::thread(&StoragePlayer::readLoop, this));
}

// Joins while holding m_threadMutex, which works because readLoop does not take that lock. The
// wait is short even with a full port, since the reader looks at the flag between its 4 ms sleeps.
// Callers must not hold m_demuxMutex.
void StoragePlayer::stopReaderThread()
{
    std::unique_lock<std::mutex> lock(m_threadMutex);
    if (!m_readerThread)
        return;
    m_stopReader.store(true);
    m_readerThread->join();
    m_readerThread.reset();
}

// Starts from Idle or resumes from Paused; in the Playing and Ended states it does nothing. Files
// that do not open are passed over, and if none opens the player stays Idle.
void StoragePlayer::play()
{
    const int state = m_state.load();
    if (state == Idle) {
        {
            std::unique_lock<std::mutex> lock(m_demuxMutex);
            for (int i = 0; i < m_files.size(); ++i) {
                if (void *demuxer = openDemuxer(i)) {
                    closeDemuxer();
                    m_demuxer = demuxer;
                    m_keyFramesOnly = false;
                    m_currentIndex = i;
                    // Gives the position a sensible value before the first picture has been read.
                    m_currentTime.store(m_files.at(i).startTime);
                    m_state.store(Playing);
                    break;
                }
            }
        }
        if (m_state.load() != Playing)
            return;
        std::unique_lock<std::mutex> lock(m_threadMutex);
        startReader();
    } else if (state == Paused) {
        std::unique_lock<std::mutex> lock(m_threadMutex);
        // The demuxer and the index were left as they were by pause, so the new reader carries on
        // with the next packet.
        m_state.store(Playing);
        startReader();
    }
}

void StoragePlayer::pause()
{
    if (m_state.load() != Playing)
        return;
    stopReaderThread();
    // The reader may have passed the last file meanwhile.
    int expected = Playing;
    // A plain store would turn Ended into Paused, and play would then start a reader with no file
    // left to read.
    m_state.compare_exchange_strong(expected, Paused);
}

void StoragePlayer::stop()
{
    // Joined before m_demuxMutex is taken: the reader may be waiting for that lock, and joining it
    // while holding the lock would deadlock.
    stopReaderThread();
    std::unique_lock<std::mutex> lock(m_demuxMutex);
    // A player not yet started stays Idle and can still be played; from the other states it
    // becomes Ended, which play does not leave.
    if (m_state.load() != Idle) {
        m_currentIndex = -1;
        m_state.store(Ended);
    }
}

// Picks the first file in order whose end lies after t, so a time equal to one file's end belongs
// to the next. A file that does not open is passed over for the one after it. Works while playing;
// in other states the call is ignored.
void StoragePlayer::seek(qint64 t)
{
    if (m_state.load() != Playing)
        return;
    {
        // Seek and the reader's move to the next file are one step each under this lock,
        // so neither sees the other half done.
        std::unique_lock<std::mutex> lock(m_demuxMutex);
        for (int i = 0; i < m_files.size(); ++i) {
            const PlayerFileEntry &entry = m_files.at(i);
            // Before the first file, playback goes to the start of the first file that opens. No
            // demuxer seek is needed, since openDemuxer already places a file of the day before at
            // its playing start.
            if (t < m_files.first().startTime) {
                void *demuxer = openDemuxer(i);
                if (!demuxer)
                    continue;
                closeDemuxer();
                m_demuxer = demuxer;
                m_keyFramesOnly = false;
                m_currentIndex = i;
                m_seeking = true;
                m_seekTarget = entry.startTime;
                m_state.store(Playing);
                // Released before m_threadMutex is taken: another thread may hold that one while
                // joining a reader that waits for m_demuxMutex, and holding both here would lock
                // the three together.
                lock.unlock();
                std::unique_lock<std::mutex> threadLock(m_threadMutex);
                startReader();
                return;
            }
            if (t < entry.endTime) {
                // The demuxer can be null for the current index when the reader has just moved to
                // a file that did not open.
                if (i == m_currentIndex && m_demuxer) {
                    m_seeking = true;
                    m_seekTarget = t;
                    Calvane_Demuxer_Seek(m_demuxer, static_cast<unsigned int>(t));
                    return;
                }
                void *demuxer = openDemuxer(i);
                if (!demuxer)
                    continue;
                closeDemuxer();
                m_demuxer = demuxer;
                m_keyFramesOnly = false;
                m_seeking = true;
                // A time in a gap aims at the start of the next file. With files 10:00 to 10:10
                // and 10:20 to 10:30, a seek to 10:15 gets the target 10:20; with 10:15 the second
                // file's packets would lie 300 s off and be dropped by the reader's 10 s test.
                m_seekTarget = t < entry.startTime ? entry.startTime : t;
                Calvane_Demuxer_Seek(m_demuxer, static_cast<unsigned int>(t));
                m_currentIndex = i;
                m_state.store(Playing);
                return;
            }
        }
        closeDemuxer();
        // With no demuxer and index -1 the reader finds nothing to move on to and ends its loop by
        // itself.
        m_currentIndex = -1;
        m_state.store(Ended);
    }
}

// Each round takes one packet from the demuxer under the lock, or moves to the next file when the
// current one has no more. A file that does not open leaves m_demuxer null, so the next round
// moves on once more.
void StoragePlayer::readLoop()
{
    while (!m_stopReader.load()) {
        std::unique_lock<std::mutex> lock(m_demuxMutex);
        if (m_demuxer) {
            void *buffer = nullptr;
            int length = 0;
            if (Calvane_Demuxer_getPacket(m_demuxer, &buffer, &length)) {
                R6FrameHeader header;
                const bool readable = r6ReadFrameHeader(buffer, length, &header);
                // The part of a file of the day before that lies before the player's day:
                // its pictures are decoded for those of the day that refer to them, never
                // shown, and nothing else of it is handed on. They are kept whatever a seek
                // passes over: the day's first pictures refer to them.
                const bool dayBefore = readable && static_cast<qint64>(header.uiTimeSec) < playsFrom();
                // After a seek, packets more than 10 s from the target are dropped. For target
                // 1000, one stamped 985 goes and one stamped 990 passes, which ends the seeking so
                // that those after it are no longer measured.
                if ((dayBefore && !r6IsVideoFrameType(header.uiFrameType))
                    || (!dayBefore && readable && m_seeking
                        && std::llabs(static_cast<qint64>(header.uiTimeSec) - m_seekTarget) > 10)) {
                    lock.unlock();
                    Calvane_Demuxer_Release(buffer);
                    continue;
                }
                if (!dayBefore)
                    m_seeking = false;
                // Feeding may wait on a full port, so the lock is given up first; otherwise seek
                // and the getters would be held up for that time.
                lock.unlock();
                if (dayBefore) {
                    header.ucFlags |= kR6FrameDecodeOnly;
                    // The flag was set on the local copy of the header, so it has to be written
                    // back into the packet for the port to see it. The position is left alone, so
                    // it does not show a time of the day before.
                    std::memcpy(buffer, &header, sizeof header);
                } else if (readable && header.uiFrameType != R6_FRAME_AUDIO) {
                    m_currentTime.store(header.uiTimeSec);
                }
                // A full port takes the packet later; a stop gives it up.
                while (!m_stopReader.load() && R6_MP4Play_InputData(m_port, buffer, length) == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(4));
                Calvane_Demuxer_Release(buffer);
                continue;
            }
            closeDemuxer();
        }
        // The target belonged to the file just finished. Kept on, it could make the reader drop
        // the whole next file as too far away.
        m_seeking = false;
        // Index -1 comes from a seek past the last file. Otherwise the list is done when no next
        // index exists: with 3 files, index 2 gives 3 >= 3.
        if (m_currentIndex < 0 || m_currentIndex + 1 >= m_files.size()) {
            m_currentIndex = -1;
            m_state.store(Ended);
            return;
        }
        ++m_currentIndex;
        if (void *demuxer = openDemuxer(m_currentIndex)) {
            m_demuxer = demuxer;
            m_keyFramesOnly = false;
            m_state.store(Playing);
        }
    }
}

void StoragePlayer::fast()
{
    if (m_speed.load() >= kMaxSpeed || m_port < 0)
        return;
    R6_MP4Play_Fast(m_port);
    if (++m_speed >= kKeyFramesOnlyFrom) {
        std::unique_lock<std::mutex> lock(m_demuxMutex);
        if (m_demuxer) {
            Calvane_Demuxer_IFrameOnly(m_demuxer, true);
            m_keyFramesOnly = true;
        }
    }
}

void StoragePlayer::slow()
{
    if (m_speed.load() <= 0 || m_port < 0)
        return;
    R6_MP4Play_Slow(m_port);
    // Going from 8 to 7 keeps key frames only, and 7 to 6 brings the full stream back. Lower steps
    // repeat the call with the same value.
    if (--m_speed <= kKeyFramesOnlyFrom - 1) {
        std::unique_lock<std::mutex> lock(m_demuxMutex);
        if (m_demuxer) {
            Calvane_Demuxer_IFrameOnly(m_demuxer, false);
            m_keyFramesOnly = false;
        }
    }
}

void StoragePlayer::setSound(bool on)
{
    if (m_port >= 0 && on)
        R6_MP4Play_PlaySound(m_port);
    else
        R6_MP4Play_StopSound();
}

bool StoragePlayer::capture(const QString &path)
{
    if (path.isEmpty())
        return false;
    {
        std::unique_lock<std::mutex> lock(m_captureMutex);
        m_capturePath = path;
    }
    if (m_port < 0)
        return false;
    // Set after the path is stored: a picture arriving with an empty path would remove the
    // callback, and no snapshot would be taken.
    R6_MP4Play_SetDisplayCallBack(m_port, &StoragePlayer::onDisplayFrame);
    orvex::Clock &clock = orvex::Clock::instance();
    const qint64 t0 = clock.steadyMs();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_captureMutex);
            // onDisplayFrame clears the path under the same lock it holds while converting, so an
            // empty path here means the conversion call has returned.
            if (m_capturePath.isEmpty())
                return true;
        }
        if (clock.steadyMs() - t0 >= 3000)
            return false;
        clock.sleepMs(100);
    }
}

void StoragePlayer::onDisplayFrame(int port, char *picture, int size, int width, int height, int stamp, int type,
                                   int timeSec)
{
    std::unique_lock<std::mutex> portsLock(g_portsMutex);
    StoragePlayer *player = g_ports.value(port);
    if (!player)
        return;
    std::unique_lock<std::mutex> lock(player->m_captureMutex);
    if (!player->m_capturePath.isEmpty()) {
        R6_MP4Play_ConvertToJpgFileEx(picture, size, width, height, stamp, type, timeSec,
                                      player->m_capturePath.toLocal8Bit().constData());
    }
    // One picture is enough, so the callback takes itself off again; capture installs it anew for
    // the next snapshot.
    R6_MP4Play_SetDisplayCallBack(port, nullptr);
    player->m_capturePath.clear();
}

QString StoragePlayer::currentFilePath() const
{
    // The reader changes the index as it moves between files, so check and lookup share one lock.
    // The result is empty before play and after the end.
    std::unique_lock<std::mutex> lock(m_demuxMutex);
    if (m_currentIndex < 0 || m_currentIndex >= m_files.size())
        return QString();
    return m_files.at(m_currentIndex).filePath;
}

int StoragePlayer::currentIndex() const
{
    std::unique_lock<std::mutex> lock(m_demuxMutex);
    return m_currentIndex;
}

bool StoragePlayer::keyFramesOnly() const
{
    std::unique_lock<std::mutex> lock(m_demuxMutex);
    return m_keyFramesOnly;
}
