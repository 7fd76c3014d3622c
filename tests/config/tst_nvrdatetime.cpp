// The recorder's date and time page against the simulated recorder: the clock, the time
// zones and NTP read and shown, the clock set from the editor and from the PC, the NTP
// settings checked and saved, and the failures of each request.
#include "FakeClock.h"
#include "LanguageConfig.h"
#include "NvrDateTime.h"
#include "NvrPageBench.h"
#include "TempProgramDir.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

using namespace nvrbench;

namespace {

// The three forms the page reads on opening. The clock and NTP forms are also written; the zone
// list is read only.
const QString kClock = QStringLiteral("frmDeviceTimeCtrl");
const QString kZones = QStringLiteral("frmGetTimeZoneCap");
const QString kNtp = QStringLiteral("frmNetNtpPara");
// The parts are all different, so a swapped month and day or minute and second would be noticed.
const QDateTime kDeviceTime(QDate(2024, 3, 5), QTime(14, 7, 9));

// Adds the page, shortcuts to its widgets and the set-up of the recorder's clock. The widget
// helpers need openPage() first, while startAt() and setNtp() have to come before it, since the
// page reads on opening.
struct DateTimeBench : Bench {
    NvrDateTime *page = nullptr;

    bool startAt(const QDateTime &deviceTime = kDeviceTime)
    {
        // The store belongs to the simulated recorder, so it has to be running before a clock can
        // be put into it.
        if (!start())
            return false;
        const QDate d = deviceTime.date();
        const QTime t = deviceTime.time();
        // The simulated recorder keeps its clock under "FixedTime", while the page's replies and
        // writes use "Time". With a set value, the tests can compare the editor to the second.
        return sim->setStore(kClock, QJsonObject{{"FixedTime", QJsonArray{d.year(), d.month(), d.day(), t.hour(),
                                                                         t.minute(), t.second()}}});
    }
    bool openPage()
    {
        page = open<NvrDateTime>("ROUTINE", "DATETIME");
        return page;
    }
    bool setNtp(const QJsonObject &changes)
    {
        // The changes are laid over the recorder's present settings, so the members a test does
        // not name, such as the server and the interval, keep their values.
        return sim->setStore(kNtp, PageFrame::merged(sim->store(kNtp), changes));
    }
    QLineEdit *edit(const char *name) const { return child<QLineEdit>(page, name); }
    QRadioButton *radio(const char *name) const { return child<QRadioButton>(page, name); }
    QCheckBox *bias() const { return child<QCheckBox>(page, "chx_enable_time"); }
    QComboBox *zones() const { return child<QComboBox>(page, "cbx_time_zone"); }
    QDateTimeEdit *editor() const { return child<QDateTimeEdit>(page, "dte_time"); }
    void click(const char *name) const { child<QPushButton>(page, name)->click(); }
    // The clock form is both read and written, so the writes are picked out by "Type" 1. They keep
    // the order in which they were sent.
    QList<QJsonObject> writes(const QString &form) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &r : requests(form))
            if (r.value("Type").toInt() == 1)
                out << r;
        return out;
    }
};

QJsonObject readEnvelope()
{
    // In a read "Data" is the text "{}" and not an object, and the channel is 1. The comparisons
    // are exact, so either difference would fail.
    return QJsonObject{{"Type", 0}, {"Ch", 1}, {"Data", "{}"}};
}

} // namespace

// Each test has its own bench and thus a fresh recorder state. What the tests share is the
// temporary program directory and the language table, from which the expected messages are taken.
class TestNvrDateTime : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_dir = std::make_unique<TempProgramDir>(true);
        QVERIFY(loadLanguageTable(QStringLiteral("en-ww"), "parse error"));
    }

    // The three reads, in their order, and what they show.
    void showsWhatWasRead()
    {
        DateTimeBench b;
        QVERIFY(b.startAt());
        // Values picked to differ from an untouched page: a zone well down the list, the offset
        // switched on, and an offset of 60 minutes.
        QVERIFY(b.setNtp({{"TimeZoneType", 27}, {"EnableBias", 1}, {"TimeOffsetMinute", 60}}));
        QVERIFY(b.openPage());
        // One read per form: the list must hold this single request, so a repeated read would fail
        // as well.
        QCOMPARE(b.requests(kClock), QList<QJsonObject>{readEnvelope()});
        QCOMPARE(b.requests(kZones), QList<QJsonObject>{readEnvelope()});
        QCOMPARE(b.requests(kNtp), QList<QJsonObject>{readEnvelope()});
        QCOMPARE(b.editor()->dateTime(), kDeviceTime);
        // The zones are numbered 0 to 33, and checking both the first text and the last number
        // pins down the two ends of the list.
        QCOMPARE(b.zones()->count(), 34);
        QCOMPARE(b.zones()->itemText(0), QStringLiteral("GMT-12:00"));
        // A zone that is not a whole hour away, so its minutes must be shown too.
        QCOMPARE(b.zones()->itemText(23), QStringLiteral("GMT+05:45"));
        // The item's data is the number that "TimeZoneType" carries; the page can thus find and
        // send a zone by number and not by its text.
        QCOMPARE(b.zones()->itemData(33).toInt(), 33);
        QCOMPARE(b.zones()->currentData().toInt(), 27);
        QVERIFY(b.bias()->isChecked());
        QVERIFY(b.edit("edit_enable_time")->isEnabled());
        QCOMPARE(b.edit("edit_enable_time")->text(), QStringLiteral("60"));
        QVERIFY(b.radio("rb_enable")->isChecked());
        // The interval and the server were not changed by setNtp() above, so these are the
        // simulated recorder's own values.
        QCOMPARE(b.edit("edit_timing_interval")->text(), QStringLiteral("24"));
        QCOMPARE(b.edit("edit_server_address")->text(), QStringLiteral("pool.ntp.org"));
        QVERIFY(b.seam.texts().isEmpty());
    }

    // A "Time" that names no moment leaves the editor as it was.
    void invalidTime_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("month 0") << QByteArray(R"({"Result":0,"Data":{"Time":[2024,0,5,1,2,3]}})");
        QTest::newRow("30 February") << QByteArray(R"({"Result":0,"Data":{"Time":[2024,2,30,1,2,3]}})");
        // An hour runs from 0 to 23, so 24 is no valid time even though the date beside it is.
        QTest::newRow("hour 24") << QByteArray(R"({"Result":0,"Data":{"Time":[2024,2,3,24,2,3]}})");
        // Five numbers lack the second. The page must not fill it in with 0 and show a moment the
        // recorder did not report.
        QTest::newRow("an element missing") << QByteArray(R"({"Result":0,"Data":{"Time":[2024,2,3,1,2]}})");
        QTest::newRow("no Time") << QByteArray(R"({"Result":0,"Data":{}})");
    }

    void invalidTime()
    {
        QFETCH(QByteArray, reply);
        DateTimeBench b;
        QVERIFY(b.startAt());
        // The fault replaces the reply's body for one request, so the page gets this text as it
        // stands, although the store holds a valid clock.
        QVERIFY(b.sim->setFault(kClock, QJsonObject{{"body", QString::fromUtf8(reply)}, {"count", 1}}));
        QVERIFY(b.openPage());
        // This is the value a QDateTimeEdit starts with, so it shows that nothing was set.
        QCOMPARE(b.editor()->dateTime(), QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
        // The reply itself was a success, so a useless "Time" is passed over without a message.
        QVERIFY(b.seam.texts().isEmpty());
    }

    // Switch values the page shows as off go back as the recorder reported them, unless
    // the operator changes them.
    void switchValues_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("shownOn");
        QTest::newRow("1") << 1 << true;
        QTest::newRow("0") << 0 << false;
        // Neither on nor off: only 1 counts as on, so the page shows 2 as off, but an untouched
        // save must return 2 and not 0.
        QTest::newRow("2") << 2 << false;
    }

    void switchValues()
    {
        QFETCH(int, value);
        QFETCH(bool, shownOn);
        DateTimeBench b;
        QVERIFY(b.startAt());
        QVERIFY(b.setNtp({{"EnableNTP", value}, {"EnableBias", value}, {"TimeOffsetMinute", -30}}));
        QVERIFY(b.openPage());
        QCOMPARE(b.radio("rb_enable")->isChecked(), shownOn);
        QCOMPARE(b.radio("rb_forbidden")->isChecked(), !shownOn);
        QCOMPARE(b.edit("edit_timing_interval")->isEnabled(), shownOn);
        QCOMPARE(b.edit("edit_server_address")->isEnabled(), shownOn);
        QCOMPARE(b.bias()->isChecked(), shownOn);
        QCOMPARE(b.edit("edit_enable_time")->isEnabled(), shownOn);
        // The offset is shown even where its switch is off and the edit is disabled, and a
        // negative value keeps its sign.
        QCOMPARE(b.edit("edit_enable_time")->text(), QStringLiteral("-30"));

        // Taken before the save, because a successful save replaces what the store holds.
        const QJsonObject read = b.sim->store(kNtp);
        b.click("btn_save");
        // The complete object goes back, on channel 0 although it was read on channel 1. For the
        // row with 2 both switches are still 2 here.
        QCOMPARE(b.writes(kNtp), (QList<QJsonObject>{{{"Type", 1}, {"Ch", 0}, {"Data", read}}}));

        // Switched by the operator: sent as 1 or 0.
        (shownOn ? b.radio("rb_forbidden") : b.radio("rb_enable"))->setChecked(true);
        // Both switches are turned to the opposite of what was shown, so the rows with 0 and 2 now
        // expect 1, and the row with 1 expects 0.
        b.bias()->setChecked(!shownOn);
        // The edits follow the switches at once, without a save or a new read.
        QCOMPARE(b.edit("edit_server_address")->isEnabled(), !shownOn);
        QCOMPARE(b.edit("edit_enable_time")->isEnabled(), !shownOn);
        b.click("btn_save");
        const QJsonObject sent = b.writes(kNtp).last().value("Data").toObject();
        // The default of -1 keeps a missing member from passing as 0.
        QCOMPARE(sent.value("EnableNTP").toInt(-1), shownOn ? 0 : 1);
        QCOMPARE(sent.value("EnableBias").toInt(-1), shownOn ? 0 : 1);
        // The offset is sent along even when its switch has just been turned off, so it is not
        // lost for the next time.
        QCOMPARE(sent.value("TimeOffsetMinute").toInt(), -30);
        QCOMPARE(b.seam.texts(), texts({"DeviceConfig.ModifySuccess", "DeviceConfig.ModifySuccess"}));
    }

    // The NTP checks, and the object sent on channel 0.
    void ntpSave_data()
    {
        QTest::addColumn<bool>("ntpOn");
        QTest::addColumn<QString>("interval");
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("zoneIndex"); // picked; -1: untouched
        QTest::addColumn<QString>("message");
        // The members expected to differ from what was read; the test lays them over the stored
        // settings, so the rest of the object must come back unchanged.
        QTest::addColumn<QJsonObject>("changes");
        QTest::newRow("interval empty") << true << "" << "ntp.example" << -1 << text("NvrConfig.TimeIntervalIsNull")
                                        << QJsonObject();
        // Blanks alone count as no address, since the text is trimmed before it is checked.
        QTest::newRow("server blanks") << true << "12" << "   " << -1 << text("NvrConfig.ServerAddressIsNull")
                                       << QJsonObject();
        // One message per save: the first failed check ends it, so the missing server is not
        // reported as well.
        QTest::newRow("both empty: the interval first") << true << "" << "" << -1
                                                       << text("NvrConfig.TimeIntervalIsNull") << QJsonObject();
        // The checks apply only while NTP is on. Switched off, both edits may be empty, and the
        // empty interval is sent as the number 0.
        QTest::newRow("forbidden, both empty") << false << "" << "" << -1 << QString()
                                               << QJsonObject{{"EnableNTP", 0}, {"TimeInterval", 0}, {"NTPServer", ""}};
        QTest::newRow("server trimmed, zone picked")
            << true << "6" << "  ntp.example  " << 2 << QString()
            << QJsonObject{{"TimeInterval", 6}, {"NTPServer", "ntp.example"}, {"TimeZoneType", 2}};
        // The edit takes digits and drops the x, so the keys 1, x and 2 leave 12.
        QTest::newRow("letters cannot be typed") << true << "1x2" << "ntp.example" << -1 << QString()
                                                 << QJsonObject{{"TimeInterval", 12}, {"NTPServer", "ntp.example"}};
    }

    void ntpSave()
    {
        QFETCH(bool, ntpOn);
        QFETCH(QString, interval);
        QFETCH(QString, server);
        QFETCH(int, zoneIndex);
        QFETCH(QString, message);
        QFETCH(QJsonObject, changes);

        DateTimeBench b;
        QVERIFY(b.startAt());
        QVERIFY(b.openPage());
        // Typed while NTP is on (as read), then switched off where the row says.
        b.edit("edit_timing_interval")->clear();
        // Sent as key strokes because setText() would bypass the edit's input rules, and the row
        // with letters depends on them. The edit is cleared first, or the digits would be added to
        // the interval read.
        QTest::keyClicks(b.edit("edit_timing_interval"), interval);
        b.edit("edit_server_address")->clear();
        QTest::keyClicks(b.edit("edit_server_address"), server);
        // This has to follow the typing: with NTP off the two edits are disabled and would take no
        // keys.
        if (!ntpOn)
            b.radio("rb_forbidden")->setChecked(true);
        if (zoneIndex >= 0)
            b.zones()->setCurrentIndex(zoneIndex);
        // The settings before the save; both the request and the store are compared with this
        // object plus the row's changes.
        const QJsonObject read = b.sim->store(kNtp);
        b.click("btn_save");
        if (!message.isEmpty()) {
            QCOMPARE(b.seam.texts(), QStringList{message});
            // A failed check must stop the save before the request is sent, not just report.
            QVERIFY(b.writes(kNtp).isEmpty());
            return;
        }
        QCOMPARE(b.writes(kNtp), (QList<QJsonObject>{{{"Type", 1}, {"Ch", 0}, {"Data", PageFrame::merged(read, changes)}}}));
        // The recorder has stored the same object, so the save is checked at both ends.
        QCOMPARE(b.sim->store(kNtp), PageFrame::merged(read, changes));
        QCOMPARE(b.seam.texts(), texts({"DeviceConfig.ModifySuccess"}));
    }

    // A time zone the list does not name goes back as read, also with no list at all.
    void unknownZoneKept_data()
    {
        QTest::addColumn<bool>("listFails");
        QTest::newRow("zone not listed") << false;
        QTest::newRow("no list") << true;
    }

    void unknownZoneKept()
    {
        QFETCH(bool, listFails);
        DateTimeBench b;
        QVERIFY(b.startAt());
        // The list ends at 33, so 40 matches no item.
        QVERIFY(b.setNtp({{"TimeZoneType", 40}}));
        if (listFails)
            QVERIFY(b.sim->setFault(kZones, fault("Result 3")));
        QVERIFY(b.openPage());
        // With a list the combo box stands on its first item, though that is not the recorder's
        // zone; with no list it has no current item.
        QCOMPARE(b.zones()->currentIndex(), listFails ? -1 : 0);
        b.click("btn_save");
        // Sending the current item would turn 40 into 0 in the first row. The zone must change
        // only when the operator picks one.
        QCOMPARE(b.writes(kNtp).last().value("Data").toObject().value("TimeZoneType").toInt(), 40);
    }

    // The clock set from the editor, and from the PC's clock as the client reads it.
    void setClock()
    {
        // Holds the PC's clock at a set moment, so the values sent can be compared to the second.
        // It is declared first and stays in force until the test ends.
        ScopedFakeClock pc(QDateTime(QDate(2024, 7, 1), QTime(8, 30, 15)));
        DateTimeBench b;
        QVERIFY(b.startAt());
        QVERIFY(b.openPage());
        b.editor()->setDateTime(QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5)));
        b.click("btn_modify_time");
        b.click("btn_pc");
        // Two writes in the order of the clicks, on channel 1, holding nothing but "Time" as six
        // numbers: year, month, day, hour, minute, second.
        QCOMPARE(b.writes(kClock),
                 (QList<QJsonObject>{{{"Type", 1}, {"Ch", 1}, {"Data", QJsonObject{{"Time", QJsonArray{2025, 1, 2, 3, 4, 5}}}}},
                                     {{"Type", 1}, {"Ch", 1}, {"Data", QJsonObject{{"Time", QJsonArray{2024, 7, 1, 8, 30, 15}}}}}}));
        // The second write has replaced the first, and the store shows it under its own name,
        // "FixedTime".
        QCOMPARE(b.sim->store(kClock).value("FixedTime").toArray(), (QJsonArray{2024, 7, 1, 8, 30, 15}));
        QCOMPARE(b.editor()->dateTime(), QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5))); // the PC's time is not shown
        QCOMPARE(b.seam.texts(), texts({"DeviceConfig.ModifySuccess", "DeviceConfig.ModifySuccess"}));
    }

    // Each request under each fault: reads report and the next read still runs; a form
    // whose read failed is not written (the clock from the PC needs no read).
    void failures_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("fault");
        // Six requests under six faults give 36 rows, each named after its pair, for example
        // "clock set, dropped".
        for (const char *request : {"clock read", "zone list", "NTP read", "clock set", "PC clock", "NTP save"})
            for (const char *f : {"http error", "not JSON", "not an object", "dropped", "Result 3", "no Result"})
                QTest::addRow("%s, %s", request, f) << QString::fromLatin1(request) << QString::fromLatin1(f);
    }

    void failures()
    {
        QFETCH(QString, request);
        QFETCH(QString, fault);

        // What a request needs for its check: the form that gets the fault, the key of the message
        // for a failure the recorder reports, and whether the request is one of the reads made on
        // opening.
        struct Row {
            QString form;
            const char *failedKey;
            bool read;
        };
        const QHash<QString, Row> rows{
            {"clock read", {kClock, "NvrConfig.GetTimeFailed", true}},
            {"zone list", {kZones, "NvrConfig.GetTimeZoneFailed", true}},
            {"NTP read", {kNtp, "NvrConfig.GetNtpParamFailed", true}},
            {"clock set", {kClock, "NvrConfig.SetTimeFailed", false}},
            {"PC clock", {kClock, "NvrConfig.SetTimeFailed", false}},
            {"NTP save", {kNtp, "NvrConfig.SetNtpParamFailed", false}},
        };
        const Row row = rows.value(request);
        // A reply without "Result" is taken as success, so that fault leads to the normal outcome.
        const bool ok = fault == QLatin1String("no Result");
        const QString transport = transportText(fault);
        // A fault of transport has its own text and takes precedence; the request's own message is
        // for replies that arrived but report a failure.
        const QString expected = ok ? QString() : !transport.isEmpty() ? transport : text(row.failedKey);

        DateTimeBench b;
        QVERIFY(b.startAt());
        // A read happens while the page opens, so its fault must be in place before that; the
        // faults for writes are set after it.
        if (row.read)
            QVERIFY(b.sim->setFault(row.form, nvrbench::fault(fault)));
        QVERIFY(b.openPage());
        if (row.read) {
            QCOMPARE(b.seam.texts(), expected.isEmpty() ? QStringList() : QStringList{expected});
            // The other two reads ran all the same.
            for (const QString &form : {kClock, kZones, kNtp})
                if (form != row.form)
                    QCOMPARE(b.requests(form).size(), 1);
            // A failed zone list leaves the combo box empty rather than filled with a built-in
            // list.
            if (request == QLatin1String("zone list"))
                QCOMPARE(b.zones()->count(), ok ? 34 : 0);
            // The zone list has no button that writes it, and after a successful read there is no
            // refusal to check.
            if (request == QLatin1String("zone list") || ok)
                return;
            // The form that failed to read is not written.
            b.click(request == QLatin1String("clock read") ? "btn_modify_time" : "btn_save");
            // The refused save reports the failed read again, not a failed write. The comparison
            // with QLatin1String compares the characters; comparing two plain pointers would not.
            QCOMPARE(b.seam.texts().last(), text(row.failedKey == QLatin1String("NvrConfig.GetTimeFailed")
                                                     ? "NvrConfig.GetTimeFailed"
                                                     : "NvrConfig.GetNtpParamFailed"));
            QVERIFY(b.writes(row.form).isEmpty());
            if (request == QLatin1String("clock read")) {
                b.click("btn_pc");
                // The PC's time does not depend on what was read, so this button still sends
                // exactly one write.
                QCOMPARE(b.writes(kClock).size(), 1);
            }
            return;
        }
        // The three reads have succeeded by now, so the fault meets the write and the only message
        // is the write's. The name is qualified because the local variable hides the function.
        QVERIFY(b.sim->setFault(row.form, nvrbench::fault(fault)));
        b.click(request == QLatin1String("clock set") ? "btn_modify_time"
                : request == QLatin1String("PC clock") ? "btn_pc"
                                                       : "btn_save");
        QCOMPARE(b.seam.texts(), QStringList{ok ? text("DeviceConfig.ModifySuccess") : expected});
    }

    // An unreachable recorder: three messages, one per read.
    void unreachable()
    {
        DateTimeBench b;
        QVERIFY(b.startAt());
        for (const QString &form : {kClock, kZones, kNtp})
            QVERIFY(b.sim->setFault(form, QJsonObject{{"status", 500}}));
        // Opening must still succeed: the page is built and usable even when none of its reads
        // gets through.
        QVERIFY(b.openPage());
        const QString failed = text("DeviceConfig.SendFailed");
        // The same text three times: the messages are neither merged nor cut short after the first
        // failure.
        QCOMPARE(b.seam.texts(), (QStringList{failed, failed, failed}));
        // With no settings read, neither choice may be marked, since a marked one would look like
        // the recorder's state.
        QVERIFY(!b.radio("rb_enable")->isChecked());
        QVERIFY(!b.radio("rb_forbidden")->isChecked());
        QVERIFY(!b.edit("edit_server_address")->isEnabled());
        // The edit holds the page's default server, though it is disabled as long as NTP is not
        // switched on.
        QCOMPARE(b.edit("edit_server_address")->text(), NvrDateTime::defaultNtpServer());
    }

private:
    // Created in initTestCase() and kept until the test object is destroyed, so the directory is
    // there for all rows.
    std::unique_ptr<TempProgramDir> m_dir;
};

QTEST_MAIN(TestNvrDateTime)
#include "tst_nvrdatetime.moc"
