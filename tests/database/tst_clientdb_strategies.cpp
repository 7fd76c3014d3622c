/*
 * Checks how ClientDb stores recording strategies and what hangs on them: plans, channels and the
 * drives they record to. Values go in through ClientDb calls and come back either through its
 * select functions or, where the stored columns themselves matter, through raw queries on fx. The
 * tests reuse names such as "s" and expect the first insert to succeed, although a duplicate name
 * is refused, so they depend on the fixture starting without leftover rows.
 */
#include "RawDb.h"

#include "StrategyPlan.h"

// Sets only four fields. File duration, stream type and audio keep the defaults of StrategyInfo,
// so a test that checks those assigns them itself.
static StrategyInfo strategy(const QString &name, int storage, bool running, const QString &drives)
{
    StrategyInfo info;
    info.name = name;
    info.storageStrategy = storage;
    info.startRun = running;
    info.DiskPartition = drives;
    return info;
}

class TestClientDbStrategies : public QObject
{
    Q_OBJECT
    DbFixture fx;

private slots:
    // Qt Test runs init and cleanup around every test function and also around every data row,
    // which lets diskPartitions insert s0, s1 and so on again for each row.
    void init() { fx.setUp(); }
    void cleanup() { fx.tearDown(); }

    void strategiesReadBackByPosition()
    {
        // The two strategies hold opposite values for storage, running and audio, so a mix-up of
        // those columns with one another shows in at least one of them.
        StrategyInfo a = strategy(QStringLiteral("night"), 1, false, QStringLiteral("D:\\"));
        a.fileDuration = 600;
        a.streamType = 0;
        a.saveAudio = true;
        // Both kinds of quote in the name, and "--" in the drives, which starts a comment in SQL:
        // pasted into the statement text unescaped, they would break it or cut it short.
        StrategyInfo b = strategy(QStringLiteral("it's \"day\""), 0, true, QStringLiteral("/mnt/a--/mnt/b"));
        b.fileDuration = 1800;
        b.streamType = 1; // stream type and file duration differ, so a swap shows
        b.saveAudio = false;
        QVERIFY(ClientDb::insertStrategy(a));
        QVERIFY(ClientDb::insertStrategy(b));
        // The raw row shows the table's own column order: name, storage strategy, stream type,
        // file duration, drives, audio, running. Reordering the table's columns breaks this line
        // even if ClientDb still reads correctly.
        QCOMPARE(fx.raw->rows(QStringLiteral("select * from recordStrategy where name = 'night'")),
                 QStringList{"night|1|0|600|D:\\|1|0"});
        // The list is expected in insertion order. By name, "it's" would come before "night".
        QCOMPARE(ClientDb::selectStrategies(), (QList<StrategyInfo>{a, b}));
    }

    void defaultStrategyWithoutDrivesIsStored()
    {
        // Nothing is filled in, neither name nor drives, and the insert must still succeed and
        // give back an equal object.
        QVERIFY(ClientDb::insertStrategy(StrategyInfo()));
        QCOMPARE(ClientDb::selectStrategies(), QList<StrategyInfo>{StrategyInfo()});
    }

    void duplicateNameKeepsTheStoredStrategy()
    {
        const StrategyInfo first = strategy(QStringLiteral("s"), 0, false, QStringLiteral("D:\\"));
        QVERIFY(ClientDb::insertStrategy(first));
        // Differs from the first in storage, running and drives, so an insert that replaced the
        // row while reporting failure would show in the read-back below.
        QVERIFY(!ClientDb::insertStrategy(strategy(QStringLiteral("s"), 1, true, QStringLiteral("E:\\"))));
        QCOMPARE(ClientDb::selectStrategies(), QList<StrategyInfo>{first});
    }

    void updateByName()
    {
        QVERIFY(ClientDb::insertStrategy(strategy(QStringLiteral("s"), 0, false, QStringLiteral("D:\\"))));
        StrategyInfo changed = strategy(QStringLiteral("s"), 1, true, QStringLiteral("E:\\--F:\\"));
        changed.fileDuration = 300;
        changed.streamType = 1;
        changed.saveAudio = false;
        QVERIFY(ClientDb::updateStrategy(changed));
        // Updating a name that has no row still returns true. The single entry expected below
        // proves that it added nothing and left "s" alone.
        QVERIFY(ClientDb::updateStrategy(strategy(QStringLiteral("nobody"), 1, true, QString())));
        QCOMPARE(ClientDb::selectStrategies(), QList<StrategyInfo>{changed});
    }

    // Every column changes to a value the neighbouring columns do not hold, so a value
    // written to the wrong column or a row other than the named one shows in the stored
    // rows and in what is read back.
    void updateWritesEachColumnOfTheNamedRowOnly()
    {
        StrategyInfo before = strategy(QStringLiteral("s"), 0, true, QStringLiteral("D:\\"));
        before.fileDuration = 900;
        before.streamType = 1;
        before.saveAudio = false;
        // Shares storage, running, stream type and audio with "before", so an update that missed
        // its name condition would turn this row into 1|0|300 as well.
        StrategyInfo other = strategy(QStringLiteral("t"), 0, true, QStringLiteral("G:\\"));
        other.fileDuration = 1200;
        other.streamType = 1;
        other.saveAudio = false;
        QVERIFY(ClientDb::insertStrategy(before));
        QVERIFY(ClientDb::insertStrategy(other));

        StrategyInfo after = strategy(QStringLiteral("s"), 1, false, QStringLiteral("E:\\--F:\\"));
        after.fileDuration = 300;
        after.streamType = 0;
        after.saveAudio = true;
        QVERIFY(ClientDb::updateStrategy(after));
        // Ordering by name pins the raw rows to s, then t, whatever order the table yields.
        QCOMPARE(fx.raw->rows(QStringLiteral("select name, storageStrategy, streamType, fileDuration, DiskPartition, "
                                             "saveAudio, startRun from recordStrategy order by name")),
                 (QStringList{"s|1|0|300|E:\\--F:\\|1|0", "t|0|1|1200|G:\\|0|1"}));
        QCOMPARE(ClientDb::selectStrategies(), (QList<StrategyInfo>{after, other}));

        // And back: an update is not a one-way switch.
        QVERIFY(ClientDb::updateStrategy(before));
        QCOMPARE(ClientDb::selectStrategies(), (QList<StrategyInfo>{before, other}));
    }

    void deleteStrategyTakesChannelsLeavesPlan()
    {
        QVERIFY(ClientDb::insertStrategy(strategy(QStringLiteral("s"), 0, true, QStringLiteral("D:\\"))));
        QVERIFY(ClientDb::insertStrategy(strategy(QStringLiteral("t"), 0, true, QStringLiteral("D:\\"))));
        QVERIFY(ClientDb::insertRecordPlan(QStringLiteral("s"), planToJson(StrategyPlan())));
        QVERIFY(ClientDb::insertStrategyChannel(QStringLiteral("s"), QStringLiteral("dev1"), 1));
        QVERIFY(ClientDb::insertStrategyChannel(QStringLiteral("s"), QStringLiteral("dev1"), 2));
        // A channel of the other strategy, to show that the delete is limited to "s".
        QVERIFY(ClientDb::insertStrategyChannel(QStringLiteral("t"), QStringLiteral("dev2"), 1));

        QVERIFY(ClientDb::deleteStrategy(QStringLiteral("s")));
        QCOMPARE(ClientDb::selectStrategies().size(), 1);
        QVERIFY(ClientDb::selectStrategyChannels(QStringLiteral("s")).isEmpty());
        QCOMPARE(ClientDb::selectStrategyChannels(QStringLiteral("t")).size(), 1);
        // The plan outlives its strategy, so a caller that wants it gone has to call
        // deleteRecordPlan as well. After that the lookup gives an empty string.
        QCOMPARE(ClientDb::selectRecordPlan(QStringLiteral("s")), planToJson(StrategyPlan()));
        QVERIFY(ClientDb::deleteRecordPlan(QStringLiteral("s")));
        QCOMPARE(ClientDb::selectRecordPlan(QStringLiteral("s")), QString());
    }

    // Deleting a strategy is all or nothing: when its channels can't be removed, the call returns
    // false and both the strategy and its channel are still there.
    void failedChannelRemovalKeepsTheStrategy()
    {
        QVERIFY(ClientDb::insertStrategy(strategy(QStringLiteral("s"), 0, true, QStringLiteral("D:\\"))));
        QVERIFY(ClientDb::insertStrategyChannel(QStringLiteral("s"), QStringLiteral("dev1"), 1));
        // A SQLite row trigger fires only for rows that are really deleted, so the channel
        // inserted above is needed for the failure to happen at all.
        QVERIFY(fx.raw->exec(QStringLiteral("CREATE TRIGGER forced_failure BEFORE DELETE ON strategyChannel "
                                            "BEGIN SELECT RAISE(ABORT, 'forced'); END;")));
        QVERIFY(!ClientDb::deleteStrategy(QStringLiteral("s")));
        QCOMPARE(ClientDb::selectStrategies().size(), 1);
        QCOMPARE(ClientDb::selectStrategyChannels(QStringLiteral("s")).size(), 1);
    }

    void plans()
    {
        StrategyPlan plan;
        // One filled period makes this text differ from that of an empty plan, so the refused
        // second insert below can't go unnoticed if it overwrites the row.
        plan.days[1][0] = {28800, 64800};
        const QString text = planToJson(plan);
        // A missing plan reads as an empty string. No strategy named "s" is inserted in this test:
        // a plan can be stored without one.
        QCOMPARE(ClientDb::selectRecordPlan(QStringLiteral("s")), QString());
        QVERIFY(ClientDb::insertRecordPlan(QStringLiteral("s"), text));
        QVERIFY(!ClientDb::insertRecordPlan(QStringLiteral("s"), planToJson(StrategyPlan()))); // one per strategy
        QCOMPARE(ClientDb::selectRecordPlan(QStringLiteral("s")), text);
        QCOMPARE(planFromJson(ClientDb::selectRecordPlan(QStringLiteral("s"))), plan);

        // The text is stored as given, and "[]" comes back unchanged.
        QVERIFY(ClientDb::updateRecordPlan(QStringLiteral("s"), QStringLiteral("[]")));
        QCOMPARE(ClientDb::selectRecordPlan(QStringLiteral("s")), QStringLiteral("[]"));
        QVERIFY(ClientDb::updateRecordPlan(QStringLiteral("nobody"), text)); // no row: true, nothing added
        QCOMPARE(fx.raw->count(QStringLiteral("recordPlan")), 1);
    }

    void strategyChannels()
    {
        // The apostrophe in the serial must survive both storing and lookup. As with plans, the
        // strategy itself needs no row.
        QVERIFY(ClientDb::insertStrategyChannel(QStringLiteral("s"), QStringLiteral("dev'1"), 1));
        QVERIFY(ClientDb::insertStrategyChannel(QStringLiteral("s"), QStringLiteral("dev'1"), 3));
        QVERIFY(ClientDb::insertStrategyChannel(QStringLiteral("s"), QStringLiteral("dev2"), 1));
        // A channel belongs to one strategy at most.
        QVERIFY(!ClientDb::insertStrategyChannel(QStringLiteral("t"), QStringLiteral("dev'1"), 3));

        QCOMPARE(ClientDb::strategyOfChannel(QStringLiteral("dev'1"), 3), QStringLiteral("s"));
        // Channels 1 and 3 of this device are taken but 2 is not, so a lookup that matched on the
        // device alone would wrongly answer "s".
        QCOMPARE(ClientDb::strategyOfChannel(QStringLiteral("dev'1"), 2), QString());
        QCOMPARE(ClientDb::selectStrategyChannels(QStringLiteral("s")),
                 (QList<StrategyChannel>{{QStringLiteral("dev'1"), 1}, {QStringLiteral("dev'1"), 3},
                                         {QStringLiteral("dev2"), 1}}));
        QVERIFY(ClientDb::deviceHasStrategyChannel(QStringLiteral("dev2")));
        QVERIFY(!ClientDb::deviceHasStrategyChannel(QStringLiteral("dev3")));

        QVERIFY(ClientDb::deleteStrategyChannel(QStringLiteral("s"), QStringLiteral("dev2"), 1));
        QVERIFY(!ClientDb::deviceHasStrategyChannel(QStringLiteral("dev2")));
        // Once removed from "s", the channel is free for "t". Clearing "s" afterwards must not
        // take it away again.
        QVERIFY(ClientDb::insertStrategyChannel(QStringLiteral("t"), QStringLiteral("dev2"), 1));
        QVERIFY(ClientDb::deleteStrategyChannels(QStringLiteral("s")));
        QVERIFY(ClientDb::selectStrategyChannels(QStringLiteral("s")).isEmpty());
        QCOMPARE(ClientDb::strategyOfChannel(QStringLiteral("dev2"), 1), QStringLiteral("t"));
    }

    void diskPartitions_data()
    {
        // The first three columns are parallel lists: entry i of each describes strategy i, so
        // they must have equal length.
        QTest::addColumn<QStringList>("drives");  // one strategy each
        QTest::addColumn<QList<int>>("storage");   // its storage strategy
        QTest::addColumn<QList<bool>>("running");
        QTest::addColumn<QStringList>("all");
        QTest::addColumn<QStringList>("recycling");
        QTest::newRow("none") << QStringList() << QList<int>() << QList<bool>() << QStringList() << QStringList();
        // E: is named by both strategies but expected once.
        QTest::newRow("overlap")
            << QStringList{"D:\\--E:\\", "E:\\--F:\\"} << QList<int>{0, 0} << QList<bool>{true, true}
            << QStringList{"D:\\", "E:\\", "F:\\"} << QStringList{"D:\\", "E:\\", "F:\\"};
        // Only "/c" has storage strategy 0 and is running. "/a" fails the first condition and "/b"
        // the second, yet both still count among all partitions.
        QTest::newRow("stopping and idle strategies do not recycle")
            << QStringList{"/a", "/b", "/c"} << QList<int>{1, 0, 0} << QList<bool>{true, false, true}
            << QStringList{"/a", "/b", "/c"} << QStringList{"/c"};
        // Drives are separated by "--". An empty text yields one empty root, and the trailing
        // separator of "/a--" adds no second one.
        QTest::newRow("empty drives give an empty root")
            << QStringList{"", "/a--"} << QList<int>{0, 0} << QList<bool>{true, true}
            << QStringList{"", "/a"} << QStringList{"", "/a"};
        QTest::newRow("case matters") << QStringList{"d:\\", "D:\\"} << QList<int>{0, 0} << QList<bool>{true, true}
                                      << QStringList{"d:\\", "D:\\"} << QStringList{"d:\\", "D:\\"};
    }
    void diskPartitions()
    {
        QFETCH(QStringList, drives);
        QFETCH(QList<int>, storage);
        QFETCH(QList<bool>, running);
        QFETCH(QStringList, all);
        QFETCH(QStringList, recycling);
        for (int i = 0; i < drives.size(); ++i)
            QVERIFY(ClientDb::insertStrategy(strategy(QStringLiteral("s%1").arg(i), storage.at(i), running.at(i), drives.at(i))));
        // Both sides are sorted, so the order of the roots is left open, while a duplicate or a
        // missing root still fails the comparison.
        QStringList got = ClientDb::selectDiskPartitions();
        got.sort();
        all.sort();
        QCOMPARE(got, all);
        got = ClientDb::selectRecyclingDiskPartitions();
        got.sort();
        recycling.sort();
        QCOMPARE(got, recycling);
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestClientDbStrategies)
#include "tst_clientdb_strategies.moc"
