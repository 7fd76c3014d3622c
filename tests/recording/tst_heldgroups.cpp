// The groups of pictures the process holds for later (the live streams' latest groups,
// the recordings' midnight groups) under one process budget: many channels crossing
// midnight at once stay within it, every group kept is whole and one that does not fit is
// dropped whole, and a group handed to its file stays counted until the file wrote it; and
// what a recording does when the budget has no room for its group: at midnight the day
// before's file goes on to the next key frame, where the new day's begins; restarted
// within a group, its file begins at the next key frame; either way the log says so once.
// A group handed to its file is in the process's memory once, not twice.
#include "Calvane.h"
#include "ChannelFeed.h"
#include "ClientDb.h"
#include "DayEndGroup.h"
#include "FakeClock.h"
#include "LiveGroup.h"
#include "LogCounter.h"
#include "R6FrameHeader.h"
#include "RecordingDrives.h"
#include "StorageCh.h"
#include "TempProgramDir.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

QByteArray frameBytes(bool key, int payload, qint64 ms)
{
    R6FrameHeader header{};
    header.uiStartId = kR6FrameStartId;
    header.uiFrameType = key ? R6_FRAME_VIDEO_KEY : R6_FRAME_VIDEO;
    header.uiDataLen = uint32_t(payload);
    header.uiTimeSec = uint32_t(ms / 1000);
    header.uiTimeUsec = uint32_t(ms % 1000) * 1000;
    QByteArray bytes(kR6FrameHeaderSize + payload, '\0');
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

// What the kernel counts of the process's memory: the bytes resident now, and the most
// resident since resetPeakResident(). Read without the heap, so that reading changes
// nothing of what is read. -1 when it cannot be read.
qint64 residentBytes()
{
    char text[128] = {};
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    long size = 0;
    long resident = 0;
    if (n <= 0 || std::sscanf(text, "%ld %ld", &size, &resident) != 2)
        return -1;
    return qint64(resident) * ::sysconf(_SC_PAGESIZE);
}
qint64 peakResidentBytes()
{
    char text[4096] = {};
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    const char *line = n > 0 ? std::strstr(text, "VmHWM:") : nullptr;
    return line ? qint64(std::strtoll(line + 6, nullptr, 10)) * 1024 : -1;
}
bool resetPeakResident()
{
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    const bool reset = fd >= 0 && ::write(fd, "5", 1) == 1;
    if (fd >= 0)
        ::close(fd);
    return reset;
}

// The sanitizers the test runs under: each keeps memory of its own beside every byte.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

} // namespace

// A program folder with its database, and a drive chosen for recordings, while it lives.
struct Drive
{
    Drive()
    {
        ClientDb::open();
        RecordingDrives::choose({root});
    }
    ~Drive() { ClientDb::close(); }
    TempProgramDir program;
    QTemporaryDir dir;
    const QString root = dir.path() + "/";
};

class TestHeldGroups : public QObject
{
    Q_OBJECT

    static QString kSerial() { return QStringLiteral("NVR1"); }
    static QString dayFolder(const QDate &d)
    {
        return QStringLiteral("ClientStorageRecords/192.168.1.20_CH_2/") + d.toString("yyyyMMdd") + "/";
    }

private slots:
    // Every channel's live stream keeps its latest group and its recording keeps its group
    // from shortly before midnight, all at once, at 25 pictures a second: the process
    // holds no more than its one budget for them at any moment. Each group it keeps is
    // whole (its key frame and every picture after it); one that does not fit holds
    // nothing, and that channel's new day begins at its next key frame.
    void channelsCrossingMidnightStayWithinOneBudget_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("groupSeconds");
        QTest::addColumn<int>("kbits");         // a second of a stream
        QTest::addColumn<bool>("allKept");
        QTest::newRow("64 channels, 20-s groups at 8 Mbit/s") << 64 << 20 << 8000 << false;
        QTest::newRow("16 channels, 20-s groups at 16 Mbit/s") << 16 << 20 << 16000 << false;
        QTest::newRow("64 channels, 2-s groups at 4 Mbit/s") << 64 << 2 << 4000 << true;
    }
    void channelsCrossingMidnightStayWithinOneBudget()
    {
        QFETCH(int, channels);
        QFETCH(int, groupSeconds);
        QFETCH(int, kbits);
        QFETCH(bool, allKept);
        ByteBudget budget(ByteBudget::kHeldGroupsBytes);
        const QDate day(2024, 3, 4);
        const qint64 dayEndMs = day.addDays(1).startOfDay().toMSecsSinceEpoch();
        constexpr int kPictureMs = 40;
        const int groupPictures = groupSeconds * 1000 / kPictureMs;
        const int payload = kbits * 1000 / 8 / (1000 / kPictureMs);
        std::vector<std::unique_ptr<LiveGroup>> live;
        std::vector<std::unique_ptr<DayEndGroup>> dayEnd;
        for (int c = 0; c < channels; ++c) {
            live.push_back(std::make_unique<LiveGroup>(budget));
            dayEnd.push_back(std::make_unique<DayEndGroup>(budget));
            dayEnd.back()->beganFile(day);
        }
        // Each channel's key frames come at a moment of their own; the pictures from a
        // group and a half before midnight up to the first after it.
        const qint64 firstMs = dayEndMs - qint64(groupPictures) * kPictureMs * 3 / 2;
        const int pictures = int((dayEndMs - firstMs) / kPictureMs);
        qint64 peak = 0;
        std::vector<int> sinceKey(size_t(channels), -1);
        for (int i = 0; i < pictures; ++i) {
            const qint64 ms = firstMs + qint64(i) * kPictureMs;
            // The channels' frames of this moment, alike but for being a key frame or not:
            // the test's own copies are made once, the groups' as they keep them.
            LiveGroup::Frame frames[2];
            FrameQueue::Item items[2];
            for (int key = 0; key < 2; ++key) {
                frames[key] = std::make_shared<const QByteArray>(frameBytes(key == 1, payload, ms));
                items[key].data.assign(frames[key]->constData(), frames[key]->constData() + frames[key]->size());
            }
            for (int c = 0; c < channels; ++c) {
                const bool key = (i + c * 7) % groupPictures == 0;
                sinceKey[size_t(c)] = key ? 0 : sinceKey[size_t(c)] < 0 ? -1 : sinceKey[size_t(c)] + 1;
                live[size_t(c)]->take(frames[key ? 1 : 0], ms);
                dayEnd[size_t(c)]->take(items[key ? 1 : 0], key, true, ms, ms * 1000, false);
                peak = std::max(peak, budget.used());
                QVERIFY2(budget.used() <= budget.limit(), qPrintable(QString::number(budget.used())));
            }
        }
        // What they hold is what the budget counts, and no more than it allows.
        qint64 held = 0;
        for (int c = 0; c < channels; ++c)
            held += live[size_t(c)]->bytes() + dayEnd[size_t(c)]->group().heldBytes();
        QCOMPARE(held, budget.used());
        int newDays = 0;
        int liveKept = 0;
        for (int c = 0; c < channels; ++c) {
            const int whole = sinceKey[size_t(c)] + 1;
            // Whole or nothing.
            const int liveFrames = int(live[size_t(c)]->frames().size());
            QVERIFY2(liveFrames == 0 || liveFrames == whole, qPrintable(QString::number(liveFrames)));
            liveKept += liveFrames > 0 ? 1 : 0;
            if (dayEnd[size_t(c)]->canBeginNewDay()) {
                const KeptGroup &group = dayEnd[size_t(c)]->group();
                const std::vector<KeptGroup::Frame> &frames = group.frames();
                QCOMPARE(int(frames.size()), whole);
                R6FrameHeader first;
                QVERIFY(r6ReadFrameHeader(frames.front().data, frames.front().length, &first));
                QVERIFY(r6IsKeyFrameType(first.uiFrameType));
                // Every frame it keeps is counted, its key frame too.
                qint64 bytes = 0;
                for (const KeptGroup::Frame &frame : frames)
                    bytes += qint64(frame.length) + KeptGroup::kFrameShare;
                QCOMPARE(group.heldBytes(), bytes);
                ++newDays;
            }
        }
        QVERIFY2(peak <= ByteBudget::kHeldGroupsBytes, qPrintable(QString::number(peak)));
        qInfo("%d channels: at most %.1f MiB held of %.0f MiB; %d of %d new days begin at a kept key frame, %d live "
              "groups kept",
              channels, double(peak) / (1 << 20), double(ByteBudget::kHeldGroupsBytes) / (1 << 20), newDays, channels,
              liveKept);
        if (allKept) {
            QCOMPARE(newDays, channels);
            QCOMPARE(liveKept, channels);
        } else {
            // As many as fit are kept; the rest wait for their next key frame.
            QVERIFY(newDays > 0 && newDays < channels);
        }
        live.clear();
        dayEnd.clear();
        QCOMPARE(budget.used(), qint64(0));
    }

    // Every recording channel hands its group to the new day's file at the first picture
    // after midnight, all at once; the file holds the group back until that picture and
    // writes it with the next. Until then the group's bytes stay counted, in the file as
    // they were before midnight (a key frame of each channel's own 1 to 4 s before it,
    // pictures a second apart): given back as they were handed over, they would be free
    // for the live streams' groups while every file still held its group.
    void everyGroupStaysCountedUntilItsFileWroteIt()
    {
        const ChannelFeed feed;
        QVERIFY2(feed.valid(), "ffmpeg made no test clip");
        const Drive drive;
        const QString &root = drive.root;
        const QDate day(2024, 3, 4);
        const qint64 midnightMs = day.addDays(1).startOfDay().toMSecsSinceEpoch();
        constexpr int kChannels = 64;
        constexpr int kSpacingMs = 1000;
        constexpr int kKeyEvery = 4;
        const qint64 firstMs = midnightMs - 10 * kSpacingMs;
        const int pictures = 13;   // up to 00:00:02
        ScopedFakeClock clock(QDateTime::fromMSecsSinceEpoch(firstMs));
        RecTest::Sources sources;
        RecTest::addDevice(kSerial(), QStringLiteral("192.168.1.20"), 2);
        ByteBudget &budget = ByteBudget::heldGroups();
        const qint64 heldBefore = budget.used();

        std::vector<std::shared_ptr<StorageCh>> channels;
        const auto stopAll = qScopeGuard([&] {
            for (const auto &ch : channels)
                ch->stop();
        });
        StrategyInfo info;
        info.saveAudio = false;
        for (int c = 1; c <= kChannels; ++c) {
            auto ch = std::make_shared<StorageCh>(kSerial(), c);
            ch->setStrategyInfo(info);
            ch->setRootPath(root);
            ch->setFramesPerWake(1);
            QVERIFY(ch->start());
            channels.push_back(ch);
        }
        for (const auto &ch : channels)
            QTRY_VERIFY_WITH_TIMEOUT(ch->writerWaits(), 10000);
        // What each channel's group holds by the test's count: every frame since its latest
        // key frame, each with its share.
        std::vector<qint64> group(kChannels, 0);
        QMap<qint64, qint64> held;   // the budget after each moment's pictures, by its time from midnight
        qint64 groupsAtMidnight = 0;
        for (int i = 0; i < pictures; ++i) {
            const qint64 ms = firstMs + qint64(i) * kSpacingMs;
            if (i > 0)
                clock->advance(kSpacingMs);
            qint64 handled = 0;
            for (int c = 0; c < kChannels; ++c) {
                const bool key = i == 0 || (i + c) % kKeyEvery == 0;
                const QByteArray picture = feed.numbered(key, quint32(i + 1), {quint32(ms / 1000), quint32(ms % 1000) * 1000});
                if (ms < midnightMs)
                    group[size_t(c)] = (key ? 0 : group[size_t(c)]) + picture.size() + KeptGroup::kFrameShare;
                else if (ms == midnightMs && !key)
                    groupsAtMidnight += group[size_t(c)];
                handled += channels[size_t(c)]->handledFrames() + 1;
                QVERIFY(RecTest::deliver(kSerial(), c + 1, picture));
            }
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    qint64 now = 0;
                    for (const auto &ch : channels)
                        now += ch->handledFrames();
                    return now == handled;
                }(),
                30000);
            held.insert(ms - midnightMs, budget.used() - heldBefore);
        }
        qint64 groups = 0;
        for (qint64 g : group)
            groups += g;
        // 23:59:59: every frame of every channel's group, its key frame too.
        QCOMPARE(held.value(-kSpacingMs), groups);
        // 00:00:00: handed to the new day's files, held back there with the first picture
        // after midnight, and still counted (a channel whose key frame came at midnight
        // begins its new day there and keeps no group).
        QVERIFY(groupsAtMidnight > 0);
        QCOMPARE(held.value(0), groupsAtMidnight);
        // 00:00:01: the next picture wrote every file's first fragment: nothing held.
        QCOMPARE(held.value(kSpacingMs), qint64(0));
        QCOMPARE(held.value(2 * kSpacingMs), qint64(0));
        for (const auto &ch : channels)
            ch->stop();
        // Each channel's new day begins at midnight.
        int newDays = 0;
        for (const QString &file : filesBelow(root))
            newDays += file.endsWith(QStringLiteral("/20240305/000000.mp4")) ? 1 : 0;
        QCOMPARE(newDays, kChannels);
        QCOMPARE(budget.used(), heldBefore);
    }

    // Past the budget a recording loses no picture at midnight: with no room for its group
    // the day before's file goes on up to the stream's next key frame (3.5 s after
    // midnight, its key frames 10 s apart), and the new day's file begins there, named
    // after it. With room the day ends at midnight, as it always does. Either way the
    // budget has every byte back once the recording ended.
    void pastTheBudgetTheNewDayBeginsAtTheNextKeyFrame_data()
    {
        QTest::addColumn<bool>("budgetFull");
        QTest::newRow("no room in the budget") << true;
        QTest::newRow("room in the budget") << false;
    }
    void pastTheBudgetTheNewDayBeginsAtTheNextKeyFrame()
    {
        QFETCH(bool, budgetFull);
        const ChannelFeed feed;
        QVERIFY2(feed.valid(), "ffmpeg made no test clip");
        const Drive drive;
        const QString &root = drive.root;
        const QDate day(2024, 3, 4);
        const QDate next = day.addDays(1);
        const qint64 dayEndMs = next.startOfDay().toMSecsSinceEpoch();
        constexpr int kPictureMs = 40;
        constexpr int kKeyEvery = 250;
        constexpr qint64 kKeyBeforeMs = 6500;
        const qint64 groupMs = qint64(kKeyEvery) * kPictureMs;
        const qint64 firstMs = dayEndMs - kKeyBeforeMs - groupMs;
        const int pictures = int((kKeyBeforeMs + 2 * groupMs) / kPictureMs);
        ScopedFakeClock clock(QDateTime::fromMSecsSinceEpoch(firstMs));
        RecTest::Sources sources;
        RecTest::addDevice(kSerial(), QStringLiteral("192.168.1.20"), 2);

        // What the other channels and the live streams hold: all the budget, or none of it.
        ByteBudget &budget = ByteBudget::heldGroups();
        const qint64 heldBefore = budget.used();
        ByteBudget::Held others(budget);
        if (budgetFull)
            QVERIFY(others.tryTake(budget.limit() - heldBefore));

        auto ch = std::make_shared<StorageCh>(kSerial(), 2);
        StrategyInfo info;
        info.saveAudio = false;
        ch->setStrategyInfo(info);
        ch->setRootPath(root);
        ch->setFramesPerWake(1);
        const auto stopCh = qScopeGuard([&] { ch->stop(); });
        QVERIFY(ch->start());
        QTRY_VERIFY_WITH_TIMEOUT(ch->writerWaits(), 10000);
        auto push = [&](const QByteArray &frame) {
            const qint64 handled = ch->handledFrames();
            if (!RecTest::deliver(kSerial(), 2, frame))
                return false;
            return QTest::qWaitFor([&] { return ch->handledFrames() > handled; }, 10000);
        };
        const LogCounter dropped(QStringLiteral("group to begin the new day with was dropped"));
        bool told = false;
        int nextKeyAfterMidnight = -1;
        int before = 0;
        for (int i = 0; i < pictures; ++i) {
            const qint64 ms = firstMs + qint64(i) * kPictureMs;
            if (i > 0)
                clock->advance(kPictureMs);
            if (!told && ms >= dayEndMs + 300) {
                ch->dateChanged();
                told = true;
            }
            const bool key = i % kKeyEvery == 0;
            if (ms >= dayEndMs && key && nextKeyAfterMidnight < 0)
                nextKeyAfterMidnight = i;
            before += ms < dayEndMs ? 1 : 0;
            const calvanetest::FrameTime t{quint32(ms / 1000), quint32(ms % 1000) * 1000};
            QVERIFY(push(feed.numbered(key, quint32(i + 1), t)));
        }
        ch->stop();
        QVERIFY(nextKeyAfterMidnight > before);

        auto nameOf = [](qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms).toString("hhmmss") + ".mp4"; };
        const QString oldFile = dayFolder(day) + nameOf(firstMs);
        const int oldPictures = budgetFull ? nextKeyAfterMidnight : before;
        const qint64 newFirstMs = budgetFull ? firstMs + qint64(nextKeyAfterMidnight) * kPictureMs : dayEndMs;
        const QString newFile = dayFolder(next) + nameOf(newFirstMs);
        QCOMPARE(filesBelow(root), (QStringList{oldFile, newFile}));
        // Every picture once, in one of the two files.
        QCOMPARE(shownPictures(root + oldFile), oldPictures);
        QCOMPARE(shownPictures(root + newFile), pictures - oldPictures);
        // The operator's log says once why the new day began late, not at every key frame
        // whose group found no room nor at every picture after midnight.
        QCOMPARE(dropped.count(), budgetFull ? 1 : 0);
        others.giveBack();
        QTRY_COMPARE_WITH_TIMEOUT(budget.used(), heldBefore, 10000);
    }

    // A recording stopped and switched on again within a group (pictures a second apart,
    // key frames 20 s apart, stopped 8.5 s after the key frame and restarted 5 s later)
    // holds the group it is handed until its first new picture, from the same budget: with
    // no room the group is dropped whole and the file begins at the next key frame, 20 s
    // on; the pictures from 9 s to 19 s are in no file. With room it shows from the first
    // picture the last file lacks, 9 s on. The budget has every byte back at the end.
    void aRestartGroupPastTheBudget_data()
    {
        QTest::addColumn<bool>("budgetFull");
        QTest::newRow("no room in the budget") << true;
        QTest::newRow("room in the budget") << false;
    }
    void aRestartGroupPastTheBudget()
    {
        QFETCH(bool, budgetFull);
        const ChannelFeed feed;
        QVERIFY2(feed.valid(), "ffmpeg made no test clip");
        const Drive drive;
        const QString &root = drive.root;
        const QDateTime begin(QDate(2024, 3, 4), QTime(8, 0, 0));
        ScopedFakeClock clock(begin);
        RecTest::Sources sources;
        RecTest::addDevice(kSerial(), QStringLiteral("192.168.1.20"), 2);
        ByteBudget &budget = ByteBudget::heldGroups();
        const qint64 heldBefore = budget.used();
        ByteBudget::Held others(budget);

        auto ch = std::make_shared<StorageCh>(kSerial(), 2);
        StrategyInfo info;
        info.saveAudio = false;
        ch->setStrategyInfo(info);
        ch->setRootPath(root);
        ch->setFramesPerWake(1);
        const auto stopCh = qScopeGuard([&] { ch->stop(); });
        QVERIFY(ch->start());
        QTRY_VERIFY_WITH_TIMEOUT(ch->writerWaits(), 10000);
        auto push = [&](const QByteArray &frame) {
            const qint64 handled = ch->handledFrames();
            if (!RecTest::deliver(kSerial(), 2, frame))
                return false;
            return QTest::qWaitFor([&] { return ch->handledFrames() > handled; }, 10000);
        };
        const auto moveTo = [&](qint64 ms) { clock->advance(clock->now().msecsTo(begin.addMSecs(ms))); };
        const LogCounter dropped(QStringLiteral("group a restarted recording was handed was dropped"));
        constexpr int kSpacingMs = 1000;
        constexpr int kKeyEvery = 20;
        constexpr int kStopAtMs = 8500;
        constexpr int kRestartAtMs = 13500;
        constexpr int kPictures = 40;
        QList<QByteArray> group;
        bool recording = true;
        bool restarted = false;
        for (int i = 0; i < kPictures; ++i) {
            const qint64 at = qint64(i) * kSpacingMs;
            if (recording && !restarted && at > kStopAtMs) {
                moveTo(kStopAtMs);
                ch->stop();
                recording = false;
            }
            if (!restarted && at >= kRestartAtMs) {
                moveTo(kRestartAtMs);
                if (budgetFull)
                    QVERIFY(others.tryTake(budget.limit() - budget.used()));
                QVERIFY(ch->start());
                QTRY_VERIFY_WITH_TIMEOUT(ch->writerWaits(), 10000);
                StreamSession *session = RecTest::sessionOf(kSerial(), 2);
                QVERIFY(session);
                const qint64 handed = ch->handledFrames();
                for (QByteArray &frame : group) {
                    session->callback(0, kStreamDataGroupFrame, 2u << 16, frame.data(), frame.size(), session->user);
                    clock->advance(1);
                }
                QTRY_COMPARE_WITH_TIMEOUT(ch->handledFrames(), handed + group.size(), 20000);
                recording = restarted = true;
            }
            moveTo(at);
            const bool key = i % kKeyEvery == 0;
            const qint64 ms = begin.toMSecsSinceEpoch() + at;
            const QByteArray picture
                = feed.numbered(key, quint32(i + 1), calvanetest::FrameTime{quint32(ms / 1000), quint32(ms % 1000) * 1000});
            if (key)
                group.clear();
            group.append(picture);
            if (recording)
                QVERIFY(push(picture));
        }
        ch->stop();
        const QString day = dayFolder(QDate(2024, 3, 4));
        const QString second = budgetFull ? QStringLiteral("080020.mp4") : QStringLiteral("080009.mp4");
        QCOMPARE(filesBelow(root), (QStringList{day + "080000.mp4", day + second}));
        QCOMPARE(shownPictures(root + day + "080000.mp4"), kStopAtMs / kSpacingMs + 1);
        QCOMPARE(shownPictures(root + day + second), budgetFull ? kPictures - kKeyEvery : kPictures - 9);
        QCOMPARE(dropped.count(), budgetFull ? 1 : 0);
        others.giveBack();
        QTRY_COMPARE_WITH_TIMEOUT(budget.used(), heldBefore, 10000);
    }

    // A recording stopped while it holds a group for later (its group kept from shortly
    // before midnight, stopped 2 s before it; or restarted and handed its group, stopped
    // before its first new picture) while its channel stays (a strategy switched off, the
    // channel waiting to be switched on again): the budget has those bytes back at once,
    // not when the channel is switched on again.
    void aStoppedRecordingGivesItsGroupsBack_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::newRow("stopped 2 s before midnight") << false;
        QTest::newRow("stopped before its restart's first new picture") << true;
    }
    void aStoppedRecordingGivesItsGroupsBack()
    {
        QFETCH(bool, restart);
        const ChannelFeed feed;
        QVERIFY2(feed.valid(), "ffmpeg made no test clip");
        const Drive drive;
        const QString &root = drive.root;
        const QDate day(2024, 3, 4);
        const qint64 dayEndMs = day.addDays(1).startOfDay().toMSecsSinceEpoch();
        // Pictures a second apart, key frames 10 s apart, from 20 s before midnight; the
        // last key frame 8 s before it.
        constexpr int kSpacingMs = 1000;
        constexpr int kKeyEvery = 10;
        const qint64 firstMs = dayEndMs - 28000;
        ScopedFakeClock clock(QDateTime::fromMSecsSinceEpoch(firstMs));
        RecTest::Sources sources;
        RecTest::addDevice(kSerial(), QStringLiteral("192.168.1.20"), 2);
        ByteBudget &budget = ByteBudget::heldGroups();
        const qint64 heldBefore = budget.used();

        auto ch = std::make_shared<StorageCh>(kSerial(), 2);
        StrategyInfo info;
        info.saveAudio = false;
        ch->setStrategyInfo(info);
        ch->setRootPath(root);
        ch->setFramesPerWake(1);
        const auto stopCh = qScopeGuard([&] { ch->stop(); });
        QVERIFY(ch->start());
        QTRY_VERIFY_WITH_TIMEOUT(ch->writerWaits(), 10000);
        auto push = [&](const QByteArray &frame) {
            const qint64 handled = ch->handledFrames();
            if (!RecTest::deliver(kSerial(), 2, frame))
                return false;
            return QTest::qWaitFor([&] { return ch->handledFrames() > handled; }, 10000);
        };
        QList<QByteArray> group;
        const int pictures = 27; // up to 2 s before midnight
        for (int i = 0; i < pictures; ++i) {
            const qint64 ms = firstMs + qint64(i) * kSpacingMs;
            if (i > 0)
                clock->advance(kSpacingMs);
            const bool key = i % kKeyEvery == 0;
            const QByteArray picture
                = feed.numbered(key, quint32(i + 1), calvanetest::FrameTime{quint32(ms / 1000), quint32(ms % 1000) * 1000});
            if (key)
                group.clear();
            group.append(picture);
            QVERIFY(push(picture));
        }
        if (!restart)
            QVERIFY2(budget.used() > heldBefore, "no group kept before midnight");
        if (restart) {
            // Stopped and switched on again; the stream hands it the group it kept.
            ch->stop();
            QVERIFY(ch->start());
            QTRY_VERIFY_WITH_TIMEOUT(ch->writerWaits(), 10000);
            StreamSession *session = RecTest::sessionOf(kSerial(), 2);
            QVERIFY(session);
            const qint64 handed = ch->handledFrames();
            for (QByteArray &frame : group) {
                session->callback(0, kStreamDataGroupFrame, 2u << 16, frame.data(), frame.size(), session->user);
                clock->advance(1);
            }
            QTRY_COMPARE_WITH_TIMEOUT(ch->handledFrames(), handed + group.size(), 20000);
            QVERIFY2(budget.used() > heldBefore, "no restart group held");
        }
        ch->stop();
        QCOMPARE(budget.used(), heldBefore);
    }

    // A group kept for later and handed to its file (the new day's, shown from the first
    // picture after it; a restarted recording's, shown from within it) is in memory once
    // while it is handed over, not twice. The file, told the group's size first, makes
    // its room for it at once: grown as the pictures come, that room doubles and holds its
    // old room beside the new as it moves (up to twice the group resident at a moment).
    // And the group's pages go block by block as the file takes their frames: let go only
    // once all were handed over, group and file would each hold the whole group. At
    // midnight every recording channel hands its group over at once. Seen as the process
    // sees it: its resident memory after each frame the file took, and its peak.
    void aGroupHandedToItsFileIsInMemoryOnce_data()
    {
        QTest::addColumn<int>("pictureKiB");
        QTest::addColumn<int>("pictures");
        QTest::addColumn<int>("shownFrom");   // the picture the file shows from
        QTest::newRow("a new day's group of 20 MiB, pictures of 80 KiB") << 80 << 256 << 256;
        QTest::newRow("a new day's group of 36 MiB, pictures of 384 KiB") << 384 << 96 << 96;
        QTest::newRow("a restart group of 20 MiB, shown from its last 32 pictures") << 80 << 256 << 224;
    }
    void aGroupHandedToItsFileIsInMemoryOnce()
    {
        QFETCH(int, pictureKiB);
        QFETCH(int, pictures);
        QFETCH(int, shownFrom);
        if (kThreadSanitizer)
            QSKIP("ThreadSanitizer keeps four times every byte copied beside it, and lets it go by the block: the "
                  "process's memory tells nothing of a group's");
        const ChannelFeed feed;
        QVERIFY2(feed.valid(), "ffmpeg made no test clip");
        // Nothing of an earlier test's recordings is at work beside the hand-over.
        QTRY_COMPARE_WITH_TIMEOUT(StorageCh::runningWriters(), 0, 20000);
        QVERIFY2(resetPeakResident() && peakResidentBytes() > 0 && residentBytes() > 0,
                 "the kernel does not tell this process's resident memory");
        QTemporaryDir dir;
        ByteBudget budget(ByteBudget::kHeldGroupsBytes);
        KeptGroup group(budget);
        // 25 pictures a second up to midnight, as large as a 4K camera's: the clip's own,
        // filled up with filler data.
        const int pictureBytes = pictureKiB << 10;
        const qint64 firstMs = QDate(2024, 3, 5).startOfDay().toMSecsSinceEpoch() - qint64(pictures) * 40;
        for (int i = 0; i < pictures; ++i) {
            calvanetest::AccessUnit unit = i == 0 ? feed.keyUnit : feed.deltaUnit;
            const int filler = pictureBytes - int(kR6FrameHeaderSize) - unit.data.size() - 6;
            unit.data += QByteArray("\x00\x00\x00\x01\x0c", 5) + QByteArray(filler, '\xff') + '\x80';
            const qint64 ms = firstMs + qint64(i) * 40;
            const QByteArray frame = calvanetest::makeVideoFrame(
                unit, {quint32(ms / 1000), quint32(ms % 1000) * 1000}, calvanetest::Codec::H264, 320, 240, quint32(i + 1));
            FrameQueue::Item item;
            item.data.assign(frame.begin(), frame.end());
            QVERIFY(group.keep(item, true, ms * 1000, false));
        }
        const qint64 groupBytes = group.frameBytes();
        // What a file costs once in a process, whatever it holds (the muxer's first use),
        // is spent before: a file begun at the group's first picture, then closed.
        void *first = Calvane_Open(QFile::encodeName(dir.filePath("first.mp4")).constData());
        QVERIFY(first);
        QVERIFY(Calvane_ShowFrom(first, quint32(firstMs / 1000 + 1), 0));
        QVERIFY(Calvane_ExpectBytes(first, group.frames().front().length));
        QVERIFY(!Calvane_SavePacket(first, group.frames().front().data, group.frames().front().length));
        QCOMPARE(errno, EINPROGRESS);
        Calvane_Close(first);
        void *file = Calvane_Open(QFile::encodeName(dir.filePath("000000.mp4")).constData());
        QVERIFY(file);
        const auto closeFile = qScopeGuard([file] { Calvane_Close(file); });

        // The group's pages are resident (each frame was copied in).
        const qint64 before = residentBytes();
        QVERIFY(resetPeakResident());
        qint64 most = before;
        const bool handed = group.handTo(file, (firstMs + qint64(shownFrom) * 40) * 1000,
                                         [&](const char *frame, int length, bool) {
                                             const bool taken = Calvane_SavePacket(file, frame, length)
                                                                || errno == EINPROGRESS;
                                             most = std::max(most, residentBytes());
                                             return taken;
                                         });
        most = std::max(most, peakResidentBytes());
        QVERIFY(handed);
        // At a moment, beside what it held before: the frame being handed over, a block of
        // the group's pages not yet let go, a little of the file's own, and in a build with
        // AddressSanitizer its shadow of the room the group fills (an eighth of it).
        const qint64 bound = before + pictureBytes + qint64(KeptGroup::kBlockBytes) + (qint64(2) << 20)
                             + (kAddressSanitizer ? groupBytes / 8 : 0);
        qInfo("%.1f MiB more than before the hand-over at most, %.1f MiB allowed, for a group of %.1f MiB",
              double(most - before) / (1 << 20), double(bound - before) / (1 << 20), double(groupBytes) / (1 << 20));
        QVERIFY(most <= bound);
        // Counted for the file until it wrote the group.
        QCOMPARE(group.heldBytes(), groupBytes + qint64(pictures) * KeptGroup::kFrameShare);
    }

private:
    // The pictures a file shows (those it holds only for the ones after them to refer
    // to, before where it is shown from, left out), as ffprobe reads them.
    static int shownPictures(const QString &path)
    {
        QProcess ffprobe;
        ffprobe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time,flags",
                                  "-of", "csv=p=0", path});
        if (!ffprobe.waitForFinished(120000) || ffprobe.exitCode() != 0)
            return -1;
        int shown = 0;
        for (const QByteArray &line : ffprobe.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> fields = line.trimmed().split(',');
            bool ok = false;
            fields.value(0).toDouble(&ok);
            if (ok && !fields.value(1).contains('D'))
                ++shown;
        }
        return shown;
    }
};

QTEST_GUILESS_MAIN(TestHeldGroups)
#include "tst_heldgroups.moc"
