#include "../device/RegistryFixture.h"
#include "FakeClock.h"
#include "RecordingDrives.h"
#include "RecordingEngineHook.h"
#include "RecordingTestSupport.h"
#include "StorageManage.h"

#include <QtTest>

#include <future>
#include <thread>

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
};

QTEST_MAIN(TestEngineLifetime)
#include "tst_enginelifetime.moc"
