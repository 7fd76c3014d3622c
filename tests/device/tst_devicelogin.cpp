// Login, the echo tokens, the information queries and the parameter poll of a LAN
// device, against the device simulator.
#include "ClientDb.h"
#include "DeviceHttpClient.h"
#include "DeviceMetaTypes.h"
#include "DevicePollQueue.h"
#include "DeviceTestHelpers.h"
#include "FakeClock.h"
#include "PeerText.h"
#include "TempProgramDir.h"

#include <QtTest>

using namespace DeviceTest;

// Logs DeviceR6H in against a simulated LAN device and compares what the client keeps with what
// the device sent. Qt Test runs the private slots in turn, and a slot ending in _data supplies the
// rows for the test it is named after. A typical test starts a simulator, plants a fault or a
// canned answer, logs in or polls, then reads the device record and the simulator's request log.
// Order matters: an answer planted before the login is used up by the login, one planted after it
// reaches the next query of that form. The poll queue outlives a test, so it is drained after each
// one.
class TestDeviceLogin : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and each data row, failed ones included. A
    // successful login leaves its device in the poll queue; left there, it would break
    // loginFailures(), which expects an empty queue, and fromSearchResultGoesFirst(), which
    // compares the front entry.
    void cleanup()
    {
        while (takeFromPollQueue()) {
        }
    }

    // Needs no simulator: it pins what a device holds before an answer has reached it, and that
    // the record is exchanged by value through deviceInfo() and setDeviceInfo().
    void modelDefaults()
    {
        DeviceR6H device;
        const DeviceInfo info = device.deviceInfo();
        QVERIFY(info.serialNumber.isEmpty());
        QVERIFY(device.protocolType().isEmpty());
        // The camera logs in with type 3 as well, so it is the recorder's 2 in loginBuildsDevice()
        // that shows the type really comes from the device.
        QCOMPARE(info.deviceType, 3);
        QVERIFY(!device.isOnline());
        QVERIFY(!device.isRemoved());
        QCOMPARE(device.userValue(), 0);

        DeviceInfo copy = device.deviceInfo();
        copy.serialNumber = "changed";
        QVERIFY(device.serialNumber().isEmpty()); // a copy, not a view
        device.setDeviceInfo(copy);
        QCOMPARE(device.serialNumber(), QString("changed"));

        // Two writes with different values show that the second replaces the first: 9 is expected,
        // not 7 and not a sum of 16.
        device.setUserValue(7);
        device.setUserValue(9);
        QCOMPARE(device.userValue(), 9);
        device.setRemoved();
        QVERIFY(device.isRemoved());
    }

    // A queued signal copies its arguments through Qt's meta type system, which must know the type
    // by name; an unregistered type makes the queued connection fail at run time, not at compile
    // time. Both the list and its element are looked up under the exact spelling used here.
    void recordListTravelsQueued()
    {
        registerDeviceMetaTypes();
        QVERIFY(QMetaType::type("QList<OrvexClient_SearchRecord_Param>") != QMetaType::UnknownType);
        QVERIFY(QMetaType::type("OrvexClient_SearchRecord_Param") != QMetaType::UnknownType);
    }

    // The columns are fetched by name and type in loginBuildsDevice(), so a renamed column or a
    // changed type must be altered in both places. The two rows differ in type, channel count and
    // alarm counts, which makes a value taken from the wrong profile visible.
    void loginBuildsDevice_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("alarmIn");
        QTest::addColumn<int>("alarmOut");
        QTest::newRow("camera") << "ipc" << "IPC20240305A1B2" << 1 << 3 << 1 << 1;
        QTest::newRow("recorder") << "nvr" << "NVR20240305C3D4" << 8 << 2 << 4 << 2;
    }

    // Checks the whole result of one login: the record, the queue entry and the requests sent. It
    // calls DeviceR6H::login() directly rather than the login() helper, because it also needs the
    // parameter object afterwards.
    void loginBuildsDevice()
    {
        QFETCH(QString, profile);
        QFETCH(QString, serial);
        QFETCH(int, channels);
        QFETCH(int, type);
        QFETCH(int, alarmIn);
        QFETCH(int, alarmOut);
        auto sim = startSim(profile);
        QVERIFY(sim);
        LoginParam param = loginParam(*sim);
        auto device = DeviceR6H::login(param);
        QVERIFY(device);
        // The login writes the serial number back into the caller's parameters, besides storing it
        // in the device record checked below.
        QCOMPARE(param.serialNumber, serial);

        const DeviceInfo info = device->deviceInfo();
        QCOMPARE(info.serialNumber, serial);
        QCOMPARE(info.protocolType, QString("R6H"));
        QCOMPARE(info.deviceName, QString("Door"));
        QCOMPARE(info.ip, sim->address());
        QCOMPARE(info.port, int(sim->httpPort()));
        QCOMPARE(info.userName, QString("admin"));
        QCOMPARE(info.channelCount, channels);
        QCOMPARE(info.deviceType, type);
        QCOMPARE(info.alarmInCount, alarmIn);
        QCOMPARE(info.alarmOutCount, alarmOut);
        QCOMPARE(info.rtspPort, 554);
        QCOMPARE(info.rtmpPort, 1935);
        // The software version is read at login, not only at a later re-login.
        QVERIFY(!info.softwareVersion.isEmpty());
        // Compared with the simulator's own store instead of a literal, so the profile's version
        // can change without touching this test.
        QCOMPARE(info.softwareVersion, sim->store("frmDevicePara").value("SoftwareVersion").toString());
        QVERIFY(info.isOnline);
        QCOMPARE(info.channels.size(), channels);
        // Numbered from 1, named as the device reports them.
        for (int i = 0; i < channels; ++i) {
            // List index and channel number differ by one: channels[0] is channel 1, and the
            // recorder's channels[7] is channel 8.
            QCOMPARE(info.channels[i].chNo, i + 1);
            QCOMPARE(info.channels[i].chName, QStringLiteral("%1 %2").arg(type == 3 ? "Camera" : "Channel").arg(i + 1));
        }
        // Queued for polling, at the end.
        QCOMPARE(pollQueueSnapshot().last().get(), static_cast<DeviceBase *>(device.get()));
        // The camera's storage format was asked, the recorder's not.
        QCOMPARE(sim->requestsFor("frmGetHDFSInfo").size(), type == 3 ? 1 : 0);
        // The time zone is read once during login for both kinds of device, which is why
        // timeZone() can expect an offset of 3600 before it sends a query itself.
        QCOMPARE(sim->requestsFor("frmNetNtpPara").size(), 1);
        QCOMPARE(device->fsSupport(), type == 3); // the camera stores MKV
    }

    // Uses an answer that holds just a channel count and a serial number, to show where the
    // remaining fields come from when the login answer leaves them out.
    void loginAnswerFields()
    {
        auto sim = startSim();
        QVERIFY(sim);
        // The canned text replaces the simulator's whole login answer, so fields not written here
        // are really absent. It has to be planted before the login that consumes it.
        QVERIFY(answerOnce(*sim, "frmUserLogin", R"({"Result":0,"Data":{"ChanNum":4,"SerialNumber":"abc"}})"));
        QVERIFY(sim->setFault("frmGetPreviewInfo", QJsonObject{{"status", 500}})); // keep the default names
        LoginParam param = loginParam(*sim, QString());
        auto device = DeviceR6H::login(param);
        QVERIFY(device);
        const DeviceInfo info = device->deviceInfo();
        QCOMPARE(info.serialNumber, QString("abc"));
        QCOMPARE(param.serialNumber, QString("abc"));
        // The login answer names no type; the device's parameters, read at login, do.
        QCOMPARE(info.deviceType, 3);
        QCOMPARE(info.channelCount, 4);
        QCOMPARE(info.channels.size(), 4);
        // With the name query failing, the names built from the channel numbers remain: CH1 for
        // index 0 up to CH4 for index 3.
        QCOMPARE(info.channels[0].chName, QString("CH1"));
        QCOMPARE(info.channels[3].chName, QString("CH4"));
        QCOMPARE(info.deviceName, sim->address()); // no name given: named after the address
    }

    // Each row breaks the login at a different level: the HTTP status, the device's own result
    // code, the JSON text, the transfer, the connection and the credentials. An empty fault object
    // means the simulator answers normally.
    void loginFailures_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("password");
        QTest::newRow("status 500 with JSON body") << QJsonObject{{"status", 500}} << "admin123";
        // The HTTP exchange succeeds here and only the code inside the JSON says no, so checking
        // the status alone would let this login through.
        QTest::newRow("Result 5") << QJsonObject{{"result", 5}} << "admin123";
        QTest::newRow("not JSON") << QJsonObject{{"body", "<html>"}} << "admin123";
        QTest::newRow("truncated") << QJsonObject{{"truncate", true}} << "admin123";
        QTest::newRow("connection dropped") << QJsonObject{{"drop", true}} << "admin123";
        QTest::newRow("wrong password") << QJsonObject() << "wrong";
    }

    // Whatever the reason, a failed login must return no device and leave no trace in the
    // parameters or the poll queue.
    void loginFailures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(QString, password);
        auto sim = startSim();
        QVERIFY(sim);
        if (!fault.isEmpty())
            QVERIFY(sim->setFault("frmUserLogin", fault));
        LoginParam param = loginParam(*sim);
        param.passWord = password;
        QVERIFY(!DeviceR6H::login(param));
        // A caller that reads the serial number back after a failure must not find one, since it
        // could not tell it from that of a device that logged in.
        QVERIFY(param.serialNumber.isEmpty());
        // Holds only because cleanup() emptied the queue after the previous row; a device enters
        // it only once its login has succeeded.
        QVERIFY(pollQueueSnapshot().isEmpty());
    }

    // Answers no real device gives. Each is refused cleanly and quickly, and nothing is
    // built from it: no channel list, no time offset, no echoed header, no serial, name,
    // port or version a page, the tree or the database would show.
    void hostileAnswers_data()
    {
        // The columns must be filled in this order by both lambdas below and by the rows written
        // out in full. A row uses either "answer", which replaces the body, or "data" and
        // "headers", which alter the device's own answer; empty values leave that part alone.
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("form");
        QTest::addColumn<QByteArray>("answer");   // empty: the device's own
        QTest::addColumn<QJsonObject>("data");    // put into the "Data" of the device's own answer
        QTest::addColumn<QJsonObject>("headers"); // added to that answer
        QTest::addColumn<bool>("staleNonces");    // every nonce the device hands out is stale
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("offset");
        // What the device record holds afterwards, of "serial", "channel 1", "version",
        // "rtspPort", "alarmIn" (only those named); "answered": the fault stays, and a
        // further read of the device's parameters reports this.
        QTest::addColumn<QVariantMap>("taken");
        const QString login = "frmUserLogin";
        const QString ntp = "frmNetNtpPara";
        const QString preview = "frmGetPreviewInfo";
        const QString para = "frmDevicePara";
        // Replaces the complete answer of one form with the given text. Used where the test is
        // about the shape of the JSON itself, such as a "Result" of the wrong type, or where
        // fields have to be missing.
        auto row = [&](const char *name, const QString &profile, const QString &form, const QByteArray &answer,
                       bool loggedIn, int channels = 0, int offset = 0) {
            QTest::newRow(name) << profile << form << answer << QJsonObject() << QJsonObject() << false << loggedIn
                                << channels << offset << QVariantMap();
        };
        // The camera's own answer with these values in its "Data".
        auto lie = [&](const char *name, const QString &form, const QJsonObject &data, bool loggedIn,
                       const QVariantMap &taken = QVariantMap()) {
            // An accepted row expects the camera's own 1 channel and 3600 seconds. For a refused
            // row the zeros are placeholders, since hostileAnswers() returns before it compares
            // channels and offset.
            QTest::newRow(name) << "ipc" << form << QByteArray() << data << QJsonObject() << false << loggedIn
                                << (loggedIn ? 1 : 0) << (loggedIn ? 3600 : 0) << taken;
        };
        // Builds the nesting the device uses: "Channels" is an array of channels, each itself an
        // array whose first element is the name.
        auto names = [](const QString &name) {
            return QJsonObject{{"Channels", QJsonArray{QJsonArray{name}}}};
        };
        const QString serial = "IPC20240305A1B2";
        const QString mb(1024 * 1024, 'A');
        lie("serial with ../", login, {{"SerialNumber", "../../etc"}}, false);
        lie("serial with CR LF", login, {{"SerialNumber", "IPC1\r\nIPC2"}}, false);
        // The NUL is added as a QChar because a C string literal would end there. The result is
        // six characters long, so code that stops at the NUL would see a plausible "IPC1".
        lie("serial with NUL", login, {{"SerialNumber", QString("IPC1") + QChar(0) + "x"}}, false);
        // U+202E makes the text after it display from right to left, so what a user reads would
        // differ from what is stored.
        lie("serial with a direction override", login, {{"SerialNumber", QString("IPC1") + QChar(0x202E) + "2"}},
            false);
        lie("serial of 4 MB", login, {{"SerialNumber", mb.repeated(4)}}, false);
        // This row and the next pin the limit from both sides: 65 characters are refused and 64
        // are accepted.
        lie("serial of 65 characters", login, {{"SerialNumber", QString(65, 'A')}}, false);
        lie("serial of 64 characters", login, {{"SerialNumber", QString(64, 'A')}}, true,
            {{"serial", QString(64, 'A')}});
        // A serial sent as a number is taken as its text, as names and versions are;
        // only a whole number below 2^53 is sure to be the one the device sent.
        lie("serial as a number", login, {{"SerialNumber", 12345}}, true, {{"serial", "12345"}});
        lie("serial as a number 2^53-1", login, {{"SerialNumber", 9007199254740991.0}}, true,
            {{"serial", "9007199254740991"}});
        // From 2^53 on, a double no longer holds each whole number: 9007199254740993 is read as
        // 9007199254740992. Two different serial numbers could become the same text, so the last
        // one accepted is 9007199254740991.
        lie("serial as a number 2^53", login, {{"SerialNumber", 9007199254740992.0}}, false);
        lie("serial as a fraction", login, {{"SerialNumber", 12.5}}, false);
        lie("serial as a negative number", login, {{"SerialNumber", -12345}}, false);
        lie("serial as true", login, {{"SerialNumber", true}}, false);
        lie("serial as null", login, {{"SerialNumber", QJsonValue()}}, false);
        lie("RTSP port 99999999", login, {{"RTSPPort", 99999999}}, false);
        // Ports are held to 16 bits, with 65535 accepted in the next row. A bad port refuses the
        // whole login, unlike a bad channel name or version, which costs only that value.
        lie("RTSP port 65536", login, {{"RTSPPort", 65536}}, false);
        lie("RTSP port 65535", login, {{"RTSPPort", 65535}}, true, {{"rtspPort", 65535}, {"serial", serial}});
        lie("RTMP port -5", login, {{"RTMPPort", -5}}, false);
        lie("alarm inputs 2^31-1", login, {{"AlarmInPortNum", 2147483647}}, false);
        lie("alarm outputs -1", login, {{"AlarmOutPortNum", -1}}, false);
        // The values follow the constant but the row names spell out 65 and 64, so a change of
        // kMaxAlarmPorts needs new names here too.
        lie("alarm inputs 65", login, {{"AlarmInPortNum", DeviceR6H::kMaxAlarmPorts + 1}}, false);
        lie("alarm inputs 64", login, {{"AlarmInPortNum", DeviceR6H::kMaxAlarmPorts}}, true,
            {{"alarmIn", DeviceR6H::kMaxAlarmPorts}});
        // A channel name or version no device gives leaves what the record had.
        lie("channel name with an escape sequence", preview, names("Gate\x1b]0;owned\x07"), true, {{"channel 1", "CH1"}});
        lie("channel name of 4 MB", preview, names(mb.repeated(4)), true, {{"channel 1", "CH1"}});
        // One character over PeerText::kMaxNameLength. The login still succeeds and the channel
        // keeps CH1, the name it had before the name query; the next row shows that exactly 128
        // characters are taken.
        lie("channel name of 129 characters", preview, names(QString(PeerText::kMaxNameLength + 1, 'n')), true,
            {{"channel 1", "CH1"}});
        lie("channel name of 128 characters", preview, names(QString(PeerText::kMaxNameLength, 'n')), true,
            {{"channel 1", QString(PeerText::kMaxNameLength, 'n')}});
        lie("channel name with a direction override", preview, names(QString("Gate") + QChar(0x202E) + "exe"), true,
            {{"channel 1", "CH1"}});
        // A channel name never becomes a path: separators are plain characters.
        lie("channel name In/Out", preview, names("In/Out"), true, {{"channel 1", "In/Out"}});
        lie("channel name with a backslash", preview, names("Hall\\East"), true, {{"channel 1", "Hall\\East"}});
        lie("channel name ..", preview, names(".."), true, {{"channel 1", ".."}});
        // Names that show as nothing, or hold what shows as nothing.
        lie("channel name empty", preview, names(""), true, {{"channel 1", "CH1"}});
        lie("channel name blank", preview, names("   "), true, {{"channel 1", "CH1"}});
        // U+200B has no width and is not an ordinary space, so trimming blanks alone would let a
        // name through that shows as nothing.
        lie("channel name a zero-width space", preview, names(QString(QChar(0x200B))), true, {{"channel 1", "CH1"}});
        lie("channel name with a zero-width space", preview, names(QString("Ga") + QChar(0x200B) + "te"), true,
            {{"channel 1", "CH1"}});
        lie("channel name a byte-order mark", preview, names(QString(QChar(0xFEFF))), true, {{"channel 1", "CH1"}});
        lie("channel name with U+206E", preview, names(QString("Gate") + QChar(0x206E)), true, {{"channel 1", "CH1"}});
        // These characters lie above U+FFFF and take two UTF-16 units each: U+E0047 is stored as
        // DB40 DC47. The check has to look at whole code points, as neither half identifies the
        // character.
        lie("channel name of tag characters", preview, names(QString::fromUcs4(U"\U000E0047\U000E0061")), true,
            {{"channel 1", "CH1"}});
        // The zero-width joiner U+200D is invisible too, but between two emoji it is part of how
        // they are written. This row keeps the check for invisible characters from refusing it
        // there.
        lie("channel name with an emoji and its joiner", preview, names(QString::fromUcs4(U"Gate \U0001F468\u200D\U0001F467")),
            true, {{"channel 1", QString::fromUcs4(U"Gate \U0001F468\u200D\U0001F467")}});
        // The version stays empty because a newly built device had none to fall back on. On a
        // re-login the older version would stay instead, as reloginDeviceParameters() shows.
        lie("version of 2 MB", para, {{"SoftwareVersion", mb.repeated(2)}}, true, {{"version", ""}, {"answered", true}});
        lie("version with a line feed", para, {{"SoftwareVersion", "V5\nV6"}}, true,
            {{"version", ""}, {"answered", true}});
        lie("version with a slash", para, {{"SoftwareVersion", "V1.2/B3"}}, true,
            {{"version", "V1.2/B3"}, {"answered", true}});
        lie("version a zero-width space", para, {{"SoftwareVersion", QString(QChar(0x200B))}}, true,
            {{"version", ""}, {"answered", true}});
        lie("version blank", para, {{"SoftwareVersion", " "}}, true, {{"version", ""}, {"answered", true}});
        lie("version of 128 characters", para, {{"SoftwareVersion", QString(PeerText::kMaxNameLength, 'v')}}, true,
            {{"version", QString(PeerText::kMaxNameLength, 'v')}, {"answered", true}});
        row("ChanNum 2^31-1", "nvr", login, R"({"Result":0,"Data":{"ChanNum":2147483647}})", false);
        row("ChanNum 2^53", "nvr", login, R"({"Result":0,"Data":{"ChanNum":9007199254740992}})", false);
        // The largest count accepted is 256, tested below; a count above it refuses the login
        // before a channel list of that size is built.
        row("ChanNum 257", "nvr", login, R"({"Result":0,"Data":{"ChanNum":257}})", false);
        row("ChanNum -1", "nvr", login, R"({"Result":0,"Data":{"ChanNum":-1}})", false);
        row("ChanNum as text", "nvr", login, R"({"Result":0,"Data":{"ChanNum":"many"}})", false);
        // The upper limit itself. The answer carries its own type and no serial number, and the
        // login still goes through; the offset of 3600 comes from the recorder's unaltered time
        // zone answer.
        row("ChanNum 256 is a recorder", "nvr", login, R"({"Result":0,"Data":{"ChanNum":256,"DVRType":2}})", true, 256, 3600);
        row("Result as text", "ipc", login, R"({"Result":"-1","Data":{"ChanNum":1}})", false);
        // The text "0" would convert to the success code, so the type of the value has to be
        // checked before it is converted.
        row("Result 0 as text", "ipc", login, R"({"Result":"0","Data":{"ChanNum":1}})", false);
        row("Result 1.5", "ipc", login, R"({"Result":1.5,"Data":{"ChanNum":1}})", false);
        row("Result null", "ipc", login, R"({"Result":null,"Data":{"ChanNum":1}})", false);
        // Cut down to 32 bits, 4294967296 becomes 0, the success code. The range must therefore be
        // checked on the number as sent.
        row("Result 2^32", "ipc", login, R"({"Result":4294967296,"Data":{"ChanNum":1}})", false);
        row("Result array", "ipc", login, R"({"Result":[0],"Data":{"ChanNum":1}})", false);
        row("Result true", "ipc", login, R"({"Result":true,"Data":{"ChanNum":1}})", false);
        // Only a missing "Result" counts as 0; one that is present but null is refused by the row
        // above.
        row("Result missing reads as 0", "ipc", login, R"({"Data":{"ChanNum":2}})", true, 2, 3600);
        // One million hours are 3600000000 seconds, more than the 2147483647 a 32-bit int holds.
        // The zone is not essential, so the login succeeds and the offset stays at its initial 0.
        row("zone hours 10^6", "ipc", ntp, R"({"Result":0,"Data":{"TimeOffsetHour":1000000}})", true, 1, 0);
        row("zone hours 2^31", "ipc", ntp, R"({"Result":0,"Data":{"TimeOffsetHour":2147483648}})", true, 1, 0);
        row("zone minutes 2^40", "ipc", ntp, R"({"Result":0,"Data":{"TimeOffsetMinute":1099511627776}})", true, 1, 0);
        // Hours and minutes are each plausible here, but together they give -50460 seconds, one
        // minute past the limit of -50400. The limit applies to the sum.
        row("zone past -14 h", "ipc", ntp, R"({"Result":0,"Data":{"TimeOffsetHour":-14,"TimeOffsetMinute":-1}})", true, 1, 0);
        row("zone hours not whole", "ipc", ntp, R"({"Result":0,"Data":{"TimeOffsetHour":1.5}})", true, 1, 0);
        row("zone +14 h", "ipc", ntp, R"({"Result":0,"Data":{"TimeOffsetHour":14}})", true, 1, 50400);
        // Table entry 33 alone would give 46800 seconds. The expected 0 shows that an impossible
        // bias discards the whole zone instead of just the bias.
        row("zone bias 10^6 min", "nvr", ntp, R"({"Result":0,"Data":{"TimeZoneType":33,"EnableBias":1,"TimeOffsetMinute":1000000}})",
            true, 8, 0);
        // 2^40 cut to 32 bits is 0, a valid table index that stands for -43200 seconds. The
        // expected offset of 0 tells a refusal apart from that.
        row("zone type 2^40", "nvr", ntp, R"({"Result":0,"Data":{"TimeZoneType":1099511627776}})", true, 8, 0);
        // Table entry 33 gives 46800 seconds and the bias adds 60 * 60 = 3600, which lands exactly
        // on the accepted maximum of 50400.
        row("zone +13 h and a bias to +14 h", "nvr", ntp,
            R"({"Result":0,"Data":{"TimeZoneType":33,"EnableBias":1,"TimeOffsetMinute":60}})", true, 8, 50400);
        // Tokens are echoed as request headers, so a carriage return kept in one could start a
        // header line of its own. The first token learned also stays until a re-login, so a bad
        // one must not be stored even briefly.
        QTest::newRow("CR in a token") << "ipc" << login << QByteArray() << QJsonObject()
                                       << QJsonObject{{"S-HASH", "abc\rInjected: 1"}} << false << true << 1 << 3600
                                       << QVariantMap();
        // The literal is split in two because a hex escape takes as many digits as follow: written
        // in one piece, \x01d would be the single character 0x1D.
        QTest::newRow("control character in a token") << "ipc" << login << QByteArray() << QJsonObject()
                                                      << QJsonObject{{"C-HASH", QString("c\x01" "d")}} << false << true << 1
                                                      << 3600 << QVariantMap();
        QTest::newRow("endless stale challenges") << "ipc" << login << QByteArray() << QJsonObject() << QJsonObject()
                                                  << true << false << 0 << 0 << QVariantMap();
    }

    // Builds the fault from whichever columns are filled, logs in once, and then follows one of
    // two paths: a refused login must leave nothing behind, an accepted one must show the expected
    // record.
    void hostileAnswers()
    {
        QFETCH(QString, profile);
        QFETCH(QString, form);
        QFETCH(QByteArray, answer);
        QFETCH(QJsonObject, data);
        QFETCH(QJsonObject, headers);
        QFETCH(bool, staleNonces);
        QFETCH(bool, loggedIn);
        QFETCH(int, channels);
        QFETCH(int, offset);
        QFETCH(QVariantMap, taken);
        auto sim = startSim(profile);
        QVERIFY(sim);
        // With a count of 1 only the first answer of that form is altered and the simulator then
        // behaves normally. This lets a later answer supply good tokens in the rows that spoil the
        // first.
        QJsonObject fault{{"count", 1}};
        if (taken.contains("answered"))
            fault.remove("count");
        if (!answer.isEmpty())
            fault.insert("body", QString::fromUtf8(answer));
        if (!data.isEmpty())
            fault.insert("data", data);
        if (!headers.isEmpty())
            fault.insert("headers", headers);
        // Rows that rely on the stale nonces alone plant no fault; the simulator setting below
        // does the work for them.
        if (!answer.isEmpty() || !data.isEmpty() || !headers.isEmpty())
            QVERIFY(sim->setFault(form, fault));
        if (staleNonces)
            QVERIFY(sim->setProfileValue("nonceLifetimeMs", -1));

        LoginParam param = loginParam(*sim);
        // How long a hostile answer holds the login is bounded by its attempts, counted below.
        auto device = DeviceR6H::login(param);
        QCOMPARE(bool(device), loggedIn);
        int attempts = 0;
        // The log is read before the two paths part, so both the attempt count and the check for
        // an injected header also cover refused logins.
        for (const QJsonValue &v : sim->requestLog()) {
            const QJsonObject entry = v.toObject();
            if (entry.value("form").toString() == "frmUserLogin")
                ++attempts;
            // Nothing the device sent came back as a header line of its own.
            QVERIFY(!entry.value("headers").toObject().contains("Injected"));
        }
        if (!device) {
            QVERIFY(param.serialNumber.isEmpty());
            QVERIFY(pollQueueSnapshot().isEmpty());
            // An upper bound instead of an exact count, because rows end at different points: a
            // malformed answer stops the login early, while stale nonces keep the client retrying
            // until it gives up. The message prints the number reached.
            QVERIFY2(attempts <= 2 + DeviceHttpClient::kMaxChallengeRetries, qPrintable(QString::number(attempts)));
            // Nothing more was asked of a device whose login answer was refused.
            QCOMPARE(sim->requestsFor("frmGetPreviewInfo").size(), 0);
            // The device pointer is null in this branch, and everything below dereferences it.
            return;
        }
        const DeviceInfo info = device->deviceInfo();
        // The keys must match those used in the "taken" column. A misspelt key there yields an
        // invalid QVariant here and fails the row. value(0) gives a default channel for an empty
        // list, where indexing would be out of range.
        const QVariantMap record{{"serial", info.serialNumber},
                                 {"channel 1", info.channels.value(0).chName},
                                 {"version", info.softwareVersion},
                                 {"rtspPort", info.rtspPort},
                                 {"alarmIn", info.alarmInCount}};
        for (auto it = taken.cbegin(); it != taken.cend(); ++it) {
            if (it.key() != "answered")
                QCOMPARE(record.value(it.key()), it.value());
        }
        // A version refused is that value refused, not the answer: the device answered
        // (the batch upgrade does not count it as missed) and told no version.
        if (taken.contains("answered")) {
            // Starts as a recognisable text so the comparison proves that the query wrote to it: a
            // refused version must come back as an empty string, not as "unset".
            QString told = "unset";
            QCOMPARE(device->queryDeviceParameters(&told), taken.value("answered").toBool());
            QCOMPARE(told, taken.value("version").toString());
        }
        QCOMPARE(info.channelCount, channels);
        QCOMPARE(info.channels.size(), channels);
        QCOMPARE(device->timeOffset(), offset);
        // The device's own tokens, not the refused ones.
        const bool camera = profile == "ipc";
        // The literals are the tokens of the two simulator profiles. In the token rows they can
        // only have come from an answer after the spoiled one.
        QCOMPARE(device->sHash(), QString(camera ? "s7f3a9c21" : "s1b6d0f52"));
        QCOMPARE(device->cHash(), QString(camera ? "c40b1e88d" : "c8e2a7713"));
    }

    // Each channel's name is taken or refused on its own: one name no device gives
    // leaves its channel with the name it had and takes nothing from the others.
    // `channels`: the "Channels" array of the recorder's answer as sent.
    void channelNamesTakenOneByOne_data()
    {
        QTest::addColumn<QByteArray>("channels");
        QTest::addColumn<QStringList>("names"); // of channels 1 to 4 afterwards
        QTest::newRow("a name with a slash among others")
            << QByteArray(R"([["Gate"],["In/Out"],["Yard"],["Hall"]])") << QStringList{"Gate", "In/Out", "Yard", "Hall"};
        // Three names are sent and four are checked: the second is refused and stays CH2, the
        // third is still taken, and the fourth has no entry and stays CH4.
        QTest::newRow("a control character in the second")
            << QByteArray(R"([["Gate"],["In\u0007Out"],["Yard"]])") << QStringList{"Gate", "CH2", "Yard", "CH4"};
        // The raw string keeps the escape as it is, so the JSON parser produces half of a
        // surrogate pair with no partner. That is not valid text and is refused like a control
        // character.
        QTest::newRow("a lone high surrogate")
            << QByteArray(R"([["Gate"],["In\ud800"],["Yard"]])") << QStringList{"Gate", "CH2", "Yard", "CH4"};
        QTest::newRow("a lone low surrogate")
            << QByteArray(R"([["\udc00Gate"],["Out"]])") << QStringList{"CH1", "Out", "CH3", "CH4"};
        // D83D and DEA8 combine to U+1F6A8. Seen next to the two rows above, it shows that
        // surrogates are judged as pairs and not refused one by one.
        QTest::newRow("a pair written escaped")
            << QByteArray(R"([["Gate \ud83d\udea8"]])") << QStringList{QString::fromUcs4(U"Gate \U0001F6A8"), "CH2", "CH3", "CH4"};
        // The four channels compared get a zero-width space, a byte-order mark, U+206E and the tag
        // character U+E0041, which is DB40 DC41 in UTF-16.
        QTest::newRow("invisible and blank names")
            << QByteArray(R"([["\u200b"],["\ufeff"],["\u206e"],["\udb40\udc41"],[" "],[""],["Lane"]])")
            << QStringList{"CH1", "CH2", "CH3", "CH4"};
        QTest::newRow("a number is its text") << QByteArray(R"([[7],["Out"]])") << QStringList{"7", "Out", "CH3", "CH4"};
    }

    void channelNamesTakenOneByOne()
    {
        QFETCH(QByteArray, channels);
        QFETCH(QStringList, names);
        auto sim = startSim("nvr");
        QVERIFY(sim);
        // Planted before the login because the login itself asks for the names. Refused names
        // therefore fall back to CH1, CH2 and so on, not to the names the recorder would have
        // reported.
        QVERIFY(answerOnce(*sim, "frmGetPreviewInfo", R"({"Result":0,"Data":{"Channels":)" + channels + "}}"));
        auto device = login(*sim);
        QVERIFY(device);
        const DeviceInfo info = device->deviceInfo();
        // Makes sure the list is long enough, since at() in the loop below requires a valid index.
        QVERIFY(info.channels.size() >= names.size());
        for (int i = 0; i < names.size(); ++i)
            QCOMPARE(info.channels.at(i).chName, names.at(i));
    }

    // HTTP authentication joins user and password with colons, so a split at the first colon would
    // turn "site:admin" into the user "site". The password carries a colon and an @ for the same
    // kind of mix-up.
    void userNameWithColon()
    {
        DeviceSim::Options options;
        options.user = "site:admin";
        options.password = "p:w@rd";
        DeviceSim sim(options);
        QVERIFY(sim.start());
        LoginParam param = loginParam(sim);
        param.userName = options.user;
        param.passWord = options.password;
        QVERIFY(DeviceR6H::login(param));
    }

    // No simulator runs here: both logins must be refused on the parameters alone. The address
    // would otherwise bring a path of its own into the request URL.
    void addressChecked()
    {
        LoginParam param;
        param.ip = "127.0.0.1/../x";
        param.port = 80;
        QVERIFY(!DeviceR6H::login(param));
        // A valid address is put back so that the port is the only possible reason for the
        // refusal. Cut to 16 bits, 70000 would become 4464 and look usable.
        param.ip = "127.0.0.1";
        param.port = 70000;
        QVERIFY(!DeviceR6H::login(param));
    }

    // A device built from a search result is not logged in: it is offline, has no channels and
    // takes its name from the address. It goes to the front of the poll queue, while a login
    // appends.
    void fromSearchResultGoesFirst()
    {
        // The queue needs an entry beforehand, as front and back are the same place in an empty
        // one.
        auto first = std::make_shared<DeviceR6H>();
        addToPollQueue(first);
        LoginParam param;
        param.serialNumber = "s1";
        param.ip = "192.0.2.7";
        param.port = 80;
        param.deviceType = 2;
        auto device = DeviceR6H::fromSearchResult(param);
        QVERIFY(device);
        const DeviceInfo info = device->deviceInfo();
        QCOMPARE(info.serialNumber, QString("s1"));
        QCOMPARE(info.deviceName, QString("192.0.2.7"));
        QCOMPARE(info.deviceType, 2);
        QCOMPARE(info.protocolType, QString("R6H"));
        QVERIFY(!info.isOnline);
        QVERIFY(info.channels.isEmpty());
        QCOMPARE(pollQueueSnapshot().first().get(), static_cast<DeviceBase *>(device.get()));
    }

    // The first tokens learned are echoed in later commands and kept until the next login, even if
    // the device offers others in between.
    void echoTokensKeptUntilRelogin()
    {
        // In place before the login, so the time of last contact is taken from the fake clock and
        // the later advances count from it.
        ScopedFakeClock clock;
        auto sim = startSim();
        QVERIFY(sim);
        auto device = login(*sim);
        QVERIFY(device);
        QCOMPARE(device->sHash(), QString("s7f3a9c21"));
        QCOMPARE(device->cHash(), QString("c40b1e88d"));
        QCOMPARE(device->xHash(), QString("x9d2e7a14"));

        // Every later command echoes them.
        QVERIFY(device->ptzControl(1, 4, 0, 5));
        const QJsonObject headers = sim->requestsFor("frmPTZControl").last().toObject().value("headers").toObject();
        // HTTP header names are case-insensitive, so the log is searched without regard to case. A
        // missing header comes back as an empty string and fails the comparison.
        auto header = [&](const char *name) {
            for (auto it = headers.begin(); it != headers.end(); ++it)
                if (it.key().compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                    return it.value().toString();
            return QString();
        };
        QCOMPARE(header("S-HASH"), QString("s7f3a9c21"));
        QCOMPARE(header("C-HASH"), QString("c40b1e88d"));
        QCOMPARE(header("X-HASH"), QString("x9d2e7a14"));

        // A token handed out later does not replace the one learned ... The device here
        // only records the echo ("record"): one that requires it would refuse the old
        // token, and this is about what the client keeps, not what the device wants.
        QVERIFY(sim->setProfileValue("hashPolicy", "record"));
        QVERIFY(sim->setProfileValue("hashes.S-HASH", "s-new"));
        // Without this step the poll would be skipped as too recent, as refreshStates() shows, and
        // the new token would not be offered at all.
        clock->advance(10000);
        QCOMPARE(device->refreshParameters(), 0);
        QCOMPARE(device->sHash(), QString("s7f3a9c21"));

        // ... until the device is logged in again.
        device->setOnline(false);
        clock->advance(10000);
        // With the device offline, the same call performs a login instead of a plain poll, and
        // that is what drops the old tokens.
        QCOMPARE(device->refreshParameters(), 0);
        QCOMPARE(device->sHash(), QString("s-new"));
        // Unchanged because only S-HASH was given a new value in the simulator; the token itself
        // was learned again.
        QCOMPARE(device->cHash(), QString("c40b1e88d"));
    }

    // Support needs both a "Result" of 0 and exactly "MKV" or "RAW". The comparison is
    // case-sensitive, and an unusable answer counts as not supported.
    void storageFormat_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("supported");
        QTest::newRow("MKV") << QByteArray(R"({"Result":0,"Data":{"FsSupport":"MKV"}})") << true;
        QTest::newRow("RAW") << QByteArray(R"({"Result":0,"Data":{"FsSupport":"RAW"}})") << true;
        QTest::newRow("lower case") << QByteArray(R"({"Result":0,"Data":{"FsSupport":"mkv"}})") << false;
        QTest::newRow("EXT4") << QByteArray(R"({"Result":0,"Data":{"FsSupport":"EXT4"}})") << false;
        QTest::newRow("missing") << QByteArray(R"({"Result":0,"Data":{}})") << false;
        QTest::newRow("Result 1") << QByteArray(R"({"Result":1,"Data":{"FsSupport":"MKV"}})") << false;
        QTest::newRow("not JSON") << QByteArray("MKV") << false;
    }

    void storageFormat()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, supported);
        auto sim = startSim();
        QVERIFY(sim);
        auto device = login(*sim);
        QVERIFY(device);
        // Has to follow the login: a camera's login asks for the storage format itself and would
        // use up the single canned answer.
        QVERIFY(answerOnce(*sim, "frmGetHDFSInfo", answer));
        QCOMPARE(device->queryStorageFormat(), supported);
        // The extra parentheses are needed because the preprocessor does not treat braces as
        // grouping; the commas inside the object would otherwise split the macro's arguments.
        QCOMPARE(lastBody(*sim, "frmGetHDFSInfo"), (QJsonObject{{"Type", 0}, {"Dev", 1}, {"Ch", 1}, {"Data", QJsonObject()}}));
    }

    // The recorder sends an index into a table of zones plus an optional bias in minutes, the
    // camera sends hours and minutes. Offsets are in seconds.
    void timeZone_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("offset");
        // The recorder starts at +1 h (its profile's table index 15).
        QTest::newRow("nvr table") << "nvr" << QByteArray(R"({"Result":0,"Data":{"TimeZoneType":27,"EnableBias":0,"TimeOffsetMinute":60}})") << 28800;
        // Index 27 gives 28800 seconds, and the enabled bias adds 60 * 60 for 32400. In the row
        // above the same bias is present but switched off and is ignored.
        QTest::newRow("nvr bias") << "nvr" << QByteArray(R"({"Result":0,"Data":{"TimeZoneType":27,"EnableBias":1,"TimeOffsetMinute":60}})") << 32400;
        QTest::newRow("nvr half hour") << "nvr" << QByteArray(R"({"Result":0,"Data":{"TimeZoneType":8,"EnableBias":0}})") << -16200;
        // The table ends at 33, so the current offset of 3600 stays as the base, and the bias of
        // 30 minutes is still added to it: 5400 in total.
        QTest::newRow("nvr index outside") << "nvr" << QByteArray(R"({"Result":0,"Data":{"TimeZoneType":34,"EnableBias":1,"TimeOffsetMinute":30}})") << 3600 + 1800;
        QTest::newRow("nvr Result 1") << "nvr" << QByteArray(R"({"Result":1,"Data":{"TimeZoneType":0}})") << 3600;
        // The minutes keep their own sign and are added: -18000 + 1800 = -16200, not five and a
        // half hours west.
        QTest::newRow("ipc hours and minutes") << "ipc" << QByteArray(R"({"Result":0,"Data":{"TimeOffsetHour":-5,"TimeOffsetMinute":30}})") << -16200;
        QTest::newRow("ipc not JSON") << "ipc" << QByteArray("{") << 3600;
    }

    void timeZone()
    {
        QFETCH(QString, profile);
        QFETCH(QByteArray, answer);
        QFETCH(int, offset);
        auto sim = startSim(profile);
        QVERIFY(sim);
        auto device = login(*sim);
        QVERIFY(device);
        // Both profiles start from +1 hour, which gives the rows with unusable answers a known
        // non-zero value to keep.
        QCOMPARE(device->timeOffset(), 3600);
        QVERIFY(answerOnce(*sim, "frmNetNtpPara", answer));
        device->queryTimeZone();
        QCOMPARE(device->timeOffset(), offset);
    }

    // Checks both ends of the table, an entry that is not a whole hour (20700 seconds is 5:45),
    // and the first index outside on either side.
    void timeZoneTableEnds()
    {
        int seconds = 1;
        QVERIFY(DeviceR6H::timeZoneOffset(0, seconds));
        QCOMPARE(seconds, -43200);
        QVERIFY(DeviceR6H::timeZoneOffset(23, seconds));
        QCOMPARE(seconds, 20700);
        QVERIFY(DeviceR6H::timeZoneOffset(33, seconds));
        QCOMPARE(seconds, 46800);
        QVERIFY(!DeviceR6H::timeZoneOffset(-1, seconds));
        QVERIFY(!DeviceR6H::timeZoneOffset(34, seconds));
        // Still the value written for index 33: a refused index returns false and leaves the
        // output argument as it was.
        QCOMPARE(seconds, 46800);
    }

    // The expected lists start from the names already reported at login, because this query
    // updates an existing list. A name that is missing or unusable keeps the reported one, not
    // CH1.
    void previewInfo_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("names");
        // The names the recorder reported at login.
        QStringList reported;
        for (int i = 1; i <= 8; ++i)
            reported << QStringLiteral("Channel %1").arg(i);
        QStringList renamed = reported;
        renamed[0] = "Gate";
        renamed[1] = "Yard";
        QStringList second = reported;
        second[1] = "Yard";
        // The second entry carries an extra element after the name, which must be ignored.
        QTest::newRow("renamed") << QByteArray(R"({"Result":0,"Data":{"Channels":[["Gate"],["Yard",1]]}})") << renamed;
        QTest::newRow("empty entry keeps name") << QByteArray(R"({"Result":0,"Data":{"Channels":[[],["Yard"]]}})") << second;
        // Nine names for eight channels: the ninth is dropped and the list does not grow.
        QTest::newRow("more than the device has")
            << QByteArray(R"({"Result":0,"Data":{"Channels":[["a"],["b"],["c"],["d"],["e"],["f"],["g"],["h"],["i"]]}})")
            << QStringList{"a", "b", "c", "d", "e", "f", "g", "h"};
        QTest::newRow("Result 1") << QByteArray(R"({"Result":1,"Data":{"Channels":[["Gate"]]}})") << reported;
        QTest::newRow("not JSON") << QByteArray("[[") << reported;
    }

    void previewInfo()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, names);
        auto sim = startSim("nvr");
        QVERIFY(sim);
        auto device = login(*sim);
        QVERIFY(device);
        // Planted after the login, which sends the same query and must get the recorder's real
        // names first.
        QVERIFY(answerOnce(*sim, "frmGetPreviewInfo", answer));
        device->queryPreviewInfo();
        QStringList got;
        for (const ChannelInfo &ch : device->deviceInfo().channels)
            got << ch.chName;
        QCOMPARE(got, names);
        QCOMPARE(lastBody(*sim, "frmGetPreviewInfo"), (QJsonObject{{"Type", 0}, {"Ch", 0}, {"Data", QJsonObject()}}));
    }

    // One device through its poll states: answering, failing, offline, re-login.
    void refreshStates()
    {
        // Polling depends on the time since the last contact, so the test moves a fake clock by 10
        // seconds where a poll is due and does not have to wait.
        ScopedFakeClock clock;
        auto sim = startSim("nvr");
        QVERIFY(sim);
        auto device = login(*sim);
        QVERIFY(device);

        // Heard from just now: skipped, after a pause on the clock, without a request.
        const qint64 slept = clock->sleptMs();
        // -1 means the device was not asked, as opposed to 0 for an answer and a positive number
        // for the failures so far.
        QCOMPARE(device->refreshParameters(), -1);
        // Measured as a difference, so a pause taken during the login does not count.
        QCOMPARE(clock->sleptMs() - slept, 100);
        QVERIFY(sim->requestLog().isEmpty());

        clock->advance(10000);
        QCOMPARE(device->refreshParameters(), 0);
        QCOMPARE(sim->requestsFor("frmDevicePara").size(), 1);

        // "Result" is not looked at by the online poll.
        clock->advance(10000);
        QVERIFY(sim->setFault("frmDevicePara", QJsonObject{{"result", 5}, {"count", 1}}));
        QCOMPARE(device->refreshParameters(), 0);

        // Stops answering: the failures count up.
        QVERIFY(sim->setFault("*", QJsonObject{{"status", 500}}));
        // The return value is the running number of failures in a row, starting at 1 because the
        // poll before it succeeded.
        for (int expected = 1; expected <= 3; ++expected) {
            clock->advance(10000);
            QCOMPARE(device->refreshParameters(), expected);
        }
        device->setOnline(false); // what the poller does at 3

        // Offline: each poll is a re-login, still failing.
        for (int expected = 4; expected <= 5; ++expected) {
            clock->advance(10000);
            QCOMPARE(device->refreshParameters(), expected);
        }
        // One login request for each of the two offline polls. The first login is not among them:
        // the log was already empty after it, as checked above.
        QCOMPARE(sim->requestsFor("frmUserLogin").size(), 2);

        // Back: the first successful re-login resets everything and refreshes the record.
        QVERIFY(sim->clearFaults());
        QVERIFY(sim->setStore("frmDevicePara", QJsonObject{{"SoftwareVersion", "V9"}, {"DVRType", 5}}));
        clock->advance(10000);
        // One success takes the count from 5 straight back to 0, and the device is online again
        // without a further call.
        QCOMPARE(device->refreshParameters(), 0);
        QCOMPARE(device->failureCount(), 0);
        const DeviceInfo info = device->deviceInfo();
        QVERIFY(info.isOnline);
        QCOMPARE(info.softwareVersion, QString("V9"));
        QCOMPARE(info.deviceType, 5);
        QCOMPARE(info.channels.size(), 8);
        QCOMPARE(info.serialNumber, QString("NVR20240305C3D4"));
    }

    // A result of 1 is the first failure after a good login. Several refused rows also carry a
    // believable channel count of 2, to show that one bad field rejects the complete answer.
    void relogin_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("result");
        // Has neither a result nor any data. A missing "Result" alone passes in the first login,
        // but an empty object is no login.
        QTest::newRow("empty object") << QByteArray("{}") << 1;
        QTest::newRow("Result 1") << QByteArray(R"({"Result":1})") << 1;
        QTest::newRow("not JSON") << QByteArray("nope") << 1;
        QTest::newRow("channel count beyond a recorder") << QByteArray(R"({"Result":0,"Data":{"ChanNum":2147483647}})") << 1;
        QTest::newRow("RTSP port 99999999") << QByteArray(R"({"Result":0,"Data":{"ChanNum":2,"RTSPPort":99999999}})") << 1;
        QTest::newRow("alarm inputs -1") << QByteArray(R"({"Result":0,"Data":{"ChanNum":2,"AlarmInPortNum":-1}})") << 1;
        QTest::newRow("Result not an integer") << QByteArray(R"({"Result":"0","Data":{"ChanNum":2}})") << 1;
        // Counts and ports are taken anew; serial number, name and type are not.
        QTest::newRow("fewer channels")
            << QByteArray(R"({"Result":0,"Data":{"ChanNum":2,"AlarmInPortNum":3,"AlarmOutPortNum":1,"RTSPPort":8554,)"
                          R"("RTMPPort":11935,"DVRType":9,"SerialNumber":"other"}})")
            << 0;
    }

    // Either the complete answer is applied or none of it: a refused one must leave the record
    // with its 8 channels and the device offline.
    void relogin()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, result);
        ScopedFakeClock clock;
        auto sim = startSim("nvr");
        QVERIFY(sim);
        auto device = login(*sim);
        QVERIFY(device);
        QVERIFY(sim->setFault("frmDevicePara", QJsonObject{{"status", 500}})); // type from the login only
        device->setOnline(false);
        clock->advance(10000);
        QVERIFY(answerOnce(*sim, "frmUserLogin", answer));
        QCOMPARE(device->refreshParameters(), result);
        QCOMPARE(device->isOnline(), result == 0);
        const DeviceInfo info = device->deviceInfo();
        if (result == 0) {
            QCOMPARE(info.channels.size(), 2);
            QCOMPARE(info.channelCount, 2);
            // The list is cut from 8 to 2 channels, and those that remain keep the names learned
            // at the first login, not CH2.
            QCOMPARE(info.channels[1].chName, QString("Channel 2"));
            QCOMPARE(info.alarmInCount, 3);
            QCOMPARE(info.alarmOutCount, 1);
            QCOMPARE(info.rtspPort, 8554);
            QCOMPARE(info.rtmpPort, 11935);
        } else {
            QCOMPARE(info.channels.size(), 8);
        }
        // Checked for both outcomes. In the accepted row the answer offers "other" as the serial
        // number and 9 as the type, and neither may replace what identifies the stored device.
        QCOMPARE(info.serialNumber, QString("NVR20240305C3D4"));
        QCOMPARE(info.deviceType, 2);
        QCOMPARE(info.deviceName, QString("Door"));
    }

    // What the re-login takes from the device's parameters; anything unusable keeps
    // the record's values and does not fail the poll.
    void reloginDeviceParameters_data()
    {
        // The expected "V1" is the version the test writes into the record beforehand and 2 is the
        // recorder's type, so those values mean that nothing was taken.
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("type");
        QTest::newRow("both") << QByteArray(R"({"Result":0,"Data":{"SoftwareVersion":"V9","DVRType":5}})") << "V9" << 5;
        QTest::newRow("empty version, type not a number")
            << QByteArray(R"({"Result":0,"Data":{"SoftwareVersion":"","DVRType":"9"}})") << "V1" << 2;
        QTest::newRow("type -1") << QByteArray(R"({"Result":0,"Data":{"DVRType":-1}})") << "V1" << 2;
        // Zero is a valid type and must not be mistaken for a missing one; negative numbers and
        // text are ignored.
        QTest::newRow("type 0 is taken") << QByteArray(R"({"Result":0,"Data":{"DVRType":0}})") << "V1" << 0;
        QTest::newRow("Result 1") << QByteArray(R"({"Result":1,"Data":{"SoftwareVersion":"V9","DVRType":5}})") << "V1" << 2;
        QTest::newRow("no Data") << QByteArray(R"({"Result":0})") << "V1" << 2;
        QTest::newRow("not JSON") << QByteArray("V9") << "V1" << 2;
    }

    void reloginDeviceParameters()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, version);
        QFETCH(int, type);
        ScopedFakeClock clock;
        auto sim = startSim("nvr");
        QVERIFY(sim);
        auto device = login(*sim);
        QVERIFY(device);
        // Changing the record sets both starting conditions at once: a version that differs from
        // the simulator's own, and an offline state that turns the next poll into a re-login.
        DeviceInfo info = device->deviceInfo();
        info.softwareVersion = "V1";
        info.isOnline = false;
        device->setDeviceInfo(info);
        clock->advance(10000);
        QVERIFY(answerOnce(*sim, "frmDevicePara", answer));
        QCOMPARE(device->refreshParameters(), 0);
        QCOMPARE(device->deviceInfo().softwareVersion, version);
        QCOMPARE(device->deviceInfo().deviceType, type);
    }

    // A re-login must also bring the database row up to date, not just the record in memory.
    void reloginStoresRecord()
    {
        TempProgramDir dir;
        ClientDb::open();
        ScopedFakeClock clock;
        auto sim = startSim("nvr");
        QVERIFY(sim);
        auto device = login(*sim);
        QVERIFY(device);
        int group = 0;
        QVERIFY(ClientDb::insertGroup("Site", &group));
        DeviceInfo stored = device->deviceInfo();
        // The row is stored with 2 channels while the device has 8, so finding 8 afterwards proves
        // that the re-login wrote it.
        stored.channelCount = 2;
        stored.channels = stored.channels.mid(0, 2);
        QVERIFY(ClientDb::insertDevice(group, stored));

        device->setOnline(false);
        clock->advance(10000);
        QCOMPARE(device->refreshParameters(), 0);
        const QList<DeviceInfo> rows = ClientDb::selectDevicesOfGroup(group);
        // Closed before the comparisons because a failing QCOMPARE returns from the function at
        // once and would leave the database open for the tests that follow.
        ClientDb::close();
        // Still a single row: the re-login updates the device in place and does not insert a
        // second one.
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].channelCount, 8);
        QCOMPARE(rows[0].channels.size(), 8);
    }

    // Moving the clock back an hour puts the last contact in the future. The elapsed time is then
    // negative and would count as recent for an hour, so the poll must go ahead instead of
    // returning -1.
    void clockSetBackStillPolls()
    {
        ScopedFakeClock clock;
        auto sim = startSim();
        QVERIFY(sim);
        auto device = login(*sim);
        QVERIFY(device);
        clock->setNow(clock->now().addSecs(-3600));
        QCOMPARE(device->refreshParameters(), 0);
    }
};

// Supplies main() with the application object that Qt's event handling needs. The .moc file is
// included after it because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(TestDeviceLogin)
#include "tst_devicelogin.moc"
