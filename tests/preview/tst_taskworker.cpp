// The task worker: recording a group's channels into "DefaultStrategy" and taking them
// out of whichever strategy holds them, with the tree's recording marks; the month
// query of a simulated recorder.
#include "ClientDb.h"
#include "DeviceSim.h"
#include "DeviceTree.h"
#include "StorageManage.h"
#include "TaskWorker.h"
#include "TreeFixture.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Sets the name and the disk root; the other fields keep the defaults of StrategyInfo.
StrategyInfo strategy(const QString &name, const QString &root)
{
    StrategyInfo info;
    info.name = name;
    info.DiskPartition = root;
    return info;
}

// Returns keys such as "A-1", sorted so that a comparison does not depend on the order in which
// the storage lists the channels.
QStringList channelsOf(const QString &name)
{
    QStringList keys;
    for (const StrategyChannel &ch : StorageManage::instance()->strategyChannels(name))
        keys << QStringLiteral("%1-%2").arg(ch.serialNum).arg(ch.ch);
    keys.sort();
    return keys;
}

// A name that no strategy has also gives false, so a negated check does not prove that the
// strategy exists.
bool running(const QString &name)
{
    for (const StrategyInfo &info : StorageManage::instance()->strategyInfos())
        if (info.name == name)
            return info.startRun;
    return false;
}

// The cast is unchecked, so the serial must name a camera in the tree. A recorder's serial would
// lead to a channel node instead.
bool cameraRecording(const QString &serial)
{
    return static_cast<TREE_PARSE_Device *>(TreeModel::nodeOf(findTreeIndex(serial, 1)))->recording;
}

} // namespace

class TestTaskWorker : public QObject
{
    Q_OBJECT

    TreeFixture fx;
    // Belongs to the test object, so the strategies of successive tests share one folder, which
    // outlives each cleanup().
    QTemporaryDir disk;

private slots:
    // Runs before each test. A and B are online cameras, C is offline and R has two channels; the
    // tree is built last, from the finished registry.
    void init()
    {
        fx.setUp();
        QVERIFY(fx.registry->addGroup("Default"));
        QVERIFY(fx.addDevice("Default", TreeFixture::camera("A", "A")));
        QVERIFY(fx.addDevice("Default", TreeFixture::camera("B", "B")));
        QVERIFY(fx.addDevice("Default", TreeFixture::camera("C", "C", false)));
        QVERIFY(fx.addDevice("Default", TreeFixture::recorder("R", "R", 2)));
        fx.build();
    }
    // The storage is a process-wide singleton: destroying it gives the next test a new instance.
    // It goes while the fixture still stands.
    void cleanup()
    {
        StorageManage::destroyInstance();
        fx.tearDown();
    }

    void groupRecordingStartsAndStops()
    {
        StorageManage *storage = StorageManage::instance();
        QVERIFY(storage->addStrategy(strategy(TaskWorker::kDefaultStrategy, disk.path() + "/")));
        QVERIFY(storage->addStrategy(strategy("Other", disk.path() + "/")));
        QVERIFY(storage->addChannel("Other", "B", 1));
        // The third field is the online flag; for C it matches the offline camera registered in
        // init().
        const QList<RecordTarget> targets = {{"A", 1, true}, {"B", 1, true}, {"C", 1, false}, {"R", 1, true}, {"R", 2, true}};

        TaskWorker worker(nullptr);
        // The slot is called directly on this thread, so the signal has been counted when it
        // returns. There is one signal for the whole list, not one per channel.
        QSignalSpy finished(&worker, &TaskWorker::sig_open_record_finish);
        worker.slot_open_record(targets, true);
        QCOMPARE(finished.size(), 1);
        // The offline camera is skipped; one recorded elsewhere stays there.
        QCOMPARE(channelsOf(TaskWorker::kDefaultStrategy), (QStringList{"A-1", "R-1", "R-2"}));
        QCOMPARE(channelsOf("Other"), QStringList{"B-1"});
        QVERIFY(running(TaskWorker::kDefaultStrategy));
        // The marks may reach the tree after the slot returns, so this runs the event loop until
        // A's mark shows. C and R are then read once.
        QTRY_VERIFY(cameraRecording("A"));
        QVERIFY(!cameraRecording("C"));
        // For a recorder the lookup gives a channel node, hence the other cast.
        QVERIFY(static_cast<TREE_PARSE_Channel *>(TreeModel::nodeOf(findTreeIndex("R", 2)))->recording);

        // Stopping takes the channels out of whichever strategy holds them.
        worker.slot_open_record(targets, false);
        QCOMPARE(finished.size(), 2);
        QVERIFY(channelsOf(TaskWorker::kDefaultStrategy).isEmpty());
        QVERIFY(channelsOf("Other").isEmpty());
        // With its last channel gone, the strategy stops.
        QVERIFY(!running(TaskWorker::kDefaultStrategy));
        QTRY_VERIFY(!cameraRecording("A"));
    }

    void defaultStrategyKeepsRunningForOtherGroups()
    {
        StorageManage *storage = StorageManage::instance();
        QVERIFY(storage->addStrategy(strategy(TaskWorker::kDefaultStrategy, disk.path() + "/")));
        // A channel outside the targets keeps the strategy occupied: removing A-1 leaves
        // ELSEWHERE-1, so recording must go on.
        QVERIFY(storage->addChannel(TaskWorker::kDefaultStrategy, "ELSEWHERE", 1));
        TaskWorker worker(nullptr);
        worker.slot_open_record({{"A", 1, true}}, true);
        QVERIFY(running(TaskWorker::kDefaultStrategy));
        worker.slot_open_record({{"A", 1, true}}, false);
        QCOMPARE(channelsOf(TaskWorker::kDefaultStrategy), QStringList{"ELSEWHERE-1"});
        QVERIFY(running(TaskWorker::kDefaultStrategy));
    }

    void monthQueryOfARecorder()
    {
        DeviceSim::Options options;
        options.profile = "nvr";
        // bounded(200) gives 0 to 199, so the last part of the loopback address lies between 30
        // and 229.
        options.address = QStringLiteral("127.0.0.%1").arg(30 + QRandomGenerator::global()->bounded(200));
        DeviceSim sim(options);
        QVERIFY(sim.start());
        QVERIFY(sim.setProfileValue("hashPolicy", "record"));
        // Comes after start(), because the address and port are read from the running simulator.
        fx.updateDevice("R", [&](DeviceInfo &i) {
            i.ip = sim.address();
            i.port = sim.httpPort();
            i.userName = "admin";
            i.passWord = "admin123";
            i.channelCount = 2;
        });
        TaskWorker worker(nullptr);
        QSignalSpy month(&worker, &TaskWorker::sig_deviceplayback_search_by_month);
        worker.slot_deviceplayback_search_by_month(QDate(2024, 2, 10), "R", 2);
        const QJsonArray sent = sim.requestsFor("frmVideoQueryByMonth");
        QCOMPARE(sent.size(), 1);
        // The simulator keeps the request body as a string inside its own record, so it has to be
        // parsed separately.
        const QJsonObject body = QJsonDocument::fromJson(sent.first().toObject().value("body").toString().toUtf8()).object();
        QCOMPARE(body.value("Ch").toInt(), 2);
        // The day of the date is not sent: 10 February 2024 becomes year 2024 and month 2.
        QCOMPARE(body.value("Data").toObject(), (QJsonObject{{"StartYear", 2024}, {"StartMonth", 2}}));
        QCOMPARE(month.size(), 1);
        QCOMPARE(month.first().at(1).toString(), QStringLiteral("R"));
        QVERIFY(month.first().at(3).toInt() >= 0);

        // A refused query answers nothing.
        QVERIFY(sim.setFault("frmVideoQueryByMonth", QJsonObject{{"result", 1}}));
        worker.slot_deviceplayback_search_by_month(QDate(2024, 2, 10), "R", 2);
        // The spy was not cleared, so 1 is still the signal of the first query.
        QCOMPARE(month.size(), 1);
    }
};

QTEST_MAIN(TestTaskWorker)
#include "tst_taskworker.moc"
