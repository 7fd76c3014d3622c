#pragma once

#include "LeftoverWatcher.h"

#include <QDir>
#include <QString>

#include <memory>

#include <sys/mount.h>

// A small memory filesystem mounted for one test (the test runs as root; where mounting
// is refused, ok() is false and the test skips). Unmounted when the guard goes, whatever
// the test did, lazily so that a file still open cannot keep it mounted; and when the
// test dies without its guards going, by a watcher process beside it and with the
// test's own mount namespace.
class TmpfsMount
{
public:
    TmpfsMount(const QString &path, qint64 bytes) : m_path(path)
    {
        QDir().mkpath(path);
        const QByteArray options = "size=" + QByteArray::number(bytes);
        // The watcher first: a mount nobody could undo is not made.
        m_watcher = std::make_unique<LeftoverWatcher>();
        if (!m_watcher->running())
            return;
        m_mounted = ::mount("tmpfs", path.toLocal8Bit().constData(), "tmpfs", 0, options.constData()) == 0;
        if (m_mounted)
            m_watcher->mounted(path);
    }
    ~TmpfsMount() { unmount(); }
    TmpfsMount(const TmpfsMount &) = delete;
    TmpfsMount &operator=(const TmpfsMount &) = delete;

    bool ok() const { return m_mounted; }
    // Takes the filesystem away under whoever uses it, leaving the mount-point folder.
    bool unmount()
    {
        if (!m_mounted)
            return true;
        m_mounted = ::umount2(m_path.toLocal8Bit().constData(), MNT_DETACH) != 0;
        if (!m_mounted)
            m_watcher->unmounted(m_path);
        return !m_mounted;
    }

private:
    std::unique_ptr<LeftoverWatcher> m_watcher;
    QString m_path;
    bool m_mounted = false;
};
