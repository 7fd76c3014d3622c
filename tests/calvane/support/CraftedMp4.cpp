/*
 * Builds MP4 files byte by byte for tests: plain and fragmented, tiny and huge, well formed and
 * deliberately odd. Everything rests on box() and fullBox(), which nest byte arrays and fill in
 * the sizes; where a box is too large to hold in memory, its header is written by hand and its
 * body left as a hole. Such files are returned as Pieces, offsets with their bytes, plus an end
 * position, and writeSparse() puts both on disk. A second group, built on findPath(), edits
 * finished files by changing a box and then the size of each box around it.
 */
#include "CraftedMp4.h"

#include "AnnexB.h"

#include <CodedSizeReader.h>
#include <TinyH264.h>

#include <QFile>
#include <QSize>
#include <QtEndian>

namespace calvanetest {
namespace crafted {


QByteArray u32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

QByteArray u64(quint64 v)
{
    QByteArray b(8, '\0');
    qToBigEndian(v, b.data());
    return b;
}

// The size counts its own eight header bytes, so empty content gives 8. type must have at least
// four characters; exactly four are taken.
QByteArray box(const char *type, const QByteArray &content)
{
    return u32(quint32(8 + content.size())) + QByteArray(type, 4) + content;
}

QByteArray fullBox(const char *type, quint8 version, quint32 flags, const QByteArray &content)
{
    // Version and flags share one word, version in the top byte. Flags must stay within 24 bits or
    // they would spill into the version.
    return box(type, u32((quint32(version) << 24) | flags) + content);
}

// An opening for fragmented files: the sample tables are empty and the samples come later from
// fragment(). Tracks are numbered from 1, and the one numbered `video` is the picture track while
// the others are sound. Several boxes stop after their leading fields; tkhd, for one, ends at the
// duration.
QByteArray movie(int tracks, int video)
{
    QByteArray traks;
    QByteArray defaults;
    for (int i = 1; i <= tracks; ++i) {
        const QByteArray tkhd = fullBox("tkhd", 0, 3, u32(0) + u32(0) + u32(quint32(i)) + u32(0) + u32(0));
        const QByteArray mdhd = fullBox("mdhd", 0, 0, u32(0) + u32(0) + u32(1000) + u32(0) + u32(0));
        const QByteArray hdlr = fullBox("hdlr", 0, 0, u32(0) + QByteArray(i == video ? "vide" : "soun", 4));
        const QByteArray stbl = box("stbl", fullBox("stsz", 0, 0, u32(0) + u32(0)) + fullBox("stco", 0, 0, u32(0)));
        traks += box("trak", tkhd + box("mdia", mdhd + hdlr + box("minf", stbl)));
        // These defaults supply the sample duration for fragments whose tfhd and trun give none,
        // as in fragment().
        defaults += fullBox("trex", 0, 0, u32(quint32(i)) + u32(1) + u32(kTicksPerSample) + u32(0) + u32(0));
    }
    const QByteArray mvhd = fullBox("mvhd", 0, 0, u32(0) + u32(0) + u32(1000) + u32(0) + QByteArray(80, '\0'));
    return box("ftyp", QByteArray("isom", 4) + u32(0)) + box("moov", mvhd + traks + box("mvex", defaults));
}

// One moof with a single run, then an mdat that holds the samples. Padding goes inside the moof
// behind the traf, so it should consist of whole boxes, such as those from tinyBoxes().
QByteArray fragment(quint32 track, quint64 decodeTime, const QVector<quint32> &sizes, const QByteArray &padding)
{
    QByteArray entries;
    quint32 bytes = 0;
    for (quint32 size : sizes) {
        entries += u32(size);
        bytes += size;
    }
    // Flag 0x020000 makes data offsets count from the start of this moof, so the fragment can
    // stand anywhere in a file.
    const QByteArray tfhd = fullBox("tfhd", 0, 0x020000, u32(track));
    const QByteArray tfdt = fullBox("tfdt", 1, 0, u64(decodeTime));
    // The run states where its data starts, so the moof size must be known before the run is
    // built: moof header 8, mfhd 16, traf header 8, tfhd, tfdt, 20 bytes of run ahead of the
    // entries, then entries and padding. One sample without padding gives 92, and its data starts
    // at 100, behind the mdat header.
    const int moofSize = 8 + 16 + 8 + tfhd.size() + tfdt.size() + 20 + entries.size() + padding.size();
    const QByteArray trun = fullBox("trun", 0, 0x000201, u32(quint32(sizes.size())) + u32(quint32(moofSize + 8)) + entries);
    const QByteArray moof = box("moof", fullBox("mfhd", 0, 0, u32(1)) + box("traf", tfhd + tfdt + trun) + padding);
    Q_ASSERT(moof.size() == moofSize);
    return moof + box("mdat", QByteArray(int(bytes), '\x55'));
}

QByteArray secondOfPictures(quint64 second, const QByteArray &padding)
{
    // Twenty-five pictures of 100 bytes. Consecutive seconds join without a gap only if 25 *
    // kTicksPerSample equals the 1000 ticks between them.
    return fragment(kVideo, second * 1000, QVector<quint32>(25, 100), padding);
}

// Stretches between pieces are skipped by seeking, not written, so a huge file needs little data.
// Pieces are written in list order. A failure returns false and may leave a partial file behind.
bool writeSparse(const QString &path, const Pieces &pieces, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (const auto &piece : pieces)
        if (!file.seek(piece.first) || file.write(piece.second) != piece.second.size())
            return false;
    // Sets the final length, which also makes the hole when a file ends in one.
    return file.resize(size);
}

// A fragment whose run claims `count` samples while its size entries are left as a hole. With
// count 1000 the run takes 4020 bytes and the moof 4088, so *end is at + 4096. Sizes are 32-bit
// fields, so the whole moof must stay below 4 GiB.
Pieces hollowFragment(qint64 at, quint64 decodeTime, quint32 count, qint64 *end)
{
    const QByteArray tfhd = fullBox("tfhd", 0, 0x020000, u32(kVideo));
    const QByteArray tfdt = fullBox("tfdt", 1, 0, u64(decodeTime));
    const qint64 trunSize = 20 + qint64(count) * 4;
    const qint64 moofSize = 8 + 16 + 8 + tfhd.size() + tfdt.size() + trunSize;
    // Written by hand because box() would need the entries in memory. The traf size is the moof
    // size less 24: the moof header and the mfhd.
    const QByteArray head = u32(quint32(moofSize)) + "moof" + fullBox("mfhd", 0, 0, u32(1))
                            + u32(quint32(moofSize - 24)) + "traf" + tfhd + tfdt + u32(quint32(trunSize)) + "trun"
                            + u32(0x000201) + u32(count) + u32(quint32(moofSize + 8));
    *end = at + moofSize + 8;
    // The mdat stays empty: entries read from the hole as zeros describe samples of no bytes.
    return {{at, head}, {at + moofSize, box("mdat", QByteArray())}};
}

// A moof of 16 * kMiB bytes that holds one 100-byte sample. A free box fills the space between
// mfhd and traf, and only its header is written, so a reader has to get past it to find the traf.
Pieces roomyFragment(qint64 at, quint64 decodeTime, qint64 *end)
{
    const QByteArray tfhd = fullBox("tfhd", 0, 0x020000, u32(kVideo));
    const QByteArray tfdt = fullBox("tfdt", 1, 0, u64(decodeTime));
    const QByteArray mfhd = fullBox("mfhd", 0, 0, u32(1));
    // The run takes 24 bytes: 20 ahead of the entries and one entry of 4.
    const qint64 trafSize = 8 + tfhd.size() + tfdt.size() + 24;
    const qint64 moofSize = 16 * kMiB;
    // The free box, header included, ends exactly where the traf begins, at moofSize - trafSize.
    const qint64 freeSize = moofSize - 8 - mfhd.size() - trafSize;
    const QByteArray trun = fullBox("trun", 0, 0x000201, u32(1) + u32(quint32(moofSize + 8)) + u32(100));
    const QByteArray head = u32(quint32(moofSize)) + "moof" + mfhd + u32(quint32(freeSize)) + "free";
    const QByteArray tail = box("traf", tfhd + tfdt + trun) + box("mdat", QByteArray(100, '\x55'));
    *end = at + moofSize + tail.size() - trafSize;
    // The tail holds both traf and mdat, so *end above takes the traf off again: it already counts
    // in moofSize.
    return {{at, head}, {at + moofSize - trafSize, tail}};
}


// Each box is a bare header with size 8. count * 8 must fit an int.
QByteArray tinyBoxes(quint64 count)
{
    QByteArray boxes;
    boxes.reserve(int(count * 8));
    // The literal is split so that the f of "free" is not read as another hex digit of \x08.
    for (quint64 i = 0; i < count; ++i)
        boxes += QByteArray("\x00\x00\x00\x08" "free", 8);
    return boxes;
}

Pieces roomyFragments(qint64 at, int fragments, qint64 *end)
{
    // `at` is passed by value and also receives the end, so each fragment starts where the
    // previous one stopped. Start times are 1000 ticks apart.
    Pieces pieces;
    for (int i = 0; i < fragments; ++i)
        pieces += roomyFragment(at, quint64(i) * 1000, &at);
    *end = at;
    return pieces;
}

// Like fragment(), but each sample brings its own duration. Flags 0x000301 announce a data offset,
// then a duration and a size per entry, in that order, so an entry takes eight bytes. Both lists
// must have the same length.
QByteArray fragmentOfRun(quint32 track, quint64 decodeTime, const QVector<quint32> &durations,
                         const QVector<quint32> &sizes)
{
    Q_ASSERT(durations.size() == sizes.size());
    QByteArray entries;
    quint64 bytes = 0;
    for (int i = 0; i < sizes.size(); ++i) {
        entries += u32(durations[i]) + u32(sizes[i]);
        bytes += sizes[i];
    }
    const QByteArray tfhd = fullBox("tfhd", 0, 0x020000, u32(track));
    const QByteArray tfdt = fullBox("tfdt", 1, 0, u64(decodeTime));
    const int moofSize = 8 + 16 + 8 + tfhd.size() + tfdt.size() + 20 + entries.size();
    const QByteArray trun =
        fullBox("trun", 0, 0x000301, u32(quint32(sizes.size())) + u32(quint32(moofSize + 8)) + entries);
    const QByteArray moof = box("moof", fullBox("mfhd", 0, 0, u32(1)) + box("traf", tfhd + tfdt + trun));
    Q_ASSERT(moof.size() == moofSize);
    return moof + box("mdat", QByteArray(int(bytes), '\x55'));
}

namespace {

// The identity matrix: 1.0 is 0x00010000 in the 16.16 fields and 0x40000000 in the last one, which
// is 2.30.
const QByteArray kMatrix = u32(0x00010000) + u32(0) + u32(0) + u32(0) + u32(0x00010000) + u32(0) + u32(0) + u32(0)
                           + u32(0x40000000);

QByteArray u16(quint16 v)
{
    QByteArray b(2, '\0');
    qToBigEndian(v, b.data());
    return b;
}

QByteArray movieHeader(quint32 timescale, quint32 duration)
{
    return fullBox("mvhd", 0, 0, u32(0) + u32(0) + u32(timescale) + u32(duration) + u32(0x00010000) + u16(0x0100)
                                     + QByteArray(10, '\0') + kMatrix + QByteArray(24, '\0') + u32(2));
}

// A video track around the given sample table.
QByteArray videoTrack(quint32 timescale, quint32 duration, QSize size, const QByteArray &stbl)
{
    // Width and height are 16.16 fixed point, so 160 is stored as 0x00A00000. With its 80 bytes of
    // fields the whole box takes 92 bytes, a number hollowMovie() relies on.
    const QByteArray tkhd = fullBox("tkhd", 0, 3, u32(0) + u32(0) + u32(kVideo) + u32(0) + u32(duration)
                                                      + QByteArray(8, '\0') + u16(0) + u16(0) + u16(0) + u16(0)
                                                      + kMatrix + u32(quint32(size.width()) << 16)
                                                      + u32(quint32(size.height()) << 16));
    // The same duration goes into tkhd, which counts in movie ticks, and mdhd, which counts in
    // track ticks. The two agree only if the movie header uses the same timescale.
    const QByteArray mdhd = fullBox("mdhd", 0, 0, u32(0) + u32(0) + u32(timescale) + u32(duration) + u16(0x55c4) + u16(0));
    const QByteArray hdlr = fullBox("hdlr", 0, 0, u32(0) + "vide" + QByteArray(12, '\0') + QByteArray("VideoHandler", 13));
    // Flag 1 on the url box says that the media lies in this same file.
    const QByteArray dinf = box("dinf", fullBox("dref", 0, 0, u32(1) + fullBox("url ", 0, 1, QByteArray())));
    const QByteArray minf = box("minf", fullBox("vmhd", 0, 1, QByteArray(8, '\0')) + dinf + stbl);
    return box("trak", tkhd + box("mdia", mdhd + hdlr + minf));
}

// The NAL units of an Annex-B stretch, without their start codes.
QVector<QByteArray> nalUnits(const QByteArray &annexB)
{
    QVector<QByteArray> units;
    int begin = -1;
    for (int i = 0; i + 3 <= annexB.size(); ++i) {
        if (annexB[i] != 0 || annexB[i + 1] != 0 || annexB[i + 2] != 1)
            continue;
        // A zero before the code is part of a four-byte start code and is left off the unit.
        if (begin >= 0)
            units << annexB.mid(begin, (i > 0 && annexB[i - 1] == 0 ? i - 1 : i) - begin);
        begin = i + 3;
        i += 2;
    }
    if (begin >= 0 && begin < annexB.size())
        units << annexB.mid(begin);
    return units;
}

int nalType(const QByteArray &unit, bool h265)
{
    return unit.isEmpty() ? -1 : h265 ? (uchar(unit[0]) >> 1) & 0x3f : uchar(unit[0]) & 0x1f;
}

// MP4 samples carry a length before each unit instead of a start code. The four bytes used here
// must match the length size that sampleEntry() declares.
QByteArray lengthPrefixed(const QVector<QByteArray> &units)
{
    QByteArray out;
    for (const QByteArray &unit : units)
        out += u32(quint32(unit.size())) + unit;
    return out;
}

// The sample entry of the stream's first parameter sets, and the size their SPS shows.
QByteArray sampleEntry(const QVector<QByteArray> &sets, bool h265)
{
    QVector<QByteArray> ofType[3]; // VPS (H.265 only), SPS, PPS
    for (const QByteArray &unit : sets) {
        const int type = nalType(unit, h265);
        // H.265 types 32, 33 and 34 become 0, 1 and 2; H.264 types 7 and 8 become 1 and 2. Other
        // units fall outside the range and are skipped.
        const int index = h265 ? type - 32 : type == 7 ? 1 : type == 8 ? 2 : -1;
        if (index >= 0 && index < 3)
            ofType[index] << unit;
    }
    // This size stays if there is no SPS or the reader cannot read it.
    QSize shown(16, 16);
    if (!ofType[1].isEmpty()) {
        calvane::SpsSizes sizes;
        const QByteArray &sps = ofType[1][0];
        if (calvane::CodedSizeReader::ofThisThread().read(reinterpret_cast<const uint8_t *>(sps.constData()),
                                                           size_t(sps.size()), h265, &sizes))
            shown = QSize(int(sizes.shownWidth), int(sizes.shownHeight));
    }
    QByteArray config;
    if (h265) {
        // Profile data as a main-profile stream states it; the reader takes the arrays.
        config = QByteArray(1, '\x01') + QByteArray(1, '\x01') + u32(0x60000000) + QByteArray(6, '\0')
                 + QByteArray(1, char(93)) + u16(0xf000) + QByteArray("\xfc\xfd\xf8\xf8", 4) + u16(0)
                 + QByteArray(1, '\x0f') + QByteArray(1, '\x03');
        // All three arrays are written even when empty, since the count before them is fixed at 3.
        // Each starts with the unit type under a set top bit, 0xa0 for VPS, then the number of
        // units.
        for (int i = 0; i < 3; ++i) {
            config += QByteArray(1, char(0x80 | (32 + i))) + u16(quint16(ofType[i].size()));
            for (const QByteArray &unit : ofType[i])
                config += u16(quint16(unit.size())) + unit;
        }
        config = box("hvcC", config);
    } else {
        // Without an SPS, the stand-by bytes supply only the three profile and level bytes; the
        // count written below is still 0.
        const QByteArray &sps = ofType[1].isEmpty() ? QByteArray("\x67\x42\x00\x1e", 4) : ofType[1][0];
        // The low two bits of 0xff hold the length size minus one, so 3 means four-byte lengths.
        // The SPS count shares its byte with three set bits and so has room for at most 31.
        config = QByteArray(1, '\x01') + sps.mid(1, 3) + QByteArray(1, '\xff')
                 + QByteArray(1, char(0xe0 | ofType[1].size()));
        for (const QByteArray &unit : ofType[1])
            config += u16(quint16(unit.size())) + unit;
        config += QByteArray(1, char(ofType[2].size()));
        for (const QByteArray &unit : ofType[2])
            config += u16(quint16(unit.size())) + unit;
        config = box("avcC", config);
    }
    // These fields add up to 78 bytes, the number fieldsBefore() uses to find the boxes behind
    // them. Width and height sit at 24 and 26, where entrySize() reads them.
    const QByteArray visual = QByteArray(6, '\0') + u16(1) + QByteArray(16, '\0') + u16(quint16(shown.width()))
                              + u16(quint16(shown.height())) + u32(0x00480000) + u32(0x00480000) + u32(0) + u16(1)
                              + QByteArray(32, '\0') + u16(0x0018) + u16(0xffff);
    return box(h265 ? "hvc1" : "avc1", visual + config);
}

QSize entrySize(const QByteArray &entry)
{
    // Width and height lie 24 bytes into the visual sample entry's content.
    return QSize(int(qFromBigEndian<quint16>(entry.constData() + 8 + 24)),
                 int(qFromBigEndian<quint16>(entry.constData() + 8 + 26)));
}

} // namespace

// A plain movie whose sample count can be huge because the size table is a hole at the end of the
// file. stsz has to be the last box in stbl, and stbl, minf, mdia, trak and moov must all end with
// it. samples must not be 0, since the duration is divided by it.
Pieces hollowMovie(quint32 samples, quint32 seconds, qint64 *end)
{
    const QByteArray picture(100, '\x55');
    const QByteArray ftyp = box("ftyp", QByteArray("isom", 4) + u32(0));
    const QByteArray mdat = box("mdat", picture);
    // The only chunk starts behind the mdat header: 16 bytes of ftyp plus 8 gives 24.
    const quint32 chunk = quint32(ftyp.size() + 8);
    const quint32 duration = seconds * 1000;
    const QByteArray stsd = fullBox("stsd", 0, 0, u32(1) + box("avc1", QByteArray(6, '\0') + u16(1) + QByteArray(16, '\0')
                                                                        + u16(160) + u16(120) + QByteArray(50, '\0')));
    // One entry gives all samples the same duration, at least one tick: 3600 seconds with 90000
    // samples gives 40.
    const QByteArray stts = fullBox("stts", 0, 0, u32(1) + u32(samples) + u32(qMax<quint32>(1, duration / samples)));
    const QByteArray stsc = fullBox("stsc", 0, 0, u32(1) + u32(1) + u32(samples) + u32(1));
    const QByteArray stco = fullBox("stco", 0, 0, u32(1) + u32(chunk));
    // The sizes come last: the box's entries run to the end of the file.
    const qint64 stszSize = 20 + qint64(samples) * 4;
    const QByteArray stszHead = u32(quint32(stszSize)) + "stsz" + u32(0) + u32(0) + u32(samples);
    const QByteArray tablesHead = stsd + stts + stsc + stco + stszHead;
    const qint64 stblSize = 8 + tablesHead.size() + (stszSize - stszHead.size());
    // Built only for its tkhd, which is cut out below from behind the 8-byte trak header; the
    // empty sample table is not used.
    const QByteArray track = videoTrack(1000, duration, QSize(160, 120), QByteArray());
    // The track's boxes as videoTrack makes them, the sample table grown into its place.
    const qint64 minfSize = 8 + 20 + 36 + stblSize;
    const QByteArray tkhd = track.mid(8, 92);
    const QByteArray mdhd = fullBox("mdhd", 0, 0, u32(0) + u32(0) + u32(1000) + u32(duration) + u16(0x55c4) + u16(0));
    const QByteArray hdlr = fullBox("hdlr", 0, 0, u32(0) + "vide" + QByteArray(12, '\0') + QByteArray("VideoHandler", 13));
    const QByteArray minfHead = u32(quint32(minfSize)) + "minf" + fullBox("vmhd", 0, 1, QByteArray(8, '\0'))
                                + box("dinf", fullBox("dref", 0, 0, u32(1) + fullBox("url ", 0, 1, QByteArray())));
    const qint64 mdiaSize = 8 + mdhd.size() + hdlr.size() + minfSize;
    const qint64 trakSize = 8 + tkhd.size() + mdiaSize;
    const QByteArray mvhd = movieHeader(1000, duration);
    const qint64 moovSize = 8 + mvhd.size() + trakSize;
    const QByteArray head = ftyp + mdat + u32(quint32(moovSize)) + "moov" + mvhd + u32(quint32(trakSize)) + "trak"
                            + tkhd + u32(quint32(mdiaSize)) + "mdia" + mdhd + hdlr + minfHead
                            + u32(quint32(stblSize)) + "stbl" + tablesHead;
    Q_ASSERT(minfHead.size() == 8 + 20 + 36);
    *end = ftyp.size() + mdat.size() + moovSize;
    // The file ends past the written bytes by exactly the missing entries, four bytes for each
    // sample.
    Q_ASSERT(*end == head.size() + stszSize - stszHead.size());
    return {{0, head}};
}

namespace {
// `count` entries of a sizes table, each `size`.
QByteArray sizes(quint32 count, quint32 size)
{
    // The buffer starts uninitialised, and the loop fills every byte of it. count * 4 must fit an
    // int.
    QByteArray entries(int(count) * 4, Qt::Uninitialized);
    for (quint32 i = 0; i < count; ++i)
        qToBigEndian<quint32>(size, entries.data() + 4 * i);
    return entries;
}
} // namespace

// All samples have one size and sit in one chunk, with the moov behind the media. `listed` writes
// a size for each sample instead of one shared size. Unlisted, size must not be 0, since 0 in that
// field announces a table.
Pieces uniformMovie(quint32 samples, quint32 size, bool hole, qint64 *end, bool listed)
{
    const QByteArray ftyp = box("ftyp", QByteArray("isom", 4) + u32(0));
    const qint64 mediaBytes = qint64(samples) * size;
    const quint32 duration = samples * kTicksPerSample;
    const QByteArray stsd = fullBox("stsd", 0, 0, u32(1) + box("avc1", QByteArray(6, '\0') + u16(1) + QByteArray(16, '\0')
                                                                        + u16(160) + u16(120) + QByteArray(46, '\0')
                                                                        + u16(0x0018) + u16(0xffff)));
    const QByteArray stbl = box("stbl", stsd + fullBox("stts", 0, 0, u32(1) + u32(samples) + u32(kTicksPerSample))
                                            + fullBox("stsc", 0, 0, u32(1) + u32(1) + u32(samples) + u32(1))
                                            + fullBox("stsz", 0, 0, listed ? u32(0) + u32(samples) + sizes(samples, size)
                                                                           : u32(size) + u32(samples))
                                            + fullBox("stco", 0, 0, u32(1) + u32(quint32(ftyp.size() + 8))));
    const QByteArray moov = box("moov", movieHeader(1000, duration) + videoTrack(1000, duration, QSize(160, 120), stbl));
    const QByteArray mdatHead = u32(quint32(8 + mediaBytes)) + "mdat";
    // With 1000 samples of 100 bytes the moov starts at 16 + 8 + 100000 = 100024. If `hole` is
    // set, the media bytes before it are left unwritten.
    const qint64 moovAt = ftyp.size() + 8 + mediaBytes;
    *end = moovAt + moov.size();
    if (hole)
        return {{0, ftyp + mdatHead}, {moovAt, moov}};
    return {{0, ftyp + mdatHead + QByteArray(int(mediaBytes), '\x55') + moov}};
}

// Turns an Annex-B stream into a playable layout: split into pictures, length-prefix their units,
// then write one plain movie or one fragment per key frame group. A stream without a picture gives
// an empty array.
QByteArray pictureFile(const QByteArray &annexB, bool h265, bool fragmented)
{
    const QVector<AccessUnit> units = splitAccessUnits(annexB, h265 ? Codec::H265 : Codec::H264);
    if (units.isEmpty())
        return QByteArray();
    // Only the first picture's parameter sets reach the sample entry. Sets in any picture also
    // stay inside its sample.
    const QByteArray entry = sampleEntry(nalUnits(units[0].data), h265);
    const QSize size = entrySize(entry);
    const QByteArray stsd = fullBox("stsd", 0, 0, u32(1) + entry);
    const QByteArray ftyp = box("ftyp", QByteArray("isom", 4) + u32(512) + QByteArray("isomiso2mp41", 12));
    const quint32 count = quint32(units.size());
    const quint32 duration = count * kTicksPerSample;
    QVector<QByteArray> samples;
    for (const AccessUnit &unit : units)
        samples << lengthPrefixed(nalUnits(unit.data));

    // The media goes first, so the chunk offset depends only on the ftyp size and not on the moov.
    // Here the local `sizes` hides the function of that name.
    if (!fragmented) {
        QByteArray data;
        QByteArray sizes;
        QByteArray keys;
        quint32 keyCount = 0;
        for (int i = 0; i < samples.size(); ++i) {
            data += samples[i];
            sizes += u32(quint32(samples[i].size()));
            if (units[i].key) {
                // Sync samples are numbered from 1, so the first picture is entry 1.
                keys += u32(quint32(i + 1));
                ++keyCount;
            }
        }
        const QByteArray mdat = box("mdat", data);
        const QByteArray stbl =
            box("stbl", stsd + fullBox("stts", 0, 0, u32(1) + u32(count) + u32(kTicksPerSample))
                            + fullBox("stss", 0, 0, u32(keyCount) + keys)
                            + fullBox("stsc", 0, 0, u32(1) + u32(1) + u32(count) + u32(1))
                            + fullBox("stsz", 0, 0, u32(0) + u32(count) + sizes)
                            + fullBox("stco", 0, 0, u32(1) + u32(quint32(ftyp.size() + 8))));
        return ftyp + mdat
               + box("moov", movieHeader(1000, duration) + videoTrack(1000, duration, size, stbl));
    }

    const QByteArray emptyTables = stsd + fullBox("stts", 0, 0, u32(0)) + fullBox("stsc", 0, 0, u32(0))
                                   + fullBox("stsz", 0, 0, u32(0) + u32(0)) + fullBox("stco", 0, 0, u32(0));
    const QByteArray defaults = fullBox("trex", 0, 0, u32(kVideo) + u32(1) + u32(kTicksPerSample) + u32(0) + u32(0));
    QByteArray file = ftyp
                      + box("moov", movieHeader(1000, 0) + videoTrack(1000, 0, size, box("stbl", emptyTables))
                                        + box("mvex", defaults));
    quint32 sequence = 1;
    // Each round takes at least one picture and then runs up to the next key frame. Keys at 0 and
    // 10 among 25 pictures give fragments 0 to 9 and 10 to 24; pictures ahead of the first key
    // form a fragment of their own.
    for (int first = 0; first < samples.size();) {
        int last = first + 1;
        while (last < samples.size() && !units[last].key)
            ++last;
        QByteArray entries;
        QByteArray data;
        for (int i = first; i < last; ++i) {
            // size, and flags: a key frame depends on nothing, any other is no place to start
            entries += u32(quint32(samples[i].size())) + u32(units[i].key ? 0x02000000 : 0x01010000);
            data += samples[i];
        }
        // Flag 0x000008 adds a default duration to the box, so entries need only size and flags.
        const QByteArray tfhd = fullBox("tfhd", 0, 0x020008, u32(kVideo) + u32(kTicksPerSample));
        // The start time counts all pictures before this fragment, which keeps the timeline free
        // of gaps.
        const QByteArray tfdt = fullBox("tfdt", 1, 0, u64(quint64(first) * kTicksPerSample));
        const int moofSize = 8 + 16 + 8 + tfhd.size() + tfdt.size() + 20 + entries.size();
        const QByteArray trun =
            fullBox("trun", 0, 0x000601, u32(quint32(last - first)) + u32(quint32(moofSize + 8)) + entries);
        const QByteArray moof = box("moof", fullBox("mfhd", 0, 0, u32(sequence++)) + box("traf", tfhd + tfdt + trun));
        Q_ASSERT(moof.size() == moofSize);
        file += moof + box("mdat", data);
        first = last;
    }
    return file;
}

// Pictures 0, group, 2 * group and so on are key frames, the rest repeat slices. The number passed
// to repeatSlice() runs on across key frames and wraps to 0 after 255. group must not be 0.
QByteArray tinyPictures(int count, bool fragmented, int group)
{
    QList<QByteArray> units;
    for (int i = 0; i < count; ++i) {
        if (i % group == 0)
            units += TinyH264::keyFrame(160, 120);
        else
            units << TinyH264::repeatSlice(160, 120, i % 256);
    }
    return pictureFile(TinyH264::annexB(units), false, fragmented);
}

namespace {

// Where the boxes inside a box of this type begin, after its own fields.
int fieldsBefore(const QByteArray &type)
{
    if (type == "stsd")
        return 8;
    if (type == "avc1" || type == "avc3" || type == "hvc1" || type == "hev1")
        return 78;
    return 0;
}

struct Found
{
    int at;
    int end;
};

// Returns the boxes along the path, outermost first, taking the first match at each level. A
// missing box, an empty path or a size that does not fit its parent gives an empty list. Only
// 32-bit sizes are understood: 0 and 1, which have special meanings in MP4, count as broken.
QVector<Found> findPath(const QByteArray &file, const BoxPath &path)
{
    QVector<Found> found;
    int begin = 0;
    int end = file.size();
    for (const QByteArray &type : path) {
        int at = begin;
        while (at + 8 <= end) {
            const quint32 size = qFromBigEndian<quint32>(file.constData() + at);
            if (size < 8 || size > quint32(end - at))
                return {};
            if (file.mid(at + 4, 4) == type)
                break;
            at += int(size);
        }
        if (at + 8 > end)
            return {};
        const int boxEnd = at + int(qFromBigEndian<quint32>(file.constData() + at));
        found.append({at, boxEnd});
        // The next search stays inside the box just found, behind its own fields.
        begin = at + 8 + fieldsBefore(type);
        end = boxEnd;
    }
    return found;
}

// Writes new sizes at the old header positions. This works because the callers change bytes only
// behind the innermost header, so no header on the path moves.
void resize(QByteArray &file, const QVector<Found> &boxes, qint64 delta)
{
    for (const Found &box : boxes)
        qToBigEndian<quint32>(quint32(qint64(box.end - box.at) + delta), file.data() + box.at);
}

} // namespace

int boxAt(const QByteArray &file, const BoxPath &path)
{
    const QVector<Found> boxes = findPath(file, path);
    return boxes.isEmpty() ? -1 : boxes.last().at;
}

// Adds content at the end of the innermost box. Counts inside that box, such as the entry count of
// stsd, stay as they are, and so do chunk offsets, so media behind the insertion would no longer
// be where stco says.
QByteArray appendedTo(const QByteArray &file, const BoxPath &path, const QByteArray &content)
{
    const QVector<Found> boxes = findPath(file, path);
    if (boxes.isEmpty())
        return QByteArray();
    QByteArray out = file.left(boxes.last().end) + content + file.mid(boxes.last().end);
    resize(out, boxes, content.size());
    return out;
}

QByteArray withContent(const QByteArray &file, const BoxPath &path, const QByteArray &content)
{
    const QVector<Found> boxes = findPath(file, path);
    if (boxes.isEmpty())
        return QByteArray();
    const Found last = boxes.last();
    QByteArray out = file.left(last.at + 8) + content + file.mid(last.end);
    // The change is measured against the old content: a 20-byte box given 30 bytes grows by 30 -
    // 12 = 18, to 38.
    resize(out, boxes, content.size() - (last.end - last.at - 8));
    return out;
}

// Makes the innermost box and its parents claim `hole` more bytes, left unwritten at the box's
// end. If the box ends at 500 in a file of 800, a hole of 1000 moves the rest to 1500 and sets
// *size to 1800. On a missing box *size is left alone.
Pieces grownByHole(const QByteArray &file, const BoxPath &path, qint64 hole, qint64 *size)
{
    const QVector<Found> boxes = findPath(file, path);
    if (boxes.isEmpty())
        return {};
    QByteArray head = file.left(boxes.last().end);
    resize(head, boxes, hole);
    *size = file.size() + hole;
    return {{0, head}, {boxes.last().end + hole, file.mid(boxes.last().end)}};
}

// Each edit is a duration, a media time and a rate of 1.0. A negative count means the real number
// of edits; any other value is written as given, even if it disagrees with the entries.
QByteArray editList(const QVector<QPair<quint32, qint32>> &edits, qint64 count)
{
    QByteArray entries;
    for (const auto &edit : edits)
        entries += u32(edit.first) + u32(quint32(edit.second)) + u32(0x00010000);
    return box("edts", fullBox("elst", 0, 0, u32(quint32(count < 0 ? edits.size() : count)) + entries));
}

// Version 1 widens duration and media time to 64 bits, so an entry takes 20 bytes instead of 12.
QByteArray wideEditList(const QVector<QPair<quint64, qint64>> &edits)
{
    QByteArray entries;
    for (const auto &edit : edits)
        entries += u64(edit.first) + u64(quint64(edit.second)) + u32(0x00010000);
    return box("edts", fullBox("elst", 1, 0, u32(quint32(edits.size())) + entries));
}

// Only the number is replaced; durations are not converted. Going from 1000 to 500 therefore
// doubles every time counted in movie ticks, while the track's own mdhd scale stays.
QByteArray withMovieTimescale(const QByteArray &file, quint32 timescale)
{
    const int header = boxAt(file, {"moov", "mvhd"});
    // Version 1 has 64-bit times, which would put the scale at another offset, so only version 0
    // is accepted.
    if (header < 0 || file.at(header + 8) != 0)
        return QByteArray();
    QByteArray out = file;
    // Version and flags, creation and modification times, then the time scale.
    qToBigEndian<quint32>(timescale, out.data() + header + 8 + 12);
    return out;
}

// Copies the first track under a new id. Its sample tables are unchanged, so the copy points at
// the same media bytes. The result is a loose trak box, to be placed with withTracks().
QByteArray trackOf(const QByteArray &file, quint32 id)
{
    const QVector<Found> track = findPath(file, {"moov", "trak"});
    const int header = boxAt(file, {"moov", "trak", "tkhd"});
    if (track.isEmpty() || header < 0 || file.at(header + 8) != 0)
        return QByteArray();
    QByteArray out = file.mid(track.last().at, track.last().end - track.last().at);
    // The header offset is relative to the file and is turned into one within the copy. The id
    // follows version and flags and two times, 12 bytes in.
    qToBigEndian<quint32>(id, out.data() + (header - track.last().at) + 8 + 12);
    return out;
}

// Every sample is one byte lasting one tick at 8000 a second, and all lie in one chunk at
// `offset`, a position in the file.
QByteArray soundTrack(quint32 id, quint32 samples, quint32 offset)
{
    // Reserved, data reference; version, revision, vendor; one channel of 16 bits,
    // compression id and packet size; 8,000 samples a second as 16.16.
    const QByteArray entry = QByteArray(6, '\0') + u16(1) + QByteArray(8, '\0') + u16(1) + u16(16) + u32(0)
                             + u32(8000u << 16);
    const QByteArray stbl = box("stbl", fullBox("stsd", 0, 0, u32(1) + box("ulaw", entry))
                                            + fullBox("stts", 0, 0, u32(1) + u32(samples) + u32(1))
                                            + fullBox("stsc", 0, 0, u32(1) + u32(1) + u32(samples) + u32(1))
                                            + fullBox("stsz", 0, 0, u32(1) + u32(samples))
                                            + fullBox("stco", 0, 0, u32(1) + u32(offset)));
    // The track header counts in movie ticks, and samples / 8 assumes 1000 of them a second: 8000
    // samples give 1000.
    const QByteArray tkhd = fullBox("tkhd", 0, 3, u32(0) + u32(0) + u32(id) + u32(0) + u32(samples / 8)
                                                      + QByteArray(8, '\0') + u16(0) + u16(0) + u16(0x0100) + u16(0)
                                                      + kMatrix + u32(0) + u32(0));
    const QByteArray mdhd = fullBox("mdhd", 0, 0, u32(0) + u32(0) + u32(8000) + u32(samples) + u16(0x55c4) + u16(0));
    const QByteArray hdlr = fullBox("hdlr", 0, 0, u32(0) + "soun" + QByteArray(12, '\0') + QByteArray("SoundHandler", 13));
    const QByteArray dinf = box("dinf", fullBox("dref", 0, 0, u32(1) + fullBox("url ", 0, 1, QByteArray())));
    const QByteArray minf = box("minf", fullBox("smhd", 0, 0, QByteArray(4, '\0')) + dinf + stbl);
    return box("trak", tkhd + box("mdia", mdhd + hdlr + minf));
}

// Keeps only the movie header and replaces everything else in the moov, so an original track that
// should survive must be part of `tracks`, for example through trackOf().
QByteArray withTracks(const QByteArray &file, const QByteArray &tracks)
{
    const QVector<Found> header = findPath(file, {"moov", "mvhd"});
    if (header.size() != 2)
        return QByteArray();
    const QByteArray mvhd = file.mid(header[1].at, header[1].end - header[1].at);
    // The movie box comes last: no sample moves.
    return withContent(file, {"moov"}, mvhd + tracks);
}

} // namespace crafted
} // namespace calvanetest
