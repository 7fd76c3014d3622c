/*
 * Answers XML messages arriving as UDP datagrams: a search gets a description of the device, an
 * address change is checked, applied and confirmed. Datagrams go from onReadyRead to handle, which
 * drops what is not meant for this device; the answers are built as DOM trees and leave through
 * send. The IP address and HTTP port are read from the DeviceSimulator for each answer, while the
 * other network settings live in m_lan, which an applied change updates for later searches. Faults
 * taken from the device can suppress or alter an answer.
 */
#include "LanResponder.h"

#include "DeviceSimulator.h"
#include "InterfaceAddress.h"

#include <QDate>
#include <QDomDocument>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtEndian>

namespace {

constexpr quint32 Marker = 0xCA010000u;
constexpr int HeadSize = 8;
const char TypeSearch[] = "4117";
const char TypeModifyIp[] = "4118";
// Codes of a refused change.
constexpr int CodeBadRequest = 1;
// The request passed the checks, but the interface or the device could not take the new address.
constexpr int CodeNotApplied = 2;

QByteArray frame(const QByteArray &xml)
{
    QByteArray head(HeadSize, Qt::Uninitialized);
    // Both fields are little-endian whatever the host: an XML of 300 bytes gets the length bytes
    // 2C 01 00 00.
    qToLittleEndian<quint32>(Marker, head.data());
    qToLittleEndian<quint32>(quint32(xml.size()), head.data() + 4);
    return head + xml;
}

// The XML of a datagram; a length beyond the datagram is cut to what arrived.
bool unframe(const QByteArray &datagram, QByteArray *xml)
{
    // A head with nothing behind it holds no XML and is ignored.
    if (datagram.size() <= HeadSize)
        return false;
    // Compared in 64 bits, so a huge length cannot turn negative as an int. A 100-byte datagram
    // that claims 500 yields the 92 bytes after the head; one that claims 50 yields 50.
    const quint64 length = qFromLittleEndian<quint32>(datagram.constData() + 4);
    *xml = datagram.mid(HeadSize, int(qMin<quint64>(length, quint64(datagram.size() - HeadSize))));
    return true;
}

QDomElement addText(QDomDocument &doc, QDomElement parent, const QString &name, const QString &text)
{
    QDomElement e = doc.createElement(name);
    e.appendChild(doc.createTextNode(text));
    // QDomElement is a handle to a shared node, so appending through this by-value copy changes
    // the caller's tree.
    parent.appendChild(e);
    return e;
}

// Hands the root back as well, because callers append their sections next to the header.
QDomDocument message(const char *type, QDomElement *root)
{
    QDomDocument doc;
    *root = doc.createElement(QStringLiteral("MESSAGE"));
    root->setAttribute(QStringLiteral("VERSION"), QStringLiteral("1"));
    doc.appendChild(*root);
    QDomElement header = doc.createElement(QStringLiteral("HEADER"));
    header.setAttribute(QStringLiteral("TYPE"), QLatin1String(type));
    root->appendChild(header);
    return doc;
}

// A missing parent or child is a null element with empty text, so absent and blank look the same
// to callers.
QString childText(const QDomElement &parent, const char *name)
{
    return parent.firstChildElement(QLatin1String(name)).text().trimmed();
}

// Empty never matches, so a request without a serial number cannot address a device that has none
// configured.
bool sameText(const QString &a, const QString &b)
{
    return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}

// An address written as four numbers.
QHostAddress dotted(const QString &text)
{
    // The dot count keeps shortened forms away from the parser. Anything refused becomes a null
    // address, which callers detect by its protocol not being IPv4.
    return text.count(QLatin1Char('.')) == 3 ? QHostAddress(text) : QHostAddress();
}

// A mask with a network part and room for at least two hosts.
bool usableMask(const QHostAddress &mask)
{
    if (mask.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    const quint32 hosts = ~mask.toIPv4Address();
    return hosts != 0xFFFFFFFFu && (hosts & (hosts + 1)) == 0 && hosts >= 3;
}

// UTF-8 has no form for half of a surrogate pair (it would go out as '?'); a device that
// holds one in a text writes it as a character reference, which the XML readers take.
QString withLoneSurrogatesAsReferences(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A complete pair is copied as two units, and the extra step of i keeps its low half from
        // being taken for a lone one.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out.append(c);
            out.append(text.at(++i));
        } else if (c.isSurrogate()) {
            // A lone U+D800 becomes "&#xd800;".
            out.append(QStringLiteral("&#x%1;").arg(c.unicode(), 0, 16));
        } else {
            out.append(c);
        }
    }
    return out;
}

// 0 for a missing port, -1 for one that is no port.
int portOf(const QDomElement &params, const char *name)
{
    const QString text = childText(params, name);
    if (text.isEmpty())
        return 0;
    bool ok = false;
    const int port = text.toInt(&ok);
    // Text that is no number leaves ok false. A written "0" is refused like 70000, so a result of
    // 0 can only mean a missing or blank port.
    return ok && port > 0 && port <= 65535 ? port : -1;
}

} // namespace

LanResponder::LanResponder(DeviceSimulator &device, const QJsonObject &lan, ReplyMode mode,
                           const QString &interfaceName, QObject *parent)
    : QObject(parent), m_device(device), m_mode(mode), m_interface(interfaceName), m_lan(lan)
{
}

bool LanResponder::listen(quint16 port, QString *error)
{
    return bindSocket(port, error);
}

quint16 LanResponder::port() const
{
    // Asks the socket, so after listening on port 0 this is the port the system picked.
    return m_socket ? m_socket->localPort() : 0;
}

bool LanResponder::bindSocket(quint16 port, QString *error)
{
    // The old socket is closed at once to free the port, but deleted later: an address change gets
    // here from inside onReadyRead, which still holds the old pointer. Disconnecting it first
    // keeps it from calling back meanwhile.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->close();
        m_socket->deleteLater();
    }
    m_socket = new QUdpSocket(this);
    // Broadcasts reach only a socket bound to the any-address.
    const bool bound = m_mode == ReplyMode::Broadcast
                           ? m_socket->bind(QHostAddress::AnyIPv4, port,
                                            QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)
                           : m_socket->bind(m_device.address(), port);
    if (!bound) {
        *error = QStringLiteral("cannot bind the search port %1: %2").arg(port).arg(m_socket->errorString());
        return false;
    }
    connect(m_socket, &QUdpSocket::readyRead, this, &LanResponder::onReadyRead);
    return true;
}

void LanResponder::onReadyRead()
{
    // The socket may be replaced while a datagram is handled (the device moved).
    QUdpSocket *socket = m_socket;
    // Once handle() has replaced the socket the comparison fails and the loop ends; the new socket
    // reports its datagrams through its own readyRead.
    while (socket == m_socket && socket->hasPendingDatagrams())
        handle(socket->receiveDatagram());
}

void LanResponder::handle(const QNetworkDatagram &datagram)
{
    QByteArray xml;
    if (!unframe(datagram.data(), &xml))
        return;
    QDomDocument doc;
    if (!doc.setContent(xml))
        return;
    const QDomElement root = doc.documentElement();
    if (root.tagName() != QLatin1String("MESSAGE"))
        return;
    // A device that is rebooting answers nothing.
    if (m_device.isSwitchedOff())
        return;
    const QString type = root.firstChildElement(QStringLiteral("HEADER")).attribute(QStringLiteral("TYPE"));
    const QDomElement params = root.firstChildElement(QStringLiteral("PARAMETERS"));
    if (type == QLatin1String(TypeSearch)) {
        // Other devices' answers carry parameters; only the request is answered.
        if (!params.isNull())
            return;
        // Logged before the drop test, so a search that gets no answer is still on record.
        log(QStringLiteral("search"), datagram, xml, QJsonObject());
        const QJsonObject fault = m_device.faults().take(QStringLiteral("search"));
        if (fault.value(QStringLiteral("drop")).toBool())
            return;
        send(searchAnswer(fault.value(QStringLiteral("texts")).toObject()), datagram);
    } else if (type == QLatin1String(TypeModifyIp)) {
        // Answers of this type carry parameters too, so it is the "Result" that marks one as an
        // answer.
        if (params.isNull() || !root.firstChildElement(QStringLiteral("Result")).isNull())
            return;
        QDomElement eth = params.firstChildElement(QStringLiteral("Eth0"));
        if (eth.isNull())
            eth = params.firstChildElement(QStringLiteral("WIFI"));
        // A change for another device is none of this device's business.
        if (!sameText(childText(params, "SerialNo"), m_lan.value(QStringLiteral("serialNo")).toString())
            || !sameText(childText(eth, "MacAddress"), m_lan.value(QStringLiteral("macAddress")).toString()))
            return;
        handleModifyIp(params, datagram, xml);
    }
}

void LanResponder::handleModifyIp(const QDomElement &params, const QNetworkDatagram &datagram, const QByteArray &xml)
{
    const QJsonObject fault = m_device.faults().take(QStringLiteral("ipChange"));
    const int refusal = fault.value(QStringLiteral("result")).toInt(0);
    // A nonzero "result" in the fault becomes the answer's code without the request being checked
    // or applied, so the device stays where it is. Zero or no value means normal handling.
    const int code = refusal != 0 ? refusal : applyModifyIp(params);
    log(QStringLiteral("ipChange"), datagram, xml,
        QJsonObject{{QStringLiteral("result"), code}, {QStringLiteral("fault"), fault}});
    // The change has already been applied here, so a dropped answer leaves a device that moved
    // without confirming it.
    if (fault.value(QStringLiteral("drop")).toBool())
        return;
    send(modifyIpAnswer(!fault.value(QStringLiteral("dropResult")).toBool(), code), datagram);
}

// Everything is checked before anything is changed, so CodeBadRequest means that the device is
// untouched.
int LanResponder::applyModifyIp(const QDomElement &params)
{
    QDomElement eth = params.firstChildElement(QStringLiteral("Eth0"));
    if (eth.isNull())
        eth = params.firstChildElement(QStringLiteral("WIFI"));
    const QHostAddress ip = dotted(childText(eth, "LocalIp"));
    const QHostAddress mask = dotted(childText(eth, "NetMask"));
    const QString gatewayText = childText(eth, "GateWay");
    if (ip.protocol() != QAbstractSocket::IPv4Protocol || !usableMask(mask))
        return CodeBadRequest;
    const quint32 host = ip.toIPv4Address() & ~mask.toIPv4Address();
    if (host == 0 || host == ~mask.toIPv4Address())
        return CodeBadRequest;
    // The gateway is optional, and only its form is checked, not whether it lies in the new
    // network.
    if (!gatewayText.isEmpty() && dotted(gatewayText).protocol() != QAbstractSocket::IPv4Protocol)
        return CodeBadRequest;
    const int httpPort = portOf(params, "HttpPort");
    const int rtspPort = portOf(params, "RtspPort");
    const int privatePort = portOf(params, "PrivatePort");
    if (httpPort < 0 || rtspPort < 0 || privatePort < 0)
        return CodeBadRequest;

    QString error;
    // The interface takes the address before the device moves, since a socket can normally be
    // bound only to an address the machine holds. Without an interface name the system's settings
    // are left alone.
    if (!m_interface.isEmpty() && !setInterfaceAddress(m_interface, ip, mask, &error)) {
        qWarning("orvex-devicesim: %s", qPrintable(error));
        return CodeNotApplied;
    }
    // A missing HTTP port came back as 0 and keeps the current one.
    if (!m_device.moveTo(ip, quint16(httpPort ? httpPort : m_device.httpPort()), &error)) {
        qWarning("orvex-devicesim: %s", qPrintable(error));
        return CodeNotApplied;
    }
    // In Sender mode the socket is bound to the device's address and has to follow it; a socket on
    // the any-address can stay. The argument port() is evaluated before bindSocket closes the old
    // socket, so the port number is kept. A failure only warns, because the device has moved by
    // now.
    if (m_mode == ReplyMode::Sender && !bindSocket(port(), &error))
        qWarning("orvex-devicesim: %s", qPrintable(error));
    // Stored only after the move succeeded, so a refused change never shows in a search answer. An
    // empty gateway or DNS entry overwrites the old one, while a missing port keeps its value.
    m_lan.insert(QStringLiteral("netMask"), mask.toString());
    m_lan.insert(QStringLiteral("gateway"), gatewayText);
    m_lan.insert(QStringLiteral("dns1"), childText(eth, "Dns1"));
    m_lan.insert(QStringLiteral("dns2"), childText(eth, "Dns2"));
    if (rtspPort)
        m_lan.insert(QStringLiteral("rtspPort"), rtspPort);
    if (privatePort)
        m_lan.insert(QStringLiteral("privatePort"), privatePort);
    return 0;
}

QByteArray LanResponder::searchAnswer(const QJsonObject &texts) const
{
    QDomElement root;
    QDomDocument doc = message(TypeSearch, &root);
    QDomElement params = doc.createElement(QStringLiteral("PARAMETERS"));
    root.appendChild(params);
    // Goes through QVariant because a setting may be a JSON number, such as the ports stored by
    // applyModifyIp; toString() on the JSON value itself would give an empty text for those.
    const auto lan = [this](const char *key) { return m_lan.value(QLatin1String(key)).toVariant().toString(); };
    addText(doc, params, QStringLiteral("SerialNo"), lan("serialNo"));
    addText(doc, params, QStringLiteral("DeviceType"), lan("deviceType"));
    addText(doc, params, QStringLiteral("DeviceName"), lan("deviceName"));
    addText(doc, params, QStringLiteral("HttpPort"), QString::number(m_device.httpPort()));
    addText(doc, params, QStringLiteral("RtspPort"), lan("rtspPort"));
    addText(doc, params, QStringLiteral("PrivatePort"), lan("privatePort"));

    // The version as the devices write it: main and sub version with the build date in
    // text, and the same packed into numbers (major and minor in the high and low 16
    // bits; the year in the high 16 bits of the date, then month and day).
    const QJsonObject version = m_device.lanVersion();
    if (version.contains(QStringLiteral("swVersion"))) {
        QDomElement ovfs = doc.createElement(QStringLiteral("OvfsVersion"));
        ovfs.setAttribute(QStringLiteral("swVersion"), version.value(QStringLiteral("swVersion")).toString());
        ovfs.setAttribute(QStringLiteral("hwVersion"), version.value(QStringLiteral("hwVersion")).toString());
        params.appendChild(ovfs);
    }
    if (!version.isEmpty()) {
        const int major = version.value(QStringLiteral("major")).toInt();
        const int minor = version.value(QStringLiteral("minor")).toInt();
        const QString dateText = version.value(QStringLiteral("date")).toString();
        const QDate date = QDate::fromString(dateText, Qt::ISODate);
        QDomElement v = doc.createElement(QStringLiteral("Version"));
        v.setAttribute(QStringLiteral("MainVersion"), QString::number(major));
        v.setAttribute(QStringLiteral("SubVersion"), QString::number(minor));
        v.setAttribute(QStringLiteral("DateTime"), dateText);
        // Version 5.2 gives 5 * 65536 + 2 = 327682.
        v.setAttribute(QStringLiteral("Version"), QString::number((quint32(major) << 16) | quint32(minor)));
        // 2024-03-15 gives 2024 * 65536 + 3 * 256 + 15 = 132645647.
        v.setAttribute(QStringLiteral("Date"), QString::number((quint32(date.year()) << 16)
                                                               | (quint32(date.month()) << 8) | quint32(date.day())));
        params.appendChild(v);
    }

    // The profile's "link" names the element itself, with "Eth0" when it is not set.
    QDomElement eth = doc.createElement(m_lan.value(QStringLiteral("link")).toString(QStringLiteral("Eth0")));
    params.appendChild(eth);
    addText(doc, eth, QStringLiteral("MacAddress"), lan("macAddress"));
    addText(doc, eth, QStringLiteral("LocalIp"), m_device.address().toString());
    addText(doc, eth, QStringLiteral("NetMask"), lan("netMask"));
    addText(doc, eth, QStringLiteral("GateWay"), lan("gateway"));
    addText(doc, eth, QStringLiteral("Dns1"), lan("dns1"));
    addText(doc, eth, QStringLiteral("Dns2"), lan("dns2"));
    // A lying device: each path below "PARAMETERS" gets the text the test chose; a path
    // ending in "@name" sets that attribute of its element instead.
    for (auto it = texts.begin(); it != texts.end(); ++it) {
        // "Eth0/LocalIp" gives that path and an empty attribute; "Version@Date" gives the path
        // "Version" and the attribute "Date".
        const QString path = it.key().section(QLatin1Char('@'), 0, 0);
        const QString attribute = it.key().section(QLatin1Char('@'), 1);
        QDomElement e = params;
        for (const QString &name : path.split(QLatin1Char('/'))) {
            QDomElement child = e.firstChildElement(name);
            // Missing elements are created on the way, so a test can also add ones the device
            // would not send.
            if (child.isNull())
                child = e.appendChild(doc.createElement(name)).toElement();
            e = child;
        }
        if (!attribute.isEmpty()) {
            e.setAttribute(attribute, it.value().toString());
            continue;
        }
        // Removes child elements as well as text, so an override on "Eth0" itself replaces the
        // whole section.
        while (e.hasChildNodes())
            e.removeChild(e.firstChild());
        // A value that is not a JSON string counts as an empty text.
        e.appendChild(doc.createTextNode(it.value().toString()));
    }
    // The references go in after serialising; inside the tree their ampersand would be escaped and
    // reach the reader as plain text.
    return withLoneSurrogatesAsReferences(doc.toString(1)).toUtf8();
}

QByteArray LanResponder::modifyIpAnswer(bool withResult, int code) const
{
    QDomElement root;
    QDomDocument doc = message(TypeModifyIp, &root);
    QDomElement params = doc.createElement(QStringLiteral("PARAMETERS"));
    root.appendChild(params);
    addText(doc, params, QStringLiteral("SerialNo"), m_lan.value(QStringLiteral("serialNo")).toString());
    QDomElement eth = doc.createElement(QStringLiteral("Eth0"));
    params.appendChild(eth);
    addText(doc, eth, QStringLiteral("MacAddress"), m_lan.value(QStringLiteral("macAddress")).toString());
    // Read after the change was tried: the new address on success, the old one after a refusal.
    addText(doc, eth, QStringLiteral("LocalIp"), m_device.address().toString());
    if (withResult) {
        QDomElement result = doc.createElement(QStringLiteral("Result"));
        result.setAttribute(QStringLiteral("CODE"), QString::number(code));
        root.appendChild(result);
    }
    return doc.toString(1).toUtf8();
}

void LanResponder::send(const QByteArray &xml, const QNetworkDatagram &request)
{
    const QByteArray datagram = frame(xml);
    if (m_mode == ReplyMode::Sender) {
        // Sent from the listening socket, so the sender sees the answer come from the port it
        // asked.
        m_socket->writeDatagram(datagram, request.senderAddress(), quint16(request.senderPort()));
        return;
    }
    // From the device's own address, so the broadcast leaves through its interface.
    QUdpSocket out;
    // Source port 0 lets the system choose, since only the destination port matters to listeners.
    // If the address cannot be bound, no answer is sent.
    if (out.bind(m_device.address(), 0))
        out.writeDatagram(datagram, QHostAddress::Broadcast, port());
}

void LanResponder::log(const QString &form, const QNetworkDatagram &datagram, const QByteArray &xml,
                       const QJsonObject &extra)
{
    QJsonObject entry{{QStringLiteral("method"), QStringLiteral("UDP")},
                      {QStringLiteral("path"), QStringLiteral("lan")},
                      {QStringLiteral("form"), form},
                      {QStringLiteral("auth"), QStringLiteral("none")},
                      {QStringLiteral("peer"), QStringLiteral("%1:%2").arg(datagram.senderAddress().toString())
                                                   .arg(datagram.senderPort())},
                      {QStringLiteral("body"), QString::fromUtf8(xml)}};
    // Inserted last, so an extra field replaces a standard one of the same name.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        entry.insert(it.key(), it.value());
    m_device.requestLog().append(entry);
}
