/*
 * Makes test clips with ffmpeg, writes and reads back recordings through the Calvane calls, and
 * examines finished files by two routes: running ffprobe or ffmpeg, and walking the MP4 boxes in
 * memory. Every ffprobe query and the clip encoder go through runTool, which turns a failed start,
 * a timeout or a bad exit into one message; playsInFfmpeg runs its own process because it has to
 * sort the complaints. The box readers work on the bytes of a whole file and go down from moov
 * with childBoxes and findBox, where a missing box is an empty range that holds nothing. No state
 * is kept between calls except the clips left in their folder, which later calls use again.
 */
#include "MediaTools.h"

#include <Calvane.h>

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QtEndian>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace calvanetest {

namespace {

// Blocks until the tool has ended. `out` may be null when the output is not wanted, but `error` is
// written on each failure and must point to a string.
bool runTool(const QString &program, const QStringList &args, QByteArray *out, QString *error)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForStarted(10000)) {
        *error = program + " did not start";
        return false;
    }
    // With its input closed, a tool that reads stdin meets the end of it instead of waiting until
    // the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(120000)) {
        process.kill();
        // Waits for the killed process to be gone, so that the QProcess is not destroyed while it
        // still runs.
        process.waitForFinished(5000);
        *error = program + " did not finish";
        return false;
    }
    // A crash is tested apart from the exit code, which means something only after a normal exit.
    // The message keeps the last 2000 bytes of stderr, where the final error stands.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = program + " failed: " + QString::fromLocal8Bit(process.readAllStandardError().right(2000));
        return false;
    }
    if (out)
        *out = process.readAllStandardOutput();
    return true;
}

} // namespace

// The name is the only key by which generateClip finds a clip again, so each parameter that
// changes the stream has to show in it. A new field of ClipParams that is left out here would hand
// back a clip made with other settings.
QString clipPath(const ClipParams &params, const QString &folder)
{
    const bool h265 = params.codec == Codec::H265;
    // Pattern, preset, B-frames and x264 options add to the name only when they differ from the
    // defaults. Default parameters give clip_h264_320x240_2s_25fps_gop25_0k.h264.
    QString pattern = params.pattern == QLatin1String("testsrc") ? QString() : params.pattern + '_';
    if (params.preset != QLatin1String("ultrafast"))
        pattern += params.preset + '_';
    if (params.bFrames > 0)
        pattern += QStringLiteral("bf%1_").arg(params.bFrames);
    // Characters such as '=' and ':' become '-', so "slices=4:no-deblock=1" adds
    // "slices-4-no-deblock-1_".
    if (!params.x264Options.isEmpty())
        pattern += QString(params.x264Options).replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")), "-") + '_';
    // arg() fills the lowest numbered marker still open, so the values follow the numbers and not
    // their places in the text: %7 is the extension, %8 the bit rate and %9 the prefix put
    // together above.
    return folder + QStringLiteral("/clip_%9%1_%2x%3_%4s_%5fps_gop%6_%8k.%7")
                        .arg(h265 ? "h265" : "h264")
                        .arg(params.width)
                        .arg(params.height)
                        .arg(params.seconds)
                        .arg(params.fps)
                        .arg(params.gop)
                        .arg(h265 ? "hevc" : "h264")
                        .arg(params.bitrateKbps)
                        .arg(pattern);
}

QByteArray generateClip(const ClipParams &params, const QString &folder, QString *error)
{
    const bool h265 = params.codec == Codec::H265;
    const QString path = clipPath(params, folder);
    // A clip that exists is taken as it is. After a change to the encoder arguments below, the old
    // clips must be deleted from the folder or they go on being used.
    if (QFile::exists(path))
        return fileContent(path);
    QString source = QStringLiteral("%4=size=%1x%2:rate=%3")
                         .arg(params.width)
                         .arg(params.height)
                         .arg(params.fps)
                         .arg(params.pattern);
    // The plain pattern compresses too well to reach a set bit rate; noise that changes from frame
    // to frame gives the encoder something to spend it on.
    if (params.bitrateKbps > 0)
        source += ",noise=alls=12:allf=t+u";
    QStringList args{"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source,
                     "-t", QString::number(params.seconds), "-pix_fmt", "yuv420p"};
    if (params.bitrateKbps > 0) {
        const QString rate = QString::number(params.bitrateKbps) + "k";
        // The buffer holds two seconds at the maximum rate: for 2000 kbit/s it is 4000k.
        args << "-b:v" << rate << "-maxrate" << rate << "-bufsize" << QString::number(params.bitrateKbps * 2) + "k";
    }
    // Equal largest and smallest key frame distances, with scene cut detection off, put a key
    // frame exactly every `gop` pictures. The output format is named for both codecs because
    // ffmpeg cannot tell it from the temporary name, which ends in .part.
    if (h265)
        args << "-c:v" << "libx265" << "-preset" << params.preset << "-x265-params"
             << QStringLiteral("log-level=error:keyint=%1:min-keyint=%1:scenecut=0:bframes=0:repeat-headers=1")
                    .arg(params.gop)
             << "-f" << "hevc";
    else
        args << "-c:v" << "libx264" << "-preset" << params.preset << "-bf" << QString::number(params.bFrames) << "-g"
             << QString::number(params.gop) << "-keyint_min" << QString::number(params.gop) << "-sc_threshold" << "0"
             << "-x264-params"
             << (params.x264Options.isEmpty() ? QStringLiteral("repeat-headers=1")
                                              : QStringLiteral("repeat-headers=1:") + params.x264Options)
             << "-f" << "h264";
    // Several test processes may ask for one clip in a shared folder at once: each makes
    // it under a name of its own and renames it into place whole, so that the name of the
    // clip never leads to a file ffmpeg is still writing (or that two ffmpegs write).
    QTemporaryFile made(path + QStringLiteral(".XXXXXX.part"));
    if (!made.open()) {
        *error = "no file could be made in " + folder;
        return {};
    }
    // Closing keeps the file and its name. ffmpeg then writes over it, which is why the arguments
    // hold -y.
    made.close();
    args << made.fileName();
    if (!runTool("ffmpeg", args, nullptr, error))
        return {};
    // The temporary file lies beside the clip, so the rename stays within one file system.
    // QFile::rename would refuse a target that exists, while the POSIX call replaces it, so a
    // process that comes second still succeeds.
    if (::rename(QFile::encodeName(made.fileName()).constData(), QFile::encodeName(path).constData()) != 0) {
        *error = "the clip could not be put in place: " + QString::fromLocal8Bit(std::strerror(errno));
        return {};
    }
    made.setAutoRemove(false);   // it is the clip now
    return fileContent(path);
}

QJsonObject probe(const QString &path, QString *error)
{
    QByteArray out;
    if (!runTool("ffprobe", {"-v", "error", "-count_packets", "-show_streams", "-show_format", "-of", "json", path},
                 &out, error))
        return {};
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(out, &parseError);
    // Covers both output that does not parse and JSON whose top is not an object.
    if (!doc.isObject()) {
        *error = "ffprobe printed no JSON: " + parseError.errorString();
        return {};
    }
    return doc.object();
}

QVector<bool> videoKeyFlags(const QString &path, QString *error)
{
    QByteArray out;
    if (!runTool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=flags", "-of", "csv=p=0",
                             path},
                 &out, error))
        return {};
    QVector<bool> flags;
    for (const QByteArray &line : out.split('\n')) {
        // ffprobe prints the flags of a packet as letters, with K for a key frame: "K__" gives
        // true, "___" false. Blank lines are skipped so that the newline at the end adds no
        // packet.
        if (!line.trimmed().isEmpty())
            flags.append(line.contains('K'));
    }
    return flags;
}

namespace {

// Turns printed seconds into whole microseconds, one value for each line with text: "0.040000"
// becomes 40000. It rounds because many decimal fractions have no exact double, and cutting off
// could lose a microsecond.
QVector<qint64> microsecondLines(const QByteArray &out)
{
    QVector<qint64> times;
    for (const QByteArray &raw : out.split('\n')) {
        // A frame's side data may follow its time on the line.
        const QByteArray line = raw.split(',').first().trimmed();
        if (!line.isEmpty())
            times.append(qRound64(line.toDouble() * 1000000));
    }
    return times;
}

} // namespace

QVector<qint64> shownPictureTimes(const QString &path, QString *error)
{
    QByteArray out;
    if (!runTool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time", "-of",
                             "csv=p=0", path},
                 &out, error))
        return {};
    return microsecondLines(out);
}

QVector<qint64> packetTimesUs(const QString &path, const QString &kind, QString *error)
{
    QByteArray out;
    if (!runTool("ffprobe", {"-v", "error", "-select_streams", kind + ":0", "-show_entries", "packet=pts_time", "-of",
                             "csv=p=0", path},
                 &out, error))
        return {};
    return microsecondLines(out);
}

bool playsInFfmpeg(const QString &path, QString *error)
{
    QProcess ffmpeg;
    // The null output takes every decoded frame with the file's own times: ffmpeg's
    // default would round them to its guess of the frame rate, and two pictures closer
    // than one such step would be a complaint about its output, not about the file.
    ffmpeg.start("ffmpeg", {"-hide_banner", "-v", "error", "-xerror", "-i", path, "-fps_mode", "passthrough",
                            "-enc_time_base", "-1", "-f", "null", "-"});
    // There is no separate wait for the start, so an ffmpeg that cannot be started ends up here
    // too and is reported as not finished.
    if (!ffmpeg.waitForFinished(120000)) {
        ffmpeg.kill();
        ffmpeg.waitForFinished(5000);
        *error = "ffmpeg did not finish";
        return false;
    }
    QByteArray complaints;
    QByteArray outputNotes;
    for (const QByteArray &line : ffmpeg.readAllStandardError().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        // Lines of the null muxer speak of ffmpeg's own output, not of decoding the file.
        (line.startsWith("[null @") ? outputNotes : complaints) += line + '\n';
    }
    const bool exited = ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
    *error = QString::fromLocal8Bit(complaints.left(2000));
    if (!exited && complaints.isEmpty())
        *error = "ffmpeg failed: " + QString::fromLocal8Bit(outputNotes.left(2000));
    // Both conditions count: ffmpeg can print decode errors and still exit with 0, and it can fail
    // with nothing but notes about its output. On success *error is left empty.
    return exited && complaints.isEmpty();
}

QByteArray audioBlock(int index)
{
    QByteArray block(320, Qt::Uninitialized); // 40 ms at 8000 Hz, one byte per sample
    // Each byte is one more than the one before, modulo 256, and each block starts 7 further on:
    // block 0 begins 0, 1, 2 and block 1 begins 7, 8, 9. Neighbouring blocks therefore differ, and
    // the pattern comes round again after 256 blocks.
    for (int i = 0; i < block.size(); ++i)
        block[i] = char((index * 7 + i) & 0xff);
    return block;
}

bool writeRecording(const QString &path, const QVector<AccessUnit> &units, const RecordingParams &params)
{
    void *writer = Calvane_Open(QFile::encodeName(path).constData());
    if (!writer)
        return false;
    bool ok = true;
    for (int i = 0; i < units.size(); ++i) {
        const FrameTime t = frameTime(params.start, i, params.fps);
        QByteArray video = makeVideoFrame(units[i], t, params.codec, quint16(params.width), quint16(params.height), quint32(i));
        // Overwrites the tag in the finished frame, so the header names another codec while the
        // picture's bytes stay those of params.codec.
        if (params.codecTag)
            video[int(offsetof(R6FrameHeader, ucCodec))] = char(params.codecTag);
        // The call stands before `&& ok` so that it is made even after an earlier failure; the
        // other way round, the first failure would stop all further writing.
        ok = Calvane_SavePacket(writer, video.constData(), video.size()) && ok;
        if (params.audio) {
            const QByteArray audio = makeAudioFrame(audioBlock(i), t);
            ok = Calvane_SavePacket(writer, audio.constData(), audio.size()) && ok;
        }
    }
    // Reached after failed packets too, so a writer that was opened is closed on each path.
    Calvane_Close(writer);
    return ok;
}

QVector<ReadFrame> readFrames(void *reader, int limit)
{
    QVector<ReadFrame> frames;
    void *buffer = nullptr;
    int length = 0;
    // The limit is tested first, so no packet is taken from the reader and then dropped. The
    // reader stays open and belongs to the caller.
    while (frames.size() < limit && Calvane_Demuxer_getPacket(reader, &buffer, &length)) {
        ReadFrame frame;
        // Copies the packet, header and payload together, because the buffer is given back to the
        // library at the end of the round.
        const QByteArray bytes(static_cast<const char *>(buffer), length);
        frame.header = headerOf(bytes);
        frame.payload = bytes.mid(int(sizeof(R6FrameHeader)));
        frames.push_back(frame);
        Calvane_Demuxer_Release(buffer);
    }
    return frames;
}

QVector<ReadFrame> readAllFrames(const QString &path, int baseSeconds, bool keyFramesOnly)
{
    void *reader = Calvane_Demuxer_Open(QFile::encodeName(path).constData(), baseSeconds);
    if (!reader)
        return {};
    // Set before the first packet is asked for, so that it holds for the whole reading.
    if (keyFramesOnly)
        Calvane_Demuxer_IFrameOnly(reader, true);
    const QVector<ReadFrame> frames = readFrames(reader);
    Calvane_Demuxer_Close(reader);
    return frames;
}

QByteArray fileContent(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives the same empty array as a file without content.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QStringList topLevelBoxes(const QByteArray &file)
{
    QStringList types;
    qint64 at = 0;
    while (at + 8 <= file.size()) {
        const auto *p = reinterpret_cast<const uchar *>(file.constData() + at);
        quint64 size = qFromBigEndian<quint32>(p);
        // A 32-bit size of 1 says that the real size follows the type as 64 bits. When those 8
        // bytes are not there, the size stays 1 and the test below ends the walk.
        if (size == 1 && at + 16 <= file.size())
            size = qFromBigEndian<quint64>(p + 8);
        types << QString::fromLatin1(file.mid(int(at) + 4, 4));
        // The type is already in the list, so a cut box shows up before the mark: a 16-byte ftyp
        // and then an mdat claiming 100 bytes with 8 left give "ftyp", "mdat", "?". A size below 8
        // would not carry `at` past the header.
        if (size < 8 || size > quint64(file.size() - at)) {
            types << "?";
            break;
        }
        at += qint64(size);
    }
    return types;
}

namespace {

// Offsets into the file's bytes, without a copy of the content. A default Box has an empty type
// and the range 0 to 0, so looking for children in it finds none, and lookups can be chained
// without a test after each step.
struct Box
{
    QByteArray type;
    qint64 begin = 0; // of the content, behind the header
    qint64 end = 0;
};

// The boxes directly inside [begin, end); empty when one of them does not fit.
QVector<Box> childBoxes(const QByteArray &file, qint64 begin, qint64 end)
{
    // Sizes are compared with the room left rather than added to `at`, so a huge 64-bit size
    // cannot overflow the sum. Requiring at least the header's length also makes each round move
    // forward.
    QVector<Box> boxes;
    qint64 at = begin;
    while (at + 8 <= end) {
        const auto *p = reinterpret_cast<const uchar *>(file.constData() + at);
        quint64 size = qFromBigEndian<quint32>(p);
        qint64 header = 8;
        if (size == 1 && at + 16 <= end) {
            size = qFromBigEndian<quint64>(p + 8);
            header = 16;
        } else if (size == 0) {
            // A size of 0 means that the box reaches to the end of the range it lies in.
            size = quint64(end - at);
        }
        if (size < quint64(header) || size > quint64(end - at))
            return {};
        boxes.append(Box{file.mid(int(at) + 4, 4), at + header, at + qint64(size)});
        at += qint64(size);
    }
    return boxes;
}

// The first box of the type; one with an empty type when there is none.
Box findBox(const QVector<Box> &boxes, const char *type)
{
    for (const Box &box : boxes) {
        if (box.type == type)
            return box;
    }
    return Box{};
}

} // namespace

namespace {

// The track box of the file's video track; one with an empty type when there is none.
Box videoTrack(const QByteArray &file)
{
    const QVector<Box> top = childBoxes(file, 0, file.size());
    const Box moov = findBox(top, "moov");
    for (const Box &trak : childBoxes(file, moov.begin, moov.end)) {
        if (trak.type != "trak")
            continue;
        const Box mdia = findBox(childBoxes(file, trak.begin, trak.end), "mdia");
        const Box hdlr = findBox(childBoxes(file, mdia.begin, mdia.end), "hdlr");
        // The handler type takes bytes 8 to 11 of the content, so 12 bytes must be there before it
        // is read. A track without mdia or hdlr has an empty range here and is passed over.
        if (hdlr.end - hdlr.begin >= 12 && file.mid(int(hdlr.begin) + 8, 4) == "vide")
            return trak;
    }
    return Box{};
}

// The sample table box of the file's video track; one with an empty type when there is none.
Box videoSampleTable(const QByteArray &file)
{
    const QVector<Box> top = childBoxes(file, 0, file.size());
    const Box moov = findBox(top, "moov");
    if (moov.type.isEmpty())
        return Box{};
    for (const Box &trak : childBoxes(file, moov.begin, moov.end)) {
        if (trak.type != "trak")
            continue;
        const QVector<Box> inTrak = childBoxes(file, trak.begin, trak.end);
        const Box mdia = findBox(inTrak, "mdia");
        const QVector<Box> inMdia = childBoxes(file, mdia.begin, mdia.end);
        const Box hdlr = findBox(inMdia, "hdlr");
        if (hdlr.end - hdlr.begin < 12 || file.mid(int(hdlr.begin) + 8, 4) != "vide")
            continue;
        const Box minf = findBox(inMdia, "minf");
        // The first video track decides: when it has no minf or stbl the result is an empty Box,
        // and later tracks are not tried.
        return findBox(childBoxes(file, minf.begin, minf.end), "stbl");
    }
    return Box{};
}

} // namespace

qint64 videoEditMediaTime(const QByteArray &file)
{
    const Box trak = videoTrack(file);
    if (trak.type.isEmpty())
        return -1;
    const Box edts = findBox(childBoxes(file, trak.begin, trak.end), "edts");
    // No edts means no edit list and gives 0, whereas an edts without a usable elst falls under
    // the length test below and gives -1.
    if (edts.type.isEmpty())
        return 0;
    const Box elst = findBox(childBoxes(file, edts.begin, edts.end), "elst");
    if (elst.end - elst.begin < 8)
        return -1;
    const auto *p = reinterpret_cast<const uchar *>(file.constData() + elst.begin);
    const bool wide = p[0] == 1;
    const quint32 count = qFromBigEndian<quint32>(p + 4);
    // A version 1 entry is a 64-bit duration, a 64-bit media time and a 4-byte rate, 20 bytes in
    // all; version 0 has 32-bit fields and takes 12. The media time thus lies 8 or 4 bytes into
    // the entry.
    const qint64 entry = wide ? 20 : 12;
    // Zero has to be ruled out before `count - 1`, which would wrap round. The list must fill the
    // box exactly: two version 0 entries need 8 + 2 * 12 = 32 bytes, and the last one starts at
    // byte 20.
    if (count == 0 || 8 + qint64(count) * entry != elst.end - elst.begin)
        return -1;
    const uchar *last = p + 8 + (count - 1) * entry;
    // The 32-bit value passes through qint32 so that its sign survives the widening: 0xffffffff
    // becomes -1 and not 4294967295.
    return wide ? qint64(qFromBigEndian<quint64>(last + 8)) : qint64(qint32(qFromBigEndian<quint32>(last + 4)));
}

bool videoCompositionOffsets(const QByteArray &file, int *version, QVector<qint64> *offsets)
{
    const Box stbl = videoSampleTable(file);
    if (stbl.type.isEmpty())
        return false;
    const Box ctts = findBox(childBoxes(file, stbl.begin, stbl.end), "ctts");
    offsets->clear();
    *version = -1;
    if (ctts.type.isEmpty())
        return true;
    if (ctts.end - ctts.begin < 8)
        return false;
    const auto *p = reinterpret_cast<const uchar *>(file.constData() + ctts.begin);
    *version = p[0];
    const quint32 count = qFromBigEndian<quint32>(p + 4);
    // Multiplied in 64 bits, since in 32 bits a count of 0x20000000 would give 0 and match an
    // empty table.
    if (quint64(count) * 8 != quint64(ctts.end - ctts.begin - 8))
        return false;
    for (quint32 i = 0; i < count; ++i) {
        const quint32 samples = qFromBigEndian<quint32>(p + 8 + 8 * i);
        const quint32 offset = qFromBigEndian<quint32>(p + 12 + 8 * i);
        // Each entry is a run: 3 samples with offset 80 append 80 three times. A run can claim up
        // to 4294967295 samples in 8 bytes, so the list stops at 1048576 offsets, and the result
        // is still true. In version 1 the stored 0xffffffd8 reads as -40, in version 0 as
        // 4294967256.
        for (quint32 k = 0; k < samples && offsets->size() < (1 << 20); ++k)
            offsets->append(*version == 1 ? qint64(qint32(offset)) : qint64(offset));
    }
    return true;
}

bool videoSyncSamples(const QByteArray &file, QVector<quint32> *samples, bool *present)
{
    const QVector<Box> top = childBoxes(file, 0, file.size());
    const Box moov = findBox(top, "moov");
    if (moov.type.isEmpty())
        return false;
    for (const Box &trak : childBoxes(file, moov.begin, moov.end)) {
        if (trak.type != "trak")
            continue;
        const QVector<Box> inTrak = childBoxes(file, trak.begin, trak.end);
        const Box mdia = findBox(inTrak, "mdia");
        const QVector<Box> inMdia = childBoxes(file, mdia.begin, mdia.end);
        const Box hdlr = findBox(inMdia, "hdlr");
        // version and flags, pre_defined, then the handler type
        if (hdlr.end - hdlr.begin < 12 || file.mid(int(hdlr.begin) + 8, 4) != "vide")
            continue;
        const Box minf = findBox(inMdia, "minf");
        const Box stbl = findBox(childBoxes(file, minf.begin, minf.end), "stbl");
        if (stbl.type.isEmpty())
            return false;
        const Box stss = findBox(childBoxes(file, stbl.begin, stbl.end), "stss");
        // The results are touched only from here on; a false returned earlier leaves the caller's
        // values as they were.
        samples->clear();
        *present = !stss.type.isEmpty();
        if (!*present)
            return true;
        if (stss.end - stss.begin < 8)
            return false;
        const auto *p = reinterpret_cast<const uchar *>(file.constData() + stss.begin);
        const quint32 count = qFromBigEndian<quint32>(p + 4);
        // The numbers must fill the box exactly, which also keeps the loop inside it: a count of 2
        // needs 16 bytes of content, 8 before the numbers and 4 for each.
        if (quint64(count) * 4 != quint64(stss.end - stss.begin - 8))
            return false;
        for (quint32 i = 0; i < count; ++i)
            samples->append(qFromBigEndian<quint32>(p + 8 + 4 * i));
        return true;
    }
    return false;
}

} // namespace calvanetest
