// The camera's device-information page against the simulated camera: what the three
// reads show, a rename, a change of video standard with the reboot it needs, and the
// device's failures.
#include "CameraPageBench.h"
#include "DeviceInformation.h"
#include "FakeDevice.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

using namespace camerabench;

namespace {

// Drives the device-information page and checks its fields, its messages and the order of the
// commands that reach the camera. A load reads the list of standards, the current standard and the
// device data, in that order. A save writes the name first and goes on to the standard and the
// reboot only if the name went through and the standard was changed from the one read. Most tests
// talk to the simulated camera and clear its log after the load, so that the log then holds the
// save alone. One test uses a FakeDevice instead, to take the camera away in the middle of a save.
const QString kAbility = QStringLiteral("frmGetPNFormatAbility");
const QString kStandard = QStringLiteral("frmVideoFormatPara_v2");
const QString kDevice = QStringLiteral("frmDevicePara");
const QString kReboot = QStringLiteral("frmDeviceReboot");

QString field(QWidget *page, const char *name)
{
    return child<QLineEdit>(page, name)->text();
}

// The forms and types of the commands the camera acted on, in order (the login aside).
QStringList commands(const Camera &cam)
{
    // Each entry becomes form/Type, for example "frmDevicePara/1" for a write of the name. Log
    // entries whose auth is not "ok" are skipped, so they don't disturb the expected order. A
    // request without a Type would also appear as "/0", because toInt() of a missing value is 0.
    QStringList out;
    for (const QJsonValue &v : cam.sim->requestLog()) {
        const QJsonObject e = v.toObject();
        if (e.value("auth").toString() == "ok" && e.value("form").toString() != "frmUserLogin")
            out << e.value("form").toString() + "/" + QString::number(e.value("json").toObject().value("Type").toInt());
    }
    return out;
}

} // namespace

class TestIpcDeviceInfo : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_dir = englishProgramDir();
    }

    void loadShows_data()
    {
        QTest::addColumn<int>("dvrType");
        QTest::addColumn<QString>("typeText");
        QTest::newRow("DVR") << 1 << "DVR";
        QTest::newRow("NVR") << 2 << "NVR";
        QTest::newRow("IPC") << 3 << "IPC";
        // A type outside the known ones falls back to "IPC".
        QTest::newRow("type 9") << 9 << "IPC";
    }

    void loadShows()
    {
        QFETCH(int, dvrType);
        QFETCH(QString, typeText);
        Camera cam;
        QVERIFY(cam.start());
        // The stored object is changed in one key only, so its name and versions remain available
        // for the comparisons below.
        QJsonObject device = cam.sim->store(kDevice);
        device["DVRType"] = dvrType;
        QVERIFY(cam.sim->setStore(kDevice, device));
        // Format 0 is the second entry of the camera's list, so the combo must show index 1. This
        // tells a lookup by Format apart from using the value itself as an index.
        QVERIFY(cam.sim->setStore(kStandard, QJsonObject{{"VideoFormat", 0}, {"Fps", 30}}));
        HintSeam seam;
        DeviceInformation *page = cam.open<DeviceInformation>();
        QVERIFY(seam.texts().isEmpty());
        const QJsonObject query{{"Type", 0}, {"Ch", 1}, {"Dev", 1}, {"Data", "{}"}};
        for (const QString &form : {kAbility, kStandard, kDevice})
            QCOMPARE(cam.sent(form), QList<QJsonObject>{query});
        // The lists above prove one read per form; this line proves their order.
        QCOMPARE(commands(cam), (QStringList{kAbility + "/0", kStandard + "/0", kDevice + "/0"}));

        auto *standard = child<QComboBox>(page, "cbx_standard");
        QCOMPARE(standard->count(), 2);
        QCOMPARE(standard->itemText(0), QStringLiteral("PAL 25fps"));
        QCOMPARE(standard->itemText(1), QStringLiteral("NTSC 30fps"));
        QCOMPARE(standard->currentIndex(), 1);
        QCOMPARE(field(page, "edit_name"), device.value("DVRName").toString());
        QCOMPARE(field(page, "edit_type"), typeText);
        QCOMPARE(field(page, "edit_serial"), kSerial);
        QCOMPARE(field(page, "edit_software_version"), device.value("SoftwareVersion").toString());
        QCOMPARE(field(page, "edit_hardware_version"), device.value("HardwareVersion").toString());
        for (const char *fixed : {"edit_type", "edit_serial", "edit_software_version", "edit_hardware_version"})
            QVERIFY(!child<QLineEdit>(page, fixed)->isEnabled());
        // The loaded name is cleared first because it would count towards the limit. Of 61 typed
        // characters, 60 remain.
        auto *name = child<QLineEdit>(page, "edit_name");
        name->clear();
        QTest::keyClicks(name, QString(61, QLatin1Char('n')));
        QCOMPARE(name->text().size(), 60);
    }

    // A new name alone is one request; the standard stays untouched.
    void renameOnly()
    {
        Camera cam;
        QVERIFY(cam.start());
        HintSeam seam;
        DeviceInformation *page = cam.open<DeviceInformation>();
        // The markup has to reach the camera character for character, neither escaped nor
        // stripped.
        child<QLineEdit>(page, "edit_name")->setText("Gate <b>East</b>");
        // Drops the reads of the load; otherwise the list for the device form would begin with its
        // read.
        cam.sim->clearLog();
        child<QPushButton>(page, "btn_save")->click();
        QCOMPARE(seam.texts(), trList({"DeviceConfig.SaveSuccess"}));
        QCOMPARE(cam.sent(kDevice),
                 (QList<QJsonObject>{{{"Type", 1}, {"Ch", 1}, {"Dev", 1}, {"Data", QJsonObject{{"DVRName", "Gate <b>East</b>"}}}}}));
        QCOMPARE(commands(cam), QStringList{kDevice + "/1"});
        QCOMPARE(cam.sim->store(kDevice).value("DVRName").toString(), QStringLiteral("Gate <b>East</b>"));
    }

    // Another standard: the name, the chosen entry as the camera listed it, and the
    // reboot, in this order; the message follows the reboot's answer.
    void standardChange_data()
    {
        QTest::addColumn<QJsonObject>("rebootFault");
        QTest::addColumn<QString>("message");
        // An empty object means that no fault is set for the reboot.
        QTest::newRow("reboot accepted") << QJsonObject() << text("DeviceConfig.SaveSuccessAndReboot");
        // An answer that merely lacks its Result still counts as accepted.
        QTest::newRow("reboot without Result") << QJsonObject{{"dropResult", true}}
                                               << text("DeviceConfig.SaveSuccessAndReboot");
        // Only an explicit refusal is reported as a failed reboot. The three rows after it give no
        // readable verdict, and since the standard is already written, their message says that it
        // was saved but the reboot is unconfirmed.
        QTest::newRow("reboot refused") << QJsonObject{{"result", 3}} << text("DeviceConfig.RebootFailed");
        QTest::newRow("camera gone before answering") << QJsonObject{{"drop", true}}
                                                      << text("DeviceConfig.SaveSuccessRebootUnconfirmed");
        QTest::newRow("answer not JSON") << QJsonObject{{"body", "rebooting"}}
                                         << text("DeviceConfig.SaveSuccessRebootUnconfirmed");
        QTest::newRow("HTTP 500") << QJsonObject{{"status", 500}} << text("DeviceConfig.SaveSuccessRebootUnconfirmed");
    }

    void standardChange()
    {
        QFETCH(QJsonObject, rebootFault);
        QFETCH(QString, message);
        Camera cam;
        QVERIFY(cam.start());
        HintSeam seam;
        DeviceInformation *page = cam.open<DeviceInformation>();
        QCOMPARE(child<QComboBox>(page, "cbx_standard")->currentText(), QStringLiteral("PAL 25fps"));
        // The page loaded with index 0, so index 1 is a real change and brings the standard and
        // the reboot into the save.
        child<QComboBox>(page, "cbx_standard")->setCurrentIndex(1);
        if (!rebootFault.isEmpty())
            QVERIFY(cam.sim->setFault(kReboot, rebootFault));
        cam.sim->clearLog();
        child<QPushButton>(page, "btn_save")->click();
        QCOMPARE(seam.texts(), QStringList{message});
        // Only the first three commands are compared, so a repeated reboot request would not fail
        // the row.
        QCOMPARE(commands(cam).mid(0, 3), (QStringList{kDevice + "/1", kStandard + "/1", kReboot + "/0"}));
        // The write names the standard "Format", while the read and the camera's store call it
        // "VideoFormat". Both keys of the chosen list entry are sent.
        QCOMPARE(cam.sent(kStandard).first(),
                 (QJsonObject{{"Type", 1}, {"Ch", 1}, {"Dev", 1}, {"Data", QJsonObject{{"Format", 0}, {"Fps", 30}}}}));
        // The reboot is sent as Type 0 like a read, but its Data is an empty object and not the
        // string "{}".
        QCOMPARE(cam.sent(kReboot).first(), (QJsonObject{{"Type", 0}, {"Ch", 1}, {"Dev", 1}, {"Data", QJsonObject()}}));
        QCOMPARE(cam.sim->store(kStandard).value("VideoFormat").toInt(), 0);
    }

    // The camera leaves the client's list between the standard and the reboot.
    void cameraMissingForReboot()
    {
        ConfigDevices devices;
        // The test keeps its own shared pointer, so the fake and its recorded calls outlive the
        // removal from the device list and can still be examined at the end.
        auto device = std::make_shared<FakeDevice>(kSerial);
        device->answerData(kAbility, QJsonObject{{"FormatList", QJsonArray{QJsonObject{{"Format", 1}, {"Fps", 25}},
                                                                            QJsonObject{{"Format", 0}, {"Fps", 30}}}}});
        device->answerData(kStandard, QJsonObject{{"VideoFormat", 1}});
        device->answerData(kDevice, QJsonObject{{"DVRName", "cam"}, {"DVRType", 3}});
        // The Type check matters: the load reads the same form with Type 0, and removing the
        // camera then would end the test before any save.
        device->setOnCommand([&devices](const FakeDevice::Call &call) {
            if (call.form == kStandard && call.request.value("Type").toInt() == 1)
                devices.remove(kSerial);
        });
        devices.add(kSerial, device);
        HintSeam seam;
        QWidget dialog;
        auto *page = new DeviceInformation(&dialog, kSerial, 3);
        dialog.show();
        // Restarting the timer at 0 makes the first load due at once. It runs only when the event
        // loop does, which QTRY_VERIFY takes care of while it waits.
        page->findChild<QTimer *>("timer_first_load")->start(0);
        QTRY_VERIFY(page->isLoaded());
        child<QComboBox>(page, "cbx_standard")->setCurrentIndex(1);
        child<QPushButton>(page, "btn_save")->click();
        // The message is the same as for a refused reboot, so the empty call list is what shows
        // that no reboot was ever requested.
        QCOMPARE(seam.texts(), trList({"DeviceConfig.RebootFailed"}));
        QCOMPARE(device->callsFor(kReboot).size(), 0);
    }

    // Without the camera's own standard no standard is written and nothing reboots.
    void noStandardWithoutItsRead_data()
    {
        QTest::addColumn<QJsonObject>("fault");      // on the standard's read
        QTest::addColumn<QJsonObject>("standard");   // the camera's current standard
        QTest::addColumn<QStringList>("loadTexts");
        QTest::addColumn<QStringList>("saveTexts");
        QTest::addColumn<QStringList>("sent");
        // After a refused standard read the page counts as not loaded: Save sends nothing at all,
        // not even the name, and shows a read failure.
        QTest::newRow("standard read refused")
            << QJsonObject{{"result", 3}} << QJsonObject{{"VideoFormat", 1}}
            << trList({"DeviceConfig.GetFormatInfoFailed"}) << trList({"DeviceConfig.GetDeviceParamFailed"})
            << QStringList();
        // Format 7 matches no entry. The load stays silent and Save still writes the name, but the
        // standard is left out although the combo was moved.
        QTest::newRow("standard not in the list")
            << QJsonObject() << QJsonObject{{"VideoFormat", 7}} << QStringList() << trList({"DeviceConfig.SaveSuccess"})
            << QStringList{kDevice + "/1"};
    }

    void noStandardWithoutItsRead()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(QJsonObject, standard);
        QFETCH(QStringList, loadTexts);
        QFETCH(QStringList, saveTexts);
        QFETCH(QStringList, sent);
        Camera cam;
        QVERIFY(cam.start());
        QVERIFY(cam.sim->setStore(kStandard, standard));
        if (!fault.isEmpty())
            QVERIFY(cam.sim->setFault(kStandard, fault));
        HintSeam seam;
        DeviceInformation *page = cam.open<DeviceInformation>();
        QCOMPARE(seam.texts(), loadTexts);
        auto *combo = child<QComboBox>(page, "cbx_standard");
        QCOMPARE(combo->count(), 2);
        // Index 0 is only where a filled combo rests here, not the camera's own standard. That is
        // why moving to index 1 below must not be taken for a change to write.
        QCOMPARE(combo->currentIndex(), 0);
        combo->setCurrentIndex(1);
        cam.sim->clearLog();
        child<QPushButton>(page, "btn_save")->click();
        // The messages of the load are skipped, so that only those raised by Save are compared.
        QCOMPARE(seam.texts().mid(loadTexts.size()), saveTexts);
        QCOMPARE(commands(cam), sent);
    }

    // The camera's failures on the first read and on the name's write.
    void failures_data() { faultRows(); }
    void failures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, usable);
        QFETCH(QString, frameText);
        const bool refused = fault.contains("result");
        const bool works = usable && !refused;
        {
            Camera cam;
            QVERIFY(cam.start());
            HintSeam seam;
            // The fault hits the first of the three reads and the load stops there: the combo
            // stays empty, the name stays empty and the device form is never asked.
            DeviceInformation *page = cam.openWithFault<DeviceInformation>(kAbility, fault);
            QCOMPARE(seam.texts(), outcome(fault, usable, frameText, "DeviceConfig.GetFormatFailed"));
            QCOMPARE(child<QComboBox>(page, "cbx_standard")->count(), works ? 2 : 0);
            QCOMPARE(field(page, "edit_name").isEmpty(), !works);
            QCOMPARE(cam.sent(kDevice).size(), works ? 1 : 0);
            cam.sim->clearLog();
            child<QPushButton>(page, "btn_save")->click();
            // After a good load the name is written even though nobody edited it, while the
            // unchanged standard is not.
            QCOMPARE(commands(cam), works ? QStringList{kDevice + "/1"} : QStringList());
            QCOMPARE(seam.texts().last(), text(works ? "DeviceConfig.SaveSuccess" : "DeviceConfig.GetDeviceParamFailed"));
        }
        {
            Camera cam;
            QVERIFY(cam.start());
            HintSeam seam;
            DeviceInformation *page = cam.open<DeviceInformation>();
            child<QLineEdit>(page, "edit_name")->setText("Yard");
            // The standard is changed as well, so that a failing name write has later steps to
            // hold back.
            child<QComboBox>(page, "cbx_standard")->setCurrentIndex(1);
            cam.sim->clearLog();
            cam.clickWithFault(child<QPushButton>(page, "btn_save"), kDevice, fault);
            QCOMPARE(seam.texts(), outcome(fault, usable, frameText, "DeviceConfig.SaveDeviceNameFailed",
                                           "DeviceConfig.SaveSuccessAndReboot"));
            // A name that did not go through ends the save: no standard, no reboot.
            QCOMPARE(cam.sent(kStandard).size(), works ? 1 : 0);
            QCOMPARE(cam.sent(kReboot).size(), works ? 1 : 0);
            // With an unusable answer the camera has already stored "Yard", although the page
            // reports a failure and ends the save. Only a refusal keeps the old name.
            QCOMPARE(cam.sim->store(kDevice).value("DVRName").toString(),
                     refused ? QStringLiteral("IPC-4MP") : QStringLiteral("Yard"));
        }
    }

private:
    // Kept as a member so that the directory object lasts beyond initTestCase() and serves every
    // test.
    std::unique_ptr<TempProgramDir> m_dir;
};

QTEST_MAIN(TestIpcDeviceInfo)
#include "tst_ipcdeviceinfo.moc"
