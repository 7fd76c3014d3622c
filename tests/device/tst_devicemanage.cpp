// Adding, editing and deleting devices and groups: each change checked in the map, the
// group list, the database and the poll queue.
#include "DevicePolling.h"
#include "RegistryFixture.h"
#include "StepClock.h"

#include <QtTest>

// Drives the registry through its add, edit, delete and group calls, then compares several copies
// of the same facts: the registry's own lists, the rows ClientDb reads back, and the poll queue.
// init() builds a new state with the groups "Default" and "Hall" for each test function and data
// row, so nothing carries over between them. Devices come from searched(), which needs no network
// peer, or from manual(), which needs a started DeviceSim because adding by hand logs in. The step
// clock has to be in place before the registry exists and is never advanced here, so queue
// contents can be compared exactly.
class TestDeviceManage : public QObject
{
    Q_OBJECT

    RegistryFixture fx;
    // Time stands still, so the pollers leave the queue as the registry made it.
    std::unique_ptr<ScopedStepClock> m_clock;
    // Borrowed from DeviceRegistry::instance() and fetched again in init(), so no test may keep it
    // beyond its own run.
    DeviceRegistry *registry = nullptr;

    // A parameter set as a search would deliver it, with the serial number and type text already
    // known. The default text "IPC-D1" is expected to become device type 3; other texts exercise
    // the mapping to types or a refusal.
    static AddDeviceParam searched(const QString &serial, const QString &typeText = QStringLiteral("IPC-D1"))
    {
        AddDeviceParam p;
        p.ip = QStringLiteral("10.0.0.9");
        p.deviceName = QStringLiteral("Door");
        p.userName = QStringLiteral("admin");
        p.password = QStringLiteral("admin123");
        p.protocolType = QStringLiteral("R6H");
        p.serialNumber = serial;
        p.port = 80;
        p.deviceType = typeText;
        return p;
    }

    // Leaves serial number, name and type unset: the serial is learned from the login, and
    // addDevice() expects the name to fall back to the address. The simulator must be started
    // first, since its port is read here.
    static AddDeviceParam manual(const DeviceSim &sim)
    {
        AddDeviceParam p;
        p.ip = sim.address();
        p.port = sim.httpPort();
        p.userName = QStringLiteral("admin");
        p.password = QStringLiteral("admin123");
        p.protocolType = QStringLiteral("R6H");
        return p;
    }

    // Looks the name up in the database, not in the registry, so that a group held only in memory
    // is not found. Gives -1 when no row has that name.
    static int groupId(const QString &name)
    {
        for (const DeviceGroup &g : ClientDb::selectGroups()) {
            if (g.groupName == name)
                return g.groupID;
        }
        return -1;
    }

    // Goes through groupId(), so the answer comes from stored rows alone and can be set against
    // the registry's own list.
    static QStringList storedSerials(const QString &group)
    {
        QStringList serials;
        for (const DeviceInfo &info : ClientDb::selectDevicesOfGroup(groupId(group)))
            serials << info.serialNumber;
        return serials;
    }

    // Database counterpart of groupNames(); groups() compares both with the same expected order.
    static QStringList storedGroups()
    {
        QStringList names;
        for (const DeviceGroup &g : ClientDb::selectGroups())
            names << g.groupName;
        return names;
    }

    QStringList groupNames()
    {
        QStringList names;
        for (const DeviceGroup &g : registry->groupList())
            names << g.groupName;
        return names;
    }

private slots:
    void init()
    {
        // Must come before the first instance() call, which starts the pollers: they have to find
        // the standing clock from their first pause on.
        m_clock = std::make_unique<ScopedStepClock>();
        fx.setUp();
        registry = DeviceRegistry::instance();
        // The load of the empty database has already made "Default", so the group order from here
        // on is "Default", "Hall".
        QVERIFY(registry->addGroup("Hall"));
    }
    void cleanup()
    {
        // Reverse of init(): the fixture goes down while the step clock is still installed, and
        // only then is the clock given up.
        fx.tearDown();
        m_clock.reset();
    }
    // The search thread started by the local load outlasts the single tests, so it is stopped
    // once, after the last of them.
    void cleanupTestCase() { stopSearchThread(); }

    void addSearchedDevice_data()
    {
        QTest::addColumn<AddDeviceParam>("param");
        QTest::addColumn<QString>("group");
        QTest::addColumn<int>("type"); // 0: refused
        QTest::addColumn<QString>("storedIn");
        // Both variants start from a parameter set that is accepted and change one field, so the
        // refusal can only come from that field.
        AddDeviceParam noAddress = searched("s1");
        noAddress.ip.clear();
        AddDeviceParam cloud = searched("s1");
        cloud.protocolType = "IOT";
        QTest::newRow("default group") << searched("s1") << "" << 3 << "Default";
        // The text also begins with "IPC", yet 8 is expected instead of 3: the more specific type
        // has to win over the general one.
        QTest::newRow("named group, traffic camera") << searched("s1", "IPC-TRAFFIC-2") << "Hall" << 8 << "Hall";
        QTest::newRow("recorder") << searched("s1", "NVR-16") << "Default" << 2 << "Default";
        // A group name that matches nothing is refused; it neither creates the group nor falls
        // back to "Default", as the empty name does.
        QTest::newRow("missing group") << searched("s1") << "Yard" << 0 << "";
        // The type text is matched with regard to case: "IPC-D1" gives 3, "ipc-d1" is refused.
        QTest::newRow("lower-case ipc") << searched("s1", "ipc-d1") << "" << 0 << "";
        QTest::newRow("DVR") << searched("s1", "DVR-8") << "" << 0 << "";
        QTest::newRow("cloud protocol") << cloud << "" << 0 << "";
        QTest::newRow("no address") << noAddress << "" << 0 << "";
        QTest::newRow("no serial") << searched("") << "" << 0 << "";
    }

    void addSearchedDevice()
    {
        QFETCH(AddDeviceParam, param);
        QFETCH(QString, group);
        QFETCH(int, type);
        QFETCH(QString, storedIn);
        DeviceInfo out;
        // One column serves both outcomes: type 3 expects true and a device of type 3, type 0
        // expects false.
        QCOMPARE(registry->addSearchedDevice(param, &out, group), type != 0);
        if (type == 0) {
            // A refusal must leave no trace in the map, in either stored group or in the queue.
            QVERIFY(registry->deviceInfoList().isEmpty());
            QVERIFY(storedSerials("Default").isEmpty() && storedSerials("Hall").isEmpty());
            QCOMPARE(pollQueueSize(), 0);
            return;
        }
        QCOMPARE(out.serialNumber, QString("s1"));
        QCOMPARE(out.deviceType, type);
        QCOMPARE(out.protocolType, QString("R6H"));
        QCOMPARE(out.deviceName, QString("Door"));
        QVERIFY(!out.isOnline); // its first poll logs it in
        const std::shared_ptr<DeviceBase> device = registry->findDevice("s1");
        QVERIFY(device);
        QCOMPARE(registry->groupNameOf("s1"), storedIn);
        QCOMPARE(storedSerials(storedIn), QStringList{"s1"});
        // value(0) gives a null pointer for an empty queue where at(0) would assert. As device was
        // checked to be non-null, an empty queue shows up as an ordinary failed comparison.
        QCOMPARE(pollQueueSnapshot().value(0), device);
    }

    void searchedDuplicateMakesNoObject()
    {
        DeviceInfo out;
        QVERIFY(registry->addSearchedDevice(searched("s1"), &out, ""));
        const std::shared_ptr<DeviceBase> first = registry->findDevice("s1");
        // Naming another group does not turn the second add into a move: the serial number alone
        // decides, and the device stays in "Default".
        QVERIFY(!registry->addSearchedDevice(searched("s1"), &out, "Hall"));
        // The list compares shared pointers, so this demands the very same object and exactly one
        // entry.
        QCOMPARE(pollQueueSnapshot(), (QList<std::shared_ptr<DeviceBase>>{first}));
        QCOMPARE(registry->groupNameOf("s1"), QString("Default"));
        QVERIFY(storedSerials("Hall").isEmpty());
    }

    void addDevice_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("loginResult");
        QTest::addColumn<bool>("ok");
        QTest::newRow("logged in") << "admin" << 0 << true;
        QTest::newRow("no user name") << "" << 0 << false;
        QTest::newRow("login refused") << "admin" << 1 << false;
    }

    void addDevice()
    {
        QFETCH(QString, user);
        QFETCH(int, loginResult);
        QFETCH(bool, ok);
        DeviceSim sim;
        QVERIFY(sim.start());
        // With 0 no fault is set and the simulator answers the login normally; any other value
        // becomes the result of its login reply.
        if (loginResult != 0)
            QVERIFY(sim.setFault("frmUserLogin", QJsonObject{{"result", loginResult}}));
        AddDeviceParam param = manual(sim);
        param.userName = user;
        DeviceInfo out;
        QCOMPARE(registry->addDevice(param, &out, "Hall"), ok);
        if (!ok) {
            QVERIFY(registry->deviceInfoList().isEmpty());
            QVERIFY(storedSerials("Hall").isEmpty());
            QCOMPARE(pollQueueSize(), 0);
            // Separates the two refusals: a missing user name is caught before any request, while
            // the refused login does reach the simulator.
            if (user.isEmpty())
                QVERIFY(sim.requestLog().isEmpty()); // the device was never contacted
            return;
        }
        const QString serial = QStringLiteral("IPC20240305A1B2"); // as the device reports it
        QCOMPARE(out.serialNumber, serial);
        QVERIFY(out.isOnline);
        QCOMPARE(out.channels.size(), 1);
        QCOMPARE(out.deviceName, sim.address()); // no name given: named after its address
        QCOMPARE(registry->groupNameOf(serial), QString("Hall"));
        QCOMPARE(storedSerials("Hall"), QStringList{serial});
        QCOMPARE(pollQueueSnapshot(), (QList<std::shared_ptr<DeviceBase>>{registry->findDevice(serial)}));
    }

    // The second login makes a second object for the same device: refused, it must not
    // stay queued beside the registered one.
    void manualDuplicateIsNotPolled()
    {
        DeviceSim sim;
        QVERIFY(sim.start());
        DeviceInfo out;
        QVERIFY(registry->addDevice(manual(sim), &out, ""));
        // Fetched before the second add, because out is handed to that call as well.
        const std::shared_ptr<DeviceBase> first = registry->findDevice(out.serialNumber);
        QVERIFY(!registry->addDevice(manual(sim), &out, "Hall"));
        QCOMPARE(pollQueueSnapshot(), (QList<std::shared_ptr<DeviceBase>>{first}));
        // Discarding the second object must not mark the registered one, although both carry the
        // same serial number.
        QVERIFY(!first->isRemoved());
        QCOMPARE(storedSerials("Default"), QStringList{out.serialNumber});
    }

    void deleteDevice()
    {
        DeviceSim sim;
        QVERIFY(sim.start());
        DeviceInfo out;
        QVERIFY(registry->addDevice(manual(sim), &out, ""));
        // Copied because the next add overwrites out with the data of "s2".
        const QString serial = out.serialNumber;
        QVERIFY(registry->addSearchedDevice(searched("s2"), &out, "Hall"));
        StrategyInfo strategy;
        strategy.name = "Night";
        QVERIFY(ClientDb::insertStrategy(strategy));
        // Both devices get a channel in the same strategy, so the later check can tell removing
        // one device's channels from emptying the strategy.
        QVERIFY(ClientDb::insertStrategyChannel("Night", serial, 1));
        QVERIFY(ClientDb::insertStrategyChannel("Night", "s2", 1));

        // This reference keeps the object alive after the registry drops it, so that its removed
        // mark can still be read.
        const std::shared_ptr<DeviceBase> device = registry->findDevice(serial);
        QVERIFY(registry->deleteDevice(serial));
        QVERIFY(device->isRemoved());
        QVERIFY(!registry->findDevice(serial));
        QVERIFY(!RegistryFixture::queued(device));
        QVERIFY(storedSerials("Default").isEmpty());
        QVERIFY(RegistryFixture::serialsOf(registry->groupList(), "Default").isEmpty());
        const QList<StrategyChannel> channels = ClientDb::selectStrategyChannels("Night");
        // Deleting the device also takes its strategy channels along; the row of "s2" must
        // survive.
        QCOMPARE(channels.size(), 1);
        QCOMPARE(channels.at(0).serialNum, QString("s2"));

        QVERIFY(!registry->deleteDevice(serial)); // no longer registered
        QVERIFY(!registry->deleteDevice(""));

        // A device in no group is still deleted everywhere else.
        registry->editDevice("s2", "Door", "10.0.0.9", "80", "admin", "admin123", "Nowhere");
        // The edit named a group that does not exist, so the device is registered and queued but
        // listed in no group.
        QVERIFY(registry->groupNameOf("s2").isEmpty());
        QVERIFY(registry->deleteDevice("s2"));
        // With no group to go by, the stored row must still be found and deleted, including the
        // one first written under "Hall".
        QVERIFY(storedSerials("Hall").isEmpty());
        QCOMPARE(pollQueueSize(), 0);
    }

    void editDevice_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("groupAfter");
        QTest::addColumn<int>("portAfter");
        QTest::newRow("moved") << "Hall" << "8080" << true << "Hall" << 8080;
        QTest::newRow("same group") << "Default" << "81" << true << "Default" << 81;
        // Text that is no number becomes port 0 and is stored as such; the edit still succeeds.
        QTest::newRow("port not a number") << "Default" << "eighty" << true << "Default" << 0;
        // The call returns false, yet the device object takes the new values and loses its group:
        // portAfter is 80 and groupAfter is empty.
        QTest::newRow("group that does not exist") << "Nowhere" << "80" << false << "" << 80;
    }

    void editDevice()
    {
        QFETCH(QString, group);
        QFETCH(QString, port);
        QFETCH(bool, stored);
        QFETCH(QString, groupAfter);
        QFETCH(int, portAfter);
        DeviceInfo out;
        QVERIFY(registry->addSearchedDevice(searched("s1"), &out, ""));
        // stored is at once the expected return value and the condition for looking at the
        // database below.
        QCOMPARE(registry->editDevice("s1", "Gate", "10.0.0.7", port, "operator", "secret", group), stored);
        QCOMPARE(registry->groupNameOf("s1"), groupAfter);
        // Read for all rows, also where the edit returned false, since the object in memory
        // changes either way.
        const DeviceInfo info = registry->findDevice("s1")->deviceInfo();
        QCOMPARE(info.deviceName, QString("Gate"));
        QCOMPARE(info.ip, QString("10.0.0.7"));
        QCOMPARE(info.port, portAfter);
        QCOMPARE(info.userName, QString("operator"));
        QCOMPARE(info.passWord, QString("secret"));
        if (stored) {
            const QList<DeviceInfo> rows = ClientDb::selectDevicesOfGroup(groupId(groupAfter));
            // One row in the target group. For "moved" this shows that the row arrived in "Hall"
            // although the device was added to "Default".
            QCOMPARE(rows.size(), 1);
            QCOMPARE(rows.at(0).ip, QString("10.0.0.7"));
            QCOMPARE(rows.at(0).port, portAfter);
        }
        // The group exists here, so the unknown serial number is the only reason for the refusal.
        QVERIFY(!registry->editDevice("nobody", "x", "10.0.0.1", "80", "a", "b", "Hall"));
    }

    void groups()
    {
        QVERIFY(!registry->addGroup("Hall")); // names are unique
        DeviceInfo out;
        QVERIFY(registry->addSearchedDevice(searched("d1"), &out, "Default"));
        QVERIFY(registry->addSearchedDevice(searched("h1"), &out, "Hall"));
        // Held so that the mark and the queue can be checked for this object after the registry
        // has let it go.
        const std::shared_ptr<DeviceBase> d1 = registry->findDevice("d1");

        // "Default" only empties.
        QVERIFY(registry->deleteGroup("Default"));
        // The entry "Default" stays in its place, before "Hall"; only its devices are deleted.
        QCOMPARE(groupNames(), (QStringList{"Default", "Hall"}));
        QVERIFY(RegistryFixture::serialsOf(registry->groupList(), "Default").isEmpty());
        QVERIFY(!registry->findDevice("d1") && d1->isRemoved() && !RegistryFixture::queued(d1));
        QVERIFY(storedSerials("Default").isEmpty());

        // Any other group goes with its devices.
        QVERIFY(registry->deleteGroup("Hall"));
        QCOMPARE(groupNames(), QStringList{"Default"});
        QCOMPARE(storedGroups(), QStringList{"Default"});
        QVERIFY(!registry->findDevice("h1"));
        QCOMPARE(pollQueueSize(), 0);
        // The first call removed the group, so the same name is now unknown and the call fails.
        QVERIFY(!registry->deleteGroup("Hall"));

        // Renaming "Default" leaves a new, empty "Default".
        QVERIFY(registry->addSearchedDevice(searched("d2"), &out, ""));
        QVERIFY(registry->renameGroup("Default", "Lobby"));
        // The renamed group keeps its position and the new "Default" is appended after it, in
        // memory as in the database.
        QCOMPARE(groupNames(), (QStringList{"Lobby", "Default"}));
        QCOMPARE(RegistryFixture::serialsOf(registry->groupList(), "Lobby"), QStringList{"d2"});
        QVERIFY(RegistryFixture::serialsOf(registry->groupList(), "Default").isEmpty());
        QCOMPARE(storedGroups(), (QStringList{"Lobby", "Default"}));
        // The device tree must follow the rename too: its first group is now "Lobby" and still
        // resolves "d2" to a device.
        QCOMPARE(registry->groupInfoList().at(0).devices.at(0).serialNumber, QString("d2"));
        QVERIFY(!registry->renameGroup("Lobby", "Default")); // taken
    }
};

// The class is defined in a .cpp file, so the .moc file has to be included after it; without that
// its meta-object code is missing at link time.
QTEST_MAIN(TestDeviceManage)
#include "tst_devicemanage.moc"
