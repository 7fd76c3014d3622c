#include "RecordingDrives.h"

#include "ClientDb.h"
#include "DriveMarker.h"
#include "FileHandle.h"
#include "RootEntries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUuid>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace {

const QLatin1String kGroup("RecordDrive");
const QLatin1Char kFieldSeparator('\n');

// What is remembered of a noted root: its identity, and the filesystem last found
// carrying its marker in this process (invalid until then). A marker gone from that
// very filesystem is written back; anywhere else its absence makes the root absent.
struct Note
{
    RecordingDrives::Identity identity;
    DriveMarker::FileSystem carrier;
};

// The tables below and their locks are never destroyed: a look or a writer its drive held
// past quitting finds them whenever the drive answers, static destructors run or not.

// Guards the notes below, and nothing else: no drive is touched and no database asked
// while it is held, so a drive or a database that stalls holds up no other caller.
std::mutex &g_mutex = *new std::mutex;
QHash<QString, Note> &g_notes = *new QHash<QString, Note>;

// Taken around each write of a note to the database, so that the last note made is the
// last one stored. Never taken with g_mutex held.
std::mutex &g_storing = *new std::mutex;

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

bool sameNames(const RecordingDrives::Identity &a, const RecordingDrives::Identity &b)
{
    return a.mountPoint == b.mountPoint && a.device == b.device;
}

// The note on root: from memory, else from the database (read with no lock held);
// false when root was never noted.
bool noteOf(const QString &root, Note *note)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        const auto it = g_notes.constFind(root);
        if (it != g_notes.constEnd()) {
            *note = it.value();
            return true;
        }
    }
    Note stored;
    if (!decode(ClientDb::configValue(kGroup, root), &stored.identity))
        return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    // A note made meanwhile is newer than what was read.
    *note = *g_notes.insert(root, g_notes.value(root, stored));
    return true;
}

// Writes the note in memory on root to the database.
void store(const QString &root)
{
    std::lock_guard<std::mutex> storing(g_storing);
    RecordingDrives::Identity identity;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        const auto it = g_notes.constFind(root);
        if (it == g_notes.constEnd())
            return;
        identity = it->identity;
    }
    ClientDb::replaceConfig(kGroup, root, encode(identity));
}

void remember(const QString &root, const Note &note)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_notes.insert(root, note);
    }
    store(root);
}

void setCarrier(const QString &root, const DriveMarker::FileSystem &fileSystem)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto it = g_notes.find(root);
    if (it != g_notes.end())
        it->carrier = fileSystem;
}

int openFolder(const QString &root)
{
    return ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// root with its symbolic links followed (the folder's path on the mounts), or root
// cleaned when it cannot be followed.
QString resolved(const QString &root)
{
    const QString real = QFileInfo(root).canonicalFilePath();
    return real.isEmpty() ? QDir::cleanPath(root) : real;
}

// The mount among mounted whose mount point is the longest prefix of path (the last of
// equally long ones, which is the one on top), or null.
const DriveEntry *holderOf(const QString &path, const QList<DriveEntry> &mounted)
{
    const DriveEntry *holder = nullptr;
    int longest = -1;
    for (const DriveEntry &d : mounted) {
        const QString mount = QDir::cleanPath(d.rootPath);
        if ((path == mount || path.startsWith(withSeparator(mount))) && mount.size() >= longest) {
            holder = &d;
            longest = mount.size();
        }
    }
    return holder;
}

// The names a mount is known by (no marker).
RecordingDrives::Identity namesOf(const DriveEntry &d)
{
    RecordingDrives::Identity id;
    id.mountPoint = QDir::cleanPath(d.rootPath);
    id.device = d.device;
    return id;
}

// Whether the mount point is one of the mounts listed.
bool lists(const QList<DriveEntry> &mounted, const QString &mountPoint)
{
    return std::any_of(mounted.cbegin(), mounted.cend(),
                       [&](const DriveEntry &d) { return QDir::cleanPath(d.rootPath) == mountPoint; });
}

// Which mount the folder rootFd (root's, opened before) lies on, as a mount table read
// now names it: its mount point and device, or nothing (empty names) when it lies on no
// mount listed now (its disk went after the open) or root no longer leads to it (a disk
// mounted or gone between the open and now). The handle is the truth, never the path's
// prefix: a symbolic link on the way (/home -> /srv/home) leads onto another mount than
// the one the prefix names. The handle's mount id names the mount; where the kernel does
// not give it (before Linux 5.8) or the table has no ids, the mount holding the path
// (links followed) is it while its device number is the folder's, which a stale table
// naming a mount that went no longer matches.
RecordingDrives::Identity mountOfFolder(const QString &root, int rootFd)
{
    RecordingDrives::Identity none;
    if (rootFd < 0)
        return none;
    const QList<DriveEntry> table = DriveSource::instance().mountTable();
    struct stat folder;
    struct stat named;
    if (::fstat(rootFd, &folder) != 0 || ::stat(QFile::encodeName(root).constData(), &named) != 0
        || folder.st_dev != named.st_dev || folder.st_ino != named.st_ino)
        return none;
    const int mountId = mountIdOf(rootFd);
    const bool tableHasIds
        = std::any_of(table.cbegin(), table.cend(), [](const DriveEntry &d) { return d.mountId >= 0; });
    if (mountId >= 0 && tableHasIds) {
        for (auto it = table.crbegin(); it != table.crend(); ++it) {
            if (it->mountId == mountId)
                return namesOf(*it);
        }
        return none;
    }
    const DriveEntry *holder = holderOf(resolved(root), table);
    if (!holder)
        return none;
    dev_t number = holder->deviceNumber;
    if (number == 0) {
        // A table without numbers: the filesystem at the mount point says.
        struct stat mountPoint;
        if (::stat(QFile::encodeName(holder->rootPath).constData(), &mountPoint) != 0)
            return none;
        number = mountPoint.st_dev;
    }
    return folder.st_dev == number ? namesOf(*holder) : none;
}

// Whether the filesystem rootFd lies on has no id of its own beyond its device number
// (XFS, FAT and exFAT take the device's): another disk put in under the same device name
// is then the same filesystem to every look at it.
bool idIsItsDevice(int rootFd)
{
    constexpr long kXfs = 0x58465342;
    constexpr long kFat = 0x4d44;
    constexpr long kExFat = 0x2011bab0;
    struct statfs fs;
    if (::fstatfs(rootFd, &fs) != 0)
        return true;
    const long type = long(fs.f_type);
    if (type == kXfs || type == kFat || type == kExFat)
        return true;
    const DriveMarker::FileSystem own = DriveMarker::fileSystemOf(rootFd);
    return !own.valid || own.fsid == 0 || own.fsid == own.device;
}

// Whether a folder with contents stands under the marker's name in rootFd: no marker
// can be put there, and trying would write and drop a file at every look.
bool folderHoldsTheName(int rootFd)
{
    FileHandle folder(::openat(rootFd, QFile::encodeName(DriveMarker::fileName()).constData(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!folder.isOpen())
        return false;
    DIR *listing = ::fdopendir(folder.get());
    if (!listing)
        return false;
    folder.release();   // the listing owns it now
    bool holds = false;
    while (const dirent *entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            holds = true;
            break;
        }
    }
    ::closedir(listing);
    return holds;
}

// Marker writers on one filesystem take turns: two threads noting one root at once (the
// engine's tick and a step of its own, the policy dialog's Save) would each find no
// marker and each place an id of their own, and the one noted could be the one
// replaced. The turns are per filesystem (its device and its own id, as the marker
// knows a drive), never one for all: a write held by a drive that stopped answering
// holds the writers of that drive alone, not the operator's Save of a policy on another
// disk. A filesystem's turn is kept while a writer holds or waits for it, and goes with
// its last one: the table holds the filesystems being written, not every one ever
// written. The table's own lock guards the table and the counts of its turns, and no
// drive is touched while it is held; the notes' lock is never held with a writer's.
struct Turn
{
    std::mutex mutex;
    int users = 0;   // under g_writingTable
};
std::mutex &g_writingTable = *new std::mutex;
std::map<std::pair<quint64, quint64>, std::unique_ptr<Turn>> &g_writing
    = *new std::map<std::pair<quint64, quint64>, std::unique_ptr<Turn>>;

// The writers' turn on the filesystem holding the folder rootFd (a handle's filesystem
// is asked of the kernel without waiting on the drive), held for the guard's life.
class WritingTurn
{
public:
    explicit WritingTurn(int rootFd)
    {
        const DriveMarker::FileSystem fileSystem = DriveMarker::fileSystemOf(rootFd);
        m_key = fileSystem.valid ? std::make_pair(fileSystem.device, fileSystem.fsid) : std::make_pair(quint64(0), quint64(0));
        {
            std::lock_guard<std::mutex> table(g_writingTable);
            std::unique_ptr<Turn> &turn = g_writing[m_key];
            if (!turn)
                turn = std::make_unique<Turn>();
            ++turn->users;
            m_turn = turn.get();
        }
        m_turn->mutex.lock();
    }
    ~WritingTurn()
    {
        m_turn->mutex.unlock();
        std::lock_guard<std::mutex> table(g_writingTable);
        if (--m_turn->users == 0)
            g_writing.erase(m_key);
    }
    WritingTurn(const WritingTurn &) = delete;
    WritingTurn &operator=(const WritingTurn &) = delete;

private:
    std::pair<quint64, quint64> m_key;
    Turn *m_turn = nullptr;
};

// The marker in the folder rootFd, written now when there is none (a new id, in place
// of anything else under its name); empty when none can be written (a read-only disk
// or a folder this user may not write).
QString ensureMarker(int rootFd)
{
    if (rootFd < 0)
        return QString();
    // Before this user's marker goes there: on a root of its own that others may write,
    // it is theirs to read but not to replace.
    RootEntries::guard(rootFd);
    const WritingTurn turn(rootFd);
    DriveMarker::Found found = DriveMarker::readAt(rootFd);
    if (found.state == DriveMarker::State::Id)
        return found.id;
    if (folderHoldsTheName(rootFd))
        return QString();
    const QByteArray id = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    if (DriveMarker::writeAt(rootFd, id, found))
        return QString::fromLatin1(id);
    found = DriveMarker::readAt(rootFd);   // another process may have written it meanwhile
    return found.state == DriveMarker::State::Id ? found.id : QString();
}

// Puts marker back in the folder rootFd unless a marker stands there now; true when
// marker is there afterwards.
bool writeBack(int rootFd, const QString &marker)
{
    RootEntries::guard(rootFd);
    const WritingTurn turn(rootFd);
    const DriveMarker::Found found = DriveMarker::readAt(rootFd);
    if (found.state == DriveMarker::State::Id)
        return found.id == marker;
    if (folderHoldsTheName(rootFd))
        return false;
    return DriveMarker::writeAt(rootFd, marker.toLatin1(), found);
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

// Notes root as what it is now, with its marker, written through a folder the mount
// table (read after the open) shows on the mount it names. Under no lock.
void noteNow(const QString &root)
{
    Note note;
    for (int attempt = 0; attempt < 3; ++attempt) {
        FileHandle folder(openFolder(root));
        RecordingDrives::Identity id = mountOfFolder(root, folder.get());
        if (id.mountPoint.isEmpty())
            continue;
        id.marker = ensureMarker(folder.get());
        note.identity = id;
        if (!id.marker.isEmpty())
            note.carrier = DriveMarker::fileSystemOf(folder.get());
        remember(root, note);
        return;
    }
    // Never held still: a root noted before stays as it was; a new one is known by the
    // names listed now, with no marker until a later look finds its folder on them.
    if (noteOf(root, &note))
        return;
    note.identity = RecordingDrives::identityOf(resolved(root), DriveSource::instance().mountTable());
    remember(root, note);
}

// Whether root, whose folder rootFd is (-1 when it could not be opened), is on its own
// disk now; mounted is a mount table the caller read.
bool presentAt(const QString &root, const QList<DriveEntry> &mounted, int rootFd)
{
    Note noted;
    if (!noteOf(root, &noted)) {
        if (rootFd < 0 || !isDriveNow(root))
            return false;
        noteNow(root);
        return true;
    }
    if (rootFd < 0)
        return false;
    // The noted mount not listed (the disk is unplugged): absent without a look. Held by
    // another mount than the one noted (the disk's own mount is gone, and the folder lies
    // on the disk underneath): absent. What comes back at the mount point is looked at
    // afresh.
    const RecordingDrives::Identity here
        = lists(mounted, noted.identity.mountPoint) ? mountOfFolder(root, rootFd) : RecordingDrives::Identity();
    if (here.mountPoint != noted.identity.mountPoint) {
        setCarrier(root, DriveMarker::FileSystem());
        return false;
    }
    const DriveMarker::FileSystem fileSystem = DriveMarker::fileSystemOf(rootFd);

    if (noted.identity.marker.isEmpty()) {
        // Known by its names alone: present while the folder in hand lies on them, and
        // from then on known by a marker of its own.
        if (!sameNames(here, noted.identity))
            return false;
        Note note = noted;
        note.identity.marker = ensureMarker(rootFd);
        if (!note.identity.marker.isEmpty()) {
            note.carrier = fileSystem;
            remember(root, note);
        }
        return true;
    }

    const DriveMarker::Found found = DriveMarker::readAt(rootFd);
    if (found.state == DriveMarker::State::Id && found.id == noted.identity.marker) {
        setCarrier(root, fileSystem);
        if (here.device != noted.identity.device) {
            // The same disk under another name: remembered, so a restart need not look.
            Note note = noted;
            note.identity.device = here.device;
            note.carrier = fileSystem;
            remember(root, note);
        }
        return true;
    }
    // Another disk's marker, or a filesystem never found carrying this one: not the drive.
    // An id that another user may have put there in place of this one's, on the very
    // filesystem found carrying the drive's own, is no other disk's: it says who wrote it,
    // not which disk this is (whoever may write a root without the sticky bit, or owns the
    // marker, may replace it). The drive goes on as when its marker went, but the marker
    // is not written back over that id.
    const bool otherId = found.state == DriveMarker::State::Id;
    if ((otherId && !found.othersMayReplace) || fileSystem != noted.carrier) {
        setCarrier(root, DriveMarker::FileSystem());
        return false;
    }
    // The marker went (or something else, or another user's id, took its name) on the
    // filesystem it was found on. Where that filesystem's id is merely its device number,
    // another disk put in under the same name looks the same: it is not taken for the
    // drive by a marker written here unasked, only by the operator's choice.
    if (idIsItsDevice(rootFd))
        return false;
    // The disk is still the drive while the folder in hand is seen on the mount and
    // device it was found carrying the marker on (another device name is another disk
    // unless its marker says otherwise), and gets its marker back where none stands, so
    // that it is known again after a restart. Where it cannot be written now, the next
    // look tries again.
    if (!sameNames(here, noted.identity)) {
        setCarrier(root, DriveMarker::FileSystem());
        return false;
    }
    if (!otherId)
        writeBack(rootFd, noted.identity.marker);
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
    const DriveEntry *holder = holderOf(QDir::cleanPath(root), mounted);
    return holder ? namesOf(*holder) : Identity();
}

void choose(const QStringList &roots, const QStringList &keep)
{
    const QList<DriveEntry> mounted = DriveSource::instance().mountTable();
    for (const QString &root : roots) {
        if (root.isEmpty() || keep.contains(root))
            continue;
        const QString path = resolved(root);
        Note noted;
        // A mount point noted whose disk is not mounted now is left as it was noted, as
        // a kept drive is: its folder lies on the disk underneath, and noting that disk
        // would make the drive's own disk a stranger once it is back. Any other root is
        // noted as what holds it now. A root named through a link is the folder it
        // leads to.
        if (noteOf(root, &noted) && noted.identity.mountPoint == path && !lists(mounted, path))
            continue;
        noteNow(root);
    }
}

void noteUnknown(const QStringList &roots)
{
    for (const QString &root : roots) {
        Note noted;
        if (root.isEmpty() || noteOf(root, &noted) || !isDriveNow(root))
            continue;
        noteNow(root);
    }
}

bool isPresent(const QString &root, const QList<DriveEntry> &mounted)
{
    if (root.isEmpty())
        return false;
    FileHandle folder(openFolder(root));
    return presentAt(root, mounted, folder.get());
}

bool isPresent(const QString &root)
{
    return isPresent(root, DriveSource::instance().mountTable());
}

bool isOnAnotherMount(const QString &root)
{
    Note noted;
    if (root.isEmpty() || !noteOf(root, &noted))
        return false;
    if (noted.identity.mountPoint == resolved(root)
        || !lists(DriveSource::instance().mountTable(), noted.identity.mountPoint))
        return false;
    FileHandle folder(openFolder(root));
    const Identity here = mountOfFolder(root, folder.get());
    return !here.mountPoint.isEmpty() && here.mountPoint != noted.identity.mountPoint;
}

int openRoot(const QString &root)
{
    if (root.isEmpty())
        return -1;
    // The folder is opened first and checked through the handle: a disk that went
    // between the check and the open would leave a handle on the folder underneath.
    FileHandle folder(openFolder(root));
    if (!folder.isOpen() || !presentAt(root, DriveSource::instance().mountTable(), folder.get()))
        return -1;
    return folder.release();
}

DriveMarker::FileSystem fileSystemOf(const QString &root)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto it = g_notes.constFind(root);
    return it == g_notes.constEnd() ? DriveMarker::FileSystem() : it->carrier;
}

int markerTurnsKept()
{
    std::lock_guard<std::mutex> table(g_writingTable);
    return int(g_writing.size());
}

void forgetCached()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_notes.clear();
}

} // namespace RecordingDrives
