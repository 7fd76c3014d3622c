/*
 * Passes recording engine calls on to callbacks installed with setHook. Where a callback is unset,
 * create and destroy do nothing, while the channel functions use the stored strategy assignments
 * in the database. Each call works on its own copy of the hook.
 */
#include "RecordingEngineHook.h"

#include "ClientDb.h"

#include <mutex>

namespace {

std::mutex g_hookMutex;
RecordingEngineHook g_hook;

RecordingEngineHook currentHook()
{
    // The lock covers only the copy; callbacks run after its release, so one may call setHook
    // without deadlock.
    std::lock_guard<std::mutex> lock(g_hookMutex);
    return g_hook;
}

} // namespace

namespace RecordingEngine {

void setHook(const RecordingEngineHook &hook)
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_hook = hook;
}

void create()
{
    const RecordingEngineHook hook = currentHook();
    if (hook.create)
        hook.create();
}

void destroy()
{
    const RecordingEngineHook hook = currentHook();
    if (hook.destroy)
        hook.destroy();
}

bool deviceHasRecordChannels(const QString &serialNum)
{
    const RecordingEngineHook hook = currentHook();
    if (hook.deviceHasRecordChannels)
        return hook.deviceHasRecordChannels(serialNum);
    return ClientDb::deviceHasStrategyChannel(serialNum);
}

bool removeRecordChannel(const QString &serialNum, int ch)
{
    const RecordingEngineHook hook = currentHook();
    if (hook.removeRecordChannel)
        return hook.removeRecordChannel(serialNum, ch);
    // No engine runs: only the stored assignment has to go.
    const QString strategy = ClientDb::strategyOfChannel(serialNum, ch);
    // A channel with no stored strategy has nothing to delete, which counts as success.
    if (strategy.isEmpty())
        return true;
    return ClientDb::deleteStrategyChannel(strategy, serialNum, ch);
}

} // namespace RecordingEngine
