// Cloud streams: the frame sink that writes the frame header in front of every cloud
// frame and hands it out, and the thread that closes live streams left idle.
#include "StreamManager.h"
#include "StreamTables.h"

#include "DeviceIOT.h"
#include "PictureSize.h"
#include "R6FrameHeader.h"

#include "Clock.h"

#include <QDebug>
#include <QVector>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

namespace StreamManager {

using namespace detail;

namespace {

constexpr int kMonitorIntervalMs = 500;
constexpr qint64 kParkedSeconds = 60;
// How long uninit() waits for the closes still running.
constexpr qint64 kCloseWaitMs = 10000;

// The picture size each cloud stream's parameter sets declare, kept from one key frame
// to the next (under cloudHandleLock, like the handle's key).
QHash<int, PictureSize> &g_pictureSizes = *new QHash<int, PictureSize>;
QHash<int, quint64> &g_generations = *new QHash<int, quint64>;
quint64 g_lastGeneration = 0;

std::mutex &g_monitorMutex = *new std::mutex;
std::condition_variable &g_monitorWake = *new std::condition_variable;
bool g_monitorStop = false;
std::thread *g_monitor = nullptr; // the idle-stream thread while it runs (GUI thread only)

// The cloud's audio formats as the frame header names them; -1 for one it cannot name.
int audioCodecTag(int cloudFormat)
{
    switch (cloudFormat) {
    case 0:
        return 9;
    case 1:
        return 1;
    case 3:
        return kR6AudioCodecG711U;
    default:
        return -1;
    }
}

// Closes the streams parked at or before the given second since the epoch, each on a
// thread of its own started once the table lock is let go.
void closeParkedUpTo(qint64 latestParkTime)
{
    QVector<std::function<void()>> closes;
    {
        std::unique_lock<std::mutex> cloud(cloudLock);
        for (auto it = parkedCloudSessions.begin(); it != parkedCloudSessions.end();) {
            StreamSession *s = it.value();
            if (s->timeBase <= latestParkTime) {
                closes.append(parkedCloudStreamClose(s->serial, s->handle));
                delete s;
                it = parkedCloudSessions.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (std::function<void()> &close : closes)
        runDetached(std::move(close));
}

void monitorCloudSessions()
{
    std::unique_lock<std::mutex> lock(g_monitorMutex);
    while (!g_monitorStop) {
        g_monitorWake.wait_for(lock, std::chrono::milliseconds(kMonitorIntervalMs), [] { return g_monitorStop; });
        if (g_monitorStop)
            break;
        lock.unlock();
        closeIdleCloudSessions();
        lock.lock();
    }
    lock.unlock();
    // Stopping closes every parked stream, whatever its age.
    closeParkedUpTo(std::numeric_limits<qint64>::max());
}

} // namespace

void init()
{
    if (!cloudMode())
        return;
    DeviceIOT::setFrameCallback(&onCloudFrame);
    {
        std::lock_guard<std::mutex> lock(g_monitorMutex);
        g_monitorStop = false;
    }
    if (!g_monitor)
        g_monitor = new std::thread(monitorCloudSessions);
}

void uninit()
{
    if (cloudMode()) {
        DeviceIOT::setFrameCallback(nullptr);
        {
            std::lock_guard<std::mutex> lock(g_monitorMutex);
            g_monitorStop = true;
        }
        g_monitorWake.notify_all();
        if (g_monitor) {
            g_monitor->join();
            delete g_monitor;
            g_monitor = nullptr;
        }
    }
    // The closes still on their way, the parked streams' just started among them, use
    // the device libraries and the process's tables: they must be done before those go.
    // A device that does not answer may keep its close for good; exit goes on without it.
    if (!awaitDetached(kCloseWaitMs))
        qWarning() << "StreamManager::uninit: device closes still running after" << kCloseWaitMs / 1000
                   << "s; going on without them";
}

void closeIdleCloudSessions()
{
    closeParkedUpTo(nowSeconds() - kParkedSeconds);
}

void onCloudFrame(int handle, bool keyFrame, int codec, int isAudio, int timeMs, int audioParam1, int audioParam2,
                  int audioParam3, char *buffer, int length)
{
    if (!buffer || length <= kR6FrameHeaderSize)
        return;
    QString key;
    PictureSize size{0, 0, 1};
    const uint8_t *payload = reinterpret_cast<const uint8_t *>(buffer) + kR6FrameHeaderSize;
    const size_t payloadSize = size_t(length - kR6FrameHeaderSize);
    {
        std::unique_lock<std::mutex> handles(cloudHandleLock);
        const auto it = cloudHandleKeys.constFind(handle);
        if (it == cloudHandleKeys.constEnd())
            return;
        key = it.value();
        if (key.isEmpty()) {
            qDebug() << "realtime key is empty  handle = " << handle;
            return;
        }
        if (!isAudio) {
            // The size the stream's own parameter sets declare; 0 until the first of them.
            PictureSize read;
            if (keyFrame && readPictureSize(payload, payloadSize, codec != 0, &read))
                g_pictureSizes.insert(handle, read);
            size = g_pictureSizes.value(handle, size);
        }
    }

    int kind = StreamSession::Live;
    int streamType = 0;
    int frameCounter = 0;
    int timeBase = 0;
    {
        std::unique_lock<std::mutex> cloud(cloudLock);
        const auto sessions = cloudSessions.constFind(key);
        if (sessions == cloudSessions.constEnd() || sessions->isEmpty())
            return;
        const StreamSession *first = sessions->first();
        kind = first->kind;
        streamType = first->streamType;
        frameCounter = first->frameCounter;
        timeBase = first->timeBase;
        if (kind == StreamSession::Talk) {
            // Talk sessions take the device's audio as it came, without a header.
            QVector<Delivery> target;
            for (const StreamSession *s : *sessions) {
                if (s->handle == handle) {
                    target.append(pickForDelivery(s));
                    break;
                }
            }
            cloud.unlock();
            deliver(target, kStreamDataFrame, 0, buffer + kR6FrameHeaderSize, length - kR6FrameHeaderSize);
            return;
        }
    }

    R6FrameHeader header{};
    header.uiStartId = kR6FrameStartId;
    header.uiFrameId = uint32_t(frameCounter);
    header.uiDataLen = uint32_t(payloadSize);
    if (kind == StreamSession::Playback) {
        header.uiTimeSec = uint32_t(timeMs / 1000 + timeBase);
        header.uiTimeUsec = uint32_t(timeMs % 1000) * 1000;
    } else {
        const qint64 nowMs = orvex::Clock::instance().now().toMSecsSinceEpoch();
        header.uiTimeSec = uint32_t(nowMs / 1000);
        header.uiTimeUsec = uint32_t(nowMs % 1000) * 1000;
    }
    if (isAudio) {
        const int tag = audioCodecTag(codec);
        if (tag < 0)
            return;
        header.uiFrameType = R6_FRAME_AUDIO;
        header.setAudioFormat(uint8_t(tag), uint8_t(audioParam1), uint8_t(audioParam2), uint8_t(audioParam3));
    } else {
        if (kind == StreamSession::Live && streamType == OrvexClient_SubStream)
            header.uiFrameType = keyFrame ? R6_FRAME_SUB_VIDEO_KEY : R6_FRAME_SUB_VIDEO;
        else
            header.uiFrameType = keyFrame ? R6_FRAME_VIDEO_KEY : R6_FRAME_VIDEO;
        header.usWidth = uint16_t(size.width);
        header.usHeight = uint16_t(size.height);
        header.ucCodec = codec == 0 ? R6_CODEC_H264 : R6_CODEC_H265;
        header.ucPixFmt = uint8_t(size.chromaFormat == 2 ? 1 : size.chromaFormat == 3 ? 2 : 0);
        // 90 kHz from the frame's own stream time.
        header.uiPts = uint32_t(qint64(timeMs) * 90);
    }
    std::memcpy(buffer, &header, sizeof header);

    QVector<Delivery> targets;
    {
        std::unique_lock<std::mutex> cloud(cloudLock);
        auto sessions = cloudSessions.find(key);
        if (sessions == cloudSessions.end())
            return;
        for (StreamSession *s : *sessions) {
            if (s->handle != handle)
                continue;
            if (!isAudio)
                ++s->frameCounter;
            targets.append(pickForDelivery(s));
        }
    }
    deliver(targets, kStreamDataFrame, 0, buffer, length);
}

namespace detail {

void rememberCloudHandle(int handle, const QString &key)
{
    cloudHandleKeys.insert(handle, key);
    g_generations.insert(handle, ++g_lastGeneration);
    g_pictureSizes.remove(handle);
}

quint64 cloudHandleGeneration(int handle)
{
    return g_generations.value(handle);
}

void forgetCloudHandle(int handle, quint64 generation)
{
    if (g_generations.value(handle) != generation)
        return;
    cloudHandleKeys.remove(handle);
    g_generations.remove(handle);
    g_pictureSizes.remove(handle);
}

} // namespace detail

} // namespace StreamManager
