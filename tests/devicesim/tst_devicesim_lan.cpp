// The simulator's side of the LAN search and the address change, over loopback: the
// device answers the sender here, since broadcast does not cross loopback (the
// namespace test covers the broadcast). Requests are built and answers read with the
// client's own message code, the device's peer.

#include "DeviceSim.h"
#include "LanMessage.h"
#include "SimTestUtil.h"

#include <QJsonDocument>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QUdpSocket>
#include <QtTest>

namespace {

// A loopback address of this test run's own, so parallel runs do not meet.
QString freshLoopback()
{
    auto *rng = QRandomGenerator::global();
    return QStringLiteral("127.%1.%2.%3").arg(rng->bounded(20, 250)).arg(rng->bounded(1, 250)).arg(rng->bounded(2, 250));
}

// Returns null when the device does not start or has no search port, so each caller checks the
// pointer before using it.
std::unique_ptr<DeviceSim> startLanSim(const QString &profile = QStringLiteral("ipc"))
{
    DeviceSim::Options o;
    o.profile = profile;
    o.address = freshLoopback();
    // Search port 0 leaves the choice to the device; the port in use is read back through
    // searchPort(). The serial is in mixed case so that the tests can tell the lower-case form in
    // the search answer from the one the forms report.
    o.extraArgs = QStringList{"--search-port", "0", "--search-reply", "sender", "--serial", "CamLan1", "--mac",
                              "02:00:00:00:00:01"};
    auto sim = std::make_unique<DeviceSim>(o);
    if (!sim->start() || sim->searchPort() == 0)
        return nullptr;
    return sim;
}

// Sends one message to the device and returns the XML of its answer (empty when none
// came within the time).
QByteArray exchange(const QString &address, quint16 port, const QByteArray &xml, int waitMs = 3000)
{
    // Each exchange has a socket and port of its own, so a late answer to an earlier request is
    // not taken for the answer to this one.
    QUdpSocket socket;
    if (!socket.bind(QHostAddress(QHostAddress::LocalHost), 0))
        return QByteArray();
    socket.writeDatagram(LanMessage::frame(xml), QHostAddress(address), port);
    // The wait ends as soon as a datagram arrives. Only an exchange without an answer costs the
    // full time, which is why tests that expect silence pass 300 ms.
    if (!socket.waitForReadyRead(waitMs))
        return QByteArray();
    QByteArray answer;
    LanMessage::unframe(socket.receiveDatagram().data(), &answer);
    return answer;
}

QByteArray exchange(const DeviceSim &sim, const QByteArray &xml, int waitMs = 3000)
{
    return exchange(sim.address(), sim.searchPort(), xml, waitMs);
}

OrvexClient_SearchDeviceInfo search(const DeviceSim &sim)
{
    // The kind of the answer is not checked here; a missing or wrong answer shows only in the
    // fields the caller compares.
    return LanMessage::parse(exchange(sim, LanMessage::searchRequest())).device;
}

ModifyIpParam changeTo(const OrvexClient_SearchDeviceInfo &found, const QString &ip)
{
    ModifyIpParam p;
    p.serialNo = found.serialNo;
    p.macAddress = found.macAddress;
    p.ip = ip;
    p.netMask = QStringLiteral("255.0.0.0");
    p.gateway = QStringLiteral("127.0.0.1");
    p.dns1 = QStringLiteral("10.1.1.53");
    p.dns2 = QStringLiteral("10.1.1.54");
    p.httpPort = found.httpPort;
    p.rtspPort = found.rtspPort;
    p.privatePort = found.privatePort;
    return p;
}

// Asks the device over plain HTTP where it believes it is. An empty object also means that nothing
// accepted the connection, which the address change test uses to show that the old address is
// gone.
QJsonObject info(const QString &address, quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(address, port);
    if (!socket.waitForConnected(3000))
        return QJsonObject();
    socket.write("GET /__sim/info HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    QByteArray raw;
    // "Connection: close" makes the device end the connection after its answer, and that ends this
    // loop; otherwise the last wait would run its full 3 s.
    while (socket.waitForReadyRead(3000))
        raw += socket.readAll();
    return QJsonDocument::fromJson(raw.mid(raw.indexOf("\r\n\r\n") + 4)).object();
}

} // namespace

// Every test row starts a device of its own, so a changed address or a set fault does not reach
// the next row.
class TestDeviceSimLan : public QObject
{
    Q_OBJECT
private slots:
    void searchAnswerDescribesTheDevice_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("version");
        QTest::newRow("camera") << "ipc" << "IPC" << "IPC-4MP" << "V5.2.20240115";
        QTest::newRow("recorder") << "nvr" << "NVR" << "NVR-8CH" << "V4.1.3.20231120";
    }
    void searchAnswerDescribesTheDevice()
    {
        QFETCH(QString, profile);
        QFETCH(QString, type);
        QFETCH(QString, name);
        QFETCH(QString, version);
        auto sim = startLanSim(profile);
        QVERIFY(sim);
        const LanMessage::Parsed answer = LanMessage::parse(exchange(*sim, LanMessage::searchRequest()));
        QCOMPARE(answer.kind, LanMessage::Parsed::SearchAnswer);
        const OrvexClient_SearchDeviceInfo &d = answer.device;
        QCOMPARE(d.serialNo, QStringLiteral("camlan1"));
        QCOMPARE(d.deviceType, type);
        QCOMPARE(d.deviceName, name);
        QCOMPARE(d.version, version);
        QCOMPARE(d.httpPort, int(sim->httpPort()));
        QCOMPARE(d.rtspPort, 554);
        QCOMPARE(d.privatePort, 5050);
        QCOMPARE(d.ip, sim->address());
        QCOMPARE(d.macAddress, QStringLiteral("02:00:00:00:00:01"));
        QCOMPARE(d.netMask, QStringLiteral("255.255.255.0"));
        QCOMPARE(d.gateway, QStringLiteral("192.168.1.1"));
        QVERIFY(!d.dns1.isEmpty() && !d.dns2.isEmpty());
        QVERIFY(d.password.isEmpty());   // a device does not broadcast its password
        // The serial of the command line is the one the device's forms report too.
        QCOMPARE(sim->store("frmUserLogin").value("SerialNumber").toString(), QStringLiteral("CamLan1"));
        QCOMPARE(sim->requestsFor("search").size(), 1);
    }

    void messagesForOthersGetNoAnswer_data()
    {
        QTest::addColumn<QByteArray>("xml");
        // The rows are built before any device runs, so the identity is written by hand and must
        // match the serial and MAC given in startLanSim.
        OrvexClient_SearchDeviceInfo me;
        me.serialNo = QStringLiteral("camlan1");
        me.macAddress = QStringLiteral("02:00:00:00:00:01");
        // Each of these two changes differs from the device in one field only, so a device that
        // compared just the serial or just the MAC would fail one of the rows.
        ModifyIpParam otherSerial = changeTo(me, "127.9.9.9");
        otherSerial.serialNo = QStringLiteral("camlan2");
        ModifyIpParam otherMac = changeTo(me, "127.9.9.9");
        otherMac.macAddress = QStringLiteral("02:00:00:00:00:02");
        QTest::newRow("change for another serial") << LanMessage::modifyIpRequest(otherSerial);
        QTest::newRow("change for another MAC") << LanMessage::modifyIpRequest(otherMac);
        QTest::newRow("another device's search answer")
            << QByteArray("<MESSAGE><HEADER TYPE=\"4117\"/><PARAMETERS><SerialNo>X</SerialNo></PARAMETERS></MESSAGE>");
        // This answer carries the device's own serial and MAC, so only its message type tells the
        // device to leave it alone.
        QTest::newRow("another device's change answer")
            << QByteArray("<MESSAGE><HEADER TYPE=\"4118\"/><PARAMETERS><SerialNo>CamLan1</SerialNo><Eth0><MacAddress>"
                          "02:00:00:00:00:01</MacAddress></Eth0></PARAMETERS><Result CODE=\"0\"/></MESSAGE>");
        QTest::newRow("not XML") << QByteArray("<MESSAGE");
    }
    void messagesForOthersGetNoAnswer()
    {
        QFETCH(QByteArray, xml);
        auto sim = startLanSim();
        QVERIFY(sim);
        QVERIFY(exchange(*sim, xml, 300).isEmpty());
        // A search that is still answered shows that the silence before was not a device that had
        // died, and that the address stayed.
        QCOMPARE(search(*sim).ip, sim->address());
        QVERIFY(sim->requestsFor("ipChange").isEmpty());
    }

    void addressChangeMovesTheDevice()
    {
        auto sim = startLanSim();
        QVERIFY(sim);
        const OrvexClient_SearchDeviceInfo before = search(*sim);
        const QString oldAddress = sim->address();
        const QString newAddress = freshLoopback();
        // The client sends the serial in lower case and may write the MAC differently.
        ModifyIpParam p = changeTo(before, newAddress);
        p.macAddress = p.macAddress.toUpper();

        // The request goes to the old address, as sim->address() does not change until
        // setAddress() below.
        const LanMessage::Parsed answer = LanMessage::parse(exchange(*sim, LanMessage::modifyIpRequest(p)));
        QCOMPARE(answer.kind, LanMessage::Parsed::ModifyIpAnswer);
        QVERIFY(answer.hasResult);
        QVERIFY(answer.ok);
        QCOMPARE(answer.macAddress, QStringLiteral("02:00:00:00:00:01"));

        // HTTP moved along, on the same port; the old address is gone.
        const QJsonObject there = info(newAddress, sim->httpPort());
        QCOMPARE(there.value("address").toString(), newAddress);
        QCOMPARE(there.value("httpPort").toInt(), int(sim->httpPort()));
        QVERIFY(info(oldAddress, sim->httpPort()).isEmpty());

        // The device moved on its own; this only tells the test's side, so that the next search
        // goes to the new address.
        sim->setAddress(newAddress);
        const OrvexClient_SearchDeviceInfo after = search(*sim);
        QCOMPARE(after.ip, newAddress);
        QCOMPARE(after.netMask, QStringLiteral("255.0.0.0"));
        QCOMPARE(after.gateway, QStringLiteral("127.0.0.1"));
        QCOMPARE(after.dns1, QStringLiteral("10.1.1.53"));
        QCOMPARE(after.dns2, QStringLiteral("10.1.1.54"));
        QCOMPARE(after.httpPort, before.httpPort);
        const QJsonArray changes = sim->requestsFor("ipChange");
        QCOMPARE(changes.size(), 1);
        // A missing result reads as -1 and fails here; toInt()'s usual default of 0 would pass for
        // success.
        QCOMPARE(changes.first().toObject().value("result").toInt(-1), 0);
    }

    void changesThatDoNotGoThrough_data()
    {
        // "fresh" stands for a loopback address drawn when the row runs. Whether the device moved
        // is a column apart from the answer, because a device can move without saying so.
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<bool>("hasResult");
        QTest::addColumn<bool>("moved");
        QTest::newRow("no address") << "127.1" << "255.0.0.0" << QJsonObject() << true << true << false;
        QTest::newRow("no mask") << "fresh" << "255.0.255.0" << QJsonObject() << true << true << false;
        QTest::newRow("network address") << "127.0.0.0" << "255.0.0.0" << QJsonObject() << true << true << false;
        QTest::newRow("device refuses") << "fresh" << "255.0.0.0" << QJsonObject{{"result", 3}} << true << true
                                        << false;
        // hasResult is not looked at in this row, since there is no answer to parse.
        QTest::newRow("moves, answer lost") << "fresh" << "255.0.0.0" << QJsonObject{{"drop", true}} << false
                                            << false << true;
        QTest::newRow("moves, answer without result")
            << "fresh" << "255.0.0.0" << QJsonObject{{"dropResult", true}} << true << false << true;
    }
    void changesThatDoNotGoThrough()
    {
        QFETCH(QString, ip);
        QFETCH(QString, mask);
        QFETCH(QJsonObject, fault);
        QFETCH(bool, answered);
        QFETCH(bool, hasResult);
        QFETCH(bool, moved);
        auto sim = startLanSim();
        QVERIFY(sim);
        if (!fault.isEmpty())
            QVERIFY(sim->setFault("ipChange", fault));
        const QString target = ip == QLatin1String("fresh") ? freshLoopback() : ip;
        // The fault is set for "ipChange" only, so this search still finds the device.
        ModifyIpParam p = changeTo(search(*sim), target);
        p.netMask = mask;
        const QByteArray answer = exchange(*sim, LanMessage::modifyIpRequest(p), answered ? 3000 : 300);
        QCOMPARE(!answer.isEmpty(), answered);
        if (answered) {
            const LanMessage::Parsed parsed = LanMessage::parse(answer);
            QCOMPARE(parsed.hasResult, hasResult);
            // Holds for the row that moved as well: an answer without a result must not be read as
            // success.
            QVERIFY(!parsed.ok);
        }
        // setAddress() is not called in this test, so sim->address() is still the address the
        // device started on.
        const QString now = moved ? target : sim->address();
        QCOMPARE(info(now, sim->httpPort()).value("address").toString(), now);
    }
};

// The guiless main gives the sockets a QCoreApplication and needs no display.
QTEST_GUILESS_MAIN(TestDeviceSimLan)
#include "tst_devicesim_lan.moc"
