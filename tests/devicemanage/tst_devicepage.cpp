// The device page against the real registry and database, with simulated devices where a
// device must answer: the tables following the registry and the search, the add and
// delete jobs, the add and edit dialogs, and the cell ordering.
#include "../device/LanTestSupport.h"
#include "../device/RegistryFixture.h"
#include "ClientStyleSheet.h"
#include "PageBench.h"

#include "DevicePolling.h"

#include "AddDevice.h"
#include "DeviceManage.h"
#include "DeviceRecordTypes.h"
#include "DeviceTree.h"
#include "EditDevice.h"
#include "HintSeam.h"
#include "PeerText.h"
#include "Loading.h"
#include "Modify.h"
#include "ModifyIP.h"
#include "MyTableWidgetItem.h"
#include "SCheckBoxHeaderView.h"
#include "Translate.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <thread>

using namespace pagebench;

namespace {

// Column numbers of the two tables: the Dev names belong to the device table, the Found names to
// the search table. Values overlap (1 is a name in one and an address in the other), so each name
// is good for its own table alone. Column 0 holds the check box in both.
enum { DevName = 1, DevIp = 2, DevSerial = 3, DevOnline = 5, FoundIp = 1, FoundSerial = 3, FoundVersion = 4 };

// Builds a search answer without a user, password, MAC address, mask or gateway. Tests that depend
// on one of these set it on the returned copy before handing it to the page.
OrvexClient_SearchDeviceInfo found(const QString &serial, const QString &ip, const QString &type = "IPC-D1",
                                   const QString &version = "V5.2.20240115")
{
    OrvexClient_SearchDeviceInfo info;
    info.serialNo = serial;
    info.ip = ip;
    info.protocolType = "R6H";
    info.deviceType = type;
    info.version = version;
    info.httpPort = 80;
    return info;
}

} // namespace

class TestDevicePage : public QObject
{
    Q_OBJECT

    RegistryFixture fx;
    // Both point at singletons that the test does not own. Whenever a test destroys the page it
    // sets the pointer to null and fetches a new instance before it uses the helpers below again.
    DeviceRegistry *registry = nullptr;
    DeviceManage *page = nullptr;

    // Looked up by object name on every call and not cached, so the result belongs to the current
    // page even after a test has replaced it.
    QTableWidget *deviceTable() { return page->findChild<QTableWidget *>("tableWidget_device"); }
    QTableWidget *searchTable() { return page->findChild<QTableWidget *>("tableWidget_search"); }
    QPushButton *button(const char *name) { return page->findChild<QPushButton *>(name); }

    // Hands the page search answers as its slot gets them and lists them at once.
    void searched(const QList<OrvexClient_SearchDeviceInfo> &answers)
    {
        // slot_searched() only takes an answer in; the rows appear with listPendingFound().
        // Calling that here spares the tests a wait for the page's own batching, and makes each
        // searched() call one batch.
        for (const OrvexClient_SearchDeviceInfo &info : answers)
            page->slot_searched(info);
        page->listPendingFound();
    }

    void addStored(const QString &serial, const DeviceSim *sim = nullptr)
    {
        // Only the registry learns of the device, so a test that needs a row calls
        // refreshDeviceTable() afterwards. A failing QVERIFY here marks the test failed but
        // returns from this helper only, not from the test.
        QVERIFY(registry->registerDevice(RegistryFixture::storedRecord(serial, sim)));
    }

    // Stands for a user's click on a row's check box. Changing the state from code emits no
    // cellClicked, so the signal is sent by hand, after the state has flipped. The row must exist:
    // a -1 from rowOf() would give a null item.
    void clickCheck(QTableWidget *table, int row)
    {
        QTableWidgetItem *item = table->item(row, 0);
        item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        emit table->cellClicked(row, 0);
    }

    // Waits until the job's wait window has gone.
    bool jobDone(int timeoutMs = 30000)
    {
        // Polls every 20 ms and gives up with false after the timeout. The wait comes before the
        // first look and runs the event loop, so results queued from the job's thread are
        // delivered meanwhile. It also returns true if no wait window was ever open; tests that
        // care about the window check findLoading() first.
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            QTest::qWait(20);
            if (!QApplication::topLevelWidgets().count() || !findLoading())
                return true;
        }
        return false;
    }
    static Loading *findLoading()
    {
        // topLevelWidgets() includes hidden widgets, so a wait window counts as present until it
        // is deleted, not just until it disappears from the screen.
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *loading = dynamic_cast<Loading *>(w))
                return loading;
        }
        return nullptr;
    }

private slots:
    // Runs before every test function and every data row. The fixture comes first because the
    // registry is fetched after it, the tree is built from the registry's groups, and the page
    // comes last.
    void init()
    {
        fx.setUp();
        registry = DeviceRegistry::instance();
        initTreeModel(registry->groupInfoList());
        page = DeviceManage::instance();
        page->resize(1200, 620);
    }
    void cleanup()
    {
        // The page goes before the fixture is torn down, the reverse of init().
        DeviceManage::destroyInstance();
        page = nullptr;
        fx.tearDown();
    }
    // The search thread's answers reach the page queued, as at start-up.
    void initTestCase() { registerDeviceRecordTypes(); }
    // Runs once after the last test, so the search thread is shared by the tests and does not
    // outlive them.
    void cleanupTestCase() { stopSearchThread(); }

    void cellsOrderAddressesAsRead()
    {
        QVERIFY(MyTableWidgetItem::lessThan("192.168.1.9", "192.168.1.10"));
        QVERIFY(!MyTableWidgetItem::lessThan("192.168.1.10", "192.168.1.9"));
        // Equal texts must not count as less than each other, or the function would be no valid
        // ordering for a sort.
        QVERIFY(!MyTableWidgetItem::lessThan("abc", "abc"));
        QVERIFY(MyTableWidgetItem::lessThan("ABC", "abc")); // case counts
        QTableWidget *table = deviceTable();
        for (const char *ip : {"192.168.1.10", "192.168.1.9", "10.0.0.2"})
            addStored(QString("SN-%1").arg(ip), nullptr);
        // storedRecord puts all at one address; give them their own through the edit.
        QVERIFY(registry->editDevice("SN-192.168.1.10", "a", "192.168.1.10", "80", "admin", "x", "Default"));
        QVERIFY(registry->editDevice("SN-192.168.1.9", "b", "192.168.1.9", "80", "admin", "x", "Default"));
        QVERIFY(registry->editDevice("SN-10.0.0.2", "c", "10.0.0.2", "80", "admin", "x", "Default"));
        page->refreshDeviceTable();
        page->slot_device_sort_by_column(DevIp); // the first click sorts descending
        QCOMPARE(column(table, DevIp), QStringList({"192.168.1.10", "192.168.1.9", "10.0.0.2"}));
        page->slot_device_sort_by_column(DevIp);
        QCOMPARE(column(table, DevIp), QStringList({"10.0.0.2", "192.168.1.9", "192.168.1.10"}));
        page->slot_device_sort_by_column(0); // the check column never sorts
        QCOMPARE(column(table, DevIp), QStringList({"10.0.0.2", "192.168.1.9", "192.168.1.10"}));
    }

    // The row check boxes of both tables show whole in their narrow column under the
    // client's style sheet, whatever other tables of the same name it dresses.
    void rowCheckBoxesShowWhole_data()
    {
        QTest::addColumn<QString>("table");
        QTest::newRow("added devices") << "tableWidget_device";
        QTest::newRow("found devices") << "tableWidget_search";
    }

    void rowCheckBoxesShowWhole()
    {
        QFETCH(QString, table);
        const ClientStyleSheet sheet;
        // Without the sheet the boxes would be measured under the plain style and the test would
        // say nothing about the client's look, so a sheet that did not load fails it here.
        QVERIFY(sheet.loaded());
        // Both tables get one row whichever the data row names, as the measurement below needs an
        // index at row 0.
        addStored("SN-A");
        page->refreshDeviceTable();
        searched({found("SN-F", "192.168.1.9")});
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page));
        auto *view = page->findChild<QTableWidget *>(table);
        QVERIFY(view->rowCount() > 0);
        // Asks the style where it would draw the check box of the first cell. The option is filled
        // by hand: the cell's rectangle comes from the shown view, and without the
        // HasCheckIndicator feature the style would lay out no box.
        QStyleOptionViewItem option;
        option.initFrom(view);
        option.rect = view->visualRect(view->model()->index(0, 0));
        option.features |= QStyleOptionViewItem::HasCheckIndicator;
        option.checkState = Qt::Unchecked;
        const QRect box = view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, view);
        // The box has to lie wholly inside its cell and be at least 12 pixels wide, so one clipped
        // by the narrow column and one squeezed to nothing both fail. The message gives the box's
        // offset within the cell, its size and the cell's size.
        QVERIFY2(option.rect.contains(box) && box.width() >= 12,
                 qPrintable(QString("%1,%2 %3x%4 in %5x%6").arg(box.x() - option.rect.x()).arg(box.y() - option.rect.y())
                                .arg(box.width()).arg(box.height()).arg(option.rect.width()).arg(option.rect.height())));
    }

    // Changes the registry behind the page's back and expects one refresh to bring rows, maps and
    // check marks into line with it.
    void deviceTableFollowsTheRegistry()
    {
        QTableWidget *table = deviceTable();
        for (const char *serial : {"SN-A", "SN-B", "SN-C", "SN-D"})
            addStored(serial);
        page->refreshDeviceTable();
        QCOMPARE(column(table, DevSerial), QStringList({"SN-A", "SN-B", "SN-C", "SN-D"}));
        // Turning the column into a set folds equal texts together, so a set of one element means
        // that every row reads offline.
        QCOMPARE(column(table, DevOnline).toSet(), QSet<QString>{translate("Device.Offline")});

        // Rows of the checked map follow too.
        clickCheck(table, rowOf(table, DevSerial, "SN-D"));
        QVERIFY(page->checkedAddedDeviceMap().contains("SN-D"));

        // Two adjacent devices leave, one is renamed, one comes.
        QVERIFY(registry->deleteDevice("SN-B"));
        QVERIFY(registry->deleteDevice("SN-C"));
        QVERIFY(registry->editDevice("SN-D", "Gate", "127.0.0.1", "81", "admin", "admin123", "Default"));
        addStored("SN-E");
        page->refreshDeviceTable();
        // Sorted by name: the renamed one first.
        QCOMPARE(column(table, DevSerial), QStringList({"SN-D", "SN-A", "SN-E"}));
        QCOMPARE(table->item(rowOf(table, DevSerial, "SN-D"), DevName)->text(), QString("Gate"));
        // The map lists its keys by serial, while the table above is sorted by name, hence the two
        // different orders for the same three devices.
        QCOMPARE(page->addedDeviceMap().keys(), QStringList({"SN-A", "SN-D", "SN-E"}));
        // The map of checked devices holds records of its own, so a rename has to reach it as
        // well. SN-D was checked under its old name and has to stay checked under the new one.
        QCOMPARE(page->checkedAddedDeviceMap().value("SN-D").deviceName, QString("Gate"));
        QCOMPARE(checkedTexts(table, DevSerial), QStringList{"SN-D"});

        // An online report updates the row from the registry's record.
        registry->findDevice("SN-E")->setOnline(true);
        emit page->sig_change_online("SN-E", true);
        QTRY_COMPARE(table->item(rowOf(table, DevSerial, "SN-E"), DevOnline)->text(), translate("Device.Online"));
        emit page->sig_change_online("SN-unknown", true); // changes nothing
        QCOMPARE(table->rowCount(), 3);
    }

    // Checks which answers the search table offers: a device already added at the same address is
    // left out, while the same serial at another address is listed.
    void foundListDropsKnownDevices()
    {
        addStored("sn-known");
        page->refreshDeviceTable();
        QLabel *count = page->findChild<QLabel *>("label_searched_num");
        QTableWidget *table = searchTable();

        page->slot_searched(found("sn-known", "127.0.0.1"));     // added at that address
        page->listPendingFound();
        QCOMPARE(table->rowCount(), 0);
        // With nothing listed the count label stays empty instead of showing "0".
        QCOMPARE(count->text(), QString());
        searched({found("sn-known", "10.1.1.7"),               // added, but moved: offered
                  found("sn-new", "10.1.1.9", "NVR-8", "V1"),
                  found("sn-new", "10.1.1.9", "NVR-8", "V2")}); // the first result wins
        QCOMPARE(column(table, FoundSerial), QStringList({"sn-known", "sn-new"}));
        QCOMPARE(table->item(rowOf(table, FoundSerial, "sn-new"), FoundVersion)->text(), QString("V1"));
        QCOMPARE(count->text(), QString("2"));

        // Checking every row checks the header; unchecking one unchecks it.
        auto *header = qobject_cast<SCheckBoxHeaderView *>(table->horizontalHeader());
        // With two rows the header must wait for the second check: 1 of 2 leaves it unchecked, 2
        // of 2 checks it, and back to 1 of 2 unchecks it. The map of checked devices follows with
        // 1, 2 and 1 entries.
        clickCheck(table, 0);
        QVERIFY(!header->isChecked());
        clickCheck(table, 1);
        QVERIFY(header->isChecked());
        QCOMPARE(page->checkedFoundDeviceMap().size(), 2);
        clickCheck(table, 1);
        QVERIFY(!header->isChecked());
        QCOMPARE(page->checkedFoundDeviceMap().size(), 1);

        // Results that arrive on the search thread after the page went are dropped.
        DeviceManage::destroyInstance();
        page = nullptr;
        // The callback is static and can be called while no page exists. The new page is given 20
        // ms of event loop so that an answer kept or queued by mistake would have time to show up
        // in its map.
        DeviceManage::onSearchResult(found("sn-late", "10.1.1.11"), nullptr);
        page = DeviceManage::instance();
        QTest::qWait(20);
        QCOMPARE(page->foundDeviceMap().size(), 0);
    }

    // What simulated devices answer to the search, as the page lists it: every device at
    // the address it names, one row per serial and address, none without an address, and
    // a name as long as a LAN answer may carry (the answer's reader refuses longer ones).
    // `texts` holds, per device, the texts its answer carries in place of its own (element
    // path below "PARAMETERS" to text).
    void foundListTakesWhatDevicesSay_data()
    {
        QTest::addColumn<QStringList>("serials"); // one device each, on 127.0.0.41, .42, ...
        QTest::addColumn<QJsonArray>("texts");
        QTest::addColumn<QStringList>("listed");  // "serial address" per row
        // Exactly the longest name allowed, so a limit that is off by one would lose this device.
        const QString bound(PeerText::kMaxNameLength, QLatin1Char('n'));
        // The simulators are given serials in capitals, and the list is expected to show them in
        // small letters: SNTWIN becomes "sntwin". The two devices differ in address alone, which
        // is enough for two rows.
        QTest::newRow("one serial from two addresses")
            << QStringList{"SNTWIN", "SNTWIN"} << QJsonArray{QJsonObject(), QJsonObject()}
            << QStringList{"sntwin 127.0.0.41", "sntwin 127.0.0.42"};
        QTest::newRow("an answer without an address")
            << QStringList{"SNNOADDR", "SNOTHER"} << QJsonArray{QJsonObject{{"Eth0/LocalIp", ""}}, QJsonObject()}
            << QStringList{"snother 127.0.0.42"};
        QTest::newRow("a name as long as the page takes")
            << QStringList{"SNNAME"} << QJsonArray{QJsonObject{{"DeviceName", bound}}}
            << QStringList{"snname 127.0.0.41"};
    }

    void foundListTakesWhatDevicesSay()
    {
        QFETCH(QStringList, serials);
        QFETCH(QJsonArray, texts);
        QFETCH(QStringList, listed);
        // The simulators have to live until the search is over, since `peers` holds plain pointers
        // to them. Holding them by unique_ptr keeps these pointers valid when the vector grows.
        std::vector<std::unique_ptr<DeviceSim>> sims;
        QList<const DeviceSim *> peers;
        for (int i = 0; i < serials.size(); ++i) {
            DeviceSim::Options o;
            o.address = QStringLiteral("127.0.0.%1").arg(41 + i);
            o.extraArgs = QStringList{"--serial", serials.at(i), "--search-port", "0", "--search-reply", "sender"};
            sims.push_back(std::make_unique<DeviceSim>(o));
            QVERIFY(sims.back()->start());
            // An empty object means the device answers with its own texts, so no replacement is
            // set up for it.
            if (!texts.at(i).toObject().isEmpty())
                QVERIFY(sims.back()->setFault("search", QJsonObject{{"texts", texts.at(i)}}));
            peers << sims.back().get();
        }
        const QList<OrvexClient_SearchDeviceInfo> answers = searchLoopback(peers);
        // Counted before the page sees the answers. A device that stayed silent would otherwise
        // look the same as one the page rightly left out.
        QCOMPARE(answers.size(), serials.size()); // each device answered
        searched(answers);
        QTableWidget *table = searchTable();
        // Each row becomes "serial address" and the list is sorted, so the comparison does not
        // depend on how the table orders its rows.
        QStringList rows;
        for (int row = 0; row < table->rowCount(); ++row)
            rows << table->item(row, FoundSerial)->text() + ' ' + table->item(row, FoundIp)->text();
        rows.sort();
        QCOMPARE(rows, listed);
        // The map must have as many entries as the table has rows. Keyed by serial alone, the two
        // SNTWIN devices would share one entry.
        QCOMPARE(page->foundDeviceMap().size(), listed.size());
    }

    // Devices answer every broadcast: answers that come in two batches list each device
    // once, at the first answer's texts, and the count says how many devices there are.
    void foundAnswersInTwoBatchesListEachOnce_data()
    {
        QTest::addColumn<QStringList>("first");  // "serial address" per answer
        QTest::addColumn<QStringList>("second");
        QTest::addColumn<QStringList>("listed"); // "serial address" per row, sorted
        QTest::newRow("the same devices again")
            << QStringList{"sn-a 10.5.0.1", "sn-b 10.5.0.2"} << QStringList{"sn-b 10.5.0.2", "sn-a 10.5.0.1"}
            << QStringList{"sn-a 10.5.0.1", "sn-b 10.5.0.2"};
        QTest::newRow("one again, one new")
            << QStringList{"sn-a 10.5.0.1", "sn-b 10.5.0.2"} << QStringList{"sn-b 10.5.0.2", "sn-c 10.5.0.3"}
            << QStringList{"sn-a 10.5.0.1", "sn-b 10.5.0.2", "sn-c 10.5.0.3"};
        // Repeats occur inside each batch as well as across the two, so comparing a new answer
        // with the rows already listed is not enough.
        QTest::newRow("a device again within each batch")
            << QStringList{"sn-a 10.5.0.1", "sn-a 10.5.0.1"} << QStringList{"sn-a 10.5.0.1", "sn-c 10.5.0.3", "sn-c 10.5.0.3"}
            << QStringList{"sn-a 10.5.0.1", "sn-c 10.5.0.3"};
        QTest::newRow("one serial from a second address")
            << QStringList{"sn-a 10.5.0.1"} << QStringList{"sn-a 10.5.0.1", "sn-a 10.5.0.9"}
            << QStringList{"sn-a 10.5.0.1", "sn-a 10.5.0.9"};
    }

    void foundAnswersInTwoBatchesListEachOnce()
    {
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);
        QFETCH(QStringList, listed);
        QTableWidget *table = searchTable();
        const auto answers = [](const QStringList &batch, const QString &version) {
            QList<OrvexClient_SearchDeviceInfo> out;
            for (const QString &a : batch)
                out << found(a.section(' ', 0, 0), a.section(' ', 1, 1), "IPC-D1", version);
            return out;
        };
        // Two separate calls, hence two rounds of listing: the second batch meets rows that are
        // already in the table.
        searched(answers(first, "V1"));
        searched(answers(second, "V2"));
        QStringList rows;
        for (int row = 0; row < table->rowCount(); ++row) {
            rows << table->item(row, FoundSerial)->text() + ' ' + table->item(row, FoundIp)->text();
            // A row known from the first batch must still read V1, although the second batch may
            // have brought the same device with V2. Rows new in the second batch are not checked
            // for a version.
            if (first.contains(rows.last()))
                QCOMPARE(table->item(row, FoundVersion)->text(), QString("V1"));
        }
        rows.sort();
        QCOMPARE(rows, listed);
        QCOMPARE(page->foundDeviceMap().size(), listed.size());
        QCOMPARE(page->findChild<QLabel *>("label_searched_num")->text(), QString::number(listed.size()));
    }

    // Answers come from the search thread in a flood: the page lists them in batches,
    // sorted, at most its bound, and says that more answered.
    void floodOfAnswersIsBoundedAndSorted()
    {
        // Fifty devices more than the page may list, so that the bound takes effect.
        const int devices = DeviceManage::MaxFoundDevices + 50;
        // The callback runs on a thread other than the page's, as it does in a real search.
        // Joining before the event loop runs again means both rounds, with every device sent
        // twice, are in before the page can handle anything queued.
        std::thread searchThread([devices] {
            for (int round = 0; round < 2; ++round) { // devices answer every broadcast
                for (int i = 0; i < devices; ++i) {
                    DeviceManage::onSearchResult(found(QStringLiteral("sn-%1").arg(i),
                                                       QStringLiteral("10.%1.%2.%3").arg(i / 65536).arg(i / 256 % 256).arg(i % 256)),
                                                 nullptr);
                }
            }
        });
        searchThread.join();
        QTableWidget *table = searchTable();
        QLabel *count = page->findChild<QLabel *>("label_searched_num");
        const QString full = translate("Device.FoundListFull").arg(DeviceManage::MaxFoundDevices);
        // Waits on the label because the list fills over several turns of the event loop; the text
        // about a full list appears only when more devices answered than fit.
        QTRY_COMPARE_WITH_TIMEOUT(count->text(), full, 60000);
        QCOMPARE(table->rowCount(), DeviceManage::MaxFoundDevices);
        QCOMPARE(page->foundDeviceMap().size(), DeviceManage::MaxFoundDevices);
        const QStringList ips = column(table, FoundIp);
        QVERIFY(std::is_sorted(ips.begin(), ips.end(), MyTableWidgetItem::lessThan));
        // Every address belongs to one device, so a repeated address would mean that the second
        // round was listed again.
        QCOMPARE(ips.toSet().size(), ips.size());
        // The signal is emitted directly in place of a mouse click on the header; the page has to
        // check every listed row in answer to it.
        emit qobject_cast<SCheckBoxHeaderView *>(table->horizontalHeader())->sig_checkStausChange(true);
        QCOMPARE(page->checkedFoundDeviceMap().size(), DeviceManage::MaxFoundDevices);
    }

    void addJobKeepsRefusedDevicesChecked()
    {
        // The factory password is this installation's setting.
        QVERIFY(fx.dir->writeFile("config/defaults.ini", "[Device]\nfoundDevicePassword=site-secret\n"));
        QTableWidget *search = searchTable();
        OrvexClient_SearchDeviceInfo noUser = found("sn-1", "10.2.0.1");
        // A password without a user: the job has to drop it together with the missing user, and
        // sn-1 ends up with the configured one.
        noUser.password = "ignored";
        OrvexClient_SearchDeviceInfo withUser = found("sn-2", "10.2.0.2", "NVR-16");
        withUser.user = "op";
        // An empty password next to a user is kept as reported. It must not be mistaken for a
        // missing one and replaced by the configured password, as the last check of this test
        // shows.
        withUser.password = "";
        searched({noUser, withUser, found("sn-3", "10.2.0.3", "DVR-4")});
        emit qobject_cast<SCheckBoxHeaderView *>(search->horizontalHeader())->sig_checkStausChange(true);
        QCOMPARE(page->checkedFoundDeviceMap().size(), 3);

        QSignalSpy added(page, &DeviceManage::sig_add_finish);
        QTest::mouseClick(button("btn_add_device"), Qt::LeftButton);
        // The wait window has to be up as soon as the click returns. Checking it here also gives
        // jobDone() a meaning, since that succeeds at once when there is no window.
        QVERIFY(findLoading());
        QVERIFY(jobDone());
        // One signal per device that was added: two of the three. The DVR-4 is refused, sends
        // none, and keeps its row and its check mark.
        QCOMPARE(added.size(), 2);
        QCOMPARE(column(search, FoundSerial), QStringList{"sn-3"});
        QCOMPARE(checkedTexts(search, FoundSerial), QStringList{"sn-3"});
        // The entries are keyed by serial and address together through foundKey(), the same pair
        // that decides whether a search answer gets a row of its own.
        QCOMPARE(page->checkedFoundDeviceMap().keys(), QStringList{DeviceManage::foundKey("sn-3", "10.2.0.3")});
        QCOMPARE(page->findChild<QLabel *>("label_searched_num")->text(), QString("1"));

        QTableWidget *devices = deviceTable();
        QCOMPARE(column(devices, DevSerial), QStringList({"sn-1", "sn-2"}));
        // Named by its address and offline until its first poll.
        QCOMPARE(devices->item(0, DevName)->text(), QString("10.2.0.1"));
        QCOMPARE(devices->item(0, DevOnline)->text(), translate("Device.Offline"));
        QVERIFY(findTreeIndex("sn-1", 0).isValid()); // the camera's node (the recorder has no channels yet)
        QVERIFY(!findTreeIndex("sn-3", 0).isValid());

        // A found device without a user gets the factory account; one with a user keeps
        // exactly what it reported.
        QCOMPARE(registry->findDevice("sn-1")->deviceInfo().userName, QString("(null)"));
        QCOMPARE(registry->findDevice("sn-1")->deviceInfo().passWord, QString("site-secret"));
        QCOMPARE(registry->findDevice("sn-2")->deviceInfo().userName, QString("op"));
        QCOMPARE(registry->findDevice("sn-2")->deviceInfo().passWord, QString());
    }

    // An add job reports its devices one by one, thousands at times: the page lists them
    // and takes their found rows out in batches, a sort and a removal per run of rows
    // each, not one of each per device.
    void addedDevicesAreListedInBatches()
    {
        const int offered = 60, added = 50;
        QList<OrvexClient_SearchDeviceInfo> answers;
        for (int i = 0; i < offered; ++i)
            answers << found(QStringLiteral("sn-%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("10.6.0.%1").arg(i + 1));
        searched(answers);
        QTableWidget *search = searchTable();
        QTableWidget *devices = deviceTable();
        QCOMPARE(search->rowCount(), offered);
        // One of the ten devices that are not added. Its row moves from 55 to 5 when the fifty
        // before it go, and the check mark has to move with it.
        clickCheck(search, rowOf(search, FoundSerial, "sn-055"));
        // The table's model emits layoutChanged when it is sorted and rowsRemoved for each run of
        // rows taken out, so these two counts measure how much work the page does.
        QSignalSpy sorts(devices->model(), &QAbstractItemModel::layoutChanged);
        QSignalSpy removals(search->model(), &QAbstractItemModel::rowsRemoved);

        // As the job's thread reports them.
        std::thread job([this, answers, added] {
            // Reported from the last to the first, against the order the table should show, so the
            // sorted result cannot be an accident of arrival. The signal comes from a worker
            // thread and is therefore queued to the page.
            for (int i = added - 1; i >= 0; --i) {
                DeviceInfo info;
                info.serialNumber = answers.at(i).serialNo;
                info.ip = answers.at(i).ip;
                info.deviceName = info.ip;
                emit page->sig_add_finish(info);
            }
        });
        job.join();
        // The rows come in over several turns of the event loop, so the counts are awaited. The
        // lists and maps are compared only after both tables have reached their final size.
        QTRY_COMPARE_WITH_TIMEOUT(devices->rowCount(), added, 30000);
        QTRY_COMPARE(search->rowCount(), offered - added);

        QStringList serials = column(devices, DevSerial);
        QVERIFY(std::is_sorted(serials.begin(), serials.end()));
        QCOMPARE(serials.toSet().size(), added);
        QCOMPARE(page->addedDeviceMap().size(), added);
        QStringList left;
        for (int i = added; i < offered; ++i)
            left << QStringLiteral("sn-%1").arg(i, 3, 10, QLatin1Char('0'));
        QCOMPARE(column(search, FoundSerial), left);
        QCOMPARE(checkedTexts(search, FoundSerial), QStringList{"sn-055"});
        QCOMPARE(page->foundDeviceMap().size(), offered - added);
        QCOMPARE(page->findChild<QLabel *>("label_searched_num")->text(), QString::number(offered - added));
        // One sort and one removal per device would give 50 of each. The limit of 10 leaves room
        // for several batches, as their number depends on how the threads happen to run.
        QVERIFY2(sorts.size() <= 10, qPrintable(QString::number(sorts.size())));
        QVERIFY2(removals.size() <= 10, qPrintable(QString::number(removals.size())));
    }

    void doubleClickAddsOneAndKeepsTheSearch()
    {
        searched({found("sn-7", "10.3.0.7"), found("sn-8", "10.3.0.8")});
        QTableWidget *search = searchTable();
        // The double-click acts on its own row: neither row is checked here, and still sn-8 alone
        // is added and leaves the search table.
        emit search->cellDoubleClicked(rowOf(search, FoundSerial, "sn-8"), 2);
        QVERIFY(jobDone());
        QCOMPARE(column(search, FoundSerial), QStringList{"sn-7"});
        QCOMPARE(column(deviceTable(), DevSerial), QStringList{"sn-8"});
    }

    void deleteJobKeepsFailuresCheckedAndClosesLiveVideo()
    {
        for (const char *serial : {"SN-1", "SN-2", "SN-3"})
            addStored(serial);
        page->refreshDeviceTable();
        QTableWidget *table = deviceTable();
        clickCheck(table, rowOf(table, DevSerial, "SN-1"));
        clickCheck(table, rowOf(table, DevSerial, "SN-2"));
        // Deleted in the registry without a refresh, so the row is still in the table and still
        // checked when the job gets to it, and the job's own delete has to fail.
        QVERIFY(registry->deleteDevice("SN-2")); // gone elsewhere: the job cannot delete it

        QStringList order;
        // Notes the serial and the row it has at that moment. A -1 means the row was already gone,
        // so the recorded list proves the order of the two steps as well as which devices were
        // closed.
        connect(page, &DeviceManage::sig_close_realtime_by_serialnum, this, [&](const QString &serial) {
            // The row is gone by the time the live video is closed.
            order << serial << QString::number(rowOf(deviceTable(), DevSerial, serial));
        });
        QTest::mouseClick(button("btn_delete"), Qt::LeftButton);
        QVERIFY(jobDone());
        // One entry only: the failed SN-2 must not have its live video closed. It also keeps its
        // row and check mark, so the user can see what was left over.
        QCOMPARE(order, QStringList({"SN-1", "-1"}));
        QCOMPARE(column(table, DevSerial), QStringList({"SN-2", "SN-3"}));
        QCOMPARE(checkedTexts(table, DevSerial), QStringList{"SN-2"});
        QCOMPARE(page->checkedAddedDeviceMap().keys(), QStringList{"SN-2"});
        QVERIFY(!registry->findDevice("SN-1"));
        QVERIFY(!qobject_cast<SCheckBoxHeaderView *>(table->horizontalHeader())->isChecked());
    }

    // The header's "uncheck all" leaves nothing selected, however the rows were checked
    // before: delete then deletes nothing and add adds nothing.
    void uncheckAllLeavesNothingToDeleteOrAdd()
    {
        for (const char *serial : {"SN-U1", "SN-U2", "SN-U3"})
            addStored(serial);
        page->refreshDeviceTable();
        QTableWidget *devices = deviceTable();
        auto *deviceHeader = qobject_cast<SCheckBoxHeaderView *>(devices->horizontalHeader());
        // Checked by hand before the header checks all, so SN-U2 is selected in two ways. A count
        // of 3 afterwards shows it was not entered twice, and unchecking must clear it like the
        // others.
        clickCheck(devices, rowOf(devices, DevSerial, "SN-U2"));
        emit deviceHeader->sig_checkStausChange(true);
        QCOMPARE(page->checkedAddedDeviceMap().size(), 3);
        emit deviceHeader->sig_checkStausChange(false);
        QVERIFY(page->checkedAddedDeviceMap().isEmpty());
        QVERIFY(checkedTexts(devices, DevSerial).isEmpty());

        // The delete button is pressed with nothing selected. Rows, registry records and live
        // video must all be left as they were.
        QSignalSpy closed(page, &DeviceManage::sig_close_realtime_by_serialnum);
        QTest::mouseClick(button("btn_delete"), Qt::LeftButton);
        QVERIFY(jobDone());
        QCOMPARE(column(devices, DevSerial), QStringList({"SN-U1", "SN-U2", "SN-U3"}));
        for (const char *serial : {"SN-U1", "SN-U2", "SN-U3"})
            QVERIFY(registry->findDevice(serial));
        QCOMPARE(closed.size(), 0);

        QTableWidget *search = searchTable();
        auto *searchHeader = qobject_cast<SCheckBoxHeaderView *>(search->horizontalHeader());
        searched({found("sn-u7", "10.4.0.7"), found("sn-u8", "10.4.0.8")});
        clickCheck(search, rowOf(search, FoundSerial, "sn-u8"));
        emit searchHeader->sig_checkStausChange(true);
        emit searchHeader->sig_checkStausChange(false);
        QVERIFY(page->checkedFoundDeviceMap().isEmpty());
        QVERIFY(checkedTexts(search, FoundSerial).isEmpty());
        // The same for adding: no device is reported as added, both found rows stay, and the
        // device table still has just the three it began with.
        QSignalSpy added(page, &DeviceManage::sig_add_finish);
        QTest::mouseClick(button("btn_add_device"), Qt::LeftButton);
        QVERIFY(jobDone());
        QCOMPARE(added.size(), 0);
        QCOMPARE(column(search, FoundSerial), QStringList({"sn-u7", "sn-u8"}));
        QCOMPARE(column(devices, DevSerial), QStringList({"SN-U1", "SN-U2", "SN-U3"}));
    }

    // The delete job must not depend on the page that started it: the page is destroyed right
    // after the click, and both devices still have to leave the registry.
    void jobOutlivesItsPage()
    {
        for (const char *serial : {"SN-P1", "SN-P2"})
            addStored(serial);
        page->refreshDeviceTable();
        emit qobject_cast<SCheckBoxHeaderView *>(deviceTable()->horizontalHeader())->sig_checkStausChange(true);
        QTest::mouseClick(button("btn_delete"), Qt::LeftButton);
        DeviceManage::destroyInstance(); // the main window may delete its pages at any time
        page = nullptr;
        QVERIFY(jobDone()); // the wait window still closes
        // Awaited and not just checked, as the wait window is allowed to close before the last
        // deletion can be seen here.
        QTRY_VERIFY(!registry->findDevice("SN-P1") && !registry->findDevice("SN-P2"));
        page = DeviceManage::instance();
        QCOMPARE(deviceTable()->rowCount(), 0);
    }

    void unconfirmedIpChangeIsReportedAndTheDialogStays()
    {
        // A network of the test's own, whose adapter address this computer does not
        // have: the change request leaves nowhere, as if the device never answered.
        lantest::FakeLanEnvironment lan;
        lan.setAdapter("10.77.0.5", "255.255.255.0", "10.77.0.1");
        // Collects the hints the page shows, so the test can read their texts and none of them
        // holds it up.
        HintSeam hints;
        OrvexClient_SearchDeviceInfo silent = found("sn-silent", "10.77.0.9");
        silent.macAddress = "02:00:00:00:77:09";
        silent.netMask = "255.255.255.0";
        silent.gateway = "10.77.0.1";
        searched({silent});
        // slot_modify_ip() works on the current row, not on the checked ones, so the row has to be
        // made current first.
        searchTable()->setCurrentCell(0, FoundIp);
        QSignalSpy refreshed(page, &DeviceManage::sig_searched);
        bool stayed = false;
        // Registered before the slot is called, because the slot does not return while its dialog
        // is open. The function runs inside the dialog's event loop and has to end the dialog
        // itself.
        whenModal<ModifyIP>([&](ModifyIP *dialog) {
            QCOMPARE(dialog->findChild<QLineEdit *>("edit_ip")->text(), QString("10.77.0.9"));
            dialog->findChild<QLineEdit *>("edit_ip")->setText("10.77.0.19");
            QTest::mouseClick(dialog->findChild<QPushButton *>("btn_confirm"), Qt::LeftButton);
            // Read right after the click and kept in a variable, since the dialog is closed by the
            // time slot_modify_ip() returns. The new address must still be in the field, ready for
            // another try.
            stayed = dialog->isVisible() && dialog->findChild<QLineEdit *>("edit_ip")->text() == "10.77.0.19";
            // Ends the dialog that the failure left open; without this slot_modify_ip() would not
            // return.
            dialog->slot_cancel();
        });
        page->slot_modify_ip();
        QVERIFY(stayed);
        QCOMPARE(hints.texts(), QStringList{translate("Device.ModifyIpFailed")});
        QVERIFY(!page->isSearching()); // no search restarted after a failure
        QCOMPARE(page->foundDeviceMap().size(), 1);
    }

    // The batch change tries every checked device and then names those that did not
    // confirm their change.
    void unconfirmedBatchIpChangeIsReported()
    {
        lantest::FakeLanEnvironment lan;
        lan.setAdapter("10.78.0.5", "255.255.255.0", "10.78.0.1");
        HintSeam hints;
        for (int i : {8, 9}) {
            OrvexClient_SearchDeviceInfo silent = found(QStringLiteral("sn-b%1").arg(i), QStringLiteral("10.78.0.%1").arg(i));
            silent.macAddress = QStringLiteral("02:00:00:00:78:0%1").arg(i);
            page->slot_searched(silent);
        }
        page->listPendingFound();
        emit qobject_cast<SCheckBoxHeaderView *>(searchTable()->horizontalHeader())->sig_checkStausChange(true);
        bool closed = false;
        whenModal<Modify>([&](Modify *dialog) {
            dialog->findChild<QLineEdit *>("edit_start_ip")->setText("10.78.0.100");
            dialog->findChild<QLineEdit *>("edit_mask")->setText("255.255.255.0");
            dialog->findChild<QLineEdit *>("edit_gateway")->setText("10.78.0.1");
            QTest::mouseClick(dialog->findChild<QPushButton *>("btn_confirm"), Qt::LeftButton);
            // Unlike the dialog for a single device, this one closes although no change was
            // confirmed; the failures are told in a hint instead.
            closed = !dialog->isVisible();
        });
        page->slot_modify();
        QVERIFY(closed);
        // A single hint for the whole batch, with a line for each device that failed. They are
        // named by the address they had before, not by one counted up from 10.78.0.100.
        QCOMPARE(hints.texts(),
                 QStringList{translate("Device.BatchModifyFailed") + "\nsn-b8 (10.78.0.8)\nsn-b9 (10.78.0.9)"});
    }

    void manualAdd_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("port"); // empty: the simulator's
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("login succeeds") << "admin123" << "" << true;
        QTest::newRow("login refused") << "wrong" << "" << false;
        // Port 0 is refused even though the password is right, so this row tests the port check
        // apart from the login.
        QTest::newRow("port out of range") << "admin123" << "0" << false;
    }

    void manualAdd()
    {
        QFETCH(QString, password);
        QFETCH(QString, port);
        QFETCH(bool, succeeds);
        DeviceSim sim;
        QVERIFY(sim.start());
        HintSeam hints;
        QString shownHint;
        bool passwordMasked = false;
        // Fills in and confirms the dialog while slot_add() is waiting in it. What the checks
        // below need is copied out, as the dialog is gone after the slot returns.
        whenModal<AddDevice>([&](AddDevice *dialog) {
            dialog->findChild<QLineEdit *>("edit_ip")->setText(sim.address());
            dialog->findChild<QLineEdit *>("edit_port")->setText(port.isEmpty() ? QString::number(sim.httpPort()) : port);
            QLineEdit *pass = dialog->findChild<QLineEdit *>("edit_password");
            pass->setText(password);
            passwordMasked = pass->echoMode() == QLineEdit::Password;
            QTest::mouseClick(dialog->findChild<QPushButton *>("btn_confirm"), Qt::LeftButton);
            shownHint = dialog->findChild<QLabel *>("label_hint")->text();
            // After a refusal the dialog stays open with its confirm button enabled again, so the
            // user can correct the entry. The test then has to cancel it for slot_add() to return.
            if (!succeeds) {
                QVERIFY(dialog->isVisible());
                QVERIFY(dialog->findChild<QPushButton *>("btn_confirm")->isEnabled());
                dialog->slot_cancel();
            }
        });
        page->slot_add();
        QVERIFY(passwordMasked);
        if (!succeeds) {
            // A failure is told in the dialog's own label and raises no hint; a success closes the
            // dialog and raises one hint.
            QCOMPARE(shownHint, translate("Hint.AddFailed"));
            QCOMPARE(deviceTable()->rowCount(), 0);
            QCOMPARE(hints.count(), 0);
            return;
        }
        QCOMPARE(hints.texts(), QStringList{translate("Hint.AddSuccessed")});
        QTableWidget *table = deviceTable();
        QCOMPARE(table->rowCount(), 1);
        const QString serial = table->item(0, DevSerial)->text();
        QCOMPARE(serial, QString("IPC20240305A1B2"));
        // A device added by hand has just answered a login and shows as online at once, whereas
        // one added from the search stays offline until its first poll.
        QCOMPARE(table->item(0, DevOnline)->text(), translate("Device.Online"));
        QVERIFY(findTreeIndex(serial, 0).isValid());
    }

    void editReachesTheTree()
    {
        // The group has to exist before the tree is rebuilt and the dialog opened, as the edit
        // below moves the device into it.
        QVERIFY(registry->addGroup("Hall"));
        initTreeModel(registry->groupInfoList());
        AddDeviceParam p;
        p.serialNumber = "SN-E1";
        p.ip = "10.9.0.1";
        p.port = 80;
        p.userName = "admin";
        p.password = "admin123";
        p.protocolType = "R6H";
        p.deviceType = "IPC-B1";
        DeviceInfo info;
        QVERIFY(registry->addSearchedDevice(p, &info, QString()));
        page->refreshDeviceTable();
        // The device went straight into the registry and not through the page, so the tree has to
        // be told of it here, or there would be no node for the edit to move.
        notifyTreeChange(5, "SN-E1", QString());
        QTableWidget *table = deviceTable();
        table->setCurrentCell(0, DevName);

        // Cancelling changes nothing.
        whenModal<EditDevice>([](EditDevice *dialog) {
            dialog->findChild<QLineEdit *>("edit_name")->setText("Never");
            dialog->slot_cancel();
        });
        page->slot_edit();
        // Still the address, which an added device is named by until it is given a name.
        QCOMPARE(table->item(0, DevName)->text(), QString("10.9.0.1"));

        bool masked = false;
        QString firstHint;
        whenModal<EditDevice>([&](EditDevice *dialog) {
            QLineEdit *port = dialog->findChild<QLineEdit *>("edit_video_port");
            masked = dialog->findChild<QLineEdit *>("edit_password")->echoMode() == QLineEdit::Password;
            // Ports end at 65535. The refusal leaves the dialog open, so the same one is corrected
            // to 8081 and confirmed a second time; the first hint is read before that.
            port->setText("70000"); // refused: not a port
            QTest::mouseClick(dialog->findChild<QPushButton *>("btn_confirm"), Qt::LeftButton);
            firstHint = dialog->findChild<QLabel *>("label_hint")->text();
            port->setText("8081");
            dialog->findChild<QLineEdit *>("edit_name")->setText("Lobby");
            dialog->findChild<QLineEdit *>("edit_ip")->setText("10.9.9.9");
            // The combo box takes this only if the group is among its entries, which is why Hall
            // was added to the registry beforehand.
            dialog->findChild<QComboBox *>("comboBox_group")->setCurrentText("Hall");
            QTest::mouseClick(dialog->findChild<QPushButton *>("btn_confirm"), Qt::LeftButton);
        });
        page->slot_edit();
        QVERIFY(masked);
        QCOMPARE(firstHint, translate("Hint.ModifyFailed"));
        QCOMPARE(table->item(0, DevName)->text(), QString("Lobby"));
        QCOMPARE(table->item(0, DevIp)->text(), QString("10.9.9.9"));
        QCOMPARE(page->addedDeviceMap().value("SN-E1").port, 8081);
        QCOMPARE(registry->groupNameOf("SN-E1"), QString("Hall"));
        // Looked up after the edit and not before, since moving the device to another group may
        // replace its node and leave an older index invalid.
        const QModelIndex node = findTreeIndex("SN-E1", 0);
        QVERIFY(node.isValid());
        // Compares the beginning only, which leaves room for further text after the group's name;
        // the device node is likewise searched for its name.
        QCOMPARE(node.parent().data().toString().startsWith("Hall"), true);
        QVERIFY(node.data().toString().contains("Lobby"));
    }

    void columnWidthsFollowTheTables()
    {
        page->show();
        QTableWidget *search = searchTable();
        QTableWidget *devices = deviceTable();
        // Fixed widths take the page's layout out of the sum, so the expected columns follow from
        // 1000 pixels alone.
        search->setFixedWidth(1000);
        devices->setFixedWidth(1000);
        page->resize(1300, 700);
        QTest::qWait(10);
        // Sent by hand after the tables have their widths, so the page works out the columns once
        // more from the final sizes.
        QResizeEvent event(page->size(), page->size());
        QApplication::sendEvent(page, &event);
        QList<int> s, d;
        for (int c = 0; c < 5; ++c)
            s << search->columnWidth(c);
        for (int c = 0; c < 7; ++c)
            d << devices->columnWidth(c);
        // The check column takes 20 and the others share 960. In the search table that is 4 x 240.
        // In the device table it is five shares of 192, one of them split into 96 and 96 for
        // columns 4 and 5. Both add up to 980, which is 20 less than the table's width.
        QCOMPARE(s, QList<int>({20, 240, 240, 240, 240}));
        QCOMPARE(d, QList<int>({20, 192, 192, 192, 96, 96, 192}));
    }
};

QTEST_MAIN(TestDevicePage)
#include "tst_devicepage.moc"
