/*
 * Converts device audio to the output format in stages: convert gathers whole frames, monoSample
 * averages their channels, and push smooths the result and interpolates it to the new rate. Input
 * that already has the output format is copied instead. The partial frame, the averaging window
 * and the resampling position live on between calls, so one converter serves one continuous stream
 * whose pieces come in order.
 */
#include "PcmConverter.h"

#include "CaptureSource.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvex::soundcapture {

namespace {

// Accepts just the pairs of type and width that channelSample can decode.
bool sampleTypeKnown(QAudioFormat::SampleType type, int bits)
{
    switch (type) {
    case QAudioFormat::SignedInt:
        return bits == 8 || bits == 16 || bits == 32;
    case QAudioFormat::UnSignedInt:
        return bits == 8;
    case QAudioFormat::Float:
        return bits == 32;
    default:
        return false;
    }
}

std::int16_t toSample(float value)
{
    // 1.0 becomes 32767 and -1.0 becomes -32767; the clamp keeps a value slightly outside from
    // wrapping in the cast.
    const long scaled = std::lround(value * 32767.0f);
    return static_cast<std::int16_t>(std::clamp<long>(scaled, -32768, 32767));
}

} // namespace

PcmConverter::PcmConverter(const QAudioFormat &input) : m_in(input)
{
    const int bits = input.sampleSize();
    m_valid = input.channelCount() >= 1 && input.sampleRate() > 0
              && input.codec() == QLatin1String("audio/pcm") && sampleTypeKnown(input.sampleType(), bits);
    // The frame size stays 0 here, so convert has to return before it divides by it.
    if (!m_valid)
        return;
    m_sampleBytes = bits / 8;
    m_frameBytes = m_sampleBytes * input.channelCount();
    m_passThrough = input.sampleRate() == kSampleRate && input.channelCount() == 1
                    && input.sampleType() == QAudioFormat::SignedInt && bits == 16
                    && input.byteOrder() == QAudioFormat::LittleEndian
                    && QSysInfo::ByteOrder == QSysInfo::LittleEndian;
    // 48000 Hz gives a step of 6 and a window of 6 frames, 44100 Hz a step of 5.5125 and a window
    // of 5. Below 16000 Hz the window is 1 and push skips the averaging.
    m_step = double(input.sampleRate()) / kSampleRate;
    // Averaging over one output period keeps most of what lies above 4 kHz out of the
    // speech band when a faster device is taken down to 8 kHz.
    m_average = std::max(1, int(m_step));
    m_window.assign(size_t(m_average), 0.0f);
}

float PcmConverter::channelSample(const char *sample) const
{
    const bool little = m_in.byteOrder() == QAudioFormat::LittleEndian;
    switch (m_in.sampleType()) {
    case QAudioFormat::Float: {
        quint32 raw = little ? qFromLittleEndian<quint32>(sample) : qFromBigEndian<quint32>(sample);
        float value;
        std::memcpy(&value, &raw, sizeof value);
        // A NaN or infinity becomes silence; once added to m_windowSum it would spoil every later
        // average.
        return std::isfinite(value) ? std::clamp(value, -1.0f, 1.0f) : 0.0f;
    }
    case QAudioFormat::UnSignedInt:
        // Unsigned samples have their zero at 128, so byte 0 becomes -1.0.
        return (static_cast<unsigned char>(*sample) - 128) / 128.0f;
    default:
        break;
    }
    switch (m_sampleBytes) {
    case 1:
        return static_cast<signed char>(*sample) / 128.0f;
    case 2:
        return (little ? qFromLittleEndian<qint16>(sample) : qFromBigEndian<qint16>(sample)) / 32768.0f;
    default:
        return float((little ? qFromLittleEndian<qint32>(sample) : qFromBigEndian<qint32>(sample)) / 2147483648.0);
    }
}

float PcmConverter::monoSample(const char *frame) const
{
    float sum = 0.0f;
    for (int c = 0; c < m_in.channelCount(); ++c)
        sum += channelSample(frame + c * m_sampleBytes);
    return sum / m_in.channelCount();
}

void PcmConverter::push(float sample, std::vector<std::int16_t> *out)
{
    if (m_average > 1) {
        // Swaps the oldest value for the new one, so the sum is kept without adding up the whole
        // window each time.
        m_windowSum += sample - m_window[size_t(m_windowPos)];
        m_window[size_t(m_windowPos)] = sample;
        m_windowPos = (m_windowPos + 1) % m_average;
        sample = m_windowSum / m_average;
    }
    // Interpolation needs two neighbours, so the first frame is only remembered.
    if (!m_havePrevious) {
        m_previous = sample;
        m_havePrevious = true;
        return;
    }
    // Emits each output sample that falls between m_previous and this frame. At 16000 Hz the step
    // is 2: position 0 emits and moves to 2, then 1 is taken off for the next frame, so every
    // second frame gives a sample. At 4000 Hz the step is 0.5 and one frame can give several.
    while (m_position <= 1.0) {
        out->push_back(toSample(m_previous + (sample - m_previous) * float(m_position)));
        m_position += m_step;
    }
    m_position -= 1.0;
    m_previous = sample;
}

void PcmConverter::convert(const char *data, int bytes, std::vector<std::int16_t> *out)
{
    if (!m_valid || !data || bytes <= 0)
        return;
    QByteArray buffer = m_partial;
    buffer.append(data, bytes);
    // With 4-byte frames, 10 bytes make 2 frames and leave 2 bytes for the next call.
    const int frames = buffer.size() / m_frameBytes;
    const char *p = buffer.constData();
    if (m_passThrough) {
        const size_t first = out->size();
        out->resize(first + size_t(frames));
        std::memcpy(out->data() + first, p, size_t(frames) * sizeof(std::int16_t));
    } else {
        for (int i = 0; i < frames; ++i)
            push(monoSample(p + i * m_frameBytes), out);
    }
    m_partial = buffer.mid(frames * m_frameBytes);
}

} // namespace orvex::soundcapture
