/*
 * Checks the change of a device's address over the LAN, from choosing the address to judging the
 * answer. modifyIpOverLan() sends an XML request through the search worker, then polls until a
 * reply with the same MAC is reported or the wait runs out. A RecordingWorker with a scripted
 * device takes the place of the network, and a ScriptClock counts the polls and calls back into
 * the test at each one. The worker has to exist before a change starts, and the shared allocator
 * is reset before each run.
 */
#include "FreeAddressAllocator.h"
#include "LanIpChange.h"
#include "LanTestSupport.h"

#include <QDomDocument>
#include <QElapsedTimer>
#include <QtTest>

#include <atomic>

using namespace lantest;

namespace {

const QString Mac = QStringLiteral("00:1A:2B:3C:4D:5E");

// result goes in as raw XML, so a test can also send an answer that has no Result element. Both
// values are filled in by one arg() call, which does not search the inserted text for further
// place markers.
QByteArray changeAnswer(const QString &mac, const QString &result)
{
    return QStringLiteral("<MESSAGE VERSION=\"1\"><HEADER TYPE=\"4118\"/><PARAMETERS><SerialNo>CAM1</SerialNo>"
                          "<Eth0><MacAddress>%1</MacAddress></Eth0></PARAMETERS>%2</MESSAGE>")
        .arg(mac, result)
        .toUtf8();
}

// The texts of a change request, by element name ("Eth0/LocalIp" for the inner ones).
QMap<QString, QString> requestFields(const QByteArray &xml)
{
    QMap<QString, QString> out;
    QDomDocument doc;
    // Unreadable XML, like a missing PARAMETERS element, gives an empty map, so the comparisons of
    // the caller fail on empty texts.
    if (!doc.setContent(xml))
        return out;
    const QDomElement params = doc.documentElement().firstChildElement(QStringLiteral("PARAMETERS"));
    for (QDomElement e = params.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        // Eth0 has to be taken apart, since text() on it would run all its inner values together
        // into one.
        if (e.tagName() != QLatin1String("Eth0")) {
            out.insert(e.tagName(), e.text());
            continue;
        }
        for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
            out.insert(QStringLiteral("Eth0/") + c.tagName(), c.text());
    }
    return out;
}

// A device's answer to the LAN search: it uses that address.
QByteArray searchAnswer(const QString &serial, const QString &ip)
{
    return QStringLiteral("<MESSAGE VERSION=\"1\"><HEADER TYPE=\"4117\"/><PARAMETERS><SerialNo>%1</SerialNo>"
                          "<Eth0><MacAddress>00:11:22:33:44:55</MacAddress><LocalIp>%2</LocalIp></Eth0>"
                          "</PARAMETERS></MESSAGE>")
        .arg(serial, ip)
        .toUtf8();
}

OrvexClient_SearchDeviceInfo foundDevice()
{
    OrvexClient_SearchDeviceInfo f;
    f.serialNo = QStringLiteral("cam1");
    f.macAddress = Mac;
    f.ip = QStringLiteral("10.0.0.5");
    f.netMask = QStringLiteral("255.255.255.0");
    f.gateway = QStringLiteral("10.0.0.1");
    f.dns1 = QStringLiteral("10.0.0.53");
    f.dns2 = QStringLiteral("10.0.0.54");
    f.httpPort = 8080;
    f.rtspPort = 8554;
    f.privatePort = 6060;
    return f;
}

// A device on the worker's network that answers every change request with `result`
// (none: it stays silent). Until it has answered, the first poll of the wait holds.
struct AnsweringDevice
{
    // Set by the worker's handler while the test's thread reads it in the poll, hence atomic.
    std::atomic<bool> handled{false};
    QString result;

    void attach(RecordingWorker *worker)
    {
        // The answer carries the MAC of the request, so it fits the waiting change whatever MAC
        // the test chose. A null result sends nothing, while an empty one sends an answer without
        // a Result element.
        worker->setDevice([this](RecordingWorker *w, const QByteArray &xml) {
            if (!result.isNull())
                w->processReply(changeAnswer(requestFields(xml).value(QStringLiteral("Eth0/MacAddress")), result));
            // Set last, and for a silent device too. Set before processReply(), it would let the
            // scripted wait run out ahead of the answer.
            handled = true;
        });
    }
    std::function<void(int)> holdFirstPoll()
    {
        // Scripted polls do not wait for the worker's thread, so all of them could pass before it
        // has seen the request. Holding the first one closes that gap. The limit of 5000 ms is
        // real time and keeps a request that never arrives from hanging the test.
        return [this](int n) {
            QElapsedTimer t;
            t.start();
            while (n == 1 && !handled && t.elapsed() < 5000)
                QThread::msleep(2);
        };
    }
};

// The computer at 192.168.1.10/24 (gateway .1, a neighbour at .2) with the search worker
// and a device that confirms every change.
struct ChangeBench
{
    ChangeBench()
    {
        env.setAdapter(QStringLiteral("192.168.1.10"), QStringLiteral("255.255.255.0"), QStringLiteral("192.168.1.1"));
        env.setArp({QStringLiteral("192.168.1.2")});
        device.result = QStringLiteral("<Result CODE=\"0\"/>");
        device.attach(w.worker);
    }
    // Members are built in this order, so the fake environment is in place before the worker
    // thread and goes away after it.
    FakeLanEnvironment env;
    WorkerThread w;
    AnsweringDevice device;
};

} // namespace

class TestLanIpChange : public QObject
{
    Q_OBJECT
private slots:
    void init() { FreeAddressAllocator::instance().reset(); }

    void replyWait_data()
    {
        QTest::addColumn<int>("answerAtPoll");   // 0: before the request, -1: never
        QTest::addColumn<QString>("mac");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("polls");
        QTest::newRow("answer at the first poll") << 1 << Mac << true << int(ModifyIpSucceeded) << 1;
        QTest::newRow("answer during the wait") << 6 << Mac << true << int(ModifyIpSucceeded) << 6;
        // A refusal ends the wait as early as a confirmation does, and has its own state apart
        // from no answer.
        QTest::newRow("refusal during the wait") << 6 << Mac << false << int(ModifyIpFailed) << 6;
        // Poll 15 is the last one. The reply is looked for once more after that sleep, so an
        // answer arriving during it still counts.
        QTest::newRow("answer as the wait ends") << 15 << Mac << true << int(ModifyIpSucceeded) << 15;
        // A reply is kept only for a change that is already waiting. This one comes too early, so
        // the full 15 polls pass.
        QTest::newRow("answer before the request") << 0 << Mac << true << int(ModifyIpNoAnswer) << 15;
        QTest::newRow("answer of another device") << 3 << "00:1A:2B:3C:4D:5F" << true << int(ModifyIpNoAnswer)
                                                  << 15;
        // Lower case turns 1A into 1a, which is enough for the reply not to match.
        QTest::newRow("MAC compared exactly") << 3 << Mac.toLower() << true << int(ModifyIpNoAnswer) << 15;
        QTest::newRow("no answer") << -1 << Mac << true << int(ModifyIpNoAnswer) << 15;
    }
    void replyWait()
    {
        QFETCH(int, answerAtPoll);
        QFETCH(QString, mac);
        QFETCH(bool, ok);
        QFETCH(int, state);
        QFETCH(int, polls);
        if (answerAtPoll == 0)
            reportModifyIpReply(mac, ok);
        // The clock calls this at each sleep with its number, counted from 1, so the answer can be
        // placed at an exact poll without a second thread. The change has to be registered
        // throughout the wait.
        ScriptClock clock([&](int n) {
            QCOMPARE(pendingModifyIpCount(), 1);
            if (n == answerAtPoll)
                reportModifyIpReply(mac, ok);
        });
        const qint64 start = clock.steadyMs();
        QCOMPARE(waitModifyIpReply(Mac), state);
        QCOMPARE(clock.sleeps(), polls);
        // An answer at poll 6 ends the wait after six intervals of scripted time, not after the
        // whole fifteen.
        QCOMPARE(clock.steadyMs() - start, qint64(polls) * ModifyIpReplyPollMs);
        // The entry is removed however the wait ended, also when it ran out.
        QCOMPARE(pendingModifyIpCount(), 0);
        // A late answer finds nobody waiting and leaves nothing behind.
        reportModifyIpReply(Mac, true);
        QCOMPARE(pendingModifyIpCount(), 0);
    }

    void deviceAnswerDecides_data()
    {
        QTest::addColumn<QString>("result");   // null: the device stays silent
        QTest::addColumn<bool>("ok");
        QTest::newRow("confirmed") << "<Result CODE=\"0\"/>" << true;
        QTest::newRow("refused") << "<Result CODE=\"1\"/>" << false;
        // QString::toInt() turns an empty text into 0, the code of success, so an empty code needs
        // a row of its own.
        QTest::newRow("empty code") << "<Result CODE=\"\"/>" << false;
        QTest::newRow("answer without result") << "" << false;
        // A null text, unlike the empty one above, keeps the device silent, and the wait runs to
        // its end.
        QTest::newRow("no answer is no confirmation") << QString() << false;
    }
    void deviceAnswerDecides()
    {
        QFETCH(QString, result);
        QFETCH(bool, ok);
        WorkerThread w;
        AnsweringDevice device;
        device.result = result;
        device.attach(w.worker);
        ScriptClock clock(device.holdFirstPoll());

        ModifyIpParam p = modifyIpParamFor(foundDevice());
        // With the address given, nothing has to be picked, and this test needs no fake
        // environment.
        p.ip = QStringLiteral("192.168.1.3");
        p.netMask = QStringLiteral("255.255.255.0");
        p.gateway = QStringLiteral("192.168.1.1");
        const ModifyIpResult r = modifyIpOverLan(p);
        QCOMPARE(r.ok, ok);
        // The result names the requested address even after a refusal or silence, so only ok tells
        // whether the device took it.
        QCOMPARE(r.ip, QStringLiteral("192.168.1.3"));
        QCOMPARE(pendingModifyIpCount(), 0);

        // One request, with the device's own ports and servers.
        QCOMPARE(w.worker->sent().size(), 1);
        const QMap<QString, QString> sent = requestFields(w.worker->sent().first());
        QCOMPARE(sent.value("SerialNo"), QStringLiteral("cam1"));
        QCOMPARE(sent.value("HttpPort"), QStringLiteral("8080"));
        QCOMPARE(sent.value("RtspPort"), QStringLiteral("8554"));
        QCOMPARE(sent.value("PrivatePort"), QStringLiteral("6060"));
        QCOMPARE(sent.value("Eth0/MacAddress"), Mac);
        QCOMPARE(sent.value("Eth0/LocalIp"), QStringLiteral("192.168.1.3"));
        QCOMPARE(sent.value("Eth0/NetMask"), QStringLiteral("255.255.255.0"));
        QCOMPARE(sent.value("Eth0/GateWay"), QStringLiteral("192.168.1.1"));
        QCOMPARE(sent.value("Eth0/Dns1"), QStringLiteral("10.0.0.53"));
        QCOMPARE(sent.value("Eth0/Dns2"), QStringLiteral("10.0.0.54"));
        // No search runs: the worker stops listening once the change is over.
        QTRY_VERIFY(!w.worker->isListening());
    }

    // Each row leads to one of three ways: a given ip is used as it stands, a startIp opens a
    // range, and with neither the address comes from the computer's network. The mask and gateway
    // of foundDevice() stay in the request for the first two.
    void chosenAddress_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("startIp");
        QTest::addColumn<QString>("currentIp");
        QTest::addColumn<QString>("sentIp");      // empty: nothing is sent
        QTest::addColumn<QString>("sentMask");
        QTest::addColumn<QString>("sentGateway");
        QTest::addColumn<QString>("resultIp");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("found"); // addresses that answered the search before
        QTest::newRow("already in the computer's network")
            << "" << "" << "192.168.1.88" << "" << "" << "" << "192.168.1.88" << true << QStringList();
        QTest::newRow("a free address of the computer's network")
            << "" << "" << "10.0.0.5" << "192.168.1.3" << "255.255.255.0" << "192.168.1.1" << "192.168.1.3" << true
            << QStringList();
        QTest::newRow("from a range, with the caller's mask and gateway")
            << "" << "192.168.1.2" << "10.0.0.5" << "192.168.1.3" << "255.255.255.0" << "10.0.0.1" << "192.168.1.3"
            << true << QStringList();
        QTest::newRow("a range without free address sends nothing")
            << "" << "192.168.1.255" << "10.0.0.5" << "" << "" << "" << "" << false << QStringList();
        QTest::newRow("the caller's address") << "172.16.0.9" << "" << "10.0.0.5" << "172.16.0.9" << "255.255.255.0"
                                              << "10.0.0.1" << "172.16.0.9" << true << QStringList();
        // Devices the computer never talked to are in no ARP table, yet they use the
        // addresses they answered the search from.
        QTest::newRow("not an address found in the search")
            << "" << "" << "10.0.0.5" << "192.168.1.5" << "255.255.255.0" << "192.168.1.1" << "192.168.1.5" << true
            << QStringList{"192.168.1.3", "192.168.1.4"};
        // .2 is in the ARP table and .3 answered the search, so a range looks at both sources and
        // gives .4.
        QTest::newRow("from a range, not an address found in the search")
            << "" << "192.168.1.2" << "10.0.0.5" << "192.168.1.4" << "255.255.255.0" << "10.0.0.1" << "192.168.1.4"
            << true << QStringList{"192.168.1.3"};
        QTest::newRow("a range whose last address was found sends nothing")
            << "" << "192.168.1.254" << "10.0.0.5" << "" << "" << "" << "" << false << QStringList{"192.168.1.254"};
    }
    void chosenAddress()
    {
        QFETCH(QString, ip);
        QFETCH(QString, startIp);
        QFETCH(QString, currentIp);
        QFETCH(QString, sentIp);
        QFETCH(QString, sentMask);
        QFETCH(QString, sentGateway);
        QFETCH(QString, resultIp);
        QFETCH(bool, ok);
        QFETCH(QStringList, found);
        ChangeBench bench;
        // The answers go through processReply() on the worker's thread, before the change starts,
        // so the addresses are known when the pick is made.
        for (int i = 0; i < found.size(); ++i)
            bench.w.onWorker([&] { bench.w.worker->processReply(searchAnswer(QStringLiteral("NVR%1").arg(i), found.at(i)),
                                                                QHostAddress(found.at(i))); });
        ScriptClock clock(bench.device.holdFirstPoll());

        ModifyIpParam p = modifyIpParamFor(foundDevice());
        p.ip = ip;
        p.startIp = startIp;
        p.currentIp = currentIp;
        const ModifyIpResult r = modifyIpOverLan(p);
        QCOMPARE(r.ip, resultIp);
        QCOMPARE(r.ok, ok);
        if (sentIp.isEmpty()) {
            // The worker runs on its own thread, so a request sent by mistake needs a moment to
            // show up before the list is checked.
            QTest::qWait(50);
            QVERIFY(bench.w.worker->sent().isEmpty());
            return;
        }
        QCOMPARE(bench.w.worker->sent().size(), 1);
        const QMap<QString, QString> sent = requestFields(bench.w.worker->sent().first());
        QCOMPARE(sent.value("Eth0/LocalIp"), sentIp);
        QCOMPARE(sent.value("Eth0/NetMask"), sentMask);
        QCOMPARE(sent.value("Eth0/GateWay"), sentGateway);
    }

    void batchGetsDistinctAddresses()
    {
        ChangeBench bench;
        QStringList addresses;
        for (int i = 0; i < 3; ++i) {
            // Left true from the change before, the flag would let the first poll through before
            // the device has answered this request.
            bench.device.handled = false;
            // Each change needs its own clock, because the hold applies only to poll number 1.
            ScriptClock clock(bench.device.holdFirstPoll());
            ModifyIpParam p = modifyIpParamFor(foundDevice());
            p.macAddress = QStringLiteral("00:1A:2B:3C:4D:6%1").arg(i);
            addresses.append(modifyIpOverLan(p).ip);
        }
        // The ARP table never changes here, so only the allocator's record of handed-out addresses
        // keeps the three apart.
        QCOMPARE(addresses, (QStringList{"192.168.1.3", "192.168.1.4", "192.168.1.5"}));
    }

    void withoutSearchWorkerNothingIsSent()
    {
        // The case only holds if no worker of an earlier test is left over.
        QVERIFY(!SearchWorker::instance());
        ScriptClock clock;
        ModifyIpParam p = modifyIpParamFor(foundDevice());
        p.ip = QStringLiteral("192.168.1.3");
        const ModifyIpResult r = modifyIpOverLan(p);
        QVERIFY(!r.ok);
        // The change gives up before the wait begins: no poll is made and no entry stays behind.
        QCOMPARE(clock.sleeps(), 0);
        QCOMPARE(pendingModifyIpCount(), 0);
    }

    void requestForAFoundDevice()
    {
        const ModifyIpParam p = modifyIpParamFor(foundDevice());
        // Both stay empty, so unless the caller fills one in, the address is picked from the
        // computer's network. The device's present address goes to currentIp, which decides
        // whether a change is needed at all.
        QVERIFY(p.ip.isEmpty() && p.startIp.isEmpty());
        QCOMPARE(p.serialNo, QStringLiteral("cam1"));
        QCOMPARE(p.macAddress, Mac);
        QCOMPARE(p.currentIp, QStringLiteral("10.0.0.5"));
        QCOMPARE(p.netMask, QStringLiteral("255.255.255.0"));
        QCOMPARE(p.gateway, QStringLiteral("10.0.0.1"));
        QCOMPARE(p.dns1, QStringLiteral("10.0.0.53"));
        QCOMPARE(p.dns2, QStringLiteral("10.0.0.54"));
        QCOMPARE(p.httpPort, 8080);
        QCOMPARE(p.rtspPort, 8554);
        QCOMPARE(p.privatePort, 6060);
    }
};

QTEST_GUILESS_MAIN(TestLanIpChange)
#include "tst_lanipchange.moc"
