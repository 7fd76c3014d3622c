// The recorder's disk page and storage page in the recorder dialog, against the simulated
// recorder: the disk table and its SMART view, the loss-alarm switches, the two storage
// switches, and what each does when the recorder fails.
#include "LanguageConfig.h"
#include "NvrDisk.h"
#include "NvrPeripheralBench.h"
#include "NvrStorage.h"
#include "TempProgramDir.h"
#include "Translate.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

namespace {

// The disk list is read under this form, but the alarm switches are written under kSwitches, so a
// fault on one leaves the other working.
const QString kDisks = QStringLiteral("frmGetHDInfo");
const QString kSmart = QStringLiteral("frmGetSmartInfo");
// Two pages use this form: the storage page reads it with "Type" 0 and writes it with 1, while the
// disk page sends its loss-alarm switches with 2. The tests pass that number to requests() to pick
// out the writes.
const QString kSwitches = QStringLiteral("frmIgnoreSmartError");

// The _data functions call this while building their rows, which works because initTestCase() has
// loaded the language table by then.
QString text(const char *key)
{
    return translate(QString::fromLatin1(key));
}

// Builds one entry of "HDInfoList". Type and recording state follow from the number's parity, so
// disk 3 gets 1 for both and disk 4 gets 0. The 64-bit values are passed as double, the number
// type of JSON in Qt, which holds integers of this size exactly.
QJsonObject disk(int no, qint64 diskId, qint64 capacity, int status, int lostBox, int lostOn, int formatBox)
{
    return QJsonObject{{"HDNo", no},
                       {"DiskType", no % 2},
                       {"DiskId", double(diskId)},
                       {"Capacity", double(capacity)},
                       {"FreeSpace", 40 * 1000},
                       {"HdStatus", status},
                       {"HdRecordStatus", no % 2},
                       {"DiskLostAlarmCheckBox", lostBox},
                       {"DiskLostAlarmEnable", lostOn},
                       {"FormatCheckBox", formatBox}};
}

// The box in a cell, or null when the cell holds none.
QCheckBox *boxAt(QTableWidget *table, int row, int column)
{
    // A cell with a box has a cell widget around it and a plain cell has only an item, so a
    // missing holder is a normal answer. Callers that use the result directly must name a cell
    // that has a box.
    QWidget *holder = table->cellWidget(row, column);
    return holder ? holder->findChild<QCheckBox *>() : nullptr;
}

} // namespace

// One bench serves all the tests, unlike a bench built per test: it starts once, init() resets it
// before each row and cleanup() finishes the row's work. A test therefore begins with the
// profile's settings and may change the simulator's stores freely, provided it does so before
// opening the page that reads them.
class TestNvrDisk : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_dir = std::make_unique<TempProgramDir>(true);
        QVERIFY(loadLanguageTable(QStringLiteral("en-ww"), "parse error"));
        QVERIFY(m_bench.start({kDisks, kSwitches}));
    }

    void init()
    {
        // Qt Test calls this before each data row, not just once per function, so a store or fault
        // from one row does not reach the next.
        QVERIFY(m_bench.reset());
    }

    void cleanup()
    {
        // Runs after a failed row as well, so a check that returns early from a test still gets
        // its clean-up.
        m_bench.finish();
    }

    // One disk per row: what each of the eleven columns shows.
    void diskRow_data()
    {
        QTest::addColumn<QJsonObject>("disk");
        QTest::addColumn<QStringList>("texts"); // columns 0-10; "box"/"box on" for a box cell
        QTest::addColumn<bool>("blue");

        // Only the top byte of the identifier is shown: 0x01123456 gives "1-0-0". The capacity, 50
        // * 1024 = 51200, is still written in MB. The format box starts unticked although its flag
        // is 1, since that flag only says whether there is a box.
        QTest::newRow("status 6, 50 GB, identifier with lower bytes")
            << disk(1, 0x01000000 + 0x123456, 50 * 1024, 6, 1, 1, 1)
            << QStringList{"1-0-0", "-", text("NvrConfig.DiskType1"), "51200(MB)", "40000(MB)", text("NvrConfig.HdStatus6"),
                           text("NvrConfig.SmartAttribute"), text("NvrConfig.Recording"), "box on", "box", "-"}
            << true;
        // The last value shown in MB: 51 * 1024 - 1 = 52223. The alarm state 2 leaves the box
        // unticked, because only 1 counts as on.
        QTest::newRow("status 9, a megabyte under 51 GB, identifier 0")
            << disk(2, 0, 51 * 1024 - 1, 9, 1, 2, 0)
            << QStringList{"0-0-0", "-", text("NvrConfig.DiskType0"), "52223(MB)", "40000(MB)", text("NvrConfig.HdStatus9"),
                           text("NvrConfig.SmartAttribute"), text("NvrConfig.Stopped"), "box", "-", "-"}
            << true;
        // One megabyte more than the row above, 52224, switches to GB: 52224 / 1024 = 51. The
        // alarm state is 1 here, but without the flag that offers a box the cell shows "-".
        QTest::newRow("other status, 51 GB, top byte 0xFF")
            << disk(3, 0xFF000000LL, 51 * 1024, 3, 0, 1, 1)
            << QStringList{"255-0-0", "-", text("NvrConfig.DiskType1"), "51(GB)", "40000(MB)", text("NvrConfig.HdStatus3"),
                           text("NvrConfig.SmartAttribute"), text("NvrConfig.Recording"), "-", "box", "-"}
            << false;
        // The division drops the remainder: 954344 / 1024 is about 931.98 and shows as 931. As a
        // signed 32-bit number, -16777216 has the bits 0xFF000000, so the identifier reads 255 as
        // in the row above.
        QTest::newRow("931 GB and 1000 MB, identifier written signed")
            << disk(4, -16777216, 931 * 1024 + 1000, 6, 0, 0, 0)
            << QStringList{"255-0-0", "-", text("NvrConfig.DiskType0"), "931(GB)", "40000(MB)", text("NvrConfig.HdStatus6"),
                           text("NvrConfig.SmartAttribute"), text("NvrConfig.Stopped"), "-", "-", "-"}
            << true;
        // Disk 5 has a capacity, type 1 and recording state 1, yet status 0 replaces the sizes,
        // SMART and recording with "-" and shows the type as 0. The two boxes do not depend on the
        // status.
        QTest::newRow("status 0 blanks sizes, SMART and recording")
            << disk(5, 0x02000000, 2000000, 0, 1, 0, 1)
            << QStringList{"2-0-0", "-", text("NvrConfig.DiskType0"), "-", "-", text("NvrConfig.HdStatus0"), "-", "-", "box",
                           "box", "-"}
            << false;
        // Missing keys act as zeros, so the entry still takes a row and looks like a disk of
        // status 0 that offers no boxes.
        QTest::newRow("no keys at all") << QJsonObject()
                                        << QStringList{"0-0-0", "-", text("NvrConfig.DiskType0"), "-", "-",
                                                       text("NvrConfig.HdStatus0"), "-", "-", "-", "-", "-"}
                                        << false;
    }

    void diskRow()
    {
        QFETCH(QJsonObject, disk);
        QFETCH(QStringList, texts);
        QFETCH(bool, blue);

        QVERIFY(m_bench.sim().setStore(kDisks, QJsonObject{{"HDInfoList", QJsonArray{disk}}}));
        auto *page = m_bench.open<NvrDisk>(QStringLiteral("DISK"));
        QVERIFY(page);
        auto *table = child<QTableWidget>(page, "tw_disk");
        QCOMPARE(table->columnCount(), 11);
        QCOMPARE(table->rowCount(), 1);
        for (int c = 0; c < 11; ++c) {
            const QString expected = texts.at(c);
            // The prefix matches both "box" and "box on"; the exact comparison below then decides
            // whether the box must be ticked.
            if (expected.startsWith(QLatin1String("box"))) {
                QCheckBox *box = boxAt(table, 0, c);
                QVERIFY2(box, qPrintable(QString::number(c)));
                QCOMPARE(box->isChecked(), expected == QLatin1String("box on"));
                QVERIFY(box->text().isEmpty());
            } else {
                // A cell has either a box or a text, so a stray box behind the right text fails as
                // well.
                QVERIFY2(!boxAt(table, 0, c), qPrintable(QString::number(c)));
                QCOMPARE(table->item(0, c)->text(), expected);
                QCOMPARE(table->item(0, c)->textAlignment(), int(Qt::AlignCenter));
            }
        }
        // Comparing two colour channels checks that the text is bluish without tying the test to
        // one shade.
        const QColor status = table->item(0, 5)->foreground().color();
        QCOMPARE(status.blue() > status.red(), blue);
        const QColor smart = table->item(0, 6)->foreground().color();
        QVERIFY(smart.blue() > smart.red());
        // The SMART cell carries the disk's type and number as data, even when it shows "-". They
        // are the raw values: disk 5 keeps type 1 here although its type column shows 0.
        QCOMPARE(table->item(0, 6)->data(Qt::UserRole).toInt(), disk.value("DiskType").toInt());
        QCOMPARE(table->item(0, 6)->data(Qt::UserRole + 1).toInt(), disk.value("HDNo").toInt());
        QVERIFY(child<QPushButton>(page, "btn_save")->isEnabled());
        QVERIFY(m_bench.seam().texts().isEmpty());
        // This read uses channel 0 and an empty object, whereas the storage page's read uses
        // channel 1 and the string "{}".
        QCOMPARE(m_bench.requests(kDisks).last(), (QJsonObject{{"Type", 0}, {"Ch", 0}, {"Data", QJsonObject()}}));
    }

    // A disk's SMART values in place of the table; Refresh asks again, Confirm leads back;
    // a disk whose read fails shows an empty table, never the last disk's values; cells
    // that are no SMART link do nothing.
    void smartView()
    {
        auto *page = m_bench.open<NvrDisk>(QStringLiteral("DISK"));
        QVERIFY(page);
        auto *disks = child<QTableWidget>(page, "tw_disk");
        auto *smart = child<QTableWidget>(page, "tw_smart");
        QCOMPARE(disks->rowCount(), 4);
        QVERIFY(smart->isHidden());
        QVERIFY(child<QPushButton>(page, "btn_format")->isHidden());

        // The slot is called directly with a row and column, so no mouse position has to be worked
        // out. Both calls must come before the first valid one, as the check that follows expects
        // an empty request log.
        page->slot_cell_clicked(0, 5); // not the SMART column
        page->slot_cell_clicked(3, 6); // status 0: "-"
        QVERIFY(m_bench.requests(kSmart).isEmpty());
        QVERIFY(smart->isHidden());

        page->slot_cell_clicked(2, 6);
        // The request names the disk by type and number, so row 2 asks for disk 3, not for its row
        // index or its "DiskId".
        QCOMPARE(m_bench.requests(kSmart),
                 (QList<QJsonObject>{{{"Type", 0}, {"Ch", 0}, {"Data", QJsonObject{{"CurDiskType", 1}, {"CurDiskID", 3}}}}}));
        // Both tables stay in the page and swap visibility; the buttons swap with them, Save for
        // Refresh and Confirm.
        QVERIFY(disks->isHidden() && !smart->isHidden());
        QVERIFY(child<QPushButton>(page, "btn_save")->isHidden());
        QVERIFY(!child<QPushButton>(page, "btn_refresh")->isHidden() && !child<QPushButton>(page, "btn_confirm")->isHidden());
        QCOMPARE(smart->rowCount(), 18);
        // The fourth row, hence index 3 below. Its last column is the verdict; the checks after it
        // cover the other two, SmartLoss at index 14 and SmartOk at index 0.
        const QStringList row4{"5", "Reallocated_Sector_Ct", "0x0033", "10", "70", "67", translate("NvrConfig.SmartWarn")};
        for (int c = 0; c < 7; ++c)
            QCOMPARE(smart->item(3, c)->text(), row4.at(c));
        QCOMPARE(smart->item(14, 6)->text(), translate("NvrConfig.SmartLoss")); // 198 on disk 3
        QCOMPARE(smart->item(17, 0)->text(), QStringLiteral("240"));
        QVERIFY(smart->item(17, 1)->text().isEmpty()); // an id without a name
        QCOMPARE(smart->item(0, 6)->text(), translate("NvrConfig.SmartOk"));

        child<QPushButton>(page, "btn_refresh")->click();
        QCOMPARE(m_bench.requests(kSmart).size(), 2);
        QCOMPARE(m_bench.requests(kSmart).last(), m_bench.requests(kSmart).first());
        // Still 18 and not 36: a refresh replaces the rows rather than adding to them.
        QCOMPARE(smart->rowCount(), 18);

        child<QPushButton>(page, "btn_confirm")->click();
        QVERIFY(!disks->isHidden() && smart->isHidden());
        QVERIFY(!child<QPushButton>(page, "btn_save")->isHidden());
        QVERIFY(child<QPushButton>(page, "btn_refresh")->isHidden());

        // Set only after disk 3 has filled the table, so values left over from it would show up as
        // rows for disk 1.
        QVERIFY(m_bench.fault(kSmart, QJsonObject{{"result", 1}, {"count", 1}}));
        page->slot_cell_clicked(0, 6);
        QVERIFY(!smart->isHidden());
        QCOMPARE(smart->rowCount(), 0);
        // Shows that the read for disk 1 did go out, so the empty table comes from the refused
        // answer and not from an ignored click.
        QCOMPARE(m_bench.requests(kSmart).last().value("Data").toObject().value("CurDiskID").toInt(), 1);
        QVERIFY(m_bench.seam().texts().isEmpty());
    }

    // Save sends one switch per disk that offers a loss alarm, in disk order.
    void saveSwitches_data()
    {
        QTest::addColumn<QJsonArray>("disks"); // empty: the profile's four
        QTest::addColumn<int>("untick");       // row whose box the operator unchecks, -1: none
        QTest::addColumn<QJsonArray>("sent");
        // The second disk's alarm state is 1, but it offers no box and is skipped. The list is
        // therefore 0 for disk 1 and 1 for disk 3, with no gap between them.
        QTest::newRow("boxes on the first and third, the third on")
            << QJsonArray{disk(1, 0x01000000, 953869, 6, 1, 0, 1), disk(2, 0x02000000, 953869, 6, 0, 1, 1),
                          disk(3, 0x03000000, 953869, 6, 1, 1, 1)}
            << -1 << QJsonArray{0, 1};
        // With nothing to switch, the save still goes out, with a count of 0 and an empty list,
        // and is reported as a success.
        QTest::newRow("no boxes") << QJsonArray{disk(1, 0x01000000, 953869, 6, 0, 1, 1)} << -1 << QJsonArray();
        // Three switches for four disks, as one disk of the profile offers no box.
        QTest::newRow("the profile, the first unchecked") << QJsonArray() << 0 << QJsonArray{0, 0, 1};
    }

    void saveSwitches()
    {
        QFETCH(QJsonArray, disks);
        QFETCH(int, untick);
        QFETCH(QJsonArray, sent);

        if (!disks.isEmpty())
            QVERIFY(m_bench.sim().setStore(kDisks, QJsonObject{{"HDInfoList", disks}}));
        auto *page = m_bench.open<NvrDisk>(QStringLiteral("DISK"));
        QVERIFY(page);
        // Column 8 holds the loss-alarm box. The row must have one, since the result of boxAt() is
        // used without a check.
        if (untick >= 0)
            boxAt(child<QTableWidget>(page, "tw_disk"), untick, 8)->setChecked(false);
        child<QPushButton>(page, "btn_save")->click();

        const QJsonObject data{{"LostAlarmNum", sent.size()}, {"LostAlarmList", sent}};
        // The whole list is compared, so a second write would fail the test too.
        QCOMPARE(m_bench.requests(kSwitches, 2), (QList<QJsonObject>{{{"Type", 2}, {"Ch", 0}, {"Data", data}}}));
        QCOMPARE(m_bench.seam().texts(), translations({"DeviceConfig.ModifySuccess"}));
        // The recorder took each switch for its disk.
        int next = 0;
        // The switches carry no disk number; position alone ties them to disks. The index
        // therefore moves on only for a disk that offers a box, in the order of the stored list.
        for (const QJsonValue &d : m_bench.sim().store(kDisks).value("HDInfoList").toArray()) {
            const QJsonObject stored = d.toObject();
            if (stored.value("DiskLostAlarmCheckBox").toInt())
                QCOMPARE(stored.value("DiskLostAlarmEnable").toInt(), sent.at(next++).toInt());
        }
        // Catches a surplus switch, which the loop would leave unused without noticing.
        QCOMPARE(next, sent.size());
    }

    // The disk list read fails: no rows, nothing to save, nothing said.
    void diskReadFailures_data()
    {
        // The rows bring a "fault" for the simulator and an "end" that says how the exchange
        // should turn out. The four failure tests of this class share them.
        addFaultRows();
    }

    void diskReadFailures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(FaultEnd, end);
        QVERIFY(m_bench.fault(kDisks, fault));
        auto *page = m_bench.open<NvrDisk>(QStringLiteral("DISK"));
        QVERIFY(page);
        // An answer without "Result" is accepted, so this row expects the profile's four disks and
        // an enabled Save.
        const bool read = end == FaultEnd::NoResult;
        QCOMPARE(child<QTableWidget>(page, "tw_disk")->rowCount(), read ? 4 : 0);
        QCOMPARE(child<QPushButton>(page, "btn_save")->isEnabled(), read);
        QVERIFY(m_bench.seam().texts().isEmpty());
        if (!read) {
            // The disabled button would swallow a click, so the slot is called directly to show
            // that the page itself refuses to write.
            page->slot_save();
            QVERIFY(m_bench.requests(kSwitches, 2).isEmpty());
        }
    }

    // The switches' write fails: the frame's texts, "Hint.ModifyFailed" for a "Result",
    // and the recorder's disks as they were.
    void saveFailures_data()
    {
        addFaultRows();
    }

    void saveFailures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(FaultEnd, end);
        auto *page = m_bench.open<NvrDisk>(QStringLiteral("DISK"));
        QVERIFY(page);
        const QJsonObject before = m_bench.sim().store(kDisks);
        boxAt(child<QTableWidget>(page, "tw_disk"), 0, 8)->setChecked(false);
        QVERIFY(m_bench.fault(kSwitches, fault));
        child<QPushButton>(page, "btn_save")->click();
        QVERIFY(!m_bench.requests(kSwitches, 2).isEmpty()); // a dropped one is tried again
        // The message depends on how the exchange ended: the first key is for a refusal by
        // "Result", the second for a success.
        QCOMPARE(m_bench.seam().texts(), QStringList{writeMessage(end, "Hint.ModifyFailed", "DeviceConfig.ModifySuccess")});
        // Only a refusal guarantees an unchanged store. With the other faults the recorder may
        // have taken the write before its answer went wrong.
        if (end == FaultEnd::Result)
            QCOMPARE(m_bench.sim().store(kDisks), before);
    }

    // The storage switches as read: on only when exactly 1.
    void storageRead_data()
    {
        QTest::addColumn<QJsonObject>("stored");
        QTest::addColumn<bool>("rotate");
        QTest::addColumn<bool>("ignore");
        QTest::newRow("rotate 1, ignore 0") << QJsonObject{{"AutoRotate", 1}, {"IngoreError", 0}} << true << false;
        // The value 2 is not zero and yet leaves the box unticked, which a plain test for nonzero
        // would get wrong.
        QTest::newRow("rotate 2, ignore 1") << QJsonObject{{"AutoRotate", 2}, {"IngoreError", 1}} << false << true;
        QTest::newRow("rotate missing") << QJsonObject{{"IngoreError", 1}} << false << true;
        QTest::newRow("nothing") << QJsonObject() << false << false;
    }

    void storageRead()
    {
        QFETCH(QJsonObject, stored);
        QFETCH(bool, rotate);
        QFETCH(bool, ignore);
        // This replaces the whole stored object, so in the last row the page reads no switches at
        // all and must still allow a save.
        QVERIFY(m_bench.sim().setStore(kSwitches, stored));
        auto *page = m_bench.open<NvrStorage>(QStringLiteral("STORAGE"));
        QVERIFY(page);
        QCOMPARE(child<QCheckBox>(page, "chx_auto_rotary")->isChecked(), rotate);
        QCOMPARE(child<QCheckBox>(page, "chx_smart")->isChecked(), ignore);
        QVERIFY(child<QPushButton>(page, "btn_save")->isEnabled());
        QCOMPARE(m_bench.requests(kSwitches), (QList<QJsonObject>{{{"Type", 0}, {"Ch", 1}, {"Data", "{}"}}}));
        QVERIFY(m_bench.seam().texts().isEmpty());
    }

    // Save writes the switches the operator toggled over what was read: the member the
    // page does not know, and a switch no box can show, go back as they came.
    void storageSave_data()
    {
        QTest::addColumn<int>("rotate");
        QTest::addColumn<bool>("toggleRotate");
        QTest::addColumn<QJsonObject>("written");
        // "IngoreError" is 1 in every row because storageSave() always ticks that box.
        // "RotateReserveGB" is the member the page does not know, and losing it in the save would
        // fail the comparison.
        auto written = [](int rotate) {
            return QJsonObject{{"AutoRotate", rotate}, {"IngoreError", 1}, {"RotateReserveGB", 20}};
        };
        QTest::newRow("both toggled") << 1 << true << written(0);
        // The box shows 2 as unticked, so writing the box's state would turn it into 0; left
        // alone, it must stay 2.
        QTest::newRow("rotate 2 left alone") << 2 << false << written(2);
        // Here the operator did act, so the tick replaces the stored 2 with 1.
        QTest::newRow("rotate 2 ticked") << 2 << true << written(1);
    }

    void storageSave()
    {
        QFETCH(int, rotate);
        QFETCH(bool, toggleRotate);
        QFETCH(QJsonObject, written);
        // Starts from the profile's object instead of a new one, to keep the unknown member in the
        // store for the page to read.
        QJsonObject stored = m_bench.sim().store(kSwitches);
        stored["AutoRotate"] = rotate;
        QVERIFY(m_bench.sim().setStore(kSwitches, stored));
        auto *page = m_bench.open<NvrStorage>(QStringLiteral("STORAGE"));
        QVERIFY(page);
        auto *rotary = child<QCheckBox>(page, "chx_auto_rotary");
        QCOMPARE(rotary->isChecked(), rotate == 1);
        if (toggleRotate)
            rotary->setChecked(!rotary->isChecked());
        child<QCheckBox>(page, "chx_smart")->setChecked(true);
        child<QPushButton>(page, "btn_save")->click();
        // The write goes to channel 0, although the page reads channel 1.
        QCOMPARE(m_bench.requests(kSwitches, 1), (QList<QJsonObject>{{{"Type", 1}, {"Ch", 0}, {"Data", written}}}));
        QCOMPARE(m_bench.sim().store(kSwitches), written);
        QCOMPARE(m_bench.seam().texts(), translations({"DeviceConfig.ModifySuccess"}));
    }

    // A failed read leaves the switches off and Save refused; a failed write says why and
    // leaves the recorder's switches as they were.
    void storageFailures_data()
    {
        addFaultRows();
    }

    void storageFailures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(FaultEnd, end);
        const QJsonObject before = m_bench.sim().store(kSwitches);
        QVERIFY(m_bench.fault(kSwitches, fault));
        auto *page = m_bench.open<NvrStorage>(QStringLiteral("STORAGE"));
        QVERIFY(page);
        auto *save = child<QPushButton>(page, "btn_save");
        const bool read = end == FaultEnd::NoResult;
        QCOMPARE(save->isEnabled(), read);
        // The profile has rotation on, so the tick also shows whether the read values reached the
        // page.
        QCOMPARE(child<QCheckBox>(page, "chx_auto_rotary")->isChecked(), read);
        QVERIFY(m_bench.seam().texts().isEmpty());
        // With the fault gone a write would get through, so the empty log below proves that the
        // page held it back.
        QVERIFY(m_bench.sim().clearFaults());
        if (!read) {
            page->slot_save(); // as if the button could be pressed
            QCOMPARE(m_bench.requests(kSwitches, 1).size(), 0);
            QCOMPARE(m_bench.seam().texts(), translations({"DeviceConfig.ModifyFailed"}));
            return;
        }

        // The call above removed the fault, so it is armed again for the write.
        QVERIFY(m_bench.fault(kSwitches, fault));
        child<QCheckBox>(page, "chx_smart")->setChecked(true);
        save->click();
        QVERIFY(!m_bench.requests(kSwitches, 1).isEmpty());
        QCOMPARE(m_bench.seam().texts(), QStringList{writeMessage(end, "DeviceConfig.ModifyFailed", "DeviceConfig.ModifySuccess")});
        if (end == FaultEnd::Result)
            QCOMPARE(m_bench.sim().store(kSwitches), before);
    }

    // Shown, hidden and shown again before the first load: the switches are read once.
    void storageReadsOnce()
    {
        NvrConfig *dialog = m_bench.showDialog();
        // The first load waits on a timer, so the page is visible here while nothing has been read
        // yet. The tab changes that follow have to happen within that wait.
        dialog->slot_tab_enter(QStringLiteral("PERIPHERAL")); // shows the storage page first
        auto *page = qobject_cast<NvrStorage *>(dialog->page(QStringLiteral("STORAGE")));
        QVERIFY(page && page->isVisible());
        auto *timer = page->findChild<QTimer *>(QStringLiteral("timer_first_load"));
        QVERIFY(timer->isActive());
        dialog->slot_peripheral_tab_enter(QStringLiteral("DISK"));
        QVERIFY(!page->isVisible());
        dialog->slot_peripheral_tab_enter(QStringLiteral("STORAGE"));
        QVERIFY(page->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(page->isLoaded(), 3000);
        // Leaves time for a second, unwanted load to reach the log before the requests are
        // counted.
        QTest::qWait(50);
        dialog->slot_peripheral_tab_enter(QStringLiteral("DISK"));
        dialog->slot_peripheral_tab_enter(QStringLiteral("STORAGE"));
        // Showing a page that is already loaded must not start the timer again, or each visit to
        // the tab would read the switches once more.
        QVERIFY(!timer->isActive());
        QCOMPARE(m_bench.requests(kSwitches).size(), 1);
    }

private:
    std::unique_ptr<TempProgramDir> m_dir;
    // Declared after the directory and so destroyed before it: C++ destroys members in reverse
    // order, and the bench is gone by the time the directory goes.
    NvrPeripheralBench m_bench;
};

QTEST_MAIN(TestNvrDisk)
#include "tst_nvrdisk.moc"
