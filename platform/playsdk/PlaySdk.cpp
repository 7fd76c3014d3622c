/*
 * Turns a C interface of port numbers into calls on PlayPort objects. A fixed table maps each
 * number to its port: taking a number creates the object, later calls look it up and forward to
 * it, and closing gives the number back. A number that is out of range or not taken makes the
 * forwarding calls return 0 or false. Sound and talk-back go through one SoundOutput for the
 * process, which knows the heard port by number only. The time stamp of the last picture shown
 * sits in a separate lock-free table that painting code writes and callers read.
 */
#include "PlaySdk.h"

#include "PictureConverter.h"
#include "PlayPort.h"
#include "ProcessDecoderBudget.h"
#include "SoundOutput.h"

#include <QFile>

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

using orvex::playsdk::PlayPort;
using orvex::playsdk::ProcessDecoderBudget;
using orvex::playsdk::SoundOutput;

namespace {

// One word per port: bit 32 says a picture was shown, the low 32 bits are its time
// stamp. A single atomic word keeps reader and writer (painting and decoding
// threads) consistent without a lock.
constexpr std::uint64_t kShown = std::uint64_t(1) << 32;
// Zero means that nothing was shown, so every port starts in that state without any set-up.
std::array<std::atomic<std::uint64_t>, kPlaySdkPortCount> g_played{};

bool validPort(int port)
{
    return port >= 0 && port < kPlaySdkPortCount;
}

// The ports in use. A call holds a shared reference to its port while it runs, so a
// port closed meanwhile by another thread goes away only when that call is done.
struct PortSlot
{
    // Guards taken and port, which change together: a taken slot holds a port and a free one holds
    // null.
    std::mutex mutex;
    bool taken = false;
    std::shared_ptr<PlayPort> port;
};
std::array<PortSlot, kPlaySdkPortCount> g_ports;

// Copies the pointer under the slot's lock and gives the lock up on return. The forwarded call
// therefore runs unlocked, and a callback that calls in again for the same port does not meet this
// non-recursive mutex held. The result is null for a bad number or a free slot, so each caller
// must test it.
std::shared_ptr<PlayPort> portOf(int port)
{
    if (!validPort(port))
        return {};
    PortSlot &slot = g_ports[std::size_t(port)];
    std::lock_guard<std::mutex> lock(slot.mutex);
    return slot.port;
}

int result(bool ok)
{
    return ok ? 1 : 0;
}

} // namespace

extern "C" {

// Takes the lowest free number. Testing and taking happen under one lock, so two threads cannot
// get the same port.
int R6_MP4Play_GetFreePort(void)
{
    for (int port = 0; port < kPlaySdkPortCount; ++port) {
        PortSlot &slot = g_ports[std::size_t(port)];
        std::lock_guard<std::mutex> lock(slot.mutex);
        if (!slot.taken) {
            slot.taken = true;
            slot.port = std::make_shared<PlayPort>(port);
            // A new port must not report the time stamp of the one that had this number before.
            orvex::playsdk::clearPlayedTimeStamp(port);
            return port;
        }
    }
    return -1;
}

int R6_MP4Play_SetStreamOpenMode(int port, int mode)
{
    const auto p = portOf(port);
    // The && stops at a null port, so a number that is not taken gives 0 without a call; the other
    // forwarding functions rely on the same test.
    return result(p && p->setOpenMode(mode));
}

int R6_MP4Play_OpenStream(int port, const void *header, int headerSize, int bufferSize)
{
    const auto p = portOf(port);
    return result(p && p->openStream(header, headerSize, bufferSize));
}

int R6_MP4Play_SetPlayerBufNumber(int port, int count)
{
    const auto p = portOf(port);
    return result(p && p->setBufferCount(count));
}

int R6_MP4Play_Play(int port, void *window)
{
    const auto p = portOf(port);
    // A cast from void * adjusts no address: the caller must have passed the pointer as a QWidget
    // *, not as some other base or subclass pointer.
    return result(p && p->play(static_cast<QWidget *>(window)));
}

int R6_MP4Play_ResetSourceBuffer(int port)
{
    const auto p = portOf(port);
    return result(p && p->resetSource());
}

int R6_MP4Play_InputData(int port, const void *frame, int length)
{
    const auto p = portOf(port);
    return result(p && p->input(frame, length));
}

int R6_MP4Play_InputDataEx(int port, const void *frame, int length)
{
    return R6_MP4Play_InputData(port, frame, length);
}

int R6_MP4Play_SetRealPlayDelay(int minDelay, int normalDelay, int maxDelay)
{
    // Takes no port, since the delays hold for the whole process.
    return result(orvex::playsdk::setRealPlayDelay({minDelay, normalDelay, maxDelay}));
}

int R6_MP4Play_Pause(int port, int pause)
{
    const auto p = portOf(port);
    // Any non-zero value pauses, not only 1.
    return result(p && p->pause(pause != 0));
}

int R6_MP4Play_Fast(int port)
{
    const auto p = portOf(port);
    return result(p && p->stepSpeed(+1));
}

int R6_MP4Play_Slow(int port)
{
    const auto p = portOf(port);
    return result(p && p->stepSpeed(-1));
}

int R6_MP4Play_Stop(int port)
{
    const auto p = portOf(port);
    if (!p)
        return 0;
    p->stop();
    return 1;
}

int R6_MP4Play_CloseStream(int port)
{
    if (!validPort(port))
        return 0;
    // Receives the slot's reference so that close() runs after the lock is released.
    std::shared_ptr<PlayPort> closing;
    {
        PortSlot &slot = g_ports[std::size_t(port)];
        std::lock_guard<std::mutex> lock(slot.mutex);
        if (!slot.taken)
            return 0;
        // The move leaves null in the slot: later lookups fail at once, and a second close finds
        // taken false and returns 0. Calls already running keep their own references.
        closing = std::move(slot.port);
        slot.taken = false;
    }
    closing->close();
    // The number may be handed out again: the next port under it starts silent.
    if (SoundOutput::instance().heardPort() == port)
        SoundOutput::instance().setHeardPort(-1);
    orvex::playsdk::clearPlayedTimeStamp(port);
    return 1;
}

int R6_MP4Play_PlaySound(int port)
{
    // The port must be taken, but only its number is kept, not a reference. That is why closing
    // the port has to withdraw the number again.
    if (!portOf(port))
        return 0;
    SoundOutput::instance().setHeardPort(port);
    return 1;
}

int R6_MP4Play_StopSound(void)
{
    SoundOutput::instance().setHeardPort(-1);
    return 1;
}

int R6_MP4Play_PlaySoundEX(void)
{
    SoundOutput::instance().setTalkOn(true);
    return 1;
}

int R6_MP4Play_StopSoundEX(void)
{
    SoundOutput::instance().setTalkOn(false);
    return 1;
}

int R6_MP4Play_InputAudioEX(const void *data, int length, int codec)
{
    // Refuses a null or empty block before it reaches the sound output.
    if (!data || length <= 0)
        return 0;
    return result(SoundOutput::instance().talkAudio(codec, static_cast<const std::uint8_t *>(data), length));
}

int R6_MP4Play_SetDisplayCallBack(int port, R6DisplayCallBack callback)
{
    const auto p = portOf(port);
    if (!p)
        return 0;
    p->setDisplayCallback(callback);
    return 1;
}

int R6_MP4Play_RigisterDrawFunEx(int port, R6DrawFunCallBack callback, void *user)
{
    const auto p = portOf(port);
    if (!p)
        return 0;
    p->setDrawCallback(callback, user);
    return 1;
}

int R6_MP4Play_ConvertToJpgFileEx(const char *picture, int size, int width, int height, int stamp, int type,
                                  int timeSec, const char *fileName)
{
    // Only I420 pictures can be written; any other format tag gives 0 and no file.
    if (type != kR6PictureI420 || !fileName)
        return 0;
    return result(orvex::playsdk::PictureConverter::writeJpeg(picture, size, width, height,
                                                               QFile::decodeName(fileName)));
}

int R6_MP4Play_GetPlayedOSDTimeEx(int port, unsigned int *seconds, unsigned int *microseconds)
{
    const auto p = portOf(port);
    return result(p && p->playedTime(seconds, microseconds));
}

int R6_MP4Play_GetPlayedTimeStamp(int port, std::uint32_t *timeStamp)
{
    if (!validPort(port) || !timeStamp)
        return 0;
    // One load fetches flag and stamp together, so they belong to the same picture. For stamp
    // 90000 the word is 0x100015F90: bit 32 is set, and the cast to 32 bits gives back 90000.
    const std::uint64_t word = g_played[std::size_t(port)].load(std::memory_order_acquire);
    if (!(word & kShown))
        return 0;
    *timeStamp = std::uint32_t(word);
    return 1;
}

} // extern "C"

namespace orvex::playsdk {

void setPlayedTimeStamp(int port, std::uint32_t timeStamp)
{
    // Ports outside the table are ignored. The flag keeps a picture with stamp 0, stored as
    // 0x100000000, apart from no picture, stored as 0.
    if (validPort(port))
        g_played[std::size_t(port)].store(kShown | timeStamp, std::memory_order_release);
}

void clearPlayedTimeStamp(int port)
{
    if (validPort(port))
        g_played[std::size_t(port)].store(0, std::memory_order_release);
}

void setSoundSink(SoundSink *sink)
{
    SoundOutput::instance().setSink(sink);
}

bool portCounters(int port, PortCounters *counters)
{
    const auto p = portOf(port);
    // On failure the caller's counters are left as they were.
    if (!p || !counters)
        return false;
    *counters = p->counters();
    return true;
}

bool decoderRefusedMemory(int port)
{
    const auto p = portOf(port);
    return p && p->refusedMemory();
}

bool markLoss(int port)
{
    const auto p = portOf(port);
    return p && p->markLoss();
}

bool pictureHeldForLoss(int port)
{
    const auto p = portOf(port);
    return p && p->pictureHeldForLoss();
}

DecoderMemory decoderMemory()
{
    const ProcessDecoderBudget &whole = *ProcessDecoderBudget::instance();
    DecoderMemory memory;
    memory.limit = whole.limit();
    memory.used = whole.used();
    memory.peak = whole.peak();
    memory.refusals = whole.refusals();
    return memory;
}

void setPhysicalMemory(std::int64_t bytes)
{
    ProcessDecoderBudget::setPhysicalMemory(bytes);
}

bool setDecoderBudget(int port, std::int64_t bytes)
{
    const auto p = portOf(port);
    // A budget of 0 is accepted; only negative ones are refused.
    if (!p || bytes < 0)
        return false;
    p->setDecoderBudget(bytes);
    return true;
}

} // namespace orvex::playsdk
