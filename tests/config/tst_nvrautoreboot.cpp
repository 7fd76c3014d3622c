// The recorder's automatic reboot page against the simulated recorder: the groups each
// mode shows, the time lists, the boxes that edit the schedule, the object a save sends
// with and without each part of the schedule, odd lengths and modes, and the failures.
#include "LanguageConfig.h"
#include "NvrAutoReboot.h"
#include "NvrPageBench.h"
#include "TempProgramDir.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QPushButton>

using namespace nvrbench;

namespace {

// The form name is both the key of the simulated recorder's store and the filter for recorded
// requests, so setStore, setFault and the request helpers below all refer to the same schedule.
const QString kForm = QStringLiteral("frmAutoReboot");

// Adds the page under test and shortcuts to its widgets and requests. The page pointer stays null
// until openPage() has run, so a test calls start(), then fills the store, then opens the page,
// and uses the widget helpers after that.
struct RebootBench : Bench {
    NvrAutoReboot *page = nullptr;

    bool openPage()
    {
        // The store must hold the test's schedule by now, because opening the page sends the read.
        page = open<NvrAutoReboot>("SYSTEM", "REBOOT");
        return page;
    }
    QComboBox *combo(const char *name) const { return child<QComboBox>(page, name); }
    // Takes a QString rather than a literal so that the tables of box names can be looped over
    // directly.
    QCheckBox *box(const QString &name) const { return page->findChild<QCheckBox *>(name); }
    // isVisibleTo() asks whether the widget would be visible if the page were shown, so the result
    // reflects what the mode hides even when the page itself is not on screen. The name must exist
    // in the page, as the result is dereferenced.
    bool shown(const char *name) const { return page->findChild<QWidget *>(QString::fromLatin1(name))->isVisibleTo(page); }
    void save() const { child<QPushButton>(page, "btn_save")->click(); }
    // Looks at the last request of the form whatever its type. It is the saved object only after a
    // save that really sent something; before that it is the empty "Data" of the read.
    QJsonObject sent() const { return lastRequest(kForm).value("Data").toObject(); }
    // Keeps the requests with "Type" 1, in the order sent. The read that opens the page has "Type"
    // 0 and drops out, so an empty list means nothing was saved.
    QList<QJsonObject> writes() const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &r : requests(kForm))
            if (r.value("Type").toInt() == 1)
                out << r;
        return out;
    }
};

// Builds a "Week" array in which one entry is enabled, by default the first, which is Sunday's. An
// enabledDay outside the array leaves all entries off. "Slot" is a member the page has no widget
// for, there to show that a save carries it through.
QJsonArray week(int entries, int time, int enabledDay = 0)
{
    QJsonArray a;
    for (int i = 0; i < entries; ++i)
        a.append(QJsonObject{{"Enable", i == enabledDay ? 1 : 0}, {"Time", time}, {"Slot", i}});
    return a;
}

// A "Days" array with all days off; entry 0 belongs to box chx_1, so 31 entries cover chx_1 to
// chx_31.
QJsonArray days(int entries)
{
    QJsonArray a;
    for (int i = 0; i < entries; ++i)
        a.append(0);
    return a;
}

// Each part holds a different time of day, so a test can tell which part the lists were filled
// from: 2:28 for every day, 3:30 for the week, 4:12 for the month. "Note" and "RebootCount" have
// no widget and must come back unchanged.
QJsonObject schedule(int mode)
{
    return QJsonObject{{"AutoRebootMode", mode},
                       {"EveryDayTime", (2 << 8) | 28},
                       {"Week", week(7, 798)},
                       {"Month", QJsonObject{{"Days", days(31)}, {"Time", (4 << 8) | 12}, {"Note", "x"}}},
                       {"DateTime", QJsonArray{2024, 3, 10, 3, 30, 0}},
                       {"RebootCount", 4}};
}

// The schedule with every time of day set to t, as far as it has one.
QJsonObject withTime(QJsonObject data, int t)
{
    // Without this check the assignment would create the key, and the expected object would hold a
    // part that was not in the data.
    if (data.contains("EveryDayTime"))
        data["EveryDayTime"] = t;
    QJsonArray w = data.value("Week").toArray();
    for (int i = 0; i < w.size(); ++i) {
        // QJsonArray hands out copies, so the entry is taken out, changed and put back; changing
        // the copy alone would leave the array as it was.
        QJsonObject e = w.at(i).toObject();
        e["Time"] = t;
        w[i] = e;
    }
    if (data.contains("Week"))
        data["Week"] = w;
    if (data.contains("Month")) {
        QJsonObject m = data.value("Month").toObject();
        m["Time"] = t;
        data["Month"] = m;
    }
    return data;
}

} // namespace

// Each test builds its own bench, so stores, faults and recorded requests do not carry over from
// one row to the next. The program directory and the loaded language table are what the tests
// share.
class TestNvrAutoReboot : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_dir = std::make_unique<TempProgramDir>(true);
        // The expected messages are looked up through text() and texts(), so the table has to be
        // loaded before the first test or data function asks for one.
        QVERIFY(loadLanguageTable(QStringLiteral("en-ww"), "parse error"));
    }

    // Each mode shows its groups, and the time lists show that mode's time of day.
    void modes_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("weekly");
        QTest::addColumn<bool>("once");
        QTest::addColumn<bool>("monthly");
        QTest::addColumn<bool>("timed");
        // The modes without a repeating time, never and once, still fill the hidden lists, from
        // "EveryDayTime"; hence 2 and 28 in their rows.
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::newRow("never") << 0 << false << false << false << false << 2 << 28;
        QTest::newRow("once") << 1 << false << true << false << false << 2 << 28;
        QTest::newRow("every day") << 2 << false << false << false << true << 2 << 28;
        QTest::newRow("every week") << 3 << true << false << false << true << 3 << 30;
        QTest::newRow("every month") << 4 << false << false << true << true << 4 << 12;
    }

    void modes()
    {
        QFETCH(int, mode);
        QFETCH(bool, weekly);
        QFETCH(bool, once);
        QFETCH(bool, monthly);
        QFETCH(bool, timed);
        QFETCH(int, hour);
        QFETCH(int, minute);
        RebootBench b;
        QVERIFY(b.start());
        QVERIFY(b.sim->setStore(kForm, schedule(mode)));
        QVERIFY(b.openPage());
        // Exactly one request, a read with an empty "Data". Filling the widgets must not trigger a
        // save or a second read.
        QCOMPARE(b.requests(kForm), (QList<QJsonObject>{{{"Type", 0}, {"Ch", 1}, {"Dev", 1}, {"Data", QJsonObject()}}}));
        QCOMPARE(b.combo("cbx_mode")->currentIndex(), mode);
        QCOMPARE(b.combo("cbx_mode")->count(), 5);
        // The position in the list is the mode's number, so the order of these keys is part of
        // what is checked.
        QCOMPARE(b.combo("cbx_mode")->itemText(mode),
                 text(QStringList{"DeviceConfig.Disable", "DeviceConfig.Once", "DeviceConfig.Everyday",
                                  "DeviceConfig.EveryWeek", "DeviceConfig.EveryMonth"}
                          .at(mode)
                          .toLatin1()));
        QCOMPARE(b.shown("widget_title_week"), weekly);
        QCOMPARE(b.shown("widget_week"), weekly);
        QCOMPARE(b.shown("label_once_time"), once);
        QCOMPARE(b.shown("dte_time"), once);
        QCOMPARE(b.shown("widget_title_month"), monthly);
        QCOMPARE(b.shown("widget_month"), monthly);
        QCOMPARE(b.shown("label_time"), timed);
        QCOMPARE(b.shown("widget_time"), timed);
        QVERIFY(b.shown("btn_save"));
        // Hours run from 0 to 23 and minutes from 0 to 59, so an index in either list equals the
        // value it stands for.
        QCOMPARE(b.combo("cbx_hour")->count(), 24);
        QCOMPARE(b.combo("cbx_min")->itemText(59), QStringLiteral("59"));
        QCOMPARE(b.combo("cbx_hour")->currentIndex(), hour);
        QCOMPARE(b.combo("cbx_min")->currentIndex(), minute);
        // The editor is filled in all modes, also where it is hidden, so switching to a single
        // reboot starts from the date the recorder reported.
        QCOMPARE(child<QDateTimeEdit>(b.page, "dte_time")->dateTime(), QDateTime(QDate(2024, 3, 10), QTime(3, 30)));
        // week() enables entry 0, and this pair of checks ties that entry to the Sunday box rather
        // than the Monday one.
        QVERIFY(b.box("chx_sun")->isChecked());
        QVERIFY(!b.box("chx_mon")->isChecked());

        // Loading edits nothing: a save right away sends the schedule as read, but for the
        // time of day a timed mode shows, which then serves every part of the schedule.
        b.save();
        const QJsonObject read = schedule(mode);
        // In mode 3 the lists show 3:30, so "EveryDayTime" goes from 540 to 798 and the month's
        // time from 1036 to 798 as well. In modes 0 and 1 the three times stay different.
        QCOMPARE(b.writes(), (QList<QJsonObject>{{{"Type", 1}, {"Ch", 1}, {"Dev", 1},
                                                  {"Data", timed ? withTime(read, (hour << 8) | minute) : read}}}));
        QCOMPARE(b.seam.texts(), texts({"DeviceConfig.SaveSuccess"}));
    }

    // A time of day the lists cannot show (minute 88) goes back as read until the
    // operator picks one.
    void unshowableTimeKept()
    {
        RebootBench b;
        QVERIFY(b.start());
        QJsonObject read = schedule(2);
        // The packed value is 2 * 256 + 88 = 600. The hour part is a valid list index and the
        // minute part is not.
        read["EveryDayTime"] = (2 << 8) | 88;
        QVERIFY(b.sim->setStore(kForm, read));
        QVERIFY(b.openPage());
        QCOMPARE(b.combo("cbx_hour")->currentIndex(), 2);
        // No minute is selected, so a save that packed the two lists without looking would send a
        // wrong time.
        QCOMPARE(b.combo("cbx_min")->currentIndex(), -1);
        b.save();
        // The whole object is compared: the week's and month's times must also stay as read while
        // the lists hold no complete time.
        QCOMPARE(b.sent(), read);
        b.combo("cbx_min")->setCurrentIndex(5);
        b.save();
        // With a minute picked the lists are complete, and 2 * 256 + 5 = 517 goes to all three
        // parts.
        QCOMPARE(b.sent(), withTime(read, (2 << 8) | 5));
    }

    // The time lists, the weekday and day boxes and the mode, edited and saved.
    void editsSaved()
    {
        RebootBench b;
        QVERIFY(b.start());
        QVERIFY(b.sim->setStore(kForm, schedule(4)));
        QVERIFY(b.openPage());
        // The time is picked while the month's mode is on and saved under the week's mode, which
        // checks that changing the mode does not lose it.
        b.combo("cbx_hour")->setCurrentIndex(23);
        b.combo("cbx_min")->setCurrentIndex(59);
        // 23 * 256 + 59 = 5947, the latest time the lists can give.
        QCOMPARE(NvrAutoReboot::scheduleTime(23, 59), 5947);
        b.box("chx_31")->click();
        b.box("chx_1")->click();
        // The day boxes were clicked before this switch and the weekday boxes are clicked after
        // it; the save must hold both edits, although the month's group is hidden by then.
        b.combo("cbx_mode")->setCurrentIndex(3);
        b.box("chx_mon")->click();
        b.box("chx_sun")->click();
        b.save();
        QJsonObject expected = withTime(schedule(4), 5947);
        expected["AutoRebootMode"] = 3;
        QJsonObject month = expected.value("Month").toObject();
        QJsonArray d = month.value("Days").toArray();
        // Box chx_31 is entry 30 and chx_1 is entry 0.
        d[30] = 1;
        d[0] = 1;
        month["Days"] = d;
        expected["Month"] = month;
        QJsonArray w = expected.value("Week").toArray();
        for (int i : {0, 1}) {
            QJsonObject e = w.at(i).toObject();
            // Monday was off and is clicked on; Sunday was on and is clicked off. The other five
            // entries stay as built.
            e["Enable"] = i == 1 ? 1 : 0;
            w[i] = e;
        }
        expected["Week"] = w;
        QCOMPARE(b.sent(), expected);
        // The simulated recorder has taken over the object as sent, with nothing refused or
        // dropped on the way.
        QCOMPARE(b.sim->store(kForm), expected);
    }

    // A single reboot takes its date and time from the editor, as far as "DateTime" reaches.
    void onceFromEditor_data()
    {
        QTest::addColumn<QJsonArray>("read");
        QTest::addColumn<QJsonArray>("sent");
        QTest::newRow("six entries") << QJsonArray{2024, 3, 10, 3, 30, 0} << QJsonArray{2025, 6, 7, 8, 9, 10};
        // Six zeros name no date, yet the entries exist, so the editor's moment is still written
        // into them.
        QTest::newRow("all zero") << QJsonArray{0, 0, 0, 0, 0, 0} << QJsonArray{2025, 6, 7, 8, 9, 10};
        // Year, month and day have entries and the time has none, so the hour, minute and second
        // are left out rather than appended.
        QTest::newRow("three entries") << QJsonArray{2024, 3, 10} << QJsonArray{2025, 6, 7};
        QTest::newRow("none") << QJsonArray() << QJsonArray();
    }

    void onceFromEditor()
    {
        QFETCH(QJsonArray, read);
        QFETCH(QJsonArray, sent);
        RebootBench b;
        QVERIFY(b.start());
        QJsonObject data = schedule(1);
        if (read.isEmpty())
            data.remove("DateTime");
        else
            data["DateTime"] = read;
        QVERIFY(b.sim->setStore(kForm, data));
        QVERIFY(b.openPage());
        // Set after the page has opened, since the read fills the editor and would overwrite an
        // earlier value. The six parts all differ, so a swapped pair would show.
        child<QDateTimeEdit>(b.page, "dte_time")->setDateTime(QDateTime(QDate(2025, 6, 7), QTime(8, 9, 10)));
        b.save();
        QCOMPARE(b.sent().value("DateTime").toArray(), sent);
        // toArray() gives an empty array for a missing key too; this check tells the two apart, so
        // a save may not add an empty "DateTime".
        QCOMPARE(b.sent().contains("DateTime"), !read.isEmpty());
        QCOMPARE(b.sent().value("Week"), data.value("Week")); // untouched in this mode
    }

    // Parts the recorder does not report are neither edited nor sent; arrays of other
    // lengths are touched only where they have entries; a mode the list lacks goes back.
    void partsAndOddShapes_data()
    {
        QTest::addColumn<QJsonObject>("read");
        QTest::addColumn<QStringList>("disabled"); // boxes without an entry
        QTest::addColumn<int>("shownMode");
        // Starts from the complete weekly schedule and takes keys away, so a row differs from "all
        // parts" in just the parts it names.
        auto without = [](QStringList keys) {
            QJsonObject d = schedule(3);
            for (const QString &k : keys)
                d.remove(k);
            return d;
        };
        QJsonObject shortArrays = schedule(3);
        // Five entries reach from Sunday to Thursday, with Thursday enabled, which leaves Friday
        // and Saturday without an entry. Likewise 28 days leave 29 to 31 without one.
        shortArrays["Week"] = week(5, 798, 4);
        shortArrays["Month"] = QJsonObject{{"Days", days(28)}, {"Time", (4 << 8) | 12}};
        QJsonObject longWeek = schedule(3);
        // Entries 7 and 8 have no weekday box; they must come back in place, with their "Enable"
        // and "Slot" untouched.
        longWeek["Week"] = week(9, 798);
        // The list ends at mode 4, so mode 7 selects nothing and shows as index -1, while the save
        // still has to send 7.
        QJsonObject oddMode = schedule(7);
        QJsonObject emptyMonth = schedule(2);
        // The key is there but holds no "Days", so the boxes are disabled while "Month" itself
        // must still be sent.
        emptyMonth["Month"] = QJsonObject();
        QTest::newRow("all parts") << schedule(3) << QStringList() << 3;
        QTest::newRow("no Month") << without({"Month"}) << QStringList{"chx_1", "chx_31"} << 3;
        QTest::newRow("no Week") << without({"Week"}) << QStringList{"chx_sun", "chx_sat"} << 3;
        QTest::newRow("no Week, Month or DateTime") << without({"Week", "Month", "DateTime"})
                                                    << QStringList{"chx_sun", "chx_1"} << 3;
        QTest::newRow("empty Month") << emptyMonth << QStringList{"chx_1"} << 2;
        QTest::newRow("short Week and Days") << shortArrays << QStringList{"chx_fri", "chx_sat", "chx_29", "chx_31"}
                                             << 3;
        QTest::newRow("long Week") << longWeek << QStringList() << 3;
        QTest::newRow("mode 7") << oddMode << QStringList() << -1;
    }

    void partsAndOddShapes()
    {
        QFETCH(QJsonObject, read);
        QFETCH(QStringList, disabled);
        QFETCH(int, shownMode);
        RebootBench b;
        QVERIFY(b.start());
        QVERIFY(b.sim->setStore(kForm, read));
        QVERIFY(b.openPage());
        QCOMPARE(b.combo("cbx_mode")->currentIndex(), shownMode);
        for (const QString &name : disabled)
            QVERIFY2(!b.box(name)->isEnabled(), qPrintable(name));
        // Every box, with or without its entry, toggled; the hour moved.
        for (const QString &name : {"chx_sun", "chx_fri", "chx_sat", "chx_1", "chx_29", "chx_31"})
            b.box(name)->click();
        // The minute is left alone, so the new time joins hour 5 with the minute read.
        b.combo("cbx_hour")->setCurrentIndex(5);
        b.save();
        const QJsonObject sent = b.sent();
        // The simulated recorder accepted what was sent, so the checks below are not run on an
        // object it turned down.
        QVERIFY(b.refusals(kForm).isEmpty());
        QCOMPARE(sent.value("AutoRebootMode").toInt(), read.value("AutoRebootMode").toInt());
        QCOMPARE(sent.value("RebootCount").toInt(), 4);
        // Checked both ways: a part that was read must not vanish, and a part that was not read
        // must not appear.
        for (const char *part : {"Week", "Month", "DateTime", "EveryDayTime"})
            QCOMPARE(sent.contains(part), read.contains(part));
        const QJsonArray readWeek = read.value("Week").toArray();
        QCOMPARE(sent.value("Week").toArray().size(), readWeek.size());
        for (int i = 0; i < readWeek.size(); ++i) {
            const QJsonObject entry = sent.value("Week").toArray().at(i).toObject();
            // The boxes were clicked in order of weekday: Sunday is 0, Friday 5 and Saturday 6.
            // The loop ends at the length read, so with five entries only Sunday counts.
            const bool toggled = i == 0 || i == 5 || i == 6; // the boxes clicked that have an entry
            QCOMPARE(entry.value("Slot").toInt(), i);        // the member the page does not know
            // One click flips the value: Sunday goes from 1 to 0, Friday from 0 to 1.
            if (toggled)
                QCOMPARE(entry.value("Enable").toInt(), 1 - readWeek.at(i).toObject().value("Enable").toInt());
            else
                QCOMPARE(entry.value("Enable").toInt(), readWeek.at(i).toObject().value("Enable").toInt());
        }
        const QJsonArray readDays = read.value("Month").toObject().value("Days").toArray();
        QCOMPARE(sent.value("Month").toObject().value("Days").toArray().size(), readDays.size());
        // The week's minute 30 stays and the hour becomes 5, so 798 turns into 5 * 256 + 30 =
        // 1310.
        if (shownMode == 3 && read.contains("Week"))
            QCOMPARE(sent.value("Week").toArray().first().toObject().value("Time").toInt(), (5 << 8) | 30);
    }

    // The read and the save under each fault; a schedule that was not read is not written.
    void failures_data()
    {
        QTest::addColumn<bool>("onRead");
        QTest::addColumn<QString>("fault");
        for (bool onRead : {true, false})
            for (const char *f : {"http error", "not JSON", "not an object", "dropped", "Result 3", "no Result"})
                QTest::addRow("%s, %s", onRead ? "read" : "save", f) << onRead << QString::fromLatin1(f);
    }

    void failures()
    {
        QFETCH(bool, onRead);
        QFETCH(QString, fault);
        RebootBench b;
        QVERIFY(b.start());
        // A reply without "Result" counts as success, on the read as on the save, so this row
        // expects the normal outcome.
        const bool ok = fault == QLatin1String("no Result");
        // Empty for a fault that is not one of transport; the message is then the page's own for a
        // failed read or save.
        const QString transport = transportText(fault);
        if (onRead)
            QVERIFY(b.sim->setFault(kForm, nvrbench::fault(fault)));
        QVERIFY(b.openPage());
        if (onRead) {
            const QString expected = ok ? QString() : !transport.isEmpty() ? transport : text("DeviceConfig.GetAutoRebootFailed");
            QCOMPARE(b.seam.texts(), expected.isEmpty() ? QStringList() : QStringList{expected});
            // No schedule was stored here, so a successful read shows mode 3 from the simulated
            // recorder's own data. A failed read leaves the list at index 0, where the time lists
            // are hidden.
            QCOMPARE(b.combo("cbx_mode")->currentIndex(), ok ? 3 : 0);
            if (!ok) {
                QVERIFY(!b.shown("widget_time"));
                // A mode is picked to give the save something to send. It must still be refused,
                // with the message of the failed read, because the rest of the schedule is
                // unknown.
                b.combo("cbx_mode")->setCurrentIndex(2);
                b.save();
                QVERIFY(b.writes().isEmpty());
                QCOMPARE(b.seam.texts().last(), text("DeviceConfig.GetAutoRebootFailed"));
            }
            return;
        }
        // Set after the page has opened, so the read has succeeded and the fault meets the save.
        // The name is qualified because the local variable hides the function.
        QVERIFY(b.sim->setFault(kForm, nvrbench::fault(fault)));
        b.save();
        const QString expected = ok ? text("DeviceConfig.SaveSuccess")
                                    : !transport.isEmpty() ? transport : text("DeviceConfig.SetAutoRebootFailed");
        QCOMPARE(b.seam.texts(), QStringList{expected});
    }

private:
    // Held as a member so that the directory outlives the tests and goes with the test object.
    std::unique_ptr<TempProgramDir> m_dir;
};

QTEST_MAIN(TestNvrAutoReboot)
#include "tst_nvrautoreboot.moc"
