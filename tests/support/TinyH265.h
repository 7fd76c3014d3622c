#pragma once

#include <QByteArray>
#include <QList>
#include <QSize>

// H.265 parameter sets written bit by bit, for tests that need a picture size no encoder
// here makes: main profile, 4:2:0, blocks of 16, one sub-layer. The key frame's slice is
// a header followed by a few bytes of data no decoder gets to see. NAL units come
// without start codes.
class TinyH265
{
public:
    static QByteArray vps();
    // A picture of width x height luma samples (multiples of 8), shown as `shown` (its
    // conformance window) when given, of a stream that reorders `reorder` pictures.
    static QByteArray sps(int width, int height, QSize shown = QSize(), int reorder = 0);
    static QByteArray pps();
    static QByteArray idrSlice();
    // The first slice segment of a picture that is no IDR picture, of a slice type (slice
    // type 0 B, 1 P, 2 I); its header alone, with the low 8 bits of its order count, as
    // a picture of NAL unit type nalType (1 a trailing picture kept for reference, 21 a
    // clean random access point).
    static QByteArray slice(int sliceType, int countLsb = 0, int nalType = 1);
    // The parameter sets and the key frame's slice, as a camera sends a key frame.
    static QList<QByteArray> keyFrame(int width, int height, QSize shown = QSize());
};
