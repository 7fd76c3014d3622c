/*
 * Describes the machine's network adapters and the neighbours the kernel has resolved.
 * SystemLanEnvironment takes names, flags and IPv4 addresses from Qt and reads gateways and
 * neighbours from two kernel text tables, whose paths it is given. Parsing is kept in free
 * functions that take the raw bytes, so they work without the files. Callers reach the current
 * environment through instance(), an atomic pointer that setInstance can redirect.
 */
#include "LanEnvironment.h"

#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>

#include <atomic>
#include <cstring>

namespace orvex {

namespace {

SystemLanEnvironment g_systemEnvironment;
std::atomic<const LanEnvironment *> g_environment{&g_systemEnvironment};

// Route flags of the kernel (linux/route.h).
constexpr quint32 RouteUp = 0x0001;
constexpr quint32 RouteGateway = 0x0002;
// Neighbour flag of a resolved entry (linux/if_arp.h ATF_COM).
constexpr quint32 ArpComplete = 0x02;

// An unopenable file gives empty bytes, from which both parsers make an empty result, so a missing
// table looks like one without entries.
QByteArray readSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // Files under /proc report no size; read until the end.
    return file.readAll();
}

// /proc/net/route prints each address as the hexadecimal value of the 32-bit word that
// holds it in network byte order, read as a native integer.
QString routeAddress(const QByteArray &hex, bool *ok)
{
    // toUInt sets *ok itself, so the length check has to come after it. ok must not be null.
    const quint32 word = hex.toUInt(ok, 16);
    if (hex.size() != 8)
        *ok = false;
    if (!*ok)
        return QString();
    quint8 octets[4];
    // Copying the bytes of the native word restores network order on either byte order. On a
    // little-endian machine "0101A8C0" is the word 0x0101A8C0, stored as C0 A8 01 01, which gives
    // 192.168.1.1.
    std::memcpy(octets, &word, sizeof octets);
    return QStringLiteral("%1.%2.%3.%4").arg(octets[0]).arg(octets[1]).arg(octets[2]).arg(octets[3]);
}

} // namespace

const LanEnvironment &LanEnvironment::instance()
{
    return *g_environment.load(std::memory_order_acquire);
}

void LanEnvironment::setInstance(const LanEnvironment *environment)
{
    // Only the pointer is kept, so the environment must outlive its use here. Null goes back to
    // the system one.
    g_environment.store(environment ? environment : &g_systemEnvironment, std::memory_order_release);
}

SystemLanEnvironment::SystemLanEnvironment(const QString &routePath, const QString &arpPath)
    : m_routePath(routePath), m_arpPath(arpPath)
{
}

QList<LanAdapter> SystemLanEnvironment::adapters() const
{
    // The route table is read once per call, so the adapters of one result share the same view of
    // it.
    const QHash<QString, QString> gateways = parseDefaultGateways(readSmallFile(m_routePath));
    QList<LanAdapter> out;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        LanAdapter adapter;
        adapter.name = iface.name();
        const QNetworkInterface::InterfaceFlags flags = iface.flags();
        adapter.isUp = flags.testFlag(QNetworkInterface::IsUp);
        adapter.isLoopBack = flags.testFlag(QNetworkInterface::IsLoopBack);
        adapter.canBroadcast = flags.testFlag(QNetworkInterface::CanBroadcast);
        const QList<QNetworkAddressEntry> entries = iface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            // IPv6 entries are skipped; an adapter without IPv4 is still listed, with an empty
            // ipv4. Adapters that are down and loopback ones are listed too, marked by their
            // flags.
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            adapter.ipv4.append({entry.ip().toString(), entry.netmask().toString()});
        }
        // Empty when the adapter has no default route through a gateway.
        adapter.gateway = gateways.value(adapter.name);
        out.append(adapter);
    }
    return out;
}

QStringList SystemLanEnvironment::arpAddresses() const
{
    return parseArpTable(readSmallFile(m_arpPath));
}

QHash<QString, QString> parseDefaultGateways(const QByteArray &procNetRoute)
{
    // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT
    QHash<QString, QString> gateways;
    QHash<QString, qint64> metrics;
    const QList<QByteArray> lines = procNetRoute.split('\n');
    // Starts at 1 to pass over the column titles. The empty piece after the last line break has
    // too few fields and is skipped.
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> f = lines.at(i).simplified().split(' ');
        if (f.size() < 8)
            continue;
        bool ok = false;
        const quint32 flags = f.at(3).toUInt(&ok, 16);
        if (!ok || (flags & (RouteUp | RouteGateway)) != (RouteUp | RouteGateway))
            continue;
        if (f.at(1) != "00000000" || f.at(7) != "00000000")
            continue;
        const QString gateway = routeAddress(f.at(2), &ok);
        if (!ok || gateway == QLatin1String("0.0.0.0"))
            continue;
        const qint64 metric = f.at(6).toLongLong(&ok);
        if (!ok)
            continue;
        const QString iface = QString::fromUtf8(f.at(0));
        // The lowest metric wins, as the kernel prefers it: of metrics 600 and 100 on one
        // interface, 100 stays whatever their order. On a tie the first line stays.
        if (!metrics.contains(iface) || metric < metrics.value(iface)) {
            metrics.insert(iface, metric);
            gateways.insert(iface, gateway);
        }
    }
    return gateways;
}

QStringList parseArpTable(const QByteArray &procNetArp)
{
    // IP address  HW type  Flags  HW address  Mask  Device
    QStringList out;
    const QList<QByteArray> lines = procNetArp.split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> f = lines.at(i).simplified().split(' ');
        if (f.size() < 6)
            continue;
        bool ok = false;
        const quint32 flags = f.at(2).toUInt(&ok, 16);
        // Tests the single bit, so an entry with further flags, such as 0x6, passes, while an
        // unresolved one with 0x0 is left out.
        if (!ok || !(flags & ArpComplete))
            continue;
        const QHostAddress address(QString::fromLatin1(f.at(0)));
        if (address.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        // Addresses keep the table's order; one listed for two devices appears twice.
        out.append(address.toString());
    }
    return out;
}

} // namespace orvex
