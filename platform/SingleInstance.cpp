#include "SingleInstance.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace orvex {

SingleInstance::SingleInstance(const QString &name) : m_name(name) {}

SingleInstance::~SingleInstance()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString SingleInstance::runtimeDir()
{
    const QString xdg = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    if (!xdg.isEmpty()) {
        const QFileInfo info(xdg);
        if (info.isDir() && info.isWritable())
            return xdg;
    }
    return QDir::tempPath();
}

QString SingleInstance::lockFilePath() const
{
    // The guard is per user, like a per-session name: in a temp folder shared by every
    // user, the user id keeps one user's running client from blocking (or, when its
    // file cannot be opened, silently disabling) another user's guard.
    const QString dir = runtimeDir();
    const bool shared = dir == QDir::tempPath();
    const QString suffix = shared ? QStringLiteral("-%1.lock").arg(::getuid()) : QStringLiteral(".lock");
    return QDir(dir).filePath(m_name + suffix);
}

bool SingleInstance::tryAcquire()
{
    if (m_fd >= 0)
        return true;
    const QByteArray path = QFile::encodeName(lockFilePath());
    // Close-on-exec: a child process must not keep the guard alive after we end.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        qDebug() << "single instance: cannot open lock file" << path << strerror(errno);
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        m_fd = fd;
        return true;
    }
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK)
        return false;
    qDebug() << "single instance: cannot lock" << path << strerror(err);
    return true;
}

} // namespace orvex
