/*
 * Keeps one process-wide copy of the client's settings behind a mutex, read and replaced only as a
 * whole.
 */
#include "RtspClientSettings.h"

#include <mutex>

namespace {
std::mutex g_mutex;
RtspClientSettings g_settings;
} // namespace

RtspClientSettings rtspClientSettings()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_settings;
}

void setRtspClientSettings(const RtspClientSettings &settings)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_settings = settings;
}
