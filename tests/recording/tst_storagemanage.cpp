#include "ClientDb.h"
#include "DiskSpace.h"
#include "DriveLook.h"
#include "FakeClock.h"
#include "FsFreeze.h"
#include "LoopDisk.h"
#include "StepClock.h"
#include "OpenRecordings.h"
#include "RecordingDrives.h"
#include "RecordingTestSupport.h"
#include "StorageCh.h"
#include "StorageManage.h"
#include "TempProgramDir.h"
#include "TmpfsMount.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The system's drives with ample room, where a memory filesystem mounted at one path
// is listed as a disk.
class ListedTmpfs : public SystemDriveSource
{
public:
    explicit ListedTmpfs(const QString &mountPoint) : m_mountPoint(mountPoint) { DriveSource::setInstance(this); }
    ~ListedTmpfs() override { DriveSource::setInstance(nullptr); }
    QList<DriveEntry> mountedDrives() const override
    {
        QList<DriveEntry> out = SystemDriveSource::mountedDrives();
        for (DriveEntry &e : out) {
            if (e.rootPath == m_mountPoint) {
                e.device = "/dev/sdz1";
                e.fileSystem = "ext4";
            }
        }
        return out;
    }
    qint64 bytesAvailable(const QString &) const override { return 100 * kGB; }

private:
    QString m_mountPoint;
};

// Test drives whose listing holds every caller while the test says so, as a drive that
// does not answer holds whoever asks all filesystems about themselves.
class GatedDrives : public FakeDriveSource
{
public:
    // Uninstalled before the gate goes, which a listing under way still uses.
    ~GatedDrives() override
    {
        release();
        DriveSource::setInstance(nullptr);
    }
    QList<DriveEntry> mountedDrives() const override
    {
        std::unique_lock<std::mutex> lock(m_gateMutex);
        m_gate.wait(lock, [this] { return !m_held; });
        lock.unlock();
        return FakeDriveSource::mountedDrives();
    }
    void hold()
    {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        m_held = true;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        m_held = false;
        m_gate.notify_all();
    }

private:
    mutable std::mutex m_gateMutex;
    mutable std::condition_variable m_gate;
    bool m_held = false;
};

// Where a look in GatedHome waits: opened by the test, kept apart from the source so
// that the source can go while a look waits here.
struct HomeGate
{
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool opened = false;
    int inside = 0;    // callers waiting at the gate now
    int mostInside = 0;

    bool waitEntered()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [this] { return entered; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        opened = true;
        changed.notify_all();
    }
};

// Test drives whose home folder is answered once the gate opens.
class GatedHome : public FakeDriveSource
{
public:
    explicit GatedHome(std::shared_ptr<HomeGate> gate) : m_gate(std::move(gate)) {}
    // Uninstalled before the gate goes: a call under way in it still reads the gate.
    ~GatedHome() override { DriveSource::setInstance(nullptr); }
    QString homePath() const override
    {
        std::unique_lock<std::mutex> lock(m_gate->mutex);
        m_gate->entered = true;
        m_gate->changed.notify_all();
        m_gate->changed.wait(lock, [this] { return m_gate->opened; });
        return home;
    }

private:
    std::shared_ptr<HomeGate> m_gate;
};

// Test drives whose free space of one root is answered once the gate opens, as a drive
// that does not answer holds the clean-up that reads it; the other roots answer at once.
class GatedFree : public FakeDriveSource
{
public:
    GatedFree(const QString &root, std::shared_ptr<HomeGate> gate) : m_root(root), m_gate(std::move(gate)) {}
    // Uninstalled before the gate goes: a call under way in it still reads the gate.
    ~GatedFree() override { DriveSource::setInstance(nullptr); }
    qint64 bytesAvailable(const QString &path) const override
    {
        if (path == m_root) {
            std::unique_lock<std::mutex> lock(m_gate->mutex);
            m_gate->entered = true;
            m_gate->mostInside = std::max(m_gate->mostInside, ++m_gate->inside);
            m_gate->changed.notify_all();
            m_gate->changed.wait(lock, [this] { return m_gate->opened; });
            --m_gate->inside;
        }
        return FakeDriveSource::bytesAvailable(path);
    }

private:
    const QString m_root;
    std::shared_ptr<HomeGate> m_gate;
};

// Live streams whose close waits until every close expected is under way (or a generous
// bound passed), and counts how many were under way at once.
struct CloseBarrier
{
    static std::mutex mutex;
    static std::condition_variable changed;
    static int expected;
    static int inside;
    static int mostAtOnce;

    static void reset(int count)
    {
        std::lock_guard<std::mutex> lock(mutex);
        expected = count;
        inside = 0;
        mostAtOnce = 0;
    }
    static void close(StreamSession *session)
    {
        {
            std::unique_lock<std::mutex> lock(mutex);
            ++inside;
            mostAtOnce = std::max(mostAtOnce, inside);
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(10), [] { return mostAtOnce >= expected; });
        }
        RecTest::closeLive(session);
        std::lock_guard<std::mutex> lock(mutex);
        --inside;
    }
};
std::mutex CloseBarrier::mutex;
std::condition_variable CloseBarrier::changed;
int CloseBarrier::expected = 0;
int CloseBarrier::inside = 0;
int CloseBarrier::mostAtOnce = 0;

// Live streams whose close opens a gate: a drive held until the recordings are finished.
struct GateOnClose
{
    static std::shared_ptr<HomeGate> gate;

    static void close(StreamSession *session)
    {
        if (gate)
            gate->open();
        RecTest::closeLive(session);
    }
};
std::shared_ptr<HomeGate> GateOnClose::gate;

// Every file and folder below folder, relative to it.
QStringList entriesBelow(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(QDir(folder).relativeFilePath(it.next()));
    return out;
}

// Waits (real time, bounded) until done() holds, moving the clock on meanwhile by
// stepMs every pauseMs so that the engine's threads, which pace themselves by it, take
// their next steps.
template<typename Done>
bool waitMovingTheClock(StepClock &clock, Done done, int realMs = 30000, int stepMs = 250, int pauseMs = 5)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > realMs)
            return false;
        clock.advance(stepMs);
        QThread::msleep(pauseMs);
    }
    return true;
}

// A recording that holds one whole piece of media: what the start-up removal keeps.
QByteArray recordingWithMedia()
{
    return QByteArray::fromHex("000000106d646174") + QByteArray(8, 'x');
}

} // namespace

// The engine facade over a real database: the default strategy, strategy bookkeeping,
// the clean-up pass, and calls from other threads while the schedule runs.
class TestStorageManage : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempProgramDir> program;
    std::unique_ptr<QTemporaryDir> disks;
    std::unique_ptr<ScopedFakeClock> clock;
    std::unique_ptr<RecTest::Sources> sources;
    std::unique_ptr<FakeDriveSource> drives;
    QString rootD, rootE;

    // A recording of 300 MiB (sparse): two of them pass what a clean-up pass frees.
    static constexpr qint64 kFileBytes = 300LL << 20;

    static StrategyInfo strategy(const QString &name, const QString &partition, int storage = 0, bool run = false)
    {
        StrategyInfo info;
        info.name = name;
        info.DiskPartition = partition;
        info.storageStrategy = storage;
        info.startRun = run;
        return info;
    }
    static StrategyPlan allDay()
    {
        StrategyPlan plan;
        for (auto &day : plan.days)
            day[0] = PlanSegment{0, 86400};
        return plan;
    }
    // A started engine with one strategy read from the database.
    StorageManage *engine()
    {
        StorageManage *e = StorageManage::instance();
        e->start();
        return e;
    }
    QString makeFile(const QString &root, const QString &relative, qint64 size)
    {
        const QString path = root + "ClientStorageRecords/" + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.resize(size);
        return path;
    }
    QString makeFile(const QString &root, const QString &relative, const QByteArray &bytes)
    {
        const QString path = root + "ClientStorageRecords/" + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }
    // A small ext4 disk mounted at disks/f and listed as a drive; null (and the test
    // skips) where the machine refuses.
    std::unique_ptr<LoopDisk> listedDisk(QString *root)
    {
        auto disk = std::make_unique<LoopDisk>(disks->filePath("f.img"), 16 << 20);
        if (!disk->ok())
            return nullptr;
        const QString device = disk->attach();
        if (device.isEmpty() || !disk->mount(device, disks->filePath("f")))
            return nullptr;
        QList<DriveEntry> listed = drives->mountedDrives();
        listed.append(DriveEntry{disks->filePath("f"), device, "ext4"});
        drives->setDrives(listed);
        *root = disks->filePath("f") + "/";
        drives->setFree(*root, 100 * kGB);
        return disk;
    }

private slots:
    void init()
    {
        program = std::make_unique<TempProgramDir>();
        ClientDb::open();
        disks = std::make_unique<QTemporaryDir>();
        rootD = disks->filePath("d") + "/";
        rootE = disks->filePath("e") + "/";
        clock = std::make_unique<ScopedFakeClock>(QDateTime(QDate(2024, 3, 4), QTime(8, 0, 0)));
        sources = std::make_unique<RecTest::Sources>();
        drives = std::make_unique<FakeDriveSource>();
        // Two disks besides the system one; a strategy stored naming them finds them listed.
        QDir().mkpath(rootD);
        QDir().mkpath(rootE);
        drives->drives = {DriveEntry{"/", "/dev/sda1", "ext4"}, DriveEntry{disks->filePath("d"), "/dev/sdd1", "ext4"},
                          DriveEntry{disks->filePath("e"), "/dev/sde1", "ext4"}};
        drives->setFree(rootD, 100 * kGB);
        drives->setFree(rootE, 100 * kGB);
        refreshDiskStates(QStringList());
        RecTest::addDevice("NVR1", "192.168.1.20", 2);
    }
    void cleanup()
    {
        StorageManage::destroyInstance();
        sources.reset();
        drives.reset();
        clock.reset();
        ClientDb::close();
        disks.reset();
        program.reset();
    }

    void firstRunCreatesTheDefaultStrategy_data()
    {
        QTest::addColumn<QStringList>("mounts");
        QTest::addColumn<QString>("partition");
        QTest::newRow("system drive and one disk") << QStringList{"/", "/mnt/d"} << "/mnt/d/";
        QTest::newRow("system drive and two disks") << QStringList{"/", "/mnt/d", "/mnt/e"} << "/mnt/d/--/mnt/e/";
        QTest::newRow("only the system drive") << QStringList{"/"} << "/home/op/";
    }
    void firstRunCreatesTheDefaultStrategy()
    {
        QFETCH(QStringList, mounts);
        QFETCH(QString, partition);
        drives->drives.clear();
        int n = 0;
        for (const QString &m : mounts) {
            DriveEntry e;
            e.rootPath = m;
            e.device = QString("/dev/sd%1").arg(QChar('a' + n++));
            e.fileSystem = "ext4";
            drives->drives.append(e);
        }
        StorageManage *e = engine();
        StrategyInfo expected;
        expected.name = "DefaultStrategy";
        expected.DiskPartition = partition;
        // Made from the drives listed on the engine's thread.
        QTRY_COMPARE_WITH_TIMEOUT(e->strategyInfos(), QList<StrategyInfo>{expected}, 10000);
        QCOMPARE(ClientDb::selectStrategies(), QList<StrategyInfo>{expected});
        QCOMPARE(e->strategyPlan("DefaultStrategy"), allDay());
        QCOMPARE(e->fixedDrives().size(), mounts.size());
    }

    void strategyBookkeeping()
    {
        QVERIFY(ClientDb::insertStrategy(strategy("Night", rootD)));
        StorageManage *e = engine();
        QCOMPARE(e->strategyInfos().size(), 1);   // no default beside a stored strategy
        QVERIFY(e->addStrategy(strategy("Day", rootE)));
        QVERIFY(!e->addStrategy(strategy("Day", rootD)));   // names are unique
        QCOMPARE(e->strategyPlan("Day"), StrategyPlan());

        QVERIFY(e->addChannel("Day", "NVR1", 1));
        QVERIFY(!e->addChannel("Night", "NVR1", 1));        // a channel has one strategy
        QVERIFY(e->strategyHasChannels("Day"));
        QVERIFY(!e->strategyHasChannels("Night"));
        QVERIFY(e->deviceHasRecordChannels("NVR1"));
        QCOMPARE(e->strategyChannels("Day"), (QList<StrategyChannel>{{"NVR1", 1}}));

        // A channel of a device the registry does not hold is stored, but not run.
        QVERIFY(e->addChannel("Night", "gone", 3));
        QVERIFY(!e->strategyHasChannels("Night"));

        // Nameless and unknown strategies.
        QCOMPARE(e->strategyPlan(""), StrategyPlan());
        QVERIFY(e->strategyChannels("").isEmpty());
        QVERIFY(e->setStrategyPlan("", allDay()));
        QVERIFY(!e->setStrategyRunning("", true));
        QVERIFY(!e->strategyHasChannels(""));

        QVERIFY(e->setStrategyPlan("Day", allDay()));
        QCOMPARE(e->strategyPlan("Day"), allDay());
        QVERIFY(e->setStrategyRunning("Day", true));
        QVERIFY(ClientDb::selectStrategies().at(1).startRun);

        QVERIFY(e->removeRecordChannel("NVR1", 1));
        QVERIFY(!e->strategyHasChannels("Day"));
        QVERIFY(e->removeRecordChannel("NVR1", 9));          // in no strategy
        QVERIFY(!e->deviceHasRecordChannels("NVR1"));
    }

    void strategyAddedBeforeTheStartIsListedOnce()
    {
        StorageManage *e = StorageManage::instance();
        QVERIFY(e->addStrategy(strategy("Day", rootD)));
        e->start();
        QStringList names;
        for (const StrategyInfo &info : e->strategyInfos())
            names << info.name;
        QCOMPARE(names, QStringList{"Day"});
    }

    void deletingARunningStrategyStopsIt()
    {
        StorageManage *e = StorageManage::instance();   // stepped by the test, no threads
        QVERIFY(e->addStrategy(strategy("Day", rootD + "--" + rootE, 0, true)));
        QVERIFY(e->setStrategyPlan("Day", allDay()));
        QVERIFY(e->addChannel("Day", "NVR1", 1));
        QVERIFY(e->addChannel("Day", "NVR1", 2));
        e->scheduleStep(false);
        QVERIFY(e->isChannelRecording("NVR1", 1));
        QVERIFY(e->isChannelRecording("NVR1", 2));
        // Its writer reached its drive (its file waits for the stream's first picture).
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(rootE + "ClientStorageRecords/192.168.1.20_CH_2"), 10000);

        QVERIFY(e->deleteStrategy("Day"));
        QVERIFY(!e->isChannelRecording("NVR1", 1));
        QCOMPARE(RecTest::live().open.size(), 0);
        QCOMPARE(ClientDb::selectRecordPlan("Day"), QString());
        QVERIFY(ClientDb::selectStrategyChannels("Day").isEmpty());
        QVERIFY(e->deleteStrategy("Day"));   // none loaded: still true
    }

    void policyChangeRestartsAtTheNextStep()
    {
        StorageManage *e = StorageManage::instance();
        QVERIFY(e->addStrategy(strategy("Day", rootD, 0, true)));
        QVERIFY(e->setStrategyPlan("Day", allDay()));
        QVERIFY(e->addChannel("Day", "NVR1", 1));
        e->scheduleStep(false);
        QVERIFY(e->isChannelRecording("NVR1", 1));
        StrategyInfo changed = strategy("Day", rootD, 0, true);
        changed.saveAudio = false;
        QVERIFY(e->setStrategyInfo(changed));
        QVERIFY(!e->isChannelRecording("NVR1", 1));
        (*clock)->advance(1000);
        e->scheduleStep(false);
        QVERIFY(e->isChannelRecording("NVR1", 1));
        QVERIFY(e->setStrategyRunning("Day", false));
        e->scheduleStep(false);
        QVERIFY(!e->isChannelRecording("NVR1", 1));
    }

    void cleanupFollowsModeSwitchAndState_data()
    {
        QTest::addColumn<int>("storage");
        QTest::addColumn<bool>("running");
        QTest::addColumn<int>("freeGb");
        QTest::addColumn<bool>("cleaned");
        QTest::newRow("overwrite, on, full") << 0 << true << 4 << true;
        QTest::newRow("overwrite, on, low") << 0 << true << 5 << true;
        QTest::newRow("overwrite, on, warned") << 0 << true << 6 << false;
        QTest::newRow("overwrite, on, ample") << 0 << true << 7 << false;
        QTest::newRow("overwrite, off, full") << 0 << false << 4 << false;
        QTest::newRow("stop, on, full") << 1 << true << 4 << false;
    }
    void cleanupFollowsModeSwitchAndState()
    {
        QFETCH(int, storage);
        QFETCH(bool, running);
        QFETCH(int, freeGb);
        QFETCH(bool, cleaned);
        QVERIFY(ClientDb::insertStrategy(strategy("Day", rootD, storage, running)));
        drives->setFree(rootD, freeGb * kGB);
        const QString file = makeFile(rootD, "10.0.0.1_CH_1/20240101/080000.mp4", 1024 * 1024);
        StorageManage *e = StorageManage::instance();
        e->cleanupPass();
        QCOMPARE(!QFileInfo::exists(file), cleaned);
    }

    // A strategy stored before drives were noted, started while its disk is not
    // mounted: the empty mount point is not taken for the drive; once the disk is
    // mounted, it is the drive and recording goes there.
    void unknownDriveIsTakenOnlyWhenListed_data()
    {
        QTest::addColumn<bool>("realMount");
        QTest::newRow("listed drives") << false;
        QTest::newRow("tmpfs mounted later") << true;
    }
    void unknownDriveIsTakenOnlyWhenListed()
    {
        QFETCH(bool, realMount);
        const QString mountPoint = disks->filePath("usb");
        const QString rootU = mountPoint + "/";
        QVERIFY(QDir().mkpath(mountPoint));
        std::unique_ptr<ListedTmpfs> system;
        if (realMount) {
            drives.reset();
            system = std::make_unique<ListedTmpfs>(mountPoint);
        } else {
            drives->setFree(rootU, 100 * kGB);
        }
        QVERIFY(ClientDb::insertStrategy(strategy("Day", rootU, 0, true)));
        QVERIFY(ClientDb::insertRecordPlan("Day", planToJson(allDay())));
        QVERIFY(ClientDb::insertStrategyChannel("Day", "NVR1", 1));
        StorageManage *e = engine();
        e->scheduleStep(false);
        e->scheduleStep(false);
        QVERIFY(!e->isChannelRecording("NVR1", 1));
        QCOMPARE(e->driveReports("Day").value(0).status, DriveStatus::Absent);
        QCOMPARE(entriesBelow(mountPoint), QStringList());

        std::unique_ptr<TmpfsMount> disk;
        if (realMount) {
            disk = std::make_unique<TmpfsMount>(mountPoint, 1 << 20);
            if (!disk->ok())
                QSKIP("mounting a tmpfs was refused");
        } else {
            QList<DriveEntry> listed = drives->mountedDrives();
            listed.append(DriveEntry{mountPoint, "/dev/sdz1", "ext4"});
            drives->setDrives(listed);
        }
        (*clock)->advance(1000);
        // The engine's own schedule runs beside these steps: a tick of it that read the
        // mount table before the mount may land after a step of the test. Each step reads
        // the table afresh, so a later one sees the drive.
        QTRY_VERIFY_WITH_TIMEOUT((e->scheduleStep(false), e->driveReports("Day").value(0).status == DriveStatus::Ready),
                                 20000);
        QVERIFY(e->isChannelRecording("NVR1", 1));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(rootU + "ClientStorageRecords").isDir(), 10000);   // the writer's
        StorageManage::destroyInstance();
    }

    // A drive noted by its names alone (a database from before markers) is present
    // while they match, and from then on is known by a marker: the same disk under
    // another device name, after a restart too, is still the drive.
    void storedDriveWithoutMarker()
    {
        QVERIFY(ClientDb::insertConfig("RecordDrive", rootD, disks->filePath("d") + "\n/dev/sdd1"));
        RecordingDrives::forgetCached();
        QVERIFY(RecordingDrives::isPresent(rootD));
        QVERIFY(QFileInfo::exists(rootD + RecordingDrives::markerFileName()));
        drives->drives[1].device = "/dev/sdx1";
        RecordingDrives::forgetCached();
        QVERIFY(RecordingDrives::isPresent(rootD));
        drives->drives.removeAt(1);
        QVERIFY(!RecordingDrives::isPresent(rootD));
    }

    // A day folder that is a link to elsewhere: the search does not list what the
    // clean-up would never free.
    void linkedDayFolderIsNotSearched()
    {
        QVERIFY(ClientDb::insertStrategy(strategy("Day", rootD, 0, true)));
        QVERIFY(ClientDb::insertStrategyChannel("Day", "NVR1", 1));
        QTemporaryDir elsewhere;
        QFile file(elsewhere.filePath("080000.mp4"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.resize(1024 * 1024);
        file.close();
        const QString device = rootD + "ClientStorageRecords/192.168.1.20_CH_1";
        QVERIFY(QDir().mkpath(device));
        QVERIFY(QFile::link(elsewhere.path(), device + "/20240304"));
        makeFile(rootD, "192.168.1.20_CH_1/20240305/080000.mp4", 1024);
        StorageManage *e = engine();
        QList<OrvexClient_SearchRecord_Param> spans;
        QVERIFY(e->searchDayRecords("NVR1", 1, 2024, 3, 4, &spans));
        QCOMPARE(spans.size(), 0);
        QCOMPARE(e->searchMonthRecords("NVR1", 1, 2024, 3), 1 << 4);
        drives->setFree(rootD, 1 * kGB);
        e->cleanupPass();
        QVERIFY(QFileInfo::exists(file.fileName()));
    }

    void facadeCallsFromAWorkerWhileTheScheduleRuns()
    {
        QVERIFY(ClientDb::insertStrategy(strategy("Day", rootD + "--" + rootE, 0, true)));
        QVERIFY(ClientDb::insertRecordPlan("Day", planToJson(allDay())));
        for (int ch = 1; ch <= 4; ++ch)
            QVERIFY(ClientDb::insertStrategyChannel("Day", "NVR1", ch));
        // The engine's threads sleep on a clock that a driver moves on as fast as they
        // go; its lock is a standard one, so a race checker sees every hand-over.
        clock.reset();
        ScopedStepClock stepped(QDateTime(QDate(2024, 3, 4), QTime(8, 0, 0)));
        std::atomic<bool> driving{true};
        std::thread driver([&] {
            while (driving.load()) {
                stepped->advance(500);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        StorageManage *e = engine();
        std::atomic<int> rounds{0};
        std::thread worker([&] {
            for (int i = 0; i < 60; ++i) {
                const QString name = QString("S%1").arg(i % 3);
                e->addStrategy(strategy(name, rootE, 0, true));
                e->setStrategyPlan(name, allDay());
                e->addChannel(name, "NVR1", 10 + i % 3);
                e->setStrategyRunning("Day", i % 2);
                StrategyInfo info = strategy("Day", rootD + "--" + rootE, 0, true);
                info.fileDuration = 600 + i % 2;
                e->setStrategyInfo(info);
                e->strategyInfos();
                e->removeRecordChannel("NVR1", 10 + (i + 1) % 3);
                if (i % 4 == 3)
                    e->deleteStrategy(name);
                e->isChannelRecording("NVR1", 1);
                ++rounds;
            }
        });
        worker.join();
        StorageManage::destroyInstance();
        // On a clock driven this fast, a writer's drive call may outlast the bound a
        // stop waits for it; the writer let go closes its file on its own.
        QTRY_COMPARE_WITH_TIMEOUT(StorageCh::runningWriters(), 0, 20000);
        driving.store(false);
        driver.join();
        QCOMPARE(rounds.load(), 60);
        QCOMPARE(RecTest::live().open.size(), 0);
        // Every file the channels made is closed: the clean-up could take any of them.
        QDirIterator it(disks->path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            QVERIFY(!OpenRecordings::isHeld(it.next()));
    }

    // The engine's lists of owners (its strategies, their channels) are walked by the
    // schedule's step and by the facade's readers while the operator's calls change them:
    // every walk goes over a copy that shares nothing with the list. Under the thread
    // checker, a copy that shared the list's storage raced with a change made in place
    // right after the walk.
    void ownersListsWalkedWhileTheyChange()
    {
        StorageManage *e = StorageManage::instance();   // stepped by the test
        QVERIFY(e->addStrategy(strategy("Day", rootD)));
        std::atomic<bool> changing{true};
        std::thread walker([&] {
            while (changing.load()) {
                e->scheduleStep(false);
                e->strategyInfos();
                e->isChannelRecording("NVR1", 1);
                e->strategyHasChannels("Day");
                e->driveReports("Day");
            }
        });
        for (int i = 0; i < 100; ++i) {
            const QString name = QString("S%1").arg(i % 4);
            e->addStrategy(strategy(name, rootE));
            e->addChannel("Day", "NVR1", 1 + i % 3);
            e->removeChannel("Day", "NVR1", 1 + (i + 1) % 3);
            e->deleteStrategy(name);
        }
        changing.store(false);
        walker.join();
        QCOMPARE(e->strategyInfos().size(), 1);
        QVERIFY(e->strategyHasChannels("Day"));
    }

    // Starting the engine returns without waiting for a drive: listing the drives for
    // the default strategy and writing the markers of drives never noted (with fsync)
    // are the engine thread's, not the caller's, whose thread is the GUI's.
    void startLeavesTheDrivesToTheEngine_data()
    {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<bool>("quit");   // the engine goes while the drives are still held
        QTest::newRow("first run: the drives are listed") << "first run" << false;
        QTest::newRow("a stored drive never noted") << "never noted" << false;
        QTest::newRow("a stored drive never noted, frozen") << "frozen" << false;
        QTest::newRow("first run, quitting meanwhile") << "first run" << true;
        QTest::newRow("a stored drive never noted, frozen, quitting meanwhile") << "frozen" << true;
    }
    void startLeavesTheDrivesToTheEngine()
    {
        QFETCH(QString, scene);
        QFETCH(bool, quit);
        std::unique_ptr<LoopDisk> disk;
        std::unique_ptr<ListedTmpfs> listed;
        std::unique_ptr<FsFreeze> freeze;
        GatedDrives *gated = nullptr;
        QString root = rootD;
        if (scene == "frozen") {
            disk = std::make_unique<LoopDisk>(disks->filePath("frozen.img"), 16 << 20);
            if (!disk->ok())
                QSKIP("no ext4 image could be made (mkfs.ext4)");
            const QString device = disk->attach();
            const QString mountPoint = disks->filePath("f");
            if (device.isEmpty() || !disk->mount(device, mountPoint))
                QSKIP("loop devices or mounting were refused");
            drives.reset();
            listed = std::make_unique<ListedTmpfs>(mountPoint);   // listed as a disk of its own
            root = mountPoint + "/";
        } else {
            const QList<DriveEntry> entries = drives->mountedDrives();
            drives.reset();
            auto source = std::make_unique<GatedDrives>();
            source->drives = entries;
            source->setFree(rootD, 100 * kGB);
            gated = source.get();
            drives = std::move(source);
        }
        if (scene != "first run")
            QVERIFY(ClientDb::insertStrategy(strategy("Day", root, 0, true)));
        if (scene == "frozen") {
            freeze = std::make_unique<FsFreeze>(disks->filePath("f"));
            if (!freeze->ok())
                QSKIP("freezing a filesystem was refused (FIFREEZE)");
        } else {
            gated->hold();
        }
        auto letGo = [&] {
            if (gated)
                gated->release();
            if (freeze)
                freeze->thaw();
        };
        // The engine goes before the drives the test made for it.
        auto engineGoes = qScopeGuard([&] {
            letGo();
            StorageManage::destroyInstance();
        });
        StorageManage *e = StorageManage::instance();
        std::atomic<bool> returned{false};
        std::thread starter([&] {
            e->start();
            returned = true;
        });
        const bool inTime = QTest::qWaitFor([&] { return returned.load(); }, 10000);
        if (inTime && quit) {
            starter.join();
            std::atomic<bool> gone{false};
            std::thread quitting([&] {
                StorageManage::destroyInstance();
                gone = true;
            });
            const bool quitInTime = QTest::qWaitFor([&] {
                (*clock)->advance(1000);
                return gone.load();
            }, 20000);
            letGo();
            quitting.join();
            QVERIFY2(quitInTime, "quitting waited for the drives");
            // What was let go ends once the drives answer, before the test's drives go.
            QTRY_COMPARE_WITH_TIMEOUT(StorageManage::backgroundThreadsRunning(), 0, 20000);
            return;
        }
        letGo();
        starter.join();
        QVERIFY2(inTime, "starting the engine waited for the drives");
        QVERIFY(e->isStarted());
        if (scene == "first run")
            QTRY_COMPARE_WITH_TIMEOUT(e->strategyInfos().size(), 1, 10000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(root + RecordingDrives::markerFileName()), 10000);
    }

    // A drive that stops answering (frozen) while its clean-up deletes a file holds its
    // own clean-up alone: another overwrite drive is still freed and its free space
    // still read, as at every pass, and the frozen drive is left alone until it answers.
    // Whether the frozen drive holds the removal at the start or a pass.
    void frozenDriveHoldsOnlyItsOwnCleanup_data()
    {
        QTest::addColumn<bool>("stranded");   // the frozen drive holds a file the start-up removes
        QTest::newRow("a pass frees the frozen drive") << false;
        QTest::newRow("the start-up removes a file on the frozen drive") << true;
    }
    void frozenDriveHoldsOnlyItsOwnCleanup()
    {
        QFETCH(bool, stranded);
        QString rootF;
        const std::unique_ptr<LoopDisk> disk = listedDisk(&rootF);
        if (!disk)
            QSKIP("no ext4 image could be mounted (mkfs.ext4, loop devices)");
        RecordingDrives::choose({rootF, rootD});
        // The frozen drive first: a clean-up walking the drives in turn meets it first.
        QVERIFY(ClientDb::insertStrategy(strategy("Frozen", rootF, 0, true)));
        QVERIFY(ClientDb::insertStrategy(strategy("Day", rootD, 0, true)));
        drives->setFree(rootF, 1 * kGB);
        drives->setFree(rootD, 1 * kGB);
        const QString fileF = stranded ? makeFile(rootF, "10.0.0.1_CH_1/20240304/080000.mp4", QByteArray())
                                       : makeFile(rootF, "10.0.0.1_CH_1/20240101/080000.mp4", recordingWithMedia());
        const QString fileD = makeFile(rootD, "10.0.0.1_CH_2/20240101/080000.mp4", recordingWithMedia());
        clock.reset();
        ScopedStepClock stepped(QDateTime(QDate(2024, 3, 4), QTime(8, 0, 0)));
        FsFreeze freeze(disks->filePath("f"));
        if (!freeze.ok())
            QSKIP("freezing a filesystem was refused (FIFREEZE)");
        // The drive answers again before the engine goes, so that nothing stays held.
        auto engineGoes = qScopeGuard([&] {
            freeze.thaw();
            StorageManage::destroyInstance();
        });
        engine();

        QVERIFY2(waitMovingTheClock(stepped.clock(), [&] { return !QFileInfo::exists(fileD); }),
                 "the other drive was not freed while one drive was frozen");
        drives->setFree(rootD, 100 * kGB);
        QVERIFY2(waitMovingTheClock(stepped.clock(), [&] { return diskState(rootD) == DiskSpaceOk; }),
                 "the other drive's free space was not read again while one drive was frozen");
        // The frozen drive is not asked again while it holds its work: a few passes more
        // read the other drive's free space, not the frozen one's.
        const int askedF = drives->queries(rootF);
        const int askedD = drives->queries(rootD);
        QVERIFY(waitMovingTheClock(stepped.clock(), [&] { return drives->queries(rootD) >= askedD + 3; }));
        QCOMPARE(drives->queries(rootF), askedF);
        // The frozen drive's own file waited for it all along.
        QVERIFY(freeze.isFrozen());
        QVERIFY(QFileInfo::exists(fileF));
        freeze.thaw();
        QVERIFY(waitMovingTheClock(stepped.clock(), [&] { return !QFileInfo::exists(fileF); }));
    }

    // One clean-up at a time per drive, whoever would start it: while a drive holds its
    // worker (its free space does not come), the passes skip it, also once its root was
    // found on its filesystem (until then a root stands for its drive by its path), and
    // so do the next engine's beside the worker let go at quitting. When the drive
    // answers, its worker frees what one pass asks.
    void oneCleanupAtATimePerDrive_data()
    {
        QTest::addColumn<bool>("nextEngine");
        QTest::newRow("the next pass, the drive found meanwhile") << false;
        QTest::newRow("the next engine, beside the worker let go") << true;
    }
    void oneCleanupAtATimePerDrive()
    {
        QFETCH(bool, nextEngine);
        // A drive of its own: the test's other drives share the temporary folder's.
        TmpfsMount disk(disks->filePath("r"), 8 << 20);
        if (!disk.ok())
            QSKIP("mounting a tmpfs was refused");
        const QString rootR = disks->filePath("r") + "/";
        for (int i = 0; i < 6; ++i)
            makeFile(rootR, QStringLiteral("10.0.0.1_CH_1/20240101/08%1").arg(i) + "000.mp4", kFileBytes);
        QList<DriveEntry> listed = drives->mountedDrives();
        listed.append(DriveEntry{disks->filePath("r"), "/dev/sdr1", "ext4"});
        drives.reset();
        auto gate = std::make_shared<HomeGate>();
        drives = std::make_unique<GatedFree>(rootR, gate);
        drives->setDrives(listed);
        drives->setFree(rootD, 100 * kGB);
        drives->setFree(rootE, 100 * kGB);
        drives->setFree(rootR, 1 * kGB);
        // Chosen before, not found in this process yet.
        RecordingDrives::choose({rootR});
        RecordingDrives::forgetCached();
        clock.reset();
        ScopedStepClock stepped(QDateTime(QDate(2024, 3, 4), QTime(8, 0, 0)));
        auto engineGoes = qScopeGuard([&] {
            gate->open();
            StorageManage::destroyInstance();
            QTRY_COMPARE_WITH_TIMEOUT(StorageManage::backgroundThreadsRunning(), 0, 20000);
        });
        QVERIFY(ClientDb::insertStrategy(strategy("Base", rootD, 0, false)));
        engine();
        // Stored behind the engine's back: its passes free the drive, its schedule does
        // not look at it.
        QVERIFY(ClientDb::insertStrategy(strategy("Day", rootR, 0, true)));
        QVERIFY2(waitMovingTheClock(stepped.clock(), [&] {
            std::lock_guard<std::mutex> lock(gate->mutex);
            return gate->entered;
        }), "the clean-up never read the drive");
        if (nextEngine) {
            StorageManage::destroyInstance();
            engine();
        } else {
            QVERIFY(RecordingDrives::isPresent(rootR));
        }
        const int askedD = drives->queries(rootD);
        QVERIFY(waitMovingTheClock(stepped.clock(), [&] { return drives->queries(rootD) >= askedD + 3; }));
        {
            std::lock_guard<std::mutex> lock(gate->mutex);
            QCOMPARE(gate->mostInside, 1);
        }
        // The drive answers; no pass comes meanwhile (the clock stands still). Only this
        // engine's clean-up thread is left once the worker is done: it freed a pass's
        // worth, or nothing when its engine had quit.
        gate->open();
        QTRY_COMPARE_WITH_TIMEOUT(StorageManage::backgroundThreadsRunning(), 1, 20000);
        QCOMPARE(entriesBelow(rootR + "ClientStorageRecords/10.0.0.1_CH_1/20240101").size(), nextEngine ? 6 : 4);
    }

    // A pass frees a pass's worth of a drive's oldest recordings (DiskCleanup::kPassTarget),
    // however the strategies spell its root: with and without the separator it is one
    // tree on one drive, whether or not it was found on its filesystem yet, or only
    // under one of the spellings.
    void aPassFreesWhatItAsksOfADrive_data()
    {
        QTest::addColumn<bool>("foundOnce");   // the root was found under one spelling
        QTest::newRow("not found yet") << false;
        QTest::newRow("found under one spelling") << true;
    }
    void aPassFreesWhatItAsksOfADrive()
    {
        QFETCH(bool, foundOnce);
        const QString bare = disks->filePath("d");
        for (int i = 0; i < 6; ++i)
            makeFile(rootD, QStringLiteral("10.0.0.1_CH_1/20240101/08%1").arg(i) + "000.mp4", kFileBytes);
        QVERIFY(ClientDb::insertStrategy(strategy("Day", rootD, 0, true)));
        QVERIFY(ClientDb::insertStrategy(strategy("Night", bare, 0, true)));
        drives->setFree(rootD, 1 * kGB);
        drives->setFree(bare, 1 * kGB);
        // Both spellings chosen (each is there for the clean-up), neither found in this
        // process yet.
        RecordingDrives::choose({rootD, bare});
        RecordingDrives::forgetCached();
        if (foundOnce)
            QVERIFY(RecordingDrives::isPresent(rootD));
        StorageManage::instance()->cleanupPass();
        // Two files of 300 MiB pass the 500 MiB asked.
        QCOMPARE(entriesBelow(rootD + "ClientStorageRecords/10.0.0.1_CH_1/20240101").size(), 4);
    }

    // The clean-up keeps a worker for a drive only while it is at work: the drives it
    // was done with, their strategies gone, leave nothing behind in it.
    void cleanupForgetsTheDrivesItIsDoneWith()
    {
        QStringList roots;
        for (int i = 0; i < 4; ++i) {
            const QString root = disks->filePath(QStringLiteral("r%1").arg(i)) + "/";
            QVERIFY(QDir().mkpath(root));
            drives->setFree(root, 100 * kGB);
            QVERIFY(ClientDb::insertStrategy(strategy(QStringLiteral("S%1").arg(i), root, 0, false)));
            roots << root;
        }
        clock.reset();
        ScopedStepClock stepped(QDateTime(QDate(2024, 3, 4), QTime(8, 0, 0)));
        engine();
        QVERIFY2(waitMovingTheClock(stepped.clock(), [&] {
            return std::all_of(roots.cbegin(), roots.cend(), [&](const QString &r) { return drives->queries(r) >= 2; });
        }), "the clean-up did not measure every drive");
        for (int i = 0; i < roots.size(); ++i)
            QVERIFY(ClientDb::deleteStrategy(QStringLiteral("S%1").arg(i)));
        QVERIFY2(waitMovingTheClock(stepped.clock(), [] { return StorageManage::cleanupWorkersKept() == 0; }),
                 qPrintable(QString::number(StorageManage::cleanupWorkersKept())));
        StorageManage::destroyInstance();
        QCOMPARE(StorageManage::cleanupWorkersKept(), 0);
    }

    // The operator's Save of a strategy on a healthy drive, which writes that drive's
    // marker, returns while another drive's marker write is held by that drive (frozen).
    void saveReturnsWhileAnotherDrivesMarkerWriteIsHeld()
    {
        QString rootF;
        const std::unique_ptr<LoopDisk> disk = listedDisk(&rootF);
        if (!disk)
            QSKIP("no ext4 image could be mounted (mkfs.ext4, loop devices)");
        RecordingDrives::choose({rootF});
        QVERIFY(RecordingDrives::isPresent(rootF));
        QVERIFY(QFile::remove(rootF + RecordingDrives::markerFileName()));
        FsFreeze freeze(disks->filePath("f"));
        if (!freeze.ok())
            QSKIP("freezing a filesystem was refused (FIFREEZE)");
        // The look at the frozen drive puts its marker back, and waits in that write.
        std::atomic<long> lookTid{0};
        std::thread look([&] {
            lookTid = ::syscall(SYS_gettid);
            RecordingDrives::isPresent(rootF);
        });
        auto thawFirst = qScopeGuard([&] {
            freeze.thaw();
            look.join();
        });
        QVERIFY2(QTest::qWaitFor([&] { return lookTid.load() != 0 && FsFreeze::holdsThread(lookTid.load()); }, 20000),
                 "the look at the frozen drive never waited on it");

        StorageManage *e = StorageManage::instance();
        std::atomic<bool> saved{false};
        std::thread save([&] {
            e->addStrategy(strategy("Day", rootD, 0, true));
            saved = true;
        });
        const bool inTime = QTest::qWaitFor([&] { return saved.load(); }, 20000);
        const bool stillFrozen = freeze.isFrozen();
        freeze.thaw();
        save.join();
        QVERIFY2(inTime, "the Save waited for another drive's marker write");
        QVERIFY(stillFrozen);
        QVERIFY(QFileInfo::exists(rootD + RecordingDrives::markerFileName()));
    }

    // A schedule step returns while a look at a drive is held by it (frozen while its
    // marker is written back) once the look's grace has passed, long before the bound:
    // another strategy's switch-off takes effect in that step, and the held drive shows
    // failing once the bound has passed since its look began, however often the schedule
    // asks again meanwhile.
    void stepReturnsWhileALookIsHeld_data()
    {
        QTest::addColumn<bool>("answeredBefore");
        QTest::newRow("the drive's first look is held") << false;
        QTest::newRow("a look is held after the drive answered") << true;
    }
    void stepReturnsWhileALookIsHeld()
    {
        QFETCH(bool, answeredBefore);
        QString rootF;
        const std::unique_ptr<LoopDisk> disk = listedDisk(&rootF);
        if (!disk)
            QSKIP("no ext4 image could be mounted (mkfs.ext4, loop devices)");
        // The clock stands still unless the test moves it: a step that waited for the
        // look until the bound passed would wait for good.
        clock.reset();
        ScopedStepClock stepped(QDateTime(QDate(2024, 3, 4), QTime(8, 0, 0)));
        StorageManage *e = StorageManage::instance();   // stepped by the test, no threads
        auto engineGoes = qScopeGuard([] { StorageManage::destroyInstance(); });
        QVERIFY(e->addStrategy(strategy("Other", rootD, 0, true)));
        QVERIFY(e->setStrategyPlan("Other", allDay()));
        QVERIFY(e->addChannel("Other", "NVR1", 1));
        if (answeredBefore)
            QVERIFY(e->addStrategy(strategy("Frozen", rootF, 0, true)));
        e->scheduleStep(false);
        QVERIFY(e->isChannelRecording("NVR1", 1));
        if (!answeredBefore)
            QVERIFY(e->addStrategy(strategy("Frozen", rootF, 0, true)));
        QVERIFY(QFile::remove(rootF + RecordingDrives::markerFileName()));
        FsFreeze freeze(disks->filePath("f"));
        if (!freeze.ok())
            QSKIP("freezing a filesystem was refused (FIFREEZE)");
        auto thawFirst = qScopeGuard([&] { freeze.thaw(); });

        QVERIFY(e->setStrategyRunning("Other", false));
        std::atomic<bool> stepped1{false};
        std::thread step([&] {
            e->scheduleStep(false);
            stepped1 = true;
        });
        // The look is held in its write; then the clock passes the grace, not the bound.
        const bool held = QTest::qWaitFor([&] { return FsFreeze::holdsAThread(); }, 20000);
        stepped->advance(StorageCh::kDriveAnswerMs / 2);
        const bool inTime = held && QTest::qWaitFor([&] { return stepped1.load(); }, 20000);
        if (!inTime) {
            freeze.thaw();
            step.join();
            QFAIL("the schedule step waited for the held look");
        }
        step.join();
        QVERIFY(!e->isChannelRecording("NVR1", 1));
        // Before the bound, the drive stands as its last look found it; one never found
        // is not taken for present (nor for absent): nothing new goes to it.
        QCOMPARE(e->driveReports("Frozen").value(0).status, answeredBefore ? DriveStatus::Ready : DriveStatus::Failing);

        // The schedule steps on as its thread does, while the clock moves.
        std::atomic<bool> ticking{true};
        std::thread ticker([&] {
            while (ticking.load()) {
                e->scheduleStep(false);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        auto tickerGoes = qScopeGuard([&] {
            freeze.thaw();
            ticking = false;
            ticker.join();
        });
        // The clock goes about as fast as real time: a look asked anew at every step
        // would never have been held for the bound.
        const bool failing = waitMovingTheClock(
            stepped.clock(), [&] { return e->driveReports("Frozen").value(0).status == DriveStatus::Failing; }, 30000,
            100, 100);
        const bool stillFrozen = freeze.isFrozen();
        freeze.thaw();
        QVERIFY2(failing, "the held drive never showed failing");
        QVERIFY(stillFrozen);
        QVERIFY(waitMovingTheClock(stepped.clock(), [&] {
            return e->driveReports("Frozen").value(0).status == DriveStatus::Ready;
        }));
    }

    // The operator's Save of a strategy that records on a drive that froze, and a
    // schedule step that switches it off, return while the drive is still frozen: the
    // writer the drive holds is let go and closes its file once the drive answers. The
    // clock stands still, so a call that waited until the drive's bound passed would
    // wait for the thaw.
    void saveAndSwitchOffReturnWhileTheirDriveIsFrozen_data()
    {
        QTest::addColumn<bool>("save");
        QTest::newRow("the strategy saved") << true;
        QTest::newRow("a step switching the strategy off") << false;
    }
    void saveAndSwitchOffReturnWhileTheirDriveIsFrozen()
    {
        QFETCH(bool, save);
        QString rootF;
        const std::unique_ptr<LoopDisk> disk = listedDisk(&rootF);
        if (!disk)
            QSKIP("no ext4 image could be mounted (mkfs.ext4, loop devices)");
        clock.reset();
        ScopedStepClock stepped(QDateTime(QDate(2024, 3, 4), QTime(8, 0, 0)));
        StorageManage *e = StorageManage::instance();   // stepped by the test, no threads
        auto engineGoes = qScopeGuard([] { StorageManage::destroyInstance(); });
        QVERIFY(e->addStrategy(strategy("Frozen", rootF, 0, false)));
        QVERIFY(e->setStrategyPlan("Frozen", allDay()));
        QVERIFY(e->addChannel("Frozen", "NVR1", 1));
        e->scheduleStep(false);   // the drive is looked at and marked; nothing records
        QVERIFY(!e->isChannelRecording("NVR1", 1));
        FsFreeze freeze(disks->filePath("f"));
        if (!freeze.ok())
            QSKIP("freezing a filesystem was refused (FIFREEZE)");
        auto thawFirst = qScopeGuard([&] { freeze.thaw(); });
        QVERIFY(e->setStrategyRunning("Frozen", true));
        e->scheduleStep(false);
        QVERIFY(e->isChannelRecording("NVR1", 1));
        // The writer waits on the frozen drive, making the first file's folders.
        QVERIFY2(QTest::qWaitFor([&] { return FsFreeze::holdsAThread(); }, 20000),
                 "the writer never waited on the frozen drive");

        std::atomic<bool> returned{false};
        std::thread call([&] {
            if (save) {
                StrategyInfo info = e->strategyInfos().value(0);
                info.fileDuration += 60;
                e->setStrategyInfo(info);
                // The next step would start the channel again under the new info; not
                // on the drive that still holds its writer.
                e->scheduleStep(false);
            } else {
                e->setStrategyRunning("Frozen", false);
                e->scheduleStep(false);
            }
            returned = true;
        });
        const bool inTime = QTest::qWaitFor([&] { return returned.load(); }, 20000);
        const bool stillFrozen = freeze.isFrozen();
        freeze.thaw();
        call.join();
        QVERIFY2(inTime, save ? "the Save waited for the frozen drive" : "the step waited for the frozen drive");
        QVERIFY(stillFrozen);
        QVERIFY(!e->isChannelRecording("NVR1", 1));
        // Once the drive answers, the writer let go ends on its own.
        QTRY_COMPARE_WITH_TIMEOUT(StorageCh::runningWriters(), 0, 20000);
    }

    // A test's drive source uninstalled while a look at a drive is under way in it is
    // not reached by that look afterwards: the uninstall waits for the call in the
    // source, and what the look asks after it goes to the system's drives.
    void uninstalledSourceIsNotUsedByALookUnderWay()
    {
        const QString root = disks->filePath("unnoted") + "/";
        QVERIFY(QDir().mkpath(root));
        RecordingDrives::forgetCached();
        drives.reset();
        auto gate = std::make_shared<HomeGate>();
        auto held = std::make_unique<GatedHome>(gate);
        // A root never noted is asked of the source: its home folder first, then its mounts.
        std::unique_ptr<DriveLook> look = std::make_unique<DriveLook>(root);
        look->ask(DriveSource::instance().mountTable());
        QVERIFY2(gate->waitEntered(), "the look never asked the source");

        std::atomic<bool> uninstalled{false};
        std::thread uninstall([&] {
            held.reset();
            uninstalled = true;
        });
        // An uninstall that does not wait for the call under way is over at once.
        (void)QTest::qWaitFor([&] { return uninstalled.load(); }, 1000);
        gate->open();
        uninstall.join();
        QVERIFY(!held);
        look.reset();   // waits for the look to end
    }

    // A look its drive holds does not hold the one who drops it (the schedule, or the
    // quit, clearing a strategy): the look owns what it uses and is let go after its
    // grace. The process clock stands still here, so a wait bounded by it never ends.
    void aHeldLookIsLetGoByItsOwner()
    {
        const QString root = disks->filePath("held") + "/";
        QVERIFY(QDir().mkpath(root));
        RecordingDrives::forgetCached();
        drives.reset();
        auto gate = std::make_shared<HomeGate>();
        auto held = std::make_unique<GatedHome>(gate);
        auto openGate = qScopeGuard([&] { gate->open(); });
        std::unique_ptr<DriveLook> look = std::make_unique<DriveLook>(root);
        look->ask(DriveSource::instance().mountTable());
        QVERIFY2(gate->waitEntered(), "the look never asked the source");

        std::atomic<bool> dropped{false};
        std::thread drop([&] {
            look.reset();
            dropped = true;
        });
        const bool letGo = QTest::qWaitFor([&] { return dropped.load(); }, 20000);
        gate->open();
        drop.join();
        QVERIFY2(letGo, "dropping the look waited for the drive that holds it");
        held.reset();
    }

    // Quitting stops the channels together: each stop waits for its writer to close its
    // file (or, for a writer its drive holds, a bound of its own), and one after the
    // other those waits add up per channel. The streams' closes are all under way at once.
    void quittingStopsTheChannelsTogether()
    {
        StorageManage *e = StorageManage::instance();   // stepped by the test, no threads
        QVERIFY(e->addStrategy(strategy("Day", rootD, 0, true)));
        QVERIFY(e->setStrategyPlan("Day", allDay()));
        RecTest::addDevice("NVR2", "192.168.1.21", 2);
        const QList<QPair<QString, int>> channels{{"NVR1", 1}, {"NVR1", 2}, {"NVR2", 1}};
        for (const auto &channel : channels)
            QVERIFY(e->addChannel("Day", channel.first, channel.second));
        e->scheduleStep(false);
        for (const auto &channel : channels)
            QVERIFY(e->isChannelRecording(channel.first, channel.second));
        CloseBarrier::reset(channels.size());
        RecordingSources::setLiveStreams(&RecTest::openLive, &CloseBarrier::close);

        StorageManage::destroyInstance();
        QCOMPARE(CloseBarrier::mostAtOnce, channels.size());
        QCOMPARE(RecTest::live().closed, channels.size());
        QCOMPARE(StorageCh::runningWriters(), 0);
    }

    // A clean-up held by its drive (frozen, or walking a large drive) when the client
    // quits: the recordings are finished meanwhile, and the clean-up is let go after the
    // short bound a stop gives a held writer, counted in real time, rather than waited
    // for until the drive-answer bound has passed on the process clock (which nothing
    // moves on here).
    void quittingLetsGoOfAHeldCleanupAndFinishesTheRecordings()
    {
        RecordingDrives::choose({rootD, rootE});
        QVERIFY(ClientDb::insertStrategy(strategy("Day", rootD, 0, true)));
        QVERIFY(ClientDb::insertRecordPlan("Day", planToJson(allDay())));
        QVERIFY(ClientDb::insertStrategyChannel("Day", "NVR1", 1));
        QVERIFY(ClientDb::insertStrategy(strategy("Held", rootE, 0, false)));
        const QList<DriveEntry> listed = drives->mountedDrives();
        drives.reset();
        auto gate = std::make_shared<HomeGate>();
        drives = std::make_unique<GatedFree>(rootE, gate);
        drives->setDrives(listed);
        drives->setFree(rootD, 100 * kGB);
        drives->setFree(rootE, 100 * kGB);
        std::atomic<bool> gone{false};
        std::thread quitting;
        // Whatever fails, the drive answers before the test's drives go.
        auto engineGoes = qScopeGuard([&] {
            gate->open();
            if (quitting.joinable())
                quitting.join();
            StorageManage::destroyInstance();
            QTRY_COMPARE_WITH_TIMEOUT(StorageManage::backgroundThreadsRunning(), 0, 20000);
        });
        StorageManage *e = engine();
        QVERIFY2(gate->waitEntered(), "the clean-up never read the held drive");
        QTRY_VERIFY_WITH_TIMEOUT(e->isChannelRecording("NVR1", 1), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(rootD + "ClientStorageRecords/192.168.1.20_CH_1"), 20000);

        quitting = std::thread([&] {
            StorageManage::destroyInstance();
            gone = true;
        });
        const bool inTime = QTest::qWaitFor([&] { return gone.load(); }, 20000);
        QVERIFY2(inTime, "quitting waited for the clean-up its drive holds");
        // The recording was finished: its stream closed and its writer ended.
        QCOMPARE(RecTest::live().open.size(), 0);
        QCOMPARE(StorageCh::runningWriters(), 0);
        // Still held: the clean-up was let go, not ended.
        QVERIFY(StorageManage::backgroundThreadsRunning() > 0);
    }

    // Quitting finishes the recordings first, then waits for the clean-up, letting it go
    // once the bound has passed: a clean-up held by a drive that answers as soon as the
    // recordings are finished (their files closed) is then waited for, not let go. A
    // machine so busy that the bound passes before that is given another try.
    void quittingFinishesTheRecordingsBeforeWaitingForTheCleanup()
    {
        RecordingDrives::choose({rootD, rootE});
        QVERIFY(ClientDb::insertStrategy(strategy("Day", rootD, 0, true)));
        QVERIFY(ClientDb::insertRecordPlan("Day", planToJson(allDay())));
        QVERIFY(ClientDb::insertStrategyChannel("Day", "NVR1", 1));
        QVERIFY(ClientDb::insertStrategy(strategy("Held", rootE, 0, false)));
        const QList<DriveEntry> listed = drives->mountedDrives();
        bool waitedFor = false;
        for (int attempt = 0; attempt < 3 && !waitedFor; ++attempt) {
            auto gate = std::make_shared<HomeGate>();
            drives.reset();
            drives = std::make_unique<GatedFree>(rootE, gate);
            drives->setDrives(listed);
            drives->setFree(rootD, 100 * kGB);
            drives->setFree(rootE, 100 * kGB);
            GateOnClose::gate = gate;
            RecordingSources::setLiveStreams(&RecTest::openLive, &GateOnClose::close);
            // Whatever fails, the drive answers before the test's drives go.
            auto engineGoes = qScopeGuard([&] {
                gate->open();
                StorageManage::destroyInstance();
                QTRY_COMPARE_WITH_TIMEOUT(StorageManage::backgroundThreadsRunning(), 0, 20000);
                RecordingSources::setLiveStreams(&RecTest::openLive, &RecTest::closeLive);
                GateOnClose::gate.reset();
            });
            StorageManage *e = engine();
            QVERIFY2(gate->waitEntered(), "the clean-up never read the held drive");
            QTRY_VERIFY_WITH_TIMEOUT(e->isChannelRecording("NVR1", 1), 20000);
            const int letGo = StorageManage::backgroundThreadsLetGo();
            StorageManage::destroyInstance();
            QCOMPARE(RecTest::live().open.size(), 0);
            QCOMPARE(StorageCh::runningWriters(), 0);
            waitedFor = StorageManage::backgroundThreadsLetGo() == letGo;
        }
        QVERIFY2(waitedFor, "quitting let go of a clean-up that the finished recordings let go on");
    }

    void playerOperationsRefuseUnknownPlayers()
    {
        StorageManage *e = StorageManage::instance();
        auto *stranger = reinterpret_cast<StoragePlayer *>(0x1234);
        QVERIFY(!e->capture(stranger, "/tmp/x.jpg"));
        QCOMPARE(e->currentTime(stranger), 0);
        QCOMPARE(e->currentFilePath(stranger), QString());
        e->play(stranger);
        e->seek(stranger, 5);
        e->closePlayer(stranger);
        e->closePlayer(nullptr);
    }
};

QTEST_MAIN(TestStorageManage)
#include "tst_storagemanage.moc"
