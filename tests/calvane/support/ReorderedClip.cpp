/*
 * Builds test clips with ffmpeg and feeds them to the Calvane writer. make() encodes a test
 * pattern into an MP4 file, copies its video out as a raw stream, and pairs each access unit of
 * that stream with a packet time read back by packetTimes(). record() needs those two lists, so
 * make() must have succeeded first. pictureHashes() decodes a file to one hash a picture, with
 * times in the same 1/90000 s ticks. The external programs go through run(), which turns a failure
 * into a message.
 */
#include "ReorderedClip.h"

#include "MediaTools.h"

#include <Calvane.h>

#include <QFile>
#include <QProcess>

#include <cstddef>
#include <cstring>

namespace calvanetest {

namespace {

// Blocks until the program ends, for at most 10 s to start and 3 minutes to finish. `out` may be
// null when the output is of no use; *error is written only on failure.
bool run(const QStringList &args, const QString &program, QByteArray *out, QString *error)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForStarted(10000)) {
        *error = program + " did not start";
        return false;
    }
    // The program sees the end of its input at once and cannot wait for keys.
    process.closeWriteChannel();
    if (!process.waitForFinished(180000)) {
        // kill() only asks for the end; the wait lets the process go before its QProcess is
        // destroyed.
        process.kill();
        process.waitForFinished(5000);
        *error = program + " did not finish";
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = program + " failed: " + QString::fromLocal8Bit(process.readAllStandardError().right(2000));
        return false;
    }
    if (out)
        *out = process.readAllStandardOutput();
    return true;
}

} // namespace

bool ReorderedClip::make(const QString &folder, QString *error)
{
    const bool h265 = codec == Codec::H265;
    // Every setting is in the name, so clips of different settings do not share files:
    // reordered_h265_3s_gop25_bf3_open, for example.
    const QString name = folder + QStringLiteral("/reordered_%1_%2s_gop%3_bf%4%5")
                                      .arg(h265 ? "h265" : "h264")
                                      .arg(seconds)
                                      .arg(gop)
                                      .arg(bFrames)
                                      .arg(openGop ? "_open" : "");
    reference = name + ".mp4";
    const QString stream = name + (h265 ? ".hevc" : ".h264");
    // The stream is written after the MP4 file, so finding it skips both ffmpeg runs.
    if (!QFile::exists(stream)) {
        QStringList args{"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                         QStringLiteral("testsrc=size=320x240:rate=25"), "-t", QString::number(seconds),
                         "-pix_fmt", "yuv420p"};
        if (h265)
            args << "-c:v" << "libx265" << "-preset" << "ultrafast" << "-x265-params"
                 << QStringLiteral("log-level=error:keyint=%1:min-keyint=%1:scenecut=0:bframes=%2:b-pyramid=1:"
                                   "open-gop=%3:repeat-headers=1")
                        .arg(gop)
                        .arg(bFrames)
                        .arg(openGop ? 1 : 0);
        else
            args << "-c:v" << "libx264" << "-preset" << "ultrafast" << "-g" << QString::number(gop) << "-keyint_min"
                 << QString::number(gop) << "-sc_threshold" << "0" << "-bf" << QString::number(bFrames)
                 << "-x264-params" << "b-pyramid=normal:open-gop=0:repeat-headers=1";
        // The track's time scale is the recording's, so that times compare as they are.
        args << "-video_track_timescale" << "90000" << "-f" << "mp4" << reference;
        if (!run(args, "ffmpeg", nullptr, error))
            return false;
        // MP4 stores each unit behind its length; the filter puts start codes there, which
        // splitting needs. Copying keeps the pictures and their decode order.
        if (!run({"-hide_banner", "-loglevel", "error", "-y", "-i", reference, "-c:v", "copy", "-bsf:v",
                  h265 ? "hevc_mp4toannexb" : "h264_mp4toannexb", "-f", h265 ? "hevc" : "h264", stream},
                 "ffmpeg", nullptr, error))
            return false;
    }
    pts = packetTimes(reference, error);
    QFile file(stream);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = "cannot read " + stream;
        return false;
    }
    units = splitAccessUnits(file.readAll(), codec);
    // Units and times are matched by index alone, so a differing count would stamp pictures with
    // others' times. 3 s at 25 a second give 75 of each.
    if (units.size() != pts.size() || pts.isEmpty()) {
        *error = QStringLiteral("%1 pictures, %2 times").arg(units.size()).arg(pts.size());
        return false;
    }
    // A copy, as the loop sets the first element itself to 0.
    const qint64 first = pts.first();
    for (qint64 &t : pts)
        t -= first;
    return true;
}

bool ReorderedClip::record(const QString &path, FrameTime start, QByteArray *unfinished) const
{
    void *writer = Calvane_Open(QFile::encodeName(path).constData());
    if (!writer)
        return false;
    bool taken = true;
    auto at = [start](qint64 ticks) {
        // A tick is 100/9 us: 3600 ticks are 40000 us. Added to a start of 990000 us that makes
        // 1030000, carried as one second and 30000 us.
        const qint64 us = qint64(start.usec) + ticks * 100 / 9;
        return FrameTime{quint32(qint64(start.sec) + us / 1000000), quint32(us % 1000000)};
    };
    for (int i = 0; i < units.size(); ++i) {
        QByteArray frame = makeVideoFrame(units[i], at(pts[i]), codec, 320, 240, quint32(i));
        const quint32 ticks = quint32(pts[i]);
        std::memcpy(frame.data() + offsetof(R6FrameHeader, uiPts), &ticks, sizeof ticks);
        // The call stands before && so that later pictures are still handed over after one was
        // refused.
        taken = Calvane_SavePacket(writer, frame.constData(), frame.size()) && taken;
        // Sound advances 3600 ticks (40 ms) a picture in decode order, while the picture times
        // jump back and forth.
        const QByteArray sound = makeAudioFrame(audioBlock(i), at(qint64(i) * 3600));
        Calvane_SavePacket(writer, sound.constData(), sound.size());
    }
    *unfinished = fileContent(path);
    Calvane_Close(writer);
    return taken;
}

QVector<qint64> packetTimes(const QString &path, QString *error)
{
    QByteArray out;
    if (!run({"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts", "-of", "csv=p=0", path},
             "ffprobe", &out, error))
        return {};
    QVector<qint64> times;
    // The output ends in a newline, so the last piece is empty and is skipped.
    for (const QByteArray &line : out.split('\n')) {
        if (!line.trimmed().isEmpty())
            times.append(line.trimmed().toLongLong());
    }
    return times;
}

QVector<PictureHash> pictureHashes(const QString &path, QString *error)
{
    QByteArray out;
    // Every decoded picture with its own time: no picture dropped or doubled to a rate.
    if (!run({"-hide_banner", "-v", "error", "-xerror", "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough",
              "-enc_time_base", "-1", "-f", "framemd5", "-"},
             "ffmpeg", &out, error))
        return {};
    // den stays 0 until the time base line is read; a picture line before it is an error, which
    // also keeps the division below from dividing by 0.
    qint64 num = 0;
    qint64 den = 0;
    QVector<PictureHash> pictures;
    for (const QByteArray &raw : out.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith("#tb 0:")) {
            const QList<QByteArray> ratio = line.mid(6).trimmed().split('/');
            if (ratio.size() == 2) {
                num = ratio[0].toLongLong();
                den = ratio[1].toLongLong();
            }
            continue;
        }
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // stream, dts, pts, duration, size, hash
        const QList<QByteArray> fields = line.split(',');
        if (fields.size() != 6 || den <= 0) {
            *error = "framemd5 line not understood: " + QString::fromLatin1(line);
            return {};
        }
        // With a time base of 1/12800, a pts of 512 becomes 512 * 1 * 90000 / 12800 = 3600 ticks.
        pictures.append(PictureHash{fields[2].trimmed().toLongLong() * num * 90000 / den, fields[5].trimmed()});
    }
    if (pictures.isEmpty()) {
        *error = "no picture decoded";
        return {};
    }
    // Times count from the first picture, so files that start at different times compare equal.
    const qint64 first = pictures.first().pts;
    for (PictureHash &p : pictures)
        p.pts -= first;
    return pictures;
}

} // namespace calvanetest
