#pragma once

#include <QByteArray>
#include <QList>

// Parameter sets and slices written bit by bit that claim whatever a hostile device may
// claim: any coded size, chroma format, bit depth, reference count and ids, in H.264 and
// H.265, for tests of what the gate before a decoder refuses and what judging them costs.
// Each set is one that FFmpeg reads as far as the claim goes (H.265 only decodes up to
// 12 bits); slices carry a header and a few bytes, which no test hands a decoder unless
// it says so. NAL units come without start codes (TinyH264::annexB puts them behind some).
struct SetClaim
{
    // Coded size in pixels: whole macroblocks in H.264, multiples of 8 in H.265.
    int width = 320;
    int height = 240;
    int chromaFormat = 1; // 0 4:0:0, 1 4:2:0, 2 4:2:2, 3 4:4:4
    int bitDepth = 8;
    // H.264: the reference frames the SPS declares. H.265: the pictures each sub-layer
    // keeps (the decoded picture buffer, the current picture among them).
    int references = 1;
    int id = 0;
    int vpsId = 0; // H.265
    int log2CtbSize = 4; // H.265: blocks of 16, 32 or 64
    // Changes the bytes of the set and nothing of what it claims (a tick length in H.264,
    // a long-term picture's order count in H.265): so many sets, so many distinct units.
    int salt = 0;
};

class HostileSets
{
public:
    static QByteArray h264Sps(const SetClaim &claim);
    static QByteArray h264Pps(int id, int spsId);
    // The key frame's slice on the PPS `ppsId`: its header and the first `macroblocks`
    // intra blocks of a grey picture.
    static QByteArray h264IdrSlice(int ppsId, int macroblocks = 4);
    // A picture of `macroblocks` skipped blocks that repeats the one before; `number`
    // counts the pictures since the key frame.
    static QByteArray h264SkippedSlice(int ppsId, int number, int macroblocks);

    static QByteArray h265Vps(int id);
    static QByteArray h265Sps(const SetClaim &claim);
    static QByteArray h265Pps(int id, int spsId);
    static QByteArray h265IdrSlice(int ppsId);

    // A key frame of the claim: its sets (VPS of the claim's id, SPS, PPS 0) and slice.
    static QList<QByteArray> h264KeyFrame(const SetClaim &claim);
    static QList<QByteArray> h265KeyFrame(const SetClaim &claim);
};
