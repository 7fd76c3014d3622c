#include "TinyH264.h"

#include "NalBitWriter.h"

#include <algorithm>
#include <cstdint>

namespace {

int macroblocks(int pixels)
{
    return (pixels + 15) / 16;
}

// Four bits of frame number; the pictures are all kept for reference, so each one's
// number is the one before's plus one.
constexpr int kFrameNumBits = 4;

// A VUI's bitstream restriction: the pictures the stream reorders and those a decoder
// keeps for it.
void bitstreamRestriction(NalBitWriter &w, int reorder, int buffering)
{
    w.bits(1, 1); // motion vectors may point past the picture
    w.ue(0);
    w.ue(0);
    w.ue(11);
    w.ue(11);
    w.ue(uint32_t(reorder));
    w.ue(uint32_t(buffering));
}

// The SPS of sps() in a profile: 66 Baseline (constrained), without a VUI; 77 Main, with
// a VUI whose bitstream restriction declares `reorder` pictures.
QByteArray frameSps(int profile, int width, int height, QSize shown, bool fields, int reorder)
{
    NalBitWriter w(0x67);
    w.bits(uint32_t(profile), 8);
    w.bits(profile == 66 ? 0xc0 : 0, 8); // constrained baseline
    w.bits(52, 8);   // level 5.2
    w.ue(0);         // id
    w.ue(kFrameNumBits - 4);
    w.ue(2); // picture order follows the decoding order
    w.ue(1); // one reference picture
    w.bits(0, 1);
    w.ue(uint32_t(macroblocks(width) - 1));
    const int rowUnit = fields ? 32 : 16; // a field's block covers two rows of blocks
    const int rows = (height + rowUnit - 1) / rowUnit;
    w.ue(uint32_t(rows - 1));
    w.bits(fields ? 0 : 1, 1); // frames only
    if (fields)
        w.bits(0, 1); // no switching between frame and field blocks
    w.bits(1, 1); // direct 8x8 inference
    if (!shown.isValid())
        shown = QSize(width, height);
    // In units of two pixels (4:2:0), two rows more for fields.
    const int cropRight = (macroblocks(width) * 16 - shown.width()) / 2;
    const int cropBottom = (rows * rowUnit - shown.height()) / (fields ? 4 : 2);
    w.bits(cropRight || cropBottom ? 1 : 0, 1);
    if (cropRight || cropBottom) {
        w.ue(0);
        w.ue(uint32_t(cropRight));
        w.ue(0);
        w.ue(uint32_t(cropBottom));
    }
    w.bits(profile == 66 ? 0 : 1, 1); // VUI
    if (profile != 66) {
        w.bits(0, 8); // no aspect ratio, overscan, signal type, chroma place, timing, buffering, structure
        w.bits(1, 1); // the bitstream restriction
        bitstreamRestriction(w, reorder, std::max(reorder, 1));
    }
    return w.finish();
}

} // namespace

QByteArray TinyH264::sps(int width, int height, QSize shown, bool fields)
{
    return frameSps(66, width, height, shown, fields, -1);
}

QByteArray TinyH264::bFrameSps(int width, int height, int reorder)
{
    return frameSps(77, width, height, QSize(), false, reorder);
}

QByteArray TinyH264::reorderingSps(int reorder)
{
    NalBitWriter w(0x67);
    w.bits(100, 8); // high
    w.bits(0, 8);
    w.bits(40, 8); // level 4
    w.ue(0);       // id
    w.ue(1);       // 4:2:0
    w.ue(0);       // 8 bits
    w.ue(0);
    w.bits(0, 1);
    w.bits(0, 1); // no scaling matrices
    w.ue(kFrameNumBits - 4);
    w.ue(0); // picture order counts
    w.ue(2);
    w.ue(4); // references
    w.bits(0, 1);
    w.ue(80 - 1); // 1280 x 720
    w.ue(45 - 1);
    w.bits(1, 1); // frames only
    w.bits(1, 1);
    w.bits(0, 1); // no cropping
    w.bits(1, 1); // VUI
    w.bits(1, 1); // aspect ratio as a ratio
    w.bits(255, 8);
    w.bits(1, 16);
    w.bits(1, 16);
    w.bits(0, 1);
    w.bits(1, 1); // video signal with colours
    w.bits(5, 3);
    w.bits(0, 1);
    w.bits(1, 1);
    w.bits(0x010101, 24);
    w.bits(0, 1);
    w.bits(1, 1); // 25 pictures a second
    w.bits(1, 32);
    w.bits(50, 32);
    w.bits(1, 1);
    w.bits(1, 1); // buffering of the NAL stream, two schedules
    w.ue(1);
    w.bits(4, 4);
    w.bits(3, 4);
    for (int i = 0; i < 2; ++i) {
        w.ue(3124);
        w.ue(12499);
        w.bits(0, 1);
    }
    w.bits(23, 5);
    w.bits(23, 5);
    w.bits(23, 5);
    w.bits(24, 5);
    w.bits(0, 1); // none of the video stream
    w.bits(0, 1);
    w.bits(0, 1);
    w.bits(reorder >= 0 ? 1 : 0, 1);
    if (reorder >= 0)
        bitstreamRestriction(w, reorder, reorder + 1);
    return w.finish();
}

QByteArray TinyH264::highProfileSps(int profile, bool highFields, int width, int height)
{
    NalBitWriter w(0x67);
    w.bits(uint32_t(profile), 8);
    w.bits(0, 8);
    w.bits(40, 8); // level 4
    w.ue(0);       // id
    if (highFields) {
        w.ue(0); // 4:0:0
        w.ue(0); // 8 bits
        w.ue(0);
        w.bits(0, 2); // no bypass, no scaling matrices
    }
    w.ue(kFrameNumBits - 4);
    w.ue(2); // picture order follows the decoding order
    w.ue(1); // one reference picture
    w.bits(1, 1); // gaps in frame numbers allowed
    w.ue(uint32_t(macroblocks(width) - 1));
    w.ue(uint32_t(macroblocks(height) - 1));
    w.bits(0b110, 3); // frames only, direct 8x8 inference, no cropping
    w.bits(0, 1);     // no VUI
    return w.finish();
}

QByteArray TinyH264::pps(int id, int spsId)
{
    NalBitWriter w(0x68);
    w.ue(uint32_t(id));
    w.ue(uint32_t(spsId)); // its SPS
    w.bits(0, 1); // CAVLC
    w.bits(0, 1);
    w.ue(0); // one slice group
    w.ue(0);
    w.ue(0);
    w.bits(0, 1);
    w.bits(0, 2);
    w.se(0);
    w.se(0);
    w.se(0);
    w.bits(1, 1); // deblocking control present
    w.bits(0, 1);
    w.bits(0, 1);
    return w.finish();
}

QByteArray TinyH264::keySlice(int width, int height, int count)
{
    const int all = macroblocks(width) * macroblocks(height);
    NalBitWriter w(0x65);
    w.ue(0); // first block
    w.ue(7); // I, every slice of the picture
    w.ue(0); // PPS
    w.bits(0, kFrameNumBits);
    w.ue(0); // IDR picture id
    w.bits(0, 1);
    w.bits(0, 1);
    w.se(0); // QP delta
    w.ue(1); // no deblocking
    for (int i = 0; i < (count < 0 || count > all ? all : count); ++i) {
        w.ue(3);      // intra 16x16, DC prediction, no coefficients
        w.ue(0);      // chroma DC prediction
        w.se(0);      // QP delta
        w.bits(1, 1); // the luma DC block: no coefficients
    }
    return w.finish();
}

QByteArray TinyH264::repeatSlice(int width, int height, int number, int ppsId)
{
    NalBitWriter w(0x41);
    w.ue(0); // first block
    w.ue(5); // P, every slice of the picture
    w.ue(uint32_t(ppsId));
    w.bits(uint32_t(number) % (1u << kFrameNumBits), kFrameNumBits);
    w.bits(0, 1); // reference count as in the PPS
    w.bits(0, 1); // reference list as it is
    w.bits(0, 1); // reference marking by the sliding window
    w.se(0);
    w.ue(1);
    w.ue(uint32_t(macroblocks(width) * macroblocks(height))); // every block skipped
    return w.finish();
}

QByteArray TinyH264::slice(int sliceType, int first, int count, int number)
{
    const int kind = sliceType % 5;
    NalBitWriter w(0x41);
    w.ue(uint32_t(first));
    w.ue(uint32_t(sliceType));
    w.ue(0); // PPS
    w.bits(uint32_t(number) % (1u << kFrameNumBits), kFrameNumBits);
    if (kind == 0) {
        w.bits(0, 1); // reference count as in the PPS
        w.bits(0, 1); // reference list as it is
    }
    w.bits(0, 1); // reference marking by the sliding window
    w.se(0);      // QP delta
    if (kind == 4)
        w.se(0); // QS delta
    w.ue(1);     // no deblocking
    if (kind == 0) {
        w.ue(uint32_t(count)); // every block skipped
        return w.finish();
    }
    for (int i = 0; i < count; ++i) {
        w.ue(kind == 4 ? 4 : 3); // intra 16x16, DC prediction, no coefficients (after SI's own type)
        w.ue(0);
        w.se(0);
        w.bits(1, 1);
    }
    return w.finish();
}

QByteArray TinyH264::countedSlice(bool idr, int sliceType, int number, int countLsb, bool reference)
{
    NalBitWriter w(idr ? 0x65 : (reference ? 0x41 : 0x01));
    w.ue(0); // first block
    w.ue(uint32_t(sliceType));
    w.ue(0); // PPS
    w.bits(uint32_t(number) % (1u << kFrameNumBits), kFrameNumBits);
    if (idr)
        w.ue(0);
    w.bits(uint32_t(countLsb) % 64, 6);
    return w.finish();
}

QList<QByteArray> TinyH264::keyFrame(int width, int height, int count, QSize shown)
{
    return {sps(width, height, shown), pps(), keySlice(width, height, count)};
}

QByteArray TinyH264::annexB(const QList<QByteArray> &units)
{
    QByteArray out;
    for (const QByteArray &unit : units)
        out += QByteArray("\x00\x00\x00\x01", 4) + unit;
    return out;
}
