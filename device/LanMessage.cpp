#include "LanMessage.h"

#include <QDebug>
#include <QDomDocument>
#include <QHostAddress>
#include <QRegularExpression>
#include <QtEndian>

#include <algorithm>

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

// A pattern the whole text must match: one ending in '$' would also take a text with a
// line feed behind it.
QRegularExpression whole(const char *pattern)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(QLatin1String(pattern)));
}

// The serial number names the device everywhere (database, folders, the registry), so
// only a plain token is taken: letters, digits, '-' and '_'.
bool isPlainToken(const QString &text)
{
    static const QRegularExpression token = whole("[A-Za-z0-9_-]{1,64}");
    return token.match(text).hasMatch();
}

// Characters that break a text into lines where it is shown or logged.
bool isLineControl(QChar c)
{
    const QChar::Category category = c.category();
    return category == QChar::Other_Control || category == QChar::Separator_Line
           || category == QChar::Separator_Paragraph;
}

// Characters that turn the direction of what follows, so a name would show as another
// (a file name ending "fdp.exe" reads as "exe.pdf").
bool isDirectionControl(QChar c)
{
    const ushort u = c.unicode();
    return u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E)
           || (u >= 0x2066 && u <= 0x2069);
}

// Text of an answer: no control characters, no line breaks.
bool hasNoControls(const QString &text)
{
    return std::none_of(text.cbegin(), text.cend(), isLineControl);
}

// A name or type of an answer, shown on the page and used in file and folder names:
// besides, no direction controls and nothing that a path would read as a step: no
// separator of either system, and not "." or ".." on its own.
bool isPlainName(const QString &text)
{
    if (!hasNoControls(text) || std::any_of(text.cbegin(), text.cend(), isDirectionControl))
        return false;
    if (text.contains(QLatin1Char('/')) || text.contains(QLatin1Char('\\')))
        return false;
    return text != QLatin1String(".") && text != QLatin1String("..");
}

// Four decimal numbers 0-255 with dots between them and nothing else: no leading zero
// (some readers take "010" as octal 8), no blanks, no shortened forms. An element left
// out (empty) is no address and no fault.
bool isDottedQuadOrEmpty(const QString &text, quint32 *value = nullptr)
{
    if (text.isEmpty())
        return true;
    static const QRegularExpression dotted = whole("(0|[1-9][0-9]{0,2})(\\.(0|[1-9][0-9]{0,2})){3}");
    if (!dotted.match(text).hasMatch())
        return false;
    quint32 packed = 0;
    for (const QStringRef &part : text.splitRef(QLatin1Char('.'))) {
        const uint octet = part.toUInt();
        if (octet > 255)
            return false;
        packed = (packed << 8) | octet;
    }
    if (value)
        *value = packed;
    return true;
}

// The address a device claims for itself must be one a host can have: not "this
// network" (0/8), not multicast or reserved (224/3 up to the broadcast address). A
// loopback address is this computer's own; it is taken only from an answer that came
// over loopback (a device simulated on this machine), as the kernel does not deliver a
// datagram from the LAN with a loopback source.
bool isHostAddressOrEmpty(const QString &text, bool fromLoopback)
{
    quint32 value = 0;
    if (!isDottedQuadOrEmpty(text, &value))
        return false;
    if (text.isEmpty())
        return true;
    const quint32 first = value >> 24;
    if (first == 0 || first >= 224)
        return false;
    return first != 127 || fromLoopback;
}

// A MAC address as six hexadecimal pairs with ':' or '-' between them, or empty.
bool isMacOrEmpty(const QString &text)
{
    static const QRegularExpression mac = whole("[0-9A-Fa-f]{2}([:-][0-9A-Fa-f]{2}){5}");
    return text.isEmpty() || mac.match(text).hasMatch();
}

// A port element: absent or empty reads as 0 (the device did not say); anything else
// must be a port number in plain digits (no sign, no blanks).
bool portOf(const QDomElement &params, const char *name, int *port)
{
    const QString text = childText(params, name);
    *port = 0;
    if (text.isEmpty())
        return true;
    static const QRegularExpression digits = whole("[0-9]{1,5}");
    if (!digits.match(text).hasMatch())
        return false;
    const int value = text.toInt();
    if (value < 1 || value > 65535)
        return false;
    *port = value;
    return true;
}

Parsed searchAnswer(const QDomElement &params, bool fromLoopback)
{
    Parsed out;
    OrvexClient_SearchDeviceInfo &d = out.device;
    d.serialNo = childText(params, "SerialNo").toLower();
    d.protocolType = QStringLiteral("R6H");
    d.deviceType = childText(params, "DeviceType");
    d.deviceName = childText(params, "DeviceName");
    if (!portOf(params, "HttpPort", &d.httpPort) || !portOf(params, "RtspPort", &d.rtspPort)
        || !portOf(params, "PrivatePort", &d.privatePort))
        return Parsed();
    d.user = childText(params, "User");
    d.password = childText(params, "Password");
    bool dropped = false;
    d.version = versionOf(params, d.deviceType, &dropped);
    if (dropped)
        return Parsed();
    const QDomElement net = networkOf(params);
    d.macAddress = childText(net, "MacAddress");
    d.ip = childText(net, "LocalIp");
    d.netMask = childText(net, "NetMask");
    d.gateway = childText(net, "GateWay");
    d.dns1 = childText(net, "Dns1");
    d.dns2 = childText(net, "Dns2");
    if (d.gateway.endsWith(QLatin1Char('\n')))
        d.gateway.chop(1);

    // Whatever a device on the LAN claims goes to the page, the database and file
    // names: an answer that does not look like one a device gives is not listed.
    if (!isPlainToken(d.serialNo))
        return Parsed();
    for (const QString *name : {&d.deviceType, &d.deviceName, &d.version}) {
        if (!isPlainName(*name))
            return Parsed();
    }
    if (!hasNoControls(d.user) || !hasNoControls(d.password))
        return Parsed();
    if (!isHostAddressOrEmpty(d.ip, fromLoopback))
        return Parsed();
    for (const QString *address : {&d.netMask, &d.gateway, &d.dns1, &d.dns2}) {
        if (!isDottedQuadOrEmpty(*address))
            return Parsed();
    }
    if (!isMacOrEmpty(d.macAddress))
        return Parsed();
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
