// The regular index of a finished recording, gathered from its fragments as they are
// written. Fed here a real recording's fragments behind more than 4 GiB of other data, so
// that its samples lie where 32-bit offsets do not reach, without writing 4 GiB.
#include <AnnexB.h>
#include <MediaTools.h>

#include <Boxes.h>
#include <FragmentIndex.h>
#include <MovieBox.h>

#include <Calvane.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <vector>

using namespace calvanetest;
using calvane::Box;
using calvane::boxType;

namespace {

// The box of `type` on the path below `parent`, e.g. {"trak", "mdia", "mdhd"}.
bool descend(const std::vector<uint8_t> &data, Box parent, const std::vector<const char *> &path, Box *found)
{
    for (const char *type : path) {
        const uint32_t wanted = (uint32_t(uint8_t(type[0])) << 24) | (uint32_t(uint8_t(type[1])) << 16)
                                | (uint32_t(uint8_t(type[2])) << 8) | uint32_t(uint8_t(type[3]));
        if (!calvane::findChild(data.data(), parent, wanted, &parent))
            return false;
    }
    *found = parent;
    return true;
}

// The 32-bit fields of a full box behind its version and flags.
std::vector<uint32_t> fields(const std::vector<uint8_t> &data, const Box &box)
{
    calvane::ByteReader reader(data.data() + box.contentBegin + 4, box.end - box.contentBegin - 4);
    std::vector<uint32_t> values;
    while (reader.remaining() >= 4)
        values.push_back(reader.u32());
    return values;
}

} // namespace

class TestCalvaneIndex : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Calvane_init(); }
    void cleanupTestCase() { Calvane_uninit(); }
    void samplesBeyondFourGibibytes();
};

void TestCalvaneIndex::samplesBeyondFourGibibytes()
{
    QTemporaryDir dir;
    QString error;
    const QVector<AccessUnit> units =
        splitAccessUnits(generateClip(ClipParams{Codec::H264, 2, 320, 240, 25, 25}, dir.path(), &error), Codec::H264);
    QVERIFY2(units.size() == 50, qPrintable(error));

    // The fragments of a recording: read while its writer is still open, the first
    // second is a complete fragment on disk.
    const QString file = dir.filePath("recording.mp4");
    void *writer = Calvane_Open(QFile::encodeName(file).constData());
    QVERIFY(writer);
    for (int i = 0; i < 50; ++i) {
        const QByteArray frame = makeVideoFrame(units[i], frameTime(FrameTime{1700000000, 0}, i, 25), Codec::H264, 320, 240);
        QVERIFY(Calvane_SavePacket(writer, frame.constData(), frame.size()));
    }
    const QByteArray fragmented = fileContent(file);
    Calvane_Close(writer);
    QCOMPARE(topLevelBoxes(fragmented), (QStringList{"ftyp", "moov", "moof", "mdat"}));
    const int fragmentsAt = fragmented.indexOf("moof") - 4;
    const int mediaAt = fragmented.indexOf("mdat", fragmentsAt) - 4;

    // Header, 4 GiB and a bit of something else, then the fragments.
    calvane::FragmentIndex index;
    uint64_t at = 0;
    auto feed = [&](const char *data, size_t size) {
        index.observe(at, reinterpret_cast<const uint8_t *>(data), size);
        at += size;
    };
    feed(fragmented.constData(), size_t(fragmentsAt));
    // The writer tells the times of the pictures it hands to the muxer.
    for (int i = 0; i < 50; ++i)
        index.expect(1, int64_t(i) * 3600, 0); // ticks of 1/90000 s
    const uint64_t gap = (uint64_t(1) << 32) + 1000;
    const char largeFree[16] = {0, 0, 0, 1, 'f', 'r', 'e', 'e', 0, 0, 0, 1, 0, 0, 0x03, char(0xe8)};
    feed(largeFree, sizeof largeFree);
    const QByteArray zeros(1 << 20, '\0');
    for (uint64_t left = gap - sizeof largeFree; left > 0;) {
        const size_t n = size_t(qMin<uint64_t>(left, uint64_t(zeros.size())));
        feed(zeros.constData(), n);
        left -= n;
    }
    feed(fragmented.constData() + fragmentsAt, size_t(fragmented.size() - fragmentsAt));
    index.setLastDuration(1, 3600);
    QVERIFY(index.usable());
    QCOMPARE(index.completeEnd(), uint64_t(fragmented.size()) + gap);

    const std::vector<uint8_t> movie = calvane::regularMovieBox(index);
    QVERIFY(!movie.empty());
    Box moov;
    QVERIFY(calvane::readBox(movie.data(), 0, movie.size(), &moov));
    QCOMPARE(moov.end, movie.size());
    Box box;
    QVERIFY2(!descend(movie, moov, {"mvex"}, &box), "a regular file declares no fragments");
    QVERIFY2(!descend(movie, moov, {"trak", "mdia", "minf", "stbl", "stco"}, &box), "32-bit offsets cannot reach");
    // One chunk: the first fragment's 25 pictures, where its media data now lies.
    QVERIFY(descend(movie, moov, {"trak", "mdia", "minf", "stbl", "co64"}, &box));
    calvane::ByteReader offsets(movie.data() + box.contentBegin + 4, box.end - box.contentBegin - 4);
    QCOMPARE(offsets.u32(), 1u);
    QCOMPARE(offsets.u64(), uint64_t(mediaAt + 8) + gap);
    QVERIFY(descend(movie, moov, {"trak", "mdia", "minf", "stbl", "stsz"}, &box));
    const std::vector<uint32_t> sizes = fields(movie, box);
    QCOMPARE(sizes.size(), size_t(2 + 25));
    QCOMPARE(sizes[1], 25u);
    uint64_t total = 0;
    for (size_t i = 2; i < sizes.size(); ++i)
        total += sizes[i];
    QCOMPARE(total, uint64_t(fragmented.size() - mediaAt - 8)); // the whole media box
    QVERIFY(descend(movie, moov, {"trak", "mdia", "minf", "stbl", "stss"}, &box));
    QCOMPARE(fields(movie, box), (std::vector<uint32_t>{1, 1}));
    QVERIFY(descend(movie, moov, {"trak", "mdia", "minf", "stbl", "stts"}, &box));
    QCOMPARE(fields(movie, box), (std::vector<uint32_t>{1, 25, 3600}));
    QVERIFY(descend(movie, moov, {"trak", "mdia", "minf", "stbl", "stsc"}, &box));
    QCOMPARE(fields(movie, box), (std::vector<uint32_t>{1, 1, 25, 1}));
    // The track without samples (no sound came) is left out.
    int tracks = 0;
    calvane::forEachBox(movie.data(), moov.contentBegin, moov.end, [&](const Box &child) {
        tracks += child.type == boxType("trak");
        return true;
    });
    QCOMPARE(tracks, 1);
}

QTEST_GUILESS_MAIN(TestCalvaneIndex)
#include "tst_calvane_index.moc"
