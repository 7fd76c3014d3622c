#pragma once

#include "LeftoverWatcher.h"

#include <QDir>
#include <QProcess>
#include <QString>
#include <QThread>

#include <memory>

#include <sys/mount.h>

// A small disk image for one test (ext4 unless another filesystem is asked for),
// attached to loop devices and mounted as the test asks (the test runs as root; where a
// step is refused, the test skips). Every mount and attachment goes with the guard, and
// with a watcher process beside the test when the test dies without its guards going.
class LoopDisk
{
public:
    LoopDisk(const QString &image, qint64 bytes, const QString &type = QStringLiteral("ext4"))
        : m_image(image), m_type(type)
    {
        QFile file(image);
        m_ok = file.open(QIODevice::WriteOnly) && file.resize(bytes);
        file.close();
        if (type == QLatin1String("xfs"))
            m_ok = m_ok && run("mkfs.xfs", {"-q", "-f", image});
        else if (type == QLatin1String("vfat"))
            m_ok = m_ok && run("mkfs.vfat", {image});
        else
            m_ok = m_ok && run("mkfs." + type, {"-q", "-F", image});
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
        watcher().attached(m_devices.last());
        return m_devices.last();
    }
    // Attaches the image to the loop device given, which must be free: another disk
    // plugged in under the name a disk before it had. A device just detached is let go by
    // the kernel only once the last one holding it closes it (udev looks at every device
    // that changes): it is tried again for a while.
    bool attachAt(const QString &device)
    {
        for (int tries = 0; !run("losetup", {device, m_image}); ++tries) {
            if (tries >= 200)
                return false;
            QThread::msleep(100);
        }
        m_devices.append(device);
        watcher().attached(device);
        return true;
    }
    bool detach(const QString &device)
    {
        if (!run("losetup", {"-d", device}))
            return false;
        m_devices.removeAll(device);
        watcher().detached(device);
        return true;
    }
    // The image made, attached to a free loop device and mounted at path: the device's
    // name, or an empty string and why not (for the test to skip).
    QString attachAndMount(const QString &path, QString *whyNot)
    {
        if (!m_ok) {
            *whyNot = "no " + m_type + " image could be made (mkfs." + m_type + ")";
            return QString();
        }
        const QString device = attach();
        if (device.isEmpty() || !mount(device, path)) {
            *whyNot = "loop devices or mounting " + m_type + " were refused";
            return QString();
        }
        return device;
    }
    bool mount(const QString &device, const QString &path)
    {
        QDir().mkpath(path);
        if (::mount(device.toLocal8Bit().constData(), path.toLocal8Bit().constData(), m_type.toLatin1().constData(), 0,
                    nullptr)
            != 0)
            return false;
        m_mounts.append(path);
        watcher().mounted(path);
        return true;
    }
    // Makes the mounted filesystem at path refuse writes, or take them again.
    bool setReadOnly(const QString &path, bool readOnly)
    {
        const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
        return ::mount(nullptr, path.toLocal8Bit().constData(), nullptr, flags, nullptr) == 0;
    }
    // Unmounts path; lazily, the filesystem goes from the tree at once even while
    // something still holds a file or folder on it.
    bool unmount(const QString &path, bool lazily = false)
    {
        if (::umount2(path.toLocal8Bit().constData(), lazily ? MNT_DETACH : 0) != 0)
            return false;
        m_mounts.removeAll(path);
        watcher().unmounted(path);
        return true;
    }

    // Runs a system tool to its end; false when it could not be run or failed.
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

private:
    LeftoverWatcher &watcher()
    {
        if (!m_watcher)
            m_watcher = std::make_unique<LeftoverWatcher>();
        return *m_watcher;
    }

    std::unique_ptr<LeftoverWatcher> m_watcher;
    QString m_image;
    QString m_type;
    bool m_ok = false;
    QStringList m_devices;
    QStringList m_mounts;
};
