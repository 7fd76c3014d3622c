#include "OvernightFiles.h"

#include "Calvane.h"
#include "R6FrameHeader.h"
#include "RecordingName.h"
#include "StoragePlayer.h"
#include "TreeFolder.h"

#include <QDateTime>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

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
// Only this user's files count towards kLookLimit: another user's entries named there
// (files, links, folders) are looked up, at most kLookUpLimit entries in all, and no more
// than kLookLimit of their files are read, so that another user's crowd of short or empty
// files named a moment before midnight costs a bounded look and hides nothing short of
// that many entries.
constexpr int kLookUpLimit = 512;

// How much of a file is read to tell whether it shows a picture of the new day: the
// frames from its last key frame before the day's first moment up to the first picture
// at or after it, at most this many bytes and frames. A file whose group there holds
// more (a camera of long groups at a high rate: the very files the held groups' budget
// has no room for) is taken to show pictures of the day, as it all but always does.
constexpr qint64 kProbeBytes = qint64(8) << 20;
constexpr int kProbeFrames = 4096;

enum class Reach {
    IntoTheDay,    // shows a picture at or after the day's first moment
    WithTheDay,    // shows none: its last picture, taken before, only lasts past it
    Unplayable,    // does not open
};

// How far the pictures of the file name in folder reach, read as the day's player reads
// it: its frames stamped from fileStart (the second its name gives) on, from the key frame
// at or before the day's first moment, dayStart. Its length alone cannot tell: the last
// picture before midnight of a file that ended with its day lasts as long as the camera's
// step to the next picture (seconds for a camera of a picture every few seconds), which
// its length counts past midnight.
Reach reachOf(const TreeFolder &folder, const QString &name, qint64 fileStart, qint64 dayStart)
{
    void *demuxer = StoragePlayer::openDemuxer(folder, name, fileStart);
    if (!demuxer)
        return Reach::Unplayable;
    Calvane_Demuxer_Seek(demuxer, static_cast<unsigned int>(dayStart));
    Reach reach = Reach::WithTheDay;
    qint64 bytes = 0;
    for (int frames = 0;; ++frames) {
        if (frames >= kProbeFrames || bytes >= kProbeBytes) {
            reach = Reach::IntoTheDay;
            break;
        }
        void *buffer = nullptr;
        int length = 0;
        if (!Calvane_Demuxer_getPacket(demuxer, &buffer, &length))
            break;
        bytes += length;
        R6FrameHeader header;
        const bool shown = r6ReadFrameHeader(buffer, length, &header) && r6IsVideoFrameType(header.uiFrameType)
                           && !r6IsDecodeOnly(header) && qint64(header.uiTimeSec) >= dayStart;
        Calvane_Demuxer_Release(buffer);
        if (shown) {
            reach = Reach::IntoTheDay;
            break;
        }
    }
    Calvane_Demuxer_Close(demuxer);
    return reach;
}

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
    const uid_t me = ::geteuid();
    int looked = 0;     // this user's files read
    int othersRead = 0; // another user's
    int lookedUp = 0;
    for (File &f : named) {
        if (looked >= kLookLimit || lookedUp++ >= kLookUpLimit)
            break;
        // A regular file, as the day's search takes it: never read through a link.
        struct stat st;
        if (!dayBefore.stat(f.name, &st) || !S_ISREG(st.st_mode))
            continue;
        const bool own = st.st_uid == me;
        if (own)
            ++looked;
        else if (othersRead++ >= kLookLimit)
            continue;
        // A file that holds no whole picture is no recording, and tells nothing of the
        // files before it.
        const qint64 lengthUs = RecordingLayout::durationUs(dayBefore, f.name);
        if (lengthUs <= 0)
            continue;
        // A writer's files follow one another: those begun before the latest one that ends
        // with the day ended before it began. Only a file of this user's says so of the
        // files before it: another user's (a copy, another client's) is of no writer of
        // ours, and a short one named a moment before midnight would hide the file that
        // runs into the day. (Of two clients of this user recording one channel into one
        // folder, the one whose file ended sooner hides the other's from here.)
        if (f.start * 1000000 + lengthUs <= dayStart * 1000000) {
            if (own)
                break;
            continue;
        }
        const Reach reach = reachOf(dayBefore, f.name, f.start, dayStart);
        if (reach == Reach::WithTheDay) {
            if (own)
                break;
            continue;
        }
        if (reach == Reach::Unplayable)
            continue;
        // Whatever its index claims, its part ends with the new day.
        f.end = qBound(dayStart, RecordingLayout::endSecond(f.start, lengthUs), dayEnd);
        out.append(f);
    }
    return out;
}

} // namespace OvernightFiles
