/*
 * Keeps one process-wide list of shared device pointers, normally filled at the back and emptied
 * from the front. A poller takes a device out, polls it and appends it again, so the devices take
 * turns and no two pollers hold the same entry.
 */
#include "DevicePollQueue.h"

#include "DeviceBase.h"

#include <algorithm>
#include <mutex>

namespace {
std::mutex g_pollQueueMutex;
QList<std::shared_ptr<DeviceBase>> g_pollQueue;
} // namespace

void addToPollQueue(std::shared_ptr<DeviceBase> device)
{
    std::lock_guard<std::mutex> locker(g_pollQueueMutex);
    g_pollQueue.append(std::move(device));
}

void addToPollQueueFront(std::shared_ptr<DeviceBase> device)
{
    std::lock_guard<std::mutex> locker(g_pollQueueMutex);
    g_pollQueue.prepend(std::move(device));
}

// A device being polled is not in the list, so nothing is removed then; its removed mark makes the
// polling loop drop it later.
int removeFromPollQueue(std::shared_ptr<DeviceBase> device)
{
    std::lock_guard<std::mutex> locker(g_pollQueueMutex);
    for (int i = 0; i < g_pollQueue.size(); ++i) {
        if (g_pollQueue.at(i) == device) {
            g_pollQueue.removeAt(i);
            break;
        }
    }
    return 0;
}

std::shared_ptr<DeviceBase> takeFromPollQueue()
{
    std::lock_guard<std::mutex> locker(g_pollQueueMutex);
    if (g_pollQueue.isEmpty())
        return nullptr;
    return g_pollQueue.takeFirst();
}

void dropRemovedFromPollQueue()
{
    std::lock_guard<std::mutex> locker(g_pollQueueMutex);
    // isRemoved runs under the queue's mutex, which is not recursive, so it must not call back
    // into these functions.
    g_pollQueue.erase(std::remove_if(g_pollQueue.begin(), g_pollQueue.end(),
                                     [](const std::shared_ptr<DeviceBase> &d) { return !d || d->isRemoved(); }),
                      g_pollQueue.end());
}

int pollQueueSize()
{
    std::lock_guard<std::mutex> locker(g_pollQueueMutex);
    return g_pollQueue.size();
}

QList<std::shared_ptr<DeviceBase>> pollQueueSnapshot()
{
    std::lock_guard<std::mutex> locker(g_pollQueueMutex);
    return g_pollQueue;
}
