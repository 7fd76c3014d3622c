/*
 * Compares the pictures that ports show with MD5 sums of the same clip decoded in advance. load()
 * fills the sums and a fixed pool of buffers; after that a picture goes from onPicture() to
 * record(), which copies it into a free buffer and queues it, and on to a compare() thread, which
 * hashes it and returns the buffer. m_mutex guards the pool, the queue and the per-port tables.
 * Call load() before start() and watch(); finish() detaches the callbacks, then lets the threads
 * empty the queue.
 */
#include "PictureCheck.h"

#include "ClipPictures.h"

#include <PlaySdk.h>
#include <R6FrameHeader.h>

#include <cstring>
#include <ctime>

namespace backlogbench {

namespace {

// Copies of pictures waiting for their comparison: a second of four 25-picture streams.
constexpr int kCopies = 100;
constexpr int kFirstWrong = 5;

// Held throughout a callback's record(), so the destructor cannot clear g_instance under it. Where
// both are held, it is taken before m_mutex.
QMutex g_instanceMutex;
PictureCheck *g_instance = nullptr;

} // namespace

PictureCheck::PictureCheck()
{
    QMutexLocker lock(&g_instanceMutex);
    g_instance = this;
}

PictureCheck::~PictureCheck()
{
    finish();
    QMutexLocker lock(&g_instanceMutex);
    g_instance = nullptr;
}

bool PictureCheck::load(const playtest::ClipFrames &clip, bool h265, QString *error)
{
    QVector<QByteArray> units;
    for (const QByteArray &frame : clip.frames)
        units << frame.mid(kR6FrameHeaderSize);
    const QVector<playtest::DecodedPicture> pictures = playtest::decodeUnits(units, h265, true, error);
    if (pictures.size() != units.size()) {
        if (error->isEmpty())
            *error = QStringLiteral("%1 of %2 pictures decoded").arg(pictures.size()).arg(units.size());
        return false;
    }
    m_md5 = QVector<QByteArray>(units.size());
    for (const playtest::DecodedPicture &picture : pictures)
        m_md5[picture.unit] = picture.md5;
    // Written through once, so that copying into them later costs no page faults on the
    // ports' threads.
    const int pictureBytes = clip.width * clip.height * 3 / 2;
    m_buffers.assign(kCopies, QByteArray(pictureBytes, '\0'));
    for (QByteArray &buffer : m_buffers) {
        // The copies made by assign() share one block until detached; otherwise data() in record()
        // would allocate on the port's thread.
        buffer.detach();
        // The pool points into m_buffers, which must not be resized from here on.
        m_free.push_back(&buffer);
    }
    return true;
}

void PictureCheck::start(int threads, const cpu_set_t &processors)
{
    for (int i = 0; i < threads; ++i) {
        m_threads.emplace_back([this, processors] {
            // A new thread inherits its creator's processors, so each sets its own before it
            // compares anything.
            sched_setaffinity(0, sizeof processors, &processors);
            compare();
            timespec spent{};
            // This clock covers the calling thread alone, so it is read here, before the thread
            // ends.
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
            QMutexLocker lock(&m_mutex);
            m_cpuSeconds += double(spent.tv_sec) + double(spent.tv_nsec) / 1e9;
        });
    }
}

void PictureCheck::watch(int port, std::function<int(std::uint32_t)> frameOf)
{
    {
        // Registered before the callback is set: compare() calls frameOf unconditionally, and an
        // empty std::function would throw.
        QMutexLocker lock(&m_mutex);
        m_frameOf.insert(port, std::move(frameOf));
        m_shown.insert(port, 0);
    }
    R6_MP4Play_SetDisplayCallBack(port, &PictureCheck::onPicture);
}

void PictureCheck::finish()
{
    QList<int> ports;
    {
        QMutexLocker lock(&m_mutex);
        // Copied out so that m_mutex is not held during the SDK calls, while a callback may be
        // waiting for it in record().
        ports = m_frameOf.keys();
    }
    for (const int port : qAsConst(ports))
        R6_MP4Play_SetDisplayCallBack(port, nullptr);
    {
        QMutexLocker lock(&m_mutex);
        // Set under the mutex, so a thread between its test and its wait cannot miss the wake-up.
        m_finishing = true;
        m_wake.wakeAll();
    }
    for (std::thread &thread : m_threads)
        thread.join();
    m_threads.clear();
}

std::int64_t PictureCheck::shown(int port) const
{
    QMutexLocker lock(&m_mutex);
    return m_shown.value(port);
}

QStringList PictureCheck::firstWrong() const
{
    QMutexLocker lock(&m_mutex);
    return m_firstWrong;
}

void PictureCheck::onPicture(int port, char *picture, int size, int, int, int stamp, int, int)
{
    QMutexLocker lock(&g_instanceMutex);
    if (g_instance)
        g_instance->record(port, picture, size, std::uint32_t(stamp));
}

void PictureCheck::record(int port, const char *picture, int size, std::uint32_t pts)
{
    Copy copy{port, pts, size, nullptr};
    {
        QMutexLocker lock(&m_mutex);
        ++m_shown[port];
        // An empty pool is tested first, so front() is not reached before load() has made the
        // buffers.
        if (m_free.empty() || size > m_buffers.front().size()) {
            ++m_unchecked;
            return;
        }
        copy.bytes = m_free.back();
        m_free.pop_back();
    }
    // Off the free list, the buffer belongs to this call, so the copy needs no m_mutex.
    std::memcpy(copy.bytes->data(), picture, std::size_t(size));
    QMutexLocker lock(&m_mutex);
    m_waiting.push_back(copy);
    m_wake.wakeOne();
}

void PictureCheck::compare()
{
    QMutexLocker lock(&m_mutex);
    for (;;) {
        while (m_waiting.empty() && !m_finishing)
            m_wake.wait(&m_mutex);
        // Reached with an empty queue only when finishing, so queued pictures are still checked.
        if (m_waiting.empty())
            return;
        const Copy copy = m_waiting.front();
        m_waiting.pop_front();
        // Runs under m_mutex, so frameOf must be quick and must not call back into the check.
        const int frame = m_frameOf.value(copy.port)(copy.pts);
        lock.unlock();
        // Hashed unlocked, so that the threads work side by side and record() need not wait for
        // them.
        const QByteArray md5 = playtest::i420Md5(copy.bytes->constData(), copy.size);
        // A frame number outside the clip counts as wrong and is not used as an index.
        const bool right = frame >= 0 && frame < m_md5.size() && md5 == m_md5[frame];
        lock.relock();
        m_free.push_back(copy.bytes);
        ++m_checked;
        if (!right) {
            ++m_wrong;
            if (m_firstWrong.size() < kFirstWrong)
                m_firstWrong << QStringLiteral("port %1: frame %2 (picture stamped %3) not as the clip decodes it")
                                    .arg(copy.port)
                                    .arg(frame)
                                    .arg(copy.pts);
        }
    }
}

} // namespace backlogbench
