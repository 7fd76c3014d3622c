#pragma once

#include "CaptureSource.h"
#include "PcmConverter.h"

#include <memory>
#include <vector>

class QAudioInput;
class QIODevice;

namespace orvex::soundcapture {

// The system's default input device through Qt Multimedia, asked for 8000 Hz mono
// 16-bit and converted from whatever it offers instead.
class MicrophoneSource final : public CaptureSource
{
public:
    // True when there is an input device to capture from (and an application object,
    // which Qt Multimedia needs).
    static bool available();

    bool start(SampleSink sink, int periodMs) override;
    void stop() override;

private:
    void readAvailable();

    QAudioInput *m_input = nullptr;
    QIODevice *m_device = nullptr;
    std::unique_ptr<PcmConverter> m_converter;
    SampleSink m_sink;
    std::vector<std::int16_t> m_samples;
};

} // namespace orvex::soundcapture
