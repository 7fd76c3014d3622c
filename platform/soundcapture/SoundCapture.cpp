/*
 * Runs a single capture for the whole process behind the C functions at the end. init fixes kind
 * and period, start puts a source on a new thread, and deliver encodes its samples there, cuts
 * them into blocks and calls the callback. m_control orders the control calls, while m_delivery
 * guards the callback and the state deliveries use. Where both are held, m_control is taken first;
 * deliver takes m_delivery alone.
 */
#include "SoundCapture.h"

#include "AudioBlockCutter.h"
#include "G711.h"
#include "MicrophoneSource.h"

#include <QCoreApplication>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

namespace orvex::soundcapture {

namespace {

constexpr int kDefaultPeriodMs = 100;
constexpr int kMinPeriodMs = 10;
constexpr int kMaxPeriodMs = 1000;
// How long Stop waits for the capture thread to end after its source has stopped.
constexpr unsigned long kThreadEndWaitMs = 5000;

// A non-null m_thread is also the mark of a running capture: init and start refuse while it is
// set, and stopLocked clears it.
class CaptureEngine
{
public:
    static CaptureEngine &instance()
    {
        // Never destroyed: a capture still running at exit is stopped by the post routine
        // below, while the application object still exists.
        static CaptureEngine *engine = new CaptureEngine;
        return *engine;
    }

    int init(int kind, int periodMs)
    {
        std::lock_guard<std::mutex> lock(m_control);
        if (m_thread || (kind != kSoundCapturePcm16 && kind != kSoundCaptureMuLaw))
            return 0;
        if (!(m_fake ? m_fake->present : MicrophoneSource::available()))
            return 0;
        m_kind = kind;
        // Zero or less gives 100 ms; 5 is raised to 10 and 5000 lowered to 1000.
        m_periodMs = periodMs > 0 ? std::clamp(periodMs, kMinPeriodMs, kMaxPeriodMs) : kDefaultPeriodMs;
        m_initialised = true;
        return 1;
    }

    int setCallback(SoundCaptureCallback callback, void *user)
    {
        // Waits for a callback in progress, so once this returns the old callback and its user
        // pointer are no longer used.
        std::lock_guard<std::mutex> lock(m_delivery);
        m_callback = callback;
        m_user = user;
        return 1;
    }

    int start()
    {
        std::lock_guard<std::mutex> lock(m_control);
        if (!m_initialised || m_thread)
            return 0;
        {
            // Set before the source starts, because samples may arrive before start returns. The
            // kind is copied so that deliver need not take m_control, which stopLocked's callers
            // hold while they wait for the capture thread.
            std::lock_guard<std::mutex> delivery(m_delivery);
            m_cutter.reset();
            m_deliveryKind = m_kind;
            m_delivering = true;
        }
        CaptureSource *source = m_fake ? static_cast<CaptureSource *>(new FakeSoundSource(*m_fake))
                                       : new MicrophoneSource;
        auto *thread = new QThread;
        thread->setObjectName(QStringLiteral("sound capture"));
        // The source has to move before it starts, so that its timer or audio input is made on the
        // thread whose event loop serves it.
        source->moveToThread(thread);
        thread->start();
        bool started = false;
        const int periodMs = m_periodMs;
        // Blocking keeps the local variable started alive until the lambda has written it. The
        // call waits in the queue until the new thread's event loop runs.
        QMetaObject::invokeMethod(
            source,
            [this, source, periodMs, &started] {
                started = source->start([this](const std::int16_t *s, int n) { deliver(s, n); }, periodMs);
            },
            Qt::BlockingQueuedConnection);
        // Stored even after a failed start, so that stopLocked can delete the source and end the
        // thread in the usual way.
        m_thread = thread;
        m_source = source;
        if (!started) {
            stopLocked();
            return 0;
        }
        static std::once_flag exitHook;
        std::call_once(exitHook, [] { qAddPostRoutine([] { Mavo_Sound_Capture_Stop(); }); });
        return 1;
    }

    int stop()
    {
        std::lock_guard<std::mutex> lock(m_control);
        stopLocked();
        return 1;
    }

    int uninit()
    {
        std::lock_guard<std::mutex> lock(m_control);
        stopLocked();
        m_initialised = false;
        // stopLocked has released this mutex again by now; it is not recursive, so it could not be
        // taken around that call.
        std::lock_guard<std::mutex> delivery(m_delivery);
        m_callback = nullptr;
        m_user = nullptr;
        return 1;
    }

    void useFake(std::optional<FakeSourceOptions> options)
    {
        // A running fake source keeps its own copy of the options, so a change here reaches the
        // next start.
        std::lock_guard<std::mutex> lock(m_control);
        m_fake = std::move(options);
    }

    bool initialised()
    {
        std::lock_guard<std::mutex> lock(m_control);
        return m_initialised;
    }

    bool capturing()
    {
        // Waits for a start or stop in progress, so the answer is the state before or after it,
        // not one in between.
        std::lock_guard<std::mutex> lock(m_control);
        return m_thread != nullptr;
    }

private:
    CaptureEngine() = default;

    // Under m_control.
    void stopLocked()
    {
        if (!m_thread)
            return;
        {
            // Waits for a delivery in progress; none begins afterwards.
            std::lock_guard<std::mutex> delivery(m_delivery);
            m_delivering = false;
            m_cutter.reset();
        }
        CaptureSource *source = m_source;
        // m_delivery must be free here: a deliver waiting for it has to return before the capture
        // thread can run this queued call. The source is deleted on its own thread, where its
        // timer or input lives.
        QMetaObject::invokeMethod(
            source, [source] {
                source->stop();
                delete source;
            },
            Qt::BlockingQueuedConnection);
        m_source = nullptr;
        m_thread->quit();
        if (m_thread->wait(kThreadEndWaitMs))
            delete m_thread;
        // else: the thread holds nothing of ours any more; it is left to end by itself
        // rather than ended by force.
        m_thread = nullptr;
    }

    // On the capture thread.
    void deliver(const std::int16_t *samples, int count)
    {
        // Held through the callback, which is why the callback must not call the library:
        // SetCaptureCb would lock the same mutex again, and Stop would wait for the very delivery
        // it was called from.
        std::lock_guard<std::mutex> lock(m_delivery);
        // A delivery that waited while stopLocked held the mutex finds the flag false and drops
        // its samples.
        if (!m_delivering || count <= 0)
            return;
        m_bytes.resize(size_t(count) * (m_deliveryKind == kSoundCapturePcm16 ? 2 : 1));
        if (m_deliveryKind == kSoundCapturePcm16) {
            for (int i = 0; i < count; ++i)
                qToLittleEndian<qint16>(samples[i], m_bytes.data() + 2 * i);
        } else {
            for (int i = 0; i < count; ++i)
                m_bytes[size_t(i)] = static_cast<char>(linearToMuLaw(samples[i]));
        }
        // 800 samples are 1600 bytes of PCM, five blocks, but 800 bytes of µ-law, two blocks with
        // 160 bytes left waiting.
        const QByteArray blocks = m_cutter.append(m_bytes.data(), int(m_bytes.size()));
        if (!blocks.isEmpty() && m_callback)
            m_callback(reinterpret_cast<unsigned char *>(const_cast<char *>(blocks.constData())), blocks.size(),
                       m_deliveryKind, m_user);
    }

    std::mutex m_control; // the calls against each other
    bool m_initialised = false;
    int m_kind = 0;
    int m_periodMs = kDefaultPeriodMs;
    std::optional<FakeSourceOptions> m_fake;
    QThread *m_thread = nullptr;
    CaptureSource *m_source = nullptr; // lives on m_thread

    std::mutex m_delivery; // the callback and what deliveries use
    SoundCaptureCallback m_callback = nullptr;
    void *m_user = nullptr;
    bool m_delivering = false;
    int m_deliveryKind = 0;
    AudioBlockCutter m_cutter{kSoundCaptureBlockBytes};
    std::vector<char> m_bytes;
};

} // namespace

void useFakeSource(const FakeSourceOptions &options)
{
    CaptureEngine::instance().useFake(options);
}

void useSystemSource()
{
    // With no options set, init and start turn to MicrophoneSource.
    CaptureEngine::instance().useFake(std::nullopt);
}

bool isInitialised()
{
    return CaptureEngine::instance().initialised();
}

bool isCapturing()
{
    return CaptureEngine::instance().capturing();
}

} // namespace orvex::soundcapture

using orvex::soundcapture::CaptureEngine;

int Mavo_Sound_Capture_Init(int kind, int periodMs)
{
    return CaptureEngine::instance().init(kind, periodMs);
}

int Mavo_Sound_Capture_SetCaptureCb(SoundCaptureCallback callback, void *user)
{
    return CaptureEngine::instance().setCallback(callback, user);
}

int Mavo_Sound_Capture_Start(void)
{
    return CaptureEngine::instance().start();
}

int Mavo_Sound_Capture_Stop(void)
{
    return CaptureEngine::instance().stop();
}

int Mavo_Sound_Capture_Uninit(void)
{
    return CaptureEngine::instance().uninit();
}
