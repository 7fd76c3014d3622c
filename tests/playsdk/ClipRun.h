#pragma once

#include "ClipPictures.h"

#include <ReorderedClip.h>

#include <QByteArray>
#include <QString>
#include <QVector>

namespace playtest {

// The pictures of a simulated device's looping B-frame clip (main-b.h264 / main-b.h265 of
// the simulator's media folder) in the order they are shown, one each 40 ms: their MD5s
// as FFmpeg decodes the clip. Empty, with the reason, when the clip does not read.
QVector<QByteArray> simClipPictures(bool h265, QString *error);

// Whether pictures, in the order they are shown and with their times from the first one
// (ticks of 1/90000 s), are a run of the looping clip: each the clip's picture after the
// one before, 40 ms after it. With `stopped` (the last file of a recording that was
// stopped) the last group of pictures may have holes: a recording that stops between a
// reference picture and the B-pictures shown before it cannot hold them. Empty when they
// are; otherwise what is wrong. *first receives the clip's picture the run begins with
// (when given).
QString clipRunFault(const QVector<calvanetest::PictureHash> &pictures, const QVector<QByteArray> &clip, bool stopped,
                     int *first = nullptr);

// Whether a file reads in the other players: ffprobe, ffmpeg with -xerror, and GStreamer's
// MP4 demuxer with a decoder handing on as many pictures at the times FFmpeg shows them.
// Empty when it does; otherwise what is wrong.
QString otherPlayersFault(const QString &path, const QVector<calvanetest::PictureHash> &pictures);

} // namespace playtest
