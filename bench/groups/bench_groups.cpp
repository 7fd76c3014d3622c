// 64 live main streams of one simulated recorder (1280x720, 25 pictures a second, a key
// frame every 10 s, at 1 and at 4 Mbit/s, H.265 on its channel 2)
// held through the stream manager as panes hold them, by consumers that count the
// pictures and keep nothing; with every stream keeping its latest group for a recording
// that may join it, against the same streams with no group kept (the control). Each side
// runs in a process of its own, twice, alternately, and reports its resident memory
// (sampled every 250 ms after a warm-up), the bytes its groups hold of the process's
// budget, and the pictures it received.
//
//   bench_groups            BENCH_GROUPS_SECONDS: measured seconds per run (default 20)
//                           BENCH_GROUPS_KBITS: the main streams' rates, comma-separated
//                           (default 1000,4000), each measured on its own
//   bench_groups --child groups|control <address> <rtsp port> <seconds>
#include "ByteBudget.h"
#include "DeviceSim.h"
#include "NullDevice.h"
#include "R6FrameHeader.h"
#include "StreamManager.h"
#include "StreamTables.h"

#include "../ProcessMeter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kChannels = 64;
constexpr int kWarmupMs = 12000; // past the first whole group of every stream
constexpr int kSampleMs = 250;

std::atomic<long> g_pictures{0};

void onData(int, int dataType, unsigned int, char *data, int length, void *)
{
    R6FrameHeader header;
    if (dataType == kStreamDataFrame && r6ReadFrameHeader(data, length, &header)
        && header.uiFrameType != R6_FRAME_AUDIO)
        ++g_pictures;
}

class SimulatedRecorder : public NullDevice
{
public:
    SimulatedRecorder(const QString &address, int rtspPort) : m_address(address), m_port(rtspPort)
    {
        DeviceInfo info;
        info.serialNumber = QStringLiteral("BENCHNVR");
        info.ip = address;
        setDeviceInfo(info);
        setOnline(true);
    }
    RtspUrlInfo getRealtimeRtspUrl(int channel, int streamType) override
    {
        return {QStringLiteral("rtsp://%1:%2/live/ch%3/%4").arg(m_address).arg(m_port).arg(channel).arg(streamType),
                QStringLiteral("admin"), QStringLiteral("admin123"), 0};
    }

private:
    QString m_address;
    int m_port;
};

std::shared_ptr<DeviceBase> g_device;
std::shared_ptr<DeviceBase> lookUp(const QString &)
{
    return g_device;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int child(bool groups, const QString &address, int port, int seconds)
{
    g_device = std::make_shared<SimulatedRecorder>(address, port);
    StreamManager::setDeviceLookup(&lookUp);
    StreamManager::keepLiveGroups(groups);
    std::vector<StreamSession *> sessions;
    for (int ch = 1; ch <= kChannels; ++ch) {
        StreamOpenParam p;
        p.serial = QStringLiteral("BENCHNVR");
        p.channel = ch;
        p.streamType = OrvexClient_MainStream;
        p.callback = &onData;
        sessions.push_back(StreamManager::openRealtime(p));
        if (!sessions.back()) {
            std::fprintf(stderr, "bench_groups: channel %d did not open\n", ch);
            return 1;
        }
    }
    QThread::msleep(kWarmupMs);
    const long pictures0 = g_pictures.load();
    const double cpu0 = bench::cpuSeconds();
    std::vector<double> rss;
    std::vector<double> held;
    double peakRss = 0;
    double peakHeld = 0;
    for (int t = 0; t < seconds * 1000; t += kSampleMs) {
        QThread::msleep(kSampleMs);
        rss.push_back(bench::residentMiB());
        held.push_back(double(ByteBudget::heldGroups().used()) / (1 << 20));
        peakRss = std::max(peakRss, rss.back());
        peakHeld = std::max(peakHeld, held.back());
    }
    const double rate = double(g_pictures.load() - pictures0) / seconds;
    const double cpuMs = (bench::cpuSeconds() - cpu0) * 1000.0 / seconds;
    for (StreamSession *s : sessions)
        StreamManager::closeRealtime(s);
    StreamManager::detail::awaitDetached(10000);
    std::printf("%.2f %.2f %.2f %.2f %.1f %.2f\n", median(rss), peakRss, median(held), peakHeld, rate, cpuMs);
    std::fflush(stdout);
    return 0;
}

struct RunFigures
{
    double rss = 0, peakRss = 0, held = 0, peakHeld = 0, rate = 0, cpuMs = 0;
};

bool runChild(const QString &mode, const DeviceSim &sim, int seconds, RunFigures *out)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--child"), mode, sim.address(), QString::number(sim.rtspPort()), QString::number(seconds)});
    if (!p.waitForFinished((seconds + 60) * 1000) || p.exitCode() != 0)
        return false;
    const QList<QByteArray> f = p.readAllStandardOutput().trimmed().split(' ');
    if (f.size() != 6)
        return false;
    *out = RunFigures{f[0].toDouble(), f[1].toDouble(), f[2].toDouble(), f[3].toDouble(), f[4].toDouble(),
                      f[5].toDouble()};
    return true;
}

// The simulator's clips with the main streams' key frames 10 s apart.
bool makeMedia(const QString &folder, int kbits)
{
    const QDir from(qEnvironmentVariable("ORVEX_TOOLS_DIR", QStringLiteral(ORVEX_TOOLS_DIR))
                    + QStringLiteral("/devicesim-media"));
    for (const QString &name : from.entryList(QDir::Files)) {
        if (!QFile::copy(from.filePath(name), folder + "/" + name))
            return false;
    }
    const QString rate = QStringLiteral("%1k").arg(kbits);
    const QStringList common{"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                             "testsrc2=size=1280x720:rate=25", "-t", "20", "-an", "-pix_fmt", "yuv420p", "-bf", "0",
                             "-g", "250", "-keyint_min", "250", "-sc_threshold", "0"};
    const QList<QStringList> encodes{
        common + QStringList{"-c:v", "libx264", "-preset", "veryfast", "-b:v", rate, "-x264-params",
                             "repeat-headers=1:aud=1", "-f", "h264", folder + "/main.h264"},
        common + QStringList{"-c:v", "libx265", "-preset", "veryfast", "-b:v", rate, "-x265-params",
                             "keyint=250:min-keyint=250:bframes=0:scenecut=0:repeat-headers=1:aud=1:log-level=error",
                             "-f", "hevc", folder + "/main.h265"}};
    for (const QStringList &args : encodes) {
        QFile::remove(args.last());
        if (QProcess::execute(QStringLiteral("ffmpeg"), args) != 0)
            return false;
    }
    return true;
}

// One rate's runs and figures; whether the groups kept to the goal goes to missed.
// Non-zero where it could not measure.
int measure(int kbits, int seconds, QStringList *missed)
{
    QTemporaryDir media;
    if (!media.isValid() || !makeMedia(media.path(), kbits)) {
        std::fprintf(stderr, "bench_groups: could not make the clips of 10-s groups\n");
        return 1;
    }
    DeviceSim::Options options;
    options.profile = QStringLiteral("nvr");
    options.rtspPort = 0;
    options.extraArgs = QStringList{QStringLiteral("--media-dir"), media.path()};
    DeviceSim sim(options);
    if (!sim.start()) {
        std::fprintf(stderr, "bench_groups: the simulated recorder did not start\n");
        return 1;
    }
    QJsonObject login = sim.store(QStringLiteral("frmUserLogin"));
    login.insert(QStringLiteral("ChanNum"), kChannels);
    if (!sim.setStore(QStringLiteral("frmUserLogin"), login)) {
        std::fprintf(stderr, "bench_groups: cannot make the recorder one of %d channels\n", kChannels);
        return 1;
    }
    std::printf("%d live main streams (1280x720, 25 pictures/s, %d kbit/s, key frames 10 s apart), %d s measured "
                "per run after %d s, two runs a side, alternately\n",
                kChannels, kbits, seconds, kWarmupMs / 1000);
    RunFigures control[2], groups[2];
    for (int round = 0; round < 2; ++round) {
        if (!runChild(QStringLiteral("control"), sim, seconds, &control[round])
            || !runChild(QStringLiteral("groups"), sim, seconds, &groups[round])) {
            std::fprintf(stderr, "bench_groups: a run did not end with its figures\n");
            return 1;
        }
        for (const auto &side : {std::make_pair("control", control[round]), std::make_pair("groups", groups[round])}) {
            std::printf("round %d %-8s resident median %.1f MiB, peak %.1f MiB; groups hold median %.1f MiB, peak "
                        "%.1f MiB; %.0f pictures/s; %.1f ms of CPU a second\n",
                        round + 1, side.first, side.second.rss, side.second.peakRss, side.second.held,
                        side.second.peakHeld, side.second.rate, side.second.cpuMs);
        }
    }
    // Only work done counts: both sides received every stream's pictures.
    for (int round = 0; round < 2; ++round) {
        if (control[round].rate < kChannels * 25 * 0.99 || groups[round].rate < kChannels * 25 * 0.99) {
            missed->append(QStringLiteral("%1 kbit/s: fell behind: %2 and %3 of %4 pictures/s")
                               .arg(kbits)
                               .arg(control[round].rate, 0, 'f', 0)
                               .arg(groups[round].rate, 0, 'f', 0)
                               .arg(kChannels * 25));
            return 0;
        }
    }
    const double controlRss = (control[0].rss + control[1].rss) / 2;
    const double groupsRss = (groups[0].rss + groups[1].rss) / 2;
    const double heldMedian = (groups[0].held + groups[1].held) / 2;
    const double heldPeak = std::max(groups[0].peakHeld, groups[1].peakHeld);
    const double over = groupsRss - controlRss;
    // What the groups let go leaves the process (their frames lie in pages of their own):
    // the resident figure follows what they hold, below their peak.
    std::printf("groups over the control: %+.1f MiB resident (median of each run, mean of the runs); the groups' own "
                "frames hold %.1f MiB (median), %.1f MiB at their peak; beyond the peak %+.1f MiB\n",
                over, heldMedian, heldPeak, over - heldPeak);
    std::printf("CPU: %.1f against %.1f ms a second (%+.1f %%)\n", (groups[0].cpuMs + groups[1].cpuMs) / 2,
                (control[0].cpuMs + control[1].cpuMs) / 2,
                ((groups[0].cpuMs + groups[1].cpuMs) / (control[0].cpuMs + control[1].cpuMs) - 1) * 100);
    // The frames are what a recording switched on later begins with, and no form of
    // keeping them holds less: what is judged is what keeping them costs beyond them.
    if (over - heldPeak > 4.0)
        missed->append(QStringLiteral("%1 kbit/s: %2 MiB beyond the groups' own frames, goal at most 4 MiB")
                           .arg(kbits)
                           .arg(over - heldPeak, 0, 'f', 1));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 6 && args[1] == QLatin1String("--child"))
        return child(args[2] == QLatin1String("groups"), args[3], args[4].toInt(), args[5].toInt());

    const int seconds = qEnvironmentVariableIntValue("BENCH_GROUPS_SECONDS") > 0
                            ? qEnvironmentVariableIntValue("BENCH_GROUPS_SECONDS") : 20;
    QList<int> rates;
    for (const QString &rate : qEnvironmentVariable("BENCH_GROUPS_KBITS", QStringLiteral("1000,4000")).split(',')) {
        if (rate.trimmed().toInt() > 0)
            rates << rate.trimmed().toInt();
    }
    QStringList missed;
    for (int kbits : qAsConst(rates)) {
        const int status = measure(kbits, seconds, &missed);
        if (status != 0)
            return status;
    }
    if (missed.isEmpty())
        std::printf("verdict: met\n");
    else
        std::printf("verdict: missed (%s)\n", qPrintable(missed.join(QStringLiteral("; "))));
    return 0;
}
