#pragma once

#include "AnnexB.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>

namespace calvanetest {

struct ClipParams
{
    Codec codec = Codec::H264;
    int seconds = 2;
    int width = 320;
    int height = 240;
    int fps = 25;
    int gop = 25; // pictures per key frame
    // When set, a noisy picture at about this rate, as a real camera sends; otherwise
    // the plain pattern, which compresses to almost nothing.
    int bitrateKbps = 0;
    // The lavfi source drawing the picture ("testsrc", "smptebars", ...).
    QString pattern = QStringLiteral("testsrc");
    // The encoder's preset. "ultrafast" leaves out what cameras use (CABAC, the
    // deblocking filter), which makes a clip cheap to decode; "veryfast" keeps them.
    QString preset = QStringLiteral("ultrafast");
    // H.264 only: B-frames between references (cameras mostly send none), and further
    // x264 options ("slices=4", "no-deblock=1", ...) joined by ':'.
    int bFrames = 0;
    QString x264Options = {};
};

// An Annex-B elementary stream made by ffmpeg from its test pattern, as a camera sends
// it: no B-frames unless asked for, parameter sets in front of every key frame. Empty on
// failure, with the reason in *error.
QByteArray generateClip(const ClipParams &params, const QString &folder, QString *error);
// Where generateClip puts (and finds again) the clip of `params`.
QString clipPath(const ClipParams &params, const QString &folder);

// ffprobe's view of a file (-show_streams -show_format -count_packets, JSON). Empty on
// failure, with the reason in *error.
QJsonObject probe(const QString &path, QString *error);
// ffprobe's key-frame flag of each packet of the first video stream, in file order.
// Empty on failure, with the reason in *error.
QVector<bool> videoKeyFlags(const QString &path, QString *error);

// The presentation times (microseconds) of the pictures ffprobe decodes and shows from
// the file's first video stream, in the order they come out of the decoder: pictures the
// edit list of a regular file hides are decoded but not among them (those of a
// fragmented file it places before 0). Empty on failure, with the reason in *error.
QVector<qint64> shownPictureTimes(const QString &path, QString *error);
// The presentation times (microseconds) of the packets of the file's first stream of
// `kind` ("v" or "a"), in file order, as ffprobe reads them with the edit lists applied.
QVector<qint64> packetTimesUs(const QString &path, const QString &kind, QString *error);

// Decodes every stream of the file with ffmpeg; true when it played through without a
// decode error. *error holds what ffmpeg complained about (notes of ffmpeg about its own
// null output are no complaint about the file).
bool playsInFfmpeg(const QString &path, QString *error);

// A recording as the client makes it: the clip's pictures at `fps` from `start`, and,
// with audio, one 40 ms G.711 block per picture. Returns false when a call failed.
struct RecordingParams
{
    Codec codec = Codec::H264;
    int width = 320;
    int height = 240;
    int fps = 25;
    bool audio = true;
    FrameTime start{1700000000, 0};
    quint8 codecTag = 0; // when set, written into every picture instead of the codec's usual tag
};
bool writeRecording(const QString &path, const QVector<AccessUnit> &units, const RecordingParams &params);

// The deterministic audio block of picture `index`.
QByteArray audioBlock(int index);

struct ReadFrame
{
    R6FrameHeader header{};
    QByteArray payload;
};

// Every frame the reader gives back (at most `limit`).
QVector<ReadFrame> readFrames(void *reader, int limit = 1 << 30);
QVector<ReadFrame> readAllFrames(const QString &path, int baseSeconds, bool keyFramesOnly = false);

QByteArray fileContent(const QString &path);

// The types of the top-level boxes of an MP4 file, in order ("ftyp", "moov", ...),
// followed by "?" when the file ends inside a box.
QStringList topLevelBoxes(const QByteArray &file);

// The sync-sample table (stss) of the file's video track as stored: its 1-based sample
// numbers, and whether there is one at all (none means every sample is a sync sample).
// False when the file has no readable video track.
bool videoSyncSamples(const QByteArray &file, QVector<quint32> *samples, bool *present);
// The composition offsets (ctts) of the file's video track, one a sample, signed as its
// version says, and that version; empty with version -1 when there is no ctts. False when
// the file has no readable video track.
bool videoCompositionOffsets(const QByteArray &file, int *version, QVector<qint64> *offsets);
// Where the edit of the file's video track begins in its media (the media time of its
// last edit list entry); 0 without an edit list, -1 when it does not read.
qint64 videoEditMediaTime(const QByteArray &file);

} // namespace calvanetest
