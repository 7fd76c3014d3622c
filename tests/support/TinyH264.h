#pragma once

#include <QByteArray>
#include <QList>
#include <QSize>

// H.264 written bit by bit, for tests that need what no encoder here makes: parameter
// sets claiming any picture size, key frames cut to a few bytes, and thousands of
// pictures in a blink. Baseline profile, 4:2:0, one reference picture; a key frame is a
// plain grey picture, every other picture repeats the one before (all its blocks
// skipped). Sizes are even; NAL units come without start codes.
class TinyH264
{
public:
    // Shown as `shown` when given: the coded picture (whole blocks of width x height)
    // cropped to it, as large a crop as the syntax allows. With `fields`, the picture is
    // coded as two fields (height in pairs of blocks).
    static QByteArray sps(int width, int height, QSize shown = QSize(), bool fields = false);
    // The SPS of sps() in the Main profile, which may carry B-slices, with a VUI declaring
    // that the stream reorders `reorder` pictures; the slices here read as sps()'s.
    static QByteArray bFrameSps(int width, int height, int reorder);
    // An SPS of `profile` that carries the chroma and bit depth fields of the High
    // profiles (as FFmpeg reads them for profile 144, 4:0:0 at 8 bits) or not (as FFmpeg
    // reads profiles 139, 134 and 135), slices as the other SPS. A reader that takes the
    // fields for the other list of profiles reads 32x32 pictures in the first and no
    // picture it could decode in the second.
    static QByteArray highProfileSps(int profile, bool highFields, int width, int height);
    // Known by `id`, naming the SPS of `spsId` (sps() is 0).
    static QByteArray pps(int id = 0, int spsId = 0);
    // A High-profile SPS of a 1280x720 stream at level 4 as an encoder with B-frames writes
    // it: a VUI with timing, buffering (HRD) and the bitstream restriction saying it
    // reorders `reorder` pictures; without the restriction when `reorder` is negative.
    static QByteArray reorderingSps(int reorder);
    // The key frame's slice: its first `macroblocks` blocks (all when negative), so that
    // a picture of any size may be announced with a few bytes.
    static QByteArray keySlice(int width, int height, int macroblocks = -1);
    // A picture that repeats the last one; `number` counts the pictures since the key frame.
    // Its slice names the PPS of that id (pps() is 0).
    static QByteArray repeatSlice(int width, int height, int number, int ppsId = 0);
    // One slice of a picture that is no IDR picture, of any slice type (0 P, 2 I, 4 SI;
    // 5 to 9 the same for every slice of the picture), covering `macroblocks` blocks from
    // `first` on: intra blocks in I and SI slices, skipped ones in P slices.
    static QByteArray slice(int sliceType, int first, int macroblocks, int number);
    // The header of a picture's first slice for reorderingSps(), which counts the order
    // pictures are shown in (6 bits of it in every slice): an IDR picture's I slice or
    // another picture's of sliceType, kept for reference or not.
    static QByteArray countedSlice(bool idr, int sliceType, int number, int countLsb, bool reference = true);
    // The parameter sets and the key frame's slice, as a camera sends a key frame.
    static QList<QByteArray> keyFrame(int width, int height, int macroblocks = -1, QSize shown = QSize());
    // The units behind four-byte start codes.
    static QByteArray annexB(const QList<QByteArray> &units);
};
