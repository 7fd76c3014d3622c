#include "FreeAddressAllocator.h"

#include "Clock.h"
#include "LanEnvironment.h"

#include <QHostAddress>
#include <QMutexLocker>

#include <algorithm>

namespace {

// The numeric form of a dotted IPv4 text (four numbers); false for anything else.
bool ipv4(const QString &text, quint32 *out)
{
    // QHostAddress also accepts shortened forms such as "10.1", hence the count of three dots. On
    // failure *out keeps its old value.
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

// Clearing m_filled makes the next allocation read the ARP table again, and addresses handed out
// earlier become eligible once more.
void FreeAddressAllocator::reset()
{
    QMutexLocker lock(&m_mutex);
    m_filled = false;
    m_own = m_mask = m_gateway = 0;
    m_ownAddresses.clear();
    m_ownNetworks.clear();
    m_adaptersRead = false;
    m_arp.clear();
    m_found.clear();
    m_handedOut.clear();
}

void FreeAddressAllocator::noteFoundInSearch(const QString &address)
{
    quint32 a = 0;
    if (!ipv4(address, &a))
        return;
    QMutexLocker lock(&m_mutex);
    // Answers come in for as long as a search runs, from any host that sends them: the
    // adapters are read again only now and then.
    const qint64 now = orvex::Clock::instance().steadyMs();
    if (!m_adaptersRead || now - m_adaptersReadAtMs >= NetworksLifetimeMs)
        readAdapters();
    // Answers from foreign networks are dropped so that they take no room in m_found, which owns
    // the inserted bool; only the key matters.
    if (!isInOwnNetwork(a))
        return;
    // Seen again, it counts as the most recent.
    if (!m_found.object(a))
        m_found.insert(a, new bool(true));
}

int FreeAddressAllocator::foundCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_found.size();
}

bool FreeAddressAllocator::isInOwnNetwork(quint32 address) const
{
    return std::any_of(m_ownNetworks.cbegin(), m_ownNetworks.cend(),
                       [address](const Network &n) { return (address & n.mask) == (n.address & n.mask); });
}

void FreeAddressAllocator::readAdapters()
{
    m_own = m_mask = m_gateway = 0;
    m_ownAddresses.clear();
    m_ownNetworks.clear();
    m_adaptersRead = true;
    m_adaptersReadAtMs = orvex::Clock::instance().steadyMs();
    const QList<orvex::LanAdapter> adapters = orvex::LanEnvironment::instance().adapters();
    for (const orvex::LanAdapter &adapter : adapters) {
        for (const orvex::LanAddressEntry &entry : adapter.ipv4) {
            quint32 a = 0;
            quint32 mask = 0;
            if (!ipv4(entry.ip, &a))
                continue;
            // Loopback addresses and those with an unusable mask still count as the computer's own
            // and are never handed out; the network list below is stricter.
            m_ownAddresses.insert(a);
            if (!adapter.isLoopBack && ipv4(entry.netMask, &mask) && usableMask(mask))
                m_ownNetworks.append({a, mask});
        }
        // The first adapter with a default gateway is the computer's network.
        quint32 gateway = 0;
        quint32 own = 0;
        quint32 mask = 0;
        // m_own == 0 doubles as "no network chosen yet", so later adapters cannot replace the
        // first match. The values are parsed into locals because a test may fail halfway, and the
        // three fields must change together.
        if (m_own == 0 && !adapter.ipv4.isEmpty() && ipv4(adapter.gateway, &gateway) && gateway != 0
            && ipv4(adapter.ipv4.first().ip, &own) && ipv4(adapter.ipv4.first().netMask, &mask)
            && usableMask(mask)) {
            m_own = own;
            m_mask = mask;
            m_gateway = gateway;
        }
    }
}

void FreeAddressAllocator::refreshArpIfStale()
{
    const qint64 now = orvex::Clock::instance().steadyMs();
    if (m_filled && now - m_filledAtMs < CacheLifetimeMs)
        return;
    m_arp.clear();
    const QStringList arp = orvex::LanEnvironment::instance().arpAddresses();
    for (const QString &entry : arp) {
        quint32 a = 0;
        if (ipv4(entry, &a))
            m_arp.insert(a);
    }
    m_filled = true;
    m_filledAtMs = now;
}

bool FreeAddressAllocator::isTaken(quint32 address) const
{
    return address == m_gateway || m_ownAddresses.contains(address) || m_arp.contains(address)
           || m_found.contains(address) || m_handedOut.contains(address);
}

// Returns address, mask and gateway, or three empty strings when there is no usable network or no
// free address. A current address already inside the computer's network is returned alone, with
// mask and gateway empty, and is not recorded as handed out.
QStringList FreeAddressAllocator::allocateFreeAddress(const QString &currentIp)
{
    QMutexLocker lock(&m_mutex);
    readAdapters();
    refreshArpIfStale();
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
        // Recorded under the same lock as the check, so two concurrent callers cannot get the same
        // address.
        m_handedOut.insert(a);
        return {text(a), text(m_mask), text(m_gateway)};
    }
    return none;
}

QString FreeAddressAllocator::allocateAddressFrom(const QString &first, const QString &gateway,
                                                  const QString &netMask)
{
    QMutexLocker lock(&m_mutex);
    readAdapters();
    refreshArpIfStale();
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

// Bypasses the allocator's cached ARP entries and its lock.
QStringList readArpTable()
{
    return orvex::LanEnvironment::instance().arpAddresses();
}
