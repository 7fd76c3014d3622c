#pragma once

#include <QObject>

#include <cstdint>
#include <functional>

namespace orvex::soundcapture {

// The rate of everything a source hands out: 8000 Hz, one channel, signed 16-bit.
constexpr int kSampleRate = 8000;

// Receives a source's samples on the capture thread.
using SampleSink = std::function<void(const std::int16_t *samples, int count)>;

// One source of sound. It is made, started, stopped and destroyed on the capture
// thread, whose event loop drives it.
class CaptureSource : public QObject
{
public:
    // Begins handing samples to the sink, about every periodMs; false when it cannot.
    virtual bool start(SampleSink sink, int periodMs) = 0;
    // Hands out nothing more.
    virtual void stop() = 0;
};

} // namespace orvex::soundcapture
