#include "ChannelFeed.h"
#include "ClientDb.h"
#include "ClientDbConnection.h"
#include "DiskSpace.h"
#include "FakeClock.h"
#include "FsFreeze.h"
#include "StepClock.h"
#include "RecordingTestSupport.h"
#include "LoopDisk.h"
#include "MarkerTouch.h"
#include "NamesInTheWay.h"
#include "RecordingDrives.h"
#include "StorageCh.h"
#include "StorageStrategy.h"
#include "TempProgramDir.h"
#include "TmpfsMount.h"

#include <QDirIterator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <poll.h>
#include <sys/inotify.h>
#include <thread>

Q_DECLARE_METATYPE(QList<qint64>)

namespace {

// The system's mounts, with ample room on every root whatever the machine's disks hold.
class AmpleSystemDrives : public SystemDriveSource
{
public:
    AmpleSystemDrives() { DriveSource::setInstance(this); }
    ~AmpleSystemDrives() override { DriveSource::setInstance(nullptr); }
    qint64 bytesAvailable(const QString &) const override { return 100 * kGB; }
};

// The system's mounts, with a step of the test run around every read of the mount table
// (given the read's number and whether it is about to be read or was just read: a disk
// mounted or gone between a look at the table and what follows it), or with the readers
// held until a number of them meet (threads set off at once). The home folder is the
// test's.
class SteppedSystemDrives : public AmpleSystemDrives
{
public:
    using Step = std::function<void(int read, bool before)>;
    QString home = QDir::homePath();

    // Uninstalled before its members go: a read under way still uses them.
    ~SteppedSystemDrives() override { DriveSource::setInstance(nullptr); }

    void stepAround(Step step)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reads = 0;
        m_step = std::move(step);
    }
    void meetAtRead(int readers)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_readers = readers;
    }

    QList<DriveEntry> mountTable() const override
    {
        Step step;
        int read = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            step = m_step;
            read = ++m_reads;
            if (m_readers > 0) {
                if (--m_readers == 0)
                    m_met.notify_all();
                else
                    m_met.wait_for(lock, std::chrono::seconds(20), [this] { return m_readers == 0; });
            }
        }
        if (step)
            step(read, true);
        const QList<DriveEntry> table = SystemDriveSource::mountTable();
        if (step)
            step(read, false);
        return table;
    }
    QString homePath() const override { return home; }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_met;
    mutable int m_reads = 0;
    Step m_step;
    mutable int m_readers = 0;
};

// Every file and folder below folder, relative to it.
QStringList entriesBelow(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(QDir(folder).relativeFilePath(it.next()));
    return out;
}

// Ticks strategies one after the other on a thread of its own, as the engine's schedule
// thread does, until it goes.
class ScheduleThread
{
public:
    explicit ScheduleThread(QList<std::shared_ptr<StorageStrategy>> strategies)
        : m_thread([this, strategies] {
              while (!m_stop.load()) {
                  for (const auto &s : strategies)
                      s->tick();
                  ++m_rounds;
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
              m_ended.store(true);
          })
    {
    }
    ~ScheduleThread()
    {
        m_stop.store(true);
        m_thread.join();
    }
    // Asks the thread to end after its round; ended() tells when it did.
    void requestStop() { m_stop.store(true); }
    bool ended() const { return m_ended.load(); }
    int rounds() const { return m_rounds.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ended{false};
    std::atomic<int> m_rounds{0};
    std::thread m_thread;
};

// Waits (real time, bounded) until done() holds, moving the clock on meanwhile so that
// the bounds of drives that do not answer pass.
template<typename Done>
bool waitMovingTheClock(StepClock &clock, Done done, int realMs = 30000)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > realMs)
            return false;
        clock.advance(250);
        QThread::msleep(5);
    }
    return true;
}

} // namespace

// The schedule step of a strategy: drive choice, plan boundaries, the switch, devices
// going offline and policy changes, under a clock and drive states the test sets.
class TestStorageStrategy : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempProgramDir> program;   // the database keeps what drives were chosen
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ScopedFakeClock> clock;
    std::unique_ptr<RecTest::Sources> sources;
    std::unique_ptr<FakeDriveSource> drives;
    QString rootD, rootE;

    void setStates(const QList<qint64> &gigabytes, const QStringList &roots)
    {
        for (int i = 0; i < roots.size(); ++i)
            drives->setFree(roots.at(i), gigabytes.at(i) < 0 ? -1 : gigabytes.at(i) * kGB);
        refreshDiskStates(QStringList());
    }

    std::shared_ptr<StorageStrategy> makeStrategy(const StrategyPlan &plan)
    {
        auto s = std::make_shared<StorageStrategy>();
        StrategyInfo info;
        info.name = "Day";
        info.startRun = true;
        info.DiskPartition = rootD + "--" + rootE;
        s->setInfo(info);
        s->setPlan(plan);
        // The operator chose these drives as they are now.
        QDir().mkpath(rootD);
        QDir().mkpath(rootE);
        RecordingDrives::choose({rootD, rootE});
        RecTest::addDevice("NVR1", "192.168.1.20", 2);
        RecTest::addDevice("IPC1", "192.168.1.30", 3);
        s->addChannel("NVR1", 1);
        s->addChannel("IPC1", 1);
        return s;
    }

    static StrategyPlan mondayDaytime()
    {
        StrategyPlan plan;
        plan.days[1][0] = PlanSegment{28800, 64800};
        return plan;
    }

    // Waits until every recording channel of s has the file its writer opens, which it
    // begins at its stream's first key frame: each channel without one is sent a key frame.
    static bool filesOpen(const StorageStrategy &s)
    {
        static const ChannelFeed feed;
        return QTest::qWaitFor([&] {
            bool open = true;
            for (const auto &ch : s.channels()) {
                if (ch->isRecording() && ch->currentFilePath().isEmpty()) {
                    RecTest::deliver(ch->serialNum(), ch->ch(), feed.video(true));
                    open = false;
                }
            }
            return open;
        }, 10000);
    }

    static int recording(const StorageStrategy &s)
    {
        int n = 0;
        for (const auto &ch : s.channels())
            n += ch->isRecording() ? 1 : 0;
        return n;
    }

private slots:
    void init()
    {
        program = std::make_unique<TempProgramDir>();
        ClientDb::open();
        dir = std::make_unique<QTemporaryDir>();
        rootD = dir->filePath("d") + "/";
        rootE = dir->filePath("e") + "/";
        clock = std::make_unique<ScopedFakeClock>(QDateTime(QDate(2024, 3, 4), QTime(8, 0, 0)));   // a Monday
        sources = std::make_unique<RecTest::Sources>();
        drives = std::make_unique<FakeDriveSource>();
        setStates({100, 100}, {rootD, rootE});
    }
    void cleanup()
    {
        sources.reset();
        drives.reset();
        clock.reset();
        dir.reset();
        ClientDb::close();
        program.reset();
    }

    void driveChoice_data()
    {
        QTest::addColumn<QList<qint64>>("gigabytes");   // free GB of D, E, F; -1 unreadable
        QTest::addColumn<int>("storage");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("0,2,0 overwrite") << QList<qint64>{7, 5, 7} << 0 << "F";
        QTest::newRow("0,2,0 stop") << QList<qint64>{7, 5, 7} << 1 << "F";
        QTest::newRow("2,0,3 overwrite") << QList<qint64>{5, 8, 6} << 0 << "E";
        QTest::newRow("2,0,3 stop") << QList<qint64>{5, 8, 6} << 1 << "E";
        QTest::newRow("3,1,2 overwrite") << QList<qint64>{6, 4, 5} << 0 << "D";
        QTest::newRow("3,1,2 stop") << QList<qint64>{6, 4, 5} << 1 << "";
        QTest::newRow("1,1,1 overwrite") << QList<qint64>{1, 0, -1} << 0 << "";
        QTest::newRow("1,1,1 stop") << QList<qint64>{1, 0, -1} << 1 << "";
    }
    void driveChoice()
    {
        QFETCH(QList<qint64>, gigabytes);
        QFETCH(int, storage);
        QFETCH(QString, chosen);
        setStates(gigabytes, {"/D/", "/E/", "/F/"});
        StrategyInfo info;
        info.storageStrategy = storage;
        info.DiskPartition = "/D/--/E/--/F/";
        QCOMPARE(StorageStrategy::chooseRoot(info), chosen.isEmpty() ? QString() : "/" + chosen + "/");
    }

    // A strategy's channels are walked (by its tick, by the engine's readers) while the
    // operator's calls add and remove channels: every walk goes over a copy that shares
    // nothing with the list. Under the thread checker, a copy that shared the list's
    // storage raced with a change made in place right after the walk; the walker here
    // reads the channels alone, so that nothing else it does orders the two.
    void channelsWalkedWhileTheyChange()
    {
        auto s = makeStrategy(StrategyPlan());   // switched on, but nothing planned
        s->tick();
        std::atomic<bool> changing{true};
        std::atomic<qint64> walked{0};
        std::thread walker([&] {
            while (changing.load()) {
                int channels = 0;
                for (const std::shared_ptr<StorageCh> &channel : s->channels())
                    channels += channel->ch() > 0 ? 1 : 0;
                walked += channels;
            }
        });
        for (int i = 0; i < 2000; ++i) {
            s->addChannel("NVR1", 2 + i % 4);
            s->removeChannel("NVR1", 2 + (i + 2) % 4);
        }
        changing.store(false);
        walker.join();
        QVERIFY(walked.load() > 0);
        // NVR1 1 and IPC1 1, and the last two channels added.
        QCOMPARE(int(s->channels().size()), 4);
    }

    void planBoundaries_data()
    {
        QTest::addColumn<QDateTime>("at");
        QTest::addColumn<int>("recording");
        QTest::newRow("Mon 08:00:00") << QDateTime(QDate(2024, 3, 4), QTime(8, 0, 0)) << 2;
        QTest::newRow("Mon 18:00:00") << QDateTime(QDate(2024, 3, 4), QTime(18, 0, 0)) << 2;
        QTest::newRow("Mon 18:00:01") << QDateTime(QDate(2024, 3, 4), QTime(18, 0, 1)) << 0;
        QTest::newRow("Mon 07:59:59") << QDateTime(QDate(2024, 3, 4), QTime(7, 59, 59)) << 0;
        QTest::newRow("Tue 08:00:00") << QDateTime(QDate(2024, 3, 5), QTime(8, 0, 0)) << 0;
        QTest::newRow("Sun 12:00:00") << QDateTime(QDate(2024, 3, 3), QTime(12, 0, 0)) << 0;
    }
    void planBoundaries()
    {
        QFETCH(QDateTime, at);
        QFETCH(int, recording);
        auto s = makeStrategy(mondayDaytime());
        (*clock)->setNow(QDateTime(QDate(2024, 3, 4), QTime(12, 0, 0)));
        s->tick();
        QCOMPARE(this->recording(*s), 2);   // running before the moment is reached
        (*clock)->setNow(at);
        s->tick();
        QCOMPARE(this->recording(*s), recording);
    }

    void channelsTakeTheChosenRootAndKeepIt()
    {
        auto s = makeStrategy(mondayDaytime());
        s->tick();
        for (const auto &ch : s->channels())
            QCOMPARE(ch->rootPath(), rootE);   // the last root with ample space
        // The channels' writers open the files, at their streams' first key frames.
        QVERIFY(filesOpen(*s));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(rootE + "ClientStorageRecords/192.168.1.20_CH_1/20240304/080000.mp4"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(rootE + "ClientStorageRecords/192.168.1.30/20240304/080000.mp4"), 10000);
        setStates({100, 1}, {rootD, rootE});
        s->tick();
        QCOMPARE(recording(*s), 2);
        for (const auto &ch : s->channels())
            QCOMPARE(ch->rootPath(), rootE);   // not moved while recording
        s->stopAll();
        s->tick();
        for (const auto &ch : s->channels())
            QCOMPARE(ch->rootPath(), rootD);
    }

    void noDriveStopsEverything()
    {
        auto s = makeStrategy(mondayDaytime());
        s->tick();
        QCOMPARE(recording(*s), 2);
        setStates({4, 4}, {rootD, rootE});
        s->tick();
        QCOMPARE(recording(*s), 0);
        setStates({4, 7}, {rootD, rootE});
        s->tick();
        QCOMPARE(recording(*s), 2);
    }

    void switchOffStopsWithinOneTick()
    {
        auto s = makeStrategy(mondayDaytime());
        s->tick();
        QCOMPARE(recording(*s), 2);
        s->setRunning(false);
        s->tick();
        QCOMPARE(recording(*s), 0);
        QCOMPARE(RecTest::live().open.size(), 0);
    }

    void offlineDeviceStopsAndComesBack()
    {
        auto s = makeStrategy(mondayDaytime());
        s->tick();
        RecTest::find("NVR1")->setOnline(false);
        (*clock)->advance(500);
        s->tick();
        QCOMPARE(recording(*s), 1);
        QVERIFY(!s->channels().at(0)->isRecording());
        RecTest::find("NVR1")->setOnline(true);
        (*clock)->advance(1000);
        s->tick();
        QCOMPARE(recording(*s), 2);
        RecTest::find("IPC1")->setRemoved();
        s->tick();
        QCOMPARE(recording(*s), 1);
    }

    void policyAndPlanChanges()
    {
        auto s = makeStrategy(mondayDaytime());
        s->tick();
        const int opened = RecTest::live().opened;

        StrategyInfo same = s->info();
        s->setInfo(same);
        QCOMPARE(recording(*s), 2);           // nothing changed

        StrategyPlan wider = mondayDaytime();
        wider.days[1][1] = PlanSegment{0, 86400};
        s->setPlan(wider);
        QCOMPARE(recording(*s), 2);           // a plan change stops nothing by itself

        StrategyInfo quiet = s->info();
        quiet.saveAudio = false;
        s->setInfo(quiet);
        QCOMPARE(recording(*s), 0);           // a policy change stops every channel
        (*clock)->advance(1000);
        s->tick();
        QCOMPARE(recording(*s), 2);
        QCOMPARE(RecTest::live().opened, opened + 2);

        s->setPlan(StrategyPlan());
        s->tick();
        QCOMPARE(recording(*s), 0);           // an all-zero plan never records
    }

    // A drive whose filesystem goes away is left: its open files close, nothing is
    // written to (or created in) the folder its mount leaves behind, and the channels
    // move on to the strategy's other drive, or stop when it has none.
    void absentDriveIsLeft_data()
    {
        QTest::addColumn<bool>("realMount");
        QTest::addColumn<bool>("otherDrive");
        QTest::newRow("listed drive gone, other drive") << false << true;
        QTest::newRow("listed drive gone, no other drive") << false << false;
        QTest::newRow("tmpfs unmounted, other drive") << true << true;
        QTest::newRow("tmpfs unmounted, no other drive") << true << false;
    }
    void absentDriveIsLeft()
    {
        QFETCH(bool, realMount);
        QFETCH(bool, otherDrive);
        std::unique_ptr<TmpfsMount> disk;
        std::unique_ptr<AmpleSystemDrives> system;
        if (realMount) {
            disk = std::make_unique<TmpfsMount>(dir->filePath("e"), 8 << 20);
            if (!disk->ok())
                QSKIP("mounting a tmpfs was refused");
            drives.reset();
            system = std::make_unique<AmpleSystemDrives>();
        } else {
            QDir().mkpath(rootE);
            drives->drives = {DriveEntry{"/", "/dev/sda1", "ext4"}, DriveEntry{dir->filePath("e"), "/dev/sdb1", "ext4"}};
        }
        auto s = makeStrategy(mondayDaytime());
        StrategyInfo info = s->info();
        info.DiskPartition = otherDrive ? rootD + "--" + rootE : rootE;
        s->setInfo(info);
        s->tick();
        QCOMPARE(recording(*s), 2);
        for (const auto &ch : s->channels())
            QCOMPARE(ch->rootPath(), rootE);
        QCOMPARE(s->driveReports().last().status, DriveStatus::Ready);
        QVERIFY(filesOpen(*s));

        if (realMount)
            QVERIFY(disk->unmount());
        else
            drives->drives.removeLast();
        const QStringList leftBehind = entriesBelow(rootE);
        (*clock)->advance(1000);
        s->tick();
        (*clock)->advance(1000);
        s->tick();
        QCOMPARE(recording(*s), otherDrive ? 2 : 0);
        for (const auto &ch : s->channels()) {
            QCOMPARE(ch->rootPath(), otherDrive ? rootD : rootE);
        }
        QCOMPARE(s->driveReports().last().root, rootE);
        QCOMPARE(s->driveReports().last().status, DriveStatus::Absent);
        // Nothing new below the absent root (the empty file open there is removed).
        s->stopAll();
        for (const QString &entry : entriesBelow(rootE))
            QVERIFY2(leftBehind.contains(entry), qPrintable(entry));
        QVERIFY(!QFileInfo::exists(rootE + "ClientStorageRecords") || !realMount);
    }

    // Another user who may write the channels' day folders puts a link under every name
    // their writers try: no file can be made on that drive. The channels show their
    // drive failing and not recording, their strategy moves them to its other drive,
    // where their files go on at the next key frame, and shows the drive failing. Once
    // the names are free again and the pause is over, the channels go back at their next
    // file, and the drive, recorded on again, is ready.
    void aDriveWhereNoFileCanBeMadeIsLeftForTheOther()
    {
        const ChannelFeed feed;
        QVERIFY2(feed.valid(), "ffmpeg made no test clip");
        NamesInTheWay::FixedDraw draw;
        const QStringList folders{"192.168.1.20_CH_1", "192.168.1.30"};
        for (const QString &folder : folders) {
            const QString day = rootE + "ClientStorageRecords/" + folder + "/20240304";
            QVERIFY(QDir().mkpath(day));
            QVERIFY(NamesInTheWay::putLinks(day, QTime(8, 0), 180,
                                            NamesInTheWay::triedInTurn() << NamesInTheWay::kDrawn));
        }
        auto s = makeStrategy(mondayDaytime());
        const auto channels = s->channels();
        for (const auto &ch : channels)
            ch->setFramesPerWake(1);
        auto stopOnExit = qScopeGuard([&] { s->stopAll(); });
        int picture = 0;
        // Pictures 40 ms apart to every channel, a key frame a second, each dealt with.
        auto send = [&](int count) {
            for (int i = 0; i < count; ++i) {
                QList<qint64> before;
                for (const auto &ch : channels)
                    before.append(ch->handledFrames());
                const QByteArray frame = feed.video(picture++ % 25 == 0);
                if (!RecTest::deliver("NVR1", 1, frame) || !RecTest::deliver("IPC1", 1, frame))
                    return false;
                const bool handled = QTest::qWaitFor([&] {
                    for (size_t c = 0; c < channels.size(); ++c) {
                        if (channels.at(c)->handledFrames() == before.at(int(c)))
                            return false;
                    }
                    return true;
                }, 20000);
                if (!handled)
                    return false;
                (*clock)->advance(40);
            }
            return true;
        };
        auto allOn = [&](const QString &root) {
            for (const auto &ch : channels) {
                if (!ch->isRecording() || ch->rootPath() != root || !ch->currentFilePath().startsWith(root))
                    return false;
            }
            return true;
        };

        s->tick();
        for (const auto &ch : channels)
            QCOMPARE(ch->rootPath(), rootE);
        // A file is begun at the streams' first key frame.
        QVERIFY(send(1));
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(channels.cbegin(), channels.cend(),
                                             [](const std::shared_ptr<StorageCh> &ch) { return ch->isDriveFailing(); }),
                                 30000);
        for (const auto &ch : channels) {
            QVERIFY(ch->isStarted());
            QVERIFY(!ch->isRecording());
        }
        QCOMPARE(s->driveReports().last().root, rootE);
        QCOMPARE(s->driveReports().last().status, DriveStatus::Failing);

        (*clock)->advance(500);
        s->tick();
        for (const auto &ch : channels)
            QCOMPARE(ch->rootPath(), rootD);
        QVERIFY(send(25));
        QVERIFY(allOn(rootD));
        // Within the pause after the failure, the channels stay where they went.
        s->tick();
        QVERIFY(allOn(rootD));
        QVERIFY(send(25));
        QVERIFY(allOn(rootD));
        QCOMPARE(s->driveReports().first().status, DriveStatus::Ready);
        QCOMPARE(s->driveReports().last().status, DriveStatus::Failing);
        // Nothing was made on the failing drive.
        QDirIterator made(rootE, {"*.mp4"}, QDir::Files, QDirIterator::Subdirectories);
        QVERIFY2(!made.hasNext(), qPrintable(made.hasNext() ? made.next() : QString()));

        // The names free again and the pause over: back at the next file.
        for (const QString &folder : folders)
            QVERIFY(QDir(rootE + "ClientStorageRecords/" + folder + "/20240304").removeRecursively());
        (*clock)->advance(500);
        s->tick();
        for (const auto &ch : channels) {
            QCOMPARE(ch->rootPath(), rootE);
            ch->requestNewFile();
        }
        QVERIFY(send(25));
        QVERIFY(allOn(rootE));
        QCOMPARE(s->driveReports().last().status, DriveStatus::Failing);   // not recorded on long enough yet
        QVERIFY(send(ChannelWriter::kRecoveredSeconds * 25));
        s->tick();
        QCOMPARE(s->driveReports().last().status, DriveStatus::Ready);
        s->stopAll();
        for (const QString &root : {rootD, rootE}) {
            int files = 0;
            QDirIterator it(root, {"*.mp4"}, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString wrong = unplayableOrHoled(it.next());
                QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
                ++files;
            }
            QCOMPARE(files, 2);
        }
    }

    // A drive is the disk it is, whatever device name it comes back under: gone, its
    // channels move to the other drive; back under another name, it is present again
    // and they return to it at their next file, without a stop. Another disk at its
    // mount point is not it.
    void driveKnownByWhatItIs()
    {
        const DriveEntry system{"/", "/dev/sda1", "ext4"};
        drives->setDrives({system, DriveEntry{dir->filePath("e"), "/dev/sdb1", "ext4"}});
        auto s = makeStrategy(mondayDaytime());
        s->tick();
        QCOMPARE(recording(*s), 2);
        QVERIFY(filesOpen(*s));
        for (const auto &ch : s->channels())
            QCOMPARE(ch->rootPath(), rootE);

        drives->setDrives({system});
        s->tick();
        QCOMPARE(s->driveReports().last().status, DriveStatus::Absent);
        s->tick();
        QCOMPARE(recording(*s), 2);
        for (const auto &ch : s->channels())
            QCOMPARE(ch->rootPath(), rootD);
        const int closed = RecTest::live().closed;

        drives->setDrives({system, DriveEntry{dir->filePath("e"), "/dev/sdc1", "ext4"}});
        s->tick();
        QCOMPARE(s->driveReports().last().status, DriveStatus::Ready);
        QCOMPARE(recording(*s), 2);
        for (const auto &ch : s->channels())
            QCOMPARE(ch->rootPath(), rootE);   // for the next file
        QCOMPARE(RecTest::live().closed, closed);

        // Another disk (without the marker) mounted where the drive was.
        QVERIFY(QFile::remove(rootE + RecordingDrives::markerFileName()));
        drives->setDrives({system, DriveEntry{dir->filePath("e"), "/dev/sdb1", "ext4"}});
        s->tick();
        QCOMPARE(s->driveReports().last().status, DriveStatus::Absent);
        s->stopAll();
    }

    // A drive is what it carries every time it is looked at. Its marker gone from the
    // disk in use (deleted, or its name taken by something else) is written again, and
    // the channels stay. Another disk's marker there, or another disk mounted where the
    // drive was under the device name it had, is not the drive: the channels go on with
    // the strategy's other drive at once.
    void driveIsWhatItCarriesNow_data()
    {
        QTest::addColumn<MarkerTouch>("touch");
        QTest::addColumn<bool>("swapped");   // unplugged first, the touched disk mounted in its place
        QTest::addColumn<bool>("stays");
        QTest::newRow("marker deleted") << MarkerTouch::Deleted << false << true;
        QTest::newRow("marker a link to its copy") << MarkerTouch::Link << false << true;
        QTest::newRow("marker a folder") << MarkerTouch::Folder << false << true;
        QTest::newRow("marker a FIFO") << MarkerTouch::Fifo << false << true;
        QTest::newRow("marker a 2 GiB file") << MarkerTouch::HugeFile << false << true;
        QTest::newRow("another disk's marker") << MarkerTouch::OtherId << false << false;
        QTest::newRow("fresh disk under the same device name") << MarkerTouch::Deleted << true << false;
        QTest::newRow("disk with its own marker under the same device name") << MarkerTouch::OtherId << true << false;
    }
    void driveIsWhatItCarriesNow()
    {
        QFETCH(MarkerTouch, touch);
        QFETCH(bool, swapped);
        QFETCH(bool, stays);
        QTemporaryDir elsewhere;
        const DriveEntry system{"/", "/dev/sda1", "ext4"};
        const DriveEntry diskE{dir->filePath("e"), "/dev/sdb1", "ext4"};
        drives->setDrives({system, diskE});
        auto s = makeStrategy(mondayDaytime());
        s->tick();
        QVERIFY(filesOpen(*s));   // the writers look at the drive too
        for (const auto &ch : s->channels())
            QCOMPARE(ch->rootPath(), rootE);
        const QString id = markerText(rootE);
        QVERIFY(!id.isEmpty());

        if (swapped) {
            drives->setDrives({system});
            (*clock)->advance(500);
            s->tick();
            QCOMPARE(s->driveReports().last().status, DriveStatus::Absent);
        }
        QVERIFY(touchMarker(rootE, touch, elsewhere.path()));
        drives->setDrives({system, diskE});
        (*clock)->advance(500);
        s->tick();
        (*clock)->advance(500);
        s->tick();
        QCOMPARE(recording(*s), 2);
        QCOMPARE(s->driveReports().last().status, stays ? DriveStatus::Ready : DriveStatus::Absent);
        for (const auto &ch : s->channels())
            QCOMPARE(ch->rootPath(), stays ? rootE : rootD);
        if (stays)
            QCOMPARE(markerText(rootE), id);
        s->stopAll();
    }

    // A policy saved while one of its drives is unplugged (the dialog found it present
    // when it opened) leaves that drive as it was noted: the folder its disk left behind
    // is not taken for it, and its own disk is the drive again once it is back.
    void choiceWhileUnpluggedLeavesTheDrive()
    {
        const DriveEntry system{"/", "/dev/sda1", "ext4"};
        const DriveEntry diskE{dir->filePath("e"), "/dev/sdb1", "ext4"};
        drives->setDrives({system, diskE});
        QVERIFY(QDir().mkpath(rootE));
        RecordingDrives::choose({rootE});
        drives->setDrives({system});
        RecordingDrives::choose({rootE});
        QVERIFY(!RecordingDrives::isPresent(rootE));
        drives->setDrives({system, diskE});
        QVERIFY(RecordingDrives::isPresent(rootE));
        RecordingDrives::forgetCached();   // the database holds the same, as after a restart
        QVERIFY(RecordingDrives::isPresent(rootE));
    }

    // A drive where no marker can be put (a folder with contents bears its name) is
    // known by its mount point and device, after a restart too; the folder stays.
    void driveWithoutRoomForItsMarker()
    {
        drives->setDrives({DriveEntry{"/", "/dev/sda1", "ext4"}, DriveEntry{dir->filePath("e"), "/dev/sdb1", "ext4"}});
        QVERIFY(QDir().mkpath(markerPath(rootE) + "/kept"));
        RecordingDrives::choose({rootE});
        QVERIFY(RecordingDrives::isPresent(rootE));
        RecordingDrives::forgetCached();
        QVERIFY(RecordingDrives::isPresent(rootE));
        QVERIFY(QFileInfo(markerPath(rootE) + "/kept").isDir());
    }

    // The same disk image, unmounted and mounted again through another loop device, is
    // the same drive. Another filesystem at the same mount point is not, even under the
    // device name the drive had: whether or not the drive was seen gone in between, and
    // whether it carries no marker or one of its own. A choice saved while the drive is
    // unmounted writes nothing into the folder it left behind.
    void loopDiskUnderAnotherDevice()
    {
        LoopDisk disk(dir->filePath("disk.img"), 8 << 20);
        LoopDisk other(dir->filePath("other.img"), 8 << 20);
        if (!disk.ok() || !other.ok())
            QSKIP("no ext4 image could be made");
        const QString first = disk.attach();
        const QString mountPoint = dir->filePath("usb");
        if (first.isEmpty() || !disk.mount(first, mountPoint))
            QSKIP("loop devices or mounting were refused");
        drives.reset();
        AmpleSystemDrives system;
        const QString root = mountPoint + "/";
        RecordingDrives::choose({root});
        QVERIFY(RecordingDrives::isPresent(root));
        QVERIFY(disk.unmount(mountPoint));
        QVERIFY(!RecordingDrives::isPresent(root));
        RecordingDrives::choose({root});
        QVERIFY(!QFileInfo::exists(markerPath(root)));
        const QString second = disk.attach();   // the first stays attached: another name
        QVERIFY(!second.isEmpty() && second != first);
        QVERIFY(disk.mount(second, mountPoint));
        QVERIFY(RecordingDrives::isPresent(root));

        // Unmounted, seen gone, and another disk mounted under the same device name.
        QVERIFY(disk.unmount(mountPoint));
        QVERIFY(!RecordingDrives::isPresent(root));
        QVERIFY(disk.detach(second));
        QVERIFY(other.attachAt(second));
        QVERIFY(other.mount(second, mountPoint));
        QVERIFY(!RecordingDrives::isPresent(root));
        // The drive back under that name, then swapped with no look in between.
        QVERIFY(other.unmount(mountPoint));
        QVERIFY(other.detach(second));
        QVERIFY(disk.attachAt(second));
        QVERIFY(disk.mount(second, mountPoint));
        QVERIFY(RecordingDrives::isPresent(root));
        QVERIFY(disk.unmount(mountPoint));
        QVERIFY(disk.detach(second));
        QVERIFY(other.attachAt(second));
        QVERIFY(other.mount(second, mountPoint));
        QVERIFY(!RecordingDrives::isPresent(root));
        // A disk with a marker of its own is not the drive either.
        {
            QFile own(markerPath(root));
            QVERIFY(own.open(QIODevice::WriteOnly));
            QVERIFY(own.write(QUuid::createUuid().toByteArray(QUuid::WithoutBraces)) > 0);
        }
        QVERIFY(!RecordingDrives::isPresent(root));
        QVERIFY(other.unmount(mountPoint));
        TmpfsMount tmpfs(mountPoint, 1 << 20);
        if (tmpfs.ok())
            QVERIFY(!RecordingDrives::isPresent(root));
    }

    // A drive that stops answering (frozen) holds only its own channels: another
    // strategy on another drive still starts, moves and stops its channels; the frozen
    // drive shows failing once the bound has passed; and stopping its strategy returns
    // while the drive is still frozen. Also when the tick's look at the frozen drive has
    // to write its marker again.
    void frozenDriveHoldsOnlyItsChannels_data()
    {
        QTest::addColumn<QString>("other");        // what the other strategy does meanwhile
        QTest::addColumn<bool>("markerGone");      // the frozen drive's marker went just before
        QTest::newRow("other strategy starts") << "starts" << false;
        QTest::newRow("other strategy stops") << "stops" << false;
        QTest::newRow("other strategy moves off an unmounted drive") << "moves" << false;
        QTest::newRow("other strategy starts, frozen marker to write again") << "starts" << true;
    }
    void frozenDriveHoldsOnlyItsChannels()
    {
        QFETCH(QString, other);
        QFETCH(bool, markerGone);
        ScopedStepClock step(QDateTime(QDate(2024, 3, 4), QTime(8, 0, 0)));
        StepClock &stepClock = step.clock();
        LoopDisk disk(dir->filePath("frozen.img"), 16 << 20);
        const QString mountPoint = dir->filePath("f");
        QString whyNot;
        if (disk.attachAndMount(mountPoint, &whyNot).isEmpty())
            QSKIP(qPrintable(whyNot));
        std::unique_ptr<TmpfsMount> diskE;
        if (other == "moves") {
            diskE = std::make_unique<TmpfsMount>(dir->filePath("e"), 8 << 20);
            if (!diskE->ok())
                QSKIP("mounting a tmpfs was refused");
        }
        drives.reset();
        AmpleSystemDrives system;
        const QString rootF = mountPoint + "/";
        QDir().mkpath(rootD);
        RecordingDrives::choose({rootF, rootD, rootE});
        RecTest::addDevice("NVR1", "192.168.1.20", 2);
        RecTest::addDevice("IPC1", "192.168.1.30", 3);
        StrategyPlan allDay;
        for (auto &day : allDay.days)
            day[0] = PlanSegment{0, 86400};
        auto makeOne = [&](const QString &name, const QString &partition, bool run, const QString &serial) {
            auto s = std::make_shared<StorageStrategy>();
            StrategyInfo info;
            info.name = name;
            info.startRun = run;
            info.DiskPartition = partition;
            s->setInfo(info);
            s->setPlan(allDay);
            s->addChannel(serial, 1);
            return s;
        };
        auto frozen = makeOne("Frozen", rootF, true, "NVR1");
        auto others = makeOne("Other", other == "moves" ? rootD + "--" + rootE : rootD, other != "starts", "IPC1");
        const std::shared_ptr<StorageCh> held = frozen->channels().front();
        const std::shared_ptr<StorageCh> otherCh = others->channels().front();
        const std::weak_ptr<StorageCh> heldLeft = held;
        if (other != "starts") {
            others->tick();
            QVERIFY(filesOpen(*others));
            QCOMPARE(otherCh->rootPath(), other == "moves" ? rootE : rootD);
        }
        if (markerGone) {
            QVERIFY(RecordingDrives::isPresent(rootF));
            QVERIFY(QFile::remove(markerPath(rootF)));
        }

        FsFreeze freeze(mountPoint);
        if (!freeze.ok())
            QSKIP("freezing a filesystem was refused (FIFREEZE)");
        ScheduleThread schedule({frozen, others});
        // A failed wait thaws first: the schedule thread may be held by the drive.
        auto failed = qScopeGuard([&] { freeze.thaw(); });
        if (other == "starts")
            others->setRunning(true);
        else if (other == "stops")
            others->setRunning(false);
        else
            QVERIFY(diskE->unmount());
        const ChannelFeed feed;
        const bool otherDone = waitMovingTheClock(stepClock, [&] {
            if (other == "stops")
                return !otherCh->isRecording() && !RecTest::sessionOf("IPC1", 1);
            // Its file begins at its stream's first key frame there.
            if (otherCh->isRecording() && otherCh->rootPath() == rootD && otherCh->currentFilePath().isEmpty())
                RecTest::deliver("IPC1", 1, feed.video(true));
            return otherCh->isRecording() && otherCh->rootPath() == rootD
                   && otherCh->currentFilePath().startsWith(rootD);
        });
        QVERIFY2(otherDone, "the other strategy's channel waited for the frozen drive");

        // The frozen drive is failing for its own strategy once the bound has passed.
        const int rounds = schedule.rounds();
        QVERIFY(waitMovingTheClock(stepClock, [&] {
            const QList<DriveReport> reports = frozen->driveReports();
            return schedule.rounds() > rounds + 2 && reports.size() == 1 && reports.first().status == DriveStatus::Failing;
        }));
        QVERIFY(markerGone || held->isDriveFailing());
        // Nothing new goes to a drive whose look did not answer.
        QVERIFY(!markerGone || !held->isRecording());
        QCOMPARE(others->driveReports().first().status, DriveStatus::Ready);
        schedule.requestStop();
        QVERIFY(waitMovingTheClock(stepClock, [&] { return schedule.ended(); }));

        // Stopping the frozen strategy returns while its drive is still frozen.
        std::atomic<bool> stopped{false};
        std::thread stopper([&] {
            frozen->stopAll();
            stopped = true;
        });
        const bool stopReturned = waitMovingTheClock(stepClock, [&] { return stopped.load(); });
        const bool stillFrozen = freeze.isFrozen();
        freeze.thaw();
        stopper.join();
        QVERIFY2(stopReturned, "stopping waited for the frozen drive");
        QVERIFY(stillFrozen);
        QVERIFY(!held->isRecording());

        // Once the drive answers again, the writer it held ends and lets go of the channel.
        others->stopAll();
        frozen.reset();
        QTRY_VERIFY_WITH_TIMEOUT(heldLeft.expired() || heldLeft.use_count() == 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(StorageCh::runningWriters(), 0, 20000);
    }

    // A drive that stops answering is left as an absent drive is: a channel whose
    // writer it holds past the bound goes on with the strategy's other drive, a channel
    // added meanwhile begins there, and the drive is shown failing. A drive that keeps a
    // writer waiting longer than a second but within the bound is left as it is. Once
    // the drive answers, the writer it held closes its file, and no file anywhere holds
    // a hole or a picture that refers to one it lacks.
    void frozenDriveIsLeftForTheOther_data()
    {
        QTest::addColumn<bool>("recordingFirst");   // the channel recorded on the drive before it froze
        QTest::addColumn<bool>("addedMeanwhile");   // a channel is added once the drive is failing
        QTest::addColumn<bool>("pastTheBound");     // the drive stays frozen past the bound
        QTest::newRow("frozen before the start") << false << false << true;
        QTest::newRow("frozen while recording") << true << false << true;
        QTest::newRow("channel added to the failing drive's strategy") << false << true << true;
        QTest::newRow("frozen for less than the bound") << false << false << false;
    }
    void frozenDriveIsLeftForTheOther()
    {
        QFETCH(bool, recordingFirst);
        QFETCH(bool, addedMeanwhile);
        QFETCH(bool, pastTheBound);
        const ChannelFeed feed;
        QVERIFY2(feed.valid(), "ffmpeg made no test clip");
        ScopedStepClock step(QDateTime(QDate(2024, 3, 4), QTime(8, 0, 0)));
        StepClock &stepClock = step.clock();
        LoopDisk disk(dir->filePath("frozen.img"), 16 << 20);
        const QString mountPoint = dir->filePath("f");
        QString whyNot;
        if (disk.attachAndMount(mountPoint, &whyNot).isEmpty())
            QSKIP(qPrintable(whyNot));
        drives.reset();
        AmpleSystemDrives system;
        const QString rootF = mountPoint + "/";
        QDir().mkpath(rootD);
        RecordingDrives::choose({rootD, rootF});
        RecTest::addDevice("NVR1", "192.168.1.20", 2);
        RecTest::addDevice("IPC1", "192.168.1.30", 3);
        StrategyPlan allDay;
        for (auto &day : allDay.days)
            day[0] = PlanSegment{0, 86400};
        auto s = std::make_shared<StorageStrategy>();
        StrategyInfo info;
        info.name = "Two drives";
        info.startRun = true;
        info.saveAudio = false;
        info.DiskPartition = rootD + "--" + rootF;   // the last listed drive is taken first
        s->setInfo(info);
        s->setPlan(allDay);
        s->addChannel("NVR1", 1);

        // The cameras send 25 pictures a second of the clock; realMs of real time pass
        // for each, so that the real floor of the bound passes too.
        int picture = 0;
        auto sendFor = [&](qint64 clockMs, int realMs, const std::function<void()> &meanwhile = {}) {
            for (qint64 sent = 0; sent < clockMs; sent += 40) {
                stepClock.advance(40);
                const QByteArray frame = feed.video(picture++ % 25 == 0);
                RecTest::deliver("NVR1", 1, frame);
                RecTest::deliver("IPC1", 1, frame);
                if (meanwhile)
                    meanwhile();
                QThread::msleep(realMs);
            }
        };
        auto sendUntil = [&](const std::function<bool()> &done) {
            QElapsedTimer waited;
            waited.start();
            while (!done()) {
                if (waited.elapsed() > 60000)
                    return false;
                sendFor(40, 2);
            }
            return true;
        };
        const std::shared_ptr<StorageCh> first = s->channels().front();
        auto recordsOn = [](const std::shared_ptr<StorageCh> &ch, const QString &root) {
            return ch->isRecording() && ch->rootPath() == root && ch->currentFilePath().startsWith(root);
        };

        std::unique_ptr<ScheduleThread> schedule;
        std::unique_ptr<FsFreeze> freeze;
        auto thawOnExit = qScopeGuard([&] {
            if (freeze)
                freeze->thaw();
        });
        if (recordingFirst) {
            schedule = std::make_unique<ScheduleThread>(QList<std::shared_ptr<StorageStrategy>>{s});
            QVERIFY(sendUntil([&] { return recordsOn(first, rootF); }));
            sendFor(2000, 1);
        }
        freeze = std::make_unique<FsFreeze>(mountPoint);
        if (!freeze->ok())
            QSKIP("freezing a filesystem was refused (FIFREEZE)");
        if (!schedule)
            schedule = std::make_unique<ScheduleThread>(QList<std::shared_ptr<StorageStrategy>>{s});

        if (!pastTheBound) {
            // Over a second of real time, 3 s of the clock: the drive is slow, not gone.
            QVERIFY(sendUntil([&] { return first->isRecording(); }));
            QCOMPARE(first->rootPath(), rootF);
            bool left = false;
            sendFor(3000, 20, [&] {
                left = left || first->rootPath() != rootF || s->driveReports().last().status != DriveStatus::Ready;
            });
            QVERIFY2(!left, "a drive slower than a second but within the bound was left");
            QVERIFY(first->isRecording());
            QVERIFY(freeze->thaw());
            QVERIFY(sendUntil([&] { return recordsOn(first, rootF); }));
        } else {
            QVERIFY2(sendUntil([&] { return recordsOn(first, rootD); }),
                     "the channel stayed on the drive that stopped answering");
            QCOMPARE(s->driveReports().last().status, DriveStatus::Failing);
            if (addedMeanwhile) {
                QVERIFY(s->addChannel("IPC1", 1));
                const std::shared_ptr<StorageCh> added = s->channels().back();
                bool wentToTheFailing = false;
                QVERIFY(sendUntil([&] {
                    wentToTheFailing = wentToTheFailing || (added->isRecording() && added->rootPath() == rootF);
                    return recordsOn(added, rootD);
                }));
                QVERIFY2(!wentToTheFailing, "a recording was begun on the failing drive");
            }
            sendFor(3000, 1);
            QVERIFY(freeze->thaw());
            // Back and answering: the channel returns to it at its next file.
            QVERIFY(sendUntil([&] { return s->driveReports().last().status == DriveStatus::Ready; }));
            first->requestNewFile();
            QVERIFY(sendUntil([&] { return recordsOn(first, rootF); }));
        }
        sendFor(2000, 1);
        schedule.reset();
        s->stopAll();
        QTRY_COMPARE_WITH_TIMEOUT(StorageCh::runningWriters(), 0, 20000);
        int files = 0;
        for (const QString &root : {rootD, rootF}) {
            QDirIterator it(root, {"*.mp4"}, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString wrong = unplayableOrHoled(it.next());
                QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
                ++files;
            }
        }
        QVERIFY(files > 0);
    }

    // A drive is noted, and its marker written, only through a folder the mount table
    // shows on the mount it names, read after the folder was opened. Whenever in a look (a tick's or the operator's Save) the disk is mounted,
    // the drive noted is one that is there: the disk, present while mounted, or the
    // folder it covers, present while it is not. Never a drive absent either way.
    void notedOnlyThroughAFolderOnItsMount_data()
    {
        QTest::addColumn<bool>("save");
        QTest::addColumn<int>("read");
        QTest::addColumn<bool>("before");   // the disk is mounted just before that table read, else just after
        for (const bool save : {false, true}) {
            for (int read = 1; read <= 4; ++read) {
                for (const bool before : {true, false})
                    QTest::addRow("%s, mounted %s table read %d", save ? "a save" : "a tick", before ? "before" : "after",
                                  read)
                        << save << read << before;
            }
        }
    }
    void notedOnlyThroughAFolderOnItsMount()
    {
        QFETCH(bool, save);
        QFETCH(int, read);
        QFETCH(bool, before);
        LoopDisk disk(dir->filePath("disk.img"), 8 << 20);
        if (!disk.ok())
            QSKIP("no ext4 image could be made");
        const QString device = disk.attach();
        if (device.isEmpty())
            QSKIP("loop devices were refused");
        drives.reset();
        SteppedSystemDrives system;
        const QString mountPoint = dir->filePath("home");
        QVERIFY(QDir().mkpath(mountPoint));
        system.home = mountPoint;   // a drive never noted is taken while it is the home folder
        const QString root = mountPoint + "/";
        bool mounted = false;
        system.stepAround([&](int n, bool b) {
            if (n == read && b == before)
                mounted = disk.mount(device, mountPoint);
        });
        if (save)
            RecordingDrives::choose({root});
        else
            RecordingDrives::isPresent(root);
        system.stepAround({});
        if (!mounted)
            QVERIFY(disk.mount(device, mountPoint));
        const bool onDisk = RecordingDrives::isPresent(root);
        RecordingDrives::forgetCached();
        QCOMPARE(RecordingDrives::isPresent(root), onDisk);
        QVERIFY(disk.unmount(mountPoint));
        QCOMPARE(RecordingDrives::isPresent(root), !onDisk);
        RecordingDrives::forgetCached();
        QCOMPARE(RecordingDrives::isPresent(root), !onDisk);
    }

    // A drive known by its names alone (no marker could be put on it) gets its marker
    // through a folder on its own disk, never through one its disk left behind: not
    // when a mount table read before the unmount is all the caller has, not when the
    // disk goes between a table read and the open of the folder or after it, and not
    // when it went and is back by the time the table is read after the open.
    void namesOnlyDriveMarkedOnItsDiskAlone_data()
    {
        QTest::addColumn<int>("read");   // 0: the caller's table, read before the unmount
        QTest::addColumn<bool>("before");
        QTest::addColumn<bool>("back");  // mounted again before the next table read
        QTest::newRow("the caller's table read before the unmount") << 0 << false << false;
        for (int read = 1; read <= 2; ++read) {
            QTest::addRow("unmounted before table read %d", read) << read << true << false;
            QTest::addRow("unmounted after table read %d", read) << read << false << false;
        }
        QTest::newRow("unmounted after table read 1, back before read 2") << 1 << false << true;
    }
    void namesOnlyDriveMarkedOnItsDiskAlone()
    {
        QFETCH(int, read);
        QFETCH(bool, before);
        QFETCH(bool, back);
        LoopDisk disk(dir->filePath("disk.img"), 8 << 20);
        const QString mountPoint = dir->filePath("usb");
        QString whyNot;
        const QString device = disk.attachAndMount(mountPoint, &whyNot);
        if (device.isEmpty())
            QSKIP(qPrintable(whyNot));
        drives.reset();
        SteppedSystemDrives system;
        const QString root = mountPoint + "/";
        QVERIFY(QDir().mkpath(markerPath(root) + "/kept"));
        RecordingDrives::choose({root});
        QVERIFY(RecordingDrives::isPresent(root));
        QVERIFY(QDir(markerPath(root)).removeRecursively());

        bool unmounted = false;
        if (read == 0) {
            const QList<DriveEntry> table = system.mountTable();
            unmounted = disk.unmount(mountPoint);
            QVERIFY(!RecordingDrives::isPresent(root, table));
        } else {
            bool remounted = false;
            system.stepAround([&](int n, bool b) {
                if (n == read && b == before)
                    unmounted = disk.unmount(mountPoint, true);
                if (back && n == read + 1 && b)
                    remounted = disk.mount(device, mountPoint);
            });
            const bool present = RecordingDrives::isPresent(root);
            system.stepAround({});
            // Present at most while its disk held the folder in hand, and then marked
            // through it on the disk.
            if (remounted) {
                QVERIFY(present == !markerText(root).isEmpty());
                QVERIFY(disk.unmount(mountPoint, true));
            }
        }
        QVERIFY(unmounted || disk.unmount(mountPoint));
        QVERIFY(!QFileInfo::exists(markerPath(root)));
        QVERIFY(!RecordingDrives::isPresent(root));

        QVERIFY(disk.mount(device, mountPoint));
        QVERIFY(RecordingDrives::isPresent(root));
        QVERIFY(!markerText(root).isEmpty());
        RecordingDrives::forgetCached();
        QVERIFY(RecordingDrives::isPresent(root));
        QVERIFY(disk.unmount(mountPoint));
        QVERIFY(!QFileInfo::exists(markerPath(root)));
    }

    // A marker gone from the drive's disk while the disk refuses to take it back is
    // written again once it does: the drive records on meanwhile, and after a restart it
    // is still known by its marker.
    void lostMarkerWrittenBackOnceItCanBe_data()
    {
        QTest::addColumn<QString>("refusal");
        QTest::newRow("the root made immutable") << "immutable";
        QTest::newRow("the disk remounted read-only") << "read-only";
        QTest::newRow("a folder with contents under its name") << "folder";
    }
    void lostMarkerWrittenBackOnceItCanBe()
    {
        QFETCH(QString, refusal);
        LoopDisk disk(dir->filePath("disk.img"), 8 << 20);
        const QString mountPoint = dir->filePath("usb");
        QString whyNot;
        if (disk.attachAndMount(mountPoint, &whyNot).isEmpty())
            QSKIP(qPrintable(whyNot));
        drives.reset();
        AmpleSystemDrives system;
        const QString root = mountPoint + "/";
        RecordingDrives::choose({root});
        QVERIFY(RecordingDrives::isPresent(root));
        const QString id = markerText(root);
        QVERIFY(!id.isEmpty());

        QVERIFY(QFile::remove(markerPath(root)));
        const auto refuse = [&](bool on) {
            if (refusal == "immutable")
                return LoopDisk::run("chattr", {on ? "+i" : "-i", mountPoint});
            if (refusal == "read-only")
                return disk.setReadOnly(mountPoint, on);
            return on ? QDir().mkpath(markerPath(root) + "/kept") : QDir(markerPath(root)).removeRecursively();
        };
        if (!refuse(true))
            QSKIP("the disk could not be made to refuse writes");
        QVERIFY(RecordingDrives::isPresent(root));
        QVERIFY(RecordingDrives::isPresent(root));
        QVERIFY(markerText(root).isEmpty());
        QVERIFY(refuse(false));
        QVERIFY(RecordingDrives::isPresent(root));
        QCOMPARE(markerText(root), id);
        RecordingDrives::forgetCached();
        QVERIFY(RecordingDrives::isPresent(root));
    }

    // Another disk put in under the drive's device name while nobody looked (the engine
    // stalled or stopped) is not the drive, even where its filesystem's id is merely the
    // device number: no marker is written on it unasked. The operator's Save takes it.
    void diskSwappedUnderTheSameDeviceName_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("ext4") << "ext4" << qint64(8 << 20);
        QTest::newRow("xfs") << "xfs" << qint64(320 << 20);
        QTest::newRow("vfat") << "vfat" << qint64(32 << 20);
    }
    void diskSwappedUnderTheSameDeviceName()
    {
        QFETCH(QString, type);
        QFETCH(qint64, bytes);
        LoopDisk disk(dir->filePath("disk.img"), bytes, type);
        LoopDisk other(dir->filePath("other.img"), bytes, type);
        if (!disk.ok() || !other.ok())
            QSKIP(qPrintable("no " + type + " image could be made"));
        const QString device = disk.attach();
        const QString mountPoint = dir->filePath("usb");
        if (device.isEmpty() || !disk.mount(device, mountPoint))
            QSKIP(qPrintable("loop devices or mounting " + type + " were refused"));
        drives.reset();
        AmpleSystemDrives system;
        const QString root = mountPoint + "/";
        RecordingDrives::choose({root});
        QVERIFY(RecordingDrives::isPresent(root));

        QVERIFY(disk.unmount(mountPoint));
        QVERIFY(disk.detach(device));
        QVERIFY(other.attachAt(device));
        QVERIFY(other.mount(device, mountPoint));
        QVERIFY(!RecordingDrives::isPresent(root));
        QVERIFY(!RecordingDrives::isPresent(root));
        QVERIFY(!QFileInfo::exists(markerPath(root)));
        RecordingDrives::forgetCached();
        QVERIFY(!RecordingDrives::isPresent(root));

        RecordingDrives::choose({root});
        QVERIFY(RecordingDrives::isPresent(root));
        QVERIFY(!markerText(root).isEmpty());
    }

    // A drive that is a folder below a mount point (the home folder of a one-disk
    // machine) whose filesystem has since become a mount of its own is the operator's to
    // choose again, and is then present, after a restart too.
    void folderMovedOntoANewMountChosenAgain()
    {
        drives.reset();
        AmpleSystemDrives system;
        const QString home = dir->filePath("home");
        const QString root = home + "/op/";
        QVERIFY(QDir().mkpath(root));
        RecordingDrives::choose({root});
        QVERIFY(RecordingDrives::isPresent(root));

        TmpfsMount partition(home, 8 << 20);
        if (!partition.ok())
            QSKIP("mounting a tmpfs was refused");
        QVERIFY(QDir().mkpath(root));
        QVERIFY(!RecordingDrives::isPresent(root));
        RecordingDrives::choose({root});
        QVERIFY(RecordingDrives::isPresent(root));
        QVERIFY(!markerText(root).isEmpty());
        RecordingDrives::forgetCached();
        QVERIFY(RecordingDrives::isPresent(root));
    }

    // Threads noting one drive at once (the engine's tick, a step of its own, the
    // operator's Save) keep one id: its marker is written by one of them at a time, never
    // over another's, and the id every thread noted is the one on the disk.
    void threadsNotingOneDriveKeepOneId_data()
    {
        QTest::addColumn<MarkerTouch>("under");   // what stands under the marker's name first
        QTest::addColumn<bool>("save");
        QTest::newRow("nothing, by ticks") << MarkerTouch::Deleted << false;
        QTest::newRow("nothing, by saves") << MarkerTouch::Deleted << true;
        QTest::newRow("an empty folder, by ticks") << MarkerTouch::Folder << false;
        QTest::newRow("an empty folder, by saves") << MarkerTouch::Folder << true;
        QTest::newRow("a FIFO, by saves") << MarkerTouch::Fifo << true;
    }
    void threadsNotingOneDriveKeepOneId()
    {
        QFETCH(MarkerTouch, under);
        QFETCH(bool, save);
        drives.reset();
        SteppedSystemDrives system;
        constexpr int kThreads = 6;
        for (int round = 0; round < 8; ++round) {
            const QString root = dir->filePath(QStringLiteral("drive%1").arg(round)) + "/";
            QVERIFY(QDir().mkpath(root));
            if (under == MarkerTouch::Folder)
                QVERIFY(QDir().mkdir(markerPath(root)));
            else if (under == MarkerTouch::Fifo)
                QVERIFY(::mkfifo(QFile::encodeName(markerPath(root)).constData(), 0644) == 0);
            system.home = QDir::cleanPath(root);   // a tick takes a root never noted while it is the home folder
            system.meetAtRead(kThreads);
            std::vector<std::thread> threads;
            for (int i = 0; i < kThreads; ++i) {
                threads.emplace_back([&] {
                    if (save)
                        RecordingDrives::choose({root});
                    else
                        RecordingDrives::isPresent(root);
                });
            }
            for (std::thread &t : threads)
                t.join();
            system.meetAtRead(0);
            const QString id = markerText(root);
            QVERIFY2(!id.isEmpty(), qPrintable(root));
            QVERIFY(RecordingDrives::isPresent(root));
            QCOMPARE(markerText(root), id);
            RecordingDrives::forgetCached();
            system.home = QDir::homePath();
            QVERIFY2(RecordingDrives::isPresent(root), qPrintable(root));
            QCOMPARE(markerText(root), id);
        }
    }

    // Another writer (a second client on the same disk) that places its marker while
    // this one is writing its own keeps it: the marker is never written over it, and the
    // drive is noted by the id on the disk.
    void markerNeverWrittenOverAnotherWriters()
    {
        drives.reset();
        AmpleSystemDrives system;
        int overtaken = 0;
        for (int round = 0; round < 10; ++round) {
            const QString root = dir->filePath(QStringLiteral("shared%1").arg(round)) + "/";
            QVERIFY(QDir().mkpath(root));
            const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
            QVERIFY(watch >= 0);
            QVERIFY(::inotify_add_watch(watch, QFile::encodeName(root).constData(), IN_CREATE) >= 0);
            const QByteArray otherId = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
            const QByteArray ownTemporary = ".other-writer";
            std::atomic<bool> placed{false};
            // The other writer places its marker as soon as this one starts writing a file.
            std::thread other([&] {
                pollfd wait{watch, POLLIN, 0};
                while (::poll(&wait, 1, 20000) > 0) {
                    alignas(inotify_event) char buffer[4096];
                    const ssize_t n = ::read(watch, buffer, sizeof buffer);
                    bool started = false;
                    for (ssize_t at = 0; at < n;) {
                        const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                        const QByteArray name(event->len ? event->name : "");
                        if (name != ownTemporary && name != QFile::encodeName(RecordingDrives::markerFileName()))
                            started = true;
                        at += ssize_t(sizeof(inotify_event) + event->len);
                    }
                    if (!started)
                        continue;
                    QFile mine(root + ownTemporary);
                    if (mine.open(QIODevice::WriteOnly) && mine.write(otherId) == otherId.size() && mine.flush()) {
                        mine.close();
                        placed = ::link(QFile::encodeName(mine.fileName()).constData(),
                                        QFile::encodeName(markerPath(root)).constData())
                                 == 0;
                    }
                    QFile::remove(mine.fileName());
                    return;
                }
            });
            RecordingDrives::choose({root});
            other.join();
            ::close(watch);
            if (placed) {
                ++overtaken;
                QCOMPARE(markerText(root), QString::fromLatin1(otherId));
            }
            QVERIFY(RecordingDrives::isPresent(root));
            RecordingDrives::forgetCached();
            QVERIFY(RecordingDrives::isPresent(root));
        }
        if (overtaken == 0)
            QSKIP("the other writer never came in between");
    }

    // A note written to a database that is held (another program has it locked) holds
    // up nobody else: a look at another drive meanwhile is answered from memory.
    void heldDatabaseHoldsNoOtherLook()
    {
        drives.reset();
        AmpleSystemDrives system;
        const QString known = dir->filePath("known") + "/";
        const QString added = dir->filePath("added") + "/";
        QVERIFY(QDir().mkpath(known) && QDir().mkpath(added));
        RecordingDrives::choose({known});
        QVERIFY(RecordingDrives::isPresent(known));
        {
            QSqlDatabase holder = QSqlDatabase::addDatabase("QSQLITE", "holder");
            holder.setDatabaseName(ClientDbPrivate::databasePath());
            QVERIFY(holder.open());
            QSqlQuery lock(holder);
            QVERIFY(lock.exec("BEGIN EXCLUSIVE"));

            std::atomic<bool> noted{false};
            std::thread save([&] {
                RecordingDrives::choose({added});   // waits for the database
                noted = true;
            });
            // Its marker is on the disk: the note is on its way to the database.
            QTRY_VERIFY_WITH_TIMEOUT(!markerText(added).isEmpty(), 20000);
            std::atomic<bool> looked{false};
            std::thread look([&] {
                RecordingDrives::isPresent(known);
                looked = true;
            });
            QTRY_VERIFY_WITH_TIMEOUT(looked, 20000);
            const bool heldUp = noted;   // the save still waits unless the look waited for it
            look.join();
            QVERIFY(lock.exec("ROLLBACK"));
            save.join();
            QVERIFY2(!heldUp, "the look waited for the database");
            lock = QSqlQuery();
            holder.close();
        }
        QSqlDatabase::removeDatabase("holder");
        RecordingDrives::forgetCached();
        QVERIFY(RecordingDrives::isPresent(known));
    }

    void removedChannelIsNotStartedAgain()
    {
        auto s = makeStrategy(mondayDaytime());
        const auto held = s->channels().at(0);   // as a running tick would hold it
        s->removeChannel("NVR1", 1);
        QVERIFY(!held->start());
        QCOMPARE(int(s->channels().size()), 1);
        QVERIFY(!s->addChannel("nobody", 1));     // unknown devices are not added
        QCOMPARE(int(s->channels().size()), 1);
    }
};

QTEST_MAIN(TestStorageStrategy)
#include "tst_storagestrategy.moc"
