#include "Calvane.h"
#include "ChannelFeed.h"
#include "ClientDb.h"
#include "DiskCleanup.h"
#include "FakeClock.h"
#include "MediaTools.h"
#include "OtherUser.h"
#include "RecordingLayout.h"
#include "RecordingDrives.h"
#include "RecordingTestSupport.h"
#include "ScopedZone.h"
#include "ShownPictures.h"
#include "StorageCh.h"
#include "StorageManage.h"
#include "StoragePlayer.h"
#include "TempProgramDir.h"
#include "TreeFolder.h"

#include <QImage>
#include <QTemporaryDir>
#include <QWidget>
#include <QScopeGuard>
#include <QtTest>

#include <climits>

#include <atomic>
#include <functional>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

// Searching a channel's local recordings by month and day, and playing a day of them:
// seek, speed steps and snapshots, over real MP4 files on two drives.
class TestLocalPlayback : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempProgramDir> program;
    QTemporaryDir disks;
    std::unique_ptr<RecTest::Sources> sources;
    QString rootD, rootE;
    QVector<calvanetest::AccessUnit> units;   // 600 pictures, a key frame every 25
    QWidget pane;
    ChannelFeed feed;

    static qint64 at(int h, int m, int s = 0, int day = 4)
    {
        return QDateTime(QDate(2024, 3, day), QTime(h, m, s)).toSecsSinceEpoch();
    }
    QString dayFolder(const QString &root, const QString &device = "192.168.1.20_CH_1") const
    {
        return root + "ClientStorageRecords/" + device + "/20240304/";
    }
    // A recording of `seconds` pictures at one a second, named as the tree says; or of
    // that many pictures at fps a second, the first startUs into its second.
    bool record(const QString &path, int seconds, int fps = 1, quint32 startUs = 0)
    {
        QDir().mkpath(QFileInfo(path).path());
        calvanetest::RecordingParams params;
        params.fps = fps;
        params.audio = false;
        params.start = calvanetest::FrameTime{0, startUs};
        return calvanetest::writeRecording(path, units.mid(0, seconds), params);
    }
    StorageManage *engine() { return StorageManage::instance(); }
    // Channel 2 recorded by a strategy of its own, on the one drive root.
    bool channelTwoOn(const QString &root, const QString &strategy)
    {
        StrategyInfo info;
        info.name = strategy;
        info.DiskPartition = root;
        return engine()->addStrategy(info) && engine()->addChannel(strategy, "NVR1", 2);
    }
    QList<StoragePlayer *> opened;
    StoragePlayer *open(qint64 day)
    {
        StoragePlayer *player = engine()->openPlayer("NVR1", 1, day, 0, &pane);
        if (player)
            opened.append(player);
        return player;
    }

    // The moment a name of the grammar begun at time on day names: with its offset of
    // +01:00 where it carries one.
    static qint64 startOf(const QDate &day, const QString &name, const QTime &time)
    {
        return (name.contains('+') ? QDateTime(day, time, Qt::OffsetFromUTC, 3600) : QDateTime(day, time))
            .toSecsSinceEpoch();
    }

    static QList<QPair<qint64, qint64>> spans(const QList<OrvexClient_SearchRecord_Param> &records)
    {
        QList<QPair<qint64, qint64>> out;
        for (const OrvexClient_SearchRecord_Param &r : records) {
            if (r.recordType != 1)
                return {};
            out.append({r.startTime, r.endTime});
        }
        return out;
    }

    // A channel-2 drive whose file of the day before begins 30 s before the next day's
    // first moment and lasts 60 s, one picture a second, a key frame every 25th (the last
    // 5 s before that moment): its last 30 s are the new day's. With newDayFile, the new
    // day's own file follows it, 30 s from 30 s after the day's first moment. dayStart:
    // that moment.
    bool overnightDrive(const QString &root, const QDate &dayBefore, const QString &name, bool newDayFile,
                        qint64 *dayStart)
    {
        const QString channel = root + "ClientStorageRecords/192.168.1.20_CH_2/";
        *dayStart = dayBefore.addDays(1).startOfDay().toSecsSinceEpoch();
        if (RecordingLayout::startTimeOf(dayBefore.toString("yyyyMMdd"), name).toSecsSinceEpoch() != *dayStart - 30)
            return false;
        if (!channelTwoOn(root, "Overnight") || !record(channel + dayBefore.toString("yyyyMMdd/") + name, 60))
            return false;
        return !newDayFile || record(channel + newDayFileName(dayBefore), 30);
    }
    // The new day's own file of overnightDrive, below the channel's folder.
    static QString newDayFileName(const QDate &dayBefore)
    {
        const QDateTime at = QDateTime::fromSecsSinceEpoch(dayBefore.addDays(1).startOfDay().toSecsSinceEpoch() + 30);
        return at.toString("yyyyMMdd/hhmmss") + ".mp4";
    }
    static QStringList fileNames(const StoragePlayer *player)
    {
        QStringList names;
        for (const PlayerFileEntry &file : player->files())
            names.append(QFileInfo(file.filePath).fileName());
        return names;
    }

    // Waits until the condition holds, noting the earliest time the player reported meanwhile.
    bool playUntil(StoragePlayer *player, const std::function<bool()> &until, qint64 *earliest)
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 60000) {
            *earliest = qMin(*earliest, engine()->currentTime(player));
            if (until())
                return true;
            QTest::qWait(2);
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        calvanetest::ClipParams params;
        params.seconds = 2;
        const QString folder = QDir::temp().filePath(QStringLiteral("orvex-recording-clips"));
        QDir().mkpath(folder);
        QString error;
        const QVector<calvanetest::AccessUnit> clip =
            calvanetest::splitAccessUnits(calvanetest::generateClip(params, folder, &error), calvanetest::Codec::H264);
        QVERIFY2(clip.size() == 50, qPrintable(error));
        QVERIFY2(feed.valid(), "ffmpeg made no test clip");
        while (units.size() < 600)
            units += clip;
        rootD = disks.filePath("d") + "/";
        rootE = disks.filePath("e") + "/";
        // Two files of 600 s on two drives of the strategy, a note, and one in capitals.
        QVERIFY(record(dayFolder(rootE) + "090000.mp4", 600));
        QVERIFY(record(dayFolder(rootD) + "080000.mp4", 600));
        QVERIFY(record(dayFolder(rootD) + "083000.MP4", 5));
        QFile note(dayFolder(rootD) + "notes.txt");
        QVERIFY(note.open(QIODevice::WriteOnly));
        note.write("not a recording");
        note.close();
        pane.resize(320, 240);
        pane.show();
    }

    void init()
    {
        program = std::make_unique<TempProgramDir>();
        ClientDb::open();
        sources = std::make_unique<RecTest::Sources>();
        RecTest::addDevice("NVR1", "192.168.1.20", 2);
        StrategyInfo info;
        info.name = "Day";
        info.DiskPartition = rootD + "--" + rootE;
        QVERIFY(engine()->addStrategy(info));
        QVERIFY(engine()->addChannel("Day", "NVR1", 1));
    }
    void cleanup()
    {
        // A failed check leaves its player open: close it before the engine goes.
        for (StoragePlayer *player : qAsConst(opened))
            engine()->closePlayer(player);
        opened.clear();
        StorageManage::destroyInstance();
        sources.reset();
        ClientDb::close();
        program.reset();
    }

    void daySearch_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<int>("ch");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("found");
        QTest::newRow("both drives, in order") << "192.168.1.20" << 1 << true << 3;
        QTest::newRow("a channel in no strategy") << "192.168.1.20" << 2 << false << 0;
        QTest::newRow("the address changed since") << "192.168.1.99" << 1 << true << 0;
    }
    void daySearch()
    {
        QFETCH(QString, ip);
        QFETCH(int, ch);
        QFETCH(bool, ok);
        QFETCH(int, found);
        RecTest::addDevice("NVR1", ip, 2);
        QList<OrvexClient_SearchRecord_Param> records;
        OrvexClient_SearchRecord_Param earlier;   // what the caller had: sorted in too
        earlier.recordType = 1;
        earlier.startTime = int(at(8, 20));
        earlier.endTime = int(at(8, 25));
        records.append(earlier);
        QCOMPARE(engine()->searchDayRecords("NVR1", ch, 2024, 3, 4, &records), ok);
        QCOMPARE(records.size(), found ? found + 1 : 1);
        if (found) {
            const QList<QPair<qint64, qint64>> expected{
                {at(8, 0), at(8, 10)}, {at(8, 20), at(8, 25)}, {at(8, 30), at(8, 30, 5)}, {at(9, 0), at(9, 10)}};
            QCOMPARE(spans(records), expected);
        }
        QCOMPARE(engine()->searchMonthRecords("NVR1", ch, 2024, 3), found ? 1 << 3 : 0);
    }

    void monthMaskOfTheFirstAndTheLast()
    {
        QDir().mkpath(rootD + "ClientStorageRecords/192.168.1.20_CH_1/20240101");
        QDir().mkpath(rootE + "ClientStorageRecords/192.168.1.20_CH_1/20240131");
        QCOMPARE(engine()->searchMonthRecords("NVR1", 1, 2024, 1), 0x40000001);
        QCOMPARE(engine()->searchMonthRecords("NVR1", 1, 2024, 2), 0);
        QCOMPARE(engine()->searchMonthRecords("nobody", 1, 2024, 1), 0);
    }

    // Day folders on both sides of a month's ends: the month's own first and last days
    // are marked, its neighbours' days never, whatever the month's length.
    void monthMaskAtTheMonthsEnds_data()
    {
        QTest::addColumn<QStringList>("dayFolders");
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("month");
        QTest::addColumn<int>("mask");
        QTest::newRow("leap February") << QStringList{"20240131", "20240201", "20240228", "20240229", "20240301"}
                                       << 2024 << 2 << int((1u << 0) | (1u << 27) | (1u << 28));
        QTest::newRow("common February") << QStringList{"20230131", "20230228", "20230301"} << 2023 << 2
                                         << int(1u << 27);
        QTest::newRow("30-day April") << QStringList{"20240331", "20240401", "20240430", "20240501"} << 2024 << 4
                                      << int((1u << 0) | (1u << 29));
        QTest::newRow("31-day December") << QStringList{"20241130", "20241231", "20250101"} << 2024 << 12
                                         << int(1u << 30);
        QTest::newRow("January after it") << QStringList{"20241231", "20250101", "20250131", "20250201"} << 2025 << 1
                                          << int((1u << 0) | (1u << 30));
    }
    void monthMaskAtTheMonthsEnds()
    {
        QFETCH(QStringList, dayFolders);
        QFETCH(int, year);
        QFETCH(int, month);
        QFETCH(int, mask);
        QTemporaryDir drive;
        QVERIFY(drive.isValid());
        QVERIFY(channelTwoOn(drive.path() + "/", "Edges"));
        for (const QString &day : dayFolders)
            QVERIFY(QDir().mkpath(drive.path() + "/ClientStorageRecords/192.168.1.20_CH_2/" + day));
        QCOMPARE(engine()->searchMonthRecords("NVR1", 2, year, month), mask);
    }

    // Files of one second are searched and played in the order they were begun: the
    // plain name first, then by their number (2 before 10), and all before the next second.
    void filesOfOneSecondInTheOrderBegun_data()
    {
        QTest::addColumn<QStringList>("names");     // in the order begun
        QTest::addColumn<QList<int>>("seconds");   // the length of each
        QTest::newRow("the plain name before its first number")
            << QStringList{"083000.mp4", "083000.1.mp4"} << QList<int>{3, 2};
        QTest::newRow("2 before 10") << QStringList{"083000.2.mp4", "083000.10.mp4"} << QList<int>{4, 2};
        QTest::newRow("every number before the next second")
            << QStringList{"083000.mp4", "083000.1.mp4", "083000.2.mp4", "083000.10.mp4", "083001.mp4"}
            << QList<int>{6, 2, 5, 3, 4};
    }
    void filesOfOneSecondInTheOrderBegun()
    {
        QFETCH(QStringList, names);
        QFETCH(QList<int>, seconds);
        QTemporaryDir drive;
        QVERIFY(drive.isValid());
        QVERIFY(channelTwoOn(drive.path() + "/", "Order"));
        // Made newest first, so that no listing happens to give the order.
        for (int i = names.size() - 1; i >= 0; --i)
            QVERIFY(record(dayFolder(drive.path() + "/", "192.168.1.20_CH_2") + names.at(i), seconds.at(i)));
        QList<QPair<qint64, qint64>> expected;
        for (int i = 0; i < names.size(); ++i) {
            const QTime begun = QTime::fromString(names.at(i).left(6), "hhmmss");
            const qint64 start = QDateTime(QDate(2024, 3, 4), begun).toSecsSinceEpoch();
            expected.append({start, start + seconds.at(i)});
        }
        QList<OrvexClient_SearchRecord_Param> records;
        QVERIFY(engine()->searchDayRecords("NVR1", 2, 2024, 3, 4, &records));
        QCOMPARE(spans(records), expected);
        StoragePlayer *player = engine()->openPlayer("NVR1", 2, at(8, 30), 0, &pane);
        QVERIFY(player);
        opened.append(player);
        QStringList played;
        for (const PlayerFileEntry &file : player->files())
            played.append(QFileInfo(file.filePath).fileName());
        QCOMPARE(played, names);
    }

    // A channel recorded through the hour the clock repeats as it falls back, by the
    // engine on a clock the test moves: every picture lies in a span of the day's search,
    // the spans and the player's list follow the files in the order they were recorded,
    // and the files of the hour's second pass are told apart by their names.
    void aRepeatedHourIsSearchedAndPlayedInTheOrderRecorded_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("fallsBack");   // the moment the clock falls back (UTC)
        QTest::newRow("Berlin, 2024-10-27 03:00 to 02:00")
            << QByteArray("Europe/Berlin") << QDateTime(QDate(2024, 10, 27), QTime(1, 0), Qt::UTC);
        QTest::newRow("Santiago, 2024-04-07 00:00 to 2024-04-06 23:00")
            << QByteArray("America/Santiago") << QDateTime(QDate(2024, 4, 7), QTime(3, 0), Qt::UTC);
    }
    void aRepeatedHourIsSearchedAndPlayedInTheOrderRecorded()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, fallsBack);
        const ScopedZone inZone(zone);
        const QDateTime firstPass = fallsBack.addSecs(-3600).toLocalTime();
        const QDateTime secondPass = fallsBack.toLocalTime();
        QVERIFY2(firstPass.time() == secondPass.time(), "the zone repeats no hour there");
        const QDate day = secondPass.date();
        // From 10 minutes before the repeated hour's first pass to 10 minutes into its
        // second, a picture every 2 s, a key frame every 5th, files of 10 minutes.
        constexpr int kPictureMs = 2000;
        const qint64 firstMs = fallsBack.toMSecsSinceEpoch() - 70 * 60 * 1000;
        const qint64 lastMs = fallsBack.toMSecsSinceEpoch() + 10 * 60 * 1000;
        QTemporaryDir drive;
        const QString root = drive.path() + "/";
        // The engine's schedule sleeps on the clock, which moves it: none runs while the
        // channel records.
        StorageManage::destroyInstance();
        RecordingDrives::choose({root});
        ScopedFakeClock clock(QDateTime::fromMSecsSinceEpoch(firstMs));
        // Every writer ended and the engine gone before the clock goes.
        const auto beforeTheClockGoes = qScopeGuard([] {
            StorageManage::destroyInstance();
            QTest::qWaitFor([] { return StorageCh::runningWriters() == 0; }, 20000);
        });
        auto ch = std::make_shared<StorageCh>("NVR1", 2);
        StrategyInfo info;
        info.fileDuration = 600;
        info.saveAudio = false;
        ch->setStrategyInfo(info);
        ch->setRootPath(root);
        ch->setFramesPerWake(1);
        const auto stopCh = qScopeGuard([&] { ch->stop(); });
        QVERIFY(ch->start());
        QTRY_VERIFY_WITH_TIMEOUT(ch->writerWaits(), 10000);
        QStringList recorded;   // the files in the order the channel began them
        QList<qint64> pictures;
        quint32 number = 1;
        for (qint64 ms = firstMs; ms <= lastMs; ms += kPictureMs, ++number) {
            if (ms > firstMs)
                clock->advance(kPictureMs);
            const qint64 handled = ch->handledFrames();
            const calvanetest::FrameTime t{quint32(ms / 1000), quint32(ms % 1000) * 1000};
            QVERIFY(RecTest::deliver("NVR1", 2, feed.numbered(number % 5 == 1, number, t)));
            QElapsedTimer waited;
            waited.start();
            while (ch->handledFrames() == handled && waited.elapsed() < 10000)
                QThread::msleep(1);
            QVERIFY(ch->handledFrames() > handled);
            const QString file = ch->currentFilePath();
            if (!file.isEmpty() && (recorded.isEmpty() || recorded.last() != file))
                recorded.append(file);
            pictures.append(ms / 1000);
        }
        ch->stop();
        QVERIFY2(recorded.size() >= 8, qPrintable(recorded.join(", ")));
        // Named in the day folder of the day, the second pass's with their offset.
        const QString dayText = day.toString("yyyyMMdd");
        for (const QString &file : qAsConst(recorded)) {
            QCOMPARE(QFileInfo(file).dir().dirName(), dayText);
            const QDateTime start = RecordingLayout::startTimeOf(dayText, QFileInfo(file).fileName());
            const bool secondPassName = QFileInfo(file).fileName().contains(QRegularExpression("^\\d{6}[-+]"));
            QCOMPARE(secondPassName, start >= fallsBack && start < fallsBack.addSecs(3600));
        }

        QVERIFY(channelTwoOn(root, "Fold"));
        QList<OrvexClient_SearchRecord_Param> records;
        QVERIFY(engine()->searchDayRecords("NVR1", 2, day.year(), day.month(), day.day(), &records));
        QCOMPARE(records.size(), recorded.size());
        for (int i = 1; i < records.size(); ++i)
            QVERIFY2(records.at(i).startTime >= records.at(i - 1).endTime, qPrintable(QString::number(i)));
        int outside = 0;
        for (const qint64 p : qAsConst(pictures)) {
            const bool in = std::any_of(records.begin(), records.end(), [p](const OrvexClient_SearchRecord_Param &r) {
                return r.startTime <= p && p <= r.endTime;
            });
            outside += in ? 0 : 1;
        }
        QCOMPARE(outside, 0);
        StoragePlayer *player = engine()->openPlayer("NVR1", 2, secondPass.toSecsSinceEpoch(), 0, &pane);
        QVERIFY(player);
        const auto closePlayer = qScopeGuard([this, player] { engine()->closePlayer(player); });
        QStringList played;
        for (const PlayerFileEntry &file : player->files())
            played.append(QFileInfo(file.filePath).fileName());
        QStringList names;
        for (const QString &file : qAsConst(recorded))
            names.append(QFileInfo(file).fileName());
        QCOMPARE(played, names);
    }

    // One grammar for a recording's name: the day search lists, the player plays and the
    // clean-up takes exactly the files it names, and nothing else in a day folder,
    // whoever put it there. start: where the span begins (local time of the day).
    void oneGrammarForEveryReader_data()
    {
        QTest::addColumn<QDate>("day");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("link");        // a link to a recording elsewhere, not a file
        QTest::addColumn<bool>("recording");
        QTest::addColumn<QTime>("start");
        const QDate day(2024, 3, 4);
        // What every earlier version wrote and its clean-up took.
        QTest::newRow("the plain name") << day << "083000.mp4" << false << true << QTime(8, 30);
        QTest::newRow("a later file of its second") << day << "083000.12.mp4" << false << true << QTime(8, 30);
        QTest::newRow("the highest number") << day << "083000.999999999.mp4" << false << true << QTime(8, 30);
        // Copied back through a drive that keeps short names in capitals.
        QTest::newRow("capitals") << day << "083000.MP4" << false << true << QTime(8, 30);
        QTest::newRow("capitals after a number") << day << "083000.3.Mp4" << false << true << QTime(8, 30);
        // Written under a time zone without summer time, at an hour this zone's clock
        // skipped: read with the offset before the gap, an hour later on this clock.
        QTest::newRow("an hour the clock skipped") << QDate(2024, 3, 31) << "023000.mp4" << false << true
                                                   << QTime(3, 30);
        // Begun in the second pass of the hour the clock repeats as it falls back: its
        // offset tells it from the first pass's plain name of the same time.
        QTest::newRow("the repeated hour's second pass") << QDate(2024, 10, 27) << "023000+0100.mp4" << false << true
                                                         << QTime(2, 30);
        QTest::newRow("the repeated hour's second pass, numbered")
            << QDate(2024, 10, 27) << "023000+0100.2.mp4" << false << true << QTime(2, 30);
        // A number an earlier version made past another user's name of the highest number.
        QTest::newRow("a number of ten digits") << day << "083000.1000000000.mp4" << false << true << QTime(8, 30);
        // Names of another's making.
        QTest::newRow("a number of eleven digits") << day << "083000.10000000000.mp4" << false << false << QTime();
        QTest::newRow("number 0") << day << "083000.0.mp4" << false << false << QTime();
        QTest::newRow("a leading zero") << day << "083000.01.mp4" << false << false << QTime();
        QTest::newRow("notes") << day << "notes.txt" << false << false << QTime();
        QTest::newRow("a copy") << day << "083000.mp4.bak" << false << false << QTime();
        QTest::newRow("another kind of file") << day << "083000.mkv" << false << false << QTime();
        QTest::newRow("a time the day has not") << day << "253000.mp4" << false << false << QTime();
        QTest::newRow("seconds the clock has not") << day << "083060.mp4" << false << false << QTime();
        QTest::newRow("hidden") << day << ".083000.mp4" << false << false << QTime();
        QTest::newRow("an offset without minutes") << day << "083000+01.mp4" << false << false << QTime();
        QTest::newRow("an offset past 14 h") << day << "083000+1500.mp4" << false << false << QTime();
        QTest::newRow("a negative zero offset") << day << "083000-0000.mp4" << false << false << QTime();
        QTest::newRow("a link under a recording's name") << day << "083000.mp4" << true << false << QTime();
    }
    void oneGrammarForEveryReader()
    {
        QFETCH(QDate, day);
        QFETCH(QString, name);
        QFETCH(bool, link);
        QFETCH(bool, recording);
        QFETCH(QTime, start);
        if (day == QDate(2024, 3, 31) && QDateTime(day, QTime(2, 30)).isValid())
            QSKIP("this time zone's clock skips no hour that day");
        QTemporaryDir drive;
        QTemporaryDir elsewhere;
        QVERIFY(channelTwoOn(drive.path() + "/", "Grammar"));
        const QString folder =
            drive.path() + "/ClientStorageRecords/192.168.1.20_CH_2/" + day.toString("yyyyMMdd") + "/";
        const QString made = elsewhere.filePath("080000.mp4");
        QVERIFY(record(made, 3));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(link ? QFile::link(made, folder + name) : QFile::copy(made, folder + name));
        QList<OrvexClient_SearchRecord_Param> records;
        QVERIFY(engine()->searchDayRecords("NVR1", 2, day.year(), day.month(), day.day(), &records));
        QList<QPair<qint64, qint64>> expected;
        if (recording) {
            const qint64 begun = startOf(day, name, start);
            expected.append({begun, begun + 3});
        }
        QCOMPARE(spans(records), expected);

        // The player takes every regular file of the day but hidden ones; only a
        // recording's name gives it a start, and any other sorts after the recordings.
        StoragePlayer *player = engine()->openPlayer("NVR1", 2, QDateTime(day, QTime(12, 0)).toSecsSinceEpoch(), 0, &pane);
        if (player)
            opened.append(player);
        const bool hidden = name.startsWith('.') || link;
        QCOMPARE(player != nullptr, !hidden);
        QStringList played;
        QList<qint64> starts;
        for (const PlayerFileEntry &file : player ? player->files() : QList<PlayerFileEntry>()) {
            played.append(QFileInfo(file.filePath).fileName());
            starts.append(file.startTime);
        }
        QCOMPARE(played, hidden ? QStringList() : QStringList{name});
        if (recording)
            QCOMPARE(starts, QList<qint64>{startOf(day, name, start)});
        else if (!hidden)
            QCOMPARE(starts, QList<qint64>{RecordingLayout::kNoStart});

        DiskCleanup::freeRoot(drive.path() + "/", LLONG_MAX);
        QCOMPARE(QFileInfo(folder + name).isSymLink() || QFileInfo::exists(folder + name), !recording);
        QVERIFY(QFileInfo::exists(made));
    }

    // Files that hold no whole picture are no recordings: the day's time line leaves them
    // out, beside a recording of the same day.
    void unplayableFilesAreNoRecordings_data()
    {
        QTest::addColumn<QByteArray>("content");
        // The fragments of a recording still open: its header, its first fragment and more.
        const QString open = disks.filePath("open.mp4");
        void *writer = Calvane_Open(QFile::encodeName(open).constData());
        QVERIFY(writer);
        for (int i = 0; i < 60; ++i) {
            const QByteArray frame = calvanetest::makeVideoFrame(
                units[i], calvanetest::frameTime(calvanetest::FrameTime{0, 0}, i, 25), calvanetest::Codec::H264, 320, 240);
            QVERIFY(Calvane_SavePacket(writer, frame.constData(), frame.size()));
        }
        const QByteArray fragments = calvanetest::fileContent(open);
        Calvane_Close(writer);
        QFile::remove(open);
        const int firstFragment = fragments.indexOf("moof") - 4;
        QVERIFY(firstFragment > 0);
        QByteArray garbage(4096, Qt::Uninitialized);
        for (int i = 0; i < garbage.size(); ++i)
            garbage[i] = char(i * 7919 % 251);
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("garbage") << garbage;
        QTest::newRow("header only") << fragments.left(firstFragment);
        QTest::newRow("cut in its first fragment") << fragments.left(fragments.indexOf("mdat", firstFragment) + 100);
    }
    void unplayableFilesAreNoRecordings()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir drive;
        QVERIFY(drive.isValid());
        QVERIFY(channelTwoOn(drive.path() + "/", "Unplayable"));
        const QString folder = dayFolder(drive.path() + "/", "192.168.1.20_CH_2");
        QVERIFY(record(folder + "080000.mp4", 3));
        QFile bad(folder + "081000.mp4");
        QVERIFY(bad.open(QIODevice::WriteOnly));
        QCOMPARE(bad.write(content), qint64(content.size()));
        bad.close();
        QList<OrvexClient_SearchRecord_Param> records;
        QVERIFY(engine()->searchDayRecords("NVR1", 2, 2024, 3, 4, &records));
        QCOMPARE(spans(records), (QList<QPair<qint64, qint64>>{{at(8, 0), at(8, 0, 3)}}));
    }

    // A file of the day before runs on past midnight (the writer kept no group to begin
    // the new day's file with, and ended it at the stream's next key frame): its seconds
    // from the new day's first moment are the new day's. That day's search lists them
    // from its first moment, its calendar marks it, and its player plays them first, from
    // that moment, out of the day before's file: the pictures before it that they refer to
    // decoded, none of them shown, then on into the day's own next file. The day before's
    // search and player keep the file as they always had it, its span ending with its day.
    // A day whose midnight the clock skips begins at 01:00; a day before with an hour
    // twice ends after its second pass; a day of 24.5 hours ends half an hour later.
    void theDayBeforesFileRunsIntoTheNewDay_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDate>("dayBefore");
        QTest::addColumn<QString>("name");       // its file, begun 30 s before the new day
        QTest::addColumn<bool>("newDayFile");    // the new day has a file of its own
        QTest::newRow("Berlin, a file of 23:59:30 lasting 60 s, the new day's next at 00:00:30")
            << QByteArray("Europe/Berlin") << QDate(2024, 3, 4) << "235930.mp4" << true;
        QTest::newRow("Berlin, the new day's only seconds in the day before's file")
            << QByteArray("Europe/Berlin") << QDate(2024, 3, 31) << "235930.mp4" << false;
        QTest::newRow("Santiago's 2024-09-08 begins at 01:00")
            << QByteArray("America/Santiago") << QDate(2024, 9, 7) << "235930.mp4" << true;
        QTest::newRow("Santiago's 2024-04-06 repeats 23:00, the file begun in its second pass")
            << QByteArray("America/Santiago") << QDate(2024, 4, 6) << "235930-0400.mp4" << true;
        QTest::newRow("Lord Howe's 2024-04-07 has 24.5 hours")
            << QByteArray("Australia/Lord_Howe") << QDate(2024, 4, 6) << "235930.mp4" << true;
    }
    void theDayBeforesFileRunsIntoTheNewDay()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDate, dayBefore);
        QFETCH(QString, name);
        QFETCH(bool, newDayFile);
        const ScopedZone inZone(zone);
        const QDate day = dayBefore.addDays(1);
        QTemporaryDir drive;
        qint64 dayStart = 0;
        QVERIFY(overnightDrive(drive.path() + "/", dayBefore, name, newDayFile, &dayStart));
        const qint64 begun = dayStart - 30;

        QList<OrvexClient_SearchRecord_Param> before, records;
        QVERIFY(engine()->searchDayRecords("NVR1", 2, dayBefore.year(), dayBefore.month(), dayBefore.day(), &before));
        QCOMPARE(spans(before), (QList<QPair<qint64, qint64>>{{begun, dayStart}}));
        QVERIFY(engine()->searchDayRecords("NVR1", 2, day.year(), day.month(), day.day(), &records));
        QList<QPair<qint64, qint64>> expected{{dayStart, dayStart + 30}};
        if (newDayFile)
            expected.append({dayStart + 30, dayStart + 60});
        QCOMPARE(spans(records), expected);
        QVERIFY(engine()->searchMonthRecords("NVR1", 2, day.year(), day.month()) & (1 << (day.day() - 1)));

        // The day before's player as it always was.
        StoragePlayer *dayBeforePlayer = engine()->openPlayer("NVR1", 2, begun + 1, 0, &pane);
        QVERIFY(dayBeforePlayer);
        opened.append(dayBeforePlayer);
        QCOMPARE(fileNames(dayBeforePlayer), QStringList{name});
        QCOMPARE(dayBeforePlayer->files().first().startTime, begun);
        QCOMPARE(dayBeforePlayer->files().first().endTime, dayStart + 30);

        // The new day's, opened a second into it.
        StoragePlayer *player = engine()->openPlayer("NVR1", 2, dayStart + 1, 0, &pane);
        QVERIFY(player);
        opened.append(player);
        QStringList names{name};
        if (newDayFile)
            names.append(QFileInfo(newDayFileName(dayBefore)).fileName());
        QCOMPARE(fileNames(player), names);
        QCOMPARE(player->files().first().startTime, dayStart);
        QCOMPARE(player->files().first().endTime, dayStart + 30);
        ShownPictures::watch(player->port());
        engine()->play(player);
        QCOMPARE(player->state(), int(StoragePlayer::Playing));
        // The reader is in that file until the port has shown half of its pictures.
        QVERIFY(player->currentFilePath().endsWith(dayBefore.toString("yyyyMMdd/") + name));
        engine()->fast(player);
        engine()->fast(player);   // 4 times normal, every picture
        qint64 earliest = dayStart;
        QVERIFY(playUntil(player, [&] { return ShownPictures::noted().size() >= (newDayFile ? 31 : 30); }, &earliest));
        QCOMPARE(earliest, dayStart);
        // Each of the day's seconds of the file shown, from its first moment, and none of
        // the day before's.
        const QList<qint64> times = ShownPictures::noted();
        QCOMPARE(times.first(), dayStart);
        QList<qint64> fromTheDayBefore;
        for (const qint64 t : times) {
            if (t < dayStart + 30)
                fromTheDayBefore.append(t);
        }
        QList<qint64> everySecond;
        for (qint64 t = dayStart; t < dayStart + 30; ++t)
            everySecond.append(t);
        QCOMPARE(fromTheDayBefore, everySecond);
        // Then on into the day's own file.
        if (newDayFile)
            QCOMPARE(times.at(30), dayStart + 30);

        // The clean-up takes the file as one of the day before's, the oldest: the new day's
        // first seconds go with it, and neither its search nor its calendar nor its player
        // shows them any more.
        QVERIFY(DiskCleanup::freeRoot(drive.path() + "/", 1) > 0);
        QVERIFY(!QFileInfo::exists(drive.path() + "/ClientStorageRecords/192.168.1.20_CH_2/"
                                   + dayBefore.toString("yyyyMMdd/") + name));
        records.clear();
        QVERIFY(engine()->searchDayRecords("NVR1", 2, day.year(), day.month(), day.day(), &records));
        QCOMPARE(spans(records), expected.mid(1));
        QCOMPARE(bool(engine()->searchMonthRecords("NVR1", 2, day.year(), day.month()) & (1 << (day.day() - 1))),
                 newDayFile);
        StoragePlayer *afterCleanUp = engine()->openPlayer("NVR1", 2, dayStart + 1, 0, &pane);
        if (afterCleanUp)
            opened.append(afterCleanUp);
        QCOMPARE(afterCleanUp ? fileNames(afterCleanUp) : QStringList(), names.mid(1));
    }

    // Another user's 20,000 files under recording names of the day before's last second
    // (no recordings: nothing plays in them) crowd the day before's folder: what the new
    // day's search, calendar and player read of it stays within a bound, whatever its
    // size (its first 16,384 entries, names only, and a look at 16 of its latest files).
    void aCrowdedDayBeforeCostsTheNewDayABoundedLook()
    {
        QTemporaryDir drive;
        qint64 dayStart = 0;
        QVERIFY(overnightDrive(drive.path() + "/", QDate(2024, 3, 4), "235930.mp4", true, &dayStart));
        const QByteArray dayBefore
            = QFile::encodeName(drive.path() + "/ClientStorageRecords/192.168.1.20_CH_2/20240304/");
        for (int i = 1; i <= 20000; ++i) {
            const int fd = ::open((dayBefore + "235959." + QByteArray::number(i) + ".mp4").constData(),
                                  O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
        constexpr qint64 kRead = 16384 + 16;     // the bound, and the new day's own folder
        constexpr qint64 kLookedUp = 16 + 16;
        const auto cost = [](const std::function<void()> &look) {
            const TreeFolder::Looks before = TreeFolder::looksOnThisThread();
            look();
            const TreeFolder::Looks after = TreeFolder::looksOnThisThread();
            return TreeFolder::Looks{after.entriesRead - before.entriesRead,
                                     after.entriesLookedUp - before.entriesLookedUp};
        };
        const QList<std::function<void()>> looks{
            [&] {
                QList<OrvexClient_SearchRecord_Param> records;
                QVERIFY(engine()->searchDayRecords("NVR1", 2, 2024, 3, 5, &records));
                QVERIFY(!records.isEmpty());
            },
            [&] { QVERIFY(engine()->searchMonthRecords("NVR1", 2, 2024, 3) & (1 << 4)); },
            [&] {
                StoragePlayer *player = engine()->openPlayer("NVR1", 2, dayStart + 1, 0, &pane);
                QVERIFY(player);
                opened.append(player);
            },
        };
        for (const std::function<void()> &look : looks) {
            const TreeFolder::Looks spent = cost(look);
            QVERIFY2(spent.entriesRead <= kRead, qPrintable(QString::number(spent.entriesRead)));
            QVERIFY2(spent.entriesLookedUp <= kLookedUp, qPrintable(QString::number(spent.entriesLookedUp)));
        }
    }

    // Another user's recording in the day before's folder, named after the file that runs
    // into the new day and ending by midnight (a copy, another user's client): it tells
    // nothing of this user's files before it, and hides none of the new day's seconds from
    // its search.
    void anotherUsersFileBeforeMidnightHidesNone_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("seconds"); // 0: empty
        QTest::addColumn<int>("copies");  // named <name>.<n>.mp4 each, where more than one
        QTest::newRow("2 s from 23:59:55") << "235955.mp4" << 2 << 1;
        QTest::newRow("2 s from 23:59:58, ending at midnight") << "235958.mp4" << 2 << 1;
        QTest::newRow("40 empty files from 23:59:59") << "235959.mp4" << 0 << 40;
        QTest::newRow("40 files of 1 s from 23:59:55") << "235955.mp4" << 1 << 40;
    }
    void anotherUsersFileBeforeMidnightHidesNone()
    {
        QFETCH(QString, name);
        QFETCH(int, seconds);
        QFETCH(int, copies);
        const ScopedZone inZone("Europe/Berlin");
        QTemporaryDir drive;
        qint64 dayStart = 0;
        QVERIFY(overnightDrive(drive.path() + "/", QDate(2024, 3, 4), "235930.mp4", true, &dayStart));
        const QString folder = drive.path() + "/ClientStorageRecords/192.168.1.20_CH_2/20240304/";
        for (int n = 1; n <= copies; ++n) {
            const QString path
                = folder + (copies == 1 ? name : name.chopped(4) + '.' + QString::number(n) + ".mp4");
            if (seconds > 0) {
                QVERIFY(record(path, seconds));
            } else {
                QFile empty(path);
                QVERIFY(empty.open(QIODevice::WriteOnly));
            }
            QCOMPARE(::chown(QFile::encodeName(path).constData(), OtherUser::kUid, OtherUser::kUid), 0);
        }
        QList<OrvexClient_SearchRecord_Param> records;
        QVERIFY(engine()->searchDayRecords("NVR1", 2, 2024, 3, 5, &records));
        QCOMPARE(spans(records), (QList<QPair<qint64, qint64>>{{dayStart, dayStart + 30}, {dayStart + 30, dayStart + 60}}));
        StoragePlayer *player = engine()->openPlayer("NVR1", 2, dayStart + 1, 0, &pane);
        QVERIFY(player);
        opened.append(player);
        QCOMPARE(fileNames(player), (QStringList{"235930.mp4", QFileInfo(newDayFileName(QDate(2024, 3, 4))).fileName()}));
    }

    // A seek on the new day's player into the seconds the day before's file holds of it
    // plays them out of that file, from where it was asked (within the reader's 10 s) and
    // never from the day before's; a seek before the day's first moment plays from it.
    void seekIntoTheDayBeforesFile_data()
    {
        QTest::addColumn<qint64>("firstSeek");   // from the day's first moment, before the seek tried
        QTest::addColumn<qint64>("target");      // from the day's first moment
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("near");        // where it plays from, from the day's first moment
        QTest::newRow("into its part of the day") << qint64(-1) << qint64(15) << "235930.mp4" << qint64(15);
        QTest::newRow("back from the day's own next file") << qint64(40) << qint64(3) << "235930.mp4" << qint64(3);
        QTest::newRow("before the day's first moment") << qint64(40) << qint64(-5) << "235930.mp4" << qint64(0);
    }
    void seekIntoTheDayBeforesFile()
    {
        QFETCH(qint64, firstSeek);
        QFETCH(qint64, target);
        QFETCH(QString, file);
        QFETCH(qint64, near);
        const ScopedZone inZone("Europe/Berlin");
        QTemporaryDir drive;
        qint64 dayStart = 0;
        QVERIFY(overnightDrive(drive.path() + "/", QDate(2024, 3, 4), "235930.mp4", true, &dayStart));
        StoragePlayer *player = engine()->openPlayer("NVR1", 2, dayStart + 1, 0, &pane);
        QVERIFY(player);
        opened.append(player);
        engine()->play(player);
        QCOMPARE(player->state(), int(StoragePlayer::Playing));
        if (firstSeek >= 0) {
            engine()->seek(player, dayStart + firstSeek);
            QTRY_VERIFY_WITH_TIMEOUT(engine()->currentTime(player) >= dayStart + firstSeek, 30000);
        }
        ShownPictures::watch(player->port());
        engine()->seek(player, dayStart + target);
        QCOMPARE(QFileInfo(engine()->currentFilePath(player)).fileName(), file);
        // What the port still held of the position before comes first (4 times normal:
        // every picture, soon): then what lies where the seek asked (the reader takes up
        // what lies within 10 s of it), and none of the day before's.
        engine()->fast(player);
        engine()->fast(player);
        const auto asked = [&](qint64 t) { return t >= dayStart + qMax<qint64>(0, near - 10) && t <= dayStart + near + 2; };
        qint64 earliest = std::numeric_limits<qint64>::max();
        QVERIFY(playUntil(player, [&] {
            const QList<qint64> times = ShownPictures::noted();
            return std::any_of(times.begin(), times.end(), asked);
        }, &earliest));
        for (const qint64 t : ShownPictures::noted())
            QVERIFY2(t >= dayStart, qPrintable(QString::number(t - dayStart)));
        QVERIFY(earliest >= dayStart);
    }

    // A file's index may claim any length: a span never runs past the end of its day
    // (the seconds of a recording past midnight are the next day's), so no claim turns
    // into a span that ends before it begins.
    void aClaimedLengthEndsWithTheDay()
    {
        QTemporaryDir drive;
        QVERIFY(drive.isValid());
        QVERIFY(channelTwoOn(drive.path() + "/", "Claims"));
        const QString folder = dayFolder(drive.path() + "/", "192.168.1.20_CH_2");
        const QString path = folder + "230000.mp4";
        QVERIFY(record(path, 3));
        QByteArray bytes = calvanetest::fileContent(path);
        // Every duration of the index: one unit a second, 2^32 - 2 of them (all ones says
        // "not known").
        for (const char *box : {"mvhd", "mdhd"}) {
            for (int at = bytes.indexOf(box); at >= 0; at = bytes.indexOf(box, at + 4)) {
                QCOMPARE(bytes.at(at + 4), char(0));   // version 0: 32-bit fields
                qToBigEndian<quint32>(1, bytes.data() + at + 16);
                qToBigEndian<quint32>(0xfffffffeu, bytes.data() + at + 20);
            }
        }
        for (int at = bytes.indexOf("tkhd"); at >= 0; at = bytes.indexOf("tkhd", at + 4))
            qToBigEndian<quint32>(0xfffffffeu, bytes.data() + at + 24);
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(out.write(bytes), qint64(bytes.size()));
        out.close();
        QVERIFY(Calvane_GetFileDuration(QFile::encodeName(path).constData()) > qint64(24) * 3600 * 1000000);
        QList<OrvexClient_SearchRecord_Param> records;
        QVERIFY(engine()->searchDayRecords("NVR1", 2, 2024, 3, 4, &records));
        QCOMPARE(spans(records), (QList<QPair<qint64, qint64>>{{at(23, 0), at(0, 0, 0, 5)}}));
        // Read in those units, its index places its later pictures in the next day and
        // beyond: that day lists it from its first moment, and no further than its end.
        records.clear();
        QVERIFY(engine()->searchDayRecords("NVR1", 2, 2024, 3, 5, &records));
        QCOMPARE(spans(records), (QList<QPair<qint64, qint64>>{{at(0, 0, 0, 5), at(0, 0, 0, 6)}}));
    }

    // A file's length is seldom whole seconds: its span ends at the end of the second its
    // last moment falls in (capped at the next day's first moment), so that its last
    // part-second is in a span of its own day's search, and its player plays it when sought.
    // A file begun at 23:59:50.5 that ends at midnight (9.5 s from its name's second) ends
    // its day's span at the next day's first moment, and the next day lists none of it; one
    // that runs half a second into the new day is listed there for that day's first second,
    // once, and its day before's span still ends at midnight. The month's mask marks the
    // new day only for that one.
    void aFilesLastPartSecondIsInItsSpan_data()
    {
        QTest::addColumn<QString>("name");        // in the day folder of 2024-03-04
        QTest::addColumn<int>("startUs");         // its first picture, into its name's second
        QTest::addColumn<int>("pictures");        // two a second
        QTest::addColumn<int>("spanEnd");         // seconds from its name's second
        QTest::addColumn<int>("playedTo");        // the day's player's end of it, likewise
        QTest::addColumn<int>("newDaySeconds");   // the new day's span of it; 0: none
        QTest::newRow("9.5 s from 12:00:00") << "120000.mp4" << 0 << 19 << 10 << 10 << 0;
        QTest::newRow("9.5 s from 23:59:50.5, ending at midnight") << "235950.mp4" << 500000 << 19 << 10 << 10 << 0;
        QTest::newRow("10 s from 23:59:50, ending at midnight") << "235950.mp4" << 0 << 20 << 10 << 10 << 0;
        QTest::newRow("10.5 s from 23:59:50, half a second into the new day")
            << "235950.mp4" << 0 << 21 << 10 << 11 << 1;
    }
    void aFilesLastPartSecondIsInItsSpan()
    {
        QFETCH(QString, name);
        QFETCH(int, startUs);
        QFETCH(int, pictures);
        QFETCH(int, spanEnd);
        QFETCH(int, playedTo);
        QFETCH(int, newDaySeconds);
        const ScopedZone inZone("Europe/Berlin");
        QTemporaryDir drive;
        QVERIFY(channelTwoOn(drive.path() + "/", "PartSeconds"));
        const QString path = dayFolder(drive.path() + "/", "192.168.1.20_CH_2") + name;
        QVERIFY(record(path, pictures, 2, quint32(startUs)));
        QCOMPARE(Calvane_GetFileDuration(QFile::encodeName(path).constData()), qint64(pictures) * 500000);
        const qint64 begun = startOf(QDate(2024, 3, 4), name, QTime::fromString(name.left(6), "hhmmss"));
        const qint64 dayStart = at(0, 0, 0, 5);

        QList<OrvexClient_SearchRecord_Param> records;
        QVERIFY(engine()->searchDayRecords("NVR1", 2, 2024, 3, 4, &records));
        QCOMPARE(spans(records), (QList<QPair<qint64, qint64>>{{begun, begun + spanEnd}}));
        StoragePlayer *player = engine()->openPlayer("NVR1", 2, begun, 0, &pane);
        QVERIFY(player);
        opened.append(player);
        QCOMPARE(fileNames(player), QStringList{name});
        QCOMPARE(player->files().first().endTime, begun + playedTo);

        records.clear();
        QVERIFY(engine()->searchDayRecords("NVR1", 2, 2024, 3, 5, &records));
        QList<QPair<qint64, qint64>> newDay;
        if (newDaySeconds > 0)
            newDay.append({dayStart, dayStart + newDaySeconds});
        QCOMPARE(spans(records), newDay);
        QCOMPARE(bool(engine()->searchMonthRecords("NVR1", 2, 2024, 3) & (1 << 4)), newDaySeconds > 0);
        if (newDaySeconds > 0) {
            StoragePlayer *newDayPlayer = engine()->openPlayer("NVR1", 2, dayStart, 0, &pane);
            QVERIFY(newDayPlayer);
            opened.append(newDayPlayer);
            QCOMPARE(fileNames(newDayPlayer), QStringList{name});
            QCOMPARE(newDayPlayer->files().first().startTime, dayStart);
            QCOMPARE(newDayPlayer->files().first().endTime, dayStart + newDaySeconds);
        }
    }

    // The file that runs into the new day is the latest of the writer's files of the day
    // before (past the held groups' budget, no group was kept to begin the new day's file
    // with), whatever files it wrote before it that day: files ended before midnight, one
    // begun in the same second. The new day's search lists it from the day's first moment,
    // and its player plays it first.
    void theDayBeforesLatestFileRunsIntoTheNewDay_data()
    {
        QTest::addColumn<QString>("name");           // the file that runs into the new day
        QTest::addColumn<QStringList>("earlier");    // the writer's files before it
        QTest::addColumn<QList<int>>("seconds");     // and their lengths
        QTest::newRow("two files before it")
            << "235930.mp4" << QStringList{"235800.mp4", "235900.mp4"} << QList<int>{60, 30};
        QTest::newRow("one of the same second before it") << "235930.1.mp4" << QStringList{"235930.mp4"} << QList<int>{1};
    }
    void theDayBeforesLatestFileRunsIntoTheNewDay()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, earlier);
        QFETCH(QList<int>, seconds);
        const ScopedZone inZone("Europe/Berlin");
        QTemporaryDir drive;
        qint64 dayStart = 0;
        QVERIFY(overnightDrive(drive.path() + "/", QDate(2024, 3, 4), name, true, &dayStart));
        const QString folder = drive.path() + "/ClientStorageRecords/192.168.1.20_CH_2/20240304/";
        for (int i = 0; i < earlier.size(); ++i)
            QVERIFY(record(folder + earlier.at(i), seconds.at(i)));
        QList<OrvexClient_SearchRecord_Param> records;
        QVERIFY(engine()->searchDayRecords("NVR1", 2, 2024, 3, 5, &records));
        QCOMPARE(spans(records), (QList<QPair<qint64, qint64>>{{dayStart, dayStart + 30}, {dayStart + 30, dayStart + 60}}));
        StoragePlayer *player = engine()->openPlayer("NVR1", 2, dayStart + 1, 0, &pane);
        QVERIFY(player);
        opened.append(player);
        QCOMPARE(fileNames(player), (QStringList{name, QFileInfo(newDayFileName(QDate(2024, 3, 4))).fileName()}));
        QCOMPARE(player->files().first().startTime, dayStart);
    }

    // Another user of a shared drive swaps a channel's day folder for a link to a folder
    // elsewhere, over and over, while the operator searches the day and opens players on
    // it: nothing is ever listed or measured through the link, only the day's own files.
    void aDaySwappedForALinkIsNeverReadThrough()
    {
        QTemporaryDir drive;
        QTemporaryDir elsewhere;
        QVERIFY(channelTwoOn(drive.path() + "/", "Swapped"));
        const QString folder = dayFolder(drive.path() + "/", "192.168.1.20_CH_2");
        QVERIFY(record(folder + "080000.mp4", 3));
        QVERIFY(record(elsewhere.filePath("100000.mp4"), 3));
        const QByteArray day = QFile::encodeName(folder).chopped(1);
        const QByteArray link = day + ".link";
        QCOMPARE(::symlink(QFile::encodeName(elsewhere.path()).constData(), link.constData()), 0);
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            while (!stop.load())
                ::renameat2(AT_FDCWD, day.constData(), AT_FDCWD, link.constData(), RENAME_EXCHANGE);
        });
        const auto stopSwapping = [&] {
            if (!stop.exchange(true))
                swapper.join();
        };
        auto stopped = qScopeGuard(stopSwapping);
        int found = 0;
        int throughTheLink = 0;
        for (int i = 0; i < 2000; ++i) {
            QList<OrvexClient_SearchRecord_Param> records;
            QVERIFY(engine()->searchDayRecords("NVR1", 2, 2024, 3, 4, &records));
            for (const QPair<qint64, qint64> &span : spans(records)) {
                if (span.first == at(8, 0))
                    ++found;
                else
                    ++throughTheLink;
            }
        }
        for (int i = 0; i < 200; ++i) {
            StoragePlayer *player = engine()->openPlayer("NVR1", 2, at(8, 0), 0, &pane);
            if (!player)
                continue;
            for (const PlayerFileEntry &file : player->files())
                throughTheLink += QFileInfo(file.filePath).fileName() != QLatin1String("080000.mp4");
            engine()->closePlayer(player);
        }
        stopSwapping();
        QCOMPARE(throughTheLink, 0);
        QVERIFY(found > 0);   // the day itself, between the swaps
    }

    // A file of the day listed when the player was opened, which another user of the
    // drive replaced by a link to a recording elsewhere before it is played: the link is
    // not followed, and nothing plays.
    void aFileSwappedForALinkIsNotPlayed()
    {
        QTemporaryDir drive;
        QTemporaryDir elsewhere;
        QVERIFY(channelTwoOn(drive.path() + "/", "Swapped"));
        const QString path = dayFolder(drive.path() + "/", "192.168.1.20_CH_2") + "080000.mp4";
        QVERIFY(record(path, 3));
        QVERIFY(record(elsewhere.filePath("080000.mp4"), 3));
        StoragePlayer *player = engine()->openPlayer("NVR1", 2, at(8, 0), 0, &pane);
        QVERIFY(player);
        opened.append(player);
        QCOMPARE(player->files().size(), 1);
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::link(elsewhere.filePath("080000.mp4"), path));
        engine()->play(player);
        QCOMPARE(player->state(), int(StoragePlayer::Idle));
    }

    void openingAPlayer()
    {
        QVERIFY(!engine()->openPlayer("NVR1", 1, at(8, 0), 0, nullptr));
        QVERIFY(!engine()->openPlayer("NVR1", 2, at(8, 0), 0, &pane));          // no strategy
        QVERIFY(!engine()->openPlayer("NVR1", 1, at(8, 0, 0, 5), 0, &pane));    // no files that day
        StoragePlayer *player = open(at(12, 0));
        QVERIFY(player);
        QCOMPARE(player->state(), int(StoragePlayer::Idle));
        const QList<PlayerFileEntry> files = player->files();
        QCOMPARE(files.size(), 4);                         // the note is taken too
        QCOMPARE(QFileInfo(files.at(0).filePath).fileName(), QString("080000.mp4"));
        QCOMPARE(files.at(0).endTime, at(8, 10));
        QCOMPARE(QFileInfo(files.at(2).filePath).fileName(), QString("090000.mp4"));
        QCOMPARE(QFileInfo(files.at(3).filePath).fileName(), QString("notes.txt"));
        engine()->closePlayer(player);
        engine()->closePlayer(player);                     // no longer in the list: nothing
    }

    void seek_data()
    {
        QTest::addColumn<qint64>("target");
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("near");
        QTest::newRow("inside the playing file") << at(8, 5) << "080000.mp4" << at(8, 5);
        QTest::newRow("in the gap before a file") << at(8, 45) << "090000.mp4" << at(9, 0);
        QTest::newRow("inside the next file") << at(9, 5) << "090000.mp4" << at(9, 5);
        QTest::newRow("before the first file") << at(7, 0) << "080000.mp4" << at(8, 0);
        QTest::newRow("at the end of the last") << at(9, 10) << "" << qint64(0);
        QTest::newRow("past the end") << at(11, 0) << "" << qint64(0);
    }
    void seek()
    {
        QFETCH(qint64, target);
        QFETCH(QString, file);
        QFETCH(qint64, near);
        StoragePlayer *player = open(at(8, 0));
        QVERIFY(player);
        engine()->play(player);
        QCOMPARE(player->state(), int(StoragePlayer::Playing));
        QCOMPARE(QFileInfo(engine()->currentFilePath(player)).fileName(), QString("080000.mp4"));
        QTRY_VERIFY_WITH_TIMEOUT(engine()->currentTime(player) > at(8, 0), 20000);
        engine()->seek(player, target);
        QCOMPARE(QFileInfo(engine()->currentFilePath(player)).fileName(), file);
        if (file.isEmpty()) {
            QCOMPARE(player->state(), int(StoragePlayer::Ended));
        } else {
            QCOMPARE(player->state(), int(StoragePlayer::Playing));
            // The reader passes over the old position until a frame within 10 s of the target.
            // (and then goes on playing from there).
            QTRY_VERIFY2_WITH_TIMEOUT(engine()->currentTime(player) >= near - 12 && engine()->currentTime(player) <= near + 40,
                                      qPrintable(QString("%1 s from the target").arg(engine()->currentTime(player) - near)),
                                      30000);
        }
        engine()->closePlayer(player);
    }

    void pauseAndResume()
    {
        StoragePlayer *player = open(at(8, 0));
        engine()->pause(player);                           // not playing: nothing
        QCOMPARE(player->state(), int(StoragePlayer::Idle));
        engine()->play(player);
        engine()->pause(player);
        QCOMPARE(player->state(), int(StoragePlayer::Paused));
        engine()->seek(player, at(9, 0));                  // paused: nothing
        QCOMPARE(QFileInfo(player->currentFilePath()).fileName(), QString("080000.mp4"));
        engine()->play(player);
        QCOMPARE(player->state(), int(StoragePlayer::Playing));
        engine()->closePlayer(player);
    }

    void speedSteps()
    {
        StoragePlayer *player = open(at(8, 0));
        engine()->play(player);
        const QList<QPair<QString, QPair<int, bool>>> steps{
            {"fast", {5, false}}, {"fast", {6, false}}, {"fast", {7, true}}, {"fast", {8, true}},
            {"fast", {8, true}},  {"slow", {7, true}},  {"slow", {6, false}}, {"slow", {5, false}},
            {"slow", {4, false}}, {"slow", {3, false}}, {"slow", {2, false}}, {"slow", {1, false}},
            {"slow", {0, false}}, {"slow", {0, false}}, {"fast", {1, false}},
        };
        for (const auto &step : steps) {
            if (step.first == "fast")
                engine()->fast(player);
            else
                engine()->slow(player);
            QCOMPARE(player->speed(), step.second.first);
            QCOMPARE(player->keyFramesOnly(), step.second.second);
        }
        engine()->closePlayer(player);
    }

    void capture()
    {
        const QString jpeg = disks.filePath("shot.jpg");
        StoragePlayer *player = open(at(8, 0));
        QVERIFY(!engine()->capture(player, QString()));
        {
            // Nothing is decoded before play: no picture within 3 s (on a clock that does not wait).
            ScopedFakeClock fake;
            QVERIFY(!engine()->capture(player, jpeg));
        }
        engine()->play(player);
        // Each try waits 3 s for a picture; a busy machine may need more than one.
        QTRY_VERIFY_WITH_TIMEOUT(engine()->capture(player, jpeg), 30000);
        QImage shot(jpeg);
        QCOMPARE(shot.size(), QSize(320, 240));
        engine()->closePlayer(player);
    }

    void readsToTheEndOfTheDay()
    {
        StoragePlayer *player = open(at(8, 0));
        engine()->play(player);
        for (int i = 0; i < 8; ++i)
            engine()->fast(player);
        engine()->seek(player, at(9, 9, 50));
        QTRY_COMPARE_WITH_TIMEOUT(player->state(), int(StoragePlayer::Ended), 60000);
        QCOMPARE(player->currentFilePath(), QString());
        engine()->closePlayer(player);
    }
};

QTEST_MAIN(TestLocalPlayback)
#include "tst_localrecordings.moc"
