#include "DiskCleanup.h"

#include "DriveFolders.h"
#include "OpenRecordings.h"
#include "RecordingLayout.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QVector>
#include <QtEndian>

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DiskCleanup {

qint64 freeRoot(const QString &root, qint64 target)
{
    const QDir records(RecordingLayout::recordsFolder(root));
    if (!records.exists())
        return 0;
    // What search and playback list, the clean-up frees: the drive's own folders, never
    // one reached through a link, which would free room on another disk.

    QList<StorageFileEntry> entries;
    const QDir::Filters folders = QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks;
    for (const QFileInfo &deviceFolder : records.entryInfoList(folders)) {
        const QDir device(deviceFolder.absoluteFilePath());
        for (const QFileInfo &dayFolder : device.entryInfoList(folders)) {
            if (!DriveFolders::isOwnFolder(root, dayFolder.absoluteFilePath()))
                continue;
            const QDir day(dayFolder.absoluteFilePath());
            const QFileInfoList files = day.entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden);
            if (files.isEmpty()) {
                device.rmdir(dayFolder.fileName());   // fails harmlessly when it holds anything
                continue;
            }
            for (const QFileInfo &file : files)
                entries.append(makeStorageFileEntry(dayFolder.fileName(), file.absoluteFilePath()));
        }
    }
    std::stable_sort(entries.begin(), entries.end());

    qint64 freed = 0;
    for (const StorageFileEntry &entry : qAsConst(entries)) {
        if (freed > target)
            break;
        if (OpenRecordings::removeUnlessHeld(entry.filePath))
            freed += entry.size;
    }
    return freed;
}

namespace {

enum class Content { Media, NoMedia, Unknown };

// A movie fragment's index is a few kilobytes; one far larger is not read.
constexpr quint64 kMaxFragmentIndexBytes = 4 * 1024 * 1024;

// Big-endian reads inside one box's bytes, bounds checked.
class BoxBytes
{
public:
    BoxBytes(const QByteArray &bytes, int from, int to) : m_bytes(bytes), m_at(from), m_end(to) {}
    bool has(int n) const { return n >= 0 && m_end - m_at >= n; }
    bool skip(int n)
    {
        if (!has(n))
            return false;
        m_at += n;
        return true;
    }
    bool u32(quint32 *value)
    {
        if (!has(4))
            return false;
        *value = qFromBigEndian<quint32>(m_bytes.constData() + m_at);
        m_at += 4;
        return true;
    }
    bool u64(quint64 *value)
    {
        if (!has(8))
            return false;
        *value = qFromBigEndian<quint64>(m_bytes.constData() + m_at);
        m_at += 8;
        return true;
    }
    // The next child box: its type and the bounds of its content; false at the end or
    // where the box does not fit.
    bool child(QByteArray *type, int *contentFrom, int *contentTo)
    {
        quint32 size = 0;
        if (!has(8) || !u32(&size) || size < 8 || quint64(size) - 4 > quint64(m_end - m_at))
            return false;
        *type = m_bytes.mid(m_at, 4);
        *contentFrom = m_at + 4;
        *contentTo = m_at + int(size) - 4;
        m_at = *contentTo;
        return true;
    }

private:
    const QByteArray &m_bytes;
    int m_at;
    int m_end;
};

// Where the first sample of a run of samples lies in the file.
struct SampleSpan
{
    quint64 offset = 0;
    quint64 size = 0;
};

// The first sample of every run of a movie fragment, from its index (the box moof,
// read whole from the file offset moofAt). False when the index does not read as one or
// does not tell a sample's size.
bool firstSamplesOf(const QByteArray &moof, quint64 moofAt, QVector<SampleSpan> *spans)
{
    BoxBytes boxes(moof, 8, moof.size());
    QByteArray type;
    int from = 0, to = 0;
    quint64 previousEnd = moofAt;
    bool firstTrack = true;
    while (boxes.child(&type, &from, &to)) {
        if (type != "traf")
            continue;
        BoxBytes track(moof, from, to);
        quint64 base = 0;
        quint64 defaultSize = 0;
        bool hasDefaultSize = false;
        bool hasHeader = false;
        quint64 next = 0;   // where a run without an offset of its own begins
        while (track.child(&type, &from, &to)) {
            BoxBytes box(moof, from, to);
            quint32 flags = 0;
            if (type == "tfhd") {
                quint32 trackId = 0;
                if (!box.u32(&flags) || !box.u32(&trackId))
                    return false;
                flags &= 0xffffff;
                base = firstTrack || (flags & 0x020000) ? moofAt : previousEnd;
                if ((flags & 0x01) && !box.u64(&base))
                    return false;
                if (((flags & 0x02) && !box.skip(4)) || ((flags & 0x08) && !box.skip(4)))
                    return false;
                if (flags & 0x10) {
                    quint32 size = 0;
                    if (!box.u32(&size))
                        return false;
                    defaultSize = size;
                    hasDefaultSize = true;
                }
                hasHeader = true;
                next = base;
            } else if (type == "trun" && hasHeader) {
                quint32 count = 0;
                if (!box.u32(&flags) || !box.u32(&count))
                    return false;
                flags &= 0xffffff;
                quint64 at = next;
                if (flags & 0x01) {
                    quint32 offset = 0;
                    if (!box.u32(&offset))
                        return false;
                    at = base + quint64(qint64(qint32(offset)));
                }
                if ((flags & 0x04) && !box.skip(4))
                    return false;
                quint64 runBytes = 0;
                for (quint32 i = 0; i < count; ++i) {
                    if ((flags & 0x100) && !box.skip(4))
                        return false;
                    quint64 size = defaultSize;
                    if (flags & 0x200) {
                        quint32 own = 0;
                        if (!box.u32(&own))
                            return false;
                        size = own;
                    } else if (!hasDefaultSize) {
                        return false;
                    }
                    if (((flags & 0x400) && !box.skip(4)) || ((flags & 0x800) && !box.skip(4)))
                        return false;
                    if (i == 0)
                        spans->append(SampleSpan{at, size});
                    runBytes += size;
                }
                next = at + runBytes;
                previousEnd = next;
            }
        }
        firstTrack = false;
    }
    return true;
}

// What a recording holds, from its top-level boxes: media as soon as a whole picture
// (or piece of sound) lies in the file. A finished file holds one media data box with
// bytes in it, spanning all its fragments; a file being written holds one after every
// fragment index, which may be cut off inside by a crash, and still holds the samples
// written before the cut whole; a file cut off before its first fragment holds at most
// its file type and movie header. The file is opened without following a link and
// without waiting on something that is not a file.
Content contentOf(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Content::Unknown;
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return Content::Unknown;
    const quint64 size = static_cast<quint64>(st.st_size);
    QVector<SampleSpan> fragment;   // the first samples the last fragment index lists
    quint64 at = 0;
    while (size - at >= 8) {
        uchar header[16];
        if (::pread(fd, header, 8, static_cast<off_t>(at)) != 8)
            return Content::Unknown;
        quint64 boxSize = qFromBigEndian<quint32>(header);
        quint64 headerSize = 8;
        if (boxSize == 1) {
            if (size - at < 16)
                break;
            if (::pread(fd, header + 8, 8, static_cast<off_t>(at + 8)) != 8)
                return Content::Unknown;
            boxSize = qFromBigEndian<quint64>(header + 8);
            headerSize = 16;
        } else if (boxSize == 0) {
            boxSize = size - at;   // up to the end of the file
        }
        if (boxSize < headerSize)
            break;
        const bool whole = boxSize <= size - at;
        if (std::memcmp(header + 4, "mdat", 4) == 0) {
            if (whole && boxSize > headerSize)
                return Content::Media;
            // Cut off inside: the samples that lie before the cut are whole.
            const quint64 dataFrom = at + headerSize;
            const quint64 dataTo = whole ? at + boxSize : size;
            for (const SampleSpan &sample : qAsConst(fragment)) {
                if (sample.size > 0 && sample.offset >= dataFrom && sample.offset <= dataTo
                    && sample.size <= dataTo - sample.offset)
                    return Content::Media;
            }
            fragment.clear();
        } else if (std::memcmp(header + 4, "moof", 4) == 0 && whole) {
            if (boxSize > kMaxFragmentIndexBytes)
                return Content::Unknown;
            QByteArray moof(int(boxSize), Qt::Uninitialized);
            if (::pread(fd, moof.data(), size_t(boxSize), static_cast<off_t>(at)) != qint64(boxSize))
                return Content::Unknown;
            fragment.clear();
            if (headerSize != 8 || !firstSamplesOf(moof, at, &fragment))
                return Content::Unknown;
        }
        if (!whole)
            break;   // cut off here: nothing whole follows
        at += boxSize;
    }
    return Content::NoMedia;
}

} // namespace

int removeStranded(const QString &root)
{
    const QDir records(RecordingLayout::recordsFolder(root));
    if (!records.exists())
        return 0;
    int removed = 0;
    const QDir::Filters folders = QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks;
    for (const QFileInfo &deviceFolder : records.entryInfoList(folders)) {
        const QDir device(deviceFolder.absoluteFilePath());
        // Only the last file of a channel is cut short by a crash, and it lies in the
        // newest day folder: the one that sorts last and holds a recording that was not
        // passed over.
        for (const QString &dayName : device.entryList(folders, QDir::Name | QDir::Reversed)) {
            const QString dayPath = device.filePath(dayName);
            if (!DriveFolders::isOwnFolder(root, dayPath))
                continue;
            bool isRecordingDay = false;
            for (const QFileInfo &file : QDir(dayPath).entryInfoList({QStringLiteral("*.mp4")}, QDir::Files | QDir::NoSymLinks)) {
                const QDateTime start = RecordingLayout::startTimeOf(dayName, file.fileName());
                if (!start.isValid())
                    continue;
                if (!RecordingLayout::isPassedOver(start, file.lastModified()))
                    isRecordingDay = true;
                if (contentOf(file.absoluteFilePath()) == Content::NoMedia
                    && OpenRecordings::removeUnlessHeld(file.absoluteFilePath()))
                    ++removed;
            }
            if (isRecordingDay)
                break;
        }
    }
    return removed;
}

} // namespace DiskCleanup
