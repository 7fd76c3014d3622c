// 64 sub streams (640x360, 25 pictures a second, G.711 audio) of one simulated recorder
// received through the RTSP client layer, as the stream sessions use it (16 connections
// of four channels), by a consumer that counts the frames and reads the send time each
// picture carries; against gst-launch-1.0 receiving the same 64 streams (rtspsrc,
// depayloader and parser into a fake sink) in the same run. Reports the CPU each side
// spends per stream and the delay from the device's send to our callback.
//
//   bench_rtsp              BENCH_RTSP_SECONDS: measured seconds per side (default 10)
#include "DeviceSim.h"
#include "RtspClient.h"
#include "SendTimeSei.h"

#include "R6FrameHeader.h"

#include "../ProcessMeter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// One simulated recorder serves both sides in turn, first the client layer and then a GStreamer
// child process, so the two windows never overlap. Frames reach Consumer through its callback
// while main sleeps, and a flag limits counting to the measured window. The recorder's request log
// then shows whether each side played every channel; without that the figures are not compared.
// Each side gets the same warm-up before its CPU and wall time are read.
constexpr int kWarmupMs = 3000;

// Uses the wall clock because the result is subtracted from a send time carried in the stream,
// which must count microseconds from the same epoch. Durations are taken with QElapsedTimer
// instead.
qint64 wallUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// One instance is shared by all connections through the user pointer, so it has to outlive every
// open handle. The counters are atomic; the mutex guards only delaysMs.
struct Consumer
{
    std::mutex mutex;
    std::vector<double> delaysMs;
    std::atomic<long> pictures{0};
    std::atomic<long> audio{0};
    std::atomic<bool> measuring{false};

    static void onData(int, int dataType, unsigned int, char *data, int length, void *user)
    {
        auto *self = static_cast<Consumer *>(user);
        R6FrameHeader header;
        // The check fills in the header, so it must come before any header field is read. Frames
        // arriving outside the measured window are dropped here, which leaves the counters at zero
        // when measuring starts.
        if (dataType != kRtspDataFrame || !r6IsWellFormedFrame(data, length, &header) || !self->measuring)
            return;
        if (header.uiFrameType == R6_FRAME_AUDIO) {
            ++self->audio;
            return;
        }
        // Anything that is not audio counts as a picture, even without a send time, so there can
        // be fewer delays than pictures.
        ++self->pictures;
        const int64_t sent = SendTimeSei::find(reinterpret_cast<const unsigned char *>(data) + kR6FrameHeaderSize,
                                                header.uiDataLen);
        if (sent > 0) {
            // Taken before the lock, so waiting for another callback does not add to the delay. A
            // difference of 12500 us becomes 12.5 ms.
            const double delay = (wallUs() - sent) / 1000.0;
            std::lock_guard<std::mutex> lock(self->mutex);
            self->delaysMs.push_back(delay);
        }
    }
};

// Picks the nearest rank from a sorted copy, leaving the caller's order alone. With five values, p
// = 0.5 gives 0.5 * 4 + 0.5 = 2.5, so index 2; p = 0.99 gives 4.46, so index 4.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

QString url(const DeviceSim &sim, int channel)
{
    return QStringLiteral("rtsp://%1:%2/live/ch%3/1").arg(sim.address()).arg(sim.rtspPort()).arg(channel);
}

// Counts logged PLAY requests, not distinct channels, over the whole life of the recorder. The
// agent prefix is what keeps the two sides apart.
int playsBy(const DeviceSim &sim, const QString &agentPrefix)
{
    int n = 0;
    for (const QJsonValue &v : sim.rtspLog()) {
        const QJsonObject e = v.toObject();
        n += e.value("method").toString() == "PLAY" && e.value("agent").toString().startsWith(agentPrefix) ? 1 : 0;
    }
    return n;
}

} // namespace

int main(int argc, char *argv[])
{
    // The event loop is never entered: main sleeps through both windows, so nothing measured may
    // rely on events delivered to this thread.
    QCoreApplication app(argc, argv);
    // BENCH_RTSP_CHANNELS: fewer streams (a multiple of 4), to see how the figures scale.
    const int kChannels = qEnvironmentVariableIntValue("BENCH_RTSP_CHANNELS") >= 4
                              ? qEnvironmentVariableIntValue("BENCH_RTSP_CHANNELS") / 4 * 4 : 64;
    // Unset, non-numeric, zero or negative values give 10 seconds; 1 is raised to 2.
    const int seconds = std::max(2, qEnvironmentVariableIntValue("BENCH_RTSP_SECONDS") > 0
                                        ? qEnvironmentVariableIntValue("BENCH_RTSP_SECONDS") : 10);

    DeviceSim::Options options;
    options.profile = QStringLiteral("nvr");
    options.rtspPort = 0;
    DeviceSim sim(options);
    if (!sim.start()) {
        std::fprintf(stderr, "bench_rtsp: the simulated recorder did not start\n");
        return 1;
    }
    // The stored object is read, changed in one field and written back, so its other fields
    // survive. This has to happen before any channel is opened.
    QJsonObject login = sim.store(QStringLiteral("frmUserLogin"));
    login.insert(QStringLiteral("ChanNum"), kChannels);
    if (!sim.setStore(QStringLiteral("frmUserLogin"), login)) {
        std::fprintf(stderr, "bench_rtsp: cannot make the recorder one of %d channels\n", kChannels);
        return 1;
    }
    std::printf("%d sub streams (640x360, 25 pictures/s, G.711) from one simulated recorder, %d s measured per side\n",
                kChannels, seconds);

    // ---- ours: the layer, four channels to a connection ----
    Mavo_RTSPClient_Init(1);
    Consumer consumer;
    std::vector<int> handles;
    // Opens channels 1, 5, 9 and so on, each handle covering four; 64 channels make 16 handles.
    // This relies on kChannels being a multiple of 4.
    for (int first = 1; first <= kChannels; first += 4) {
        const int shared = Mavo_RTSPClient_Open_V2(url(sim, first).toUtf8().constData(), 3, kRtspModeLive,
                                                   Consumer::onData, "admin", "admin123", &consumer);
        if (shared <= 0) {
            std::fprintf(stderr, "bench_rtsp: channel %d did not open\n", first);
            return 1;
        }
        int size = 0x200000;
        Mavo_RTSPClient_Control(shared, kRtspBufferSize, kRtspTagMedia, &size, sizeof size, 0, 0);
        Mavo_RTSPClient_Control(shared, kRtspStart, kRtspTagMedia, nullptr, 0, 0, 0);
        // The opening URL already covers the first channel, so only the next three are added, each
        // as a negative number: handle 5 adds -6, -7 and -8. Results are not looked at here; a
        // channel that did not play shows up later as a low PLAY count.
        for (int ch = first + 1; ch < first + 4; ++ch) {
            int value = -ch;
            Mavo_RTSPClient_Control(shared, kRtspAddChannel, kRtspTagMedia, &value, sizeof value, 0, 0);
        }
        handles.push_back(shared);
    }
    QThread::msleep(kWarmupMs);
    consumer.measuring = true;
    const double cpu0 = bench::cpuSeconds();
    QElapsedTimer timer;
    timer.start();
    QThread::msleep(unsigned(seconds * 1000));
    const double ourCpu = bench::cpuSeconds() - cpu0;
    // Rates divide by the time that really passed, since a sleep can last longer than asked.
    const double ourWall = timer.elapsed() / 1000.0;
    // Cleared before the handles close, so frames arriving during the teardown are not counted.
    consumer.measuring = false;
    for (int h : handles)
        Mavo_RTSPClient_Close(h);
    const int ourPlays = playsBy(sim, QStringLiteral("OrvexClient"));
    std::vector<double> delays;
    {
        std::lock_guard<std::mutex> lock(consumer.mutex);
        delays = consumer.delaysMs;
    }
    const double ourPictureRate = consumer.pictures / ourWall;

    // ---- the reference: gst-launch-1.0 receiving the same streams ----
    QStringList pipeline;
    // Each channel gets its own rtspsrc with a unique name, because the video and audio branches
    // refer back to it as "s1." and so on. All channels run in one process, so one process id
    // covers the whole reference.
    for (int ch = 1; ch <= kChannels; ++ch) {
        const QString name = QStringLiteral("s%1").arg(ch);
        pipeline << QStringLiteral("rtspsrc") << QStringLiteral("location=%1").arg(url(sim, ch))
                 << QStringLiteral("user-id=admin") << QStringLiteral("user-pw=admin123")
                 << QStringLiteral("protocols=tcp") << QStringLiteral("latency=0") << QStringLiteral("name=%1").arg(name)
                 << name + QStringLiteral(".") << QStringLiteral("!") << QStringLiteral("rtph264depay")
                 << QStringLiteral("!") << QStringLiteral("h264parse") << QStringLiteral("!")
                 << QStringLiteral("fakesink") << QStringLiteral("sync=false") << name + QStringLiteral(".")
                 << QStringLiteral("!") << QStringLiteral("rtppcmudepay") << QStringLiteral("!")
                 << QStringLiteral("fakesink") << QStringLiteral("sync=false");
    }
    QProcess reference;
    reference.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    reference.setStandardOutputFile(QProcess::nullDevice());
    reference.start(QStringLiteral("gst-launch-1.0"), QStringList{QStringLiteral("-q")} + pipeline);
    if (!reference.waitForStarted(5000)) {
        std::fprintf(stderr, "bench_rtsp: gst-launch-1.0 did not start\n");
        return 1;
    }
    QElapsedTimer waiting;
    waiting.start();
    // Polls until every channel has been played or 20 seconds pass; a shortfall is caught by the
    // comparison of PLAY counts below.
    while (playsBy(sim, QStringLiteral("GStreamer")) < kChannels && waiting.elapsed() < 20000)
        QThread::msleep(200);
    const int referencePlays = playsBy(sim, QStringLiteral("GStreamer"));
    QThread::msleep(kWarmupMs);
    // Only the difference between two readings is used, which leaves start-up out. Both are taken
    // while the child still runs, and a negative first reading voids the run.
    const double refCpu0 = bench::processCpuSeconds(reference.processId());
    timer.restart();
    QThread::msleep(unsigned(seconds * 1000));
    const double refCpu = bench::processCpuSeconds(reference.processId()) - refCpu0;
    const double refWall = timer.elapsed() / 1000.0;
    reference.terminate();
    if (!reference.waitForFinished(5000)) {
        reference.kill();
        reference.waitForFinished(5000);
    }

    if (ourPlays != kChannels || referencePlays != kChannels || refCpu0 < 0) {
        std::fprintf(stderr, "bench_rtsp: the two sides did not play the same streams (ours %d, reference %d of %d)\n",
                     ourPlays, referencePlays, kChannels);
        return 1;
    }
    // Only work done counts: a client that fell behind has missed its goal, whatever
    // its CPU figure says.
    const bool keptUp = ourPictureRate >= kChannels * 25 * 0.99;

    // For example, 3.2 CPU seconds over 10 seconds is 0.32 cores, or 0.5 % of a core for each of
    // 64 streams.
    const double ourPerStream = ourCpu / ourWall / kChannels * 100.0;
    const double refPerStream = refCpu / refWall / kChannels * 100.0;
    std::printf("ours:      %.3f %% of a core per stream (%.2f cores for %d streams), %.0f pictures/s, %.0f audio blocks/s\n",
                ourPerStream, ourCpu / ourWall, kChannels, ourPictureRate, consumer.audio / ourWall);
    std::printf("reference: %.3f %% of a core per stream (%.2f cores for %d streams)\n", refPerStream,
                refCpu / refWall, kChannels);
    std::printf("delay from the device's send to our callback: median %.2f ms, 99th percentile %.2f ms (%zu pictures)\n",
                percentile(delays, 0.5), percentile(delays, 0.99), delays.size());
    const double ratio = ourPerStream / refPerStream;
    const double medianDelay = percentile(delays, 0.5);
    std::printf("CPU ours/reference: %.2f (goal <= 1.2); median delay %.2f ms (goal < 50)\n", ratio, medianDelay);
    if (!keptUp)
        std::printf("verdict: missed (fell behind: %.0f of %d pictures/s)\n", ourPictureRate, kChannels * 25);
    else if (ratio > 1.2 || medianDelay >= 50)
        std::printf("verdict: missed (%.2fx, median delay %.2f ms)\n", ratio, medianDelay);
    else
        std::printf("verdict: met\n");
    // A missed goal also ends with 0; only a run that could not be set up or compared returns 1,
    // so callers must read the verdict line.
    return 0;
}
