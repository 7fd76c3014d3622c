// The camera's wired-network page against the simulated camera: what the read shows, the
// required fields and the typing rules, the exact object a save writes, the device's
// failures, and the client's record following the camera to a new address.
#include "AddDeviceParam.h"
#include "CameraPageBench.h"
#include "ClientDb.h"
#include "DeviceBase.h"
#include "DeviceLookup.h"
#include "DevicePollQueue.h"
#include "DevicePolling.h"
#include "DeviceRegistry.h"
#include "Ethernet.h"
#include "Globals.h"
#include "StepClock.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>

using namespace camerabench;

namespace {

// Names the form in the simulator's store, in its request log and for its faults.
const QString kForm = QStringLiteral("frmNetworkSettings");

QLineEdit *edit(QWidget *page, const char *name)
{
    return child<QLineEdit>(page, name);
}

// Types key by key, so the field's validator has its say on each character, unlike with setText().
// The field must be enabled, or the keys do not reach it.
void retype(QLineEdit *field, const QString &text)
{
    field->clear();
    QTest::keyClicks(field, text);
}

// The whole request a save is expected to send. It differs from the read in its "Type", and "Data"
// is an object here, where the read sends the string "{}".
QJsonObject saved(const QJsonObject &data)
{
    return QJsonObject{{"Type", 1}, {"Ch", 1}, {"Data", data}};
}

// The camera in the client's device list: the registry with its database, the page
// finding the camera through it, and time standing still for the registry's pollers.
struct ListedCamera {
    // Leaves early if the simulator does not start; added then stays false, and the test checks it
    // before going on. The destructor still runs, as the constructor has returned normally.
    explicit ListedCamera(const QString &name = QString())
    {
        // The directory is in place before the database is opened and, being a member, goes only
        // after the destructor has closed it.
        dir = std::make_unique<TempProgramDir>(true);
        ClientDb::open();
        g_loginMode = LoginModeLocal;
        g_mainWindowAlive = true;
        camera = std::make_unique<Camera>();
        if (!camera->sim->start())
            return;
        AddDeviceParam param;
        param.ip = camera->sim->address();
        param.port = camera->sim->httpPort();
        param.userName = QStringLiteral("admin");
        param.password = QStringLiteral("admin123");
        param.protocolType = QStringLiteral("R6H");
        // An empty name makes the registry use the address as the name; recordFollows() relies on
        // that for its "ip" row.
        param.deviceName = name;
        DeviceInfo out;
        added = DeviceRegistry::instance()->addDevice(param, &out, QString());
        // From here the page finds the camera through the registry, so the record it may change is
        // the one that record() reads.
        setConfigDeviceLookup(&DeviceRegistry::lookUp);
        // Drops the requests made while the camera was being added, so the log holds only what the
        // test causes.
        camera->sim->clearLog();
    }
    // Takes the globals down in order: the lookup goes first so that nothing asks a released
    // registry, and the database closes last.
    ~ListedCamera()
    {
        setConfigDeviceLookup(nullptr);
        DeviceRegistry::releaseInstance();
        g_mainWindowAlive = false;
        // The "cloud mode" row changes this global, which would otherwise reach into the next row.
        g_loginMode = LoginModeLocal;
        // Empties the poll queue, so that no entry of this camera is left for the next row.
        while (takeFromPollQueue()) {
        }
        camera.reset();
        ClientDb::close();
    }
    // The record the client works with in memory. The lookup result is used unchecked, so the
    // camera must have been added.
    DeviceInfo record() const { return DeviceRegistry::lookUp(kSerial)->deviceInfo(); }
    // The record as the database holds it, found by walking the groups. One that is in no group is
    // not found and gives an empty DeviceInfo.
    DeviceInfo storedRecord() const
    {
        for (const DeviceGroup &g : ClientDb::selectGroups())
            for (const DeviceInfo &info : ClientDb::selectDevicesOfGroup(g.groupID))
                if (info.serialNumber == kSerial)
                    return info;
        return DeviceInfo();
    }

    // Declared first, so time already stands still when the constructor body sets up the registry,
    // and it runs again only after the other members are gone.
    ScopedStepClock clock;
    std::unique_ptr<TempProgramDir> dir;
    std::unique_ptr<Camera> camera;
    bool added = false;
};

} // namespace

// Most of the tests use a bare Camera, which is enough for the form itself. Only recordFollows()
// needs ListedCamera, with registry and database, because it checks what becomes of the client's
// record.
class TestIpcEthernet : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_dir = englishProgramDir();
    }
    // Stops the search thread once the last test is done, while the program directory in m_dir
    // still exists.
    void cleanupTestCase() { stopSearchThread(); }

    // The read fills the form; a save without a change writes back what was read, without
    // "Dev"; a value no control shows goes back as read until its control is changed, and
    // the MAC field is written as "GatewayMacAddr" only once it was edited.
    void writesBackOnlyChanges()
    {
        Camera cam;
        QVERIFY(cam.start());
        QJsonObject stored = cam.sim->store(kForm);
        // Neither of the two values the control writes itself is 2 in this test: it is shown as
        // index 1, and only its survival through a save proves that it was kept as read.
        stored["UseDhcp"] = 2;
        stored["MACAddr"] = "00:1a:2b:3c:4d:5e";
        // A missing member has to show as an empty field and must not be added by the save.
        stored.remove("DnsServer2IpAddr");
        QVERIFY(cam.sim->setStore(kForm, stored));
        HintSeam seam;
        Ethernet *page = cam.open<Ethernet>();
        QCOMPARE(cam.sent(kForm), (QList<QJsonObject>{{{"Type", 0}, {"Ch", 1}, {"Dev", 1}, {"Data", "{}"}}}));
        QCOMPARE(edit(page, "edit_mac")->text(), QStringLiteral("00:1a:2b:3c:4d:5e")); // shown as it came
        QCOMPARE(child<QComboBox>(page, "comboBox_ip_type")->currentIndex(), 1);
        QCOMPARE(edit(page, "edit_ip")->text(), cam.sim->address());
        QCOMPARE(edit(page, "edit_netmask")->text(), stored.value("DVRIPMask").toString());
        QCOMPARE(edit(page, "edit_gateway")->text(), stored.value("GatewayIpAddr").toString());
        QCOMPARE(edit(page, "edit_dns1")->text(), stored.value("DnsServer1IpAddr").toString());
        QCOMPARE(edit(page, "edit_dns2")->text(), QString());
        // In the mode shown, the addresses are not the operator's to set; the MAC field stays
        // open.
        for (const char *name : {"edit_ip", "edit_netmask", "edit_gateway", "edit_dns1", "edit_dns2"})
            QVERIFY(!edit(page, name)->isEnabled());
        QVERIFY(edit(page, "edit_mac")->isEnabled());

        child<QPushButton>(page, "btn_save")->click();
        // Equal to the stored object member for member: "UseDhcp" is still 2 and there is no
        // "DnsServer2IpAddr".
        QCOMPARE(cam.sent(kForm).last(), saved(stored));

        edit(page, "edit_mac")->setText("00:1A:2B:3C:4D:5F");
        child<QPushButton>(page, "btn_save")->click();
        QJsonObject expected = stored;
        // The edited MAC goes out under this second key, while "MACAddr" keeps the lower-case
        // value that was read.
        expected["GatewayMacAddr"] = "00:1A:2B:3C:4D:5F";
        QCOMPARE(cam.sent(kForm).last(), saved(expected));

        // Has to come before the gateway is typed, since its field is disabled until the mode is
        // changed.
        child<QComboBox>(page, "comboBox_ip_type")->setCurrentIndex(0);
        QVERIFY(edit(page, "edit_ip")->isEnabled());
        retype(edit(page, "edit_gateway"), "192.168.1.254");
        child<QPushButton>(page, "btn_save")->click();
        // expected builds up from save to save: the MAC edited earlier is sent again beside the
        // new mode and gateway.
        expected["UseDhcp"] = 0;
        expected["GatewayIpAddr"] = "192.168.1.254";
        QCOMPARE(cam.sent(kForm).last(), saved(expected));
        QCOMPARE(cam.sim->store(kForm), expected);
        QCOMPARE(seam.texts(), trList({"DeviceConfig.ModifySuccess", "DeviceConfig.ModifySuccess",
                                       "DeviceConfig.ModifySuccess"}));
    }

    // What must be filled in, by mode, in the order the page checks it.
    void requiredFields_data()
    {
        // ipType is the list index, 0 for static and 1 for DHCP. Where two fields are emptied, the
        // message must be that of the first, which fixes the order: MAC, address, gateway, mask,
        // DNS 1.
        QTest::addColumn<int>("ipType");
        QTest::addColumn<QStringList>("emptied");
        QTest::addColumn<QString>("message");
        QTest::newRow("static, MAC") << 0 << QStringList{"edit_mac", "edit_ip"} << "DeviceConfig.MacIsNull";
        QTest::newRow("static, IP") << 0 << QStringList{"edit_ip", "edit_gateway"} << "DeviceConfig.IPIsNull";
        QTest::newRow("static, gateway") << 0 << QStringList{"edit_gateway", "edit_netmask"}
                                         << "DeviceConfig.GatewayIsNull";
        QTest::newRow("static, mask") << 0 << QStringList{"edit_netmask", "edit_dns1"} << "DeviceConfig.NetmaskIsNull";
        QTest::newRow("static, DNS 1") << 0 << QStringList{"edit_dns1"} << "DeviceConfig.DNS1IsNull";
        QTest::newRow("static, DNS 2 may be empty") << 0 << QStringList{"edit_dns2"} << "DeviceConfig.ModifySuccess";
        // The MAC is asked for in both modes; the row below shows that DHCP lifts the demand for
        // the addresses.
        QTest::newRow("DHCP, MAC") << 1 << QStringList{"edit_mac"} << "DeviceConfig.MacIsNull";
        QTest::newRow("DHCP, addresses may be empty")
            << 1 << QStringList{"edit_ip", "edit_gateway", "edit_netmask", "edit_dns1", "edit_dns2"}
            << "DeviceConfig.ModifySuccess";
    }

    void requiredFields()
    {
        QFETCH(int, ipType);
        QFETCH(QStringList, emptied);
        QFETCH(QString, message);
        Camera cam;
        QVERIFY(cam.start());
        HintSeam seam;
        Ethernet *page = cam.open<Ethernet>();
        // Two blanks, put in past the validator, have to count as empty.
        for (const QString &name : emptied)
            page->findChild<QLineEdit *>(name)->setText(QStringLiteral("  "));
        child<QComboBox>(page, "comboBox_ip_type")->setCurrentIndex(ipType);
        child<QPushButton>(page, "btn_save")->click();
        // A single message, so the check stops at the first empty field.
        QCOMPARE(seam.texts(), QStringList{text(qPrintable(message))});
        // The read at the load is one request; a save that passes the checks makes it two.
        QCOMPARE(cam.sent(kForm).size(), message == "DeviceConfig.ModifySuccess" ? 2 : 1);
    }

    // The typing rules: upper-case MAC pairs all joined by colons or all by hyphens;
    // addresses of four numbers up to 255, leading zeros allowed.
    void typingRules()
    {
        Camera cam;
        QVERIFY(cam.start());
        HintSeam seam;
        Ethernet *page = cam.open<Ethernet>();
        const QValidator *mac = edit(page, "edit_mac")->validator();
        int pos = 0;
        // Takes the text by value, since validate() wants a string it may change; the cursor
        // position is shared and not examined.
        auto state = [&pos](const QValidator *v, QString s) { return v->validate(s, pos); };
        QCOMPARE(state(mac, "AA:BB:CC:DD:EE:0F"), QValidator::Acceptable);
        QCOMPARE(state(mac, "AA-BB-CC-DD-EE-0F"), QValidator::Acceptable);
        // Not pinned to Invalid: a mixed address may also be judged unfinished, as long as it is
        // not accepted.
        QVERIFY(state(mac, "AA:BB-CC:DD:EE:0F") != QValidator::Acceptable);
        retype(edit(page, "edit_mac"), "a");
        QCOMPARE(edit(page, "edit_mac")->text(), QString()); // a lower-case digit is refused
        retype(edit(page, "edit_mac"), "0A:1B:2C:3D:4E:5F");
        QCOMPARE(edit(page, "edit_mac")->text(), QStringLiteral("0A:1B:2C:3D:4E:5F"));

        // After "25" the 6 would make 256, which is above 255, so that key is refused and "25"
        // stays.
        retype(edit(page, "edit_ip"), "256");
        QCOMPARE(edit(page, "edit_ip")->text(), QStringLiteral("25"));
        retype(edit(page, "edit_ip"), "010.001.000.255");
        QCOMPARE(edit(page, "edit_ip")->text(), QStringLiteral("010.001.000.255"));
        // The parts are read as decimal: 010 becomes 10 and not the octal 8.
        QCOMPARE(Ethernet::canonicalIpv4("010.001.000.255"), QStringLiteral("10.1.0.255"));
        // The empty string is the answer for what is no address: too few parts, a part above 255,
        // a negative part.
        QCOMPARE(Ethernet::canonicalIpv4("1.2.3"), QString());
        QCOMPARE(Ethernet::canonicalIpv4("1.2.3.256"), QString());
        QCOMPARE(Ethernet::canonicalIpv4("1.2.3.-4"), QString());
        for (const char *name : {"edit_netmask", "edit_gateway", "edit_dns1", "edit_dns2"}) {
            // "30" is taken, and the last 0 is refused because 300 is above 255.
            retype(edit(page, name), "300");
            QCOMPARE(edit(page, name)->text(), QStringLiteral("30"));
        }
    }

    // The camera's failures on the read and on a save that changes no address.
    void failures_data() { faultRows("DeviceConfig.NetStatusCorrectFormat"); }
    void failures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, usable);
        QFETCH(QString, frameText);
        // Matches only a fault that sets the result; "dropResult" is a different key, so an answer
        // without a result counts as working here.
        const bool refused = fault.contains("result");
        const bool works = usable && !refused;
        {
            Camera cam;
            QVERIFY(cam.start());
            HintSeam seam;
            Ethernet *page = cam.openWithFault<Ethernet>(kForm, fault);
            QCOMPARE(seam.texts(), outcome(fault, usable, frameText, "DeviceConfig.GetNetWorkFailed"));
            QCOMPARE(edit(page, "edit_ip")->text().isEmpty(), !works);
            // Counted instead of assumed to be 1, as a failing read may have been tried more than
            // once.
            const int reads = cam.sent(kForm).size();
            // Fills the MAC, so an empty required field cannot be what holds the save back.
            edit(page, "edit_mac")->setText("00:11:22:33:44:55");
            child<QPushButton>(page, "btn_save")->click();
            // After a failed read nothing may be sent, because there is no object to write the
            // change into; the click repeats the read's message instead.
            QCOMPARE(cam.sent(kForm).size(), reads + (works ? 1 : 0));
            QCOMPARE(seam.texts().last(), text(works ? "DeviceConfig.ModifySuccess" : "DeviceConfig.GetNetWorkFailed"));
        }
        {
            Camera cam;
            QVERIFY(cam.start());
            const QJsonObject stored = cam.sim->store(kForm);
            HintSeam seam;
            Ethernet *page = cam.open<Ethernet>();
            // A second DNS server leaves the camera's address alone, so a lost answer counts as a
            // plain failure and brings no question.
            retype(edit(page, "edit_dns2"), "9.9.9.9");
            cam.clickWithFault(child<QPushButton>(page, "btn_save"), kForm, fault);
            QCOMPARE(seam.texts(), outcome(fault, usable, frameText, "DeviceConfig.ModifyFailed",
                                           "DeviceConfig.ModifySuccess"));
            QJsonObject expected = stored;
            expected["DnsServer2IpAddr"] = "9.9.9.9";
            QCOMPARE(cam.sent(kForm).last(), saved(expected));
            // Only a refusal leaves the store as it was. When the answer is lost or unreadable the
            // camera has still applied the change, although the page reports a failure.
            QCOMPARE(cam.sim->store(kForm), refused ? stored : expected);
        }
    }

    // The client's record follows the camera only after a confirmed change of the
    // address it reaches the camera at.
    void recordFollows_data()
    {
        QTest::addColumn<QString>("name");      // the record's name; "ip": the old address
        QTest::addColumn<QString>("arrange");   // how the camera and the list stand
        QTest::addColumn<QString>("change");    // what the operator does
        QTest::addColumn<QJsonObject>("fault"); // on the save
        QTest::addColumn<int>("answer");        // to a question, if one comes
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<bool>("follows");      // the record takes the new address
        QTest::addColumn<bool>("moved");        // the camera serves on the new address

        const QStringList success = trList({"DeviceConfig.ModifySuccess"});
        const QStringList unconfirmed = trList({"DeviceConfig.NetworkChangeUnconfirmed"});
        QTest::newRow("name equal to the old address") << "ip" << "" << "new address" << QJsonObject() << 0
                                                       << success << true << true;
        QTest::newRow("own name") << "Gate" << "" << "new address" << QJsonObject() << 0 << success << true << true;
        QTest::newRow("new address with leading zeros") << "Gate" << "" << "new address, leading zeros"
                                                        << QJsonObject() << 0 << success << true << true;
        QTest::newRow("same address") << "Gate" << "" << "gateway" << QJsonObject() << 0 << success << false << false;
        // A typed address means nothing once DHCP is chosen, so the record must not take it.
        QTest::newRow("DHCP") << "Gate" << "" << "new address, then DHCP" << QJsonObject() << 0 << success << false
                              << false;
        QTest::newRow("DHCP, empty address") << "Gate" << "" << "empty address, DHCP" << QJsonObject() << 0 << success
                                             << false << false;
        // The address changed on the page is not the one in the client's record, so the record is
        // none of this change's business.
        QTest::newRow("record not at DVRIP") << "Gate" << "camera reports another address" << "new address"
                                             << QJsonObject() << 0 << success << false << false;
        // Without an answer the camera may or may not have moved, so the operator is asked: 1 lets
        // the record follow, 0 keeps it. The camera has moved in both rows.
        QTest::newRow("no answer, Confirm") << "Gate" << "" << "new address" << QJsonObject{{"drop", true}} << 1
                                            << unconfirmed << true << true;
        QTest::newRow("no answer, Cancel") << "Gate" << "" << "new address" << QJsonObject{{"drop", true}} << 0
                                           << unconfirmed << false << true;
        QTest::newRow("HTTP 500, Confirm") << "Gate" << "" << "new address" << QJsonObject{{"status", 500}} << 1
                                           << unconfirmed << true << true;
        // A clear refusal needs no question: neither the camera nor the record changes.
        QTest::newRow("Result 5") << "Gate" << "" << "new address" << QJsonObject{{"result", 5}} << 0
                                  << trList({"DeviceConfig.ModifyFailed"}) << false << false;
        // The record in memory follows even though it cannot be stored, and a second message says
        // so.
        QTest::newRow("database write failing")
            << "Gate" << "record in no group" << "new address" << QJsonObject() << 0
            << trList({"DeviceConfig.ModifySuccess", "DeviceConfig.UpdateDeviceRecordFailed"}) << true << true;
        QTest::newRow("cloud mode") << "Gate" << "cloud mode" << "new address" << QJsonObject() << 0 << success
                                    << false << true;
    }

    void recordFollows()
    {
        QFETCH(QString, name);
        QFETCH(QString, arrange);
        QFETCH(QString, change);
        QFETCH(QJsonObject, fault);
        QFETCH(int, answer);
        QFETCH(QStringList, texts);
        QFETCH(bool, follows);
        QFETCH(bool, moved);

        ListedCamera listed(name == "ip" ? QString() : name);
        QVERIFY(listed.added);
        DeviceSim &sim = *listed.camera->sim;
        const DeviceInfo before = listed.record();
        const QString oldIp = sim.address();
        QCOMPARE(before.ip, oldIp);
        QCOMPARE(before.deviceName, name == "ip" ? oldIp : name);
        // Drawn again until it differs from the old address, since an equal one would be no change
        // and the row would prove nothing.
        QString newIp;
        do
            newIp = randomLoopback();
        while (newIp == oldIp);

        if (arrange == "camera reports another address") {
            // Stored before the page opens, so that the page reads an address other than the one
            // in the client's record.
            QJsonObject stored = sim.store(kForm);
            stored["DVRIP"] = "192.168.1.64";
            QVERIFY(sim.setStore(kForm, stored));
            newIp = QStringLiteral("192.168.1.65");
        } else if (arrange == "record in no group") {
            // The edit is expected to fail on the unknown group, which leaves the record in no
            // group, so the page's later database write fails.
            QVERIFY(!DeviceRegistry::instance()->editDevice(kSerial, before.deviceName, before.ip,
                                                            QString::number(before.port), before.userName,
                                                            before.passWord, QStringLiteral("Nowhere")));
        } else if (arrange == "cloud mode") {
            // Switched only now, because the camera was added in local mode.
            g_loginMode = LoginModeCloud;
        }

        HintSeam seam;
        Ethernet *page = listed.camera->open<Ethernet>();
        QVERIFY(seam.texts().isEmpty());
        if (change == "new address") {
            retype(edit(page, "edit_ip"), newIp);
        } else if (change == "new address, leading zeros") {
            const QStringList parts = newIp.split('.');
            retype(edit(page, "edit_ip"), QStringLiteral("%1.%2.%3.%4")
                                              .arg(parts[0].toInt(), 3, 10, QLatin1Char('0'))
                                              .arg(parts[1].toInt(), 3, 10, QLatin1Char('0'))
                                              .arg(parts[2].toInt(), 3, 10, QLatin1Char('0'))
                                              .arg(parts[3].toInt(), 3, 10, QLatin1Char('0')));
        } else if (change == "gateway") {
            retype(edit(page, "edit_gateway"), "192.168.1.254");
        } else if (change == "new address, then DHCP") {
            // Typed before the switch, because choosing DHCP disables the field.
            retype(edit(page, "edit_ip"), newIp);
            child<QComboBox>(page, "comboBox_ip_type")->setCurrentIndex(1);
        } else if (change == "empty address, DHCP") {
            edit(page, "edit_ip")->clear();
            child<QComboBox>(page, "comboBox_ip_type")->setCurrentIndex(1);
        }
        if (!fault.isEmpty())
            QVERIFY(sim.setFault(kForm, fault));
        // Queued before the click, as the question comes up while the click is still being
        // handled. Rows that bring no question leave it unused.
        seam.queueAnswer(answer);
        child<QPushButton>(page, "btn_save")->click();

        QCOMPARE(seam.texts(), texts);
        if (texts == trList({"DeviceConfig.NetworkChangeUnconfirmed"}))
            QVERIFY(seam.shown().first().buttonsShown);
        const DeviceInfo after = listed.record();
        QCOMPARE(after.ip, follows ? newIp : oldIp);
        // A name that was just the old address changes with it; a name the operator gave stays.
        QCOMPARE(after.deviceName, name == "ip" ? after.ip : name);
        QCOMPARE(after.port, before.port);
        QCOMPARE(after.userName, before.userName);
        QCOMPARE(after.passWord, before.passWord);
        // storedRecord() searches by group and could not find the record of that row.
        if (arrange != "record in no group")
            QCOMPARE(listed.storedRecord().ip, follows ? newIp : oldIp);

        // The camera serves where it was sent, and the client reaches it there when its
        // record followed.
        if (moved)
            sim.setAddress(newIp);
        // The fault must be gone, or it would meet the command below and hide whether the address
        // is right.
        QVERIFY(sim.clearFaults());
        sim.clearLog();
        const CommandResult result =
            DeviceRegistry::instance()->sendCommand(kSerial, kForm, R"({"Type": 0, "Ch": 1, "Dev": 1, "Data": "{}"})");
        // The command goes to the address in the record. It fails only when the camera moved and
        // the record did not follow, as with Cancel: follows is false and moved is true.
        QCOMPARE(result.status == 0, follows == moved || !moved);
        if (result.status == 0)
            QCOMPARE(QJsonDocument::fromJson(result.reply.toUtf8()).object().value("Data").toObject().value("DVRIP").toString(),
                     moved ? newIp : oldIp);
        // Confirms in the camera's own log that the command arrived exactly once, or not at all
        // when it failed.
        QCOMPARE(sim.requestsFor(kForm).size(), result.status == 0 ? 1 : 0);
    }

private:
    // Keeps the program directory alive for the whole run; ListedCamera adds one of its own for
    // each row.
    std::unique_ptr<TempProgramDir> m_dir;
};

QTEST_MAIN(TestIpcEthernet)
#include "tst_ipcethernet.moc"
