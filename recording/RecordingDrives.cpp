#include "RecordingDrives.h"

#include "ClientDb.h"
#include "DriveMarker.h"
#include "FileHandle.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QUuid>

#include <fcntl.h>

#include <algorithm>
#include <mutex>

namespace {

const QString kGroup = QStringLiteral("RecordDrive");
const QLatin1Char kFieldSeparator('\n');

// Guards the notes below. Nothing that touches a drive is done while it is held: a
// drive that stalls must not hold up every other caller of the engine.
std::mutex g_mutex;
QHash<QString, RecordingDrives::Identity> g_known;

// Where each root's marker was last found to be its own: the mount as the table listed
// it, the filesystem the root's folder lay on, and the marker's folder entry. While all
// of them stay the same the marker is not read again. A mount table that shows the
// mount gone or under another device drops it at once, and so does another filesystem
// or a changed marker: a disk put in the drive's place under the same names is read
// afresh, never taken on trust.
struct Verified
{
    QString mountPoint;
    QString device;
    DriveMarker::FileSystem fileSystem;
    DriveMarker::Stamp stamp;
};
QHash<QString, Verified> g_verified;
// Counts dropped verifications: one found while another thread dropped one is not kept.
quint64 g_drops = 0;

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

bool sameFileSystem(const RecordingDrives::Identity &a, const RecordingDrives::Identity &b)
{
    return a.mountPoint == b.mountPoint && a.device == b.device;
}

// What is known of a root at one moment.
struct Noted
{
    bool known = false;
    RecordingDrives::Identity identity;
    bool verified = false;
    Verified verification;
    quint64 drops = 0;
};

// The root's notes, its verification dropped first when the mount table (now) no
// longer shows the mount it was made on.
Noted lookAt(const QString &root, const RecordingDrives::Identity &now)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Noted noted;
    noted.known = lookUp(root, &noted.identity);
    const auto it = g_verified.find(root);
    if (it != g_verified.end()) {
        if (it->mountPoint == now.mountPoint && it->device == now.device) {
            noted.verified = true;
            noted.verification = it.value();
        } else {
            g_verified.erase(it);
            ++g_drops;
        }
    }
    noted.drops = g_drops;
    return noted;
}

void dropVerified(const QString &root)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_verified.remove(root);
    ++g_drops;
}

// Under g_mutex.
void keepVerifiedLocked(const QString &root, const RecordingDrives::Identity &now, int rootFd, quint64 drops)
{
    if (g_drops != drops)
        return;   // dropped meanwhile: the next look reads the marker again
    g_verified.insert(root, Verified{now.mountPoint, now.device, DriveMarker::fileSystemOf(rootFd),
                                     DriveMarker::stampAt(rootFd)});
}

int openFolder(const QString &root)
{
    return ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The marker in the folder rootFd, written now when there is none (a new id, in place
// of anything else under its name); empty when none can be written (a read-only disk
// or a folder this user may not write).
QString ensureMarker(int rootFd)
{
    if (rootFd < 0)
        return QString();
    // Two threads noting one root at once (the engine's tick and a step of its own, the
    // policy dialog's Save) would each find no marker and each place an id of their
    // own, and the one noted could be the one replaced. Only threads about to write a
    // marker take this; the notes' lock is never held here.
    static std::mutex writing;
    std::lock_guard<std::mutex> lock(writing);
    DriveMarker::Found found = DriveMarker::readAt(rootFd);
    if (found.state == DriveMarker::State::Id)
        return found.id;
    const QByteArray id = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    if (DriveMarker::writeAt(rootFd, id, found))
        return QString::fromLatin1(id);
    found = DriveMarker::readAt(rootFd);   // another process may have written it meanwhile
    return found.state == DriveMarker::State::Id ? found.id : QString();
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

// Notes root as what it is now, with its marker. The mount table is read afresh, and
// the folder opened while the table shows the same mount before and after: a folder
// opened before its disk was mounted lies on the disk below, and a marker written there
// would leave the drive's own disk a stranger for good. Under no lock.
void noteNow(const QString &root, quint64 drops)
{
    const DriveSource &source = DriveSource::instance();
    RecordingDrives::Identity id;
    FileHandle folder;
    for (int attempt = 0; attempt < 3; ++attempt) {
        id = RecordingDrives::identityOf(root, source.mountTable());
        folder.reset(openFolder(root));
        if (sameFileSystem(id, RecordingDrives::identityOf(root, source.mountTable())))
            break;
        folder.reset();
    }
    const RecordingDrives::Identity mount = id;
    id.marker = ensureMarker(folder.get());
    std::lock_guard<std::mutex> lock(g_mutex);
    g_known.insert(root, id);
    if (folder.isOpen())
        keepVerifiedLocked(root, mount, folder.get(), drops);
    store(root, id);
}

// Whether root, whose folder rootFd is (-1 when it could not be opened), is on its own
// disk now, the mount table showing now for it.
bool presentAt(const QString &root, const RecordingDrives::Identity &now, int rootFd)
{
    const Noted noted = lookAt(root, now);
    if (!noted.known) {
        if (rootFd < 0 || !isDriveNow(root))
            return false;
        noteNow(root, noted.drops);
        return true;
    }
    if (rootFd < 0)
        return false;
    const bool sameAsVerified = noted.verified && noted.verification.fileSystem == DriveMarker::fileSystemOf(rootFd);
    const bool unchanged = sameAsVerified && noted.verification.stamp == DriveMarker::stampAt(rootFd);

    if (noted.identity.marker.isEmpty()) {
        // Known by its names alone: present while they are the same, and from then on
        // known by a marker of its own.
        if (!sameFileSystem(noted.identity, now))
            return false;
        if (unchanged)
            return true;   // a marker could not be written there: not tried at every tick
        const QString marker = ensureMarker(rootFd);
        std::lock_guard<std::mutex> lock(g_mutex);
        keepVerifiedLocked(root, now, rootFd, noted.drops);
        if (!marker.isEmpty()) {
            RecordingDrives::Identity identity = noted.identity;
            identity.marker = marker;
            g_known.insert(root, identity);
            store(root, identity);
        }
        return true;
    }
    // Held by another mount than the one noted (the disk's own mount is gone, and the
    // folder lies on the disk underneath): absent without a look.
    if (now.mountPoint != noted.identity.mountPoint)
        return false;
    if (unchanged)
        return true;
    const DriveMarker::Found found = DriveMarker::readAt(rootFd);
    if (found.state == DriveMarker::State::Id && found.id == noted.identity.marker) {
        std::lock_guard<std::mutex> lock(g_mutex);
        keepVerifiedLocked(root, now, rootFd, noted.drops);
        RecordingDrives::Identity identity;
        if (lookUp(root, &identity) && identity.device != now.device) {
            // The same disk under another name: remembered, so a restart need not look.
            identity.device = now.device;
            g_known.insert(root, identity);
            store(root, identity);
        }
        return true;
    }
    // Another disk's marker, or a filesystem never found carrying this one: not the drive.
    if (found.state == DriveMarker::State::Id || !sameAsVerified) {
        dropVerified(root);
        return false;
    }
    // The marker went (or something else took its name) on the very filesystem it was
    // found on: the disk is still the drive, and gets its marker back, so that it is
    // known again after a restart.
    DriveMarker::writeAt(rootFd, noted.identity.marker.toLatin1(), found);
    std::lock_guard<std::mutex> lock(g_mutex);
    keepVerifiedLocked(root, now, rootFd, noted.drops);
    return true;
}

} // namespace

namespace RecordingDrives {

QString markerFileName()
{
    return DriveMarker::fileName();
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
    for (const QString &root : roots) {
        if (root.isEmpty() || keep.contains(root))
            continue;
        const Identity now = identityOf(root, mounted);
        const Noted noted = lookAt(root, now);
        // A drive whose disk is not mounted now is left as it was noted, as a kept one
        // is: its folder lies on the disk underneath, and noting that disk would make
        // the drive's own disk a stranger once it is back.
        if (noted.known && now.mountPoint != noted.identity.mountPoint && QDir::cleanPath(root) != now.mountPoint)
            continue;
        FileHandle folder(openFolder(root));
        if (noted.known && folder.isOpen() && sameFileSystem(noted.identity, now) && !noted.identity.marker.isEmpty()) {
            const DriveMarker::Found found = DriveMarker::readAt(folder.get());
            if (found.state == DriveMarker::State::Id && found.id == noted.identity.marker) {
                std::lock_guard<std::mutex> lock(g_mutex);
                keepVerifiedLocked(root, now, folder.get(), noted.drops);
                continue;
            }
        }
        noteNow(root, noted.drops);
    }
}

void noteUnknown(const QStringList &roots)
{
    for (const QString &root : roots) {
        quint64 drops = 0;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            Identity noted;
            if (root.isEmpty() || lookUp(root, &noted))
                continue;
            drops = g_drops;
        }
        if (!isDriveNow(root))
            continue;
        noteNow(root, drops);
    }
}

bool isPresent(const QString &root, const QList<DriveEntry> &mounted)
{
    if (root.isEmpty())
        return false;
    FileHandle folder(openFolder(root));
    return presentAt(root, identityOf(root, mounted), folder.get());
}

bool isPresent(const QString &root)
{
    return isPresent(root, DriveSource::instance().mountTable());
}

int openRoot(const QString &root)
{
    if (root.isEmpty())
        return -1;
    // The folder is opened first and checked through the handle: a disk that went
    // between the check and the open would leave a handle on the folder underneath.
    FileHandle folder(openFolder(root));
    if (!folder.isOpen() || !presentAt(root, identityOf(root, DriveSource::instance().mountTable()), folder.get()))
        return -1;
    return folder.release();
}

void forgetCached()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_known.clear();
    g_verified.clear();
    ++g_drops;
}

} // namespace RecordingDrives
