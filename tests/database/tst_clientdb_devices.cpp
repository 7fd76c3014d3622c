/*
 * Exercises ClientDb's group, device and channel calls on a real database file, with the raw
 * connection used to count rows, read them as stored and plant failing triggers. Before each test
 * function or data row, init opens a new database, inserts the Default group and leaves its ID in
 * groupId, which the device calls need. A device row points to its group by ID and a channel row
 * to its device by deviceID. The tables declare no foreign keys, so it is ClientDb's own code that
 * keeps these rows in step, and the tests of multi-row writes therefore look at both tables.
 */
#include "RawDb.h"

static const QString kGroup = QStringLiteral("Default");

class TestClientDbDevices : public QObject
{
    Q_OBJECT

    DbFixture fx;
    // Refilled by init before every test, as the ID belongs to that test's own database.
    int groupId = 0;

    // Gives a device's channels as "name|number" in the order they were inserted, for example
    // "Door|1": the table keeps the name in chNo and the number in chName. The serial is pasted
    // into the SQL as it is, so pass only serials without a single quote.
    QStringList channelRows(const QString &serial)
    {
        return fx.raw->rows(QStringLiteral("select c.chNo, c.chName from channel c join device d "
                                           "on c.parent_device_id = d.deviceID where d.serialNumber = '%1' "
                                           "order by c.rowid").arg(serial));
    }

private slots:
    void init()
    {
        fx.setUp();
        // Needs the database that setUp has just opened. If it fails, QtTest does not run the test
        // function, so no test works with a groupId of 0.
        QVERIFY(ClientDb::insertGroup(kGroup, &groupId));
    }
    void cleanup() { fx.tearDown(); }

    void groups()
    {
        int other = -1;
        QVERIFY(ClientDb::insertGroup(QStringLiteral("Hall"), &other));
        QVERIFY(other != groupId);
        // A marker value: a failed insert must leave the caller's variable alone.
        int untouched = 99;
        QVERIFY(!ClientDb::insertGroup(QStringLiteral("Hall"), &untouched)); // names are unique
        QCOMPARE(untouched, 99);

        QVERIFY(ClientDb::renameGroup(QStringLiteral("nobody"), QStringLiteral("x"))); // no row: still true
        QVERIFY(!ClientDb::renameGroup(QStringLiteral("Hall"), kGroup));           // to an existing name
        QVERIFY(ClientDb::renameGroup(QStringLiteral("Hall"), QStringLiteral("Yard")));

        const QList<DeviceGroup> groups = ClientDb::selectGroups();
        QCOMPARE(groups.size(), 2);
        QCOMPARE(groups.at(0).groupID, groupId);
        QCOMPARE(groups.at(0).groupName, kGroup);
        // The renamed group keeps the ID it got as Hall, so device rows that point to that ID need
        // no change.
        QCOMPARE(groups.at(1).groupID, other);
        QCOMPARE(groups.at(1).groupName, QStringLiteral("Yard"));
        QVERIFY(groups.at(1).serials.isEmpty());
    }

    void insertDevice_data()
    {
        QTest::addColumn<bool>("groupExists");
        QTest::addColumn<bool>("serialTaken");
        QTest::addColumn<bool>("result");
        QTest::newRow("stored") << true << false << true;
        // The device table has no foreign key on groupID, so insertDevice itself has to refuse an
        // unknown group.
        QTest::newRow("missing group") << false << false << false;
        QTest::newRow("duplicate serial") << true << true << false;
    }
    void insertDevice()
    {
        QFETCH(bool, groupExists);
        QFETCH(bool, serialTaken);
        QFETCH(bool, result);
        if (serialTaken)
            QVERIFY(ClientDb::insertDevice(groupId, makeDevice(QStringLiteral("s1"), 1)));
        // Counted after the s1 of the duplicate case is in place: there 1 device and 1 channel
        // must remain, while the stored case goes from 0 to 1 device and from 0 to 4 channels.
        const int devicesBefore = fx.raw->count(QStringLiteral("device"));
        const int channelsBefore = fx.raw->count(QStringLiteral("channel"));

        QCOMPARE(ClientDb::insertDevice(groupExists ? groupId : groupId + 100, makeDevice(QStringLiteral("s1"), 4)),
                 result);
        QCOMPARE(fx.raw->count(QStringLiteral("device")), devicesBefore + (result ? 1 : 0));
        QCOMPARE(fx.raw->count(QStringLiteral("channel")), channelsBefore + (result ? 4 : 0));
    }

    void readBackOfflineWithChannelsInOrder()
    {
        const DeviceInfo stored = makeDevice(QStringLiteral("nvr-7"), 4);
        QVERIFY(ClientDb::insertDevice(groupId, stored));
        // makeDevice sets isOnline and the row keeps it as 1, so the false expected further down
        // comes from reading, not from storing.
        QCOMPARE(fx.raw->rows(QStringLiteral("select isOnline from device")), QStringList{"1"});

        const QList<DeviceInfo> devices = ClientDb::selectDevicesOfGroup(groupId);
        QCOMPARE(devices.size(), 1);
        DeviceInfo expected = stored;
        // Not stored: the record's defaults come back; and every record starts offline.
        expected.softwareVersion.clear();
        expected.rtspPort = 0;
        expected.isOnline = false;
        QCOMPARE(devices.first(), expected);
        QVERIFY(ClientDb::selectDevicesOfGroup(groupId + 1).isEmpty());
    }

    // Quotes, statement text and numeric-looking names are values, never SQL, and come
    // back exactly as given.
    void oddTextsRoundTrip_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("text");
        QTest::newRow("quotes") << "a'b\"c" << "it's \"here\"";
        QTest::newRow("statement") << "x'); DROP TABLE device;--" << "'; delete from channel;--";
        QTest::newRow("unicode") << QString::fromUtf8("摄像机-ü") << QString::fromUtf8("前门 ☂");
        QTest::newRow("leading zeros") << "007" << "007";
        QTest::newRow("exponent") << "1e3" << "1e3";
        QTest::newRow("padded number") << " 12 " << " 12 ";
        // Numbers beyond a double: SQLite still turns them into Inf and 0.
        QTest::newRow("overflowing exponent") << "1e400" << "1e400";
        QTest::newRow("underflowing exponent") << "-1E-400" << " -1E-400";
        QTest::newRow("percent") << "%_*?" << "%s%n";
    }
    void oddTextsRoundTrip()
    {
        QFETCH(QString, serial);
        QFETCH(QString, text);
        DeviceInfo info = makeDevice(serial, 2);
        info.deviceName = text;
        info.passWord = text;
        // The hardest place for such a text: the channel name lands in chNo, an INT column, where
        // SQLite turns text that looks like a number into a number. Bound plainly, "007" would
        // come back as 7 and "1e3" as 1000.
        info.channels[0].chName = text;
        QVERIFY(ClientDb::insertDevice(groupId, info));
        QVERIFY(ClientDb::insertGroup(text, nullptr));

        const QList<DeviceInfo> devices = ClientDb::selectDevicesOfGroup(groupId);
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices.first().serialNumber, serial);
        QCOMPARE(devices.first().deviceName, text);
        QCOMPARE(devices.first().passWord, text);
        QCOMPARE(devices.first().channels.at(0).chName, text);
        QCOMPARE(devices.first().channels.at(0).chNo, 1);
        // Index 1, because init has already inserted Default.
        QCOMPARE(ClientDb::selectGroups().at(1).groupName, text);
        // count also gives 0 when its query fails, so this 1 shows that the device table is still
        // there and readable before the zeros below are relied on.
        QCOMPARE(fx.raw->count(QStringLiteral("device")), 1);

        QVERIFY(ClientDb::deleteDevice(serial));
        QCOMPARE(fx.raw->count(QStringLiteral("device")), 0);
        QCOMPARE(fx.raw->count(QStringLiteral("channel")), 0);
    }

    void updateDevice()
    {
        int hall = 0;
        QVERIFY(ClientDb::insertGroup(QStringLiteral("Hall"), &hall));
        QVERIFY(ClientDb::insertDevice(groupId, makeDevice(QStringLiteral("s1"), 2)));

        // Carries a different serial and 8 channels on purpose: an edit must not write either of
        // them, which the checks at the end compare with the stored s1 and 2.
        DeviceInfo edit = makeDevice(QStringLiteral("other-serial"), 8, QStringLiteral("10.1.1.1"));
        edit.deviceName = QStringLiteral("renamed");
        edit.userName = QStringLiteral("op");
        edit.passWord = QStringLiteral("new'pw");
        edit.port = 8080;
        // An unknown group name refuses the whole edit, and the device stays where it was.
        QVERIFY(!ClientDb::updateDevice(QStringLiteral("s1"), QStringLiteral("no such group"), edit));
        QCOMPARE(ClientDb::selectDevicesOfGroup(groupId).size(), 1);

        QVERIFY(ClientDb::updateDevice(QStringLiteral("s1"), QStringLiteral("Hall"), edit));
        // The group is a column of the device row, so a changed group moves the device rather than
        // copying it.
        QVERIFY(ClientDb::selectDevicesOfGroup(groupId).isEmpty());
        const QList<DeviceInfo> moved = ClientDb::selectDevicesOfGroup(hall);
        QCOMPARE(moved.size(), 1);
        const DeviceInfo &d = moved.first();
        QCOMPARE(d.serialNumber, QStringLiteral("s1")); // found by the argument, not rewritten
        QCOMPARE(d.deviceName, QStringLiteral("renamed"));
        QCOMPARE(d.userName, QStringLiteral("op"));
        QCOMPARE(d.passWord, QStringLiteral("new'pw"));
        QCOMPARE(d.ip, QStringLiteral("10.1.1.1"));
        QCOMPARE(d.port, 8080);
        QCOMPARE(d.channelCount, 2); // counts, type and channels untouched
        QCOMPARE(d.deviceType, 2);
        QCOMPARE(d.channels.size(), 2);
    }

    // A refresh makes two separate lookups, and the rows cover both. The device row is matched by
    // address, port and user, and takes the reported fields; the channels are matched by serial
    // and replaced as a whole, but only when the reported number differs from the stored one.
    // Expected channels read "name|number".
    void refreshDevice_data()
    {
        QTest::addColumn<int>("reportedChannels");
        QTest::addColumn<bool>("addressMatches");
        QTest::addColumn<QStringList>("channelsAfter");
        QTest::addColumn<QString>("nameAfter");
        // Stored: 2 channels, renamed by the operator to Door and Yard.
        QTest::newRow("same count keeps stored names") << 2 << true << QStringList{"Door|1", "Yard|2"} << "reported";
        // 4 reported against 2 stored: all channel rows are rewritten, so the operator's names
        // Door and Yard are lost along with the old rows.
        QTest::newRow("more channels replaced")
            << 4 << true << QStringList{"CH1|1", "CH2|2", "CH3|3", "CH4|4"} << "reported";
        QTest::newRow("fewer channels replaced") << 1 << true << QStringList{"CH1|1"} << "reported";
        QTest::newRow("no address match, channels still compared by serial")
            << 3 << false << QStringList{"CH1|1", "CH2|2", "CH3|3"} << "dev s1";
    }
    void refreshDevice()
    {
        QFETCH(int, reportedChannels);
        QFETCH(bool, addressMatches);
        QFETCH(QStringList, channelsAfter);
        QFETCH(QString, nameAfter);
        DeviceInfo stored = makeDevice(QStringLiteral("s1"), 2);
        stored.channels[0].chName = QStringLiteral("Door");
        stored.channels[1].chName = QStringLiteral("Yard");
        QVERIFY(ClientDb::insertDevice(groupId, stored));

        DeviceInfo reported = makeDevice(QStringLiteral("s1"), reportedChannels,
                                         addressMatches ? stored.ip : QStringLiteral("10.9.9.9"));
        reported.deviceName = QStringLiteral("reported");
        reported.alarmInCount = 6;
        QVERIFY(ClientDb::refreshDevice(reported));

        QCOMPARE(channelRows(QStringLiteral("s1")), channelsAfter);
        // value(0) yields a default record on an empty list, so a lost device fails the
        // comparisons instead of stopping the run with an out-of-range index.
        const DeviceInfo after = ClientDb::selectDevicesOfGroup(groupId).value(0);
        QCOMPARE(after.deviceName, nameAfter);
        QCOMPARE(after.alarmInCount, addressMatches ? 6 : 1);
        QCOMPARE(after.channelCount, addressMatches ? reportedChannels : 2);
    }

    void refreshUnknownDeviceChangesNothing()
    {
        QVERIFY(ClientDb::insertDevice(groupId, makeDevice(QStringLiteral("s1"), 2)));
        DeviceInfo stranger = makeDevice(QStringLiteral("s9"), 5, QStringLiteral("10.0.0.5"));
        // Neither the address nor the serial s9 is known. That counts as success, so a true result
        // does not tell a caller that something was updated.
        QVERIFY(ClientDb::refreshDevice(stranger));
        QCOMPARE(fx.raw->count(QStringLiteral("channel")), 2);
        QCOMPARE(ClientDb::selectDevicesOfGroup(groupId).value(0).serialNumber, QStringLiteral("s1"));
    }

    void refreshCanChangeTheSerial()
    {
        // The row is found by address, port and user; the device reports its serial.
        QVERIFY(ClientDb::insertDevice(groupId, makeDevice(QStringLiteral("old"), 1)));
        // Both records share makeDevice's default address, port 80 and user, so the stored row
        // matches and takes the new serial. Its channel is then found under that serial, because
        // channel rows hang on deviceID.
        QVERIFY(ClientDb::refreshDevice(makeDevice(QStringLiteral("new"), 1)));
        QCOMPARE(ClientDb::selectDevicesOfGroup(groupId).value(0).serialNumber, QStringLiteral("new"));
        QCOMPARE(channelRows(QStringLiteral("new")), QStringList{"CH1|1"});
    }

    void deletions()
    {
        int hall = 0;
        QVERIFY(ClientDb::insertGroup(QStringLiteral("Hall"), &hall));
        QVERIFY(ClientDb::insertDevice(groupId, makeDevice(QStringLiteral("a"), 2)));
        QVERIFY(ClientDb::insertDevice(groupId, makeDevice(QStringLiteral("b"), 3)));
        QVERIFY(ClientDb::insertDevice(hall, makeDevice(QStringLiteral("c"), 4)));

        QVERIFY(ClientDb::deleteDevice(QStringLiteral("nobody")));
        // 2 + 3 + 4 channels: deleting an unknown serial succeeds and takes none of them.
        QCOMPARE(fx.raw->count(QStringLiteral("channel")), 9);

        QVERIFY(ClientDb::deleteDevice(QStringLiteral("a")));
        QCOMPARE(fx.raw->count(QStringLiteral("channel")), 7);
        QCOMPARE(fx.raw->count(QStringLiteral("device")), 2);

        QVERIFY(ClientDb::deleteGroup(hall)); // the group row only
        // Devices b and c remain. c now points to a group ID that no longer exists, and a caller
        // that wants its devices gone has to delete them separately.
        QCOMPARE(fx.raw->count(QStringLiteral("device")), 2);
        QCOMPARE(ClientDb::selectGroups().size(), 1);

        QVERIFY(ClientDb::deleteDevicesOfGroup(groupId)); // devices and channels; the group stays
        QCOMPARE(ClientDb::selectGroups().size(), 1);
        // Only b was left in the Default group; c, whose group row is already gone, is not
        // touched.
        QCOMPARE(fx.raw->rows(QStringLiteral("select serialNumber from device")), QStringList{"c"});
        QCOMPARE(channelRows(QStringLiteral("c")).size(), 4);
        QCOMPARE(fx.raw->count(QStringLiteral("channel")), 4);
    }

    // A statement that fails half way through a multi-row write (a trigger planted by
    // the test raises on a marked row) leaves the tables exactly as they were.
    void failedWriteLeavesNoPartialRows_data()
    {
        QTest::addColumn<QString>("trigger");
        // Selects the case of the switch in the test. A number without a case there would run no
        // write at all, and the before and after comparisons would still pass.
        QTest::addColumn<int>("operation");
        // The trigger looks at chNo because that column holds the channel's name.
        QTest::newRow("insert device, third channel")
            << "BEFORE INSERT ON channel WHEN NEW.chNo = 'BOOM'" << 0;
        QTest::newRow("refresh device, new channel rows")
            << "BEFORE INSERT ON channel WHEN NEW.chNo = 'BOOM'" << 1;
        QTest::newRow("delete device, device row after its channels")
            << "BEFORE DELETE ON device WHEN OLD.serialNumber = 'victim'" << 2;
        QTest::newRow("delete devices of group, last device row")
            << "BEFORE DELETE ON device WHEN OLD.serialNumber = 'victim'" << 3;
        QTest::newRow("refresh device, update of the device row")
            << "BEFORE UPDATE ON device WHEN NEW.deviceName = 'BOOM'" << 4;
    }
    void failedWriteLeavesNoPartialRows()
    {
        QFETCH(QString, trigger);
        QFETCH(int, operation);
        // Has an address of its own, so a refresh of the victim, matched by address, cannot hit
        // this row. It is there to show that uninvolved rows survive too.
        QVERIFY(ClientDb::insertDevice(groupId, makeDevice(QStringLiteral("keep"), 2, QStringLiteral("10.0.0.2"))));
        QVERIFY(ClientDb::insertDevice(groupId, makeDevice(QStringLiteral("victim"), 2)));
        // The trigger is stored in the database file, so it also fires for ClientDb's connection.
        // ABORT undoes only the statement that raised it and leaves the transaction open; earlier
        // statements of the same write vanish only if ClientDb rolls back.
        QVERIFY(fx.raw->exec(QStringLiteral("CREATE TRIGGER forced_failure %1 BEGIN SELECT RAISE(ABORT, 'forced'); END;")
                                 .arg(trigger)));
        const QStringList devicesBefore = fx.raw->rows(QStringLiteral("select * from device order by deviceID"));
        const QStringList channelsBefore = fx.raw->rows(QStringLiteral("select * from channel order by rowid"));

        // 4 channels against the 2 stored make a refresh replace the rows, and the mark sits on
        // the third channel, so two inserts have already succeeded when the trigger fires.
        DeviceInfo marked = makeDevice(QStringLiteral("victim"), 4);
        marked.channels[2].chName = QStringLiteral("BOOM");
        switch (operation) {
        case 0:
            // With the serial victim the insert would already fail on the unique column and never
            // reach the channel trigger.
            marked.serialNumber = QStringLiteral("new");
            QVERIFY(!ClientDb::insertDevice(groupId, marked));
            break;
        case 1:
            QVERIFY(!ClientDb::refreshDevice(marked));
            break;
        case 2:
            QVERIFY(!ClientDb::deleteDevice(QStringLiteral("victim")));
            break;
        case 3:
            // Only the victim's row raises, but the group also holds keep, which must still be
            // there with its channels.
            QVERIFY(!ClientDb::deleteDevicesOfGroup(groupId));
            break;
        case 4:
            // The channel named BOOM does no harm here, since this row plants only the trigger on
            // device updates.
            marked.deviceName = QStringLiteral("BOOM");
            QVERIFY(!ClientDb::refreshDevice(marked));
            break;
        }
        QCOMPARE(fx.raw->rows(QStringLiteral("select * from device order by deviceID")), devicesBefore);
        QCOMPARE(fx.raw->rows(QStringLiteral("select * from channel order by rowid")), channelsBefore);

        // The connection is usable again afterwards (no transaction left open).
        QVERIFY(fx.raw->exec(QStringLiteral("DROP TRIGGER forced_failure")));
        QVERIFY(ClientDb::insertDevice(groupId, makeDevice(QStringLiteral("after"), 1, QStringLiteral("10.0.0.3"))));
        // keep, victim and after. The raw connection sees the third row only once ClientDb has
        // committed it.
        QCOMPARE(fx.raw->count(QStringLiteral("device")), 3);
    }
};

QTEST_GUILESS_MAIN(TestClientDbDevices)
#include "tst_clientdb_devices.moc"
