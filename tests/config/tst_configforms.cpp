// The form routines camera and recorder pages share: the automatic reboot schedule's
// edits and the user accounts' password rules and new user entry.
#include "RebootSchedule.h"
#include "UserForm.h"

#include <QJsonArray>
#include <QtTest>

namespace {

// Runs the schedule and account routines directly on JSON values, with no device or window behind
// them. Each schedule test builds its own form, passes a pointer so the routine edits it in place,
// and then reads the result back by key. The account tests instead check what is returned: a
// problem key, a yes or no, or a finished entry. No state is shared between tests, so they do not
// depend on their order.
QJsonObject rebootForm()
{
    QJsonArray week;
    for (int i = 0; i < 7; ++i)
        week.append(QJsonObject{{QStringLiteral("Enable"), 0}, {QStringLiteral("Time"), 0}});
    // Switches and times start at zero, so a nonzero value found later came from the routine under
    // test. "Days" has three entries, which makes 0 to 2 its valid positions.
    return QJsonObject{{QStringLiteral("AutoRebootMode"), 0},
                       {QStringLiteral("EveryDayTime"), 0},
                       {QStringLiteral("Week"), week},
                       {QStringLiteral("Month"),
                        QJsonObject{{QStringLiteral("Days"), QJsonArray{0, 0, 0}}, {QStringLiteral("Time"), 0}}},
                       {QStringLiteral("DateTime"), QJsonArray{2020, 1, 1, 0, 0, 0}}};
}

} // namespace

// QtTest calls each private slot as a test, except that passwordRules_data only supplies the rows
// for passwordRules.
class TestConfigForms : public QObject
{
    Q_OBJECT
private slots:
    void weekdaySwitchesOneEntry()
    {
        QJsonObject data = rebootForm();
        QVERIFY(RebootSchedule::setWeekday(&data, 3, true));
        // value() hands back a copy, so the week has to be fetched after the edit to show it.
        const QJsonArray week = data.value(QStringLiteral("Week")).toArray();
        QCOMPARE(week.at(3).toObject().value(QStringLiteral("Enable")).toInt(), 1);
        QCOMPARE(week.at(2).toObject().value(QStringLiteral("Enable")).toInt(), 0);
        // Seven entries allow positions 0 to 6; 7 and -1 are the nearest positions outside and
        // must be refused.
        QVERIFY(!RebootSchedule::setWeekday(&data, 7, true));
        QVERIFY(!RebootSchedule::setWeekday(&data, -1, true));
    }

    void monthDayNeedsItsDay()
    {
        QJsonObject data = rebootForm();
        QVERIFY(RebootSchedule::setMonthDay(&data, 1, true));
        QCOMPARE(data.value(QStringLiteral("Month")).toObject().value(QStringLiteral("Days")).toArray(),
                 (QJsonArray{0, 1, 0}));
        // The copy proves that a refused day leaves the whole form as it was, not just "Days".
        const QJsonObject before = data;
        QVERIFY(!RebootSchedule::setMonthDay(&data, 3, true));
        QCOMPARE(data, before);
        // Position 0 was valid while "Month" existed, so this refusal comes from the missing
        // object alone.
        data.remove(QStringLiteral("Month"));
        QVERIFY(!RebootSchedule::setMonthDay(&data, 0, true));
    }

    void onceFillsTheReportedParts()
    {
        QJsonObject data = rebootForm();
        QVERIFY(RebootSchedule::setOnce(&data, QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9))));
        QCOMPARE(data.value(QStringLiteral("DateTime")).toArray(), (QJsonArray{2024, 5, 6, 7, 8, 9}));
        // The length of the array already in the form decides how much is written: two entries
        // take 2024 and 5, and the array is not extended to six.
        data.insert(QStringLiteral("DateTime"), QJsonArray{2020, 1});
        QVERIFY(RebootSchedule::setOnce(&data, QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9))));
        QCOMPARE(data.value(QStringLiteral("DateTime")).toArray(), (QJsonArray{2024, 5}));
        data.remove(QStringLiteral("DateTime"));
        QVERIFY(!RebootSchedule::setOnce(&data, QDateTime::currentDateTime()));
    }

    void timeOfDayServesEverySchedule()
    {
        QJsonObject data = rebootForm();
        // One call has to reach the top-level time, the one nested in "Month" and the one in each
        // weekday entry, all with the same number.
        RebootSchedule::setTimeOfDay(&data, 0x0305, RebootSchedule::TimeGaps::Skip);
        QCOMPARE(data.value(QStringLiteral("EveryDayTime")).toInt(), 0x0305);
        QCOMPARE(data.value(QStringLiteral("Month")).toObject().value(QStringLiteral("Time")).toInt(), 0x0305);
        for (const QJsonValue &entry : data.value(QStringLiteral("Week")).toArray())
            QCOMPARE(entry.toObject().value(QStringLiteral("Time")).toInt(), 0x0305);
    }

    void timeOfDayGaps()
    {
        // "Month" is present but empty, while "EveryDayTime" and "Week" are absent, so both kinds
        // of gap are covered.
        const QJsonObject sparse{{QStringLiteral("Month"), QJsonObject()}};
        QJsonObject skipped = sparse;
        RebootSchedule::setTimeOfDay(&skipped, 9, RebootSchedule::TimeGaps::Skip);
        QCOMPARE(skipped, sparse);
        QJsonObject filled = sparse;
        RebootSchedule::setTimeOfDay(&filled, 9, RebootSchedule::TimeGaps::Fill);
        QCOMPARE(filled.value(QStringLiteral("EveryDayTime")).toInt(), 9);
        QCOMPARE(filled.value(QStringLiteral("Month")).toObject().value(QStringLiteral("Time")).toInt(), 9);
        // Fill adds missing time values but does not invent a week list.
        QVERIFY(!filled.contains(QStringLiteral("Week")));
    }

    void passwordRules_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QString>("problem");
        // The last column is the expected message key, and an empty one means the password is
        // accepted. An empty password has its own key, separate from the length problem.
        QTest::newRow("empty") << QString() << QString() << "DeviceConfig.PasswordIsEmpty";
        QTest::newRow("short") << "abc1234" << "abc1234" << "DeviceConfig.PasswordLenIsWrong";
        // This has 16 characters, one more than the longest accepted row; the short row has 7, one
        // fewer than the shortest.
        QTest::newRow("long") << "abcdefgh1234567x" << "abcdefgh1234567x" << "DeviceConfig.PasswordLenIsWrong";
        // Both texts have a valid length of 8 and differ in the last character, so only the
        // confirmation can fail.
        QTest::newRow("mismatch") << "abcd1234" << "abcd1235" << "DeviceConfig.ConfirmIsWrong";
        QTest::newRow("shortest") << "abcd1234" << "abcd1234" << QString();
        QTest::newRow("longest") << "abcdefgh1234567" << "abcdefgh1234567" << QString();
    }

    void passwordRules()
    {
        QFETCH(QString, password);
        QFETCH(QString, confirm);
        QFETCH(QString, problem);
        QCOMPARE(UserForm::passwordProblem(password, confirm), problem);
    }

    void namesDifferByCase()
    {
        // The bare string is not an object; the search for "Admin" finds no match and must get
        // past it without failing.
        const QJsonArray users{QJsonObject{{QStringLiteral("UserName"), QStringLiteral("admin")}},
                               QStringLiteral("not an entry")};
        QVERIFY(UserForm::nameTaken(users, QStringLiteral("admin")));
        QVERIFY(!UserForm::nameTaken(users, QStringLiteral("Admin")));
    }

    void newUserEntry()
    {
        const QJsonObject entry = UserForm::newUser(QStringLiteral("guest2"), 1, QStringLiteral("abcd1234"));
        QCOMPARE(entry.value(QStringLiteral("UserName")).toString(), QStringLiteral("guest2"));
        // A missing key would read as 0 here, so -1 shows that the entry really carries the index.
        QCOMPARE(entry.value(QStringLiteral("UserIndex")).toInt(), -1);
        QCOMPARE(entry.value(QStringLiteral("Priority")).toInt(), 1);
        QCOMPARE(entry.value(QStringLiteral("Password")).toString(), QStringLiteral("abcd1234"));
        QCOMPARE(entry.value(QStringLiteral("IP")).toString(), QString());
        QCOMPARE(entry.value(QStringLiteral("MACAddr")).toArray(), (QJsonArray{0, 0, 0, 0, 0, 0}));
    }
};

// The class is declared in a .cpp file, so its generated moc code has to be included here for
// Q_OBJECT to link.
QTEST_MAIN(TestConfigForms)
#include "tst_configforms.moc"
