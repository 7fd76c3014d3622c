/*
 * Checks that decoded pictures form a continuous, evenly timed run of a looping clip, and that
 * other players read the same recording. simClipPictures builds the reference, one MD5 per slot in
 * shown order, and clipRunFault walks a run against it, wrapping at the clip's end.
 * otherPlayersFault compares the run's times with those GStreamer reports. An empty result means
 * failure from simClipPictures but success from the two fault checks.
 */
#include "ClipRun.h"

#include <MediaTools.h>

#include <QProcess>
#include <QRegularExpression>

#include <algorithm>

namespace playtest {

namespace {
// The B-pictures between two reference pictures in the clips, and one: a recording that
// stops in a group may end up to that many pictures short of its last one.
constexpr int kMaxTail = 4;
} // namespace

QVector<QByteArray> simClipPictures(bool h265, QString *error)
{
    const QString path = qEnvironmentVariable("ORVEX_TOOLS_DIR")
                         + (h265 ? QStringLiteral("/devicesim-media/main-b.h265") : QStringLiteral("/devicesim-media/main-b.h264"));
    const ReorderedClip clip = loadReorderedClip(path, h265 ? calvanetest::Codec::H265 : calvanetest::Codec::H264, error);
    if (clip.units.isEmpty())
        return {};
    QVector<QByteArray> units;
    for (const calvanetest::AccessUnit &u : clip.units)
        units << u.data;
    const QVector<DecodedPicture> decoded = decodeUnits(units, h265, true, error);
    // Pictures in another pixel format are dropped by decodeUnits without an error, so the count
    // has to be compared as well.
    if (decoded.size() != units.size()) {
        *error = QStringLiteral("%1: %2 of %3 pictures decode").arg(path).arg(decoded.size()).arg(units.size());
        return {};
    }
    QVector<QByteArray> shown(units.size());
    for (const DecodedPicture &p : decoded) {
        // There are as many pictures as slots, so refusing slots that are out of range or already
        // taken guarantees that every entry of shown gets filled.
        const int slot = clip.shownAt.value(p.unit, -1);
        if (slot < 0 || slot >= shown.size() || !shown[slot].isEmpty()) {
            *error = QStringLiteral("%1: picture %2 is shown at no slot of its own").arg(path).arg(p.unit);
            return {};
        }
        shown[slot] = p.md5;
    }
    return shown;
}

QString clipRunFault(const QVector<calvanetest::PictureHash> &pictures, const QVector<QByteArray> &clip, bool stopped,
                     int *first)
{
    if (pictures.isEmpty() || clip.isEmpty())
        return QStringLiteral("no pictures");
    // The run is anchored at the first slot with this MD5, which relies on the clip's pictures
    // being distinct.
    const int start = int(clip.indexOf(pictures.first().md5));
    if (start < 0)
        return QStringLiteral("the first picture is none of the clip's");
    if (first)
        *first = start;
    const int n = clip.size();
    // This slot number keeps growing past the clip's end and is reduced modulo n only for lookups,
    // so times stay right across the loop. With n = 50 and start = 48, picture 3 has next = 51: it
    // is compared with clip[1] and expected at 3 * 3600 = 10800 ticks.
    int slot = start;
    int holeAfter = -1; // the slot the run's first hole follows
    for (int j = 1; j < pictures.size(); ++j) {
        int next = slot + 1;
        // Holes are tolerated only among the final kMaxTail pictures: in a run of 10, from j = 6
        // on. A mismatch before that is reported below.
        if (stopped && clip[next % n] != pictures[j].md5 && pictures.size() - j <= kMaxTail) {
            // The last group of pictures may miss the B-pictures that were still to come.
            if (holeAfter < 0)
                holeAfter = slot;
            // The search limit counts from the slot before the first hole, so several holes share
            // one allowance. For slots 20, 22, 24, holeAfter stays 20 while next moves from 21 to
            // 22 and later from 23 to 24.
            while (next <= holeAfter + kMaxTail + 1 && clip[next % n] != pictures[j].md5)
                ++next;
        }
        if (clip[next % n] != pictures[j].md5)
            return QStringLiteral("picture %1 of %2 is not the clip's picture %3").arg(j).arg(pictures.size()).arg(next % n);
        // A hole does not close up the times: a picture that follows one missing slot must come
        // 7200 ticks after its predecessor.
        if (pictures[j].pts != qint64(next - start) * 3600)
            return QStringLiteral("picture %1 of %2 is shown at %3 ticks, not %4")
                .arg(j).arg(pictures.size()).arg(pictures[j].pts).arg(qint64(next - start) * 3600);
        slot = next;
    }
    return {};
}

namespace {

// GStreamer's presentation times (ticks of 1/90000 s) of the pictures its MP4 demuxer and
// a decoder hand on, in the order they come.
QVector<qint64> gstreamerPictureTimes(const QString &path, QString *error)
{
    QProcess gst;
    gst.start(QStringLiteral("gst-launch-1.0"), {"-v", "filesrc", "location=" + path, "!", "qtdemux", "name=d",
                                                 "d.video_0", "!", "decodebin", "!", "fakesink", "silent=false",
                                                 "sync=false"});
    if (!gst.waitForFinished(120000)) {
        gst.kill();
        // The second wait lets the killed process end before the QProcess is destroyed.
        gst.waitForFinished(5000);
        *error = QStringLiteral("gst-launch-1.0 did not finish");
        return {};
    }
    const QByteArray out = gst.readAllStandardOutput();
    if (gst.exitStatus() != QProcess::NormalExit || gst.exitCode() != 0 || out.contains("ERROR")) {
        *error = "gst-launch-1.0 failed: " + QString::fromLocal8Bit(out.right(1500) + gst.readAllStandardError().right(500));
        return {};
    }
    QVector<qint64> times;
    // These lines come from fakesink, and only with -v and silent=false; a buffer printed without
    // a numeric pts does not match and is left out.
    const QRegularExpression chain(QStringLiteral("chain.*pts: (\\d+):(\\d+):(\\d+)\\.(\\d+)"));
    for (const QByteArray &line : out.split('\n')) {
        const QRegularExpressionMatch m = chain.match(QString::fromLatin1(line));
        if (!m.hasMatch())
            continue;
        const qint64 ns = ((m.captured(1).toLongLong() * 60 + m.captured(2).toLongLong()) * 60 + m.captured(3).toLongLong())
                              * 1000000000LL
                          + m.captured(4).toLongLong();
        // Nanoseconds times 9 / 100000 gives 90 kHz ticks, and the added half rounds to nearest:
        // 33333333 ns becomes 3000, where truncation would give 2999.
        times.append((ns * 9 + 50000) / 100000);
    }
    return times;
}

} // namespace

QString otherPlayersFault(const QString &path, const QVector<calvanetest::PictureHash> &pictures)
{
    QString error;
    const QJsonObject probe = calvanetest::probe(path, &error);
    if (probe.isEmpty())
        return "ffprobe: " + error;
    if (!calvanetest::playsInFfmpeg(path, &error))
        return "ffmpeg -xerror: " + error;
    const QVector<qint64> gst = gstreamerPictureTimes(path, &error);
    // An empty list without an error means the pipeline ended normally but reported no picture.
    if (gst.isEmpty())
        return error.isEmpty() ? QStringLiteral("GStreamer handed on no picture") : error;
    if (gst.size() != pictures.size())
        return QStringLiteral("GStreamer handed on %1 pictures, FFmpeg %2").arg(gst.size()).arg(pictures.size());
    for (int j = 0; j < gst.size(); ++j) {
        // GStreamer's first time need not be 0, so it is subtracted to match pts values counted
        // from the first picture.
        if (gst[j] - gst.first() != pictures[j].pts)
            return QStringLiteral("GStreamer shows picture %1 at %2 ticks, FFmpeg at %3")
                .arg(j).arg(gst[j] - gst.first()).arg(pictures[j].pts);
    }
    return {};
}

} // namespace playtest
