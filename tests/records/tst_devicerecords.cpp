/*
 * Checks the device, channel, group and search records as plain values: their defaults, equality,
 * independent copies and delivery through queued signals, plus the mapping between device type
 * codes and text. Type registration runs before the tests, since the lookups by name and the
 * string-based connects rely on it. Two builders supply filled records that differ from the
 * defaults, so a field lost in transit can show up. In the thread test an emitter on a worker
 * thread sends four records, and a receiver on the test's own thread stores and counts them before
 * they are compared with the originals.
 */
#include "AddDeviceParam.h"
#include "DeviceGroup.h"
#include "DeviceInfo.h"
#include "DeviceRecordTypes.h"
#include "DeviceTypeNames.h"
#include "ModifyIpParam.h"
#include "SearchDeviceInfo.h"

#include <QThread>
#include <QtTest>

// Emits the records from its own thread.
class RecordEmitter : public QObject
{
    Q_OBJECT
signals:
    void sig_device(DeviceInfo info);
    void sig_devices(QList<DeviceInfo> infos);
    void sig_searched(OrvexClient_SearchDeviceInfo info);
    void sig_searchedList(QList<OrvexClient_SearchDeviceInfo> infos);
};

// Collects what arrives on the GUI thread, with the thread it arrived on.
class RecordReceiver : public QObject
{
    Q_OBJECT
public:
    DeviceInfo device;
    QList<DeviceInfo> devices;
    OrvexClient_SearchDeviceInfo searched;
    QList<OrvexClient_SearchDeviceInfo> searchedList;
    int received = 0;
    // Can only drop from true to false: one delivery on a foreign thread keeps it false, whatever
    // arrives later.
    bool allOnOwnThread = true;

public slots:
    void slot_device(DeviceInfo info) { device = info; note(); }
    void slot_devices(QList<DeviceInfo> infos) { devices = infos; note(); }
    void slot_searched(OrvexClient_SearchDeviceInfo info) { searched = info; note(); }
    void slot_searchedList(QList<OrvexClient_SearchDeviceInfo> infos) { searchedList = infos; note(); }

private:
    // The slots call this after storing their record, so a count of 4 means that all four values
    // are already in place.
    void note()
    {
        ++received;
        // thread() is the thread the receiver belongs to. A slot called directly from the worker
        // would run on another thread and clear the flag.
        allOnOwnThread = allOnOwnThread && QThread::currentThread() == thread();
    }
};

// The channel count and the channel list come from the same argument and so agree: 4 gives
// channelCount 4 and the entries CH1 to CH4.
static DeviceInfo sampleDevice(const QString &serial, int channels)
{
    DeviceInfo info;
    info.reserved = 7;
    info.serialNumber = serial;
    // The quotes here and the punctuation in the password are ordinary text and must come through
    // copies and signals unchanged.
    info.deviceName = QStringLiteral("Hall \"east\" 'cam'");
    info.userName = QStringLiteral("admin");
    info.passWord = QStringLiteral("p@ss;--");
    info.ip = QStringLiteral("192.168.1.64");
    info.softwareVersion = QStringLiteral("V5.2.1 build 240101");
    info.port = 80;
    info.channelCount = channels;
    info.alarmInCount = 2;
    info.alarmOutCount = 1;
    info.rtspPort = 554;
    info.rtmpPort = 1935;
    info.deviceType = 2;
    info.protocolType = QStringLiteral("R6H");
    // Channel numbers start at 1 while list positions start at 0, so CH1 sits at index 0.
    for (int n = 1; n <= channels; ++n)
        info.channels.append(ChannelInfo{n, QStringLiteral("CH%1").arg(n), QString()});
    info.isOnline = true;
    return info;
}

// Two records built here differ only in their serial number, which is what tells the entries of a
// list apart.
static OrvexClient_SearchDeviceInfo sampleSearched(const QString &serial)
{
    OrvexClient_SearchDeviceInfo s;
    s.serialNo = serial;
    s.protocolType = QStringLiteral("R6H");
    s.ip = QStringLiteral("10.0.0.9");
    s.deviceName = QStringLiteral("gate");
    s.user = QStringLiteral("admin");
    s.password = QStringLiteral("secret");
    s.version = QStringLiteral("V1.0");
    s.macAddress = QStringLiteral("00:11:22:33:44:55");
    s.gateway = QStringLiteral("10.0.0.1");
    s.netMask = QStringLiteral("255.255.255.0");
    // The type is text in a search record but an int code in DeviceInfo; deviceTypeFromText turns
    // this value into 8.
    s.deviceType = QStringLiteral("IPC_TRAFFIC");
    s.dns1 = QStringLiteral("8.8.8.8");
    s.dns2 = QStringLiteral("1.1.1.1");
    s.httpPort = 8080;
    return s;
}

// Qt Test runs each private slot as a test, except initTestCase, which runs first, and the _data
// slots, which supply the rows for the test of the same name.
class TestDeviceRecords : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { registerDeviceRecordTypes(); }

    void defaults()
    {
        const DeviceInfo info;
        QCOMPARE(info.reserved, 0);
        // The default code is 3, not 0. Zero has no text key, whereas 3 leads to the key checked
        // at the end of this block.
        QCOMPARE(info.deviceType, 3);
        QVERIFY(info.serialNumber.isEmpty() && info.protocolType.isEmpty());
        QVERIFY(info.passWord.isEmpty() && info.softwareVersion.isEmpty());
        // One comparison covers six numbers, so a failure prints their sum and not the field that
        // caused it.
        QCOMPARE(info.port + info.channelCount + info.alarmInCount + info.alarmOutCount
                     + info.rtspPort + info.rtmpPort, 0);
        QVERIFY(info.channels.isEmpty());
        QVERIFY(!info.isOnline);
        QCOMPARE(deviceTypeTextKey(info.deviceType), QStringLiteral("Device.IPC"));

        const AddDeviceParam add;
        // This record keeps the type as text. "IPC" reads back as code 3, so it agrees with the
        // default of DeviceInfo.
        QCOMPARE(add.deviceType, QStringLiteral("IPC"));
        QCOMPARE(add.port, 0);
        QVERIFY(add.ip.isEmpty() && add.userName.isEmpty() && add.password.isEmpty()
                && add.protocolType.isEmpty() && add.serialNumber.isEmpty()
                && add.deviceName.isEmpty());

        const OrvexClient_SearchDeviceInfo found;
        // Two records built separately must be equal, so every compared member needs a fixed
        // initial value.
        QCOMPARE(found, OrvexClient_SearchDeviceInfo());
        QCOMPARE(found.httpPort, 0);
        QVERIFY(found.serialNo.isEmpty() && found.dns2.isEmpty());

        const ModifyIpParam modify;
        QVERIFY(modify.ip.isEmpty() && modify.startIp.isEmpty() && modify.dns2.isEmpty());

        const ChannelInfo channel;
        QVERIFY(channel.chName.isEmpty() && channel.iotId.isEmpty());
    }

    // Qt containers share their storage until one side writes. The test changes first the copy and
    // then the source, and the other side must keep its four channels each time.
    void copyKeepsChannelListsApart()
    {
        DeviceInfo original = sampleDevice(QStringLiteral("ab12"), 4);
        DeviceInfo copy = original;
        QCOMPARE(copy, original);

        // Non-const indexing makes the copy detach its list before the name is written, so the
        // original still reads CH1.
        copy.channels[0].chName = QStringLiteral("Door");
        copy.channels.removeLast();
        QCOMPARE(original.channels.size(), 4);
        QCOMPARE(original.channels.first().chName, QStringLiteral("CH1"));

        // This goes through assignment instead of copy construction, and now it is the source that
        // changes.
        DeviceInfo assigned;
        assigned = original;
        original.channels.clear();
        QCOMPARE(assigned.channels.size(), 4);
        QCOMPARE(assigned.reserved, 7);
    }

    // The groups hold different third members, one entry against two, and still count as equal.
    // Code that must notice a changed member list can't rely on this operator.
    void groupsCompareByIdAndName()
    {
        DeviceGroup a{5, QStringLiteral("Default"), {QStringLiteral("x")}};
        DeviceGroup b{5, QStringLiteral("Default"), {QStringLiteral("y"), QStringLiteral("z")}};
        QVERIFY(a == b);
        // Only the first letter's case changes, so names are compared case-sensitively.
        b.groupName = QStringLiteral("default");
        QVERIFY(a != b);
    }

    void typeTextKeys_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("key");
        QTest::newRow("DVR") << 1 << "Device.DVR";
        QTest::newRow("NVR") << 2 << "Device.NVR";
        QTest::newRow("traffic") << 8 << "Device.IPC_TRAFFIC";
        QTest::newRow("HVR") << 12 << "Device.HVR";
        QTest::newRow("guard") << 16 << "Device.IPC_Guard";
        // Codes without a type, below or above the known ones, give an empty key and not a
        // fallback type.
        QTest::newRow("zero") << 0 << "";
        QTest::newRow("17") << 17 << "";
        QTest::newRow("negative") << -3 << "";
    }
    void typeTextKeys()
    {
        QFETCH(int, code);
        QFETCH(QString, key);
        QCOMPARE(deviceTypeTextKey(code), key);
    }

    // Reading text is not the reverse of the key lookup: "DVR" gives 0 here although code 1 has a
    // key. Case matters, and text after the type name is accepted, as in "NVR-16".
    void typeFromText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("code");
        QTest::newRow("IPC") << "IPC" << 3;
        QTest::newRow("IPC suffix") << "IPC_AI" << 3;
        // This text also begins with "IPC", so the traffic case has to win over the plain one,
        // which would give 3.
        QTest::newRow("traffic") << "IPC_TRAFFIC" << 8;
        QTest::newRow("NVR") << "NVR-16" << 2;
        QTest::newRow("lower case") << "ipc" << 0;
        QTest::newRow("traffic without IPC") << "TRAFFIC" << 0;
        QTest::newRow("DVR") << "DVR" << 0;
        QTest::newRow("empty") << "" << 0;
    }
    void typeFromText()
    {
        QFETCH(QString, text);
        QFETCH(int, code);
        // Starting from true means that the rows expecting 0 pass only if the function itself
        // clears the flag.
        bool ok = true;
        QCOMPARE(deviceTypeFromText(text, &ok), code);
        QCOMPARE(ok, code != 0);
    }

    void metaTypeNamesAreRegistered_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("id");
        QTest::newRow("DeviceInfo") << QByteArray("DeviceInfo") << qMetaTypeId<DeviceInfo>();
        QTest::newRow("list") << QByteArray("QList<DeviceInfo>") << qMetaTypeId<QList<DeviceInfo>>();
        QTest::newRow("searched") << QByteArray("OrvexClient_SearchDeviceInfo")
                                  << qMetaTypeId<OrvexClient_SearchDeviceInfo>();
        QTest::newRow("searched list") << QByteArray("QList<OrvexClient_SearchDeviceInfo>")
                                       << qMetaTypeId<QList<OrvexClient_SearchDeviceInfo>>();
    }
    void metaTypeNamesAreRegistered()
    {
        QFETCH(QByteArray, name);
        QFETCH(int, id);
        // An unregistered name yields the unknown type id, 0, and so can't match the id obtained
        // from the C++ type.
        QCOMPARE(QMetaType::type(name.constData()), id);
    }

    // Both connect syntaxes, queued from a worker thread to the GUI thread: the string
    // form finds the types only by their registered names.
    void recordsCrossThreadsIntact_data()
    {
        QTest::addColumn<bool>("stringConnect");
        QTest::newRow("string connect") << true;
        QTest::newRow("pointer connect") << false;
    }
    void recordsCrossThreadsIntact()
    {
        QFETCH(bool, stringConnect);
        QThread worker;
        RecordEmitter emitter;
        // From here on, calls queued to the emitter run on the worker, once its event loop has
        // started.
        emitter.moveToThread(&worker);
        RecordReceiver receiver;
        if (stringConnect) {
            // String connects are matched at run time, so a misspelt signature still compiles; the
            // returned connection has to be checked.
            QVERIFY(connect(&emitter, SIGNAL(sig_device(DeviceInfo)), &receiver,
                            SLOT(slot_device(DeviceInfo)), Qt::QueuedConnection));
            QVERIFY(connect(&emitter, SIGNAL(sig_devices(QList<DeviceInfo>)), &receiver,
                            SLOT(slot_devices(QList<DeviceInfo>)), Qt::QueuedConnection));
            QVERIFY(connect(&emitter, SIGNAL(sig_searched(OrvexClient_SearchDeviceInfo)), &receiver,
                            SLOT(slot_searched(OrvexClient_SearchDeviceInfo)), Qt::QueuedConnection));
            QVERIFY(connect(&emitter, SIGNAL(sig_searchedList(QList<OrvexClient_SearchDeviceInfo>)),
                            &receiver, SLOT(slot_searchedList(QList<OrvexClient_SearchDeviceInfo>)),
                            Qt::QueuedConnection));
        } else {
            // No connection type is given, so Qt decides at each emit. The emitting thread is not
            // the receiver's, and the call is therefore queued.
            connect(&emitter, &RecordEmitter::sig_device, &receiver, &RecordReceiver::slot_device);
            connect(&emitter, &RecordEmitter::sig_devices, &receiver, &RecordReceiver::slot_devices);
            connect(&emitter, &RecordEmitter::sig_searched, &receiver, &RecordReceiver::slot_searched);
            connect(&emitter, &RecordEmitter::sig_searchedList, &receiver,
                    &RecordReceiver::slot_searchedList);
        }

        const DeviceInfo one = sampleDevice(QStringLiteral("sn-1"), 4);
        // A full record next to a default one shows that order and empty records survive as well.
        const QList<DeviceInfo> many{sampleDevice(QStringLiteral("sn-2"), 16), DeviceInfo()};
        const OrvexClient_SearchDeviceInfo found = sampleSearched(QStringLiteral("f00d"));
        const QList<OrvexClient_SearchDeviceInfo> foundList{found, sampleSearched(QStringLiteral("beef"))};

        worker.start();
        // The lambda is posted to the worker, not run here. It refers to locals of this function,
        // which must outlive it; waiting for the worker below ensures that.
        QMetaObject::invokeMethod(&emitter, [&] {
            // Emit temporaries that die at once: the receiver must get copies.
            emit emitter.sig_device(DeviceInfo(one));
            emit emitter.sig_devices(QList<DeviceInfo>(many));
            emit emitter.sig_searched(OrvexClient_SearchDeviceInfo(found));
            emit emitter.sig_searchedList(QList<OrvexClient_SearchDeviceInfo>(foundList));
        });
        // The macro processes events while it polls, and that is what lets the queued slots run. A
        // plain comparison would see the count before any delivery.
        QTRY_COMPARE(receiver.received, 4);
        // quit() ends the worker's event loop, and wait() must follow because a QThread may not be
        // destroyed while it is running.
        worker.quit();
        QVERIFY(worker.wait(5000));

        QVERIFY(receiver.allOnOwnThread);
        QCOMPARE(receiver.device, one);
        QCOMPARE(receiver.devices, many);
        QCOMPARE(receiver.searched, found);
        QCOMPARE(receiver.searchedList, foundList);
    }
};

// Creates an application object without a GUI, which is enough for event delivery. The moc include
// below is needed because Q_OBJECT classes are defined in this source file.
QTEST_GUILESS_MAIN(TestDeviceRecords)
#include "tst_devicerecords.moc"
