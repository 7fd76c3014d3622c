// Recording through Calvane and reading back, against ffmpeg doing the same work.
//
// How to run it (only a Release build gives meaningful figures):
//
//   cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVEX_BUILD_TESTS=ON
//   cmake --build build-release --target bench_calvane
//   build-release/bench/bench_calvane [--runs N] [--minutes M] [folder]
//
//   --runs N     timed runs of each side and task, at least 5 (default 5)
//   --minutes M  length of the recording (default 60)
//   --paced S    length of the runs paced at real time (default 60; 0 leaves them out)
//   --paced-rounds N  paced runs of both sides at once (default 5)
//   --paced-pairs N   processes of each side in every paced run (default 16)
//   --keep       leave the file of frames and the recordings in the folder
//   folder       where the files go (default: a temporary folder); it must be on a disk
//                file system, as recordings are: tmpfs counts no bytes written.
//
// What is compared, so that both sides do the same work:
// - Input: a 10 s 1080p H.264 clip (noisy test pattern at 4 Mbit/s, a key frame every
//   2 s, parameter sets in front of every key frame as cameras send them) repeated for M
//   minutes, with one 40 ms G.711 block per picture, stored once as a file of frames
//   (NUT). Both sides read that same file, demuxed by the same libavformat.
// - Write: Calvane is calvane_bench_child (next to this program), which puts the frame
//   header in front of each packet and hands it to Calvane_SavePacket; ffmpeg is
//   "ffmpeg -i frames.nut -map 0 -c copy -f mov", the muxer family Calvane writes with.
//   Both write to the same folder. Each run starts with the file system synced and the
//   previous output removed; the time runs from the start of the process to its end plus
//   a final fsync of the output, on both sides (Calvane syncs on its own as well, for
//   crash safety, and pays that inside its time; it also starts the device writes as it
//   goes, so its final sync has less left to do). CPU time (user and system) is shown
//   beside it.
// - Read: both read the file Calvane wrote: Calvane_Demuxer_getPacket for every frame
//   (pictures come out with start codes), against ffmpeg copying the pictures to an
//   H.264 stream (start codes too) and the sound to raw G.711, both to /dev/null.
//   Reading from the page cache is quick (0.04-0.2 s for 10 minutes, by the machine's
//   load), so each process reads the recording several times over, 5 hours of media:
//   Calvane opens it anew each time, ffmpeg loops over its input (-stream_loop). The
//   Calvane program gives its freed heap back before it exits, as the recording fed
//   through a pipe does (below): the last reading's tables, kept in the heap once freed,
//   and the exit's touching of the libraries' pages made a peak that no reading had.
// - Every process is timed from outside, by calvane_bench_meter; peak resident memory is
//   the process's maximum resident set (wait4), bytes written are write_bytes of
//   /proc/<pid>/io read when the process has ended and before it is reaped, i.e. what its
//   /proc/self/io said last.
// - Runs alternate the order of the two sides. Reported: min and median of the times,
//   median of memory and bytes. A second, 2-minute recording shows whether memory grows
//   with the length of a recording.
// - Start-up: ffmpeg starts heavier than the small Calvane program (more CPU, more
//   memory), which would flatter Calvane in whole-process figures. Each side also does
//   the same task on one second of media, which is its start-up and little else; the
//   goals apply to the figures net of it (time, CPU and peak memory less the start-up's),
//   printed beside the whole-process ones.
// - Pacing: Calvane makes its file durable every 5 s of wall time. Writing an hour in a
//   few seconds pays that only a few times; a camera's recording pays it every 5 s. Both
//   sides record paced at real time, at the same time, in several rounds (--paced-rounds,
//   default 5) of several processes a side (--paced-pairs, default 16), each round started
//   with the file system synced: each reads the frames from a pipe that a feeder of its own
//   (calvane_bench_child feed) writes them into at their times, and its CPU from its
//   first wait for that input to its end is compared (the meter reads it from /proc when
//   it starts the feeder): start-up is left out the same way on both sides instead of
//   being taken off as a figure measured apart, which on a loaded machine was as large as
//   the minute's work and swung the ratio from 0.98x to 1.69x between two runs. The goal
//   applies to the median of all paced processes; the spread of the rounds' medians is
//   printed. ffmpeg's -re would poll for frames not yet due, CPU that a camera's stream
//   does not cost it.
// - Memory flat with the length: the NUT demuxer keeps a little for each sync point it
//   reads, and its small blocks among a muxer's buffers keep a heap from being reused: a
//   process demuxing an hour grows by some 5-10 MiB that recording does not hold. Calvane's
//   growth is therefore taken from runs recording frames fed through a pipe by another
//   process (calvane_bench_child frames | calvane_bench_child record), which gives its
//   freed heap back after closing the recording and before its exit (whose touching of
//   the libraries' pages otherwise lands on the heap an hour's run leaves behind); the
//   whole processes' growth and the reading's alone (calvane_bench_child demux) are
//   printed beside it.
//
// Goals, judged on net figures, on both the min and the median times:
//   write time <= 1.1x ffmpeg's, and CPU time paced at real time <= 1.1x ffmpeg's;
//   bytes written <= 1.05x the final file size; peak memory <= ffmpeg's, and the long
//   recording's peak at most 1 MiB above the 2-minute one's (flat with the length);
//   read time <= ffmpeg's.
//
// The last line says "verdict: met" or "verdict: missed (...)". Exit status: 0 when it
// measured, 2 when it cannot run.
#include <AnnexB.h>
#include <MediaTools.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

using namespace calvanetest;

namespace {

constexpr int kFps = 25;
constexpr int kClipSeconds = 10;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kBitrateKbps = 4000;
constexpr double kWriteTimeGoal = 1.1;
constexpr double kBytesWrittenGoal = 1.05;
// Media read by each read-back process, in minutes.
constexpr int kReadMinutes = 300;
constexpr int kMostReadTimes = 5;

struct Process
{
    double seconds = 0;
    double peakMiB = 0;
    double writtenMiB = 0; // write_bytes: what reached (or will reach) the storage
    double cpuSeconds = 0; // user and system time of the program
    double workCpuSeconds = -1; // of a fed program: from its first wait for input on
    double workUserSeconds = -1; // the same, its user and its system part
    double workSystemSeconds = -1;
    bool ok = false;
};

// Runs a program through the meter (calvane_bench_meter, see there), which forks it from
// a small process, times it and reads its memory and bytes written; `syncFile`, when
// given, is synced before the clock stops.
void startMeter(QProcess *process, const QString &meter, const std::vector<std::string> &args,
                const QString &syncFile)
{
    QStringList arguments{syncFile.isEmpty() ? QStringLiteral("-") : syncFile};
    for (const std::string &a : args)
        arguments << QString::fromStdString(a);
    process->start(meter, arguments);
}

Process meterResult(QProcess *process)
{
    Process result;
    if (!process->waitForFinished(-1) || process->exitCode() != 0)
        return result;
    const QList<QByteArray> fields = process->readAllStandardOutput().simplified().split(' ');
    if (fields.size() != 8)
        return result;
    result.seconds = fields[0].toDouble();
    result.peakMiB = fields[1].toLongLong() / 1024.0;
    result.writtenMiB = fields[2].toLongLong() / 1048576.0;
    result.ok = fields[3].toInt() == 0;
    result.cpuSeconds = fields[4].toDouble();
    result.workCpuSeconds = fields[5].toDouble();
    result.workUserSeconds = fields[6].toDouble();
    result.workSystemSeconds = fields[7].toDouble();
    return result;
}

Process run(const QString &meter, const std::vector<std::string> &args, const QString &syncFile)
{
    QProcess process;
    startMeter(&process, meter, args, syncFile);
    return meterResult(&process);
}

void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double minimum(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

struct Side
{
    std::vector<double> seconds;
    std::vector<double> peakMiB;
    std::vector<double> writtenMiB;
    std::vector<double> cpuSeconds;
    std::vector<double> workCpuSeconds;
    std::vector<double> workUserSeconds;
    std::vector<double> workSystemSeconds;
    double fileMiB = 0;
    bool ok = true;

    void add(const Process &p)
    {
        seconds.push_back(p.seconds);
        peakMiB.push_back(p.peakMiB);
        writtenMiB.push_back(p.writtenMiB);
        cpuSeconds.push_back(p.cpuSeconds);
        workCpuSeconds.push_back(p.workCpuSeconds);
        workUserSeconds.push_back(p.workUserSeconds);
        workSystemSeconds.push_back(p.workSystemSeconds);
        ok = ok && p.ok;
    }
};

// The same task on both sides, `runs` times, alternating which goes first.
struct Task
{
    std::vector<std::string> calvane;
    std::vector<std::string> ffmpeg;
    QString calvaneOutput; // removed before and synced after each run; empty for reading
    QString ffmpegOutput;
};

void measure(const QString &meter, const Task &task, int runs, const QString &folder, Side *calvane, Side *ffmpeg)
{
    for (int i = 0; i < runs; ++i) {
        for (int side = 0; side < 2; ++side) {
            const bool calvaneSide = (side == 0) == (i % 2 == 0);
            const QString output = calvaneSide ? task.calvaneOutput : task.ffmpegOutput;
            if (!output.isEmpty())
                QFile::remove(output);
            syncFolder(folder);
            const Process p = run(meter, calvaneSide ? task.calvane : task.ffmpeg, output);
            (calvaneSide ? calvane : ffmpeg)->add(p);
            if (!output.isEmpty())
                (calvaneSide ? calvane : ffmpeg)->fileMiB = QFileInfo(output).size() / 1048576.0;
        }
    }
}

// The same task on both sides at once, `runs` times and `pairs` of each side in every
// run: for work paced at real time, which leaves the machine to both alike, so that all
// see the same load. taskOf(pair) gives each pair its own output files.
void measureTogether(const QString &meter, const std::function<Task(int)> &taskOf, int runs, int pairs,
                     const QString &folder, Side *calvane, Side *ffmpeg)
{
    std::vector<Task> tasks;
    for (int pair = 0; pair < pairs; ++pair)
        tasks.push_back(taskOf(pair));
    for (int i = 0; i < runs; ++i) {
        std::vector<std::unique_ptr<QProcess>> calvaneRuns;
        std::vector<std::unique_ptr<QProcess>> ffmpegRuns;
        for (const Task &task : tasks) {
            QFile::remove(task.calvaneOutput);
            QFile::remove(task.ffmpegOutput);
        }
        // Every round starts with the file system synced, as every other timed run does:
        // the first one started right after gigabytes of recordings were written and
        // removed unsynced, and only Calvane's side waits for the disk (its syncs), so it
        // alone paid for whatever the file system still had to do.
        syncFolder(folder);
        for (const Task &task : tasks) {
            calvaneRuns.push_back(std::make_unique<QProcess>());
            ffmpegRuns.push_back(std::make_unique<QProcess>());
            startMeter(calvaneRuns.back().get(), meter, task.calvane, task.calvaneOutput);
            startMeter(ffmpegRuns.back().get(), meter, task.ffmpeg, task.ffmpegOutput);
        }
        for (int pair = 0; pair < pairs; ++pair) {
            calvane->add(meterResult(calvaneRuns[size_t(pair)].get()));
            ffmpeg->add(meterResult(ffmpegRuns[size_t(pair)].get()));
        }
    }
}

// The clip repeated for `minutes`, with sound, as one file of frames.
bool writeFrames(const QString &path, const QVector<AccessUnit> &units, int pictures, long long *frameBytes)
{
    AVFormatContext *out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, "nut", QFile::encodeName(path).constData()) < 0)
        return false;
    AVStream *video = avformat_new_stream(out, nullptr);
    AVStream *audio = avformat_new_stream(out, nullptr);
    video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    video->codecpar->codec_id = AV_CODEC_ID_H264;
    video->codecpar->width = kWidth;
    video->codecpar->height = kHeight;
    video->time_base = AVRational{1, 90000};
    audio->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    audio->codecpar->codec_id = AV_CODEC_ID_PCM_MULAW;
    audio->codecpar->sample_rate = 8000;
    av_channel_layout_default(&audio->codecpar->ch_layout, 1);
    audio->time_base = AVRational{1, 8000};
    const AVRational videoBase{1, 90000};
    const AVRational audioBase{1, 8000};
    if (avio_open(&out->pb, QFile::encodeName(path).constData(), AVIO_FLAG_WRITE) < 0
        || avformat_write_header(out, nullptr) < 0) {
        avformat_free_context(out);
        return false;
    }
    AVPacket *packet = av_packet_alloc();
    *frameBytes = 0;
    bool ok = true;
    for (int i = 0; i < pictures && ok; ++i) {
        const AccessUnit &unit = units[i % units.size()];
        av_new_packet(packet, unit.data.size());
        std::memcpy(packet->data, unit.data.constData(), size_t(unit.data.size()));
        packet->stream_index = video->index;
        packet->pts = packet->dts = int64_t(i) * 90000 / kFps;
        packet->duration = 90000 / kFps;
        packet->flags = unit.key ? AV_PKT_FLAG_KEY : 0;
        av_packet_rescale_ts(packet, videoBase, video->time_base);
        *frameBytes += unit.data.size();
        ok = av_interleaved_write_frame(out, packet) >= 0;

        const QByteArray block = audioBlock(i);
        av_new_packet(packet, block.size());
        std::memcpy(packet->data, block.constData(), size_t(block.size()));
        packet->stream_index = audio->index;
        packet->pts = packet->dts = int64_t(i) * 8000 / kFps;
        packet->duration = block.size();
        packet->flags = AV_PKT_FLAG_KEY;
        av_packet_rescale_ts(packet, audioBase, audio->time_base);
        *frameBytes += block.size();
        ok = ok && av_interleaved_write_frame(out, packet) >= 0;
    }
    av_packet_free(&packet);
    ok = av_write_trailer(out) >= 0 && ok;
    avio_closep(&out->pb);
    avformat_free_context(out);
    return ok;
}

// The top-level boxes of a finished recording: its media in one box, its index behind.
bool isFinishedRecording(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QStringList types;
    qint64 at = 0;
    while (at + 8 <= file.size() && file.seek(at)) {
        const QByteArray header = file.read(16);
        quint64 size = qFromBigEndian<quint32>(header.constData());
        if (size == 1 && header.size() == 16)
            size = qFromBigEndian<quint64>(header.constData() + 8);
        types << QString::fromLatin1(header.mid(4, 4));
        if (size < 8)
            return false;
        at += qint64(size);
    }
    return at == file.size() && types == QStringList{"ftyp", "mdat", "moov"};
}

const char *verdict(bool met)
{
    return met ? "met" : "MISSED";
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int runs = 5;
    // Long enough that start-up (0.15-0.5 s) is a small part of each run: 60 minutes
    // take some 2.5-7 s to write and sync, by the machine's load.
    int minutes = 60;
    int pacedSeconds = 60;
    // A minute's work is about 0.3 s of CPU, and single processes of the same build doing
    // it at the same time range over a fifth of it: the median of three rounds of one
    // pair moved from 0.93x to 1.13x between runs of one sitting. Each round runs several
    // pairs at once (each costs half a percent of a processor), so that the medians are
    // taken over eighty processes a side without making the benchmark longer: with twenty,
    // the ratio of the medians still moved by a tenth between runs of one build, and with
    // forty it read 1.09x, 1.09x, 1.18x and 1.10x in four runs of one sitting.
    int pacedRounds = 5;
    int pacedPairs = 16;
    bool keep = false;
    QString folder;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "--runs" && i + 1 < args.size())
            runs = std::max(5, args[++i].toInt());
        else if (args[i] == "--minutes" && i + 1 < args.size())
            minutes = std::max(1, args[++i].toInt());
        else if (args[i] == "--paced" && i + 1 < args.size())
            pacedSeconds = std::max(0, args[++i].toInt());
        else if (args[i] == "--paced-rounds" && i + 1 < args.size())
            pacedRounds = std::max(1, args[++i].toInt());
        else if (args[i] == "--paced-pairs" && i + 1 < args.size())
            pacedPairs = std::max(1, args[++i].toInt());
        else if (args[i] == "--keep")
            keep = true;
        else
            folder = args[i];
    }
    QTemporaryDir temp;
    if (folder.isEmpty())
        folder = temp.path();
    const QString child = QCoreApplication::applicationDirPath() + "/calvane/calvane_bench_child";
    const QString meter = QCoreApplication::applicationDirPath() + "/calvane/calvane_bench_meter";
    if (!QFileInfo(child).isExecutable() || !QFileInfo(meter).isExecutable()
        || QStandardPaths::findExecutable("ffmpeg").isEmpty()) {
        std::fprintf(stderr, "needs %s, %s and ffmpeg\n", qPrintable(child), qPrintable(meter));
        return 2;
    }
    struct statfs fs{};
    if (statfs(QFile::encodeName(folder).constData(), &fs) == 0 && fs.f_type == 0x01021994)
        std::fprintf(stderr, "warning: %s is tmpfs: no bytes are written to a storage device there\n",
                     qPrintable(folder));

    std::printf("Calvane benchmark: recording and reading back, against ffmpeg -c copy\n");
    std::printf("generating a %d s %dx%d clip...\n", kClipSeconds, kWidth, kHeight);
    std::fflush(stdout);
    QString error;
    const QByteArray clip =
        generateClip(ClipParams{Codec::H264, kClipSeconds, kWidth, kHeight, kFps, 2 * kFps, kBitrateKbps}, folder, &error);
    if (clip.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    const QVector<AccessUnit> units = splitAccessUnits(clip, Codec::H264);

    struct Length
    {
        int minutes;
        QString frames;
        long long frameBytes = 0;
    };
    std::vector<Length> lengths{{minutes, folder + QStringLiteral("/frames_%1min.nut").arg(minutes)}};
    if (minutes != 2)
        lengths.push_back({2, folder + "/frames_2min.nut"});
    for (Length &l : lengths) {
        if (!writeFrames(l.frames, units, l.minutes * 60 * kFps, &l.frameBytes)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(l.frames));
            return 2;
        }
    }
    std::printf("input: %d min of %dx%d H.264 at %.1f Mbit/s and G.711 sound, %d pictures and as many\n"
                "sound blocks, %.0f MB of frames in one NUT file read by both sides\n",
                minutes, kWidth, kHeight, clip.size() * 8.0 / kClipSeconds / 1e6, minutes * 60 * kFps,
                lengths[0].frameBytes / 1e6);
    const QString startFrames = folder + "/frames_1s.nut";
    const QString pacedFrames = folder + QStringLiteral("/frames_%1s.nut").arg(pacedSeconds);
    long long unusedBytes = 0;
    if (!writeFrames(startFrames, units, kFps, &unusedBytes)
        || (pacedSeconds > 0 && !writeFrames(pacedFrames, units, pacedSeconds * kFps, &unusedBytes))) {
        std::fprintf(stderr, "cannot write the start-up and paced frames\n");
        return 2;
    }
    std::printf("folder: %s; %d runs each; times include a final fsync of the output on both sides\n\n",
                qPrintable(folder), runs);
    std::fflush(stdout);

    const std::string childPath = child.toStdString();
    auto recordTask = [&](const Length &l, const QString &tag) {
        const QString mp4 = folder + QStringLiteral("/calvane_%1.mp4").arg(tag);
        const QString mov = folder + QStringLiteral("/ffmpeg_%1.mp4").arg(tag);
        return Task{{childPath, "write", l.frames.toStdString(), mp4.toStdString()},
                    {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", l.frames.toStdString(), "-map", "0",
                     "-c", "copy", "-f", "mov", mov.toStdString()},
                    mp4,
                    mov};
    };

    Side writeCalvane, writeFfmpeg, shortCalvane, shortFfmpeg, readCalvane, readFfmpeg;
    const Task record = recordTask(lengths[0], QStringLiteral("%1min").arg(lengths[0].minutes));
    measure(meter, record, runs, folder, &writeCalvane, &writeFfmpeg);
    const std::string recording = record.calvaneOutput.toStdString();
    // Opening a recording costs Calvane far more than ffmpeg's loop back to the start
    // (about 0.15 s and some memory each time, measured on 2-minute recordings), so a
    // short recording is not read hundreds of times over to make up the length.
    const int readTimes = std::clamp(kReadMinutes / minutes, 1, kMostReadTimes);
    const std::string loops = std::to_string(readTimes - 1);
    const Task readBack{{childPath, "read", "--times", std::to_string(readTimes), recording},
                        {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-stream_loop", loops, "-i", recording, "-map", "0:v", "-c",
                         "copy", "-f", "h264", "/dev/null", "-map", "0:a", "-c", "copy", "-f", "mulaw", "/dev/null"},
                        QString(),
                        QString()};
    measure(meter, readBack, runs, folder, &readCalvane, &readFfmpeg);
    if (lengths.size() > 1)
        measure(meter, recordTask(lengths[1], QStringLiteral("2min")), runs, folder, &shortCalvane, &shortFfmpeg);
    else {
        shortCalvane = writeCalvane;
        shortFfmpeg = writeFfmpeg;
    }
    // Start-up: the same tasks on one second of media.
    Side startWriteCalvane, startWriteFfmpeg, startReadCalvane, startReadFfmpeg;
    const Task startRecord = recordTask(Length{0, startFrames}, QStringLiteral("1s"));
    measure(meter, startRecord, runs, folder, &startWriteCalvane, &startWriteFfmpeg);
    const std::string startRecording = startRecord.calvaneOutput.toStdString();
    const Task startRead{{childPath, "read", startRecording},
                         {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", startRecording, "-map", "0:v",
                          "-c", "copy", "-f", "h264", "/dev/null", "-map", "0:a", "-c", "copy", "-f", "mulaw",
                          "/dev/null"},
                         QString(),
                         QString()};
    measure(meter, startRead, runs, folder, &startReadCalvane, &startReadFfmpeg);

    // Memory against the length, Calvane's own: the NUT demuxer keeps a little for every
    // sync point it passes, and its small blocks, kept for the whole run among the
    // recording's buffers, keep the heap from being reused; a process that
    // demuxes and records grows by megabytes over an hour that neither holds. So Calvane
    // records the camera frames from a pipe here, fed by another process that demuxes
    // them; the reading of the frames alone is measured as well, for comparison.
    Side readingLong, readingShort, ownLong, ownShort;
    const QString ownOutput = folder + "/calvane_fed.mp4";
    for (int i = 0; i < runs && lengths.size() > 1; ++i) {
        for (int l = 0; l < 2; ++l) {
            QFile::remove(ownOutput);
            (l == 0 ? ownLong : ownShort)
                .add(run(meter,
                         {"--feed", childPath, "frames", lengths[size_t(l)].frames.toStdString(), "--", childPath,
                          "record", ownOutput.toStdString()},
                         QString()));
            (l == 0 ? readingLong : readingShort)
                .add(run(meter, {childPath, "demux", lengths[size_t(l)].frames.toStdString()}, QString()));
        }
    }
    QFile::remove(ownOutput);

    // Paced at real time: both sides at once, each fed the same frames at the same times
    // through a pipe by a feeder of its own, which the meter starts once the side waits
    // for its input; the feeder's CPU is not the side's. What counts is each side's CPU
    // from that wait on: its work, with its start-up left out alike on both sides.
    Side pacedCalvane, pacedFfmpeg;
    if (pacedSeconds > 0) {
        std::printf("paced runs: %d s of media at real time, both sides at once, %d rounds of %d pairs...\n",
                    pacedSeconds, pacedRounds, pacedPairs);
        std::fflush(stdout);
        const auto pacedTask = [&](int pair) {
            Task paced = recordTask(Length{0, pacedFrames}, QStringLiteral("paced%1").arg(pair + 1));
            paced.calvane = {"--feed", childPath, "feed", pacedFrames.toStdString(), "--",
                             childPath, "write", "-", paced.calvaneOutput.toStdString()};
            paced.ffmpeg = {"--feed", childPath, "feed", pacedFrames.toStdString(), "--",
                            "ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "nut", "-i", "pipe:0",
                            "-map", "0", "-c", "copy", "-f", "mov", paced.ffmpegOutput.toStdString()};
            return paced;
        };
        measureTogether(meter, pacedTask, pacedRounds, pacedPairs, folder, &pacedCalvane, &pacedFfmpeg);
    }

    if (!isFinishedRecording(record.calvaneOutput)) {
        std::fprintf(stderr, "%s is not a finished recording\n", qPrintable(record.calvaneOutput));
        return 2;
    }
    if (!writeCalvane.ok || !writeFfmpeg.ok || !readCalvane.ok || !readFfmpeg.ok || !shortCalvane.ok
        || !shortFfmpeg.ok || !startWriteCalvane.ok || !startWriteFfmpeg.ok || !startReadCalvane.ok
        || !startReadFfmpeg.ok || !pacedCalvane.ok || !pacedFfmpeg.ok || !readingLong.ok || !readingShort.ok || !ownLong.ok
        || !ownShort.ok) {
        std::fprintf(stderr, "a run failed (Calvane write %d, ffmpeg write %d, Calvane read %d, ffmpeg read %d)\n",
                     writeCalvane.ok, writeFfmpeg.ok, readCalvane.ok, readFfmpeg.ok);
        return 2;
    }

    // A paced side's figures are stored round after round, pacedPairs to a round.
    auto ofRound = [&](const std::vector<double> &values, int round) {
        const size_t from = std::min(values.size(), size_t(round) * size_t(pacedPairs));
        const size_t to = std::min(values.size(), from + size_t(pacedPairs));
        return std::vector<double>(values.begin() + long(from), values.begin() + long(to));
    };
    auto row = [](const char *name, const char *unit, const std::vector<double> &a, const std::vector<double> &b,
                  bool withMin, int precision = 1) {
        if (withMin)
            std::printf("  %-22s %8.3f / %-8.3f %8.3f / %-8.3f %s\n", name, minimum(a), median(a), minimum(b),
                        median(b), unit);
        else
            std::printf("  %-22s %19.*f %19.*f %s\n", name, precision, median(a), precision, median(b), unit);
    };
    std::printf("%-24s %19s %19s\n", "", "Calvane", "ffmpeg");
    std::printf("record %d min\n", minutes);
    row("time, min / median", "s", writeCalvane.seconds, writeFfmpeg.seconds, true);
    row("CPU time, median", "s", writeCalvane.cpuSeconds, writeFfmpeg.cpuSeconds, false, 3);
    row("peak resident memory", "MiB", writeCalvane.peakMiB, writeFfmpeg.peakMiB, false);
    row("bytes written", "MiB", writeCalvane.writtenMiB, writeFfmpeg.writtenMiB, false);
    std::printf("  %-22s %19.1f %19.1f MiB\n", "final file size", writeCalvane.fileMiB, writeFfmpeg.fileMiB);
    std::printf("read back %d min (the file Calvane wrote) %d times over\n", minutes, readTimes);
    row("time, min / median", "s", readCalvane.seconds, readFfmpeg.seconds, true);
    row("CPU time, median", "s", readCalvane.cpuSeconds, readFfmpeg.cpuSeconds, false, 3);
    row("peak resident memory", "MiB", readCalvane.peakMiB, readFfmpeg.peakMiB, false);
    std::printf("memory against the length of a recording\n");
    row("peak, record 2 min", "MiB", shortCalvane.peakMiB, shortFfmpeg.peakMiB, false);
    row(qPrintable(QStringLiteral("peak, record %1 min").arg(minutes)), "MiB", writeCalvane.peakMiB,
        writeFfmpeg.peakMiB, false);

    std::printf("start-up (the same tasks on 1 s of media)\n");
    row("record: time, min / med", "s", startWriteCalvane.seconds, startWriteFfmpeg.seconds, true);
    row("record: CPU, median", "s", startWriteCalvane.cpuSeconds, startWriteFfmpeg.cpuSeconds, false, 3);
    row("record: peak memory", "MiB", startWriteCalvane.peakMiB, startWriteFfmpeg.peakMiB, false);
    row("read: time, min / med", "s", startReadCalvane.seconds, startReadFfmpeg.seconds, true);
    row("read: peak memory", "MiB", startReadCalvane.peakMiB, startReadFfmpeg.peakMiB, false);
    if (lengths.size() > 1) {
        std::printf("Calvane recording frames fed through a pipe (no demuxer in its process)\n");
        std::printf("  %-22s %19.1f MiB\n", "peak, 2 min", median(ownShort.peakMiB));
        std::printf("  %-22s %19.1f MiB\n", qPrintable(QStringLiteral("peak, %1 min").arg(minutes)),
                    median(ownLong.peakMiB));
        std::printf("reading the frames alone, no recording (calvane_bench_child demux)\n");
        std::printf("  %-22s %19.1f MiB\n", "peak, 2 min", median(readingShort.peakMiB));
        std::printf("  %-22s %19.1f MiB\n", qPrintable(QStringLiteral("peak, %1 min").arg(minutes)),
                    median(readingLong.peakMiB));
    }
    if (pacedSeconds > 0) {
        std::printf("record %d s paced at real time, both sides at once, %d rounds of %d pairs\n", pacedSeconds,
                    pacedRounds, pacedPairs);
        for (int i = 0; i < pacedRounds; ++i)
            std::printf("  %-22s %19.3f %19.3f s\n",
                        qPrintable(QStringLiteral("round %1: work, median").arg(i + 1)),
                        median(ofRound(pacedCalvane.workCpuSeconds, i)), median(ofRound(pacedFfmpeg.workCpuSeconds, i)));
        row("work CPU, median", "s", pacedCalvane.workCpuSeconds, pacedFfmpeg.workCpuSeconds, false, 3);
        row("  of it user", "s", pacedCalvane.workUserSeconds, pacedFfmpeg.workUserSeconds, false, 3);
        row("  of it system", "s", pacedCalvane.workSystemSeconds, pacedFfmpeg.workSystemSeconds, false, 3);
        row("whole CPU, median", "s", pacedCalvane.cpuSeconds, pacedFfmpeg.cpuSeconds, false, 3);
        row("peak resident memory", "MiB", pacedCalvane.peakMiB, pacedFfmpeg.peakMiB, false);
    }

    // Net of start-up: each figure less the same figure of the start-up run.
    auto net = [](const std::vector<double> &work, const std::vector<double> &start, bool useMin) {
        return std::max(0.0, useMin ? minimum(work) - minimum(start) : median(work) - median(start));
    };
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    const double writeMinWhole = ratio(minimum(writeCalvane.seconds), minimum(writeFfmpeg.seconds));
    const double writeMedianWhole = ratio(median(writeCalvane.seconds), median(writeFfmpeg.seconds));
    const double writeMin = ratio(net(writeCalvane.seconds, startWriteCalvane.seconds, true),
                                  net(writeFfmpeg.seconds, startWriteFfmpeg.seconds, true));
    const double writeMedian = ratio(net(writeCalvane.seconds, startWriteCalvane.seconds, false),
                                     net(writeFfmpeg.seconds, startWriteFfmpeg.seconds, false));
    const double written = median(writeCalvane.writtenMiB) / writeCalvane.fileMiB;
    const double memory = net(writeCalvane.peakMiB, startWriteCalvane.peakMiB, false);
    const double ffmpegMemory = net(writeFfmpeg.peakMiB, startWriteFfmpeg.peakMiB, false);
    const double readMemory = net(readCalvane.peakMiB, startReadCalvane.peakMiB, false);
    const double ffmpegReadMemory = net(readFfmpeg.peakMiB, startReadFfmpeg.peakMiB, false);
    const double readMinWhole = ratio(minimum(readCalvane.seconds), minimum(readFfmpeg.seconds));
    const double readMedianWhole = ratio(median(readCalvane.seconds), median(readFfmpeg.seconds));
    const double readMin = ratio(net(readCalvane.seconds, startReadCalvane.seconds, true),
                                 net(readFfmpeg.seconds, startReadFfmpeg.seconds, true));
    const double readMedian = ratio(net(readCalvane.seconds, startReadCalvane.seconds, false),
                                    net(readFfmpeg.seconds, startReadFfmpeg.seconds, false));
    const double pacedWhole = ratio(median(pacedCalvane.cpuSeconds), median(pacedFfmpeg.cpuSeconds));
    const double pacedWorkCalvane = median(pacedCalvane.workCpuSeconds);
    const double pacedWorkFfmpeg = median(pacedFfmpeg.workCpuSeconds);
    const double paced = ratio(pacedWorkCalvane, pacedWorkFfmpeg);
    // The spread of the rounds' ratios says how far the median can be trusted.
    std::vector<double> pacedRatios;
    for (int i = 0; i < pacedRounds && pacedSeconds > 0; ++i)
        pacedRatios.push_back(ratio(median(ofRound(pacedCalvane.workCpuSeconds, i)),
                                    median(ofRound(pacedFfmpeg.workCpuSeconds, i))));
    const double pacedLowest = pacedRatios.empty() ? 0 : *std::min_element(pacedRatios.begin(), pacedRatios.end());
    const double pacedHighest = pacedRatios.empty() ? 0 : *std::max_element(pacedRatios.begin(), pacedRatios.end());
    // A side whose wait for its input was not seen has no work figure: no measurement.
    const bool pacedMeasured = pacedWorkCalvane > 0 && pacedWorkFfmpeg > 0;
    const bool writeMet = writeMin <= kWriteTimeGoal && writeMedian <= kWriteTimeGoal;
    const bool pacedMet = pacedSeconds == 0 || (pacedMeasured && paced <= kWriteTimeGoal);
    const bool writtenMet = written <= kBytesWrittenGoal;
    // Peak memory net of start-up is a small figure; two runs of one program differ by a
    // few hundred KiB of page accounting, which is not the work's.
    constexpr double kMemorySlackMiB = 1.0;
    const bool memoryMet = memory <= ffmpegMemory + kMemorySlackMiB && readMemory <= ffmpegReadMemory + kMemorySlackMiB;
    // Flat: recording the long length peaks no higher than the 2-minute one, within the
    // same slack. With one length only there is nothing to compare.
    const bool flatMeasured = lengths.size() > 1;
    // Calvane's own growth, recording frames fed through a pipe; beside it the whole
    // processes' growth (demuxing and recording) and the reading's alone.
    const double readingGrowth = flatMeasured ? median(readingLong.peakMiB) - median(readingShort.peakMiB) : 0;
    const double growth = flatMeasured ? median(ownLong.peakMiB) - median(ownShort.peakMiB) : 0;
    const double wholeGrowth = median(writeCalvane.peakMiB) - median(shortCalvane.peakMiB);
    const double ffmpegGrowth = median(writeFfmpeg.peakMiB) - median(shortFfmpeg.peakMiB);
    const bool flatMet = flatMeasured && growth <= kMemorySlackMiB;
    const bool readMet = readMin <= 1.0 && readMedian <= 1.0;

    // How much of a whole run its start-up is: small, or the net figures are noise.
    std::printf("\nstart-up as a share of a run (median): record %.0f %% / %.0f %%, read %.0f %% / %.0f %% "
                "(Calvane / ffmpeg)\n",
                100 * ratio(median(startWriteCalvane.seconds), median(writeCalvane.seconds)),
                100 * ratio(median(startWriteFfmpeg.seconds), median(writeFfmpeg.seconds)),
                100 * ratio(median(startReadCalvane.seconds), median(readCalvane.seconds)),
                100 * ratio(median(startReadFfmpeg.seconds), median(readFfmpeg.seconds)));
    std::printf("net of start-up, min / median: record %.3f / %.3f s against %.3f / %.3f s, read %.3f / %.3f s "
                "against %.3f / %.3f s\n",
                net(writeCalvane.seconds, startWriteCalvane.seconds, true),
                net(writeCalvane.seconds, startWriteCalvane.seconds, false),
                net(writeFfmpeg.seconds, startWriteFfmpeg.seconds, true),
                net(writeFfmpeg.seconds, startWriteFfmpeg.seconds, false),
                net(readCalvane.seconds, startReadCalvane.seconds, true),
                net(readCalvane.seconds, startReadCalvane.seconds, false),
                net(readFfmpeg.seconds, startReadFfmpeg.seconds, true),
                net(readFfmpeg.seconds, startReadFfmpeg.seconds, false));
    std::printf("\ngoals (net of start-up; whole-process figures in brackets)\n");
    std::printf("  %-44s %-56s %s\n", "write time <= 1.1x ffmpeg's",
                qPrintable(QString::asprintf("%.2fx (min), %.2fx (median) [%.2fx, %.2fx]", writeMin, writeMedian,
                                             writeMinWhole, writeMedianWhole)),
                verdict(writeMet));
    if (pacedSeconds > 0)
        std::printf("  %-44s %-56s %s\n", "write CPU at real time <= 1.1x ffmpeg's",
                    qPrintable(pacedMeasured ? QString::asprintf("%.2fx, rounds %.2f-%.2fx [%.2fx]", paced,
                                                                 pacedLowest, pacedHighest, pacedWhole)
                                             : QString::asprintf("not measured: no wait for input seen [%.2fx]",
                                                                 pacedWhole)),
                    verdict(pacedMet));
    std::printf("  %-44s %-56s %s\n", "bytes written <= 1.05x the final file size",
                qPrintable(QString::asprintf("%.3fx", written)), verdict(writtenMet));
    std::printf("  %-44s %-56s %s\n", "peak memory <= ffmpeg's (within 1 MiB)",
                qPrintable(QString::asprintf("%.1f vs %.1f MiB recording, %.1f vs %.1f reading", memory, ffmpegMemory,
                                             readMemory, ffmpegReadMemory)),
                verdict(memoryMet));
    std::printf("  %-44s %-56s %s\n", "peak memory flat with length (within 1 MiB)",
                qPrintable(flatMeasured ? QString::asprintf("%+.1f MiB from 2 to %d min [%+.1f; ffmpeg %+.1f; reading %+.1f]",
                                                            growth, minutes, wholeGrowth, ffmpegGrowth, readingGrowth)
                                        : QStringLiteral("not measured: one length only")),
                verdict(flatMet));
    std::printf("  %-44s %-56s %s\n", "read time <= ffmpeg's",
                qPrintable(QString::asprintf("%.2fx (min), %.2fx (median) [%.2fx, %.2fx]", readMin, readMedian,
                                             readMinWhole, readMedianWhole)),
                verdict(readMet));

    if (!keep) {
        for (const Length &l : lengths)
            QFile::remove(l.frames);
        QFile::remove(record.calvaneOutput);
        QFile::remove(record.ffmpegOutput);
        QStringList tags{"2min", "1s"};
        for (int pair = 1; pair <= pacedPairs; ++pair)
            tags << QStringLiteral("paced%1").arg(pair);
        for (const QString &tag : tags) {
            QFile::remove(folder + QStringLiteral("/calvane_%1.mp4").arg(tag));
            QFile::remove(folder + QStringLiteral("/ffmpeg_%1.mp4").arg(tag));
        }
        QFile::remove(startFrames);
        QFile::remove(pacedFrames);
    }
    QStringList missed;
    if (!writeMet)
        missed << QStringLiteral("write time");
    if (!pacedMet)
        missed << QStringLiteral("write CPU at real time");
    if (!writtenMet)
        missed << QStringLiteral("bytes written");
    if (!memoryMet)
        missed << QStringLiteral("memory");
    if (!flatMet)
        missed << (flatMeasured ? QStringLiteral("memory grows with the length")
                                : QStringLiteral("memory against length not measured"));
    if (!readMet)
        missed << QStringLiteral("read time");
    if (missed.isEmpty())
        std::printf("verdict: met\n");
    else
        std::printf("verdict: missed (%s)\n", qPrintable(missed.join(QStringLiteral(", "))));
    return 0;
}
