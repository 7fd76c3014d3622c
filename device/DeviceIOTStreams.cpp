/*
 * Opens live, replay and intercom streams through the ims_iot_sdk calls, turning a channel into
 * its IoT id first; the handle an open call returns identifies the stream in the calls that
 * follow. Frames come in through onStreamData, which puts each one behind an empty header area and
 * hands it to the single sink shared by all streams. Talk events come in through onTalkEvent,
 * which only records them per handle under a mutex. openIntercom blocks its caller while it looks
 * for those records.
 */
#include "DeviceIOT.h"

#include "Clock.h"
#include "ImsIotSdk.h"

#include <QHash>

#include <cstring>
#include <limits>
#include <memory>

namespace {

std::atomic<CloudFrameCallback> g_frameSink{nullptr};

// Room the frame sink gets in front of every payload for the frame header.
constexpr int kReservedHeaderBytes = 36;
// Longest wait for each intercom event, and how often it is looked for.
constexpr qint64 kTalkEventWaitMs = 3000;
constexpr qint64 kTalkEventPollMs = 100;

// Intercom events per stream handle, so that talk sessions opened at the same time
// never take each other's events. An event may come before the open call returns
// its handle; it is kept until the handshake looks for it.
struct TalkEvents
{
    bool connected = false;     // event 3
    bool formatAccepted = false; // event 7
};
std::mutex g_talkMutex;
QHash<int, TalkEvents> g_talkEvents;

void forgetTalkEvents(int handle)
{
    std::lock_guard<std::mutex> lock(g_talkMutex);
    g_talkEvents.remove(handle);
}

} // namespace

void DeviceIOT::setFrameCallback(CloudFrameCallback sink)
{
    g_frameSink.store(sink);
}

// The sink borrows the buffer: it is freed when this method returns, so a sink that keeps the
// frame must copy it. A rejected frame also returns true, as does one that arrives while no sink
// is set.
bool DeviceIOT::onStreamData(int handle, const IotFrameInfo *frame)
{
    // A length the buffer cannot hold, or a payload that is not there, is no frame.
    if (!frame || frame->length < 0 || (frame->length > 0 && !frame->payload)
        || frame->length > std::numeric_limits<int>::max() - kReservedHeaderBytes)
        return true;
    // A payload of 1000 bytes gives a total of 1036, with the payload starting at offset 36.
    const int total = frame->length + kReservedHeaderBytes;
    std::unique_ptr<char[]> buffer(new char[size_t(total)]);
    std::memset(buffer.get(), 0, kReservedHeaderBytes);
    if (frame->length > 0)
        std::memcpy(buffer.get() + kReservedHeaderBytes, frame->payload, size_t(frame->length));
    // Loaded once, so the pointer tested is the pointer called even if setFrameCallback changes it
    // in between.
    if (CloudFrameCallback sink = g_frameSink.load())
        sink(handle, frame->keyFrame != 0, frame->codec, frame->mediaKind, frame->timeMs, frame->audioParam1,
             frame->audioParam2, frame->audioParam3, buffer.get(), total);
    return true;
}

void DeviceIOT::onTalkEvent(int handle, int eventType)
{
    if (eventType != 3 && eventType != 7)
        return;
    std::lock_guard<std::mutex> lock(g_talkMutex);
    // Creates the entry when the handle is not known yet, which is how an early event is kept.
    TalkEvents &events = g_talkEvents[handle];
    if (eventType == 3)
        events.connected = true;
    else
        events.formatAccepted = true;
}

bool DeviceIOT::waitForTalkEvent(int handle, int eventType)
{
    orvex::Clock &clock = orvex::Clock::instance();
    const qint64 start = clock.steadyMs();
    for (;;) {
        {
            // The lock covers only the lookup, not the sleep below; otherwise onTalkEvent could
            // not record the event being waited for.
            std::lock_guard<std::mutex> lock(g_talkMutex);
            const TalkEvents events = g_talkEvents.value(handle);
            if (eventType == 3 ? events.connected : events.formatAccepted)
                return true;
        }
        // Checked after the flags, so an event that arrives during the last sleep still counts.
        if (clock.steadyMs() - start >= kTalkEventWaitMs)
            return false;
        clock.sleepMs(kTalkEventPollMs);
    }
}

int DeviceIOT::openRealTime(int channel, int streamType)
{
    const QByteArray id = iotIdOfChannel(channel).toUtf8();
    if (id.isEmpty())
        return 0;
    return ims_iot_sdk_openRealTime(id.constData(), streamType);
}

int DeviceIOT::closeRealTime(int handle)
{
    return ims_iot_sdk_closeRealTime(handle);
}

// The last parameter is not used. A channel without an id gives 0, as in the other open methods.
int DeviceIOT::openReplay(int channel, int start, int end, int)
{
    const QByteArray id = iotIdOfChannel(channel).toUtf8();
    if (id.isEmpty())
        return 0;
    return ims_iot_sdk_openReplay(id.constData(), start, end, 99, 0);
}

int DeviceIOT::closeReplay(int handle)
{
    return ims_iot_sdk_closeReplay(handle);
}

int DeviceIOT::setIFrameOnly(int handle, bool on)
{
    return ims_iot_sdk_IFrameOnly(handle, on);
}

int DeviceIOT::pause(int handle, bool pause)
{
    return ims_iot_sdk_Pause(handle, pause);
}

int DeviceIOT::seek(int handle, int offsetMs)
{
    return ims_iot_sdk_seek(handle, offsetMs);
}

int DeviceIOT::setSpeed(int handle, int speed)
{
    return ims_iot_sdk_setSpeed(handle, speed);
}

// Two steps, each with its own wait of about 3 seconds: the connection first, then the talk
// format. A time-out in either closes the session and returns 0, so the caller has nothing to
// close.
int DeviceIOT::openIntercom(int channel)
{
    const QByteArray id = iotIdOfChannel(channel).toUtf8();
    if (id.isEmpty())
        return 0;
    const int handle = ims_iot_sdk_openIntercom(id.constData());
    if (handle == 0)
        return 0;
    if (!waitForTalkEvent(handle, 3)) {
        closeIntercom(handle);
        return 0;
    }
    {
        // Cleared before the format is sent, so that only an event 7 arriving from here on counts
        // as the answer to it.
        std::lock_guard<std::mutex> lock(g_talkMutex);
        g_talkEvents[handle].formatAccepted = false;
    }
    ims_iot_sdk_SetTalkFormat(handle, 1, 16, 8000, 1);
    if (!waitForTalkEvent(handle, 7)) {
        closeIntercom(handle);
        return 0;
    }
    return handle;
}

int DeviceIOT::sendTalkData(int handle, const char *data, int length, int timeSec)
{
    return ims_iot_sdk_sendTalkData(handle, data, length, timeSec);
}

int DeviceIOT::closeIntercom(int handle)
{
    // Closing comes first, so events recorded during the close are forgotten too and cannot pass
    // for those of a later session with the same handle.
    const int result = ims_iot_sdk_closeIntercom(handle);
    forgetTalkEvents(handle);
    return result;
}
