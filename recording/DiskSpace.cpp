#include "DiskSpace.h"

#include "DriveSource.h"

#include <QHash>
#include <mutex>

namespace {

// Never destroyed: a clean-up worker let go at quitting notes its drive's state whenever
// the drive answers, static destructors run or not.
std::mutex &g_diskStatesMutex = *new std::mutex;
QHash<QString, DiskSpaceState> &g_diskStates = *new QHash<QString, DiskSpaceState>;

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
    {
        std::unique_lock<std::mutex> lock(g_diskStatesMutex);
        const auto it = g_diskStates.constFind(root);
        if (it != g_diskStates.constEnd())
            return it.value();
    }
    // Asked without the lock: a drive that does not answer (a hard network mount, a disk
    // in error recovery) holds whoever asked for it, not every other drive's state.
    const qint64 bytes = root.isEmpty() ? -1 : DriveSource::instance().bytesAvailable(root);
    if (bytes < 0)
        return DiskSpaceFull;
    const DiskSpaceState state = diskStateForBytes(bytes);
    std::unique_lock<std::mutex> lock(g_diskStatesMutex);
    // A refresh that landed meanwhile read the drive later than this ask did.
    if (!g_diskStates.contains(root))
        g_diskStates.insert(root, state);
    return state;
}

void refreshDiskState(const QString &root)
{
    const qint64 bytes = root.isEmpty() ? -1 : DriveSource::instance().bytesAvailable(root);
    std::unique_lock<std::mutex> lock(g_diskStatesMutex);
    if (bytes < 0)
        g_diskStates.remove(root);
    else
        g_diskStates.insert(root, diskStateForBytes(bytes));
}

void forgetDiskStatesBut(const QStringList &roots)
{
    std::unique_lock<std::mutex> lock(g_diskStatesMutex);
    for (auto it = g_diskStates.begin(); it != g_diskStates.end();) {
        if (roots.contains(it.key()))
            ++it;
        else
            it = g_diskStates.erase(it);
    }
}

void refreshDiskStates(const QStringList &roots)
{
    // Each state is replaced as its drive answers, never emptied first: while one drive
    // keeps the refresh waiting, the others' states are still read from here rather
    // than asked of their drives by whoever wants them.
    for (const QString &root : roots)
        refreshDiskState(root);
    forgetDiskStatesBut(roots);
}
