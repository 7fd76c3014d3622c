#include "RecordingDrives.h"

#include "ClientDb.h"

#include <QDir>
#include <QHash>

#include <mutex>

namespace {

const QString kGroup = QStringLiteral("RecordDrive");
const QLatin1Char kFieldSeparator('\n');

std::mutex g_mutex;
QHash<QString, RecordingDrives::Identity> g_known;

QString encode(const RecordingDrives::Identity &id)
{
    return id.mountPoint + kFieldSeparator + id.device;
}

bool decode(const QString &text, RecordingDrives::Identity *id)
{
    const int at = text.indexOf(kFieldSeparator);
    if (at < 0)
        return false;
    id->mountPoint = text.left(at);
    id->device = text.mid(at + 1);
    return true;
}

void store(const QString &root, const RecordingDrives::Identity &id)
{
    ClientDb::deleteConfig(kGroup, root);
    ClientDb::insertConfig(kGroup, root, encode(id));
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

} // namespace

namespace RecordingDrives {

Identity identityOf(const QString &root, const QList<DriveEntry> &mounted)
{
    Identity best;
    const QString clean = QDir::cleanPath(root);
    for (const DriveEntry &d : mounted) {
        const QString mount = QDir::cleanPath(d.rootPath);
        const QString prefix = mount.endsWith(QLatin1Char('/')) ? mount : mount + QLatin1Char('/');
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
        const Identity id = identityOf(root, mounted);
        Identity noted;
        if (lookUp(root, &noted) && noted == id)
            continue;
        g_known.insert(root, id);
        store(root, id);
    }
}

void noteUnknown(const QStringList &roots)
{
    const QList<DriveEntry> mounted = DriveSource::instance().mountTable();
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const QString &root : roots) {
        Identity noted;
        if (root.isEmpty() || lookUp(root, &noted))
            continue;
        const Identity id = identityOf(root, mounted);
        g_known.insert(root, id);
        store(root, id);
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
        g_known.insert(root, now);
        store(root, now);
        return true;
    }
    return noted == now;
}

bool isPresent(const QString &root)
{
    return isPresent(root, DriveSource::instance().mountTable());
}

} // namespace RecordingDrives
