#include "ByteBudget.h"
#include "Calvane.h"
#include "ClientDb.h"
#include "ChannelFeed.h"
#include "FakeClock.h"
#include "FolderReads.h"
#include "FsFreeze.h"
#include "LoopDisk.h"
#include "MarkerTouch.h"
#include "MediaTools.h"
#include "NalBitWriter.h"
#include "NamesInTheWay.h"
#include "OtherUser.h"
#include "QueueBudget.h"
#include "StorageCh.h"
#include "StorageManage.h"
#include "StoragePlayer.h"
#include "StreamLiveness.h"
#include "DriveFolders.h"
#include "RecordingDrives.h"
#include "RecordingLayout.h"
#include "ScopedZone.h"
#include "ShownPictures.h"
#include "TempProgramDir.h"
#include "TinyH264.h"
#include "TmpfsMount.h"
#include "TreeFolder.h"

#include <QScopeGuard>
#include <QSet>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <numeric>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// A fake clock that holds every thread but the test's inside its readings while the
// test says so, as a writer stuck in a disk call would be held.
class GatedClock : public FakeClock
{
public:
    using FakeClock::FakeClock;

    QDateTime now() const override
    {
        waitUnlessHeldOpen();
        return FakeClock::now();
    }
    qint64 steadyMs() const override
    {
        waitUnlessHeldOpen();
        return FakeClock::steadyMs();
    }
    void hold()
    {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        m_held = true;
    }
    // Holds the first thread but the test's that reads the clock once `when` is true.
    void holdWhen(const std::function<bool()> &when)
    {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        m_holdWhen = when;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        m_held = false;
        m_gate.notify_all();
    }
    int waiting() const
    {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        return m_waiting;
    }

private:
    void waitUnlessHeldOpen() const
    {
        std::unique_lock<std::mutex> lock(m_gateMutex);
        if (std::this_thread::get_id() == m_owner)
            return;
        if (m_holdWhen && m_holdWhen()) {
            m_held = true;
            m_holdWhen = nullptr;
        }
        ++m_waiting;
        m_gate.wait(lock, [this] { return !m_held; });
        --m_waiting;
    }

    const std::thread::id m_owner = std::this_thread::get_id();
    mutable std::mutex m_gateMutex;
    mutable std::condition_variable m_gate;
    mutable int m_waiting = 0;
    mutable bool m_held = false;
    mutable std::function<bool()> m_holdWhen;
};

// A fake clock that holds one thread in its readings while the test says so: the first
// thread but the test's to read it once holdNextReader() was called, and that thread
// alone, until release(). A writer the test holds this way is inside its loop, between
// a frame taken and its write, while every other thread goes on.
class OneThreadGate : public FakeClock
{
public:
    using FakeClock::FakeClock;

    QDateTime now() const override
    {
        waitIfHeld();
        return FakeClock::now();
    }
    qint64 steadyMs() const override
    {
        waitIfHeld();
        return FakeClock::steadyMs();
    }
    void holdNextReader()
    {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        m_armed = true;
        m_held = std::thread::id();
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        m_armed = false;
        m_held = std::thread::id();
        m_gate.notify_all();
    }
    bool holdsOne() const
    {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        return m_waiting > 0;
    }

private:
    void waitIfHeld() const
    {
        std::unique_lock<std::mutex> lock(m_gateMutex);
        const std::thread::id self = std::this_thread::get_id();
        if (self == m_owner)
            return;
        if (m_armed && m_held == std::thread::id())
            m_held = self;
        if (m_held != self)
            return;
        ++m_waiting;
        m_gate.wait(lock, [this, self] { return m_held != self; });
        --m_waiting;
    }

    const std::thread::id m_owner = std::this_thread::get_id();
    mutable std::mutex m_gateMutex;
    mutable std::condition_variable m_gate;
    mutable int m_waiting = 0;
    mutable bool m_armed = false;
    mutable std::thread::id m_held;
};

// A field of a file's packets of one stream ("v:0", "a:0": their "pts" or "size") in the
// order the file holds them, or an empty list when ffprobe could not read it.
QVector<qint64> packetFields(const QString &path, const QString &stream, const QString &field)
{
    QProcess ffprobe;
    ffprobe.start("ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries", "packet=" + field, "-of",
                              "csv=p=0", path});
    QVector<qint64> times;
    if (!ffprobe.waitForFinished(120000) || ffprobe.exitCode() != 0)
        return times;
    for (const QByteArray &line : ffprobe.readAllStandardOutput().split('\n')) {
        bool ok = false;
        const qint64 t = line.trimmed().toLongLong(&ok);
        if (ok)
            times.append(t);
    }
    return times;
}

// The times of a file's video packets in the order the file holds them.
QVector<qint64> videoPacketTimes(const QString &path)
{
    return packetFields(path, QStringLiteral("v:0"), QStringLiteral("pts"));
}

// The samples of sound a file holds (G.711: a byte each).
qint64 soundSamples(const QString &path)
{
    const QVector<qint64> sizes = packetFields(path, QStringLiteral("a:0"), QStringLiteral("size"));
    return std::accumulate(sizes.cbegin(), sizes.cend(), qint64(0));
}

calvanetest::Codec codecOf(bool h265)
{
    return h265 ? calvanetest::Codec::H265 : calvanetest::Codec::H264;
}

// A video frame (no key frame) of the given payload, numbered, at ms since the epoch.
QByteArray videoFrameAt(const QByteArray &payload, bool h265, qint64 ms, quint32 number)
{
    return calvanetest::makeFrame(R6_FRAME_VIDEO, payload, calvanetest::FrameTime{quint32(ms / 1000), quint32(ms % 1000) * 1000},
                                  320, 240, h265 ? R6_CODEC_H265 : R6_CODEC_H264, number);
}

// The times (seconds, of the file's own time line) of the pictures a file shows, in the
// order it holds them: those an edit list leaves to be decoded but not shown are left out.
QVector<double> shownPictureTimes(const QString &path)
{
    QProcess ffprobe;
    ffprobe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time,flags", "-of",
                              "csv=p=0", path});
    QVector<double> times;
    if (!ffprobe.waitForFinished(120000) || ffprobe.exitCode() != 0)
        return times;
    for (const QByteArray &line : ffprobe.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        bool ok = false;
        const double t = fields.value(0).toDouble(&ok);
        if (ok && !fields.value(1).contains('D'))
            times.append(t);
    }
    return times;
}

// The system's drives, with the mount table as it was when the guard was made.
class FrozenMountTable : public SystemDriveSource
{
public:
    FrozenMountTable() : m_table(SystemDriveSource::mountTable()) { DriveSource::setInstance(this); }
    ~FrozenMountTable() override { DriveSource::setInstance(nullptr); }
    QList<DriveEntry> mountTable() const override { return m_table; }

private:
    const QList<DriveEntry> m_table;
};

// A picture of the given size as a device frames it: a header whose payload fills the
// rest, the payload nothing a decoder could read (it is queued, never written).
QByteArray pictureOfSize(const QByteArray &model, int bytes)
{
    QByteArray frame(bytes, '\0');
    R6FrameHeader h = calvanetest::headerOf(model);
    h.uiDataLen = quint32(bytes - kR6FrameHeaderSize);
    std::memcpy(frame.data(), &h, sizeof h);
    return frame;
}

// Stops channels whose writers the clock holds: each stop waits for its writer, which
// goes on once all of them were asked to stop. False when some stop was not asked in time.
bool stopWhileHeld(GatedClock &gated, const QList<std::shared_ptr<StorageCh>> &channels)
{
    std::vector<std::thread> stoppers;
    for (const std::shared_ptr<StorageCh> &ch : channels)
        stoppers.emplace_back([ch] { ch->stop(); });
    const bool asked = QTest::qWaitFor([&] {
        return std::none_of(channels.cbegin(), channels.cend(),
                            [](const std::shared_ptr<StorageCh> &ch) { return ch->isRecording(); });
    }, 20000);
    gated.release();
    for (std::thread &t : stoppers)
        t.join();
    return asked;
}

enum JumpScene { WallClockJump, SetBackAfterAClockAhead, AudioStampedApart, SoundPause, BacklogAfterStall };

enum LetGoScene { NewFileAsked, CloseAsked, SilenceSeen };

// How a stream numbers its pictures: one by one, one by one but for the pictures of a
// step of its time that it lost, all alike, or by twos.
enum Numbering { OneByOne, LostInTheStep, AllAlike, ByTwo };

enum SameSecondScene {
    RestartInTheSecond,
    SetBackInTheFirstSecond,
    SetBackInASecondOthersFilled,
    RestartAfterTheOldestWent,
    NumberLeftFree
};

// How a key frame the file refuses comes: stamped before the picture before it, of a
// camera that switched to the other codec, or one no file takes (it holds no picture).
enum RefusedKey { StampedBack, OtherCodec, NoFileTakes };

// Where a writer's drive call takes long: in making its first file, in a rotation, or in
// a picture within its file.
enum LongCall { InFirstFile, InRotation, WithinAFile };

// Another writer on the drive that takes each new recording in a folder the moment it
// is made, before its maker can lock it: the kernel holds the maker's open of the new
// file (a fanotify permission event) while a file of the other writer's is renamed over
// the name, or while another local user (OtherUser) opens the new file and takes a lock
// on it, for the first `count` files made there. Names it took are left alone after,
// and locks it took are held until it goes.
class NameTaker
{
public:
    enum class Way { Rename, LockAsOtherUser };

    NameTaker(const QString &folder, int count, Way way = Way::Rename) : m_folder(folder), m_count(count), m_way(way)
    {
        if (way == Way::LockAsOtherUser && !startLocker())
            return;
        m_fd = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
        if (m_fd < 0)
            return;
        if (::fanotify_mark(m_fd, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD,
                            QFile::encodeName(folder).constData())
            != 0) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        // The other writer's files wait beside the folder, on the same filesystem: a
        // rename makes no open of its own, which this thread would have to answer itself.
        for (int i = 0; i < count; ++i) {
            QFile other(spare(i));
            if (!other.open(QIODevice::WriteOnly) || other.write("another writer's") != 16)
                return;
        }
        m_thread = std::thread([this] { answer(); });
    }
    ~NameTaker()
    {
        m_done.store(true);
        if (m_thread.joinable())
            m_thread.join();
        // Closing the group lets every open it still holds go on.
        if (m_fd >= 0)
            ::close(m_fd);
        // Closing its orders ends the other user, and its locks with it.
        if (m_orders >= 0)
            ::close(m_orders);
        if (m_reports >= 0)
            ::close(m_reports);
        m_locker.finish();
    }
    NameTaker(const NameTaker &) = delete;
    NameTaker &operator=(const NameTaker &) = delete;

    bool ok() const { return m_thread.joinable(); }
    QStringList taken() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_taken;
    }
    // New files it tried to take.
    int tried() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_tried;
    }
    // What the other user makes of the file name in the folder now: 'L' locked, 'o'
    // opened but refused a lock, 'n' not even opened.
    char otherUserTries(const QString &name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return lockAsOtherUser(name);
    }

private:
    QString spare(int i) const { return m_folder + QStringLiteral("/../.other%1").arg(i); }

    // The other user, who opens what it is told (a second name of the new file, in the
    // folder above, whose opens the group does not hold) and keeps a lock on it.
    bool startLocker()
    {
        int orders[2], reports[2];
        if (::pipe(orders) != 0)
            return false;
        if (::pipe(reports) != 0) {
            ::close(orders[0]);
            ::close(orders[1]);
            return false;
        }
        const bool started = m_locker.start([orders, reports](int ready) {
            ::close(orders[1]);
            ::close(reports[0]);
            if (::write(ready, "r", 1) != 1)
                return 3;
            char path[4096];
            for (;;) {
                ssize_t n = ::read(orders[0], path, sizeof path - 1);
                if (n <= 0)
                    return 0;
                path[n] = 0;
                const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
                const char *report = fd < 0 ? "n" : ::flock(fd, LOCK_SH | LOCK_NB) == 0 ? "L" : "o";
                if (::write(reports[1], report, 1) != 1)
                    return 4;
            }
        });
        ::close(orders[0]);
        ::close(reports[1]);
        m_orders = orders[1];
        m_reports = reports[0];
        return started && m_locker.waitReady();
    }
    // The other user's try at the file name in the folder, as otherUserTries tells it.
    char lockAsOtherUser(const QString &name)
    {
        const QByteArray peek = QFile::encodeName(m_folder + "/../.peek");
        ::unlink(peek.constData());
        if (::link(QFile::encodeName(m_folder + "/" + name).constData(), peek.constData()) != 0)
            return 0;
        char report = 0;
        pollfd p{m_reports, POLLIN, 0};
        if (::write(m_orders, peek.constData(), size_t(peek.size())) != peek.size() || ::poll(&p, 1, 60000) != 1
            || ::read(m_reports, &report, 1) != 1)
            report = 0;
        ::unlink(peek.constData());
        return report;
    }

    void answer()
    {
        alignas(fanotify_event_metadata) char buffer[4096];
        while (!m_done.load()) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) != 1)
                continue;
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            auto *event = reinterpret_cast<fanotify_event_metadata *>(buffer);
            for (ssize_t left = n; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                if (event->fd < 0)
                    continue;
                const QString name = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(event->fd))).fileName();
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    if (name.endsWith(".mp4") && !m_seen.contains(name) && m_tried < m_count) {
                        ++m_tried;
                        if (m_way == Way::LockAsOtherUser) {
                            if (lockAsOtherUser(name) == 'L')
                                m_taken.append(name);
                        } else if (::rename(QFile::encodeName(spare(m_taken.size())).constData(),
                                            QFile::encodeName(m_folder + "/" + name).constData())
                                   == 0) {
                            m_taken.append(name);
                        }
                    }
                    m_seen.insert(name);
                }
                fanotify_response response{event->fd, FAN_ALLOW};
                (void)!::write(m_fd, &response, sizeof response);
                ::close(event->fd);
            }
        }
    }

    const QString m_folder;
    const int m_count;
    const Way m_way;
    OtherUser m_locker;
    int m_orders = -1;    // to the other user: what to lock
    int m_reports = -1;   // from it: whether it did
    int m_fd = -1;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    QStringList m_taken;
    int m_tried = 0;
    QSet<QString> m_seen;
};

// Runs a call of a channel on a thread of its own, doing `meanwhile` while it waits;
// false when it did not return while the drive was frozen (the drive is thawed then, so
// that it does).
bool returnsWhileFrozen(FsFreeze &freeze, const std::function<void()> &call, const std::function<void()> &meanwhile)
{
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        call();
        returned = true;
    });
    const bool inTime = QTest::qWaitFor([&] {
        meanwhile();
        return returned.load();
    }, 20000);
    const bool frozen = freeze.isFrozen();
    if (!inTime)
        freeze.thaw();
    caller.join();
    return inTime && frozen;
}

// Whether another client, asking through an open file of its own, finds the file locked.
bool lockedForOthers(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

} // namespace

// One recording channel fed with a real H.264 sequence through a test live session,
// under a clock the test moves.
class TestStorageCh : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempProgramDir> program;   // the database keeps what drives were chosen
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ScopedFakeClock> clock;
    std::unique_ptr<RecTest::Sources> sources;
    ChannelFeed feed;
    QString root;

    static QString kSerial() { return QStringLiteral("NVR1"); }

    // Owned as a strategy owns its channels: a writer held by its drive may be let go.
    std::shared_ptr<StorageCh> makeChannel(int fileDuration = 600, bool audio = true)
    {
        auto ch = std::make_shared<StorageCh>(kSerial(), 2);
        StrategyInfo info;
        info.fileDuration = fileDuration;
        info.saveAudio = audio;
        ch->setStrategyInfo(info);
        ch->setRootPath(root);
        // The tests step frame by frame: each frame wakes the writer.
        ch->setFramesPerWake(1);
        return ch;
    }

    // Hands a frame to the channel's live session and waits until the writer dealt with it.
    bool push(StorageCh &ch, const QByteArray &frame)
    {
        const qint64 before = ch.handledFrames();
        if (!RecTest::deliver(kSerial(), 2, frame))
            return false;
        QElapsedTimer waited;
        waited.start();
        while (ch.handledFrames() == before) {
            if (waited.elapsed() > 10000)
                return false;
            QThread::msleep(1);
        }
        return true;
    }

    // Has the started channel's writer take ten pictures 40 ms apart, then holds it in the
    // next, as a drive that does not answer would, a moment after it took it; `next` is
    // the picture after that one. False when it did not come to that.
    bool writerHeldInAPicture(GatedClock &gated, StorageCh &ch, int *next)
    {
        for (*next = 0; *next < 10; ++*next) {
            if (!push(ch, feed.picture(*next)))
                return false;
            gated.advance(40);
        }
        gated.hold();
        if (!RecTest::deliver(kSerial(), 2, feed.picture((*next)++)))
            return false;
        return QTest::qWaitFor([&gated] { return gated.waiting() > 0; }, 10000);
    }

    // Feeds pictures 40 ms apart (a key frame every 25), numbered from `from`.
    bool feedPictures(StorageCh &ch, int from, int count)
    {
        for (int i = from; i < from + count; ++i) {
            if (!push(ch, feed.video(i % 25 == 0)))
                return false;
            (*clock)->advance(40);
        }
        return true;
    }

    // Two drives a channel records on, both chosen: a small ext4 disk mounted at
    // dir/f (the test freezes it) and the folder other/ of the test's drive, where the
    // channel goes next. Null, with why not, where the machine refuses.
    std::unique_ptr<LoopDisk> twoDrives(QString *whyNot)
    {
        auto disk = std::make_unique<LoopDisk>(dir->filePath("frozen.img"), 16 << 20);
        const QString mountPoint = dir->filePath("f");
        if (disk->attachAndMount(mountPoint, whyNot).isEmpty() || !QDir().mkpath(root + "other/"))
            return nullptr;
        RecordingDrives::choose({mountPoint + "/", root + "other/"});
        return disk;
    }

    // A memory filesystem of the test's own as the channel's drive, where another user
    // makes and the writer lists many entries fast; null, with why not, where the machine
    // refuses (or the test cannot act as another user).
    std::unique_ptr<TmpfsMount> driveForOthers(QString *whyNot)
    {
        *whyNot = QStringLiteral("needs root, to act as another user");
        if (::geteuid() != 0)
            return nullptr;
        auto disk = std::make_unique<TmpfsMount>(dir->filePath("t"), 64 << 20);
        *whyNot = QStringLiteral("mounting a tmpfs was refused");
        if (!disk->ok())
            return nullptr;
        root = dir->filePath("t") + "/";
        RecordingDrives::choose({root});
        return disk;
    }
    // The day folder made for another user to write in, opened for it to write through;
    // -1 when it cannot be.
    static int openForOthers(const QString &day)
    {
        if (!QDir().mkpath(day) || ::chmod(QFile::encodeName(day).constData(), 0777) != 0)
            return -1;
        return ::open(QFile::encodeName(day).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }

    // Waits until every writer of the earlier tests, those let go while their drive held
    // them included, has ended and given back what it held of the engine's budget.
    static bool writersOfEarlierTestsEnded()
    {
        return QTest::qWaitFor([] { return StorageCh::runningWriters() == 0; }, 20000);
    }

    static double probedSeconds(const QString &path)
    {
        QString error;
        return calvanetest::probe(path, &error).value("format").toObject().value("duration").toString().toDouble();
    }

    // The channel recorded on the test's drive by a strategy of the engine, and the day
    // search of day and of the day after.
    bool searchBothDays(StorageManage *engine, const QDate &day, QList<OrvexClient_SearchRecord_Param> *dayBefore,
                        QList<OrvexClient_SearchRecord_Param> *newDay)
    {
        StrategyInfo info;
        info.name = "Midnight";
        info.DiskPartition = root;
        const QDate next = day.addDays(1);
        return engine->addStrategy(info) && engine->addChannel("Midnight", kSerial(), 2)
               && engine->searchDayRecords(kSerial(), 2, day.year(), day.month(), day.day(), dayBefore)
               && engine->searchDayRecords(kSerial(), 2, next.year(), next.month(), next.day(), newDay);
    }

    QString dayFolder(const QDate &d) const
    {
        return QStringLiteral("ClientStorageRecords/192.168.1.20_CH_2/") + d.toString("yyyyMMdd") + "/";
    }

    // The spans the day search finds for the test's channel on that day (seconds since
    // the epoch); {-1, -1} alone when the engine could not search.
    QList<QPair<qint64, qint64>> searchedSpans(const QDate &day)
    {
        StorageManage *engine = StorageManage::instance();
        const auto noEngine = qScopeGuard([] { StorageManage::destroyInstance(); });
        StrategyInfo info;
        info.name = "Searched";
        info.DiskPartition = root;
        QList<OrvexClient_SearchRecord_Param> found;
        if (!engine->addStrategy(info) || !engine->addChannel("Searched", kSerial(), 2)
            || !engine->searchDayRecords(kSerial(), 2, day.year(), day.month(), day.day(), &found))
            return {{-1, -1}};
        QList<QPair<qint64, qint64>> spans;
        for (const OrvexClient_SearchRecord_Param &record : qAsConst(found))
            spans.append({qint64(record.startTime), qint64(record.endTime)});
        return spans;
    }

private slots:
    void initTestCase() { QVERIFY2(feed.valid(), "ffmpeg made no test clip"); }

    void init()
    {
        program = std::make_unique<TempProgramDir>();
        ClientDb::open();
        dir = std::make_unique<QTemporaryDir>();
        root = dir->path() + "/";
        RecordingDrives::choose({root});
        clock = std::make_unique<ScopedFakeClock>(QDateTime(QDate(2024, 3, 4), QTime(8, 0, 0)));
        sources = std::make_unique<RecTest::Sources>();
        RecTest::addDevice(kSerial(), QStringLiteral("192.168.1.20"), 2);
    }
    void cleanup()
    {
        sources.reset();
        clock.reset();
        dir.reset();
        ClientDb::close();
        program.reset();
    }

    void filter_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<bool>("audioOn");
        QTest::addColumn<bool>("kept");
        auto typed = [this](quint32 type) { return feed.video(false, type); };
        QByteArray badStart = feed.video(true);
        badStart[3] = 0;
        QByteArray empty = feed.video(true).left(36);
        {
            R6FrameHeader h = calvanetest::headerOf(empty);
            h.uiDataLen = 0;
            std::memcpy(empty.data(), &h, sizeof h);
        }
        QTest::newRow("key 1") << feed.video(true) << true << true;
        QTest::newRow("video 9") << feed.video(false) << true << true;
        QTest::newRow("sub key 18") << typed(18) << true << true;
        QTest::newRow("sub video 19") << typed(19) << true << true;
        QTest::newRow("audio, audio on") << feed.audio() << true << true;
        QTest::newRow("audio, audio off") << feed.audio() << false << false;
        QTest::newRow("video, audio off") << feed.video(false) << false << true;
        QTest::newRow("161") << typed(161) << true << false;
        QTest::newRow("smart rules 27") << typed(27) << true << false;
        QTest::newRow("smart results 28") << typed(28) << true << false;
        QTest::newRow("empty payload") << empty << true << false;
        QTest::newRow("wrong start id") << badStart << true << false;
        QTest::newRow("shorter than a header") << feed.video(true).left(20) << true << false;
        QTest::newRow("payload cut short") << feed.video(true).chopped(10) << true << false;
    }
    void filter()
    {
        QFETCH(QByteArray, frame);
        QFETCH(bool, audioOn);
        QFETCH(bool, kept);
        auto ch = makeChannel(600, audioOn);
        ch->enqueueFrame(frame.constData(), frame.size());
        QCOMPARE(ch->queuedFrames(), kept ? 1 : 0);
    }

    void queueHoldsThirtyOne()
    {
        auto ch = makeChannel();
        const QByteArray frame = feed.video(false);
        for (int i = 0; i < 40; ++i)
            ch->enqueueFrame(frame.constData(), frame.size());
        QCOMPARE(ch->queuedFrames(), StorageCh::kQueueLimit);
    }

    // The queue counts bytes as well as frames: what a 4K camera at 16 Mbit/s sends
    // waits as it did by the frame counts alone, larger pictures wait only as far as
    // their bytes allow, and a picture larger than any limit still finds an empty queue.
    void queueIsBoundedInBytes_data()
    {
        QTest::addColumn<bool>("taking");      // a writer working off a backlog, not one its drive holds
        QTest::addColumn<int>("firstBytes");   // the first frame (a key frame)
        QTest::addColumn<int>("bytes");        // each frame after it
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("queued");       // frames that wait, or -1: as many as kBytes allow
        QTest::addColumn<qint64>("limitBytes");
        const int ordinary = 16000000 / 8 / 25;   // 16 Mbit/s, 25 pictures a second
        QTest::newRow("16 Mbit/s for a writer its drive holds") << false << (1 << 20) << ordinary << 40
                                                                << int(StorageCh::kQueueLimit) << StorageCh::kQueueBytes;
        QTest::newRow("16 Mbit/s backlog") << true << (1 << 20) << ordinary << 450 << int(StorageCh::kBacklogLimit)
                                           << StorageCh::kBacklogBytes;
        QTest::newRow("2 MiB pictures for a writer its drive holds") << false << (2 << 20) << (2 << 20) << 40 << -1
                                                                     << StorageCh::kQueueBytes;
        QTest::newRow("2 MiB pictures backlog") << true << (2 << 20) << (2 << 20) << 40 << -1 << StorageCh::kBacklogBytes;
        QTest::newRow("16 MiB pictures for a writer its drive holds") << false << (16 << 20) << (16 << 20) << 3 << 1
                                                                      << qint64(16 << 20);
    }
    void queueIsBoundedInBytes()
    {
        QFETCH(bool, taking);
        QFETCH(int, firstBytes);
        QFETCH(int, bytes);
        QFETCH(int, frames);
        QFETCH(int, queued);
        QFETCH(qint64, limitBytes);
        QVERIFY(writersOfEarlierTestsEnded());
        const qint64 before = QueueBudget::engine().used();
        GatedClock gated((*clock)->now());
        orvex::Clock::setInstance(&gated);
        const auto restore = qScopeGuard([this] { orvex::Clock::setInstance(&clock->clock()); });
        auto ch = makeChannel(600, false);
        const auto openGate = qScopeGuard([&gated] { gated.release(); });
        // A check that fails leaves no writer held.
        const auto stopHeld = qScopeGuard([&] {
            if (ch && ch->isRecording())
                stopWhileHeld(gated, {ch});
        });
        if (taking) {
            QVERIFY(ch->start());
            int next = 0;
            QVERIFY(writerHeldInAPicture(gated, *ch, &next));
        }
        // The frame the writer is in counts against the engine until it is written, as do
        // the frames of writers other tests let go that are still held.
        const qint64 inWriting = QueueBudget::engine().used();
        const QByteArray first = pictureOfSize(feed.video(true), firstBytes);
        const QByteArray frame = pictureOfSize(feed.video(false), bytes);
        ch->enqueueFrame(first.constData(), first.size());
        for (int i = 1; i < frames; ++i)
            ch->enqueueFrame(frame.constData(), frame.size());
        if (queued >= 0) {
            QCOMPARE(ch->queuedFrames(), queued);
            QCOMPARE(ch->queuedBytes(), firstBytes + qint64(queued - 1) * bytes);
        } else {
            // Full: the next frame would pass the limit.
            QVERIFY2(ch->queuedBytes() <= limitBytes && ch->queuedBytes() + bytes > limitBytes,
                     qPrintable(QString::number(ch->queuedBytes())));
            QCOMPARE(ch->queuedBytes(), qint64(ch->queuedFrames()) * bytes);
        }
        QVERIFY(ch->queuedBytes() <= limitBytes);
        QCOMPARE(QueueBudget::engine().used(), inWriting + ch->queuedBytes());
        if (taking)
            QVERIFY(stopWhileHeld(gated, {ch}));
        ch.reset();
        // A writer let go gives back the frames in its hands once it goes on.
        QTRY_COMPARE_WITH_TIMEOUT(QueueBudget::engine().used(), before, 20000);
    }

    // All channels' waiting frames share one budget: channels that each hold no more than
    // their own backlog's bytes hold no more together than the engine's.
    void engineBudgetBoundsAllChannels()
    {
        GatedClock gated((*clock)->now());
        orvex::Clock::setInstance(&gated);
        const auto restore = qScopeGuard([this] { orvex::Clock::setInstance(&clock->clock()); });
        const auto openGate = qScopeGuard([&gated] { gated.release(); });
        const qint64 limit = QueueBudget::engine().limit();
        QVERIFY(writersOfEarlierTestsEnded());
        const qint64 before = QueueBudget::engine().used();
        const int count = int(limit / StorageCh::kBacklogBytes) + 2;
        const int bytes = 2 << 20;
        const QByteArray frame = pictureOfSize(feed.video(false), bytes);
        QList<std::shared_ptr<StorageCh>> channels;
        const auto stopHeld = qScopeGuard([&] { stopWhileHeld(gated, channels); });
        // Their writers held in opening their first files: they count as taking frames.
        gated.hold();
        for (int i = 0; i < count; ++i) {
            const QString serial = QStringLiteral("NVR%1").arg(10 + i);
            RecTest::addDevice(serial, QStringLiteral("192.168.1.%1").arg(30 + i), 2);
            auto ch = std::make_shared<StorageCh>(serial, 2);
            StrategyInfo info;
            info.saveAudio = false;
            ch->setStrategyInfo(info);
            ch->setRootPath(root);
            QVERIFY(ch->start());
            channels.append(ch);
        }
        QTRY_COMPARE_WITH_TIMEOUT(gated.waiting(), count, 10000);
        qint64 queued = 0;
        for (const std::shared_ptr<StorageCh> &ch : qAsConst(channels)) {
            for (int i = 0; i < int(StorageCh::kBacklogBytes / bytes) + 5; ++i)
                ch->enqueueFrame(frame.constData(), frame.size());
            QVERIFY(ch->queuedBytes() <= StorageCh::kBacklogBytes);
            queued += ch->queuedBytes();
        }
        QCOMPARE(QueueBudget::engine().used(), before + queued);
        QVERIFY2(before + queued <= limit && before + queued + bytes > limit, qPrintable(QString::number(queued)));
        // The last channels got less than their own bound allows.
        QVERIFY(channels.last()->queuedBytes() + bytes <= StorageCh::kBacklogBytes);
        QVERIFY(stopWhileHeld(gated, channels));
        channels.clear();
        // Writers let go give back what they hold once they go on, each in its own time.
        QTRY_COMPARE_WITH_TIMEOUT(QueueBudget::engine().used(), before, 20000);
    }

    // A batch of large frames leaves no more than kSpareBytes of buffers behind for the
    // frames to come.
    void spareBuffersAreBoundedInBytes()
    {
        GatedClock gated((*clock)->now());
        orvex::Clock::setInstance(&gated);
        const auto restore = qScopeGuard([this] { orvex::Clock::setInstance(&clock->clock()); });
        const auto openGate = qScopeGuard([&gated] { gated.release(); });
        QVERIFY(writersOfEarlierTestsEnded());
        // No file can be opened there: the writer takes the frames and writes none.
        auto ch = makeChannel(600, false);
        ch->setRootPath(dir->filePath("absent") + "/");
        const auto stopCh = qScopeGuard([&] { ch->stop(); });
        QVERIFY(ch->start());
        QTRY_VERIFY_WITH_TIMEOUT(ch->writerWaits(), 10000);
        const QByteArray frame = pictureOfSize(feed.video(false), 900 << 10);
        const qint64 before = QueueBudget::engine().used();
        gated.hold();
        ch->enqueueFrame(frame.constData(), frame.size());
        QTRY_VERIFY_WITH_TIMEOUT(gated.waiting() > 0, 10000);
        for (int i = 0; i < 8; ++i)
            ch->enqueueFrame(frame.constData(), frame.size());
        gated.release();
        QTRY_COMPARE_WITH_TIMEOUT(ch->handledFrames(), qint64(9), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(ch->writerWaits(), 10000);
        QVERIFY2(ch->spareBufferBytes() > 0 && ch->spareBufferBytes() <= qint64(StorageCh::kSpareBytes),
                 qPrintable(QString::number(ch->spareBufferBytes())));
        ch->stop();
        QCOMPARE(QueueBudget::engine().used(), before);
    }

    // A channel that joins a stream others hold is handed the stream's last group at once,
    // before the live frames: 20 s of pictures and sound of a camera whose key frames are
    // that far apart, stamped back from now. Its writer held in its first frame meanwhile,
    // the queue takes the whole group beside its limits, and the live frames behind it,
    // dropping nothing; the file holds every picture.
    void aJoiningChannelTakesTheStreamsLastGroupWhole()
    {
        GatedClock gated((*clock)->now());
        orvex::Clock::setInstance(&gated);
        const auto restore = qScopeGuard([this] { orvex::Clock::setInstance(&clock->clock()); });
        // The channel asks for the group when it opens its stream.
        static std::atomic<bool> asked{false};
        asked = false;
        RecordingSources::setLiveStreams(
            [](const StreamOpenParam &param) {
                asked = param.lastGroup;
                return RecTest::openLive(param);
            },
            &RecTest::closeLive);
        const auto restoreSources = qScopeGuard([] { RecordingSources::setLiveStreams(&RecTest::openLive, &RecTest::closeLive); });
        auto ch = makeChannel(600, true);
        const auto stopCh = qScopeGuard([&] { ch->stop(); });
        const auto openGate = qScopeGuard([&gated] { gated.release(); });
        QVERIFY(ch->start());
        QVERIFY(asked);
        QTRY_VERIFY_WITH_TIMEOUT(ch->writerWaits(), 10000);
        StreamSession *session = RecTest::sessionOf(kSerial(), 2);
        QVERIFY(session);
        const qint64 nowMs = gated.now().toMSecsSinceEpoch();
        QList<QByteArray> group;
        for (int i = 0; i < 500; ++i) {
            const qint64 ms = nowMs - 20000 + i * 40;
            const calvanetest::FrameTime t{quint32(ms / 1000), quint32(ms % 1000) * 1000};
            group << calvanetest::makeVideoFrame(feed.units.at(i % feed.units.size()), t, calvanetest::Codec::H264, 320,
                                                 240);
            group << calvanetest::makeAudioFrame(calvanetest::audioBlock(0), t);
        }
        auto hand = [&](const QByteArray &frame, int dataType) {
            session->callback(0, dataType, 2u << 16, const_cast<char *>(frame.constData()), frame.size(), session->user);
        };
        gated.hold();
        hand(group.first(), kStreamDataGroupFrame);
        QTRY_VERIFY_WITH_TIMEOUT(gated.waiting() > 0, 10000);
        for (int i = 1; i < group.size(); ++i)
            hand(group.at(i), kStreamDataGroupFrame);
        const int live = StorageCh::kQueueLimit - 1;
        for (int i = 0; i < live; ++i)
            hand(feed.picture(i), kStreamDataFrame);
        // All of them wait but the one the writer is held in.
        QCOMPARE(ch->queuedFrames(), group.size() + live - 1);
        gated.release();
        QTRY_COMPARE_WITH_TIMEOUT(ch->handledFrames(), qint64(group.size() + live), 60000);
        ch->stop();
        QCOMPARE(filesBelow(root).size(), 1);
        QString error;
        const QJsonObject probe = calvanetest::probe(root + filesBelow(root).first(), &error);
        QVERIFY2(!probe.isEmpty(), qPrintable(error));
        int pictures = -1;
        for (const QJsonValue &v : probe.value("streams").toArray()) {
            if (v.toObject().value("codec_type").toString() == "video")
                pictures = v.toObject().value("nb_read_packets").toString().toInt();
        }
        QCOMPARE(pictures, group.size() / 2 + live);
    }

    // A file is named after its first picture's own time where that lies a moment
    // before now: a recording that joins a pane's stream begins at the group the stream
    // kept, whose key frame came up to 30 s before, and shows on the time line when its
    // pictures were taken. Names still follow past the channel's own files, and a time
    // of no live time line (or ahead of the clock) names the file after now.
    void aFileIsNamedAfterItsFirstPicture_data()
    {
        QTest::addColumn<int>("firstPictureMs");   // its own time against the clock's
        QTest::addColumn<bool>("group");           // handed as the stream's kept group
        QTest::addColumn<QString>("earlierRun");   // a file of the channel there before, or none
        QTest::addColumn<QString>("name");
        QTest::addColumn<QTime>("clockAt");        // the clock's time of day as it begins
        // The stream's first key frame comes this long after the recording began, pictures
        // of the group it began within before it (the clock runs on meanwhile).
        QTest::addColumn<int>("keyAfterMs");
        // That earlier file holds this many seconds of pictures (0: none).
        QTest::addColumn<int>("earlierSeconds");
        // A key frame that no file takes (it lacks its parameter sets) comes this long
        // before the stream's first key frame, pictures after it (0: none).
        QTest::addColumn<int>("leftOutKeyMs");
        const QTime eight(8, 0, 0);
        QTest::newRow("a join with a group 20 s old") << -20000 << true << QString() << "075940.mp4" << eight << 0 << 0 << 0;
        QTest::newRow("a join with a group 31 s old") << -31000 << true << QString() << "075929.mp4" << eight << 0 << 0 << 0;
        QTest::newRow("a start, its key frame now") << 0 << false << QString() << "080000.mp4" << eight << 0 << 0 << 0;
        QTest::newRow("a stream 1.5 s behind the clock") << -1500 << false << QString() << "075958.mp4" << eight << 0 << 0 << 0;
        QTest::newRow("a stream 1.5 s ahead of the clock") << 1500 << false << QString() << "080000.mp4" << eight << 0 << 0 << 0;
        QTest::newRow("no live time line: an hour old") << -3600000 << false << QString() << "080000.mp4" << eight << 0 << 0 << 0;
        QTest::newRow("a join after an earlier run's file within the group")
            << -20000 << true << QStringLiteral("075950.mp4") << "075950.1.mp4" << eight << 0 << 0 << 0;
        // A file begun just after midnight at a key frame of the day before:
        // aRecordingBegunAfterMidnightShowsFromIt.
        // A recording begun before its stream's first key frame (a camera with key frames
        // up to 20 s apart, a session begun within a group, a recording switched on while
        // the pane showing the stream waits for its first key frame, which has kept no
        // group to hand it) begins its file at that key frame, named after it.
        QTest::newRow("the first key frame 3 s after the recording began")
            << 0 << false << QString() << "080003.mp4" << eight << 3000 << 0 << 0;
        QTest::newRow("the first key frame 20 s after the recording began")
            << 0 << false << QString() << "080020.mp4" << eight << 20000 << 0 << 0;
        QTest::newRow("switched on while the pane waits 17 s for its first key frame")
            << 0 << false << QString() << "080017.mp4" << eight << 17000 << 0 << 0;
        // A file is never named before the end of the channel's latest file: the pictures
        // of both lie on one time line, and a name before that end would sort the new file
        // into the one before it.
        QTest::newRow("a join after an earlier run's 8-s file within the group")
            << -20000 << true << QStringLiteral("075945.mp4") << "075953.mp4" << eight << 0 << 8 << 0;
        // A file opened at a key frame it left out (no parameter sets) and given its first
        // picture at a later key frame is named after that one, within a second.
        QTest::newRow("its first key frame left out, the next 2 s later")
            << 0 << false << QString() << "080002.mp4" << eight << 0 << 0 << 2000;
        QTest::newRow("its first key frame left out, the next 1 s later")
            << 0 << false << QString() << "080000.mp4" << eight << 0 << 0 << 1000;
    }

    void aFileIsNamedAfterItsFirstPicture()
    {
        QFETCH(int, firstPictureMs);
        QFETCH(bool, group);
        QFETCH(QString, earlierRun);
        QFETCH(QString, name);
        QFETCH(QTime, clockAt);
        QFETCH(int, keyAfterMs);
        QFETCH(int, earlierSeconds);
        QFETCH(int, leftOutKeyMs);
        (*clock)->setNow(QDateTime(QDate(2024, 3, 4), clockAt));
        const QString day = root + dayFolder(QDate(2024, 3, 4));
        if (!earlierRun.isEmpty()) {
            QVERIFY(QDir().mkpath(day));
            if (earlierSeconds > 0) {
                QVector<calvanetest::AccessUnit> pictures;
                while (pictures.size() < earlierSeconds * 25)
                    pictures += feed.units;
                calvanetest::RecordingParams params;
                params.audio = false;
                const QDateTime start(QDate(2024, 3, 4), QTime::fromString(earlierRun.left(6), "hhmmss"));
                params.start = {quint32(start.toSecsSinceEpoch()), 0};
                QVERIFY(calvanetest::writeRecording(day + earlierRun, pictures.mid(0, earlierSeconds * 25), params));
            } else {
                QVERIFY(QFile(day + earlierRun).open(QIODevice::WriteOnly));
            }
        }
        auto ch = makeChannel();
        const auto stopCh = qScopeGuard([&] { ch->stop(); });
        QVERIFY(ch->start());
        QTRY_VERIFY_WITH_TIMEOUT(ch->writerWaits(), 10000);
        StreamSession *session = RecTest::sessionOf(kSerial(), 2);
        QVERIFY(session);
        qint64 handed = ch->handledFrames();
        // The pictures before the first key frame refer to one the recording never had.
        for (int ms = 0; ms < keyAfterMs; ms += 200) {
            const qint64 at = (*clock)->now().toMSecsSinceEpoch();
            QByteArray frame = calvanetest::makeVideoFrame(feed.deltaUnit, {quint32(at / 1000), quint32(at % 1000) * 1000},
                                                           calvanetest::Codec::H264, 320, 240);
            session->callback(0, kStreamDataFrame, 2u << 16, frame.data(), frame.size(), session->user);
            ++handed;
            QTRY_COMPARE_WITH_TIMEOUT(ch->handledFrames(), handed, 10000);
            QVERIFY(ch->currentFilePath().isEmpty());
            (*clock)->advance(200);
        }
        if (leftOutKeyMs > 0) {
            // The key frame's slices alone, then pictures that refer to it.
            const QByteArray &unit = feed.keyUnit.data;
            const int slices = unit.indexOf(QByteArray("\x00\x00\x01\x65", 4));
            QVERIFY(slices > 0);
            const calvanetest::AccessUnit bare{unit.mid(slices), true};
            for (int ms = 0; ms < leftOutKeyMs; ms += 200) {
                const qint64 at = (*clock)->now().toMSecsSinceEpoch();
                QByteArray frame = calvanetest::makeVideoFrame(ms == 0 ? bare : feed.deltaUnit,
                                                               {quint32(at / 1000), quint32(at % 1000) * 1000},
                                                               calvanetest::Codec::H264, 320, 240);
                session->callback(0, kStreamDataFrame, 2u << 16, frame.data(), frame.size(), session->user);
                ++handed;
                QTRY_COMPARE_WITH_TIMEOUT(ch->handledFrames(), handed, 10000);
                (*clock)->advance(200);
            }
        }
        const qint64 firstMs = (*clock)->now().toMSecsSinceEpoch() + firstPictureMs;
        for (int i = 0; i < 10; ++i) {
            const qint64 ms = firstMs + i * 40;
            QByteArray frame = calvanetest::makeVideoFrame(feed.units.at(i), {quint32(ms / 1000), quint32(ms % 1000) * 1000},
                                                           calvanetest::Codec::H264, 320, 240);
            session->callback(0, group ? kStreamDataGroupFrame : kStreamDataFrame, 2u << 16, frame.data(), frame.size(),
                              session->user);
        }
        QTRY_COMPARE_WITH_TIMEOUT(ch->handledFrames(), handed + 10, 10000);
        QCOMPARE(QFileInfo(ch->currentFilePath()).fileName(), name);
        ch->stop();
        QStringList files{dayFolder(QDate(2024, 3, 4)) + name};
        if (!earlierRun.isEmpty())
            files.append(dayFolder(QDate(2024, 3, 4)) + earlierRun);
        files.sort();
        QCOMPARE(filesBelow(root), files);
        // The file begins with the first picture: what the name says is when it was taken.
        const QVector<qint64> times = videoPacketTimes(root + dayFolder(QDate(2024, 3, 4)) + name);
        QCOMPARE(times.size(), 10);
        QCOMPARE(times.first(), qint64(0));
    }

    void recordsVideoAndAudio_data()
    {
        QTest::addColumn<bool>("audio");
        QTest::newRow("audio on") << true;
        QTest::newRow("audio off") << false;
    }
    void recordsVideoAndAudio()
    {
        QFETCH(bool, audio);
        auto ch = makeChannel(600, audio);
        QVERIFY(ch->start());
        QVERIFY(ch->isRecording());
        for (int i = 0; i < 50; ++i) {
            QVERIFY(push(*ch, feed.video(i % 25 == 0)));
            if (audio) {
                QVERIFY(push(*ch, feed.audio()));
            } else {
                QVERIFY(RecTest::deliver(kSerial(), 2, feed.audio()));
                QCOMPARE(ch->queuedFrames(), 0);
            }
            (*clock)->advance(40);
        }
        // No clean-up, of this client or another, takes the file while it is written.
        const QString written = ch->currentFilePath();
        QVERIFY(lockedForOthers(written));
        ch->stop();
        QVERIFY(!ch->isRecording());
        QVERIFY(!lockedForOthers(written));
        QCOMPARE(filesBelow(root), QStringList{dayFolder(QDate(2024, 3, 4)) + "080000.mp4"});
        QString error;
        const QJsonObject probe = calvanetest::probe(root + filesBelow(root).first(), &error);
        QVERIFY2(!probe.isEmpty(), qPrintable(error));
        QStringList kinds;
        for (const QJsonValue &s : probe.value("streams").toArray())
            kinds.append(s.toObject().value("codec_type").toString());
        QCOMPARE(kinds, audio ? (QStringList{"video", "audio"}) : QStringList{"video"});
        QCOMPARE(RecTest::live().closed, 1);
    }

    void rotatesAfterTheFileLengthNotAtIt()
    {
        auto ch = makeChannel(600);
        QVERIFY(ch->start());
        QVERIFY(push(*ch, feed.video(true)));
        // A picture every 4 s (a stream never silent for longer, by its arrival nor by
        // its own times), then every 40 ms.
        for (int i = 0; i < 149; ++i) {
            (*clock)->advance(StorageCh::kStallSeconds * 1000);
            const qint64 ms = (*clock)->now().toMSecsSinceEpoch();
            QVERIFY(push(*ch, calvanetest::makeVideoFrame(feed.deltaUnit, {quint32(ms / 1000), quint32(ms % 1000) * 1000},
                                                          calvanetest::Codec::H264, 320, 240)));
        }
        for (int i = 0; i < 100; ++i) {
            (*clock)->advance(40);
            QVERIFY(push(*ch, feed.video(i == 99)));   // 600 s: not yet
        }
        (*clock)->advance(1000);
        QVERIFY(push(*ch, feed.video(false)));     // 601 s, but no key frame
        QCOMPARE(filesBelow(root).size(), 1);
        QVERIFY(push(*ch, feed.video(true)));      // the first key frame after 600 s
        QCOMPARE(QFileInfo(ch->currentFilePath()).fileName(), QStringLiteral("081001.mp4"));
        QVERIFY(!lockedForOthers(root + dayFolder(QDate(2024, 3, 4)) + "080000.mp4"));
        QVERIFY(lockedForOthers(ch->currentFilePath()));
        ch->stop();
        QCOMPARE(filesBelow(root), (QStringList{dayFolder(QDate(2024, 3, 4)) + "080000.mp4",
                                                dayFolder(QDate(2024, 3, 4)) + "081001.mp4"}));
    }

    // A file begun because the one before is due (its length reached) is named after its
    // first picture, as every file is: a stream whose pictures run 1.5 s or 3 s behind the
    // clock (the time they took on the way, a busy client working off its backlog) names it
    // that much before the clock's reading as its key frame comes.
    void aFileBegunForItsLengthIsNamedAfterItsFirstPicture_data()
    {
        QTest::addColumn<int>("behindMs");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("pictures 1.5 s behind the clock") << 1500 << "075958.mp4" << "080009.mp4";
        QTest::newRow("pictures 3 s behind the clock") << 3000 << "075957.mp4" << "080008.mp4";
    }
    void aFileBegunForItsLengthIsNamedAfterItsFirstPicture()
    {
        QFETCH(int, behindMs);
        QFETCH(QString, first);
        QFETCH(QString, second);
        // Files of 10 s, a key frame every second, 15 s of pictures.
        auto ch = makeChannel(10, false);
        const auto stopCh = qScopeGuard([&] { ch->stop(); });
        QVERIFY(ch->start());
        QTRY_VERIFY_WITH_TIMEOUT(ch->writerWaits(), 10000);
        for (int i = 0; i < 15 * 25; ++i) {
            const qint64 ms = (*clock)->now().toMSecsSinceEpoch() - behindMs;
            QVERIFY(push(*ch, feed.numbered(i % 25 == 0, quint32(i + 1), {quint32(ms / 1000), quint32(ms % 1000) * 1000})));
            (*clock)->advance(40);
        }
        ch->stop();
        QCOMPARE(filesBelow(root), (QStringList{dayFolder(QDate(2024, 3, 4)) + first, dayFolder(QDate(2024, 3, 4)) + second}));
    }

    void dateChangeBeginsAFileInTheNewDay()
    {
        (*clock)->setNow(QDateTime(QDate(2024, 3, 4), QTime(23, 59, 59)));
        auto ch = makeChannel(600);
        QVERIFY(ch->start());
        QVERIFY(push(*ch, feed.video(true)));
        (*clock)->advance(2000);
        ch->dateChanged();
        // The first picture after midnight begins the new day's file (at the key frame
        // before it), and the next key frame goes on in it.
        QVERIFY(push(*ch, feed.video(false)));
        QVERIFY(ch->currentFilePath().endsWith("20240305/000001.mp4"));
        QVERIFY(push(*ch, feed.video(true)));
        QVERIFY(ch->currentFilePath().endsWith("20240305/000001.mp4"));
        ch->stop();
        QCOMPARE(filesBelow(root), (QStringList{dayFolder(QDate(2024, 3, 4)) + "235959.mp4",
                                                dayFolder(QDate(2024, 3, 5)) + "000001.mp4"}));
    }

    // A day change ends the day before's file with the last picture taken before
    // midnight, and the new day's file shows from the first taken at or after it, begun at
    // the key frame before (which the pictures between refer to) and named after that
    // picture in the new day's folder: every second shows on its own day, by the day
    // search and the player, no picture lost or shown twice, whatever the key frames'
    // spacing, the camera's pace or its sound. The schedule's word of the date change
    // comes as it does, a moment after midnight. A day whose midnight the clock skips
    // (summer time beginning at 00:00) begins at 01:00. Live pictures come stamped a moment
    // ahead of the clock: the day goes by their own times, the new day's first picture
    // coming as the clock still reads the day before.
    void aDayChangeShowsEverySecondOnItsDay_data()
    {
        QTest::addColumn<QByteArray>("zone");   // the local time zone, or empty: the test's own
        QTest::addColumn<QDate>("day");         // the day that ends
        QTest::addColumn<int>("pictureMs");     // between two pictures
        QTest::addColumn<int>("keyEvery");      // pictures from one key frame to the next
        QTest::addColumn<int>("keyBeforeMs");   // the last key frame before the day's end
        QTest::addColumn<bool>("sound");
        QTest::addColumn<int>("aheadMs");       // the pictures' stamps ahead of the clock
        // The camera sends its sets in a frame of their own 0.1 s before each picture.
        QTest::addColumn<bool>("setsApart");
        const QDate day(2024, 3, 4);
        QTest::newRow("key frames 10 s apart, the last 0.17 s before midnight")
            << QByteArray() << day << 40 << 250 << 170 << false << 0 << false;
        QTest::newRow("key frames 10 s apart, the last 6.5 s before midnight, with sound")
            << QByteArray() << day << 40 << 250 << 6500 << true << 0 << false;
        QTest::newRow("a key frame every second") << QByteArray() << day << 40 << 25 << 330 << false << 0 << false;
        QTest::newRow("a picture a second, a key frame every 10th")
            << QByteArray() << day << 1000 << 10 << 1170 << false << 0 << false;
        QTest::newRow("a picture every 5 s, a key frame every 4th")
            << QByteArray() << day << 5000 << 4 << 7170 << false << 0 << false;
        QTest::newRow("Santiago's 2024-09-08 begins at 01:00")
            << QByteArrayLiteral("America/Santiago") << QDate(2024, 9, 7) << 40 << 250 << 170 << false << 0 << false;
        QTest::newRow("key frames 10 s apart, stamped 0.3 s ahead of the clock, with sound")
            << QByteArray() << day << 40 << 250 << 6500 << true << 300 << false;
        QTest::newRow("a picture a second, stamped 0.7 s ahead of the clock")
            << QByteArray() << day << 1000 << 10 << 1830 << false << 700 << false;
        QTest::newRow("a key frame at midnight, stamped 0.2 s ahead of the clock")
            << QByteArray() << day << 40 << 250 << 10000 << false << 200 << false;
        // The sets of the new day's first picture come after midnight, before it: they go
        // with that picture into the new day's file, none of them into the day before's.
        QTest::newRow("sets in a frame of their own, a picture a second, a key frame every 10th")
            << QByteArray() << day << 1000 << 10 << 1170 << false << 0 << true;
        QTest::newRow("sets in a frame of their own, a picture every 5 s, a key frame every 4th")
            << QByteArray() << day << 5000 << 4 << 7170 << false << 0 << true;
    }
    void aDayChangeShowsEverySecondOnItsDay()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDate, day);
        QFETCH(int, pictureMs);
        QFETCH(int, keyEvery);
        QFETCH(int, keyBeforeMs);
        QFETCH(bool, sound);
        QFETCH(int, aheadMs);
        QFETCH(bool, setsApart);
        const QByteArray sets = calvanetest::parameterSetsOf(feed.keyUnit.data, calvanetest::Codec::H264);
        QVERIFY(!sets.isEmpty());
        const ScopedZone inZone(zone);
        const QDate next = day.addDays(1);
        const qint64 dayEndMs = next.startOfDay().toMSecsSinceEpoch();
        QVERIFY(next.startOfDay().isValid());
        // One whole group before the last key frame before the day's end, and one after.
        const qint64 groupMs = qint64(keyEvery) * pictureMs;
        const qint64 firstMs = dayEndMs - keyBeforeMs - groupMs;
        const int pictures = int((keyBeforeMs + 2 * groupMs + pictureMs) / pictureMs);
        (*clock)->setNow(QDateTime::fromMSecsSinceEpoch(firstMs - aheadMs));
        auto ch = makeChannel(600, sound);
        const auto stopCh = qScopeGuard([&] { ch->stop(); });
        QVERIFY(ch->start());
        QTRY_VERIFY_WITH_TIMEOUT(ch->writerWaits(), 10000);
        int before = 0, after = 0;
        bool told = false;
        for (int i = 0; i < pictures; ++i) {
            const qint64 ms = firstMs + qint64(i) * pictureMs;
            if (i > 0)
                (*clock)->advance(pictureMs);
            // The schedule's pass finds the date changed within half a second.
            if (!told && ms - aheadMs >= dayEndMs + 300) {
                ch->dateChanged();
                told = true;
            }
            // The stream numbers every frame it hands on, those of sets too.
            quint32 number = quint32(i + 1);
            if (setsApart) {
                number = quint32(2 * i + 2);
                const qint64 setsMs = ms - 100;
                QVERIFY(push(*ch, calvanetest::makeFrame(R6_FRAME_VIDEO, sets,
                                                         {quint32(setsMs / 1000), quint32(setsMs % 1000) * 1000},
                                                         320, 240, R6_CODEC_H264, number - 1)));
            }
            const calvanetest::FrameTime t{quint32(ms / 1000), quint32(ms % 1000) * 1000};
            QVERIFY(push(*ch, feed.numbered(i % keyEvery == 0, number, t)));
            if (sound)
                QVERIFY(push(*ch, feed.sound(t)));
            (ms < dayEndMs ? before : after)++;
        }
        ch->stop();

        auto nameOf = [](qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms).toString("hhmmss") + ".mp4"; };
        qint64 firstAfterMs = firstMs;
        while (firstAfterMs < dayEndMs)
            firstAfterMs += pictureMs;
        const QString oldFile = dayFolder(day) + nameOf(firstMs);
        const QString newFile = dayFolder(next) + nameOf(firstAfterMs);
        QCOMPARE(filesBelow(root), (QStringList{oldFile, newFile}));
        // Each picture in the file of its day, once.
        const QVector<double> oldShown = shownPictureTimes(root + oldFile);
        const QVector<double> newShown = shownPictureTimes(root + newFile);
        QCOMPARE(oldShown.size(), before);
        QCOMPARE(newShown.size(), after);
        QString error;
        QVERIFY2(calvanetest::playsInFfmpeg(root + oldFile, &error), qPrintable(error));
        QVERIFY2(calvanetest::playsInFfmpeg(root + newFile, &error), qPrintable(error));
        if (sound) {
            // The sound of the new day's pictures with them, none of it twice.
            const qint64 block = calvanetest::audioBlock(0).size();
            QCOMPARE(soundSamples(root + oldFile), before * block);
            QCOMPARE(soundSamples(root + newFile), after * block);
        }

        // The day search of either day, and the player's list of the new day.
        StorageManage *engine = StorageManage::instance();
        const auto noEngine = qScopeGuard([] { StorageManage::destroyInstance(); });
        QList<OrvexClient_SearchRecord_Param> dayBefore, newDay;
        QVERIFY(searchBothDays(engine, day, &dayBefore, &newDay));
        QCOMPARE(dayBefore.size(), 1);
        QCOMPARE(newDay.size(), 1);
        QCOMPARE(qint64(dayBefore.first().startTime), firstMs / 1000);
        // Up to the last picture before midnight, shown as long as a picture lasts.
        QVERIFY2(dayBefore.first().endTime >= dayEndMs / 1000 - 1 && dayBefore.first().endTime <= dayEndMs / 1000,
                 qPrintable(QString::number(dayEndMs / 1000 - dayBefore.first().endTime)));
        QCOMPARE(qint64(newDay.first().startTime), firstAfterMs / 1000);     // 00:00:00 on
        const qint64 lastMs = firstMs + qint64(pictures - 1) * pictureMs;
        // To the last picture, shown as long as a picture lasts.
        QVERIFY2(newDay.first().endTime >= lastMs / 1000 && newDay.first().endTime <= (lastMs + pictureMs) / 1000 + 1,
                 qPrintable(QString::number(newDay.first().endTime - lastMs / 1000)));
        QWidget pane;
        StoragePlayer *player = engine->openPlayer(kSerial(), 2, dayEndMs / 1000, 0, &pane);
        QVERIFY(player);
        const auto closePlayer = qScopeGuard([engine, player] { engine->closePlayer(player); });
        QCOMPARE(player->files().size(), 1);
        QCOMPARE(player->files().first().startTime, firstAfterMs / 1000);
    }

    // Past the held groups' budget (the other channels and the live streams hold it all)
    // the writer keeps no group to begin the new day's file with: the day before's file
    // goes on to the stream's next key frame, where the new day's begins. Every second
    // recorded is still found on its own day: the day before's search ends its span with
    // its day, the new day's lists the day before's file from its first moment on (none
    // of the new day's seconds left out), and the new day's player, opened a second into
    // it, plays that file from the day's first moment (its first picture shown is the
    // first taken at or after it, none of the day before's), then the day's own file.
    void pastTheBudgetTheNewDaysFirstSecondsAreFoundOnItsDay_data()
    {
        QTest::addColumn<QByteArray>("zone");   // the local time zone, or empty: the test's own
        QTest::addColumn<QDate>("day");         // the day that ends
        QTest::addColumn<int>("pictureMs");     // between two pictures
        QTest::addColumn<int>("keyEvery");      // pictures from one key frame to the next
        QTest::addColumn<int>("keyBeforeMs");   // the last key frame before the day's end
        QTest::addColumn<bool>("sound");
        const QDate day(2024, 3, 4);
        QTest::newRow("key frames 10 s apart, the last 6.5 s before midnight")
            << QByteArray() << day << 40 << 250 << 6500 << false;
        QTest::newRow("key frames 20 s apart, the last 2.3 s before midnight, with sound")
            << QByteArray() << day << 40 << 500 << 2300 << true;
        QTest::newRow("a picture a second, a key frame every 10th") << QByteArray() << day << 1000 << 10 << 4170 << false;
        QTest::newRow("Santiago's 2024-09-08 begins at 01:00")
            << QByteArrayLiteral("America/Santiago") << QDate(2024, 9, 7) << 40 << 250 << 6500 << false;
    }
    void pastTheBudgetTheNewDaysFirstSecondsAreFoundOnItsDay()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDate, day);
        QFETCH(int, pictureMs);
        QFETCH(int, keyEvery);
        QFETCH(int, keyBeforeMs);
        QFETCH(bool, sound);
        const ScopedZone inZone(zone);
        const QDate next = day.addDays(1);
        const qint64 dayEndMs = next.startOfDay().toMSecsSinceEpoch();
        const qint64 groupMs = qint64(keyEvery) * pictureMs;
        const qint64 firstMs = dayEndMs - keyBeforeMs - groupMs;
        // A group before the last key frame before the day's end, and one after it and a
        // half minute of pictures more: the player's reader is still at work in the new
        // day's file while the first pictures of that file are shown.
        const int pictures = int((keyBeforeMs + 2 * groupMs) / pictureMs) + 30;
        (*clock)->setNow(QDateTime::fromMSecsSinceEpoch(firstMs));
        // What the other channels and the live streams hold: all the budget.
        QVERIFY(writersOfEarlierTestsEnded());
        ByteBudget &budget = ByteBudget::heldGroups();
        ByteBudget::Held others(budget);
        QVERIFY(others.tryTake(budget.limit() - budget.used()));
        auto ch = makeChannel(600, sound);
        const auto stopCh = qScopeGuard([&] { ch->stop(); });
        QVERIFY(ch->start());
        QTRY_VERIFY_WITH_TIMEOUT(ch->writerWaits(), 10000);
        QList<qint64> before, after;   // the seconds of the pictures of either day
        qint64 nextKeyMs = 0;          // the first key frame after midnight
        bool told = false;
        for (int i = 0; i < pictures; ++i) {
            const qint64 ms = firstMs + qint64(i) * pictureMs;
            if (i > 0)
                (*clock)->advance(pictureMs);
            if (!told && ms >= dayEndMs + 300) {
                ch->dateChanged();
                told = true;
            }
            const bool key = i % keyEvery == 0;
            if (key && ms >= dayEndMs && nextKeyMs == 0)
                nextKeyMs = ms;
            const calvanetest::FrameTime t{quint32(ms / 1000), quint32(ms % 1000) * 1000};
            QVERIFY(push(*ch, feed.numbered(key, quint32(i + 1), t)));
            if (sound)
                QVERIFY(push(*ch, feed.sound(t)));
            (ms < dayEndMs ? before : after).append(ms / 1000);
        }
        ch->stop();
        others.giveBack();
        auto nameOf = [](qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms).toString("hhmmss") + ".mp4"; };
        const QString oldFile = dayFolder(day) + nameOf(firstMs);
        const QString newFile = dayFolder(next) + nameOf(nextKeyMs);
        // The day before's file ran on: no group was kept.
        QCOMPARE(filesBelow(root), (QStringList{oldFile, newFile}));

        StorageManage *engine = StorageManage::instance();
        const auto noEngine = qScopeGuard([] { StorageManage::destroyInstance(); });
        QList<OrvexClient_SearchRecord_Param> dayBefore, newDay;
        QVERIFY(searchBothDays(engine, day, &dayBefore, &newDay));
        QCOMPARE(dayBefore.size(), 1);
        QCOMPARE(qint64(dayBefore.first().endTime), dayEndMs / 1000);
        QCOMPARE(newDay.size(), 2);
        QCOMPARE(qint64(newDay.first().startTime), dayEndMs / 1000);   // 00:00:00 on
        QCOMPARE(qint64(newDay.last().startTime), nextKeyMs / 1000);
        // Every second up to the new day's file in a span of its own day's search. (A
        // file's span ends at the end of the second that its name's second plus its length
        // falls in: the length counts from its first picture, so the last second of one
        // whose first picture came late in its second may be left out, on any day.)
        const auto inSpans = [](const QList<qint64> &seconds, const QList<OrvexClient_SearchRecord_Param> &spans) {
            int outside = 0;
            for (const qint64 second : seconds) {
                outside += std::any_of(spans.begin(), spans.end(), [second](const OrvexClient_SearchRecord_Param &r) {
                    return r.startTime <= second && second <= r.endTime;
                }) ? 0 : 1;
            }
            return outside;
        };
        QCOMPARE(inSpans(before, dayBefore), 0);
        QCOMPARE(inSpans(after.mid(0, int(std::count_if(after.begin(), after.end(),
                                                        [&](qint64 t) { return t <= nextKeyMs / 1000; }))),
                         newDay),
                 0);

        // The new day's player, opened at 00:00:01, plays from 00:00:00.
        QWidget pane;
        StoragePlayer *player = engine->openPlayer(kSerial(), 2, dayEndMs / 1000 + 1, 0, &pane);
        QVERIFY(player);
        const auto closePlayer = qScopeGuard([engine, player] { engine->closePlayer(player); });
        QStringList listed;
        for (const PlayerFileEntry &file : player->files())
            listed.append(file.filePath.mid(root.size()));
        QCOMPARE(listed, (QStringList{oldFile, newFile}));
        QCOMPARE(player->files().first().startTime, dayEndMs / 1000);
        ShownPictures::watch(player->port());
        engine->play(player);
        engine->fast(player);
        engine->fast(player);   // 4 times normal, every picture
        // The pictures of the new day up to its own file's first, shown from the first.
        const int tail = int(std::count_if(after.begin(), after.end(), [&](qint64 s) { return s < nextKeyMs / 1000; }));
        qint64 earliest = dayEndMs / 1000;
        QElapsedTimer waited;
        waited.start();
        while (ShownPictures::noted().size() <= tail && waited.elapsed() < 120000) {
            earliest = qMin(earliest, engine->currentTime(player));
            QTest::qWait(2);
        }
        const QList<qint64> shown = ShownPictures::noted();
        QVERIFY2(shown.size() > tail, qPrintable(QString::number(shown.size())));
        QCOMPARE(earliest, dayEndMs / 1000);
        // The day before's file's pictures of the day, each once, then the day's own file.
        QCOMPARE(shown.first(), after.first());
        QCOMPARE(shown.mid(0, tail + 1), after.mid(0, tail + 1));
    }

    void stallClosesTheFileUntilTheNextKeyFrame()
    {
        auto ch = makeChannel(600);
        QVERIFY(!ch->checkStall());                // nothing taken yet
        QVERIFY(ch->start());
        QVERIFY(feedPictures(*ch, 0, 3));          // 25 pictures a second
        (*clock)->advance(4000);
        QVERIFY(!ch->checkStall());                // 4 s is not a stall
        (*clock)->advance(1000);
        QVERIFY(ch->checkStall());
        QTRY_VERIFY_WITH_TIMEOUT(ch->currentFilePath().isEmpty(), 10000);   // closed by the writer
        QVERIFY(ch->isRecording());
        QVERIFY(push(*ch, feed.video(false)));     // dropped: no file
        QVERIFY(ch->currentFilePath().isEmpty());
        QVERIFY(push(*ch, feed.video(true)));
        QVERIFY(ch->currentFilePath().endsWith("080005.mp4"));
        ch->stop();
        QCOMPARE(filesBelow(root).size(), 2);
    }

    void writeFailureClosesTheFile()
    {
        auto ch = makeChannel(600);
        QVERIFY(ch->start());
        QVERIFY(push(*ch, feed.video(true)));
        (*clock)->advance(1000);
        QVERIFY(push(*ch, feed.video(false)));
        (*clock)->advance(-5000);
        QVERIFY(push(*ch, feed.video(false)));     // earlier than the last: refused
        QVERIFY(ch->currentFilePath().isEmpty());
        (*clock)->advance(7000);
        QVERIFY(push(*ch, feed.video(false)));     // dropped
        QVERIFY(ch->currentFilePath().isEmpty());
        QVERIFY(push(*ch, feed.video(true)));
        QVERIFY(ch->currentFilePath().endsWith("080003.mp4"));
        ch->stop();
    }

    // A picture the file refuses for its time (not later than the one before, or before
    // the file's first picture) is no fault of the drive: the drive is not marked failing,
    // the file keeps what it took, and the next one begins at the next key frame without
    // a pause.
    void refusedPictureIsNoDriveFailure_data()
    {
        QTest::addColumn<qint64>("backMs"); // how far before the last picture it is stamped
        QTest::newRow("stamped as the picture before") << qint64(0);
        QTest::newRow("stamped a second before it") << qint64(1000);
        QTest::newRow("stamped before the file began") << qint64(5000);
    }
    void refusedPictureIsNoDriveFailure()
    {
        QFETCH(qint64, backMs);
        auto ch = makeChannel(600, false);
        QVERIFY(ch->start());
        QVERIFY(feedPictures(*ch, 0, 49));
        const calvanetest::FrameTime last = feed.now();
        QVERIFY(push(*ch, calvanetest::makeVideoFrame(feed.deltaUnit, last, calvanetest::Codec::H264, 320, 240)));
        const qint64 backUs = qint64(last.sec) * 1000000 + last.usec - backMs * 1000;
        const calvanetest::FrameTime back{quint32(backUs / 1000000), quint32(backUs % 1000000)};
        QVERIFY(push(*ch, calvanetest::makeVideoFrame(feed.deltaUnit, back, calvanetest::Codec::H264, 320, 240)));
        QVERIFY(!ch->isDriveFailing());
        const QString first = root + dayFolder(QDate(2024, 3, 4)) + "080000.mp4";
        (*clock)->advance(40);
        QVERIFY(push(*ch, feed.video(true)));
        QVERIFY(!ch->currentFilePath().isEmpty());
        QVERIFY(ch->currentFilePath() != first);
        QVERIFY(feedPictures(*ch, 1, 49));
        QVERIFY(!ch->isDriveFailing());
        ch->stop();
        QCOMPARE(ch->filesBegun(), 2);
        const double kept = probedSeconds(first);
        QVERIFY2(kept > 1.8, qPrintable(QString::number(kept)));
    }

    // A stream whose first key frame the file refuses (a picture larger than a device
    // sends, parameter sets nobody could decode) says nothing about the drive either: the
    // file waits for a key frame it can begin with.
    void refusedFirstKeyFrameIsNoDriveFailure()
    {
        auto ch = makeChannel(600, false);
        QVERIFY(ch->start());
        QVERIFY(push(*ch, calvanetest::makeVideoFrame(feed.keyUnit, feed.now(), calvanetest::Codec::H264, 16000, 16000)));
        const QString path = ch->currentFilePath();   // begun at it, and kept for the next
        QVERIFY(!path.isEmpty());
        QVERIFY(!ch->isDriveFailing());
        (*clock)->advance(40);
        QVERIFY(feedPictures(*ch, 0, 49));
        QVERIFY(!ch->isDriveFailing());
        QCOMPARE(ch->currentFilePath(), path);
        ch->stop();
        QCOMPARE(ch->filesBegun(), 1);
        const double kept = probedSeconds(path);
        QVERIFY2(kept > 1.8, qPrintable(QString::number(kept)));
    }

    // A key frame the file refuses (stamped no later than the picture before it, or of a
    // camera that switched codecs) begins the next file at once, which holds it and the
    // pictures after it: only the refused picture's file ends there, nothing of the group
    // it begins is lost. A key frame the next file refuses as well (one that holds no
    // picture) is tried there once: that file waits for the next key frame.
    void aRefusedKeyFrameBeginsTheNextFile_data()
    {
        QTest::addColumn<int>("kind");     // RefusedKey
        QTest::addColumn<int>("backMs");   // StampedBack: how far before the last picture
        QTest::newRow("stamped as the picture before") << int(StampedBack) << 0;
        QTest::newRow("stamped a second before it") << int(StampedBack) << 1000;
        QTest::newRow("stamped before the file began") << int(StampedBack) << 3000;
        QTest::newRow("of a camera that switched to H.265") << int(OtherCodec) << 0;
        QTest::newRow("holding no picture, which no file takes") << int(NoFileTakes) << 0;
    }
    void aRefusedKeyFrameBeginsTheNextFile()
    {
        QFETCH(int, kind);
        QFETCH(int, backMs);
        const ChannelFeed h265{calvanetest::Codec::H265};
        QVERIFY2(h265.valid(), "ffmpeg made no test clip");
        const ChannelFeed &after = kind == OtherCodec ? h265 : feed;
        auto ch = makeChannel(600, false);
        const auto stopCh = qScopeGuard([&] { ch->stop(); });
        QVERIFY(ch->start());
        quint32 number = 0;
        calvanetest::FrameTime last;
        for (int i = 0; i < 50; ++i) {
            last = ChannelFeed::clockTime();
            QVERIFY(push(*ch, feed.numbered(i % 25 == 0, number++, last)));
            (*clock)->advance(40);
        }
        const QString first = ch->currentFilePath();
        QByteArray refused;
        if (kind == StampedBack) {
            const qint64 backUs = qint64(last.sec) * 1000000 + last.usec - qint64(backMs) * 1000;
            refused = feed.numbered(true, number++, {quint32(backUs / 1000000), quint32(backUs % 1000000)});
        } else if (kind == OtherCodec) {
            refused = h265.numbered(true, number++);
        } else {
            // Its payload holds no unit of a picture.
            refused = feed.numbered(true, number++);
            std::fill(refused.begin() + kR6FrameHeaderSize, refused.end(), '\0');
        }
        QVERIFY(push(*ch, refused));
        (*clock)->advance(40);
        QVERIFY(!ch->isDriveFailing());
        const QString second = ch->currentFilePath();
        QVERIFY2(!second.isEmpty() && second != first, qPrintable(second));
        // The pictures after it, up to the next key frame and on.
        for (int i = 1; i < 50; ++i) {
            QVERIFY(push(*ch, after.numbered(i % 25 == 0, number++)));
            (*clock)->advance(40);
        }
        QVERIFY(!ch->isDriveFailing());
        ch->stop();
        QCOMPARE(ch->filesBegun(), 2);
        QCOMPARE(filesBelow(root).size(), 2);
        QCOMPARE(videoPacketTimes(first).size(), 50);
        QCOMPARE(videoPacketTimes(second).size(), kind == NoFileTakes ? 25 : 50);
    }

    // A jump of the wall clock (the device's frame times follow it) ends the file at the
    // jump: the file before it is not stretched across the jump, and the next one is
    // named so that it sorts after it even when the clock went back, as long as the
    // clock now reads no more than 2 h before that file's end; further back, the clock
    // before the jump was the wrong one (it ran ahead and was put right), and the next
    // file is dated by the clock. What only looks like a jump does not end the file: a
    // device that stamps its audio apart from its video, or a backlog the writer works
    // off after the disk stalled.
    void clockJumpEndsTheFile_data()
    {
        QTest::addColumn<int>("scene");
        QTest::addColumn<int>("jumpSeconds");
        QTest::addColumn<QStringList>("secondNames");   // day folder and name the second file may have; none: one file
        // Named after its first picture, which the feed stamps a moment ahead of the clock.
        QTest::newRow("an hour forward") << int(WallClockJump) << 3600
                                         << QStringList{"20240304/090003.mp4", "20240304/090004.mp4"};
        QTest::newRow("an hour back") << int(WallClockJump) << -3600
                                      << QStringList{"20240304/080002.mp4", "20240304/080003.mp4"};
        QTest::newRow("2 h back less a minute") << int(WallClockJump) << -(7200 - 60)
                                                << QStringList{"20240304/080002.mp4", "20240304/080003.mp4"};
        QTest::newRow("2 h back and a minute") << int(WallClockJump) << -(7200 + 60)
                                               << QStringList{"20240304/055903.mp4"};
        QTest::newRow("2 h back and 3 s: begun within 2 h, ended past them") << int(WallClockJump) << -(7200 + 3)
                                                                            << QStringList{"20240304/060000.mp4"};
        QTest::newRow("a day ahead put right") << int(WallClockJump) << -86400
                                               << QStringList{"20240303/080003.mp4"};
        QTest::newRow("an hour back after a clock 3 h ahead was put right")
            << int(SetBackAfterAClockAhead) << -3600 << QStringList{"20240304/080002.mp4", "20240304/080003.mp4"};
        QTest::newRow("audio stamped 10 s behind its video") << int(AudioStampedApart) << -10 << QStringList{};
        QTest::newRow("audio stamped 10 s ahead of its video") << int(AudioStampedApart) << 10 << QStringList{};
        QTest::newRow("sound pauses 7 s while the video goes on") << int(SoundPause) << 7 << QStringList{};
        QTest::newRow("disk stalled 8 s with frames waiting") << int(BacklogAfterStall) << 8 << QStringList{};
    }
    void clockJumpEndsTheFile()
    {
        QFETCH(int, scene);
        QFETCH(int, jumpSeconds);
        QFETCH(QStringList, secondNames);
        if (scene == AudioStampedApart || scene == SoundPause) {
            // Audio stamped apart runs the whole time; a paused sound leaves out the
            // audio of jumpSeconds after the first two seconds.
            const int offset = scene == AudioStampedApart ? jumpSeconds : 0;
            const int silent = scene == SoundPause ? jumpSeconds * 25 : 0;
            auto ch = makeChannel(600, true);
            QVERIFY(ch->start());
            for (int i = 0; i < 150 + silent; ++i) {
                QVERIFY(push(*ch, feed.video(i % 25 == 0)));
                if (i < 50 || i >= 50 + silent) {
                    calvanetest::FrameTime t = feed.now();
                    t.sec = quint32(qint64(t.sec) + offset);
                    QVERIFY(push(*ch, calvanetest::makeAudioFrame(calvanetest::audioBlock(0), t)));
                }
                (*clock)->advance(40);
            }
            ch->stop();
            QCOMPARE(filesBelow(root), QStringList{dayFolder(QDate(2024, 3, 4)) + "080000.mp4"});
            return;
        }
        if (scene == BacklogAfterStall) {
            // The writer is held inside its handling of a frame (as by a disk that
            // does not answer) while the next frames arrive and wait in the queue.
            GatedClock gated((*clock)->now());
            orvex::Clock::setInstance(&gated);
            const auto restore = qScopeGuard([this] { orvex::Clock::setInstance(&clock->clock()); });
            auto ch = makeChannel(600, false);
            QVERIFY(ch->start());
            for (int i = 0; i < 25; ++i) {
                QVERIFY(push(*ch, feed.video(i % 25 == 0)));
                gated.advance(40);
            }
            gated.hold();
            QVERIFY(RecTest::deliver(kSerial(), 2, feed.video(true)));
            QTRY_VERIFY_WITH_TIMEOUT(gated.waiting() > 0, 10000);
            // A stream that keeps sending, slowly enough for the queue to take it all.
            for (int i = 1; i < 20; ++i) {
                gated.advance(jumpSeconds * 1000 / 20);
                QVERIFY(RecTest::deliver(kSerial(), 2, feed.video(false)));
            }
            gated.advance(jumpSeconds * 1000 / 20);
            gated.release();
            QTRY_COMPARE_WITH_TIMEOUT(ch->handledFrames(), qint64(45), 10000);
            for (int i = 0; i < 50; ++i) {
                QVERIFY(push(*ch, feed.video(i % 25 == 0)));
                gated.advance(40);
            }
            ch->stop();
            QCOMPARE(filesBelow(root), QStringList{dayFolder(QDate(2024, 3, 4)) + "080000.mp4"});
            return;
        }
        const QString aheadFile = dayFolder(QDate(2024, 3, 4)) + "110000.mp4";
        if (scene == SetBackAfterAClockAhead) {
            // A file recorded while the clock ran 3 h ahead, before it was put right.
            (*clock)->setNow(QDateTime(QDate(2024, 3, 4), QTime(11, 0, 0)));
            auto ahead = makeChannel(600, false);
            QVERIFY(ahead->start());
            QVERIFY(feedPictures(*ahead, 0, 50));
            ahead->stop();
            (*clock)->setNow(QDateTime(QDate(2024, 3, 4), QTime(8, 0, 0)));
        }
        auto ch = makeChannel(600, false);
        QVERIFY(ch->start());
        QVERIFY(feedPictures(*ch, 0, 75));      // 08:00:00 .. 08:00:03
        (*clock)->setNow((*clock)->now().addSecs(jumpSeconds));
        QVERIFY(feedPictures(*ch, 1, 75));      // a key frame one second after the jump
        ch->stop();
        const QString first = dayFolder(QDate(2024, 3, 4)) + "080000.mp4";
        QStringList files = filesBelow(root);
        if (scene == SetBackAfterAClockAhead)
            QVERIFY2(files.removeOne(aheadFile), qPrintable(files.join(' ')));
        QCOMPARE(files.size(), 2);
        QVERIFY2(files.removeOne(first), qPrintable(files.join(' ')));
        const QString second = files.first();
        QVERIFY2(secondNames.contains(second.section('/', -2)), qPrintable(second));
        const double before = probedSeconds(root + first);
        const double after = probedSeconds(root + second);
        QVERIFY2(before > 2 && before < 4, qPrintable(QString::number(before)));
        QVERIFY2(after > 1.5 && after < 3.5, qPrintable(QString::number(after)));
    }

    // The stream's own time is weighed against how much later its frames come, and its
    // pictures' numbers tell what it lost: pictures lost over longer than a stall end the
    // file (it would hold a hole of that much), a shorter loss does not, nor does a step
    // of the camera's own time that leaves nothing out, however far and however soon it
    // came (a camera clock set forward), nor numbers that never go one by one. A camera
    // clock set back ends the file at the step, also when that picture came late: only
    // frames whose own time runs on are a held client's backlog. The next file begins at
    // the very picture after the step.
    void ownTimeStepsEndTheFile_data()
    {
        QTest::addColumn<int>("stepMs");    // of the key frame's own time after the one before
        QTest::addColumn<int>("arrivalMs"); // how much later it came
        QTest::addColumn<int>("numbers");   // the pictures' numbers (Numbering)
        QTest::addColumn<int>("files");
        QTest::newRow("7 s ahead, 2.5 s later, the pictures between lost") << 7000 << 2500 << int(LostInTheStep) << 2;
        QTest::newRow("7 s ahead, 2.5 s later, nothing lost") << 7000 << 2500 << int(OneByOne) << 1;
        QTest::newRow("4.5 s ahead, at once, the pictures between lost") << 4500 << 40 << int(LostInTheStep) << 2;
        QTest::newRow("4.5 s ahead, at once, nothing lost") << 4500 << 40 << int(OneByOne) << 1;
        QTest::newRow("4.5 s ahead, at once, numbers all alike") << 4500 << 40 << int(AllAlike) << 1;
        QTest::newRow("4.5 s ahead, at once, numbers stepping by two") << 4500 << 40 << int(ByTwo) << 1;
        QTest::newRow("3 s ahead, at once, the pictures between lost") << 3000 << 40 << int(LostInTheStep) << 1;
        QTest::newRow("set back 10 s, 3 s later") << -10000 << 3000 << int(OneByOne) << 2;
    }
    void ownTimeStepsEndTheFile()
    {
        QFETCH(int, stepMs);
        QFETCH(int, arrivalMs);
        QFETCH(int, numbers);
        QFETCH(int, files);
        auto ch = makeChannel(600, false);
        const auto stopCh = qScopeGuard([&] { ch->stop(); });
        QVERIFY(ch->start());
        const qint64 base = (*clock)->now().toMSecsSinceEpoch();
        qint64 own = base;
        quint32 number = 0;
        const quint32 numberStep = numbers == AllAlike ? 0 : numbers == ByTwo ? 2 : 1;
        auto picture = [&](int i) {
            const calvanetest::FrameTime t{quint32(own / 1000), quint32(own % 1000) * 1000};
            const QByteArray frame = calvanetest::makeVideoFrame(i % 25 == 0 ? feed.keyUnit : feed.deltaUnit, t,
                                                                 calvanetest::Codec::H264, 320, 240, number);
            number += numberStep;
            return frame;
        };
        for (int i = 0; i < 75; ++i, own += 40) {
            QVERIFY(push(*ch, picture(i)));
            (*clock)->advance(40);
        }
        own += stepMs - 40;
        (*clock)->advance(arrivalMs - 40);
        if (numbers == LostInTheStep)
            number += quint32(stepMs / 40 - 1);
        for (int i = 0; i < 75; ++i, own += 40) {
            QVERIFY(push(*ch, picture(i)));
            (*clock)->advance(40);
        }
        ch->stop();
        const QStringList written = filesBelow(root);
        QCOMPARE(written.size(), files);
        int pictures = 0;
        for (const QString &file : written) {
            pictures += videoPacketTimes(root + file).size();
            const QString wrong = files > 1 ? unplayableOrHoled(root + file) : QString();
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        }
        QCOMPARE(pictures, 150);
    }

    // The writer held (as by a drive that does not answer) while frames come: those the
    // queue has no room for are dropped, and a silence of the stream shows only in the
    // backlog. Either way the file ends there and the next begins at a key frame, so
    // that no file holds a hole, nor a picture that refers to one it lacks; also when
    // the writer was held in opening its first file.
    void backlogGapsEndTheFile_data()
    {
        QTest::addColumn<int>("codec");
        QTest::addColumn<bool>("inFirstOpen");   // held before the first file was opened
        QTest::addColumn<int>("dropped");        // pictures beyond the queue's room
        QTest::addColumn<int>("silentSeconds");  // the stream's silence while the writer is held
        QTest::addColumn<bool>("keyAfterDrop");  // the first frame the queue takes after the drop is a key frame
        for (const calvanetest::Codec codec : {calvanetest::Codec::H264, calvanetest::Codec::H265}) {
            const char *name = codec == calvanetest::Codec::H264 ? "H.264" : "H.265";
            QTest::addRow("%s, queue overflows in a file", name) << int(codec) << false << 40 << 0 << false;
            QTest::addRow("%s, queue overflows in a file, a key frame next", name) << int(codec) << false << 40 << 0
                                                                                    << true;
            QTest::addRow("%s, queue overflows while the first file opens", name) << int(codec) << true << 40 << 0
                                                                                  << false;
            QTest::addRow("%s, stream silent while the first file opens", name) << int(codec) << true << 0 << 6 << false;
        }
    }
    void backlogGapsEndTheFile()
    {
        QFETCH(int, codec);
        QFETCH(bool, inFirstOpen);
        QFETCH(int, dropped);
        QFETCH(int, silentSeconds);
        QFETCH(bool, keyAfterDrop);
        const ChannelFeed media{calvanetest::Codec(codec)};
        QVERIFY2(media.valid(), "ffmpeg made no test clip");
        GatedClock gated((*clock)->now());
        orvex::Clock::setInstance(&gated);
        const auto restore = qScopeGuard([this] { orvex::Clock::setInstance(&clock->clock()); });
        auto ch = makeChannel(600, false);
        // A check that fails leaves no writer held for the channel's end to wait for.
        const auto openGate = qScopeGuard([&gated] { gated.release(); });
        int next = 0;
        if (inFirstOpen)
            gated.hold();
        QVERIFY(ch->start());
        if (!inFirstOpen) {
            for (; next < 10; ++next) {
                QVERIFY(push(*ch, media.picture(next)));
                gated.advance(40);
            }
            gated.hold();
            QVERIFY(RecTest::deliver(kSerial(), 2, media.picture(next++)));
        }
        QTRY_VERIFY_WITH_TIMEOUT(gated.waiting() > 0, 10000);
        const qint64 taken = ch->handledFrames() + (inFirstOpen ? 0 : 1);
        // What waits for the held writer: the pictures of kTakingMs (as long as a call
        // to a drive that answers may take) from its last take, or from the stream's first
        // frame while the first file opens, and at least the short queue's; the rest is
        // dropped.
        const int held = dropped > 0 ? qMax(int(StorageCh::kQueueLimit),
                                            int(StorageCh::kTakingMs / 40) + (inFirstOpen ? 1 : 0))
                                     : int(StorageCh::kQueueLimit);
        for (int i = 0; i < held + dropped; ++i) {
            if (i == 10)
                gated.advance(silentSeconds * 1000);
            gated.advance(40);
            QVERIFY(RecTest::deliver(kSerial(), 2, media.picture(next++)));
        }
        QCOMPARE(ch->queuedFrames(), held);
        gated.release();
        QTRY_COMPARE_WITH_TIMEOUT(ch->handledFrames(), taken + held, 10000);
        // The frames the camera sent up to its next key frame were dropped as well.
        if (keyAfterDrop)
            next = (next + 24) / 25 * 25;
        for (const int end = next + 60; next < end; ++next) {
            QVERIFY(push(*ch, media.picture(next)));
            gated.advance(40);
        }
        ch->stop();
        const QStringList files = filesBelow(root);
        QVERIFY(!files.isEmpty());
        for (const QString &file : files) {
            const QString wrong = unplayableOrHoled(root + file);
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        }
    }

    // A client held up by a busy machine receives what the camera sent meanwhile at once
    // afterwards, the frames' own times running on without a gap: that is recorded whole,
    // in the file it was being written to, whether the schedule looks for a silent
    // stream before that backlog comes or after. A camera that sent nothing for over
    // kStallSeconds still ends the file: the schedule finds nothing came, or, when its
    // looks were held up as well, the frames that come next are stamped that much later.
    void aHeldClientRecordsItsBacklogWhole_data()
    {
        QTest::addColumn<int>("codec");
        QTest::addColumn<bool>("sound");
        QTest::addColumn<int>("seconds");      // how long the client was held, or the camera silent
        QTest::addColumn<bool>("cameraSent");  // the camera sent all along (the client was held)
        QTest::addColumn<bool>("looksRan");    // the schedule looked during those seconds
        QTest::addColumn<bool>("lookFirst");   // the schedule looks after them before the next frame comes
        const int h264 = int(calvanetest::Codec::H264);
        const int h265 = int(calvanetest::Codec::H265);
        QTest::newRow("H.264, held 3 s") << h264 << false << 3 << true << false << true;
        QTest::newRow("H.264, held 6 s, the schedule looks first") << h264 << false << 6 << true << false << true;
        QTest::newRow("H.265, held 6 s, the schedule looks first") << h265 << false << 6 << true << false << true;
        QTest::newRow("H.264, held 6 s, the backlog comes first") << h264 << false << 6 << true << false << false;
        QTest::newRow("H.265, held 6 s, the backlog comes first") << h265 << false << 6 << true << false << false;
        QTest::newRow("H.264 with sound, held 6 s") << h264 << true << 6 << true << false << true;
        QTest::newRow("H.264, camera silent 6 s") << h264 << false << 6 << false << true << false;
        QTest::newRow("H.265 with sound, camera silent 6 s") << h265 << true << 6 << false << true << false;
        QTest::newRow("H.264, camera silent 6 s while the client was held") << h264 << false << 6 << false << false << false;
    }
    void aHeldClientRecordsItsBacklogWhole()
    {
        QFETCH(int, codec);
        QFETCH(bool, sound);
        QFETCH(int, seconds);
        QFETCH(bool, cameraSent);
        QFETCH(bool, looksRan);
        QFETCH(bool, lookFirst);
        const ChannelFeed media{calvanetest::Codec(codec)};
        QVERIFY2(media.valid(), "ffmpeg made no test clip");
        auto ch = makeChannel(600, sound);
        // A check that fails leaves no writer behind the test's end.
        const auto stopCh = qScopeGuard([&] { ch->stop(); });
        QVERIFY(ch->start());
        const qint64 base = (*clock)->now().toMSecsSinceEpoch();
        // The camera's pictures 40 ms apart by their own times, each with its sound.
        int next = 0;
        qint64 skippedMs = 0;   // what the camera did not send
        auto frames = [&] {
            const qint64 ms = base + skippedMs + 40LL * next;
            const calvanetest::FrameTime t{quint32(ms / 1000), quint32(ms % 1000) * 1000};
            QList<QByteArray> out{calvanetest::makeVideoFrame(media.units.at(next % media.units.size()), t,
                                                              calvanetest::Codec(codec), 320, 240)};
            if (sound)
                out.append(calvanetest::makeAudioFrame(calvanetest::audioBlock(0), t));
            ++next;
            return out;
        };
        // Live: each frame as it is sent, the schedule looking every 500 ms.
        auto live = [&](int pictures) {
            for (int i = 0; i < pictures; ++i) {
                for (const QByteArray &frame : frames()) {
                    if (!push(*ch, frame))
                        return false;
                }
                (*clock)->advance(40);
                if (next % 12 == 0 && ch->checkStall())
                    return false;
            }
            return true;
        };
        QVERIFY(live(50));
        const int before = next;
        bool stallFound = false;
        if (looksRan) {
            for (int ms = 0; ms < seconds * 1000; ms += 500) {
                (*clock)->advance(500);
                stallFound = ch->checkStall() || stallFound;
            }
        } else {
            (*clock)->advance(seconds * 1000);
        }
        if (lookFirst)
            QVERIFY(!ch->checkStall());
        int pictures = 50;
        if (cameraSent) {
            // What waited in the connection, at once.
            const qint64 handled = ch->handledFrames();
            int sent = 0;
            for (int i = 0; i < seconds * 25; ++i) {
                for (const QByteArray &frame : frames()) {
                    QVERIFY(RecTest::deliver(kSerial(), 2, frame));
                    ++sent;
                }
            }
            QTRY_COMPARE_WITH_TIMEOUT(ch->handledFrames(), handled + sent, 20000);
            QCOMPARE(ch->queuedBytes(), qint64(0));
            pictures += seconds * 25;
        } else {
            skippedMs = seconds * 1000;
        }
        QCOMPARE(stallFound, looksRan && seconds > StorageCh::kStallSeconds);
        QVERIFY(live(50));
        pictures += 50;
        ch->stop();
        const QStringList files = filesBelow(root);
        for (const QString &file : files) {
            const QString wrong = unplayableOrHoled(root + file);
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        }
        if (cameraSent) {
            QCOMPARE(files, QStringList{dayFolder(QDate(2024, 3, 4)) + "080000.mp4"});
            QCOMPARE(videoPacketTimes(root + files.first()).size(), pictures);
        } else {
            QCOMPARE(files.size(), 2);
            QCOMPARE(videoPacketTimes(root + files.first()).size(), before);
        }
    }

    // A recording stopped and switched on again within a group of pictures is handed the
    // group the stream kept, from a key frame its last file holds: its file begins there
    // but shows from the first picture the last file lacks, named after it. Every picture
    // is shown by exactly one file, each file at the time it was taken. A restart after the
    // group the last file ended in begins at the kept key frame, as a join does.
    void aRestartWithinAGroupShowsEachPictureOnce_data()
    {
        QTest::addColumn<int>("spacingMs");   // between two pictures
        QTest::addColumn<int>("keyEvery");    // a key frame every this many pictures
        QTest::addColumn<int>("stopAtMs");    // the recording stops this long after the first picture
        QTest::addColumn<int>("gapMs");       // and is switched on again this much later
        QTest::addColumn<QString>("name");    // of the second file
        // Switched on and off once more in between, before the stream handed it anything.
        QTest::addColumn<bool>("onAndOff");
        // The camera sends its sets in a frame of their own 0.1 s before each picture.
        QTest::addColumn<bool>("setsApart");
        for (const int gap : {2000, 5000, 10000}) {
            QTest::addRow("key frames 20 s apart, restarted %d s after a stop", gap / 1000)
                << 1000 << 20 << 8500 << gap << QStringLiteral("080009.mp4") << false << false;
        }
        QTest::newRow("key frames 20 s apart, switched on and off in between")
            << 1000 << 20 << 8500 << 5000 << QStringLiteral("080009.mp4") << true << false;
        // The first picture the last file lacks comes after the restart, 5 s later.
        QTest::newRow("a picture every 10 s, key frames 20 s apart, restarted 5 s after a stop")
            << 10000 << 2 << 500 << 5000 << QStringLiteral("080010.mp4") << false << false;
        QTest::newRow("key frames 20 s apart, restarted 35 s after a stop")
            << 1000 << 20 << 8500 << 35000 << QStringLiteral("080040.mp4") << false << false;
        // The sets before the first picture the last file lacks came after the stop, in the
        // group handed over: the file shows from that picture, named after it.
        QTest::newRow("sets in a frame of their own, key frames 20 s apart, restarted 2 s after a stop")
            << 1000 << 20 << 8500 << 2000 << QStringLiteral("080009.mp4") << false << true;
        QTest::newRow("sets in a frame of their own, a picture every 10 s, restarted 5 s after a stop")
            << 10000 << 2 << 500 << 5000 << QStringLiteral("080010.mp4") << false << true;
    }
    void aRestartWithinAGroupShowsEachPictureOnce()
    {
        QFETCH(int, spacingMs);
        QFETCH(int, keyEvery);
        QFETCH(int, stopAtMs);
        QFETCH(int, gapMs);
        QFETCH(QString, name);
        QFETCH(bool, onAndOff);
        QFETCH(bool, setsApart);
        const QByteArray sets = calvanetest::parameterSetsOf(feed.keyUnit.data, calvanetest::Codec::H264);
        QVERIFY(!sets.isEmpty());
        const QDateTime begin(QDate(2024, 3, 4), QTime(8, 0, 0));
        (*clock)->setNow(begin);
        // The clock runs on, its steady time with it.
        const auto moveTo = [&](qint64 ms) { (*clock)->advance((*clock)->now().msecsTo(begin.addMSecs(ms))); };
        auto ch = makeChannel(600, false);
        const auto stopCh = qScopeGuard([&] { ch->stop(); });
        QVERIFY(ch->start());
        const calvanetest::FrameTime start = ChannelFeed::clockTime();
        const int endMs = 60000;
        QList<QByteArray> group;   // what the stream kept since its latest key frame
        qint64 keptKeyMs = 0;
        qint64 restartKeyMs = 0;   // the key frame of the group handed at the restart
        bool recording = true;
        bool restarted = false;
        for (int i = 0; i * spacingMs < endMs; ++i) {
            const qint64 at = qint64(i) * spacingMs;
            if (recording && !restarted && at > stopAtMs) {
                moveTo(stopAtMs);
                ch->stop();
                recording = false;
            }
            if (!recording && !restarted && at >= stopAtMs + gapMs) {
                moveTo(stopAtMs + gapMs);
                if (onAndOff) {
                    QVERIFY(ch->start());
                    QTRY_VERIFY_WITH_TIMEOUT(ch->writerWaits(), 10000);
                    ch->stop();
                }
                QVERIFY(ch->start());
                QTRY_VERIFY_WITH_TIMEOUT(ch->writerWaits(), 10000);
                StreamSession *session = RecTest::sessionOf(kSerial(), 2);
                QVERIFY(session);
                const qint64 handed = ch->handledFrames();
                for (QByteArray &frame : group) {
                    session->callback(0, kStreamDataGroupFrame, 2u << 16, frame.data(), frame.size(), session->user);
                    (*clock)->advance(1);
                }
                QTRY_COMPARE_WITH_TIMEOUT(ch->handledFrames(), handed + group.size(), 20000);
                restartKeyMs = keptKeyMs;
                recording = restarted = true;
            }
            // The stream numbers every frame it hands on, those of sets too.
            quint32 number = quint32(i);
            if (setsApart)
                number = quint32(2 * i + 1);
            if (setsApart && i > 0) {
                moveTo(at - 100);
                const calvanetest::FrameTime setsAt = calvanetest::frameTime(start, int(at / 100) - 1, 10);
                const QByteArray setsFrame
                    = calvanetest::makeFrame(R6_FRAME_VIDEO, sets, setsAt, 320, 240, R6_CODEC_H264, number - 1);
                group.append(setsFrame);
                if (recording)
                    QVERIFY(push(*ch, setsFrame));
            }
            moveTo(at);
            const bool key = i % keyEvery == 0;
            const QByteArray picture
                = feed.numbered(key, number, calvanetest::frameTime(start, int(at / 100), 10));
            if (key) {
                group.clear();
                keptKeyMs = at;
            }
            group.append(picture);
            if (recording)
                QVERIFY(push(*ch, picture));
        }
        ch->stop();
        const QString day = dayFolder(QDate(2024, 3, 4));
        const QStringList files = filesBelow(root);
        QCOMPARE(files.size(), 2);
        QCOMPARE(files.at(0), day + QStringLiteral("080000.mp4"));
        QCOMPARE(files.at(1), day + name);
        // The first file shows the pictures up to the stop; the second every one after
        // that it was handed (from the kept key frame when that came after the stop), in
        // its own time from the picture it is named after.
        const qint64 firstAfterStop = (stopAtMs / spacingMs + 1) * qint64(spacingMs);
        const qint64 firstShown = qMax(firstAfterStop, restartKeyMs);
        QVector<double> before, after;
        for (qint64 at = 0; at < endMs; at += spacingMs) {
            if (at <= stopAtMs)
                before.append(at / 1000.0);
            else if (at >= firstShown)
                after.append((at - firstShown) / 1000.0);
        }
        // A camera's sets that came apart are in the sample of the picture they came
        // before: no sample of sets alone shows as a picture.
        QCOMPARE(shownPictureTimes(root + files.at(0)), before);
        QCOMPARE(shownPictureTimes(root + files.at(1)), after);
        QString error;
        QVERIFY2(calvanetest::playsInFfmpeg(root + files.at(1), &error), qPrintable(error));
    }

    // A recording begun just after midnight whose first key frame was taken before it (a
    // join handed the group the stream kept from before midnight, a stream running a
    // moment behind the clock, a channel switched on again after it recorded up to a
    // moment before midnight) begins at that key frame, which its pictures need, but shows
    // from the first picture taken at or after midnight, in the new day's folder, named
    // after that picture: none of its pictures plays late, nor any of the day before under
    // the new day. A channel that recorded past midnight and is switched on again shows
    // from the first picture its last file lacks; a group begun after midnight begins the
    // file as any does.
    void aRecordingBegunAfterMidnightShowsFromIt_data()
    {
        QTest::addColumn<int>("spacingMs");   // between two pictures
        QTest::addColumn<int>("keyEvery");    // a key frame every this many pictures
        QTest::addColumn<int>("firstMs");     // the first picture (a key frame), from midnight
        QTest::addColumn<int>("behindMs");    // the stream's time behind the clock
        QTest::addColumn<int>("priorStopMs"); // an earlier recording of the channel stopped then, or none
        QTest::addColumn<int>("beginMs");     // the recording switched on (clock), from midnight
        QTest::addColumn<bool>("group");      // handed the stream's kept group as it begins
        QTest::addColumn<QString>("name");    // of its file, in the new day's folder
        // The camera sends its sets in a frame of their own 0.1 s before each picture.
        QTest::addColumn<bool>("setsApart");
        const int none = std::numeric_limits<int>::min();
        QTest::newRow("a join 5 s after midnight, its key frame 10 s before")
            << 40 << 500 << -10000 << 0 << none << 5000 << true << QStringLiteral("000000.mp4") << false;
        QTest::newRow("a picture every 2 s, joined 5 s after midnight, its key frame 9 s before")
            << 2000 << 10 << -9000 << 0 << none << 5000 << true << QStringLiteral("000001.mp4") << false;
        QTest::newRow("a stream 1.5 s behind the clock, begun 1 s after midnight")
            << 40 << 500 << -500 << 1500 << none << 1000 << false << QStringLiteral("000000.mp4") << false;
        QTest::newRow("switched on 5 s after midnight, recorded up to 23:59:55")
            << 40 << 500 << -10000 << 0 << -5000 << 5000 << true << QStringLiteral("000000.mp4") << false;
        QTest::newRow("switched on 5 s after midnight, recorded up to 00:00:02")
            << 40 << 500 << -10000 << 0 << 2000 << 5000 << true << QStringLiteral("000002.mp4") << false;
        QTest::newRow("a join 5 s after midnight, its key frame 1 s after it")
            << 40 << 500 << 1000 << 0 << none << 5000 << true << QStringLiteral("000001.mp4") << false;
        // The sets of the first picture after midnight come before it, after midnight too.
        QTest::newRow("sets in a frame of their own, a picture every 2 s, joined 5 s after midnight")
            << 2000 << 10 << -9000 << 0 << none << 5000 << true << QStringLiteral("000001.mp4") << true;
        QTest::newRow("sets in a frame of their own, a picture a second, joined 5 s after midnight")
            << 1000 << 10 << -9500 << 0 << none << 5000 << true << QStringLiteral("000000.mp4") << true;
    }
    void aRecordingBegunAfterMidnightShowsFromIt()
    {
        QFETCH(int, spacingMs);
        QFETCH(int, keyEvery);
        QFETCH(int, firstMs);
        QFETCH(int, behindMs);
        QFETCH(int, priorStopMs);
        QFETCH(int, beginMs);
        QFETCH(bool, group);
        QFETCH(QString, name);
        QFETCH(bool, setsApart);
        const QByteArray sets = calvanetest::parameterSetsOf(feed.keyUnit.data, calvanetest::Codec::H264);
        QVERIFY(!sets.isEmpty());
        const bool prior = priorStopMs != std::numeric_limits<int>::min();
        const QDateTime midnight = QDate(2024, 3, 5).startOfDay();
        const qint64 midnightMs = midnight.toMSecsSinceEpoch();
        const int endMs = 10000;
        // The clock runs on, its steady time with it.
        (*clock)->setNow(midnight.addMSecs(firstMs + behindMs));
        const auto moveTo = [&](qint64 ms) { (*clock)->advance((*clock)->now().msecsTo(midnight.addMSecs(ms))); };
        // One channel: switched on again, it carries what its last recording showed.
        auto ch = makeChannel(600, false);
        const auto stopCh = qScopeGuard([&] { ch->stop(); });
        bool priorRecording = prior;
        if (prior)
            QVERIFY(ch->start());
        QList<QByteArray> kept;   // what the stream kept since its latest key frame
        bool begun = false;
        qint64 lastPriorMs = std::numeric_limits<qint64>::min();   // the last picture the earlier recording took
        for (int i = 0; firstMs + i * spacingMs < endMs; ++i) {
            const qint64 at = firstMs + qint64(i) * spacingMs;   // its own time, from midnight
            if (priorRecording && at > priorStopMs) {
                moveTo(priorStopMs + behindMs);
                ch->stop();
                priorRecording = false;
            }
            if (!begun && at + behindMs >= beginMs) {
                moveTo(beginMs);
                QVERIFY(ch->start());
                QTRY_VERIFY_WITH_TIMEOUT(ch->writerWaits(), 10000);
                if (group) {
                    StreamSession *session = RecTest::sessionOf(kSerial(), 2);
                    QVERIFY(session);
                    const qint64 handed = ch->handledFrames();
                    for (QByteArray &frame : kept)
                        session->callback(0, kStreamDataGroupFrame, 2u << 16, frame.data(), frame.size(), session->user);
                    QTRY_COMPARE_WITH_TIMEOUT(ch->handledFrames(), handed + kept.size(), 20000);
                }
                begun = true;
            }
            // The stream numbers every frame it hands on, those of sets too.
            const quint32 number = setsApart ? quint32(2 * i + 2) : quint32(i + 1);
            if (setsApart && i > 0) {
                moveTo(at - 100 + behindMs);
                const qint64 setsMs = midnightMs + at - 100;
                const QByteArray setsFrame
                    = calvanetest::makeFrame(R6_FRAME_VIDEO, sets, {quint32(setsMs / 1000), quint32(setsMs % 1000) * 1000},
                                             320, 240, R6_CODEC_H264, number - 1);
                kept.append(setsFrame);
                if (priorRecording || begun)
                    QVERIFY(push(*ch, setsFrame));
            }
            moveTo(at + behindMs);
            const qint64 ms = midnightMs + at;
            const QByteArray picture = feed.numbered(i % keyEvery == 0, number,
                                                     {quint32(ms / 1000), quint32(ms % 1000) * 1000});
            if (i % keyEvery == 0)
                kept.clear();
            kept.append(picture);
            if (priorRecording) {
                QVERIFY(push(*ch, picture));
                lastPriorMs = at;
            }
            if (begun)
                QVERIFY(push(*ch, picture));
        }
        ch->stop();

        // Its file shows every picture from the first taken at or after midnight (and
        // after the last the earlier recording took), from its own time 0 on.
        qint64 firstShownMs = std::numeric_limits<qint64>::min();
        QVector<double> shown;
        for (qint64 at = firstMs; at < endMs; at += spacingMs) {
            if (at < 0 || at <= lastPriorMs)
                continue;
            if (shown.isEmpty())
                firstShownMs = at;
            shown.append((at - firstShownMs) / 1000.0);
        }
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(midnightMs + firstShownMs).toString("hhmmss") + ".mp4", name);
        const QString file = dayFolder(midnight.date()) + name;
        const QStringList files = filesBelow(root);
        QVERIFY2(files.contains(file), qPrintable(files.join(' ')));
        QCOMPARE(shownPictureTimes(root + file), shown);
        QString error;
        QVERIFY2(calvanetest::playsInFfmpeg(root + file, &error), qPrintable(error));
        // The earlier recording's files, of either day, show the pictures up to its stop.
        int priorShown = 0;
        for (const QString &f : files) {
            if (f != file)
                priorShown += shownPictureTimes(root + f).size();
        }
        QCOMPARE(priorShown, prior ? int((lastPriorMs - firstMs) / spacingMs + 1) : 0);
        // The day search places the file at that picture.
        StorageManage *engine = StorageManage::instance();
        const auto noEngine = qScopeGuard([] { StorageManage::destroyInstance(); });
        StrategyInfo info;
        info.name = "Midnight";
        info.DiskPartition = root;
        QVERIFY(engine->addStrategy(info));
        QVERIFY(engine->addChannel("Midnight", kSerial(), 2));
        QList<OrvexClient_SearchRecord_Param> newDay;
        QVERIFY(engine->searchDayRecords(kSerial(), 2, 2024, 3, 5, &newDay));
        QVERIFY(!newDay.isEmpty());
        QCOMPARE(qint64(newDay.last().startTime), (midnightMs + firstShownMs) / 1000);
    }

    // A recording switched on a moment before midnight whose writer takes up its stream's
    // kept group only after it (its start held up by a busy machine, or its first frames):
    // the day a picture is of goes by the picture, not by when the writer got to it. The
    // day before's file holds the group's pictures taken before midnight, named after its
    // key frame in that day's folder; the new day's file begins at the same key frame and shows from the first
    // picture at or after midnight, named after it: no picture plays late, none under the
    // other day, and the day search of each day places its file at its first picture.
    void aRecordingSwitchedOnBeforeMidnightKeepsItsDay_data()
    {
        QTest::addColumn<int>("spacingMs");     // between two pictures
        QTest::addColumn<int>("keyBeforeMs");   // the group's key frame, before midnight
        QTest::addColumn<int>("takenUpMs");     // the writer takes up the group (clock), after midnight
        QTest::addColumn<QString>("dayBefore"); // the day before's file
        QTest::addColumn<QString>("newDay");    // the new day's
        QTest::addColumn<bool>("startHeld");    // the writer's start held up until then too
        QTest::newRow("25 pictures a second, taken up 0.3 s after midnight")
            << 40 << 9300 << 300 << "235950.mp4" << "000000.mp4" << false;
        QTest::newRow("a picture every 2 s, taken up 1.5 s after midnight")
            << 2000 << 9000 << 1500 << "235951.mp4" << "000001.mp4" << false;
        QTest::newRow("25 pictures a second, the writer's start held up to 0.3 s after midnight")
            << 40 << 9300 << 300 << "235950.mp4" << "000000.mp4" << true;
    }
    void aRecordingSwitchedOnBeforeMidnightKeepsItsDay()
    {
        QFETCH(int, spacingMs);
        QFETCH(int, keyBeforeMs);
        QFETCH(int, takenUpMs);
        QFETCH(QString, dayBefore);
        QFETCH(QString, newDay);
        QFETCH(bool, startHeld);
        const QDateTime midnight = QDate(2024, 3, 5).startOfDay();
        const qint64 midnightMs = midnight.toMSecsSinceEpoch();
        constexpr int kSwitchedOnMs = -300;
        constexpr int kEndMs = 10000;
        GatedClock gated(midnight.addMSecs(kSwitchedOnMs));
        orvex::Clock::setInstance(&gated);
        const auto restore = qScopeGuard([this] { orvex::Clock::setInstance(&clock->clock()); });
        const auto openGate = qScopeGuard([&gated] { gated.release(); });
        const auto moveTo = [&](qint64 ms) { gated.advance(gated.now().msecsTo(midnight.addMSecs(ms))); };
        const auto pictureAt = [&](qint64 at) {
            const qint64 ms = midnightMs + at;
            return feed.numbered(at == -keyBeforeMs, quint32((at + keyBeforeMs) / spacingMs + 1),
                                 {quint32(ms / 1000), quint32(ms % 1000) * 1000});
        };
        auto ch = makeChannel(600, false);
        const auto stopCh = qScopeGuard([&] {
            gated.release();
            ch->stop();
        });
        if (startHeld)
            gated.hold();
        QVERIFY(ch->start());
        if (startHeld)
            QTRY_VERIFY_WITH_TIMEOUT(gated.waiting() > 0, 10000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(ch->writerWaits(), 10000);
        StreamSession *session = RecTest::sessionOf(kSerial(), 2);
        QVERIFY(session);
        // The writer gets to its frames after midnight, the schedule's word of the new day
        // before them: the group the stream kept as the recording was switched on, then the
        // pictures that came since.
        moveTo(takenUpMs);
        ch->dateChanged();
        gated.release();
        qint64 at = -keyBeforeMs;
        qint64 handed = ch->handledFrames();
        for (; at <= takenUpMs; at += spacingMs) {
            QByteArray picture = pictureAt(at);
            session->callback(0, at <= kSwitchedOnMs ? kStreamDataGroupFrame : kStreamDataFrame, 2u << 16, picture.data(),
                              picture.size(), session->user);
            ++handed;
        }
        QTRY_COMPARE_WITH_TIMEOUT(ch->handledFrames(), handed, 20000);
        for (; at < kEndMs; at += spacingMs) {
            moveTo(at);
            QVERIFY(push(*ch, pictureAt(at)));
        }
        ch->stop();

        QVector<double> before, after;
        qint64 firstAfter = std::numeric_limits<qint64>::min();
        for (qint64 t = -keyBeforeMs; t < kEndMs; t += spacingMs) {
            if (t < 0) {
                before.append((t + keyBeforeMs) / 1000.0);
                continue;
            }
            if (after.isEmpty())
                firstAfter = t;
            after.append((t - firstAfter) / 1000.0);
        }
        const QString oldFile = dayFolder(QDate(2024, 3, 4)) + dayBefore;
        const QString newFile = dayFolder(midnight.date()) + newDay;
        QCOMPARE(filesBelow(root), (QStringList{oldFile, newFile}));
        QCOMPARE(shownPictureTimes(root + oldFile), before);
        QCOMPARE(shownPictureTimes(root + newFile), after);
        QString error;
        QVERIFY2(calvanetest::playsInFfmpeg(root + newFile, &error), qPrintable(error));
        // The day search of either day places its file at its first picture shown.
        StorageManage *engine = StorageManage::instance();
        const auto noEngine = qScopeGuard([] { StorageManage::destroyInstance(); });
        QList<OrvexClient_SearchRecord_Param> old, fresh;
        QVERIFY(searchBothDays(engine, QDate(2024, 3, 4), &old, &fresh));
        QCOMPARE(old.size(), 1);
        QCOMPARE(qint64(old.first().startTime), (midnightMs - keyBeforeMs) / 1000);
        QCOMPARE(fresh.size(), 1);
        QCOMPARE(qint64(fresh.first().startTime), (midnightMs + firstAfter) / 1000);
    }

    // A slow camera (a picture every 5 or 10 s, with its sound or without, every picture a
    // key frame or every tenth) is recorded whole into one file, while the schedule looks
    // for a stall twice a second: a stream is silent only once it sent nothing, neither
    // picture nor sound, for several of its own spacings (and over 4 s). So is one whose
    // pictures come a few seconds late now and then, and what such a camera sent while
    // the whole client was held up longer than a stall, which comes at once afterwards. A silence as long still ends the file, found by the schedule's
    // look, and the next file begins with the key frame the camera sends when it goes on.
    void aSlowCameraIsRecordedWhole_data()
    {
        QTest::addColumn<int>("spacingMs");   // between two pictures
        QTest::addColumn<int>("keyEvery");
        QTest::addColumn<bool>("sound");
        QTest::addColumn<int>("pictures");
        QTest::addColumn<int>("silentMs");    // the camera sends nothing this long halfway; 0: never
        QTest::addColumn<int>("heldMs");      // the client is held up this long halfway; 0: never
        QTest::addColumn<int>("lateMs");      // every other picture comes this much late
        // The recording joins this long after the camera began, handed the group the
        // stream kept since its latest key frame at once, a millisecond of the clock
        // passing with each frame as it does while a real group is copied over; 0: it
        // records from the camera's first picture.
        QTest::addColumn<int>("joinMs");
        // The camera's sound goes on while its pictures are silent.
        QTest::addColumn<bool>("soundInSilence");
        for (const int spacing : {5000, 10000}) {
            for (const bool sound : {true, false}) {
                for (const int keyEvery : {1, 10}) {
                    QTest::addRow("a picture every %d s%s, %s", spacing / 1000, sound ? " with sound" : "",
                                  keyEvery == 1 ? "each a key" : "a key every 10th")
                        << spacing << keyEvery << sound << 12 << 0 << 0 << 0 << 0 << false;
                }
            }
        }
        QTest::newRow("a picture every 5 s with sound, a key every 10th, silent 20 s")
            << 5000 << 10 << true << 20 << 20000 << 0 << 0 << 0 << false;
        QTest::newRow("a picture every 10 s, each a key, silent 40 s")
            << 10000 << 1 << false << 20 << 40000 << 0 << 0 << 0 << false;
        // Sound does not hold the file of a stream whose pictures stopped: the stall is
        // the pictures' (three of their 5 s), and the next file begins at the key frame
        // the pictures come back with.
        QTest::newRow("a picture every 5 s with sound, a key every 10th, its pictures silent 20 s, its sound not")
            << 5000 << 10 << true << 20 << 20000 << 0 << 0 << 0 << true;
        // What comes at once stays within the backlog a writer that takes frames works off.
        QTest::newRow("a picture every 5 s with sound, a key every 10th, the client held 12 s")
            << 5000 << 10 << true << 12 << 0 << 12000 << 0 << 0 << false;
        QTest::newRow("a picture every 10 s, a key every 10th, the client held 35 s")
            << 10000 << 10 << false << 12 << 0 << 35000 << 0 << 0 << false;
        QTest::newRow("a picture every 10 s, a key every 10th, every other one 3 s late")
            << 10000 << 10 << false << 12 << 0 << 0 << 3000 << 0 << false;
        // A recording that joins the camera's stream 22 s into a group: the group's
        // pictures (5 or 3 of them) came over within a few milliseconds, which is no pace
        // of the camera's.
        QTest::newRow("a picture every 5 s, a key every 10th, joined 22 s into a group")
            << 5000 << 10 << false << 17 << 0 << 0 << 0 << 22000 << false;
        QTest::newRow("a picture every 10 s, a key every 10th, joined 22 s into a group")
            << 10000 << 10 << false << 15 << 0 << 0 << 0 << 22000 << false;
        QTest::newRow("a picture every 5 s with sound, a key every 10th, joined 22 s into a group")
            << 5000 << 10 << true << 17 << 0 << 0 << 0 << 22000 << false;
    }
    void aSlowCameraIsRecordedWhole()
    {
        QFETCH(int, spacingMs);
        QFETCH(int, keyEvery);
        QFETCH(bool, sound);
        QFETCH(int, pictures);
        QFETCH(int, silentMs);
        QFETCH(int, heldMs);
        QFETCH(int, lateMs);
        QFETCH(int, joinMs);
        QFETCH(bool, soundInSilence);
        auto ch = makeChannel(600, sound);
        const auto stopCh = qScopeGuard([&] { ch->stop(); });
        bool joined = joinMs == 0;
        if (joined)
            QVERIFY(ch->start());
        QList<QByteArray> group;   // what the stream kept since its latest key frame
        qint64 lostBlocks = 0;     // sound between the stall and the pictures' return
        const int half = pictures / 2;
        const calvanetest::FrameTime start = ChannelFeed::clockTime();
        // In steps of 40 ms of the camera's time: a block of sound each, a picture every
        // spacingMs, the schedule's look every 500 ms. The camera sends nothing for
        // silentMs before its picture `half`; or what it sends while the client is held
        // up, for heldMs from half a spacing before that picture, comes at once after.
        const int tickMs = 40;
        const qint64 silenceFrom = qint64(half) * spacingMs;
        const qint64 holdFrom = silenceFrom - spacingMs / 2;
        const qint64 end = qint64(pictures) * spacingMs + silentMs;
        int sent = 0;
        int blocks = 0;
        qint64 delivered = 0;
        bool stallFound = false;
        QList<QByteArray> held;
        QList<QPair<qint64, QByteArray>> late;   // when it comes, and the picture
        for (qint64 at = 0; at < end; at += tickMs) {
            if (!joined && at >= joinMs) {
                joined = true;
                QVERIFY(ch->start());
                QTRY_VERIFY_WITH_TIMEOUT(ch->writerWaits(), 10000);
                StreamSession *session = RecTest::sessionOf(kSerial(), 2);
                QVERIFY(session);
                for (QByteArray &frame : group) {
                    session->callback(0, kStreamDataGroupFrame, 2u << 16, frame.data(), frame.size(), session->user);
                    (*clock)->advance(1);
                }
                delivered += group.size();
                group.clear();
            }
            while (!late.isEmpty() && late.first().first <= at) {
                QVERIFY(RecTest::deliver(kSerial(), 2, late.takeFirst().second));
                ++delivered;
            }
            const bool silent = at >= silenceFrom && at < silenceFrom + silentMs;
            const bool holding = at >= holdFrom && at < holdFrom + heldMs;
            if (!holding && !held.isEmpty()) {
                for (const QByteArray &frame : qAsConst(held))
                    QVERIFY(RecTest::deliver(kSerial(), 2, frame));
                held.clear();
            }
            const qint64 cameraAt = at >= silenceFrom + silentMs ? at - silentMs : at;
            const calvanetest::FrameTime time = calvanetest::frameTime(start, int(at / tickMs), 1000 / tickMs);
            QList<QByteArray> frames;
            if (!silent && cameraAt % spacingMs == 0) {
                if (!joined && sent % keyEvery == 0)
                    group.clear();
                const QByteArray picture = feed.numbered(sent % keyEvery == 0, quint32(sent), time);
                if (lateMs > 0 && sent % 2 == 1)
                    late.append({at + lateMs, picture});
                else
                    frames.append(picture);
                ++sent;
            }
            if ((!silent || soundInSilence) && sound) {
                frames.append(feed.sound(time));
                ++blocks;
                if (silent && stallFound)
                    ++lostBlocks;
            }
            for (const QByteArray &frame : qAsConst(frames)) {
                if (!joined) {
                    // Before the recording joins, the stream keeps its group: from a key
                    // frame on.
                    if (!group.isEmpty() || calvanetest::headerOf(frame).uiFrameType == R6_FRAME_VIDEO_KEY)
                        group.append(frame);
                    else
                        --blocks;
                    continue;
                }
                if (holding)
                    held.append(frame);
                else
                    QVERIFY(RecTest::deliver(kSerial(), 2, frame));
                ++delivered;
            }
            if (at % 500 == 0 && !holding && joined) {
                QTRY_COMPARE_WITH_TIMEOUT(ch->handledFrames(), delivered, 20000);
                stallFound = ch->checkStall() || stallFound;
            }
            (*clock)->advance(tickMs);
        }
        QVERIFY(late.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(ch->handledFrames(), delivered, 20000);
        ch->stop();
        QCOMPARE(sent, pictures);
        QCOMPARE(stallFound, silentMs > 0);
        const QStringList files = filesBelow(root);
        QCOMPARE(files.size(), silentMs > 0 ? 2 : 1);
        int keptPictures = 0;
        qint64 keptSamples = 0;
        for (const QString &file : files) {
            const int inFile = videoPacketTimes(root + file).size();
            // The silence ends the first file: the second begins at the camera's next picture.
            if (silentMs > 0)
                QCOMPARE(inFile, half);
            keptPictures += inFile;
            keptSamples += sound ? soundSamples(root + file) : 0;
        }
        QCOMPARE(keptPictures, pictures);
        QCOMPARE(keptSamples, qint64(blocks - lostBlocks) * calvanetest::audioBlock(0).size());
        QVERIFY(!soundInSilence || lostBlocks > 0);
    }

    // A camera over a still scene sends a picture every 10 s; one that sends its parameter
    // sets in a frame of their own sends them 0.1 s before each key frame (its key frames
    // carry them too, as the stream library hands them on). Those frames are no pictures:
    // the still scene paces the recording as it paces the pane, and one file goes on
    // across two still scenes and the motion between them, every second of it in the
    // day's search, the sets in the file with the pictures they came before.
    void aStillSceneWhoseSetsComeApartIsOneFile_data()
    {
        QTest::addColumn<bool>("h265");
        QTest::addColumn<bool>("setsApart");
        QTest::newRow("H.264, sets in a frame of their own") << false << true;
        QTest::newRow("H.265, sets in a frame of their own") << true << true;
        // The same camera sending its sets within its key frames alone: the control.
        QTest::newRow("H.264, sets within the key frames only") << false << false;
    }
    void aStillSceneWhoseSetsComeApartIsOneFile()
    {
        QFETCH(bool, h265);
        QFETCH(bool, setsApart);
        const ChannelFeed camera(codecOf(h265));
        QVERIFY2(camera.valid(), "ffmpeg made no test clip");
        const QByteArray sets = calvanetest::parameterSetsOf(camera.keyUnit.data, codecOf(h265));
        QVERIFY(!sets.isEmpty());
        auto ch = makeChannel(600, false);
        const auto stopCh = qScopeGuard([&] { ch->stop(); });
        QVERIFY(ch->start());
        QTRY_VERIFY_WITH_TIMEOUT(ch->writerWaits(), 10000);
        const qint64 startMs = (*clock)->now().toMSecsSinceEpoch();
        // When each picture is taken (ms from the start) and whether it is a key frame: a
        // still scene of key frames 10 s apart, 10 s of motion at 25 a second with a key
        // frame each second, and another still scene, up to 150 s. The sets come 0.1 s
        // before a key frame, or halfway from the picture before.
        QVector<QPair<qint64, bool>> pictures;
        for (qint64 t = 100; t < 60000; t += 10000)
            pictures.append({t, true});
        for (int i = 0; i < 250; ++i)
            pictures.append({60100 + qint64(i) * 40, i % 25 == 0});
        for (qint64 t = 80100; t < 150000; t += 10000)
            pictures.append({t, true});
        // The schedule's look every 500 ms as the clock goes on.
        qint64 nowMs = 0;
        int stalls = 0;
        const auto runTo = [&](qint64 t) {
            while (nowMs < t) {
                const qint64 look = (nowMs / 500 + 1) * 500;
                const qint64 to = std::min(t, look);
                (*clock)->advance(to - nowMs);
                nowMs = to;
                if (nowMs == look && ch->checkStall())
                    ++stalls;
            }
        };
        quint32 number = 0;
        int setsFrames = 0;
        for (const auto &picture : qAsConst(pictures)) {
            if (setsApart && picture.second) {
                runTo(picture.first - std::min<qint64>(100, (picture.first - nowMs) / 2));
                QVERIFY(push(*ch, videoFrameAt(sets, h265, startMs + nowMs, number++)));
                ++setsFrames;
            }
            runTo(picture.first);
            const qint64 ms = startMs + nowMs;
            const calvanetest::FrameTime time{quint32(ms / 1000), quint32(ms % 1000) * 1000};
            QVERIFY(push(*ch, camera.numbered(picture.second, number++, time)));
        }
        runTo(150000);
        ch->stop();
        QCOMPARE(stalls, 0);
        const QStringList files = filesBelow(root);
        QCOMPARE(files, QStringList{dayFolder(QDate(2024, 3, 4)) + "080000.mp4"});
        // Every picture over the whole span, each a sample of its own: the sets that came
        // apart in front of the picture they came before, in its sample, none a sample
        // without a picture that a decoder complains of.
        QVERIFY(!setsApart || setsFrames > 0);
        QCOMPARE(videoPacketTimes(root + files.first()).size(), pictures.size());
        // The H.265 feed repeats its pictures, order counts and all, which its decoder
        // complains of: there, only a complaint of an access unit without a picture counts.
        QString error;
        const bool played = calvanetest::playsInFfmpeg(root + files.first(), &error);
        QVERIFY2(h265 ? !error.contains("missing picture") && !error.contains("no frame") : played, qPrintable(error));
        QVERIFY2(probedSeconds(root + files.first()) >= (pictures.last().first - pictures.first().first) / 1000.0,
                 qPrintable(QString::number(probedSeconds(root + files.first()))));
        // The search finds the whole span, from its first picture to its last.
        const QList<QPair<qint64, qint64>> spans = searchedSpans(QDate(2024, 3, 4));
        QCOMPARE(spans.size(), 1);
        QCOMPARE(spans.first().first, (startMs + pictures.first().first) / 1000);
        QVERIFY2(spans.first().second >= (startMs + pictures.last().first) / 1000,
                 qPrintable(QString::number(spans.first().second - startMs / 1000)));
    }

    // A camera that died but still sends its parameter sets once a second shows one frozen
    // picture in its pane, which is told so after its bound: its recording stalls after
    // the same bound, its file closed as when nothing comes at all, and nothing after the
    // bound is in a file or in the day's search. The sets begin no file either.
    void aDeadCameraStillSendingItsSetsStalls_data()
    {
        QTest::addColumn<bool>("h265");
        QTest::addColumn<int>("spacingMs"); // between its pictures while it lived
        QTest::addColumn<int>("pictures");  // it sent, a key frame every keyEvery
        QTest::addColumn<int>("keyEvery");
        QTest::addColumn<int>("boundMs");   // its writer's stall bound
        QTest::newRow("H.264, 25 a second") << false << 40 << 100 << 25 << 4000;
        QTest::newRow("H.265, 25 a second") << true << 40 << 100 << 25 << 4000;
        QTest::newRow("H.264, a picture every 5 s") << false << 5000 << 6 << 3 << 15000;
    }
    void aDeadCameraStillSendingItsSetsStalls()
    {
        QFETCH(bool, h265);
        QFETCH(int, spacingMs);
        QFETCH(int, pictures);
        QFETCH(int, keyEvery);
        QFETCH(int, boundMs);
        const ChannelFeed camera(codecOf(h265));
        QVERIFY2(camera.valid(), "ffmpeg made no test clip");
        const QByteArray sets = calvanetest::parameterSetsOf(camera.keyUnit.data, codecOf(h265));
        auto ch = makeChannel(600, false);
        const auto stopCh = qScopeGuard([&] { ch->stop(); });
        QVERIFY(ch->start());
        QTRY_VERIFY_WITH_TIMEOUT(ch->writerWaits(), 10000);
        const qint64 startMs = (*clock)->now().toMSecsSinceEpoch();
        qint64 nowMs = 0;
        qint64 stalledAt = -1;
        int stalls = 0;
        const auto runTo = [&](qint64 t) {
            while (nowMs < t) {
                const qint64 look = (nowMs / 500 + 1) * 500;
                const qint64 to = std::min(t, look);
                (*clock)->advance(to - nowMs);
                nowMs = to;
                if (nowMs == look && ch->checkStall()) {
                    ++stalls;
                    stalledAt = nowMs;
                }
            }
        };
        quint32 number = 0;
        for (int i = 0; i < pictures; ++i) {
            runTo(qint64(i) * spacingMs);
            const qint64 ms = startMs + nowMs;
            QVERIFY(push(*ch, camera.numbered(i % keyEvery == 0, number++,
                                              calvanetest::FrameTime{quint32(ms / 1000), quint32(ms % 1000) * 1000})));
        }
        const qint64 lastMs = nowMs;
        QVERIFY(!ch->currentFilePath().isEmpty());
        // Dead: its sets alone, once a second for a minute.
        for (int second = 1; second <= 60; ++second) {
            runTo(lastMs + second * 1000);
            QVERIFY(push(*ch, videoFrameAt(sets, h265, startMs + nowMs, number++)));
        }
        QCOMPARE(stalls, 1);
        QVERIFY2(stalledAt - lastMs > boundMs && stalledAt - lastMs <= boundMs + 2000,
                 qPrintable(QString::number(stalledAt - lastMs)));
        // As the stall path leaves a channel: recording, no file open until a key frame.
        QTRY_VERIFY_WITH_TIMEOUT(ch->currentFilePath().isEmpty(), 10000);
        QVERIFY(ch->isRecording());
        ch->stop();
        const QStringList files = filesBelow(root);
        QCOMPARE(files.size(), 1);
        QVERIFY2(probedSeconds(root + files.first()) * 1000 <= lastMs + boundMs + 2000,
                 qPrintable(QString::number(probedSeconds(root + files.first()))));
        const QList<QPair<qint64, qint64>> spans = searchedSpans(QDate(2024, 3, 4));
        QCOMPARE(spans.size(), 1);
        QVERIFY2(spans.first().second <= (startMs + lastMs + boundMs + 2000) / 1000,
                 qPrintable(QString::number(spans.first().second - (startMs + lastMs) / 1000)));
    }

    // The same dead camera while the schedule's looks are held up with the whole client:
    // its file cannot be closed by a look, and the pictures it sends once it is back come
    // a stall after its last one. The writer judges that from the pictures alone: the key
    // frame it comes back with begins a file of its own, as after any silence.
    void aCameraBackFromSendingItsSetsAloneBeginsAFile_data()
    {
        QTest::addColumn<bool>("h265");
        QTest::newRow("H.264") << false;
        QTest::newRow("H.265") << true;
    }
    void aCameraBackFromSendingItsSetsAloneBeginsAFile()
    {
        QFETCH(bool, h265);
        const ChannelFeed camera(codecOf(h265));
        QVERIFY2(camera.valid(), "ffmpeg made no test clip");
        const QByteArray sets = calvanetest::parameterSetsOf(camera.keyUnit.data, codecOf(h265));
        auto ch = makeChannel(600, false);
        const auto stopCh = qScopeGuard([&] { ch->stop(); });
        QVERIFY(ch->start());
        QTRY_VERIFY_WITH_TIMEOUT(ch->writerWaits(), 10000);
        const qint64 startMs = (*clock)->now().toMSecsSinceEpoch();
        quint32 number = 0;
        qint64 nowMs = 0;
        const auto picture = [&](bool key) {
            const qint64 ms = startMs + nowMs;
            return push(*ch, camera.numbered(key, number++,
                                             calvanetest::FrameTime{quint32(ms / 1000), quint32(ms % 1000) * 1000}));
        };
        for (int i = 0; i < 100; ++i, nowMs += 40, (*clock)->advance(40))
            QVERIFY(picture(i % 25 == 0));
        // Dead for 20 s, its sets alone once a second; no look of the schedule meanwhile.
        for (int second = 0; second < 20; ++second, nowMs += 1000, (*clock)->advance(1000))
            QVERIFY(push(*ch, videoFrameAt(sets, h265, startMs + nowMs, number++)));
        const qint64 backMs = startMs + nowMs;
        for (int i = 0; i < 25; ++i, nowMs += 40, (*clock)->advance(40))
            QVERIFY(picture(i == 0));
        ch->stop();
        const QStringList files = filesBelow(root);
        QCOMPARE(files.size(), 2);
        QCOMPARE(files.last(), dayFolder(QDate(2024, 3, 4))
                                   + QDateTime::fromMSecsSinceEpoch(backMs).toString("hhmmss") + ".mp4");
        QCOMPARE(videoPacketTimes(root + files.last()).size(), 25);
    }

    // What the pane's liveness takes for a picture, the recording of the same stream takes
    // for one: after 2 s of pictures at 25 a second, frames of one kind every 200 ms keep
    // both alive or neither, and both tell the stall within a second of each other.
    void theRecordingTakesThePicturesThePaneTakes_data()
    {
        QTest::addColumn<bool>("h265");
        QTest::addColumn<QByteArray>("payload"); // of the frames after the pictures; empty: pictures
        QTest::addColumn<bool>("picture");
        for (const bool h265 : {false, true}) {
            const char *codec = h265 ? "H.265" : "H.264";
            const ChannelFeed camera(codecOf(h265));
            // An SEI message of unregistered user data (16 bytes of its id, none after).
            NalBitWriter sei = h265 ? NalBitWriter(39 << 1, 1) : NalBitWriter(6);
            sei.bits(5, 8);
            sei.bits(16, 8);
            for (int i = 0; i < 16; ++i)
                sei.bits(0x5a, 8);
            // A slice naming a PPS: 7, which the stream never sent, or 5, sent naming SPS 9,
            // which it never sent.
            const auto sliceNaming = [h265](int pps) {
                if (!h265)
                    return TinyH264::repeatSlice(320, 240, 1, pps);
                NalBitWriter slice(1 << 1, 1);
                slice.bits(1, 1); // the picture's first slice segment
                slice.ue(uint32_t(pps));
                slice.bits(0, 16);
                return slice.finish();
            };
            QByteArray orphanPps = TinyH264::pps(5, 9);
            if (h265) {
                NalBitWriter pps(34 << 1, 1);
                pps.ue(5);
                pps.ue(9);
                pps.bits(0, 16);
                orphanPps = pps.finish();
            }
            QTest::addRow("%s, sets alone", codec) << h265 << calvanetest::parameterSetsOf(camera.keyUnit.data, codecOf(h265)) << false;
            QTest::addRow("%s, SEI alone", codec) << h265 << TinyH264::annexB({sei.finish()}) << false;
            QTest::addRow("%s, a slice naming a PPS never sent", codec) << h265 << TinyH264::annexB({sliceNaming(7)})
                                                                       << false;
            QTest::addRow("%s, a slice naming a PPS that names an SPS never sent", codec)
                << h265 << TinyH264::annexB({orphanPps, sliceNaming(5)}) << false;
            // The control: pictures whole.
            QTest::addRow("%s, whole pictures", codec) << h265 << QByteArray() << true;
        }
    }
    void theRecordingTakesThePicturesThePaneTakes()
    {
        QFETCH(bool, h265);
        QFETCH(QByteArray, payload);
        QFETCH(bool, picture);
        const ChannelFeed camera(codecOf(h265));
        QVERIFY2(camera.valid(), "ffmpeg made no test clip");
        auto ch = makeChannel(600, false);
        const auto stopCh = qScopeGuard([&] { ch->stop(); });
        QVERIFY(ch->start());
        QTRY_VERIFY_WITH_TIMEOUT(ch->writerWaits(), 10000);
        const RtspClientSettings settings;
        StreamLiveness pane;
        pane.begin(orvex::Clock::instance().steadyMs(), settings);
        const qint64 startMs = (*clock)->now().toMSecsSinceEpoch();
        quint32 number = 0;
        // Hands a frame to the pane and to the recording as the stream library does;
        // whether the pane took it for a picture.
        bool bothTook = true;
        const auto hand = [&](const QByteArray &frame) {
            const R6FrameHeader header = calvanetest::headerOf(frame);
            const qint64 steady = orvex::Clock::instance().steadyMs();
            pane.packet(steady);
            const bool shown = pane.frame(steady, h265, reinterpret_cast<const uint8_t *>(frame.constData()) + kR6FrameHeaderSize,
                                          size_t(frame.size() - kR6FrameHeaderSize),
                                          qint64(header.uiTimeSec) * 1000000 + header.uiTimeUsec, header.uiFrameId);
            bothTook = push(*ch, frame) && bothTook;
            return shown;
        };
        const auto timeAt = [&](qint64 t) {
            const qint64 ms = startMs + t;
            return calvanetest::FrameTime{quint32(ms / 1000), quint32(ms % 1000) * 1000};
        };
        qint64 nowMs = 0;
        for (int i = 0; i < 50; ++i) {
            if (i > 0) {
                (*clock)->advance(40);
                nowMs += 40;
            }
            QVERIFY(hand(camera.numbered(i % 25 == 0, number++, timeAt(nowMs))));
        }
        const qint64 lastMs = nowMs;
        qint64 paneStalledAt = -1;
        qint64 writerStalledAt = -1;
        int shown = 0;
        int handed = 0;
        while (nowMs < lastMs + 10000) {
            (*clock)->advance(20);
            nowMs += 20;
            if ((nowMs - lastMs) % 200 == 0) {
                const QByteArray frame = payload.isEmpty() ? camera.numbered(false, number++, timeAt(nowMs))
                                                           : videoFrameAt(payload, h265, startMs + nowMs, number++);
                shown += hand(frame) ? 1 : 0;
                ++handed;
            }
            if (nowMs % 500 == 0) {
                const qint64 steady = orvex::Clock::instance().steadyMs();
                if (paneStalledAt < 0 && pane.verdict(steady) != StreamLiveness::Verdict::Alive)
                    paneStalledAt = nowMs - lastMs;
                if (writerStalledAt < 0 && ch->checkStall())
                    writerStalledAt = nowMs - lastMs;
            }
        }
        QVERIFY(bothTook);
        QCOMPARE(shown, picture ? handed : 0);
        QCOMPARE(writerStalledAt >= 0, paneStalledAt >= 0);
        QCOMPARE(paneStalledAt >= 0, !picture);
        QVERIFY2(qAbs(writerStalledAt - paneStalledAt) <= 1000,
                 qPrintable(QStringLiteral("the pane after %1 ms, the recording after %2 ms").arg(paneStalledAt).arg(writerStalledAt)));
    }

    // The clock set back across midnight: the files that follow go on in the day folder
    // of the latest file, after its end, so that their names are unique and sort in the
    // order they were recorded (day folder, then name), whichever day the clock shows.
    void namesKeepTheOrderAcrossMidnight_data()
    {
        QTest::addColumn<QDateTime>("start");
        QTest::addColumn<int>("firstPictures");
        QTest::addColumn<int>("files");
        QTest::newRow("back from just after midnight") << QDateTime(QDate(2024, 3, 5), QTime(0, 0, 0)) << 75 << 4;
        // The recording's first file ends at midnight, the new day's goes on past it.
        QTest::newRow("back after a recording that ran past midnight")
            << QDateTime(QDate(2024, 3, 4), QTime(23, 59, 58)) << 125 << 5;
    }
    void namesKeepTheOrderAcrossMidnight()
    {
        QFETCH(QDateTime, start);
        QFETCH(int, firstPictures);
        QFETCH(int, files);
        (*clock)->setNow(start);
        auto ch = makeChannel(600, false);
        QVERIFY(ch->start());
        QVERIFY(feedPictures(*ch, 0, firstPictures));
        // The files the first pictures made: one, or the day before's and the new day's.
        QStringList begun = filesBelow(root);
        // An hour back, then two more files on the clock as it now reads.
        (*clock)->setNow((*clock)->now().addSecs(-3600));
        for (int file = 0; file < 3; ++file) {
            if (file > 0)
                ch->requestNewFile();
            QVERIFY(feedPictures(*ch, 0, 75));
            const QString current = QDir(root).relativeFilePath(ch->currentFilePath());
            if (begun.last() != current)
                begun.append(current);
        }
        ch->stop();
        QCOMPARE(begun.size(), files);
        QCOMPARE(filesBelow(root), begun);   // sorted by day folder and name = recorded order
        // Each file begins where the one before it ends (give or take the last picture).
        for (int i = 1; i < begun.size(); ++i) {
            const QFileInfo previous(root + begun.at(i - 1));
            const QFileInfo next(root + begun.at(i));
            const QDateTime previousStart = RecordingLayout::startTimeOf(previous.dir().dirName(), previous.fileName());
            const QDateTime nextStart = RecordingLayout::startTimeOf(next.dir().dirName(), next.fileName());
            const double end = previousStart.toSecsSinceEpoch() + probedSeconds(previous.filePath());
            QVERIFY2(nextStart.toSecsSinceEpoch() >= end - 1, qPrintable(begun.at(i)));
            QVERIFY2(!next.fileName().startsWith("235959"), qPrintable(begun.at(i)));
        }
    }

    // A folder of the recording tree replaced by a link: nothing is recorded through it
    // (it would land wherever the link points, where no clean-up frees it).
    void noRecordingThroughALink_data()
    {
        QTest::addColumn<QString>("linked");
        QTest::newRow("records folder") << "ClientStorageRecords";
        QTest::newRow("device folder") << "ClientStorageRecords/192.168.1.20_CH_2";
        QTest::newRow("day folder") << "ClientStorageRecords/192.168.1.20_CH_2/20240304";
    }
    void noRecordingThroughALink()
    {
        QFETCH(QString, linked);
        QTemporaryDir elsewhere;
        QVERIFY(QDir().mkpath(QFileInfo(root + linked).path()));
        QVERIFY(QFile::link(elsewhere.path(), root + linked));
        auto ch = makeChannel(600, false);
        if (ch->start())
            QVERIFY(feedPictures(*ch, 0, 50));
        ch->stop();
        QCOMPARE(filesBelow(elsewhere.path()), QStringList());
    }

    // Another user of a shared drive renames a link to a file of the recording user's,
    // outside the tree, over each new recording just after it was made: the client
    // writes nothing there, removes nothing there, and goes on recording.
    void noRecordingThroughALinkPutInPlace_data()
    {
        QTest::addColumn<bool>("groupFolder");   // else a root open to all
        QTest::newRow("open to all") << false;
        QTest::newRow("setgid group folder") << true;
    }
    void noRecordingThroughALinkPutInPlace()
    {
        if (::geteuid() != 0)
            QSKIP("needs root, to act as a second local user");
        QFETCH(bool, groupFolder);
        constexpr gid_t kRecorders = 40010;
        const QByteArray rootPath = QFile::encodeName(dir->path());
        QCOMPARE(::chown(rootPath.constData(), 0, groupFolder ? kRecorders : 0), 0);
        QCOMPARE(::chmod(rootPath.constData(), groupFolder ? 02770 : 0777), 0);
        QTemporaryDir outside;
        const QString victim = outside.filePath("own.bin");
        const QByteArray bytes(560, 'v');
        {
            QFile file(victim);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(bytes), qint64(bytes.size()));
        }
        const QString day = DriveFolders::makeBelow(
            root, {"ClientStorageRecords", "192.168.1.20_CH_2", "20240304"});
        QVERIFY(!day.isEmpty());
        OtherUser other;
        std::vector<gid_t> groups;
        if (groupFolder)
            groups.push_back(kRecorders);
        QVERIFY(other.start(OtherUser::linkOverNewFiles(QFile::encodeName(day), ".mp4", QFile::encodeName(victim)),
                            groups));
        QVERIFY(other.waitReady());

        // A new file every 61 s.
        auto ch = makeChannel(60, false);
        QVERIFY(ch->start());
        for (int i = 0; i < 40; ++i) {
            QVERIFY(push(*ch, feed.video(true)));
            (*clock)->advance(40);
            QVERIFY(push(*ch, feed.video(false)));
            (*clock)->advance(61000);
            QVERIFY(ch->isRecording());
        }
        ch->stop();
        other.stop();
        QVERIFY(ch->filesBegun() > 0);
        QVERIFY(!QFileInfo(victim).isSymLink());
        QFile file(victim);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes);
        QCOMPARE(filesBelow(outside.path()), QStringList{"own.bin"});
    }

    // Another writer takes the name of a new recording the moment it is made, before it
    // is locked: the file is begun under the next free name (or, when every name tried
    // went, at the next key frame), and a name lost so is no fault of the drive: the
    // channel neither shows it failing nor waits out a pause. The other writer's files
    // stay as they are.
    void aNameTakenByAnotherWriterIsNoDriveFailure_data()
    {
        QTest::addColumn<int>("taken");
        QTest::addColumn<bool>("begunAtOnce");   // the next name did, at the first key frame
        // Key frames it may take: a few names are tried in one go, so that five names
        // lost take at most two key frames, not one a name.
        QTest::addColumn<int>("keyFramesAtMost");
        QTest::addColumn<bool>("lockFirst");     // another user tries to lock the new file first
        QTest::newRow("one name") << 1 << true << 1 << false;
        QTest::newRow("more names than one key frame tries") << 5 << false << 2 << false;
        // A file of the shared drive's tree is another user's to open only once its maker
        // holds it: a lock taken first would have it refused as though the drive failed.
        QTest::newRow("another user locks the new file before its maker") << 0 << true << 1 << true;
    }
    void aNameTakenByAnotherWriterIsNoDriveFailure()
    {
        QFETCH(int, taken);
        QFETCH(bool, begunAtOnce);
        QFETCH(int, keyFramesAtMost);
        QFETCH(bool, lockFirst);
        if (lockFirst) {
            if (::geteuid() != 0)
                QSKIP("needs root, to act as a second local user");
            QCOMPARE(::chmod(QFile::encodeName(dir->path()).constData(), 0777), 0);
        }
        const QString day = DriveFolders::makeBelow(root, {"ClientStorageRecords", "192.168.1.20_CH_2", "20240304"});
        QVERIFY(!day.isEmpty());
        NameTaker other(day, lockFirst ? 1 : taken, lockFirst ? NameTaker::Way::LockAsOtherUser : NameTaker::Way::Rename);
        if (!other.ok())
            QSKIP("fanotify's permission events were refused");
        auto ch = makeChannel(600, false);
        auto stopOnExit = qScopeGuard([&] { ch->stop(); });
        QVERIFY(ch->start());
        // A key frame a second: a drive taken for failing would wait 2 s and more.
        int keyFrames = 0;
        for (; keyFrames < 10 && ch->currentFilePath().isEmpty(); ++keyFrames) {
            QVERIFY(push(*ch, feed.video(true)));
            QVERIFY2(!ch->isDriveFailing(), qPrintable(other.taken().join(", ")));
            QVERIFY(ch->isRecording());
            (*clock)->advance(1000);
        }
        QCOMPARE(other.taken().size(), taken);
        QVERIFY2(keyFrames <= keyFramesAtMost, qPrintable(QString::number(keyFrames) + " key frames"));
        if (begunAtOnce)
            QCOMPARE(keyFrames, 1);
        QVERIFY(other.tried() >= 1);
        const QString path = ch->currentFilePath();
        QVERIFY(!path.isEmpty());
        // The other user reaches the recording now its maker holds it: open, not locked.
        if (lockFirst)
            QCOMPARE(other.otherUserTries(QFileInfo(path).fileName()), 'o');
        QVERIFY(!other.taken().contains(QFileInfo(path).fileName()));
        QVERIFY(feedPictures(*ch, 1, 49));
        QVERIFY(!ch->isDriveFailing());
        ch->stop();
        QVERIFY(probedSeconds(path) > 1);
        for (const QString &name : other.taken()) {
            QFile file(day + "/" + name);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("another writer's"));
        }
    }

    // The disk goes after the drive was found present (a mount table read just before):
    // no folder is made in the mount point it leaves behind.
    void driveGoneAfterItsCheckGetsNoFolder()
    {
        const QString mountPoint = dir->filePath("usb");
        TmpfsMount disk(mountPoint, 1024 * 1024);
        if (!disk.ok())
            QSKIP("mounting a tmpfs was refused");
        FrozenMountTable frozen;
        root = mountPoint + "/";
        RecordingDrives::choose({root});
        QVERIFY(RecordingDrives::isPresent(root));
        QVERIFY(disk.unmount());
        auto ch = makeChannel(600, false);
        // The first file is the writer's to open: it finds no drive, and the drive fails.
        if (ch->start())
            QTRY_VERIFY_WITH_TIMEOUT(ch->isDriveFailing(), 10000);
        ch->stop();
        QVERIFY(!QFileInfo::exists(root + "ClientStorageRecords"));
    }

    // The drive's marker touched while the channel records. Where it merely went (or
    // something else took its name) on the very filesystem it was found on, the next
    // file goes to the same drive and the marker is back. Another disk's marker there
    // makes the drive absent, and the channel, moved to another drive, records there at
    // its next key frame without waiting out a pause. Nothing under the marker's name
    // holds the channel or, after a restart, a look at the drive; with nothing to vouch
    // for the filesystem then, only the marker counts.
    void markerTouchedWhileRecording_data()
    {
        QTest::addColumn<MarkerTouch>("touch");
        QTest::addColumn<bool>("goesOn");
        QTest::newRow("deleted") << MarkerTouch::Deleted << true;
        QTest::newRow("a link to its copy") << MarkerTouch::Link << true;
        QTest::newRow("a folder") << MarkerTouch::Folder << true;
        QTest::newRow("a FIFO") << MarkerTouch::Fifo << true;
        QTest::newRow("a 2 GiB file") << MarkerTouch::HugeFile << true;
        QTest::newRow("another disk's") << MarkerTouch::OtherId << false;
    }
    void markerTouchedWhileRecording()
    {
        QFETCH(MarkerTouch, touch);
        QFETCH(bool, goesOn);
        QTemporaryDir elsewhere;
        const QString id = markerText(root);
        QVERIFY(!id.isEmpty());
        auto ch = makeChannel(600, false);
        // A row that fails stops what it started, before the fixtures go.
        auto stopOnExit = qScopeGuard([&] { ch->stop(); });
        QVERIFY(ch->start());
        QVERIFY(push(*ch, feed.video(true)));
        const QString first = ch->currentFilePath();
        QVERIFY(touchMarker(root, touch, elsewhere.path()));
        (*clock)->advance(1000);
        ch->requestNewFile();
        const bool taken = push(*ch, feed.video(true));
        if (!taken)
            releaseFifoReader(markerPath(root));
        QVERIFY2(taken, "the writer is held at the marker");
        if (goesOn) {
            QVERIFY(!ch->currentFilePath().isEmpty());
            QVERIFY(ch->currentFilePath() != first);
            QCOMPARE(markerText(root), id);
            QVERIFY(RecordingDrives::isPresent(root));
        } else {
            QVERIFY(ch->currentFilePath().isEmpty());
            QVERIFY(!RecordingDrives::isPresent(root));
            const QString other = elsewhere.path() + "/";
            RecordingDrives::choose({other});
            ch->setRootPath(other);
            QVERIFY(push(*ch, feed.video(true)));
            QVERIFY(ch->currentFilePath().startsWith(other));
            QVERIFY(!ch->isDriveFailing());
        }
        ch->stop();

        if (goesOn)
            QVERIFY(touchMarker(root, touch, elsewhere.path()));
        RecordingDrives::forgetCached();
        std::atomic<bool> done{false};
        bool present = true;
        std::thread look([&] {
            present = RecordingDrives::isPresent(root);
            done = true;
        });
        QElapsedTimer waited;
        waited.start();
        while (!done && waited.elapsed() < 20000)
            QThread::msleep(5);
        const bool held = !done;
        if (held)
            releaseFifoReader(markerPath(root));
        look.join();
        QVERIFY2(!held, "a look at the drive is held at the marker");
        QVERIFY(!present);
    }

    // Another local user of a shared root renames the drive's marker aside and writes
    // another id in its place, as one rename and one write. Where the root keeps its own
    // entries from other users (the sticky bit, which the client gives a root of its own
    // user's, or the guide's group root with the administrator's id), the kernel refuses
    // the rename. Where it does not (another's root open to all, or an id the other user
    // wrote), the id put there says who wrote it, not which disk this is: the root lies
    // on the very filesystem found carrying the drive's id. Either way the channel
    // records on, onto the drive; and the folders below the root never get its sticky
    // bit, since every recording user's clean-up takes old recordings from them.
    void anotherUserSwapsTheMarker_data()
    {
        QTest::addColumn<uint>("rootOwner");         // the recording user is root here
        QTest::addColumn<int>("rootMode");           // a group root has the users' group
        QTest::addColumn<bool>("othersId");          // the other user wrote the id
        QTest::addColumn<bool>("swapped");           // else the kernel refused the rename
        QTest::addColumn<bool>("stickyRoot");
        QTest::newRow("a root of the recording user's, open to all") << 0u << 0777 << false << false << true;
        QTest::newRow("another's root, open to all") << 40003u << 0777 << false << true << false;
        QTest::newRow("the guide's group root, the other user's id") << 0u << 03770 << true << true << true;
        QTest::newRow("the guide's group root, the administrator's id") << 0u << 03770 << false << false << true;
    }
    void anotherUserSwapsTheMarker()
    {
        if (::geteuid() != 0)
            QSKIP("needs root, to act as a second local user");
        QFETCH(uint, rootOwner);
        QFETCH(int, rootMode);
        QFETCH(bool, othersId);
        QFETCH(bool, swapped);
        QFETCH(bool, stickyRoot);
        constexpr gid_t kRecorders = 40010;
        const bool groupRoot = (rootMode & 070) != 0;
        const QByteArray rootPath = QFile::encodeName(dir->path());
        QCOMPARE(::chown(rootPath.constData(), rootOwner, groupRoot ? kRecorders : 0), 0);
        QCOMPARE(::chmod(rootPath.constData(), mode_t(rootMode)), 0);
        const QByteArray marker = QFile::encodeName(markerPath(root));
        if (othersId)
            QCOMPARE(::chown(marker.constData(), OtherUser::kUid, OtherUser::kUid), 0);
        auto ch = makeChannel(600, false);
        // A failing row stops what it started, before the fixtures go.
        auto stopped = qScopeGuard([&ch] { ch->stop(); });
        QVERIFY(ch->start());
        QVERIFY(push(*ch, feed.video(true)));
        const QString first = ch->currentFilePath();
        QVERIFY(!first.isEmpty());

        OtherUser other;
        std::vector<gid_t> groups;
        if (groupRoot)
            groups.push_back(kRecorders);
        // Tells the test it is done once it tried.
        QVERIFY(other.start(
            [marker](int done) {
                if (::rename(marker.constData(), (marker + ".aside").constData()) == 0) {
                    const int fd = ::open(marker.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                    if (fd < 0 || ::write(fd, "another-disk", 12) != 12)
                        return 4;
                    ::close(fd);
                }
                return ::write(done, "d", 1) == 1 ? 0 : 3;
            },
            groups));
        QVERIFY(other.waitReady());
        other.stop();
        QCOMPARE(QFileInfo::exists(markerPath(root) + ".aside"), swapped);
        QCOMPARE(markerText(root) == QLatin1String("another-disk"), swapped);

        (*clock)->advance(1000);
        ch->requestNewFile();
        QVERIFY(push(*ch, feed.video(true)));
        const QString next = ch->currentFilePath();
        ch->stop();
        QVERIFY2(!next.isEmpty() && next != first, "the channel records nothing more");
        QVERIFY(next.startsWith(root));
        QVERIFY(RecordingDrives::isPresent(root));
        // Whatever stands under the marker's name now is left as it is.
        QCOMPARE(markerText(root) == QLatin1String("another-disk"), swapped);

        struct stat st;
        QCOMPARE(::stat(rootPath.constData(), &st), 0);
        QCOMPARE((st.st_mode & S_ISVTX) != 0, stickyRoot);
        const QString day = dayFolder(QDate(2024, 3, 4));
        for (const QString &folder : {QStringLiteral("ClientStorageRecords"), day.section('/', 0, 1), day}) {
            QCOMPARE(::stat(QFile::encodeName(root + folder).constData(), &st), 0);
            QCOMPARE(int(st.st_mode & 07777), rootMode & ~S_ISVTX);
        }
    }

    // Another local user of a shared root puts a link to a folder of the recording
    // user's outside the drive in place of the channel's folder; there lie files named
    // ahead of the clock, as a clock put right leaves them. Nothing is recorded through
    // the link and nothing there is touched: no file's time is set back as passed over.
    // The channel shows it cannot record.
    void anotherUsersLinkInPlaceOfAChannelFolder_data()
    {
        QTest::addColumn<bool>("groupFolder");   // else a root open to all
        QTest::newRow("open to all") << false;
        QTest::newRow("setgid group folder") << true;
    }
    void anotherUsersLinkInPlaceOfAChannelFolder()
    {
        if (::geteuid() != 0)
            QSKIP("needs root, to act as a second local user");
        QFETCH(bool, groupFolder);
        constexpr gid_t kRecorders = 40010;
        const QByteArray rootPath = QFile::encodeName(dir->path());
        QCOMPARE(::chown(rootPath.constData(), 0, groupFolder ? kRecorders : 0), 0);
        QCOMPARE(::chmod(rootPath.constData(), groupFolder ? 02770 : 0777), 0);
        QTemporaryDir outside;
        const QString ahead = outside.filePath("20240304/103000.mp4");
        QVERIFY(QDir().mkpath(QFileInfo(ahead).path()));
        {
            QFile file(ahead);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write("own"), qint64(3));
        }
        struct stat before;
        QCOMPARE(::stat(QFile::encodeName(ahead).constData(), &before), 0);
        const QByteArray device =
            QFile::encodeName(DriveFolders::makeBelow(root, {"ClientStorageRecords", "192.168.1.20_CH_2"}));
        QVERIFY(!device.isEmpty());

        OtherUser other;
        std::vector<gid_t> groups;
        if (groupFolder)
            groups.push_back(kRecorders);
        const QByteArray target = QFile::encodeName(outside.path());
        QVERIFY(other.start(
            [device, target](int done) {
                if (::rename(device.constData(), (device + ".moved").constData()) != 0
                    || ::symlink(target.constData(), device.constData()) != 0)
                    return 4;
                return ::write(done, "d", 1) == 1 ? 0 : 3;
            },
            groups));
        QVERIFY(other.waitReady());
        other.stop();
        QVERIFY(QFileInfo(QFile::decodeName(device)).isSymLink());

        auto ch = makeChannel(600, false);
        auto stopped = qScopeGuard([&ch] { ch->stop(); });
        if (ch->start()) {
            // The writer tries to begin its first file, and finds no folder for it.
            QTRY_VERIFY_WITH_TIMEOUT(!ch->isRecording(), 10000);
            push(*ch, feed.video(true));
            QVERIFY(!ch->isRecording());
        }
        ch->stop();
        struct stat after;
        QCOMPARE(::stat(QFile::encodeName(ahead).constData(), &after), 0);
        QCOMPARE(qint64(after.st_mtim.tv_sec), qint64(before.st_mtim.tv_sec));
        QCOMPARE(filesBelow(outside.path()), QStringList{"20240304/103000.mp4"});
    }

    // A file a channel began holds no picture when the channel stops, and goes; but
    // another user of the drive renamed it and put a file of theirs under its name
    // meanwhile: that one is not the channel's to remove, and stays.
    void aFileOfAnothersUnderTheRecordingsNameStays()
    {
        auto ch = makeChannel(600, false);
        auto stopped = qScopeGuard([&ch] { ch->stop(); });
        QVERIFY(ch->start());
        // A key frame the file refuses: begun at it, the file holds no picture.
        QVERIFY(push(*ch, calvanetest::makeVideoFrame(feed.keyUnit, feed.now(), calvanetest::Codec::H264, 16000, 16000)));
        const QString path = ch->currentFilePath();
        QVERIFY(!path.isEmpty());
        QVERIFY(QFile::rename(path, path + ".moved"));
        {
            QFile theirs(path);
            QVERIFY(theirs.open(QIODevice::WriteOnly));
            QCOMPARE(theirs.write("theirs"), qint64(6));
        }
        ch->stop();
        QFile theirs(path);
        QVERIFY(theirs.open(QIODevice::ReadOnly));
        QCOMPARE(theirs.readAll(), QByteArray("theirs"));
    }

    // A drive that stops answering (frozen) holds the channel's writer and nothing
    // else: the start returns, the channel's state reads at once, the drive is failing
    // once the writer waited past its bound, and a stop then returns while the drive is
    // still frozen. The writer let go keeps the channel until the drive answers again,
    // and the channel does not start twice meanwhile; then it records again.
    void frozenDriveHoldsOnlyTheWriter()
    {
        LoopDisk disk(dir->filePath("frozen.img"), 16 << 20);
        const QString mountPoint = dir->filePath("f");
        QString whyNot;
        if (disk.attachAndMount(mountPoint, &whyNot).isEmpty())
            QSKIP(qPrintable(whyNot));
        root = mountPoint + "/";
        RecordingDrives::choose({root});
        auto ch = makeChannel(600, false);
        FsFreeze freeze(mountPoint);
        if (!freeze.ok())
            QSKIP("freezing a filesystem was refused (FIFREEZE)");
        auto thawOnExit = qScopeGuard([&] { freeze.thaw(); });
        bool started = false;
        QVERIFY2(returnsWhileFrozen(freeze, [&] { started = ch->start(); }, [] {}), "starting waited for the frozen drive");
        QVERIFY(started);
        QVERIFY(ch->isRecording());
        QCOMPARE(ch->rootPath(), root);
        QVERIFY(ch->currentFilePath().isEmpty());
        QVERIFY(!ch->isDriveFailing());   // the bound has not passed
        QVERIFY(QTest::qWaitFor([&] {
            (*clock)->advance(1000);
            return ch->isDriveFailing();
        }, 20000));
        QVERIFY2(returnsWhileFrozen(freeze, [&] { ch->stop(); }, [&] { (*clock)->advance(1000); }),
                 "stopping waited for the frozen drive");
        QVERIFY(!ch->isRecording());
        QCOMPARE(RecTest::live().open.size(), 0);
        QVERIFY(!ch->start());   // its writer is still held
        QVERIFY(ch->isDriveFailing());
        QCOMPARE(ch.use_count(), 2L);   // the held writer keeps it

        freeze.thaw();
        QTRY_COMPARE_WITH_TIMEOUT(ch.use_count(), 1L, 20000);
        QVERIFY(!ch->isDriveFailing());
        QVERIFY(ch->start());
        QVERIFY(push(*ch, feed.video(true)));
        QVERIFY(ch->currentFilePath().startsWith(root));
        ch->stop();
        QCOMPARE(filesBelow(root).size(), 1);   // what the held writer began is gone: it took no frame
    }

    // A disk that refuses writes: the file being written when it filled stays readable,
    // the channel tries again after growing pauses rather than at every key frame, what
    // it tried leaves no unreadable file behind, and once there is room it records on.
    void fullDiskIsTriedAgainAfterPauses()
    {
        TmpfsMount disk(dir->filePath("small"), 1024 * 1024);
        if (!disk.ok())
            QSKIP("mounting a tmpfs was refused");
        root = dir->filePath("small") + "/";
        RecordingDrives::choose({root});
        // Room for a few seconds of the test clip, which compresses to very little.
        {
            QFile filler(root + "filler");
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const qint64 leave = 3 * (feed.keyUnit.data.size() + 25 * feed.deltaUnit.data.size()) + 4096;
            const qint64 fill = QStorageInfo(root).bytesAvailable() - leave;
            QVERIFY(fill > 0);
            QVERIFY(filler.write(QByteArray(int(fill), 'x')) == fill);
        }
        auto ch = makeChannel(600, false);
        QVERIFY(ch->start());
        // Thirty seconds of pictures, a key frame every second.
        QVERIFY(feedPictures(*ch, 0, 750));
        QVERIFY(ch->isDriveFailing());
        // 2, 4, 8 and 16 s pauses after the first failure: a handful of tries.
        const int tries = ch->filesBegun();
        QVERIFY2(tries >= 2 && tries <= 6, qPrintable(QString::number(tries)));
        // Room again: the next try records, and the mark clears.
        QVERIFY(QFile::remove(root + "filler"));
        QVERIFY(feedPictures(*ch, 0, 1500));
        QVERIFY(!ch->isDriveFailing());
        ch->stop();
        QCOMPARE(ch->filesBegun(), tries + 1);
        QStringList files = filesBelow(root);
        files.removeAll("filler");
        QVERIFY(!files.isEmpty());
        QCOMPARE(files.first(), dayFolder(QDate(2024, 3, 4)) + "080000.mp4");
        for (const QString &file : files)
            QVERIFY2(probedSeconds(root + file) > 0.5, qPrintable(file));
        QVERIFY(probedSeconds(root + files.last()) > 20);
    }

    // The disk filling while a file is written is the drive's failure, not a refused
    // picture: the write that fails ends the file and marks the drive at once.
    void diskFullingMidFileMarksTheDriveAtOnce()
    {
        TmpfsMount disk(dir->filePath("small"), 1024 * 1024);
        if (!disk.ok())
            QSKIP("mounting a tmpfs was refused");
        root = dir->filePath("small") + "/";
        RecordingDrives::choose({root});
        {
            QFile filler(root + "filler");
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const qint64 leave = 3 * (feed.keyUnit.data.size() + 25 * feed.deltaUnit.data.size()) + 4096;
            const qint64 fill = QStorageInfo(root).bytesAvailable() - leave;
            QVERIFY(fill > 0);
            QVERIFY(filler.write(QByteArray(int(fill), 'x')) == fill);
        }
        auto ch = makeChannel(600, false);
        QVERIFY(ch->start());
        QVERIFY(push(*ch, feed.video(true)));
        (*clock)->advance(40);
        QVERIFY(!ch->currentFilePath().isEmpty());   // begun at its first picture
        int picture = 1;
        for (; picture < 750 && !ch->currentFilePath().isEmpty(); ++picture) {
            QVERIFY(push(*ch, feed.video(picture % 25 == 0)));
            (*clock)->advance(40);
            QVERIFY2(ch->isDriveFailing() || !ch->currentFilePath().isEmpty(),
                     qPrintable(QStringLiteral("picture %1 ended the file, the drive not marked").arg(picture)));
        }
        QVERIFY2(picture > 25, qPrintable(QString::number(picture)));   // the file held pictures first
        QVERIFY(ch->isDriveFailing());
        ch->stop();
    }

    void startFailsWithoutLeavingAFile_data()
    {
        QTest::addColumn<QString>("why");
        QTest::newRow("offline") << "offline";
        QTest::newRow("not in the registry") << "missing";
        QTest::newRow("stream refused") << "refused";
        QTest::newRow("no root") << "noroot";
    }
    void startFailsWithoutLeavingAFile()
    {
        QFETCH(QString, why);
        if (why == "offline")
            RecTest::addDevice(kSerial(), "192.168.1.20", 2, false);
        else if (why == "missing")
            RecTest::devices().clear();
        else if (why == "refused")
            RecTest::live().refuse = true;
        auto ch = makeChannel();
        if (why == "noroot")
            ch->setRootPath(QString());
        QVERIFY(!ch->start());
        QVERIFY(!ch->isRecording());
        QCOMPARE(filesBelow(root), QStringList());
        QCOMPARE(RecTest::live().open.size(), 0);
        ch->stop();   // harmless
    }

    // A file begun in a second that already has files is numbered after all of them,
    // and never named after an earlier second than the latest file's: the order of the
    // files (start, then number) is the order they were begun in.
    void namesFollowTheFilesOfTheirSecond_data()
    {
        QTest::addColumn<int>("scene");
        QTest::addColumn<QStringList>("begun");   // the names, in the order they were begun
        QTest::newRow("a restart within the second")
            << int(RestartInTheSecond) << QStringList{"080000.mp4", "080000.1.mp4"};
        QTest::newRow("the clock set back 1.5 s half a second into a file")
            << int(SetBackInTheFirstSecond) << QStringList{"080000.mp4", "080000.1.mp4"};
        // Another user's links under every name tried in turn: the first file's number
        // is drawn (the same every time here), and the next is numbered after it.
        QTest::newRow("the clock set back 1.5 s into a file of a second another user filled")
            << int(SetBackInASecondOthersFilled) << QStringList{"080000.123456789.mp4", "080000.123456790.mp4"};
        QTest::newRow("a restart after the clean-up took the oldest two")
            << int(RestartAfterTheOldestWent)
            << QStringList{"080000.mp4", "080000.1.mp4", "080000.2.mp4", "080000.3.mp4"};
        QTest::newRow("a second holding its plain name and number 2")
            << int(NumberLeftFree) << QStringList{"080000.3.mp4"};
    }
    void namesFollowTheFilesOfTheirSecond()
    {
        QFETCH(int, scene);
        QFETCH(QStringList, begun);
        const QString day = dayFolder(QDate(2024, 3, 4));
        QStringList names;
        std::unique_ptr<NamesInTheWay::FixedDraw> draw;
        if (scene == SetBackInASecondOthersFilled) {
            QVERIFY(QDir().mkpath(root + day));
            QVERIFY(NamesInTheWay::putLinks(root + day, QTime(8, 0), 1, NamesInTheWay::triedInTurn()));
            draw = std::make_unique<NamesInTheWay::FixedDraw>();
        }
        if (scene == NumberLeftFree) {
            QVERIFY(QDir().mkpath(root + day));
            for (const char *name : {"080000.mp4", "080000.2.mp4"})
                QVERIFY(QFile(root + day + name).open(QIODevice::WriteOnly));
        }
        auto ch = makeChannel();
        const int files = begun.size();
        for (int i = 0; i < files; ++i) {
            if ((scene == SetBackInTheFirstSecond || scene == SetBackInASecondOthersFilled) && i > 0) {
                (*clock)->advance(500);
                QVERIFY(push(*ch, feed.video(false)));
                (*clock)->setNow((*clock)->now().addMSecs(-1500));   // too little to count as a jump
                ch->requestNewFile();
            } else {
                if (i > 0)
                    ch->stop();
                if (scene == RestartAfterTheOldestWent && i == files - 1) {
                    QVERIFY(QFile::remove(root + day + names.at(0)));
                    QVERIFY(QFile::remove(root + day + names.at(1)));
                }
                QVERIFY(ch->start());
            }
            QVERIFY(push(*ch, feed.video(true)));
            names.append(QFileInfo(ch->currentFilePath()).fileName());
        }
        ch->stop();
        QCOMPARE(names, begun);
        QCOMPARE(filesBelow(root).size(), scene == NumberLeftFree ? 3 : 2);
    }

    // A writer carries the file it made last to its next one: a rotation reads no
    // folder, whatever anyone put in the day folder since that file was made. A file of
    // the channel another writer of this user made meanwhile (named ahead of the clock,
    // as a writer whose clock was set back names it) is followed once the channel next
    // reads the folder: at its next start, or once its own clock was set back.
    void aRotationReadsNoFolderWhatAnyonePutThere_data()
    {
        QTest::addColumn<QString>("otherWriters");   // put in after the first file, or none
        QTest::addColumn<bool>("setBack");           // the fourth file after the clock went 5 s back, or a restart
        QTest::addColumn<QStringList>("begun");
        QTest::newRow("nobody in the way")
            << QString() << false << QStringList{"080000.mp4", "080002.mp4", "080004.mp4", "080006.mp4"};
        QTest::newRow("another writer's file named ahead")
            << QStringLiteral("080010.mp4") << false
            << QStringList{"080000.mp4", "080002.mp4", "080004.mp4", "080010.1.mp4"};
        QTest::newRow("another writer's file named ahead, then the clock set back")
            << QStringLiteral("080010.mp4") << true
            << QStringList{"080000.mp4", "080002.mp4", "080004.mp4", "080010.1.mp4"};
    }
    void aRotationReadsNoFolderWhatAnyonePutThere()
    {
        QFETCH(QString, otherWriters);
        QFETCH(bool, setBack);
        QFETCH(QStringList, begun);
        const QString day = root + dayFolder(QDate(2024, 3, 4));
        QVERIFY(QDir().mkpath(day));
        for (int i = 0; i < 2000; ++i)
            QVERIFY(QFile(day + QString::number(i).rightJustified(6, '0') + ".bin").open(QIODevice::WriteOnly));
        // Reads of the day folder's entries (its openings are no reads: every file is
        // made inside the folder's handle).
        FolderReads reads(day, IN_ACCESS);
        QVERIFY(reads.ok());
        auto ch = makeChannel();
        const auto stopCh = qScopeGuard([&] { ch->stop(); });
        QVERIFY(ch->start());
        QStringList names;
        for (int i = 0; i < begun.size(); ++i) {
            const bool last = i == begun.size() - 1;
            if (last)
                QCOMPARE(reads.taken(), 0);
            if (last && setBack) {
                (*clock)->setNow((*clock)->now().addSecs(-5));
                ch->requestNewFile();
            } else if (i > 0) {
                (*clock)->advance(2000);
                ch->requestNewFile();
                if (last) {
                    ch->stop();
                    QVERIFY(ch->start());
                }
            }
            QVERIFY(push(*ch, feed.video(true)));
            QVERIFY(push(*ch, feed.video(false)));
            names.append(QFileInfo(ch->currentFilePath()).fileName());
            if (i == 0 || last)
                QVERIFY(reads.taken() > 0);   // a first file, or one after a clock set back, looks
            if (i == 0 && !otherWriters.isEmpty())
                QVERIFY(QFile(day + otherWriters).open(QIODevice::WriteOnly));
        }
        QCOMPARE(names, begun);
    }

    // Another user fills the channel's day folder and the next day's with 100,000 regular
    // files each, under recordings' names of the coming two hours, and puts one more there
    // every half second while the channel records files of 3 s. Past its first file the
    // writer reads no folder and looks at no entry but its own latest file's: every
    // picture is recorded, and each new file costs what it costs without them.
    void anotherUsersFilesCostTheWriterNoLook()
    {
        QString whyNot;
        const std::unique_ptr<TmpfsMount> disk = driveForOthers(&whyNot);
        if (!disk)
            QSKIP(qPrintable(whyNot));
        const QStringList days{root + dayFolder(QDate(2024, 3, 4)), root + dayFolder(QDate(2024, 3, 5))};
        std::vector<OtherUser::Names> entries;
        const auto closeFolders = qScopeGuard([&entries] {
            for (const OtherUser::Names &e : entries)
                ::close(e.folder);
        });
        for (const QString &day : days) {
            const int fd = openForOthers(day);
            QVERIFY(fd >= 0);
            entries.push_back({fd, NamesInTheWay::namesFrom(QTime(8, 0), 100000)});
        }
        int go[2];
        QCOMPARE(::pipe2(go, O_CLOEXEC), 0);
        const auto closeGo = qScopeGuard([&go] {
            ::close(go[0]);
            ::close(go[1]);
        });
        OtherUser other;
        QVERIFY(other.start(OtherUser::putEntries(entries, OtherUser::Entry::File, go[0],
                                                  NamesInTheWay::namesFrom(QTime(8, 0), 100, 100000))));
        QVERIFY(other.waitReady());
        FolderReads readsToday(days.at(0), IN_ACCESS), readsTomorrow(days.at(1), IN_ACCESS);
        QVERIFY(readsToday.ok() && readsTomorrow.ok());

        auto ch = makeChannel(2, false);
        const auto stopCh = qScopeGuard([&] { ch->stop(); });
        QVERIFY(ch->start());
        constexpr int kPictures = 375;   // 15 s, a key frame a second
        QStringList begun;
        TreeFolder::Looks first;
        for (int i = 0; i < kPictures; ++i) {
            QVERIFY(push(*ch, feed.video(i % 25 == 0)));
            (*clock)->advance(40);
            const QString current = ch->currentFilePath();
            QVERIFY(!current.isEmpty());
            if (begun.isEmpty() || begun.last() != current)
                begun.append(current);
            if (i == 0) {   // the first file read what it needed
                readsToday.taken();
                readsTomorrow.taken();
                first = TreeFolder::looksInProcess();
            }
            if (i % 25 == 12 || i % 25 == 24) {
                QCOMPARE(::write(go[1], "m", 1), ssize_t(1));
                QVERIFY(other.waitReady());
            }
        }
        ch->stop();
        const TreeFolder::Looks looks = TreeFolder::looksInProcess();
        QCOMPARE(readsToday.taken() + readsTomorrow.taken(), 0);
        QCOMPARE(looks.entriesRead - first.entriesRead, qint64(0));
        // A look at its own latest file for each new one.
        QVERIFY2(looks.entriesLookedUp - first.entriesLookedUp <= begun.size() - 1,
                 qPrintable(QString::number(looks.entriesLookedUp - first.entriesLookedUp)));
        QCOMPARE(begun.size(), 5);
        int pictures = 0;
        for (const QString &file : qAsConst(begun))
            pictures += videoPacketTimes(file).size();
        QCOMPARE(pictures, kPictures);
    }

    // The clock put back 5 s while another user's entries lie beside the channel's files:
    // 600 regular files named in the minutes after its latest file, or 40,000 links
    // listed before and after it (whichever order the filesystem lists a folder in, more
    // than a bounded look reads lie before it). The file after the jump goes on at the
    // end of the channel's latest file, and the files sort in the order recorded.
    void namesKeepTheOrderBesideOthersEntries_data()
    {
        QTest::addColumn<int>("kind");     // OtherUser::Entry
        QTest::addColumn<int>("before");   // put in before the channel records
        QTest::addColumn<int>("after");    // put in once its latest file is made
        QTest::newRow("600 of another user's files named after its latest")
            << int(OtherUser::Entry::File) << 600 << 0;
        QTest::newRow("40,000 of another user's links around its latest")
            << int(OtherUser::Entry::Link) << 20000 << 20000;
    }
    void namesKeepTheOrderBesideOthersEntries()
    {
        QFETCH(int, kind);
        QFETCH(int, before);
        QFETCH(int, after);
        QString whyNot;
        const std::unique_ptr<TmpfsMount> disk = driveForOthers(&whyNot);
        if (!disk)
            QSKIP(qPrintable(whyNot));
        const int folder = openForOthers(root + dayFolder(QDate(2024, 3, 4)));
        QVERIFY(folder >= 0);
        const auto closeFolder = qScopeGuard([folder] { ::close(folder); });
        const auto put = [&](int count, int first) {
            OtherUser other;
            return other.start(OtherUser::putEntries(
                       {{folder, NamesInTheWay::namesFrom(QTime(8, 0, 10), count, first)}}, OtherUser::Entry(kind)))
                   && other.waitReady() && other.finish() == 0;
        };
        QVERIFY(put(before, 0));

        auto ch = makeChannel(600, false);
        QVERIFY(ch->start());
        QStringList begun;
        for (int file = 0; file < 3; ++file) {
            if (file == 2) {
                if (after > 0)
                    QVERIFY(put(after, before));
                (*clock)->setNow((*clock)->now().addSecs(-5));
            }
            if (file > 0)
                ch->requestNewFile();
            QVERIFY(feedPictures(*ch, 0, 75));
            begun.append(ch->currentFilePath());
        }
        ch->stop();
        // Sorted as search, playback and the clean-up take them: the order recorded.
        QVector<QPair<RecordingLayout::FileOrder, QString>> placed;
        for (const QString &path : qAsConst(begun)) {
            const QFileInfo file(path);
            placed.append({RecordingLayout::orderOf(file.dir().dirName(), file.fileName()), path});
        }
        QCOMPARE(RecordingLayout::inFileOrder(placed), begun);
        // Each file begins where the one before it ends (give or take the last picture).
        for (int i = 1; i < begun.size(); ++i) {
            const QFileInfo previous(begun.at(i - 1)), next(begun.at(i));
            const QDateTime previousStart = RecordingLayout::startTimeOf(previous.dir().dirName(), previous.fileName());
            const QDateTime nextStart = RecordingLayout::startTimeOf(next.dir().dirName(), next.fileName());
            QVERIFY2(nextStart.toSecsSinceEpoch() >= previousStart.toSecsSinceEpoch() + probedSeconds(previous.filePath()) - 1,
                     qPrintable(next.fileName()));
        }
    }

    // A clock that ran ahead and was put right wins for good: however long recording
    // goes on, every file is named for the time the clock shows when it begins, never
    // after the files recorded under the wrong time once the clock comes within 2 h of
    // their names.
    void aClockPutRightStaysRight_data()
    {
        QTest::addColumn<int>("aheadSeconds");
        QTest::newRow("3 h ahead") << 3 * 3600;
        QTest::newRow("a day ahead") << 86400;
    }
    void aClockPutRightStaysRight()
    {
        QFETCH(int, aheadSeconds);
        auto ch = makeChannel(600, false);
        QVERIFY(ch->start());
        QVERIFY(feedPictures(*ch, 0, 75));   // 08:00:00 .. 08:00:03
        (*clock)->setNow((*clock)->now().addSecs(aheadSeconds));
        QVERIFY(feedPictures(*ch, 1, 75));   // a file under the wrong time
        (*clock)->setNow((*clock)->now().addSecs(-aheadSeconds));
        QVERIFY(feedPictures(*ch, 1, 75));   // put right: a file under the right time
        // Recording goes on for a day: a second of pictures an hour, each in a file of its own.
        for (int hour = 1; hour <= 26; ++hour) {
            (*clock)->advance(3600 * 1000);
            const QDateTime begins = (*clock)->now();
            QVERIFY(feedPictures(*ch, 0, 25));
            const QFileInfo file(ch->currentFilePath());
            const QDateTime start = RecordingLayout::startTimeOf(file.dir().dirName(), file.fileName());
            QVERIFY2(start >= begins.addSecs(-1) && start <= begins.addSecs(2),
                     qPrintable(QString("hour %1: %2").arg(hour).arg(QDir(root).relativeFilePath(file.filePath()))));
        }
        ch->stop();
    }

    // The writer takes what waits for it at once and works it off frame by frame: the
    // frames reach the file whole and in the order they came, those of its batch it has
    // not taken up yet still count against the queue's room (a drop then ends the file
    // as ever), and a stop is heeded at the next frame, not at the batch's end, nor
    // after a backlog that waits for the writer's next batch.
    void aBatchIsWorkedOffFrameByFrame_data()
    {
        QTest::addColumn<int>("burst");      // frames queued while the writer is held in one
        QTest::addColumn<int>("overflow");   // frames come once it is held in its batch again
        QTest::addColumn<bool>("stop");      // a stop while it is held in its batch
        QTest::addColumn<int>("idleMs");     // the burst comes to a writer waiting this long, not one held
        QTest::addColumn<bool>("stopFirst"); // a stop while it is held in the frame before the burst
        QTest::addColumn<int>("spacingMs");  // between the overflow's frames; 0: the whole client
                                             // stood still 3 s, then they come at once
        QTest::addColumn<int>("queuedAfter");   // frames waiting after the overflow
        const int idle = int(StorageCh::kTakingMs) + 100;
        const int limit = int(StorageCh::kQueueLimit);
        // Held in the sixth frame of a full queue's batch, the writer has 25 frames in hand.
        const int inHand = limit - 6;
        QTest::newRow("a few frames") << 5 << 0 << false << 0 << false << 0 << 0;
        QTest::newRow("a backlog of a writer that takes frames") << 300 << 0 << false << 0 << false << 0 << 0;
        // What comes within kTakingMs of its last take is a backlog it works off; what
        // comes after it, the short queue's limit keeps out.
        const int withinTaking = int(StorageCh::kTakingMs / 40);
        QTest::newRow("a full queue, more while its batch is worked off")
            << limit << withinTaking + 40 << false << 0 << false << 40 << inHand + withinTaking;
        QTest::newRow("a full queue, a picture a second while its batch is worked off")
            << limit << 40 << false << 0 << false << 1000 << limit;
        QTest::newRow("a full queue, the whole client held up in its batch")
            << limit << 75 << false << 0 << false << 0 << inHand + 75;
        QTest::newRow("a stop within a long batch") << 300 << 0 << true << 0 << false << 0 << 0;
        QTest::newRow("a stop with a backlog waiting") << 300 << 0 << false << 0 << true << 0 << 0;
        QTest::newRow("a backlog faster than a waiting writer wakes") << 100 << 0 << false << idle << false << 0 << 0;
    }
    void aBatchIsWorkedOffFrameByFrame()
    {
        QFETCH(int, burst);
        QFETCH(int, overflow);
        QFETCH(bool, stop);
        QFETCH(int, idleMs);
        QFETCH(bool, stopFirst);
        QFETCH(int, spacingMs);
        QFETCH(int, queuedAfter);
        GatedClock gated((*clock)->now());
        orvex::Clock::setInstance(&gated);
        const auto restore = qScopeGuard([this] { orvex::Clock::setInstance(&clock->clock()); });
        auto ch = makeChannel(600, false);
        // A check that fails leaves no writer held for the channel's end to wait for.
        const auto openGate = qScopeGuard([&gated] { gated.release(); });
        QVERIFY(ch->start());
        int next = 0;
        for (; next < 10; ++next) {
            QVERIFY(push(*ch, feed.picture(next)));
            gated.advance(40);
        }
        qint64 taken = ch->handledFrames();
        if (idleMs > 0) {
            // The whole client held up: the burst comes before the writer wakes, and
            // it is held in the first frame it takes.
            gated.advance(idleMs);
            gated.hold();
        } else {
            gated.hold();
            QVERIFY(RecTest::deliver(kSerial(), 2, feed.picture(next++)));
            QTRY_VERIFY_WITH_TIMEOUT(gated.waiting() > 0, 10000);
            ++taken;
        }
        for (int i = 0; i < burst; ++i)
            QVERIFY(RecTest::deliver(kSerial(), 2, feed.picture(next++)));
        if (idleMs > 0)
            QTRY_VERIFY_WITH_TIMEOUT(gated.waiting() > 0, 10000);
        else
            QCOMPARE(ch->queuedFrames(), burst);
        if (stopFirst) {
            // The frame it is in, and not one of the backlog.
            QVERIFY(stopWhileHeld(gated, {ch}));
            QCOMPARE(ch->handledFrames(), taken);
            QVERIFY(ch->currentFilePath().isEmpty());
            return;
        }
        int accepted = burst;
        if (overflow > 0 || stop) {
            // Held again in the sixth frame of its batch.
            gated.holdWhen([&] { return ch->handledFrames() >= taken + 5; });
            gated.release();
            QTRY_VERIFY_WITH_TIMEOUT(gated.waiting() > 0 && ch->handledFrames() == taken + 5, 10000);
            QCOMPARE(ch->queuedFrames(), burst - 6);
        }
        if (overflow > 0) {
            // Everything here stands still 3 s, the writer in its batch and the stream
            // alike, while the camera goes on; then what it sent meanwhile comes at once,
            // before the writer goes on: the backlog of a writer that takes frames. Else
            // the stream runs on while the writer takes nothing: past kTakingMs of its
            // last take, it is a writer its drive holds, and the short queue's limit holds.
            QList<QByteArray> sent;
            for (int i = 0; i < overflow; ++i) {
                gated.advance(spacingMs > 0 ? spacingMs : 3000 / overflow);
                sent.append(feed.picture(next++));
                if (spacingMs > 0)
                    QVERIFY(RecTest::deliver(kSerial(), 2, sent.takeLast()));
            }
            for (const QByteArray &frame : qAsConst(sent))
                QVERIFY(RecTest::deliver(kSerial(), 2, frame));
            QCOMPARE(ch->queuedFrames(), queuedAfter);
            accepted += queuedAfter - (burst - 6);
        }
        if (stop) {
            std::thread stopper([&] { ch->stop(); });
            const bool stopAsked = QTest::qWaitFor([&] { return !ch->isRecording(); }, 20000);
            gated.release();
            stopper.join();
            QVERIFY(stopAsked);
            // The frame it was in, and no other.
            QCOMPARE(ch->handledFrames(), taken + 6);
            QVERIFY(ch->currentFilePath().isEmpty());
            return;
        }
        gated.release();
        QTRY_COMPARE_WITH_TIMEOUT(ch->handledFrames(), taken + accepted, 20000);
        const int written = next;
        for (const int end = next + 50; next < end; ++next) {
            QVERIFY(push(*ch, feed.picture(next)));
            gated.advance(40);
        }
        ch->stop();
        const QStringList files = filesBelow(root);
        // Only a drop ends the file, and only there.
        QCOMPARE(files.size(), accepted < burst + overflow ? 2 : 1);
        for (const QString &file : files) {
            // A picture a second leaves a second between pictures, which is no hole, as do
            // the seconds a waiting writer's whole client stood still (its pictures here
            // are stamped as they came).
            const QString wrong = unplayableOrHoled(root + file);
            QVERIFY2(wrong.isEmpty() || spacingMs > 40 || idleMs > 0, qPrintable(wrong));
            const QVector<qint64> times = videoPacketTimes(root + file);
            QVERIFY2(!times.isEmpty(), qPrintable(file));
            QVERIFY2(std::is_sorted(times.cbegin(), times.cend()) && std::adjacent_find(times.cbegin(), times.cend()) == times.cend(),
                     qPrintable(file + " holds its pictures out of their order"));
        }
        if (overflow == 0)
            QCOMPARE(videoPacketTimes(root + files.first()).size(), written + 50);
    }

    // A writer its drive holds (here: held in the frame it took) keeps the short queue's
    // bounds also when its stream comes in bursts, falling silent between them (a camera
    // that sends a few pictures at once, a network that bunches them): only a silence
    // that caught the writer taking frames, or a moment into its drive call, held it with
    // the whole client, and only its backlog counts as the frames of a writer that takes
    // them. Else a few such writers hold the engine's whole budget, and a channel whose
    // drive answers drops its frames.
    void aWriterItsDriveHoldsKeepsTheShortQueue_data()
    {
        QTest::addColumn<int>("burst");      // frames that come together
        QTest::addColumn<int>("withinMs");   // between the frames of a burst
        QTest::addColumn<int>("everyMs");    // from one burst to the next
        QTest::addColumn<int>("bursts");
        QTest::newRow("bursts of 10 every second") << 10 << 10 << 1000 << 20;
        QTest::newRow("bursts of 25 every 2 s") << 25 << 4 << 2000 << 10;
        QTest::newRow("bursts of 3 every 600 ms") << 3 << 20 << 600 << 60;
    }
    void aWriterItsDriveHoldsKeepsTheShortQueue()
    {
        QFETCH(int, burst);
        QFETCH(int, withinMs);
        QFETCH(int, everyMs);
        QFETCH(int, bursts);
        GatedClock gated((*clock)->now());
        orvex::Clock::setInstance(&gated);
        const auto restore = qScopeGuard([this] { orvex::Clock::setInstance(&clock->clock()); });
        auto ch = makeChannel(600, false);
        const auto openGate = qScopeGuard([&gated] { gated.release(); });
        const auto stopHeld = qScopeGuard([&] {
            if (ch->isRecording())
                stopWhileHeld(gated, {ch});
        });
        QVERIFY(ch->start());
        int next = 0;
        QVERIFY(writerHeldInAPicture(gated, *ch, &next));
        int most = 0;
        for (int b = 0; b < bursts; ++b) {
            gated.advance(everyMs - (burst - 1) * withinMs);
            for (int i = 0; i < burst; ++i) {
                if (i > 0)
                    gated.advance(withinMs);
                QVERIFY(RecTest::deliver(kSerial(), 2, feed.picture(next++)));
            }
            most = qMax(most, ch->queuedFrames());
        }
        QCOMPARE(most, int(StorageCh::kQueueLimit));
        QVERIFY(ch->queuedBytes() <= StorageCh::kQueueBytes);
        QVERIFY(stopWhileHeld(gated, {ch}));
    }

    // A drive call as long as one on a drive that answers takes (a file's sync on a busy
    // hard disk, 0.5-2 s, at a rotation or within the file; the folders and the first
    // file made on such a disk) loses nothing of a camera sending 25 pictures and 25
    // blocks of sound a second: all that comes meanwhile waits for the writer, in the
    // files the stream makes alone. A drive that does not answer keeps what came within
    // kTakingMs of the writer's last take and drops the rest; once it answers, the file
    // ends at the drop and the next begins at a key frame.
    void aDriveCallThatAnswersLosesNothing_data()
    {
        QTest::addColumn<int>("heldIn");   // LongCall
        QTest::addColumn<int>("heldMs");
        QTest::newRow("the first file made on a busy disk, 2 s") << int(InFirstFile) << 2000;
        QTest::newRow("a rotation's sync on a busy disk, 1 s") << int(InRotation) << 1000;
        QTest::newRow("a rotation's sync on a busy disk, 2 s") << int(InRotation) << 2000;
        QTest::newRow("a sync within a file on a busy disk, 2 s") << int(WithinAFile) << 2000;
        QTest::newRow("a drive that does not answer, 8 s") << int(WithinAFile) << 8000;
    }
    void aDriveCallThatAnswersLosesNothing()
    {
        QFETCH(int, heldIn);
        QFETCH(int, heldMs);
        GatedClock gated((*clock)->now());
        orvex::Clock::setInstance(&gated);
        const auto restore = qScopeGuard([this] { orvex::Clock::setInstance(&clock->clock()); });
        auto ch = makeChannel(600, true);
        const auto openGate = qScopeGuard([&gated] { gated.release(); });
        const auto stopCh = qScopeGuard([&] { ch->stop(); });
        // The stream's frames 20 ms apart, a picture and a block of sound in turn, a key
        // frame every 25 pictures, stamped as they come.
        int tick = 0;
        int pictures = 0;
        int blocks = 0;
        auto next = [&] {
            const int t = tick++;
            if (t % 2 == 1) {
                ++blocks;
                return feed.sound();
            }
            ++pictures;
            return feed.numbered((t / 2) % 25 == 0, quint32(t / 2));
        };
        if (heldIn == InFirstFile) {
            gated.hold();
            QVERIFY(ch->start());
        } else {
            QVERIFY(ch->start());
            for (int i = 0; i < 100; ++i) {
                QVERIFY(push(*ch, next()));
                gated.advance(20);
            }
            if (heldIn == InRotation)
                ch->requestNewFile();   // begun at the key frame it is held in
            gated.hold();
            QVERIFY(RecTest::deliver(kSerial(), 2, next()));
        }
        QTRY_VERIFY_WITH_TIMEOUT(gated.waiting() > 0, 10000);
        int most = 0;
        for (int ms = 0; ms < heldMs; ms += 20) {
            gated.advance(20);
            QVERIFY(RecTest::deliver(kSerial(), 2, next()));
            most = qMax(most, ch->queuedFrames());
        }
        const bool answers = heldMs <= StorageCh::kTakingMs;
        QCOMPARE(most, answers ? heldMs / 20 : int(StorageCh::kTakingMs / 20));
        gated.release();
        QTRY_VERIFY_WITH_TIMEOUT(ch->queuedFrames() == 0 && ch->writerWaits(), 20000);
        for (int i = 0; i < 100; ++i) {
            QVERIFY(push(*ch, next()));
            gated.advance(20);
        }
        ch->stop();
        const QStringList files = filesBelow(root);
        QCOMPARE(files.size(), heldIn == InRotation || !answers ? 2 : 1);
        int keptPictures = 0;
        qint64 keptSamples = 0;
        for (const QString &file : files) {
            const QString wrong = unplayableOrHoled(root + file);
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
            keptPictures += videoPacketTimes(root + file).size();
            keptSamples += soundSamples(root + file);
        }
        if (answers) {
            QCOMPARE(keptPictures, pictures);
            QCOMPARE(keptSamples, qint64(blocks) * calvanetest::audioBlock(0).size());
        }
    }

    // A steady stream wakes its writer once a batch of frames waits, not for each frame;
    // a stop that finds the writer waiting lets it write the frames still short of a batch.
    void aSteadyStreamWakesItsWriterPerBatch()
    {
        auto ch = makeChannel(600, false);
        ch->setFramesPerWake(StorageCh::kWakeBatch);
        QVERIFY(ch->start());
        QTRY_VERIFY_WITH_TIMEOUT(ch->writerWaits(), 10000);
        const int batches = 8;
        const int pictures = batches * StorageCh::kWakeBatch + 3;
        for (int i = 0; i < pictures; ++i) {
            QVERIFY(RecTest::deliver(kSerial(), 2, feed.picture(i)));
            (*clock)->advance(40);
            // Each frame finds the writer waiting, whether it woke for it or not.
            QTRY_VERIFY_WITH_TIMEOUT(ch->writerWaits(), 10000);
        }
        // Fewer when the writer's own look came first and took some.
        QVERIFY2(ch->writerWakes() <= batches, qPrintable(QString::number(ch->writerWakes())));
        const QString path = ch->currentFilePath();
        ch->stop();
        QCOMPARE(ch->handledFrames(), qint64(pictures));
        QCOMPARE(videoPacketTimes(path).size(), pictures);
    }

    // A writer a stop gave up on (its drive froze) takes nothing when its drive answers
    // again: what waits in the queue then is the channel's next start's, on another drive.
    void aWriterLetGoTakesNoFrameOfTheNextStart()
    {
        const QString mountPoint = dir->filePath("f");
        const QString frozenRoot = mountPoint + "/";
        const QString otherRoot = root + "other/";
        QString whyNot;
        const std::unique_ptr<LoopDisk> disk = twoDrives(&whyNot);
        if (!disk)
            QSKIP(qPrintable(whyNot));
        auto ch = makeChannel(600, false);
        ch->setFramesPerWake(StorageCh::kWakeBatch);
        ch->setRootPath(frozenRoot);
        FsFreeze freeze(mountPoint);
        if (!freeze.ok())
            QSKIP("freezing a filesystem was refused (FIFREEZE)");
        auto thawOnExit = qScopeGuard([&] { freeze.thaw(); });
        const auto clockRuns = [&] { (*clock)->advance(1000); };
        bool started = false;
        QVERIFY2(returnsWhileFrozen(freeze, [&] { started = ch->start(); }, clockRuns), "starting waited for the frozen drive");
        QVERIFY(started);
        QVERIFY(QTest::qWaitFor([&] {
            (*clock)->advance(1000);
            return ch->isDriveFailing();
        }, 20000));
        QVERIFY2(returnsWhileFrozen(freeze, [&] { ch->stop(); }, clockRuns), "stopping waited for the frozen drive");
        ch->setRootPath(otherRoot);
        QVERIFY(ch->start());
        QTRY_VERIFY_WITH_TIMEOUT(ch->writerWaits(), 10000);
        const int pictures = 3; // short of a batch: they wait in the queue
        for (int i = 0; i < pictures; ++i) {
            QVERIFY(RecTest::deliver(kSerial(), 2, feed.picture(i)));
            (*clock)->advance(40);
        }
        freeze.thaw();
        // The test's hold and the new writer's; the old writer has ended.
        QTRY_COMPARE_WITH_TIMEOUT(ch.use_count(), 2L, 20000);
        // The new writer's file, begun at the first of them once it looks at the queue.
        QTRY_VERIFY_WITH_TIMEOUT(ch->currentFilePath().startsWith(otherRoot), 20000);
        const QString path = ch->currentFilePath();
        ch->stop();
        QCOMPARE(videoPacketTimes(path).size(), pictures);
    }

    // A writer a stop let go while its drive held it (frozen as it closed its file to
    // begin the next) counts nothing against the channel when the drive answers: the
    // channel, on another drive by then, neither shows that one failing nor waits out a
    // pause there.
    void aWriterLetGoCountsNoFailureAgainstTheNextDrive()
    {
        const QString mountPoint = dir->filePath("f");
        const QString frozenRoot = mountPoint + "/";
        const QString otherRoot = root + "other/";
        QString whyNot;
        const std::unique_ptr<LoopDisk> disk = twoDrives(&whyNot);
        if (!disk)
            QSKIP(qPrintable(whyNot));
        auto ch = makeChannel(600, false);
        auto stopOnExit = qScopeGuard([&] { ch->stop(); });
        ch->setRootPath(frozenRoot);
        QVERIFY(ch->start());
        QVERIFY(push(*ch, feed.video(true)));
        QVERIFY(ch->currentFilePath().startsWith(frozenRoot));
        FsFreeze freeze(mountPoint);
        if (!freeze.ok())
            QSKIP("freezing a filesystem was refused (FIFREEZE)");
        auto thawOnExit = qScopeGuard([&] { freeze.thaw(); });
        // The next key frame begins a new file: the writer is held closing the one before.
        ch->requestNewFile();
        QVERIFY(RecTest::deliver(kSerial(), 2, feed.video(true)));
        QVERIFY2(QTest::qWaitFor([] { return FsFreeze::holdsAThread(); }, 20000), "the writer never waited on the drive");
        QVERIFY2(returnsWhileFrozen(freeze, [&] { ch->stop(); }, [] {}), "stopping waited for the frozen drive");
        ch->setRootPath(otherRoot);
        QVERIFY(freeze.thaw());
        QTRY_COMPARE_WITH_TIMEOUT(ch.use_count(), 1L, 20000);   // the writer let go has ended
        QVERIFY(!ch->isDriveFailing());
        QVERIFY(ch->start());
        QVERIFY(!ch->isDriveFailing());
        QVERIFY(push(*ch, feed.video(true)));
        QVERIFY(ch->currentFilePath().startsWith(otherRoot));
        QVERIFY(!ch->isDriveFailing());
        QCOMPARE(ch->filesBegun(), 2);
    }

    // A writer a stop let go (its drive froze while it began a file, frames of its batch
    // still to write) takes nothing of the recording after it when its drive answers:
    // not the new file or the close asked of the current writer, nor the time the
    // current stream last sent a frame, by which a silence is found.
    void aWriterLetGoTakesNothingOfTheNextRecording_data()
    {
        QTest::addColumn<int>("scene");
        QTest::newRow("a new file asked of the current writer") << int(NewFileAsked);
        QTest::newRow("a close asked of the current writer") << int(CloseAsked);
        QTest::newRow("the current stream's silence") << int(SilenceSeen);
    }
    void aWriterLetGoTakesNothingOfTheNextRecording()
    {
        QFETCH(int, scene);
        const QString mountPoint = dir->filePath("f");
        const QString frozenRoot = mountPoint + "/";
        const QString otherRoot = root + "other/";
        QString whyNot;
        const std::unique_ptr<LoopDisk> disk = twoDrives(&whyNot);
        if (!disk)
            QSKIP(qPrintable(whyNot));
        OneThreadGate gate((*clock)->now());
        orvex::Clock::setInstance(&gate);
        const auto restore = qScopeGuard([this] { orvex::Clock::setInstance(&clock->clock()); });
        auto ch = makeChannel(600, false);
        // Stopped before the fakes go, whatever the test found (after the gate and the
        // drive let its writers go).
        auto stopOnExit = qScopeGuard([&] { ch->stop(); });
        ch->setRootPath(frozenRoot);
        QVERIFY(ch->start());
        for (int i = 0; i < 3; ++i) {
            QVERIFY(push(*ch, feed.video(i == 0)));
            gate.advance(40);
        }
        QVERIFY(ch->currentFilePath().startsWith(frozenRoot));
        // The stream of 25 pictures a second falls silent: the file ends, the next begins
        // at a key frame.
        QVERIFY(!ch->checkStall());
        bool closed = false;
        for (int i = 0; i < 5; ++i) {
            gate.advance(1000);
            closed = ch->checkStall() || closed;
        }
        QVERIFY(closed);
        QTRY_VERIFY_WITH_TIMEOUT(ch->currentFilePath().isEmpty(), 10000);
        // The writer takes one picture and is held before it; a key frame and two
        // pictures wait meanwhile, and are its next batch.
        gate.holdNextReader();
        QVERIFY(RecTest::deliver(kSerial(), 2, feed.video(false)));
        QTRY_VERIFY_WITH_TIMEOUT(gate.holdsOne(), 10000);
        for (bool key : {true, false, false})
            QVERIFY(RecTest::deliver(kSerial(), 2, feed.video(key)));
        FsFreeze freeze(mountPoint);
        if (!freeze.ok())
            QSKIP("freezing a filesystem was refused (FIFREEZE)");
        auto thawOnExit = qScopeGuard([&] { freeze.thaw(); });
        gate.release();
        // Its key frame's file is begun on the frozen drive, which holds it there.
        QVERIFY(QTest::qWaitFor([&] {
            gate.advance(1000);
            return ch->isHeldByDrive();
        }, 20000));
        const auto clockRuns = [&] { gate.advance(1000); };
        QVERIFY2(returnsWhileFrozen(freeze, [&] { ch->stop(); }, clockRuns), "stopping waited for the frozen drive");

        // The next recording, on another drive.
        ch->setRootPath(otherRoot);
        QVERIFY(ch->start());
        for (int i = 0; i < 3; ++i) {
            QVERIFY(push(*ch, feed.video(i == 0)));
            gate.advance(40);
        }
        const QString path = ch->currentFilePath();
        QVERIFY(path.startsWith(otherRoot));
        QVERIFY(!ch->checkStall());   // the silence is counted from here
        // The current writer takes a picture and is held before it writes it.
        gate.holdNextReader();
        QVERIFY(RecTest::deliver(kSerial(), 2, feed.video(false)));
        QTRY_VERIFY_WITH_TIMEOUT(gate.holdsOne(), 10000);
        auto releaseOnExit = qScopeGuard([&] { gate.release(); });
        bool stalled = false;
        const auto secondOn = [&] {
            gate.advance(1000);
            stalled = ch->checkStall() || stalled;
        };
        if (scene == NewFileAsked) {
            ch->requestNewFile();
        } else if (scene == CloseAsked) {
            for (int i = 0; i < 5; ++i)
                secondOn();
            QVERIFY(stalled);
        } else {
            for (int i = 0; i < 3; ++i)
                secondOn();
            QVERIFY(!stalled);
        }
        // The drive answers: the writer let go ends its batch and its file.
        QVERIFY(freeze.thaw());
        QTRY_COMPARE_WITH_TIMEOUT(ch.use_count(), 2L, 20000);   // the test's hold and the current writer's
        if (scene == SilenceSeen) {
            // Five seconds since the current stream's last frame: a silence.
            for (int i = 0; i < 2; ++i)
                secondOn();
            QVERIFY2(stalled, "the writer let go hid the current stream's silence");
        }
        // The current writer writes the picture it was held before, then a key frame.
        const qint64 handled = ch->handledFrames();
        gate.release();
        QTRY_COMPARE_WITH_TIMEOUT(ch->handledFrames(), handled + 1, 10000);
        if (scene == CloseAsked) {
            // Closed before any later frame could show the silence to the writer itself.
            QTRY_VERIFY2_WITH_TIMEOUT(ch->currentFilePath().isEmpty(), "the close went to the writer let go", 10000);
        }
        QVERIFY(push(*ch, feed.video(true)));
        if (scene == NewFileAsked)
            QVERIFY2(ch->currentFilePath() != path, "the new file went to the writer let go");
        QVERIFY(ch->currentFilePath().startsWith(otherRoot));
        ch->stop();
    }

    // A drive is one drive however its root is spelled: a writer held by it holds every
    // spelling of it, and no recording begins on it under another spelling meanwhile,
    // also while the writer, let go by a stop, has not been held for the drive's bound.
    void aDriveIsOneDriveUnderEverySpelling_data()
    {
        QTest::addColumn<QString>("spelling");
        QTest::addColumn<bool>("clockRuns");   // else the writer is held, and let go, short of the bound
        QTest::newRow("without the trailing separator") << "bare" << true;
        QTest::newRow("through a link") << "link" << true;
        QTest::newRow("another mount of it") << "bind" << true;
        QTest::newRow("without the separator, short of the bound") << "bare" << false;
        QTest::newRow("through a link, short of the bound") << "link" << false;
    }
    void aDriveIsOneDriveUnderEverySpelling()
    {
        QFETCH(QString, spelling);
        QFETCH(bool, clockRuns);
        LoopDisk disk(dir->filePath("frozen.img"), 16 << 20);
        const QString mountPoint = dir->filePath("f");
        QString whyNot;
        if (disk.attachAndMount(mountPoint, &whyNot).isEmpty())
            QSKIP(qPrintable(whyNot));
        const QString frozenRoot = mountPoint + "/";
        QString other;
        std::function<void()> undo = [] {};
        if (spelling == "bare") {
            other = mountPoint;
        } else if (spelling == "link") {
            QVERIFY(QFile::link(mountPoint, dir->filePath("link")));
            other = dir->filePath("link") + "/";
        } else {
            const QString bind = dir->filePath("bind");
            QVERIFY(QDir().mkpath(bind));
            if (::mount(QFile::encodeName(mountPoint).constData(), QFile::encodeName(bind).constData(), nullptr,
                        MS_BIND, nullptr)
                != 0)
                QSKIP("a bind mount was refused");
            undo = [bind] { ::umount2(QFile::encodeName(bind).constData(), MNT_DETACH); };
            other = bind + "/";
        }
        auto undoOnExit = qScopeGuard([&] { undo(); });
        RecordingDrives::choose({frozenRoot, other});
        QVERIFY(RecordingDrives::isPresent(other));
        auto ch = makeChannel(600, false);
        // Stopped before the fakes go, whatever the test found.
        auto stopOnExit = qScopeGuard([&] { ch->stop(); });
        ch->setRootPath(frozenRoot);
        FsFreeze freeze(mountPoint);
        if (!freeze.ok())
            QSKIP("freezing a filesystem was refused (FIFREEZE)");
        auto thawOnExit = qScopeGuard([&] { freeze.thaw(); });
        const auto clockMoves = [&] {
            if (clockRuns)
                (*clock)->advance(1000);
        };
        bool started = false;
        QVERIFY2(returnsWhileFrozen(freeze, [&] { started = ch->start(); }, clockMoves), "starting waited for the frozen drive");
        QVERIFY(started);
        if (clockRuns) {
            QVERIFY(QTest::qWaitFor([&] {
                (*clock)->advance(1000);
                return ch->isHeldByDrive();
            }, 20000));
            QVERIFY(ch->isHeldOn(frozenRoot));
            QVERIFY2(ch->isHeldOn(other), qPrintable(other));
            QVERIFY2(StorageCh::anyHeldOn(other), qPrintable(other));
        } else {
            QVERIFY2(QTest::qWaitFor([] { return FsFreeze::holdsAThread(); }, 20000), "the writer never waited on the drive");
            QVERIFY(!ch->isHeldByDrive());
        }
        QVERIFY2(returnsWhileFrozen(freeze, [&] { ch->stop(); }, clockMoves), "stopping waited for the frozen drive");
        ch->setRootPath(other);
        QVERIFY2(!ch->start(), "a second writer began on the drive that holds the first");
        QVERIFY(freeze.thaw());
        QTRY_COMPARE_WITH_TIMEOUT(ch.use_count(), 1L, 20000);
        QVERIFY(!StorageCh::anyHeldOn(other));
        QVERIFY(ch->start());
        QVERIFY(push(*ch, feed.video(true)));
        QVERIFY(ch->currentFilePath().startsWith(other));
        ch->stop();
    }

    // A channel shows as recording while its writer has a file or can make one: between
    // two files and waiting for its first key frame it does; with no folder to be made
    // for its file, or every name it tries taken (another user put a link under each),
    // it does not and shows its drive failing, however long it tries, until a try
    // succeeds, and it tries after the pauses of a failing drive.
    void recordingWhileAFileIsOrCanBeMade_data()
    {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<bool>("recording");
        QTest::newRow("waiting for its first key frame") << "waiting" << true;
        QTest::newRow("between two files") << "between" << true;
        QTest::newRow("no folder can be made") << "nofolder" << false;
        QTest::newRow("every name tried taken") << "names" << false;
    }
    void recordingWhileAFileIsOrCanBeMade()
    {
        QFETCH(QString, scene);
        QFETCH(bool, recording);
        const QString blocker = root + RecordingLayout::recordsFolderName();
        if (scene == "nofolder") {
            QFile file(blocker);   // a file where the recordings' folder belongs
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // Links under every name tried in turn and the one drawn, for the minute to come.
        std::unique_ptr<NamesInTheWay::FixedDraw> draw;
        const QString day = root + dayFolder(QDate(2024, 3, 4));
        if (scene == "names") {
            draw = std::make_unique<NamesInTheWay::FixedDraw>();
            QVERIFY(QDir().mkpath(day));
            QVERIFY(NamesInTheWay::putLinks(day, QTime(8, 0), 60,
                                            NamesInTheWay::triedInTurn() << NamesInTheWay::kDrawn));
        }
        auto ch = makeChannel(600, false);
        QVERIFY(ch->start());
        if (scene == "between") {
            QVERIFY(feedPictures(*ch, 0, 3));
            QVERIFY(!ch->checkStall());
            bool closed = false;
            for (int i = 0; i < 5; ++i) {
                (*clock)->advance(1000);
                closed = ch->checkStall() || closed;
            }
            QVERIFY(closed);
            QTRY_VERIFY_WITH_TIMEOUT(ch->currentFilePath().isEmpty(), 10000);
        } else if (scene == "nofolder" || scene == "names") {
            QVERIFY(push(*ch, feed.video(true)));
            QTRY_VERIFY_WITH_TIMEOUT(ch->isDriveFailing(), 10000);
        } else {
            // The file waits for the first picture, which it is named after.
            QTRY_VERIFY_WITH_TIMEOUT(ch->writerWaits(), 10000);
            QVERIFY(ch->currentFilePath().isEmpty());
        }
        QCOMPARE(ch->isRecording(), recording);
        QVERIFY(ch->isStarted());
        if (scene == "nofolder" || scene == "names") {
            // Key frames before the pause is over change nothing; once the folder can be
            // made, the next try records.
            const int begun = ch->filesBegun();
            QVERIFY(feedPictures(*ch, 0, 25));
            QVERIFY(!ch->isRecording());
            QVERIFY(ch->isDriveFailing());
            QCOMPARE(ch->filesBegun(), begun);
            if (scene == "nofolder") {
                QVERIFY(QFile::remove(blocker));
            } else {
                for (const QString &link : QDir(day).entryList(QDir::System | QDir::NoDotAndDotDot))
                    QVERIFY(QFile::remove(day + link));
            }
            QVERIFY(feedPictures(*ch, 0, 75));
            QVERIFY(ch->isRecording());
            QVERIFY(ch->currentFilePath().startsWith(root));
        }
        ch->stop();
        QVERIFY(!ch->isRecording());
        QVERIFY(!ch->isStarted());
    }

    // The marker writers' turns are kept per filesystem while someone writes there, and
    // go with their last writer: noting and looking at drives, many at once, leaves no
    // turn behind, however many filesystems were written.
    void markerTurnsGoWithTheirLastWriter()
    {
        TmpfsMount small(dir->filePath("small"), 1024 * 1024);
        if (!small.ok())
            QSKIP("mounting a tmpfs was refused");
        const QStringList roots{root, dir->filePath("small") + "/"};
        QCOMPARE(RecordingDrives::markerTurnsKept(), 0);
        std::vector<std::thread> writers;
        for (int i = 0; i < 4; ++i) {
            writers.emplace_back([&roots] {
                for (int round = 0; round < 5; ++round) {
                    RecordingDrives::choose(roots);
                    for (const QString &r : roots)
                        RecordingDrives::isPresent(r);
                }
            });
        }
        for (std::thread &t : writers)
            t.join();
        QCOMPARE(RecordingDrives::markerTurnsKept(), 0);
        for (const QString &r : roots)
            QVERIFY(RecordingDrives::isPresent(r));
    }

    void stopDuringRotationLeavesNoStrayFile()
    {
        for (int round = 0; round < 10; ++round) {
            auto ch = makeChannel(600);
            QVERIFY(ch->start());
            QVERIFY(push(*ch, feed.video(true)));
            const QByteArray key = feed.video(true);
            std::atomic<bool> done{false};
            std::thread producer([&] {
                while (!done.load()) {
                    ch->requestNewFile();
                    if (!RecTest::deliver(kSerial(), 2, key))
                        std::this_thread::yield();
                }
            });
            QTest::qWait(5);
            ch->stop();
            // A machine too busy to give the writer its drive call's answer within the
            // stop's bound has it let go: it finishes the file of the frames it took
            // before the stop, and ends. Nothing comes after that.
            QTRY_COMPARE_WITH_TIMEOUT(StorageCh::runningWriters(), 0, 20000);
            const QStringList after = filesBelow(root);
            QTest::qWait(20);
            done.store(true);
            producer.join();
            QCOMPARE(filesBelow(root), after);
            QVERIFY(ch->currentFilePath().isEmpty());
            (*clock)->advance(1000);
        }
        // Every file lies in the channel's day folder and is a finished MP4.
        for (const QString &file : filesBelow(root)) {
            QVERIFY2(file.startsWith(dayFolder(QDate(2024, 3, 4))), qPrintable(file));
            QVERIFY2(QFileInfo(root + file).size() > 0, qPrintable(file));
        }
    }
};

QTEST_MAIN(TestStorageCh)
#include "tst_storagech.moc"
