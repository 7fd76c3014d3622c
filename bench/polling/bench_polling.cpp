// Online polling of many devices. One simulator process serves N devices, each on a
// loopback address of its own; the device registry loads them from a fresh database and
// polls them. Reported: the first round (every device logged in, from the registry's
// creation), then, over a window of steady polling, the longest and the mean time
// between two polls of one device and the client's CPU use. Exits non-zero only when it
// could not measure (see bench/README.md).
//
//   bench_polling [devices, default 256] [window in seconds, default 60]
#include "ClientDb.h"
#include "DevicePolling.h"
#include "DeviceR6H.h"
#include "DeviceRegistry.h"
#include "Globals.h"

#include "../ProcessMeter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

QString toolPath()
{
    const QString dir = qEnvironmentVariableIsSet("ORVEX_TOOLS_DIR") ? qEnvironmentVariable("ORVEX_TOOLS_DIR")
                                                                     : QStringLiteral(ORVEX_TOOLS_DIR);
    return QDir(dir).filePath(QStringLiteral("orvex-devicesim"));
}

// Starts the simulator; returns its HTTP port, 0 on failure.
quint16 startSimulator(QProcess &process, const QHostAddress &first, int count)
{
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(toolPath(), {QStringLiteral("--address"), first.toString(), QStringLiteral("--http-port"),
                               QStringLiteral("0"), QStringLiteral("--count"), QString::number(count),
                               QStringLiteral("--watch-stdin")});
    if (!process.waitForStarted(10000))
        return 0;
    static const QRegularExpression ready(QStringLiteral("^READY http=(\\d+)"));
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30000) {
        if (!process.canReadLine() && !process.waitForReadyRead(1000))
            continue;
        const QRegularExpressionMatch m = ready.match(QString::fromUtf8(process.readLine()));
        if (m.hasMatch())
            return quint16(m.captured(1).toUInt());
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 256;
    const int windowSec = argc > 2 ? std::max(10, atoi(argv[2])) : 60;

    QTemporaryDir programDir;
    if (!programDir.isValid() || !QDir::setCurrent(programDir.path()))
        return 1;
    ClientDb::open();

    // 127.x.0.1 and on: far from the 127.0.0.x addresses the tests pick.
    const QHostAddress first(QStringLiteral("127.%1.0.1").arg(QRandomGenerator::global()->bounded(100, 250)));
    QProcess simulator;
    const quint16 port = startSimulator(simulator, first, count);
    if (!port) {
        std::fprintf(stderr, "bench_polling: the simulator did not start (%s)\n", qPrintable(toolPath()));
        return 1;
    }

    int group = -1;
    ClientDb::insertGroup(QStringLiteral("Default"), &group);
    for (int i = 0; i < count; ++i) {
        DeviceInfo info;
        info.serialNumber = QStringLiteral("BENCH%1").arg(i, 4, 10, QLatin1Char('0'));
        info.deviceName = info.serialNumber;
        info.ip = QHostAddress(first.toIPv4Address() + quint32(i)).toString();
        info.port = port;
        info.userName = QStringLiteral("admin");
        info.passWord = QStringLiteral("admin123");
        info.protocolType = QStringLiteral("R6H");
        ClientDb::insertDevice(group, info);
    }

    g_loginMode = LoginModeLocal;
    g_mainWindowAlive = true;
    QElapsedTimer wall;
    wall.start();
    const double cpuAtStart = bench::cpuSeconds();
    DeviceRegistry *registry = DeviceRegistry::instance();
    std::vector<std::shared_ptr<DeviceR6H>> devices;
    for (const DeviceInfo &info : registry->deviceInfoList())
        devices.push_back(std::dynamic_pointer_cast<DeviceR6H>(registry->findDevice(info.serialNumber)));

    // First round: every device logged in.
    int online = 0;
    while (online < count && wall.elapsed() < 120000) {
        QThread::msleep(20);
        online = int(std::count_if(devices.begin(), devices.end(), [](const auto &d) { return d->isOnline(); }));
    }
    const double loginRoundSec = wall.elapsed() / 1000.0;
    const double loginCpu = bench::cpuSeconds() - cpuAtStart;
    if (online < count) {
        std::fprintf(stderr, "bench_polling: only %d of %d devices came online\n", online, count);
        return 1;
    }

    // Steady polling: a poll shows as a new contact time (whole seconds, so a change is
    // seen within one sample).
    constexpr int kSampleMs = 50;
    std::vector<quint32> lastContact(devices.size());
    std::vector<qint64> lastSeenMs(devices.size(), -1);
    for (size_t i = 0; i < devices.size(); ++i)
        lastContact[i] = devices[i]->lastContactTime();
    std::vector<double> gapsMs;
    int offline = 0;
    QElapsedTimer window;
    window.start();
    const double cpuAtWindow = bench::cpuSeconds();
    while (window.elapsed() < windowSec * 1000) {
        QThread::msleep(kSampleMs);
        const qint64 now = window.elapsed();
        for (size_t i = 0; i < devices.size(); ++i) {
            const quint32 contact = devices[i]->lastContactTime();
            if (contact == lastContact[i])
                continue;
            // The answer to a poll refreshes the contact time too, which may fall into
            // the next second: that is still the same poll.
            const bool samePoll = quint32(contact - lastContact[i]) < 5;
            lastContact[i] = contact;
            if (samePoll)
                continue;
            if (lastSeenMs[i] >= 0) {
                gapsMs.push_back(double(now - lastSeenMs[i]));
            }
            lastSeenMs[i] = now;
        }
    }
    const double windowCpu = bench::cpuSeconds() - cpuAtWindow;
    const double windowWall = window.elapsed() / 1000.0;
    for (const auto &d : devices)
        offline += d->isOnline() ? 0 : 1;
    const bool everyDevicePolled =
        std::all_of(lastSeenMs.begin(), lastSeenMs.end(), [&](qint64 t) { return t >= 0; });

    DeviceRegistry::releaseInstance();
    stopSearchThread();
    simulator.closeWriteChannel();
    simulator.waitForFinished(10000);

    // The longest gap is what the period promises; the 99th percentile shows a pace that
    // slipped for many devices (a pause per device, say) before the longest one crosses.
    std::sort(gapsMs.begin(), gapsMs.end());
    const int gaps = int(gapsMs.size());
    const double longestGapMs = gapsMs.empty() ? 0 : gapsMs.back();
    const double p99GapMs = gapsMs.empty() ? 0 : gapsMs[std::min(gapsMs.size() - 1, gapsMs.size() * 99 / 100)];
    double gapSumMs = 0;
    for (double g : gapsMs)
        gapSumMs += g;
    const double cpuPercent = 100.0 * windowCpu / windowWall;
    // A device is due again 10 whole seconds after its last poll; the pollers look every
    // 100 ms, and a change is seen within one sample.
    const double allowedGapMs = 10000 + 100 + kSampleMs;
    const bool inPeriod = everyDevicePolled && offline == 0 && longestGapMs <= allowedGapMs;
    std::printf("devices:                %d (one simulator, %s and on, port %u)\n", count,
                qPrintable(first.toString()), port);
    std::printf("first round (log-in):   %.2f s for all devices, client CPU %.2f s\n", loginRoundSec, loginCpu);
    std::printf("steady window:          %.0f s, %d polls, %d devices offline\n", windowWall, gaps, offline);
    std::printf("between two polls:      mean %.2f s, 99th percentile %.3f s\n", gaps ? gapSumMs / gaps / 1000.0 : 0.0,
                p99GapMs / 1000.0);
    std::printf("longest between polls:  %.2f s (%s), client CPU %.2f %% of one core (%s)\n",
                longestGapMs / 1000.0, inPeriod ? "every device within its period" : "MISSED the period",
                cpuPercent, cpuPercent < 5.0 ? "under 5 %" : "MISSED 5 %");
    if (inPeriod && cpuPercent < 5.0)
        std::printf("verdict: met\n");
    else
        std::printf("verdict: missed (%s%s%s)\n", inPeriod ? "" : "a device waited longer than its period",
                    !inPeriod && cpuPercent >= 5.0 ? "; " : "", cpuPercent < 5.0 ? "" : "5 % of a core or more");
    return 0;
}
