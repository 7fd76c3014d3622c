#include "LanMessage.h"

#include "PeerText.h"

#include <QDebug>
#include <QDomDocument>
#include <QHostAddress>
#include <QRegularExpression>
#include <QtEndian>

namespace LanMessage {

namespace {

// What the change request sends for a port the device did not name in its answer.
constexpr int UsualPrivatePort = 5050;
constexpr int UsualHttpPort = 80;
constexpr int UsualRtspPort = 554;
const char UsualDns1[] = "114.114.114.114";
const char UsualDns2[] = "222.222.222.222";

QDomDocument newMessage(int type, QDomElement *root)
{
    QDomDocument doc;
    *root = doc.createElement(QStringLiteral("MESSAGE"));
    root->setAttribute(QStringLiteral("VERSION"), QStringLiteral("1"));
    doc.appendChild(*root);
    QDomElement header = doc.createElement(QStringLiteral("HEADER"));
    header.setAttribute(QStringLiteral("TYPE"), QString::number(type));
    root->appendChild(header);
    return doc;
}

QDomElement textElement(QDomDocument &doc, const QString &name, const QString &text)
{
    QDomElement e = doc.createElement(name);
    e.appendChild(doc.createTextNode(text));
    return e;
}

QString portText(int port, int usual)
{
    return QString::number(port > 0 && port <= 65535 ? port : usual);
}

QString childText(const QDomElement &parent, const char *name)
{
    return parent.firstChildElement(QLatin1String(name)).text();
}

// A packed number of an answer: the low 32 bits of its decimal text, 0 when it is none.
quint32 packed(const QString &text)
{
    return quint32(text.toLongLong() & 0xFFFFFFFF);
}

// Year in the upper 16 bits, then month and day in one byte each.
QString dateDigits(quint32 d)
{
    return QString::asprintf("%04u%02u%02u", (d >> 16) & 0xFFFF, (d >> 8) & 0xFF, d & 0xFF);
}

// The version text from "OvfsVersion" and "Version"; *dropped turns true for the old
// cameras (major version below 4, not a traffic camera) that the search leaves out.
QString versionOf(const QDomElement &params, const QString &deviceType, bool *dropped)
{
    *dropped = false;
    const QDomElement ovfs = params.firstChildElement(QStringLiteral("OvfsVersion"));
    const QDomElement version = params.firstChildElement(QStringLiteral("Version"));
    if (version.isNull())
        return QString();
    if (!ovfs.isNull()) {
        const QString sw = ovfs.attribute(QStringLiteral("swVersion"));
        quint32 d = packed(version.attribute(QStringLiteral("Date")));
        if (d == 0)
            d = packed(version.attribute(QStringLiteral("Version")));
        return sw + QLatin1Char('.') + dateDigits(d);
    }

    QString text;
    const QString main = version.attribute(QStringLiteral("MainVersion"));
    const QString sub = version.attribute(QStringLiteral("SubVersion"));
    if (!main.isEmpty() && !sub.isEmpty()) {
        text = QLatin1Char('V') + main + QLatin1Char('.') + sub + QLatin1Char('.')
               + version.attribute(QStringLiteral("DateTime")).remove(QLatin1Char('-'));
    }
    const QString v = version.attribute(QStringLiteral("Version"));
    const QString d = version.attribute(QStringLiteral("Date"));
    if (!v.isEmpty() && !d.isEmpty()) {
        const quint32 pv = packed(v);
        const quint32 major = (pv >> 16) & 0xFFFF;
        text = QString::asprintf("V%u.%u.", major, pv & 0xFFFF) + dateDigits(packed(d));
        if (deviceType.startsWith(QLatin1String("IPC")) && major < 4
            && !deviceType.contains(QLatin1String("TRAFFIC")))
            *dropped = true;
    }
    return text;
}

// "Eth0" when the answer has it, else "WIFI", else a null element.
QDomElement networkOf(const QDomElement &params)
{
    const QDomElement eth = params.firstChildElement(QStringLiteral("Eth0"));
    return eth.isNull() ? params.firstChildElement(QStringLiteral("WIFI")) : eth;
}

// A port element: absent or empty reads as 0 (the device did not say); anything else
// must be a port number in plain digits (no sign, no blanks).
bool portOf(const QDomElement &params, const char *name, int *port)
{
    const QString text = childText(params, name);
    *port = 0;
    if (text.isEmpty())
        return true;
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(QLatin1String("[0-9]{1,5}")));
    if (!digits.match(text).hasMatch())
        return false;
    const int value = text.toInt();
    if (value < 1 || value > PeerText::kMaxPort)
        return false;
    *port = value;
    return true;
}

// A device answered, but not with an answer the search lists; only the address it
// claims is kept (when it is one a host can have), as that address is in use.
Parsed unlisted(const QString &claimedIp)
{
    Parsed out;
    out.kind = Parsed::UnlistedSearchAnswer;
    out.device.ip = claimedIp;
    return out;
}

// A name, type or version only describes the device on a page and in the database: one
// that no device gives is left out, and the rest of the answer still counts.
QString shownOrLeftOut(const QString &text)
{
    return PeerText::isShownName(text) ? text : QString();
}

Parsed searchAnswer(const QDomElement &params, bool fromLoopback)
{
    using namespace PeerText;
    Parsed out;
    OrvexClient_SearchDeviceInfo &d = out.device;
    const QDomElement net = networkOf(params);
    d.ip = childText(net, "LocalIp");
    if (!isHostAddressOrEmpty(d.ip, fromLoopback))
        return unlisted(QString());

    d.serialNo = childText(params, "SerialNo").toLower();
    d.protocolType = QStringLiteral("R6H");
    d.deviceType = childText(params, "DeviceType");
    d.deviceName = childText(params, "DeviceName");
    if (!portOf(params, "HttpPort", &d.httpPort) || !portOf(params, "RtspPort", &d.rtspPort)
        || !portOf(params, "PrivatePort", &d.privatePort))
        return unlisted(d.ip);
    d.user = childText(params, "User");
    d.password = childText(params, "Password");
    bool dropped = false;
    d.version = versionOf(params, d.deviceType, &dropped);
    if (dropped)
        return unlisted(d.ip);
    d.macAddress = childText(net, "MacAddress");
    d.netMask = childText(net, "NetMask");
    d.gateway = childText(net, "GateWay");
    d.dns1 = childText(net, "Dns1");
    d.dns2 = childText(net, "Dns2");
    if (d.gateway.endsWith(QLatin1Char('\n')))
        d.gateway.chop(1);

    // The serial names the device everywhere (database, folders, the registry); the
    // addresses, ports and account reach it. A device on the LAN that claims one of
    // these wrong is not listed.
    if (!isPlainToken(d.serialNo))
        return unlisted(d.ip);
    if (!hasNoControls(d.user) || !hasNoControls(d.password))
        return unlisted(d.ip);
    for (const QString *address : {&d.netMask, &d.gateway, &d.dns1, &d.dns2}) {
        if (!isDottedQuadOrEmpty(*address))
            return unlisted(d.ip);
    }
    if (!isMacOrEmpty(d.macAddress))
        return unlisted(d.ip);
    // Texts only shown are judged one at a time, as in the device's answers over HTTP.
    for (QString *text : {&d.deviceType, &d.deviceName, &d.version})
        *text = shownOrLeftOut(*text);
    out.kind = Parsed::SearchAnswer;
    return out;
}

Parsed modifyIpAnswer(const QDomElement &root, const QDomElement &params)
{
    Parsed out;
    out.kind = Parsed::ModifyIpAnswer;
    out.macAddress = childText(networkOf(params), "MacAddress");
    const QDomElement result = root.firstChildElement(QStringLiteral("Result"));
    out.hasResult = !result.isNull();
    bool isNumber = false;
    const int code = result.attribute(QStringLiteral("CODE")).toInt(&isNumber);
    // An empty or unreadable code is no confirmation.
    out.ok = out.hasResult && isNumber && code == 0;
    return out;
}

} // namespace

const QList<quint16> &ports()
{
    static const QList<quint16> list{10000, 10001, 20000};
    return list;
}

QByteArray frame(const QByteArray &xml)
{
    QByteArray datagram(DatagramHeadSize, Qt::Uninitialized);
    qToLittleEndian<quint32>(DatagramMarker, datagram.data());
    qToLittleEndian<quint32>(quint32(xml.size()), datagram.data() + 4);
    return datagram + xml;
}

bool unframe(const QByteArray &datagram, QByteArray *xml)
{
    if (datagram.size() <= DatagramHeadSize)
        return false;
    const quint64 length = qFromLittleEndian<quint32>(datagram.constData() + 4);
    const quint64 present = quint64(datagram.size() - DatagramHeadSize);
    *xml = datagram.mid(DatagramHeadSize, int(qMin(length, present)));
    return true;
}

QByteArray searchRequest()
{
    QDomElement root;
    QDomDocument doc = newMessage(TypeSearch, &root);
    root.appendChild(doc.createElement(QStringLiteral("DeviceID")));
    return doc.toString(1).toUtf8();
}

QByteArray modifyIpRequest(const ModifyIpParam &p)
{
    QDomElement root;
    QDomDocument doc = newMessage(TypeModifyIp, &root);
    QDomElement params = doc.createElement(QStringLiteral("PARAMETERS"));
    params.appendChild(textElement(doc, QStringLiteral("SerialNo"), p.serialNo));
    params.appendChild(textElement(doc, QStringLiteral("PrivatePort"), portText(p.privatePort, UsualPrivatePort)));
    params.appendChild(textElement(doc, QStringLiteral("HttpPort"), portText(p.httpPort, UsualHttpPort)));
    params.appendChild(textElement(doc, QStringLiteral("RtspPort"), portText(p.rtspPort, UsualRtspPort)));
    QDomElement eth = doc.createElement(QStringLiteral("Eth0"));
    eth.appendChild(textElement(doc, QStringLiteral("MacAddress"), p.macAddress));
    eth.appendChild(textElement(doc, QStringLiteral("LocalIp"), p.ip));
    eth.appendChild(textElement(doc, QStringLiteral("NetMask"), p.netMask));
    eth.appendChild(textElement(doc, QStringLiteral("GateWay"), p.gateway));
    eth.appendChild(textElement(doc, QStringLiteral("Dns1"), p.dns1.isEmpty() ? QLatin1String(UsualDns1) : p.dns1));
    eth.appendChild(textElement(doc, QStringLiteral("Dns2"), p.dns2.isEmpty() ? QLatin1String(UsualDns2) : p.dns2));
    params.appendChild(eth);
    root.appendChild(params);
    return doc.toString(1).toUtf8();
}

Parsed parse(const QByteArray &xml)
{
    return parse(xml, QHostAddress(QHostAddress::LocalHost));
}

Parsed parse(const QByteArray &xml, const QHostAddress &sender)
{
    QDomDocument doc;
    QString error;
    int line = 0;
    int column = 0;
    if (!doc.setContent(QString::fromUtf8(xml), &error, &line, &column)) {
        qDebug() << "LAN message does not parse:" << error << "line" << line << "column" << column;
        return Parsed();
    }
    const QDomElement root = doc.documentElement();
    if (root.tagName() != QLatin1String("MESSAGE"))
        return Parsed();
    const QDomElement header = root.firstChildElement(QStringLiteral("HEADER"));
    if (header.isNull())
        return Parsed();
    const QString type = header.attribute(QStringLiteral("TYPE"));
    if (type != QString::number(TypeSearch) && type != QString::number(TypeModifyIp))
        return Parsed();
    // Requests (the client's own among them) carry no serial number.
    const QDomElement params = root.firstChildElement(QStringLiteral("PARAMETERS"));
    if (params.isNull() || childText(params, "SerialNo").isEmpty())
        return Parsed();
    return type == QString::number(TypeSearch) ? searchAnswer(params, sender.isLoopback()) : modifyIpAnswer(root, params);
}

} // namespace LanMessage
