#pragma once

#include <QDir>
#include <QProcess>
#include <QString>

#include <sys/mount.h>

// A small ext4 image for one test, attached to loop devices and mounted as the test
// asks (the test runs as root; where a step is refused, the test skips). Every mount
// and attachment goes with the guard.
class LoopDisk
{
public:
    LoopDisk(const QString &image, qint64 bytes) : m_image(image)
    {
        QFile file(image);
        m_ok = file.open(QIODevice::WriteOnly) && file.resize(bytes);
        file.close();
        m_ok = m_ok && run("mkfs.ext4", {"-q", "-F", image});
    }
    ~LoopDisk()
    {
        for (const QString &mount : qAsConst(m_mounts))
            ::umount2(mount.toLocal8Bit().constData(), MNT_DETACH);
        for (const QString &device : qAsConst(m_devices))
            run("losetup", {"-d", device});
    }
    LoopDisk(const LoopDisk &) = delete;
    LoopDisk &operator=(const LoopDisk &) = delete;

    bool ok() const { return m_ok; }
    // Attaches the image to a free loop device; its name, or an empty string.
    QString attach()
    {
        QString out;
        if (!run("losetup", {"-f", "--show", m_image}, &out))
            return QString();
        m_devices.append(out.trimmed());
        return m_devices.last();
    }
    // Attaches the image to the loop device given, which must be free: another disk
    // plugged in under the name a disk before it had.
    bool attachAt(const QString &device)
    {
        if (!run("losetup", {device, m_image}))
            return false;
        m_devices.append(device);
        return true;
    }
    bool detach(const QString &device)
    {
        if (!run("losetup", {"-d", device}))
            return false;
        m_devices.removeAll(device);
        return true;
    }
    bool mount(const QString &device, const QString &path)
    {
        QDir().mkpath(path);
        if (::mount(device.toLocal8Bit().constData(), path.toLocal8Bit().constData(), "ext4", 0, nullptr) != 0)
            return false;
        m_mounts.append(path);
        return true;
    }
    bool unmount(const QString &path)
    {
        if (::umount2(path.toLocal8Bit().constData(), 0) != 0)
            return false;
        m_mounts.removeAll(path);
        return true;
    }

private:
    static bool run(const QString &program, const QStringList &args, QString *out = nullptr)
    {
        QProcess p;
        p.start(program, args);
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return false;
        if (out)
            *out = QString::fromLocal8Bit(p.readAllStandardOutput());
        return true;
    }

    QString m_image;
    bool m_ok = false;
    QStringList m_devices;
    QStringList m_mounts;
};
