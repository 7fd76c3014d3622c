#include "CraftedMp4.h"

#include <QFile>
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

QByteArray box(const char *type, const QByteArray &content)
{
    return u32(quint32(8 + content.size())) + QByteArray(type, 4) + content;
}

QByteArray fullBox(const char *type, quint8 version, quint32 flags, const QByteArray &content)
{
    return box(type, u32((quint32(version) << 24) | flags) + content);
}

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
        defaults += fullBox("trex", 0, 0, u32(quint32(i)) + u32(1) + u32(kTicksPerSample) + u32(0) + u32(0));
    }
    const QByteArray mvhd = fullBox("mvhd", 0, 0, u32(0) + u32(0) + u32(1000) + u32(0) + QByteArray(80, '\0'));
    return box("ftyp", QByteArray("isom", 4) + u32(0)) + box("moov", mvhd + traks + box("mvex", defaults));
}

QByteArray fragment(quint32 track, quint64 decodeTime, const QVector<quint32> &sizes, const QByteArray &padding)
{
    QByteArray entries;
    quint32 bytes = 0;
    for (quint32 size : sizes) {
        entries += u32(size);
        bytes += size;
    }
    const QByteArray tfhd = fullBox("tfhd", 0, 0x020000, u32(track));
    const QByteArray tfdt = fullBox("tfdt", 1, 0, u64(decodeTime));
    const int moofSize = 8 + 16 + 8 + tfhd.size() + tfdt.size() + 20 + entries.size() + padding.size();
    const QByteArray trun = fullBox("trun", 0, 0x000201, u32(quint32(sizes.size())) + u32(quint32(moofSize + 8)) + entries);
    const QByteArray moof = box("moof", fullBox("mfhd", 0, 0, u32(1)) + box("traf", tfhd + tfdt + trun) + padding);
    Q_ASSERT(moof.size() == moofSize);
    return moof + box("mdat", QByteArray(int(bytes), '\x55'));
}

QByteArray secondOfPictures(quint64 second, const QByteArray &padding)
{
    return fragment(kVideo, second * 1000, QVector<quint32>(25, 100), padding);
}

bool writeSparse(const QString &path, const Pieces &pieces, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (const auto &piece : pieces)
        if (!file.seek(piece.first) || file.write(piece.second) != piece.second.size())
            return false;
    return file.resize(size);
}

Pieces hollowFragment(qint64 at, quint64 decodeTime, quint32 count, qint64 *end)
{
    const QByteArray tfhd = fullBox("tfhd", 0, 0x020000, u32(kVideo));
    const QByteArray tfdt = fullBox("tfdt", 1, 0, u64(decodeTime));
    const qint64 trunSize = 20 + qint64(count) * 4;
    const qint64 moofSize = 8 + 16 + 8 + tfhd.size() + tfdt.size() + trunSize;
    const QByteArray head = u32(quint32(moofSize)) + "moof" + fullBox("mfhd", 0, 0, u32(1))
                            + u32(quint32(moofSize - 24)) + "traf" + tfhd + tfdt + u32(quint32(trunSize)) + "trun"
                            + u32(0x000201) + u32(count) + u32(quint32(moofSize + 8));
    *end = at + moofSize + 8;
    return {{at, head}, {at + moofSize, box("mdat", QByteArray())}};
}

Pieces roomyFragment(qint64 at, quint64 decodeTime, qint64 *end)
{
    const QByteArray tfhd = fullBox("tfhd", 0, 0x020000, u32(kVideo));
    const QByteArray tfdt = fullBox("tfdt", 1, 0, u64(decodeTime));
    const QByteArray mfhd = fullBox("mfhd", 0, 0, u32(1));
    const qint64 trafSize = 8 + tfhd.size() + tfdt.size() + 24;
    const qint64 moofSize = 16 * kMiB;
    const qint64 freeSize = moofSize - 8 - mfhd.size() - trafSize;
    const QByteArray trun = fullBox("trun", 0, 0x000201, u32(1) + u32(quint32(moofSize + 8)) + u32(100));
    const QByteArray head = u32(quint32(moofSize)) + "moof" + mfhd + u32(quint32(freeSize)) + "free";
    const QByteArray tail = box("traf", tfhd + tfdt + trun) + box("mdat", QByteArray(100, '\x55'));
    *end = at + moofSize + tail.size() - trafSize;
    return {{at, head}, {at + moofSize - trafSize, tail}};
}


QByteArray tinyBoxes(quint64 count)
{
    QByteArray boxes;
    boxes.reserve(int(count * 8));
    for (quint64 i = 0; i < count; ++i)
        boxes += QByteArray("\x00\x00\x00\x08" "free", 8);
    return boxes;
}

Pieces roomyFragments(qint64 at, int fragments, qint64 *end)
{
    Pieces pieces;
    for (int i = 0; i < fragments; ++i)
        pieces += roomyFragment(at, quint64(i) * 1000, &at);
    *end = at;
    return pieces;
}

} // namespace crafted
} // namespace calvanetest
