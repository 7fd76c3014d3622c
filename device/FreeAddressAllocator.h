#pragma once

#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

// Picks addresses for devices whose address is changed over the LAN: addresses of the
// computer's network (the adapter with the default gateway, its address and net mask)
// that neither the computer, the gateway nor any neighbour in the ARP table uses.
// What it learns of the network is kept for a minute; an address it hands out is never
// handed out again in this run, so a batch of changes never gives two devices the same
// address, even when a device has not shown up in the ARP table yet.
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

    // Forgets the network and every address handed out (for tests).
    void reset();

private:
    void refresh();
    void refreshIfStale();
    bool isTaken(quint32 address) const;

    QMutex m_mutex;
    bool m_filled = false;
    qint64 m_filledAtMs = 0;
    // The computer's own address, net mask and gateway (0 when no adapter has a gateway).
    quint32 m_own = 0;
    quint32 m_mask = 0;
    quint32 m_gateway = 0;
    QSet<quint32> m_inUse;       // the ARP table's and the computer's own addresses
    QSet<quint32> m_handedOut;   // for the whole run
};

// The addresses of the complete entries of the computer's ARP table.
QStringList readArpTable();
