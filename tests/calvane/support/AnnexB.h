#pragma once

#include <R6FrameHeader.h>

#include <QByteArray>
#include <QVector>

namespace calvanetest {

enum class Codec { H264, H265 };

struct AccessUnit
{
    QByteArray data; // NAL units behind start codes, as a camera delivers one picture
    bool key = false;
};

// The parameter sets a picture carries (H.264 SPS and PPS, H.265 VPS, SPS and PPS), each
// behind a four-byte start code, in the order it carries them: what a camera that sends
// its sets in a frame of their own sends.
QByteArray parameterSetsOf(const QByteArray &picture, Codec codec);

// Cuts an Annex-B elementary stream into pictures (access units).
QVector<AccessUnit> splitAccessUnits(const QByteArray &stream, Codec codec);

// The NAL unit types of an Annex-B picture, in order.
QVector<int> nalTypes(const QByteArray &picture, Codec codec);

struct FrameTime
{
    quint32 sec = 0;
    quint32 usec = 0;
};

// The time of picture `index` of a stream at `fps` pictures per second starting at `start`.
FrameTime frameTime(FrameTime start, int index, int fps);

// One frame: a filled header followed by the payload.
QByteArray makeFrame(quint32 type, const QByteArray &payload, FrameTime time, quint16 width = 0,
                     quint16 height = 0, quint8 codec = R6_CODEC_H264, quint32 frameId = 0);
QByteArray makeVideoFrame(const AccessUnit &unit, FrameTime time, Codec codec, quint16 width, quint16 height,
                          quint32 frameId = 0);
QByteArray makeAudioFrame(const QByteArray &block, FrameTime time);

R6FrameHeader headerOf(const QByteArray &frame);

} // namespace calvanetest
