/*
 * Takes audio blocks from ports and talk-back, drops those not to be heard, and hands the decoded
 * samples to one sink. Both routes meet in play; while talk-back is on, isHeard is false and the
 * ports fall silent.
 */
#include "SoundOutput.h"

#include "AudioDecode.h"
#include "SystemSoundSink.h"

#include <vector>

namespace orvex::playsdk {

SoundSink::~SoundSink() = default;

SoundOutput &SoundOutput::instance()
{
    static SoundOutput output;
    return output;
}

void SoundOutput::portAudio(int port, int codecTag, const std::uint8_t *data, int length)
{
    if (isHeard(port))
        play(codecTag, data, length);
}

bool SoundOutput::talkAudio(int codecTag, const std::uint8_t *data, int length)
{
    if (codecTag != kAudioG711ALaw && codecTag != kAudioG711MuLaw && codecTag != kAudioPcm16)
        return false;
    if (talkOn())
        play(codecTag, data, length);
    return true;
}

void SoundOutput::setSink(SoundSink *sink)
{
    std::lock_guard<std::mutex> lock(m_sinkMutex);
    m_sink = sink;
}

void SoundOutput::play(int codecTag, const std::uint8_t *data, int length)
{
    std::vector<std::int16_t> samples;
    if (!decodeAudio(codecTag, data, length, &samples) || samples.empty())
        return;
    // Held through the write, so that once setSink returns, no write from here to the former sink
    // is still running.
    std::lock_guard<std::mutex> lock(m_sinkMutex);
    SoundSink *sink = m_sink;
    if (!sink) {
        if (!m_system)
            m_system = makeSystemSoundSink();
        sink = m_system.get();
    }
    sink->write(samples.data(), int(samples.size()));
}

} // namespace orvex::playsdk
