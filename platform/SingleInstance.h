#pragma once

#include <QString>

namespace orvex {

// Guards against a second running client. The guard is an exclusive flock on a lock
// file in the user's runtime folder: the kernel drops the lock when the process ends,
// however it ends, so a crashed instance never blocks the next start.
class SingleInstance
{
public:
    explicit SingleInstance(const QString &name);
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // True when this process now holds the guard (or it could not be set up at all,
    // which counts as a first instance); false when another process holds it.
    bool tryAcquire();
    bool isHeld() const { return m_fd >= 0; }

    // $XDG_RUNTIME_DIR, or the temporary folder when that is unset or unusable.
    static QString runtimeDir();
    QString lockFilePath() const;

private:
    QString m_name;
    int m_fd = -1;
};

} // namespace orvex
