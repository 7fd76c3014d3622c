#pragma once

#include "CaptureSource.h"

#include <QByteArray>
#include <QString>

class QTimer;

namespace orvex::soundcapture {

// What the fake source plays instead of a microphone.
struct FakeSourceOptions
{
    // A file of 8000 Hz mono signed 16-bit samples, raw (little-endian) or as a WAV
    // file; empty for a sine tone. A file that cannot be read makes the start fail.
    QString file;
    int toneHz = 440;
    int amplitude = 8000;
    // A file begins again at its end; otherwise the source falls silent there.
    bool loop = false;
    // Samples per delivery and the time between deliveries; 0 takes the capture period
    // for both, which is real time. Other values let a test deliver faster or in pieces
    // of odd sizes.
    int chunkSamples = 0;
    int intervalMs = 0;
    // False: as a computer without a microphone, the library cannot be initialised.
    bool present = true;
};

// Plays a tone or a file at a steady pace on the capture thread.
class FakeSoundSource final : public CaptureSource
{
public:
    explicit FakeSoundSource(const FakeSourceOptions &options) : m_options(options) {}

    bool start(SampleSink sink, int periodMs) override;
    void stop() override;

    // The samples of a file as the source reads them; false when it is no such file.
    static bool readSamples(const QString &path, QByteArray *samples);

private:
    void deliver();

    FakeSourceOptions m_options;
    SampleSink m_sink;
    QTimer *m_timer = nullptr;
    QByteArray m_file;      // the file's samples
    qint64 m_position = 0;  // in samples: into the file, or the tone's phase
    int m_chunkSamples = 0;
};

} // namespace orvex::soundcapture
