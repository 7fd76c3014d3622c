#include "../device/RegistryFixture.h"
#include "DeviceRegistry.h"
#include "FakeClock.h"
#include "FsFreeze.h"
#include "LoopDisk.h"
#include "RecordingDrives.h"
#include "RecordingEngineHook.h"
#include "RecordingTestSupport.h"
#include "StorageCh.h"
#include "StorageManage.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <future>
#include <thread>

namespace {

// The system's mounts, with ample room on every root whatever the machine's disks hold.
class AmpleSystemDrives : public SystemDriveSource
{
public:
    AmpleSystemDrives() { DriveSource::setInstance(this); }
    ~AmpleSystemDrives() override { DriveSource::setInstance(nullptr); }
    qint64 bytesAvailable(const QString &) const override { return 100 * kGB; }
};

// The process the engine is left running in by its owner, which returns from main without
// destroying it (as a program that ends early on an error does). Says whether the
// engine was still there once the application was gone.
constexpr char kLeftRunning[] = "--engine-left-running";

int engineLeftRunning(int argc, char **argv)
{
    {
        QCoreApplication app(argc, argv);
        TempProgramDir program;
        ClientDb::open();
        FakeDriveSource drives;
        QTemporaryDir root;
        StrategyInfo info;
        info.name = "Day";
        info.startRun = true;
        info.DiskPartition = root.path() + "/";
        drives.setFree(info.DiskPartition, 100 * kGB);
        RecordingDrives::choose({info.DiskPartition});
        StrategyPlan plan;
        for (auto &day : plan.days)
            day[0] = PlanSegment{0, 86400};
        if (!ClientDb::insertStrategy(info) || !ClientDb::insertRecordPlan("Day", planToJson(plan)))
            return 2;
        StorageManage *engine = StorageManage::instance();
        engine->start();
        // Once its schedule ticked the strategy.
        QElapsedTimer waited;
        waited.start();
        while (engine->driveReports("Day").isEmpty() || drives.queries(info.DiskPartition) == 0) {
            if (waited.elapsed() > 60000)
                return 3;
            QThread::msleep(10);
        }
    }
    std::printf(StorageManage::existingInstance() ? "ENGINE LEFT\n" : "ENGINE GONE\n");
    std::fflush(stdout);
    return 0;
}

} // namespace

// The engine as the device registry creates and destroys it: releasing the registry
// while the schedule thread looks devices up must not hang.
class TestEngineLifetime : public QObject
{
    Q_OBJECT

    RegistryFixture fx;

private slots:
    void init()
    {
        fx.setUp();
        StorageManage::installRegistryHook();
    }
    void cleanup()
    {
        fx.tearDown();
        RecordingEngine::setHook(RecordingEngineHook());
    }

    void registryLoadCreatesAndReleaseDestroysTheEngine()
    {
        QVERIFY(!StorageManage::existingInstance());
        DeviceRegistry::instance();
        QVERIFY(StorageManage::existingInstance());
        // Its strategies start 2 s after it was created, on the creating thread's loop.
        QTRY_VERIFY_WITH_TIMEOUT(StorageManage::existingInstance()->isStarted(), 10000);
        DeviceRegistry::releaseInstance();
        QVERIFY(!StorageManage::existingInstance());
    }

    void releaseWhileTheScheduleLooksDevicesUp()
    {
        const int group = RegistryFixture::insertGroup("Default");
        for (int i = 0; i < 8; ++i)
            QVERIFY(ClientDb::insertDevice(group, RegistryFixture::storedRecord(QString("S%1").arg(i))));
        StrategyInfo info;
        info.name = "Day";
        info.startRun = true;
        info.DiskPartition = fx.dir->path() + "/";
        FakeDriveSource drives;   // ample room, so the tick goes on to look the devices up
        drives.setFree(info.DiskPartition, 100 * kGB);
        RecordingDrives::choose({info.DiskPartition});
        QVERIFY(ClientDb::insertStrategy(info));
        StrategyPlan plan;
        for (auto &day : plan.days)
            day[0] = PlanSegment{0, 86400};
        QVERIFY(ClientDb::insertRecordPlan("Day", planToJson(plan)));
        for (int i = 0; i < 8; ++i)
            QVERIFY(ClientDb::insertStrategyChannel("Day", QString("S%1").arg(i), 1));

        // On a clock that does not wait, the schedule thread ticks without a pause.
        ScopedFakeClock clock;
        for (int round = 0; round < 5; ++round) {
            DeviceRegistry::instance();
            StorageManage::existingInstance()->start();
            QVERIFY(StorageManage::existingInstance()->strategyHasChannels("Day"));
            QTest::qWait(20);
            auto released = std::async(std::launch::async, [] { DeviceRegistry::releaseInstance(); });
            if (released.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
                qFatal("releasing the registry hangs while the engine's schedule runs");
            QVERIFY(!StorageManage::existingInstance());
        }
    }

    // A device leaves recording when it is deleted, on its own or with its group: its
    // channels leave their strategy (where the record-plan page could no longer show
    // them), so that a device added back later under its serial number does not record
    // unasked. The other group's device keeps its channel.
    void deletedDevicesLeaveTheirStrategy_data()
    {
        QTest::addColumn<QString>("deleted");   // "device", or the name of the group deleted
        QTest::newRow("the device alone") << "device";
        QTest::newRow("its group") << "Hall";
        QTest::newRow("the Default group, which is only emptied") << "Default";
    }
    void deletedDevicesLeaveTheirStrategy()
    {
        QFETCH(QString, deleted);
        const int defaultGroup = RegistryFixture::insertGroup("Default");
        const int hall = RegistryFixture::insertGroup("Hall");
        DeviceInfo gone = RegistryFixture::storedRecord("GONE");
        gone.channels = {ChannelInfo{1, "CH1", QString()}, ChannelInfo{2, "CH2", QString()}};
        DeviceInfo kept = RegistryFixture::storedRecord("KEPT");
        kept.channels = {ChannelInfo{1, "CH1", QString()}};
        const bool inDefault = deleted == "Default";
        QVERIFY(ClientDb::insertDevice(inDefault ? defaultGroup : hall, gone));
        QVERIFY(ClientDb::insertDevice(inDefault ? hall : defaultGroup, kept));
        StrategyInfo info;
        info.name = "Day";
        info.DiskPartition = fx.dir->path() + "/";
        FakeDriveSource drives;
        QVERIFY(ClientDb::insertStrategy(info));
        for (const StrategyChannel &c : {StrategyChannel{"GONE", 1}, StrategyChannel{"GONE", 2}, StrategyChannel{"KEPT", 1}})
            QVERIFY(ClientDb::insertStrategyChannel("Day", c.serialNum, c.ch));

        DeviceRegistry &registry = *DeviceRegistry::instance();
        auto released = qScopeGuard([] { DeviceRegistry::releaseInstance(); });
        StorageManage *engine = StorageManage::existingInstance();
        QVERIFY(engine);
        engine->start();
        QVERIFY(engine->deviceHasRecordChannels("GONE"));
        QVERIFY(deleted == "device" ? registry.deleteDevice("GONE") : registry.deleteGroup(deleted));
        QVERIFY(!registry.findDevice("GONE"));
        QVERIFY(!engine->deviceHasRecordChannels("GONE"));
        QCOMPARE(engine->strategyChannels("Day"), (QList<StrategyChannel>{{"KEPT", 1}}));
        QVERIFY(registry.findDevice("KEPT"));
    }

    // A drive that stops answering (frozen) while the engine records on it: the engine
    // goes on, shows the drive failing and records nothing there, and quitting returns
    // while the drive is still frozen; the writer the drive holds ends once it answers
    // again.
    void quittingWhileADriveIsFrozen()
    {
        QTemporaryDir dir;
        LoopDisk disk(dir.filePath("frozen.img"), 16 << 20);
        const QString mountPoint = dir.filePath("f");
        QString whyNot;
        if (disk.attachAndMount(mountPoint, &whyNot).isEmpty())
            QSKIP(qPrintable(whyNot));
        AmpleSystemDrives drives;
        RecTest::Sources sources;
        RecTest::addDevice("NVR1", "192.168.1.20", 2);
        StrategyInfo info;
        info.name = "Day";
        info.startRun = true;
        info.DiskPartition = mountPoint + "/";
        RecordingDrives::choose({info.DiskPartition});
        QVERIFY(ClientDb::insertStrategy(info));
        StrategyPlan plan;
        for (auto &day : plan.days)
            day[0] = PlanSegment{0, 86400};
        QVERIFY(ClientDb::insertRecordPlan("Day", planToJson(plan)));
        QVERIFY(ClientDb::insertStrategyChannel("Day", "NVR1", 1));
        // The schedule's sleeps move this clock on; the test moves it while the engine goes.
        ScopedFakeClock clock;
        FsFreeze freeze(mountPoint);
        if (!freeze.ok())
            QSKIP("freezing a filesystem was refused (FIFREEZE)");
        // Whatever fails, the drive thaws before the engine and the test's drives go.
        auto engineGoes = qScopeGuard([&] {
            freeze.thaw();
            StorageManage::destroyInstance();
            QTRY_COMPARE_WITH_TIMEOUT(StorageCh::runningWriters(), 0, 20000);
        });

        StorageManage *engine = StorageManage::instance();
        engine->start();
        // The channel is left as on an absent drive (the strategy has no other), its
        // writer still held there.
        const bool failing = QTest::qWaitFor([&] {
            return StorageCh::runningWriters() > 0 && !engine->isChannelRecording("NVR1", 1)
                   && engine->driveReports("Day").value(0).status == DriveStatus::Failing;
        }, 20000);
        QVERIFY2(failing, "the engine's schedule waited for the frozen drive");

        std::atomic<bool> gone{false};
        std::thread quitting([&] {
            StorageManage::destroyInstance();
            gone = true;
        });
        const bool inTime = QTest::qWaitFor([&] {
            clock->advance(1000);
            return gone.load();
        }, 20000);
        const bool stillFrozen = freeze.isFrozen();
        freeze.thaw();
        quitting.join();
        QVERIFY2(inTime, "quitting waited for the frozen drive");
        QVERIFY(stillFrozen);
    }

    // An engine its owner never destroyed goes with the application, before the
    // process's statics: no tick of its schedule runs while they are torn down.
    void anEngineLeftRunningGoesWithTheApplication()
    {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {kLeftRunning});
        QVERIFY(child.waitForStarted(60000));
        QVERIFY(child.waitForFinished(120000));
        const QByteArray out = child.readAllStandardOutput();
        QVERIFY2(out.contains("ENGINE GONE"), (out + child.readAllStandardError().right(4000)).constData());
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }
};

int main(int argc, char *argv[])
{
    if (argc == 2 && qstrcmp(argv[1], kLeftRunning) == 0)
        return engineLeftRunning(argc, argv);
    QTEST_MAIN_IMPL(TestEngineLifetime)
}
#include "tst_enginelifetime.moc"
