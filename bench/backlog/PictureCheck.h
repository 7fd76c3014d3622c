#pragma once

#include "PlayTestMedia.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QStringList>
#include <QWaitCondition>

#include <sched.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

namespace backlogbench {

// Every picture that watched ports show, judged against the clip's own picture as
// FFmpeg decodes the whole clip: a picture decoded without one it refers to differs from
// it (the clips are noisy and move everywhere). The display callback only copies the
// picture; threads of the check's own, which may run on other processors than the
// ports', compare it, so that the check takes little from decoders confined to a
// processor of their own. A picture that finds no free copy is counted unchecked. One
// for the process: it records through the ports' display callbacks.
class PictureCheck
{
public:
    PictureCheck();
    ~PictureCheck();
    PictureCheck(const PictureCheck &) = delete;
    PictureCheck &operator=(const PictureCheck &) = delete;

    // Decodes the clip for its pictures. False, with the reason, when it does not decode.
    bool load(const playtest::ClipFrames &clip, bool h265, QString *error);
    // Starts `threads` threads that compare pictures, confined to `processors`.
    void start(int threads, const cpu_set_t &processors);
    // Checks every picture the port shows from now on; `frameOf` tells which clip frame
    // a picture of that uiPts came from.
    void watch(int port, std::function<int(std::uint32_t)> frameOf);
    // Waits until every picture copied is checked, and stops the threads.
    void finish();

    std::int64_t shown(int port) const;
    std::int64_t checked() const { return m_checked.load(); }
    // CPU seconds the check's threads spent (known once finished).
    double cpuSeconds() const { return m_cpuSeconds; }
    std::int64_t unchecked() const { return m_unchecked.load(); }
    // Pictures shown that are not their frame's own, and the first few of them.
    std::int64_t wrong() const { return m_wrong.load(); }
    QStringList firstWrong() const;

private:
    struct Copy
    {
        int port = -1;
        std::uint32_t pts = 0;
        int size = 0;
        QByteArray *bytes = nullptr;
    };

    static void onPicture(int port, char *picture, int size, int width, int height, int stamp, int type,
                          int timeSec);
    void record(int port, const char *picture, int size, std::uint32_t pts);
    void compare();

    QVector<QByteArray> m_md5; // by clip frame
    std::vector<QByteArray> m_buffers;
    mutable QMutex m_mutex;
    QWaitCondition m_wake;
    std::vector<QByteArray *> m_free;
    std::deque<Copy> m_waiting;
    bool m_finishing = false;
    QHash<int, std::function<int(std::uint32_t)>> m_frameOf;
    QHash<int, std::int64_t> m_shown;
    QStringList m_firstWrong;
    std::vector<std::thread> m_threads;
    double m_cpuSeconds = 0; // guarded by m_mutex
    std::atomic<std::int64_t> m_checked{0};
    std::atomic<std::int64_t> m_unchecked{0};
    std::atomic<std::int64_t> m_wrong{0};
};

} // namespace backlogbench
