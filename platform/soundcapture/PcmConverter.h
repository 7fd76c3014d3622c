#pragma once

#include <QAudioFormat>

#include <cstdint>
#include <vector>

namespace orvex::soundcapture {

// Turns what an input device gives (any rate, any number of channels, 8-, 16- or 32-bit
// integers or 32-bit floats) into 8000 Hz mono signed 16-bit samples. Devices that take
// 8000 Hz mono 16-bit themselves pass through unchanged. Keeps what a piece leaves over
// (a partial frame, the resampler's position) for the next piece.
class PcmConverter
{
public:
    explicit PcmConverter(const QAudioFormat &input);

    bool isValid() const { return m_valid; }
    void convert(const char *data, int bytes, std::vector<std::int16_t> *out);

private:
    float monoSample(const char *frame) const;
    float channelSample(const char *sample) const;
    void push(float sample, std::vector<std::int16_t> *out);

    QAudioFormat m_in;
    bool m_valid = false;
    bool m_passThrough = false;
    int m_sampleBytes = 0;
    int m_frameBytes = 0;
    double m_step = 1.0;     // input frames per output sample
    int m_average = 1;       // input frames averaged before resampling (a simple low-pass)
    QByteArray m_partial;    // bytes of a frame not complete yet
    std::vector<float> m_window;
    int m_windowPos = 0;
    float m_windowSum = 0.0f;
    bool m_havePrevious = false;
    float m_previous = 0.0f;
    double m_position = 0.0; // of the next output sample, in input frames after m_previous
};

} // namespace orvex::soundcapture
