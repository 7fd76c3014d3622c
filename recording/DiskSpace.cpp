#include "DiskSpace.h"

#include "ClientDb.h"
#include "DriveSource.h"

#include <QHash>
#include <mutex>

namespace {

std::mutex g_diskStatesMutex;
QHash<QString, DiskSpaceState> g_diskStates;

constexpr qint64 kGiB = 1024LL * 1024 * 1024;

} // namespace

DiskSpaceState diskStateForBytes(qint64 bytesFree)
{
    if (bytesFree < 0)
        return DiskSpaceFull;
    const qint64 gigabytes = bytesFree / kGiB;
    if (gigabytes < 5)
        return DiskSpaceFull;
    if (gigabytes == 5)
        return DiskSpaceLow;
    if (gigabytes == 6)
        return DiskSpaceWarn;
    return DiskSpaceOk;
}

DiskSpaceState diskState(const QString &root)
{
    // Held across the query, so two threads never ask for the same root at once.
    std::unique_lock<std::mutex> lock(g_diskStatesMutex);
    const auto it = g_diskStates.constFind(root);
    if (it != g_diskStates.constEnd())
        return it.value();
    const qint64 bytes = root.isEmpty() ? -1 : DriveSource::instance().bytesAvailable(root);
    if (bytes < 0)
        return DiskSpaceFull;
    const DiskSpaceState state = diskStateForBytes(bytes);
    g_diskStates.insert(root, state);
    return state;
}

void refreshDiskStates(const QStringList &roots)
{
    {
        std::unique_lock<std::mutex> lock(g_diskStatesMutex);
        g_diskStates.clear();
    }
    for (const QString &root : roots) {
        const qint64 bytes = root.isEmpty() ? -1 : DriveSource::instance().bytesAvailable(root);
        if (bytes < 0)
            continue;
        std::unique_lock<std::mutex> lock(g_diskStatesMutex);
        g_diskStates.insert(root, diskStateForBytes(bytes));
    }
}

void refreshDiskStates()
{
    refreshDiskStates(ClientDb::selectDiskPartitions());
}
