// Decoding and painting live video through play ports, offscreen, against ffmpeg
// decoding the same pictures at the same pace in the same run.
//
// Each scenario opens N live ports into the panes of a 1920 x 1080 grid and feeds them
// frames at 25 per second (one feeding thread, as a stream library's callback thread
// would), looping a clip with time stamps that go on. It reports the process's CPU time
// per second of a stream (25 pictures the ports took) against ffmpeg's per second of the
// same stream (25 pictures fed), fed to one ffmpeg process per stream through a pipe at
// the same pace; ffmpeg once only decoding (the goal) and once also scaling each
// picture to BGRA at the pane's size, and for comparison decoding the clip flat out. It
// also reports the delay from InputData to the painted picture (taken in the draw
// callback of the paint).
//
// Only work done counts: a pane that painted fewer than 99 % of the pictures it was given
// fell behind, and its scenario missed its goal whatever its CPU figure says (a port that
// cannot keep up sets pictures aside unshown, which costs nothing). The two sides run
// alternately, ports then ffmpeg, twice over (A B A B), so that a machine whose speed
// drifts during the run weighs on both alike: on a loaded machine the same ffmpeg
// command costs a fifth more CPU per picture than on a quiet one, so figures taken
// minutes apart do not compare.
//
// The clips are x264 encodings of a noisy test pattern, by default with the "veryfast"
// preset, which keeps what cameras use (CABAC, the deblocking filter); "ultrafast"
// leaves both out and gives clips that are unusually cheap to decode.
//
//   bench_video [work folder] [seconds per scenario] [x264 preset] [scenario name part]
//   (defaults: a temporary folder, 10 s, veryfast, every scenario; a name part that no
//   scenario has measures nothing and fails)
#include "PlayTestMedia.h"

#include "../ChildRun.h"
#include "../PauseWatch.h"
#include "../ProcessMeter.h"

#include <PlaySdk.h>
#include <R6StreamHeader.h>

#include <QApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSize>
#include <QThread>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <csignal>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using calvanetest::ClipParams;
using playtest::ClipFrames;

namespace {

constexpr int kFps = 25;
constexpr int kClipSeconds = 10;
constexpr quint32 kFrameTicks = 90000 / kFps;
constexpr int kWarmUpMs = 2000;

std::int64_t nowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// CPU seconds of the calling thread.
double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The clip's pictures without their frame headers: what a camera's H.264 stream carries.
std::vector<QByteArray> accessUnits(const ClipFrames &clip)
{
    std::vector<QByteArray> units;
    for (const QByteArray &frame : clip.frames)
        units.push_back(frame.mid(kR6FrameHeaderSize));
    return units;
}

// ffmpeg's own account of the CPU time it spent transcoding (-benchmark), which leaves
// out its start-up: the ports' figure leaves out theirs too. -1 when it is not there.
double benchmarkedSeconds(const QString &logPath)
{
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly))
        return -1;
    static const QRegularExpression times(QStringLiteral("utime=([0-9.]+)s stime=([0-9.]+)s"));
    const QRegularExpressionMatch match = times.match(QString::fromLocal8Bit(log.readAll()));
    return match.hasMatch() ? match.captured(1).toDouble() + match.captured(2).toDouble() : -1;
}

// What a failed run said last.
QString lastLine(const QString &logPath)
{
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly))
        return QStringLiteral("no messages");
    const QList<QByteArray> lines = log.readAll().trimmed().split('\n');
    return QString::fromLocal8Bit(lines.last()).trimmed();
}

// Waits for every run to end and adds up the CPU time each reported; -1 when one failed.
// Run i wrote its messages to `logPattern` with %1 as i.
double finishAll(std::vector<std::unique_ptr<bench::ChildRun>> &runs, const QString &logPattern)
{
    double total = 0;
    bool failed = false;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const QString log = logPattern.arg(i);
        const bool ended = runs[i]->finish(nullptr);
        const double spent = benchmarkedSeconds(log);
        if ((!ended || spent < 0) && !failed) {
            std::fprintf(stderr, "ffmpeg failed: %s\n", qPrintable(lastLine(log)));
            failed = true;
        }
        QFile::remove(log);
        total += spent;
    }
    return failed ? -1 : total;
}

QStringList ffmpegArguments(const QString &format, const QString &input, const QSize &pane)
{
    QStringList arguments{"-hide_banner", "-nostats", "-benchmark", "-threads", "1", "-filter_threads", "1"};
    if (input == QLatin1String("pipe:0"))
        arguments << "-probesize" << "32" << "-analyzeduration" << "0";
    arguments << "-f" << format << "-i" << input;
    if (pane.isValid())
        arguments << "-vf" << QStringLiteral("scale=%1:%2").arg(pane.width()).arg(pane.height()) << "-pix_fmt" << "bgra";
    arguments << "-f" << "null" << "-";
    return arguments;
}

// CPU seconds ffmpeg takes for one second of a live stream on one thread: one process
// per stream, all at once, each fed one picture every 40 ms through its standard input
// as a camera's stream arrives, by one thread of the benchmark, as the ports are fed.
// So both sides decode at the same pace under the same crowding; a decoder woken for
// one picture every 40 ms finds its caches cold and costs clearly more per picture than
// one decoding a file flat out, and that cost is the live stream's, not the client's.
// With a valid `pane`, every picture also goes through one libswscale pass to BGRA at
// the pane's size. Each stream starts at its own place in the group of pictures, as
// the ports' streams do, so that key frames do not all come at once.
double liveReference(const ClipFrames &clip, int streams, int seconds, const QSize &pane, const QString &folder,
                     double *feedingPerSecond = nullptr)
{
    const std::vector<QByteArray> units = accessUnits(clip);
    constexpr int kGop = 2 * kFps;
    const int pictures = seconds * kFps;
    std::vector<std::unique_ptr<bench::ChildRun>> runs;
    std::vector<int> firstTick;
    for (int i = 0; i < streams; ++i) {
        runs.push_back(std::make_unique<bench::ChildRun>());
        if (!runs.back()->start(QStringLiteral("ffmpeg"), ffmpegArguments(QStringLiteral("h264"), QStringLiteral("pipe:0"), pane),
                                folder + QStringLiteral("/ffmpeg-live-%1.log").arg(i), true))
            return -1;
        // Key frames of stream i come when the ports' stream i has them.
        firstTick.push_back((kGop - (i * 7) % kGop) % kGop);
    }
    for (auto &run : runs) {
        if (!run->waitUntilReading(60000)) {
            std::fprintf(stderr, "ffmpeg did not start reading its live stream\n");
            return -1;
        }
    }
    const int ticks = pictures + kGop;
    const std::int64_t start = nowUs();
    const double feedingBefore = threadCpuSeconds();
    for (int n = 0; n < ticks; ++n) {
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
            std::chrono::microseconds(start + std::int64_t(n) * 1000000 / kFps)));
        for (int i = 0; i < streams; ++i) {
            const int picture = n - firstTick[std::size_t(i)];
            if (picture < 0 || picture >= pictures)
                continue;
            const QByteArray &unit = units[std::size_t(picture) % units.size()];
            if (!runs[std::size_t(i)]->write(unit.constData(), unit.size())) {
                std::fprintf(stderr, "ffmpeg stopped reading its live stream: %s\n",
                             qPrintable(lastLine(folder + QStringLiteral("/ffmpeg-live-%1.log").arg(i))));
                return -1;
            }
            if (picture == pictures - 1)
                runs[std::size_t(i)]->closeInput();
        }
    }
    // Handing pictures over counts on both sides: the ports' figure includes their
    // feeding thread, which copies every frame in and wakes a decoder, as writing into
    // a pipe copies it and wakes ffmpeg.
    const double feeding = threadCpuSeconds() - feedingBefore;
    if (feedingPerSecond)
        *feedingPerSecond = feeding / streams / (double(pictures) / kFps);
    const double spent = finishAll(runs, folder + QStringLiteral("/ffmpeg-live-%1.log"));
    return spent < 0 ? -1 : (feeding + spent) / streams / (double(pictures) / kFps);
}

// For comparison, the same clip decoded flat out: five times over (the elementary
// stream written five times into one file), up to one process per processor.
double batchReference(const QString &path, int streams, const QString &folder)
{
    constexpr int kLoops = 5;
    const QString input = path + QStringLiteral(".x%1").arg(kLoops);
    if (!QFile::exists(input)) {
        QFile in(path), out(input);
        if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
            return -1;
        const QByteArray stream = in.readAll();
        for (int i = 0; i < kLoops; ++i)
            out.write(stream);
    }
    const QString format = path.endsWith(QLatin1String(".hevc")) ? QStringLiteral("hevc") : QStringLiteral("h264");
    const int count = std::max(1, std::min(streams, QThread::idealThreadCount()));
    std::vector<std::unique_ptr<bench::ChildRun>> runs;
    for (int i = 0; i < count; ++i) {
        runs.push_back(std::make_unique<bench::ChildRun>());
        if (!runs.back()->start(QStringLiteral("ffmpeg"), ffmpegArguments(format, input, QSize()),
                                folder + QStringLiteral("/ffmpeg-batch-%1.log").arg(i), false))
            return -1;
    }
    const double spent = finishAll(runs, folder + QStringLiteral("/ffmpeg-batch-%1.log"));
    return spent < 0 ? -1 : spent / count / (kClipSeconds * kLoops);
}

struct Scenario
{
    const char *name;
    double goal;   // CPU per stream against ffmpeg's; 0: the ports decode nothing
    const ClipFrames *clip;
    QString clipPath;
    int columns;   // the grid is columns x columns panes
    int visible;   // ports whose pane is shown
    int unseen;    // further ports whose pane is hidden (a page that is not shown)
};

struct Result
{
    double cpuPerStreamSecond = 0;
    double referencePerSecond = 0; // ffmpeg decoding at the live pace
    double scaledPerSecond = 0;    // the same, each picture also scaled to BGRA at the pane's size
    double feedingPerSecond = 0;   // of the reference: writing the pictures into ffmpeg's input
    double batchPerSecond = 0;     // ffmpeg decoding flat out
    double medianDelayMs = 0;
    double p95DelayMs = 0;
    double shownPerSecond = 0; // pictures painted per visible stream and second
    double leastShownShare = 1; // of the pane that painted the smallest share of its pictures
    std::int64_t unseenDecoded = 0;
    std::int64_t picturesTaken = 0; // by the ports the CPU figure is per stream of
    double windowSeconds = 0;       // the measured window's length
    // Where the pictures not painted went, over the panes shown.
    std::int64_t passedBehind = 0;
    std::int64_t replacedUnpainted = 0;
    std::int64_t decoderPeakBytes = 0; // the most picture memory one port's decoder held
};

// The painted-picture hook: the draw callback of every port records the delay of the
// picture it draws over.
struct DelayLog
{
    std::mutex mutex;
    std::vector<std::vector<std::int64_t>> inputUs; // per port, by frame number
    std::vector<double> delaysMs;
    std::vector<quint32> lastDrawn;
    std::vector<std::int64_t> painted; // per port, pictures painted while recording
    bool recording = false;
};
DelayLog g_log;

int onPaint(int port, void *, int, int, void *)
{
    std::uint32_t pts = 0;
    if (!R6_MP4Play_GetPlayedTimeStamp(port, &pts))
        return 0;
    const std::int64_t painted = nowUs();
    std::lock_guard<std::mutex> lock(g_log.mutex);
    if (!g_log.recording || g_log.lastDrawn[std::size_t(port)] == pts)
        return 0;
    g_log.lastDrawn[std::size_t(port)] = pts;
    ++g_log.painted[std::size_t(port)];
    const std::size_t index = pts / kFrameTicks;
    const auto &times = g_log.inputUs[std::size_t(port)];
    if (index < times.size() && times[index] > 0)
        g_log.delaysMs.push_back(double(painted - times[index]) / 1000.0);
    return 0;
}

Result run(const Scenario &scenario, int seconds)
{
    const int ports = scenario.visible + scenario.unseen;
    QWidget grid;
    grid.resize(1920, 1080);
    const int cellW = 1920 / scenario.columns;
    const int cellH = 1080 / scenario.columns;
    std::vector<std::unique_ptr<QWidget>> panes;
    std::vector<int> portOf;
    const R6StreamHeader header;
    R6_MP4Play_SetRealPlayDelay(0, 1, 2);
    for (int i = 0; i < ports; ++i) {
        auto pane = std::make_unique<QWidget>(&grid);
        const int cell = i % (scenario.columns * scenario.columns);
        pane->setGeometry((cell % scenario.columns) * cellW, (cell / scenario.columns) * cellH, cellW, cellH);
        pane->setVisible(i < scenario.visible);
        const int port = R6_MP4Play_GetFreePort();
        R6_MP4Play_SetStreamOpenMode(port, kR6OpenModeLive);
        R6_MP4Play_ResetSourceBuffer(port);
        R6_MP4Play_Play(port, pane.get());
        R6_MP4Play_OpenStream(port, &header, int(sizeof header), 1 << 20);
        R6_MP4Play_SetPlayerBufNumber(port, 100);
        R6_MP4Play_RigisterDrawFunEx(port, onPaint, nullptr);
        portOf.push_back(port);
        panes.push_back(std::move(pane));
    }
    grid.show();
    {
        std::lock_guard<std::mutex> lock(g_log.mutex);
        g_log.inputUs.assign(kPlaySdkPortCount, std::vector<std::int64_t>(std::size_t(seconds + 5) * kFps, 0));
        g_log.delaysMs.clear();
        g_log.lastDrawn.assign(kPlaySdkPortCount, ~0u);
        g_log.painted.assign(kPlaySdkPortCount, 0);
        g_log.recording = false;
    }

    // One thread feeds every port at 25 frames a second; each port starts at its own
    // place in the clip so that key frames do not all come at once.
    const ClipFrames &clip = *scenario.clip;
    const int totalFrames = (seconds + kWarmUpMs / 1000) * kFps;
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        std::vector<QByteArray> buffers(clip.frames.begin(), clip.frames.end());
        const std::int64_t start = nowUs();
        for (int n = 0; n < totalFrames && !stop; ++n) {
            std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
                std::chrono::microseconds(start + std::int64_t(n) * 1000000 / kFps)));
            for (int p = 0; p < ports; ++p) {
                const int picture = (n + p * 7) % clip.frames.size();
                QByteArray &frame = buffers[std::size_t(picture)];
                reinterpret_cast<R6FrameHeader *>(frame.data())->uiPts = quint32(n) * kFrameTicks;
                const std::int64_t at = nowUs();
                if (R6_MP4Play_InputData(portOf[std::size_t(p)], frame.constData(), frame.size())) {
                    std::lock_guard<std::mutex> lock(g_log.mutex);
                    g_log.inputUs[std::size_t(portOf[std::size_t(p)])][std::size_t(n)] = at;
                }
            }
        }
    });

    Result result;
    double cpuBefore = 0;
    std::int64_t windowFromUs = 0;
    std::vector<orvex::playsdk::PortCounters> before(static_cast<std::size_t>(ports));
    // A timer of a busy event loop fires late, so the window is never exactly the
    // seconds asked for: the figures go by the pictures the ports took in it and by its
    // measured length.
    QTimer::singleShot(kWarmUpMs, [&] {
        cpuBefore = bench::cpuSeconds(RUSAGE_SELF);
        windowFromUs = nowUs();
        for (int p = 0; p < ports; ++p)
            orvex::playsdk::portCounters(portOf[std::size_t(p)], &before[std::size_t(p)]);
        std::lock_guard<std::mutex> lock(g_log.mutex);
        g_log.recording = true;
    });
    QTimer::singleShot(kWarmUpMs + seconds * 1000, [&] {
        const double cpu = bench::cpuSeconds(RUSAGE_SELF) - cpuBefore;
        const double windowSeconds = double(nowUs() - windowFromUs) / 1e6;
        std::lock_guard<std::mutex> lock(g_log.mutex);
        g_log.recording = false;
        std::int64_t shown = 0;
        // Per stream shown; with none shown, per stream set aside.
        std::int64_t taken = 0;
        for (int p = 0; p < ports; ++p) {
            const std::size_t port = std::size_t(portOf[std::size_t(p)]);
            orvex::playsdk::PortCounters after;
            orvex::playsdk::portCounters(int(port), &after);
            result.decoderPeakBytes = std::max(result.decoderPeakBytes, after.decoderBytesPeak);
            const std::int64_t given = after.framesTaken - before[std::size_t(p)].framesTaken;
            if ((p < scenario.visible) == (scenario.visible > 0))
                taken += given;
            if (p < scenario.visible) {
                // Pictures painted against pictures given in the same window; the one or
                // two still on their way at its end are within the 1 % allowed.
                shown += g_log.painted[port];
                result.passedBehind += after.picturesPassedBehind - before[std::size_t(p)].picturesPassedBehind;
                result.replacedUnpainted +=
                    after.picturesReplacedUnpainted - before[std::size_t(p)].picturesReplacedUnpainted;
                if (given > 0)
                    result.leastShownShare = std::min(result.leastShownShare, double(g_log.painted[port]) / given);
                else
                    result.leastShownShare = 0;
            } else {
                result.unseenDecoded += after.picturesDecoded - before[std::size_t(p)].picturesDecoded;
            }
        }
        // A second of one stream is kFps pictures taken, as it is of the references'.
        result.picturesTaken = taken;
        result.windowSeconds = windowSeconds;
        result.cpuPerStreamSecond = taken > 0 ? cpu / double(taken) * kFps : 0.0;
        result.shownPerSecond = scenario.visible ? double(shown) / scenario.visible / windowSeconds : 0.0;
        QApplication::quit();
    });
    QApplication::exec();
    stop = true;
    feeder.join();
    for (int port : portOf) {
        R6_MP4Play_Stop(port);
        R6_MP4Play_CloseStream(port);
    }

    std::vector<double> delays;
    {
        std::lock_guard<std::mutex> lock(g_log.mutex);
        delays = g_log.delaysMs;
    }
    std::sort(delays.begin(), delays.end());
    if (!delays.empty()) {
        result.medianDelayMs = delays[delays.size() / 2];
        result.p95DelayMs = delays[std::min(delays.size() - 1, delays.size() * 95 / 100)];
    }
    return result;
}

// The scenario's rounds taken together: CPU and pictures summed, delays pooled, the
// worst pane's share kept.
struct Totals
{
    double cpu = 0;
    double firstCpu = 0; // of the first round, the one the comparisons are taken in
    double reference = 0;
    double scaled = 0;
    double feeding = 0;
    double batch = 0;
    double shown = 0;
    double leastShownShare = 1;
    std::int64_t unseenDecoded = 0;
    std::int64_t picturesTaken = 0;
    double shortestWindow = 0;
    double longestWindow = 0;
    std::int64_t passedBehind = 0;
    std::int64_t replacedUnpainted = 0;
    std::int64_t decoderPeakBytes = 0;
    int repeated = 0;          // rounds or references taken again after the machine stood still
    std::int64_t longestPauseUs = 0;
    std::vector<double> medians;
    std::vector<double> p95s;
    std::vector<double> roundRatios; // against decoding only, round by round
    int rounds = 0;

    void add(const Result &r)
    {
        if (rounds == 0)
            firstCpu = r.cpuPerStreamSecond;
        cpu += r.cpuPerStreamSecond;
        reference += r.referencePerSecond;
        scaled += r.scaledPerSecond;
        feeding += r.feedingPerSecond;
        batch += r.batchPerSecond;
        shown += r.shownPerSecond;
        leastShownShare = std::min(leastShownShare, r.leastShownShare);
        unseenDecoded += r.unseenDecoded;
        picturesTaken += r.picturesTaken;
        shortestWindow = rounds == 0 ? r.windowSeconds : std::min(shortestWindow, r.windowSeconds);
        longestWindow = std::max(longestWindow, r.windowSeconds);
        passedBehind += r.passedBehind;
        replacedUnpainted += r.replacedUnpainted;
        decoderPeakBytes = std::max(decoderPeakBytes, r.decoderPeakBytes);
        medians.push_back(r.medianDelayMs);
        p95s.push_back(r.p95DelayMs);
        ++rounds;
    }
    double ratio() const { return reference > 0 ? cpu / reference : 0; }
    double scaledRatio() const { return scaled > 0 ? firstCpu / scaled : 0; }
    double batchRatio() const { return batch > 0 ? firstCpu / batch : 0; }
    static double middle(std::vector<double> v)
    {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
};

constexpr int kRounds = 2;
// A pause of the whole machine this long can cost a live pane a picture: the round, or
// the reference run, is taken again, a few times at most; the last one counts whatever
// happened in it.
constexpr std::int64_t kPauseUs = 30000;
constexpr int kMaxRetakes = 3;
constexpr double kLeastShownShare = 0.99;
constexpr double kDelayGoalMs = 40;

} // namespace

int main(int argc, char **argv)
{
    // A reference that ends early must not end the benchmark with it: a write into its
    // input then fails instead.
    signal(SIGPIPE, SIG_IGN);
    // Before anything starts a thread.
    bench::PauseWatch pauses;
    const bool watching = pauses.start();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir temporary;
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temporary.path();
    const int seconds = argc > 2 ? std::max(2, atoi(argv[2])) : 10;
    const QString preset = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("veryfast");
    const QString only = argc > 4 ? QString::fromLocal8Bit(argv[4]) : QString();

    ClipParams sub;
    sub.width = 640;
    sub.height = 360;
    sub.seconds = kClipSeconds;
    sub.gop = 50;
    sub.bitrateKbps = 512;
    sub.preset = preset;
    ClipParams main = sub;
    main.width = 1920;
    main.height = 1080;
    main.bitrateKbps = 4096;

    QString error;
    std::printf("Clips: %d s, 25 fps, noisy test pattern, x264 preset %s, key frame every 2 s\n", kClipSeconds,
                qPrintable(preset));
    const ClipFrames subClip = playtest::makeClipFrames(sub, folder, &error, true);
    const ClipFrames mainClip = playtest::makeClipFrames(main, folder, &error);
    if (subClip.frames.isEmpty() || mainClip.frames.isEmpty()) {
        std::fprintf(stderr, "no clip: %s\n", qPrintable(error));
        return 1;
    }
    const QString subPath = calvanetest::clipPath(sub, folder);
    const QString mainPath = calvanetest::clipPath(main, folder);

    const Scenario scenarios[] = {
        {"16 sub streams 640x360", 1.3, &subClip, subPath, 4, 16, 0},
        {"64 sub streams 640x360", 1.3, &subClip, subPath, 8, 64, 0},
        {"4 main streams 1920x1080", 1.2, &mainClip, mainPath, 2, 4, 0},
        {"16 sub shown + 48 on pages not shown", 1.3, &subClip, subPath, 4, 16, 48},
        {"64 sub on pages not shown (per stream)", 0, &subClip, subPath, 8, 0, 64},
    };
    std::printf("\n%d rounds a scenario, alternating ports and ffmpeg decoding; ffmpeg decoding and scaling, and\n"
                "ffmpeg flat out, in the first round, against the ports' first round\n",
                kRounds);
    std::printf("ffmpeg is fed one picture every 40 ms through a pipe, as the ports are. The goal holds the ports to\n"
                "ffmpeg decoding only; decoding plus one scaling pass to BGRA at the pane's size, and decoding\n"
                "flat out, are shown beside it\n");
    std::printf("\n%-38s %10s %8s %6s %8s %6s %6s %8s %8s %8s %7s %7s  %s\n", "scenario", "CPU/strm", "ffmpeg",
                "ratio", "ffmpeg", "ratio", "batch", "median", "p95", "shown/s", "least", "unseen", "goal");
    std::printf("%-38s %10s %8s %6s %8s %6s %6s %8s %8s %8s %7s %7s\n", "", "(ms per s)", "decode", "", "+BGRA", "",
                "ratio", "delay ms", "delay ms", "per strm", "shown", "decoded");
    bool measured = true;
    int ran = 0;
    QStringList missed;
    for (const Scenario &scenario : scenarios) {
        if (!QString::fromLatin1(scenario.name).contains(only))
            continue;
        ++ran;
        Totals totals;
        // Runs `measure` again while the machine stood still during it.
        const auto retaken = [&](auto measure) {
            for (int take = 0;; ++take) {
                const std::int64_t from = nowUs();
                auto value = measure();
                const std::int64_t pause = pauses.longestPauseUs(from, nowUs());
                totals.longestPauseUs = std::max(totals.longestPauseUs, pause);
                if (pause < kPauseUs || take == kMaxRetakes)
                    return value;
                ++totals.repeated;
            }
        };
        for (int round = 0; round < kRounds; ++round) {
            Result r = retaken([&] { return run(scenario, seconds); });
            if (scenario.visible > 0) {
                // The ports decode nothing on a page not shown: there is nothing to
                // compare with then.
                const QSize pane(1920 / scenario.columns, 1080 / scenario.columns);
                const ClipFrames &clip = *scenario.clip;
                r.referencePerSecond = retaken(
                    [&] { return liveReference(clip, scenario.visible, seconds, QSize(), folder, &r.feedingPerSecond); });
                // The comparisons are taken in the first round only, to keep the run short.
                if (round == 0) {
                    r.scaledPerSecond =
                        retaken([&] { return liveReference(clip, scenario.visible, seconds, pane, folder); });
                    r.batchPerSecond =
                        retaken([&] { return batchReference(scenario.clipPath, scenario.visible, folder); });
                    measured = measured && r.scaledPerSecond > 0 && r.batchPerSecond > 0;
                }
                measured = measured && r.referencePerSecond > 0;
                totals.roundRatios.push_back(r.referencePerSecond > 0 ? r.cpuPerStreamSecond / r.referencePerSecond : 0);
            }
            totals.add(r);
        }
        const double median = Totals::middle(totals.medians);
        QString verdict;
        if (scenario.visible == 0) {
            if (totals.picturesTaken == 0)
                verdict = QStringLiteral("missed: its ports took no pictures");
            else if (totals.unseenDecoded > 0)
                verdict = QStringLiteral("missed: decoded %1 pictures nobody sees").arg(totals.unseenDecoded);
        } else if (totals.leastShownShare < kLeastShownShare) {
            verdict = QStringLiteral("missed: fell behind, a pane showed %1 % of its pictures")
                          .arg(totals.leastShownShare * 100, 0, 'f', 1);
        } else if (totals.ratio() > scenario.goal) {
            verdict = QStringLiteral("missed: %1x against %2x").arg(totals.ratio(), 0, 'f', 2).arg(scenario.goal);
        } else if (median >= kDelayGoalMs) {
            verdict = QStringLiteral("missed: median delay %1 ms").arg(median, 0, 'f', 1);
        }
        if (!verdict.isEmpty())
            missed << QStringLiteral("%1 (%2)").arg(QLatin1String(scenario.name), verdict.mid(8));
        std::printf("%-38s %10.1f %8.1f %6.2f %8.1f %6.2f %6.2f %8.1f %8.1f %8.1f %6.1f%% %7lld  %s\n",
                    scenario.name, totals.cpu / totals.rounds * 1000, totals.reference / totals.rounds * 1000,
                    totals.ratio(), totals.scaled * 1000, totals.scaledRatio(), totals.batchRatio(),
                    median,
                    Totals::middle(totals.p95s), totals.shown / totals.rounds, totals.leastShownShare * 100,
                    static_cast<long long>(totals.unseenDecoded), verdict.isEmpty() ? "met" : qPrintable(verdict));
        if (!totals.roundRatios.empty()) {
            std::sort(totals.roundRatios.begin(), totals.roundRatios.end());
            QStringList each;
            for (double ratio : totals.roundRatios)
                each << QString::number(ratio, 'f', 2);
            std::printf("%-38s ratio to decoding by round: %s (min %.2f, median %.2f); feeding ffmpeg's input, "
                        "counted in its figures: %.1f ms per s; windows %.2f-%.2f s\n",
                        "", qPrintable(each.join(", ")), totals.roundRatios.front(),
                        Totals::middle(totals.roundRatios), totals.feeding / totals.rounds * 1000,
                        totals.shortestWindow, totals.longestWindow);
        }
        if (scenario.visible > 0)
            std::printf("%-38s pictures not painted: %lld passed over behind the stream, %lld replaced before a "
                        "paint\n",
                        "", static_cast<long long>(totals.passedBehind),
                        static_cast<long long>(totals.replacedUnpainted));
        std::printf("%-38s picture memory of a port's decoder: at most %.1f MiB\n", "",
                    double(totals.decoderPeakBytes) / (1 << 20));
        if (!watching)
            std::printf("%-38s pauses of the machine not watched\n", "");
        else if (!pauses.urgent())
            std::printf("%-38s pauses watched at normal priority: a crowded machine may pass for a still one\n", "");
        else if (totals.repeated > 0)
            std::printf("%-38s taken again %d time%s: the machine stood still (longest pause %.0f ms)\n", "",
                        totals.repeated, totals.repeated == 1 ? "" : "s", double(totals.longestPauseUs) / 1000.0);
        std::fflush(stdout);
    }
    if (ran == 0) {
        std::printf("verdict: missed (no scenario ran: none is named with \"%s\")\n", qPrintable(only));
        return 1;
    }
    if (!measured) {
        std::printf("verdict: missed (ffmpeg's reference could not be measured)\n");
        return 1;
    }
    if (missed.isEmpty())
        std::printf("verdict: met\n");
    else
        std::printf("verdict: missed (%s)\n", qPrintable(missed.join(QStringLiteral("; "))));
    return 0;
}
