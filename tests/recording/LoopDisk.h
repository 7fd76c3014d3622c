#pragma once

#include "LeftoverWatcher.h"

#include <QDir>
#include <QProcess>
#include <QString>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

// A small disk image for one test (ext4 unless another filesystem is asked for),
// attached to loop devices and mounted as the test asks (the test runs as root; where a
// step is refused, the test skips). Every mount and attachment goes with the guard, and
// when the test dies without its guards going: its mounts with its mount namespace and
// a watcher process beside it, its loop devices with the kernel. A device is attached
// to be detached by the kernel once its last user lets it go, and the guard holds it
// open until it detaches it itself: a test that ends however it ends lets it go, once
// its mounts are gone, and nobody ever detaches a device by its name, which another may
// have taken since.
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
        for (const QString &mount : qAsConst(m_mounts)) {
            ::umount2(mount.toLocal8Bit().constData(), MNT_DETACH);
            watcher().unmounted(mount);
        }
        for (const Attached &device : qAsConst(m_devices))
            letGo(device.fd);
    }
    LoopDisk(const LoopDisk &) = delete;
    LoopDisk &operator=(const LoopDisk &) = delete;

    bool ok() const { return m_ok; }
    // Attaches the image to a free loop device; its name, or an empty string.
    QString attach()
    {
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (control < 0)
            return QString();
        QString device;
        // Another may take the device found free before it is configured: the next one.
        for (int tries = 0; tries < 64 && device.isEmpty(); ++tries) {
            const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
            if (number < 0)
                break;
            const QString name = QStringLiteral("/dev/loop%1").arg(number);
            if (configure(name))
                device = name;
            else if (errno != EBUSY)
                break;
        }
        ::close(control);
        return device;
    }
    // Attaches the image to the loop device given, which must be free: another disk
    // plugged in under the name a disk before it had. A device just detached is let go by
    // the kernel only once the last one holding it closes it (udev looks at every device
    // that changes): it is tried again for a while.
    bool attachAt(const QString &device)
    {
        for (int tries = 0; !configure(device); ++tries) {
            if (errno != EBUSY || tries >= 200)
                return false;
            QThread::msleep(100);
        }
        return true;
    }
    // Lets go of a device this disk attached: detached at once, or, while something
    // still holds it (a lazily unmounted filesystem with a file open), once that goes.
    bool detach(const QString &device)
    {
        for (int i = 0; i < m_devices.size(); ++i) {
            if (m_devices.at(i).name == device) {
                letGo(m_devices.takeAt(i).fd);
                return true;
            }
        }
        return false;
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
        // The watcher first: a mount nobody could undo is not made.
        LeftoverWatcher &undoes = watcher();
        if (!undoes.running())
            return false;
        if (::mount(device.toLocal8Bit().constData(), path.toLocal8Bit().constData(), m_type.toLatin1().constData(), 0,
                    nullptr)
            != 0)
            return false;
        m_mounts.append(path);
        undoes.mounted(path);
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
        m_mounts.removeOne(path);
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
    struct Attached
    {
        QString name;
        int fd = -1;   // held while attached: the kernel detaches the device once it closes
    };
    // The image attached to the device named, to be detached once its last user goes.
    bool configure(const QString &device)
    {
        const int loop = ::open(QFile::encodeName(device).constData(), O_RDWR | O_CLOEXEC);
        if (loop < 0)
            return false;
        const int backing = ::open(QFile::encodeName(m_image).constData(), O_RDWR | O_CLOEXEC);
        if (backing < 0) {
            ::close(loop);
            return false;
        }
        loop_config config {};
        config.fd = unsigned(backing);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        const QByteArray path = QFile::encodeName(m_image);
        std::strncpy(reinterpret_cast<char *>(config.info.lo_file_name), path.constData(), LO_NAME_SIZE - 1);
        bool attached = ::ioctl(loop, LOOP_CONFIGURE, &config) == 0;
        // Kernels before 5.8: the same in two steps. A device taken by another meanwhile
        // refuses the first (EBUSY); until the second the device is this test's alone,
        // held open by it.
        if (!attached && errno == EINVAL && ::ioctl(loop, LOOP_SET_FD, backing) == 0) {
            attached = ::ioctl(loop, LOOP_SET_STATUS64, &config.info) == 0;
            if (!attached)
                ::ioctl(loop, LOOP_CLR_FD, 0);
        }
        const int error = errno;
        ::close(backing);
        if (!attached) {
            ::close(loop);
            errno = error;
            return false;
        }
        // Held read-only: a kernel that keeps writers off mounted disks lets it be
        // mounted. The device stays attached while one of the two is open.
        const int holder = ::open(QFile::encodeName(device).constData(), O_RDONLY | O_CLOEXEC);
        ::close(loop);
        if (holder < 0)
            return false;
        m_devices.append({device, holder});
        return true;
    }
    static void letGo(int fd)
    {
        ::ioctl(fd, LOOP_CLR_FD, 0);
        ::close(fd);
    }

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
    QList<Attached> m_devices;
    QStringList m_mounts;
};
