/*
 * Runs an address change as one blocking call: choose the new address, enter a wait entry, emit
 * the request to the search worker, then poll the entry until it holds an answer or time runs out.
 * The requesting and reporting threads meet in g_waits, which is read and written only under
 * g_waitMutex. An answer finds its entry by MAC address, while the requester takes its own out by
 * id.
 */
#include "LanIpChange.h"

#include "Clock.h"
#include "FreeAddressAllocator.h"
#include "LanMessage.h"
#include "SearchWorker.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>

namespace {

// One request waiting for its device's answer. The search worker's thread reports the
// answer, the requesting thread takes it out again.
struct WaitEntry
{
    quint64 id;
    QString macAddress;
    int state;
};

QMutex g_waitMutex;
QList<WaitEntry> g_waits;
quint64 g_nextWaitId = 1;

quint64 beginWait(const QString &macAddress)
{
    QMutexLocker lock(&g_waitMutex);
    // Two requests may name the same MAC address, so the id is what tells their entries apart.
    const quint64 id = g_nextWaitId++;
    g_waits.append({id, macAddress, ModifyIpWaiting});
    return id;
}

// Removes the entry; returns its state, or -1 when it is still waiting and `force` is false.
int takeWait(quint64 id, bool force)
{
    QMutexLocker lock(&g_waitMutex);
    for (int i = 0; i < g_waits.size(); ++i) {
        if (g_waits.at(i).id != id)
            continue;
        const int state = g_waits.at(i).state;
        // -1 lies outside the reply states, so awaitReply can take any value from 0 up as final.
        if (state == ModifyIpWaiting && !force)
            return -1;
        g_waits.removeAt(i);
        return state == ModifyIpWaiting ? ModifyIpNoAnswer : state;
    }
    return ModifyIpNoAnswer;
}

int awaitReply(quint64 id)
{
    orvex::Clock &clock = orvex::Clock::instance();
    const qint64 end = clock.steadyMs() + ModifyIpReplyWaitMs;
    for (;;) {
        clock.sleepMs(ModifyIpReplyPollMs);
        const int state = takeWait(id, false);
        if (state >= 0)
            return state;
        // Checked after the poll: with sleeps of exactly 200 ms, the 15th round reaches 3000 ms
        // and ends the loop.
        if (clock.steadyMs() >= end)
            break;
    }
    // The forced take removes the entry in any case, yet an answer reported since the last poll
    // still counts.
    return takeWait(id, true);
}

} // namespace

int pendingModifyIpCount()
{
    QMutexLocker lock(&g_waitMutex);
    return g_waits.size();
}

void reportModifyIpReply(const QString &macAddress, bool ok)
{
    QMutexLocker lock(&g_waitMutex);
    for (WaitEntry &entry : g_waits) {
        if (entry.macAddress == macAddress) {
            entry.state = ok ? ModifyIpSucceeded : ModifyIpFailed;
            return;
        }
    }
}

int waitModifyIpReply(const QString &macAddress)
{
    return awaitReply(beginWait(macAddress));
}

ModifyIpParam modifyIpParamFor(const OrvexClient_SearchDeviceInfo &found)
{
    ModifyIpParam p;
    p.serialNo = found.serialNo;
    p.macAddress = found.macAddress;
    p.currentIp = found.ip;
    p.netMask = found.netMask;
    p.gateway = found.gateway;
    p.dns1 = found.dns1;
    p.dns2 = found.dns2;
    p.httpPort = found.httpPort;
    p.rtspPort = found.rtspPort;
    p.privatePort = found.privatePort;
    return p;
}

ModifyIpResult modifyIpOverLan(const ModifyIpParam &param)
{
    ModifyIpResult result;
    ModifyIpParam p = param;
    FreeAddressAllocator &allocator = FreeAddressAllocator::instance();
    // startIp takes precedence over a preset ip; only when both are empty does the allocator also
    // supply mask and gateway. Finding no address returns with an empty result.ip and ok false.
    if (!p.startIp.isEmpty()) {
        const QString address = allocator.allocateAddressFrom(p.startIp, p.gateway, p.netMask);
        if (address.isEmpty())
            return result;
        p.ip = address;
    } else if (p.ip.isEmpty()) {
        const QStringList free = allocator.allocateFreeAddress(p.currentIp);
        if (free.value(0).isEmpty())
            return result;
        if (free.value(0) == p.currentIp) {
            // Already in the computer's network: reachable as it is.
            result.ip = p.currentIp;
            result.ok = true;
            return result;
        }
        p.ip = free.value(0);
        p.netMask = free.value(1);
        p.gateway = free.value(2);
    }

    SearchWorker *worker = SearchWorker::instance();
    if (!worker)
        return result;
    const QByteArray request = LanMessage::modifyIpRequest(p);
    // Set before the answer is known, so a refused or unanswered request also returns this
    // address; only ok tells success.
    result.ip = p.ip;
    // The entry must be in the list before the request leaves, or a quick answer would
    // find nobody waiting and be dropped.
    const quint64 id = beginWait(p.macAddress);
    emit worker->sigSendModifyIpRequest(request);
    result.ok = awaitReply(id) == ModifyIpSucceeded;
    // awaitReply has already removed this request's entry, so a count above zero means others
    // still wait and the worker is not told to stop.
    if (pendingModifyIpCount() == 0)
        emit worker->sigStopMpdifyIp();
    return result;
}
