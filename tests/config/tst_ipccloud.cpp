// The camera's cloud page against the simulated camera: what the two reads show, the
// two switches a save writes, Refresh, and the device's failures.
#include "CameraPageBench.h"
#include "CloudSetting.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

using namespace camerabench;

namespace {

// Drives the cloud page through its widgets and checks what it displays, which messages it raises
// and which JSON requests the simulated camera received. The configuration form is both read and
// written, while the state form is only read, and only after the configuration read has succeeded.
// Each test starts its own camera and puts stores and faults in place before opening the page,
// because the opening reads decide what the labels and boxes show. HintSeam is created before the
// page so that messages raised during the load are collected as well.
const QString kConfig = QStringLiteral("frmAliIoTCfg");
const QString kState = QStringLiteral("frmAliIoTState");

QString label(QWidget *page, const char *name)
{
    return child<QLabel>(page, name)->text();
}

// Builds the whole request a save must send, envelope included. Comparing complete objects also
// proves that Version, BuildDate and QRCode are not sent back with the two switches.
QJsonObject save(int iot, int alarm)
{
    return QJsonObject{{"Type", 1}, {"Ch", 1}, {"Dev", 1}, {"Data", QJsonObject{{"EnableIoT", iot}, {"EnableAlarm", alarm}}}};
}

} // namespace

class TestIpcCloud : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_dir = englishProgramDir();
    }

    // What the page makes of the camera's values, and what Save sends back: a switch as
    // read unless its box was changed, also a value no box shows.
    void values_data()
    {
        // QTest pairs this function with values() by name and runs that test once per row. The
        // type of each column must match the type its QFETCH asks for.
        QTest::addColumn<QJsonObject>("config");
        QTest::addColumn<QJsonObject>("state");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("alarm");
        QTest::addColumn<QString>("active");
        QTest::addColumn<QString>("online");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QJsonObject>("unchanged");
        QTest::addColumn<QJsonObject>("toggled"); // after clicking the connection box
        // The version text is Version and BuildDate joined by a space, here "3 20231108". Clicking
        // the checked connection box turns EnableIoT from 1 to 0 and leaves EnableAlarm at 1.
        QTest::newRow("on, activated, online")
            << QJsonObject{{"EnableIoT", 1}, {"EnableAlarm", 1}, {"Version", 3}, {"BuildDate", 20231108}, {"QRCode", "x"}}
            << QJsonObject{{"BurnState", 1}, {"IoTRunState", 1}} << true << true << text("DeviceConfig.HasBeenActived")
            << text("DeviceConfig.Online") << "3 20231108" << save(1, 1) << save(0, 1);
        // The value 2 separates the rules: a box is checked only for 1 and BurnState 2 counts as
        // not activated, yet IoTRunState 2 counts as online. An untouched save returns 2 and 2. A
        // click checks the connection box, so EnableIoT becomes 1 while EnableAlarm keeps its 2.
        QTest::newRow("EnableIoT 2, states 2")
            << QJsonObject{{"EnableIoT", 2}, {"EnableAlarm", 2}, {"Version", 4}, {"BuildDate", 1}}
            << QJsonObject{{"BurnState", 2}, {"IoTRunState", 2}} << false << false << text("DeviceConfig.NotActive")
            << text("DeviceConfig.Online") << "4 1" << save(2, 2) << save(1, 2);
        // A missing Version is shown as 0.
        QTest::newRow("off, no Version")
            << QJsonObject{{"EnableIoT", 0}, {"EnableAlarm", 0}, {"BuildDate", 20240101}}
            << QJsonObject{{"BurnState", 0}, {"IoTRunState", 0}} << false << false << text("DeviceConfig.NotActive")
            << text("DeviceConfig.Offline") << "0 20240101" << save(0, 0) << save(1, 0);
    }

    void values()
    {
        QFETCH(QJsonObject, config);
        QFETCH(QJsonObject, state);
        QFETCH(bool, enabled);
        QFETCH(bool, alarm);
        QFETCH(QString, active);
        QFETCH(QString, online);
        QFETCH(QString, version);
        QFETCH(QJsonObject, unchanged);
        QFETCH(QJsonObject, toggled);

        Camera cam;
        QVERIFY(cam.start());
        QVERIFY(cam.sim->setStore(kConfig, config));
        QVERIFY(cam.sim->setStore(kState, state));
        HintSeam seam;
        CloudSetting *page = cam.open<CloudSetting>();
        // A read carries Data as the string "{}", not as an empty object, and the comparison tells
        // the two apart. Comparing with a list of one also proves that opening reads each form
        // once.
        const QJsonObject query{{"Type", 0}, {"Ch", 1}, {"Dev", 1}, {"Data", "{}"}};
        QCOMPARE(cam.sent(kConfig), QList<QJsonObject>{query});
        QCOMPARE(cam.sent(kState), QList<QJsonObject>{query});
        QCOMPARE(child<QCheckBox>(page, "cbx_enabled")->isChecked(), enabled);
        QCOMPARE(child<QCheckBox>(page, "cbx_alarm_push")->isChecked(), alarm);
        QCOMPARE(label(page, "label_active"), active);
        QCOMPARE(label(page, "label_online"), online);
        QCOMPARE(label(page, "label_version"), version);
        QVERIFY(seam.texts().isEmpty());

        // The untouched save has to come before the click, as it is the one that shows raw values
        // such as 2 surviving.
        child<QPushButton>(page, "btn_save")->click();
        QCOMPARE(cam.sent(kConfig).last(), unchanged);
        child<QCheckBox>(page, "cbx_enabled")->click();
        child<QPushButton>(page, "btn_save")->click();
        QCOMPARE(cam.sent(kConfig).last(), toggled);
        QCOMPARE(seam.texts(), trList({"DeviceConfig.ModifySuccess", "DeviceConfig.ModifySuccess"}));
        // A save reads nothing back.
        QCOMPARE(cam.sent(kState).size(), 1);
    }

    // A camera that answers the configuration but not the state: switches and version
    // are shown, the state keeps what it showed; Refresh reads both again.
    void stateReadFailing()
    {
        Camera cam;
        QVERIFY(cam.start());
        QVERIFY(cam.sim->setFault(kState, QJsonObject{{"result", 3}}));
        HintSeam seam;
        // This page is never loaded, so it gives the starting texts that a failed state read must
        // leave in place. It is deleted before another page is opened in the same dialog.
        auto *page = new CloudSetting(&cam.dialog, kSerial, 3);
        QCOMPARE(label(page, "label_version"), QStringLiteral("V0.0.0"));
        QCOMPARE(label(page, "label_active"), text("DeviceConfig.NotActive"));
        delete page;
        page = cam.open<CloudSetting>();
        QCOMPARE(seam.texts(), trList({"DeviceConfig.GetCloudFailed"}));
        QVERIFY(child<QCheckBox>(page, "cbx_enabled")->isChecked());
        QCOMPARE(label(page, "label_version"), QStringLiteral("3 20231108"));
        QCOMPARE(label(page, "label_active"), text("DeviceConfig.NotActive"));
        QCOMPARE(label(page, "label_online"), text("DeviceConfig.Offline"));

        // With the fault gone Refresh succeeds silently: the count stays at the one message from
        // the load, and the configuration has now been read twice.
        QVERIFY(cam.sim->clearFaults());
        child<QPushButton>(page, "btn_refresh")->click();
        QCOMPARE(label(page, "label_active"), text("DeviceConfig.HasBeenActived"));
        QCOMPARE(label(page, "label_online"), text("DeviceConfig.Online"));
        QCOMPARE(cam.sent(kConfig).size(), 2);
        QCOMPARE(seam.count(), 1);
    }

    // The camera's failures on the first read and on a save.
    void failures_data() { faultRows(); }
    void failures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, usable);
        QFETCH(QString, frameText);
        // A fault with a "result" key is the camera's own refusal, so such a row never counts as
        // working, whatever its usable flag says.
        const bool refused = fault.contains("result");
        const bool works = usable && !refused;
        {
            Camera cam;
            QVERIFY(cam.start());
            HintSeam seam;
            CloudSetting *page = cam.openWithFault<CloudSetting>(kConfig, fault);
            QCOMPARE(seam.texts(), outcome(fault, usable, frameText, "DeviceConfig.GetCloudFailed"));
            QCOMPARE(label(page, "label_version"), works ? QStringLiteral("3 20231108") : QStringLiteral("V0.0.0"));
            QCOMPARE(cam.sent(kState).size(), works ? 1 : 0);
            // The count is taken after the load instead of being assumed, so the check holds
            // however many requests the load made.
            const int reads = cam.sent(kConfig).size();
            child<QPushButton>(page, "btn_save")->click();
            QCOMPARE(cam.sent(kConfig).size(), reads + (works ? 1 : 0));
            QCOMPARE(seam.texts().last(), text(works ? "DeviceConfig.ModifySuccess" : "DeviceConfig.GetCloudFailed"));
        }
        {
            Camera cam;
            QVERIFY(cam.start());
            HintSeam seam;
            CloudSetting *page = cam.open<CloudSetting>();
            // The stored alarm switch is 0 and the connection switch is 1, so this click makes the
            // expected write save(1, 1).
            child<QCheckBox>(page, "cbx_alarm_push")->click();
            cam.clickWithFault(child<QPushButton>(page, "btn_save"), kConfig, fault);
            QCOMPARE(seam.texts(), outcome(fault, usable, frameText, "DeviceConfig.SetCloudFailed",
                                           "DeviceConfig.ModifySuccess"));
            QCOMPARE(cam.sent(kConfig).last(), save(1, 1));
            // Only a refusal leaves the old value in the camera. With an unusable answer the write
            // has already taken effect, even though the page reports a failure.
            QCOMPARE(cam.sim->store(kConfig).value("EnableAlarm").toInt(), refused ? 0 : 1);
        }
    }

private:
    std::unique_ptr<TempProgramDir> m_dir;
};

// The moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestIpcCloud)
#include "tst_ipccloud.moc"
