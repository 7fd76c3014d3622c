#pragma once

#include <MediaTools.h>

#include <QByteArray>
#include <QVector>

namespace playtest {

// The pictures of a clip that ffmpeg makes at test time, each behind a frame header as
// a camera's stream delivers it.
struct ClipFrames
{
    QVector<QByteArray> frames; // header + one picture
    QVector<quint32> pts;       // the uiPts of each frame
    int width = 0;
    int height = 0;
};

// Key frames and other frames of the main stream (1 and 9) or the sub stream (18 and
// 19); uiPts from 0 in steps of ptsStep (0: one frame interval at 90 kHz); capture
// times one frame interval apart. Empty on failure, with the reason in *error.
ClipFrames makeClipFrames(const calvanetest::ClipParams &params, const QString &folder, QString *error,
                          bool subStream = false, quint32 ptsStep = 0);
// The same of access units made elsewhere (25 a second), stamped in decode order.
ClipFrames clipFramesOf(const QVector<calvanetest::AccessUnit> &units, calvanetest::Codec codec, int width, int height);

// One audio frame: the block behind a header carrying the codec tag.
QByteArray audioFrame(const QByteArray &block, quint8 codecTag);

// The 28-byte header every port's stream is opened with.
QByteArray streamHeader();

} // namespace playtest
