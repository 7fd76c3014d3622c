#pragma once

#include <QCache>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

// Picks addresses for devices whose address is changed over the LAN: addresses of the
// computer's network (the adapter with the default gateway, its address and net mask)
// that neither the computer, the gateway, any neighbour in the ARP table nor any device
// that answered the LAN search uses. The computer's adapters are read at every pick (an
// address the computer took a moment ago is its own now); the ARP table is kept for a
// minute. An address handed out is never handed out again in this run, so a batch of
// changes never gives two devices the same address. Nor is one that a device answering
// the search uses, though the computer has not talked to it (and so has it in no ARP
// table): of those, the addresses in the computer's own networks are kept, the
// FoundLimit most recently seen, since any host on the LAN may send answers without end.
class FreeAddressAllocator
{
public:
    static constexpr qint64 CacheLifetimeMs = 60000;
    // Far above the devices a LAN has; the devices there answer every search broadcast,
    // so the ones still answering stay among the most recent.
    static constexpr int FoundLimit = 4096;
    // How long the adapters read for telling an own network from another serve answers.
    static constexpr qint64 NetworksLifetimeMs = 5000;

    static FreeAddressAllocator &instance();

    // {address, net mask, gateway} of the next free address of the computer's network;
    // {currentIp, "", ""} when currentIp is in that network already (the device can be
    // reached as it is); {"", "", ""} when no address is free or no adapter has a gateway.
    QStringList allocateFreeAddress(const QString &currentIp);
    // The first free address from `first` up to the end of its network (by `netMask`;
    // a 24-bit network when the mask is empty or no mask); empty when none is free.
    QString allocateAddressFrom(const QString &first, const QString &gateway, const QString &netMask = QString());

    // A device answered the LAN search from this address, or claims it: it is in use.
    // Kept only when it is in one of the computer's own networks.
    void noteFoundInSearch(const QString &address);
    // How many addresses found in the search are kept.
    int foundCount() const;

    // Forgets the network, every address handed out and every one found (for tests).
    void reset();

private:
    struct Network
    {
        quint32 address;
        quint32 mask;
    };

    void readAdapters();
    void refreshArpIfStale();
    bool isTaken(quint32 address) const;
    bool isInOwnNetwork(quint32 address) const;

    mutable QMutex m_mutex;
    bool m_filled = false;
    qint64 m_filledAtMs = 0;
    // The computer's own address, net mask and gateway (0 when no adapter has a gateway).
    quint32 m_own = 0;
    quint32 m_mask = 0;
    quint32 m_gateway = 0;
    QSet<quint32> m_ownAddresses;  // every adapter's, as read at the latest reading
    QVector<Network> m_ownNetworks; // the same, each with its mask (no loop-back)
    bool m_adaptersRead = false;
    qint64 m_adaptersReadAtMs = 0;
    QSet<quint32> m_arp;          // the ARP table's, as read at most a minute ago
    QCache<quint32, bool> m_found{FoundLimit}; // answered the search, least recent dropped first
    QSet<quint32> m_handedOut;    // for the whole run
};

// The addresses of the complete entries of the computer's ARP table.
QStringList readArpTable();
