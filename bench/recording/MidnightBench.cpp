// Many recording channels crossing midnight at once, against the same streams crossing
// noon (the control): each side is a process of its own whose clock reads half a minute
// before its crossing as it begins, and runs on at the real pace. 64 channels (by
// default) of 8 Mbit/s with key frames 20 s apart, each stream's frames handed to its
// recording as the stream manager hands them and kept in the stream's live group as an
// open pane's stream keeps it, so that the live groups, the recordings' midnight groups
// and the files' fragments all hold what they hold in the client. Each side samples its
// resident memory and the bytes held of the groups' budget every 100 ms; afterwards every
// channel's files are read back for the pictures they show.
#include "MidnightBench.h"

#include "ByteBudget.h"
#include "Calvane.h"
#include "Clock.h"
#include "ClientDb.h"
#include "LiveGroup.h"
#include "R6FrameHeader.h"
#include "RecordingDrives.h"
#include "StorageCh.h"
#include "TempProgramDir.h"
#include "TinyH264.h"

#include "../../tests/recording/RecordingTestSupport.h"

#include "../ProcessMeter.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace midnightbench {

namespace {

constexpr int kPictureMs = 40;
// The clock reads this long before the crossing as a side begins, and the side runs on
// this long past it: every stream has sent more than a whole group before the crossing.
constexpr qint64 kLeadMs = 30000;
constexpr qint64 kTrailMs = 15000;
// Memory is compared over this part of the run, around the crossing.
constexpr qint64 kWindowBeforeMs = 10000;
constexpr int kSampleMs = 100;
constexpr int kFeeders = 8;
// What midnight may cost beyond the same streams at noon: the groups' whole budget, and
// a little for the moment the groups go to their files.
constexpr double kGoalMiB = 320;

int envInt(const char *name, int fallback)
{
    const int value = qEnvironmentVariableIntValue(name);
    return value > 0 ? value : fallback;
}

// The system clock, moved so that it reads a chosen moment at a chosen time from now.
class ShiftedClock : public orvex::Clock
{
public:
    explicit ShiftedClock(qint64 offsetMs) : m_offsetMs(offsetMs) {}
    QDateTime now() const override { return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch()); }
    qint64 secsSinceEpoch() const override
    {
        const qint64 ms = msecsSinceEpoch();
        return ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    }
    qint64 msecsSinceEpoch() const override { return QDateTime::currentMSecsSinceEpoch() + m_offsetMs; }
    qint64 steadyMs() const override { return m_system.steadyMs(); }
    bool sleepMs(qint64 ms, const std::atomic<bool> *cancel) override { return m_system.sleepMs(ms, cancel); }

private:
    const qint64 m_offsetMs;
    orvex::SystemClock m_system;
};

const QString kSerial = QStringLiteral("MIDNIGHTNVR");

// The live stream of each channel as the stream manager holds it for an open pane: its
// latest group kept, and what its recording was handed.
struct Channel
{
    std::unique_ptr<LiveGroup> live;
    std::atomic<qint64> delivered{0};
    int sent = 0;   // pictures, by its feeder
};

std::vector<std::unique_ptr<Channel>> g_channels;

// A camera's picture of `payload` bytes: its key frame's parameter sets and a slice, or a
// slice that repeats the picture before, filled up to the size with filler data.
QByteArray picturePayload(bool key, int number, int payload)
{
    QList<QByteArray> units = key ? TinyH264::keyFrame(1920, 1080, 1)
                                  : QList<QByteArray>{TinyH264::repeatSlice(1920, 1080, number)};
    QByteArray coded = TinyH264::annexB(units);
    const int fill = std::max(16, payload - coded.size() - 6);
    QByteArray filler(fill + 2, char(0xFF));
    filler[0] = char(12);             // filler data
    filler[filler.size() - 1] = char(0x80);
    units.append(filler);
    return TinyH264::annexB(units);
}

QByteArray frameOf(const QByteArray &payload, bool key, quint32 number, qint64 ms)
{
    R6FrameHeader header{};
    header.uiStartId = kR6FrameStartId;
    header.uiFrameType = key ? R6_FRAME_VIDEO_KEY : R6_FRAME_VIDEO;
    header.uiFrameId = number;
    header.uiTimeSec = quint32(ms / 1000);
    header.uiTimeUsec = quint32(ms % 1000) * 1000;
    header.uiDataLen = quint32(payload.size());
    header.usWidth = 1920;
    header.usHeight = 1080;
    header.ucCodec = R6_CODEC_H264;
    QByteArray frame(kR6FrameHeaderSize + payload.size(), Qt::Uninitialized);
    std::memcpy(frame.data(), &header, sizeof header);
    std::memcpy(frame.data() + kR6FrameHeaderSize, payload.constData(), size_t(payload.size()));
    return frame;
}

// The pictures a recording shows (those kept only for later ones to refer to left out).
int shownPictures(const QString &path)
{
    AVFormatContext *in = nullptr;
    if (avformat_open_input(&in, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return -1;
    int video = -1;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        if (in->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            video = int(i);
    }
    int shown = video >= 0 ? 0 : -1;
    AVPacket *packet = av_packet_alloc();
    while (video >= 0 && av_read_frame(in, packet) >= 0) {
        if (packet->stream_index == video && !(packet->flags & AV_PKT_FLAG_DISCARD))
            ++shown;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&in);
    return shown;
}

struct Sample
{
    qint64 atMs;   // from the crossing
    double rssMiB;
    double heldMiB;
};

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// key=value of a child's result line.
double field(const QString &line, const QString &key)
{
    for (const QString &part : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (part.startsWith(key + QLatin1Char('=')))
            return part.mid(key.size() + 1).toDouble();
    }
    return -1;
}

} // namespace

int child(int argc, char *argv[])
{
    if (argc < 4)
        return 2;
    const bool midnight = QString::fromLocal8Bit(argv[2]) == QLatin1String("midnight");
    const QString folder = QString::fromLocal8Bit(argv[3]);
    const int channels = envInt("BENCH_MIDNIGHT_CHANNELS", 64);
    const int kbits = envInt("BENCH_MIDNIGHT_KBITS", 8000);
    const int groupSeconds = envInt("BENCH_MIDNIGHT_GROUP_SECONDS", 20);
    const int payload = kbits * 1000 / 8 * kPictureMs / 1000;
    const int keyEvery = groupSeconds * 1000 / kPictureMs;

    const QDateTime crossing = midnight ? QDate(2024, 3, 5).startOfDay() : QDateTime(QDate(2024, 3, 4), QTime(12, 0));
    const qint64 crossingMs = crossing.toMSecsSinceEpoch();
    ShiftedClock clock(crossingMs - kLeadMs - QDateTime::currentMSecsSinceEpoch());
    orvex::Clock::setInstance(&clock);
    // Each file's stream dump is FFmpeg's information, not the benchmark's.
    av_log_set_level(AV_LOG_ERROR);

    TempProgramDir program;
    ClientDb::open();
    Calvane_init();
    const QString root = folder + QLatin1Char('/');
    RecordingDrives::choose({root});
    RecTest::Sources sources;
    RecTest::addDevice(kSerial, QStringLiteral("10.9.0.1"), 2);

    for (int c = 0; c < channels; ++c) {
        g_channels.push_back(std::make_unique<Channel>());
        g_channels.back()->live = std::make_unique<LiveGroup>();
    }
    std::vector<std::shared_ptr<StorageCh>> recordings;
    StrategyInfo info;
    info.saveAudio = false;
    for (int c = 1; c <= channels; ++c) {
        auto ch = std::make_shared<StorageCh>(kSerial, c);
        ch->setStrategyInfo(info);
        ch->setRootPath(root);
        if (!ch->start()) {
            std::fprintf(stderr, "midnight child: channel %d did not start\n", c);
            return 1;
        }
        recordings.push_back(ch);
    }

    // The pictures of every stream: the same bytes, the header stamped for each.
    const QByteArray keyPayload = picturePayload(true, 0, payload);
    std::vector<QByteArray> deltaPayloads;
    for (int n = 1; n < 16; ++n)
        deltaPayloads.push_back(picturePayload(false, n, payload));

    std::atomic<bool> feeding{true};
    const qint64 startOwnMs = clock.msecsSinceEpoch();
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> feeders;
    for (int f = 0; f < kFeeders; ++f) {
        feeders.emplace_back([&, f] {
            for (qint64 i = 0; feeding.load(); ++i) {
                std::this_thread::sleep_until(started + std::chrono::milliseconds(i * kPictureMs));
                const qint64 ownMs = startOwnMs + i * kPictureMs;
                for (int c = f; c < channels; c += kFeeders) {
                    Channel &channel = *g_channels[size_t(c)];
                    // Every stream begins at a key frame; then each keeps a pace of its own.
                    const qint64 phase = qint64(c) * keyEvery / channels;
                    const bool key = i == 0 || (i + phase) % keyEvery == 0;
                    const qint64 sinceKey = (i + phase) % keyEvery;
                    const QByteArray &bytes = key ? keyPayload : deltaPayloads[size_t(sinceKey % 15)];
                    const auto frame = std::make_shared<const QByteArray>(frameOf(bytes, key, quint32(i + 1), ownMs));
                    const qint64 steady = orvex::Clock::instance().steadyMs();
                    channel.live->expire(steady);
                    channel.live->take(frame, steady);
                    if (RecTest::deliver(kSerial, c + 1, *frame)) {
                        ++channel.delivered;
                        ++channel.sent;
                    }
                }
            }
        });
    }

    std::vector<Sample> samples;
    bool told = !midnight;
    ByteBudget &budget = ByteBudget::heldGroups();
    for (;;) {
        const qint64 atMs = clock.msecsSinceEpoch() - crossingMs;
        // The schedule finds the date changed within half a second.
        if (!told && atMs >= 300) {
            for (const auto &ch : recordings)
                ch->dateChanged();
            told = true;
        }
        samples.push_back(Sample{atMs, bench::residentMiB(), budget.used() / 1048576.0});
        if (atMs >= kTrailMs)
            break;
        QThread::msleep(kSampleMs);
    }
    feeding.store(false);
    for (std::thread &t : feeders)
        t.join();
    // Every frame handed on is dealt with before the recordings stop (a frame its queue
    // dropped never is: a writer that stopped taking frames is waited for 5 s).
    QElapsedTimer waited;
    waited.start();
    qint64 handled = -1, movedAtMs = 0;
    for (;;) {
        qint64 now = 0;
        bool all = true;
        for (int c = 0; c < channels; ++c) {
            now += recordings[size_t(c)]->handledFrames();
            all = all && recordings[size_t(c)]->handledFrames() >= g_channels[size_t(c)]->delivered.load();
        }
        if (now != handled) {
            handled = now;
            movedAtMs = waited.elapsed();
        }
        if (all || waited.elapsed() - movedAtMs > 5000)
            break;
        QThread::msleep(20);
    }
    // A channel whose queue dropped frames (its writer held up by a machine too busy)
    // begins its next file at a key frame by rule: it counts apart.
    std::vector<bool> dropping;
    for (int c = 0; c < channels; ++c)
        dropping.push_back(recordings[size_t(c)]->handledFrames() < g_channels[size_t(c)]->delivered.load());
    for (const auto &ch : recordings)
        ch->stop();
    recordings.clear();
    for (auto &c : g_channels)
        c->live.reset();
    const double rssAfter = bench::residentMiB();

    // Every picture, once, in the files of its channel.
    long sent = 0, kept = 0;
    int channelsShort = 0, newDaysAtMidnight = 0, files = 0, channelsDropping = 0;
    const QString nextDay = crossing.date().toString(QStringLiteral("yyyyMMdd"));
    for (int c = 1; c <= channels; ++c) {
        const QString device = QStringLiteral("%1ClientStorageRecords/10.9.0.1_CH_%2").arg(root).arg(c);
        long shown = 0;
        QDirIterator it(device, {QStringLiteral("*.mp4")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const int n = shownPictures(path);
            if (n < 0) {
                std::fprintf(stderr, "midnight child: cannot read %s\n", qPrintable(path));
                return 1;
            }
            shown += n;
            ++files;
            if (midnight && path.endsWith(nextDay + QStringLiteral("/000000.mp4")))
                ++newDaysAtMidnight;
        }
        if (dropping[size_t(c - 1)]) {
            ++channelsDropping;
            continue;
        }
        sent += g_channels[size_t(c - 1)]->sent;
        kept += shown;
        channelsShort += shown != g_channels[size_t(c - 1)]->sent ? 1 : 0;
    }

    std::vector<double> rss;
    double peak = 0, heldPeak = 0, before = -1, after = -1;
    for (const Sample &s : samples) {
        if (s.atMs < -kWindowBeforeMs)
            continue;
        rss.push_back(s.rssMiB);
        peak = std::max(peak, s.rssMiB);
        heldPeak = std::max(heldPeak, s.heldMiB);
        if (s.atMs <= -1000)
            before = s.rssMiB;
        if (after < 0 && s.atMs >= 1000)
            after = s.rssMiB;
    }
    const double late = samples.empty() ? -1 : samples.back().rssMiB;
    std::printf("result peak=%.1f median=%.1f before=%.1f after=%.1f late=%.1f end=%.1f held=%.1f sent=%ld kept=%ld short=%d "
                "files=%d newdays=%d dropping=%d\n",
                peak, median(rss), before, after, late, rssAfter, heldPeak, sent, kept, channelsShort, files,
                newDaysAtMidnight, channelsDropping);
    std::fflush(stdout);
    Calvane_uninit();
    ClientDb::close();
    orvex::Clock::setInstance(nullptr);
    // The recordings' threads are gone; what the static tables hold goes with the process.
    std::_Exit(0);
}

bool run(const QString &program, bool *met, QString *why)
{
    *met = false;
    const int channels = envInt("BENCH_MIDNIGHT_CHANNELS", 64);
    const int kbits = envInt("BENCH_MIDNIGHT_KBITS", 8000);
    const int groupSeconds = envInt("BENCH_MIDNIGHT_GROUP_SECONDS", 20);
    // The files go to memory where there is room for them: 64 channels write 64 MB a second,
    // which the benchmark measures nothing of on a disk but its load on everyone else.
    QString base = qEnvironmentVariable("BENCH_MIDNIGHT_FOLDER");
    if (base.isEmpty()) {
        const QStorageInfo shm(QStringLiteral("/dev/shm"));
        base = shm.isValid() && shm.bytesAvailable() > (qint64(8) << 30) ? QStringLiteral("/dev/shm") : QDir::tempPath();
    }
    std::printf("\nmidnight: %d channels of %d kbit/s, key frames %d s apart, crossing midnight against the same "
                "streams crossing noon, each side a process of its own; files in %s\n",
                channels, kbits, groupSeconds, qPrintable(base));
    struct Side
    {
        const char *arenas;   // MALLOC_ARENA_MAX, or null for the allocator's default
        const char *when;
        QString result;
        int dropLines = 0;   // log lines of midnight groups dropped for the budget
    };
    std::vector<Side> sides{{nullptr, "noon", {}}, {nullptr, "midnight", {}}, {"1", "noon", {}}, {"1", "midnight", {}}};
    for (Side &side : sides) {
        QTemporaryDir folder(base + QStringLiteral("/orvex-bench-midnight-XXXXXX"));
        if (!folder.isValid())
            return false;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (side.arenas)
            env.insert(QStringLiteral("MALLOC_ARENA_MAX"), QString::fromLatin1(side.arenas));
        p.setProcessEnvironment(env);
        p.start(program, {QStringLiteral("--midnight-child"), QString::fromLatin1(side.when), folder.path()});
        if (!p.waitForFinished(int(kLeadMs + kTrailMs) + 240000) || p.exitCode() != 0) {
            std::fprintf(stderr, "bench_recording: the %s side did not finish\n", side.when);
            return false;
        }
        const QStringList lines = QString::fromLocal8Bit(p.readAllStandardOutput()).split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            if (line.startsWith(QLatin1String("result ")))
                side.result = line;
        }
        // The engine's log: a line for each channel whose midnight group found no room, which
        // is counted; anything else is the side's own trouble, and shown.
        for (const QString &line : QString::fromLocal8Bit(p.readAllStandardError()).split(QLatin1Char('\n'))) {
            if (line.contains(QLatin1String("group to begin the new day with was dropped")))
                ++side.dropLines;
            else if (!line.trimmed().isEmpty())
                std::fprintf(stderr, "%s\n", qPrintable(line));
        }
        if (side.result.isEmpty())
            return false;
        std::printf("  %-8s %-12s resident %.1f MiB peak, %.1f median (1 s before: %.1f, 1 s after: %.1f, %lld s "
                    "after: %.1f, stopped: %.1f); groups' budget %.1f MiB at most; pictures kept %.0f of %.0f (%.0f channels short; %.0f left "
                    "out, their queues dropped frames), %.0f files%s\n",
                    side.when, side.arenas ? "one arena" : "arenas as is", field(side.result, "peak"),
                    field(side.result, "median"), field(side.result, "before"), field(side.result, "after"),
                    static_cast<long long>(kTrailMs / 1000), field(side.result, "late"), field(side.result, "end"), field(side.result, "held"), field(side.result, "kept"),
                    field(side.result, "sent"), field(side.result, "short"), field(side.result, "dropping"),
                    field(side.result, "files"),
                    qPrintable(std::strcmp(side.when, "midnight") == 0
                                   ? QStringLiteral(", %1 new days begun at midnight, %2 logged as begun late for the "
                                                    "budget")
                                         .arg(field(side.result, "newdays"))
                                         .arg(side.dropLines)
                                   : QString()));
    }
    QStringList missed;
    for (size_t i = 0; i + 1 < sides.size(); i += 2) {
        const double noon = field(sides[i].result, "peak");
        const double night = field(sides[i + 1].result, "peak");
        const char *arenas = sides[i].arenas ? "one arena" : "arenas as is";
        std::printf("  %s: midnight's peak %.1f MiB over noon's (goal <= %.0f)\n", arenas, night - noon, kGoalMiB);
        if (night - noon > kGoalMiB)
            missed << QStringLiteral("midnight %1 MiB over noon, %2").arg(night - noon, 0, 'f', 1).arg(QLatin1String(arenas));
        for (size_t k = i; k <= i + 1; ++k) {
            if (field(sides[k].result, "kept") != field(sides[k].result, "sent"))
                missed << QStringLiteral("%1 pictures of %2 kept at %3, %4")
                              .arg(field(sides[k].result, "kept"))
                              .arg(field(sides[k].result, "sent"))
                              .arg(QLatin1String(sides[k].when))
                              .arg(QLatin1String(arenas));
            if (field(sides[k].result, "sent") <= 0)
                return false;
        }
    }
    *met = missed.isEmpty();
    *why = missed.join(QStringLiteral("; "));
    return true;
}

} // namespace midnightbench
