// Cloud devices against the fake cloud platform: the account's device list, the
// tunnelled commands (answered by a simulated device behind the cloud), PTZ, records,
// the operations the cloud cannot do, and the order of status events.
#include "DeviceIOT.h"
#include "DeviceSim.h"
#include "FakeIotBackend.h"

#include <QJsonDocument>
#include <QThread>
#include <QtTest>

#include <mutex>

namespace {

// The registry's part in status events: the devices a test made, by id.
std::mutex g_lookupMutex;
// Holds shared ownership, so a device registered by a test stays alive until cleanup() even after
// the test's own pointers are gone.
QHash<QString, std::shared_ptr<DeviceBase>> g_registered;

// Takes the lock because events are handled on another thread than the one that fills the table.
// An id that was not registered, such as "cam-9", gives a null pointer.
std::shared_ptr<DeviceBase> lookup(const QString &id)
{
    std::lock_guard<std::mutex> lock(g_lookupMutex);
    return g_registered.value(id);
}

struct StatusReport
{
    QString serial;
    int online;
    // Taken inside the callback by comparing the current thread with the application's;
    // statusEvents() expects false.
    bool onGuiThread;
};
std::mutex g_reportMutex;
QList<StatusReport> g_reports;

void recordStatus(QString serial, int online)
{
    std::lock_guard<std::mutex> lock(g_reportMutex);
    g_reports.append({serial, online, QThread::currentThread() == qApp->thread()});
}

// Returns a copy, so a test can examine the reports without holding the lock that recordStatus()
// needs.
QList<StatusReport> reports()
{
    std::lock_guard<std::mutex> lock(g_reportMutex);
    return g_reports;
}

QJsonObject sub(const QString &id, const QString &name)
{
    return {{"id", id}, {"name", name}, {"status", 1}};
}

// A camera without a nickname, a named camera that is offline, and a recorder whose
// sub-devices the platform lists out of channel order.
QJsonObject accountFixture(const QJsonObject &cameraSim = {}, const QJsonObject &recorderSim = {})
{
    // Each record is type, start and end. The third starts at 1800000000, after both windows
    // records() asks for, so it must not show up in a result.
    QJsonObject camera{{"id", "cam-1"}, {"name", "IPC-4MP"}, {"nickname", ""}, {"nodeType", "DEVICE"},
                       {"status", 1},
                       {"records", QJsonArray{QJsonArray{1, 1700000000, 1700000600},
                                              QJsonArray{2, 1700003600, 1700004200},
                                              QJsonArray{1, 1800000000, 1800000600}}}};
    // The "sim" entry ties this cloud device to a running simulator. Without it, tests set the
    // reply to a command themselves through setTranReply().
    if (!cameraSim.isEmpty())
        camera.insert("sim", cameraSim);
    // Channels are listed 3, 1, 2 on purpose: deviceList() expects them as 1, 2, 3, each still
    // with its own sub-device id.
    QJsonObject recorder{{"id", "nvr-1"}, {"name", "NVR-8"}, {"nickname", "Shop"}, {"nodeType", "GATEWAY"},
                         {"status", 1},
                         {"subDevices", QJsonArray{sub("nvr-1-c3", "NVR-8-CH3"), sub("nvr-1-c1", "NVR-8-CH1"),
                                                   sub("nvr-1-c2", "NVR-8-CH2")}}};
    if (!recorderSim.isEmpty())
        recorder.insert("sim", recorderSim);
    const QJsonObject porch{{"id", "cam-2"}, {"name", "IPC-2MP"}, {"nickname", "Porch"}, {"nodeType", "DEVICE"},
                            {"status", 0}};
    return {{"devices", QJsonArray{camera, recorder, porch}}};
}

// Call it after the simulator has started, as the callers do, since the address and port are read
// at once and copied into the fixture.
QJsonObject simOf(const DeviceSim &sim)
{
    return {{"address", sim.address()}, {"port", sim.httpPort()}, {"user", "admin"}, {"password", "admin123"}};
}

std::shared_ptr<DeviceIOT> cloudDevice(const DeviceInfo &info)
{
    auto device = std::make_shared<DeviceIOT>();
    device->setDeviceInfo(info);
    return device;
}

// Loads the whole account list through the installed backend, so a ScopedIotBackend must exist
// first. The loading itself leaves calls in the fake's log, which is why tests that check for
// silence call clearCalls() afterwards. Null when the account has no such id.
std::shared_ptr<DeviceIOT> loadDevice(const QString &id)
{
    for (const DeviceInfo &info : DeviceIOT::loadCloudDevices())
        if (info.serialNumber == id)
            return cloudDevice(info);
    return nullptr;
}

} // namespace

// Each test builds its own fake platform and installs it for its own scope, while the callbacks,
// lookup table and reports are process-wide and are reset by cleanup(). QtTest runs a slot once
// for each row of its _data partner.
class TestCloudDevices : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this after each test and each data row, also when a check has failed and left
    // the test early, so no test has to undo its callbacks itself. The callbacks go first, then
    // the tables they use.
    void cleanup()
    {
        DeviceIOT::clearSdkCallbacks();
        DeviceIOT::setStatusCallback(nullptr);
        DeviceIOT::setDeviceLookup(nullptr);
        std::lock_guard<std::mutex> a(g_lookupMutex);
        g_registered.clear();
        std::lock_guard<std::mutex> b(g_reportMutex);
        g_reports.clear();
    }

    void deviceList()
    {
        auto fake = std::make_shared<FakeIotBackend>(accountFixture());
        ScopedIotBackend installed(fake);
        const QList<DeviceInfo> devices = DeviceIOT::loadCloudDevices();
        QCOMPARE(devices.size(), 3);

        // Compared as a whole record, so fields not set here must have their default values in the
        // loaded one too. The channel's last field is empty because a single camera has no
        // sub-device.
        DeviceInfo camera;
        camera.serialNumber = "cam-1";
        camera.deviceName = "IPC-4MP"; // no nickname: the product name
        camera.protocolType = "IOT";
        camera.isOnline = true;
        camera.deviceType = 3;
        camera.channelCount = 1;
        camera.channels = {ChannelInfo{1, "CH1", ""}};
        QCOMPARE(devices.at(0), camera);

        const DeviceInfo recorder = devices.at(1);
        QCOMPARE(recorder.deviceName, QStringLiteral("Shop"));
        // The GATEWAY node becomes type 2, where the DEVICE node above became 3.
        QCOMPARE(recorder.deviceType, 2);
        QCOMPARE(recorder.channelCount, 3);
        QCOMPARE(recorder.channels, (QList<ChannelInfo>{{1, "CH1", "nvr-1-c1"}, {2, "CH2", "nvr-1-c2"},
                                                        {3, "CH3", "nvr-1-c3"}}));
        // Three devices but one query: sub-devices are asked for only where the node is a gateway.
        QCOMPARE(fake->calls("ims_iot_sdk_getSubDeviceList").size(), 1);

        QCOMPARE(devices.at(2).deviceName, QStringLiteral("Porch"));
        QVERIFY(!devices.at(2).isOnline);

        // A recorder's channels count from 1, so 0 and 4 lie outside its three and give an empty
        // id. A camera has no sub-devices to choose from and answers with its own id, even for
        // channel 7.
        const auto gateway = cloudDevice(recorder);
        QCOMPARE(gateway->iotIdOfChannel(2), QStringLiteral("nvr-1-c2"));
        QCOMPARE(gateway->iotIdOfChannel(0), QString());
        QCOMPARE(gateway->iotIdOfChannel(4), QString());
        QCOMPARE(cloudDevice(camera)->iotIdOfChannel(7), QStringLiteral("cam-1"));
    }

    void failedLists_data()
    {
        // The overrides change only how the list call reports its outcome; the account still holds
        // three devices. A result of 0 therefore shows that the failure was noticed, not that
        // there was nothing to load.
        QTest::addColumn<QJsonObject>("overrides");
        QTest::addColumn<int>("devices");
        QTest::newRow("call fails") << QJsonObject{{"result", -1}} << 0;
        QTest::newRow("not valid") << QJsonObject{{"valid", 0}} << 0;
        QTest::newRow("negative count") << QJsonObject{{"count", -3}} << 0;
        // The reported count is cut to the size of the buffer, so 5000 yields
        // kIotDeviceListCapacity entries and reading stops at the buffer's end.
        QTest::newRow("count beyond the buffer") << QJsonObject{{"count", 5000}} << kIotDeviceListCapacity;
    }

    void failedLists()
    {
        QFETCH(QJsonObject, overrides);
        QFETCH(int, devices);
        QJsonObject fixture = accountFixture();
        // Has to be added before the fake is made, since the fixture is handed over in its
        // constructor.
        fixture.insert("deviceList", overrides);
        ScopedIotBackend installed(std::make_shared<FakeIotBackend>(fixture));
        QCOMPARE(DeviceIOT::loadCloudDevices().size(), devices);
    }

    // What a configuration page sends reaches the device behind the cloud, and its
    // answer comes back with "Result" as from a LAN device.
    void commandsReachTheDeviceBehindTheCloud()
    {
        DeviceSim sim;
        // Started before the fixture is built, because simOf() reads the port the simulator
        // listens on.
        QVERIFY(sim.start());
        auto fake = std::make_shared<FakeIotBackend>(accountFixture(simOf(sim)));
        ScopedIotBackend installed(fake);
        const auto camera = loadDevice("cam-1");
        QVERIFY(camera);

        const QString query = QStringLiteral("{\"Type\":0,\"Dev\":1,\"Ch\":1,\"Data\":\"{}\"}");
        CommandResult read = camera->sendCommand("frmDevicePara", query);
        // Two levels are checked: the status of the call as a whole, and the "Result" inside the
        // reply.
        QCOMPARE(read.status, 0);
        QJsonObject answer = QJsonDocument::fromJson(read.reply.toUtf8()).object();
        QCOMPARE(answer["Result"].toInt(), 0);
        QCOMPARE(answer["Data"].toObject()["DeviceName"].toString(), QStringLiteral("IPC-4MP"));

        const CommandResult write = camera->sendCommand(
            "frmDevicePara", "{\"Type\":1,\"Dev\":1,\"Ch\":1,\"Data\":{\"DeviceName\":\"Yard\"}}");
        QCOMPARE(write.status, 0);
        QCOMPARE(QJsonDocument::fromJson(write.reply.toUtf8()).object()["Result"].toInt(), 0);
        // Read from the simulator directly, not through the cloud, so it proves that the write
        // arrived and was not merely acknowledged.
        QCOMPARE(sim.store("frmDevicePara")["DeviceName"].toString(), QStringLiteral("Yard"));

        // A form the device does not know: the device's refusal, not the cloud's success.
        const CommandResult unknown = camera->sendCommand("frmNoSuchForm", query);
        QCOMPARE(unknown.status, 1);
    }

    void commandWrapping()
    {
        auto fake = std::make_shared<FakeIotBackend>(accountFixture());
        ScopedIotBackend installed(fake);
        // A fixed success reply stands in for a device, since only the outgoing request matters
        // here.
        fake->setTranReply("TransControlv2", "{\"code\":200,\"data\":{\"ResultCode\":0,\"Payload\":\"{}\"}}");
        const auto recorder = loadDevice("nvr-1");
        // Characters outside ASCII and outside the BMP: the length counts UTF-16 code units
        // (43 here, where UTF-8 takes 46 bytes).
        const QString json = QString::fromUtf8("{\"Type\":1,\"Ch\":2,\"Data\":{\"Name\":\"Caf\xC3\xA9 \xF0\x9F\x98\x80\"}}");
        recorder->sendCommand("frmVideoPara", json);

        const QJsonArray args = fake->calls("ims_iot_sdk_tranData").last().toObject()["args"].toArray();
        QCOMPARE(args.at(0).toString(), QStringLiteral("nvr-1")); // the device's id, not a channel's
        QCOMPARE(args.at(1).toString(), QStringLiteral("TransControlv2"));
        QCOMPARE(args.at(3).toInt(), 10239);
        // Parsed before comparing, so this check does not depend on the order of keys. The raw
        // text is checked separately below for how it begins.
        const QJsonObject request = QJsonDocument::fromJson(args.at(2).toString().toUtf8()).object();
        // The command travels unchanged as a string inside the request. Its length is 43 because
        // the accented letter is one code unit and the emoji two; in UTF-8 they take two and four
        // bytes, which adds 1 + 2 and gives 46.
        QCOMPARE(request, (QJsonObject{{"Opt", 2}, {"Payload", json}, {"PayloadLen", 43}, {"PayloadType", 0},
                                       {"TransType", 1}, {"TransUrl", "frmVideoPara"}}));
        QVERIFY(args.at(2).toString().startsWith("{\"Opt\":2,\"Payload\":"));
    }

    void commandReplies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("answer");

        // Builds a reply with JSON at two levels: the device's answer is serialized and placed as
        // a string in "Payload". PayloadLen stays 0 in the rows that succeed as well, so a correct
        // length is not required for a reply to be accepted.
        const auto cloud = [](const QJsonObject &payload, int code = 200, int resultCode = 0) {
            const QJsonObject data{{"ResultCode", resultCode},
                                   {"Payload", QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact))},
                                   {"PayloadLen", 0}};
            return QJsonDocument(QJsonObject{{"code", code}, {"data", data}}).toJson(QJsonDocument::Compact);
        };
        const QJsonObject data{{"Volume", 5}};
        // The device's code from the header is added as "Result", which the payload itself does
        // not have, and the other fields stay in place.
        QTest::newRow("header code 0")
            << cloud({{"Header", QJsonObject{{"Code", 0}}}, {"Data", data}}) << 0
            << QJsonObject{{"Header", QJsonObject{{"Code", 0}}}, {"Data", data}, {"Result", 0}};
        // The header's 7 wins over the payload's own 0. The status is still 0, because the command
        // was delivered and answered; the refusal shows only in "Result".
        QTest::newRow("header code replaces Result")
            << cloud({{"Header", QJsonObject{{"Code", 7}}}, {"Result", 0}}) << 0
            << QJsonObject{{"Header", QJsonObject{{"Code", 7}}}, {"Result", 7}};
        // With no header to take a code from, the payload's own "Result" is kept.
        QTest::newRow("no header") << cloud({{"Result", 3}}) << 0 << QJsonObject{{"Result", 3}};
        // In this row and the next the payload itself reports success, so only the outer code or
        // ResultCode can cause the failure.
        QTest::newRow("code 500") << cloud({{"Header", QJsonObject{{"Code", 0}}}}, 500) << 1 << QJsonObject();
        QTest::newRow("ResultCode 3") << cloud({{"Header", QJsonObject{{"Code", 0}}}}, 200, 3) << 1 << QJsonObject();
        QTest::newRow("payload not JSON")
            << QByteArray("{\"code\":200,\"data\":{\"ResultCode\":0,\"Payload\":\"<xml/>\"}}") << 1 << QJsonObject();
        QTest::newRow("no data") << QByteArray("{\"code\":200}") << 1 << QJsonObject();
        QTest::newRow("reply not JSON") << QByteArray("busy") << 1 << QJsonObject();
        QTest::newRow("no reply written") << QByteArray() << 1 << QJsonObject();
    }

    void commandReplies()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, status);
        QFETCH(QJsonObject, answer);
        auto fake = std::make_shared<FakeIotBackend>(accountFixture());
        ScopedIotBackend installed(fake);
        fake->setTranReply("TransControlv2", reply);
        const CommandResult result = loadDevice("cam-1")->sendCommand("frmAudioPara", "{\"Type\":0}");
        QCOMPARE(result.status, status);
        // Text that is empty or not JSON parses to an empty object, which is what the failing rows
        // expect.
        QCOMPARE(QJsonDocument::fromJson(result.reply.toUtf8()).object(), answer);
    }

    void ptz_data()
    {
        // One table serves both calls. With preset false, command is a button and stopOrIndex the
        // stop flag; with preset true, command is 1 to store, 2 to delete or 3 to go to a preset,
        // and stopOrIndex is the preset's index.
        QTest::addColumn<bool>("preset");
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("stopOrIndex");
        QTest::addColumn<QByteArray>("sent"); // empty: nothing is sent
        QTest::newRow("button 3 has no cloud code") << false << 3 << 0 << QByteArray();
        QTest::newRow("button 19 has no cloud code") << false << 19 << 0 << QByteArray();
        QTest::newRow("button 4") << false << 4 << 0 << QByteArray("{\"Cmd\":113,\"Speed\":5}");
        QTest::newRow("button 10") << false << 10 << 0 << QByteArray("{\"Cmd\":101,\"Speed\":5}");
        // Releasing a button sends 100 in place of its own code: button 10 gives 101 when pressed
        // and 100 when released. Button 18 sends the same 100 without the stop flag.
        QTest::newRow("button 10 released") << false << 10 << 1 << QByteArray("{\"Cmd\":100,\"Speed\":5}");
        QTest::newRow("button 18") << false << 18 << 0 << QByteArray("{\"Cmd\":100,\"Speed\":5}");
        QTest::newRow("store preset") << true << 1 << 6 << QByteArray("{\"Cmd\":115,\"PersetIndex\":6}");
        // Deleting has no cloud command, so the call must fail without sending, like the buttons
        // that have no code.
        QTest::newRow("delete preset") << true << 2 << 6 << QByteArray();
        QTest::newRow("go to preset") << true << 3 << 6 << QByteArray("{\"Cmd\":116,\"PersetIndex\":6}");
    }

    void ptz()
    {
        QFETCH(bool, preset);
        QFETCH(int, command);
        QFETCH(int, stopOrIndex);
        QFETCH(QByteArray, sent);
        auto fake = std::make_shared<FakeIotBackend>(accountFixture());
        ScopedIotBackend installed(fake);
        fake->setTranReply("PtzControl", "{\"Result\":0}");
        const auto camera = loadDevice("cam-1");
        fake->clearCalls();
        const bool ok = preset ? camera->ptzPreset(1, stopOrIndex, command)
                               : camera->ptzControl(1, command, stopOrIndex, 5);
        const QJsonArray calls = fake->calls("ims_iot_sdk_tranData");
        // The return value must agree with what was sent: true only when a command went out.
        QCOMPARE(ok, !sent.isEmpty());
        if (sent.isEmpty()) {
            QVERIFY(calls.isEmpty());
            return;
        }
        QCOMPARE(calls.size(), 1);
        // The command is compared as exact text, so the order of its keys and the lack of spaces
        // count too.
        QCOMPARE(calls.at(0).toObject()["args"].toArray(),
                 (QJsonArray{"cam-1", "PtzControl", QString::fromLatin1(sent), 1023}));
    }

    // PTZ of a recorder's channel goes to that channel's sub-device and lands in the
    // device's store for that channel; a channel the recorder does not have sends nothing.
    void ptzReachesTheChannel()
    {
        DeviceSimOptions options;
        // The recorder profile is used because the check below reads the store of channel 2.
        options.profile = "nvr";
        DeviceSim sim(options);
        QVERIFY(sim.start());
        auto fake = std::make_shared<FakeIotBackend>(accountFixture({}, simOf(sim)));
        ScopedIotBackend installed(fake);
        const auto recorder = loadDevice("nvr-1");

        recorder->ptzControl(2, 6, 0, 3);
        // Channel 2 is resolved to its sub-device's id, unlike sendCommand(), which addresses the
        // recorder itself.
        QCOMPARE(fake->calls("ims_iot_sdk_tranData").last().toObject()["args"].toArray().at(0).toString(),
                 QStringLiteral("nvr-1-c2"));
        // Button 6 arrives as code 111, with the speed of 3 passed through unchanged.
        QCOMPARE(sim.store("PtzControl", 2), (QJsonObject{{"Cmd", 111}, {"Speed", 3}}));

        fake->clearCalls();
        // Channel 4 is past the recorder's three, and channel 0 in the next call is below the
        // first. Neither has a sub-device id to send to.
        QVERIFY(!recorder->ptzControl(4, 6, 0, 3));
        QVERIFY(!recorder->ptzPreset(0, 1, 1));
        // Without a name, calls() covers every SDK function, so this rules out any contact with
        // the platform and not just a PTZ command.
        QVERIFY(fake->calls().isEmpty());
    }

    void records()
    {
        auto fake = std::make_shared<FakeIotBackend>(accountFixture());
        ScopedIotBackend installed(fake);
        const auto camera = loadDevice("cam-1");
        fake->clearCalls();
        QList<OrvexClient_SearchRecord_Param> found;

        // A range of zero length and a reversed one are both turned down before the SDK is asked.
        QVERIFY(!camera->queryRecords(1, 1700000000, 1700000000, 0, 0, found));
        QVERIFY(!camera->queryRecords(1, 1700000001, 1700000000, 0, 0, found));
        QVERIFY(fake->calls().isEmpty());

        // The window holds the first two records of the fixture and ends long before the third
        // begins.
        QVERIFY(camera->queryRecords(1, 1699990000, 1700086400, 0, 0, found));
        QCOMPARE(found.size(), 2);
        QCOMPARE(found.at(1).recordType, 2);
        QCOMPARE(found.at(1).startTime, 1700003600);
        QCOMPARE(found.at(1).endTime, 1700004200);
        // Only the id and the two times reach the SDK; the channel and the two zero arguments do
        // not appear in the call.
        QCOMPARE(fake->calls("ims_iot_sdk_queryRecord").last().toObject()["args"].toArray(),
                 (QJsonArray{"cam-1", 1699990000, 1700086400}));
        // The SDK hands its result over in a buffer the caller has to release; 0 means none was
        // kept.
        QCOMPARE(fake->outstandingBuffers(), 0);

        found.clear();
        // Finding nothing is a success with an empty list, not a failure. The list is cleared
        // first so that the earlier records cannot hide this.
        QVERIFY(camera->queryRecords(1, 1600000000, 1600086400, 0, 0, found)); // nothing there
        QVERIFY(found.isEmpty());
        // Counted over both queries: the first released its buffer, and the empty one made no
        // release call.
        QCOMPARE(fake->calls("ims_iot_sdk_releaseBuffer").size(), 1);
    }

    // What the cloud path cannot do fails without reaching the SDK.
    void unsupportedOperationsFail()
    {
        auto fake = std::make_shared<FakeIotBackend>(accountFixture());
        ScopedIotBackend installed(fake);
        const auto camera = loadDevice("cam-1");
        // Drops the calls made by loading the device, so the final check sees only what the
        // operations below cause.
        fake->clearCalls();
        QList<CruisePoint> points;
        QVERIFY(camera->getRealtimeRtspUrl(1, 0).url.isEmpty());
        QVERIFY(camera->getTalkRtspUrl(1).url.isEmpty());
        QVERIFY(camera->getPlaybackRtspUrl(1, 1, 2, 0, 0, 0).url.isEmpty());
        QVERIFY(!camera->ptz3DPosition(1, 0, 0, 10, 10));
        QVERIFY(!camera->getCruisePath(1, 1, points));
        QVERIFY(!camera->addCruisePoint(1, 1, 1, 1, 5, 5));
        QVERIFY(!camera->deleteCruisePoint(1, 1, 1));
        QVERIFY(!camera->clearCruisePath(1, 1));
        QVERIFY(!camera->runCruisePath(1, 1, 1));
        QVERIFY(!camera->ptzTrack(1, 1));
        QVERIFY(!camera->ptzTrackRun(1, 1, false));
        QVERIFY(!camera->syncTime(0));
        QVERIFY(!camera->setChannelName(1, "Gate"));
        QVERIFY(!camera->upgradeFirmware("/tmp/fw.bin"));
        // Failure is -1 here, which cannot be mistaken for an upgrade standing at 0.
        QCOMPARE(camera->getUpgradeProgress(), -1);
        QVERIFY(camera->exportConfig("/tmp").isEmpty());
        QVERIFY(!camera->importConfig("/tmp/cfg.bin"));
        QVERIFY(fake->calls().isEmpty());
    }

    // Status events arrive on the SDK's thread, in order; a late event older than one
    // applied already is dropped, one of the same time is applied.
    void statusEvents()
    {
        auto fake = std::make_shared<FakeIotBackend>(accountFixture());
        ScopedIotBackend installed(fake);
        const auto camera = loadDevice("cam-1");
        const auto recorder = loadDevice("nvr-1");
        {
            // The block ends the lock before any event is sent. lookup() takes the same mutex on
            // the SDK's thread, so holding it on would leave waitIdle() waiting for a blocked
            // handler.
            std::lock_guard<std::mutex> lock(g_lookupMutex);
            g_registered.insert("cam-1", camera);
            g_registered.insert("nvr-1", recorder);
        }
        // Lookup and callback are set before registering, so that the first event already finds
        // both.
        DeviceIOT::setDeviceLookup(&lookup);
        DeviceIOT::setStatusCallback(&recordStatus);
        QCOMPARE(DeviceIOT::registerSdkCallbacks(), 0);

        // Traced in order: 3 at time 2000 sets the camera offline, 1 at 1000 is older and dropped,
        // and 1 at 2000 is equal, so it is applied and sets it online again. That leaves two
        // reports, 0 and then 1.
        fake->sendStatus("cam-1", 3, 2000);
        fake->sendStatus("cam-1", 1, 1000);
        fake->sendStatus("cam-1", 1, 2000);
        // Dropped: not a status, an unknown value, a sub-device, an unknown id, no JSON.
        fake->sendEvent(0, 11, "{\"method\":\"thing.event\",\"params\":{\"iotId\":\"nvr-1\"}}");
        fake->sendStatus("nvr-1", 2, 5000);
        fake->sendStatus("nvr-1-c1", 3, 5000);
        fake->sendStatus("cam-9", 3, 5000);
        fake->sendEvent(0, 11, "{not json");
        fake->sendEvent(0, 11, "");
        // Events are delivered on another thread, so the results may be read only after the fake
        // reports that its queue is done.
        QVERIFY(fake->waitIdle());

        const QList<StatusReport> seen = reports();
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen.at(0).serial, QStringLiteral("cam-1"));
        QCOMPARE(seen.at(0).online, 0);
        QCOMPARE(seen.at(1).online, 1);
        QVERIFY(!seen.at(0).onGuiThread);
        QVERIFY(camera->isOnline());
        QCOMPARE(camera->lastStatusTime(), 2000);
        QVERIFY(recorder->isOnline());
        // A rejected event must not move the time either. Had the unknown value at 5000 been
        // stored, later valid events with an earlier time would be lost.
        QCOMPARE(recorder->lastStatusTime(), 0);

        // Without a status callback the device still follows its events.
        DeviceIOT::setStatusCallback(nullptr);
        // The recorder goes offline although nobody is told: its state does not depend on the
        // callback. The count of reports stays at 2.
        fake->sendStatus("nvr-1", 3, 6000);
        QVERIFY(fake->waitIdle());
        QVERIFY(!recorder->isOnline());
        QCOMPARE(reports().size(), 2);

        // Unregistered callbacks hear nothing more.
        DeviceIOT::setStatusCallback(&recordStatus);
        // The status callback is set again just before, so silence can come only from this call.
        // The event at 9000 is newer than the stored 2000 and would otherwise take the camera
        // offline.
        DeviceIOT::clearSdkCallbacks();
        fake->sendStatus("cam-1", 3, 9000);
        QVERIFY(fake->waitIdle());
        QVERIFY(camera->isOnline());
    }
};

// Runs the tests with a QCoreApplication, which recordStatus() needs for its thread comparison.
// The .moc include below is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestCloudDevices)
#include "tst_clouddevices.moc"
