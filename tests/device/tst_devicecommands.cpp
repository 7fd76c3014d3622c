// The command set of a LAN device against the device simulator: generic commands,
// PTZ, presets, cruise and tracks, stream addresses, record search, clock and rename.
#include "DeviceHttpClient.h"
#include "DevicePollQueue.h"
#include "DeviceTestHelpers.h"
#include "FakeClock.h"
#include "ScriptedHttpServer.h"

#include <QThread>
#include <QtTest>

#include <atomic>

using namespace DeviceTest;

namespace {
// The live, talk and playback address requests share this form and differ in their Type: 0, 1 and
// 3 in the tests below. Checks on a request must therefore look at its body, not just at the form
// name.
const QString kRtsp = QStringLiteral("frmGetRtspUrl");

// A Qt message handler is a plain function without a user pointer, so what it collects has to live
// outside the test object. A test that uses the list clears it first.
QStringList g_logged;
// Keeps the text and drops type and context. While this handler is installed nothing is passed on
// to the previous one, so messages do not show up in the test output.
void collectMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_logged << message;
}
}

// The fixture logs in once and lets all tests share two simulators and two devices. Request logs
// and faults are reset before each test, but stored values, learned offsets and cruise paths carry
// over. A test that depends on one of those has to set it itself, and one that changes the shared
// device's info has to put it back.
class TestDeviceCommands : public QObject
{
    Q_OBJECT

    std::unique_ptr<DeviceSim> m_ipc;
    std::unique_ptr<DeviceSim> m_nvr;
    // Members are destroyed in reverse order, so the fixture lets go of its devices before the
    // simulators they talk to are destroyed. Keep the simulators declared first.
    std::shared_ptr<DeviceR6H> m_camera;
    std::shared_ptr<DeviceR6H> m_recorder;

    // Everything other than "ipc" selects the recorder, here and in deviceOf, so a misspelt name
    // in a data row quietly tests the recorder.
    DeviceSim &simOf(const QString &which) { return which == "ipc" ? *m_ipc : *m_nvr; }
    std::shared_ptr<DeviceR6H> deviceOf(const QString &which) { return which == "ipc" ? m_camera : m_recorder; }

    // Sets the storage format and time-zone offset the device reports, and lets the
    // device learn them through a re-login.
    void setOffsets(const QString &which, bool fsSupport, int offset)
    {
        // A failing QVERIFY or QCOMPARE in this helper returns from the helper alone; the calling
        // test is marked as failed but runs on.
        DeviceSim &sim = simOf(which);
        auto device = deviceOf(which);
        // The device's fsSupport() becomes true for "MKV" and false for "EXT4".
        QVERIFY(sim.setStore("frmGetHDFSInfo", QJsonObject{{"FsSupport", fsSupport ? "MKV" : "EXT4"}}));
        // The whole offset travels in the minutes field with the hour left at 0: 28800 seconds
        // become 480 minutes and -3600 become -60. The division drops odd seconds, so an offset
        // that is no multiple of 60 would fail the comparison below.
        QVERIFY(sim.setStore("frmNetNtpPara", QJsonObject{{"TimeOffsetHour", 0}, {"TimeOffsetMinute", offset / 60},
                                                          {"TimeZoneType", 14}, {"EnableBias", 1}}));
        ScopedFakeClock clock;
        // The device has to count as offline for the refresh to log in again and read the two
        // values stored above.
        device->setOnline(false);
        QCOMPARE(device->refreshParameters(), 0);
        QCOMPARE(device->timeOffset(), offset);
        // Removes the requests of the re-login. Otherwise a test that counts requests, such as the
        // single storage query expected by recordSearch, would count these too.
        sim.clearLog();
    }

private slots:
    void initTestCase()
    {
        m_ipc = startSim("ipc");
        m_nvr = startSim("nvr");
        // Stops before the simulators are dereferenced. When initTestCase fails, Qt Test runs none
        // of the test functions, so the tests can use all four pointers unchecked.
        QVERIFY(m_ipc && m_nvr);
        m_camera = login(*m_ipc);
        m_recorder = login(*m_nvr);
        QVERIFY(m_camera && m_recorder);
        // Empties the poll queue after the logins, so the tests start with nothing waiting in it.
        // The loop ends at the first empty result.
        while (takeFromPollQueue()) {
        }
    }

    void init()
    {
        // Qt Test calls init before every test function and again before every data row. Request
        // counts therefore start at zero per row, and a fault that a failed row left unused does
        // not reach the next one.
        m_ipc->clearLog();
        m_nvr->clearLog();
        m_ipc->clearFaults();
        m_nvr->clearFaults();
    }

    // ---- generic command ----

    void sendCommand_data()
    {
        // Three outcomes are kept apart: status tells whether the exchange worked, error whether a
        // text explains the failure, and sent whether a request reached the device. An empty
        // object or an array is refused with status 1 but without a text, while JSON that cannot
        // be parsed gives status 1 with one.
        QTest::addColumn<QString>("json");
        QTest::addColumn<QByteArray>("answer"); // empty: the simulator's own
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("error");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("reply");
        const QString query = R"({ "Type": 0, "Dev": 1, "Ch": 1, "Data": {} })";
        QTest::newRow("empty object") << "{}" << QByteArray() << 1 << false << false << "";
        QTest::newRow("array") << "[1,2]" << QByteArray() << 1 << false << false << "";
        QTest::newRow("cut short") << "{\"Type\":0," << QByteArray() << 1 << true << false << "";
        QTest::newRow("answer is array") << query << QByteArray("[]") << 0 << false << true << "[]";
        // A Result other than 0 is still status 0 here: the generic command hands the answer
        // through unjudged, and its caller has to read Result. The PTZ calls further down do judge
        // it.
        QTest::newRow("Result 5") << query << QByteArray(R"({"Result":5})") << 0 << false << true << R"({"Result":5})";
        // A broken answer fails after the request went out, and its partial text is not returned
        // as the reply.
        QTest::newRow("answer truncated") << query << QByteArray("{\"Result\":0,\"Da") << 1 << true << true << "";
    }

    void sendCommand()
    {
        QFETCH(QString, json);
        QFETCH(QByteArray, answer);
        QFETCH(int, status);
        QFETCH(bool, error);
        QFETCH(bool, sent);
        QFETCH(QString, reply);
        if (!answer.isEmpty())
            QVERIFY(answerOnce(*m_ipc, "frmDevicePara", answer));
        const CommandResult r = m_camera->sendCommand("frmDevicePara", json);
        QCOMPARE(r.status, status);
        QCOMPARE(!r.errorString.isEmpty(), error);
        QCOMPARE(r.reply, reply);
        // The count separates a command refused locally from one that failed on the way: both can
        // have status 1, but the refused one leaves no request behind.
        QCOMPARE(m_ipc->requestsFor("frmDevicePara").size(), sent ? 1 : 0);
        // Both sides are compared as parsed objects, so spacing and key order in the JSON text do
        // not matter.
        if (sent)
            QCOMPARE(lastBody(*m_ipc, "frmDevicePara"), QJsonDocument::fromJson(json.toUtf8()).object());
    }

    void sendCommandAnswered()
    {
        // Without a planted answer the simulator replies from its own data. The serial number
        // shows that the nested Data object arrives intact in the reply.
        const CommandResult r = m_camera->sendCommand("frmDevicePara", R"({"Type":0,"Dev":1,"Ch":1,"Data":{}})");
        QCOMPARE(r.status, 0);
        QCOMPARE(QJsonDocument::fromJson(r.reply.toUtf8()).object().value("Data").toObject().value("SerialNumber").toString(),
                 QString("IPC20240305A1B2"));
    }

    void sendCommandUnreachable()
    {
        auto device = std::make_shared<DeviceR6H>();
        DeviceInfo info;
        quint16 port;
        {
            // This simulator is started to obtain a port and goes away at the end of the block.
            // The command below then targets a port that was just given up, so the connection
            // fails.
            auto sim = startSim();
            QVERIFY(sim);
            port = sim->httpPort();
        }
        info.ip = "127.0.0.1";
        info.port = port;
        // Address and port are enough to send a command; this device has never logged in.
        device->setDeviceInfo(info);
        const CommandResult r = device->sendCommand("frmDevicePara", R"({"Type":0,"Dev":1,"Ch":1,"Data":{}})");
        QCOMPARE(r.status, 1);
        QVERIFY(r.reply.isEmpty());
    }

    void sendCommandTimesOut()
    {
        // The time-outs are set through the class and not through a device, so the short one
        // applies beyond this camera. The former values are kept to be put back.
        const auto saved = DeviceHttpClient::timeouts();
        auto shortened = saved;
        // 300 ms against a delay of 3000 ms leaves a wide margin, so a slow machine does not turn
        // the time-out into an answer.
        shortened.totalMs = 300;
        DeviceHttpClient::setTimeouts(shortened);
        QVERIFY(m_ipc->setFault("frmDevicePara", QJsonObject{{"delayMs", 3000}, {"count", 1}}));
        // The device would answer after its delay; only the time-out makes this fail.
        const CommandResult r = m_camera->sendCommand("frmDevicePara", R"({"Type":0,"Dev":1,"Ch":1,"Data":{}})");
        // Restored before the result is compared, because a failing QCOMPARE returns at once and
        // would leave later tests with 300 ms.
        DeviceHttpClient::setTimeouts(saved);
        QCOMPARE(r.status, 1);
    }

    // Pages and pollers use one device from several threads at once.
    void commandsFromSeveralThreads()
    {
        // The workers count failures in an atomic and leave the checks to the main thread: a
        // failing QVERIFY inside the lambda would merely return from the lambda.
        std::atomic<int> failures{0};
        QList<QThread *> threads;
        for (int t = 0; t < 4; ++t) {
            threads << QThread::create([this, t, &failures] {
                for (int i = 0; i < 10; ++i) {
                    // Odd threads send PTZ commands and even ones ask for stream addresses. The
                    // channels run from 1 to 8 and start over, so i = 8 gives channel 1 again and
                    // stays in the recorder's range.
                    const bool ok = t % 2 ? m_recorder->ptzControl(1 + (i % 8), 4, 0, 1)
                                          : !m_recorder->getRealtimeRtspUrl(1 + (i % 8), 0).url.isEmpty();
                    if (!ok)
                        ++failures;
                    // Reading the info and writing it back changes nothing by itself, but it makes
                    // whole-record reads and writes overlap with the commands of the other
                    // threads.
                    DeviceInfo info = m_recorder->deviceInfo();
                    m_recorder->setDeviceInfo(info);
                }
            });
            threads.last()->start();
        }
        for (QThread *thread : threads) {
            // A QThread must have finished before it is deleted, so the wait has to succeed first.
            // The limit of 60 seconds turns a deadlock into a failure instead of a test that
            // hangs.
            QVERIFY(thread->wait(60000));
            delete thread;
        }
        QCOMPARE(failures.load(), 0);
        // Four threads with ten rounds each make 40 requests, 20 of each form; a lost or repeated
        // one changes the sum.
        QCOMPARE(m_nvr->requestsFor("frmPTZControl").size() + m_nvr->requestsFor(kRtsp).size(), 40);
        // The session value from the login must survive the 40 write-backs of the device info
        // unchanged.
        QCOMPARE(m_recorder->sHash(), QString("s1b6d0f52"));
    }

    // ---- PTZ ----

    void ptzCodes_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("cmd");
        // Pairs of the caller's code and the Cmd that is sent. The order is not uniform: 8 gives
        // 16 and 9 gives 15. The codes 0, 3 and 99 lie outside 4 to 18 and fall back to 29, the
        // same command that 18 gives.
        const int table[][2] = {{4, 11},  {5, 12},  {6, 13},  {7, 14},  {8, 16},  {9, 15},  {10, 21}, {11, 22},
                                {12, 23}, {13, 24}, {14, 25}, {15, 26}, {16, 27}, {17, 28}, {18, 29}, {3, 29},
                                {0, 29},  {99, 29}};
        for (const auto &row : table)
            QTest::addRow("code %d", row[0]) << row[0] << row[1];
    }

    void ptzCodes()
    {
        QFETCH(int, code);
        QFETCH(int, cmd);
        // The third argument arrives as IsStop and the fourth as Speed, both unchanged whatever
        // the code is.
        QVERIFY(m_camera->ptzControl(1, code, 1, 6));
        QCOMPARE(lastBody(*m_ipc, "frmPTZControl"),
                 (QJsonObject{{"Type", 1}, {"Dev", 1}, {"Ch", 1},
                              {"Data", QJsonObject{{"Cmd", cmd}, {"IsStop", 1}, {"Speed", 6}}}}));
    }

    // Every channel-checked operation refuses channels outside the device without sending.
    void channelRange_data()
    {
        // The recorder has 8 channels, numbered from 1, so 0 and 9 are the nearest values outside
        // the range on either side.
        QTest::addColumn<int>("channel");
        QTest::newRow("0") << 0;
        QTest::newRow("9 of 8") << 9;
        QTest::newRow("negative") << -1;
    }

    void channelRange()
    {
        QFETCH(int, channel);
        DeviceR6H &d = *m_recorder;
        QList<CruisePoint> points;
        QList<OrvexClient_SearchRecord_Param> records;
        // Apart from the channel the arguments are acceptable ones, such as preset action 1 and
        // the time range 0 to 10, so a refusal comes from the channel. The talk address is not in
        // this list because its channel is passed on unchecked, as talkUrl shows.
        QVERIFY(!d.ptzControl(channel, 4, 0, 1));
        QVERIFY(!d.ptz3DPosition(channel, 1, 2, 3, 4));
        QVERIFY(!d.ptzPreset(channel, 1, 1));
        QVERIFY(!d.getCruisePath(channel, 1, points));
        QVERIFY(!d.addCruisePoint(channel, 1, 1, 1, 1, 1));
        QVERIFY(!d.deleteCruisePoint(channel, 1, 1));
        QVERIFY(!d.clearCruisePath(channel, 1));
        QVERIFY(!d.runCruisePath(channel, 1, 1));
        QVERIFY(!d.ptzTrack(channel, 1));
        QVERIFY(!d.ptzTrackRun(channel, 1, false));
        QVERIFY(!d.queryRecords(channel, 0, 10, 1, 0, records));
        QVERIFY(d.getRealtimeRtspUrl(channel, 0).url.isEmpty());
        QVERIFY(d.getPlaybackRtspUrl(channel, 0, 10, 1, 0, 0).url.isEmpty());
        QVERIFY(m_nvr->requestLog().isEmpty());
    }

    void ptzRequests_data()
    {
        // The op number picks the call in ptzRequests and has to match a case there. The rows are
        // grouped by subject, which is why 10 stands between 6 and 7.
        QTest::addColumn<int>("op");
        QTest::addColumn<QString>("form");
        QTest::addColumn<QJsonObject>("body");
        // Builds the envelope these requests share. Dev stays 1, Ch carries the channel, and Type
        // selects the operation within a form: for a cruise 1 adds, 3 deletes, 4 starts and 5
        // stops.
        auto env = [](int type, int ch, const QJsonObject &data) {
            return QJsonObject{{"Type", type}, {"Dev", 1}, {"Ch", ch}, {"Data", data}};
        };
        QTest::newRow("3D position") << 0 << "frmPTZExtend_3DPosition"
                                     << env(1, 2, {{"StartX", 10}, {"StartY", 20}, {"StopX", 30}, {"StopY", 40}});
        // The caller's preset action is translated, not passed on: action 1 is sent as Cmd 8 and
        // action 3 as Cmd 39.
        QTest::newRow("preset add") << 1 << "frmPTZPreset" << env(1, 2, {{"Cmd", 8}, {"Index", 5}});
        QTest::newRow("preset go to") << 2 << "frmPTZPreset" << env(1, 2, {{"Cmd", 39}, {"Index", 5}});
        // The point number given to addCruisePoint does not appear in the request; path, preset,
        // dwell and speed do.
        QTest::newRow("cruise add point") << 3 << "frmPTZCruise"
                                          << env(1, 2, {{"CruisePath", 1}, {"PresetNo", 3}, {"Dwell", 10}, {"Speed", 4}});
        QTest::newRow("cruise delete point") << 4 << "frmPTZCruise" << env(3, 2, {{"CruisePath", 1}, {"CruiseItemNo", 1}});
        // Clearing is the delete request with item number -1 in place of a single point's number.
        QTest::newRow("cruise clear") << 5 << "frmPTZCruise" << env(3, 2, {{"CruisePath", 1}, {"CruiseItemNo", -1}});
        QTest::newRow("cruise start") << 6 << "frmPTZCruise" << env(4, 2, {{"CruisePath", 1}});
        QTest::newRow("cruise stop") << 10 << "frmPTZCruise" << env(5, 2, {{"CruisePath", 1}});
        QTest::newRow("track add") << 7 << "frmPTZTrack" << env(1, 2, {{"TrackIndex", 2}});
        // Run is the opposite of the last argument of ptzTrackRun, which means stop: false is sent
        // as Run 1 and true as Run 0.
        QTest::newRow("track run") << 8 << "frmPTZTrack" << env(0, 2, {{"TrackIndex", 2}, {"Run", 1}});
        QTest::newRow("track stop") << 9 << "frmPTZTrack" << env(0, 2, {{"TrackIndex", 2}, {"Run", 0}});
    }

    void ptzRequests()
    {
        QFETCH(int, op);
        QFETCH(QString, form);
        QFETCH(QJsonObject, body);
        DeviceR6H &d = *m_recorder;
        // The simulator keeps the path, so a point is added for the deletion to find. The extra
        // request does not disturb the check at the end, which looks at the last body sent to the
        // form.
        if (op == 4)
            QVERIFY(d.addCruisePoint(2, 1, 1, 3, 10, 4)); // something to delete
        // Starts as false so that a row whose op has no case below fails instead of passing
        // without a call.
        bool ok = false;
        switch (op) {
        case 0: ok = d.ptz3DPosition(2, 10, 20, 30, 40); break;
        case 1: ok = d.ptzPreset(2, 5, 1); break;
        case 2: ok = d.ptzPreset(2, 5, 3); break;
        case 3: ok = d.addCruisePoint(2, 1, 1, 3, 10, 4); break;
        case 4: ok = d.deleteCruisePoint(2, 1, 1); break;
        case 5: ok = d.clearCruisePath(2, 1); break;
        case 6: ok = d.runCruisePath(2, 1, 1); break;
        case 7: ok = d.ptzTrack(2, 2); break;
        case 8: ok = d.ptzTrackRun(2, 2, false); break;
        case 9: ok = d.ptzTrackRun(2, 2, true); break;
        case 10: ok = d.runCruisePath(2, 1, 0); break;
        }
        QVERIFY(ok);
        QCOMPARE(lastBody(*m_nvr, form), body);
    }

    void ptzAnswers_data()
    {
        // An answer without Result counts as success, provided it is JSON. A device that leaves
        // Result out is thus not treated as refusing, while plain text such as "ok" is a failure.
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("ok");
        QTest::newRow("Result 0") << QByteArray(R"({"Result":0})") << true;
        QTest::newRow("no Result") << QByteArray(R"({"Data":{}})") << true;
        QTest::newRow("Result 1") << QByteArray(R"({"Result":1})") << false;
        QTest::newRow("not JSON") << QByteArray("ok") << false;
    }

    void ptzAnswers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, ok);
        QVERIFY(answerOnce(*m_ipc, "frmPTZControl", answer));
        QCOMPARE(m_camera->ptzControl(1, 4, 0, 1), ok);
        // The first planted answer was used up by the PTZ command, so the preset command needs its
        // own. Both calls must judge the same answer alike.
        QVERIFY(answerOnce(*m_ipc, "frmPTZPreset", answer));
        QCOMPARE(m_camera->ptzPreset(1, 2, 3), ok);
    }

    void presetActionRefused()
    {
        // Actions 1 and 3 are the ones the preset tests above send. 2 lies between them and 0
        // below, and both are turned down before anything goes out.
        QVERIFY(!m_camera->ptzPreset(1, 5, 2));
        QVERIFY(!m_camera->ptzPreset(1, 5, 0));
        QVERIFY(m_ipc->requestLog().isEmpty());
    }

    // The stop is a command of its own: the start sent again would keep the camera
    // cruising. A device that refuses it leaves the caller knowing the cruise may run.
    void cruiseStopEndsTheCruise()
    {
        QVERIFY(m_camera->runCruisePath(1, 3, 1));
        // While a cruise runs, the simulator stores its path number for the channel under Running,
        // so 3 here is the path and not a count. The stop removes the key altogether.
        QCOMPARE(m_ipc->store("frmPTZCruise", 1).value("Running").toInt(), 3);
        QVERIFY(m_camera->runCruisePath(1, 3, 0));
        QVERIFY(!m_ipc->store("frmPTZCruise", 1).contains("Running"));
        QVERIFY(m_camera->runCruisePath(1, 3, 1));
        // Replaces the answer to the stop that follows. The false result must come from the
        // device's refusal, since the same call succeeded a few steps earlier.
        QVERIFY(answerOnce(*m_ipc, "frmPTZCruise", R"({"Result":1})"));
        QVERIFY(!m_camera->runCruisePath(1, 3, 0));
    }

    void cruisePath_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("points");
        // A missing Cruise list is a failure, whereas an empty list is a valid path without
        // points. A caller can therefore tell "no points" from "no usable answer".
        QTest::newRow("empty Data") << QByteArray(R"({"Result":0,"Data":{}})") << false << 0;
        QTest::newRow("empty Cruise") << QByteArray(R"({"Result":0,"Data":{"Cruise":[]}})") << true << 0;
        // The second point has a preset number alone; its missing Dwell has to read as 0 and must
        // not make the point or the whole answer invalid.
        QTest::newRow("two points")
            << QByteArray(R"({"Result":0,"Data":{"Cruise":[{"PresetNo":3,"Dwell":10,"Speed":4},{"PresetNo":7}]}})") << true << 2;
        QTest::newRow("Result 2") << QByteArray(R"({"Result":2,"Data":{"Cruise":[{"PresetNo":3}]}})") << false << 0;
        // A Result that is present but not a number is a failure, even when its text is "0".
        // Leaving it out altogether, as in the next row, is accepted.
        QTest::newRow("Result as text") << QByteArray(R"({"Result":"0","Data":{"Cruise":[{"PresetNo":3}]}})") << false << 0;
        QTest::newRow("no Result") << QByteArray(R"({"Data":{"Cruise":[{"PresetNo":3}]}})") << true << 1;
    }

    void cruisePath()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, ok);
        QFETCH(int, points);
        QVERIFY(answerOnce(*m_ipc, "frmPTZCruise", answer));
        // What the caller's list held stays: points are appended behind it, and a
        // failure leaves it as it was.
        QList<CruisePoint> list{CruisePoint{99, 98, 97}};
        QCOMPARE(m_camera->getCruisePath(1, 2, list), ok);
        // One entry was there before, so the "two points" row ends with 3 entries and a failing
        // row with 1.
        QCOMPARE(list.size(), 1 + points);
        QCOMPARE(list[0].presetNo, 99);
        QCOMPARE(list[0].dwell, 98);
        QCOMPARE(list[0].speed, 97);
        if (points == 2) {
            QCOMPARE(list[1].presetNo, 3);
            QCOMPARE(list[1].dwell, 10);
            QCOMPARE(list[1].speed, 4);
            QCOMPARE(list[2].presetNo, 7);
            QCOMPARE(list[2].dwell, 0);
        }
        QCOMPARE(lastBody(*m_ipc, "frmPTZCruise"),
                 (QJsonObject{{"Type", 0}, {"Dev", 1}, {"Ch", 1}, {"Data", QJsonObject{{"CruisePath", 2}}}}));
    }

    void cruiseRoundTrip()
    {
        // The simulator keeps paths between tests, so the path is emptied first; otherwise points
        // left from elsewhere would change the final count.
        QVERIFY(m_camera->clearCruisePath(1, 3));
        QVERIFY(m_camera->addCruisePoint(1, 3, 1, 5, 20, 3));
        QVERIFY(m_camera->addCruisePoint(1, 3, 2, 6, 30, 2));
        // Points are numbered from 1 in the order they were added. Deleting number 1 removes
        // preset 5 and leaves preset 6, which is what the list must hold.
        QVERIFY(m_camera->deleteCruisePoint(1, 3, 1));
        QList<CruisePoint> list;
        QVERIFY(m_camera->getCruisePath(1, 3, list));
        QCOMPARE(list.size(), 1);
        QCOMPARE(list[0].presetNo, 6);
    }

    // ---- stream addresses ----

    void realtimeUrl()
    {
        // The channel travels in Data as Channel while the outer Ch stays 1, unlike the PTZ
        // requests, where Ch is the channel. User name and password are returned beside the
        // address and are not written into it.
        const RtspUrlInfo r = m_recorder->getRealtimeRtspUrl(3, 1);
        QCOMPARE(r.url, QStringLiteral("rtsp://%1:554/live/ch3/1").arg(m_nvr->address()));
        QCOMPARE(r.userName, QString("admin"));
        QCOMPARE(r.password, QString("admin123"));
        // Live streams need no time correction; a value other than 0 can come from playback
        // addresses.
        QCOMPARE(r.timeCorrection, 0);
        QCOMPARE(lastBody(*m_nvr, kRtsp),
                 (QJsonObject{{"Type", 0}, {"Dev", 1}, {"Ch", 1},
                              {"Data", QJsonObject{{"Channel", 3}, {"StreamType", 1}, {"Ip", m_nvr->address()}}}}));
    }

    void talkUrl_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("sent");
        // For the camera the talk channel is sent as 0 although the caller says 1. The recorder
        // gets the caller's number as it is, including 0, which the live and playback calls would
        // refuse.
        QTest::newRow("camera channel 1 goes as 0") << "ipc" << 1 << 0;
        QTest::newRow("recorder channel 2") << "nvr" << 2 << 2;
        QTest::newRow("recorder channel 0 unchecked") << "nvr" << 0 << 0;
    }

    void talkUrl()
    {
        QFETCH(QString, which);
        QFETCH(int, channel);
        QFETCH(int, sent);
        DeviceSim &sim = simOf(which);
        const RtspUrlInfo r = deviceOf(which)->getTalkRtspUrl(channel);
        QCOMPARE(r.url, QStringLiteral("rtsp://%1:554/talk/ch%2").arg(sim.address()).arg(sent));
        QCOMPARE(lastBody(sim, kRtsp),
                 (QJsonObject{{"Type", 1}, {"Dev", 1}, {"Ch", 1},
                              {"Data", QJsonObject{{"Channel", sent}, {"AudioType", 1}, {"Ip", sim.address()}}}}));
    }

    // An address is opened with the device's password: only one on the device itself is
    // taken. "%1" stands for the device's address, "%2" for another address on loopback.
    void urlAnswers_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("user");
        // Building the answer through QJsonDocument escapes special characters. The row with the
        // line feed needs this: a raw line feed inside a JSON string would fail in the parser and
        // never reach the address check.
        auto answering = [](const char *url) {
            return QJsonDocument(QJsonObject{{"Result", 0}, {"Data", QJsonObject{{"RtspUrl", url}}}}).toJson();
        };
        QTest::newRow("address") << answering("rtsp://%1/1") << "rtsp://%1/1" << "admin";
        // The \/ in these raw answers is JSON's escaped slash, so the expected address also shows
        // that the text is unescaped before it is checked and returned.
        QTest::newRow("no Result") << QByteArray(R"({"Data":{"RtspUrl":"rtsp:\/\/%1\/2"}})") << "rtsp://%1/2" << "admin";
        // Result is judged before the address: a refusal wins even when a usable address comes
        // with it.
        QTest::newRow("Result 1 with address") << QByteArray(R"({"Result":1,"Data":{"RtspUrl":"rtsp:\/\/%1\/3"}})") << ""
                                               << "";
        QTest::newRow("no address") << QByteArray(R"({"Result":0,"Data":{}})") << "" << "";
        QTest::newRow("not JSON") << QByteArray("rtsp://%1/4") << "" << "";
        // Only the host is tied to the device. Port and path may be whatever the device names,
        // since streams need not be served from the usual port.
        QTest::newRow("another port and path") << answering("rtsp://%1:8554/elsewhere") << "rtsp://%1:8554/elsewhere"
                                               << "admin";
        // The scheme is compared without regard to case, but the address is handed on exactly as
        // the device spelled it.
        QTest::newRow("scheme in capitals") << answering("RTSP://%1/5") << "RTSP://%1/5" << "admin";
        QTest::newRow("another host") << answering("rtsp://192.0.2.99:8554/elsewhere") << "" << "";
        // An IPv6 address is another address, even one that embeds the device's own.
        QTest::newRow("IPv4-compatible IPv6 of the device") << answering("rtsp://[::%1]/1") << "" << "";
        QTest::newRow("IPv4-mapped IPv6 of the device") << answering("rtsp://[::ffff:%1]/1") << "" << "";
        QTest::newRow("IPv6 loopback") << answering("rtsp://[::1]/1") << "" << "";
        QTest::newRow("the device's address in hexadecimal IPv6") << answering("rtsp://[::7f00:1]/1") << "" << "";
        QTest::newRow("loopback, the device elsewhere") << answering("rtsp://%2:22/live/ch1/0") << "" << "";
        QTest::newRow("credentials for another host") << answering("rtsp://user:pw@evil.example/x") << "" << "";
        // Even on the device's own host, an address that already carries a user name and password
        // is refused.
        QTest::newRow("credentials for the device") << answering("rtsp://user:pw@%1/x") << "" << "";
        QTest::newRow("a host name") << answering("rtsp://evil.example/x") << "" << "";
        QTest::newRow("not RTSP") << answering("http://%1/x") << "" << "";
        // RTSP is a text protocol in which a line feed ends a line, so an address holding one is
        // not taken.
        QTest::newRow("a line feed in the path") << answering("rtsp://%1/x\nEvil: 1") << "" << "";
    }

    void urlAnswers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, url);
        QFETCH(QString, user);
        const QString own = m_ipc->address();
        // Picks a loopback address that differs from the simulator's own, whichever that is. The
        // row using "%2" thus names another host even though both addresses are local.
        const QString other = own == "127.0.0.1" ? "127.0.0.2" : "127.0.0.1";
        QVERIFY(answerOnce(*m_ipc, kRtsp, answer.replace("%1", own.toUtf8()).replace("%2", other.toUtf8())));
        const RtspUrlInfo r = m_camera->getRealtimeRtspUrl(1, 0);
        QCOMPARE(r.url, QString(url).replace("%1", own));
        QCOMPARE(r.userName, user);
        // The credentials accompany an accepted address. When the address is refused, user name
        // and password stay empty as well.
        QCOMPARE(r.password, user.isEmpty() ? QString() : QString("admin123"));
    }

    void playbackUrl_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<bool>("fsSupport");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("correction");
        // 1709647629 is 2024-03-05 14:07:09 UTC.
        QTest::newRow("recorder shifted") << "nvr" << false << 28800 << "20240305220709" << -28800;
        // An offset of 28800 seconds is 8 hours, so 14:07:09 is sent as 22:07:09. The correction
        // is the negated offset, which takes the caller from device time back to real time.
        QTest::newRow("camera shifted") << "ipc" << false << 28800 << "20240305220709" << -28800;
        // With MKV storage the camera is asked in unshifted time, so there is nothing to correct
        // even though the offset is still 28800.
        QTest::newRow("camera MKV unshifted") << "ipc" << true << 28800 << "20240305140709" << 0;
        // A negative offset moves the request back by one hour, to 13:07:09, and the correction
        // turns positive.
        QTest::newRow("camera negative offset") << "ipc" << false << -3600 << "20240305130709" << 3600;
    }

    void playbackUrl()
    {
        QFETCH(QString, which);
        QFETCH(bool, fsSupport);
        QFETCH(int, offset);
        QFETCH(QString, start);
        QFETCH(int, correction);
        auto device = deviceOf(which);
        setOffsets(which, fsSupport, offset);
        QCOMPARE(device->fsSupport(), fsSupport);
        QCOMPARE(device->timeOffset(), offset);
        const qint64 t = 1709647629;
        const RtspUrlInfo r = device->getPlaybackRtspUrl(1, t, t + 60, 0x3FFFFF, 0, 1);
        QVERIFY(!r.url.isEmpty());
        QCOMPARE(r.timeCorrection, correction);
        const QJsonObject body = lastBody(simOf(which), kRtsp);
        // Playback leaves out Dev, unlike the live and talk requests sent to the same form.
        QVERIFY(!body.contains("Dev"));
        QCOMPARE(body.value("Type").toInt(), 3);
        QCOMPARE(body.value("Ch").toInt(), 1);
        const QJsonObject data = body.value("Data").toObject();
        QCOMPARE(data.value("StartTime").toString(), start);
        // The end is expected 60 seconds after the start in the same notation, which shows that
        // both ends are shifted by the same amount.
        QCOMPARE(data.value("StopTime").toString(),
                 QDateTime::fromString(start, "yyyyMMddHHmmss").addSecs(60).toString("yyyyMMddHHmmss"));
        QCOMPARE(data.value("InquiryType").toInt(), 0x3FFFFF);
        QCOMPARE(data.value("IsAnd").toInt(), 0);
        QCOMPARE(data.value("StreamType").toInt(), 1);
        QCOMPARE(data.value("Channel").toInt(), 1);
    }

    void playbackTimesOrdered()
    {
        // A start after the end is refused locally; equal times are allowed. The log is checked
        // between the two calls because the second one does send a request.
        QVERIFY(m_camera->getPlaybackRtspUrl(1, 101, 100, 0, 0, 0).url.isEmpty());
        QVERIFY(m_ipc->requestLog().isEmpty());
        QVERIFY(!m_camera->getPlaybackRtspUrl(1, 100, 100, 0, 0, 0).url.isEmpty());
    }

    // Whatever the device code writes to the log, nothing of a request or an answer goes
    // with it (a device's JSON may hold passwords and other secrets): only what failed.
    void deviceJsonNeverLogged()
    {
        g_logged.clear();
        const QtMessageHandler previous = qInstallMessageHandler(collectMessage);
        m_camera->getPlaybackRtspUrl(1, 100, 200, 0, 0, 0);
        // Two kinds of failure are provoked, a refusing Result and an answer that is not JSON,
        // since each could tempt the code to print what it received. The second one carries a
        // marker, k3y, that can be searched for.
        QVERIFY(answerOnce(*m_ipc, "GetProgress", R"({"Result":4})"));
        m_camera->getUpgradeProgress();
        QVERIFY(answerOnce(*m_ipc, "GetProgress", R"(not an answer {"Secret":"k3y"})"));
        m_camera->getUpgradeProgress();
        m_camera->sendCommand("frmDevicePara", R"({"Type":0,"Dev":1,"Ch":1,"Data":{}})");
        // A failed login is included for its password. Its result is ignored, as this test looks
        // at nothing but the log.
        LoginParam wrong = loginParam(*m_ipc);
        wrong.passWord = "not-the-password";
        DeviceR6H::login(wrong);
        qInstallMessageHandler(previous);
        // Without this check an empty list would let the loop below pass without having examined
        // anything.
        QVERIFY(!g_logged.isEmpty()); // the progress failures are logged
        for (const QString &line : qAsConst(g_logged)) {
            QVERIFY2(!line.contains("admin123") && !line.contains("not-the-password"), qPrintable(line));
            // The brace catches JSON printed as text, and the class name catches an object
            // streamed to qDebug, which prints it as QJsonObject(...).
            QVERIFY2(!line.contains('{') && !line.contains("QJsonObject") && !line.contains("k3y"), qPrintable(line));
        }
    }

    void playbackFailureHasNoCorrection()
    {
        // With this offset a successful playback request would return -3600, so the 0 below shows
        // that a failure does not carry the correction along.
        setOffsets("nvr", false, 3600);
        QVERIFY(answerOnce(*m_nvr, kRtsp, R"({"Result":1})"));
        const RtspUrlInfo r = m_recorder->getPlaybackRtspUrl(1, 0, 10, 0, 0, 0);
        QVERIFY(r.url.isEmpty());
        QCOMPARE(r.timeCorrection, 0);
    }

    // ---- record search ----

    void recordSearch_data()
    {
        // The text the storage check answers with; an empty one makes the check itself fail with
        // HTTP status 500.
        QTest::addColumn<QString>("fs");
        QTest::addColumn<int>("offset");
        QTest::addColumn<qint64>("sentBegin");
        QTest::addColumn<QList<int>>("first"); // type, start, end of the first record
        // The search range is moved into device time and the records are moved back: 0 is sent as
        // 3600, and a record from 3610 to 3620 is returned as 10 to 20.
        QTest::newRow("shifted") << "EXT4" << 3600 << qint64(3600) << QList<int>{1, 10, 20};
        QTest::newRow("MKV unshifted") << "MKV" << 3600 << qint64(0) << QList<int>{1, 3610, 3620};
        // When the storage check fails, the search still runs and shifts the times as it does for
        // storage other than MKV.
        QTest::newRow("check fails: shifted") << "" << 3600 << qint64(3600) << QList<int>{1, 10, 20};
    }

    void recordSearch()
    {
        QFETCH(QString, fs);
        QFETCH(int, offset);
        QFETCH(qint64, sentBegin);
        QFETCH(QList<int>, first);
        // The re-login teaches the device that its storage is not MKV. The "MKV unshifted" row
        // then answers the search's own check differently, so it passes only if the search asks
        // again instead of using the value from the login.
        setOffsets("nvr", false, offset);
        if (fs.isEmpty())
            QVERIFY(m_nvr->setFault("frmGetHDFSInfo", QJsonObject{{"status", 500}, {"count", 1}}));
        else
            QVERIFY(answerOnce(*m_nvr, "frmGetHDFSInfo", QStringLiteral(R"({"Result":0,"Data":{"FsSupport":"%1"}})").arg(fs).toUtf8()));
        // Two result groups are joined into one list. [4,100] is too short and is skipped,
        // [2,100,200,7] is taken without its fourth element, and [8,"x",5] is taken with a start
        // of 0. That leaves three records.
        QVERIFY(answerOnce(*m_nvr, "frmVideoRecordsQuery",
                           R"({"Result":0,"Data":{"SearchResults":[{"Records":[[1,3610,3620],[4,100],[2,100,200,7]]},{"Records":[[8,"x",5]]}]}})"));
        QList<OrvexClient_SearchRecord_Param> records;
        records.append(OrvexClient_SearchRecord_Param{9, 9, 9}); // not cleared
        QVERIFY(m_recorder->queryRecords(2, 0, 100, 0x3FFFFF, 0, records));
        // The entry put in beforehand plus the three usable records.
        QCOMPARE(records.size(), 4);
        QCOMPARE(records[1].recordType, first[0]);
        QCOMPARE(records[1].startTime, first[1]);
        QCOMPARE(records[1].endTime, first[2]);
        // In the MKV row sentBegin is 0 and nothing is shifted; in the other rows the shift is
        // 3600. This works because every row searches from 0.
        const int shift = sentBegin ? offset : 0;
        QCOMPARE(records[2].recordType, 2);
        QCOMPARE(records[2].startTime, 100 - shift);
        QCOMPARE(records[3].recordType, 8);
        // The shift applies after the conversion, so the unreadable start becomes -3600 in the
        // shifted rows and 0 in the MKV row.
        QCOMPARE(records[3].startTime, 0 - shift); // not a number reads as 0
        QCOMPARE(m_nvr->requestsFor("frmGetHDFSInfo").size(), 1);
        QCOMPARE(lastBody(*m_nvr, "frmVideoRecordsQuery"),
                 (QJsonObject{{"Type", 0}, {"Dev", 1}, {"Ch", 1},
                              {"Data", QJsonObject{{"Channels", QJsonArray{2}}, {"QueryType", 0x3FFFFF},
                                                   {"BeginDateTime", double(sentBegin)},
                                                   {"EndDateTime", double(sentBegin + 100)},
                                                   {"QueryCondition", 0}}}}));
    }

    void recordSearchAnswers_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("ok");
        // Missing SearchResults mean that nothing was found, which is a success. The cruise path
        // differs here: it treats a missing list as a failure.
        QTest::newRow("no SearchResults") << QByteArray(R"({"Result":0,"Data":{}})") << true;
        QTest::newRow("Result 1") << QByteArray(R"({"Result":1,"Data":{"SearchResults":[{"Records":[[1,2,3]]}]}})") << false;
        QTest::newRow("not JSON") << QByteArray("x") << false;
    }

    void recordSearchAnswers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, ok);
        QVERIFY(answerOnce(*m_nvr, "frmVideoRecordsQuery", answer));
        QList<OrvexClient_SearchRecord_Param> records;
        // Start and end are equal, which is accepted, so the result depends on the answer alone.
        QCOMPARE(m_recorder->queryRecords(1, 5, 5, 1, 0, records), ok);
        QVERIFY(records.isEmpty());
    }

    void recordSearchFromStore()
    {
        // Earlier tests leave the recorder with an offset of 3600. It is set to 0 so that the
        // stored start of 1000 comes back unchanged.
        setOffsets("nvr", false, 0);
        QVERIFY(m_nvr->setStore("frmVideoRecordsQuery", QJsonObject{{"Records", QJsonArray{QJsonArray{1, 1000, 2000}}}}, 4));
        QList<OrvexClient_SearchRecord_Param> records;
        QVERIFY(m_recorder->queryRecords(4, 0, 5000, 0x3FFFFF, 0, records));
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].startTime, 1000);
        // A range that ends before it starts is refused, as with playback.
        QVERIFY(!m_recorder->queryRecords(4, 11, 10, 1, 0, records));
    }

    // ---- clock and channel name ----

    void syncTime_data()
    {
        QTest::addColumn<int>("maxDrift");
        QTest::addColumn<int>("deviceAhead"); // seconds
        QTest::addColumn<int>("queries");
        QTest::addColumn<int>("sets");
        // A limit of 0 switches the check off: the clock is set without asking the device for its
        // time first.
        QTest::newRow("unconditional") << 0 << 100 << 0 << 1;
        // The limit is inclusive. Five seconds of drift against a limit of 5 leave the clock
        // alone, while six seconds in either direction set it.
        QTest::newRow("within drift") << 5 << 5 << 1 << 0;
        QTest::newRow("ahead") << 5 << 6 << 1 << 1;
        QTest::newRow("behind") << 5 << -6 << 1 << 1;
    }

    void syncTime()
    {
        QFETCH(int, maxDrift);
        QFETCH(int, deviceAhead);
        QFETCH(int, queries);
        QFETCH(int, sets);
        // The local time is held at a known moment. With a running clock a second could pass
        // between preparing the device and comparing, and 5 seconds of drift could turn into
        // another value.
        ScopedFakeClock clock(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
        const QDateTime deviceTime = clock->now().addSecs(deviceAhead);
        const QJsonArray fixed{deviceTime.date().year(), deviceTime.date().month(), deviceTime.date().day(),
                               deviceTime.time().hour(), deviceTime.time().minute(), deviceTime.time().second()};
        QVERIFY(m_ipc->setStore("frmDeviceTimeCtrl", QJsonObject{{"FixedTime", fixed}}));
        QVERIFY(m_camera->syncTime(maxDrift));
        const QList<QJsonObject> bodies = DeviceTest::bodies(*m_ipc, "frmDeviceTimeCtrl");
        int q = 0, s = 0;
        // The conditional expression yields one of the two counters itself, which is then
        // incremented: Type 0 counts as a query, anything else as a set.
        for (const QJsonObject &b : bodies)
            (b.value("Type").toInt() == 0 ? q : s)++;
        QCOMPARE(q, queries);
        QCOMPARE(s, sets);
        if (sets) {
            QCOMPARE(bodies.last(),
                     (QJsonObject{{"Type", 1}, {"Dev", 1}, {"Ch", 1},
                                  {"Data", QJsonObject{{"Time", QJsonArray{2024, 3, 5, 14, 7, 9}}}}}));
            // The simulator's stored time is now the local one, so the set took effect there and
            // was not merely sent.
            QCOMPARE(m_ipc->store("frmDeviceTimeCtrl").value("FixedTime").toArray(), (QJsonArray{2024, 3, 5, 14, 7, 9}));
        }
    }

    // A device clock that is no valid date and time is out of any limit: it is set.
    void syncTimeInvalidDeviceClock()
    {
        ScopedFakeClock clock(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
        // Six elements arrive, but there is no 30 February and no 25:61. The shape is right and
        // the content is not, which separates this from the failures further down, where nothing
        // is set.
        QVERIFY(answerOnce(*m_ipc, "frmDeviceTimeCtrl", R"({"Result":0,"Data":{"Time":[2024,2,30,25,61,0]}})"));
        QVERIFY(m_camera->syncTime(300));
        const QList<QJsonObject> bodies = DeviceTest::bodies(*m_ipc, "frmDeviceTimeCtrl");
        // One query and one set. The generous limit of 300 seconds makes no difference, as there
        // is no valid time to measure a drift from.
        QCOMPARE(bodies.size(), 2);
        QCOMPARE(bodies.last().value("Type").toInt(), 1);
        QCOMPARE(bodies.last().value("Data").toObject().value("Time").toArray(), (QJsonArray{2024, 3, 5, 14, 7, 9}));
    }

    void syncTimeFailures_data()
    {
        QTest::addColumn<QByteArray>("query");
        // One element is missing, so the answer cannot be read as a time. Taken at face value, the
        // year 2020 would be far outside the limit and cause a set, so the single request expected
        // below shows that the call gave up after the query.
        QTest::newRow("five elements") << QByteArray(R"({"Result":0,"Data":{"Time":[2020,1,1,0,0]}})");
        QTest::newRow("query Result 1") << QByteArray(R"({"Result":1,"Data":{"Time":[2020,1,1,0,0,0]}})");
        QTest::newRow("not JSON") << QByteArray("2020-01-01");
    }

    void syncTimeFailures()
    {
        QFETCH(QByteArray, query);
        ScopedFakeClock clock;
        QVERIFY(answerOnce(*m_ipc, "frmDeviceTimeCtrl", query));
        QVERIFY(!m_camera->syncTime(5));
        QCOMPARE(m_ipc->requestsFor("frmDeviceTimeCtrl").size(), 1); // no attempt to set
    }

    // A device that refuses the new time: the answer to the set decides, in both modes.
    void syncTimeSetRefused_data()
    {
        QTest::addColumn<int>("maxDrift");
        QTest::addColumn<QList<QByteArray>>("answers");
        const QByteArray refused(R"({"Result":3})");
        // One scripted answer per expected request: without a limit the set is the first request,
        // with a limit a query comes before it.
        QTest::newRow("unconditional") << 0 << QList<QByteArray>{refused};
        QTest::newRow("checking") << 5 << QList<QByteArray>{R"({"Result":0,"Data":{"Time":[2020,1,1,0,0,0]}})", refused};
    }

    void syncTimeSetRefused()
    {
        QFETCH(int, maxDrift);
        QFETCH(QList<QByteArray>, answers);
        ScopedFakeClock clock;
        // A scripted device: the simulator cannot answer a query and the set after it apart.
        ScriptedHttpServer server;
        // The answers are queued before the device sends anything and are served in this order, so
        // the refusal has to be the last one.
        for (const QByteArray &answer : answers) {
            ScriptedHttpServer::Response r;
            r.body = answer;
            server.enqueue(r);
        }
        DeviceR6H device;
        DeviceInfo info;
        info.ip = "127.0.0.1";
        info.port = server.port();
        device.setDeviceInfo(info);
        QVERIFY(!device.syncTime(maxDrift));
        const auto requests = server.requests();
        // Equal numbers show that the refused set was not repeated and, in the checking mode, that
        // the query did come first.
        QCOMPARE(requests.size(), answers.size());
        const QJsonObject set = QJsonDocument::fromJson(requests.last().body).object();
        QCOMPARE(requests.last().path, QByteArray("/digest/frmDeviceTimeCtrl"));
        QCOMPARE(set.value("Type").toInt(), 1);
        // The date and time a ScopedFakeClock starts with when it is given none.
        QCOMPARE(set.value("Data").toObject().value("Time").toArray(), (QJsonArray{2024, 3, 5, 14, 7, 9}));
    }

    void setChannelName_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("channel");
        QTest::addColumn<bool>("ok");
        // Renaming is open to the recorder with 8 channels but not to the camera or to a recorder
        // with 4. Where it is open, the channel has to lie between 1 and the channel count.
        QTest::newRow("camera refused") << "ipc" << 1 << 1 << false;
        QTest::newRow("4-channel recorder refused") << "nvr" << 4 << 1 << false;
        QTest::newRow("8-channel recorder, channel 8") << "nvr" << 8 << 8 << true;
        QTest::newRow("8-channel recorder, channel 9") << "nvr" << 8 << 9 << false;
        QTest::newRow("8-channel recorder, channel 0") << "nvr" << 8 << 0 << false;
    }

    void setChannelName()
    {
        QFETCH(QString, which);
        QFETCH(int, channels);
        QFETCH(int, channel);
        QFETCH(bool, ok);
        auto device = deviceOf(which);
        // The info is a copy, so changing the channel count has no effect until it is written
        // back. This lets one recorder stand in for models of different sizes.
        DeviceInfo info = device->deviceInfo();
        const DeviceInfo saved = info;
        info.channelCount = channels;
        device->setDeviceInfo(info);
        const bool result = device->setChannelName(channel, QStringLiteral("Hall"));
        // Put back before any comparison, because a failing one returns at once and would leave
        // the shared device with the wrong channel count.
        device->setDeviceInfo(saved);
        QCOMPARE(result, ok);
        DeviceSim &sim = simOf(which);
        // A refusal is decided locally and sends nothing.
        QCOMPARE(sim.requestsFor("frmDeviceChannelName").size(), ok ? 1 : 0);
        if (ok) {
            QCOMPARE(lastBody(sim, "frmDeviceChannelName"),
                     (QJsonObject{{"Type", 1}, {"Dev", 1}, {"Ch", channel},
                                  {"Data", QJsonObject{{"DeviceChannel", QJsonObject{{"DeviceChanName", "Hall"}, {"Enable", 1}}}}}}));
            // The client's own record is not renamed by this.
            QCOMPARE(device->deviceInfo().channels.value(channel - 1).chName, saved.channels.value(channel - 1).chName);
        }
    }
};

// Provides main with an application object and runs the private slots. The .moc file is included
// after it because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestDeviceCommands)
#include "tst_devicecommands.moc"
