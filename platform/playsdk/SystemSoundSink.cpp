/*
 * Plays 16-bit mono samples on the default output device from a thread of its own. A write goes to
 * the worker's enqueue, which buffers the samples under a lock and posts a drain to the device
 * thread; drain moves what the device has room for and lets a timer bring it back for the rest.
 * The sink stops when it is destroyed or when the application object goes, whichever comes first,
 * and drops what is written later.
 */
#include "SystemSoundSink.h"

#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QAudioOutput>
#include <QCoreApplication>
#include <QMutex>
#include <QThread>
#include <QTimer>

namespace orvex::playsdk {

namespace {

constexpr int kSampleRate = 8000;
// At most this much sound waits for the device; older sound gives way to newer.
constexpr int kMaxPendingBytes = kSampleRate * 2;

class NullSoundSink final : public SoundSink
{
public:
    void write(const std::int16_t *, int) override {}
};

QAudioFormat voiceFormat()
{
    QAudioFormat format;
    format.setSampleRate(kSampleRate);
    format.setChannelCount(1);
    format.setSampleSize(16);
    format.setSampleType(QAudioFormat::SignedInt);
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setCodec(QStringLiteral("audio/pcm"));
    return format;
}

// Feeds the device in push mode on a thread of its own, so that decoding threads only
// ever append to a buffer.
class SoundWorker : public QObject
{
public:
    SoundWorker(const QAudioDeviceInfo &device, const QAudioFormat &format) : m_deviceInfo(device), m_format(format)
    {
    }

    void enqueue(const std::int16_t *samples, int count)
    {
        QMutexLocker lock(&m_mutex);
        m_pending.append(reinterpret_cast<const char *>(samples), count * int(sizeof(std::int16_t)));
        // Cuts from the front: 15900 bytes waiting and 320 more make 16220, so the oldest 220 go.
        if (m_pending.size() > kMaxPendingBytes)
            m_pending.remove(0, m_pending.size() - kMaxPendingBytes);
        // One posted drain serves all blocks added until it runs, so the event queue does not grow
        // with them.
        if (!m_drainPosted) {
            m_drainPosted = true;
            QMetaObject::invokeMethod(this, [this] { drain(); }, Qt::QueuedConnection);
        }
    }

    // Runs on the worker's thread, since the output and the timer must belong to the thread that
    // uses them. As children of the worker they are deleted with it.
    void start()
    {
        m_output = new QAudioOutput(m_deviceInfo, m_format, this);
        m_device = m_output->start();
        m_retry = new QTimer(this);
        m_retry->setSingleShot(true);
        m_retry->setInterval(20);
        connect(m_retry, &QTimer::timeout, this, [this] { drain(); });
    }

private:
    void drain()
    {
        QByteArray chunk;
        {
            QMutexLocker lock(&m_mutex);
            m_drainPosted = false;
            if (!m_device || m_output->state() == QAudio::StoppedState) {
                m_pending.clear(); // the device is gone: sound is dropped, never queued up
                return;
            }
            const int room = m_output->bytesFree();
            // With 320 bytes free and 1000 waiting, 320 go now and the timer tries the other 680
            // after 20 ms.
            chunk = m_pending.left(room);
            m_pending.remove(0, chunk.size());
            if (!m_pending.isEmpty() && !m_retry->isActive())
                m_retry->start();
        }
        // Written outside the lock, so that a slow device does not hold up threads in enqueue.
        if (!chunk.isEmpty())
            m_device->write(chunk);
    }

    QAudioDeviceInfo m_deviceInfo;
    QAudioFormat m_format;
    QMutex m_mutex;
    QByteArray m_pending;
    bool m_drainPosted = false;
    QAudioOutput *m_output = nullptr;
    QIODevice *m_device = nullptr;
    QTimer *m_retry = nullptr;
};

class QtSoundSink;
// A post routine takes no argument, so it finds the running sink through this pointer.
QtSoundSink *g_running = nullptr;
QMutex g_runningMutex;

class QtSoundSink final : public SoundSink
{
public:
    QtSoundSink(const QAudioDeviceInfo &device, const QAudioFormat &format)
    {
        m_thread.setObjectName(QStringLiteral("sound output"));
        m_worker = new SoundWorker(device, format);
        m_worker->moveToThread(&m_thread);
        QObject::connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
        m_thread.start();
        // Queued before the constructor returns, and so ahead of the drain of any write, which
        // needs m_output and m_device set.
        QMetaObject::invokeMethod(m_worker, [worker = m_worker] { worker->start(); }, Qt::QueuedConnection);
        QMutexLocker lock(&g_runningMutex);
        g_running = this;
        // The device thread ends before the application object, which it needs.
        qAddPostRoutine(&QtSoundSink::stopRunning);
    }

    ~QtSoundSink() override
    {
        stop();
        QMutexLocker lock(&g_runningMutex);
        // A sink made later may have taken this place, and its entry must stay.
        if (g_running == this)
            g_running = nullptr;
    }

    void write(const std::int16_t *samples, int count) override
    {
        QMutexLocker lock(&m_mutex);
        if (m_worker)
            m_worker->enqueue(samples, count);
    }

private:
    static void stopRunning()
    {
        QMutexLocker lock(&g_runningMutex);
        if (g_running)
            g_running->stop();
    }

    void stop()
    {
        {
            QMutexLocker lock(&m_mutex);
            // Under the lock no write can be inside enqueue, and later ones find null and drop
            // their samples, so the worker is not used once its thread deletes it.
            m_worker = nullptr; // deleted on its thread when that ends
        }
        // Lets the destructor call this again after the post routine has already ended the thread.
        if (m_thread.isRunning()) {
            m_thread.quit();
            m_thread.wait(5000);
        }
    }

    QThread m_thread;
    QMutex m_mutex;
    SoundWorker *m_worker = nullptr;
};

} // namespace

std::unique_ptr<SoundSink> makeSystemSoundSink()
{
    if (!QCoreApplication::instance())
        return std::make_unique<NullSoundSink>();
    const QAudioDeviceInfo device = QAudioDeviceInfo::defaultOutputDevice();
    const QAudioFormat format = voiceFormat();
    if (device.isNull() || !device.isFormatSupported(format))
        return std::make_unique<NullSoundSink>();
    return std::make_unique<QtSoundSink>(device, format);
}

} // namespace orvex::playsdk
