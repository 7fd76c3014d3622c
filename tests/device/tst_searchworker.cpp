/*
 * Drives a search worker that lives on its own thread and checks what it reports, whom it believes
 * and when it listens. Control goes in through the worker's signals. Answers reach it as datagrams
 * sent over loopback to its ports, or are handed to processReply() on its thread with a sender of
 * the test's choosing. Results come back through a callback that fills a Found, and through state
 * shared by the whole process: the pending address changes and the allocator of free addresses. As
 * the worker runs beside the test, results of signals and datagrams are polled for, and tests that
 * use the shared state first check or reset it.
 */
#include "DeviceSim.h"
#include "FreeAddressAllocator.h"
#include "LanIpChange.h"
#include "LanTestSupport.h"

#include <QJsonObject>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>
#include <QtEndian>
#include <QtTest>

#include <memory>
#include <thread>

// The broadcastSources table keeps this type in a column, and QTest::addColumn() and QFETCH need
// it known to the meta-type system. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(QList<orvex::LanAdapter>)

using namespace lantest;

namespace {

// What the search callback received, in order (it runs on the worker's thread).
struct Found
{
    // Guards both lists: the callback appends on the worker's thread while the test's thread
    // reads.
    QMutex mutex;
    // Runs parallel to records: one entry per report, repeats included, so a device reported twice
    // shows up twice.
    QStringList serials;
    QList<OrvexClient_SearchDeviceInfo> records;

    // Static, so that it can be passed as a plain function pointer; the object comes back through
    // user, which has to be the Found given to setSearchCallback() or the cast is wrong.
    static void callback(OrvexClient_SearchDeviceInfo info, void *user)
    {
        auto *self = static_cast<Found *>(user);
        QMutexLocker lock(&self->mutex);
        self->serials.append(info.serialNo);
        self->records.append(info);
    }
    // Hands out a copy and leaves the list as it is, so QTRY_COMPARE can call it again and again
    // until the expected reports are in.
    QStringList takeSerials()
    {
        QMutexLocker lock(&mutex);
        return serials;
    }
    QList<OrvexClient_SearchDeviceInfo> takeRecords()
    {
        QMutexLocker lock(&mutex);
        return records;
    }
    int count()
    {
        QMutexLocker lock(&mutex);
        return serials.size();
    }
};

// Builds the text of a search answer (type 4117), still without its frame. The texts go in
// unescaped, so they must not hold XML special characters. The serial comes back in lower case:
// CAM1 is reported as cam1.
QByteArray answer(const QString &serial, const QString &ip = QStringLiteral("192.168.1.64"))
{
    return QStringLiteral("<MESSAGE VERSION=\"1\"><HEADER TYPE=\"4117\"/><PARAMETERS><SerialNo>%1</SerialNo>"
                          "<Eth0><MacAddress>00:11:22:33:44:55</MacAddress><LocalIp>%2</LocalIp></Eth0>"
                          "</PARAMETERS></MESSAGE>")
        .arg(serial, ip)
        .toUtf8();
}

// Builds the answer to an address change (type 4118). The MAC address is what matches it to a
// waiting change, the code is its result; the serial stays A1 and no LocalIp is given.
QByteArray changeAnswer(const QString &mac, const QString &code)
{
    return QStringLiteral("<MESSAGE VERSION=\"1\"><HEADER TYPE=\"4118\"/><PARAMETERS><SerialNo>A1</SerialNo>"
                          "<Eth0><MacAddress>%1</MacAddress></Eth0></PARAMETERS><Result CODE=\"%2\"/></MESSAGE>")
        .arg(mac, code)
        .toUtf8();
}

// Frames the text correctly, then overwrites bytes 4 to 7 of the head, the little-endian length.
// The text itself stays whole, so head and content can be made to disagree.
QByteArray withLength(quint32 length, const QByteArray &xml)
{
    QByteArray datagram = LanMessage::frame(xml);
    qToLittleEndian<quint32>(length, datagram.data() + 4);
    return datagram;
}

// Starts a search reporting to `found` and returns the ports it listens on.
QList<quint16> startSearch(WorkerThread &w, Found *found)
{
    // Set before the start signal, so that the very first answer already finds the callback in
    // place.
    w.worker->setSearchCallback(&Found::callback, found);
    emit w.worker->sigStartSearch();
    // The signal is handled on the worker's thread, so the ports appear some time after the emit.
    // If three are not bound in time the list returned is empty, and the callers' check of its
    // size fails before they ask for its first element.
    if (!QTest::qWaitFor([&] { return w.worker->boundPorts().size() == 3; }))
        return {};
    return w.worker->boundPorts();
}

// The worker sees a loopback address as the sender of everything sent this way, which decides
// whether a claimed loopback address is believed.
void sendTo(quint16 port, const QByteArray &datagram)
{
    QUdpSocket socket;
    socket.writeDatagram(datagram, QHostAddress::LocalHost, port);
}

} // namespace

// Qt Test runs the private slots as tests, in order, and calls a slot ending in _data to fill the
// rows of the test it is named after. The simulated device is a member because it outlives a
// single row.
class TestSearchWorker : public QObject
{
    Q_OBJECT

    std::unique_ptr<DeviceSim> m_liar;
private slots:
    void everyAnswerOnEveryPortIsReported()
    {
        // The same serial goes to each of the three ports. A worker that dropped repeats would
        // stay at one report, and one that ignored a port would stay at two, so the comparison
        // would time out.
        WorkerThread w;
        Found found;
        const QList<quint16> ports = startSearch(w, &found);
        QCOMPARE(ports.size(), 3);
        for (quint16 port : ports)
            sendTo(port, LanMessage::frame(answer(QStringLiteral("CAM1"))));
        // No sorting out: one report per answer.
        QTRY_COMPARE(found.takeSerials(), (QStringList{"cam1", "cam1", "cam1"}));
    }

    void receivedDatagrams_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("reported");
        const QByteArray xml = answer(QStringLiteral("TEST"));
        QTest::newRow("as sent") << LanMessage::frame(xml) << true;
        // The length in the head is an upper limit, not a promise: 400 bytes more than the text
        // has are claimed, and what did arrive is still read.
        QTest::newRow("length beyond the datagram") << withLength(quint32(xml.size() + 400), xml) << true;
        // At least the last 20 bytes are cut off, and with them the closing MESSAGE tag, so what
        // is left is not well-formed XML.
        QTest::newRow("length cutting the text") << withLength(quint32(xml.size() - 20), xml) << false;
        // A head with no text behind it.
        QTest::newRow("eight bytes") << LanMessage::frame(QByteArray()) << false;
        // Shorter than a head. The explicit size is needed because the bytes hold zeros, at which
        // a plain C string would end.
        QTest::newRow("five bytes") << QByteArray("\x00\x00\x01\xca\x05", 5) << false;
        // A request is correctly framed XML too, so a valid frame alone must not make a datagram
        // count as a device.
        QTest::newRow("the client's own search") << LanMessage::frame(LanMessage::searchRequest()) << false;
        QTest::newRow("no head") << xml << false;
        // Sent from this computer, as a simulated device answers.
        QTest::newRow("claiming a loopback address") << LanMessage::frame(answer(QStringLiteral("TEST"), "127.0.0.5"))
                                                     << true;
        QTest::newRow("claiming the broadcast address")
            << LanMessage::frame(answer(QStringLiteral("TEST"), "255.255.255.255")) << false;
    }
    void receivedDatagrams()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, reported);
        WorkerThread w;
        Found found;
        const QList<quint16> ports = startSearch(w, &found);
        QCOMPARE(ports.size(), 3);
        const quint16 port = ports.first();
        sendTo(port, datagram);
        // A last answer that is surely reported marks the end of what was sent.
        sendTo(port, LanMessage::frame(answer(QStringLiteral("END"))));
        QTRY_VERIFY(found.takeSerials().contains(QStringLiteral("end")));
        // Both datagrams went to the same port and wait in the same socket in the order sent. Once
        // "end" is reported, a missing "test" was refused and is not merely late.
        QCOMPARE(found.takeSerials().contains(QStringLiteral("test")), reported);
    }

    // Only an answer that came over loopback may claim a loopback address: a device on
    // the LAN that does would have the client talk to its own computer.
    void loopbackClaimsCountOnlyFromLoopback()
    {
        WorkerThread w;
        Found found;
        w.worker->setSearchCallback(&Found::callback, &found);
        // No search is started here: processReply() is called directly, as a socket on loopback
        // could not show a LAN address as the sender. The comparison below does not wait, so it
        // relies on onWorker() returning only after the calls have run.
        w.onWorker([&] {
            w.worker->processReply(answer(QStringLiteral("LAN"), "127.0.0.1"), QHostAddress("192.168.1.64"));
            w.worker->processReply(answer(QStringLiteral("SELF"), "127.0.0.1"), QHostAddress("127.0.0.1"));
            w.worker->processReply(answer(QStringLiteral("HOST"), "192.168.1.64"), QHostAddress("192.168.1.64"));
        });
        QCOMPARE(found.takeSerials(), (QStringList{"self", "host"}));
    }

    // A simulated device that lies in its search answer: the worker's broadcast is
    // carried to it over loopback and its answer handed back with its real sender, as
    // the network would. A serial, an address or a port no device has keeps the device
    // off the list. A name, type or version is judged on its own, as over HTTP: one
    // that no device gives is left out and the device is listed without it; '/' and
    // '\' are plain characters of a name or a date. Told the truth (from loopback, its
    // loopback address is believed), it is listed as it is.
    void lyingDevicesAreJudgedOneValueAtATime_data()
    {
        // Maps a place in the device's answer to the text put there: Eth0/LocalIp is an element
        // inside another, Version@DateTime an attribute. An empty object means no lie.
        QTest::addColumn<QJsonObject>("texts");
        QTest::addColumn<bool>("listed");
        // Name, type and version are compared only for listed devices; the empty texts in unlisted
        // rows are fillers, while in a listed row an empty text means the value was left out.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("version");
        const QString name = QStringLiteral("IPC-4MP");
        const QString type = QStringLiteral("IPC");
        const QString version = QStringLiteral("V5.2.20240115");
        const auto named = [](const QString &text) { return QJsonObject{{"DeviceName", text}}; };
        QTest::newRow("the truth") << QJsonObject() << true << name << type << version;

        // In a regular expression, $ also matches just before a final line feed, so a check that
        // ends in $ would let this row and the next two pass.
        QTest::newRow("serial with a trailing line feed") << QJsonObject{{"SerialNo", "CamLie1\n"}} << false << ""
                                                          << "" << "";
        QTest::newRow("MAC with a trailing line feed") << QJsonObject{{"Eth0/MacAddress", "02:00:00:00:0a:01\n"}}
                                                       << false << "" << "" << "";
        QTest::newRow("address with a trailing line feed") << QJsonObject{{"Eth0/LocalIp", "127.0.0.1\n"}} << false
                                                           << "" << "" << "";
        // Some address parsers read a leading zero as octal, which makes 010 either 8 or 10. Such
        // a text has no single meaning and is refused.
        QTest::newRow("address with leading zeros") << QJsonObject{{"Eth0/LocalIp", "010.000.000.005"}} << false
                                                    << "" << "" << "";
        QTest::newRow("broadcast address") << QJsonObject{{"Eth0/LocalIp", "255.255.255.255"}} << false << "" << ""
                                           << "";
        // QString::toInt() would accept this sign, and the blanks of the next row, and give 80
        // both times. A port has to be digits alone.
        QTest::newRow("HTTP port +80") << QJsonObject{{"HttpPort", "+80"}} << false << "" << "" << "";
        QTest::newRow("HTTP port with blanks") << QJsonObject{{"HttpPort", " 80 "}} << false << "" << "" << "";

        QTest::newRow("name In/Out") << named("In/Out") << true << "In/Out" << type << version;
        QTest::newRow("name with a backslash") << named("Hall\\2") << true << "Hall\\2" << type << version;
        QTest::newRow("name /etc/cron.d/x") << named("/etc/cron.d/x") << true << "/etc/cron.d/x" << type << version;
        QTest::newRow("name ..") << named("..") << true << ".." << type << version;
        QTest::newRow("type IPC/X") << QJsonObject{{"DeviceType", "IPC/X"}} << true << name << "IPC/X" << version;
        // With the Version attribute emptied, the version is put together from other parts: V5.2,
        // a dot and the DateTime text, slashes included.
        QTest::newRow("version dated 2023/10/12")
            << QJsonObject{{"Version@Version", ""}, {"Version@DateTime", "2023/10/12"}} << true << name << type
            << "V5.2.2023/10/12";
        // The longest name accepted; the row with 129 characters below is one past the limit and
        // loses its name, but not its place in the list.
        QTest::newRow("name of 128 characters") << named(QString(128, 'n')) << true << QString(128, 'n') << type
                                                << version;

        QTest::newRow("name of 129 characters") << named(QString(129, 'n')) << true << "" << type << version;
        QTest::newRow("name with a zero-width space") << named(QString("Gate") + QChar(0x200B) + "1") << true << ""
                                                      << type << version;
        QTest::newRow("name with a byte-order mark") << named(QString("Gate") + QChar(0xFEFF) + "1") << true << ""
                                                     << type << version;
        // Each pair of surrogates is one character beyond the 16-bit range: DB40 DC41 is U+E0041
        // and DB40 DC7F is U+E007F. A check that looks at single QChars sees only surrogates, so
        // the pairs have to be joined first.
        QTest::newRow("name with tag characters")
            << named(QString("Gate") + QChar(0xDB40) + QChar(0xDC41) + QChar(0xDB40) + QChar(0xDC7F)) << true << ""
            << type << version;
        QTest::newRow("name with half of a surrogate pair") << named(QString("Gate") + QChar(0xD800)) << true << ""
                                                            << type << version;
        // A text of blanks alone never reaches the reader (the XML reader drops it); one
        // with a braille blank among them does.
        QTest::newRow("blank name") << named(QString(QChar(0x2800)) + QChar(0x00A0)) << true << "" << type << version;
        // The override reverses what follows it on screen: "Gate fdp.exe" would be shown as "Gate
        // exe.pdf".
        QTest::newRow("name with a right-to-left override") << named(QString("Gate ") + QChar(0x202E) + "fdp.exe")
                                                            << true << "" << type << version;
        QTest::newRow("name with a line separator") << named(QString("Gate") + QChar(0x2028)) << true << "" << type
                                                    << version;
        QTest::newRow("type with a tab") << QJsonObject{{"DeviceType", "IPC\t"}} << true << name << "" << version;
        // The invisible character sits in only one part of the version, yet the whole version is
        // dropped; it is not shortened to V5.2.
        QTest::newRow("version with a zero-width space")
            << QJsonObject{{"Version@Version", ""}, {"Version@DateTime", QString("2024") + QChar(0x200B)}} << true
            << name << type << "";
    }
    void lyingDevicesAreJudgedOneValueAtATime()
    {
        QFETCH(QJsonObject, texts);
        QFETCH(bool, listed);
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(QString, version);
        // One device for every row, told its lie anew each time.
        if (!m_liar) {
            DeviceSim::Options o;
            // With search port 0 the real port is known only from searchPort(), once the device
            // has started. Replies go to whoever asked, which here is the relay socket below.
            o.extraArgs = QStringList{"--search-port", "0", "--search-reply", "sender", "--serial", "CamLie1"};
            m_liar = std::make_unique<DeviceSim>(o);
            QVERIFY(m_liar->start());
        }
        DeviceSim &sim = *m_liar;
        QVERIFY(sim.searchPort() != 0);
        // The device is shared by the rows, so the lie of the row before would otherwise still be
        // in its answer.
        QVERIFY(sim.clearFaults());
        if (!texts.isEmpty())
            QVERIFY(sim.setFault("search", QJsonObject{{"texts", texts}}));

        WorkerThread w;
        // Raised in the device handler and polled on the test's thread, hence atomic.
        std::atomic<int> answers{0};
        // Plays the network for each message the worker sends: it frames the text, passes it to
        // the simulated device from a loopback socket, waits up to five seconds and hands the
        // answer back. If any step fails nothing is counted, and the wait for answers below times
        // out.
        w.worker->setDevice([&](RecordingWorker *worker, const QByteArray &xml) {
            QUdpSocket relay;
            if (!relay.bind(QHostAddress(QHostAddress::LocalHost), 0))
                return;
            relay.writeDatagram(LanMessage::frame(xml), QHostAddress(sim.address()), sim.searchPort());
            if (!relay.waitForReadyRead(5000))
                return;
            const QNetworkDatagram datagram = relay.receiveDatagram();
            QByteArray answer;
            if (LanMessage::unframe(datagram.data(), &answer)) {
                // Has to come before the count goes up. Once the test sees the count, the worker
                // has already judged the answer, so an empty list means the device was refused and
                // not that the test looked too early.
                worker->processReply(answer, datagram.senderAddress());
                ++answers;
            }
        });
        Found found;
        startSearch(w, &found);
        QTRY_VERIFY_WITH_TIMEOUT(answers > 0, 10000);
        // Ends the periodic broadcasts; another one would bring a second answer and a second
        // record where exactly one is expected.
        emit w.worker->sigStopSearch();
        const QList<OrvexClient_SearchDeviceInfo> records = found.takeRecords();
        QCOMPARE(records.size(), listed ? 1 : 0);
        if (!listed)
            return;
        const OrvexClient_SearchDeviceInfo &d = records.first();
        QCOMPARE(d.serialNo, QStringLiteral("camlie1"));
        QCOMPARE(d.ip, sim.address());
        QCOMPARE(d.deviceName, name);
        QCOMPARE(d.deviceType, type);
        QCOMPARE(d.version, version);
    }

    // A device that answers uses the address it answered from and the one it claims,
    // whether its answer is listed or not; the automatic address change never hands
    // either to another device. The computer: 192.168.1.10, gateway .1, .2 in its ARP
    // table; the first free address is .3 unless an answer took it.
    void answeringDevicesKeepTheirAddresses_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("handedOut");
        // Wraps just the elements a row gives, so that a row can spoil a serial or a port, which
        // answer() has no way to do.
        const auto params = [](const QString &inner) {
            return QStringLiteral("<MESSAGE VERSION=\"1\"><HEADER TYPE=\"4117\"/><PARAMETERS>%1</PARAMETERS></MESSAGE>")
                .arg(inner)
                .toUtf8();
        };
        const QString at3 = QStringLiteral("<Eth0><LocalIp>192.168.1.3</LocalIp></Eth0>");
        // What is handed out when .3 counts as used: .1 is the gateway, .2 is in the ARP table, .3
        // is taken by the answer, so .4 is next.
        const QString taken = QStringLiteral("192.168.1.4");
        QTest::newRow("listed") << answer(QStringLiteral("REC1"), "192.168.1.3") << "192.168.1.3" << taken;
        QTest::newRow("name In/Out")
            << params("<SerialNo>REC1</SerialNo><DeviceName>In/Out</DeviceName>" + at3) << "192.168.1.3" << taken;
        QTest::newRow("old camera")
            << params("<SerialNo>CAM1</SerialNo><DeviceType>IPC</DeviceType><Version Version=\"196609\" "
                      "Date=\"132450847\"/>" + at3)
            << "192.168.1.3" << taken;
        QTest::newRow("serial that names nothing") << params("<SerialNo>REC/1</SerialNo>" + at3) << "192.168.1.3"
                                                   << taken;
        QTest::newRow("port that is none") << params("<SerialNo>REC1</SerialNo><HttpPort>+80</HttpPort>" + at3)
                                           << "192.168.1.3" << taken;
        QTest::newRow("claiming no host's address, from .3")
            << answer(QStringLiteral("REC1"), "255.255.255.255") << "192.168.1.3" << taken;
        QTest::newRow("claiming a loopback address, from .3")
            << answer(QStringLiteral("REC1"), "127.0.0.1") << "192.168.1.3" << taken;
        QTest::newRow("claiming another network's address, from .3")
            << answer(QStringLiteral("REC1"), "10.0.0.5") << "192.168.1.3" << taken;
        // The reverse of the rows above: the sender is elsewhere and only the claim points to .3.
        // Either one is enough to keep the address back.
        QTest::newRow("claiming .3, from another network") << answer(QStringLiteral("REC1"), "192.168.1.3")
                                                           << "10.0.0.9" << taken;
        QTest::newRow("claiming .3 in an unlisted answer, from another network")
            << params("<SerialNo>REC/1</SerialNo>" + at3) << "10.0.0.9" << taken;
        // This message has no LocalIp, so .3 can be known only from its sender.
        QTest::newRow("answer to a change, from .3") << changeAnswer(QStringLiteral("00:11:22:33:44:55"), "1")
                                                     << "192.168.1.3" << taken;
        // Not answers: nothing is taken.
        QTest::newRow("the client's own search, from .3") << LanMessage::searchRequest() << "192.168.1.3"
                                                          << "192.168.1.3";
        // The request names .3 as the address wanted and also arrives from .3. Since it is not an
        // answer, neither counts and .3 is still handed out.
        ModifyIpParam request;
        request.serialNo = QStringLiteral("rec1");
        request.macAddress = QStringLiteral("00:11:22:33:44:55");
        request.ip = QStringLiteral("192.168.1.3");
        QTest::newRow("the client's own change request, from .3") << LanMessage::modifyIpRequest(request)
                                                                  << "192.168.1.3" << "192.168.1.3";
        QTest::newRow("not XML, from .3") << QByteArray("<MESSAGE><HEADER") << "192.168.1.3" << "192.168.1.3";
    }
    void answeringDevicesKeepTheirAddresses()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, sender);
        QFETCH(QString, handedOut);
        FakeLanEnvironment env;
        env.setAdapter(QStringLiteral("192.168.1.10"), QStringLiteral("255.255.255.0"), QStringLiteral("192.168.1.1"));
        env.setArp({QStringLiteral("192.168.1.2")});
        // The allocator is one object for the whole process and remembers addresses that answers
        // took. Without the reset, .3 taken in the "listed" row would still be missing in the rows
        // that expect it.
        FreeAddressAllocator::instance().reset();
        WorkerThread w;
        Found found;
        w.worker->setSearchCallback(&Found::callback, &found);
        w.onWorker([&] { w.worker->processReply(xml, QHostAddress(sender)); });
        const QStringList got = FreeAddressAllocator::instance().allocateFreeAddress(QStringLiteral("10.0.0.5"));
        // Done before the comparison, because a failing QCOMPARE leaves the function at once and
        // would leave this row's addresses behind for later tests.
        FreeAddressAllocator::instance().reset();
        QCOMPARE(got, (QStringList{handedOut, "255.255.255.0", "192.168.1.1"}));
    }

    void searchBroadcastsAtOnceAndPeriodically()
    {
        WorkerThread w;
        Found found;
        w.worker->setSearchCallback(&Found::callback, &found);
        emit w.worker->sigStartSearch();
        QTRY_COMPARE(w.worker->sent().size(), 1);
        QCOMPARE(w.worker->sent().first(), LanMessage::searchRequest());
        QVERIFY(w.worker->isBroadcasting());
        QVERIFY(w.worker->isListening());

        int timers = 0;
        int interval = 0;
        int remaining = 0;
        // Looks at the timers on the worker's thread, where they live, and counts the active
        // repeating ones. Interval and remaining time are those of the last one found, so they
        // mean something only while the count is one.
        const auto readTimers = [&] {
            timers = 0;
            w.onWorker([&] {
                const QList<QTimer *> all = w.worker->findChildren<QTimer *>();
                for (QTimer *t : all) {
                    if (!t->isActive() || t->isSingleShot())
                        continue;
                    ++timers;
                    interval = t->interval();
                    remaining = t->remainingTime();
                }
            });
        };
        // Lets the period run down visibly. Of four seconds about 3.7 are then left; a timer
        // restarted by the second start would be back near four, above the value noted here.
        QTest::qWait(300);
        readTimers();
        const int remainingBefore = remaining;
        // A second start broadcasts at once as well, which is the second message waited for below,
        // but leaves the running period alone.
        emit w.worker->sigStartSearch();
        QTRY_COMPARE(w.worker->sent().size(), 2);
        readTimers();
        // One periodic broadcast every four seconds, not restarted by the second start:
        // what was left of the period only shrank.
        QCOMPARE(timers, 1);
        QCOMPARE(interval, SearchWorker::BroadcastIntervalMs);
        QVERIFY2(remaining <= remainingBefore, qPrintable(QStringLiteral("%1 > %2").arg(remaining).arg(remainingBefore)));

        emit w.worker->sigStopSearch();
        QTRY_VERIFY(!w.worker->isListening());
        QVERIFY(!w.worker->isBroadcasting());
        // The stop cleared the callback: a search started without one reports nothing.
        emit w.worker->sigStartSearch();
        // The stop closed the sockets, so the ports have to be awaited and read anew.
        QTRY_COMPARE(w.worker->boundPorts().size(), 3);
        sendTo(w.worker->boundPorts().first(), LanMessage::frame(answer(QStringLiteral("LATE"))));
        // That nothing is reported gives no event to poll for, so the datagram is simply given
        // time to arrive.
        QTest::qWait(200);
        QCOMPARE(found.count(), 0);
    }

    void stoppingSearchKeepsListeningForAPendingChange()
    {
        WorkerThread w;
        Found found;
        const QList<quint16> ports = startSearch(w, &found);
        QCOMPARE(ports.size(), 3);
        const quint16 port = ports.first();

        // Keeps the wait for the answer from running out until open() is called, so the steps in
        // between do not race against a time limit.
        GateClock clock;
        int state = -1;
        // The wait blocks its caller, so it gets a thread of its own. The state is written there
        // and read only after join(), which is why it needs no lock.
        std::thread waiter([&state] { state = waitModifyIpReply(QStringLiteral("00:11:22:33:44:55")); });
        // The change has to be registered before the search stops; with none pending, the stop
        // would close the sockets and the answer could not arrive.
        QTRY_COMPARE(pendingModifyIpCount(), 1);

        emit w.worker->sigStopSearch();
        QTest::qWait(100);
        QVERIFY(w.worker->isListening());
        QVERIFY(!w.worker->isBroadcasting());

        // The device's answer arrives during the wait, through the sockets.
        sendTo(port, LanMessage::frame(changeAnswer(QStringLiteral("00:11:22:33:44:55"), QStringLiteral("0"))));
        QTest::qWait(100);
        clock.open();
        waiter.join();
        QCOMPARE(state, int(ModifyIpSucceeded));
        QCOMPARE(pendingModifyIpCount(), 0);

        // Now neither a search nor a change needs the sockets, so this stop closes them.
        emit w.worker->sigStopMpdifyIp();
        QTRY_VERIFY(!w.worker->isListening());
    }

    void changeRequestDoesNotStopARunningSearch()
    {
        WorkerThread w;
        Found found;
        w.worker->setSearchCallback(&Found::callback, &found);
        emit w.worker->sigStartSearch();
        QTRY_VERIFY(w.worker->isListening());
        emit w.worker->sigSendModifyIpRequest(QByteArray("<MESSAGE/>"));
        emit w.worker->sigStopMpdifyIp();
        // Two messages: the broadcast of the search and the change request. Seeing both shows that
        // the request was handled on the worker's thread.
        QTRY_COMPARE(w.worker->sent().size(), 2);
        QCOMPARE(w.worker->sent().last(), QByteArray("<MESSAGE/>"));
        // Gives the stop signal time to take effect, as a wrongly closed socket might otherwise be
        // noticed too late.
        QTest::qWait(100);
        QVERIFY(w.worker->isListening());
    }

    void answersWithoutWaitingChangeAreIgnored()
    {
        // An answer nobody waits for (or one of the client's own requests) reports nothing.
        WorkerThread w;
        QCOMPARE(pendingModifyIpCount(), 0);
        // Code 0 would mean success if the answer were kept. The wait for the same MAC address
        // starts only afterwards and must still end without an answer, so an old reply cannot
        // confirm a later change.
        w.onWorker([&] { w.worker->processReply(changeAnswer(QStringLiteral("AA"), QStringLiteral("0"))); });
        ScriptClock clock;
        QCOMPARE(waitModifyIpReply(QStringLiteral("AA")), int(ModifyIpNoAnswer));
    }

    void broadcastSources_data()
    {
        QTest::addColumn<QList<orvex::LanAdapter>>("adapters");
        QTest::addColumn<QStringList>("sources");
        // Makes an adapter that is up, with the same netmask for each address, so the rows differ
        // only in loop-back, broadcast and addresses.
        const auto adapter = [](const QString &name, bool loop, bool broadcast, const QStringList &ips) {
            orvex::LanAdapter a;
            a.name = name;
            a.isUp = true;
            a.isLoopBack = loop;
            a.canBroadcast = broadcast;
            for (const QString &ip : ips)
                a.ipv4.append({ip, QStringLiteral("255.255.255.0")});
            return a;
        };
        QTest::newRow("first address of each broadcasting adapter")
            << QList<orvex::LanAdapter>{adapter("eth0", false, true, {"192.168.1.10", "192.168.1.11"}),
                                        adapter("eth1", false, true, {"10.0.0.2"})}
            << QStringList{"192.168.1.10", "10.0.0.2"};
        QTest::newRow("loop-back and point-to-point adapters are skipped")
            << QList<orvex::LanAdapter>{adapter("lo", true, false, {"127.0.0.1"}),
                                        adapter("tun0", false, false, {"10.8.0.2"}),
                                        adapter("eth0", false, true, {"192.168.1.10"})}
            << QStringList{"192.168.1.10"};
        QTest::newRow("loop-back addresses are skipped")
            << QList<orvex::LanAdapter>{adapter("eth0", false, true, {"127.0.0.5", "192.168.1.10"})}
            << QStringList{"192.168.1.10"};
        QTest::newRow("adapter without IPv4 address")
            << QList<orvex::LanAdapter>{adapter("eth0", false, true, {})} << QStringList();
    }
    void broadcastSources()
    {
        QFETCH(QList<orvex::LanAdapter>, adapters);
        QFETCH(QStringList, sources);
        QCOMPARE(SearchWorker::broadcastSources(adapters), sources);
    }
};


// The guiless main makes a QCoreApplication, which gives the test an event loop without needing a
// display. The moc file is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TestSearchWorker)
#include "tst_searchworker.moc"
