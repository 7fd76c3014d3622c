/*
 * Checks the recording strategy record and the weekly plan: defaults, equality, the plan's JSON
 * form, the lookup of a second in the plan and delivery between threads. A plan is a grid of seven
 * days with eight start and end pairs each, and its text always has that full shape. Reading is
 * lenient: unusable text or values turn into zeros and surplus entries are dropped. The last test
 * sends both records from a worker thread through string-based connects, which rely on the type
 * registration done at the start.
 */
#include "StrategyChannel.h"
#include "StrategyInfo.h"
#include "StrategyPlan.h"
#include "StrategyRecordTypes.h"

#include <QThread>
#include <QtTest>

class StrategyEmitter : public QObject
{
    Q_OBJECT
signals:
    void sig_add_successed(StrategyInfo info);
    void sig_plan(StrategyPlan plan);
};

// Both slots store before they count, so a count of 2 means that both records can be compared.
class StrategyReceiver : public QObject
{
    Q_OBJECT
public:
    StrategyInfo info;
    StrategyPlan plan;
    int received = 0;
public slots:
    void slot_info(StrategyInfo i) { info = i; ++received; }
    void slot_plan(StrategyPlan p) { plan = p; ++received; }
};

static const QString zeroDay = QStringLiteral("[[0,0],[0,0],[0,0],[0,0],[0,0],[0,0],[0,0],[0,0]]");

// Builds the expected text by hand instead of calling planToJson, so the writer is checked against
// an independent value.
static QString zeroWeek()
{
    QStringList days;
    for (int i = 0; i < 7; ++i)
        days << zeroDay;
    return QLatin1Char('[') + days.join(QLatin1Char(',')) + QLatin1Char(']');
}

class TestStrategyRecords : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { registerStrategyRecordTypes(); }

    void infoDefaultsAndEquality()
    {
        // Of the fields checked here, only fileDuration and saveAudio start as something other
        // than zero, false or empty, so a zeroed record is not a default one.
        const StrategyInfo info;
        QVERIFY(info.name.isEmpty());
        QCOMPARE(info.storageStrategy, 0);
        QCOMPARE(info.fileDuration, 600);
        QCOMPARE(info.streamType, 0);
        QVERIFY(info.saveAudio);
        QVERIFY(!info.startRun);
        QVERIFY(info.DiskPartition.isEmpty());

        StrategyInfo a;
        a.DiskPartition = QStringLiteral("D:\\--E:\\");
        StrategyInfo b = a;
        QVERIFY(a == b);
        // Only the drive letter's case differs. The field is compared as text, not as a set of
        // paths.
        b.DiskPartition = QStringLiteral("d:\\--E:\\");
        QVERIFY(a != b);
        // Copying again leaves startRun as the only difference in the next check.
        b = a;
        b.startRun = true;
        QVERIFY(a != b);
    }

    void zeroPlanIsCompactJson()
    {
        const QString text = planToJson(StrategyPlan());
        // An empty plan is still written with all 56 pairs, not as an empty array.
        QCOMPARE(text, zeroWeek());
        QVERIFY(!text.contains(QLatin1Char(' ')) && !text.contains(QLatin1Char('\n')));
    }

    void wholeDayBeginsAsStored()
    {
        StrategyPlan plan;
        // The end stays 86400 in the text and is not cut to the last second of the day, 86399.
        plan.days[0][0] = {0, 86400};
        QVERIFY(planToJson(plan).startsWith(QStringLiteral("[[[0,86400],[0,0],")));
    }

    // Gives each segment its own values: {1,1800}, {1801,3600} and so on. From day 6 the starts
    // exceed 86400, beginning with 86401, and must still come back unchanged, so neither direction
    // may limit values to one day.
    void roundTrip()
    {
        StrategyPlan plan;
        int v = 1;
        for (auto &day : plan.days)
            for (PlanSegment &s : day) {
                s = {v, v + 1799};
                v += 1800;
            }
        // Leaves an empty pair in the very last place, which must also survive the trip.
        plan.days[6][7] = {0, 0};
        QCOMPARE(planFromJson(planToJson(plan)), plan);
    }

    void reading_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("day");
        QTest::addColumn<int>("segment");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<bool>("onlyThatSegment"); // every other segment is [0,0]

        QTest::newRow("sunday whole day") << "[[[0,86400]]]" << 0 << 0 << 0 << 86400 << true;
        QTest::newRow("empty text") << "" << 0 << 0 << 0 << 0 << true;
        QTest::newRow("object") << "{}" << 0 << 0 << 0 << 0 << true;
        QTest::newRow("flat array") << "[1,2]" << 0 << 0 << 0 << 0 << true;
        // The closing brackets are missing, so the whole text is rejected; the readable 86400 is
        // not kept.
        QTest::newRow("not json") << "[[[0,86400]" << 0 << 0 << 0 << 0 << true;
        // Values are judged one by one: 1.5 becomes 0, not 1, while the 7200 beside it is still
        // used.
        QTest::newRow("fraction reads 0") << "[[[1.5,7200]]]" << 0 << 0 << 0 << 7200 << true;
        QTest::newRow("whole double") << "[[[0,86400.0]]]" << 0 << 0 << 0 << 86400 << true;
        QTest::newRow("text value") << "[[[\"60\",120]]]" << 0 << 0 << 0 << 120 << true;
        // 1e12 does not fit an int and reads as 0 instead of being clamped to the largest value.
        QTest::newRow("huge value") << "[[[1e12,5]]]" << 0 << 0 << 0 << 5 << true;
        QTest::newRow("extra values ignored") << "[[[10,20,30]]]" << 0 << 0 << 10 << 20 << true;
        // Empty arrays hold their place: 99 lands in day 1, segment 1, and the missing end reads
        // as 0.
        QTest::newRow("start only") << "[[],[[],[99]]]" << 1 << 1 << 99 << 0 << true;
        QTest::newRow("saturday last")
            << "[[],[],[],[],[],[],[[],[],[],[],[],[],[],[5,6]]]" << 6 << 7 << 5 << 6 << true;
    }
    void reading()
    {
        QFETCH(QString, text);
        QFETCH(int, day);
        QFETCH(int, segment);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(bool, onlyThatSegment);
        const StrategyPlan plan = planFromJson(text);
        QCOMPARE(plan.days[day][segment].start, start);
        QCOMPARE(plan.days[day][segment].end, end);
        if (onlyThatSegment) {
            // Blanks the expected segment in a copy, so isEmpty() answers for the other 55.
            StrategyPlan rest = plan;
            rest.days[day][segment] = {};
            QVERIFY(rest.isEmpty());
        }
    }

    void extraDaysAndSegmentsAreIgnored()
    {
        // 9 days of 10 segments, every value its own: only 7 x 8 survive.
        QStringList days;
        for (int d = 0; d < 9; ++d) {
            QStringList segs;
            // The numbers encode the position: day 2, segment 3 is [203,204]. A shifted or swapped
            // entry therefore shows up.
            for (int s = 0; s < 10; ++s)
                segs << QStringLiteral("[%1,%2]").arg(d * 100 + s).arg(d * 100 + s + 1);
            days << QLatin1Char('[') + segs.join(QLatin1Char(',')) + QLatin1Char(']');
        }
        const StrategyPlan plan = planFromJson(QLatin1Char('[') + days.join(QLatin1Char(',')) + QLatin1Char(']'));
        // The parentheses around PlanSegment keep the macro from splitting its arguments at the
        // comma inside the braces.
        for (int d = 0; d < 7; ++d)
            for (int s = 0; s < 8; ++s)
                QCOMPARE(plan.days[d][s], (PlanSegment{d * 100 + s, d * 100 + s + 1}));
        // One bracket for the week, 7 for the days and 56 for the segments make 64; surplus input
        // must not reappear in the output.
        QCOMPARE(planToJson(plan).count(QLatin1Char('[')), 1 + 7 + 56);
    }

    // Both ends belong to a segment, so [0,5] includes second 5. Equal ends cover a single second,
    // as with 3600, except for [0,0], which means an empty segment and doesn't even cover second
    // 0.
    void coverage_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<int>("second");
        QTest::addColumn<bool>("covered");
        QTest::newRow("empty at 0") << 0 << 0 << 0 << false;
        QTest::newRow("[0,5] at 0") << 0 << 5 << 0 << true;
        QTest::newRow("[0,5] at 5") << 0 << 5 << 5 << true;
        QTest::newRow("[0,5] at 6") << 0 << 5 << 6 << false;
        QTest::newRow("one second, at") << 3600 << 3600 << 3600 << true;
        QTest::newRow("one second, before") << 3600 << 3600 << 3599 << false;
        QTest::newRow("one second, after") << 3600 << 3600 << 3601 << false;
        QTest::newRow("whole day, last second") << 0 << 86400 << 86399 << true;
    }
    void coverage()
    {
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(int, second);
        QFETCH(bool, covered);
        QCOMPARE((PlanSegment{start, end}).covers(second), covered);

        StrategyPlan plan;
        // Uses the sixth segment, so the plan's lookup has to go past the empty ones before it.
        plan.days[1][5] = {start, end};
        QCOMPARE(plan.covers(1, second), covered);
        QVERIFY(!plan.covers(2, second));
        // Day 8 lies outside the valid indexes 0 to 6 and must give false, not read past the
        // array.
        QVERIFY(!plan.covers(8, second));
    }

    void recordsCrossThreadsIntact()
    {
        QThread worker;
        StrategyEmitter emitter;
        emitter.moveToThread(&worker);
        StrategyReceiver receiver;
        QVERIFY(connect(&emitter, SIGNAL(sig_add_successed(StrategyInfo)), &receiver,
                        SLOT(slot_info(StrategyInfo)), Qt::QueuedConnection));
        QVERIFY(connect(&emitter, SIGNAL(sig_plan(StrategyPlan)), &receiver,
                        SLOT(slot_plan(StrategyPlan)), Qt::QueuedConnection));

        StrategyInfo info;
        info.name = QStringLiteral("night 'shift'");
        info.storageStrategy = 1;
        info.DiskPartition = QStringLiteral("/mnt/a--/mnt/b");
        StrategyPlan plan;
        // In seconds of the day this is 08:00 to 18:00. Indexes other than 0 would reveal a plan
        // that lost its positions.
        plan.days[3][2] = {28800, 64800};

        worker.start();
        // Runs on the worker and emits temporaries, so the receiver can only get its values from
        // the copies queued with each call.
        QMetaObject::invokeMethod(&emitter, [&] {
            emit emitter.sig_add_successed(StrategyInfo(info));
            emit emitter.sig_plan(StrategyPlan(plan));
        });
        // Polling also processes events on this thread; without that the queued slots would not
        // run.
        QTRY_COMPARE(receiver.received, 2);
        worker.quit();
        QVERIFY(worker.wait(5000));
        QCOMPARE(receiver.info, info);
        QCOMPARE(receiver.plan, plan);

        // Kept in item data the way the record-plan page does.
        const QVariant v = QVariant::fromValue(info);
        // The stored type name must match the registered one. value() returns a default record on
        // a type mismatch, which the comparison below would expose because info is filled in.
        QCOMPARE(QByteArray(v.typeName()), QByteArray("StrategyInfo"));
        QCOMPARE(v.value<StrategyInfo>(), info);
    }
};

QTEST_GUILESS_MAIN(TestStrategyRecords)
#include "tst_strategyrecords.moc"
