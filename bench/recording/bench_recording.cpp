// 16 main streams (H.264 1920x1080, 25 pictures a second, G.711 audio) of one simulated
// recorder recorded by the recording engine into MP4 files, as a running strategy does,
// against 16 ffmpeg processes copying the same streams into MP4 files
// (ffmpeg -rtsp_transport tcp -i <url> -c copy, into QuickTime files, since the MP4 muxer
// of this FFmpeg refuses G.711 audio) at the same time, through the same window. Reports the CPU each
// side spends per channel and the engine's resident memory over the run, and at the same
// point (halfway) of two consecutive files, which shows whether memory stays flat from
// one file to the next.
//
// The engine records only to a drive: the benchmark's folder stands for the home folder
// (through the drive source), which is one. Only pictures written count: every picture
// of the simulated recorder carries the time it was sent, and each side's files are read
// back for the pictures sent during its measured window. A run in which the engine wrote
// fewer of them than the reference did measured nothing and fails.
//
// Then the engine's memory as its channels cross midnight, against the same streams
// crossing noon (MidnightBench).
//
//   bench_recording         BENCH_RECORDING_SECONDS: measured seconds (default 60)
//                           BENCH_RECORDING_CHANNELS: streams (default 16)
//                           BENCH_RECORDING_FILE_SECONDS: file length (default 20)
//                           BENCH_MIDNIGHT_CHANNELS, _KBITS, _GROUP_SECONDS, _FOLDER:
//                           the midnight part's streams (64 of 8000 kbit/s, 20-s groups)
//   bench_recording --midnight                   the midnight part alone
//   bench_recording --midnight-child noon|midnight <folder>   one side of it
#include "Calvane.h"
#include "ClientDb.h"
#include "DeviceR6H.h"
#include "DeviceSim.h"
#include "DriveSource.h"
#include "Globals.h"
#include "RecordingSources.h"
#include "RtspClient.h"
#include "SendTimeSei.h"
#include "StorageManage.h"
#include "StreamManager.h"
#include "TempProgramDir.h"

#include "../ProcessMeter.h"
#include "MidnightBench.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

constexpr int kWarmupMs = 5000;
// Each side records this long past its window, so that the pictures sent at the
// window's end are in its files when they are counted.
constexpr int kTailMs = 1500;
// The engine must write at least this share of the pictures the reference wrote, and
// each reference this share of the pictures sent in the window (as many as either side
// wrote of its channel: the recorder's pace is that of a machine under load too).
constexpr double kPictureShare = 0.99;
// How long the references may take after the warm-up to begin writing their files.
constexpr int kReferenceStartMs = 30000;

std::shared_ptr<DeviceR6H> g_device;

std::shared_ptr<DeviceBase> findDevice(const QString &serial)
{
    return g_device && g_device->serialNumber() == serial ? g_device : nullptr;
}

// The benchmark's folder as the home folder, which the engine takes for a drive, with
// ample room: the benchmark measures recording, not the clean-up.
class BenchDrive : public SystemDriveSource
{
public:
    explicit BenchDrive(QString home) : m_home(std::move(home)) {}
    qint64 bytesAvailable(const QString &) const override { return 100LL << 30; }
    QString homePath() const override { return m_home; }

private:
    QString m_home;
};

qint64 wallUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// The recordings below folder whose names end in suffix: their bytes and number.
qint64 bytesBelow(const QString &folder, const QString &suffix, int *files)
{
    qint64 total = 0;
    QDirIterator it(folder, {QLatin1Char('*') + suffix}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        total += QFileInfo(it.next()).size();
        ++*files;
    }
    return total;
}

// The pictures of a recording sent within [fromUs, toUs] by the simulated recorder, by
// the send time each one carries; -1 when the file cannot be read.
int picturesSentWithin(const QString &path, qint64 fromUs, qint64 toUs)
{
    AVFormatContext *in = nullptr;
    if (avformat_open_input(&in, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return -1;
    const int video = avformat_find_stream_info(in, nullptr) >= 0
                          ? av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
    int count = video >= 0 ? 0 : -1;
    AVPacket *packet = av_packet_alloc();
    while (video >= 0 && av_read_frame(in, packet) >= 0) {
        if (packet->stream_index == video) {
            const int64_t sent = SendTimeSei::find(packet->data, size_t(packet->size));
            if (sent >= fromUs && sent <= toUs)
                ++count;
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&in);
    return count;
}

// The pictures each channel's recordings below folder hold of those sent within the
// window, the channel told by channelOf(file path); false when a file cannot be read.
bool picturesByChannel(const QString &folder, const QString &suffix, qint64 fromUs, qint64 toUs,
                       const std::function<int(const QString &)> &channelOf, QHash<int, int> *pictures)
{
    QDirIterator it(folder, {QLatin1Char('*') + suffix}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const int count = picturesSentWithin(path, fromUs, toUs);
        if (count < 0) {
            std::fprintf(stderr, "bench_recording: cannot read %s\n", qPrintable(path));
            return false;
        }
        (*pictures)[channelOf(path)] += count;
    }
    return true;
}

// Waits until every reference below folder ("ch<n>.mov") writes pictures: its file grew
// past the first size it was seen with (the container's header); false when some did
// not within kReferenceStartMs. A reference that began late would count a window it
// only partly recorded.
bool referencesWrite(const QString &folder, int channels)
{
    QHash<int, qint64> firstSize;
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        int writing = 0;
        for (int ch = 1; ch <= channels; ++ch) {
            const qint64 size = QFileInfo(QStringLiteral("%1/ch%2.mov").arg(folder).arg(ch)).size();
            if (size <= 0)
                continue;
            if (!firstSize.contains(ch))
                firstSize.insert(ch, size);
            else if (size > firstSize.value(ch))
                ++writing;
        }
        if (writing == channels)
            return true;
        if (waited.elapsed() > kReferenceStartMs) {
            std::fprintf(stderr, "bench_recording: only %d of %d references write after %d s\n", writing, channels,
                         kReferenceStartMs / 1000);
            return false;
        }
        QThread::msleep(100);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--midnight-child") == 0)
        return midnightbench::child(argc, argv);
    QCoreApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--midnight") == 0) {
        bool met = false;
        QString why;
        if (!midnightbench::run(QCoreApplication::applicationFilePath(), &met, &why)) {
            std::printf("verdict: missed (the midnight part could not measure)\n");
            return 1;
        }
        std::printf("verdict: %s\n", met ? "met" : qPrintable(QStringLiteral("missed (%1)").arg(why)));
        return 0;
    }
    const int channels = qEnvironmentVariableIntValue("BENCH_RECORDING_CHANNELS") > 0
                             ? qEnvironmentVariableIntValue("BENCH_RECORDING_CHANNELS") : 16;
    const int seconds = std::max(5, qEnvironmentVariableIntValue("BENCH_RECORDING_SECONDS") > 0
                                        ? qEnvironmentVariableIntValue("BENCH_RECORDING_SECONDS") : 60);
    const int fileSeconds = qEnvironmentVariableIntValue("BENCH_RECORDING_FILE_SECONDS") > 0
                                ? qEnvironmentVariableIntValue("BENCH_RECORDING_FILE_SECONDS") : 20;

    // A recorder whose main streams are all 1080p H.264.
    QTemporaryDir work;
    QFile base(QStringLiteral(ORVEX_SOURCE_DIR "/tools/devicesim/profiles/nvr.json"));
    if (!work.isValid() || !base.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "bench_recording: no recorder profile\n");
        return 1;
    }
    QJsonObject profile = QJsonDocument::fromJson(base.readAll()).object();
    QJsonArray fullHd;
    for (int ch = 1; ch <= channels; ++ch)
        fullHd.append(ch);
    profile.insert(QStringLiteral("media"), QJsonObject{{QStringLiteral("fullHdChannels"), fullHd},
                                                        {QStringLiteral("h265Channels"), QJsonArray()}});
    QFile profileFile(work.filePath(QStringLiteral("nvr1080.json")));
    profileFile.open(QIODevice::WriteOnly);
    profileFile.write(QJsonDocument(profile).toJson());
    profileFile.close();

    DeviceSim::Options options;
    options.profile = profileFile.fileName();
    options.rtspPort = 0;
    DeviceSim sim(options);
    if (!sim.start()) {
        std::fprintf(stderr, "bench_recording: the simulated recorder did not start\n");
        return 1;
    }
    QJsonObject login = sim.store(QStringLiteral("frmUserLogin"));
    login.insert(QStringLiteral("ChanNum"), channels);
    if (!sim.setStore(QStringLiteral("frmUserLogin"), login)) {
        std::fprintf(stderr, "bench_recording: cannot make the recorder one of %d channels\n", channels);
        return 1;
    }
    std::printf("%d main streams (1920x1080 H.264, 25 pictures/s, G.711) of one simulated recorder, %d s measured, both sides at once\n",
                channels, seconds);

    // Both sides record at once, from the same recorder, through the same window: a
    // machine whose load changes during the run changes it for both alike. (Run one after
    // the other, the ratio swung from 0.63 to 1.17 between runs of the same build.)
    const QString ourFolder = work.filePath(QStringLiteral("ours"));
    const QString ourRoot = ourFolder + QLatin1Char('/');
    const QString refRoot = work.filePath(QStringLiteral("reference"));
    QDir().mkpath(ourFolder);
    QDir().mkpath(refRoot);
    int ourFiles = 0;
    qint64 ourBytes = 0;
    double ourCpu = 0, refCpu0 = -1, refCpu = -1, wall = 0, rssStart = 0, rssEnd = 0, rssPeak = 0;
    qint64 fromUs = 0, toUs = 0;
    // Resident memory halfway through the second and the third file of the channels.
    double rssMidFile[4] = {-1, -1, -1, -1};
    std::vector<std::unique_ptr<QProcess>> references;
    auto referenceCpu = [&] {
        double total = 0;
        for (const auto &p : references) {
            const double cpu = bench::processCpuSeconds(p->processId());
            if (cpu < 0)
                return -1.0;
            total += cpu;
        }
        return total;
    };
    {
        // ---- ours: the engine running a strategy over every channel ----
        TempProgramDir program;
        ClientDb::open();
        g_loginMode = LoginModeLocal;
        Mavo_RTSPClient_Init(1);
        Calvane_init();
        BenchDrive drives(ourFolder);
        DriveSource::setInstance(&drives);
        // Every way out of this block, an early one on an error included, takes the engine
        // down before the drive source and the recorder its schedule ticks against go.
        auto engineGoes = qScopeGuard([] {
            StorageManage::destroyInstance();
            DriveSource::setInstance(nullptr);
        });
        LoginParam param;
        param.ip = sim.address();
        param.port = sim.httpPort();
        param.userName = QStringLiteral("admin");
        param.passWord = QStringLiteral("admin123");
        g_device = DeviceR6H::login(param);
        if (!g_device) {
            std::fprintf(stderr, "bench_recording: login failed\n");
            return 1;
        }
        RecordingSources::setDeviceLookup(&findDevice);
        StreamManager::setDeviceLookup(&findDevice);
        StreamManager::init();

        StrategyInfo info;
        info.name = QStringLiteral("Bench");
        info.DiskPartition = ourRoot;
        info.startRun = true;
        info.fileDuration = fileSeconds;
        StrategyPlan plan;
        for (auto &day : plan.days)
            day[0] = PlanSegment{0, 86400};
        ClientDb::insertStrategy(info);
        ClientDb::insertRecordPlan(info.name, planToJson(plan));
        for (int ch = 1; ch <= channels; ++ch)
            ClientDb::insertStrategyChannel(info.name, g_device->serialNumber(), ch);

        StorageManage *engine = StorageManage::instance();
        engine->start();

        // ---- the reference: one ffmpeg per stream copying it into a file ----
        for (int ch = 1; ch <= channels; ++ch) {
            auto p = std::make_unique<QProcess>();
            p->setProcessChannelMode(QProcess::MergedChannels);
            p->setStandardOutputFile(QProcess::nullDevice());
            const QString url = QStringLiteral("rtsp://admin:admin123@%1:%2/live/ch%3/0").arg(sim.address()).arg(sim.rtspPort()).arg(ch);
            p->start(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                                QStringLiteral("-rtsp_transport"), QStringLiteral("tcp"), QStringLiteral("-i"), url,
                                                QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-y"),
                                                QStringLiteral("%1/ch%2.mov").arg(refRoot).arg(ch)});
            if (!p->waitForStarted(5000)) {
                std::fprintf(stderr, "bench_recording: ffmpeg did not start\n");
                return 1;
            }
            references.push_back(std::move(p));
        }

        QThread::msleep(kWarmupMs);
        // The window opens once every reference writes: one that began late would be
        // measured over a window it only partly recorded.
        if (!referencesWrite(refRoot, channels)) {
            std::printf("verdict: missed (a reference did not begin to write)\n");
            return 1;
        }
        int recording = 0;
        for (int ch = 1; ch <= channels; ++ch)
            recording += engine->isChannelRecording(g_device->serialNumber(), ch) ? 1 : 0;
        if (recording != channels) {
            std::fprintf(stderr, "bench_recording: only %d of %d channels record\n", recording, channels);
            return 1;
        }
        rssStart = bench::residentMiB();
        rssPeak = rssStart;
        const double cpu0 = bench::cpuSeconds();
        refCpu0 = referenceCpu();
        fromUs = wallUs();
        QElapsedTimer timer;
        timer.start();
        qint64 fileBeganMs[4] = {-1, -1, -1, -1};
        while (timer.elapsed() < seconds * 1000LL) {
            QThread::msleep(500);
            const double rss = bench::residentMiB();
            rssPeak = std::max(rssPeak, rss);
            // The n-th file of every channel has begun once there are n files a channel.
            int files = 0;
            bytesBelow(ourRoot, QStringLiteral(".mp4"), &files);
            const int round = files / channels;
            if (round >= 2 && round <= 3 && fileBeganMs[round] < 0)
                fileBeganMs[round] = timer.elapsed();
            for (int n = 2; n <= 3; ++n) {
                if (fileBeganMs[n] >= 0 && rssMidFile[n] < 0 && timer.elapsed() >= fileBeganMs[n] + fileSeconds * 500LL)
                    rssMidFile[n] = rss;
            }
        }
        ourCpu = bench::cpuSeconds() - cpu0;
        const double refCpu1 = referenceCpu();
        refCpu = refCpu0 < 0 || refCpu1 < 0 ? -1 : refCpu1 - refCpu0;
        wall = timer.elapsed() / 1000.0;
        toUs = wallUs();
        rssEnd = bench::residentMiB();
        QThread::msleep(kTailMs);
        for (const auto &p : references)
            p->terminate(); // SIGTERM: ffmpeg finishes its file
        StorageManage::destroyInstance();
        for (const auto &p : references) {
            if (!p->waitForFinished(10000)) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
        StreamManager::uninit();
        StreamManager::setDeviceLookup(nullptr);
        RecordingSources::setDeviceLookup(nullptr);
        DriveSource::setInstance(nullptr);
        g_device.reset();
        ClientDb::close();
        ourBytes = bytesBelow(ourRoot, QStringLiteral(".mp4"), &ourFiles);
    }
    int refFiles = 0;
    const qint64 refBytes = bytesBelow(refRoot, QStringLiteral(".mov"), &refFiles);

    if (refCpu0 < 0 || refCpu < 0 || refFiles != channels || ourFiles < channels || refBytes <= 0 || ourBytes <= 0) {
        std::fprintf(stderr, "bench_recording: the two sides did not record the same streams (ours %d files, reference %d)\n",
                     ourFiles, refFiles);
        std::printf("verdict: missed (the two sides did not record the same streams)\n");
        return 1;
    }

    // The pictures each side wrote of those sent in its window: the engine's files lie
    // in a device folder per channel ("..._CH_<n>/<day>/<file>"), the reference's are
    // "ch<n>.mov".
    QHash<int, int> ourPictures, refPictures;
    const auto ourChannel = [](const QString &path) {
        const QString deviceFolder = QFileInfo(QFileInfo(path).path()).path();
        return deviceFolder.mid(deviceFolder.lastIndexOf(QLatin1String("_CH_")) + 4).toInt();
    };
    const auto refChannel = [](const QString &path) { return QFileInfo(path).completeBaseName().mid(2).toInt(); };
    if (!picturesByChannel(ourRoot, QStringLiteral(".mp4"), fromUs, toUs, ourChannel, &ourPictures)
        || !picturesByChannel(refRoot, QStringLiteral(".mov"), fromUs, toUs, refChannel, &refPictures)) {
        std::printf("verdict: missed (a recording could not be read back)\n");
        return 1;
    }
    // Pictures a second of window, the reference's over every channel and the engine's
    // worst channel's.
    qint64 refTotal = 0;
    for (int ch = 1; ch <= channels; ++ch)
        refTotal += refPictures.value(ch);
    qint64 ourTotal = 0;
    int worstChannel = 1;
    for (int ch = 1; ch <= channels; ++ch) {
        ourTotal += ourPictures.value(ch);
        if (ourPictures.value(ch) < ourPictures.value(worstChannel))
            worstChannel = ch;
    }
    const double ourWindow = (toUs - fromUs) / 1e6;
    const double refWindow = ourWindow;
    const double refRate = refTotal / refWindow / channels;
    const double ourWorstRate = ourPictures.value(worstChannel) / ourWindow;
    // The reference too must have written what was sent in the window, on every channel:
    // its CPU figure covers that work and no less.
    int refWorstChannel = 1;
    double refWorstShare = 2;
    for (int ch = 1; ch <= channels; ++ch) {
        const int sent = std::max(ourPictures.value(ch), refPictures.value(ch));
        const double share = sent > 0 ? double(refPictures.value(ch)) / sent : 0;
        if (share < refWorstShare) {
            refWorstShare = share;
            refWorstChannel = ch;
        }
    }
    const int refWorstSent = std::max(ourPictures.value(refWorstChannel), refPictures.value(refWorstChannel));
    std::printf("pictures sent in the window and written: ours %lld in %.2f s (%.2f a second per channel, the "
                "fewest %.2f on channel %d), reference %lld in %.2f s (%.2f a second per channel)\n",
                static_cast<long long>(ourTotal), ourWindow, ourTotal / ourWindow / channels, ourWorstRate,
                worstChannel, static_cast<long long>(refTotal), refWindow, refRate);
    std::printf("the reference's fewest of the pictures sent: %d of %d on channel %d\n",
                refPictures.value(refWorstChannel), refWorstSent, refWorstChannel);
    if (refWorstShare < kPictureShare) {
        std::fprintf(stderr, "bench_recording: a reference did not write the pictures sent in the window\n");
        std::printf("verdict: missed (reference channel %d wrote %d of the %d pictures sent in the window)\n",
                    refWorstChannel, refPictures.value(refWorstChannel), refWorstSent);
        return 1;
    }
    if (refRate <= 0 || ourWorstRate < kPictureShare * refRate) {
        std::fprintf(stderr, "bench_recording: the engine did not write the pictures the reference wrote\n");
        std::printf("verdict: missed (channel %d written at %.2f pictures a second against the reference's %.2f)\n",
                    worstChannel, ourWorstRate, refRate);
        return 1;
    }
    const double ourPerChannel = ourCpu / wall / channels * 100.0;
    const double refPerChannel = refCpu / wall / channels * 100.0;
    // Recording copies what arrives, as `ffmpeg -c copy` does: it may cost no more.
    constexpr double kCpuGoal = 1.0;
    std::printf("ours:      %.3f %% of a core per channel (%.2f cores for %d channels), %d files, %.1f MiB/s written\n",
                ourPerChannel, ourCpu / wall, channels, ourFiles, ourBytes / 1048576.0 / (wall + (kWarmupMs + kTailMs) / 1000.0));
    std::printf("reference: %.3f %% of a core per channel (%.2f cores for %d channels), %.1f MiB/s written\n",
                refPerChannel, refCpu / wall, channels, refBytes / 1048576.0 / (wall + (kWarmupMs + kTailMs) / 1000.0));
    std::printf("engine resident memory: %.1f MiB after warm-up, %.1f MiB at the end, %.1f MiB peak\n", rssStart, rssEnd,
                rssPeak);
    std::printf("CPU ours/reference: %.2f (goal <= %.1f); resident memory growth %.1f MiB over %d s (goal: flat)\n",
                ourPerChannel / refPerChannel, kCpuGoal, rssEnd - rssStart, seconds);
    if (rssMidFile[2] >= 0 && rssMidFile[3] >= 0) {
        std::printf("engine resident memory halfway through file 2: %.1f MiB, file 3: %.1f MiB of %d s files "
                    "(change %.1f MiB; goal: flat across files)\n",
                    rssMidFile[2], rssMidFile[3], fileSeconds, rssMidFile[3] - rssMidFile[2]);
    } else {
        std::printf("engine resident memory across files: not measured, %d s do not hold three %d s files\n", seconds,
                    fileSeconds);
    }
    // Flat: the same point of two files apart by less than the allocator's own noise.
    constexpr double kFlatMiB = 2.0;
    const double ratio = ourPerChannel / refPerChannel;
    const bool memoryMeasured = rssMidFile[2] >= 0 && rssMidFile[3] >= 0;
    const bool flat = !memoryMeasured || rssMidFile[3] - rssMidFile[2] <= kFlatMiB;
    bool midnightMet = false;
    QString midnightMissed;
    if (!midnightbench::run(QCoreApplication::applicationFilePath(), &midnightMet, &midnightMissed)) {
        std::printf("verdict: missed (the midnight part could not measure)\n");
        return 1;
    }
    QStringList missed;
    if (ratio > kCpuGoal || !flat)
        missed << QStringLiteral("%1x%2").arg(ratio, 0, 'f', 2).arg(flat ? "" : ", memory grew from one file to the next");
    if (!midnightMet)
        missed << midnightMissed;
    if (missed.isEmpty())
        std::printf("verdict: met%s\n", memoryMeasured ? "" : " (memory across files not measured)");
    else
        std::printf("verdict: missed (%s)\n", qPrintable(missed.join(QStringLiteral("; "))));
    return 0;
}
