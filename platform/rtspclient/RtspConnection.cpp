/*
 * Spreads the commands of one handle over its channel sessions, each configured from the handle,
 * URL, credentials and callback given at construction. open() lists the first session only once
 * its set-up has succeeded, while addChannel() starts further ones without waiting for theirs. One
 * mutex guards the session lists and both flags; control() holds it while passing a command on,
 * except for talk audio. A removed session moves to a retired list, from which a later command or
 * close() joins it. Once close() has run, control() does nothing.
 */
#include "RtspConnection.h"

#include "RtspUrlScheme.h"

#include <QDateTime>

#include <algorithm>
#include <cstring>

namespace {

bool intPayload(const void *payload, int length, int *value)
{
    if (!payload || length < int(sizeof(int)))
        return false;
    std::memcpy(value, payload, sizeof(int));
    return true;
}

// u16 year, u8 month, day, hour, minute, second (UTC), then five zero bytes.
bool seekTime(const void *payload, int length, qint64 *seconds)
{
    // The last byte read is p[6], so seven bytes are enough and the trailing zeros may be missing.
    if (!payload || length < 7)
        return false;
    const auto *p = static_cast<const unsigned char *>(payload);
    uint16_t year = 0;
    // Copied rather than cast, because the payload need not be aligned for a 16-bit read; the year
    // is taken in host byte order.
    std::memcpy(&year, p, sizeof year);
    const QDateTime t(QDate(year, p[2], p[3]), QTime(p[4], p[5], p[6]), Qt::UTC);
    // A month of 13 or an hour of 24 ends here, and control() then sends no seek at all.
    if (!t.isValid())
        return false;
    *seconds = t.toSecsSinceEpoch();
    return true;
}

} // namespace

RtspConnection::RtspConnection(int handle, int mode, const QByteArray &url, const QByteArray &user,
                               const QByteArray &password, RtspDataCallback callback, void *userData)
    : m_handle(handle), m_mode(mode), m_url(url), m_user(user), m_password(password), m_callback(callback),
      m_userData(userData)
{
}

RtspConnection::~RtspConnection()
{
    close();
}

ChannelSession::Config RtspConnection::configFor(int channel, bool subStream) const
{
    ChannelSession::Config config;
    config.handle = m_handle;
    config.mode = m_mode;
    // A URL that already names the channel is passed on untouched, so only a changed one is parsed
    // and encoded again.
    config.url = channel == RtspUrlScheme::channel(m_url) ? m_url : RtspUrlScheme::withChannel(m_url, channel);
    config.user = m_user;
    config.password = m_password;
    config.channel = channel;
    config.subStream = subStream;
    config.callback = m_callback;
    config.userData = m_userData;
    return config;
}

bool RtspConnection::open()
{
    auto session = std::make_shared<ChannelSession>(configFor(RtspUrlScheme::channel(m_url),
                                                              RtspUrlScheme::isSubStream(m_url)));
    // Runs before the lock is taken, so a slow set-up does not hold up other calls on this
    // connection.
    if (!session->setUp())
        return false;
    session->start();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sessions.push_back(std::move(session));
    return true;
}

void RtspConnection::control(int command, const void *payload, int payloadLength)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_closed)
        return;
    // Each command is also the occasion to let go of removed sessions that have finished since;
    // those still ending wait for a later one.
    reapRetired();
    int value = 0;
    switch (command) {
    case kRtspStart:
        // Remembered as well as passed on, so that a channel added after the start delivers at
        // once.
        m_delivering = true;
        for (const auto &s : m_sessions)
            s->deliver();
        break;
    case kRtspAddChannel:
        if (m_mode == kRtspModeLive && intPayload(payload, payloadLength, &value))
            addChannel(value);
        break;
    case kRtspRemoveChannel:
        if (m_mode == kRtspModeLive && intPayload(payload, payloadLength, &value))
            removeChannel(value);
        break;
    case kRtspPause:
    case kRtspSpeed:
    case kRtspKeyFramesOnly:
        if (intPayload(payload, payloadLength, &value)) {
            for (const auto &s : m_sessions)
                s->command({command, value, 0});
        }
        break;
    case kRtspSeek: {
        qint64 seconds = 0;
        if (seekTime(payload, payloadLength, &seconds)) {
            for (const auto &s : m_sessions)
                s->command({command, 0, seconds});
        }
        break;
    }
    case kRtspTalkAudio:
        if (payload && payloadLength > 0 && !m_sessions.empty()) {
            // This copy of the pointer keeps the session alive after the unlock, when another
            // thread may take it out of the list.
            const std::shared_ptr<ChannelSession> session = m_sessions.front();
            // Sent on the caller's thread; the session's lock keeps blocks in order.
            lock.unlock();
            session->sendTalk(static_cast<const char *>(payload), payloadLength);
        }
        break;
    default: // kRtspBufferSize and anything unknown: nothing to do
        break;
    }
}

// A channel of the same device and stream joins the connection: its session sets itself
// up on its own thread (the caller may hold locks of its own) and keeps trying until it
// plays or is removed. A channel already carried is left as it is.
void RtspConnection::addChannel(int value)
{
    // The sign selects the stream: -3 asks for the sub stream of channel 3, while 3 follows the
    // stream the connection's URL names. Zero can carry no sign and is ignored.
    const int channel = std::abs(value);
    if (channel == 0)
        return;
    for (const auto &s : m_sessions) {
        if (s->channel() == channel)
            return;
    }
    auto session = std::make_shared<ChannelSession>(configFor(channel, value < 0 || RtspUrlScheme::isSubStream(m_url)));
    session->start();
    if (m_delivering)
        session->deliver();
    m_sessions.push_back(std::move(session));
}

void RtspConnection::removeChannel(int value)
{
    const int channel = std::abs(value);
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
        if ((*it)->channel() == channel) {
            (*it)->stop();
            // The join is left to reapRetired() or close(), so that the caller does not wait for
            // the thread with the lock held.
            m_retired.push_back(std::move(*it));
            m_sessions.erase(it);
            return;
        }
    }
}

void RtspConnection::reapRetired()
{
    for (auto it = m_retired.begin(); it != m_retired.end();) {
        if ((*it)->isFinished()) {
            (*it)->join();
            // erase() returns the element after the erased one, so the iterator is advanced by
            // hand only in the other branch.
            it = m_retired.erase(it);
        } else {
            ++it;
        }
    }
}

void RtspConnection::close()
{
    std::vector<std::shared_ptr<ChannelSession>> all;
    {
        // The lists are emptied under the lock, but stopping and joining happen outside it, so
        // other calls are not blocked meanwhile. A second close(), such as the destructor's, finds
        // both lists empty.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        all.swap(m_sessions);
        all.insert(all.end(), m_retired.begin(), m_retired.end());
        m_retired.clear();
    }
    // All sessions are told to stop before the first join, so their endings overlap instead of
    // adding up.
    for (const auto &s : all)
        s->stop();
    for (const auto &s : all)
        s->join();
}

bool RtspConnection::ended()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // True for an empty list too: before open() succeeds, after close(), or once the last channel
    // is removed. Retired sessions do not count.
    return std::all_of(m_sessions.begin(), m_sessions.end(),
                       [](const std::shared_ptr<ChannelSession> &s) { return s->isFinished(); });
}

quint64 RtspConnection::picturesUntold()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    quint64 pictures = 0;
    for (const std::shared_ptr<ChannelSession> &session : m_sessions)
        pictures += session->picturesUntold();
    return pictures;
}
