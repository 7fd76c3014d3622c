#pragma once

#include "AnnexB.h"

#include <QByteArray>
#include <QString>
#include <QVector>

namespace calvanetest {

// A stream whose pictures present in another order than they decode (B-pictures), as an
// encoder emits it and RTP carries it: its pictures in decode order, each with its
// presentation time in ticks of 1/90000 s from the first picture's. The encoder writes it
// into an MP4 file first, whose packets give the times; that file is the reference its
// decoded pictures are compared with.
struct ReorderedClip
{
    Codec codec = Codec::H264;
    int seconds = 3;
    int gop = 25;        // pictures per key frame, 25 a second
    int bFrames = 3;     // with a pyramid of B-pictures
    bool openGop = false; // H.265: key pictures that leading pictures refer across

    QVector<AccessUnit> units;
    QVector<qint64> pts;
    QString reference;

    // Makes the clip in `folder` (once: a clip made before is read again). False with the
    // reason in *error.
    bool make(const QString &folder, QString *error);
    // Records it from the first picture on into `path` through Calvane_SavePacket, each
    // picture stamped `start` plus its presentation time, a block of sound after each.
    // *unfinished receives the file as it was before Calvane_Close (its fragments). False
    // when a picture was not taken.
    bool record(const QString &path, FrameTime start, QByteArray *unfinished) const;
};

// ffprobe's presentation times of the packets of a file's first video stream, in the
// file's order (the decode order), in its track's ticks. Empty on failure.
QVector<qint64> packetTimes(const QString &path, QString *error);

// One decoded picture: when it presents (ticks of 1/90000 s, from the first picture's)
// and the MD5 of its pixels.
struct PictureHash
{
    qint64 pts = 0;
    QByteArray md5;
    bool operator==(const PictureHash &o) const { return pts == o.pts && md5 == o.md5; }
};

// The pictures of a file's first video stream as ffmpeg decodes them (framemd5), in the
// order they present. Empty with the reason in *error when ffmpeg fails.
QVector<PictureHash> pictureHashes(const QString &path, QString *error);

} // namespace calvanetest
