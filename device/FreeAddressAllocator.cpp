#include "FreeAddressAllocator.h"

#include "Clock.h"
#include "LanEnvironment.h"

#include <QHostAddress>
#include <QMutexLocker>

namespace {

// The numeric form of a dotted IPv4 text (four numbers); false for anything else.
bool ipv4(const QString &text, quint32 *out)
{
    const QHostAddress address(text);
    if (address.protocol() != QAbstractSocket::IPv4Protocol || text.count(QLatin1Char('.')) != 3)
        return false;
    *out = address.toIPv4Address();
    return true;
}

QString text(quint32 address)
{
    return QHostAddress(address).toString();
}

// A net mask with a network part and at least two host addresses (no /31 or /32).
bool usableMask(quint32 mask)
{
    const quint32 hosts = ~mask;
    return mask != 0 && (hosts & (hosts + 1)) == 0 && hosts >= 3;
}

} // namespace

FreeAddressAllocator &FreeAddressAllocator::instance()
{
    static FreeAddressAllocator allocator;
    return allocator;
}

void FreeAddressAllocator::reset()
{
    QMutexLocker lock(&m_mutex);
    m_filled = false;
    m_own = m_mask = m_gateway = 0;
    m_inUse.clear();
    m_handedOut.clear();
}

void FreeAddressAllocator::refresh()
{
    const orvex::LanEnvironment &env = orvex::LanEnvironment::instance();
    m_own = m_mask = m_gateway = 0;
    m_inUse.clear();
    const QList<orvex::LanAdapter> adapters = env.adapters();
    for (const orvex::LanAdapter &adapter : adapters) {
        for (const orvex::LanAddressEntry &entry : adapter.ipv4) {
            quint32 a = 0;
            if (ipv4(entry.ip, &a))
                m_inUse.insert(a);
        }
        // The first adapter with a default gateway is the computer's network.
        quint32 gateway = 0;
        quint32 own = 0;
        quint32 mask = 0;
        if (m_own == 0 && !adapter.ipv4.isEmpty() && ipv4(adapter.gateway, &gateway) && gateway != 0
            && ipv4(adapter.ipv4.first().ip, &own) && ipv4(adapter.ipv4.first().netMask, &mask)
            && usableMask(mask)) {
            m_own = own;
            m_mask = mask;
            m_gateway = gateway;
        }
    }
    const QStringList arp = env.arpAddresses();
    for (const QString &entry : arp) {
        quint32 a = 0;
        if (ipv4(entry, &a))
            m_inUse.insert(a);
    }
    m_filled = true;
    m_filledAtMs = orvex::Clock::instance().steadyMs();
}

void FreeAddressAllocator::refreshIfStale()
{
    if (!m_filled || orvex::Clock::instance().steadyMs() - m_filledAtMs >= CacheLifetimeMs)
        refresh();
}

bool FreeAddressAllocator::isTaken(quint32 address) const
{
    return address == m_gateway || m_inUse.contains(address) || m_handedOut.contains(address);
}

QStringList FreeAddressAllocator::allocateFreeAddress(const QString &currentIp)
{
    QMutexLocker lock(&m_mutex);
    refreshIfStale();
    const QStringList none{QString(), QString(), QString()};
    if (m_own == 0)
        return none;
    const quint32 network = m_own & m_mask;
    quint32 current = 0;
    if (ipv4(currentIp, &current) && (current & m_mask) == network)
        return {currentIp, QString(), QString()};
    const quint32 broadcast = network | ~m_mask;
    for (quint32 a = network + 1; a < broadcast; ++a) {
        if (isTaken(a))
            continue;
        m_handedOut.insert(a);
        return {text(a), text(m_mask), text(m_gateway)};
    }
    return none;
}

QString FreeAddressAllocator::allocateAddressFrom(const QString &first, const QString &gateway,
                                                  const QString &netMask)
{
    QMutexLocker lock(&m_mutex);
    refreshIfStale();
    quint32 start = 0;
    if (!ipv4(first, &start))
        return QString();
    quint32 mask = 0;
    if (!ipv4(netMask, &mask) || !usableMask(mask))
        mask = 0xFFFFFF00u;
    quint32 gatewayAddress = 0;
    const bool hasGateway = ipv4(gateway, &gatewayAddress);
    const quint32 network = start & mask;
    const quint32 broadcast = network | ~mask;
    for (quint32 a = qMax(start, network + 1); a < broadcast; ++a) {
        if (isTaken(a) || (hasGateway && a == gatewayAddress))
            continue;
        m_handedOut.insert(a);
        return text(a);
    }
    return QString();
}

QStringList readArpTable()
{
    return orvex::LanEnvironment::instance().arpAddresses();
}
