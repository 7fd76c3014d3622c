#include "DriveSource.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStandardPaths>
#include <QScopeGuard>
#include <QStorageInfo>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// Never destroyed, as the stand-ins below: a thread let go at quitting (a drive look, a
// clean-up worker, a writer its drive held) may ask for the drives whenever its drive
// answers, static destructors run or not.
SystemDriveSource &systemSource()
{
    static SystemDriveSource &system = *new SystemDriveSource;
    return system;
}

// What instance() hands out for an installed source, which its installer owns: it
// counts the calls under way in that source, and an uninstall cuts it off and waits for
// them alone, so that a thread that took the source earlier (a drive look its drive
// still holds) never reaches the source after it is gone, but the system's instead.
// The calls waited for are the source's own work; the drive calls of its users are made
// outside them. Stand-ins are kept for the process's life: a reference to one may be
// held by any thread.
class InstalledSource : public DriveSource
{
public:
    explicit InstalledSource(DriveSource *source) : m_source(source) {}

    QList<DriveEntry> mountedDrives() const override
    {
        return call([](const DriveSource &s) { return s.mountedDrives(); });
    }
    QList<DriveEntry> mountTable() const override
    {
        return call([](const DriveSource &s) { return s.mountTable(); });
    }
    qint64 bytesAvailable(const QString &path) const override
    {
        return call([&](const DriveSource &s) { return s.bytesAvailable(path); });
    }
    QString homePath() const override
    {
        return call([](const DriveSource &s) { return s.homePath(); });
    }

    // From here on no call reaches the source; returns once the calls in it ended.
    void cutOff()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_source = nullptr;
        m_idle.wait(lock, [this] { return m_calls == 0; });
    }

private:
    template <typename Call>
    auto call(Call &&f) const -> decltype(f(std::declval<const DriveSource &>()))
    {
        const DriveSource *source = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_source) {
                source = m_source;
                ++m_calls;
            }
        }
        if (!source)
            return f(static_cast<const DriveSource &>(systemSource()));
        const auto done = qScopeGuard([this] {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (--m_calls == 0)
                m_idle.notify_all();
        });
        return f(*source);
    }

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_idle;
    DriveSource *m_source;
    mutable int m_calls = 0;
};

std::mutex &g_installMutex = *new std::mutex;
std::atomic<InstalledSource *> g_installed{nullptr};
std::vector<std::unique_ptr<InstalledSource>> &standIns()
{
    static auto &kept = *new std::vector<std::unique_ptr<InstalledSource>>;
    return kept;
}

// Filesystems that hold data on a local disk of this machine.
const QSet<QString> &localFileSystems()
{
    static const QSet<QString> &types = *new QSet<QString>{
        QStringLiteral("ext2"), QStringLiteral("ext3"), QStringLiteral("ext4"), QStringLiteral("xfs"),
        QStringLiteral("btrfs"), QStringLiteral("f2fs"), QStringLiteral("jfs"), QStringLiteral("reiserfs"),
        QStringLiteral("zfs"), QStringLiteral("vfat"), QStringLiteral("exfat"), QStringLiteral("ntfs"),
        QStringLiteral("ntfs3"), QStringLiteral("fuseblk"), QStringLiteral("hfsplus"), QStringLiteral("bcachefs"),
    };
    return types;
}

QString withSeparator(const QString &path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// The mount point of the filesystem that holds path among the drives (the longest
// mount point that is a prefix of it).
QString mountOf(const QString &path, const QList<DriveEntry> &drives)
{
    QString best;
    const QString clean = QDir::cleanPath(path);
    for (const DriveEntry &d : drives) {
        const QString root = QDir::cleanPath(d.rootPath);
        const bool holds = clean == root || clean.startsWith(withSeparator(root));
        if (holds && root.size() > best.size())
            best = root;
    }
    return best;
}

} // namespace

DriveSource &DriveSource::instance()
{
    InstalledSource *installed = g_installed.load();
    return installed ? static_cast<DriveSource &>(*installed) : systemSource();
}

void DriveSource::setInstance(DriveSource *source)
{
    std::lock_guard<std::mutex> lock(g_installMutex);
    InstalledSource *standIn = nullptr;
    if (source) {
        standIns().push_back(std::make_unique<InstalledSource>(source));
        standIn = standIns().back().get();
    }
    InstalledSource *previous = g_installed.exchange(standIn);
    if (previous)
        previous->cutOff();
}

QList<DriveEntry> SystemDriveSource::mountedDrives() const
{
    QList<DriveEntry> out;
    for (const QStorageInfo &s : QStorageInfo::mountedVolumes()) {
        DriveEntry e;
        e.rootPath = s.rootPath();
        e.device = QString::fromLocal8Bit(s.device());
        e.fileSystem = QString::fromLatin1(s.fileSystemType());
        e.readOnly = s.isReadOnly();
        e.ready = s.isValid() && s.isReady();
        out.append(e);
    }
    return out;
}

QList<DriveEntry> SystemDriveSource::mountTable() const
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return mountedDrives();
    // "id parent major:minor root mount-point options [optional fields] - type device
    // super-options", with blanks and the like written as \ooo.
    const auto unescape = [](const QByteArray &field) {
        QByteArray out;
        for (int i = 0; i < field.size(); ++i) {
            if (field.at(i) == '\\' && i + 3 < field.size()) {
                bool ok = false;
                const int c = field.mid(i + 1, 3).toInt(&ok, 8);
                if (ok) {
                    out.append(char(c));
                    i += 3;
                    continue;
                }
            }
            out.append(field.at(i));
        }
        return QString::fromLocal8Bit(out);
    };
    QList<DriveEntry> out;
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const int separator = fields.indexOf("-", 6);
        if (fields.size() < 5 || separator < 0 || separator + 2 >= fields.size())
            continue;
        DriveEntry e;
        bool ok = false;
        e.mountId = fields.at(0).toInt(&ok);
        if (!ok)
            e.mountId = -1;
        e.rootPath = unescape(fields.at(4));
        e.fileSystem = QString::fromLatin1(fields.at(separator + 1));
        e.device = unescape(fields.at(separator + 2));
        // btrfs lists its filesystem's number while each subvolume's files carry one of
        // their own: no number is known to match them.
        const QList<QByteArray> number = fields.at(2).split(':');
        bool majorOk = false;
        bool minorOk = false;
        const uint major = number.value(0).toUInt(&majorOk);
        const uint minor = number.value(1).toUInt(&minorOk);
        if (number.size() == 2 && majorOk && minorOk && e.fileSystem != QLatin1String("btrfs"))
            e.deviceNumber = makedev(major, minor);
        out.append(e);
    }
    return out;
}

qint64 SystemDriveSource::bytesAvailable(const QString &path) const
{
    QStorageInfo s(path);
    if (!s.isValid() || !s.isReady())
        return -1;
    return s.bytesAvailable();
}

QString SystemDriveSource::homePath() const
{
    return QDir::homePath();
}

int mountIdOf(int fd)
{
    struct statx stx;
    if (fd < 0 || ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &stx) != 0
        || !(stx.stx_mask & STATX_MNT_ID))
        return -1;
    return int(stx.stx_mnt_id);
}

QStringList listFixedDrives(const DriveSource &source)
{
    const QList<DriveEntry> drives = source.mountedDrives();
    const QString homeMount = mountOf(source.homePath(), drives);
    QString homeDevice;
    for (const DriveEntry &d : drives) {
        if (QDir::cleanPath(d.rootPath) == homeMount)
            homeDevice = d.device;
    }
    QStringList roots;
    QSet<QString> devices;
    for (const DriveEntry &d : drives) {
        if (!d.ready || d.readOnly || !localFileSystems().contains(d.fileSystem))
            continue;
        // Only block devices count: loop images and snaps are not drives.
        if (!d.device.startsWith(QLatin1String("/dev/")) || d.device.startsWith(QLatin1String("/dev/loop")))
            continue;
        if (devices.contains(d.device))
            continue;   // a bind mount or a second mount of the same filesystem
        // Whichever mount of the home folder's filesystem comes first, it is written as
        // the home folder: that is where this user may write.
        const bool home = !homeDevice.isEmpty() && d.device == homeDevice;
        const QString root = withSeparator(QDir::cleanPath(home ? source.homePath() : d.rootPath));
        // The drive list of a strategy is joined with "--"; a root holding it cannot be kept.
        if (root.contains(QLatin1String("--")))
            continue;
        devices.insert(d.device);
        roots.append(root);
    }
    return roots;
}

QString systemDriveRoot(const DriveSource &source)
{
    const QList<DriveEntry> drives = source.mountedDrives();
    if (mountOf(source.homePath(), drives).isEmpty())
        return QString();
    return withSeparator(QDir::cleanPath(source.homePath()));
}
