// Decoding and painting live video through play ports, offscreen, against
// `ffmpeg -threads 1 -re -f null` decoding the same clips at the same pace in the same run.
//
// Each scenario opens N live ports into the panes of a 1920 x 1080 grid and feeds them
// frames at 25 per second (one feeding thread, as a stream library's callback thread
// would), looping a clip with time stamps that go on. It reports the process's CPU time
// per stream against ffmpeg's per second of the same clip read at its own rate (and,
// for comparison, decoded flat out), and the delay from InputData to the painted
// picture (taken in the draw callback of the paint).
//
// Only work done counts: a pane that painted fewer than 99 % of the pictures it was given
// fell behind, and its scenario missed its goal whatever its CPU figure says (a port that
// cannot keep up sets pictures aside unshown, which costs nothing). The two sides run
// alternately, ports then ffmpeg, twice over (A B A B), so that a machine whose speed
// drifts during the run weighs on both alike.
//
// The clips are x264 encodings of a noisy test pattern, by default with the "veryfast"
// preset, which keeps what cameras use (CABAC, the deblocking filter); "ultrafast"
// leaves both out and gives clips that are unusually cheap to decode.
//
//   bench_video [work folder] [seconds per scenario] [x264 preset] [scenario name part]
//   (defaults: a temporary folder, 10 s, veryfast, every scenario)
#include "PlayTestMedia.h"

#include "../PauseWatch.h"
#include "../ProcessMeter.h"

#include <PlaySdk.h>
#include <R6StreamHeader.h>

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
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

// CPU seconds ffmpeg takes to decode one second of the clip on one thread, as live
// video: each process reads the clip at its own rate (-re), 25 pictures a second, as
// many processes at once as there are streams, so that ffmpeg decodes under the same
// pace and crowding as the ports. A decoder that runs in bursts of one picture every
// 40 ms finds its caches cold each time and costs clearly more per picture than one
// that decodes a file flat out; that cost is the live stream's, not the client's, so
// the live figure is the one the goal holds the ports to. ffmpeg's own account of the
// time spent (-benchmark) is taken, so that starting the program does not count.
//
// With `paced` false, the batch figure: the clip five times over (the elementary stream
// written five times into one file), flat out, up to one process per processor. It is
// printed beside the live one to show what pacing costs on the machine at hand.
double referenceCpuPerSecond(const QString &path, int streams, bool paced)
{
    constexpr int kLoops = 5;
    QString input = path;
    int seconds = kClipSeconds;
    if (!paced) {
        input = path + QStringLiteral(".x%1").arg(kLoops);
        seconds = kClipSeconds * kLoops;
        if (!QFile::exists(input)) {
            QFile in(path), out(input);
            if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
                return -1;
            const QByteArray stream = in.readAll();
            for (int i = 0; i < kLoops; ++i)
                out.write(stream);
        }
    }
    const QString format = path.endsWith(QLatin1String(".hevc")) ? QStringLiteral("hevc") : QStringLiteral("h264");
    const int count = std::max(1, paced ? streams : std::min(streams, QThread::idealThreadCount()));
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int i = 0; i < count; ++i) {
        QStringList arguments{"-hide_banner", "-benchmark", "-threads", "1"};
        if (paced)
            arguments << "-re";
        arguments << "-f" << format << "-i" << input << "-f" << "null" << "-";
        runs.push_back(std::make_unique<QProcess>());
        runs.back()->start("ffmpeg", arguments);
    }
    double total = 0;
    const QRegularExpression times(QStringLiteral("utime=([0-9.]+)s stime=([0-9.]+)s"));
    for (auto &run : runs) {
        if (!run->waitForFinished(600000) || run->exitCode() != 0) {
            std::fprintf(stderr, "ffmpeg failed on %s\n", qPrintable(input));
            return -1;
        }
        const QRegularExpressionMatch match = times.match(QString::fromLocal8Bit(run->readAllStandardError()));
        if (!match.hasMatch())
            return -1;
        total += match.captured(1).toDouble() + match.captured(2).toDouble();
    }
    return total / count / seconds;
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
    double batchPerSecond = 0;     // ffmpeg decoding flat out
    double medianDelayMs = 0;
    double p95DelayMs = 0;
    double shownPerSecond = 0; // pictures painted per visible stream and second
    double leastShownShare = 1; // of the pane that painted the smallest share of its pictures
    std::int64_t unseenDecoded = 0;
    // Where the pictures not painted went, over the panes shown.
    std::int64_t passedBehind = 0;
    std::int64_t replacedUnpainted = 0;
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
    std::vector<orvex::playsdk::PortCounters> before(static_cast<std::size_t>(ports));
    QTimer::singleShot(kWarmUpMs, [&] {
        cpuBefore = bench::cpuSeconds(RUSAGE_SELF);
        for (int p = 0; p < ports; ++p)
            orvex::playsdk::portCounters(portOf[std::size_t(p)], &before[std::size_t(p)]);
        std::lock_guard<std::mutex> lock(g_log.mutex);
        g_log.recording = true;
    });
    QTimer::singleShot(kWarmUpMs + seconds * 1000, [&] {
        const double cpu = bench::cpuSeconds(RUSAGE_SELF) - cpuBefore;
        // Per stream shown; with none shown, per stream set aside.
        result.cpuPerStreamSecond = cpu / (scenario.visible ? scenario.visible : scenario.unseen) / seconds;
        std::lock_guard<std::mutex> lock(g_log.mutex);
        g_log.recording = false;
        std::int64_t shown = 0;
        for (int p = 0; p < ports; ++p) {
            const std::size_t port = std::size_t(portOf[std::size_t(p)]);
            orvex::playsdk::PortCounters after;
            orvex::playsdk::portCounters(int(port), &after);
            if (p < scenario.visible) {
                // Pictures painted against pictures given in the same window; the one or
                // two still on their way at its end are within the 1 % allowed.
                const std::int64_t given = after.framesTaken - before[std::size_t(p)].framesTaken;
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
        result.shownPerSecond = scenario.visible ? double(shown) / scenario.visible / seconds : 0.0;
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
    double reference = 0;
    double batch = 0;
    double shown = 0;
    double leastShownShare = 1;
    std::int64_t unseenDecoded = 0;
    std::int64_t passedBehind = 0;
    std::int64_t replacedUnpainted = 0;
    int repeated = 0;          // rounds or references taken again after the machine stood still
    std::int64_t longestPauseUs = 0;
    std::vector<double> medians;
    std::vector<double> p95s;
    int rounds = 0;
    bool measured = true;

    void add(const Result &r)
    {
        cpu += r.cpuPerStreamSecond;
        reference += r.referencePerSecond;
        batch += r.batchPerSecond;
        measured = measured && r.referencePerSecond > 0 && r.batchPerSecond > 0;
        shown += r.shownPerSecond;
        leastShownShare = std::min(leastShownShare, r.leastShownShare);
        unseenDecoded += r.unseenDecoded;
        passedBehind += r.passedBehind;
        replacedUnpainted += r.replacedUnpainted;
        medians.push_back(r.medianDelayMs);
        p95s.push_back(r.p95DelayMs);
        ++rounds;
    }
    double ratio() const { return reference > 0 ? cpu / reference : 0; }
    double batchRatio() const { return batch > 0 ? cpu / batch : 0; }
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
    std::printf("\n%d rounds a scenario, alternating: ports, ffmpeg live, ffmpeg batch, and again\n", kRounds);
    std::printf("The goal holds the ports to ffmpeg decoding at the live pace; flat out is shown beside it\n");
    std::printf("\n%-38s %12s %12s %6s %6s %10s %10s %9s %7s %9s  %s\n", "scenario", "CPU/stream", "ffmpeg", "ratio",
                "batch", "median ms", "p95 ms", "shown/s", "least", "unseen", "goal");
    std::printf("%-38s %12s %12s %6s %6s %10s %10s %9s %7s %9s\n", "", "(ms per s)", "live", "", "ratio", "delay",
                "delay", "per strm", "shown", "decoded");
    bool measured = true;
    QStringList missed;
    for (const Scenario &scenario : scenarios) {
        if (!QString::fromLatin1(scenario.name).contains(only))
            continue;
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
            const int streams = scenario.visible ? scenario.visible : scenario.unseen;
            r.referencePerSecond = retaken([&] { return referenceCpuPerSecond(scenario.clipPath, streams, true); });
            r.batchPerSecond = retaken([&] { return referenceCpuPerSecond(scenario.clipPath, streams, false); });
            totals.add(r);
        }
        measured = measured && totals.measured;
        const double median = Totals::middle(totals.medians);
        QString verdict;
        if (scenario.visible == 0) {
            if (totals.unseenDecoded > 0)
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
        std::printf("%-38s %12.1f %12.1f %6.2f %6.2f %10.1f %10.1f %9.1f %6.1f%% %9lld  %s\n", scenario.name,
                    totals.cpu / totals.rounds * 1000, totals.reference / totals.rounds * 1000, totals.ratio(),
                    totals.batchRatio(), median,
                    Totals::middle(totals.p95s), totals.shown / totals.rounds, totals.leastShownShare * 100,
                    static_cast<long long>(totals.unseenDecoded), verdict.isEmpty() ? "met" : qPrintable(verdict));
        if (scenario.visible > 0)
            std::printf("%-38s pictures not painted: %lld passed over behind the stream, %lld replaced before a "
                        "paint\n",
                        "", static_cast<long long>(totals.passedBehind),
                        static_cast<long long>(totals.replacedUnpainted));
        if (!watching)
            std::printf("%-38s pauses of the machine not watched\n", "");
        else if (!pauses.urgent())
            std::printf("%-38s pauses watched at normal priority: a crowded machine may pass for a still one\n", "");
        else if (totals.repeated > 0)
            std::printf("%-38s taken again %d time%s: the machine stood still (longest pause %.0f ms)\n", "",
                        totals.repeated, totals.repeated == 1 ? "" : "s", double(totals.longestPauseUs) / 1000.0);
        std::fflush(stdout);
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
