// The local-playback page against recordings the engine's recording channel writes at
// test time: a double click opens today's recordings, the fifth channel takes pane 0,
// a time between recordings snaps to the next one, a paused pane resumes before it
// seeks, the nine speed labels, the last stop ends the position timer, and a month after
// the current one is not searched; a day of files whose boxes claim far more than the
// files hold opens like any other.
#include "ClientDb.h"
#include "DeviceTree.h"
#include "FakeClock.h"
#include "FolderOpener.h"
#include "Globals.h"
#include "LocalPlayback.h"
#include "MyCalendarWidget.h"
#include "PlayProgressBar.h"
#include "PlaybackChannel.h"
#include "StorageCh.h"
#include "StorageManage.h"
#include "TempProgramDir.h"
#include "TimeBar.h"
#include "VideoWindow.h"

#include "../recording/ChannelFeed.h"

#include <CraftedMp4.h>

#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kSerial = QStringLiteral("NVR1");

// The folders the page opens (a snapshot's, a pane's "File path"), for the guard's life.
struct OpenedFolders
{
    QStringList folders;
    OpenedFolders() { FolderOpener::setOpener([this](const QString &folder) { folders.append(folder); }); }
    ~OpenedFolders() { FolderOpener::setOpener(nullptr); }
    OpenedFolders(const OpenedFolders &) = delete;
    OpenedFolders &operator=(const OpenedFolders &) = delete;
};

} // namespace

class TestLocalPlayback : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TempProgramDir> m_program;
    std::unique_ptr<QTemporaryDir> m_disks;
    std::unique_ptr<RecTest::Sources> m_sources;
    std::unique_ptr<FakeDriveSource> m_drives;
    ChannelFeed m_feed;
    QString m_root;
    QDate m_today;
    QDate m_nextMonth;

    QString key(int ch) const { return PlaybackChannel::keyOf(kSerial, ch); }
    qint64 at(int h, int m, int s = 0) const { return QDateTime(m_today, QTime(h, m, s)).toSecsSinceEpoch(); }

    bool push(StorageCh &ch, int channel, const QByteArray &frame)
    {
        const qint64 before = ch.handledFrames();
        if (!RecTest::deliver(kSerial, channel, frame))
            return false;
        QElapsedTimer waited;
        waited.start();
        while (ch.handledFrames() == before) {
            if (waited.elapsed() > 10000)
                return false;
            QThread::msleep(1);
        }
        return true;
    }

    // Records seconds of video on the channel from the clock's time on.
    bool record(FakeClock &clock, int channel, const QDateTime &from, int seconds)
    {
        clock.setNow(from);
        StorageCh ch(kSerial, channel);
        ch.setFramesPerWake(1); // stepped frame by frame
        StrategyInfo info;
        info.fileDuration = 600;
        ch.setStrategyInfo(info);
        ch.setRootPath(m_root);
        if (!ch.start())
            return false;
        for (int s = 0; s < seconds; ++s) {
            if (!push(ch, channel, m_feed.video(true)))
                return false;
            for (int f = 1; f < 5; ++f) {
                clock.advance(200);
                if (!push(ch, channel, m_feed.video(false)))
                    return false;
            }
            clock.advance(200);
        }
        if (!push(ch, channel, m_feed.video(true)))
            return false;
        ch.stop();
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_feed.valid(), "ffmpeg made no test clip");
        m_today = QDate::currentDate();
        m_nextMonth = QDate(m_today.year(), m_today.month(), 1).addMonths(1);
        m_program = std::make_unique<TempProgramDir>();
        ClientDb::open();
        m_disks = std::make_unique<QTemporaryDir>();
        m_root = m_disks->filePath("d") + "/";
        QDir().mkpath(m_root);
        m_sources = std::make_unique<RecTest::Sources>();
        m_drives = std::make_unique<FakeDriveSource>();
        m_drives->setFree(m_root, 100 * kGB);
        RecTest::addDevice(kSerial, QStringLiteral("192.168.1.20"), 2);

        StorageManage *engine = StorageManage::instance();
        StrategyInfo strategy;
        strategy.name = QStringLiteral("Day");
        strategy.DiskPartition = m_root;
        QVERIFY(engine->addStrategy(strategy));
        for (int ch = 1; ch <= 5; ++ch)
            QVERIFY(engine->addChannel(QStringLiteral("Day"), kSerial, ch));

        {
            ScopedFakeClock scoped(QDateTime(m_today, QTime(8, 0, 0)));
            FakeClock &clock = scoped.clock();
            // Channel 2: two recordings today and one in the coming month.
            QVERIFY(record(clock, 2, QDateTime(m_today, QTime(8, 0, 0)), 6));
            QVERIFY(record(clock, 2, QDateTime(m_today, QTime(8, 0, 30)), 6));
            QVERIFY(record(clock, 2, QDateTime(m_nextMonth, QTime(9, 0, 0)), 3));
            for (int ch : {1, 3, 4, 5})
                QVERIFY(record(clock, ch, QDateTime(m_today, QTime(10, ch, 0)), 3));
        }

        DeviceInfo info;
        info.serialNumber = kSerial;
        info.deviceName = QStringLiteral("Store");
        info.deviceType = 2;
        info.isOnline = true;
        for (int ch = 1; ch <= 5; ++ch)
            info.channels.append(ChannelInfo{ch, QStringLiteral("CH%1").arg(ch), QString()});
        GroupInfo group;
        group.groupName = QStringLiteral("Default");
        group.groupID = 1;
        group.devices = {info};
        initTreeModel({group});
    }

    void cleanupTestCase()
    {
        StorageManage::destroyInstance();
        m_drives.reset();
        m_sources.reset();
        ClientDb::close();
        m_disks.reset();
        m_program.reset();
    }

    void playToday()
    {
        LocalPlayback page;
        page.resize(1280, 800);
        page.show();
        const QModelIndex ch2 = findTreeIndex(kSerial, 2);
        QVERIFY(ch2.isValid());
        page.slot_doubleClicked(ch2);
        QCOMPARE(page.paneOfChannel().value(key(2), -1), 0);
        QVERIFY(page.playerOf(0));
        QVERIFY(page.isTimerRunning());
        QCOMPARE(page.spanList().size(), 2);
        QCOMPARE(qint64(page.spanList().at(0).startTime), at(8, 0, 0));
        QCOMPARE(qint64(page.spanList().at(1).startTime), at(8, 0, 30));
        QVERIFY(page.calendar()->recordDays.contains(m_today));
        QCOMPARE(page.timeBar()->progressBar->day, m_today);
        QCOMPARE(page.findChild<QLabel *>("label_date")->text(), m_today.toString("yyyy-MM-dd"));
        // Opening it again changes nothing.
        page.slot_doubleClicked(ch2);
        QCOMPARE(page.paneOfChannel().size(), 1);

        // Pause, then a double click between the recordings: resumed, at the next one.
        VideoWindow *pane = page.pane(0);
        page.slot_click_play();
        QCOMPARE(pane->playState(), 2);
        PlayProgressBar *bar = page.timeBar()->progressBar;
        bar->selectedTime = int(at(8, 0, 20));
        page.slot_timebar_dbclicked();
        QCOMPARE(pane->playState(), 0);
        QCOMPARE(qint64(bar->selectedTime), at(8, 0, 30));
        QTRY_VERIFY_WITH_TIMEOUT(StorageManage::instance()->currentTime(page.playerOf(0)) >= at(8, 0, 30), 10000);
        // After the last recording: the latest start.
        bar->selectedTime = int(at(9, 0, 0));
        page.slot_timebar_dbclicked();
        QCOMPARE(qint64(bar->selectedTime), at(8, 0, 30));
        // Inside a recording: the time itself.
        bar->selectedTime = int(at(8, 0, 2));
        page.slot_timebar_dbclicked();
        QCOMPARE(qint64(bar->selectedTime), at(8, 0, 2));

        // The nine speeds: four steps down reach 1/16X and a fifth does nothing; eight
        // steps up reach 16X.
        QLabel *speed = page.findChild<QLabel *>("label_speed");
        QStringList seen{speed->text()};
        for (int i = 0; i < 5; ++i) {
            page.slot_slow();
            seen << speed->text();
        }
        QCOMPARE(seen, (QStringList{"1X", "1/2X", "1/4X", "1/8X", "1/16X", "1/16X"}));
        seen.clear();
        for (int i = 0; i < 9; ++i) {
            page.slot_fast();
            seen << speed->text();
        }
        QCOMPARE(seen, (QStringList{"1/8X", "1/4X", "1/2X", "1X", "2X", "4X", "8X", "16X", "16X"}));

        // A month after this one is not searched: its recordings do not replace the dots.
        page.setCurrentNode(ch2);
        page.slot_month_change(m_nextMonth.year(), m_nextMonth.month());
        QVERIFY(page.calendar()->recordDays.contains(m_today));
        QVERIFY(!page.calendar()->recordDays.contains(QDate(m_nextMonth.year(), m_nextMonth.month(), 1)));

        // Four more channels: panes 1 to 3, then the fifth takes pane 0.
        for (int ch : {1, 3, 4})
            page.slot_doubleClicked(findTreeIndex(kSerial, ch));
        QCOMPARE(page.paneOfChannel().value(key(4), -1), 3);
        page.slot_doubleClicked(findTreeIndex(kSerial, 5));
        QCOMPARE(page.paneOfChannel().value(key(5), -1), 0);
        QVERIFY(!page.paneOfChannel().contains(key(2)));
        QCOMPARE(page.currentPane(), page.pane(0));

        // Stopping pane after pane: the last stop ends the position timer and clears the
        // time line.
        for (int i = 3; i >= 0; --i) {
            emit page.pane(i)->sig_current(i);
            QCOMPARE(page.currentPane(), page.pane(i));
            QVERIFY(page.isTimerRunning());
            page.slot_click_stop();
            QVERIFY(!page.playerOf(i));
        }
        QVERIFY(!page.isTimerRunning());
        QVERIFY(page.paneOfChannel().isEmpty());
        QVERIFY(bar->recordLists[0].isEmpty());
    }

    // The day search measures every file of the day on the page's thread: files that
    // claim far more than they hold (2 GiB of fragment headers left as holes, thousands of
    // tracks, a fragment header of a million boxes) are measured from what they hold,
    // and the day opens with them.
    void aDayOfCraftedFilesOpens()
    {
        using namespace calvanetest::crafted;
        const QDate day = m_today.addDays(-1);
        {
            ScopedFakeClock scoped(QDateTime(day, QTime(8, 0, 0)));
            QVERIFY(record(scoped.clock(), 1, QDateTime(day, QTime(8, 0, 0)), 3));
        }
        const QString folder = m_root + "ClientStorageRecords/192.168.1.20_CH_1/" + day.toString("yyyyMMdd") + "/";
        QVERIFY(QFileInfo::exists(folder + "080000.mp4"));
        // 128 fragments of a picture each, a second apart: 2 min 7 s.
        qint64 end = 0;
        Pieces roomy{{0, movie(2)}};
        roomy += roomyFragments(movie(2).size(), 128, &end);
        QVERIFY(writeSparse(folder + "090000.mp4", roomy, end));
        // A movie of more tracks than any recording: not one.
        QByteArray manyTracks = movie(20000, 20000);
        for (quint64 second = 0; second < 100; ++second)
            manyTracks += fragment(20000, second * 1000, QVector<quint32>(25, 100));
        QVERIFY(writeSparse(folder + "100000.mp4", {{0, manyTracks}}, manyTracks.size()));
        // The second fragment's header holds a million boxes: only the first second counts.
        const QByteArray manyBoxes =
            movie(2) + secondOfPictures(0) + secondOfPictures(1, tinyBoxes(1 << 20)) + secondOfPictures(2);
        QVERIFY(writeSparse(folder + "110000.mp4", {{0, manyBoxes}}, manyBoxes.size()));

        const qint64 dayStart = QDateTime(day, QTime(0, 0)).toSecsSinceEpoch();
        LocalPlayback page;
        page.resize(1280, 800);
        page.show();
        page.setCurrentNode(findTreeIndex(kSerial, 1));
        page.slot_clicked_date(day);
        QList<QPair<qint64, qint64>> spans;
        for (const OrvexClient_SearchRecord_Param &span : page.spanList())
            spans.append({span.startTime - dayStart, span.endTime - dayStart});
        // A span takes in the second its file's last picture shows in: the recorded file's
        // at 08:00:03 (for 200 ms), the roomy one's at 09:02:07.
        QCOMPARE(spans, (QList<QPair<qint64, qint64>>{
                            {8 * 3600, 8 * 3600 + 4}, {9 * 3600, 9 * 3600 + 128}, {11 * 3600, 11 * 3600 + 1}}));
        QVERIFY(page.playerOf(0));
        page.slot_click_stop();
        QVERIFY(!page.playerOf(0));
    }

    // A day whose only recorded seconds are those of the day before's last file, which ran
    // on past midnight (the new day's file began at the stream's next key frame, in the
    // next day): the calendar marks it, a click on it shows them on the time line from the
    // day's first moment and plays them from there, and the pane's "File path" opens the
    // day before's folder, where they lie.
    void aDayOfTheDayBeforesFileOpensAtItsFirstMoment()
    {
        StorageManage *engine = StorageManage::instance();
        engine->start();   // wires the pane's file path to the player
        const QDate day = m_today.addDays(-10);
        const QString dayBefore
            = m_root + "ClientStorageRecords/192.168.1.20_CH_3/" + day.addDays(-1).toString("yyyyMMdd");
        QVERIFY(QDir().mkpath(dayBefore));
        const qint64 dayStart = day.startOfDay().toSecsSinceEpoch();
        const QString file = dayBefore + "/" + QDateTime::fromSecsSinceEpoch(dayStart - 30).toString("hhmmss") + ".mp4";
        QVector<calvanetest::AccessUnit> units;
        while (units.size() < 60)
            units += m_feed.units;
        calvanetest::RecordingParams params;
        params.fps = 1;
        params.audio = false;
        params.start = calvanetest::FrameTime{0, 0};
        // Written aside and put in place whole: the engine's start-up clean-up, running
        // meanwhile, takes the newest recording that holds no picture for one cut short
        // by a crash, and a file written here holds no writer's lock to keep it.
        const QString aside = dayBefore + "/writing.mp4";
        QVERIFY(calvanetest::writeRecording(aside, units.mid(0, 60), params));
        QVERIFY(QFile::rename(aside, file));
        OpenedFolders opened;

        LocalPlayback page;
        page.resize(1280, 800);
        page.show();
        page.setCurrentNode(findTreeIndex(kSerial, 3));
        page.slot_clicked_date(day);
        QVERIFY(page.calendar()->recordDays.contains(day));
        QCOMPARE(page.spanList().size(), 1);
        QCOMPARE(qint64(page.spanList().first().startTime), dayStart);
        QCOMPARE(qint64(page.spanList().first().endTime), dayStart + 30);
        StoragePlayer *player = page.playerOf(0);
        QVERIFY(player);
        QTRY_VERIFY_WITH_TIMEOUT(engine->currentTime(player) > dayStart, 20000);
        QCOMPARE(engine->currentFilePath(player), file);
        page.pane(0)->slot_file_path();
        QCOMPARE(opened.folders, QStringList{dayBefore});
        page.slot_click_stop();
    }

    // The page's snapshot button writes a JPEG of the picture being played into the
    // picture folder, and the pane's "File path" opens the folder of the file it plays.
    void snapshotAndFilePath()
    {
        StorageManage *engine = StorageManage::instance();
        engine->start();
        QTemporaryDir pictures;
        g_capturePath = pictures.path();
        OpenedFolders opened;

        LocalPlayback page;
        page.resize(1280, 800);
        page.show();
        page.slot_doubleClicked(findTreeIndex(kSerial, 2));
        StoragePlayer *player = page.playerOf(0);
        QVERIFY(player);
        QTRY_VERIFY_WITH_TIMEOUT(!engine->currentFilePath(player).isEmpty(), 10000);
        const QString playing = engine->currentFilePath(player);
        QVERIFY2(playing.startsWith(m_root) && playing.endsWith(".mp4"), qPrintable(playing));

        page.findChild<QPushButton *>("btn_capture")->click();
        const QStringList jpegs = QDir(pictures.path()).entryList({"*.jpg"}, QDir::Files);
        QCOMPARE(jpegs.size(), 1);
        const QImage picture(pictures.filePath(jpegs.first()));
        QVERIFY(!picture.isNull());
        QCOMPARE(picture.size(), QSize(320, 240));   // the test clip's
        QCOMPARE(opened.folders, QStringList{pictures.path()});

        page.pane(0)->slot_file_path();
        QCOMPARE(opened.folders.last(), QFileInfo(playing).absolutePath());
        page.slot_click_stop();
    }
};

QTEST_MAIN(TestLocalPlayback)
#include "tst_localplayback.moc"
