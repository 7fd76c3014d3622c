// The time page against the simulated camera: clock, zone list, NTP and summer time, what
// a save sends, its refusals, groups whose form did not load, and the computer's time.
#include "FakeClock.h"
#include "IpcPageBench.h"
#include "TimeSetting.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>

using namespace ipcbench;

namespace {

// The clock, summer-time and NTP forms in the camera's store. The time zone has no form of its
// own: its offset is part of the NTP form, so a zone change is an NTP write.
const QString kClock = QStringLiteral("frmDeviceTimeCtrl");
const QString kDst = QStringLiteral("frmDstPara");
const QString kNtp = QStringLiteral("frmNetNtpPara");

// Offset is in seconds, while the page shows minutes. MonthWeekDay holds three two-digit fields
// counted from 00, except that Saturday is 06: "090006" is October, first week, Saturday. Type and
// DstZone have to come back unchanged from a save.
const QJsonObject kDstRead{{"Enable", 1}, {"Type", 1}, {"Offset", 3600},
                           {"StartDay", QJsonObject{{"MonthWeekDay", "020106"}, {"Time", "020000"}}},
                           {"StopDay", QJsonObject{{"MonthWeekDay", "090006"}, {"Time", "030000"}}},
                           {"DstZone", "EU"}};

// The offset a zone text names, worked out apart from the page: "GMT+HH:mm ..." or
// "GMT-HH:mm ...".
int expectedMinutes(const QString &zone)
{
    // In "GMT+05:30 ..." the hours are at index 4 and the minutes at index 7, which gives 5 * 60 +
    // 30 = 330.
    const int minutes = zone.mid(4, 2).toInt() * 60 + zone.mid(7, 2).toInt();
    // The sign covers hours and minutes together: "GMT-03:30" is -210, not -150.
    return zone.startsWith(QLatin1String("GMT-")) ? -minutes : minutes;
}

// start() prepares the camera and open() builds the page on it, so store changes and faults meant
// for the load belong between the two.
struct TimeBench {
    Camera cam;
    TimeSetting *page = nullptr;

    // Takes the summer-time rule as a parameter, for tests that need values the lists cannot show.
    bool start(const QJsonObject &dst = kDstRead)
    {
        // The clock is pinned to a fixed time so the load can be compared to the second. The chain
        // stops at the first step that fails, and the caller's QVERIFY reports it.
        return cam.start() && cam.sim->setStore(kDst, dst)
               && cam.sim->setStore(kClock, QJsonObject{{"FixedTime", QJsonArray{2024, 3, 5, 14, 7, 9}}});
    }
    TimeSetting *open()
    {
        page = cam.open<TimeSetting>();
        return page;
    }
    // Looks a widget up by object name on the page, so it needs open() to have run.
    template <class T>
    T *w(const char *name) const { return child<T>(page, name); }
    QComboBox *combo(const char *name) const { return w<QComboBox>(name); }
    QLineEdit *edit(const char *name) const { return w<QLineEdit>(name); }
};

} // namespace

// The tests each have their own camera and page, so a zone or rule saved in one is not seen by the
// next; the directory with the English texts is shared.
class TestIpcTimeSetting : public QObject
{
    Q_OBJECT
    std::unique_ptr<TempProgramDir> m_dir;

private slots:
    void initTestCase() { m_dir = englishTexts(); }

    // The three reads, in order, and what they fill.
    void loadFillsWidgets()
    {
        TimeBench b;
        QVERIFY(b.start());
        HintSeam seam;
        b.open();
        QVERIFY(seam.texts().isEmpty());
        // The list has to hold one read and nothing else, so filling the widgets must not cause a
        // write.
        for (const QString &form : {kClock, kDst, kNtp})
            QCOMPARE(b.cam.sent(form), QList<QJsonObject>{readRequest()});
        QCOMPARE(b.w<QDateTimeEdit>("dte_time")->dateTime(), QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
        // The list keeps the offset in minutes as item data, and the page picks the entry by that
        // number, not by its text.
        QCOMPARE(b.combo("cbx_time_zone")->currentData().toInt(), 60);
        QVERIFY(!b.w<QCheckBox>("chx_enable")->isChecked());
        // With NTP off the address field is disabled but still filled, so switching NTP on starts
        // from the camera's values.
        QVERIFY(!b.edit("edit_server_address")->isEnabled());
        QCOMPARE(b.edit("edit_server_address")->text(), QStringLiteral("pool.ntp.org"));
        QCOMPARE(b.edit("edit_timing_interval")->text(), QStringLiteral("24"));
        // "020106" / "020000": March, second week, Saturday, 02:00.
        QCOMPARE(b.combo("cbx_begin_month")->currentText(), text("DeviceConfig.Month3"));
        QCOMPARE(b.combo("cbx_begin_week")->currentText(), text("DeviceConfig.Week2"));
        QCOMPARE(b.combo("cbx_begin_week_day")->currentText(), text("DeviceConfig.Sat"));
        QCOMPARE(b.w<QTimeEdit>("te_begin_time")->time(), QTime(2, 0));
        // 3600 seconds are shown as 60 minutes.
        QCOMPARE(b.edit("edit_offset")->text(), QStringLiteral("60"));
        QVERIFY(b.w<QCheckBox>("chx_enable_summer")->isChecked());
        for (const char *button : {"btn_save", "btn_modify_time", "btn_pc"})
            QVERIFY(b.w<QPushButton>(button)->isEnabled());
        // The keys built at run time all have their English texts.
        for (const char *list : {"cbx_begin_month", "cbx_end_week", "cbx_time_zone"})
            for (int i = 0; i < b.combo(list)->count(); ++i) {
                const QString item = b.combo(list)->itemText(i);
                // An item that starts with the last part of its own key is taken as one whose text
                // was not found.
                QVERIFY2(!item.startsWith("Month") && !item.startsWith("Week") && !item.startsWith("TimeZone"),
                         qPrintable(item));
            }
        // The week list counts from 0, so index 4 is the fifth entry.
        QCOMPARE(b.combo("cbx_end_week")->itemText(4), QStringLiteral("Fifth week"));
    }

    // Every shipped zone text parses to its offset, travels with its sign in hours and
    // minutes, and is selected again by the next load.
    void zonesSurviveSaveAndReload()
    {
        TimeBench b;
        QVERIFY(b.start());
        HintSeam seam;
        b.open();
        QComboBox *zones = b.combo("cbx_time_zone");
        QCOMPARE(zones->count(), 33);
        QSet<int> offsets;
        for (int n = 0; n < zones->count(); ++n) {
            const QString zone = text(qPrintable(QStringLiteral("DeviceConfig.TimeZone%1").arg(n)));
            // "GMT+HH:mm" fills indexes 0 to 8, so the space has to be at 9. Checked first,
            // because expectedMinutes() reads fixed positions and would turn any other layout into
            // a wrong number.
            QVERIFY2(zone.size() > 10 && zone.at(9) == QLatin1Char(' '), qPrintable(zone));
            QCOMPARE(zones->itemText(n), zone);
            QCOMPARE(TimeSetting::zoneMinutes(zone), expectedMinutes(zone));
            QCOMPARE(zones->itemData(n).toInt(), expectedMinutes(zone));
            offsets.insert(expectedMinutes(zone));
        }
        // As many different offsets as entries. A load selects by offset, so two zones sharing one
        // could not be told apart after a reload.
        QCOMPARE(offsets.size(), 33);

        for (int n = 0; n < zones->count(); ++n) {
            const int minutes = zones->itemData(n).toInt();
            if (minutes == 60)
                continue; // the camera's own zone is no change
            zones->setCurrentIndex(n);
            click(b.page, "btn_save");
            const QJsonObject ntp = b.cam.sim->store(kNtp);
            // C++ division drops the fraction toward zero and the remainder keeps the sign, so
            // hours and minutes carry the same sign. For -210 that is -3 and -30, and
            // CurrentTimeOffset is -12600 seconds.
            QCOMPARE(ntp.value("TimeOffsetHour").toInt(), minutes / 60);
            QCOMPARE(ntp.value("TimeOffsetMinute").toInt(), minutes % 60);
            QCOMPARE(ntp.value("CurrentTimeOffset").toInt(), minutes * 60);
            // Written out as plain numbers, so the half-hour zone west of Greenwich does not rest
            // on the same arithmetic the checks above use.
            if (minutes == -210) {
                QCOMPARE(ntp.value("TimeOffsetHour").toInt(), -3);
                QCOMPARE(ntp.value("TimeOffsetMinute").toInt(), -30);
            }
            // A second page on the same camera shows what a fresh load makes of the stored offset.
            // The unique_ptr removes it before the next zone is tried.
            std::unique_ptr<TimeSetting> again(b.cam.open<TimeSetting>());
            QCOMPARE(child<QComboBox>(again.get(), "cbx_time_zone")->currentIndex(), n);
            // Puts the camera back to the zone it started with, so each pass begins from the same
            // state.
            zones->setCurrentIndex(zones->findData(60));
            click(b.page, "btn_save");
        }
        // 33 zones less the camera's own leaves 32, with two saves each.
        QCOMPARE(seam.count(), 2 * 32);
        // The set folds the 64 messages into the different ones, so a single other text among them
        // would fail here.
        QVERIFY(seam.texts().toSet() == (QSet<QString>{text("DeviceConfig.ModifySuccess")}));
    }

    // Hours and minutes no real zone has select no zone, whatever they would make in 32
    // bits (2^30 + 8 hours wraps to UTC+8), and leave the camera's values as read.
    void offsetsBeyondAnyZone_data()
    {
        // Doubles, since that is how JSON holds numbers, and the extremes can be compared exactly
        // after the save.
        QTest::addColumn<double>("hours");
        QTest::addColumn<double>("minutes");
        // 1073741832 is 2^30 + 8. Times 60 it is 15 * 2^32 + 480, and 32 bits keep just the 480,
        // which is UTC+8.
        QTest::newRow("wraps to +08:00") << 1073741832.0 << 0.0;
        QTest::newRow("largest hours") << 2147483647.0 << 59.0;
        QTest::newRow("smallest hours") << -2147483648.0 << -2147483648.0;
    }

    void offsetsBeyondAnyZone()
    {
        QFETCH(double, hours);
        QFETCH(double, minutes);
        TimeBench b;
        QVERIFY(b.start());
        QJsonObject ntp = b.cam.sim->store(kNtp);
        ntp["TimeOffsetHour"] = hours;
        ntp["TimeOffsetMinute"] = minutes;
        QVERIFY(b.cam.sim->setStore(kNtp, ntp));
        HintSeam seam;
        QVERIFY(b.open());
        // 480 is 8 * 60. With no entry selected the data is invalid and toInt() gives 0, which
        // passes.
        QVERIFY(b.combo("cbx_time_zone")->currentData().toInt() != 480);
        // An edit elsewhere in the same form, so the save has a real change to write while the
        // offset stays as read.
        b.edit("edit_server_address")->setText(QStringLiteral("time.example"));
        click(b.page, "btn_save");
        const QJsonObject stored = b.cam.sim->store(kNtp);
        QCOMPARE(stored.value("TimeOffsetHour").toDouble(), hours);
        QCOMPARE(stored.value("TimeOffsetMinute").toDouble(), minutes);
        QCOMPARE(stored.value("NTPServer").toString(), QStringLiteral("time.example"));
    }

    // A save sends the objects read with the operator's changes: unknown keys and values
    // the lists cannot show go back as read; the summer-time rule as two-digit fields.
    void saveSendsChangesOverRead()
    {
        QJsonObject dst = kDstRead;
        // Month 12 and day 07 are one past the ends of their lists, so those two show no
        // selection, while week 00 is an ordinary first entry.
        dst["StartDay"] = QJsonObject{{"MonthWeekDay", "120007"}, {"Time", "020000"}};
        // 90 seconds show as 1 whole minute. Sending the shown value back would turn 90 into 60,
        // so the page has to send the read value until the field is edited.
        dst["Offset"] = 90;
        TimeBench b;
        QVERIFY(b.start(dst));
        HintSeam seam;
        b.open();
        QCOMPARE(b.combo("cbx_begin_month")->currentIndex(), -1);
        QCOMPARE(b.combo("cbx_begin_week")->currentIndex(), 0);
        QCOMPARE(b.combo("cbx_begin_week_day")->currentIndex(), -1);
        QCOMPARE(b.edit("edit_offset")->text(), QStringLiteral("1"));

        const QJsonObject ntpRead = b.cam.sim->store(kNtp);
        click(b.page, "btn_save");
        QCOMPARE(seam.texts(), trList({"DeviceConfig.ModifySuccess"}));
        // Nothing was edited, and both forms still go out, each equal to what was read.
        QCOMPARE(b.cam.sent(kNtp, 1), QList<QJsonObject>{writeRequest(ntpRead)});
        QCOMPARE(b.cam.sent(kDst, 1), QList<QJsonObject>{writeRequest(dst)});

        // Changed controls replace their values only.
        b.combo("cbx_begin_week")->setCurrentIndex(1);
        b.combo("cbx_end_month")->setCurrentIndex(2);
        b.combo("cbx_end_week")->setCurrentIndex(1);
        b.combo("cbx_end_week_day")->setCurrentIndex(6);
        b.w<QTimeEdit>("te_end_time")->setTime(QTime(2, 0));
        b.w<QCheckBox>("chx_enable")->setChecked(true);
        // The blanks around the name are cut off before it is sent.
        b.edit("edit_server_address")->setText(QStringLiteral("  time.example.net "));
        b.edit("edit_timing_interval")->setText(QStringLiteral("12"));
        click(b.page, "btn_save");
        QJsonObject expectedDst = dst;
        // Just the middle field moves, 00 to 01. The month and the day, which have no selection,
        // keep their 12 and 07.
        expectedDst["StartDay"] = QJsonObject{{"MonthWeekDay", "120107"}, {"Time", "020000"}};
        // All four end controls were set, so the whole rule is rebuilt: month index 2, week 1 and
        // day 6 give "020106", and 02:00 gives "020000". Offset stays at 90, as its field was not
        // touched.
        expectedDst["StopDay"] = QJsonObject{{"MonthWeekDay", "020106"}, {"Time", "020000"}};
        QCOMPARE(b.cam.written(kDst), expectedDst);
        QJsonObject expectedNtp = ntpRead;
        expectedNtp["EnableNTP"] = 1;
        expectedNtp["NTPServer"] = "time.example.net";
        expectedNtp["TimeInterval"] = 12;
        QCOMPARE(b.cam.written(kNtp), expectedNtp);
        QCOMPARE(b.cam.sim->store(kNtp), expectedNtp);

        // The offset in whole minutes once it is edited; summer time off keeps its rule.
        b.edit("edit_offset")->setText(QStringLiteral("30"));
        b.w<QCheckBox>("chx_enable_summer")->setChecked(false);
        click(b.page, "btn_save");
        // The field has been edited now, so 30 minutes go out as 1800 seconds. StartDay and
        // StopDay stay in the object although summer time is switched off.
        expectedDst["Offset"] = 1800;
        expectedDst["Enable"] = 0;
        QCOMPARE(b.cam.written(kDst), expectedDst);
        QCOMPARE(seam.count(), 3);
    }

    // Checked before the first write: nothing is sent when NTP or summer time lacks what
    // it needs.
    void refusals_data()
    {
        // The hints are looked up while the rows are built, which works because initTestCase() has
        // loaded the texts by then. Two of the values are blanks, which have to count as empty.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("hint");
        QTest::newRow("NTP interval empty") << "edit_timing_interval" << "" << text("NvrConfig.TimeIntervalIsNull");
        QTest::newRow("NTP server blank") << "edit_server_address" << "   " << text("NvrConfig.ServerAddressIsNull");
        QTest::newRow("summer-time offset empty") << "edit_offset" << " " << text("DeviceConfig.OffsetIsNull");
    }

    void refusals()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, hint);
        TimeBench b;
        QVERIFY(b.start());
        HintSeam seam;
        b.open();
        // NTP is off in the camera, so its fields are not required until this is set. Summer time
        // is already on from kDstRead, and the NTP fields are complete, so the offset row fails
        // for its own reason.
        b.w<QCheckBox>("chx_enable")->setChecked(true);
        b.page->findChild<QLineEdit *>(field)->setText(value);
        click(b.page, "btn_save");
        QCOMPARE(seam.texts(), QStringList{hint});
        // This matters most in the offset row: the NTP form is written first, so an empty list
        // shows that summer time was checked before that write.
        QVERIFY(b.cam.sent(kNtp, 1).isEmpty());
        QVERIFY(b.cam.sent(kDst, 1).isEmpty());

        // Off, the same fields are not needed.
        b.w<QCheckBox>("chx_enable")->setChecked(false);
        b.w<QCheckBox>("chx_enable_summer")->setChecked(false);
        click(b.page, "btn_save");
        QCOMPARE(seam.texts().last(), text("DeviceConfig.ModifySuccess"));
        QCOMPARE(b.cam.sent(kNtp, 1).size(), 1);
        QCOMPARE(b.cam.sent(kDst, 1).size(), 1);
    }

    // Failures of the save's writes: the NTP write first, then the summer-time write.
    void saveFailures_data() { formFaultRows({kNtp, kDst}); }

    void saveFailures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, usable);
        QFETCH(QString, frameText);
        QFETCH(QString, form);
        TimeBench b;
        QVERIFY(b.start());
        HintSeam seam;
        b.open();
        const QJsonObject dstBefore = b.cam.sim->store(kDst);
        // Both groups are changed, so each write has something that could be seen in the store
        // afterwards.
        b.combo("cbx_time_zone")->setCurrentIndex(b.combo("cbx_time_zone")->findData(-210));
        b.edit("edit_offset")->setText(QStringLiteral("45"));
        QVERIFY(b.cam.sim->setFault(form, fault));
        click(b.page, "btn_save");

        const bool noResult = fault.contains("dropResult");
        const QString refused = form == kNtp ? text("NvrConfig.SetNtpParamFailed") : text("DeviceConfig.SetDstFailed");
        // An unreadable answer is judged first. An answer that merely lacks its result counts as
        // success, and what is left is a refusal with the form's own message.
        const QString expected = !usable ? frameText : noResult ? text("DeviceConfig.ModifySuccess") : refused;
        QCOMPARE(seam.texts(), QStringList{expected});
        QVERIFY(b.cam.sent(kNtp, 1).size() >= 1);
        // The second write goes out if the first got through: when the fault is on the summer-time
        // form, or when the NTP answer just lacked its result.
        const bool dstSent = form == kDst || noResult;
        QCOMPARE(b.cam.sent(kDst, 1).isEmpty(), !dstSent);
        // The two writes are not undone together. A refused summer-time rule leaves the zone
        // already saved.
        if (form == kDst && fault.contains("result")) {
            QCOMPARE(b.cam.sim->store(kDst), dstBefore);              // the rule stays the camera's
            QCOMPARE(b.cam.sim->store(kNtp).value("TimeOffsetHour").toInt(), -3); // the zone is written
        }
    }

    // A form that did not load leaves its group disabled and unwritten; the others save,
    // and the message names the group that was not saved.
    void groupNotLoaded_data() { formFaultRows({kClock, kDst, kNtp}, true); }

    void groupNotLoaded()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, usable);
        QFETCH(QString, frameText);
        QFETCH(QString, form);
        TimeBench b;
        QVERIFY(b.start());
        // Set before open() so that the load meets it, and cleared before the clicks below so that
        // the writes succeed.
        QVERIFY(b.cam.sim->setFault(form, fault));
        HintSeam seam;
        b.open();
        const QString readFailed = form == kClock ? text("DeviceConfig.GetTimeFailed")
                                   : form == kDst ? text("DeviceConfig.GetDstFailed")
                                                  : text("NvrConfig.GetNtpParamFailed");
        // One failed read gives one message, and the other two forms still load.
        QCOMPARE(seam.texts(), QStringList{usable ? readFailed : frameText});
        QVERIFY(b.cam.sim->clearFaults());

        QCOMPARE(b.w<QGroupBox>("gbx_ntp")->isEnabled(), form != kNtp);
        // The zone list goes with the NTP form, which holds the offset it would change.
        QCOMPARE(b.combo("cbx_time_zone")->isEnabled(), form != kNtp);
        QCOMPARE(b.w<QGroupBox>("gbx_summer_time")->isEnabled(), form != kDst);
        QCOMPARE(b.w<QPushButton>("btn_modify_time")->isEnabled(), form != kClock);
        // Sends the computer's time and needs nothing that was read, so it stays enabled even when
        // the clock form failed.
        QVERIFY(b.w<QPushButton>("btn_pc")->isEnabled());
        if (form == kClock)
            QCOMPARE(b.w<QDateTimeEdit>("dte_time")->date().year(), 2000); // as built

        click(b.page, "btn_modify_time"); // refused without the camera's time
        click(b.page, "btn_save");
        // Save writes the NTP and summer-time forms, so a clock that was not read is not named and
        // the plain success text follows.
        const QString saved = form == kNtp   ? text("DeviceConfig.SavedExceptUnread").arg(text("DeviceConfig.NTP"))
                              : form == kDst ? text("DeviceConfig.SavedExceptUnread").arg(text("DeviceConfig.SummerTime"))
                                             : text("DeviceConfig.ModifySuccess");
        QCOMPARE(seam.texts().last(), saved);
        QCOMPARE(b.cam.sent(kNtp, 1).size(), form == kNtp ? 0 : 1);
        QCOMPARE(b.cam.sent(kDst, 1).size(), form == kDst ? 0 : 1);
        // This one write comes from the modify button, not from Save. With the clock form unread
        // the button is disabled and the click has no effect.
        QCOMPARE(b.cam.sent(kClock, 1).size(), form == kClock ? 0 : 1);
    }

    // The clock buttons: the edited time, or this computer's time from the clock seam;
    // the field keeps what it shows.
    void clockButtons()
    {
        // Replaces the computer's clock for as long as this object lives, so the expected time is
        // fixed to the second.
        ScopedFakeClock clock(QDateTime(QDate(2025, 11, 30), QTime(23, 59, 58)));
        TimeBench b;
        QVERIFY(b.start());
        HintSeam seam;
        b.open();
        click(b.page, "btn_pc");
        // Six numbers from year to second, with the month counted from 1. The write names them
        // "Time", while the store keeps them as "FixedTime".
        QCOMPARE(b.cam.written(kClock), (QJsonObject{{"Time", QJsonArray{2025, 11, 30, 23, 59, 58}}}));
        // The field still shows what the load read, since sending the computer's time does not
        // copy it into the page.
        QCOMPARE(b.w<QDateTimeEdit>("dte_time")->dateTime(), QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));

        // 29 February of a leap year: a real date that has to arrive unchanged.
        b.w<QDateTimeEdit>("dte_time")->setDateTime(QDateTime(QDate(2024, 2, 29), QTime(1, 2, 3)));
        click(b.page, "btn_modify_time");
        QCOMPARE(b.cam.written(kClock), (QJsonObject{{"Time", QJsonArray{2024, 2, 29, 1, 2, 3}}}));
        QCOMPARE(b.cam.sim->store(kClock).value("FixedTime").toArray(), (QJsonArray{2024, 2, 29, 1, 2, 3}));

        QVERIFY(b.cam.sim->setFault(kClock, once(QJsonObject{{"result", 3}})));
        click(b.page, "btn_pc");
        // One message for each click, in order; the refused third click gets the clock's own
        // failure text.
        QCOMPARE(seam.texts(), trList({"DeviceConfig.ModifySuccess", "DeviceConfig.ModifySuccess",
                                       "NvrConfig.SetTimeFailed"}));
    }
};

// Provides the QApplication that the page's widgets need before any of the tests run.
QTEST_MAIN(TestIpcTimeSetting)
#include "tst_ipctimesetting.moc"
