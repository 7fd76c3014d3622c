/*
 * Exercises ClientDb's configuration calls: a value is stored under a group and a key, read back
 * singly or as a map of ints, and deleted by key or by whole group. QtTest runs init and cleanup
 * around every test function and data row, so each one starts with an empty config table in a
 * folder of its own and may reuse keys freely. Results are read through ClientDb itself, and
 * through the fixture's raw connection where only the stored row can settle the question.
 */
#include "RawDb.h"

static const QString kSystem = QStringLiteral("system");
static const QString kPreview = QStringLiteral("Preview");

class TestClientDbConfig : public QObject
{
    Q_OBJECT
    DbFixture fx;

private slots:
    void init() { fx.setUp(); }
    void cleanup() { fx.tearDown(); }

    void insertNeverReplaces()
    {
        QCOMPARE(ClientDb::configValue(kSystem, QStringLiteral("SyncTime")), QString());
        QVERIFY(ClientDb::insertConfig(kSystem, QStringLiteral("SyncTime"), QStringLiteral("3600")));
        // Group and key together form the primary key, so this second insert fails, and the first
        // value, 3600, has to survive it.
        QVERIFY(!ClientDb::insertConfig(kSystem, QStringLiteral("SyncTime"), QStringLiteral("7200")));
        QCOMPARE(ClientDb::configValue(kSystem, QStringLiteral("SyncTime")), QStringLiteral("3600"));
        // The same key in another group is another setting.
        QVERIFY(ClientDb::insertConfig(kPreview, QStringLiteral("SyncTime"), QStringLiteral("1")));

        // Replacing is delete then insert.
        QVERIFY(ClientDb::deleteConfig(kSystem, QStringLiteral("SyncTime")));
        QVERIFY(ClientDb::insertConfig(kSystem, QStringLiteral("SyncTime"), QStringLiteral("7200")));
        QCOMPARE(ClientDb::configValue(kSystem, QStringLiteral("SyncTime")), QStringLiteral("7200"));
        QCOMPARE(ClientDb::configValue(kPreview, QStringLiteral("SyncTime")), QStringLiteral("1"));

        QVERIFY(ClientDb::deleteConfig(kSystem, QStringLiteral("never stored")));

        // An empty value is a value (the column does not take NULL).
        QVERIFY(ClientDb::insertConfig(kSystem, QStringLiteral("IntervalTime"), QString()));
        // configValue could not show the difference, since QCOMPARE takes a null and an empty
        // QString as equal; typeof on the stored row tells text from null.
        QCOMPARE(fx.raw->rows(QStringLiteral("select typeof(value) from config where key = 'IntervalTime'")),
                 QStringList{"text"});
    }

    void valuesKeepEveryCharacter_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("channel key") << "ab'cd-2" << "5";
        QTest::newRow("statement") << "k'); DELETE FROM config;--" << "v\" OR 1=1";
        QTest::newRow("empty value") << "IsEnable" << "";
        // The largest signed 64-bit number: a detour through a double would round it.
        QTest::newRow("64-bit") << "lastSyncTimePoint" << "9223372036854775807";
        QTest::newRow("leading zeros") << "x" << "007";
    }
    void valuesKeepEveryCharacter()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QVERIFY(ClientDb::insertConfig(kSystem, QStringLiteral("other"), QStringLiteral("stays")));
        QVERIFY(ClientDb::insertConfig(kSystem, key, value));
        QCOMPARE(ClientDb::configValue(kSystem, key), value);
        QVERIFY(!ClientDb::configValue(kSystem, key).isNull() || value.isEmpty());
        QVERIFY(ClientDb::deleteConfig(kSystem, key));
        // The row stored as "other" must be the only one left: neither the delete nor the
        // statement text in a key may reach beyond its own row.
        QCOMPARE(fx.raw->rows(QStringLiteral("select key, value from config")), QStringList{"other|stays"});
    }

    void intMap()
    {
        QVERIFY(ClientDb::insertConfig(kPreview, QStringLiteral("layout"), QStringLiteral("16")));
        QVERIFY(ClientDb::insertConfig(kPreview, QStringLiteral("rounding"), QStringLiteral("0")));
        QVERIFY(ClientDb::insertConfig(kPreview, QStringLiteral("S-2"), QStringLiteral("7")));
        QVERIFY(ClientDb::insertConfig(kPreview, QStringLiteral("T-1"), QStringLiteral("abc")));
        QVERIFY(ClientDb::insertConfig(kSystem, QStringLiteral("SyncTime"), QStringLiteral("3600")));

        const QMap<QString, int> map = ClientDb::configIntMap(kPreview);
        // T-1 holds "abc", which is no number and comes out as 0, so in this map it looks the same
        // as the real 0 of rounding. SyncTime belongs to the other group and must not appear.
        const QMap<QString, int> expected{{QStringLiteral("layout"), 16}, {QStringLiteral("rounding"), 0},
                                          {QStringLiteral("S-2"), 7}, {QStringLiteral("T-1"), 0}};
        QCOMPARE(map, expected);
        QVERIFY(ClientDb::configIntMap(QStringLiteral("nobody")).isEmpty());
    }

    void deleteGroupLeavesOtherGroups()
    {
        QVERIFY(ClientDb::insertConfig(kPreview, QStringLiteral("layout"), QStringLiteral("4")));
        QVERIFY(ClientDb::insertConfig(kPreview, QStringLiteral("S-1"), QStringLiteral("0")));
        QVERIFY(ClientDb::insertConfig(kSystem, QStringLiteral("IsEnable"), QStringLiteral("true")));
        QVERIFY(ClientDb::deleteConfigGroup(kPreview));
        QVERIFY(ClientDb::configIntMap(kPreview).isEmpty());
        QCOMPARE(ClientDb::configValue(kSystem, QStringLiteral("IsEnable")), QStringLiteral("true"));
        QVERIFY(ClientDb::deleteConfigGroup(kPreview)); // nothing left: still true
    }
};

QTEST_GUILESS_MAIN(TestClientDbConfig)
#include "tst_clientdb_config.moc"
