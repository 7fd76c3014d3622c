/*
 * Maps plain C calls onto connection objects through a table of integer handles. Opening adds an
 * entry once the connection is up, the other calls look it up, and closing removes it before
 * shutting the connection down. An unknown handle gives -1, while a failed open gives 0.
 */
#include "RtspClient.h"

#include "RtspConnection.h"

#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <map>
#include <memory>
#include <mutex>

namespace {

// Guards the table alone. It is released before a connection's methods run, so a callback that
// calls back in does not deadlock here.
std::mutex g_mutex;
std::map<int, std::shared_ptr<RtspConnection>> g_connections;
std::atomic<int> g_nextHandle{1};

void ensureGStreamer()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (!gst_is_initialized())
            gst_init(nullptr, nullptr);
    });
}

// The returned copy shares ownership: a connection closed on another thread meanwhile stays alive
// until the caller is done with it.
std::shared_ptr<RtspConnection> find(int handle)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto it = g_connections.find(handle);
    return it == g_connections.end() ? nullptr : it->second;
}

} // namespace

int Mavo_RTSPClient_Init(int on)
{
    if (on)
        ensureGStreamer();
    return 0;
}

int Mavo_RTSPClient_Open_V2(const char *url, int /*version*/, int mode, RtspDataCallback callback,
                            const char *userName, const char *password, void *user)
{
    if (!url || !callback || (mode != kRtspModeLive && mode != kRtspModeRecorded && mode != kRtspModeTalk))
        return 0;
    ensureGStreamer();
    // Every open takes a new number, kept even when the open fails, so that no handle is
    // ever given out twice.
    const int handle = g_nextHandle.fetch_add(1);
    auto connection = std::make_shared<RtspConnection>(handle, mode, QByteArray(url), QByteArray(userName ? userName : ""),
                                                       QByteArray(password ? password : ""), callback, user);
    // Runs unlocked and before the handle is in the table, so until then Control or Close with
    // this number gives -1.
    if (!connection->open())
        return 0;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_connections.emplace(handle, std::move(connection));
    return handle;
}

int Mavo_RTSPClient_Control(int handle, int command, int /*tag*/, void *payload, int payloadLength, int, int)
{
    const std::shared_ptr<RtspConnection> connection = find(handle);
    if (!connection)
        return -1;
    connection->control(command, payload, payloadLength);
    return 0;
}

int Mavo_RTSPClient_Close(int handle)
{
    std::shared_ptr<RtspConnection> connection;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        const auto it = g_connections.find(handle);
        if (it == g_connections.end())
            return -1;
        // Taken out under the lock, so of two concurrent closes one gets the connection and the
        // other -1.
        connection = std::move(it->second);
        g_connections.erase(it);
    }
    connection->close();
    return 0;
}

int Mavo_RTSPClient_Ended(int handle)
{
    const std::shared_ptr<RtspConnection> connection = find(handle);
    if (!connection)
        return -1;
    return connection->ended() ? 1 : 0;
}

int Mavo_RTSPClient_PicturesUntold(int handle)
{
    const std::shared_ptr<RtspConnection> connection = find(handle);
    if (!connection)
        return -1;
    // Capped because a larger count, say 4294967295, would narrow to -1 and read as an unknown
    // handle.
    return int(std::min<quint64>(connection->picturesUntold(), INT_MAX));
}
