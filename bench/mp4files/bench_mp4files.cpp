// Opening planted MP4 files through Calvane's reader, against good files of their kind.
// Each file is opened and read to its end (or one picture past what it holds) by a
// process of its own, mp4files_open_child next to this program, which reports its own
// peak resident memory and CPU time (user and system) as the kernel counts them: what
// the reader and FFmpeg behind it spent on the file, start-up included on both sides.
// Each side of a case runs three times; the medians are compared.
//
// The planted files, put together box by box (sparse where a box claims more than the
// file stores):
// - 200 pictures whose edit list plays them 10,000 times (120 KB of edits), one of
//   300,000 such edits (3.6 MB), and one of two empty edits of 2^62 ticks before them,
//   against the 200 pictures alone;
// - 256 tracks of the same 200 pictures, against the 200 pictures alone;
// - a 4 s recording whose dependency table claims 1.5 GB, and one whose decoder
//   configuration grew by 300 MB, against the recording;
// - an 80 MB file whose sizes table lists 16 million pictures of a byte each, and one of
//   2.9 million pictures of 27 bytes with composition offsets and an edit list, against
//   an 80 MB file of 20,000 pictures of 4,000 bytes;
// - 200 pictures with a table of groups of version 2 whose count FFmpeg reads from where
//   version 1 keeps its parameter, before a hole of 2 GiB, against the 200 pictures;
// - two seconds of fragments and one of 20 million samples (a hole) of the video track's
//   id, which a track the demuxer is not given has first, against the fragments.
//
// Goal: a planted file costs under 100 MiB more peak memory and under a second more CPU
// than the good file of its kind, and hands out no more pictures than it holds.
//
//   bench_mp4files [folder on a disk or tmpfs, default a temporary folder]
#include <CraftedMp4.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVector>
#include <QtEndian>

#include <algorithm>
#include <cstdio>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

using namespace calvanetest::crafted;

namespace {

struct Spent
{
    double peakMiB = -1;
    double cpuSeconds = -1;
    bool opened = false;
    long pictures = -1;
};

// One open of `file` in a process of its own, reading at most `limit` pictures.
Spent openOnce(const QString &child, const QString &file, long limit)
{
    Spent spent;
    QTemporaryDir scratch;
    const QByteArray out = QFile::encodeName(scratch.filePath("out.txt"));
    const QByteArray program = QFile::encodeName(child);
    const QByteArray path = QFile::encodeName(file);
    const QByteArray count = QByteArray::number(qlonglong(limit));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char *argv[] = {const_cast<char *>(program.constData()), const_cast<char *>(path.constData()),
                    const_cast<char *>(count.constData()), nullptr};
    pid_t pid = -1;
    const int started = posix_spawn(&pid, program.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return spent;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return spent;
    QFile said(scratch.filePath("out.txt"));
    int opened = 0;
    long pictures = -1;
    long peakKiB = -1;
    double cpu = -1;
    // The library's own messages come before the child's last line.
    const QByteArray text = said.open(QIODevice::ReadOnly) ? said.readAll() : QByteArray();
    if (text.contains("opened ")
        && std::sscanf(text.constData() + text.lastIndexOf("opened "), "opened %d pictures %ld peak %ld cpu %lf",
                       &opened, &pictures, &peakKiB, &cpu) == 4
        && peakKiB > 0) {
        spent.opened = opened == 1;
        spent.pictures = pictures;
        spent.peakMiB = peakKiB / 1024.0;
        spent.cpuSeconds = cpu;
    }
    return spent;
}

// The median of three opens.
Spent measure(const QString &child, const QString &file, long limit)
{
    QVector<Spent> runs;
    for (int i = 0; i < 3; ++i)
        runs << openOnce(child, file, limit);
    const auto median = [&](auto field) {
        QVector<double> values;
        for (const Spent &s : runs)
            values << s.*field;
        std::sort(values.begin(), values.end());
        return values[1];
    };
    Spent result = runs[1];
    result.peakMiB = median(&Spent::peakMiB);
    result.cpuSeconds = median(&Spent::cpuSeconds);
    for (const Spent &s : runs)
        if (s.peakMiB < 0 || s.pictures < 0)
            result.peakMiB = -1;
    return result;
}

bool write(const QString &path, const QByteArray &bytes)
{
    return writeSparse(path, {{0, bytes}}, bytes.size());
}

bool write(const QString &path, const Pieces &pieces, qint64 size)
{
    return !pieces.isEmpty() && writeSparse(path, pieces, size);
}

struct Case
{
    QString name;
    QString good;
    QString planted;
    long held; // pictures the planted file holds
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temporary;
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temporary.path();
    const QString child = QCoreApplication::applicationDirPath() + "/mp4files/mp4files_open_child";
    if (!QFile::exists(child) || !QDir(folder).exists()) {
        std::printf("verdict: missed (could not measure: %s or the folder missing)\n", qPrintable(child));
        return 1;
    }
    const auto at = [&](const char *name) { return QDir(folder).filePath(QString::fromLatin1(name)); };
    const BoxPath track{"moov", "trak"};
    const BoxPath tables{"moov", "trak", "mdia", "minf", "stbl"};
    const BoxPath config{"moov", "trak", "mdia", "minf", "stbl", "stsd", "avc1", "avcC"};
    const QVector<QPair<quint32, qint32>> whole(1, {8000, 0});

    const QByteArray pictures = tinyPictures(200, false);
    const QByteArray recording = tinyPictures(100, false);
    qint64 size = 0;
    bool written = write(at("pictures.mp4"), pictures)
                   && write(at("edits-10000.mp4"), appendedTo(pictures, track, editList(QVector<QPair<quint32, qint32>>(10000, whole[0]))))
                   && write(at("edits-300000.mp4"), appendedTo(pictures, track, editList(QVector<QPair<quint32, qint32>>(300000, whole[0]))))
                   && write(at("edits-2x2^62.mp4"),
                            appendedTo(pictures, track, wideEditList({{quint64(1) << 62, -1}, {quint64(1) << 62, -1}, {8000, 0}})))
                   && write(at("recording.mp4"), recording);
    {
        QByteArray copies;
        for (quint32 id = 1; id <= 256; ++id)
            copies += trackOf(pictures, id);
        written = written && write(at("tracks-256.mp4"), withTracks(pictures, copies));
    }
    const QByteArray withTable = appendedTo(recording, tables, fullBox("sdtp", 0, 0, QByteArray(100, '\0')));
    Pieces pieces = grownByHole(withTable, tables + BoxPath{"sdtp"}, (qint64(3) << 29) - 100, &size);
    written = written && write(at("dependencies-1.5G.mp4"), pieces, size);
    pieces = grownByHole(recording, config, 300 * kMiB, &size);
    written = written && write(at("configuration-300M.mp4"), pieces, size);
    pieces = uniformMovie(20000, 4000, false, &size);
    written = written && write(at("pictures-80M.mp4"), pieces, size);
    pieces = uniformMovie(16000000, 1, false, &size, true);
    written = written && write(at("sizes-16M.mp4"), pieces, size);
    const QByteArray groups = appendedTo(
        appendedTo(pictures, tables, fullBox("sbgp", 2, 0, QByteArray("rap ") + u32(0x0fffffff) + u32(0))),
        BoxPath{"moov"}, box("udta", QByteArray()));
    pieces = grownByHole(groups, BoxPath{"moov", "udta"}, qint64(2) << 30, &size);
    written = written && write(at("groups-version-2.mp4"), pieces, size);
    {
        pieces = uniformMovie(2900000, 27, false, &size);
        QByteArray edited = pieces.isEmpty() ? QByteArray() : pieces[0].second;
        edited = appendedTo(edited, tables, fullBox("ctts", 0, 0, u32(1) + u32(2900000) + u32(kTicksPerSample)));
        edited = appendedTo(edited, track, box("edts", fullBox("elst", 0, 0, u32(1) + u32(2900000 * kTicksPerSample)
                                                                            + u32(0) + u32(0x00010000))));
        written = written && write(at("edited-2.9M.mp4"), edited);
    }
    const QByteArray fragments = tinyPictures(50, true);
    QByteArray sameId;
    {
        const int trackAt = boxAt(fragments, track);
        const int movieAt = boxAt(fragments, BoxPath{"moov"});
        const auto sizeAt = [&](int at) { return int(qFromBigEndian<quint32>(fragments.constData() + at)); };
        if (trackAt > 0 && movieAt >= 0) {
            QByteArray hidden = fragments.mid(trackAt, sizeAt(trackAt));
            hidden.replace("vide", "meta");
            const QByteArray boxes = fragments.mid(movieAt + 8, sizeAt(movieAt) - 8);
            const int inMovie = trackAt - movieAt - 8;
            sameId = withContent(fragments, BoxPath{"moov"}, boxes.left(inMovie) + hidden + boxes.mid(inMovie));
        }
        const quint32 samples = 20000000;
        const QByteArray tfhd = fullBox("tfhd", 0, 0x020000 | 0x000010, u32(kVideo) + u32(1));
        const QByteArray moof =
            box("moof", fullBox("mfhd", 0, 0, u32(1)) + box("traf", tfhd + fullBox("trun", 0, 0x000001, u32(samples) + u32(72 + 8))));
        written = written && !sameId.isEmpty() && write(at("fragments.mp4"), fragments)
                  && write(at("fragment-same-id.mp4"), Pieces{{0, sameId + moof + u32(8 + samples) + "mdat"}},
                           sameId.size() + moof.size() + 8 + samples);
    }
    if (!written) {
        std::printf("verdict: missed (could not measure: the files could not be written in %s)\n", qPrintable(folder));
        return 1;
    }

    const QVector<Case> cases{
        {"an edit list playing 200 pictures 10,000 times", at("pictures.mp4"), at("edits-10000.mp4"), 200},
        {"an edit list of 300,000 such edits", at("pictures.mp4"), at("edits-300000.mp4"), 200},
        {"two empty edits of 2^62 ticks before the pictures", at("pictures.mp4"), at("edits-2x2^62.mp4"), 200},
        {"256 tracks of the same 200 pictures", at("pictures.mp4"), at("tracks-256.mp4"), 200},
        {"a dependency table claiming 1.5 GB", at("recording.mp4"), at("dependencies-1.5G.mp4"), 100},
        {"a decoder configuration grown by 300 MB", at("recording.mp4"), at("configuration-300M.mp4"), 100},
        {"80 MB listing 16 million pictures", at("pictures-80M.mp4"), at("sizes-16M.mp4"), 16000000},
        {"80 MB of 2.9 million edited pictures", at("pictures-80M.mp4"), at("edited-2.9M.mp4"), 2900000},
        {"groups of version 2 before 2 GiB of a hole", at("pictures.mp4"), at("groups-version-2.mp4"), 200},
        {"20 million samples of an id a hidden track has", at("fragments.mp4"), at("fragment-same-id.mp4"), 50},
    };
    std::printf("%-48s %21s %21s %9s %s\n", "planted file", "good: MiB, CPU s", "planted: MiB, CPU s", "opened", "pictures");
    QStringList missed;
    for (const Case &c : cases) {
        const Spent good = measure(child, c.good, 1 << 30);
        const Spent planted = measure(child, c.planted, c.held + 1);
        if (good.peakMiB < 0 || planted.peakMiB < 0) {
            std::printf("verdict: missed (could not measure: %s)\n", qPrintable(c.name));
            return 1;
        }
        std::printf("%-48s %10.1f %10.2f %10.1f %10.2f %9s %ld\n", qPrintable(c.name), good.peakMiB, good.cpuSeconds,
                    planted.peakMiB, planted.cpuSeconds, planted.opened ? "yes" : "refused", planted.pictures);
        if (planted.peakMiB - good.peakMiB >= 100)
            missed << QStringLiteral("%1: %2 MiB more").arg(c.name).arg(planted.peakMiB - good.peakMiB, 0, 'f', 1);
        if (planted.cpuSeconds - good.cpuSeconds >= 1)
            missed << QStringLiteral("%1: %2 s more CPU").arg(c.name).arg(planted.cpuSeconds - good.cpuSeconds, 0, 'f', 2);
        if (planted.pictures > c.held)
            missed << QStringLiteral("%1: more pictures than it holds").arg(c.name);
    }
    if (missed.isEmpty())
        std::printf("verdict: met\n");
    else
        std::printf("verdict: missed (%s)\n", qPrintable(missed.join("; ")));
    return 0;
}
