/*
 * Plays a sine tone or the samples of a file in place of a microphone. start loads the file if one
 * is named and sets a timer going; on each tick deliver builds one chunk and passes it to the
 * sink. m_position carries over from tick to tick, so the tone keeps its phase and the file
 * continues where the last chunk ended.
 */
#include "FakeSoundSource.h"

#include <QFile>
#include <QTimer>
#include <QtEndian>

#include <cmath>
#include <vector>

namespace orvex::soundcapture {

namespace {

// The sample data of a WAV file of 8000 Hz mono 16-bit PCM; false for any other.
bool wavSamples(const QByteArray &file, QByteArray *samples)
{
    const char *p = file.constData();
    bool formatOk = false;
    // Chunks follow the 12-byte RIFF header, each with a 4-byte id and a 4-byte little-endian size
    // before its body.
    for (int at = 12; at + 8 <= file.size();) {
        const QByteArray id = file.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(p + at + 4);
        const int body = at + 8;
        // Compared as unsigned before any conversion to int, so the body is known to lie within
        // the file.
        if (size > quint32(file.size() - body))
            return false;
        if (id == "fmt " && size >= 16) {
            formatOk = qFromLittleEndian<quint16>(p + body) == 1          // PCM
                       && qFromLittleEndian<quint16>(p + body + 2) == 1   // mono
                       && qFromLittleEndian<quint32>(p + body + 4) == quint32(kSampleRate)
                       && qFromLittleEndian<quint16>(p + body + 14) == 16;
        } else if (id == "data") {
            // The format chunk has to come before the data, or the samples cannot be judged.
            if (!formatOk)
                return false;
            *samples = file.mid(body, int(size));
            return true;
        }
        // Chunk bodies are padded to an even length: a size of 5 moves on by 6.
        at = body + int(size) + int(size & 1);
    }
    return false;
}

} // namespace

bool FakeSoundSource::readSamples(const QString &path, QByteArray *samples)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = f.readAll();
    if (content.startsWith("RIFF") && content.mid(8, 4) == "WAVE") {
        if (!wavSamples(content, samples))
            return false;
    } else {
        *samples = content;
    }
    // Drops an odd last byte, so that deliver reads whole 16-bit samples.
    samples->truncate(samples->size() & ~1);
    return !samples->isEmpty();
}

bool FakeSoundSource::start(SampleSink sink, int periodMs)
{
    if (!m_options.file.isEmpty() && !readSamples(m_options.file, &m_file))
        return false;
    m_sink = std::move(sink);
    m_position = 0;
    const int intervalMs = m_options.intervalMs > 0 ? m_options.intervalMs : periodMs;
    // A period of 100 ms gives 800 samples.
    m_chunkSamples = m_options.chunkSamples > 0 ? m_options.chunkSamples : kSampleRate * periodMs / 1000;
    m_timer = new QTimer(this);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &FakeSoundSource::deliver);
    m_timer->start(intervalMs);
    return true;
}

void FakeSoundSource::deliver()
{
    if (!m_sink)
        return;
    std::vector<std::int16_t> chunk;
    chunk.reserve(size_t(m_chunkSamples));
    if (m_file.isEmpty()) {
        const double step = 2.0 * M_PI * m_options.toneHz / kSampleRate;
        for (int i = 0; i < m_chunkSamples; ++i, ++m_position)
            chunk.push_back(std::int16_t(std::lround(m_options.amplitude * std::sin(step * double(m_position)))));
    } else {
        const qint64 total = m_file.size() / 2;
        for (int i = 0; i < m_chunkSamples; ++i, ++m_position) {
            // Without loop the position stays at the end, so later ticks build an empty chunk and
            // the sink is not called.
            if (m_position >= total) {
                if (!m_options.loop)
                    break;
                m_position = 0;
            }
            chunk.push_back(qFromLittleEndian<qint16>(m_file.constData() + m_position * 2));
        }
    }
    if (!chunk.empty())
        m_sink(chunk.data(), int(chunk.size()));
}

void FakeSoundSource::stop()
{
    m_sink = nullptr;
    delete m_timer;
    m_timer = nullptr;
}

} // namespace orvex::soundcapture
