#pragma once

#include "PlaySdk.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace orvex::playsdk {

// The one sound output of the process: which port is heard, the talk-back output,
// and the sink the samples go to.
class SoundOutput
{
public:
    static SoundOutput &instance();

    void setHeardPort(int port) { m_heardPort.store(port, std::memory_order_release); }
    int heardPort() const { return m_heardPort.load(std::memory_order_acquire); }
    bool isHeard(int port) const { return port >= 0 && heardPort() == port && !talkOn(); }
    void setTalkOn(bool on) { m_talkOn.store(on, std::memory_order_release); }
    bool talkOn() const { return m_talkOn.load(std::memory_order_acquire); }

    // An audio block of a port; heard only when the port is the one chosen.
    void portAudio(int port, int codecTag, const std::uint8_t *data, int length);
    // A talk-back block; heard only while the talk-back output is on. False for a
    // codec it does not know.
    bool talkAudio(int codecTag, const std::uint8_t *data, int length);

    void setSink(SoundSink *sink);

private:
    SoundOutput() = default;
    void play(int codecTag, const std::uint8_t *data, int length);

    std::atomic<int> m_heardPort{-1};
    std::atomic<bool> m_talkOn{false};
    std::mutex m_sinkMutex;
    SoundSink *m_sink = nullptr;            // the installed one, not owned
    std::unique_ptr<SoundSink> m_system;    // the system's output, made on first use
};

} // namespace orvex::playsdk
