/*
 * Turns raw cloud frames into headed stream frames and passes each to the consumer registered for
 * its handle. After install(), DeviceIOT's frames enter at onCloudFrame, which looks the handle up
 * in a table shared with addConsumer and removeConsumer under g_mutex.
 */
#include "CloudFrameSinkStandIn.h"

#include "DeviceIOT.h"
#include "R6FrameHeader.h"

#include <QHash>

#include <cstring>
#include <mutex>

namespace {

struct Consumer
{
    StreamDataCallback callback = nullptr;
    void *user = nullptr;
    // Number the next frame will carry, counted per handle from 0.
    quint32 frameId = 0;
};

std::mutex g_mutex;
QHash<int, Consumer> g_consumers;

} // namespace

namespace CloudFrameSinkStandIn {

void install()
{
    DeviceIOT::setFrameCallback(&onCloudFrame);
}

void uninstall()
{
    DeviceIOT::setFrameCallback(nullptr);
}

void addConsumer(int handle, StreamDataCallback callback, void *user)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Adding a handle again replaces its consumer and restarts the numbering.
    g_consumers.insert(handle, Consumer{callback, user, 0});
}

void removeConsumer(int handle)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_consumers.remove(handle);
}

void onCloudFrame(int handle, bool keyFrame, int codec, int isAudio, int timeMs, int audioParam1,
                  int audioParam2, int audioParam3, char *buffer, int length)
{
    // A frame of exactly the header size has no payload and is dropped too, which keeps uiDataLen
    // above zero.
    if (!buffer || length <= kR6FrameHeaderSize)
        return;
    Consumer consumer;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_consumers.find(handle);
        if (it == g_consumers.end())
            return;
        // Copied so that the callback runs without the lock and may itself add or remove
        // consumers.
        consumer = *it;
        ++it->frameId;
    }
    R6FrameHeader header{};
    header.uiStartId = kR6FrameStartId;
    header.uiFrameId = consumer.frameId;
    header.uiTimeSec = quint32(timeMs / 1000);
    // 12345 ms becomes 12 s and 345000 µs.
    header.uiTimeUsec = quint32(timeMs % 1000) * 1000;
    header.uiDataLen = quint32(length - kR6FrameHeaderSize);
    if (isAudio) {
        header.uiFrameType = R6_FRAME_AUDIO;
        header.setAudioFormat(quint8(codec), quint8(audioParam1), quint8(audioParam2), quint8(audioParam3));
    } else {
        header.uiFrameType = keyFrame ? R6_FRAME_VIDEO_KEY : R6_FRAME_VIDEO;
        header.ucCodec = codec == 0 ? R6_CODEC_H264 : R6_CODEC_H265;
        // 90 ticks per millisecond; the 64-bit product avoids int overflow after about 6.6 hours,
        // and the cast then keeps the low 32 bits.
        header.uiPts = quint32(qint64(timeMs) * 90);
    }
    std::memcpy(buffer, &header, sizeof header);
    if (consumer.callback)
        consumer.callback(0, kStreamDataFrame, 0, buffer, length, consumer.user);
}

} // namespace CloudFrameSinkStandIn
