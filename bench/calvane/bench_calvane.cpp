// Records ten minutes of 1080p H.264 from memory through Calvane_SavePacket and reads the
// file back through the demuxer, each timed against `ffmpeg -c copy` doing the same remux
// in the same run. Peak memory is taken for two and for ten minutes: it must not grow
// with the length of the file.
//
//   bench_calvane [work folder]     (default: a temporary folder)
#include <AnnexB.h>
#include <MediaTools.h>

#include <Calvane.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>

using namespace calvanetest;

namespace {

constexpr int kFps = 25;
constexpr int kClipSeconds = 10;

// Peak resident memory since the last reset, in KiB (Linux: VmHWM, reset by clear_refs).
void resetPeakMemory()
{
    QFile clear("/proc/self/clear_refs");
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

long statusKiB(const char *field)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').value(0).toLong();
    return -1;
}

long peakMemoryKiB()
{
    return statusKiB("VmHWM:");
}

long currentMemoryKiB()
{
    return statusKiB("VmRSS:");
}

struct Figures
{
    double seconds = 0;
    long peakKiB = 0;
    double closeSeconds = 0; // of `seconds`: finishing the file
    QVector<long> rssKiB;    // resident memory after each minute
};

// The clip's pictures as ready frames; only their time fields change while recording.
QVector<QByteArray> framesOf(const QVector<AccessUnit> &units)
{
    QVector<QByteArray> frames;
    for (const AccessUnit &unit : units)
        frames << makeVideoFrame(unit, FrameTime{}, Codec::H264, 1920, 1080);
    return frames;
}

Figures record(const QString &path, QVector<QByteArray> &frames, int minutes)
{
    resetPeakMemory();
    QVector<long> rss;
    QElapsedTimer timer;
    timer.start();
    void *writer = Calvane_Open(QFile::encodeName(path).constData());
    const int pictures = minutes * 60 * kFps;
    const FrameTime start{1700000000, 0};
    for (int i = 0; i < pictures; ++i) {
        QByteArray &frame = frames[i % frames.size()];
        const FrameTime t = frameTime(start, i, kFps);
        std::memcpy(frame.data() + offsetof(R6FrameHeader, uiTimeSec), &t.sec, 4);
        std::memcpy(frame.data() + offsetof(R6FrameHeader, uiTimeUsec), &t.usec, 4);
        if (!Calvane_SavePacket(writer, frame.constData(), frame.size())) {
            std::fprintf(stderr, "SavePacket failed at picture %d\n", i);
            break;
        }
        if ((i + 1) % (60 * kFps) == 0)
            rss << currentMemoryKiB();
    }
    const qint64 beforeClose = timer.nsecsElapsed();
    Calvane_Close(writer);
    const qint64 total = timer.nsecsElapsed();
    return Figures{total / 1e9, peakMemoryKiB(), (total - beforeClose) / 1e9, rss};
}

Figures readBack(const QString &path, long long *bytes)
{
    resetPeakMemory();
    QElapsedTimer timer;
    timer.start();
    void *reader = Calvane_Demuxer_Open(QFile::encodeName(path).constData(), 0);
    void *buffer = nullptr;
    int length = 0;
    *bytes = 0;
    while (reader && Calvane_Demuxer_getPacket(reader, &buffer, &length)) {
        *bytes += length;
        Calvane_Demuxer_Release(buffer);
    }
    if (reader)
        Calvane_Demuxer_Close(reader);
    return Figures{timer.nsecsElapsed() / 1e9, peakMemoryKiB(), 0, {}};
}

double runFfmpeg(const QStringList &args)
{
    QElapsedTimer timer;
    timer.start();
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args);
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", ffmpeg.readAllStandardError().constData());
        return -1;
    }
    return timer.nsecsElapsed() / 1e9;
}

// The same pictures as one elementary stream of `minutes`, for ffmpeg to remux.
bool writeElementaryStream(const QString &path, const QVector<AccessUnit> &units, int minutes)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    const int pictures = minutes * 60 * kFps;
    for (int i = 0; i < pictures; ++i)
        out.write(units[i % units.size()].data);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temp;
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();

    std::printf("generating a %d s 1080p clip...\n", kClipSeconds);
    QString error;
    const QByteArray clip = generateClip(ClipParams{Codec::H264, kClipSeconds, 1920, 1080, kFps, 50, 4000}, folder, &error);
    if (clip.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const QVector<AccessUnit> units = splitAccessUnits(clip, Codec::H264);
    QVector<QByteArray> frames = framesOf(units);
    std::printf("clip: %d pictures, %.1f MB, %.1f Mbit/s\n", int(units.size()), clip.size() / 1e6,
                clip.size() * 8.0 / kClipSeconds / 1e6);

    Calvane_init();
    std::printf("\n%-34s %10s %10s %12s\n", "", "seconds", "ffmpeg", "peak RSS MB");
    for (int minutes : {2, 10}) {
        const QString mp4 = folder + QStringLiteral("/calvane_%1min.mp4").arg(minutes);
        const QString es = folder + QStringLiteral("/stream_%1min.h264").arg(minutes);
        const QString ffmpegMp4 = folder + QStringLiteral("/ffmpeg_%1min.mp4").arg(minutes);
        if (!writeElementaryStream(es, units, minutes))
            return 1;

        const Figures write = record(mp4, frames, minutes);
        const double ffWrite = runFfmpeg({"-f", "h264", "-framerate", QString::number(kFps), "-i", es, "-c", "copy", ffmpegMp4});
        long long bytes = 0;
        const Figures read = readBack(mp4, &bytes);
        const double ffRead = runFfmpeg({"-i", mp4, "-c", "copy", "-f", "h264", "/dev/null"});

        std::printf("%-34s %10.2f %10.2f %12.1f   (%.2fx, file %.0f MB, close %.2f s)\n",
                    qPrintable(QStringLiteral("record %1 min (SavePacket+Close)").arg(minutes)), write.seconds, ffWrite,
                    write.peakKiB / 1024.0, write.seconds / ffWrite, QFile(mp4).size() / 1e6, write.closeSeconds);
        std::printf("%-34s %10.2f %10.2f %12.1f   (%.2fx, %.0f MB of frames)\n",
                    qPrintable(QStringLiteral("read back %1 min (getPacket)").arg(minutes)), read.seconds, ffRead,
                    read.peakKiB / 1024.0, read.seconds / ffRead, bytes / 1e6);
        std::printf("%-34s", "  resident MB after each minute");
        for (long kib : write.rssKiB)
            std::printf(" %.1f", kib / 1024.0);
        std::printf("\n");
        QFile::remove(es);
        QFile::remove(ffmpegMp4);
        QFile::remove(mp4);
    }
    Calvane_uninit();
    return 0;
}
