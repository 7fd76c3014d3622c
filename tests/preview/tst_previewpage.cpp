// The preview page over devices the test registers: the layout growth of "open all",
// the patrol's cycles on the clock seam, the state restored from the config group
// "Preview", opening by double click and the bookkeeping of opens and closes.
#include "DeviceBase.h"
#include "DeviceRegistry.h"
#include "DeviceTree.h"
#include "FakeClock.h"
#include "PageFixture.h"
#include "TimeWorker.h"
#include "TreeView.h"
#include "VideoWindow.h"
#include "ui_Preview.h"

#include <QTimer>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {

// Single-letter devices "A", "B", ... in the group "Default": a letter alone is a
// camera, a letter followed by a number a recorder with that many channels ("R6");
// offline ones named in lower case.
bool addCameras(TreeFixture &tree, const QString &names)
{
    for (int i = 0; i < names.size(); ++i) {
        const QChar c = names.at(i);
        const QString serial = c.toUpper();
        int digits = 0;
        while (i + 1 + digits < names.size() && names.at(i + 1 + digits).isDigit())
            ++digits;
        const DeviceInfo info = digits == 0
            ? TreeFixture::camera(serial, serial, c.isUpper())
            : TreeFixture::recorder(serial, serial, names.mid(i + 1, digits).toInt(), c.isUpper());
        i += digits;
        if (!tree.addDevice(QStringLiteral("Default"), info))
            return false;
    }
    return true;
}

// The channels of the current patrol cycle in pane order, "" for a pane left empty
// when fewer than the page's panes were opened: a camera by its serial, a recorder's
// channel by serial and number ("R3").
QString cycle(const Preview &page)
{
    QMap<int, QString> byPane;
    const QMap<QString, int> panes = page.patrolChannels();
    for (auto it = panes.cbegin(); it != panes.cend(); ++it) {
        const QString serial = it.key().section(QLatin1Char('-'), 0, 0);
        const auto *device = static_cast<TREE_PARSE_Device *>(TreeModel::nodeOf(g_treeModel->findDeviceIndex(serial)));
        const bool camera = device && isIpcType(device->deviceInfo.deviceType);
        byPane.insert(it.value(), camera ? serial : serial + it.key().section(QLatin1Char('-'), 1, 1));
    }
    return QStringList(byPane.values()).join(QLatin1Char(','));
}

// Threads of this process named as the patrol names its timer thread.
int patrolThreads()
{
    int n = 0;
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "PreviewPatrol")
            ++n;
    }
    return n;
}

} // namespace

class TestPreviewPage : public QObject
{
    Q_OBJECT

    PageFixture fx;

private slots:
    void initTestCase()
    {
        g_loginMode = LoginModeLocal;
        PageFixture::initStreams();
    }
    void init()
    {
        fx.setUp();
        QVERIFY(fx.tree.registry->addGroup(QStringLiteral("Default")));
    }
    void cleanup() { fx.tearDown(); }
    void cleanupTestCase() { StreamManager::uninit(); }

    void layoutGrowth_data()
    {
        QTest::addColumn<int>("cameras");
        QTest::addColumn<int>("alreadyOpen");
        QTest::addColumn<int>("expectedSplit");
        QTest::addColumn<int>("expectedOpens");
        QTest::newRow("3 cameras at 1 pane") << 3 << 0 << 4 << 3;
        QTest::newRow("70 cameras") << 70 << 0 << 64 << 64;
        QTest::newRow("64 open, one more") << 1 << 64 << 64 << 0;
        QTest::newRow("fits the page") << 1 << 0 << 1 << 1;
        // A count that fills a layout exactly takes that layout, not the next one.
        QTest::newRow("4 fill 4 panes") << 4 << 0 << 4 << 4;
        QTest::newRow("2 open and 7 more fill 9") << 7 << 2 << 9 << 7;
    }
    void layoutGrowth()
    {
        QFETCH(int, cameras);
        QFETCH(int, alreadyOpen);
        QFETCH(int, expectedSplit);
        QFETCH(int, expectedOpens);
        for (int i = 0; i < cameras; ++i)
            QVERIFY(fx.tree.addDevice("Default", TreeFixture::camera(QStringLiteral("CAM%1").arg(i, 2, 10, QLatin1Char('0')),
                                                                     QStringLiteral("Cam %1").arg(i))));
        PageFixture::setConfig("layout", "1");
        Preview *page = fx.makePage();
        QCOMPARE(page->split(), 1);
        for (int i = 0; i < alreadyOpen; ++i)
            page->slot_open_success(QStringLiteral("ELSEWHERE%1").arg(i), 1, i);
        page->setSelectedNode(TreeModel::nodeOf(g_treeModel->findGroupIndex(QModelIndex(), "Default")));
        page->slot_all_open_preview();
        QCOMPARE(page->split(), expectedSplit);
        QCOMPARE(fx.takeRequests().size(), expectedOpens);
        QCOMPARE(PageFixture::config("layout"), QString::number(expectedSplit == 1 ? 1 : expectedSplit));
    }

    void patrolCycles_data()
    {
        QTest::addColumn<QString>("cameras");
        QTest::addColumn<int>("split");
        QTest::addColumn<QStringList>("cycles");
        QTest::newRow("6 on 4 panes") << "ABCDEF" << 4 << QStringList{"A,B,C,D", "E,F,A,B", "C,D,E,F", "A,B,C,D"};
        QTest::newRow("7 on 4 panes") << "ABCDEFG" << 4 << QStringList{"A,B,C,D", "E,F,G", "A,B,C,D"};
        QTest::newRow("3 on 4 panes") << "ABC" << 4 << QStringList{"A,B,C", "A,B,C"};
        QTest::newRow("offline skipped") << "AbCdEF" << 4 << QStringList{"A,C,E,F", "A,C,E,F"};
        QTest::newRow("one pane") << "ABC" << 1 << QStringList{"A", "B", "C", "", "A"};
        // A cycle that ends inside a recorder goes on with its next channel.
        QTest::newRow("recorder wider than the page")
            << "AR6" << 4 << QStringList{"A,R1,R2,R3", "R4,R5,R6", "A,R1,R2,R3"};
        QTest::newRow("recorder across three cycles")
            << "AR7" << 3 << QStringList{"A,R1,R2", "R3,R4,R5", "R6,R7", "A,R1,R2"};
    }
    void patrolCycles()
    {
        QFETCH(QString, cameras);
        QFETCH(int, split);
        QFETCH(QStringList, cycles);
        ScopedFakeClock clock;
        g_patrolIntervalSec = 20;
        QVERIFY(addCameras(fx.tree, cameras));
        PageFixture::setConfig("layout", QString::number(split));
        Preview *page = fx.makePage();
        QSignalSpy starts(page, &Preview::sig_start);
        page->slot_click_round();
        QVERIFY(page->patrolling());
        QCOMPARE(PageFixture::config("rounding"), QStringLiteral("1"));
        QCOMPARE(cycle(*page), cycles.first());
        for (int n = 1; n < cycles.size(); ++n) {
            // The worker arms its tick when the cycle starts; nothing happens before the
            // interval is up.
            QTest::qWait(200);
            clock->advance(19000);
            QTest::qWait(3 * TimeWorker::kCheckMs);
            QCOMPARE(starts.count(), n);
            clock->advance(1000);
            QTRY_COMPARE(starts.count(), n + 1);
            QCOMPARE(cycle(*page), cycles.at(n));
        }
        page->slot_click_round();
        QVERIFY(!page->patrolling());
        QCOMPARE(PageFixture::config("rounding"), QStringLiteral("0"));
        // A stopped patrol ticks no more.
        clock->advance(60000);
        QTest::qWait(3 * TimeWorker::kCheckMs);
        QCOMPARE(starts.count(), cycles.size());
    }

    void stopAllEndsPatrol()
    {
        QVERIFY(addCameras(fx.tree, "AB"));
        Preview *page = fx.makePage();
        page->slot_click_round();
        QVERIFY(page->patrolling());
        page->form()->btn_stop->click();
        QVERIFY(!page->patrolling());
        QCOMPARE(PageFixture::config("rounding"), QStringLiteral("0"));
        QCOMPARE(page->form()->btn_round->toolTip(), translate("Preview.StartPatrol"));
        QVERIFY(page->openChannels().isEmpty());
    }

    // Starting a patrol lets events in to paint its label; a click that arrives then
    // ends the patrol just started, and neither starts a second one nor leaves its
    // timer thread behind.
    void clickWhileThePatrolStarts_data()
    {
        QTest::addColumn<QString>("second");
        QTest::newRow("patrol button again") << "btn_round";
        QTest::newRow("stop all") << "btn_stop";
    }
    void clickWhileThePatrolStarts()
    {
        QFETCH(QString, second);
        QVERIFY(addCameras(fx.tree, "AB"));
        Preview *page = fx.makePage();
        QSignalSpy cycles(page, &Preview::sig_start);
        auto *secondButton = page->findChild<QAbstractButton *>(second);
        QVERIFY(secondButton);
        QMetaObject::invokeMethod(secondButton, "click", Qt::QueuedConnection);
        page->form()->btn_round->click();
        QCoreApplication::processEvents();
        QVERIFY(!page->patrolling());
        QCOMPARE(cycles.count(), 0);
        QVERIFY(page->openChannels().isEmpty());
        QCOMPARE(PageFixture::config("rounding"), QStringLiteral("0"));
        QCOMPARE(page->form()->btn_round->toolTip(), translate("Preview.StartPatrol"));
        QTRY_COMPARE_WITH_TIMEOUT(patrolThreads(), 0, 10000);
        // The next click starts one patrol again.
        page->form()->btn_round->click();
        QVERIFY(page->patrolling());
        QCOMPARE(cycles.count(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(patrolThreads(), 1, 10000);
        page->form()->btn_round->click();
        QVERIFY(!page->patrolling());
        QTRY_COMPARE_WITH_TIMEOUT(patrolThreads(), 0, 10000);
    }

    void restoreSavedChannels()
    {
        QVERIFY(fx.tree.addDevice("Default", TreeFixture::camera("CAM", "Cam")));
        QVERIFY(fx.tree.addDevice("Default", TreeFixture::camera("AB-CD", "Dashed")));
        QVERIFY(fx.tree.addDevice("Default", TreeFixture::camera("OFF", "Off", false)));
        QVERIFY(fx.tree.addDevice("Default", TreeFixture::recorder("NVR", "Rec", 4)));
        PageFixture::setConfig("layout", "16");
        PageFixture::setConfig("rounding", "0");
        PageFixture::setConfig("NVR-3", "7");
        PageFixture::setConfig("NVR-1", "0");
        PageFixture::setConfig("CAM-1", "2");
        PageFixture::setConfig("AB-CD-1", "5");
        PageFixture::setConfig("GONE-1", "1");
        PageFixture::setConfig("NVR-9", "9");
        PageFixture::setConfig("OFF-1", "3");
        Preview *page = fx.makePage();
        QCOMPARE(page->split(), 16);
        QCOMPARE(page->grid()->split(), 16);
        // Nothing before the restore delay.
        QTest::qWait(200);
        QVERIFY(fx.takeRequests().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(fx.requests->size() >= 4, Preview::kRestoreDelayMs + 3000);
        // Key order; a serial holding "-" is read whole.
        QCOMPARE(fx.takeRequests(), (QStringList{"AB-CD-1@5", "CAM-1@2", "NVR-1@0", "NVR-3@7"}));
        const QMap<QString, int> stored = ClientDb::configIntMap("Preview");
        QVERIFY(!stored.contains("GONE-1"));
        QVERIFY(!stored.contains("NVR-9")); // the recorder has four channels
        QCOMPARE(stored.value("OFF-1", -1), 3); // offline: stays saved
        QCOMPARE(page->waitingChannels().value("OFF-1", -1), 3);
        QCOMPARE(stored.value("layout"), 16);

        // The device comes online: its channel opens in its pane.
        fx.tree.updateDevice("OFF", [](DeviceInfo &info) { info.isOnline = true; });
        QTRY_VERIFY_WITH_TIMEOUT(fx.requested().contains("OFF-1@3"), Preview::kWaitingCheckMs * 4);
    }

    // A saved channel of a device that is online but gives no stream (these devices
    // have no address) is tried again in its pane after the retry time; a pane the
    // operator filled meanwhile is left alone.
    void failedStreamOfOnlineDeviceIsTriedAgain()
    {
        ScopedFakeClock clock;
        QVERIFY(addCameras(fx.tree, "AB"));
        PageFixture::setConfig("A-1", "2");
        Preview *page = fx.makePage();
        page->restoreChannels();
        QCOMPARE(fx.takeRequests(), QStringList{"A-1@2"});
        QTRY_COMPARE_WITH_TIMEOUT(page->waitingChannels(), (QMap<QString, int>{{"A-1", 2}}), 20000);
        QCOMPARE(PageFixture::config("A-1"), QStringLiteral("2"));
        // Not before the retry time: the page looks twice and leaves it waiting.
        QSignalSpy checks(page->findChild<QTimer *>("timer_waiting_channels"), &QTimer::timeout);
        QTRY_VERIFY_WITH_TIMEOUT(checks.count() >= 2, 20000);
        QVERIFY(fx.takeRequests().isEmpty());
        clock->advance(Preview::kStreamRetryMs);
        QTRY_VERIFY_WITH_TIMEOUT(fx.requested().contains("A-1@2"), 20000);
        fx.takeRequests();

        // It fails again and waits again; now the operator plays another camera there.
        QTRY_VERIFY_WITH_TIMEOUT(page->waitingChannels().contains("A-1"), 20000);
        VideoWindow *pane = page->grid()->window(2);
        pane->setSerial("B");
        pane->setChannel(1);
        pane->setPlaying(true);
        clock->advance(Preview::kStreamRetryMs);
        checks.clear();
        QTRY_VERIFY_WITH_TIMEOUT(checks.count() >= 2, 20000);
        QVERIFY(fx.takeRequests().isEmpty());
        QVERIFY(page->waitingChannels().contains("A-1"));
        pane->setPlaying(false);
    }

    // The device page deletes devices on its own threads: the page's look-ups of a saved
    // channel's device hold the device they found.
    void deviceDeletedWhileChannelIsHandled()
    {
        QVERIFY(addCameras(fx.tree, "f"));
        const std::shared_ptr<DeviceBase> device = fx.tree.registry->findDevice("F");
        Preview *page = fx.makePage();
        std::atomic<bool> stop{false};
        DeviceRegistry *registry = fx.tree.registry;
        std::thread flipper([&] {
            while (!stop.load()) {
                registry->markDeviceRemoved("F");
                registry->insertDevice("F", device);
            }
        });
        for (int n = 0; n < 400; ++n) {
            PageFixture::setConfig("F-1", "3");
            page->restoreChannels();
            page->slot_open_fail("F", 1, 3);
        }
        stop = true;
        flipper.join();
        fx.tree.registry->insertDevice("F", device);
    }

    void restoreResumesPatrol()
    {
        QVERIFY(addCameras(fx.tree, "AB"));
        PageFixture::setConfig("rounding", "1");
        PageFixture::setConfig("A-1", "4");
        Preview *page = fx.makePage();
        QTRY_VERIFY_WITH_TIMEOUT(page->patrolling(), Preview::kRestoreDelayMs + 3000);
        QCOMPARE(cycle(*page), QStringLiteral("A,B"));
        // The saved key is neither opened nor deleted.
        QVERIFY(!fx.takeRequests().contains("A-1@4"));
        QCOMPARE(ClientDb::configIntMap("Preview").value("A-1", -1), 4);
    }

    // The restore sets the patrol going; one the operator started in the page's first
    // seconds goes on, whether or not a patrol was saved.
    void restoreKeepsThePatrolTheOperatorStarted_data()
    {
        QTest::addColumn<QString>("savedRounding");
        QTest::newRow("patrol saved") << "1";
        QTest::newRow("no patrol saved") << "0";
    }
    void restoreKeepsThePatrolTheOperatorStarted()
    {
        QFETCH(QString, savedRounding);
        QVERIFY(addCameras(fx.tree, "AB"));
        PageFixture::setConfig("rounding", savedRounding);
        Preview *page = fx.makePage();
        QSignalSpy cycles(page, &Preview::sig_start);
        page->form()->btn_round->click();
        QVERIFY(page->patrolling());
        page->restoreChannels();
        QVERIFY(page->patrolling());
        // Its cycle goes on: no second start.
        QCOMPARE(cycles.count(), 1);
        QCOMPARE(PageFixture::config("rounding"), QStringLiteral("1"));
        QCOMPARE(page->form()->btn_round->toolTip(), translate("Preview.StopPatrol"));
    }

    void layoutFromConfig_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("split");
        QTest::newRow("16") << "16" << 16;
        QTest::newRow("0") << "0" << 9;
        QTest::newRow("negative") << "-4" << 9;
        QTest::newRow("text") << "many" << 9;
    }
    void layoutFromConfig()
    {
        QFETCH(QString, stored);
        QFETCH(int, split);
        QVERIFY(addCameras(fx.tree, "A"));
        PageFixture::setConfig("layout", stored);
        QCOMPARE(fx.makePage()->split(), split);
    }

    void doubleClickOpensAndBookkeeping()
    {
        QVERIFY(fx.tree.addDevice("Default", TreeFixture::recorder("S", "Rec", 4)));
        QVERIFY(addCameras(fx.tree, "Cd"));
        Preview *page = fx.makePage();
        const QModelIndex ch3 = findTreeIndex("S", 3);
        QVERIFY(ch3.isValid());
        // The grid takes the first free pane of its page and selects it.
        page->grid()->selectWindow(5);
        page->slot_doubleClicked(ch3);
        QCOMPARE(fx.takeRequests(), QStringList{"S-3@0"});
        QCOMPARE(page->grid()->currentWindow()->index(), 0);
        // Offline camera and the recorder's own node open nothing.
        page->slot_doubleClicked(findTreeIndex("D", 1));
        page->slot_doubleClicked(g_treeModel->findDeviceIndex("S"));
        QVERIFY(fx.takeRequests().isEmpty());

        // The grid reports the open: map, tree mark and config row.
        page->slot_open_success("S", 3, 2);
        QCOMPARE(page->openChannels(), (QMap<QString, int>{{"S-3", 2}}));
        QVERIFY(static_cast<TREE_PARSE_Channel *>(TreeModel::nodeOf(findTreeIndex("S", 3)))->previewing);
        QCOMPARE(PageFixture::config("S-3"), QStringLiteral("2"));

        // A swap moves the map entry and the row.
        page->slot_changed_preview_index(6, PARSE_ChId{"S", 3}, 2, PARSE_ChId{"X", 1});
        QCOMPARE(page->openChannels().value("S-3"), 6);
        QCOMPARE(PageFixture::config("S-3"), QStringLiteral("6"));

        // The close report removes all three.
        page->slot_device_close_realtime("S", 3);
        QVERIFY(page->openChannels().isEmpty());
        QVERIFY(!static_cast<TREE_PARSE_Channel *>(TreeModel::nodeOf(findTreeIndex("S", 3)))->previewing);
        QVERIFY(PageFixture::config("S-3").isEmpty());

        // While patrolling an open is not saved.
        page->slot_click_round();
        page->slot_open_success("C", 1, 0);
        QVERIFY(PageFixture::config("C-1").isEmpty());
        page->slot_click_round();
    }

    void closeByDevice()
    {
        QVERIFY(fx.tree.addDevice("Default", TreeFixture::recorder("R-1", "Dashed rec", 4)));
        QVERIFY(fx.tree.addDevice("Default", TreeFixture::recorder("R", "Rec", 4)));
        Preview *page = fx.makePage();
        page->slot_open_success("R", 1, 1);
        page->slot_open_success("R", 2, 4);
        page->slot_open_success("R-1", 2, 5);
        QSignalSpy closeOnly(page, &Preview::sig_close_realtime_only);
        page->slot_close_realtime_by_serialnum("R");
        QCOMPARE(closeOnly.size(), 2);
        QCOMPARE(page->openChannels(), (QMap<QString, int>{{"R-1-2", 5}}));
        QVERIFY(PageFixture::config("R-1").isEmpty());
        QCOMPARE(PageFixture::config("R-1-2"), QStringLiteral("5"));
        page->slot_close_realtime_by_serialnum("R-1");
        QVERIFY(page->openChannels().isEmpty());
    }

    void openFailureKeepsExistingChannel()
    {
        QVERIFY(addCameras(fx.tree, "A"));
        Preview *page = fx.makePage();
        page->slot_open_success("A", 1, 3);
        page->slot_open_fail("A", 1, 3);
        QVERIFY(page->openChannels().isEmpty());
        // The device exists: the saved pane stays for the next start.
        QCOMPARE(PageFixture::config("A-1"), QStringLiteral("3"));
        page->slot_open_success("GONE", 1, 4);
        page->slot_open_fail("GONE", 1, 4);
        QVERIFY(PageFixture::config("GONE-1").isEmpty());
    }

    void ptzButtonsEmitTheirCodes()
    {
        QVERIFY(addCameras(fx.tree, "A"));
        Preview *page = fx.makePage();
        QSignalSpy directions(page, &Preview::sig_direction);
        Ui::Preview *ui = page->form();
        const QList<QPair<QAbstractButton *, int>> buttons = {
            {ui->btn_ptz_1, 14}, {ui->btn_ptz_2, 10}, {ui->btn_ptz_3, 15}, {ui->btn_ptz_4, 12},
            {ui->btn_ptz_5, 18}, {ui->btn_ptz_6, 13}, {ui->btn_ptz_7, 16}, {ui->btn_ptz_8, 11},
            {ui->btn_ptz_9, 17}, {ui->btn_magnify_sub, 5}, {ui->btn_magnify_add, 4}, {ui->btn_focus_sub, 7},
            {ui->btn_focus_add, 6}, {ui->btn_aperture_sub, 8}, {ui->btn_aperture_add, 9}};
        for (const auto &b : buttons) {
            directions.clear();
            b.first->setDown(false);
            emit b.first->pressed();
            emit b.first->released();
            QCOMPARE(directions.size(), 2);
            QCOMPARE(directions.at(0), (QList<QVariant>{b.second, false}));
            QCOMPARE(directions.at(1), (QList<QVariant>{b.second, true}));
        }
        QCOMPARE(ui->comboBox_preset->count(), 255);
        QCOMPARE(ui->comboBox_track->itemText(254), QStringLiteral("255"));
        QVERIFY(ui->widget_ptz->isHidden());
        page->slot_show_ptz();
        QVERIFY(!ui->widget_ptz->isHidden());
    }

    void splitButtonsStoreTheLayout()
    {
        QVERIFY(addCameras(fx.tree, "A"));
        Preview *page = fx.makePage();
        page->form()->btn_split_16->click();
        QCOMPARE(page->split(), 16);
        QCOMPARE(page->grid()->split(), 16);
        QCOMPARE(PageFixture::config("layout"), QStringLiteral("16"));
        page->form()->btn_split_4->click();
        QCOMPARE(PageFixture::config("layout"), QStringLiteral("4"));
    }

};

QTEST_MAIN(TestPreviewPage)
#include "tst_previewpage.moc"
