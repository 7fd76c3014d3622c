/*
 * Sends device lookups and the opening and closing of live streams to replaceable functions, or to
 * DeviceRegistry and StreamManager where none is set.
 */
#include "RecordingSources.h"

#include "DeviceRegistry.h"
#include "StreamManager.h"

#include <atomic>

namespace {

std::atomic<RecordingSources::DeviceLookup> g_lookup{nullptr};
std::atomic<RecordingSources::OpenLive> g_open{nullptr};
std::atomic<RecordingSources::CloseLive> g_close{nullptr};

} // namespace

namespace RecordingSources {

void setDeviceLookup(DeviceLookup lookup)
{
    g_lookup.store(lookup);
}

void setLiveStreams(OpenLive open, CloseLive close)
{
    g_open.store(open);
    g_close.store(close);
}

std::shared_ptr<DeviceBase> findDevice(const QString &serial)
{
    // Loaded once, so the pointer tested is the one called even if another thread swaps it in
    // between.
    if (const DeviceLookup lookup = g_lookup.load())
        return lookup(serial);
    // Never creates a registry: the engine runs only while one is loaded.
    return DeviceRegistry::lookUp(serial);
}

StreamSession *openLive(const StreamOpenParam &param)
{
    if (const OpenLive open = g_open.load())
        return open(param);
    return StreamManager::openRealtime(param);
}

void closeLive(StreamSession *session)
{
    // Uses the closer set now, whichever function opened the session, so the pair should change
    // only while no session is open.
    if (const CloseLive close = g_close.load())
        return close(session);
    StreamManager::closeRealtime(session);
}

} // namespace RecordingSources
