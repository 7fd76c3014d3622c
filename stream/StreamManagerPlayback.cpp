// Playback of recordings stored on devices, and talk sessions of cloud devices.
#include "StreamManager.h"
#include "StreamTables.h"

#include "DeviceBase.h"
#include "DeviceIOT.h"
#include "R6FrameHeader.h"
#include "RtspClient.h"

#include <QDateTime>

#include <cstring>

namespace StreamManager {

using namespace detail;

namespace {

// The limit counts sessions under one key. On a LAN that is serial, stream type and channel, in
// cloud mode serial and channel alone. With two listed, the size test 2 >= 2 refuses a third open.
constexpr int kMaxPlaybackConsumers = 2;

// The key is not stored on the session but rebuilt from its fields, so serial, channel and
// streamType must stay as they were at opening, or the session can no longer be found in its
// table.
QString playbackKeyOf(const StreamSession *s)
{
    return cloudMode() ? cloudPlaybackKey(s->serial, s->channel) : localPlaybackKey(s->serial, s->streamType, s->channel);
}

// Whether a session is listed under its key (under the list's own lock).
bool isListed(const StreamSession *s)
{
    // Building the key reads the session, so the pointer must still be one that has not been
    // closed.
    const QString key = playbackKeyOf(s);
    if (cloudMode()) {
        std::unique_lock<std::mutex> cloud(cloudLock);
        // The cast only satisfies the list's element type. The pointer is compared, and nothing is
        // written through it.
        return cloudSessions.value(key).contains(const_cast<StreamSession *>(s));
    }
    std::unique_lock<std::mutex> playback(playbackLock);
    return playbackSessions.value(key).contains(const_cast<StreamSession *>(s));
}

// Gives null both for an empty pointer and for a device of another class. The raw result owns
// nothing, so it is usable only while some shared_ptr keeps the device alive.
DeviceIOT *cloudDevice(const std::shared_ptr<DeviceBase> &device)
{
    return dynamic_cast<DeviceIOT *>(device.get());
}

void sendIntControl(int handle, int command, int value)
{
    Mavo_RTSPClient_Control(handle, command, kRtspTagMedia, &value, sizeof value, 0, 0);
}

// Runs detached, after closePlayback has unlisted the session. A frame that arrives before the
// handle is forgotten still finds its key, but no session with that handle, and goes nowhere.
void closeRtspPlaybackTask(int handle)
{
    Mavo_RTSPClient_Close(handle);
    std::unique_lock<std::mutex> handles(playbackHandleLock);
    playbackHandleKeys.remove(handle);
}

// Takes the serial and not a device pointer because it runs later on its own. The device is looked
// up afresh, and if it is gone by then nothing is sent.
void closeCloudPlaybackTask(const QString &serial, int handle)
{
    if (DeviceIOT *iot = cloudDevice(findDevice(serial)))
        iot->closeReplay(handle);
}

StreamSession *openLocalPlayback(const PlaybackOpenParam &p, StreamDataCallback callback, void *user,
                                 const std::shared_ptr<DeviceBase> &device)
{
    const QString key = localPlaybackKey(p.serial, p.streamType, p.channel);
    {
        std::unique_lock<std::mutex> playback(playbackLock);
        if (playbackSessions.value(key).size() >= kMaxPlaybackConsumers)
            return nullptr;
    }
    // The connection is opened with playbackLock released, so frames of other playbacks can still
    // be handed out while the device is being asked.
    const RtspUrlInfo url =
        device->getPlaybackRtspUrl(p.channel, p.startTime, p.stopTime, p.inquiryType, p.isAnd, p.streamType);
    if (url.url.isEmpty())
        return nullptr;
    const int handle = Mavo_RTSPClient_Open_V2(url.url.toUtf8().constData(), 3, kRtspModeRecorded, onRtspPlaybackData,
                                               url.userName.toUtf8().constData(), url.password.toUtf8().constData(),
                                               nullptr);
    if (handle <= 0)
        return nullptr;
    sendIntControl(handle, kRtspBufferSize, 0x200000);
    Mavo_RTSPClient_Control(handle, kRtspStart, kRtspTagMedia, nullptr, 0, 0, 0);
    // The session is made only once the connection exists, so the failure returns above have
    // nothing to free.
    StreamSession *s = newSession(p.serial, p.channel, p.streamType, callback, user);
    s->handle = handle;
    s->timeCorrection = url.timeCorrection;
    {
        std::unique_lock<std::mutex> playback(playbackLock);
        playbackSessions[key].append(s);
    }
    std::unique_lock<std::mutex> handles(playbackHandleLock);
    // The handle is entered last. Frames that arrive before this find no key in onRtspPlaybackData
    // and are dropped.
    playbackHandleKeys.insert(handle, key);
    return s;
}

StreamSession *openCloudPlayback(const PlaybackOpenParam &p, StreamDataCallback callback, void *user,
                                 const std::shared_ptr<DeviceBase> &device)
{
    DeviceIOT *iot = cloudDevice(device);
    if (!iot)
        return nullptr;
    const QString key = cloudPlaybackKey(p.serial, p.channel);
    {
        std::unique_lock<std::mutex> cloud(cloudLock);
        if (cloudSessions.value(key).size() >= kMaxPlaybackConsumers)
            return nullptr;
    }
    const int handle = iot->openReplay(p.channel, int(p.startTime), int(p.stopTime), 0);
    // Only zero means failure here, whereas the RTSP open also treats negative handles as failed.
    if (handle == 0)
        return nullptr;
    StreamSession *s = newSession(p.serial, p.channel, p.streamType, callback, user);
    s->handle = handle;
    s->kind = StreamSession::Playback;
    // seekPlayback subtracts this start, since the cloud device is given offsets and not absolute
    // times.
    s->timeBase = int(p.startTime);
    std::unique_lock<std::mutex> cloud(cloudLock);
    cloudSessions[key].append(s);
    // cloudHandleLock is taken while cloudLock is held, the same order as in closePlayback,
    // openTalk and closeTalk. Taking them the other way round elsewhere could deadlock.
    std::unique_lock<std::mutex> handles(cloudHandleLock);
    rememberCloudHandle(handle, key);
    return s;
}

} // namespace

// Null means that the serial is unknown, the consumer limit is reached or the device refused. The
// shared_ptr held here keeps the device alive through the whole opening call.
StreamSession *openPlayback(PlaybackOpenParam param, StreamDataCallback callback, void *user)
{
    const std::shared_ptr<DeviceBase> device = findDevice(param.serial);
    if (!device)
        return nullptr;
    return cloudMode() ? openCloudPlayback(param, callback, user, device)
                       : openLocalPlayback(param, callback, user, device);
}

// Goes from handle to key under one lock, then from key to session under the other, never holding
// both. The consumer's callback is called after both are released, so a slow consumer does not
// block opening or closing.
void onRtspPlaybackData(int handle, int dataType, unsigned int param, char *data, int length, void *)
{
    if (dataType == kStreamDataNone0 || dataType == kStreamDataNone1)
        return;
    QString key;
    {
        std::unique_lock<std::mutex> handles(playbackHandleLock);
        key = playbackHandleKeys.value(handle);
    }
    if (key.isEmpty())
        return;
    QVector<Delivery> target;
    {
        std::unique_lock<std::mutex> playback(playbackLock);
        for (const StreamSession *s : playbackSessions.value(key)) {
            // Two playbacks may share a key, each with its own connection, so the handle decides
            // whose frame this is. At most one matches, and the time is therefore corrected once
            // per frame.
            if (s->handle != handle)
                continue;
            // The device's own clock may run apart from the computer's; its frames are
            // brought back to the computer's time.
            R6FrameHeader header;
            if (s->timeCorrection != 0 && r6ReadFrameHeader(data, length, &header)) {
                // With a correction of 30, a frame stamped 1000 by the device leaves here as 1030.
                // The new time is written into the library's buffer itself, so the consumer reads
                // it straight from the data.
                header.uiTimeSec = uint32_t(qint64(header.uiTimeSec) + s->timeCorrection);
                std::memcpy(data + offsetof(R6FrameHeader, uiTimeSec), &header.uiTimeSec, sizeof header.uiTimeSec);
            }
            // Picked while playbackLock is still held. closePlayback removes the session under the
            // same lock, so a delivery is either registered before the removal or not begun at
            // all.
            target.append(pickForDelivery(s));
            break;
        }
    }
    deliver(target, dataType, param, data, length);
}

namespace {

// A control of a listed session: on a LAN device through the session's connection, on
// a cloud device through the device object (false when it is no longer registered).
template <class Local, class Cloud>
bool controlPlayback(StreamSession *session, Local local, Cloud cloud)
{
    if (!session || !isListed(session))
        return false;
    if (!cloudMode()) {
        local(session->handle);
        return true;
    }
    DeviceIOT *iot = cloudDevice(findDevice(session->serial));
    if (!iot)
        return false;
    cloud(iot, session->handle);
    return true;
}

} // namespace

bool pausePlayback(StreamSession *session, bool pause)
{
    return controlPlayback(
        session, [pause](int handle) { sendIntControl(handle, kRtspPause, pause ? 1 : 0); },
        [pause](DeviceIOT *iot, int handle) { iot->pause(handle, pause); });
}

bool seekPlayback(StreamSession *session, qint64 time)
{
    // Read before controlPlayback makes its null check, hence the tests here. The lambdas capture
    // the values and need no session.
    const int correction = session ? session->timeCorrection : 0;
    const int timeBase = session ? session->timeBase : 0;
    return controlPlayback(
        session,
        [time, correction](int handle) {
            // Frames come corrected to the computer's clock; a seek to such a time goes
            // to the device in the device's own time.
            const qint64 deviceTime = time - correction;
            const QDateTime utc = QDateTime::fromTime_t(uint(deviceTime & 0xffffffff)).toUTC();
            // Bytes 0-1 hold the year in the machine's byte order, then come month, day, hour,
            // minute and second, one byte each. The last five stay zero. Device time 90061 gives
            // 1970, 1, 2, 1, 1, 1, which is 2 January 1970, 01:01:01 UTC.
            unsigned char payload[12] = {};
            const uint16_t year = uint16_t(utc.date().year());
            std::memcpy(payload, &year, sizeof year);
            payload[2] = uint8_t(utc.date().month());
            payload[3] = uint8_t(utc.date().day());
            payload[4] = uint8_t(utc.time().hour());
            payload[5] = uint8_t(utc.time().minute());
            payload[6] = uint8_t(utc.time().second());
            Mavo_RTSPClient_Control(handle, kRtspSeek, kRtspTagMedia, payload, sizeof payload, 0, 0);
        },
        [time, timeBase](DeviceIOT *iot, int handle) {
            // The cloud seeks by the offset from the playback's start; an earlier time
            // is left alone.
            if (time >= timeBase)
                iot->seek(handle, int((time - timeBase) * 1000));
        });
}

bool setPlaybackIFrameOnly(StreamSession *session, bool on)
{
    return controlPlayback(
        session, [on](int handle) { sendIntControl(handle, kRtspKeyFramesOnly, on ? 1 : 0); },
        [on](DeviceIOT *iot, int handle) { iot->setIFrameOnly(handle, on); });
}

bool setPlaybackSpeed(StreamSession *session, int speed)
{
    // The device-playback page steps the speed of a LAN recording itself, on the
    // session's connection: here it only counts as done. A cloud device is told; its
    // lookup runs outside the session lock like every other control's.
    return controlPlayback(
        session, [](int) {}, [speed](DeviceIOT *iot, int handle) { iot->setSpeed(handle, speed); });
}

// Unlists the session, hands the device's closing to a detached task, shuts the delivery gate and
// only then deletes. The pointer is deleted even if it was not listed, so it must be passed in
// once only and not used afterwards.
void closePlayback(StreamSession *session)
{
    if (!session)
        return;
    std::function<void()> deviceWork;
    if (!cloudMode()) {
        std::unique_lock<std::mutex> playback(playbackLock);
        const QString key = localPlaybackKey(session->serial, session->streamType, session->channel);
        auto sessions = playbackSessions.find(key);
        if (sessions != playbackSessions.end() && sessions->removeOne(session)) {
            const int handle = session->handle;
            // The handle is captured by value because the task may run after the session has been
            // deleted.
            deviceWork = [handle] { closeRtspPlaybackTask(handle); };
            if (sessions->isEmpty())
                playbackSessions.erase(sessions);
        }
    } else {
        std::unique_lock<std::mutex> cloud(cloudLock);
        const QString key = cloudPlaybackKey(session->serial, session->channel);
        auto sessions = cloudSessions.find(key);
        if (sessions != cloudSessions.end() && sessions->removeOne(session)) {
            const QString serial = session->serial;
            const int handle = session->handle;
            deviceWork = [serial, handle] { closeCloudPlaybackTask(serial, handle); };
            if (sessions->isEmpty())
                cloudSessions.erase(sessions);
            std::unique_lock<std::mutex> handles(cloudHandleLock);
            forgetCloudHandle(handle, cloudHandleGeneration(handle));
        }
    }
    if (deviceWork)
        runDetached(std::move(deviceWork));
    awaitDeliveries(session->id);
    delete session;
}

// ---- talk (cloud devices) ----------------------------------------------------------------

StreamSession *openTalk(TalkOpenParam param)
{
    if (!cloudMode())
        return nullptr;
    const std::shared_ptr<DeviceBase> device = findDevice(param.serial);
    DeviceIOT *iot = cloudDevice(device);
    if (!iot || !device->isOnline())
        return nullptr;
    const QString key = talkKey(param.serial, param.channel);
    {
        std::unique_lock<std::mutex> cloud(cloudLock);
        // One talk per channel; a second open waits for nothing and is refused.
        if (cloudSessions.contains(key) || pendingCloudKeys.contains(key))
            return nullptr;
        // Marks the channel as taken while openIntercom runs unlocked. Without it a second open in
        // that time would find no session yet and start another talk.
        pendingCloudKeys.insert(key);
    }
    const int handle = iot->openIntercom(param.channel);
    std::unique_lock<std::mutex> cloud(cloudLock);
    pendingCloudKeys.remove(key);
    // Reached on success and failure alike, so the key does not stay reserved. cloudLock is held
    // until the return, so a woken waiter sees the final state: the session listed, or nothing.
    cloudKeySettled.notify_all();
    if (handle == 0)
        return nullptr;
    StreamSession *s = newSession(param.serial, param.channel, 0, param.callback, param.user);
    s->handle = handle;
    s->kind = StreamSession::Talk;
    cloudSessions[key].append(s);
    std::unique_lock<std::mutex> handles(cloudHandleLock);
    rememberCloudHandle(handle, key);
    return s;
}

bool sendTalkData(StreamSession *session, const char *data, int length, int time)
{
    if (!session || !cloudMode())
        return false;
    int handle = 0;
    {
        std::unique_lock<std::mutex> cloud(cloudLock);
        // isListed would not do here, as it looks under the playback key. The handle is copied
        // under the lock and the sound sent after its release, so sending does not hold up other
        // cloud sessions.
        if (!cloudSessions.value(talkKey(session->serial, session->channel)).contains(session))
            return false;
        handle = session->handle;
    }
    return DeviceIOT::sendTalkData(handle, data, length, time) != 0;
}

void closeTalk(StreamSession *session)
{
    if (!session || !cloudMode())
        return;
    std::function<void()> deviceWork;
    {
        std::unique_lock<std::mutex> cloud(cloudLock);
        const QString key = talkKey(session->serial, session->channel);
        auto sessions = cloudSessions.find(key);
        if (sessions != cloudSessions.end() && sessions->removeOne(session)) {
            const int handle = session->handle;
            deviceWork = [handle] { DeviceIOT::closeIntercom(handle); };
            // Dropping the empty list matters: openTalk asks only whether the key is present, so
            // an empty entry left behind would refuse every later talk on this channel.
            if (sessions->isEmpty())
                cloudSessions.erase(sessions);
            std::unique_lock<std::mutex> handles(cloudHandleLock);
            forgetCloudHandle(handle, cloudHandleGeneration(handle));
        }
    }
    if (deviceWork)
        runDetached(std::move(deviceWork));
    awaitDeliveries(session->id);
    delete session;
}

} // namespace StreamManager
