#pragma once

#include "ChannelSession.h"

#include <memory>
#include <mutex>
#include <vector>

// One handle of the library: the sessions of a connection. A live connection carries
// several channels of a device, each its own RTSP session, added and removed by
// command; recorded video and talk-back have one.
class RtspConnection
{
public:
    RtspConnection(int handle, int mode, const QByteArray &url, const QByteArray &user, const QByteArray &password,
                   RtspDataCallback callback, void *userData);
    ~RtspConnection();

    // Sets the first session up on the calling thread; false when that fails.
    bool open();
    void control(int command, const void *payload, int payloadLength);
    // Stops every session and waits for their threads (see ChannelSession::join).
    void close();
    // Every session of the connection has ended.
    bool ended();
    // What the sessions' video lacks after its last frame (ChannelSession::picturesUntold).
    quint64 picturesUntold();

private:
    ChannelSession::Config configFor(int channel, bool subStream) const;
    void addChannel(int value);
    void removeChannel(int value);
    void reapRetired();

    const int m_handle;
    const int m_mode;
    const QByteArray m_url;
    const QByteArray m_user;
    const QByteArray m_password;
    const RtspDataCallback m_callback;
    void *const m_userData;

    std::mutex m_mutex;
    std::vector<std::shared_ptr<ChannelSession>> m_sessions;
    std::vector<std::shared_ptr<ChannelSession>> m_retired; // removed channels still ending
    bool m_delivering = false;
    bool m_closed = false;
};
