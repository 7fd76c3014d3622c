#include "DiskCleanup.h"

#include "Calvane.h"
#include "Clock.h"
#include "OpenRecordings.h"
#include "RecordingLayout.h"
#include "TreeFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <functional>

#include <sys/stat.h>

namespace {

// The records folder of root, reached through root's handle: root itself may be a link
// the operator chose, nothing below it is followed.
TreeFolder recordsOf(const QString &root)
{
    return TreeFolder::openRoot(root).openChild(RecordingLayout::recordsFolderName());
}

QDateTime modifiedOf(const struct stat &st)
{
    return QDateTime::fromSecsSinceEpoch(qint64(st.st_mtim.tv_sec));
}

// A recording the clean-up found, by the names that lead to it from the records folder,
// and the file it found there.
struct Found
{
    StorageFileEntry entry;
    QString device;
    QString day;
    QString name;
    struct stat identity;
};

// Whether the file name of the day folder is known to hold no whole picture, read from
// the entry inside the folder's handle (never through a link): one that cannot be read
// or followed may hold pictures the reader does not find. identity is what the name
// named when it was read.
bool holdsNoPicture(const TreeFolder &day, const QString &name, struct stat *identity)
{
    return day.stat(name, identity) && S_ISREG(identity->st_mode)
           && Calvane_FileHoldsPicture(QFile::encodeName(day.handlePathOf(name)).constData()) == 0;
}

// Whether an empty day folder may go. A writer makes the day folder of its new file, then
// the file inside it, and between the two the folder is empty: removed then, the file
// cannot be made and the pictures of that moment are lost. A writer names a file no
// earlier than today's midnight by its clock (a clock set back names it later), so the
// folders it makes and will write are dated today or later; one dated yesterday is still
// made by a writer whose midnight came a moment after the clean-up's. Only a day folder
// dated before yesterday by the clean-up's clock goes: an empty folder of the last two
// days (or of a day ahead) stays until it is that old. A folder of another name than a
// date is none the writer makes, and goes as before.
bool mayRemoveEmptyDay(const QString &dayName, const QDate &today)
{
    const QDate date = QDate::fromString(dayName, QStringLiteral("yyyyMMdd"));
    return !date.isValid() || date < today.addDays(-1);
}

} // namespace

namespace DiskCleanup {

qint64 freeRoot(const QString &root, qint64 target)
{
    // The tree is walked through folder handles, each folder opened inside the one
    // before it, never through a link nor onto another disk, and a file is removed
    // through the handle of the folder it was listed in: the folders below a shared root
    // are writable by other users, who may swap a folder for a link at any moment, and a
    // path looked up again could lead anywhere this user may delete. Only recordings
    // are taken (RecordingLayout's grammar), whatever else other users put there.
    const TreeFolder records = recordsOf(root);
    if (!records.isValid())
        return 0;

    const QDate today = orvex::Clock::instance().now().date();
    QVector<Found> found;
    for (const QString &deviceName : records.list(TreeFolder::Kind::Folders)) {
        const TreeFolder device = records.openChild(deviceName);
        for (const QString &dayName : device.list(TreeFolder::Kind::Folders)) {
            const TreeFolder day = device.openChild(dayName);
            if (!day.isValid())
                continue;
            const QVector<RecordingLayout::DayRecording> files = RecordingLayout::recordingsIn(day, dayName);
            if (files.isEmpty()) {
                if (mayRemoveEmptyDay(dayName, today))
                    device.removeFolder(dayName);   // fails harmlessly when it holds anything
                continue;
            }
            for (const RecordingLayout::DayRecording &r : files) {
                Found f;
                f.entry.time = RecordingLayout::recordedAt(dayName, r.name, modifiedOf(r.identity));
                f.entry.start = r.order.start;
                f.entry.sequence = r.order.sequence;
                f.entry.size = qint64(r.identity.st_size);
                f.entry.filePath = day.pathOf(r.name);
                f.device = deviceName;
                f.day = dayName;
                f.name = r.name;
                f.identity = r.identity;
                found.append(f);
            }
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const Found &a, const Found &b) { return a.entry < b.entry; });

    // Day folders are opened again as their files come up (a drive may hold more of them
    // than a process may keep open), through the same handles from the records folder.
    qint64 freed = 0;
    QString openDevice, openDay;
    TreeFolder day;
    for (const Found &f : qAsConst(found)) {
        if (freed > target)
            break;
        if (f.device != openDevice || f.day != openDay || !day.isValid()) {
            day = records.openChild(f.device).openChild(f.day);
            openDevice = f.device;
            openDay = f.day;
        }
        // Only the file listed and counted: another one put under its name since stays.
        if (OpenRecordings::removeUnlessHeld(day, f.name, &f.identity))
            freed += f.entry.size;
    }
    return freed;
}

int removeStranded(const QString &root)
{
    const TreeFolder records = recordsOf(root);
    if (!records.isValid())
        return 0;
    int removed = 0;
    for (const QString &deviceName : records.list(TreeFolder::Kind::Folders)) {
        const TreeFolder device = records.openChild(deviceName);
        // Only the last file of a channel is cut short by a crash, and it lies in the
        // newest day folder: the one that sorts last and holds a recording that was not
        // passed over.
        QStringList days = device.list(TreeFolder::Kind::Folders);
        std::sort(days.begin(), days.end(), std::greater<QString>());
        for (const QString &dayName : qAsConst(days)) {
            const TreeFolder day = device.openChild(dayName);
            if (!day.isValid())
                continue;
            bool isRecordingDay = false;
            for (const RecordingLayout::DayRecording &r : RecordingLayout::recordingsIn(day, dayName)) {
                if (!RecordingLayout::isPassedOver(r.start, modifiedOf(r.identity)))
                    isRecordingDay = true;
                // Only a file known to hold no picture goes, and only the file read: it
                // is read and removed through its folder's handle.
                struct stat looked;
                if (holdsNoPicture(day, r.name, &looked) && OpenRecordings::removeUnlessHeld(day, r.name, &looked))
                    ++removed;
            }
            if (isRecordingDay)
                break;
        }
    }
    return removed;
}

} // namespace DiskCleanup
