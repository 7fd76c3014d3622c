/*
 * Pins how ClientDb finds, creates, checks and closes its database file, and the exact tables
 * inside it. There is no shared fixture: a test makes a TempProgramDir first, since ClientDb::open
 * takes no path and uses Client.db in the current program folder, and may prepare that file before
 * opening it. The outcome reported by open tells a usable file from one that was recreated and one
 * that is unavailable. ClientDb's connection outlives a single test, so cleanup closes it each
 * time; raw connections then check what really is in the file.
 */
#include "RawDb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

// In the order in which SQLite sorts the names, because the test compares the whole list; a new
// table has to go in at its sorted place.
static const QStringList kTables = {
    QStringLiteral("channel"),        QStringLiteral("config"),    QStringLiteral("device"),
    QStringLiteral("deviceGroup"),    QStringLiteral("recordPlan"), QStringLiteral("recordStrategy"),
    QStringLiteral("strategyChannel"),
};

// Gives the permission bits of a file, or -1 when it cannot be examined, which equals no real
// mode. The mask drops the file type: a regular file's 0100600 becomes 0600.
static int modeOf(const QString &path)
{
    struct stat st{};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 0777);
}

class TestClientDbSchema : public QObject
{
    Q_OBJECT
private slots:
    // Runs even when a check has failed and left the test early, so an open connection never
    // reaches the next test.
    void cleanup() { ClientDb::close(); }

    void firstStartCreatesEmptyTablesOwnerOnly()
    {
        TempProgramDir dir;
        const QString path = dir.filePath(QStringLiteral("Client.db"));
        QVERIFY(!QFile::exists(path));
        QCOMPARE(ClientDb::open().outcome, ClientDb::OpenReport::Opened);
        QVERIFY(QFile::exists(path));
        QCOMPARE(modeOf(path), 0600);

        // Opened only after the checks on the file, as an SQLite connection can itself create a
        // missing file. The name filter below leaves out SQLite's own tables, such as
        // sqlite_sequence, which comes with AUTOINCREMENT.
        RawDb raw(path);
        QCOMPARE(raw.rows(QStringLiteral("select name from sqlite_master where type='table' "
                                         "and name not like 'sqlite_%' order by name")),
                 kTables);
        for (const QString &table : kTables)
            QCOMPARE(raw.count(table), 0);
    }

    void rowsSurviveReopen()
    {
        TempProgramDir dir;
        ClientDb::open();
        int groupId = -1;
        QVERIFY(ClientDb::insertGroup(QStringLiteral("Default"), &groupId));
        QVERIFY(ClientDb::insertDevice(groupId, makeDevice(QStringLiteral("s1"), 2)));
        QVERIFY(ClientDb::insertConfig(QStringLiteral("system"), QStringLiteral("SyncTime"), QStringLiteral("3600")));
        ClientDb::close();
        QVERIFY(ClientDb::selectGroups().isEmpty()); // closed: calls fail quietly

        ClientDb::open(); // second start: the schema statements change nothing
        const QList<DeviceGroup> groups = ClientDb::selectGroups();
        QCOMPARE(groups.size(), 1);
        // The same ID as before the restart, so device rows that refer to the group still find it.
        QCOMPARE(groups.first().groupID, groupId);
        const QList<DeviceInfo> devices = ClientDb::selectDevicesOfGroup(groupId);
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices.first().channels.size(), 2);
        QCOMPARE(ClientDb::configValue(QStringLiteral("system"), QStringLiteral("SyncTime")), QStringLiteral("3600"));
    }

    void reopenFollowsTheCurrentFolder()
    {
        TempProgramDir first;
        ClientDb::open();
        QVERIFY(ClientDb::insertConfig(QStringLiteral("system"), QStringLiteral("k"), QStringLiteral("first")));
        {
            TempProgramDir second;
            // Called while the first database is still open: open has to let go of that connection
            // and look up the folder anew, or the value "first" would show up here.
            ClientDb::open();
            QCOMPARE(ClientDb::configValue(QStringLiteral("system"), QStringLiteral("k")), QString());
            // Closed before the second folder object goes out of scope, so that no connection
            // still refers to its file.
            ClientDb::close();
        }
        // Relies on the first folder being the current one again once the inner scope has ended.
        ClientDb::open();
        QCOMPARE(ClientDb::configValue(QStringLiteral("system"), QStringLiteral("k")), QStringLiteral("first"));
    }

    void openTightensAnOldWideFile()
    {
        TempProgramDir dir;
        const QString path = dir.filePath(QStringLiteral("Client.db"));
        // SQLite takes a file of zero bytes as an empty database, so this one is opened and filled
        // with tables, not treated as damaged.
        QVERIFY(dir.writeFile(QStringLiteral("Client.db"), QByteArray()));
        // Set explicitly, so the starting mode does not depend on the umask under which the file
        // was written.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
        ClientDb::open();
        QCOMPARE(modeOf(path), 0600);
        QVERIFY(ClientDb::insertGroup(QStringLiteral("g"), nullptr));
    }

    // A file that cannot be opened (here a folder in its place): no error shown, reads
    // come back empty and writes fail.
    void unopenableFileFailsQuietly()
    {
        TempProgramDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Client.db")));
        // Unavailable is kept apart from damage: the folder stays in place and no new database is
        // made.
        QCOMPARE(ClientDb::open().outcome, ClientDb::OpenReport::Unavailable);
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("Client.db"))).isDir()); // nothing set aside
        int groupId = 42;
        QVERIFY(!ClientDb::insertGroup(QStringLiteral("Default"), &groupId));
        // The ID variable keeps its 42, so a caller must go by the returned bool and not by the
        // variable.
        QCOMPARE(groupId, 42);
        QVERIFY(!ClientDb::insertDevice(1, makeDevice(QStringLiteral("s1"), 1)));
        QVERIFY(ClientDb::selectGroups().isEmpty());
        QVERIFY(ClientDb::selectDevicesOfGroup(1).isEmpty());
        QVERIFY(ClientDb::selectStrategies().isEmpty());
        QCOMPARE(ClientDb::configValue(QStringLiteral("system"), QStringLiteral("SyncTime")), QString());
        QVERIFY(!ClientDb::insertConfig(QStringLiteral("system"), QStringLiteral("k"), QStringLiteral("v")));
        QVERIFY(!ClientDb::deleteDevice(QStringLiteral("s1")));
    }

    // A damaged file is kept aside under another name and a fresh, empty database takes
    // its place; the caller learns where the old one went.
    void damagedFileIsSetAside_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("not a database") << "text";
        QTest::newRow("a page overwritten") << "page";
    }

    void damagedFileIsSetAside()
    {
        QFETCH(QString, damage);
        TempProgramDir dir;
        const QString path = dir.filePath(QStringLiteral("Client.db"));
        if (damage == QLatin1String("text")) {
            // Two pages' worth of text without an SQLite header, so the file is not recognised as
            // a database at all.
            QVERIFY(dir.writeFile(QStringLiteral("Client.db"), QByteArray(8192, 'x')));
        } else {
            ClientDb::open();
            int groupId = 0;
            QVERIFY(ClientDb::insertGroup(QStringLiteral("Default"), &groupId));
            // 200 devices with 4 channels each make 800 channel rows, enough to push the file past
            // the 8 pages checked below, so the overwritten part lies well inside it.
            for (int i = 0; i < 200; ++i)
                QVERIFY(ClientDb::insertDevice(groupId, makeDevice(QStringLiteral("serial-%1").arg(i), 4)));
            // Closed first, so that the rows are in the file and no connection is using it while
            // its bytes are changed.
            ClientDb::close();
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.size() > 8 * 4096);
            // Overwrites bytes 16384 to 20479, the fifth block of 4096. The header at the start
            // stays intact, so the file still looks like a database and the damage shows only when
            // its pages are examined.
            QVERIFY(file.seek(4 * 4096));
            file.write(QByteArray(4096, '\xa5'));
            file.close();
        }
        QFile damaged(path);
        QVERIFY(damaged.open(QIODevice::ReadOnly));
        // Read before open, which moves the file away; the comparison below then proves that the
        // kept copy is the damaged file byte for byte.
        const QByteArray damagedBytes = damaged.readAll();
        damaged.close();

        const ClientDb::OpenReport report = ClientDb::open();
        QCOMPARE(report.outcome, ClientDb::OpenReport::Recreated);
        QVERIFY(report.setAsidePath.startsWith(path + QStringLiteral(".damaged-")));
        QFile aside(report.setAsidePath);
        QVERIFY(aside.open(QIODevice::ReadOnly));
        QCOMPARE(aside.readAll(), damagedBytes);

        // The fresh file works and holds nothing of the old one.
        QCOMPARE(modeOf(path), 0600);
        QVERIFY(ClientDb::selectGroups().isEmpty());
        QVERIFY(ClientDb::insertGroup(QStringLiteral("Fresh"), nullptr));
        QCOMPARE(ClientDb::selectGroups().size(), 1);
        RawDb raw(path);
        // On a sound database this check gives a single row, "ok"; problems would show as other
        // rows.
        QCOMPARE(raw.rows(QStringLiteral("PRAGMA quick_check")), QStringList{QStringLiteral("ok")});

        // Opened again, the fresh file is sound and nothing more is set aside.
        ClientDb::close();
        // The raw connection is still open here but has finished its statements, so it holds no
        // lock against this second open.
        QCOMPARE(ClientDb::open().outcome, ClientDb::OpenReport::Opened);
        QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("Client.db.damaged-*")}, QDir::Files).size(), 1);
    }

    // A link at Client.db's place that leads nowhere: nothing is created through it,
    // neither where it points nor in its place, and every call fails.
    void danglingLinkIsNotFollowed()
    {
        TempProgramDir dir;
        const QString path = dir.filePath(QStringLiteral("Client.db"));
        const QString target = dir.filePath(QStringLiteral("shared/Client.db"));
        // The target's folder exists on purpose: had open followed the link, SQLite could have
        // created the file there, so its absence means something.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("shared")));
        QVERIFY(QFile::link(target, path));
        QCOMPARE(ClientDb::open().outcome, ClientDb::OpenReport::Unavailable);
        QVERIFY(!QFile::exists(target));
        // QFile::exists follows links and would report false for this one, so the link itself is
        // tested.
        QVERIFY(QFileInfo(path).isSymLink());
        QVERIFY(!ClientDb::insertGroup(QStringLiteral("Default"), nullptr));
        QVERIFY(ClientDb::selectGroups().isEmpty());
        // Asked again after the two calls, since a call that tried to open the database by itself
        // could have created the target only now.
        QVERIFY(!QFile::exists(target));
    }

    void callsBeforeOpenFail()
    {
        TempProgramDir dir;
        // The previous test's cleanup has closed the connection, and a call does not open one on
        // its own, so no file may appear either.
        QVERIFY(!ClientDb::insertGroup(QStringLiteral("Default"), nullptr));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("Client.db"))));
    }

    // Existing databases carry these tables exactly (there is no migration), so every
    // name, type, constraint and column order is pinned as SQLite keeps the statement.
    void tablesAsExistingDatabasesHaveThem_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("sql");
        QTest::newRow("deviceGroup") << "deviceGroup"
            << "CREATE TABLE deviceGroup(groupID INTEGER PRIMARY KEY AUTOINCREMENT,groupName VARCHAR NOT NULL UNIQUE)";
        QTest::newRow("device") << "device"
            << "CREATE TABLE device(deviceID INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL UNIQUE,"
               "groupID INTEGER NOT NULL,deviceName VARCHAR,serialNumber VARCHAR NOT NULL UNIQUE,"
               "userName VARCHAR,passWord VARCHAR,ip VARCHAR,port INT,protocolType VARCHAR,deviceType INT,"
               "channelCount INT,alarmInCount INT,alarmOutCount INT,isOnline BOOL)";
        QTest::newRow("channel") << "channel"
            << "CREATE TABLE channel(parent_device_id INTEGER,chNo INT,chName VARCHAR)";
        QTest::newRow("recordStrategy") << "recordStrategy"
            << "CREATE TABLE recordStrategy(name VARCHAR NOT NULL UNIQUE,storageStrategy INTEGER NOT NULL,"
               "streamType INTEGER,fileDuration INTEGER,DiskPartition VARCHAR NOT NULL,saveAudio BOOL,startRun BOOL)";
        // The key covers serial and channel without the strategy's name, so a channel can belong
        // to one strategy at most.
        QTest::newRow("strategyChannel") << "strategyChannel"
            << "CREATE TABLE strategyChannel(parent_strategy_name VARCHAR NOT NULL,serialNum VARCHAR NOT NULL,"
               "ch INT,PRIMARY KEY(serialNum, ch))";
        QTest::newRow("recordPlan") << "recordPlan"
            << "CREATE TABLE recordPlan(parent_strategy_name VARCHAR NOT NULL UNIQUE,record_plan VARCHAR NOT NULL)";
        QTest::newRow("config") << "config"
            << "CREATE TABLE config(system_group VARCHAR NOT NULL,key VARCHAR NOT NULL,"
               "value VARCHAR NOT NULL,PRIMARY KEY (system_group,key))";
    }
    void tablesAsExistingDatabasesHaveThem()
    {
        QFETCH(QString, table);
        QFETCH(QString, sql);
        TempProgramDir dir;
        ClientDb::open();
        RawDb raw(dir.filePath(QStringLiteral("Client.db")));
        // SQLite keeps the text after CREATE TABLE as it was written, so even a space counts:
        // "(serialNum, ch)" has one after the comma and "(system_group,key)" has none.
        QCOMPARE(raw.rows(QStringLiteral("select sql from sqlite_master where type='table' and name='%1'").arg(table)),
                 QStringList{sql});
    }

    void strategyColumnsInSchemaOrder()
    {
        TempProgramDir dir;
        ClientDb::open();
        RawDb raw(dir.filePath(QStringLiteral("Client.db")));
        // cid is the column's position, on which statements without a column list depend. The
        // parentheses around the expected list keep its commas from splitting the macro's
        // arguments.
        QCOMPARE(raw.rows(QStringLiteral("select name from pragma_table_info('recordStrategy') order by cid")),
                 (QStringList{"name", "storageStrategy", "streamType", "fileDuration", "DiskPartition",
                              "saveAudio", "startRun"}));
    }

    // Databases in use hold a channel's name in chNo and its number in chName.
    void channelColumnsAreCrosswise()
    {
        TempProgramDir dir;
        ClientDb::open();
        int groupId = 0;
        QVERIFY(ClientDb::insertGroup(QStringLiteral("Default"), &groupId));
        DeviceInfo info = makeDevice(QStringLiteral("nvr1"), 2);
        info.channels[1].chName = QStringLiteral("Yard");
        QVERIFY(ClientDb::insertDevice(groupId, info));

        RawDb raw(dir.filePath(QStringLiteral("Client.db")));
        // Both columns come back as text: "CH1" does not look like a number, so the INT column
        // chNo keeps it as it is, while the VARCHAR column chName turns the number 1 into "1".
        QCOMPARE(raw.rows(QStringLiteral("select chNo, chName, typeof(chNo), typeof(chName) from channel "
                                         "order by rowid")),
                 (QStringList{"CH1|1|text|text", "Yard|2|text|text"}));

        // And a row written that way by an older client reads back the same way.
        const QString id = raw.rows(QStringLiteral("select deviceID from device")).value(0);
        // Written past ClientDb, with the name in chNo and the number in chName. selectChannels
        // has to swap them back, giving chNo 3 and chName "Gate".
        QVERIFY(raw.exec(QStringLiteral("insert into channel(parent_device_id,chNo,chName) values(%1,'Gate','3')").arg(id)));
        const QList<ChannelInfo> channels = ClientDb::selectChannels(id.toInt());
        QCOMPARE(channels.size(), 3);
        QCOMPARE(channels.at(0).chNo, 1);
        QCOMPARE(channels.at(0).chName, QStringLiteral("CH1"));
        QCOMPARE(channels.at(2).chNo, 3);
        QCOMPARE(channels.at(2).chName, QStringLiteral("Gate"));
        // The channel table has no column for iotId, so it is empty on every channel read back.
        QVERIFY(channels.at(2).iotId.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestClientDbSchema)
#include "tst_clientdb_schema.moc"
