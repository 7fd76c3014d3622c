// The reading of an MP4 file's boxes behind its duration and the whole-picture question,
// on crafted files whose fields claim far more than the file holds: the answer, and the
// work it took (box headers, sample entries, bytes), which stays bounded by what the file
// really holds.
#include "CraftedMp4.h"
#include "FileDuration.h"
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

using namespace calvanetest::crafted;

class TestCalvaneBoxes : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void craftedFiles_data();
    void craftedFiles();
};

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

QTEST_GUILESS_MAIN(TestCalvaneBoxes)
#include "tst_calvane_boxes.moc"
