/*
 * Keeps one process-wide list of noted calls in order of arrival, with every access under one
 * mutex.
 */
#include "StandInTrace.h"

#include <mutex>

namespace {
std::mutex g_traceMutex;
QStringList &trace()
{
    static QStringList calls;
    return calls;
}
} // namespace

void noteStandInCall(const QString &call)
{
    std::lock_guard<std::mutex> lock(g_traceMutex);
    trace().append(call);
}

QStringList standInCalls()
{
    std::lock_guard<std::mutex> lock(g_traceMutex);
    // Copied under the lock, so callers hold a snapshot.
    return trace();
}

void clearStandInCalls()
{
    std::lock_guard<std::mutex> lock(g_traceMutex);
    trace().clear();
}
