#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace orvex {

// One IPv4 address of a network adapter with its net mask, both as dotted text.
struct LanAddressEntry
{
    QString ip;
    QString netMask;
};

// A network adapter of this computer as the LAN search and the address allocation see it.
struct LanAdapter
{
    QString name;
    bool isUp = false;
    bool isLoopBack = false;
    bool canBroadcast = false;
    QList<LanAddressEntry> ipv4;   // in the order the system lists them
    QString gateway;               // the default gateway reached through it; empty when none
};

// What the computer's network looks like: its adapters with their addresses, masks and
// default gateways, and the addresses its neighbour (ARP) table knows. Tests install
// their own description, so the search and the address allocation can be checked
// against any network.
class LanEnvironment
{
public:
    virtual ~LanEnvironment() = default;

    virtual QList<LanAdapter> adapters() const = 0;
    // The addresses of complete neighbour entries (a hardware address is known).
    virtual QStringList arpAddresses() const = 0;

    // The process-wide description: the system's unless a test installed another one.
    static const LanEnvironment &instance();
    // Installs a description (not owned); nullptr restores the system's.
    static void setInstance(const LanEnvironment *environment);
};

// The system's network on Linux: adapters from QNetworkInterface, default gateways from
// the kernel's routing table and neighbours from its ARP table (both read from /proc).
class SystemLanEnvironment : public LanEnvironment
{
public:
    explicit SystemLanEnvironment(const QString &routePath = QStringLiteral("/proc/net/route"),
                                  const QString &arpPath = QStringLiteral("/proc/net/arp"));

    QList<LanAdapter> adapters() const override;
    QStringList arpAddresses() const override;

private:
    QString m_routePath;
    QString m_arpPath;
};

// Default gateway per interface name from the text of /proc/net/route; of several
// default routes through one interface the one with the lowest metric wins.
QHash<QString, QString> parseDefaultGateways(const QByteArray &procNetRoute);
// Addresses of the complete entries of the text of /proc/net/arp, in table order.
QStringList parseArpTable(const QByteArray &procNetArp);

} // namespace orvex
