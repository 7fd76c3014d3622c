#include "OvernightFiles.h"

#include "RecordingName.h"
#include "TreeFolder.h"

#include <QDateTime>

#include <algorithm>

#include <sys/stat.h>

namespace {

// How much of the day before's folder is read: its first kListLimit entries, names only,
// and of the recordings named there, the latest kLookLimit at most are looked at closer
// (an entry looked up, its length read). A channel's day folder holds a few thousand
// files at most (a file a minute all day, restarts and a second client besides); entries
// others put there beyond that are not read, so that a folder of any size costs a search
// of the new day no more than this. The file that runs past midnight is its writer's
// latest of the day; those looked at besides are a restart's files, another client's, or
// files without a picture (a writer killed at their start).
constexpr qint64 kListLimit = 16384;
constexpr int kLookLimit = 16;

} // namespace

namespace OvernightFiles {

QVector<File> into(const TreeFolder &dayBefore, const QDate &day)
{
    QVector<File> out;
    const QDateTime first = day.startOfDay();
    if (!dayBefore.isValid() || !first.isValid())
        return out;
    const qint64 dayStart = first.toSecsSinceEpoch();
    const qint64 dayEnd = day.addDays(1).startOfDay().toSecsSinceEpoch();
    const QString dayText = RecordingLayout::dayFolderName(day.addDays(-1));
    // Names first: only the grammar's, begun before the day's first moment (a name with
    // an offset may name any moment).
    QVector<File> named;
    for (const QString &name : dayBefore.list(TreeFolder::Kind::FilesByListing, kListLimit, nullptr)) {
        RecordingName::Parts parts;
        if (!RecordingName::read(dayText, name, &parts))
            continue;
        File f;
        f.name = name;
        f.start = parts.start.toSecsSinceEpoch();
        f.order = RecordingLayout::FileOrder{f.start, parts.number};
        if (f.start < dayStart)
            named.append(f);
    }
    std::sort(named.begin(), named.end(), [](const File &a, const File &b) { return b.order < a.order; });
    int looked = 0;
    for (File &f : named) {
        if (looked++ >= kLookLimit)
            break;
        // A regular file, as the day's search takes it: never read through a link.
        struct stat st;
        if (!dayBefore.stat(f.name, &st) || !S_ISREG(st.st_mode))
            continue;
        // A file that holds no whole picture is no recording, and tells nothing of the
        // files before it.
        const qint64 lengthUs = RecordingLayout::durationUs(dayBefore, f.name);
        if (lengthUs <= 0)
            continue;
        // A writer's files follow one another: those begun before the latest one that ends
        // with the day ended before it began. (Of two clients recording one channel into
        // one folder, the one whose file ended sooner hides the other's from here.)
        if (f.start * 1000000 + lengthUs <= dayStart * 1000000)
            break;
        // Whatever its index claims, its part ends with the new day.
        f.end = qBound(dayStart, f.start + lengthUs / 1000000, dayEnd);
        out.append(f);
    }
    return out;
}

} // namespace OvernightFiles
