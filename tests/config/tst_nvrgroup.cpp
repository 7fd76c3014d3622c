// The recorder's disk-group page in the recorder dialog, against the simulated recorder:
// the group list and its mode, the channel view with its conflict questions, the quota
// view with its space read, the quota row, and what each does when the recorder fails.
#include "FakeClock.h"
#include "LanguageConfig.h"
#include "NvrGroup.h"
#include "NvrPeripheralBench.h"
#include "QuotaItem.h"
#include "TempProgramDir.h"
#include "Translate.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QtTest>

namespace {

// Key the tests use for the simulator's store, its faults and the recorded requests. The request
// types met below are 0 to read the configuration, 1 to write it, 3 to read the groups' space and
// 4 to write the quotas.
const QString kForm = QStringLiteral("frmDiskGroupInfo");

// The id holds the disk number shifted up by 24 bits: disk 3 gets 50331648, and diskText() expects
// the page to show it as "3-0-0".
QJsonObject diskRecord(int no)
{
    return QJsonObject{{"DiskId", no << 24}, {"HDNo", no}};
}

// Builds a group record from disk and channel numbers, both counted from 1. The two counts are
// taken from the arrays, so they cannot disagree with them.
QJsonObject group(const QList<int> &disks, const QList<int> &channels)
{
    QJsonArray d;
    for (int no : disks)
        d.append(diskRecord(no));
    QJsonArray c;
    for (int ch : channels)
        c.append(ch);
    // "Redundant" stands for the members the page has no control for; comparing whole records
    // shows whether they come back on a save.
    return QJsonObject{{"DiskNum", d.size()}, {"DiskInfo", d}, {"ChNum", c.size()}, {"Ch", c}, {"Redundant", 0}};
}

// A configuration as the simulator keeps it, with no quotas.
QJsonObject configuration(int diskCount, const QJsonArray &groups, int isAuto = 0)
{
    // The recorder's own disk list is filled apart from the groups, so a disk can be listed here
    // and belong to no group.
    QJsonArray disks;
    for (int no = 1; no <= diskCount; ++no)
        disks.append(diskRecord(no));
    return QJsonObject{{"IsAuto", isAuto}, {"DiskGroupNum", groups.size()}, {"DiskGroupInfo", groups},
                       {"DiskInfo", disks}, {"RecycleMode", 1}};
}

// Column 1 holds the Channel button, 2 Quota and 3 Delete, or Add in the last row. A cell without
// a button gives null, which groupList() uses to check the Add row. The table is filled again
// after a successful write, so fetch the button anew for each click.
QPushButton *cellButton(NvrGroup *page, int row, int column)
{
    return qobject_cast<QPushButton *>(child<QTableWidget>(page, "tw_group")->cellWidget(row, column));
}

// Where a widget sits in its grid, as (row, column); (-1, -1) when it is in none.
QPair<int, int> cellOf(QGridLayout *grid, QWidget *widget)
{
    // The spans are needed for the call but not returned. Row and column keep their -1 when the
    // grid does not hold the widget, because the position is then not asked for.
    int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
    const int index = grid->indexOf(widget);
    if (index >= 0)
        grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
    return {row, column};
}

// The label the page should give a disk: the translated prefix, then for disk 3 the text "3-0-0".
QString diskText(int no)
{
    return translate(QStringLiteral("NvrConfig.MacAddress")) + QStringLiteral("%1-0-0").arg(no);
}

// The space the profile's recorder reports for its two groups.
QJsonObject profileSpace()
{
    // Sizes are in megabytes, and "Quota" and "ChUsedSpace" run parallel to "Ch": channel 2 has a
    // quota of 204800 and uses 150000. The sums agree: 500 + 204800 + 0 + 102400 = 307700 is
    // "GroupInChSpace", and 2861598 - 307700 = 2553898 is "GroupOutChSpace". quotas() compares a
    // whole write with this object, so it has to match the simulator's profile exactly.
    return QJsonObject{
        {"DiskGroupNum", 2},
        {"DiskGroupInfo",
         QJsonArray{QJsonObject{{"TotalSpace", 2861598},
                                {"AvailSpace", 2413568},
                                {"GroupInChSpace", 307700},
                                {"GroupOutChSpace", 2553898},
                                {"ManualDistribute", 1},
                                {"Ch", QJsonArray{1, 2, 3, 4}},
                                {"Quota", QJsonArray{500, 204800, 0, 102400}},
                                {"ChUsedSpace", QJsonArray{300, 150000, 0, 51200}},
                                {"DiskNum", 2}},
                    QJsonObject{{"TotalSpace", 2861588},
                                {"AvailSpace", 2861588},
                                {"GroupInChSpace", 308000},
                                {"GroupOutChSpace", 2553588},
                                {"ManualDistribute", 0},
                                {"Ch", QJsonArray{5, 6, 7}},
                                {"Quota", QJsonArray{307200, 0, 800}},
                                {"ChUsedSpace", QJsonArray{2048, 700, 0}},
                                {"DiskNum", 1}}}}};
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data supplies the rows for the slot
// of the same name, and init() and cleanup() run around every row, not just once per function.
class TestNvrGroup : public QObject
{
    Q_OBJECT
private slots:
    // Runs once before the tests; if a check in here fails, Qt Test runs none of them.
    void initTestCase()
    {
        m_dir = std::make_unique<TempProgramDir>(true);
        // The expected texts below come from translate(), so they follow the loaded language table
        // instead of repeating its wording.
        QVERIFY(loadLanguageTable(QStringLiteral("en-ww"), "parse error"));
        QVERIFY(m_bench.start({kForm}));
    }

    // The tests compare exact numbers of requests and messages, so nothing recorded for an earlier
    // row may be left when the next one starts.
    void init()
    {
        QVERIFY(m_bench.reset());
    }

    // Qt Test calls this after a failed row too. A failing QVERIFY or QCOMPARE returns from the
    // test at once, so closing work placed at the end of a test would be skipped.
    void cleanup()
    {
        m_bench.finish();
    }

    // One quota row on its own: gigabytes shown, megabytes read back.
    void quotaItem_data()
    {
        // A step is a list of word pairs, an action and its value, carried out in order. "field"
        // is the text shown, in gigabytes; "quota" is what the row returns, in megabytes.
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("field");
        QTest::addColumn<qint64>("quota");
        // With no step the row shows "ChName" as its channel and an empty field, and the empty
        // field counts as a quota of 0.
        QTest::newRow("new row") << "" << "ChName" << "" << qint64(0);
        QTest::newRow("channel 12") << "channel 12" << "CAM12" << "" << qint64(0);
        QTest::newRow("quota 0 set") << "set 0" << "ChName" << "0" << qint64(0);
        // 12 GB x 1024 = 12288 MB.
        QTest::newRow("12 typed") << "type 12" << "ChName" << "12" << qint64(12288);
        // The limit concerns typing: setQuota(0) in the row above does put a 0 in the field.
        QTest::newRow("a lone zero cannot be typed") << "type 0" << "ChName" << "" << qint64(0);
        // The eighth 9 is dropped. 9999999 x 1024 = 10239998976 does not fit in 32 bits, so the
        // expected value is widened before it is multiplied.
        QTest::newRow("seven digits at most, in 64 bits") << "type 99999999" << "ChName" << "9999999"
                                                           << qint64(9999999) * 1024;
        // 500 / 1024 is 0 in whole gigabytes, yet 500 must be returned. Reading the quota back
        // from the field would turn it into 0, so the row has to remember the recorder's figure
        // until someone types.
        QTest::newRow("500 MB from the recorder, untouched") << "device 500" << "ChName" << "0" << qint64(500);
        // Typing replaces the remembered 500: 3 x 1024 = 3072.
        QTest::newRow("500 MB from the recorder, then 3 typed") << "device 500 type 3" << "ChName" << "3"
                                                                << qint64(3072);
    }

    void quotaItem()
    {
        QFETCH(QString, step);
        QFETCH(QString, channel);
        QFETCH(QString, field);
        QFETCH(qint64, quota);

        QWidget page;
        // Owned by the page on the stack, so it is deleted even when a comparison fails and
        // returns early.
        auto *row = new QuotaItem(&page);
        const QStringList words = step.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Takes two words at a time: "device 500 type 3" gives two rounds, an empty step none. A
        // last word without a value would be ignored.
        for (int i = 0; i + 1 < words.size(); i += 2) {
            const QString what = words.at(i);
            const QString value = words.at(i + 1);
            if (what == QLatin1String("channel"))
                row->setChannel(value.toInt());
            else if (what == QLatin1String("set"))
                row->setQuota(value.toInt());
            else if (what == QLatin1String("device"))
                row->setDeviceQuota(value.toLongLong());
            else if (what == QLatin1String("type")) {
                // Selecting first makes the typed digits replace the shown text; otherwise they
                // would be added to the 0 already there.
                child<QLineEdit>(row, "edit_quota")->selectAll();
                // Key events pass through the field's input limits and count as the operator's
                // editing, which setting the text from code would not do.
                QTest::keyClicks(child<QLineEdit>(row, "edit_quota"), value);
            }
        }
        QCOMPARE(child<QLabel>(row, "label_ch_name")->text(), channel);
        QCOMPARE(child<QLineEdit>(row, "edit_quota")->text(), field);
        QCOMPARE(row->quota(), quota);
        QCOMPARE(child<QLabel>(row, "label_2")->text(), QStringLiteral("GB"));
        QCOMPARE(child<QLabel>(row, "label_3")->text(), translate(QStringLiteral("NvrConfig.Occupy")));
        QCOMPARE(child<QLabel>(row, "label_occupy")->text(), QStringLiteral("0"));
        QCOMPARE(row->usedSpace(), qint64(0));
        QCOMPARE(row->minimumHeight(), 30);
        QCOMPARE(row->maximumHeight(), 30);
        // The used space goes in as gigabytes and comes back as megabytes: 146 x 1024 = 149504.
        row->setUsedSpace(146);
        QCOMPARE(row->usedSpace(), qint64(146 * 1024));
    }

    // The list: a row per group and the Add row; the read asks for exactly the configuration.
    void groupList_data()
    {
        QTest::addColumn<QJsonObject>("stored"); // empty: the profile's
        QTest::addColumn<int>("groups");
        QTest::newRow("the profile's two groups") << QJsonObject() << 2;
        QTest::newRow("no groups") << configuration(4, QJsonArray()) << 0;
        QTest::newRow("three groups")
            << configuration(4, QJsonArray{group({1}, {1}), group({2}, {2, 3}), group({3, 4}, {4})}) << 3;
    }

    void groupList()
    {
        QFETCH(QJsonObject, stored);
        QFETCH(int, groups);
        // The store is changed before the page opens, because opening is what reads it.
        if (!stored.isEmpty())
            QVERIFY(m_bench.sim().setStore(kForm, stored));
        auto *page = m_bench.open<NvrGroup>(QStringLiteral("GROUP"));
        QVERIFY(page);
        // The whole list is compared, so a second read, or a request with an extra member, fails
        // here.
        QCOMPARE(m_bench.requests(kForm), (QList<QJsonObject>{{{"Type", 0}, {"Ch", 0}, {"Data", QJsonObject()}}}));
        auto *table = child<QTableWidget>(page, "tw_group");
        // One row more than there are groups: with three groups, rows 0 to 2 list them and row 3
        // holds Add.
        QCOMPARE(table->rowCount(), groups + 1);
        QCOMPARE(table->horizontalHeaderItem(0)->text(), translate("NvrConfig.GroupName"));
        for (int r = 0; r < groups; ++r) {
            QCOMPARE(table->item(r, 0)->text(), translate("NvrConfig.Group") + QString::number(r + 1));
            QCOMPARE(cellButton(page, r, 1)->text(), translate("NvrConfig.Channel"));
            QCOMPARE(cellButton(page, r, 2)->text(), translate("NvrConfig.Quota"));
            QCOMPARE(cellButton(page, r, 3)->text(), translate("NvrConfig.Delete"));
        }
        QCOMPARE(cellButton(page, groups, 3)->text(), translate("NvrConfig.Add"));
        // The Add row has neither a name nor a Channel button; cellButton() gives null for the
        // empty cell.
        QVERIFY(!cellButton(page, groups, 1) && !table->item(groups, 0));
        QVERIFY(child<QRadioButton>(page, "rb_manual")->isChecked());
        QVERIFY(!table->isHidden());
        QCOMPARE(child<QStackedWidget>(page, "sw_group")->currentIndex(), 0);
        QVERIFY(m_bench.seam().texts().isEmpty());
    }

    // Add and delete send the whole configuration back with one group more or less; the
    // recorder's other members, its disk list included, go back as they came.
    void addAndDelete()
    {
        auto *page = m_bench.open<NvrGroup>(QStringLiteral("GROUP"));
        QVERIFY(page);
        // The simulator keeps the groups' space inside the same store, under "Space". It is no
        // part of the configuration the page sends, so it is taken out before comparing.
        QJsonObject expected = m_bench.sim().store(kForm);
        expected.remove("Space");

        // The profile's two groups fill rows 0 and 1, which makes row 2 the Add row.
        cellButton(page, 2, 3)->click(); // Add
        QJsonArray groups = expected.value("DiskGroupInfo").toArray();
        // The new group goes out with just these four members, without the "Redundant" that
        // existing groups carry.
        groups.append(QJsonObject{{"Ch", QJsonArray()}, {"ChNum", 0}, {"DiskInfo", QJsonArray()}, {"DiskNum", 0}});
        expected["DiskGroupInfo"] = groups;
        expected["DiskGroupNum"] = 3;
        QCOMPARE(m_bench.requests(kForm, 1), (QList<QJsonObject>{{{"Type", 1}, {"Ch", 0}, {"Data", expected}}}));
        QCOMPARE(m_bench.requests(kForm, 0).size(), 2); // read again
        QCOMPARE(child<QTableWidget>(page, "tw_group")->rowCount(), 4);

        // Taken after the add, so the delete is checked against three groups.
        QJsonObject listed = m_bench.sim().store(kForm);
        listed.remove("Space");
        cellButton(page, 1, 3)->click(); // Delete group 2
        groups = listed.value("DiskGroupInfo").toArray();
        // Kept to show that the right group went: after index 1 is removed, the added group moves
        // up from index 2 to index 1. Dropping the last group instead would give the same count.
        const QJsonObject third = groups.at(2).toObject();
        groups.removeAt(1);
        listed["DiskGroupInfo"] = groups;
        listed["DiskGroupNum"] = 2;
        QCOMPARE(m_bench.requests(kForm, 1).last(), (QJsonObject{{"Type", 1}, {"Ch", 0}, {"Data", listed}}));
        auto *table = child<QTableWidget>(page, "tw_group");
        QCOMPARE(table->rowCount(), 3);
        QCOMPARE(m_bench.sim().store(kForm).value("DiskGroupInfo").toArray().at(1).toObject(), third);
        QCOMPARE(m_bench.seam().texts(), translations({"DeviceConfig.AddSuccess", "DeviceConfig.DeleteSuccess"}));
    }

    // Choosing a mode hides or shows the list and sends nothing; Save sends it. A mode the
    // page does not know goes back as read until the operator chooses one.
    void modes()
    {
        auto *page = m_bench.open<NvrGroup>(QStringLiteral("GROUP"));
        QVERIFY(page);
        child<QRadioButton>(page, "rb_auto")->click();
        QVERIFY(child<QTableWidget>(page, "tw_group")->isHidden());
        QVERIFY(m_bench.requests(kForm, 1).isEmpty());
        child<QPushButton>(page, "btn_save_group")->click();
        // Automatic mode is sent as 1, manual as 0.
        QCOMPARE(m_bench.requests(kForm, 1).last().value("Data").toObject().value("IsAuto"), QJsonValue(1));
        QCOMPARE(m_bench.sim().store(kForm).value("IsAuto"), QJsonValue(1));
        QVERIFY(child<QRadioButton>(page, "rb_auto")->isChecked()); // as read back

        // The page has to read the altered store from the start, so the dialog is closed and the
        // page pointer taken anew from the next open().
        m_bench.closeDialog();
        QJsonObject unknown = m_bench.sim().store(kForm);
        // Neither of the two modes the radio buttons stand for.
        unknown["IsAuto"] = 2;
        QVERIFY(m_bench.sim().setStore(kForm, unknown));
        page = m_bench.open<NvrGroup>(QStringLiteral("GROUP"));
        QVERIFY(!child<QRadioButton>(page, "rb_auto")->isChecked() && !child<QRadioButton>(page, "rb_manual")->isChecked());
        QVERIFY(!child<QTableWidget>(page, "tw_group")->isHidden());
        child<QPushButton>(page, "btn_save_group")->click();
        // Sending 0 because the automatic button is unchecked would change the recorder's mode
        // without anyone having chosen it.
        QCOMPARE(m_bench.requests(kForm, 1).last().value("Data").toObject().value("IsAuto"), QJsonValue(2));
        child<QRadioButton>(page, "rb_manual")->click();
        child<QPushButton>(page, "btn_save_group")->click();
        QCOMPARE(m_bench.requests(kForm, 1).last().value("Data").toObject().value("IsAuto"), QJsonValue(0));
        QCOMPARE(m_bench.seam().texts(), translations({"DeviceConfig.SaveSuccess", "DeviceConfig.SaveSuccess",
                                          "DeviceConfig.SaveSuccess"}));
    }

    // A recorder with 6 disks and 10 channels: disks four to a row, channels eight, the
    // shown group's checked.
    void channelLayout()
    {
        // The number of channels comes from the login reply, so the store is changed first and a
        // new login made before the page opens.
        QJsonObject login = m_bench.sim().store("frmUserLogin");
        login["ChanNum"] = 10;
        QVERIFY(m_bench.sim().setStore("frmUserLogin", login));
        QVERIFY(m_bench.relogin());
        // Group 1 holds disks 2 and 5, group 2 holds disk 1, and disks 3, 4 and 6 belong to none.
        // All six still need a box.
        QVERIFY(m_bench.sim().setStore(kForm, configuration(6, {group({2, 5}, {1, 9, 10}), group({1}, {2})})));
        auto *page = m_bench.open<NvrGroup>(QStringLiteral("GROUP"));
        QVERIFY(page);
        cellButton(page, 0, 1)->click();
        QCOMPARE(child<QStackedWidget>(page, "sw_group")->currentIndex(), 1);

        auto *disks = child<QGridLayout>(page, "gl_hdd");
        for (int i = 0; i < 6; ++i) {
            auto *box = child<QCheckBox>(page, QStringLiteral("chx_hdd_%1").arg(i));
            QVERIFY(box && box->isVisible());
            // Box i is disk i + 1, placed four to a row: i = 5 is disk 6 at row 1, column 1.
            QCOMPARE(cellOf(disks, box), qMakePair(i / 4, i % 4));
            QCOMPARE(box->text(), diskText(i + 1));
            // Indexes 1 and 4 are disks 2 and 5.
            QCOMPARE(box->isChecked(), i == 1 || i == 4);
        }
        auto *channels = child<QGridLayout>(page, "gl_channel");
        for (int j = 0; j < 10; ++j) {
            auto *box = child<QCheckBox>(page, QStringLiteral("chx_channel_%1").arg(j));
            QVERIFY(box && box->isVisible());
            // With eight to a row, j = 9 is channel 10 at row 1, column 1.
            QCOMPARE(cellOf(channels, box), qMakePair(j / 8, j % 8));
            QCOMPARE(box->text(), QStringLiteral("CAM%1").arg(j + 1));
            QCOMPARE(box->width(), 80);
            // Indexes 0, 8 and 9 are channels 1, 9 and 10; channel 2 belongs to the other group
            // and stays unchecked.
            QCOMPARE(box->isChecked(), j == 0 || j == 8 || j == 9);
        }
        // An eleventh box would carry index 10.
        QVERIFY(!child<QCheckBox>(page, "chx_channel_10"));
        QCOMPARE(disks->count(), 6 + 2); // the boxes and the two spacers
        QCOMPARE(channels->count(), 10 + 2);
        QVERIFY(m_bench.seam().texts().isEmpty());
    }

    // Checking what another group holds asks first: Confirm moves it (kept until Save),
    // Cancel takes the check back. Save sends the group's record with its other members,
    // the channels under "CH" and "Ch"; the recorder then lists the moves.
    void conflictsAndSave()
    {
        auto *page = m_bench.open<NvrGroup>(QStringLiteral("GROUP"));
        QVERIFY(page);
        cellButton(page, 0, 1)->click();
        // Names count from 0, so these are channel 5 and disk 3, both held by group 2 in the
        // profile.
        auto *cam5 = child<QCheckBox>(page, "chx_channel_4");
        auto *disk3 = child<QCheckBox>(page, "chx_hdd_2");
        QVERIFY(!cam5->isChecked() && !disk3->isChecked());

        // The question is asked and answered within click(), so its answer has to be queued
        // beforehand: 1 confirms, 0 cancels.
        m_bench.seam().queueAnswer(1);
        cam5->click();
        QVERIFY(cam5->isChecked());
        m_bench.seam().queueAnswer(0);
        disk3->click();
        QVERIFY(!disk3->isChecked());
        child<QCheckBox>(page, "chx_channel_0")->click(); // unchecking asks nothing
        // Three clicks, but two questions.
        QCOMPARE(m_bench.seam().count(), 2);
        // The number in each question is that of the group now holding the item, here 2.
        QCOMPARE(m_bench.seam().shown().at(0).text, translate("NvrConfig.GroupChannelTip").arg(2));
        QCOMPARE(m_bench.seam().shown().at(1).text, translate("NvrConfig.GroupQuotaTip").arg(2));
        QVERIFY(m_bench.seam().shown().at(0).buttonsShown);
        QVERIFY(m_bench.requests(kForm, 1).isEmpty());

        child<QPushButton>(page, "btn_save_channel")->click();
        // value(0) gives an empty object when no write was recorded, so a missing write shows up
        // as a failed comparison and not as an access outside the list.
        const QJsonArray sentGroups =
            m_bench.requests(kForm, 1).value(0).value("Data").toObject().value("DiskGroupInfo").toArray();
        // Channel 1 was unchecked and channel 5 taken over, which leaves 2 to 5. The same write
        // must take channel 5 from group 2, or two groups would hold it; disk 3 stays there
        // because its question was cancelled.
        QJsonObject first = group({1, 2}, {2, 3, 4, 5});
        // The opened group alone carries the second spelling; group 2 is expected without it.
        first["CH"] = first.value("Ch");
        QCOMPARE(sentGroups, (QJsonArray{first, group({3}, {6, 7})}));
        // The simulator keeps the channels under "Ch" and does not store the "CH" copy.
        QCOMPARE(m_bench.sim().store(kForm).value("DiskGroupInfo").toArray(),
                 (QJsonArray{group({1, 2}, {2, 3, 4, 5}), group({3}, {6, 7})}));
        QCOMPARE(m_bench.requests(kForm, 0).size(), 2);
        // Saving reads the configuration again but leaves the operator in the channel view.
        QCOMPARE(child<QStackedWidget>(page, "sw_group")->currentIndex(), 1);
        QCOMPARE(m_bench.seam().texts().last(), translate("DeviceConfig.SaveSuccess"));
    }

    // Each view shows only what the configuration holds now: another group's view, or a
    // configuration with fewer disks, leaves no stale checks, labels or rows.
    void reopening()
    {
        auto *page = m_bench.open<NvrGroup>(QStringLiteral("GROUP"));
        QVERIFY(page);
        // Group 1 is opened first so that its checks would still be there if the next view failed
        // to clear them.
        cellButton(page, 0, 1)->click();
        child<QPushButton>(page, "btn_back_channel")->click();
        QCOMPARE(child<QStackedWidget>(page, "sw_group")->currentIndex(), 0);
        cellButton(page, 1, 1)->click();
        QList<int> checked;
        for (int j = 0; j < 8; ++j)
            if (child<QCheckBox>(page, QStringLiteral("chx_channel_%1").arg(j))->isChecked())
                checked << j + 1;
        QCOMPARE(checked, (QList<int>{5, 6, 7}));
        QVERIFY(!child<QCheckBox>(page, "chx_hdd_0")->isChecked() && child<QCheckBox>(page, "chx_hdd_2")->isChecked());

        child<QPushButton>(page, "btn_back_channel")->click();
        cellButton(page, 0, 2)->click();
        // Group 1 has four channels and two disks, so the last row and the second disk label are
        // in use before the smaller group 2 is shown.
        QVERIFY(!child<QuotaItem>(page, "quota_item_3")->isHidden());
        QVERIFY(!child<QLabel>(page, "label_hdd_1")->isHidden());
        child<QPushButton>(page, "btn_back_quota")->click();
        cellButton(page, 1, 2)->click();
        QVERIFY(!child<QuotaItem>(page, "quota_item_2")->isHidden());
        // Group 2 has three channels and one disk: what is left over from group 1 is hidden, and
        // the first label is given the new disk's text.
        QVERIFY(child<QuotaItem>(page, "quota_item_3")->isHidden());
        QVERIFY(child<QLabel>(page, "label_hdd_1")->isHidden());
        QCOMPARE(child<QLabel>(page, "label_hdd_0")->text(), diskText(3));
        // The four rows made for group 1 stay in the grid and are used again; a larger count would
        // mean they had been added a second time.
        QCOMPARE(child<QGridLayout>(page, "gl_quota")->count(), 4 + 2);

        // The configuration shrinks while the dialog is open, so the views have to follow a later
        // read and not the one made at opening.
        QVERIFY(m_bench.sim().setStore(kForm, configuration(2, {group({1}, {1}), group({2}, {2})})));
        child<QPushButton>(page, "btn_back_quota")->click();
        cellButton(page, 0, 1)->click();
        QVERIFY(child<QCheckBox>(page, "chx_hdd_1")->isVisible());
        for (const char *name : {"chx_hdd_2", "chx_hdd_3"}) {
            QVERIFY(child<QCheckBox>(page, name)->isHidden());
            // Disk 3 was checked while group 2 was shown. Hiding its box is not enough: the check
            // must go too, so that it cannot count in a later save.
            QVERIFY(!child<QCheckBox>(page, name)->isChecked());
        }
        QCOMPARE(child<QGridLayout>(page, "gl_hdd")->count(), 4 + 2);
        child<QPushButton>(page, "btn_save_channel")->click();
        QJsonObject first = group({1}, {1});
        first["CH"] = first.value("Ch");
        // The write lists disk 1 and channel 1 alone, so nothing from the hidden boxes has slipped
        // in.
        QCOMPARE(m_bench.requests(kForm, 1).last().value("Data").toObject().value("DiskGroupInfo").toArray().first(),
                 QJsonValue(first));
    }

    // The quota view: the space in whole gigabytes, a row per channel; an untouched row
    // goes back as the megabytes it came as, a typed one as gigabytes x 1024.
    void quotas()
    {
        auto *page = m_bench.open<NvrGroup>(QStringLiteral("GROUP"));
        QVERIFY(page);
        cellButton(page, 0, 2)->click();
        // The read names no group; the reply covers them all and the page picks the one whose
        // button was clicked.
        QCOMPARE(m_bench.requests(kForm, 3), (QList<QJsonObject>{{{"Type", 3}, {"Ch", 0}, {"Data", QJsonObject()}}}));
        // Fractions are cut off, not rounded: 2861598 / 1024 is about 2794.5 and shows as 2794.
        QCOMPARE(child<QLineEdit>(page, "edit_group")->text(), QStringLiteral("2794"));
        QCOMPARE(child<QLineEdit>(page, "edit_surplus")->text(), QStringLiteral("2357"));
        QCOMPARE(child<QLineEdit>(page, "edit_intra")->text(), QStringLiteral("300"));
        QCOMPARE(child<QLineEdit>(page, "edit_extra")->text(), QStringLiteral("2494"));
        QVERIFY(child<QCheckBox>(page, "chx_enable_manual")->isChecked());
        // 500, 204800, 0 and 102400 MB in whole gigabytes.
        const QStringList fields{"0", "200", "0", "100"};
        // 300, 150000, 0 and 51200 MB; 150000 / 1024 is about 146.5 and shows as 146.
        const QStringList used{"0", "146", "0", "50"};
        for (int j = 0; j < 4; ++j) {
            auto *row = child<QuotaItem>(page, QStringLiteral("quota_item_%1").arg(j));
            QCOMPARE(child<QLabel>(row, "label_ch_name")->text(), QStringLiteral("CAM%1").arg(j + 1));
            QCOMPARE(child<QLineEdit>(row, "edit_quota")->text(), fields.at(j));
            QCOMPARE(child<QLabel>(row, "label_occupy")->text(), used.at(j));
            QCOMPARE(cellOf(child<QGridLayout>(page, "gl_quota"), row), qMakePair(0, j));
        }
        QCOMPARE(child<QLabel>(page, "label_hdd_1")->text(), diskText(2));

        auto *save = child<QPushButton>(page, "btn_save_quota");
        QVERIFY(save->isEnabled());
        save->click();
        // Equal to the reply as a whole: the 500 MB shown as 0 goes back as 500, and group 2,
        // whose view was not opened, is sent unchanged with it.
        QCOMPARE(m_bench.requests(kForm, 4), (QList<QJsonObject>{{{"Type", 4}, {"Ch", 0}, {"Data", profileSpace()}}}));

        // Hidden by the manual switch, the rows still count; the switch turned off goes
        // with them.
        child<QCheckBox>(page, "chx_enable_manual")->setChecked(false);
        QVERIFY(child<QWidget>(page, "widget_quota")->isHidden());
        auto *third = child<QLineEdit>(child<QuotaItem>(page, "quota_item_2"), "edit_quota");
        third->selectAll();
        // The keys are sent straight to this field, so it takes them although its row is hidden.
        // They replace the 0 of channel 3, and 12 x 1024 = 12288 is expected below.
        QTest::keyClicks(third, QStringLiteral("12"));
        save->click();
        const QJsonObject sent = m_bench.requests(kForm, 4)
                                     .last()
                                     .value("Data")
                                     .toObject()
                                     .value("DiskGroupInfo")
                                     .toArray()
                                     .first()
                                     .toObject();
        // The typed row alone changes; its three neighbours keep their megabytes.
        QCOMPARE(sent.value("Quota").toArray(), (QJsonArray{500, 204800, 12288, 102400}));
        QCOMPARE(sent.value("ManualDistribute"), QJsonValue(0));
        const QJsonObject stored = m_bench.sim().store(kForm).value("Space").toObject();
        // Requests list quotas in the order of "Ch", while the simulator's store keeps them by
        // channel number, so "3" is channel 3 and not an index.
        QCOMPARE(stored.value("Quota").toObject().value("3"), QJsonValue(12288));
        QCOMPARE(stored.value("ManualDistribute").toArray().first(), QJsonValue(0));
        QCOMPARE(m_bench.seam().texts(), translations({"DeviceConfig.SaveSuccess", "DeviceConfig.SaveSuccess"}));
    }

    // "Result" -1 means the recorder is still counting: asked again 300 ms later, at most
    // ten times more; past that the view is cleared and nothing can be saved.
    void spaceRetries_data()
    {
        QTest::addColumn<int>("busy"); // -1: without end
        QTest::addColumn<int>("reads");
        QTest::addColumn<bool>("filled");
        // Two busy replies and then a good one make three reads, with two waits of 300 ms between
        // them.
        QTest::newRow("busy twice") << 2 << 3 << true;
        // The first read and ten more make eleven, with 10 x 300 = 3000 ms of waiting.
        QTest::newRow("busy without end") << -1 << 11 << false;
    }

    void spaceRetries()
    {
        QFETCH(int, busy);
        QFETCH(int, reads);
        QFETCH(bool, filled);
        // Stands in for the real clock while the test runs, so the waits are added up in sleptMs()
        // and can be compared exactly.
        ScopedFakeClock clock;
        auto *page = m_bench.open<NvrGroup>(QStringLiteral("GROUP"));
        QVERIFY(page);
        QJsonObject fault{{"result", -1}};
        // Without a count the fault stays for every read, which is how -1 gives a recorder that is
        // busy without end.
        if (busy > 0)
            fault.insert("count", busy);
        // Set once the page is open, so the first read of the configuration is not affected.
        QVERIFY(m_bench.fault(kForm, fault));
        cellButton(page, 0, 2)->click();
        QCOMPARE(m_bench.requests(kForm, 3).size(), reads);
        // Waits lie between reads, hence one fewer than the reads; a wait after the last reply
        // would make the sum too large.
        QCOMPARE(clock->sleptMs(), qint64(reads - 1) * 300);
        QCOMPARE(child<QLineEdit>(page, "edit_group")->text(), filled ? QStringLiteral("2794") : QString());
        QCOMPARE(child<QuotaItem>(page, "quota_item_0")->isHidden(), !filled);
        QCOMPARE(child<QPushButton>(page, "btn_save_quota")->isEnabled(), filled);
        // Giving up is silent: the cleared view and the disabled Save button are the whole sign of
        // it.
        QVERIFY(m_bench.seam().texts().isEmpty());
    }

    // The configuration read fails: an empty page that writes nothing.
    void groupReadFailures_data()
    {
        // The shared fault rows bring the columns "fault" and "end" that the test fetches; the
        // other failure tests use the same set.
        addFaultRows();
    }

    void groupReadFailures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(FaultEnd, end);
        // Set before the page opens, so that it strikes the very first read.
        QVERIFY(m_bench.fault(kForm, fault));
        auto *page = m_bench.open<NvrGroup>(QStringLiteral("GROUP"));
        QVERIFY(page);
        // The NoResult ending counts as a successful read, so the page is filled and can save.
        const bool read = end == FaultEnd::NoResult;
        // Two groups and the Add row, or no row at all: without a configuration, adding is not
        // offered either.
        QCOMPARE(child<QTableWidget>(page, "tw_group")->rowCount(), read ? 3 : 0);
        QVERIFY(m_bench.seam().texts().isEmpty());
        // With the fault gone a write would succeed, so the absence of one below is the page's own
        // refusal.
        QVERIFY(m_bench.sim().clearFaults());
        child<QPushButton>(page, "btn_save_group")->click();
        QCOMPARE(m_bench.requests(kForm, 1).size(), read ? 1 : 0);
        QCOMPARE(m_bench.seam().texts(), translations({read ? "DeviceConfig.SaveSuccess" : "DeviceConfig.SetGroupFailed"}));
    }

    // A write fails: the reason, no reload, the recorder's configuration as it was, and
    // the next attempt starts again from what was read.
    void groupWriteFailures_data()
    {
        addFaultRows();
    }

    void groupWriteFailures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(FaultEnd, end);
        auto *page = m_bench.open<NvrGroup>(QStringLiteral("GROUP"));
        QVERIFY(page);
        // Taken after opening and before the fault, for comparison once the write has failed.
        const QJsonObject before = m_bench.sim().store(kForm);
        QVERIFY(m_bench.fault(kForm, fault));
        cellButton(page, 1, 3)->click(); // Delete group 2
        QVERIFY(m_bench.sim().clearFaults());
        QVERIFY(!m_bench.requests(kForm, 1).isEmpty());
        // writeMessage() picks the text for the ending: the failure message, or the success
        // message where the write counts as done.
        QCOMPARE(m_bench.seam().texts(),
                 QStringList{writeMessage(end, "DeviceConfig.SetGroupFailed", "DeviceConfig.DeleteSuccess")});
        const bool written = end == FaultEnd::NoResult;
        QCOMPARE(m_bench.requests(kForm, 0).size(), written ? 2 : 1); // only a success reads again
        // A failed delete leaves both groups and the Add row; a successful one leaves a group
        // fewer.
        QCOMPARE(child<QTableWidget>(page, "tw_group")->rowCount(), written ? 2 : 3);
        // The store is compared for a Result ending alone; for the others the test makes no
        // statement about what the recorder kept.
        if (end == FaultEnd::Result)
            QCOMPARE(m_bench.sim().store(kForm), before);
        if (!written) {
            cellButton(page, 1, 3)->click();
            // Two groups less one is 1. Had the failed attempt already removed the group from the
            // page's copy, this number would be too low.
            QCOMPARE(m_bench.requests(kForm, 1).last().value("Data").toObject().value("DiskGroupNum"), QJsonValue(1));
        }
    }

    // The space read fails, or names no such group: an empty view that saves nothing.
    void spaceReadFailures_data()
    {
        addFaultRows();
        // A well-formed reply with "Result" 0 but no groups: success by its code, yet without the
        // group that was asked for, so it has to end like a failure.
        QTest::newRow("group missing from the reply")
            << QJsonObject{{"body", R"({"Result": 0, "Data": {"DiskGroupNum": 0, "DiskGroupInfo": []}})"}}
            << FaultEnd::Result;
    }

    void spaceReadFailures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(FaultEnd, end);
        auto *page = m_bench.open<NvrGroup>(QStringLiteral("GROUP"));
        QVERIFY(page);
        QVERIFY(m_bench.fault(kForm, fault));
        cellButton(page, 0, 2)->click();
        const bool read = end == FaultEnd::NoResult;
        QCOMPARE(child<QPushButton>(page, "btn_save_quota")->isEnabled(), read);
        QCOMPARE(child<QuotaItem>(page, "quota_item_0")->isHidden(), !read);
        QCOMPARE(child<QLineEdit>(page, "edit_group")->text(), read ? QStringLiteral("2794") : QString());
        QVERIFY(m_bench.seam().texts().isEmpty());
        // Shows that the read was tried; otherwise an empty view could also come from a click that
        // sent nothing.
        QVERIFY(!m_bench.requests(kForm, 3).isEmpty());
    }

    // The quota write fails: the reason and the recorder's quotas as they were, also for a
    // plan above the group's capacity, which the recorder refuses.
    void quotaWriteFailures_data()
    {
        addFaultRows();
        // The empty fault marks the row where nothing is injected and the simulator itself has to
        // refuse the amount.
        QTest::newRow("more than the group holds") << QJsonObject() << FaultEnd::Result;
    }

    void quotaWriteFailures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(FaultEnd, end);
        auto *page = m_bench.open<NvrGroup>(QStringLiteral("GROUP"));
        QVERIFY(page);
        // The view is filled before the fault is set, so that Save is enabled and the write is
        // what fails.
        cellButton(page, 0, 2)->click();
        const QJsonObject before = m_bench.sim().store(kForm);
        auto *first = child<QLineEdit>(child<QuotaItem>(page, "quota_item_0"), "edit_quota");
        first->selectAll();
        // 9999999 GB is far above the group's 2794, while 7 GB fits, so in the other rows nothing
        // but the fault can make the write fail.
        QTest::keyClicks(first, fault.isEmpty() ? QStringLiteral("9999999") : QStringLiteral("7"));
        if (!fault.isEmpty())
            QVERIFY(m_bench.fault(kForm, fault));
        child<QPushButton>(page, "btn_save_quota")->click();
        QVERIFY(!m_bench.requests(kForm, 4).isEmpty());
        QCOMPARE(m_bench.seam().texts(), QStringList{writeMessage(end, "DeviceConfig.SetGroupFailed", "DeviceConfig.SaveSuccess")});
        // After a refusal the simulator must still hold the old quotas, with no part of the new
        // plan taken over.
        if (end == FaultEnd::Result)
            QCOMPARE(m_bench.sim().store(kForm), before);
    }

private:
    // Members are destroyed in reverse order, so the bench goes first and the directory is still
    // there while it does.
    std::unique_ptr<TempProgramDir> m_dir;
    // One bench serves all tests: started in initTestCase(), reset before each row and finished
    // after it.
    NvrPeripheralBench m_bench;
};

// Supplies main() with the application object that the widgets need. The moc output is included
// below because a Q_OBJECT class defined in a .cpp file needs its generated code in the same file.
QTEST_MAIN(TestNvrGroup)
#include "tst_nvrgroup.moc"
