#pragma once

#include <AnnexB.h>

#include <QByteArray>
#include <QString>
#include <QVector>

struct AVFrame;

namespace playtest {

// The B-frame clips of the simulated devices, kept in decode order: the access units and
// where each one is shown, read from the presentation times beside the clip
// (<clip>.packets, one line "stream, dts, pts, ..." per picture in decode order).
struct ReorderedClip
{
    QVector<calvanetest::AccessUnit> units;
    QVector<int> shownAt; // presentation slot of each unit, counted from the first
};
ReorderedClip loadReorderedClip(const QString &clipPath, calvanetest::Codec codec, QString *error);

// A decoded picture: the MD5 of its I420 planes (rows of the picture's width, no padding)
// and which of the units given it was decoded from.
struct DecodedPicture
{
    QByteArray md5;
    int unit = -1;
};

// Decodes units in the order given with FFmpeg's decoder, as a camera's stream arrives;
// the pictures in the order the decoder gives them out, which is the order they are shown
// in. With drain, also the pictures the decoder still holds at the end. Empty, with the
// reason, when a unit does not decode.
QVector<DecodedPicture> decodeUnits(const QVector<QByteArray> &units, bool h265, bool drain, QString *error);

// The MD5 of a picture in I420, as decodeUnits and the play SDK's display callback see it.
QByteArray i420Md5(const char *data, int size);
QByteArray pictureMd5(const AVFrame *picture);

} // namespace playtest
