#include "RecordingDrives.h"

#include "ClientDb.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QUuid>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

namespace {

const QString kGroup = QStringLiteral("RecordDrive");
const QLatin1Char kFieldSeparator('\n');

std::mutex g_mutex;
QHash<QString, RecordingDrives::Identity> g_known;
// The filesystem (mount point and device) each root's marker was last read on: while
// the mount table shows the same, the marker is not read again.
QHash<QString, RecordingDrives::Identity> g_verified;

QString withSeparator(const QString &path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// "mount point \n device", followed by "\n marker" once the root has one.
QString encode(const RecordingDrives::Identity &id)
{
    QString text = id.mountPoint + kFieldSeparator + id.device;
    if (!id.marker.isEmpty())
        text += kFieldSeparator + id.marker;
    return text;
}

bool decode(const QString &text, RecordingDrives::Identity *id)
{
    const QStringList fields = text.split(kFieldSeparator);
    if (fields.size() < 2)
        return false;
    id->mountPoint = fields.at(0);
    id->device = fields.at(1);
    id->marker = fields.value(2);
    return true;
}

void store(const QString &root, const RecordingDrives::Identity &id)
{
    ClientDb::replaceConfig(kGroup, root, encode(id));
}

// The noted identity of root: from memory, else from the database; false when it was
// never noted. Under g_mutex.
bool lookUp(const QString &root, RecordingDrives::Identity *id)
{
    const auto it = g_known.constFind(root);
    if (it != g_known.constEnd()) {
        *id = it.value();
        return true;
    }
    if (!decode(ClientDb::configValue(kGroup, root), id))
        return false;
    g_known.insert(root, *id);
    return true;
}

QByteArray markerPath(const QString &root)
{
    return QFile::encodeName(withSeparator(root) + RecordingDrives::markerFileName());
}

// The id in the marker in the folder rootFd (or at root when rootFd is AT_FDCWD), or an
// empty string. A link is not followed: a marker must be the root's own.
QString readMarker(const QString &root, int rootFd = AT_FDCWD)
{
    const QByteArray path = rootFd == AT_FDCWD ? markerPath(root) : QFile::encodeName(RecordingDrives::markerFileName());
    const int fd = ::openat(rootFd, path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return QString();
    char buffer[128];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0)
        return QString();
    return QString::fromLatin1(buffer, int(n)).trimmed();
}

// The marker at root, written now when it has none; empty when none can be written
// (a read-only disk or a folder this user may not write).
QString ensureMarker(const QString &root)
{
    const QString existing = readMarker(root);
    if (!existing.isEmpty())
        return existing;
    const QByteArray id = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    const int fd = ::open(markerPath(root).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return readMarker(root);   // another process may have written it meanwhile
    const bool written = ::write(fd, id.constData(), size_t(id.size())) == id.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        ::unlink(markerPath(root).constData());
        return QString();
    }
    return QString::fromLatin1(id);
}

// Whether a root never noted is a drive now: one of the listed drives or the home
// folder. Anything else (an empty mount-point folder) is a disk that is not there.
bool isDriveNow(const QString &root)
{
    const DriveSource &source = DriveSource::instance();
    if (withSeparator(QDir::cleanPath(source.homePath())) == root)
        return true;
    // The cheap mount table first: a folder no filesystem is mounted on is no drive,
    // and the full listing (which asks every filesystem) is not needed twice a second
    // for a disk that stays unplugged.
    const QString clean = QDir::cleanPath(root);
    const QList<DriveEntry> table = source.mountTable();
    const bool mounted = std::any_of(table.cbegin(), table.cend(),
                                     [&](const DriveEntry &d) { return QDir::cleanPath(d.rootPath) == clean; });
    return mounted && listFixedDrives(source).contains(root);
}

// Notes root as what it is now, with its marker. The mount table is read afresh: one
// read before a disk was mounted would note the disk below it. Under g_mutex.
void noteNow(const QString &root)
{
    const QList<DriveEntry> mounted = DriveSource::instance().mountTable();
    RecordingDrives::Identity id = RecordingDrives::identityOf(root, mounted);
    id.marker = ensureMarker(root);
    g_known.insert(root, id);
    g_verified.insert(root, RecordingDrives::identityOf(root, mounted));
    store(root, id);
}

bool sameFileSystem(const RecordingDrives::Identity &a, const RecordingDrives::Identity &b)
{
    return a.mountPoint == b.mountPoint && a.device == b.device;
}

} // namespace

namespace RecordingDrives {

QString markerFileName()
{
    return QStringLiteral(".orvex-drive-id");
}

Identity identityOf(const QString &root, const QList<DriveEntry> &mounted)
{
    Identity best;
    const QString clean = QDir::cleanPath(root);
    for (const DriveEntry &d : mounted) {
        const QString mount = QDir::cleanPath(d.rootPath);
        const QString prefix = withSeparator(mount);
        const bool holds = clean == mount || clean.startsWith(prefix);
        // The last of equally long mounts is the one on top.
        if (holds && mount.size() >= best.mountPoint.size()) {
            best.mountPoint = mount;
            best.device = d.device;
        }
    }
    return best;
}

void choose(const QStringList &roots, const QStringList &keep)
{
    const QList<DriveEntry> mounted = DriveSource::instance().mountTable();
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const QString &root : roots) {
        if (root.isEmpty() || keep.contains(root))
            continue;
        Identity noted;
        if (lookUp(root, &noted)) {
            Identity now = identityOf(root, mounted);
            now.marker = readMarker(root);
            if (now == noted && !now.marker.isEmpty())
                continue;
        }
        noteNow(root);
    }
}

void noteUnknown(const QStringList &roots)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const QString &root : roots) {
        Identity noted;
        if (root.isEmpty() || lookUp(root, &noted) || !isDriveNow(root))
            continue;
        noteNow(root);
    }
}

bool isPresent(const QString &root, const QList<DriveEntry> &mounted)
{
    if (root.isEmpty())
        return false;
    const Identity now = identityOf(root, mounted);
    std::lock_guard<std::mutex> lock(g_mutex);
    Identity noted;
    if (!lookUp(root, &noted)) {
        if (!isDriveNow(root))
            return false;
        noteNow(root);
        return true;
    }
    if (noted.marker.isEmpty()) {
        // Known by its names alone: present while they are the same, and from then on
        // known by a marker of its own.
        if (!sameFileSystem(noted, now))
            return false;
        const auto tried = g_verified.constFind(root);
        if (tried != g_verified.constEnd() && sameFileSystem(tried.value(), now))
            return true;   // a marker could not be written there: not tried at every tick
        g_verified.insert(root, now);
        const QString marker = ensureMarker(root);
        if (!marker.isEmpty()) {
            noted.marker = marker;
            g_known.insert(root, noted);
            store(root, noted);
        }
        return true;
    }
    // Held by another mount than the one noted (the disk's own mount is gone, and the
    // folder lies on the disk underneath): absent without a look.
    if (now.mountPoint != noted.mountPoint)
        return false;
    const auto verified = g_verified.constFind(root);
    if (verified != g_verified.constEnd() && sameFileSystem(verified.value(), now))
        return true;
    if (readMarker(root) != noted.marker) {
        g_verified.remove(root);
        return false;
    }
    g_verified.insert(root, now);
    if (noted.device != now.device) {
        // The same disk under another name: remembered, so a restart need not look.
        noted.device = now.device;
        g_known.insert(root, noted);
        store(root, noted);
    }
    return true;
}

bool isPresent(const QString &root)
{
    return isPresent(root, DriveSource::instance().mountTable());
}

int openRoot(const QString &root)
{
    const int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (isPresent(root)) {
        Identity noted;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            lookUp(root, &noted);
        }
        if (noted.marker.isEmpty() || readMarker(root, fd) == noted.marker)
            return fd;
    }
    ::close(fd);
    return -1;
}

void forgetCached()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_known.clear();
    g_verified.clear();
}

} // namespace RecordingDrives
