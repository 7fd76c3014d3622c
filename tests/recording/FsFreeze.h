#pragma once

#include "LeftoverWatcher.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// Freezes the filesystem mounted at a path for one test, as fsfreeze does (the test runs
// as root; where the kernel refuses, ok() is false and the test skips): every write to
// it, folder creation included, then waits until it is thawed, as on a disk in error
// recovery or a hard network mount that stopped answering. Reads still answer. Thawed
// when the guard goes, whatever the test did, so that no filesystem stays frozen and
// no thread stays held; and, by a watcher process beside the test, once the test dies
// however it dies (killed at CTest's limit, SIGKILL, an abort), or once the bound has
// passed while the test still lives (a test hung with the drive frozen).
class FsFreeze
{
public:
    // No test holds a drive frozen this long; one that does is hung.
    static constexpr qint64 kDefaultBoundMs = 300 * 1000;

    explicit FsFreeze(const QString &mountPoint, qint64 boundMs = kDefaultBoundMs)
        : m_fd(::open(QFile::encodeName(mountPoint).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        // Only a filesystem mounted at the path itself: where it is not (never mounted in
        // this namespace, or gone from it), the path names a folder of the filesystem
        // beneath, which the machine itself may run on.
        struct stat here {};
        struct stat above {};
        if (m_fd < 0 || ::fstat(m_fd, &here) != 0
            || ::stat(QFile::encodeName(mountPoint + QStringLiteral("/..")).constData(), &above) != 0
            || here.st_dev == above.st_dev)
            return;
        // The watcher first: a freeze nobody could thaw is not made.
        auto watcher = std::make_unique<LeftoverWatcher>(m_fd, boundMs);
        if (!watcher->running())
            return;
        m_frozen = ::ioctl(m_fd, FIFREEZE, 0) == 0;
        if (m_frozen)
            m_watcher = std::move(watcher);
    }
    ~FsFreeze()
    {
        thaw();
        m_watcher.reset();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FsFreeze(const FsFreeze &) = delete;
    FsFreeze &operator=(const FsFreeze &) = delete;

    bool ok() const { return m_frozen; }
    bool isFrozen() const { return m_frozen; }
    // Lets the held writers go on; a filesystem the watcher thawed at its bound is thawed.
    bool thaw()
    {
        if (m_frozen && (::ioctl(m_fd, FITHAW, 0) == 0 || errno == EINVAL)) {
            m_frozen = false;
            m_watcher->thawed();
        }
        return !m_frozen;
    }

    // Whether the thread tid of this process sleeps in the kernel beyond the reach of
    // signals: held by a frozen filesystem.
    static bool holdsThread(long tid)
    {
        QFile stat(QString("/proc/self/task/%1/stat").arg(tid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray text = stat.readAll();
        const int nameEnds = text.lastIndexOf(')');
        return nameEnds > 0 && text.size() > nameEnds + 2 && text.at(nameEnds + 2) == 'D';
    }
    // Whether some thread of this process sleeps so.
    static bool holdsAThread()
    {
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (holdsThread(task.toLong()))
                return true;
        }
        return false;
    }

private:
    int m_fd = -1;
    bool m_frozen = false;
    std::unique_ptr<LeftoverWatcher> m_watcher;
};
