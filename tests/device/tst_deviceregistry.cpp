// The device registry: its life, loading in both modes, lookup, the forwarders, the
// callbacks and the search control.
#include "DeviceIOT.h"
#include "DevicePolling.h"
#include "DeviceRegistry.h"
#include "FakeDevice.h"
#include "FakeIotBackend.h"
#include "LanTestSupport.h"
#include "RegistryFixture.h"
#include "SearchWorker.h"
#include "StepClock.h"

#include <QSignalSpy>
#include <QtTest>

#include <functional>

namespace {

// A cloud account of the fake cloud platform: devices of one channel, online or not.
QJsonObject account(const QList<QPair<QString, bool>> &devices)
{
    // Keeps the order of the argument, which matters because the tests compare the registry's
    // serial numbers in account order.
    QJsonArray list;
    for (const auto &d : devices) {
        // The id doubles as the serial number the registry will use. For {"c-new", true} the entry
        // has id "c-new", name "IPC-c-new" and status 1; false gives status 0.
        list.append(QJsonObject{{"id", d.first}, {"name", "IPC-" + d.first}, {"nickname", ""},
                                {"nodeType", "DEVICE"}, {"status", d.second ? 1 : 0}});
    }
    return {{"devices", list}};
}

// Looks at the first group only, which is enough in cloud mode where a single group holds the
// devices. An empty list gives no serials, so a failed load ends in a failed comparison and not in
// a crash on first().
QStringList serials(const QList<DeviceGroup> &groups)
{
    return groups.isEmpty() ? QStringList() : groups.first().serials;
}

} // namespace

// Tests run in the order of their declaration, and the first one depends on that. Each starts from
// the local mode set up by init(); the cloud tests tear that down and set the fixture up again
// before they ask for the registry. What a registry loads is decided when instance() creates it,
// so database rows, the main window flag and the fake platform have to be prepared before that
// call.
class TestDeviceRegistry : public QObject
{
    Q_OBJECT

    RegistryFixture fx;
    // Time stands still: the pollers never get to poll, so the queue stays as loaded.
    std::unique_ptr<ScopedStepClock> m_clock;

private slots:
    void init()
    {
        // Installed before the fixture and before any test can create a registry, so that the
        // pollers never run on real time.
        m_clock = std::make_unique<ScopedStepClock>();
        fx.setUp();
    }
    void cleanup()
    {
        // The fixture is torn down with the step clock still in place; the clock goes last.
        fx.tearDown();
        m_clock.reset();
    }
    // The search thread lives across tests once a local load has started it, so it is ended here
    // and not in cleanup().
    void cleanupTestCase() { stopSearchThread(); }

    // Runs first: no polling has started in this process yet.
    void searchControlWithoutWorker()
    {
        // Holds only until the first local load in this process. A test placed before this one
        // that creates a registry in local mode would break it.
        QVERIFY(!SearchWorker::instance());
        DeviceRegistry::startSearch(); // nothing to reach, nothing happens
        DeviceRegistry::stopSearch();
    }

    void searchControlReachesWorker()
    {
        // A network without adapters and ports of the system's choice: the search stays
        // on this computer.
        lantest::FakeLanEnvironment network;
        DeviceRegistry::instance(); // the local load starts the polling and the search thread
        SearchWorker *worker = SearchWorker::instance();
        QVERIFY(worker);
        // The worker runs in a thread of its own, so a start or stop takes effect some time after
        // the call. That is why isBroadcasting() is waited for below.
        QCOMPARE(worker->thread() == QThread::currentThread(), false);
        // Has to precede startSearch(), so that the search never opens its usual ports.
        worker->setListenPorts({0, 0, 0});
        // The spies prove that one call gives exactly one signal; the broadcasting state alone
        // would not show a repeated one.
        QSignalSpy started(worker, &SearchWorker::sigStartSearch);
        QSignalSpy stopped(worker, &SearchWorker::sigStopSearch);
        DeviceRegistry::setSearchCallback([](OrvexClient_SearchDeviceInfo, void *) {}, this);
        DeviceRegistry::startSearch();
        QTRY_VERIFY(worker->isBroadcasting());
        DeviceRegistry::stopSearch();
        QTRY_VERIFY(!worker->isBroadcasting());
        QCOMPARE(started.size(), 1);
        QCOMPARE(stopped.size(), 1);
        // The callback was registered with this object as its user data, so it is withdrawn before
        // the object can go away.
        DeviceRegistry::setSearchCallback(nullptr, nullptr);
    }

    void notLoadedBeforeTheMainWindow()
    {
        // The flag is read when the registry is created: with it false, the stored group and
        // device are left alone.
        g_mainWindowAlive = false;
        const int hall = RegistryFixture::insertGroup("Hall");
        ClientDb::insertDevice(hall, RegistryFixture::storedRecord("A1"));
        DeviceRegistry *registry = DeviceRegistry::instance();
        QVERIFY(registry->groupList().isEmpty());
        QVERIFY(!registry->findDevice("A1"));

        g_mainWindowAlive = true; // too late for this registry
        // instance() hands back the existing object and does not load again, even though the flag
        // would now permit it.
        QCOMPARE(DeviceRegistry::instance(), registry);
        QVERIFY(registry->groupList().isEmpty());

        // Only a release makes the next instance() call build a new registry, which then sees the
        // flag set and finds "A1".
        DeviceRegistry::releaseInstance();
        QVERIFY(DeviceRegistry::instance()->findDevice("A1"));
    }

    void localLoadOfEmptyDatabase()
    {
        DeviceRegistry *registry = DeviceRegistry::instance();
        const QList<DeviceGroup> groups = registry->groupList();
        // An empty database still gives one group: the load creates "Default" and stores it as
        // well.
        QCOMPARE(groups.size(), 1);
        QCOMPARE(groups.at(0).groupName, QString("Default"));
        const QList<DeviceGroup> stored = ClientDb::selectGroups();
        QCOMPARE(stored.size(), 1);
        // The list must carry the id of the stored row, since devices are later stored under that
        // id.
        QCOMPARE(groups.at(0).groupID, stored.at(0).groupID);
        QVERIFY(registry->deviceInfoList().isEmpty());
        QCOMPARE(pollQueueSize(), 0);
    }

    void localLoadOfSeededDatabase()
    {
        const int def = RegistryFixture::insertGroup("Default");
        const int hall = RegistryFixture::insertGroup("Hall");
        // The rows go in as B2, C3, A1, which is not sorted. That keeps the stored order of a
        // group apart from the serial-number order of the device list.
        ClientDb::insertDevice(def, RegistryFixture::storedRecord("B2"));
        ClientDb::insertDevice(def, RegistryFixture::storedRecord("C3", nullptr, "IOT")); // not a LAN device
        ClientDb::insertDevice(def, RegistryFixture::storedRecord("A1"));
        ClientDb::insertDevice(hall, RegistryFixture::storedRecord("D4"));

        DeviceRegistry *registry = DeviceRegistry::instance();
        const QList<DeviceGroup> groups = registry->groupList();
        QCOMPARE(groups.size(), 2);
        // Equal although the expected value has no serials, so this comparison covers the id and
        // name only. The serials are therefore checked on their own.
        QCOMPARE(groups.at(0), (DeviceGroup{def, "Default", {}}));
        QCOMPARE(groups.at(0).serials, (QStringList{"B2", "C3", "A1"})); // the skipped row stays listed
        QCOMPARE(groups.at(1), (DeviceGroup{hall, "Hall", {}}));
        QCOMPARE(groups.at(1).serials, QStringList{"D4"});

        QVERIFY(!registry->findDevice("C3"));
        // An empty serial number matches nothing, just like an unknown one.
        QVERIFY(!registry->findDevice(""));
        QStringList listed;
        for (const DeviceInfo &info : registry->deviceInfoList()) {
            listed << info.serialNumber;
            QVERIFY(!info.isOnline); // the polling logs them in
        }
        QCOMPARE(listed, (QStringList{"A1", "B2", "D4"})); // serial-number order

        QList<std::shared_ptr<DeviceBase>> queue = pollQueueSnapshot();
        // Three of the four rows: "C3" got no device object and so has nothing to poll.
        QCOMPARE(queue.size(), 3);
        QVERIFY(queue.contains(registry->findDevice("A1")) && queue.contains(registry->findDevice("D4")));

        const QList<GroupInfo> tree = registry->groupInfoList();
        QCOMPARE(tree.size(), 2);
        // The tree resolves serial numbers to devices, so it shows two entries where the group
        // list has three.
        QCOMPARE(tree.at(0).devices.size(), 2); // C3 has no device
        // Devices inside a group follow the group's own order, B2 before A1, not the sorted order
        // of deviceInfoList().
        QCOMPARE(tree.at(0).devices.at(0).serialNumber, QString("B2"));
        QCOMPARE(tree.at(0).devices.at(1).serialNumber, QString("A1"));
        QCOMPARE(tree.at(1).groupID, hall);
    }

    void mapOperations()
    {
        // Keeps the load from running, so the map holds nothing but what the test inserts.
        g_mainWindowAlive = false;
        DeviceRegistry *registry = DeviceRegistry::instance();
        auto first = std::make_shared<FakeDevice>("S1");
        auto second = std::make_shared<FakeDevice>("S1");
        QVERIFY(registry->insertDevice("S1", first));
        QVERIFY(registry->insertDevice("S1", second)); // replaces, without marking the first
        QCOMPARE(registry->findDevice("S1"), std::shared_ptr<DeviceBase>(second));
        QVERIFY(!first->isRemoved());
        // An unknown serial number counts as success: afterwards no such device is registered,
        // which is all the caller asks for.
        QVERIFY(registry->markDeviceRemoved("nobody"));
        // Marking does two things at once: the object is flagged as removed and its entry leaves
        // the map.
        QVERIFY(registry->markDeviceRemoved("S1"));
        QVERIFY(second->isRemoved());
        QVERIFY(!registry->findDevice("S1"));
    }

    // Runs each forwarder as a table row, with an unknown, an empty and a registered serial
    // number. FakeDevice logs the call it receives as text, so one string compares the method and
    // its arguments.
    void forwarders()
    {
        g_mainWindowAlive = false;
        DeviceRegistry *registry = DeviceRegistry::instance();
        auto device = std::make_shared<FakeDevice>("known");
        registry->insertDevice("known", device);

        // Both lists are captured by reference and filled by the device, to show that output
        // arguments are passed through as well.
        QList<CruisePoint> points;
        QList<OrvexClient_SearchRecord_Param> records;
        using Call = std::function<QString(const QString &serial)>;
        // Turns the different result types into text, so that one row type fits all the
        // forwarders.
        auto text = [](bool ok) { return QString(ok ? "true" : "false"); };
        struct Row
        {
            Call call;
            QString unknown; // the result for an unregistered serial
            QString known;   // the call the device saw
        };
        const QList<Row> rows{
            {[&](const QString &s) { return registry->getRealtimeRtspUrl(s, 2, 1).url; }, "",
             "getRealtimeRtspUrl:2,1"},
            {[&](const QString &s) { return registry->getTalkRtspUrl(s, 3).url; }, "", "getTalkRtspUrl:3"},
            {[&](const QString &s) { return text(registry->ptzControl(s, 1, 2, 3, 4)); }, "false", "ptzControl:1,2,3,4"},
            {[&](const QString &s) { return text(registry->ptz3DPosition(s, 1, 2, 3, 4, 5)); }, "false",
             "ptz3DPosition:1,2,3,4,5"},
            {[&](const QString &s) { return text(registry->ptzPreset(s, 1, 7, 3)); }, "false", "ptzPreset:1,7,3"},
            {[&](const QString &s) { return text(registry->getCruisePath(s, 1, 2, points)); }, "false",
             "getCruisePath:1,2"},
            {[&](const QString &s) { return text(registry->addCruisePoint(s, 1, 2, 3, 4, 5, 6)); }, "false",
             "addCruisePoint:1,2,3,4,5,6"},
            {[&](const QString &s) { return text(registry->deleteCruisePoint(s, 1, 2, 3)); }, "false",
             "deleteCruisePoint:1,2,3"},
            {[&](const QString &s) { return text(registry->clearCruisePath(s, 1, 2)); }, "false", "clearCruisePath:1,2"},
            {[&](const QString &s) { return text(registry->runCruisePath(s, 1, 2, 0)); }, "false",
             "runCruisePath:1,2,0"},
            {[&](const QString &s) { return text(registry->ptzTrack(s, 1, 2)); }, "false", "ptzTrack:1,2"},
            {[&](const QString &s) { return text(registry->ptzTrackRun(s, 1, 2, true)); }, "false",
             "ptzTrackRun:1,2,true"},
            {[&](const QString &s) { return text(registry->queryRecords(s, 1, 100, 200, 3, 4, records)); }, "false",
             "queryRecords:1,100,200,3,4"},
            {[&](const QString &s) { return registry->getPlaybackRtspUrl(s, 1, 100, 200, 3, 4, 5).url; }, "",
             "getPlaybackRtspUrl:1,100,200,3,4,5"},
            {[&](const QString &s) { return text(registry->syncTime(s, 0)); }, "false", "syncTime:0"},
            {[&](const QString &s) { return text(registry->syncTime(s, 300)); }, "false", "syncTime:300"},
            {[&](const QString &s) { return text(registry->setChannelName(s, 2, "Gate")); }, "false",
             "setChannelName:2,Gate"},
            {[&](const QString &s) {
                 // Status and reply are joined into one text. For an unknown device the status is
                 // 1 and the reply empty, which gives the expected "1".
                 const CommandResult r = registry->sendCommand(s, "frmAudioPara", "{}");
                 return QString::number(r.status) + r.reply;
             },
             "1", "sendCommand:frmAudioPara,{}"},
            {[&](const QString &s) { return text(registry->upgradeFirmware(s, "/tmp/fw.bin")); }, "false",
             "upgradeFirmware:/tmp/fw.bin"},
            {[&](const QString &s) { return QString::number(registry->getUpgradeProgress(s)); }, "-1",
             "getUpgradeProgress:"},
        };
        for (const Row &row : rows) {
            QCOMPARE(row.call("unknown"), row.unknown);
            QCOMPARE(row.call(QString()), row.unknown);
            // The two calls before this one must not have reached the registered device by
            // mistake.
            QVERIFY2(device->calls().isEmpty(), qPrintable(row.known));
            const QString result = row.call("known");
            // The arguments in a row mostly differ from one another, so swapped ones change the
            // text: ptzControl(s, 1, 2, 3, 4) has to arrive as "ptzControl:1,2,3,4". Exactly one
            // entry also rules out a call made twice.
            QCOMPARE(device->calls(), QStringList{row.known});
            // The device's answer must differ from the one for an unknown serial, otherwise a
            // forwarder that drops the result would go unnoticed.
            QVERIFY2(result != row.unknown, qPrintable(row.known));
            // A new fake starts with an empty call log; inserting it under the same serial number
            // replaces the old one for the next row.
            device = std::make_shared<FakeDevice>("known");
            registry->insertDevice("known", device);
        }
        // One entry in each list: the calls for unknown devices added nothing, the call for the
        // known device did.
        QCOMPARE(points.size(), 1);
        QCOMPARE(records.size(), 1);
    }

    // No cloud platform answers: the one group, empty.
    void cloudWithoutAccount()
    {
        // init() has already set up the local mode, so it is undone first. No registry exists yet,
        // and the one created next loads in cloud mode.
        fx.tearDown();
        fx.setUp(LoginModeCloud);
        DeviceRegistry *registry = DeviceRegistry::instance();
        // The comparison covers the id 0 and the name; the empty serial list is checked separately
        // in the next step.
        QCOMPARE(registry->groupList(), (QList<DeviceGroup>{{0, "Device", {}}}));
        QVERIFY(registry->groupList().at(0).serials.isEmpty());
        QVERIFY(registry->deviceInfoList().isEmpty());
        QCOMPARE(pollQueueSize(), 0);
        QCOMPARE(registry->modifyDeviceIp(ModifyIpParam()).ok, false);
        // The call reports success without changing anything, so the name is read back to see that
        // it is still "Device".
        QVERIFY(registry->renameGroup("Device", "Other")); // nothing to rename in cloud mode
        QCOMPARE(registry->groupList().at(0).groupName, QString("Device"));
    }

    void cloudLoadRefreshAndStatus()
    {
        fx.tearDown();
        fx.setUp(LoginModeCloud);
        // The names tell what the second account does with them: one stays online, one drops
        // offline, one leaves the account, and one stays offline.
        auto first = std::make_shared<FakeIotBackend>(
            account({{"c-stays", true}, {"c-drops", true}, {"c-leaves", false}, {"c-same", false}}));
        // The fake platform has to be installed before instance(), because creating the registry
        // already fetches the account.
        auto platform = std::make_unique<ScopedIotBackend>(first);
        DeviceRegistry *registry = DeviceRegistry::instance();
        QCOMPARE(serials(registry->groupList()), (QStringList{"c-stays", "c-drops", "c-leaves", "c-same"}));
        QVERIFY(std::dynamic_pointer_cast<DeviceIOT>(registry->findDevice("c-stays")));
        QVERIFY(registry->findDevice("c-stays")->isOnline());
        QVERIFY(!registry->findDevice("c-same")->isOnline());
        QCOMPARE(pollQueueSize(), 0); // cloud devices are not polled

        // Status events reach the registered device and the callback.
        DeviceRegistry::setStatusCallback(&RegistryFixture::onStatus);
        first->sendStatus("c-same", 1, 100);
        // Waits until the event has been handled; the plain comparisons after it do not wait
        // themselves.
        QVERIFY(first->waitIdle());
        QCOMPARE(RegistryFixture::reports(), (QList<QPair<QString, int>>{{"c-same", 1}}));
        QVERIFY(registry->findDevice("c-same")->isOnline());
        // Puts "c-same" offline again, as the second account lists it. Left online, it would add a
        // report of its own to the refresh.
        first->sendStatus("c-same", 3, 200);
        QVERIFY(first->waitIdle());
        // Drops the reports of the two events, so that the list below holds only what the refresh
        // sends.
        RegistryFixture::clearReports();

        // The account changed: one new, one gone offline, one gone.
        const std::shared_ptr<DeviceBase> leaving = registry->findDevice("c-leaves");
        auto second = std::make_shared<FakeIotBackend>(
            account({{"c-new", true}, {"c-stays", true}, {"c-drops", false}, {"c-same", false}}));
        // The first platform is released before the second is built. A plain assignment would
        // build the new one first and destroy the old one afterwards, undoing the installation in
        // the wrong order.
        platform.reset();
        platform = std::make_unique<ScopedIotBackend>(second);
        QVERIFY(registry->refreshCloudDevices());
        // Only changes are reported: the new device and the dropped one in account order, then the
        // one that left. "c-stays" and "c-same" are as before and stay silent.
        QCOMPARE(RegistryFixture::reports(),
                 (QList<QPair<QString, int>>{{"c-new", 1}, {"c-drops", 0}, {"c-leaves", 0}}));
        // The group takes over the order of the new account, so "c-new" comes first and is not
        // appended.
        QCOMPARE(serials(registry->groupList()), (QStringList{"c-new", "c-stays", "c-drops", "c-same"}));
        // leaving still holds the object, which makes its mark readable after the map has let it
        // go.
        QVERIFY(leaving->isRemoved());
        QVERIFY(!registry->findDevice("c-leaves"));
        QVERIFY(!registry->findDevice("c-drops")->isOnline());

        // Released: status events find nothing any more.
        DeviceRegistry::releaseInstance();
        // Clears whatever has been reported so far, so that an entry found below could only come
        // from the event sent next.
        RegistryFixture::clearReports();
        // "c-new" was registered and online until the release, so this event would have been
        // reported if the registry were still reachable.
        second->sendStatus("c-new", 3, 300);
        QVERIFY(second->waitIdle());
        QVERIFY(RegistryFixture::reports().isEmpty());
        // The callback is set through a static function and does not end with the registry, so it
        // is taken back by hand.
        DeviceRegistry::setStatusCallback(nullptr);
    }

    void cloudRefreshOnlyInCloudMode()
    {
        // init() sets up the local mode, where there is no account to fetch, so the refresh
        // reports failure.
        QVERIFY(!DeviceRegistry::instance()->refreshCloudDevices());
    }
};

// Supplies main() and runs the slots in declaration order. The .moc file must follow the class, as
// its Q_OBJECT code is generated from this source file.
QTEST_MAIN(TestDeviceRegistry)
#include "tst_deviceregistry.moc"
