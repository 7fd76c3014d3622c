// What a live port's backlog costs and what it promises (bench/README.md, backlog).
//
// memory: 64 live ports of 1080p H.264 at 4 Mbit/s in the panes of a 1920 x 1080 grid,
// offscreen, fed by one thread at the live pace, each stream starting at another place
// in its group of pictures. Each run is a process of its own that samples its resident
// memory (VmRSS) and the bytes the backlog budget lends every 250 ms for a window after
// a warm-up: "steady", and "bursts", where every stream's link holds 1.5 s and then
// hands it over, all 64 together, every 10 s of the window. Two rounds, alternately.
//
// busy: four 1080p cameras at 8 Mbit/s (key frames 1 s apart, H.264 and H.265) on one
// busy processor: the process confined to that processor beside three busy loops of its
// own, fed at the live pace; every picture shown is compared with the clip's own
// (PictureCheck, on the other processors), and FFmpeg's messages about references are
// counted.
//
// Only work done counts: the figures are of the frames the ports took and the pictures
// they showed.
//
//   bench_backlog [memory|busy]      (default both)
//   BENCH_BACKLOG_SECONDS            the memory window (default 30, after 10 s)
//   BENCH_BACKLOG_BUSY_SECONDS       the busy run (default 90)
//   BENCH_BACKLOG_CPU                the busy processor (default the last one allowed)
//   BENCH_BACKLOG_BEFORE             a bench_backlog built on another tree (the one before
//                                    a change): its runs alternate with these, compared
//   BENCH_BACKLOG_KBITS              the memory part's rate (default 4096)
//   bench_backlog --child memory steady|bursts <folder> <warm-up s> <window s> <kbit/s>
//   bench_backlog --child busy h264|h265 realtime|fluency <folder> <seconds> <processor>
#include "BusyLoops.h"
#include "FfmpegMessages.h"
#include "LivePanes.h"
#include "PictureCheck.h"

#include "../ProcessMeter.h"

#include <MediaTools.h>
#include <PlaySdk.h>
#ifdef BENCH_BACKLOG_BUDGET
#include <ByteBudget.h>
#endif

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

using backlogbench::LivePanes;

namespace {

constexpr int kFps = LivePanes::kFps;

// memory
constexpr int kMemoryPanes = 64;
constexpr int kMemoryColumns = 8;
constexpr int kMemoryGop = 50;
constexpr int kWarmUpSeconds = 10;
constexpr int kSampleMs = 250;
constexpr int kHoldTicks = 38; // 1.5 s of a 25-picture stream
constexpr int kFirstBurstSeconds = 5;
constexpr int kBurstEverySeconds = 10;
// What a burst may add beyond the bytes its backlogs hold: a quarter MiB a pane, for
// its source buffer filled past its steady fill and the heap's slack.
constexpr double kBurstAllowanceMiB = 16;
// A run that fed fewer of the frames due in its window fell behind the live pace.
constexpr double kFedShare = 0.99;
// The steady run against the tree before: within the noise.
constexpr double kSteadyNoise = 0.02;

// busy
constexpr int kBusyPanes = 4;
constexpr int kBusyColumns = 2;
constexpr int kBusyGop = 25;
constexpr int kBusyLoops = 3;
constexpr int kCheckThreads = 2;

calvanetest::ClipParams memoryClip(int kbits)
{
    calvanetest::ClipParams clip;
    clip.width = 1920;
    clip.height = 1080;
    clip.seconds = 10;
    clip.gop = kMemoryGop;
    clip.bitrateKbps = kbits;
    clip.preset = QStringLiteral("veryfast");
    return clip;
}

calvanetest::ClipParams busyClip(bool h265)
{
    calvanetest::ClipParams clip = memoryClip(8192);
    clip.codec = h265 ? calvanetest::Codec::H265 : calvanetest::Codec::H264;
    clip.gop = kBusyGop;
    return clip;
}

std::int64_t backlogUsed()
{
#ifdef BENCH_BACKLOG_BUDGET
    return orvex::playsdk::liveBacklogBudget().used();
#else
    return -1;
#endif
}

std::int64_t backlogLimit()
{
#ifdef BENCH_BACKLOG_BUDGET
    return orvex::playsdk::liveBacklogBudget().limit();
#else
    return -1;
#endif
}

constexpr double kMiB = 1 << 20;

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The figures a child prints as its last line: "figures: key=value ...".
using Figures = QMap<QString, double>;

void printFigures(const Figures &figures)
{
    std::printf("figures:");
    for (auto it = figures.cbegin(); it != figures.cend(); ++it)
        std::printf(" %s=%.3f", qPrintable(it.key()), it.value());
    std::printf("\n");
    std::fflush(stdout);
}

// The counters of every port added up (the backlog's only on a tree that has them).
struct Totals
{
    std::int64_t shown = 0, dropped = 0, passedBehind = 0, refused = 0, restarts = 0;
    std::vector<std::int64_t> shownByPane;
};

Totals totalsOf(const std::vector<int> &ports)
{
    Totals totals;
    for (int port : ports) {
        orvex::playsdk::PortCounters c;
        orvex::playsdk::portCounters(port, &c);
        totals.shownByPane.push_back(c.picturesShown);
        totals.shown += c.picturesShown;
        totals.dropped += c.framesDropped;
        totals.passedBehind += c.picturesPassedBehind;
#ifdef BENCH_BACKLOG_BUDGET
        totals.refused += c.framesRefused;
        totals.restarts += c.keyFramesAfterLoss;
#endif
    }
    return totals;
}

void quitSoon()
{
    QMetaObject::invokeMethod(qApp, "quit", Qt::QueuedConnection);
}

// ---- memory ------------------------------------------------------------------------

int memoryChild(bool bursts, const QString &folder, int warmUp, int seconds, int kbits)
{
    QString error;
    const playtest::ClipFrames clip = playtest::makeClipFrames(memoryClip(kbits), folder, &error);
    if (clip.frames.isEmpty()) {
        std::fprintf(stderr, "bench_backlog: no clip: %s\n", qPrintable(error));
        return 1;
    }
    LivePanes panes(clip, kMemoryPanes, kMemoryColumns, kMemoryGop);
    backlogbench::Holds holds;
    if (bursts)
        holds = {(warmUp + kFirstBurstSeconds) * kFps, kBurstEverySeconds * kFps, kHoldTicks,
                 (warmUp + seconds) * kFps};

    struct Sample
    {
        double rss = 0;
        double used = 0;     // of the backlog budget
        double waiting = 0;  // frames waiting in the ports, source buffers and backlogs alike
        double decoders = 0; // picture memory the ports' decoders hold
    };
    const auto sample = [&panes] {
        Sample s;
        s.rss = bench::residentMiB();
        s.used = double(backlogUsed()) / kMiB;
        for (std::size_t i = 0; i < panes.ports().size(); ++i) {
            orvex::playsdk::PortCounters c;
            orvex::playsdk::portCounters(panes.ports()[i], &c);
            s.decoders += double(c.decoderBytesHeld) / kMiB;
#ifdef BENCH_BACKLOG_BUDGET
            s.waiting += double(panes.newestBytes(int(i), c.framesWaiting)) / kMiB;
#else
            s.waiting = -1;
#endif
        }
        return s;
    };
    std::vector<Sample> samples;
    Totals before, after;
    std::int64_t takenBefore = 0, takenAfter = 0, offeredBefore = 0, offeredAfter = 0;
    double window = 0;
    // The feeding goes on a second past the window, so that the window ends in the stream.
    panes.startFeeding((warmUp + seconds + 1) * kFps, holds);
    std::thread sampler([&] {
        using namespace std::chrono;
        const auto start = steady_clock::now() + std::chrono::seconds(warmUp);
        std::this_thread::sleep_until(start);
        before = totalsOf(panes.ports());
        takenBefore = panes.taken();
        offeredBefore = panes.offered();
        for (int i = 1; i <= seconds * 1000 / kSampleMs; ++i) {
            std::this_thread::sleep_until(start + milliseconds(i * kSampleMs));
            samples.push_back(sample());
        }
        after = totalsOf(panes.ports());
        takenAfter = panes.taken();
        offeredAfter = panes.offered();
        window = duration<double>(steady_clock::now() - start).count();
        quitSoon();
    });
    QApplication::exec();
    sampler.join();

    Figures f;
    std::vector<double> rss, used, waiting, decoders, shownPerSecond;
    Sample peak;
    double beyondUsed = 0;
    for (const Sample &s : samples) {
        rss.push_back(s.rss);
        used.push_back(s.used);
        waiting.push_back(s.waiting);
        decoders.push_back(s.decoders);
        if (s.rss > peak.rss)
            peak = s;
        beyondUsed = std::max(beyondUsed, s.rss - std::max(0.0, s.used));
    }
    for (std::size_t i = 0; i < after.shownByPane.size(); ++i)
        shownPerSecond.push_back(double(after.shownByPane[i] - before.shownByPane[i]) / window);
    f["rss_median"] = median(rss);
    f["rss_peak"] = peak.rss;
    f["decoders_median"] = median(decoders);
    f["shown_min"] = *std::min_element(shownPerSecond.begin(), shownPerSecond.end());
    f["shown_median"] = median(shownPerSecond);
    f["shown_max"] = *std::max_element(shownPerSecond.begin(), shownPerSecond.end());
    f["offered"] = double(offeredAfter - offeredBefore);
    f["taken"] = double(takenAfter - takenBefore);
    f["dropped"] = double(after.dropped - before.dropped);
    f["passed_behind"] = double(after.passedBehind - before.passedBehind);
    f["window"] = window;
    if (backlogLimit() >= 0) {
        f["used_at_peak"] = peak.used;
        f["used_median"] = median(used);
        f["used_peak"] = *std::max_element(used.begin(), used.end());
        f["used_limit"] = double(backlogLimit()) / kMiB;
        f["waiting_at_peak"] = peak.waiting;
        f["waiting_median"] = median(waiting);
        f["waiting_peak"] = *std::max_element(waiting.begin(), waiting.end());
        f["beyond_used"] = beyondUsed;
        f["refused"] = double(after.refused - before.refused);
        f["restarts"] = double(after.restarts - before.restarts);
    }
    printFigures(f);
    return 0;
}

// ---- busy --------------------------------------------------------------------------

// Confines every thread of the process (and those it starts from now on) to one
// processor.
bool confineProcess(int processor)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(processor, &one);
    bool all = true;
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        all = sched_setaffinity(task.toInt(), sizeof one, &one) == 0 && all;
    return all;
}

int busyChild(bool h265, bool fluency, const QString &folder, int seconds, int processor)
{
    QString error;
    const playtest::ClipFrames clip = playtest::makeClipFrames(busyClip(h265), folder, &error);
    backlogbench::PictureCheck check;
    // The clip's own pictures are decoded before the process is confined: that is the
    // check's work, not the ports'.
    if (clip.frames.isEmpty() || !check.load(clip, h265, &error)) {
        std::fprintf(stderr, "bench_backlog: no clip: %s\n", qPrintable(error));
        return 1;
    }
    cpu_set_t others;
    sched_getaffinity(0, sizeof others, &others);
    CPU_CLR(processor, &others);
    backlogbench::BusyLoops loops;
    if (CPU_COUNT(&others) == 0 || !confineProcess(processor) || !loops.start(kBusyLoops, processor)) {
        std::fprintf(stderr, "bench_backlog: cannot confine the run to processor %d beside busy loops\n", processor);
        return 1;
    }
    check.start(kCheckThreads, others);
    const backlogbench::FfmpegMessages messages;
    auto panes = std::make_unique<LivePanes>(clip, kBusyPanes, kBusyColumns, kBusyGop,
                                             fluency ? backlogbench::kFluency : backlogbench::kRealTime);
    for (int pane = 0; pane < kBusyPanes; ++pane) {
        // By value: the check's threads may still judge a picture after the panes are gone.
        const int start = panes->frameAt(pane, 0);
        const int frames = clip.frames.size();
        check.watch(panes->ports()[std::size_t(pane)], [start, frames](std::uint32_t pts) {
            return int((pts / LivePanes::kFrameTicks + std::uint32_t(start)) % std::uint32_t(frames));
        });
    }
    const double cpuBefore = bench::cpuSeconds(RUSAGE_SELF);
    panes->startFeeding(seconds * kFps, {});
    std::thread ender([&] {
        panes->waitForFeeding();
        quitSoon();
    });
    QApplication::exec();
    ender.join();
    const bool loopsRan = loops.running();
    const Totals totals = totalsOf(panes->ports());
    const std::int64_t offered = panes->offered();
    const std::int64_t taken = panes->taken();
    const std::vector<int> ports = panes->ports();
    panes.reset();
    loops.stop();
    check.finish();
    // The confined threads' share of their processor: the check's threads ran elsewhere.
    const double cpu = bench::cpuSeconds(RUSAGE_SELF) - cpuBefore - check.cpuSeconds();
    std::vector<double> shownByPane;
    double shown = 0;
    for (int port : ports) {
        shownByPane.push_back(double(check.shown(port)) / seconds);
        shown += double(check.shown(port));
    }
    if (!loopsRan) {
        std::fprintf(stderr, "bench_backlog: a busy loop ended before the run did\n");
        return 1;
    }
    for (const QString &text : messages.firstTexts())
        std::fprintf(stderr, "  ffmpeg: %s\n", qPrintable(text));
    for (const QString &text : check.firstWrong())
        std::fprintf(stderr, "  shown: %s\n", qPrintable(text));
    Figures f;
    f["shown_min"] = *std::min_element(shownByPane.begin(), shownByPane.end());
    f["shown_median"] = median(shownByPane);
    f["shown_max"] = *std::max_element(shownByPane.begin(), shownByPane.end());
    f["shown"] = shown;
    f["checked"] = double(check.checked());
    f["unchecked"] = double(check.unchecked());
    f["wrong"] = double(check.wrong());
    f["could_not_find_ref"] = double(messages.couldNotFindRef());
    f["reference_messages"] = double(messages.aboutReferences());
    f["ffmpeg_messages"] = double(messages.all());
    f["offered"] = double(offered);
    f["taken"] = double(taken);
    f["dropped"] = double(totals.dropped);
    f["passed_behind"] = double(totals.passedBehind);
    f["cpu_share"] = cpu / seconds;
    if (backlogLimit() >= 0) {
        f["refused"] = double(totals.refused);
        f["restarts"] = double(totals.restarts);
    }
    printFigures(f);
    return 0;
}

int child(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 8 && args[2] == QLatin1String("memory"))
        return memoryChild(args[3] == QLatin1String("bursts"), args[4], args[5].toInt(), args[6].toInt(),
                           args[7].toInt());
    if (args.size() == 8 && args[2] == QLatin1String("busy"))
        return busyChild(args[3] == QLatin1String("h265"), args[4] == QLatin1String("fluency"), args[5],
                         args[6].toInt(), args[7].toInt());
    std::fprintf(stderr, "bench_backlog: unknown child %s\n", qPrintable(args.mid(2).join(' ')));
    return 2;
}

// ---- the runs ----------------------------------------------------------------------

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(' ', 0, 2);
}

// Runs a child of `program` and reads its figures; false when it gave none.
bool runChild(const QString &program, const QStringList &args, int timeoutSeconds, Figures *figures)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, QStringList{QStringLiteral("--child")} + args);
    if (!p.waitForFinished(timeoutSeconds * 1000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "bench_backlog: %s %s gave no figures\n", qPrintable(program), qPrintable(args.join(' ')));
        return false;
    }
    figures->clear();
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        if (!line.startsWith("figures:"))
            continue;
        for (const QByteArray &pair : line.mid(8).trimmed().split(' '))
            figures->insert(QString::fromLatin1(pair.split('=').value(0)), pair.split('=').value(1).toDouble());
    }
    return !figures->isEmpty();
}

struct Build
{
    QString name; // "this" or "before"
    QString program;
};

void printMemory(const char *run, const Build &build, const Figures &f)
{
    std::printf("  %-7s %-6s resident median %7.1f MiB, peak %7.1f MiB", run, qPrintable(build.name), f["rss_median"],
                f["rss_peak"]);
    if (f.contains("used_peak"))
        std::printf("; backlogs hold %.1f MiB at that peak (median %.1f, peak %.1f of %.0f MiB); most beyond "
                    "them %.1f MiB",
                    f["used_at_peak"], f["used_median"], f["used_peak"], f["used_limit"], f["beyond_used"]);
    else
        std::printf("; no backlog budget");
    if (f.contains("waiting_peak"))
        std::printf("\n  %-14s frames waiting in the ports %.1f MiB at that peak (median %.1f, peak %.1f)", "",
                    f["waiting_at_peak"], f["waiting_median"], f["waiting_peak"]);
    std::printf("\n  %-14s decoders hold %.1f MiB of pictures (median); pictures shown a pane %.1f/%.1f/%.1f a second "
                "(min/median/max); frames taken %.0f of %.0f",
                "", f["decoders_median"], f["shown_min"], f["shown_median"], f["shown_max"], f["taken"], f["offered"]);
    if (f.contains("refused"))
        std::printf(", refused %.0f, begun afresh at %.0f key frames", f["refused"], f["restarts"]);
    std::printf("; dropped to catch up %.0f, passed over behind %.0f; window %.2f s\n", f["dropped"],
                f["passed_behind"], f["window"]);
    std::fflush(stdout);
}

// Whether the part could be measured; what missed its goal goes to `missed`.
bool measureMemory(const QString &folder, const std::vector<Build> &builds, int seconds, int kbits,
                   QStringList *missed)
{
    constexpr int kRounds = 2;
    std::printf("\nmemory: %d live ports, 1080p H.264 at %d kbit/s, 25 pictures a second, key frames 2 s apart "
                "(staggered), panes of a 1920x1080 grid offscreen; %d s window after %d s, sampled every %d ms; "
                "bursts: every link holds 1.5 s at once, every %d s from %d s into the window\n",
                kMemoryPanes, kbits, seconds, kWarmUpSeconds, kSampleMs, kBurstEverySeconds, kFirstBurstSeconds);
    // figures[build][run][round]
    QMap<QString, QMap<QString, QVector<Figures>>> all;
    for (int round = 0; round < kRounds; ++round) {
        std::printf(" round %d (load average %s)\n", round + 1, qPrintable(loadAverage()));
        for (const char *run : {"steady", "bursts"}) {
            for (std::size_t i = 0; i < builds.size(); ++i) {
                // Each round takes the builds in the other order.
                const Build &build = builds[round % 2 == 0 ? i : builds.size() - 1 - i];
                Figures f;
                if (!runChild(build.program,
                              {QStringLiteral("memory"), QLatin1String(run), folder, QString::number(kWarmUpSeconds),
                               QString::number(seconds), QString::number(kbits)},
                              kWarmUpSeconds + seconds + 300, &f))
                    return false;
                printMemory(run, build, f);
                all[build.name][QLatin1String(run)].append(f);
            }
        }
    }
    const auto &self = all[QStringLiteral("this")];
    // Only work done counts: a feeding thread that fell behind the live pace (a process
    // too busy to hand its frames over) fed another scenario than the one measured.
    for (const char *run : {"steady", "bursts"}) {
        for (const Figures &f : self[QLatin1String(run)]) {
            const double due = kMemoryPanes * kFps * f["window"];
            if (f["offered"] < kFedShare * due)
                missed->append(QStringLiteral("%1: fed %2 of the %3 frames due in the window")
                                   .arg(QLatin1String(run))
                                   .arg(f["offered"], 0, 'f', 0)
                                   .arg(due, 0, 'f', 0));
        }
    }
    for (int round = 0; round < kRounds; ++round) {
        const Figures &steady = self[QStringLiteral("steady")][round];
        const Figures &bursts = self[QStringLiteral("bursts")][round];
        const double bound = steady["rss_peak"] + bursts["used_at_peak"] + kBurstAllowanceMiB;
        std::printf(" round %d: bursts' peak %.1f MiB against the steady peak %.1f + the backlogs' %.1f + %.0f = "
                    "%.1f MiB\n",
                    round + 1, bursts["rss_peak"], steady["rss_peak"], bursts["used_at_peak"], kBurstAllowanceMiB,
                    bound);
        if (bursts["rss_peak"] > bound)
            missed->append(QStringLiteral("round %1: bursts peaked at %2 MiB, above %3 MiB")
                               .arg(round + 1)
                               .arg(bursts["rss_peak"], 0, 'f', 1)
                               .arg(bound, 0, 'f', 1));
        for (const Figures &f : {steady, bursts}) {
            if (f["used_peak"] > f["used_limit"])
                missed->append(QStringLiteral("the backlog budget held %1 of %2 MiB")
                                   .arg(f["used_peak"], 0, 'f', 1)
                                   .arg(f["used_limit"], 0, 'f', 0));
        }
    }
    if (all.contains(QStringLiteral("before"))) {
        const auto mean = [&](const QString &build, const char *run, const char *key) {
            double sum = 0;
            for (const Figures &f : all[build][QLatin1String(run)])
                sum += f[QLatin1String(key)];
            return sum / kRounds;
        };
        for (const char *run : {"steady", "bursts"}) {
            const double now = mean(QStringLiteral("this"), run, "rss_median");
            const double then = mean(QStringLiteral("before"), run, "rss_median");
            std::printf(" %s, resident median against before: %.1f against %.1f MiB (%+.1f %%); peak %.1f against "
                        "%.1f MiB (means of the rounds)\n",
                        run, now, then, (now / then - 1) * 100, mean(QStringLiteral("this"), run, "rss_peak"),
                        mean(QStringLiteral("before"), run, "rss_peak"));
        }
        const double now = mean(QStringLiteral("this"), "steady", "rss_median");
        const double then = mean(QStringLiteral("before"), "steady", "rss_median");
        if (now > then * (1 + kSteadyNoise))
            missed->append(QStringLiteral("steady: %1 MiB resident against %2 before").arg(now, 0, 'f', 1).arg(then, 0, 'f', 1));
    }
    return true;
}

void printBusy(const Figures &f)
{
    std::printf("  pictures shown a pane %.1f/%.1f/%.1f a second (min/median/max), %.0f in all: %.0f checked, %.0f not "
                "their frame's own, %.0f unchecked; FFmpeg: %.0f \"Could not find ref\", %.0f about references, %.0f "
                "warnings and errors in all\n",
                f["shown_min"], f["shown_median"], f["shown_max"], f["shown"], f["checked"], f["wrong"], f["unchecked"],
                f["could_not_find_ref"], f["reference_messages"], f["ffmpeg_messages"]);
    std::printf("  frames taken %.0f of %.0f", f["taken"], f["offered"]);
    if (f.contains("refused"))
        std::printf(", refused %.0f, begun afresh at %.0f key frames", f["refused"], f["restarts"]);
    std::printf("; dropped to catch up %.0f, passed over behind %.0f; the confined threads used %.2f of their processor\n",
                f["dropped"], f["passed_behind"], f["cpu_share"]);
    std::fflush(stdout);
}

void judgeBusy(const QString &run, const Figures &f, bool fluency, QStringList *missed)
{
    QStringList wrong;
    if (f["wrong"] > 0)
        wrong << QStringLiteral("%1 pictures shown not their frame's own").arg(f["wrong"]);
    if (f["reference_messages"] > 0)
        wrong << QStringLiteral("%1 FFmpeg messages about references").arg(f["reference_messages"]);
    if (f["unchecked"] > 0)
        wrong << QStringLiteral("%1 pictures shown unchecked").arg(f["unchecked"]);
    // A pane that shows nothing shows nothing wrong, which proves nothing. In real time
    // a port whose decoder cannot keep up passes over every picture behind the stream;
    // with the fluency delay it shows what it decodes.
    if (fluency && f["shown_min"] < 1)
        wrong << QStringLiteral("a pane showed %1 pictures a second").arg(f["shown_min"], 0, 'f', 1);
    if (!wrong.isEmpty())
        missed->append(QStringLiteral("busy %1: %2").arg(run, wrong.join(QStringLiteral(", "))));
}

bool measureBusy(const QString &folder, const std::vector<Build> &builds, int seconds, int processor,
                 QStringList *missed)
{
    std::printf("\nbusy: %d live ports, 1080p at 8 Mbit/s, key frames 1 s apart (staggered), confined to processor "
                "%d beside %d busy loops, %d s at the live pace, with the real-time and the fluency delay; every "
                "picture shown compared with the clip's own on the other processors\n",
                kBusyPanes, processor, kBusyLoops, seconds);
    for (const bool fluency : {false, true}) {
        for (const bool h265 : {false, true}) {
            const QString run = QStringLiteral("%1, %2").arg(QLatin1String(h265 ? "H.265" : "H.264"),
                                                            QLatin1String(fluency ? "fluency" : "real time"));
            for (const Build &build : builds) {
                std::printf(" %s, %s (load average %s)\n", qPrintable(run), qPrintable(build.name),
                            qPrintable(loadAverage()));
                std::fflush(stdout);
                Figures f;
                if (!runChild(build.program,
                              {QStringLiteral("busy"), QLatin1String(h265 ? "h265" : "h264"),
                               QLatin1String(fluency ? "fluency" : "realtime"), folder, QString::number(seconds),
                               QString::number(processor)},
                              seconds + 600, &f))
                    return false;
                printBusy(f);
                if (build.name == QLatin1String("this"))
                    judgeBusy(run, f, fluency, missed);
            }
        }
    }
    return true;
}

// The last processor this process may run on.
int lastProcessor()
{
    cpu_set_t allowed;
    sched_getaffinity(0, sizeof allowed, &allowed);
    int last = 0;
    for (int i = 0; i < CPU_SETSIZE; ++i) {
        if (CPU_ISSET(i, &allowed))
            last = i;
    }
    return last;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && QByteArray(argv[1]) == "--child")
        return child(argc, argv);
    QCoreApplication app(argc, argv);
    const QString only = app.arguments().value(1);
    if (!only.isEmpty() && only != QLatin1String("memory") && only != QLatin1String("busy")) {
        std::printf("verdict: missed (no part is named \"%s\")\n", qPrintable(only));
        return 1;
    }
    const int seconds = qEnvironmentVariableIsSet("BENCH_BACKLOG_SECONDS")
                            ? std::max(4, qEnvironmentVariableIntValue("BENCH_BACKLOG_SECONDS")) : 30;
    const int kbits = qEnvironmentVariableIsSet("BENCH_BACKLOG_KBITS")
                          ? std::max(64, qEnvironmentVariableIntValue("BENCH_BACKLOG_KBITS")) : 4096;
    const int busySeconds = qEnvironmentVariableIsSet("BENCH_BACKLOG_BUSY_SECONDS")
                                ? std::max(4, qEnvironmentVariableIntValue("BENCH_BACKLOG_BUSY_SECONDS")) : 90;
    const int processor = qEnvironmentVariableIsSet("BENCH_BACKLOG_CPU") ? qEnvironmentVariableIntValue("BENCH_BACKLOG_CPU")
                                                                         : lastProcessor();
    std::vector<Build> builds{{QStringLiteral("this"), QCoreApplication::applicationFilePath()}};
    const QString before = qEnvironmentVariable("BENCH_BACKLOG_BEFORE");
    if (!before.isEmpty())
        builds.push_back({QStringLiteral("before"), QFileInfo(before).absoluteFilePath()});

    QTemporaryDir temporary;
    const QString folder = temporary.path();
    QString error;
    std::printf("bench_backlog: %d processors, load average %s; clips: x264/x265 \"veryfast\", noisy test pattern, 10 s "
                "looped\n",
                QThread::idealThreadCount(), qPrintable(loadAverage()));
    std::fflush(stdout);
    for (const calvanetest::ClipParams &clip : {memoryClip(kbits), busyClip(false), busyClip(true)}) {
        if (calvanetest::generateClip(clip, folder, &error).isEmpty()) {
            std::fprintf(stderr, "bench_backlog: no clip: %s\n", qPrintable(error));
            return 1;
        }
    }
    QStringList missed;
    if ((only.isEmpty() || only == QLatin1String("memory")) && !measureMemory(folder, builds, seconds, kbits, &missed))
        return 1;
    if ((only.isEmpty() || only == QLatin1String("busy")) && !measureBusy(folder, builds, busySeconds, processor, &missed))
        return 1;
    std::printf("\nload average at the end %s\n", qPrintable(loadAverage()));
    if (missed.isEmpty())
        std::printf("verdict: met\n");
    else
        std::printf("verdict: missed (%s)\n", qPrintable(missed.join(QStringLiteral("; "))));
    return 0;
}
