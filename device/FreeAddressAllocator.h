#pragma once

#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

// Picks addresses for devices whose address is changed over the LAN: addresses of the
// computer's network (the adapter with the default gateway, its address and net mask)
// that neither the computer, the gateway, any neighbour in the ARP table nor any device
// that answered the LAN search uses. The computer's adapters are read at every pick (an
// address the computer took a moment ago is its own now); the ARP table is kept for a
// minute. An address handed out or found in the search is never handed out in this
// run, so a batch of changes never gives two devices the same address, nor a device
// the address of another that the computer has not talked to (and so is in no ARP
// table) but that answered the search.
class FreeAddressAllocator
{
public:
    static constexpr qint64 CacheLifetimeMs = 60000;

    static FreeAddressAllocator &instance();

    // {address, net mask, gateway} of the next free address of the computer's network;
    // {currentIp, "", ""} when currentIp is in that network already (the device can be
    // reached as it is); {"", "", ""} when no address is free or no adapter has a gateway.
    QStringList allocateFreeAddress(const QString &currentIp);
    // The first free address from `first` up to the end of its network (by `netMask`;
    // a 24-bit network when the mask is empty or no mask); empty when none is free.
    QString allocateAddressFrom(const QString &first, const QString &gateway, const QString &netMask = QString());

    // A device answered the LAN search from this address: it is in use.
    void noteFoundInSearch(const QString &address);

    // Forgets the network, every address handed out and every one found (for tests).
    void reset();

private:
    void readAdapters();
    void refreshArpIfStale();
    bool isTaken(quint32 address) const;

    QMutex m_mutex;
    bool m_filled = false;
    qint64 m_filledAtMs = 0;
    // The computer's own address, net mask and gateway (0 when no adapter has a gateway).
    quint32 m_own = 0;
    quint32 m_mask = 0;
    quint32 m_gateway = 0;
    QSet<quint32> m_ownAddresses; // every adapter's, as read at the current pick
    QSet<quint32> m_arp;          // the ARP table's, as read at most a minute ago
    QSet<quint32> m_found;        // answered the search, for the whole run
    QSet<quint32> m_handedOut;    // for the whole run
};

// The addresses of the complete entries of the computer's ARP table.
QStringList readArpTable();
