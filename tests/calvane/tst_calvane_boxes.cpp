// The reading of an MP4 file's boxes behind its duration and the whole-picture question,
// on crafted files whose fields claim far more than the file holds: the answer, and the
// work it took (box headers, sample entries, bytes), which stays bounded by what the file
// really holds. And what the same reading gives a demuxer: which boxes it may read, what
// they would cost it, and the view of the file it reads them through.
#include "BoxFile.h"
#include "CraftedMp4.h"
#include "FileDuration.h"
#include "FileView.h"
#include "WholePicture.h"

#include <TinyH264.h>

#include <QFile>
#include <QtEndian>
#include <QTemporaryDir>
#include <QtTest>


using calvane::FileDuration;
using calvane::MovieFacts;
using calvane::WholePicture;

Q_DECLARE_METATYPE(MovieFacts::Picture)
Q_DECLARE_METATYPE(MovieFacts::Refusal)

using namespace calvanetest::crafted;

class TestCalvaneBoxes : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void craftedFiles_data();
    void craftedFiles();
    void whatADemuxerIsGiven_data();
    void whatADemuxerIsGiven();
    void viewFromAnyByte_data();
    void viewFromAnyByte();

private:
    QString write(const QString &name, const QByteArray &bytes);
};

QString TestCalvaneBoxes::write(const QString &name, const QByteArray &bytes)
{
    QFile file(m_dir.filePath(name));
    const bool written = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    return written ? file.fileName() : QString();
}

void TestCalvaneBoxes::craftedFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<qint64>("microseconds");
    QTest::addColumn<MovieFacts::Picture>("picture");
    // What the reading may take at most, far below what the fields claim.
    QTest::addColumn<quint64>("maxBoxes");
    QTest::addColumn<quint64>("maxEntries");
    QTest::addColumn<qint64>("maxBytes");

    QVERIFY(m_dir.isValid());
    const auto write = [this](const QString &name, const QByteArray &bytes) {
        QFile file(m_dir.filePath(name));
        const bool written = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
        return written ? file.fileName() : QString();
    };
    const quint64 kBoxBound = 1 << 20;
    const quint64 kEntryBound = quint64(1) << 24;

    QTest::newRow("three seconds of fragments")
        << write("fragments.mp4", movie(2) + secondOfPictures(0) + secondOfPictures(1) + secondOfPictures(2))
        << qint64(3000000) << MovieFacts::Picture::Whole << quint64(100) << quint64(75) << qint64(64 * 1024);

    // Every track fragment and default names its track among all the movie's: a movie
    // of thousands, its pictures in the last, measured in minutes.
    QByteArray manyTracks = movie(20000, 20000);
    for (quint64 second = 0; second < 200; ++second)
        manyTracks += fragment(20000, second * 1000, QVector<quint32>(25, 100));
    QTest::newRow("more tracks than a recording holds")
        << write("many-tracks.mp4", manyTracks) << qint64(0) << MovieFacts::Picture::Unknown << quint64(10000)
        << quint64(0) << 8 * kMiB;
    QByteArray mostTracks = movie(256, 256);
    for (quint64 second = 0; second < 200; ++second)
        mostTracks += fragment(256, second * 1000, QVector<quint32>(25, 100));
    QTest::newRow("as many tracks as are read, every one in every fragment")
        << write("most-tracks.mp4", mostTracks) << qint64(200000000) << MovieFacts::Picture::Whole
        << quint64(20000) << quint64(5200) << 8 * kMiB;

    // The boxes inside a fragment header count against the same bound as the file's own:
    // the fragment whose header holds more than any recording's is not read, nor is
    // anything behind it.
    const QByteArray tiny = tinyBoxes(kBoxBound);
    QTest::newRow("a fragment header of more boxes than a recording holds")
        << write("many-boxes-inside.mp4", movie(2) + secondOfPictures(0) + secondOfPictures(1, tiny)
                                              + secondOfPictures(2))
        << qint64(1000000) << MovieFacts::Picture::Whole << kBoxBound << quint64(50) << 16 * kMiB;

    // Runs that list more samples than a day of recording, their entries a hole of a
    // sparse file: samples of no bytes, which no fragment holds, and past the bound on
    // entries nothing more is read.
    const quint32 count = 9 * 1000 * 1000;
    Pieces runs{{0, movie(2)}};
    qint64 at = movie(2).size();
    for (quint64 i = 0; i < 3; ++i)
        runs += hollowFragment(at, i * count * kTicksPerSample, count, &at);
    const QString longRuns = m_dir.filePath("long-runs.mp4");
    QVERIFY(writeSparse(longRuns, runs, at));
    QTest::newRow("runs of more samples than a day of recording")
        << longRuns << qint64(0) << MovieFacts::Picture::Unknown << quint64(100) << kEntryBound + 1 << 80 * kMiB;

    // FFmpeg reads a decode time of any version but 0 as 64 bits.
    QByteArray later = secondOfPictures(2);
    later[later.indexOf("tfdt") + 4] = '\x02';
    QTest::newRow("a decode time of version 2")
        << write("decode-time-2.mp4", movie(2) + secondOfPictures(0) + later) << qint64(3000000)
        << MovieFacts::Picture::Whole << quint64(100) << quint64(50) << qint64(64 * 1024);

    // A decode time behind the run times no run of its fragment: the fragment follows the
    // one before it.
    QByteArray lateTime = secondOfPictures(2);
    const int decodeTimeAt = lateTime.indexOf("tfdt") - 4;
    const QByteArray decodeTime = lateTime.mid(decodeTimeAt, 20);
    lateTime.remove(decodeTimeAt, 20);
    lateTime.insert(lateTime.indexOf("trun") - 4 + int(qFromBigEndian<quint32>(lateTime.constData() + lateTime.indexOf("trun") - 4)),
                    decodeTime);
    QTest::newRow("a decode time behind the run")
        << write("decode-time-late.mp4", movie(2) + secondOfPictures(0) + lateTime) << qint64(2000000)
        << MovieFacts::Picture::Whole << quint64(100) << quint64(50) << qint64(64 * 1024);

    // A run of thousands of entries, every one a duration and a size of its own, read a
    // block at a time: summed whole.
    QVector<quint32> durations;
    QVector<quint32> sizes;
    qint64 ticks = 0;
    for (quint32 i = 0; i < 5000; ++i) {
        durations << 30 + i % 21;
        sizes << 1 + i % 7;
        ticks += durations.last();
    }
    QTest::newRow("a run of thousands of different entries")
        << write("long-run.mp4", movie(2) + fragmentOfRun(kVideo, 0, durations, sizes)) << ticks * 1000
        << MovieFacts::Picture::Whole << quint64(100) << quint64(5000) << qint64(64 * 1024);
    // Samples of no bytes in the middle of a run: no data box holds them.
    sizes[2500] = 0;
    QTest::newRow("a run with a sample of no bytes")
        << write("empty-sample.mp4", movie(2) + fragmentOfRun(kVideo, 0, durations, sizes)) << qint64(0)
        << MovieFacts::Picture::Unknown << quint64(100) << quint64(5000) << qint64(64 * 1024);

    // A finished recording whose index claims 60 million pictures of 20 s, their sizes a
    // hole of the file: more entries than any recording holds, none of them read.
    const QString hollow = m_dir.filePath("hollow-movie.mp4");
    const Pieces hollowPieces = hollowMovie(60000000, 20, &at);
    QVERIFY(writeSparse(hollow, hollowPieces, at));
    QTest::newRow("an index claiming 60 million samples")
        << hollow << qint64(0) << MovieFacts::Picture::Unknown << quint64(100) << kEntryBound + 1 << qint64(64 * 1024);
    // The same of fewer samples, under the bound: every size is read, and they are zeros.
    const QString hollowFew = m_dir.filePath("hollow-few.mp4");
    const Pieces fewPieces = hollowMovie(1000000, 20, &at);
    QVERIFY(writeSparse(hollowFew, fewPieces, at));
    QTest::newRow("an index of a million samples of no bytes")
        << hollowFew << qint64(0) << MovieFacts::Picture::Unknown << quint64(100) << quint64(1000003)
        << 8 * kMiB;

    // 2 GiB of fragment headers of 16 MiB, each a hole but for a picture: measuring one
    // reads the fields it needs, not the header.
    Pieces roomy{{0, movie(2)}};
    roomy += roomyFragments(movie(2).size(), 128, &at);
    const QString roomyFile = m_dir.filePath("roomy-headers.mp4");
    QVERIFY(writeSparse(roomyFile, roomy, at));
    QTest::newRow("2 GiB of fragment headers of 16 MiB")
        << roomyFile << qint64(127040000) << MovieFacts::Picture::Whole << quint64(2000) << quint64(128)
        << 16 * kMiB;

    // A run without entries stands for as many samples as it claims, at once: four
    // billion of them, most past the end of the file. The first picture is whole.
    // The header of the fragment: 8 bytes, mfhd 16, traf 8 + tfhd 20 + trun 20.
    const quint32 moofSize = 72;
    const QByteArray tfhd = fullBox("tfhd", 0, 0x020000 | 0x000010, u32(kVideo) + u32(100));
    const QByteArray trun = fullBox("trun", 0, 0x000001, u32(0xffffffff) + u32(moofSize + 8));
    const QByteArray moof = box("moof", fullBox("mfhd", 0, 0, u32(1)) + box("traf", tfhd + trun));
    QCOMPARE(moof.size(), int(moofSize));
    // A finished file of 3000 pictures, its tables read a block of entries at a time: each
    // claim judged, and one of them changed to what cannot be true.
    QList<QByteArray> units = TinyH264::keyFrame(160, 120);
    for (int i = 1; i < 3000; ++i)
        units << TinyH264::repeatSlice(160, 120, i % 256);
    const QByteArray regular = pictureFile(TinyH264::annexB(units), false, false);
    // The field `at` bytes into the first box of the type, set to `value`.
    const auto changed = [&](const char *type, int at, quint32 value) {
        QByteArray bytes = regular;
        qToBigEndian<quint32>(value, bytes.data() + bytes.indexOf(QByteArray(type, 4)) + 4 + at);
        return bytes;
    };
    QTest::newRow("a finished file of 3000 pictures")
        << write("regular.mp4", regular) << qint64(120000000) << MovieFacts::Picture::Whole << quint64(100)
        << quint64(6010) << qint64(256 * 1024);
    // stsc: version and flags, count, then (first chunk, samples in each, description).
    QTest::newRow("a chunk of more samples than the track has")
        << write("chunk-too-many.mp4", changed("stsc", 12, 0x7fffffff)) << qint64(0) << MovieFacts::Picture::Unknown
        << quint64(100) << quint64(6010) << qint64(256 * 1024);
    QTest::newRow("chunks of fewer samples than the track has")
        << write("chunk-too-few.mp4", changed("stsc", 12, 2999)) << qint64(0) << MovieFacts::Picture::Unknown
        << quint64(100) << quint64(6010) << qint64(256 * 1024);
    QTest::newRow("chunks not numbered from the first")
        << write("chunk-first.mp4", changed("stsc", 8, 2)) << qint64(0) << MovieFacts::Picture::Unknown
        << quint64(100) << quint64(6010) << qint64(256 * 1024);
    // stts and stss: version and flags, then the count.
    QTest::newRow("a time table of more entries than its box holds")
        << write("times-too-many.mp4", changed("stts", 4, 0x10000000)) << qint64(0) << MovieFacts::Picture::Unknown
        << quint64(100) << quint64(10) << qint64(64 * 1024);
    QTest::newRow("a sync table of more entries than its box holds")
        << write("sync-too-many.mp4", changed("stss", 4, 2)) << qint64(0) << MovieFacts::Picture::Unknown
        << quint64(100) << quint64(10) << qint64(64 * 1024);
    // stsz: version and flags, uniform size, count, then the sizes.
    QTest::newRow("a size table of more entries than its box holds")
        << write("sizes-too-many.mp4", changed("stsz", 8, 3001)) << qint64(0) << MovieFacts::Picture::Unknown
        << quint64(100) << quint64(10) << qint64(64 * 1024);
    QTest::newRow("a picture of no bytes in the index")
        << write("sizes-zero.mp4", changed("stsz", 12 + 4 * 2500, 0)) << qint64(0) << MovieFacts::Picture::Unknown
        << quint64(100) << quint64(6010) << qint64(256 * 1024);
    // A box added to the sample table, which ends the file: the boxes around it grow.
    const auto withTable = [&](const QByteArray &table) {
        QByteArray bytes = regular + table;
        for (const char *parent : {"moov", "trak", "mdia", "minf", "stbl"}) {
            const int at = bytes.lastIndexOf(parent) - 4;
            qToBigEndian<quint32>(quint32(bytes.size() - at), bytes.data() + at);
        }
        return bytes;
    };
    // Sample-to-group tables: grouping type, count, then (samples, group) entries.
    QTest::newRow("a group table of more entries than its box holds")
        << write("groups-too-many.mp4", withTable(fullBox("sbgp", 0, 0, QByteArray("rap ", 4) + u32(0x0fffffff))))
        << qint64(0) << MovieFacts::Picture::Unknown << quint64(100) << quint64(6010) << qint64(256 * 1024);
    QTest::newRow("a group table of its entries")
        << write("groups.mp4", withTable(fullBox("sbgp", 0, 0, QByteArray("rap ", 4) + u32(1) + u32(3000) + u32(0))))
        << qint64(120000000) << MovieFacts::Picture::Whole << quint64(100) << quint64(6010) << qint64(256 * 1024);
    // Its one chunk begins past the end of the file: the index is read, its pictures are
    // not in the file.
    QTest::newRow("an index whose pictures lie past the end of the file")
        << write("chunk-outside.mp4", changed("stco", 8, 0x7fff0000)) << qint64(0) << MovieFacts::Picture::None
        << quint64(100) << quint64(6010) << qint64(256 * 1024);

    QTest::newRow("a run claiming four billion samples without entries")
        << write("claimed-run.mp4", movie(2) + moof + box("mdat", QByteArray(100, '\x55'))) << qint64(0)
        << MovieFacts::Picture::Whole << quint64(100) << quint64(0) << qint64(64 * 1024);
}

// The clean-up asks whether a file holds a whole picture, the time line how long it
// plays: one walk over the boxes answers both, and what it costs is bounded by what the
// file holds, whatever its fields claim.
void TestCalvaneBoxes::craftedFiles()
{
    QFETCH(QString, file);
    QFETCH(qint64, microseconds);
    QFETCH(MovieFacts::Picture, picture);
    QFETCH(quint64, maxBoxes);
    QFETCH(quint64, maxEntries);
    QFETCH(qint64, maxBytes);
    const QByteArray name = QFile::encodeName(file);

    const MovieFacts facts = FileDuration::read(name.constData(), FileDuration::Walk::Whole);
    QCOMPARE(facts.microseconds, microseconds);
    QCOMPARE(FileDuration::microseconds(name.constData()), microseconds);
    QCOMPARE(int(facts.picture), int(picture));
    QVERIFY2(facts.boxesRead <= maxBoxes, qPrintable(QString::number(facts.boxesRead)));
    QVERIFY2(facts.entriesRead <= maxEntries, qPrintable(QString::number(facts.entriesRead)));
    QVERIFY2(facts.bytesRead <= quint64(maxBytes), qPrintable(QString::number(facts.bytesRead)));

    // The question of a whole picture stops at the first one, and answers as the whole walk.
    const MovieFacts first = FileDuration::read(name.constData(), FileDuration::Walk::FirstPicture, false);
    QCOMPARE(int(first.picture), int(picture));
    QVERIFY(first.boxesRead <= facts.boxesRead);
    const WholePicture::Answer expected = picture == MovieFacts::Picture::Whole  ? WholePicture::Whole
                                          : picture == MovieFacts::Picture::None ? WholePicture::None
                                                                                 : WholePicture::Unknown;
    QCOMPARE(WholePicture::of(name.constData()), expected);
}

namespace {

// Where a box of a file ends.
int endOf(const QByteArray &file, const BoxPath &path)
{
    const int at = boxAt(file, path);
    return at < 0 ? -1 : at + int(qFromBigEndian<quint32>(file.constData() + at));
}

const BoxPath kMovie{"moov"};
const BoxPath kTrack{"moov", "trak"};
const BoxPath kTables{"moov", "trak", "mdia", "minf", "stbl"};
const BoxPath kEntry{"moov", "trak", "mdia", "minf", "stbl", "stsd", "avc1"};
const BoxPath kConfig{"moov", "trak", "mdia", "minf", "stbl", "stsd", "avc1", "avcC"};

// Edits that each play the whole of a file of 200 pictures of 40 ms.
QVector<QPair<quint32, qint32>> wholeTrack(int times)
{
    return QVector<QPair<quint32, qint32>>(times, {8000, 0});
}

// A fragment of `count` samples of a byte each, stated by its header's defaults, not by
// entries of its run; its data box behind it. `runFirst` puts the run before the header.
QByteArray fragmentOfBytes(quint32 count, bool runFirst = false)
{
    const QByteArray tfhd = fullBox("tfhd", 0, 0x020000 | 0x000010, u32(kVideo) + u32(1));
    const QByteArray trun = fullBox("trun", 0, 0x000001, u32(count) + u32(72 + 8));
    const QByteArray moof =
        box("moof", fullBox("mfhd", 0, 0, u32(1)) + box("traf", runFirst ? trun + tfhd : tfhd + trun));
    Q_ASSERT(moof.size() == 72);
    return moof + box("mdat", QByteArray(int(count), '\x55'));
}

} // namespace

void TestCalvaneBoxes::whatADemuxerIsGiven_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("given"); // a movie box it may read
    QTest::addColumn<MovieFacts::Refusal>("refusal");
    QTest::addColumn<QList<int>>("free"); // where the boxes begin that it reads as free boxes
    QTest::addColumn<QList<int>>("kept"); // where those begin that it reads as they are
    QTest::addColumn<quint64>("maxHeld"); // what it would hold at most for what it is given

    using R = MovieFacts::Refusal;
    const QByteArray regular = tinyPictures(200, false);
    const auto at = [&](const BoxPath &path) { return boxAt(regular, path); };
    const quint64 small = 64 * 1024;
    // Of a recording as muxers make it, the demuxer reads what the walk read; the file's
    // type, the track's media header and its data references it has no use for.
    QTest::newRow("a recording as a muxer makes it")
        << write("regular.mp4", regular) << true << R::None
        << QList<int>{at({"ftyp"}), at({"moov", "trak", "mdia", "minf", "vmhd"}),
                      at({"moov", "trak", "mdia", "minf", "dinf"})}
        << QList<int>{at({"mdat"}), at(kMovie), at({"moov", "mvhd"}), at(kTrack), at({"moov", "trak", "tkhd"}),
                      at({"moov", "trak", "mdia", "hdlr"}), at(kTables), at({"moov", "trak", "mdia", "minf", "stbl", "stsz"}),
                      at(kEntry), at(kConfig)}
        << small;

    // FFmpeg reads boxes of its kinds wherever they stand, as the track's own: an edit
    // list among a picture's boxes or in the track's user data would be the track's.
    const QByteArray tenTimes = editList(wholeTrack(10));
    QTest::newRow("an edit list among a picture's boxes")
        << write("edits-in-entry.mp4", appendedTo(regular, kEntry, tenTimes)) << true << R::None
        << QList<int>{endOf(regular, kEntry)} << QList<int>{at(kConfig)} << small;
    QTest::newRow("an edit list in the track's user data")
        << write("edits-in-user-data.mp4", appendedTo(regular, kTrack, box("udta", tenTimes))) << true << R::None
        << QList<int>{endOf(regular, kTrack)} << QList<int>{at(kTables)} << small;
    // Of a second table of a kind it keeps the first or the last: it is given the first.
    QTest::newRow("a second table of sizes")
        << write("second-sizes.mp4", appendedTo(regular, kTables, fullBox("stsz", 0, 0, u32(1) + u32(2))))
        << true << R::None << QList<int>{endOf(regular, kTables)}
        << QList<int>{at({"moov", "trak", "mdia", "minf", "stbl", "stsz"})} << small;
    // A movie box by another name, and a compressed one, it would read as the movie.
    const QByteArray movieBox = regular.mid(at(kMovie));
    QByteArray renamed = movieBox;
    renamed.replace(4, 4, "hoov");
    QTest::newRow("movie boxes by other names")
        << write("other-movies.mp4", regular + renamed + box("cmov", QByteArray(64, '\0'))) << true << R::None
        << QList<int>{regular.size(), regular.size() + renamed.size()} << QList<int>{at(kMovie)} << small;
    // A track of other media than pictures and sound: its sample descriptions are read
    // by fields the walk does not follow.
    QByteArray other = regular.mid(at(kTrack), endOf(regular, kTrack) - at(kTrack));
    other.replace("vide", "meta");
    qToBigEndian<quint32>(2, other.data() + (at({"moov", "trak", "tkhd"}) - at(kTrack)) + 20);
    QTest::newRow("a track of other media")
        << write("other-media.mp4", appendedTo(regular, kMovie, other)) << true << R::None
        << QList<int>{endOf(regular, kMovie)} << QList<int>{at(kTrack)} << small;

    // Edit lists: the demuxer hands out the track's pictures once for every edit that
    // plays media after the empty ones, and takes as many edits as the list's bytes hold.
    QTest::newRow("an edit list playing the track 10,000 times")
        << write("edits-repeat.mp4", appendedTo(regular, kTrack, editList(wholeTrack(10000)))) << false << R::Edits
        << QList<int>() << QList<int>() << small;
    QTest::newRow("an edit list counting one, its bytes a hundred")
        << write("edits-counted.mp4", appendedTo(regular, kTrack, editList(wholeTrack(100), 1))) << false
        << R::Edits << QList<int>() << QList<int>() << small;
    QTest::newRow("an empty edit after the media")
        << write("edits-empty-after.mp4", appendedTo(regular, kTrack, editList({{8000, 0}, {1000, -1}}))) << false
        << R::Edits << QList<int>() << QList<int>() << small;
    QVector<QPair<quint32, qint32>> delayed(1000, {1, -1});
    delayed.append({8000, 0});
    QTest::newRow("empty edits, then the media")
        << write("edits-delayed.mp4", appendedTo(regular, kTrack, editList(delayed))) << true << R::None
        << QList<int>() << QList<int>{endOf(regular, kTrack)} << 2 * small;

    // Boxes it loads whole hold what such a box needs: a byte a sample, a configuration's
    // sets (and a few bytes behind them, or a high profile's extension), a name.
    QTest::newRow("a dependency table of every sample")
        << write("dependencies.mp4", appendedTo(regular, kTables, fullBox("sdtp", 0, 0, QByteArray(200, '\x10'))))
        << true << R::None << QList<int>() << QList<int>{endOf(regular, kTables)} << small;
    QTest::newRow("a dependency table of more samples than the track")
        << write("dependencies-more.mp4", appendedTo(regular, kTables, fullBox("sdtp", 0, 0, QByteArray(201, '\x10'))))
        << false << R::Index << QList<int>() << QList<int>() << small;
    QTest::newRow("a few bytes behind a configuration's sets")
        << write("config-padded.mp4", appendedTo(regular, kConfig, QByteArray(8, '\0'))) << true << R::None
        << QList<int>() << QList<int>{at(kConfig)} << small;
    QTest::newRow("a configuration grown behind its sets")
        << write("config-grown.mp4", appendedTo(regular, kConfig, QByteArray(100, '\0'))) << false
        << R::DecoderConfig << QList<int>() << QList<int>() << small;
    const QByteArray extension = QByteArray("\xfd\xf8\xf8\x01\x00\x64", 6) + QByteArray(100, '\x42');
    QTest::newRow("a high profile's configuration")
        << write("config-high.mp4", appendedTo(regular, kConfig, extension)) << true << R::None << QList<int>()
        << QList<int>{at(kConfig)} << small;
    QTest::newRow("a high profile's configuration grown behind its extension")
        << write("config-high-grown.mp4", appendedTo(regular, kConfig, extension + QByteArray(65, '\0'))) << false
        << R::DecoderConfig << QList<int>() << QList<int>() << small;
    // A decoder keeps no more than 4 KiB of a set, and every key frame that lacks the
    // configuration is handed out behind all of it.
    QTest::newRow("a high profile's configuration of a set longer than a decoder keeps")
        << write("config-long-set.mp4",
                 appendedTo(regular, kConfig, QByteArray("\xfd\xf8\xf8\x01\x1b\x58", 6) + QByteArray(7000, '\x42')))
        << false << R::DecoderConfig << QList<int>() << QList<int>() << small;
    const QByteArray handlerFields = u32(0) + u32(0) + "vide" + QByteArray(12, '\0');
    QTest::newRow("a handler named at length")
        << write("long-name.mp4",
                 withContent(regular, {"moov", "trak", "mdia", "hdlr"}, handlerFields + QByteArray(5000, 'n')))
        << false << R::Index << QList<int>() << QList<int>() << small;
    // Sample descriptions read by fields the walk follows, as many as their box holds.
    QByteArray palette = regular;
    qToBigEndian<quint16>(8, palette.data() + at(kEntry) + 82);
    QTest::newRow("a picture description of a colour table")
        << write("palette.mp4", palette) << false << R::Index << QList<int>() << QList<int>() << small;
    QByteArray twoDescriptions = regular;
    qToBigEndian<quint32>(2, twoDescriptions.data() + at({"moov", "trak", "mdia", "minf", "stbl", "stsd"}) + 12);
    QTest::newRow("more descriptions than their box holds")
        << write("descriptions.mp4", twoDescriptions) << false << R::Index << QList<int>() << QList<int>() << small;
    // A table of groups above version 1 holds no parameter to FFmpeg, which takes its
    // count from where version 1 keeps the parameter: here one claiming 268 million
    // entries, which FFmpeg would read from whatever follows the table.
    QTest::newRow("a table of groups of version 2")
        << write("groups-version-2.mp4",
                 appendedTo(regular, kTables, fullBox("sbgp", 2, 0, QByteArray("rap ") + u32(0x0fffffff) + u32(0))))
        << false << R::Index << QList<int>() << QList<int>() << small;

    // The index as a whole against the media it points into: what any file may take, and
    // as much as the media the file stores beyond it.
    const auto movieOf = [this](const QString &name, quint32 samples, quint32 size, bool hole) {
        qint64 end = 0;
        const Pieces pieces = uniformMovie(samples, size, hole, &end);
        const QString path = m_dir.filePath(name);
        return writeSparse(path, pieces, end) ? path : QString();
    };
    const quint64 held = 600000 * quint64(32);
    QTest::newRow("pictures of 4 bytes each, more than the media allows")
        << movieOf("bytes.mp4", 600000, 4, false) << false << R::Budget << QList<int>() << QList<int>() << small;
    QTest::newRow("pictures of 32 bytes each")
        << movieOf("small-pictures.mp4", 600000, 32, false) << true << R::None << QList<int>() << QList<int>()
        << held + small;
    // An edit list has the demuxer build the index anew beside the old one, holding both.
    const auto edited = [&](const QString &name) {
        qint64 end = 0;
        const Pieces pieces = uniformMovie(600000, 32, false, &end);
        const QByteArray bytes = pieces.isEmpty() ? QByteArray() : pieces[0].second;
        return write(name, appendedTo(bytes, kTrack, editList({{600000 * kTicksPerSample, 0}})));
    };
    QTest::newRow("pictures of 32 bytes each, edited, more than the media allows")
        << edited("small-pictures-edited.mp4") << false << R::Budget << QList<int>() << QList<int>() << small;
    QTest::newRow("pictures of 32 bytes each the file does not store")
        << movieOf("hollow-pictures.mp4", 600000, 32, true) << false << R::Budget << QList<int>() << QList<int>()
        << small;

    // Fragments: the boxes beside their runs are free boxes to it, a fragment that would
    // pass the budget is not given it and ends the reading, one it cannot read with its
    // track's header does not count.
    const QByteArray fragments = tinyPictures(50, true);
    const auto fragmentAt = [&](const BoxPath &path) { return boxAt(fragments, path); };
    QByteArray beside = appendedTo(fragments, {"moof", "traf"}, fullBox("sdtp", 0, 0, QByteArray(25, '\0')));
    const int run = fragmentAt({"moof", "traf", "trun"});
    qToBigEndian<quint32>(qFromBigEndian<quint32>(beside.constData() + run + 16) + 8 + 4 + 25, beside.data() + run + 16);
    QTest::newRow("a fragment's boxes beside its runs")
        << write("fragment-beside.mp4", beside) << true << R::None << QList<int>{endOf(fragments, {"moof", "traf"})}
        << QList<int>{fragmentAt({"moof"}), fragmentAt({"moof", "mfhd"}), run} << small;
    QTest::newRow("a fragment of more samples than its media allows")
        << write("fragment-bytes.mp4", fragments + fragmentOfBytes(600000)) << true << R::None
        << QList<int>{fragments.size()} << QList<int>{fragmentAt({"moof"})} << small;
    QTest::newRow("a run before its fragment's header")
        << write("fragment-run-first.mp4", fragments + fragmentOfBytes(100, true)) << true << R::None
        << QList<int>{fragments.size()} << QList<int>{fragmentAt({"moof"})} << small;
    // A track it is not given lends its id to no fragment: FFmpeg indexes the samples of
    // a fragment for the track of that id it is given, and they count against the media.
    QByteArray hiddenFirst = fragments.mid(fragmentAt(kTrack), endOf(fragments, kTrack) - fragmentAt(kTrack));
    hiddenFirst.replace("vide", "meta");
    const int movieContent = fragmentAt(kMovie) + 8;
    const int trackInMovie = fragmentAt(kTrack) - movieContent;
    const QByteArray movieBoxes = fragments.mid(movieContent, endOf(fragments, kMovie) - movieContent);
    const QByteArray sameId =
        withContent(fragments, kMovie, movieBoxes.left(trackInMovie) + hiddenFirst + movieBoxes.mid(trackInMovie));
    QTest::newRow("a fragment of a track whose id a track before it has")
        << write("fragment-same-id.mp4", sameId + fragmentOfBytes(600000)) << true << R::None
        << QList<int>{fragmentAt(kTrack), sameId.size()} << QList<int>{fragmentAt(kTrack) + hiddenFirst.size()}
        << small;
    // A second run without an offset of its own FFmpeg reads from the fragment's base,
    // here its header, not behind the run before it in the data box.
    const QByteArray runs = fullBox("tfhd", 0, 0x020000 | 0x000010, u32(kVideo) + u32(1))
                            + fullBox("trun", 0, 0x000001, u32(10) + u32(88 + 8)) + fullBox("trun", 0, 0, u32(10));
    const QByteArray twoRuns = box("moof", fullBox("mfhd", 0, 0, u32(1)) + box("traf", runs));
    Q_ASSERT(twoRuns.size() == 88);
    QTest::newRow("a second run without an offset of its own")
        << write("fragment-two-runs.mp4", fragments + twoRuns + box("mdat", QByteArray(20, '\x55'))) << true
        << R::None << QList<int>{fragments.size()} << QList<int>{fragmentAt({"moof"})} << small;
    QByteArray undefaulted = fragments;
    undefaulted.replace("trex", "xrex");
    QTest::newRow("fragments of a track without defaults")
        << write("fragment-no-defaults.mp4", undefaulted) << true << R::None
        << QList<int>{fragmentAt({"moof"}), fragmentAt({"moov", "mvex", "trex"})} << QList<int>() << small;
}

// What FFmpeg's demuxer is given of a file: the movie box only when every box of it that
// the demuxer reads was judged and all of it fits what the file's media allows; the view
// it reads through shows every box the walk did not judge as a free box, and each it
// judged as it is.
void TestCalvaneBoxes::whatADemuxerIsGiven()
{
    QFETCH(QString, file);
    QFETCH(bool, given);
    QFETCH(MovieFacts::Refusal, refusal);
    QFETCH(QList<int>, free);
    QFETCH(QList<int>, kept);
    QFETCH(quint64, maxHeld);
    QVERIFY(!file.isEmpty());
    const QByteArray name = QFile::encodeName(file);

    auto boxes = std::make_unique<calvane::BoxFile>();
    QVERIFY(boxes->open(name.constData()));
    MovieFacts facts = FileDuration::read(*boxes, FileDuration::Walk::Whole);
    QCOMPARE(facts.movie, given);
    QCOMPARE(int(facts.refusal), int(refusal));
    if (!given)
        return;
    QVERIFY2(facts.demuxerBytes <= maxHeld, qPrintable(QString::number(facts.demuxerBytes)));
    QFile original(file);
    QVERIFY(original.open(QIODevice::ReadOnly));
    calvane::FileView view(std::move(boxes), facts.wholeEnd, std::move(facts.hidden));
    const auto typeAt = [&](int at, QByteArray *viewed, QByteArray *stored) {
        uchar bytes[8];
        const bool read = view.seek(quint64(at)) && view.read(bytes, 8) == 8 && original.seek(at);
        *viewed = QByteArray(reinterpret_cast<const char *>(bytes) + 4, 4);
        *stored = original.read(8).mid(4);
        return read;
    };
    QByteArray viewed;
    QByteArray stored;
    for (int at : free) {
        QVERIFY2(typeAt(at, &viewed, &stored), qPrintable(QString::number(at)));
        QCOMPARE(viewed, QByteArray("free"));
    }
    for (int at : kept) {
        QVERIFY2(typeAt(at, &viewed, &stored), qPrintable(QString::number(at)));
        QCOMPARE(viewed, stored);
    }
}

void TestCalvaneBoxes::viewFromAnyByte_data()
{
    // Where a read begins and how many bytes it asks for; the hidden boxes' headers begin
    // at 16 and 40, their types at 20 and 44.
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("size");
    QTest::newRow("from a header on") << 16 << 8;
    QTest::newRow("from its size's last byte") << 19 << 4;
    QTest::newRow("from its type's first byte") << 20 << 2;
    QTest::newRow("from its type's second byte") << 21 << 8;
    QTest::newRow("from its type's last byte") << 23 << 1;
    QTest::newRow("from just after its type") << 24 << 8;
    QTest::newRow("ending inside its type") << 12 << 10;
    QTest::newRow("across both headers") << 10 << 40;
    QTest::newRow("from the second header to the end") << 40 << 24;
    QTest::newRow("the whole file") << 0 << 64;
}

// A demuxer reads the view from wherever it seeks to, its buffer's reads beginning
// anywhere in a hidden box's header: each read shows the type as a free box's.
void TestCalvaneBoxes::viewFromAnyByte()
{
    QFETCH(int, from);
    QFETCH(int, size);
    QByteArray bytes(64, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char('a' + i % 26);
    const QString file = write("view.bin", bytes);
    QByteArray expected = bytes;
    expected.replace(20, 4, "free");
    expected.replace(44, 4, "free");

    auto boxes = std::make_unique<calvane::BoxFile>();
    QVERIFY(boxes->open(QFile::encodeName(file).constData()));
    calvane::FileView view(std::move(boxes), quint64(bytes.size()), {40, 16});
    QVERIFY(view.seek(quint64(from)));
    QByteArray read(size, '\0');
    QCOMPARE(view.read(reinterpret_cast<uint8_t *>(read.data()), size_t(size)), qint64(size));
    QCOMPARE(read, expected.mid(from, size));
    QCOMPARE(view.position(), quint64(from + size));
}

QTEST_GUILESS_MAIN(TestCalvaneBoxes)
#include "tst_calvane_boxes.moc"
