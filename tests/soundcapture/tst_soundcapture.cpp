// The sound-capture library: audio cut into whole 320-byte blocks with the rest carried
// to the next delivery, both formats delivered from the fake source in order and
// complete on the capture thread and never after Stop, the µ-law encoder against the
// play SDK's decoder, the conversion of other device formats, and the clean failures.
#include "AudioBlockCutter.h"
#include "AudioDecode.h"
#include "G711.h"
#include "PcmConverter.h"
#include "SoundCapture.h"

#include <QAudioDeviceInfo>
#include <QFile>
#include <QMutex>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <QtTest>

#include <cmath>
#include <cstring>

using namespace orvex::soundcapture;

namespace {

// Collects what the capture thread delivers so that the test thread can check it. The library gets
// the object's address as the user pointer, so it must stay where it is while capture runs. The
// callback writes under the mutex, and the test polls size() until enough has arrived.
struct Received
{
    QMutex mutex;
    QByteArray bytes;
    QList<int> lengths;
    QList<int> kinds;
    // Starts true and can only fall to false, so it proves something only once at least one
    // delivery has arrived.
    bool onOtherThread = true;
    // Set this before Start: while it is null no thread matches it, and the thread check would
    // pass whatever happened.
    QThread *testThread = nullptr;

    // Static, so that it fits a plain function pointer; the object comes back through user. The
    // bytes are copied by append, so nothing here depends on how long the data buffer lives.
    static void onCapture(unsigned char *data, int length, int kind, void *user)
    {
        auto *self = static_cast<Received *>(user);
        QMutexLocker lock(&self->mutex);
        self->bytes.append(reinterpret_cast<const char *>(data), length);
        self->lengths.append(length);
        self->kinds.append(kind);
        if (QThread::currentThread() == self->testThread)
            self->onOtherThread = false;
    }
    // Takes the mutex itself, and QMutex is not recursive by default: calling this while already
    // holding the lock would deadlock.
    int size()
    {
        QMutexLocker lock(&mutex);
        return bytes.size();
    }
};

// Samples no two stretches of which look alike, so a block out of place shows.
QVector<qint16> noise(int count)
{
    // The fixed seed gives the same samples on every run, so a failure can be repeated.
    QRandomGenerator random(20240305);
    QVector<qint16> samples(count);
    // bounded gives 0 to 39999, so the samples run from -20000 to 19999 and fit qint16 without
    // wrapping.
    for (qint16 &s : samples)
        s = qint16(int(random.bounded(40000u)) - 20000);
    return samples;
}

// Sample i lands at bytes 2i and 2i + 1, low byte first whatever the host's byte order: 0x1234
// becomes 34 12.
QByteArray littleEndian(const QVector<qint16> &samples)
{
    QByteArray bytes(samples.size() * 2, '\0');
    for (int i = 0; i < samples.size(); ++i)
        qToLittleEndian<qint16>(samples.at(i), bytes.data() + 2 * i);
    return bytes;
}

// Puts the 44-byte header of a mono, 16-bit, 8 kHz PCM file before the samples. Fields are written
// through the two lambdas in file order, so the calls must not be rearranged.
QByteArray wavFile(const QByteArray &pcm)
{
    QByteArray wav("RIFF");
    const auto u32 = [&wav](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        wav.append(b, 4);
    };
    const auto u16 = [&wav](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        wav.append(b, 2);
    };
    // The RIFF size leaves out its own eight bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for
    // the data chunk's header make 36. 64000 bytes of sound give 64036.
    u32(quint32(36 + pcm.size()));
    wav.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(8000);
    // Bytes per second, derived from the rate: 8000 samples of 2 bytes. It has to change together
    // with the rate, block size and sample width around it.
    u32(16000);
    u16(2);
    u16(16);
    wav.append("data");
    u32(quint32(pcm.size()));
    return wav + pcm;
}

QAudioFormat format(int rate, int channels, QAudioFormat::SampleType type, int bits)
{
    QAudioFormat f;
    f.setSampleRate(rate);
    f.setChannelCount(channels);
    f.setSampleType(type);
    f.setSampleSize(bits);
    f.setByteOrder(QAudioFormat::LittleEndian);
    f.setCodec(QStringLiteral("audio/pcm"));
    return f;
}

// Leaves the library as a test found it.
struct CaptureReset
{
    // A destructor, because a failing QVERIFY or QCOMPARE returns from the test at once and would
    // skip any cleanup at its end. The library is shut down first and the source replaced
    // afterwards.
    ~CaptureReset()
    {
        Mavo_Sound_Capture_Uninit();
        useSystemSource();
    }
};

} // namespace

// The block, encoder and conversion tests call their classes directly. The capture tests go
// through the library's functions instead: choose a source, Init, set the callback, Start, wait
// for bytes, Stop. The library's state outlives each test, which is why those tests hold a
// CaptureReset.
class TestSoundCapture : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QVector<qint16> m_samples;

    // A failed open or a short write gives a null string instead of a path. The file is flushed
    // and closed when f goes out of scope, before the caller uses the path.
    QString writeFile(const QString &name, const QByteArray &content)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
            return QString();
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Four seconds at 8 kHz: 32000 samples, which make 32000 bytes as µ-law or 64000 as PCM.
        // Both exceed the 12800 bytes that captureDelivers waits for.
        m_samples = noise(8000 * 4);
    }

    // ---- blocks ----

    void blockCutting_data()
    {
        QTest::addColumn<QList<int>>("pieces");
        QTest::addColumn<QList<int>>("blocksOut"); // bytes of whole blocks each piece completes
        QTest::addColumn<int>("waiting");
        // 1000 = 3 × 320 + 40, so three blocks come out and 40 bytes wait.
        QTest::newRow("1000 bytes") << QList<int>{1000} << QList<int>{960} << 40;
        QTest::newRow("the rest carried") << QList<int>{1000, 280} << QList<int>{960, 320} << 0;
        // Only the fourth piece brings the total past 320: 400 bytes give one block and leave 80.
        QTest::newRow("pieces below a block") << QList<int>{100, 100, 100, 100} << QList<int>{0, 0, 0, 320} << 80;
        QTest::newRow("whole blocks") << QList<int>{320, 640} << QList<int>{320, 640} << 0;
        QTest::newRow("an empty piece") << QList<int>{0, 319, 1} << QList<int>{0, 0, 320} << 0;
    }

    void blockCutting()
    {
        QFETCH(QList<int>, pieces);
        QFETCH(QList<int>, blocksOut);
        QFETCH(int, waiting);
        AudioBlockCutter cutter;
        QByteArray in;
        QByteArray out;
        for (int i = 0; i < pieces.size(); ++i) {
            QByteArray piece(pieces.at(i), '\0');
            // Each byte holds its position in the whole stream modulo 256, so in must grow only
            // after this loop. A block out of place by 320 bytes would differ by 64 in every byte.
            for (char &c : piece)
                c = char(in.size() + (&c - piece.data()));
            in += piece;
            const QByteArray blocks = cutter.append(piece.constData(), piece.size());
            QCOMPARE(blocks.size(), blocksOut.at(i));
            out += blocks;
        }
        QCOMPARE(cutter.pending(), waiting);
        QCOMPARE(out, in.left(out.size())); // in order, nothing lost or doubled
    }

    // ---- the µ-law encoder ----

    // Every code survives decoding and encoding again (both zeros become the one µ-law
    // writes), and the extremes and zero land where G.711 puts them.
    void muLawEncoding()
    {
        for (int code = 0; code < 256; ++code) {
            const std::uint8_t again = linearToMuLaw(orvex::playsdk::muLawToLinear(std::uint8_t(code)));
            QCOMPARE(int(again), code == 0x7F ? 0xFF : code);
        }
        QCOMPARE(int(linearToMuLaw(0)), 0xFF);
        QCOMPARE(int(linearToMuLaw(32767)), 0x80);
        // -32768 has no positive counterpart in 16 bits, so an encoder that takes the magnitude in
        // that width would go wrong just here.
        QCOMPARE(int(linearToMuLaw(-32768)), 0x00);
    }

    // ---- capture ----

    void captureDelivers_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("wav");
        QTest::addColumn<int>("chunkSamples");
        // None of the piece sizes lines up with a block. At one byte a sample, three pieces of 130
        // make 390 bytes: one block, with 70 carried over.
        QTest::newRow("µ-law, pieces of 130 samples") << int(kSoundCaptureMuLaw) << false << 130;
        QTest::newRow("µ-law from a WAV file, pieces of 7") << int(kSoundCaptureMuLaw) << true << 7;
        QTest::newRow("PCM, pieces of 1001 samples") << int(kSoundCapturePcm16) << false << 1001;
    }

    void captureDelivers()
    {
        QFETCH(int, kind);
        QFETCH(bool, wav);
        QFETCH(int, chunkSamples);
        CaptureReset reset;
        const QByteArray pcm = littleEndian(m_samples);
        FakeSourceOptions options;
        // The WAV row expects the same bytes as a raw file would, so a header passed on as sound
        // would fail the final comparison.
        options.file = writeFile(wav ? "voice.wav" : "voice.raw", wav ? wavFile(pcm) : pcm);
        options.chunkSamples = chunkSamples;
        options.intervalMs = 2;
        useFakeSource(options);

        Received received;
        received.testThread = QThread::currentThread();
        QCOMPARE(Mavo_Sound_Capture_Init(kind, 100), 1);
        QCOMPARE(Mavo_Sound_Capture_SetCaptureCb(&Received::onCapture, &received), 1);
        QCOMPARE(Mavo_Sound_Capture_Start(), 1);
        QVERIFY(isCapturing());
        // 40 blocks are 12800 bytes. The row with pieces of 7 is the slowest: about 1829 pieces,
        // some 3.7 seconds at 2 ms each, so smaller pieces or a longer interval would eat into the
        // ten-second limit.
        QVERIFY(QTest::qWaitFor([&] { return received.size() >= 40 * kSoundCaptureBlockBytes; }, 10000));
        QCOMPARE(Mavo_Sound_Capture_Stop(), 1);
        QVERIFY(!isCapturing());
        const int atStop = received.size();
        QTest::qWait(50);
        QCOMPARE(received.size(), atStop); // nothing after Stop

        QByteArray expected;
        if (kind == kSoundCapturePcm16) {
            expected = pcm;
        } else {
            for (qint16 s : m_samples)
                expected.append(char(linearToMuLaw(s)));
        }
        // Taken only after the last call of size(), which locks the same mutex.
        QMutexLocker lock(&received.mutex);
        QVERIFY(received.onOtherThread);
        for (int length : received.lengths)
            QVERIFY2(length > 0 && length % kSoundCaptureBlockBytes == 0, qPrintable(QString::number(length)));
        for (int k : received.kinds)
            QCOMPARE(k, kind);
        // Compares a prefix, since capture stops at no fixed point. left() returns no more than
        // the four seconds there are, so extra bytes would fail too.
        QVERIFY(received.bytes == expected.left(received.bytes.size()));
    }

    // A tone arrives as a tone: about twice its frequency in zero crossings a second.
    void toneSource()
    {
        CaptureReset reset;
        FakeSourceOptions options;
        options.toneHz = 400;
        options.chunkSamples = 800;
        options.intervalMs = 2;
        useFakeSource(options);
        Received received;
        QCOMPARE(Mavo_Sound_Capture_Init(kSoundCapturePcm16, 100), 1);
        Mavo_Sound_Capture_SetCaptureCb(&Received::onCapture, &received);
        QCOMPARE(Mavo_Sound_Capture_Start(), 1);
        // 16000 bytes are 8000 samples, exactly one second, and the loop below reads no further
        // than that.
        QVERIFY(QTest::qWaitFor([&] { return received.size() >= 16000; }, 10000));
        Mavo_Sound_Capture_Stop();
        QMutexLocker lock(&received.mutex);
        int crossings = 0;
        for (int i = 1; i < 8000; ++i) {
            const qint16 a = qFromLittleEndian<qint16>(received.bytes.constData() + 2 * (i - 1));
            const qint16 b = qFromLittleEndian<qint16>(received.bytes.constData() + 2 * i);
            // Zero counts as positive, so a wave passing exactly through zero gives one crossing
            // and not two. 400 Hz crosses twice a period, hence 800.
            crossings += (a < 0) != (b < 0) ? 1 : 0;
        }
        QVERIFY2(std::abs(crossings - 800) <= 4, qPrintable(QString::number(crossings)));
    }

    // ---- devices of other formats ----

    void conversion_data()
    {
        QTest::addColumn<QAudioFormat>("input");
        // The rows cover a whole-number ratio (48000 to 8000 is 6), a fractional one (44100 to
        // 8000 is 5.5125) and no change of rate.
        QTest::newRow("48 kHz stereo float") << format(48000, 2, QAudioFormat::Float, 32);
        QTest::newRow("44.1 kHz mono 16-bit") << format(44100, 1, QAudioFormat::SignedInt, 16);
        QTest::newRow("8 kHz mono 16-bit") << format(8000, 1, QAudioFormat::SignedInt, 16);
    }

    // A second of a 500 Hz tone, fed in uneven pieces, comes out as a second of the same
    // tone at 8 kHz, hardly weaker.
    void conversion()
    {
        QFETCH(QAudioFormat, input);
        const int rate = input.sampleRate();
        const int channels = input.channelCount();
        QByteArray bytes;
        for (int i = 0; i < rate; ++i) {
            const double v = 0.5 * std::sin(2.0 * M_PI * 500.0 * i / rate);
            for (int c = 0; c < channels; ++c) {
                char b[4];
                if (input.sampleType() == QAudioFormat::Float) {
                    const float f = float(v);
                    quint32 raw;
                    // Copies the float's bits into an integer so that its bytes can be written in
                    // a fixed order.
                    std::memcpy(&raw, &f, 4);
                    qToLittleEndian(raw, b);
                    bytes.append(b, 4);
                } else {
                    qToLittleEndian<qint16>(qint16(std::lround(v * 32767)), b);
                    bytes.append(b, 2);
                }
            }
        }
        PcmConverter converter(input);
        QVERIFY(converter.isValid());
        std::vector<std::int16_t> out;
        // 999 bytes never end on a frame boundary: a stereo float frame has 8 bytes, leaving 7
        // over, and a 16-bit sample is split in half. The converter has to keep the fragment for
        // the next call.
        for (int at = 0; at < bytes.size(); at += 999)
            converter.convert(bytes.constData() + at, std::min(999, bytes.size() - at), &out);
        // The cast comes before the subtraction because an unsigned size below 8000 would wrap to
        // a huge number.
        QVERIFY2(std::abs(int(out.size()) - 8000) <= 2, qPrintable(QString::number(out.size())));
        int crossings = 0;
        int peak = 0;
        for (size_t i = 1; i < out.size(); ++i) {
            crossings += (out[i - 1] < 0) != (out[i] < 0) ? 1 : 0;
            peak = std::max(peak, std::abs(int(out[i])));
        }
        QVERIFY2(std::abs(crossings - 1000) <= 3, qPrintable(QString::number(crossings)));
        // The tone's amplitude is half of full scale, about 16384; the accepted peak lies between
        // about 14745 and 17039.
        QVERIFY2(peak > 0.45 * 32767 && peak < 0.52 * 32767, qPrintable(QString::number(peak)));
    }

    // ---- failures ----

    void failures()
    {
        CaptureReset reset;
        FakeSourceOptions absent;
        absent.present = false;
        useFakeSource(absent);
        QCOMPARE(Mavo_Sound_Capture_Init(kSoundCaptureMuLaw, 100), 0); // no microphone
        QVERIFY(!isInitialised());

        // Unlike an absent device, a missing file passes Init and shows up only at Start.
        FakeSourceOptions missing;
        missing.file = m_dir.filePath("nothing-here.raw");
        useFakeSource(missing);
        QCOMPARE(Mavo_Sound_Capture_Start(), 0); // before Init
        QCOMPARE(Mavo_Sound_Capture_Init(3, 100), 0); // no such kind
        QCOMPARE(Mavo_Sound_Capture_Init(kSoundCaptureMuLaw, 100), 1);
        QCOMPARE(Mavo_Sound_Capture_Start(), 0); // the device refuses
        QVERIFY(!isCapturing());
        // A refused Start leaves the library initialised, so Uninit is still due.
        QVERIFY(isInitialised());
        QCOMPARE(Mavo_Sound_Capture_Uninit(), 1);
        QVERIFY(!isInitialised());

        useFakeSource(FakeSourceOptions());
        QCOMPARE(Mavo_Sound_Capture_Init(kSoundCaptureMuLaw, 100), 1);
        QCOMPARE(Mavo_Sound_Capture_Start(), 1);
        QCOMPARE(Mavo_Sound_Capture_Start(), 0);                       // already capturing
        QCOMPARE(Mavo_Sound_Capture_Init(kSoundCapturePcm16, 100), 0); // not while capturing
        // Called without a Stop before it: Uninit ends the running capture itself, and the Stop
        // that follows still returns 1.
        QCOMPARE(Mavo_Sound_Capture_Uninit(), 1);
        QVERIFY(!isCapturing());
        QCOMPARE(Mavo_Sound_Capture_Stop(), 1); // stopping twice does no harm
    }

    // The real input on a computer without one: Init fails cleanly.
    void noMicrophone()
    {
        // Skips before anything is set up, because the expected results hold only where Qt reports
        // no default input.
        if (!QAudioDeviceInfo::defaultInputDevice().isNull())
            QSKIP("this computer has an audio input");
        CaptureReset reset;
        useSystemSource();
        QCOMPARE(Mavo_Sound_Capture_Init(kSoundCaptureMuLaw, 100), 0);
        QCOMPARE(Mavo_Sound_Capture_Start(), 0);
    }
};

// Runs on a QCoreApplication, so the test needs an event loop but no display.
QTEST_GUILESS_MAIN(TestSoundCapture)
#include "tst_soundcapture.moc"
