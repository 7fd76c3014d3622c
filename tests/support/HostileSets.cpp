#include "HostileSets.h"

#include "NalBitWriter.h"

namespace {

// Four bits of frame number, picture order after the decoding order.
constexpr int kFrameNumBits = 4;
// Sixteen bits of picture order count in H.265, room for any salt.
constexpr int kPocBits = 16;

// The profile whose SPS carries the fields of a claim (the High profiles').
uint32_t h264Profile(const SetClaim &claim)
{
    if (claim.chromaFormat == 3 || claim.bitDepth > 10)
        return 244;
    if (claim.chromaFormat == 2)
        return 122;
    return claim.bitDepth > 8 ? 110 : 100;
}

void h265ProfileTierLevel(NalBitWriter &w)
{
    w.bits(0, 2);
    w.bits(0, 1);           // main tier
    w.bits(1, 5);           // main profile
    w.bits(0x60000000, 32); // compatible with main and main 10
    w.bits(0b1001, 4);      // progressive, frames only
    w.bits(0, 32);
    w.bits(0, 12);
    w.bits(186, 8); // level 6.2
}

} // namespace

QByteArray HostileSets::h264Sps(const SetClaim &claim)
{
    NalBitWriter w(0x67);
    w.bits(h264Profile(claim), 8);
    w.bits(0, 8);
    w.bits(52, 8); // level 5.2
    w.ue(uint32_t(claim.id));
    w.ue(uint32_t(claim.chromaFormat));
    if (claim.chromaFormat == 3)
        w.bits(0, 1); // no separate colour planes
    w.ue(uint32_t(claim.bitDepth - 8));
    w.ue(uint32_t(claim.bitDepth - 8));
    w.bits(0, 2); // no bypass, no scaling matrices
    w.ue(kFrameNumBits - 4);
    w.ue(2);
    w.ue(uint32_t(claim.references));
    w.bits(0, 1);
    w.ue(uint32_t((claim.width + 15) / 16 - 1));
    w.ue(uint32_t((claim.height + 15) / 16 - 1));
    w.bits(0b110, 3); // frames only, direct 8x8 inference, no cropping
    w.bits(1, 1);     // VUI: the salt's timing and nothing else
    w.bits(0, 4);     // no aspect ratio, overscan, signal type, chroma location
    w.bits(1, 1);
    w.bits(uint32_t(claim.salt) + 1, 32); // ticks
    w.bits(50, 32);
    w.bits(0, 1);
    w.bits(0, 5); // no HRD, no picture structure, no bitstream restriction
    return w.finish();
}

QByteArray HostileSets::h264Pps(int id, int spsId)
{
    NalBitWriter w(0x68);
    w.ue(uint32_t(id));
    w.ue(uint32_t(spsId));
    w.bits(0, 2); // CAVLC, no field order
    w.ue(0);      // one slice group
    w.ue(0);
    w.ue(0);
    w.bits(0, 3);
    w.se(0);
    w.se(0);
    w.se(0);
    w.bits(0b100, 3); // deblocking control present
    return w.finish();
}

QByteArray HostileSets::h264IdrSlice(int ppsId, int macroblocks)
{
    NalBitWriter w(0x65);
    w.ue(0);
    w.ue(7); // I, every slice of the picture
    w.ue(uint32_t(ppsId));
    w.bits(0, kFrameNumBits);
    w.ue(0);      // IDR picture id
    w.bits(0, 2); // reference marking
    w.se(0);
    w.ue(1); // no deblocking
    for (int i = 0; i < macroblocks; ++i) {
        w.ue(3);
        w.ue(0);
        w.se(0);
        w.bits(1, 1);
    }
    return w.finish();
}

QByteArray HostileSets::h264SkippedSlice(int ppsId, int number, int macroblocks)
{
    NalBitWriter w(0x41);
    w.ue(0);
    w.ue(5); // P, every slice of the picture
    w.ue(uint32_t(ppsId));
    w.bits(uint32_t(number) % (1u << kFrameNumBits), kFrameNumBits);
    w.bits(0, 3); // reference count, list and marking as they are
    w.se(0);
    w.ue(1);
    w.ue(uint32_t(macroblocks)); // every block skipped
    return w.finish();
}

QByteArray HostileSets::h265Vps(int id)
{
    NalBitWriter w(32 << 1, 1);
    w.bits(uint32_t(id), 4);
    w.bits(3, 2);
    w.bits(0, 6); // one layer
    w.bits(0, 3); // one sub-layer
    w.bits(1, 1);
    w.bits(0xffff, 16);
    h265ProfileTierLevel(w);
    w.bits(1, 1);
    w.ue(15); // the most pictures any SPS keeps
    w.ue(0);
    w.ue(0);
    w.bits(0, 6);
    w.ue(0);
    w.bits(0, 2); // no timing, no extension
    return w.finish();
}

QByteArray HostileSets::h265Sps(const SetClaim &claim)
{
    NalBitWriter w(33 << 1, 1);
    w.bits(uint32_t(claim.vpsId), 4);
    w.bits(0, 3); // one sub-layer
    w.bits(1, 1);
    h265ProfileTierLevel(w);
    w.ue(uint32_t(claim.id));
    w.ue(uint32_t(claim.chromaFormat));
    if (claim.chromaFormat == 3)
        w.bits(0, 1);
    w.ue(uint32_t(claim.width));
    w.ue(uint32_t(claim.height));
    w.bits(0, 1); // no conformance window
    w.ue(uint32_t(claim.bitDepth - 8));
    w.ue(uint32_t(claim.bitDepth - 8));
    w.ue(kPocBits - 4);
    w.bits(1, 1);
    w.ue(uint32_t(claim.references - 1)); // pictures kept
    w.ue(0);                              // none reordered
    w.ue(0);
    w.ue(0); // coding blocks from 8...
    w.ue(uint32_t(claim.log2CtbSize - 3)); // ...to the claim's
    w.ue(0); // transform blocks of 4 to 8
    w.ue(1);
    w.ue(0);
    w.ue(0);
    w.bits(0, 4); // no scaling lists, no asymmetric partitions, no SAO, no PCM
    w.ue(0);      // no short-term reference sets
    w.bits(1, 1); // long-term pictures: one, at the salt's order count
    w.ue(1);
    w.bits(uint32_t(claim.salt) & 0xffff, kPocBits);
    w.bits(0, 1);
    w.bits(0, 2); // no temporal motion vectors, no strong smoothing
    w.bits(0, 1); // no VUI
    w.bits(0, 1);
    return w.finish();
}

QByteArray HostileSets::h265Pps(int id, int spsId)
{
    NalBitWriter w(34 << 1, 1);
    w.ue(uint32_t(id));
    w.ue(uint32_t(spsId));
    w.bits(0, 7);
    w.ue(0);
    w.ue(0);
    w.se(0);
    w.bits(0, 3);
    w.se(0);
    w.se(0);
    w.bits(0, 4);
    w.bits(0, 2); // no tiles, no wavefronts
    w.bits(0, 1);
    w.bits(0, 1); // no deblocking control
    w.bits(0, 2);
    w.ue(0);
    w.bits(0, 2);
    return w.finish();
}

QByteArray HostileSets::h265IdrSlice(int ppsId)
{
    NalBitWriter w(19 << 1, 1);
    w.bits(1, 1); // first in the picture
    w.bits(0, 1);
    w.ue(uint32_t(ppsId));
    w.ue(2); // I
    w.se(0);
    return w.finish() + QByteArray("\x5a\xa5\x5a\xa5", 4);
}

QList<QByteArray> HostileSets::h264KeyFrame(const SetClaim &claim)
{
    return {h264Sps(claim), h264Pps(0, claim.id), h264IdrSlice(0)};
}

QList<QByteArray> HostileSets::h265KeyFrame(const SetClaim &claim)
{
    return {h265Vps(claim.vpsId), h265Sps(claim), h265Pps(0, claim.id), h265IdrSlice(0)};
}
