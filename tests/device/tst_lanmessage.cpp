/*
 * Checks how LanMessage frames a datagram, reads search and modify-IP answers, and writes the two
 * requests, all on byte arrays in memory with no socket involved. The helpers at the top build
 * packed numbers, XML and the frame head by hand, so that expected input does not come from the
 * code under test. A slot ending in _data fills a table, and QtTest runs the slot of the same name
 * once per row, which fetches its columns by name. The class has no fields, so no slot depends on
 * another having run before it.
 */
#include "LanMessage.h"

#include <QDomDocument>
#include <QtEndian>
#include <QtTest>

namespace {

// The major number sits in the upper 16 bits and the minor in the lower 16, written as a decimal
// string: 3 and 1 give 196609. A minor above 65535 would spill into the major.
QString packedVersion(int major, int minor)
{
    return QString::number((quint32(major) << 16) | quint32(minor));
}

// The year starts at bit 16, the month at bit 8 and the day at bit 0, so 2021-10-31 becomes the
// decimal string 132450847. Month and day must each fit in 8 bits.
QString packedDate(int y, int m, int d)
{
    return QString::number((quint32(y) << 16) | (quint32(m) << 8) | quint32(d));
}

// The inner text goes in as it is, without escaping, so a row can hold entities such as &amp; or
// &#10; for the parser to decode. Both values are filled by one arg() call, so a "%1" inside the
// inner text would not be replaced a second time.
QByteArray message(const QString &type, const QString &inner)
{
    return QStringLiteral("<MESSAGE VERSION=\"1\"><HEADER TYPE=\"%1\"/>%2</MESSAGE>").arg(type, inner).toUtf8();
}

// Wraps the device's fields the way the parser expects them in an answer: under PARAMETERS, next
// to a HEADER of type 4117.
QByteArray searchAnswer(const QString &params)
{
    return message(QStringLiteral("4117"), QStringLiteral("<PARAMETERS>%1</PARAMETERS>").arg(params));
}

QString eth(const QString &ip, const QString &mac = QStringLiteral("00:11:22:33:44:55"))
{
    return QStringLiteral("<Eth0><MacAddress>%1</MacAddress><LocalIp>%2</LocalIp><NetMask>255.255.255.0</NetMask>"
                          "<GateWay>192.168.1.1</GateWay><Dns1>8.8.8.8</Dns1><Dns2>8.8.4.4</Dns2></Eth0>")
        .arg(mac, ip);
}

// The length is written as given and need not match what follows, which lets the framing rows
// announce too much or too little. The array may start uninitialized because the two writes of 4
// bytes cover its 8 bytes.
QByteArray head(quint32 length)
{
    QByteArray h(8, Qt::Uninitialized);
    qToLittleEndian<quint32>(0xCA010000u, h.data());
    qToLittleEndian<quint32>(length, h.data() + 4);
    return h;
}

// Only direct child elements count, in document order. Text nodes are skipped, so the indentation
// between elements does not disturb the comparison.
QStringList childNames(const QDomElement &parent)
{
    QStringList names;
    for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        names.append(e.tagName());
    return names;
}

} // namespace

class TestLanMessage : public QObject
{
    Q_OBJECT
private slots:
    void framing_data()
    {
        // The values of a row must follow the order and the types of these columns. A plain string
        // literal is stored as a QString, so the byte columns need an explicit QByteArray.
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("xml");
        const QByteArray hundred(100, 'x');
        QTest::newRow("empty") << QByteArray() << false << QByteArray();
        QTest::newRow("three bytes") << QByteArray("abc") << false << QByteArray();
        // Eight bytes of head and nothing behind them fail, while the next row passes with nine
        // bytes. A datagram therefore has to be longer than the head to be accepted.
        QTest::newRow("head only") << head(0) << false << QByteArray();
        QTest::newRow("one byte of text") << head(1) + "x" << true << QByteArray("x");
        QTest::newRow("length as sent") << head(100) + hundred << true << hundred;
        // The length is an upper bound, not a promise: 500 announced with 100 bytes present yields
        // those 100. The row after the next shows the other side, where 10 announced yields 10 and
        // the rest is ignored.
        QTest::newRow("length beyond the datagram is cut") << head(500) + hundred << true << hundred;
        // This length would turn into -1 in a signed 32-bit number, and adding the 8 bytes of the
        // head would wrap around in an unsigned one. The row holds the code to comparing without
        // either.
        QTest::newRow("largest length is cut") << head(0xFFFFFFFFu) + hundred << true << hundred;
        QTest::newRow("shorter length reads only that") << head(10) + hundred << true << QByteArray(10, 'x');
        // Success with an empty text, unlike the bare head above: what decides is whether bytes
        // follow the head, not whether the length is zero.
        QTest::newRow("length zero with bytes behind") << head(0) + hundred << true << QByteArray();
    }
    void framing()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, ok);
        QFETCH(QByteArray, xml);
        QByteArray got;
        QCOMPARE(LanMessage::unframe(datagram, &got), ok);
        // The output is compared only on success, so these rows say nothing about what it holds
        // after a failure.
        if (ok)
            QCOMPARE(got, xml);
    }

    void frameWritesMarkerAndLength()
    {
        // The expected bytes are spelled out instead of taken from head(), so a mistake in the
        // helper cannot hide one in frame(). 0xCA010000 in little-endian order is 00 00 01 ca, and
        // the four bytes of text give 04 00 00 00.
        const QByteArray datagram = LanMessage::frame("<a/>");
        QCOMPARE(datagram.left(8), QByteArray::fromHex("000001ca04000000"));
        QCOMPARE(datagram.mid(8), QByteArray("<a/>"));
    }

    void searchRequestText()
    {
        // The request is compared byte for byte, so a change in indentation, in the final line
        // feed or in the empty DeviceID element fails here.
        QCOMPARE(LanMessage::searchRequest(),
                 QByteArray("<MESSAGE VERSION=\"1\">\n <HEADER TYPE=\"4117\"/>\n <DeviceID/>\n</MESSAGE>\n"));
    }

    void searchAnswers_data()
    {
        // In rows with delivered false the remaining columns are only fillers, since the test
        // returns before it compares them.
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("delivered");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("gateway");
        QTest::addColumn<int>("httpPort");

        const QString oct2021 = packedDate(2021, 10, 31);
        const auto ver = [](const QString &attrs) { return QStringLiteral("<Version %1/>").arg(attrs); };
        // Gives the Version element both of its packed attributes, with the fixed date of
        // 2021-10-31. This is why expected versions built from it end in 20211031.
        const auto packed = [&](int major, int minor) {
            return ver(QStringLiteral("Version=\"%1\" Date=\"%2\"").arg(packedVersion(major, minor), oct2021));
        };
        const auto typed = [](const QString &type) { return QStringLiteral("<DeviceType>%1</DeviceType>").arg(type); };
        const QString serial = QStringLiteral("<SerialNo>ABC123</SerialNo>");

        // What a device leaves out arrives as an empty string or port 0 and does not stop the
        // answer. The serial ABC123 comes back in lower case.
        QTest::newRow("serial and address only")
            << searchAnswer(serial + QStringLiteral("<Eth0><LocalIp>192.168.1.64</LocalIp></Eth0>")) << true
            << "abc123" << "192.168.1.64" << "" << "" << 0;
        // This row and the next four mark the edges of the filter on old cameras. IPC-B1 with
        // major 3 is dropped; the traffic type, major 4, a recorder and a type in lower case are
        // each enough to stay.
        QTest::newRow("old camera is left out")
            << searchAnswer(serial + typed("IPC-B1") + packed(3, 1) + eth("10.0.0.5")) << false << "" << "" << ""
            << "" << 0;
        QTest::newRow("old traffic camera stays")
            << searchAnswer(serial + typed("IPC-TRAFFIC") + packed(3, 1) + eth("10.0.0.5")) << true << "abc123"
            << "10.0.0.5" << "V3.1.20211031" << "192.168.1.1" << 0;
        QTest::newRow("camera of major 4 stays")
            << searchAnswer(serial + typed("IPC-B1") + packed(4, 0) + eth("10.0.0.5")) << true << "abc123"
            << "10.0.0.5" << "V4.0.20211031" << "192.168.1.1" << 0;
        QTest::newRow("old recorder stays")
            << searchAnswer(serial + typed("NVR") + packed(3, 1)) << true << "abc123" << "" << "V3.1.20211031" << ""
            << 0;
        QTest::newRow("type is compared case-sensitively")
            << searchAnswer(serial + typed("ipc") + packed(2, 0)) << true << "abc123" << "" << "V2.0.20211031" << ""
            << 0;
        // The text attributes are joined as "V" + main + "." + sub + "." + date, with the dashes
        // taken out of the date: 5, 2 and 2024-01-15 give V5.2.20240115.
        QTest::newRow("text version")
            << searchAnswer(serial + ver(QStringLiteral("MainVersion=\"5\" SubVersion=\"2\" DateTime=\"2024-01-15\"")))
            << true << "abc123" << "" << "V5.2.20240115" << "" << 0;
        // When both forms are present the packed one wins for number and date alike, so 5.3 of
        // 2024-02-01 replaces 5.2 of 2024-01-15.
        QTest::newRow("packed version replaces the text")
            << searchAnswer(serial + typed("IPC") + ver(QStringLiteral("MainVersion=\"5\" SubVersion=\"2\" "
                                                                       "DateTime=\"2024-01-15\" Version=\"%1\" "
                                                                       "Date=\"%2\"")
                                                            .arg(packedVersion(5, 3), packedDate(2024, 2, 1))))
            << true << "abc123" << "" << "V5.3.20240201" << "" << 0;
        // No partial version is made up: with the sub version missing the whole text stays empty,
        // though the main version and the date are there.
        QTest::newRow("text version without sub version stays empty")
            << searchAnswer(serial + ver(QStringLiteral("MainVersion=\"5\" DateTime=\"2024-01-15\""))) << true
            << "abc123" << "" << "" << "" << 0;
        QTest::newRow("software version with date")
            << searchAnswer(serial + QStringLiteral("<OvfsVersion swVersion=\"V4.1.3\" hwVersion=\"H2\"/>")
                            + ver(QStringLiteral("Date=\"%1\"").arg(oct2021)))
            << true << "abc123" << "" << "V4.1.3.20211031" << "" << 0;
        // A Date of 0 counts as not given. The Version attribute is then read as a packed date,
        // not as major and minor, so the same number yields 20211031 here.
        QTest::newRow("software version, date from Version when Date is 0")
            << searchAnswer(serial + QStringLiteral("<OvfsVersion swVersion=\"V4.1.3\"/>")
                            + ver(QStringLiteral("Date=\"0\" Version=\"%1\"").arg(oct2021)))
            << true << "abc123" << "" << "V4.1.3.20211031" << "" << 0;
        // The software version is shown only together with a date. Without a Version element there
        // is none to append, and the result is empty, not V4.1.3.
        QTest::newRow("software version without Version element")
            << searchAnswer(serial + QStringLiteral("<OvfsVersion swVersion=\"V4.1.3\"/>")) << true << "abc123" << ""
            << "" << "" << 0;
        // The same type and packed version 3.1 would be left out without the OvfsVersion element.
        // With it the device stays, and swVersion supplies the number while the Version element
        // supplies only the date.
        QTest::newRow("old camera with software version stays")
            << searchAnswer(serial + typed("IPC") + QStringLiteral("<OvfsVersion swVersion=\"V3.0\"/>")
                            + packed(3, 1))
            << true << "abc123" << "" << "V3.0.20211031" << "" << 0;
        QTest::newRow("WIFI without Eth0")
            << searchAnswer(serial + QStringLiteral("<WIFI><LocalIp>10.1.1.9</LocalIp><GateWay>10.1.1.1</GateWay>"
                                                    "</WIFI>"))
            << true << "abc123" << "10.1.1.9" << "" << "10.1.1.1" << 0;
        // The WIFI element comes first in the text, yet the address is that of Eth0. The choice
        // goes by element name, not by position.
        QTest::newRow("Eth0 before WIFI")
            << searchAnswer(serial + QStringLiteral("<WIFI><LocalIp>10.1.1.9</LocalIp></WIFI>") + eth("10.0.0.5"))
            << true << "abc123" << "10.0.0.5" << "" << "192.168.1.1" << 0;
        // The gateway is the lenient case: a line feed behind it is removed. Behind a serial, a
        // MAC, a mask or the device's own address it makes the answer unlisted, as the rows of
        // implausibleSearchAnswersAreNotListed_data show.
        QTest::newRow("gateway loses its trailing line feed")
            << searchAnswer(serial + QStringLiteral("<Eth0><GateWay>192.168.1.1\n</GateWay></Eth0>")) << true
            << "abc123" << "" << "" << "192.168.1.1" << 0;
        QTest::newRow("HTTP port")
            << searchAnswer(serial + QStringLiteral("<HttpPort>8080</HttpPort>")) << true << "abc123" << "" << ""
            << "" << 8080;
        // An empty element is the same as a missing one and gives 0. A written "0" is different:
        // it makes the answer implausible.
        QTest::newRow("empty HTTP port: not said")
            << searchAnswer(serial + QStringLiteral("<HttpPort></HttpPort>")) << true << "abc123" << "" << ""
            << "" << 0;
        QTest::newRow("no serial") << searchAnswer(eth("10.0.0.5")) << false << "" << "" << "" << "" << 0;
        QTest::newRow("empty serial") << searchAnswer(QStringLiteral("<SerialNo></SerialNo>") + eth("10.0.0.5"))
                                      << false << "" << "" << "" << "" << 0;
        QTest::newRow("no parameters") << message("4117", QString()) << false << "" << "" << "" << "" << 0;
        // The request has the same type 4117 as an answer, so the type alone cannot tell them
        // apart. It is the missing PARAMETERS and serial that keep the client from listing itself.
        QTest::newRow("the client's own request") << LanMessage::searchRequest() << false << "" << "" << "" << ""
                                                  << 0;
        QTest::newRow("other root")
            << QByteArray("<MSG><HEADER TYPE=\"4117\"/><PARAMETERS><SerialNo>A</SerialNo></PARAMETERS></MSG>")
            << false << "" << "" << "" << "" << 0;
        QTest::newRow("no header")
            << QByteArray("<MESSAGE><PARAMETERS><SerialNo>A</SerialNo></PARAMETERS></MESSAGE>") << false << ""
            << "" << "" << "" << 0;
        QTest::newRow("other type") << message("4200", "<PARAMETERS><SerialNo>A</SerialNo></PARAMETERS>") << false
                                    << "" << "" << "" << "" << 0;
        QTest::newRow("not XML") << QByteArray("<MESSAGE><HEADER") << false << "" << "" << "" << "" << 0;
        QTest::newRow("no text") << QByteArray() << false << "" << "" << "" << "" << 0;
    }
    void searchAnswers()
    {
        QFETCH(QByteArray, xml);
        QFETCH(bool, delivered);
        QFETCH(QString, serial);
        QFETCH(QString, ip);
        QFETCH(QString, version);
        QFETCH(QString, gateway);
        QFETCH(int, httpPort);
        // Parsed without a sender address. None of the rows claims a loopback address, the one
        // case in these tests where the sender changes the outcome.
        const LanMessage::Parsed parsed = LanMessage::parse(xml);
        QCOMPARE(parsed.kind == LanMessage::Parsed::SearchAnswer, delivered);
        if (!delivered)
            return;
        QCOMPARE(parsed.device.serialNo, serial);
        // R6H does not come from the XML; parse() is expected to set it for a device found this
        // way.
        QCOMPARE(parsed.device.protocolType, QStringLiteral("R6H"));
        QCOMPARE(parsed.device.ip, ip);
        QCOMPARE(parsed.device.version, version);
        QCOMPARE(parsed.device.gateway, gateway);
        QCOMPARE(parsed.device.httpPort, httpPort);
        QVERIFY(parsed.device.reserved.isEmpty());
    }

    // An answer a device would not give is not listed: the serial must be a plain token,
    // the account carries no control characters, addresses are addresses and ports are
    // ports. That a device answered still counts, with the address it claims when that
    // is one a host can have.
    void implausibleSearchAnswersAreNotListed_data()
    {
        // The second column is the address that must survive although the answer is not listed. It
        // is empty where the address itself is what was wrong.
        QTest::addColumn<QString>("params");
        QTest::addColumn<QString>("claimed");
        const QString name = QStringLiteral("<DeviceName>Gate 1</DeviceName>");
        const QString serial = QStringLiteral("<SerialNo>Cam-01</SerialNo>");
        const auto withEth = [](const QString &ip, const QString &mac) { return eth(ip, mac); };
        const QString goodEth = withEth("192.168.1.64", "AA:BB:CC:00:11:22");
        const QString good = QStringLiteral("192.168.1.64");
        QTest::newRow("serial with a path step") << "<SerialNo>../etc</SerialNo>" + name + goodEth << good;
        QTest::newRow("serial with a slash") << "<SerialNo>a/b</SerialNo>" + name + goodEth << good;
        // The parser turns the entity into a plain ampersand, so the serial that gets judged is
        // "Cam&01".
        QTest::newRow("serial with markup") << "<SerialNo>Cam&amp;01</SerialNo>" + name + goodEth << good;
        QTest::newRow("serial with a blank") << "<SerialNo>Cam 01</SerialNo>" + name + goodEth << good;
        QTest::newRow("serial of 65 characters") << "<SerialNo>" + QString(65, 'a') + "</SerialNo>" + name + goodEth
                                                 << good;
        // Control characters are written as character references so that they reach the check as
        // they are. XML turns a raw carriage return into a line feed, and the row would then test
        // something else.
        QTest::newRow("user with a carriage return") << serial + "<User>admin&#13;</User>" + goodEth << good;
        QTest::newRow("password with a line feed") << serial + "<Password>pw&#10;</Password>" + goodEth << good;
        QTest::newRow("user with a line separator") << serial + QString::fromUtf8("<User>admin\u2028</User>") + goodEth
                                                    << good;
        QTest::newRow("address that is a name") << serial + name + withEth("camera.local", "AA:BB:CC:00:11:22") << "";
        QTest::newRow("address out of range") << serial + name + withEth("192.168.1.300", "AA:BB:CC:00:11:22") << "";
        QTest::newRow("address with a path") << serial + name + withEth("10.0.0.1/../x", "AA:BB:CC:00:11:22") << "";
        QTest::newRow("short address") << serial + name + withEth("10.1", "AA:BB:CC:00:11:22") << "";
        QTest::newRow("gateway that is text")
            << serial + name + "<Eth0><LocalIp>10.0.0.5</LocalIp><GateWay>router</GateWay></Eth0>" << "10.0.0.5";
        QTest::newRow("MAC that is text") << serial + name + withEth("10.0.0.5", "not-a-mac") << "10.0.0.5";
        // 0 and 65536 lie just outside the range of ports. The upper end, 65535, is accepted in
        // searchAnswerFillsEveryField.
        QTest::newRow("HTTP port 0") << serial + name + "<HttpPort>0</HttpPort>" + goodEth << good;
        QTest::newRow("HTTP port 65536") << serial + name + "<HttpPort>65536</HttpPort>" + goodEth << good;
        QTest::newRow("RTSP port negative") << serial + name + "<RtspPort>-554</RtspPort>" + goodEth << good;
        QTest::newRow("private port that is no number") << serial + name + "<PrivatePort>eighty</PrivatePort>"
                                                          + goodEth << good;
        // A line feed behind a value must not pass where the value alone would.
        QTest::newRow("serial with a trailing line feed") << "<SerialNo>Cam-01&#10;</SerialNo>" + name + goodEth
                                                          << good;
        QTest::newRow("MAC with a trailing line feed") << serial + name + withEth("10.0.0.5", "AA:BB:CC:00:11:22&#10;")
                                                       << "10.0.0.5";
        QTest::newRow("address with a trailing line feed")
            << serial + name + withEth("10.0.0.5&#10;", "AA:BB:CC:00:11:22") << "";
        QTest::newRow("mask with a trailing line feed")
            << serial + name + "<Eth0><LocalIp>10.0.0.5</LocalIp><NetMask>255.255.255.0&#10;</NetMask></Eth0>"
            << "10.0.0.5";
        // A device's own address is a plain dotted quad of a host.
        QTest::newRow("address with leading zeros") << serial + name + withEth("010.000.000.005", "AA:BB:CC:00:11:22")
                                                    << "";
        QTest::newRow("address 0.0.0.0") << serial + name + withEth("0.0.0.0", "AA:BB:CC:00:11:22") << "";
        QTest::newRow("address in 0/8") << serial + name + withEth("0.1.2.3", "AA:BB:CC:00:11:22") << "";
        QTest::newRow("broadcast address") << serial + name + withEth("255.255.255.255", "AA:BB:CC:00:11:22") << "";
        QTest::newRow("multicast address") << serial + name + withEth("224.0.0.1", "AA:BB:CC:00:11:22") << "";
        QTest::newRow("reserved address") << serial + name + withEth("240.0.0.1", "AA:BB:CC:00:11:22") << "";
        QTest::newRow("address with blanks") << serial + name + withEth(" 10.0.0.5 ", "AA:BB:CC:00:11:22") << "";
        QTest::newRow("gateway with leading zeros")
            << serial + name + "<Eth0><LocalIp>10.0.0.5</LocalIp><GateWay>010.0.0.1</GateWay></Eth0>" << "10.0.0.5";
        QTest::newRow("DNS with a sign")
            << serial + name + "<Eth0><LocalIp>10.0.0.5</LocalIp><Dns1>+8.8.8.8</Dns1></Eth0>" << "10.0.0.5";
        // A port is plain digits.
        QTest::newRow("HTTP port with a sign") << serial + name + "<HttpPort>+80</HttpPort>" + goodEth << good;
        QTest::newRow("HTTP port with blanks") << serial + name + "<HttpPort> 80 </HttpPort>" + goodEth << good;
        QTest::newRow("RTSP port with a line feed") << serial + name + "<RtspPort>554&#10;</RtspPort>" + goodEth
                                                    << good;
        QTest::newRow("private port in hex") << serial + name + "<PrivatePort>0x50</PrivatePort>" + goodEth << good;
        // Read as a number this is 80 and in range, so a check of the value alone would let it
        // pass. It fails for its form, as a port needs at most five digits.
        QTest::newRow("HTTP port of six digits") << serial + name + "<HttpPort>000080</HttpPort>" + goodEth << good;
        // An old camera is left out of the search, not out of what answered.
        QTest::newRow("old camera")
            << serial + "<DeviceType>IPC-B1</DeviceType><Version Version=\"" + packedVersion(3, 1) + "\" Date=\""
                   + packedDate(2021, 10, 31) + "\"/>" + goodEth
            << good;
    }

    void implausibleSearchAnswersAreNotListed()
    {
        QFETCH(QString, params);
        QFETCH(QString, claimed);
        // Each row runs once as if sent over loopback and once from the LAN. No row claims a
        // loopback address, so the result must not depend on the sender.
        for (const QHostAddress &sender : {QHostAddress(QHostAddress::LocalHost), QHostAddress("192.168.1.64")}) {
            const LanMessage::Parsed parsed = LanMessage::parse(searchAnswer(params), sender);
            QCOMPARE(parsed.kind, LanMessage::Parsed::UnlistedSearchAnswer);
            QCOMPARE(parsed.device.ip, claimed);
            // The serial is withheld even where it was fine and only a port or the MAC was bad, so
            // a caller cannot list the device from this result by mistake.
            QVERIFY(parsed.device.serialNo.isEmpty());
        }
    }

    // A name, type or version only describes the device: each is judged on its own, as
    // in the device's answers over HTTP. One that no device gives (too long, control,
    // direction or invisible characters, half of a surrogate pair, nothing that shows)
    // is left out and the device is listed without it; one that is only unusual in a
    // path ('/', '\\', "..") is a name like any other, as it never becomes one.
    void shownTextsAreJudgedOneAtATime_data()
    {
        QTest::addColumn<QString>("params");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("version");
        const QString serial = QStringLiteral("<SerialNo>Cam-01</SerialNo>");
        const QString goodEth = eth("192.168.1.64", "AA:BB:CC:00:11:22");
        const QString type = QStringLiteral("<DeviceType>IPC</DeviceType>");
        const QString version = QStringLiteral("<Version MainVersion=\"5\" SubVersion=\"2\" DateTime=\"2024-01-15\"/>");
        // Only the name varies here, while type and version stay good. The other two columns thus
        // prove that a bad name does not take them along; the lambdas for type and date do the
        // same for their fields.
        const auto named = [&](const QString &text) {
            return serial + "<DeviceName>" + text + "</DeviceName>" + type + version + goodEth;
        };
        const auto typed = [&](const QString &text) {
            return serial + "<DeviceName>Gate 1</DeviceName><DeviceType>" + text + "</DeviceType>" + version + goodEth;
        };
        const auto dated = [&](const QString &date) {
            return serial + "<DeviceName>Gate 1</DeviceName>" + type
                   + "<Version MainVersion=\"5\" SubVersion=\"2\" DateTime=\"" + date + "\"/>" + goodEth;
        };
        const QString v = QStringLiteral("V5.2.20240115");
        QTest::newRow("all as said") << named("Gate 1") << "Gate 1" << "IPC" << v;
        QTest::newRow("name In/Out") << named("In/Out") << "In/Out" << "IPC" << v;
        QTest::newRow("name with a backslash") << named("cams\\x") << "cams\\x" << "IPC" << v;
        QTest::newRow("name with a path step") << named("Gate ../x") << "Gate ../x" << "IPC" << v;
        QTest::newRow("name ..") << named("..") << ".." << "IPC" << v;
        QTest::newRow("name .") << named(".") << "." << "IPC" << v;
        QTest::newRow("name that is an absolute path") << named("/etc/cron.d/x") << "/etc/cron.d/x" << "IPC" << v;
        // 128 characters is the longest name that is kept. The row with 129 expects it to be
        // dropped whole, not cut to fit.
        QTest::newRow("name of 128 characters") << named(QString(128, 'n')) << QString(128, 'n') << "IPC" << v;
        // The joiner U+200D is invisible but allowed between visible characters, as emoji are
        // built with it. Both emoji are surrogate pairs in UTF-16, so the check for lone halves
        // must accept complete pairs.
        QTest::newRow("name with emoji joined") << named(QString::fromUtf8("Cam \U0001F468\u200D\U0001F4BB"))
                                               << QString::fromUtf8("Cam \U0001F468\u200D\U0001F4BB") << "IPC" << v;
        QTest::newRow("type IPC/X") << typed("IPC/X") << "Gate 1" << "IPC/X" << v;
        QTest::newRow("type ..") << typed("..") << "Gate 1" << ".." << v;
        // Only dashes are taken out of the date. Slashes stay, which gives V5.2.2023/10/12.
        QTest::newRow("version dated 2023/10/12") << dated("2023/10/12") << "Gate 1" << "IPC" << "V5.2.2023/10/12";
        // These parameters hold neither a name nor a type, hence the two empty columns.
        QTest::newRow("software version with a slash")
            << serial + "<OvfsVersion swVersion=\"V4.1/B3\"/><Version Date=\"" + packedDate(2021, 10, 31) + "\"/>"
                   + goodEth
            << "" << "" << "V4.1/B3.20211031";

        QTest::newRow("name of 129 characters") << named(QString(129, 'n')) << "" << "IPC" << v;
        QTest::newRow("name with a line feed") << named("Gate&#10;1") << "" << "IPC" << v;
        // XML 1.0 does not allow a reference to this character, nor to the surrogate halves
        // further down. The rows still expect the answer to be read and listed, with only the name
        // missing.
        QTest::newRow("name with an escape") << named("Gate&#27;[2J") << "" << "IPC" << v;
        QTest::newRow("name with a right-to-left override") << named(QString::fromUtf8("Gate \u202Efdp.exe")) << ""
                                                            << "IPC" << v;
        QTest::newRow("name with a left-to-right isolate") << named(QString::fromUtf8("Gate \u2066x")) << "" << "IPC"
                                                           << v;
        QTest::newRow("name with a line separator") << named(QString::fromUtf8("Gate\u2028 1")) << "" << "IPC" << v;
        QTest::newRow("name with a paragraph separator") << named(QString::fromUtf8("Gate\u2029 1")) << "" << "IPC"
                                                         << v;
        QTest::newRow("name with a zero-width space") << named(QString::fromUtf8("Gate\u200B1")) << "" << "IPC" << v;
        QTest::newRow("name with a byte-order mark") << named(QString::fromUtf8("Gate\uFEFF1")) << "" << "IPC" << v;
        // Tag characters lie above U+FFFF and take two UTF-16 units each. A check that looks at
        // single units would see valid pairs and miss them; it has to look at whole code points.
        QTest::newRow("name with tag characters") << named(QString::fromUtf8("Gate\U000E0041\U000E007F")) << ""
                                                  << "IPC" << v;
        QTest::newRow("name with half of a surrogate pair") << named("Gate&#xD800;") << "" << "IPC" << v;
        QTest::newRow("name with a lone second half") << named("Gate&#xDC00;1") << "" << "IPC" << v;
        // U+2800 is an empty braille pattern that Unicode does not class as white space, so
        // trimming alone would not find this name blank.
        QTest::newRow("blank name") << named(QString::fromUtf8("\u2800\u00A0\u3000")) << "" << "IPC" << v;
        // The counterpart of the joined emoji: joiners are fine inside a name, but a name made of
        // nothing else shows nothing and is dropped.
        QTest::newRow("name of joiners only") << named(QString::fromUtf8("\u200D\u200C")) << "" << "IPC" << v;
        QTest::newRow("type with a tab") << typed("IPC&#9;") << "Gate 1" << "" << v;
        QTest::newRow("type with a zero-width space") << typed(QString::fromUtf8("IPC\u200B")) << "Gate 1" << "" << v;
        QTest::newRow("version with a word joiner") << dated(QString::fromUtf8("2024\u2060")) << "Gate 1" << "IPC"
                                                    << "";
        // The limit applies to the finished version text, not to the date: "V5.2." has 5
        // characters and the date 124, which makes 129, one too many.
        QTest::newRow("version of 129 characters") << dated(QString(124, '1')) << "Gate 1" << "IPC" << "";
    }
    void shownTextsAreJudgedOneAtATime()
    {
        QFETCH(QString, params);
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(QString, version);
        const LanMessage::Parsed parsed = LanMessage::parse(searchAnswer(params), QHostAddress("192.168.1.64"));
        // The answer must be listed in each row, including those where a text is dropped. Serial
        // and address are checked as well, to show that they are untouched.
        QCOMPARE(parsed.kind, LanMessage::Parsed::SearchAnswer);
        QCOMPARE(parsed.device.serialNo, QStringLiteral("cam-01"));
        QCOMPARE(parsed.device.ip, QStringLiteral("192.168.1.64"));
        QCOMPARE(parsed.device.deviceName, name);
        QCOMPARE(parsed.device.deviceType, type);
        QCOMPARE(parsed.device.version, version);
    }

    // The address a device claims: a loopback address is this computer's own, so only
    // an answer that came over loopback (a simulated device) may claim one; an answer
    // from the LAN that does is not listed. Other host addresses pass from anywhere.
    void claimedAddressAgainstSender_data()
    {
        QTest::addColumn<QString>("claimed");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<bool>("listed");
        QTest::newRow("loopback from the LAN") << "127.0.0.1" << "192.168.1.64" << false;
        QTest::newRow("other loopback from the LAN") << "127.0.0.5" << "10.0.0.9" << false;
        QTest::newRow("loopback from loopback") << "127.0.0.5" << "127.0.0.5" << true;
        QTest::newRow("LAN host from the LAN") << "192.168.1.64" << "192.168.1.64" << true;
        // The restriction works in one direction only: a sender on loopback may claim a LAN
        // address.
        QTest::newRow("LAN host from loopback") << "10.0.0.5" << "127.0.0.1" << true;
        QTest::newRow("highest unicast host") << "223.255.255.254" << "192.168.1.64" << true;
        QTest::newRow("lowest unicast host") << "1.0.0.0" << "192.168.1.64" << true;
        // An empty LocalIp counts as not given, and the device is listed without an address. A
        // malformed one would keep it off the list.
        QTest::newRow("no address said") << "" << "192.168.1.64" << true;
    }
    void claimedAddressAgainstSender()
    {
        QFETCH(QString, claimed);
        QFETCH(QString, sender);
        QFETCH(bool, listed);
        const QByteArray xml = searchAnswer("<SerialNo>Cam-01</SerialNo><HttpPort>80</HttpPort>" + eth(claimed));
        const LanMessage::Parsed parsed = LanMessage::parse(xml, QHostAddress(sender));
        QCOMPARE(parsed.kind == LanMessage::Parsed::SearchAnswer, listed);
        if (listed)
            QCOMPARE(parsed.device.ip, claimed);
    }

    void searchAnswerFillsEveryField()
    {
        // The three ports and the two DNS servers have different values, so a mix-up between
        // fields would show. The serial also proves that '_' and '-' are allowed in it, and of
        // these texts it alone changes to lower case.
        const QByteArray xml = searchAnswer(
            QStringLiteral("<SerialNo>Cam_01-X</SerialNo><DeviceType>IPC</DeviceType><DeviceName>Gate 1 (north)</DeviceName>"
                           "<HttpPort>81</HttpPort><RtspPort>8554</RtspPort><PrivatePort>65535</PrivatePort>"
                           "<User>admin</User><Password>p../w</Password>")
            + eth("192.168.1.64", QStringLiteral("AA:BB:CC:00:11:22")));
        const OrvexClient_SearchDeviceInfo d = LanMessage::parse(xml).device;
        QCOMPARE(d.serialNo, QStringLiteral("cam_01-x"));
        QCOMPARE(d.deviceType, QStringLiteral("IPC"));
        QCOMPARE(d.deviceName, QStringLiteral("Gate 1 (north)"));
        QCOMPARE(d.httpPort, 81);
        QCOMPARE(d.rtspPort, 8554);
        QCOMPARE(d.privatePort, 65535);
        QCOMPARE(d.user, QStringLiteral("admin"));
        QCOMPARE(d.password, QStringLiteral("p../w")); // a password is no name
        QCOMPARE(d.macAddress, QStringLiteral("AA:BB:CC:00:11:22"));
        QCOMPARE(d.netMask, QStringLiteral("255.255.255.0"));
        QCOMPARE(d.dns1, QStringLiteral("8.8.8.8"));
        QCOMPARE(d.dns2, QStringLiteral("8.8.4.4"));
    }

    void modifyIpAnswers_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("isAnswer");
        QTest::addColumn<QString>("mac");
        QTest::addColumn<bool>("hasResult");
        QTest::addColumn<bool>("ok");
        const QString params = QStringLiteral("<PARAMETERS><SerialNo>ABC</SerialNo>%1</PARAMETERS>");
        const QString ethMac = QStringLiteral("<Eth0><MacAddress>00:11:22:33:44:55</MacAddress></Eth0>");
        // The Result element stands beside PARAMETERS, not inside it. An empty result string
        // leaves it out altogether.
        const auto answer = [&](const QString &net, const QString &result) {
            return message(QStringLiteral("4118"), params.arg(net) + result);
        };
        QTest::newRow("code 0") << answer(ethMac, "<Result CODE=\"0\"/>") << true << "00:11:22:33:44:55" << true
                                << true;
        QTest::newRow("code 1") << answer(ethMac, "<Result CODE=\"1\"/>") << true << "00:11:22:33:44:55" << true
                                << false;
        // QString::toInt() returns 0 when it fails, so comparing its value alone would report
        // success for "" and for "zero" in the next row. Only a code that really is the number 0
        // may count as ok.
        QTest::newRow("empty code") << answer(ethMac, "<Result CODE=\"\"/>") << true << "00:11:22:33:44:55" << true
                                    << false;
        QTest::newRow("code that is no number") << answer(ethMac, "<Result CODE=\"zero\"/>") << true
                                                << "00:11:22:33:44:55" << true << false;
        // No Result means that nothing is known yet, which differs from a failure: ok is false in
        // both cases and only hasResult tells them apart.
        QTest::newRow("no result") << answer(ethMac, QString()) << true << "00:11:22:33:44:55" << false << false;
        QTest::newRow("MAC from WIFI")
            << answer(QStringLiteral("<WIFI><MacAddress>66:77:88:99:AA:BB</MacAddress></WIFI>"), "<Result CODE=\"0\"/>")
            << true << "66:77:88:99:AA:BB" << true << true;
        // Without a serial the message is not taken as an answer at all, even though its result
        // code says 0.
        QTest::newRow("no serial")
            << message("4118", "<PARAMETERS>" + ethMac + "</PARAMETERS><Result CODE=\"0\"/>") << false << "" << false
            << false;
        ModifyIpParam request;
        request.serialNo = QStringLiteral("abc");
        request.macAddress = QStringLiteral("00:11:22:33:44:55");
        // The request carries type 4118, a serial and a MAC just like an answer, so parse() does
        // report it as one. A caller has to look at hasResult first, or it would take its own
        // request for a refusal by the device.
        QTest::newRow("the client's own request") << LanMessage::modifyIpRequest(request) << true
                                                  << "00:11:22:33:44:55" << false << false;
    }
    void modifyIpAnswers()
    {
        QFETCH(QByteArray, xml);
        QFETCH(bool, isAnswer);
        QFETCH(QString, mac);
        QFETCH(bool, hasResult);
        QFETCH(bool, ok);
        const LanMessage::Parsed parsed = LanMessage::parse(xml);
        QCOMPARE(parsed.kind == LanMessage::Parsed::ModifyIpAnswer, isAnswer);
        if (!isAnswer)
            return;
        // The MAC is a field of the parse result itself here, not of its device as in a search
        // answer.
        QCOMPARE(parsed.macAddress, mac);
        QCOMPARE(parsed.hasResult, hasResult);
        QCOMPARE(parsed.ok, ok);
    }

    void modifyIpRequest_data()
    {
        QTest::addColumn<int>("httpPort");
        QTest::addColumn<int>("rtspPort");
        QTest::addColumn<int>("privatePort");
        QTest::addColumn<QString>("dns1");
        QTest::addColumn<QString>("dns2");
        QTest::addColumn<QStringList>("sent");   // PrivatePort, HttpPort, RtspPort, Dns1, Dns2
        QTest::newRow("the device's own ports and servers")
            << 8080 << 8554 << 6060 << "10.0.0.53" << "10.0.0.54"
            << QStringList{"6060", "8080", "8554", "10.0.0.53", "10.0.0.54"};
        // 0 and an empty string stand for "not known" and are replaced one by one with fixed
        // defaults, so the request does not go out with empty elements.
        QTest::newRow("usual values for what the answer lacked")
            << 0 << 0 << 0 << "" << "" << QStringList{"5050", "80", "554", "114.114.114.114", "222.222.222.222"};
        // 70000 and -1 are treated like a missing port and become 80 and 554, while the valid 6060
        // beside them stays. The DNS servers are filled in separately too: the first is kept, the
        // second replaced.
        QTest::newRow("a port out of range is not sent")
            << 70000 << -1 << 6060 << "10.0.0.53" << ""
            << QStringList{"6060", "80", "554", "10.0.0.53", "222.222.222.222"};
    }
    void modifyIpRequest()
    {
        QFETCH(int, httpPort);
        QFETCH(int, rtspPort);
        QFETCH(int, privatePort);
        QFETCH(QString, dns1);
        QFETCH(QString, dns2);
        QFETCH(QStringList, sent);
        ModifyIpParam p;
        // The serial holds characters that XML gives a meaning to. Written without escaping they
        // would break the document or change the text read back below.
        p.serialNo = QStringLiteral("cam<1>&\"x\"");
        p.macAddress = QStringLiteral("00:11:22:33:44:55");
        p.ip = QStringLiteral("192.168.1.3");
        p.netMask = QStringLiteral("255.255.254.0");
        p.gateway = QStringLiteral("192.168.1.1");
        // The device's present address must not end up in the request: LocalIp is compared with
        // the new address, and the exact lists of child names leave no room for another element.
        p.currentIp = QStringLiteral("10.0.0.5");
        p.dns1 = dns1;
        p.dns2 = dns2;
        p.httpPort = httpPort;
        p.rtspPort = rtspPort;
        p.privatePort = privatePort;

        const QByteArray xml = LanMessage::modifyIpRequest(p);
        // The request is read back with Qt's own parser and not with LanMessage::parse(), so an
        // error shared by writer and reader cannot pass unnoticed.
        QDomDocument doc;
        QVERIFY(doc.setContent(xml));
        const QDomElement root = doc.documentElement();
        QCOMPARE(root.tagName(), QStringLiteral("MESSAGE"));
        QCOMPARE(root.attribute("VERSION"), QStringLiteral("1"));
        // Comparing the complete list fixes the order of the elements and rules out extra ones.
        // The parentheses around it are needed, since the macro would otherwise split its
        // arguments at the commas inside the braces.
        QCOMPARE(childNames(root), (QStringList{"HEADER", "PARAMETERS"}));
        QCOMPARE(root.firstChildElement("HEADER").attribute("TYPE"), QStringLiteral("4118"));
        const QDomElement params = root.firstChildElement("PARAMETERS");
        QCOMPARE(childNames(params), (QStringList{"SerialNo", "PrivatePort", "HttpPort", "RtspPort", "Eth0"}));
        // From here on this variable hides the helper function eth(), which cannot be called by
        // that name in the rest of the test.
        const QDomElement eth = params.firstChildElement("Eth0");
        QCOMPARE(childNames(eth), (QStringList{"MacAddress", "LocalIp", "NetMask", "GateWay", "Dns1", "Dns2"}));
        QCOMPARE(params.firstChildElement("SerialNo").text(), p.serialNo);   // escaped, not interpreted
        QCOMPARE(eth.firstChildElement("MacAddress").text(), p.macAddress);
        QCOMPARE(eth.firstChildElement("LocalIp").text(), p.ip);
        QCOMPARE(eth.firstChildElement("NetMask").text(), p.netMask);
        QCOMPARE(eth.firstChildElement("GateWay").text(), p.gateway);
        // The order must match that of the "sent" column, as the two lists are compared position
        // by position.
        const QStringList got{params.firstChildElement("PrivatePort").text(), params.firstChildElement("HttpPort").text(),
                              params.firstChildElement("RtspPort").text(), eth.firstChildElement("Dns1").text(),
                              eth.firstChildElement("Dns2").text()};
        QCOMPARE(got, sent);
        // Written with one space of indentation per level.
        QVERIFY(xml.startsWith("<MESSAGE VERSION=\"1\">\n <HEADER TYPE=\"4118\"/>\n <PARAMETERS>\n  <SerialNo>"));
    }
};

// Provides a main() with a QCoreApplication, so the tests run without a display. The moc output
// has to be included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestLanMessage)
#include "tst_lanmessage.moc"
