// The preview page's device work against simulated devices: the PTZ panel's commands as
// the device's request log shows them, the cruise path editor, reboot and factory
// restore by device kind, group and device commands, the name dialog's refusals, and
// the search, address change and add dialogs.
#include "AddDeviceHint.h"
#include "AddGroup.h"
#include "CruiseSet.h"
#include "DefaultGateway.h"
#include "DeviceSim.h"
#include "DeviceTree.h"
#include "HintSeam.h"
#include "MaintenanceCommand.h"
#include "ModifyIPHint.h"
#include "PageFixture.h"
#include "SearchHint.h"
#include "Translate.h"
#include "VideoWindow.h"
#include "ui_Preview.h"

#include <QComboBox>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

namespace {

// Takes one entry of a simulator's request log, whose "body" is the JSON text as sent. A missing
// or unparsable body gives an empty object, so a comparison with the expected object fails instead
// of crashing.
QJsonObject bodyOf(const QJsonValue &request)
{
    return QJsonDocument::fromJson(request.toObject().value("body").toString().toUtf8()).object();
}

// The command's own arguments, without the envelope of Type, Dev and Ch around them. Tests that
// check the envelope use bodyOf() on the same log entry.
QJsonObject dataOf(const QJsonValue &request)
{
    return bodyOf(request).value("Data").toObject();
}

// One answer of a LAN search. Only the serial, address and login vary between tests; the type and
// port are the same for every answer made here.
OrvexClient_SearchDeviceInfo found(const QString &serial, const QString &ip, const QString &user = QString(),
                                   const QString &password = QString())
{
    OrvexClient_SearchDeviceInfo d;
    d.serialNo = serial;
    d.protocolType = QStringLiteral("R6H");
    d.ip = ip;
    d.user = user;
    d.password = password;
    d.deviceType = QStringLiteral("IPC-T1");
    d.httpPort = 80;
    return d;
}

} // namespace

// The two simulators live for the whole run, while registry, tree and page are made anew for each
// test. init() files both devices and empties their logs, so a test drives the page's buttons and
// slots and then counts requests from zero. What a test changes inside a simulator is not undone
// by rebuilding the fixture.
class TestPreviewDevices : public QObject
{
    Q_OBJECT

    PageFixture fx;
    // Shared by all tests as "CAM", the camera with one channel; made in initTestCase() and
    // released in cleanupTestCase().
    std::unique_ptr<DeviceSim> m_ipc;
    // Shared likewise as "REC", the recorder with eight channels.
    std::unique_ptr<DeviceSim> m_nvr;

    // Registers the simulated device under the serial, reachable and online.
    bool addSimulated(DeviceSim &sim, const QString &serial, bool camera, int channels)
    {
        // The serial doubles as the device name. The channel count shapes the tree only for a
        // recorder, since a camera's channels never become nodes.
        DeviceInfo info = camera ? TreeFixture::camera(serial, serial) : TreeFixture::recorder(serial, serial, channels);
        // Refused when the group is absent or the serial is taken, so "Default" has to exist
        // before this runs.
        if (!fx.tree.addDevice(QStringLiteral("Default"), info))
            return false;
        // addDevice() files each device under a fixed placeholder address and port 80. The
        // simulator's real address, port and login go into the record afterwards; without them no
        // command would reach the simulator.
        fx.tree.updateDevice(serial, [&](DeviceInfo &i) {
            i.ip = sim.address();
            i.port = sim.httpPort();
            i.userName = QStringLiteral("admin");
            i.passWord = QStringLiteral("admin123");
            i.channelCount = channels;
        });
        return true;
    }

    // Makes pane 0 the selected pane and lets it count as playing the channel.
    static void playInSelectedPane(Preview *page, const QString &serial, int channel)
    {
        // The selection has to come first, because currentWindow() returns the pane selected at
        // that moment.
        page->grid()->selectWindow(0);
        VideoWindow *pane = page->grid()->currentWindow();
        // No open is requested here: the pane is only labelled with a serial, a channel and the
        // playing flag. The PTZ panel takes its target from these, so calling this again with
        // another device redirects the next command.
        pane->setSerial(serial);
        pane->setChannel(channel);
        pane->setPlaying(true);
    }

private slots:
    void initTestCase()
    {
        g_loginMode = LoginModeLocal;
        // Done once for the run, as the stream manager is shared by all pages; cleanupTestCase()
        // holds the matching uninit().
        PageFixture::initStreams();
        DeviceSim::Options ipc;
        // bounded(100) yields 0 to 99, so the camera's last octet is 60 to 159. The recorder's is
        // 160 to 239, so the two can never get the same loopback address.
        ipc.address = QStringLiteral("127.0.0.%1").arg(60 + QRandomGenerator::global()->bounded(100));
        m_ipc = std::make_unique<DeviceSim>(ipc);
        QVERIFY(m_ipc->start());
        QVERIFY(m_ipc->setProfileValue("hashPolicy", "record"));
        DeviceSim::Options nvr;
        nvr.profile = QStringLiteral("nvr");
        nvr.address = QStringLiteral("127.0.0.%1").arg(160 + QRandomGenerator::global()->bounded(80));
        m_nvr = std::make_unique<DeviceSim>(nvr);
        QVERIFY(m_nvr->start());
        QVERIFY(m_nvr->setProfileValue("hashPolicy", "record"));
    }
    void init()
    {
        fx.setUp();
        // Must precede addSimulated(), which files both devices in this group.
        QVERIFY(fx.tree.registry->addGroup(QStringLiteral("Default")));
        QVERIFY(addSimulated(*m_ipc, "CAM", true, 1));
        QVERIFY(addSimulated(*m_nvr, "REC", false, 8));
        // Cleared after the registration, so that nothing logged earlier counts in a test's exact
        // request numbers.
        m_ipc->clearLog();
        m_nvr->clearLog();
        // A fault set without a count outlasts its test. rebootAndRestoreByKind() leaves such a
        // refusal on the camera, and it would otherwise meet the next test's reboot.
        m_ipc->clearFaults();
    }
    void cleanup() { fx.tearDown(); }
    void cleanupTestCase()
    {
        // The streams are shut down while the simulators still exist; only then are the devices
        // taken away.
        StreamManager::uninit();
        m_ipc.reset();
        m_nvr.reset();
    }

    // Pressing a direction button starts the movement and releasing it stops it, so each half is
    // one request with the same Cmd and IsStop 0 or 1. The signals are emitted directly to keep
    // the two halves apart.
    void directionAndSpeed()
    {
        Preview *page = fx.makePage();
        Ui::Preview *ui = page->form();
        // Nothing is sent over a pane that does not play.
        emit ui->btn_ptz_2->pressed();
        emit ui->btn_ptz_2->released();
        // The log is read before any pane is marked as playing, so an empty result covers both the
        // press and the release.
        QVERIFY(m_ipc->requestsFor("frmPTZControl").isEmpty());

        playInSelectedPane(page, "CAM", 1);
        ui->horizontalSlider->setValue(7);
        emit ui->btn_ptz_2->pressed();
        emit ui->btn_ptz_2->released();
        const QJsonArray sent = m_ipc->requestsFor("frmPTZControl");
        QCOMPARE(sent.size(), 2);
        QCOMPARE(dataOf(sent.at(0)), (QJsonObject{{"Cmd", 21}, {"IsStop", 0}, {"Speed", 7}}));
        QCOMPARE(dataOf(sent.at(1)), (QJsonObject{{"Cmd", 21}, {"IsStop", 1}, {"Speed", 7}}));
        // The channel travels in the envelope, beside "Data" and not within it.
        QCOMPARE(bodyOf(sent.at(0)).value("Ch").toInt(), 1);

        // The speed stays within 1 to 10 and goes with the next command only.
        ui->horizontalSlider->setValue(10);
        // The slider already stands at the upper end, so the step has to leave it at 10; the same
        // is checked at 1 below.
        page->slot_speed_add();
        QCOMPARE(ui->horizontalSlider->value(), 10);
        ui->horizontalSlider->setValue(1);
        page->slot_speed_sub();
        QCOMPARE(ui->horizontalSlider->value(), 1);
        // Still the two requests from the press and release: moving the slider four times sent
        // nothing.
        QCOMPARE(m_ipc->requestsFor("frmPTZControl").size(), 2);
        emit ui->btn_magnify_add->pressed();
        // Only the press is emitted, so the newest request is the start, and it carries the speed
        // 1 left on the slider.
        QCOMPARE(dataOf(m_ipc->requestsFor("frmPTZControl").last()), (QJsonObject{{"Cmd", 11}, {"IsStop", 0}, {"Speed", 1}}));

        // A recorder's channel gets its own channel number.
        playInSelectedPane(page, "REC", 5);
        emit ui->btn_ptz_6->pressed();
        const QJsonArray rec = m_nvr->requestsFor("frmPTZControl");
        // Each simulator has its own log, so one entry here also shows that the command followed
        // the pane from the camera to the recorder.
        QCOMPARE(rec.size(), 1);
        QCOMPARE(bodyOf(rec.at(0)).value("Ch").toInt(), 5);
        QCOMPARE(dataOf(rec.at(0)).value("Cmd").toInt(), 24);
    }

    void presetsCruiseAndTracks()
    {
        HintSeam hints;
        Preview *page = fx.makePage();
        Ui::Preview *ui = page->form();
        playInSelectedPane(page, "CAM", 1);

        // The list counts presets from 1, so row 11 is preset 12, the Index expected in both
        // requests below.
        ui->comboBox_preset->setCurrentIndex(11);
        // Checked by hand, with no track running, so that the test can see the preset buttons
        // uncheck it.
        ui->btn_track_goto->setChecked(true);
        ui->btn_preset_add->click();
        ui->btn_preset_goto->click();
        const QJsonArray presets = m_ipc->requestsFor("frmPTZPreset");
        QCOMPARE(presets.size(), 2);
        // The store is the device's command 8, the recall 39.
        QCOMPARE(dataOf(presets.at(0)), (QJsonObject{{"Cmd", 8}, {"Index", 12}}));
        QCOMPARE(dataOf(presets.at(1)), (QJsonObject{{"Cmd", 39}, {"Index", 12}}));
        QVERIFY(!ui->btn_track_goto->isChecked());

        // Cruise 3: an accepted start checks the button and the camera cruises; the next
        // click stops the path that runs, whichever path is chosen by then.
        ui->comboBox_cruise->setCurrentIndex(2);
        // Row 2 is path 3. The simulator keeps its state by form and channel, so the store for
        // channel 1 shows Running 3 once the start is accepted.
        ui->btn_cruise_goto->click();
        QVERIFY(page->cruising());
        QVERIFY(ui->btn_cruise_goto->isChecked());
        QCOMPARE(m_ipc->store("frmPTZCruise", 1).value("Running").toInt(), 3);
        // Path 1 is chosen while path 3 runs. The stop must still name path 3, which the
        // CruisePath of the second request confirms.
        ui->comboBox_cruise->setCurrentIndex(0);
        ui->btn_cruise_goto->click();
        QVERIFY(!page->cruising());
        QVERIFY(!ui->btn_cruise_goto->isChecked());
        QVERIFY(!m_ipc->store("frmPTZCruise", 1).contains("Running"));
        QJsonArray cruise = m_ipc->requestsFor("frmPTZCruise");
        QCOMPARE(cruise.size(), 2);
        // Type 4 starts a cruise and Type 5 stops one.
        QCOMPARE(bodyOf(cruise.at(0)).value("Type").toInt(), 4);
        QCOMPARE(bodyOf(cruise.at(1)).value("Type").toInt(), 5);
        QCOMPARE(dataOf(cruise.at(1)).value("CruisePath").toInt(), 3);
        // A refused start leaves the button unchecked and the next click starts again.
        QVERIFY(m_ipc->setFault("frmPTZCruise", QJsonObject{{"result", 1}, {"count", 1}}));
        // The fault has a count of 1 and is used up by this click, which is why the next one is
        // accepted without clearing anything.
        ui->btn_cruise_goto->click();
        QVERIFY(!page->cruising());
        QVERIFY(!ui->btn_cruise_goto->isChecked());
        ui->btn_cruise_goto->click();
        QVERIFY(page->cruising());

        // Track 2: recording started, then a run stops the recording first.
        ui->comboBox_track->setCurrentIndex(1);
        // Row 1 is track 2. Starting the recording sends Run 1 and also unchecks the cruise
        // button.
        ui->btn_track_add->click();
        QVERIFY(page->trackRecording());
        QVERIFY(!ui->btn_cruise_goto->isChecked());
        QVERIFY(page->cruising()); // unchecked only: the flag stays
        // One click, two requests: Run 0 ends the recording, then a request of Type 1 runs the
        // track. With the Run 1 from before, the log holds three entries in that order.
        ui->btn_track_goto->click();
        QVERIFY(!page->trackRecording());
        QVERIFY(page->trackRunning());
        QVERIFY(ui->btn_track_goto->isChecked());
        const QJsonArray tracks = m_ipc->requestsFor("frmPTZTrack");
        QCOMPARE(tracks.size(), 3);
        QCOMPARE(bodyOf(tracks.at(0)).value("Type").toInt(), 0);
        QCOMPARE(dataOf(tracks.at(0)), (QJsonObject{{"TrackIndex", 2}, {"Run", 1}}));
        QCOMPARE(dataOf(tracks.at(1)), (QJsonObject{{"TrackIndex", 2}, {"Run", 0}}));
        QCOMPARE(bodyOf(tracks.at(2)).value("Type").toInt(), 1);
        QCOMPARE(dataOf(tracks.at(2)), (QJsonObject{{"TrackIndex", 2}}));
        ui->btn_track_goto->click();
        QVERIFY(!page->trackRunning());

        // Over a pane that stopped playing the running cruise is still stopped on its
        // camera; nothing else goes out and the toggles uncheck.
        page->grid()->currentWindow()->setPlaying(false);
        // The button is unchecked but the page still counts as cruising, so this click is a stop
        // and not a new start. It goes out although the pane no longer plays.
        ui->btn_cruise_goto->click();
        QVERIFY(!page->cruising());
        QVERIFY(!m_ipc->store("frmPTZCruise", 1).contains("Running"));
        // The count covers the camera's whole log, not one form, so any request caused by the
        // three clicks below would show.
        const int before = m_ipc->requestLog().size();
        ui->btn_cruise_goto->click();
        ui->btn_track_add->click();
        ui->btn_preset_goto->click();
        QVERIFY(!ui->btn_cruise_goto->isChecked());
        QVERIFY(!ui->btn_track_add->isChecked());
        QCOMPARE(m_ipc->requestLog().size(), before);
    }

    // A stop the device refuses leaves the button checked and tells the operator: the
    // camera may still cruise. The stop goes to the channel that cruises, not to the one
    // selected meanwhile.
    void cruiseStopRefused()
    {
        HintSeam hints;
        Preview *page = fx.makePage();
        Ui::Preview *ui = page->form();
        playInSelectedPane(page, "REC", 5);
        // Row 1 is path 2, the value expected in the recorder's store for channel 5.
        ui->comboBox_cruise->setCurrentIndex(1);
        ui->btn_cruise_goto->click();
        QVERIFY(page->cruising());
        QCOMPARE(m_nvr->store("frmPTZCruise", 5).value("Running").toInt(), 2);

        // The same pane now shows the camera while the recorder goes on cruising, which separates
        // the selected device from the cruising one.
        playInSelectedPane(page, "CAM", 1);
        // Set on the recorder because the stop goes there. The count of 1 matters: it lets the
        // second stop through, and init() clears the faults of the camera only.
        QVERIFY(m_nvr->setFault("frmPTZCruise", QJsonObject{{"result", 1}, {"count", 1}}));
        ui->btn_cruise_goto->click();
        QVERIFY(page->cruising());
        QVERIFY(ui->btn_cruise_goto->isChecked());
        QCOMPARE(hints.texts(), QStringList{translate("Hint.CruiseStopRefused")});
        // The refusal changed nothing on the device, so path 2 is still running and the checked
        // button tells the truth.
        QCOMPARE(m_nvr->store("frmPTZCruise", 5).value("Running").toInt(), 2);

        ui->btn_cruise_goto->click();
        QVERIFY(!page->cruising());
        QVERIFY(!ui->btn_cruise_goto->isChecked());
        QVERIFY(!m_nvr->store("frmPTZCruise", 5).contains("Running"));
        QVERIFY(m_ipc->requestsFor("frmPTZCruise").isEmpty());
        // Still the one hint from the refusal: the accepted stop adds none.
        QCOMPARE(hints.count(), 1);
    }

    void cruiseEditor()
    {
        auto *dialog = new CruiseSet(nullptr, "CAM", 1, 4);
        // The dialog deletes itself once closed. The guarded pointer turns null then, which the
        // end of the test waits for.
        QPointer<CruiseSet> guard(dialog);
        QTableWidget *table = dialog->findChild<QTableWidget *>("tableWidget");
        auto *preset = dialog->findChild<QComboBox *>("comboBox_preset");
        QCOMPARE(preset->currentText(), QStringLiteral("1"));
        QCOMPARE(dialog->findChild<QComboBox *>("comboBox_speed")->count(), 7);
        dialog->show();
        QCOMPARE(table->rowCount(), 0);
        for (int p = 1; p <= 3; ++p) {
            // Rows 9, 19 and 29 are the presets 10, 20 and 30, as the list begins at 1. Distinct
            // values let the deletion below show which point went.
            preset->setCurrentIndex(p * 10 - 1);
            dialog->findChild<QPushButton *>("btn_save")->click();
        }
        QCOMPARE(table->rowCount(), 3);
        // Column 1 holds the preset number, so the second row reads 20.
        QCOMPARE(table->item(1, 1)->text(), QStringLiteral("20"));
        // The selected point goes, not the last one.
        table->selectRow(0);
        dialog->findChild<QPushButton *>("btn_delete")->click();
        QCOMPARE(table->rowCount(), 2);
        QCOMPARE(table->item(0, 1)->text(), QStringLiteral("20"));
        QCOMPARE(table->item(1, 1)->text(), QStringLiteral("30"));
        // At most 16 points: the 17th save sends nothing.
        for (int n = 0; n < 20; ++n)
            dialog->findChild<QPushButton *>("btn_save")->click();
        // Two points were left, so of the 20 clicks the first 14 fill the table to 16 and the
        // remaining 6 are ignored.
        QCOMPARE(table->rowCount(), CruiseSet::kMaxPoints);
        int adds = 0;
        // Adding a point is Type 1. Other cruise requests, such as the deletion, share the form
        // and must not be counted.
        for (const QJsonValue &r : m_ipc->requestsFor("frmPTZCruise"))
            adds += bodyOf(r).value("Type").toInt() == 1 ? 1 : 0;
        // Three points before the deletion and 14 after it make 17 requests, though the table
        // never holds more than 16.
        QCOMPARE(adds, 3 + 14);
        dialog->close();
        QTRY_VERIFY(guard.isNull());
    }

    void rebootAndRestoreByKind()
    {
        HintSeam hints;
        Preview *page = fx.makePage();
        // Sets the node the device slots act on without a click in the tree. The node is looked up
        // at each call, so no pointer is kept over a change of the tree.
        auto select = [&](const QString &serial) {
            page->setSelectedNode(TreeModel::nodeOf(g_treeModel->findDeviceIndex(serial)));
        };
        select("CAM");
        // The slot asks for confirmation while it runs, so the answer has to be queued beforehand:
        // 0 declines and 1 agrees.
        hints.queueAnswer(0); // declined
        page->slot_reboot_device();
        QVERIFY(m_ipc->requestsFor("frmDeviceReboot").isEmpty());
        hints.queueAnswer(1);
        page->slot_reboot_device();
        QJsonArray sent = m_ipc->requestsFor("frmDeviceReboot");
        QCOMPARE(sent.size(), 1);
        // The whole body is compared, so an extra or missing key fails too. A camera's reboot
        // carries Dev, a recorder's must not.
        QCOMPARE(bodyOf(sent.at(0)), (QJsonObject{{"Type", 0}, {"Dev", 1}, {"Ch", 1}, {"Data", QJsonObject()}}));
        QCOMPARE(hints.texts().last(), translate("Hint.RebootAccepted"));

        select("REC");
        hints.queueAnswer(1);
        page->slot_reboot_device();
        sent = m_nvr->requestsFor("frmDeviceReboot");
        QCOMPARE(sent.size(), 1);
        QVERIFY(!bodyOf(sent.at(0)).contains("Dev"));
        hints.queueAnswer(1);
        page->slot_restore_factory();
        sent = m_nvr->requestsFor("frmSysConfigRestore");
        QCOMPARE(sent.size(), 1);
        QCOMPARE(bodyOf(sent.at(0)).value("Type").toInt(), 0);
        // A recorder's restore has eight parts, each switched on with 1; the loop below checks the
        // values whatever their keys.
        QCOMPARE(dataOf(sent.at(0)).size(), 8);
        for (const QJsonValue &v : dataOf(sent.at(0)))
            QCOMPARE(v.toInt(), 1);
        // The two kinds use different forms, and the recorder must not get the camera's.
        QVERIFY(m_nvr->requestsFor("frmParaSysRestore").isEmpty());

        select("CAM");
        hints.queueAnswer(1);
        page->slot_restore_factory();
        sent = m_ipc->requestsFor("frmParaSysRestore");
        QCOMPARE(sent.size(), 1);
        QCOMPARE(bodyOf(sent.at(0)).value("Type").toInt(), 1);
        // QJsonObject returns its keys sorted, so the expected list has to be in alphabetical
        // order.
        QCOMPARE(dataOf(sent.at(0)).keys(), (QStringList{"Account", "Alarm", "Network", "OtherCfg"}));

        // Each device's answer is shown: a refusal says so.
        QVERIFY(m_ipc->setFault("frmDeviceReboot", QJsonObject{{"result", 1}}));
        hints.queueAnswer(1);
        page->slot_reboot_device();
        QCOMPARE(hints.texts().last(), translate("Hint.RebootRefused"));

        // An offline device gets nothing.
        fx.tree.updateDevice("CAM", [](DeviceInfo &i) { i.isOnline = false; });
        // Earlier reboots are in the log already, so the check is that the number stays the same
        // and not that it is zero.
        const int before = m_ipc->requestsFor("frmDeviceReboot").size();
        hints.queueAnswer(1);
        page->slot_reboot_device();
        QCOMPARE(m_ipc->requestsFor("frmDeviceReboot").size(), before);
    }

    void deleteGroupAndDevice()
    {
        Preview *page = fx.makePage();
        // The arguments are serial, channel and pane. The page files them as "serial-channel" with
        // the pane as value, so the camera's entry becomes "CAM-1" with 0. No stream is needed for
        // this bookkeeping.
        page->slot_open_success("REC", 1, 1);
        page->slot_open_success("REC", 2, 4);
        page->slot_open_success("CAM", 1, 0);
        // Attached after the opens, so it counts only the closes caused by the deletion.
        QSignalSpy closeOnly(page, &Preview::sig_close_realtime_only);
        page->setSelectedNode(TreeModel::nodeOf(g_treeModel->findDeviceIndex("REC")));
        page->slot_delete_device();
        // One close for each of the recorder's two open channels; the camera's channel stays open.
        QCOMPARE(closeOnly.size(), 2);
        QVERIFY(!fx.tree.registry->findDevice("REC"));
        QVERIFY(!g_treeModel->findDeviceIndex("REC").isValid());
        QCOMPARE(page->openChannels(), (QMap<QString, int>{{"CAM-1", 0}}));

        page->setSelectedNode(TreeModel::nodeOf(g_treeModel->findGroupIndex(QModelIndex(), "Default")));
        page->slot_delete_group();
        // Deleting a group closes the channels of its devices as well and takes the devices out of
        // the registry.
        QVERIFY(page->openChannels().isEmpty());
        QVERIFY(!fx.tree.registry->findDevice("CAM"));
        // "Default" itself cannot go; it is emptied.
        QCOMPARE(TreeFixture::devicesOf("Default"), QStringList());
    }

    void nameDialog()
    {
        HintSeam hints;
        // The dialog works on the shared tree and registry, so no page is made here. Its second
        // argument picks the task: 0 adds a group, 1 renames a group, 2 renames a device.
        fx.tree.build();
        // A new group.
        auto *add = new AddGroup(nullptr, 0, QString(), nullptr);
        add->findChild<QLineEdit *>("edit_name")->setText("Lobby");
        add->slot_confirm();
        QVERIFY(g_treeModel->findGroupIndex(QModelIndex(), "Lobby").isValid());
        QCOMPARE(hints.count(), 0);
        // The same name again is refused with the message; the tree stays.
        add = new AddGroup(nullptr, 0, QString(), nullptr);
        add->findChild<QLineEdit *>("edit_name")->setText("Lobby");
        add->slot_confirm();
        QCOMPARE(hints.texts(), QStringList{translate("Hint.GroupExist")});
        // Counted in the text picture of the tree, where a second group of that name would give 2.
        QCOMPARE(TreeFixture::picture().count("Lobby"), 1);
        // Rename a group: the old name is selected for editing.
        add = new AddGroup(nullptr, 1, "Lobby", nullptr);
        QCOMPARE(add->findChild<QLineEdit *>("edit_name")->selectedText(), QStringLiteral("Lobby"));
        add->findChild<QLineEdit *>("edit_name")->setText("Hall");
        add->slot_confirm();
        QVERIFY(g_treeModel->findGroupIndex(QModelIndex(), "Hall").isValid());
        // Rename a device: only its name changes.
        const DeviceInfo cam = fx.tree.registry->findDevice("CAM")->deviceInfo();
        add = new AddGroup(nullptr, 2, "Default", &cam);
        add->findChild<QLineEdit *>("edit_name")->setText("Gate camera");
        add->slot_confirm();
        const DeviceInfo renamed = fx.tree.registry->findDevice("CAM")->deviceInfo();
        QCOMPARE(renamed.deviceName, QStringLiteral("Gate camera"));
        QCOMPARE(renamed.ip, cam.ip);
        // The new name has to reach the tree node as well as the registry record.
        QCOMPARE(g_treeModel->findDeviceIndex("CAM").data().toString(), QStringLiteral("Gate camera"));
        QCOMPARE(fx.tree.registry->groupNameOf("CAM"), QStringLiteral("Default"));
        // Cancel calls nothing.
        add = new AddGroup(nullptr, 0, QString(), nullptr);
        add->findChild<QLineEdit *>("edit_name")->setText("Never");
        add->slot_cancel();
        QVERIFY(!g_treeModel->findGroupIndex(QModelIndex(), "Never").isValid());
        // Still the one hint from the duplicate name: neither the renames nor the cancel raised
        // another.
        QCOMPARE(hints.count(), 1);
    }

    void searchDialogKeepsFirstAnswerOfEachDevice()
    {
        auto *dialog = new SearchHint(nullptr);
        QPointer<SearchHint> guard(dialog);
        QSignalSpy stopped(dialog, &SearchHint::sig_search_stop);
        QCOMPARE(dialog->findChild<QLabel *>("label_time")->text(), QStringLiteral("10"));
        // The search reports through a static function, and the dialog is passed as its context
        // pointer.
        SearchHint::onSearchResult(found("a1", "192.168.1.20"), dialog);
        SearchHint::onSearchResult(found("b2", "192.168.1.21"), dialog);
        SearchHint::onSearchResult(found("a1", "192.168.1.99"), dialog);
        // The same device answering with its serial in upper case is no new device.
        SearchHint::onSearchResult(found("A1", "192.168.1.98"), dialog);
        SearchHint::onSearchResult(found("B2", "192.168.1.97"), dialog);
        // Without a dialog as context the answer is dropped, so "c3" is missing from the list
        // below.
        SearchHint::onSearchResult(found("c3", "192.168.1.22"), nullptr);
        // Runs the countdown by hand, so the test need not wait for the real seconds.
        for (int i = 0; i < SearchHint::kSeconds; ++i)
            dialog->slot_timeout();
        QCOMPARE(stopped.size(), 1);
        const auto list = stopped.first().first().value<QList<OrvexClient_SearchDeviceInfo>>();
        // Five answers reached the dialog, but they come from two devices: "a1" answered three
        // times and "b2" twice.
        QCOMPARE(list.size(), 2);
        // The first answer wins, so the address ends in 20 and not in 99 or 98. The serial also
        // keeps the spelling that came first, "b2".
        QCOMPARE(list.at(0).ip, QStringLiteral("192.168.1.20"));
        QCOMPARE(list.at(1).serialNo, QStringLiteral("b2"));
        QTRY_VERIFY(guard.isNull());

        // Closed early: nothing is handed on.
        dialog = new SearchHint(nullptr);
        guard = dialog;
        QSignalSpy early(dialog, &SearchHint::sig_search_stop);
        dialog->close();
        QTRY_VERIFY(guard.isNull());
        // Checked only after the dialog is gone, so a signal sent during its destruction would be
        // counted too.
        QCOMPARE(early.size(), 0);
    }

    void addFoundDevices()
    {
        fx.tree.build();
        // The password for found devices comes from this file in the program folder, so it is
        // written before the dialog starts adding.
        QVERIFY(fx.tree.base.dir->writeFile("config/defaults.ini", "[Device]\nfoundDevicePassword=site-secret\n"));
        // Three cases: no user but a reported password, a serial that is already registered, and a
        // user without a password.
        const QList<OrvexClient_SearchDeviceInfo> list = {found("new1", "192.168.1.31", "", "reported"),
                                                          found("CAM", "192.168.1.32", "admin", "x"),
                                                          found("new3", "192.168.1.33", "op", "")};
        auto *dialog = new AddDeviceHint(list, nullptr);
        QSignalSpy added(dialog, &AddDeviceHint::sig_added);
        dialog->show();
        // The adding runs from the event loop, hence the wait; the registry is read only after the
        // dialog has reported.
        QTRY_COMPARE(added.size(), 1);
        const DeviceInfo one = fx.tree.registry->findDevice("new1")->deviceInfo();
        // An empty user is stored as the literal text "(null)", and the password then comes from
        // the settings file, not from the answer.
        QCOMPARE(one.userName, QStringLiteral("(null)"));
        QCOMPARE(one.passWord, QStringLiteral("site-secret"));
        const DeviceInfo three = fx.tree.registry->findDevice("new3")->deviceInfo();
        QCOMPARE(three.userName, QStringLiteral("op"));
        // A reported user keeps the password of the answer, even an empty one; the configured
        // password is not filled in.
        QCOMPARE(three.passWord, QString());
        QCOMPARE(fx.tree.registry->groupNameOf("new1"), QStringLiteral("Default"));
        // Added from the last to the first; the registered serial is skipped.
        const QModelIndex group = g_treeModel->findGroupIndex(QModelIndex(), "Default");
        QVERIFY(g_treeModel->findDeviceIndex(group, "new1").isValid());
        QVERIFY(g_treeModel->findDeviceIndex(group, "new3").isValid());
        // "CAM" and "REC" from init() plus the two new devices.
        QCOMPARE(g_treeModel->rowCount(group), 4);

        // An empty list closes and reports at once.
        auto *empty = new AddDeviceHint({}, nullptr);
        QSignalSpy none(empty, &AddDeviceHint::sig_added);
        // The spy is attached after the constructor and still sees the signal, so the report comes
        // later, from the event loop.
        QTRY_COMPARE(none.size(), 1);
    }

    void addressChangeOfEmptyList()
    {
        auto *dialog = new ModifyIPHint({}, nullptr);
        QSignalSpy done(dialog, &ModifyIPHint::sig_add_device);
        // With nothing to change the dialog still reports, and hands on an empty list, so whoever
        // waits for the signal can continue.
        QTRY_COMPARE(done.size(), 1);
        QVERIFY(done.first().first().value<QList<OrvexClient_SearchDeviceInfo>>().isEmpty());
    }

    // A LAN search that found nothing says so, and has nothing to add.
    void emptySearchSaysSo()
    {
        Preview *page = fx.makePage();
        HintSeam hints;
        page->slot_search_stop({});
        QCOMPARE(hints.texts(), QStringList{translate("Hint.NoDeviceFound")});
        // The add dialog would be a child of the page; none may exist after an empty result.
        QVERIFY(page->findChildren<AddDeviceHint *>().isEmpty());
    }

    void gatewayFromRouteTable_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("gateway");
        // The column line that begins each table. The last row consists of it alone and must yield
        // no gateway.
        const QString head = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
        QTest::newRow("default route") << head + "eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                                                 "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                                       << "192.168.1.1";
        // Addresses are hexadecimal with the bytes reversed: 0100000A reads from the end as 0A 00
        // 00 01, or 10.0.0.1. The first line has a nonzero destination and must be passed over.
        QTest::newRow("network route first") << head + "eth0\t0000000A\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0\n"
                                                       "eth0\t00000000\t0100000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                                             << "10.0.0.1";
        // A destination of zero alone is not enough: this route has no gateway address, so the
        // result is empty.
        QTest::newRow("default without gateway") << head + "tun0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"
                                                 << "";
        QTest::newRow("no default") << head << "";
    }
    // Runs once for each row above; the names fetched must match the columns declared there.
    void gatewayFromRouteTable()
    {
        QFETCH(QString, table);
        QFETCH(QString, gateway);
        QCOMPARE(defaultGatewayFromRouteTable(table), gateway);
    }

    void maintenanceForms()
    {
        // The argument tells a camera from a recorder: true gives the form with Dev, as the reboot
        // test sees it in the log.
        const QJsonObject cam = QJsonDocument::fromJson(MaintenanceCommand::reboot(true).json.toUtf8()).object();
        QCOMPARE(cam.value("Dev").toInt(), 1);
        QCOMPARE(MaintenanceCommand::restore(false).form, QStringLiteral("frmSysConfigRestore"));
        // Accepted needs both a call that returned 0 and an answer whose Result is 0. The lines
        // below break one condition at a time, and then send an answer that is no JSON.
        QVERIFY(MaintenanceCommand::accepted(0, R"({"Result": 0})"));
        QVERIFY(!MaintenanceCommand::accepted(0, R"({"Result": 3})"));
        QVERIFY(!MaintenanceCommand::accepted(1, R"({"Result": 0})"));
        QVERIFY(!MaintenanceCommand::accepted(0, "not json"));
    }
};

// Supplies main() and runs the private slots as tests. The moc output is included below because
// the Q_OBJECT class is declared in a source file, not a header.
QTEST_MAIN(TestPreviewDevices)
#include "tst_previewdevices.moc"
