/*
 * Cuts H.264 and H.265 Annex-B streams into NAL units and pictures, and wraps pictures or sound
 * blocks in R6 frames. The start code scan in units() feeds nalTypes(), parameterSetsOf() and
 * splitAccessUnits(), which work on the byte ranges it returns. A picture from splitAccessUnits()
 * can go to makeVideoFrame(), which picks the frame type from its key flag and leaves the header
 * to makeFrame(). headerOf() reads such a header back.
 */
#include "AnnexB.h"

#include <cstring>

namespace calvanetest {

namespace {

struct Unit
{
    int begin; // first byte after the start code
    int end;
};

// Bytes before the first start code are dropped, and input without one gives an empty list. Two
// adjacent codes give an empty range, so callers check the length before they read a header byte.
QVector<Unit> units(const QByteArray &s)
{
    QVector<Unit> out;
    const auto *d = reinterpret_cast<const uchar *>(s.constData());
    const int n = s.size();
    int begin = -1;
    for (int i = 0; i + 3 <= n; ++i) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            // A zero right before 00 00 01 belongs to a four-byte start code, not to the previous
            // unit.
            int codeStart = (i > 0 && d[i - 1] == 0) ? i - 1 : i;
            if (begin >= 0)
                out.push_back({begin, codeStart});
            begin = i + 3;
            i += 2;
        }
    }
    if (begin >= 0 && begin < n)
        out.push_back({begin, n});
    return out;
}

int typeOf(uchar header, Codec codec)
{
    // H.265 keeps the type in bits 1 to 6, H.264 in the low five: 0x40 gives 32, 0x67 gives 7.
    return codec == Codec::H265 ? (header >> 1) & 0x3f : header & 0x1f;
}

bool isVcl(int type, Codec codec)
{
    return codec == Codec::H265 ? type < 32 : (type >= 1 && type <= 5);
}

bool isKey(int type, Codec codec)
{
    return codec == Codec::H265 ? (type >= 16 && type <= 21) : type == 5;
}

// Non-picture units that open a new access unit once the current one has its picture.
bool startsAccessUnit(int type, Codec codec)
{
    if (codec == Codec::H265)
        return type == 32 || type == 33 || type == 34 || type == 35 || type == 39;
    return type == 6 || type == 7 || type == 8 || type == 9;
}

} // namespace

QVector<int> nalTypes(const QByteArray &picture, Codec codec)
{
    QVector<int> types;
    for (const Unit &u : units(picture))
        if (u.begin < u.end)
            types.push_back(typeOf(uchar(picture[u.begin]), codec));
    return types;
}

QByteArray parameterSetsOf(const QByteArray &picture, Codec codec)
{
    QByteArray sets;
    for (const Unit &u : units(picture)) {
        if (u.begin >= u.end)
            continue;
        const int type = typeOf(uchar(picture[u.begin]), codec);
        // The explicit length 4 is needed because the literal starts with zero bytes.
        if (codec == Codec::H265 ? type >= 32 && type <= 34 : type == 7 || type == 8)
            sets += QByteArray("\0\0\0\1", 4) + picture.mid(u.begin, u.end - u.begin);
    }
    return sets;
}

// Units ahead of the first picture go with it. After that, a picture ends where a first slice or a
// unit from startsAccessUnit() follows it; units left at the end without a picture are dropped.
QVector<AccessUnit> splitAccessUnits(const QByteArray &stream, Codec codec)
{
    QVector<AccessUnit> out;
    AccessUnit current;
    bool hasPicture = false;
    int currentBegin = -1;
    const QVector<Unit> all = units(stream);
    auto finish = [&](int end) {
        if (currentBegin >= 0 && hasPicture) {
            current.data = stream.mid(currentBegin, end - currentBegin);
            out.push_back(current);
        }
        current = AccessUnit();
        hasPicture = false;
    };
    for (const Unit &u : all) {
        // The slice test below reads the byte after the header, which is two bytes long in H.265
        // and one in H.264.
        if (u.end - u.begin < (codec == Codec::H265 ? 3 : 2))
            continue;
        const auto *d = reinterpret_cast<const uchar *>(stream.constData());
        const int type = typeOf(d[u.begin], codec);
        // The start code of this unit begins 3 or 4 bytes before it.
        const int codeStart = (u.begin >= 4 && d[u.begin - 4] == 0) ? u.begin - 4 : u.begin - 3;
        bool boundary = false;
        if (isVcl(type, codec)) {
            // The top bit is H.265's first-slice flag. In H.264 it is set when the first
            // macroblock number is 0, which is coded as a single 1 bit.
            const uchar firstSliceByte = d[u.begin + (codec == Codec::H265 ? 2 : 1)];
            boundary = hasPicture && (firstSliceByte & 0x80); // first slice of a new picture
        } else if (startsAccessUnit(type, codec)) {
            boundary = hasPicture;
        }
        if (boundary) {
            finish(codeStart);
            currentBegin = codeStart;
        }
        if (currentBegin < 0)
            currentBegin = codeStart;
        if (isVcl(type, codec)) {
            hasPicture = true;
            current.key = current.key || isKey(type, codec);
        }
    }
    finish(stream.size());
    return out;
}

FrameTime frameTime(FrameTime start, int index, int fps)
{
    // Widening first keeps index * 1000000 from overflowing, and dividing last keeps rounding from
    // adding up. Start 10 s 900000 us, index 5 at 25 fps: 1100000 us, so 11 s 100000 us. fps must
    // not be 0.
    const qint64 us = qint64(start.usec) + qint64(index) * 1000000 / fps;
    return FrameTime{start.sec + quint32(us / 1000000), quint32(us % 1000000)};
}

QByteArray makeFrame(quint32 type, const QByteArray &payload, FrameTime time, quint16 width, quint16 height,
                     quint8 codec, quint32 frameId)
{
    R6FrameHeader header{};
    header.uiStartId = kR6FrameStartId;
    header.uiFrameType = type;
    header.uiFrameId = frameId;
    header.uiTimeSec = time.sec;
    header.uiTimeUsec = time.usec;
    header.uiDataLen = quint32(payload.size());
    header.usWidth = width;
    header.usHeight = height;
    header.ucCodec = codec;
    QByteArray frame(reinterpret_cast<const char *>(&header), sizeof header);
    frame += payload;
    return frame;
}

QByteArray makeVideoFrame(const AccessUnit &unit, FrameTime time, Codec codec, quint16 width, quint16 height,
                          quint32 frameId)
{
    return makeFrame(unit.key ? R6_FRAME_VIDEO_KEY : R6_FRAME_VIDEO, unit.data, time, width, height,
                     codec == Codec::H265 ? R6_CODEC_H265 : R6_CODEC_H264, frameId);
}

QByteArray makeAudioFrame(const QByteArray &block, FrameTime time)
{
    R6FrameHeader header{};
    header.uiStartId = kR6FrameStartId;
    header.uiFrameType = R6_FRAME_AUDIO;
    header.uiTimeSec = time.sec;
    header.uiTimeUsec = time.usec;
    header.uiDataLen = quint32(block.size());
    header.setAudioFormat(kR6AudioCodecG711U, 8, 64, 1);
    QByteArray frame(reinterpret_cast<const char *>(&header), sizeof header);
    frame += block;
    return frame;
}

R6FrameHeader headerOf(const QByteArray &frame)
{
    // A frame shorter than a header gives an all-zero header.
    R6FrameHeader header{};
    if (frame.size() >= int(sizeof header))
        std::memcpy(&header, frame.constData(), sizeof header);
    return header;
}

} // namespace calvanetest
