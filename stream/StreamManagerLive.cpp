// Live streams: opening, sharing and closing them, and the fan-out of RTSP frames.
#include "StreamManager.h"
#include "StreamTables.h"

#include "Clock.h"
#include "DeviceBase.h"
#include "DeviceIOT.h"
#include "R6FrameHeader.h"
#include "RtspClient.h"

#include <QHash>

#include <atomic>

// The library's deliveries are handed to the consumers as they come.
static_assert(kRtspDataFrame == kStreamDataFrame && kRtspDataReconnecting == kStreamDataReconnecting
                  && kRtspDataWaiting == kStreamDataWaiting
                  && kRtspLostSilent == kStreamLostSilent && kRtspLostNoPicture == kStreamLostNoPicture
                  && kRtspLostClosed == kStreamLostClosed,
              "the RTSP library and the stream consumers name their deliveries alike");

namespace StreamManager {

using namespace detail;

namespace {

int channelValue(int channel, int streamType)
{
    return streamType == OrvexClient_SubStream ? -channel : channel;
}

void sendChannelCommand(int handle, int command, int value)
{
    Mavo_RTSPClient_Control(handle, command, kRtspTagMedia, &value, sizeof value, 0, 0);
}

// A channel whose last consumer left, while others use the connection. A consumer that
// came back in between keeps the channel playing: the key is checked again under the
// lock, and the removal is ordered with any later add on the same connection.
void removeRtspChannelTask(int value, int handle, const QString &key)
{
    std::unique_lock<std::mutex> live(liveLock);
    if (!liveConsumers.value(key).isEmpty())
        return;
    sendChannelCommand(handle, kRtspRemoveChannel, value);
    std::unique_lock<std::mutex> handles(rtspHandleLock);
    auto it = rtspHandleKeys.find(handle);
    if (it != rtspHandleKeys.end())
        it->removeAll(key);
}

void closeRtspTask(int handle)
{
    Mavo_RTSPClient_Close(handle);
    std::unique_lock<std::mutex> handles(rtspHandleLock);
    rtspHandleKeys.remove(handle);
}

// Whether live streams keep their latest group (see LiveGroup): always, but for a
// measurement's control.
std::atomic<bool> groupsKept{true};

void closeCloudRealtimeTask(const QString &serial, int handle, quint64 generation)
{
    const std::shared_ptr<DeviceBase> device = findDevice(serial);
    if (auto *cloud = dynamic_cast<DeviceIOT *>(device.get()))
        cloud->closeRealTime(handle);
    std::unique_lock<std::mutex> handles(cloudHandleLock);
    forgetCloudHandle(handle, generation);
}

StreamSession *openLocalRealtime(const StreamOpenParam &p, const std::shared_ptr<DeviceBase> &device)
{
    const QString key = localLiveKey(p.serial, p.streamType, p.channel);
    const QString connKey = connectionKey(p.serial, p.streamType, p.channel);
    std::unique_lock<std::mutex> live(liveLock);
    // Two first opens of one block must not make two connections: the second waits
    // until the first has its connection (or has failed), then looks again.
    while (pendingConnections.contains(connKey))
        connectionSettled.wait(live);

    auto consumers = liveConsumers.find(key);
    if (consumers != liveConsumers.end()) {
        if (consumers->isEmpty()) {
            liveConsumers.erase(consumers);
            return nullptr;
        }
        StreamSession *s = newSession(p.serial, p.channel, p.streamType, p.callback, p.user);
        s->handle = consumers->first()->handle;
        // The group goes with the stream's next frame, on the stream's thread, in order
        // with every frame after it.
        s->groupOwed = p.lastGroup;
        consumers->append(s);
        auto connection = rtspConnections.find(connKey);
        if (connection != rtspConnections.end())
            ++connection->refCount;
        return s;
    }

    auto connection = rtspConnections.find(connKey);
    if (connection != rtspConnections.end()) {
        // Another channel of the block is open: this one joins its connection.
        sendChannelCommand(connection->handle, kRtspAddChannel, channelValue(p.channel, p.streamType));
        StreamSession *s = newSession(p.serial, p.channel, p.streamType, p.callback, p.user);
        s->handle = connection->handle;
        liveConsumers[key].append(s);
        ++connection->refCount;
        std::unique_lock<std::mutex> handles(rtspHandleLock);
        QStringList &keys = rtspHandleKeys[s->handle];
        if (!keys.contains(key))
            keys.append(key);
        return s;
    }

    pendingConnections.insert(connKey);
    live.unlock();
    int handle = 0;
    const RtspUrlInfo url = device->getRealtimeRtspUrl(p.channel, p.streamType);
    if (!url.url.isEmpty()) {
        handle = Mavo_RTSPClient_Open_V2(url.url.toUtf8().constData(), 3, kRtspModeLive, onRtspRealtimeData,
                                         url.userName.toUtf8().constData(), url.password.toUtf8().constData(),
                                         nullptr);
        if (handle > 0) {
            sendChannelCommand(handle, kRtspBufferSize, 0x200000);
            Mavo_RTSPClient_Control(handle, kRtspStart, kRtspTagMedia, nullptr, 0, 0, 0);
        }
    }
    live.lock();
    pendingConnections.remove(connKey);
    connectionSettled.notify_all();
    if (handle <= 0)
        return nullptr;
    StreamSession *s = newSession(p.serial, p.channel, p.streamType, p.callback, p.user);
    s->handle = handle;
    liveConsumers[key].append(s);
    rtspConnections.insert(connKey, RtspConnectionEntry{handle, 1});
    std::unique_lock<std::mutex> handles(rtspHandleLock);
    QStringList &keys = rtspHandleKeys[handle];
    if (!keys.contains(key))
        keys.append(key);
    return s;
}

StreamSession *openCloudRealtime(const StreamOpenParam &p, const std::shared_ptr<DeviceBase> &device)
{
    const QString key = cloudLiveKey(p.serial, p.channel, p.streamType);
    std::unique_lock<std::mutex> cloud(cloudLock);
    while (pendingCloudKeys.contains(key))
        cloudKeySettled.wait(cloud);
    if (StreamSession *parked = parkedCloudSessions.take(key)) {
        // Taken over without reconnecting: the stream never stopped. A new id, since
        // the close that parked it may still be waiting out deliveries to the old one.
        parked->id = newSessionId();
        parked->callback = p.callback;
        parked->user = p.user;
        cloudSessions[key].append(parked);
        return parked;
    }
    auto sessions = cloudSessions.find(key);
    if (sessions != cloudSessions.end() && !sessions->isEmpty()) {
        StreamSession *s = newSession(p.serial, p.channel, p.streamType, p.callback, p.user);
        s->handle = sessions->first()->handle;
        s->kind = StreamSession::Live;
        sessions->append(s);
        return s;
    }
    auto *iot = dynamic_cast<DeviceIOT *>(device.get());
    if (!iot)
        return nullptr;
    pendingCloudKeys.insert(key);
    cloud.unlock();
    const int handle = iot->openRealTime(p.channel, p.streamType);
    cloud.lock();
    pendingCloudKeys.remove(key);
    cloudKeySettled.notify_all();
    if (handle == 0)
        return nullptr;
    StreamSession *s = newSession(p.serial, p.channel, p.streamType, p.callback, p.user);
    s->handle = handle;
    s->kind = StreamSession::Live;
    cloudSessions[key].append(s);
    std::unique_lock<std::mutex> handles(cloudHandleLock);
    rememberCloudHandle(handle, key);
    return s;
}

void closeLocalRealtime(StreamSession *s)
{
    const QString key = localLiveKey(s->serial, s->streamType, s->channel);
    const QString connKey = connectionKey(s->serial, s->streamType, s->channel);
    std::function<void()> deviceWork;
    {
        std::unique_lock<std::mutex> live(liveLock);
        auto consumers = liveConsumers.find(key);
        if (consumers != liveConsumers.end()) {
            consumers->removeOne(s);
            auto connection = rtspConnections.find(connKey);
            if (connection != rtspConnections.end())
                --connection->refCount;
            if (consumers->isEmpty()) {
                liveConsumers.erase(consumers);
                liveGroups.erase(key);
                if (connection != rtspConnections.end() && connection->refCount > 0) {
                    const int value = channelValue(s->channel, s->streamType);
                    const int handle = connection->handle;
                    deviceWork = [value, handle, key] { removeRtspChannelTask(value, handle, key); };
                } else {
                    const int handle = s->handle;
                    deviceWork = [handle] { closeRtspTask(handle); };
                    if (connection != rtspConnections.end())
                        rtspConnections.erase(connection);
                }
            }
        }
    }
    if (deviceWork)
        runDetached(std::move(deviceWork));
    awaitDeliveries(s->id);
    delete s;
}

void closeCloudRealtime(StreamSession *s)
{
    const quint64 id = s->id;
    {
        std::unique_lock<std::mutex> cloud(cloudLock);
        const QString key = cloudLiveKey(s->serial, s->channel, s->streamType);
        auto sessions = cloudSessions.find(key);
        if (sessions != cloudSessions.end()) {
            sessions->removeOne(s);
            if (sessions->isEmpty()) {
                // The last consumer left: the stream stays open for a while, so that a
                // consumer coming back (a page switched, a pane reopened) finds it
                // running. The parked session is no longer ours to touch.
                cloudSessions.erase(sessions);
                s->timeBase = int(nowSeconds());
                parkedCloudSessions.insert(key, s);
                s = nullptr;
            }
        }
    }
    awaitDeliveries(id);
    delete s;
}

} // namespace

StreamSession *openRealtime(StreamOpenParam param)
{
    const std::shared_ptr<DeviceBase> device = findDevice(param.serial);
    if (!device)
        return nullptr;
    return cloudMode() ? openCloudRealtime(param, device) : openLocalRealtime(param, device);
}

void closeRealtime(StreamSession *session)
{
    if (!session)
        return;
    if (cloudMode())
        closeCloudRealtime(session);
    else
        closeLocalRealtime(session);
}

void onRtspRealtimeData(int handle, int dataType, unsigned int param, char *data, int length, void *)
{
    if (dataType == kStreamDataNone0 || dataType == kStreamDataNone1)
        return;
    QStringList keys;
    {
        std::unique_lock<std::mutex> handles(rtspHandleLock);
        keys = rtspHandleKeys.value(handle);
    }
    if (keys.isEmpty())
        return;
    const int channel = dataType == kStreamDataFrame || dataType == kStreamDataReconnecting
                                || dataType == kStreamDataWaiting ? int(param >> 16) : 1;
    const bool isFrame = dataType == kStreamDataFrame && data && length > 0;
    // Every live stream keeps its latest group, since a recording may be switched on for
    // any pane (added to a strategy, a strategy switched on, begun again): a frame the
    // group keeps (a key frame, or a frame after one of a group still kept) is copied
    // once, from the library's buffer straight into the group's pages, with the live lock
    // let go, since every stream's delivery takes that lock; a frame no group takes is
    // handed on only. A frame whose header cannot be read is no frame of a group.
    R6FrameHeader header;
    const bool readable = isFrame && r6ReadFrameHeader(data, length, &header);
    const bool keyFrame = readable && r6IsKeyFrameType(header.uiFrameType);
    const bool keeping = isFrame && groupsKept.load(std::memory_order_relaxed);
    const qint64 arrivedMs = orvex::Clock::instance().steadyMs();
    QVector<Delivery> targets;
    // The one group that keeps the frame: the keys of a connection are of its channels,
    // one each, and the frame is of one channel.
    LiveGroup::Pending pending;
    QString pendingKey;
    {
        std::unique_lock<std::mutex> live(liveLock);
        for (const QString &key : qAsConst(keys)) {
            const auto consumers = liveConsumers.find(key);
            if (consumers == liveConsumers.end() || consumers->isEmpty() || consumers->first()->channel != channel)
                continue;
            auto group = liveGroups.find(key);
            // A stream connected again begins anew: a recording that joins it after this
            // begins at the new session's first key frame, never at the old session's.
            if (group != liveGroups.end() && (dataType == kStreamDataReconnecting || (isFrame && !keeping))) {
                liveGroups.erase(group);
                group = liveGroups.end();
            }
            if (keeping && group == liveGroups.end() && keyFrame)
                group = liveGroups.emplace(key, LiveGroup()).first;
            if (group != liveGroups.end())
                group->second.expire(arrivedMs);
            for (StreamSession *s : *consumers) {
                targets.append(pickForDelivery(s));
                // Owed the group as it stood before this frame, which follows it; a
                // stream that keeps none has the consumer begin with this frame.
                if (s->groupOwed && isFrame) {
                    if (group != liveGroups.end())
                        targets.last().group = group->second.frames();
                    s->groupOwed = false;
                }
            }
            if (group != liveGroups.end() && readable && group->second.wouldTake(keyFrame)) {
                if (pending) {
                    // A second group for one frame: it cannot be kept there in order.
                    group->second.clear();
                    continue;
                }
                pending = group->second.begin(keyFrame, length, arrivedMs);
                if (pending)
                    pendingKey = key;
            }
        }
    }
    if (pending) {
        // The stream's frames come on one thread, so the group waits for this frame: what
        // may change meanwhile is the group given up (closed, connected again by another
        // connection of the key, groups switched off) or begun anew (a replacement, a
        // frame of another thread), and then the copy is let go.
        pending.copy(data, length);
        std::unique_lock<std::mutex> live(liveLock);
        const auto group = liveGroups.find(pendingKey);
        if (group != liveGroups.end()) {
            if (groupsKept.load(std::memory_order_relaxed))
                group->second.land(pending);
            else
                liveGroups.erase(group);
        }
    }
    // A copy let go leaves here, with no lock held: its pages may go back to the system.
    pending = LiveGroup::Pending();
    deliver(targets, dataType, param, data, length);
}

void keepLiveGroups(bool keep)
{
    groupsKept.store(keep);
}

namespace detail {

std::function<void()> parkedCloudStreamClose(const QString &serial, int handle)
{
    quint64 generation = 0;
    {
        std::unique_lock<std::mutex> handles(cloudHandleLock);
        generation = cloudHandleGeneration(handle);
    }
    return [serial, handle, generation] { closeCloudRealtimeTask(serial, handle, generation); };
}

} // namespace detail

} // namespace StreamManager
