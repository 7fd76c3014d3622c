// The batch dialog and its progress threads against simulated cameras and recorders:
// the firmware upgrade's state machine through upload, progress, reboot and return, its
// failures, reboot and restore by device kind, and the progress threads' bounded waits.
// Ends with two cameras upgraded at once from the device page.
#include "../device/RegistryFixture.h"
#include "PageBench.h"

#include "DevicePolling.h"
#include "DeviceR6H.h"

#include "BatchOperation.h"
#include "DeviceManage.h"
#include "DeviceTree.h"
#include "GetProgressThread.h"
#include "HintSeam.h"
#include "SCheckBoxHeaderView.h"
#include "Translate.h"

#include "Clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using namespace pagebench;

namespace {

const int RebootMs = 400;

std::unique_ptr<DeviceSim> startSim(const QString &profile, const QString &address, const QString &serial,
                                    bool search = false, const QStringList &extraArgs = {})
{
    DeviceSim::Options o;
    o.profile = profile;
    o.address = address;
    o.extraArgs = QStringList{"--serial", serial} + extraArgs;
    if (search)
        o.extraArgs << QStringList{"--search-port", "0", "--search-reply", "sender"};
    auto sim = std::make_unique<DeviceSim>(o);
    if (!sim->start())
        return nullptr;
    sim->control("POST", "/__sim/upgrade", QJsonDocument(QJsonObject{{"rebootMs", RebootMs}}).toJson());
    return sim;
}

// The English text of a key as the shipped table has it (the tests run untranslated).
QString english(const QString &key)
{
    static const QJsonObject table = [] {
        QFile file(QStringLiteral(ORVEX_SOURCE_DIR "/resources/language/en-ww.json"));
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }();
    const QStringList parts = key.split('.');
    return table.value(parts.first()).toObject().value(parts.last()).toString();
}

QString progressText(const char *key, int percent)
{
    return translate(key) + QString(" (%1%)").arg(percent);
}

// The process clock of this test. While a test has it on, the progress threads' waits
// last no real time, each moving their own steady time on at once, and before each wait
// of such a thread the test's step runs (with the number of the wait, 1, 2, ...) to
// decide what the device does next. Every other thread (the registry's polling, the
// test's own) always sees and sleeps real time. Installed once and never removed, since
// the polling threads may sleep on it at any time.
class ProgressClock : public orvex::Clock
{
public:
    using Step = std::function<void(int)>;
    static ProgressClock &installed()
    {
        static ProgressClock *clock = [] {
            auto *c = new ProgressClock;
            orvex::Clock::setInstance(c);
            return c;
        }();
        return *clock;
    }

    // Fast waits for the progress threads from now on, with this step before each.
    void start(Step step = nullptr)
    {
        QMutexLocker lock(&m_mutex);
        m_step = std::move(step);
        m_sleeps = 0;
        m_fast = true;
    }
    void stop() // real waits again for every thread
    {
        QMutexLocker lock(&m_mutex);
        m_step = nullptr;
        m_fast = false;
    }

    QDateTime now() const override { return m_real.now(); }
    qint64 steadyMs() const override { return m_real.steadyMs() + (onProgressThread() ? m_skipped.load() : 0); }
    bool sleepMs(qint64 ms, const std::atomic<bool> *cancel = nullptr) override
    {
        Step step;
        int n = 0;
        {
            QMutexLocker lock(&m_mutex);
            if (!m_fast || !onProgressThread())
                step = nullptr;
            else {
                step = m_step;
                n = ++m_sleeps;
            }
            if (n == 0) {
                lock.unlock();
                return m_real.sleepMs(ms, cancel);
            }
        }
        if (step)
            step(n);
        m_skipped += ms;
        return !(cancel && *cancel);
    }

private:
    ProgressClock() = default;
    static bool onProgressThread() { return qobject_cast<GetProgressThread *>(QThread::currentThread()) != nullptr; }

    orvex::SystemClock m_real;
    QMutex m_mutex;
    Step m_step;
    int m_sleeps = 0;
    bool m_fast = false;
    std::atomic<qint64> m_skipped{0};
};

// Fast progress waits for the lifetime of the guard.
struct FastProgress
{
    explicit FastProgress(ProgressClock::Step step = nullptr) { ProgressClock::installed().start(std::move(step)); }
    ~FastProgress() { ProgressClock::installed().stop(); }
};

} // namespace

class TestBatchUpgrade : public QObject
{
    Q_OBJECT

    RegistryFixture fx;
    DeviceRegistry *registry = nullptr;
    QTemporaryDir files;
    QString firmware;

    // Adds the simulated device by hand (the registry logs in, so it is online).
    QString addSim(const DeviceSim &sim)
    {
        AddDeviceParam p;
        p.ip = sim.address();
        p.port = sim.httpPort();
        p.userName = "admin";
        p.password = "admin123";
        p.protocolType = "R6H";
        DeviceInfo info;
        if (!registry->addDevice(p, &info, QString()))
            return QString();
        return info.serialNumber;
    }

    // A dialog showing the registry's devices with the given serials checked.
    BatchOperation *openDialog(const QStringList &checked)
    {
        auto *dialog = new BatchOperation;
        dialog->show();
        auto *table = dialog->findChild<QTableWidget *>("tableWidget");
        for (const QString &serial : checked)
            table->item(dialog->rowOf(serial), 0)->setCheckState(Qt::Checked);
        dialog->findChild<QLineEdit *>("edit_upgrade_file")->setText(firmware);
        return dialog;
    }

    // Every status the row of the serial showed, in order, without repeats.
    static void recordStatuses(BatchOperation *dialog, const QString &serial, QStringList *seen)
    {
        auto *table = dialog->findChild<QTableWidget *>("tableWidget");
        QObject::connect(table->model(), &QAbstractItemModel::dataChanged, dialog, [=] {
            const QString now = dialog->statusOf(serial);
            if (seen->isEmpty() || seen->last() != now)
                seen->append(now);
        });
    }

    // Shows the dialog anew, which refills its table from the registry.
    static void refill(BatchOperation *dialog)
    {
        dialog->hide();
        dialog->show();
    }

    static void waitIdle()
    {
        QTRY_COMPARE_WITH_TIMEOUT(GetProgressThread::runningCount(), 0, 30000);
        QTest::qWait(20);
    }

private slots:
    void initTestCase()
    {
        ProgressClock::installed();
        QVERIFY(files.isValid());
        firmware = files.filePath("IPC_V5.3.update");
        QFile f(firmware);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(64 * 1024, 'F'));
    }
    void init()
    {
        fx.setUp();
        registry = DeviceRegistry::instance();
        initTreeModel(registry->groupInfoList());
        GetProgressThread::setTimeLimits(20000, 20000, 20000);
    }
    void cleanup()
    {
        waitIdle();
        DeviceManage::destroyInstance();
        fx.tearDown();
    }
    void cleanupTestCase() { stopSearchThread(); }

    void simulatedUploadProgressAscendsToNinetyNine()
    {
        GetProgressThread thread("none", 4, GetProgressThread::SimulatedUpload);
        const QList<int> queue = thread.progressQueue();
        QCOMPARE(queue.size(), 31);
        QCOMPARE(queue.last(), 99);
        QVERIFY(std::is_sorted(queue.begin(), queue.end()));
        QVERIFY(*std::max_element(queue.begin(), queue.end() - 1) <= 98);
        // A type outside 0-3 emits nothing and ends.
        GetProgressThread odd("none", 0, 7);
        QSignalSpy a(&odd, &GetProgressThread::send_upgrade_progress);
        odd.start();
        QVERIFY(odd.wait(10000));
        QCOMPARE(a.size(), 0);
    }

    void waitsAreBoundedAndStoppable()
    {
        registry->registerDevice(RegistryFixture::storedRecord("SN-OFF")); // never online
        GetProgressThread::setTimeLimits(300, 300);
        {
            GetProgressThread limited("SN-OFF", 0, GetProgressThread::WaitOnline);
            QSignalSpy states(&limited, &GetProgressThread::send_device_connect_state);
            QSignalSpy lost(&limited, &GetProgressThread::send_device_not_back);
            limited.start();
            QVERIFY(limited.wait(20000)); // ends by its time limit
            QVERIFY(states.size() >= 1);
            QCOMPARE(states.last().at(2).toBool(), false);
            QCOMPARE(lost.size(), 1); // and says so
        }
        GetProgressThread::setTimeLimits(600000, 600000);
        {
            GetProgressThread stopped("SN-OFF", 0, GetProgressThread::WaitOnline);
            stopped.start();
            QTest::qWait(50);
            stopped.requestStop();
            QVERIFY(stopped.wait(20000));
        }
        {
            // A device deleted while it is waited for ends the wait.
            GetProgressThread gone("SN-OFF", 0, GetProgressThread::WaitOnline);
            gone.start();
            QTest::qWait(50);
            QVERIFY(registry->deleteDevice("SN-OFF"));
            QVERIFY(gone.wait(20000));
        }
    }

    // Every job of an upgrade tells its row how it ended, whichever way it ends: one
    // that cannot see the outcome says why (the device left the registry, was offline
    // before its file went out, or the job was asked to stop), and says it once. `device`:
    // "none" (not in the registry) or "offline" (registered, never answering); `act`: what
    // happens at the job's third wait ("delete": the device is deleted from the registry,
    // "stop": the job is asked to stop).
    void everyJobEndTellsTheRow_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("act");
        QTest::addColumn<int>("reason");
        const int upload = GetProgressThread::Upload;
        const int progress = GetProgressThread::DeviceProgress;
        const int waitOnline = GetProgressThread::WaitOnline;
        QTest::newRow("upload, device not registered")
            << upload << "none" << "" << int(GetProgressThread::DeviceRemoved);
        QTest::newRow("upload, device offline") << upload << "offline" << "" << int(GetProgressThread::DeviceOffline);
        QTest::newRow("progress, device not registered")
            << progress << "none" << "" << int(GetProgressThread::DeviceRemoved);
        QTest::newRow("progress, device deleted meanwhile")
            << progress << "offline" << "delete" << int(GetProgressThread::DeviceRemoved);
        QTest::newRow("progress, stopped") << progress << "offline" << "stop" << int(GetProgressThread::Stopped);
        QTest::newRow("return, device not registered")
            << waitOnline << "none" << "" << int(GetProgressThread::DeviceRemoved);
        QTest::newRow("return, device deleted meanwhile")
            << waitOnline << "offline" << "delete" << int(GetProgressThread::DeviceRemoved);
        QTest::newRow("return, stopped") << waitOnline << "offline" << "stop" << int(GetProgressThread::Stopped);
    }

    void everyJobEndTellsTheRow()
    {
        QFETCH(int, type);
        QFETCH(QString, device);
        QFETCH(QString, act);
        QFETCH(int, reason);
        const QString serial = QStringLiteral("SN-GONE");
        if (device == "offline")
            QVERIFY(registry->registerDevice(RegistryFixture::storedRecord(serial)));
        GetProgressThread::noteVersionBeforeUpload(serial, "V1.0.0 build 240101");
        // 1: the job waits for the test to delete its device; 2: deleted.
        std::atomic<int> deletion{0};
        FastProgress fast([&](int n) {
            if (n != 3)
                return;
            if (act == "stop")
                qobject_cast<GetProgressThread *>(QThread::currentThread())->requestStop();
            if (act == "delete") {
                deletion = 1;
                for (int i = 0; i < 3000 && deletion != 2; ++i)
                    QThread::msleep(10);
            }
        });
        GetProgressThread::setTimeLimits(600000, 600000, 600000);
        GetProgressThread thread(serial, 6, type);
        thread.setFilePath(firmware);
        QSignalSpy unfinished(&thread, &GetProgressThread::send_upgrade_unfinished);
        QSignalSpy uploads(&thread, &GetProgressThread::send_upload_result);
        QSignalSpy progress(&thread, &GetProgressThread::send_upgrade_progress);
        QSignalSpy states(&thread, &GetProgressThread::send_device_connect_state);
        QSignalSpy lost(&thread, &GetProgressThread::send_device_not_back);
        thread.start();
        if (act == "delete") {
            QTRY_COMPARE_WITH_TIMEOUT(deletion.load(), 1, 20000);
            QVERIFY(registry->deleteDevice(serial));
            deletion = 2;
        }
        QVERIFY(thread.wait(60000));
        // Told once, and told why.
        int ends = unfinished.size() + uploads.size() + lost.size();
        for (const QList<QVariant> &signal : qAsConst(progress))
            ends += signal.at(2).toInt() >= 100 || signal.at(2).toInt() == -1;
        for (const QList<QVariant> &signal : qAsConst(states))
            ends += signal.at(2).toBool();
        QCOMPARE(ends, 1);
        QCOMPARE(unfinished.size(), 1);
        QCOMPARE(unfinished.first(), (QList<QVariant>{serial, 6, reason, type}));
        GetProgressThread::noteVersionBeforeUpload(serial, QString());
    }

    // After the upgrade, done is the device answering with another version; a missed
    // query or two is no reboot, an answer with the old version is no return, and a
    // device not back with new firmware within the limits is reported as not back.
    // `script` is what the device does at each query of the wait ("up": answers with
    // its old version, "down": answers 500, "new": answers with a new version, "own":
    // answers with a version the record does not hold, the one it told before the
    // upload); the last one goes on. `returnMs` is the limit for a device that went away to come
    // back; `waitsAtMost`, when not 0, how many waits the thread may take in all.
    void waitForTheNewFirmware_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QList<bool>>("states");
        QTest::addColumn<bool>("notBack");
        QTest::addColumn<int>("returnMs");
        QTest::addColumn<int>("waitsAtMost");
        QTest::newRow("rebooted into new firmware") << QStringList{"up", "down", "down", "down", "new"}
                                                    << QList<bool>{false, true} << false << 2000 << 0;
        QTest::newRow("new firmware at once") << QStringList{"new"} << QList<bool>{true} << false << 2000 << 0;
        QTest::newRow("transient error, then new firmware") << QStringList{"up", "down", "up", "up", "new"}
                                                            << QList<bool>{true} << false << 2000 << 0;
        QTest::newRow("transient error only") << QStringList{"up", "down", "up"} << QList<bool>{} << true << 2000 << 0;
        // Each answer starts the count of missed queries again.
        QTest::newRow("single misses between answers") << QStringList{"up", "down", "up", "down", "up"}
                                                       << QList<bool>{} << true << 2000 << 0;
        QTest::newRow("back with the old version") << QStringList{"up", "down", "down", "down", "up"}
                                                   << QList<bool>{false} << true << 2000 << 0;
        // Back with the old version ends the wait after the grace, long before the
        // return limit (one wait of 200 ms between two queries).
        QTest::newRow("back with the old version, return limit far off")
            << QStringList{"up", "down", "down", "down", "up"} << QList<bool>{false} << true << 600000
            << int(5 + GetProgressThread::OldVersionGraceMs / 200 + 2);
        // A device that reboots twice, answering with its old version for 20 s between
        // the two: the grace starts again at its second return.
        QStringList twice{"up"};
        for (int reboot = 0; reboot < 2; ++reboot)
            twice << QStringList{"down", "down", "down"} << QVector<QString>(100, "up").toList();
        twice << "new";
        QTest::newRow("two reboots, the old version between") << twice << QList<bool>{false, true} << false << 600000
                                                             << 0;
        QTest::newRow("never back") << QStringList{"up", "down"} << QList<bool>{false} << true << 2000 << 0;
        QTest::newRow("never leaves") << QStringList{"up"} << QList<bool>{} << true << 2000 << 0;
        // The upgrade has ended: a device that keeps answering with its old version,
        // no reboot seen, has kept its firmware once the grace is over.
        QTest::newRow("never leaves, limits far off") << QStringList{"up"} << QList<bool>{} << true << 600000
                                                      << int(GetProgressThread::OldVersionGraceMs / 200 + 3);
        // The version compared against is the one the device told before the upload,
        // not the record's: the polling reads none while the device stays online.
        QTest::newRow("its own version, not the record's") << QStringList{"own"} << QList<bool>{} << true << 2000 << 0;
        QTest::newRow("its own version, then new firmware")
            << QStringList{"own", "down", "down", "new"} << QList<bool>{false, true} << false << 2000 << 0;
    }

    void waitForTheNewFirmware()
    {
        QFETCH(QStringList, script);
        QFETCH(QList<bool>, states);
        QFETCH(bool, notBack);
        QFETCH(int, returnMs);
        QFETCH(int, waitsAtMost);
        auto sim = startSim("ipc", "127.0.0.1", "IPCWAIT1");
        QVERIFY(sim);
        const QString serial = addSim(*sim);
        QVERIFY(!serial.isEmpty());
        const QJsonObject oldParams = sim->store("frmDevicePara");
        QJsonObject newParams = oldParams;
        newParams["SoftwareVersion"] = "V5.3.0 build 240301";
        QJsonObject ownParams = oldParams;
        ownParams["SoftwareVersion"] = "V5.2.9 build 240201";
        const auto act = [&](const QString &what) {
            bool ok = what == "down" ? sim->setFault("frmDevicePara", QJsonObject{{"status", 500}}) : sim->clearFaults();
            if (what != "down")
                ok = ok && sim->setStore("frmDevicePara", what == "new" ? newParams : what == "own" ? ownParams : oldParams);
            return ok;
        };
        // What the upload job read from the device right before it sent the file.
        GetProgressThread::noteVersionBeforeUpload(
            serial, (script.contains("own") ? ownParams : oldParams).value("SoftwareVersion").toString());
        QVERIFY(act(script.first()));
        std::atomic<bool> stepsDone{true};
        std::atomic<int> waits{0};
        // Before the wait after query n, the device turns to what query n + 1 finds.
        FastProgress fast([&](int n) {
            waits = n;
            if (n < script.size() && !act(script.at(n)))
                stepsDone = false;
        });
        GetProgressThread::setTimeLimits(20000, returnMs, 4000);
        GetProgressThread thread(serial, 2, GetProgressThread::WaitOnline);
        QSignalSpy connectStates(&thread, &GetProgressThread::send_device_connect_state);
        QSignalSpy lost(&thread, &GetProgressThread::send_device_not_back);
        thread.start();
        QVERIFY(thread.wait(60000));
        QVERIFY(stepsDone);
        QList<bool> seen;
        for (const QList<QVariant> &signal : qAsConst(connectStates)) {
            QCOMPARE(signal.at(1).toInt(), 2);
            seen << signal.at(2).toBool();
        }
        QCOMPARE(seen, states);
        QCOMPARE(lost.size(), notBack ? 1 : 0);
        if (waitsAtMost > 0)
            QVERIFY2(waits <= waitsAtMost, qPrintable(QString::number(waits)));
        if (notBack)
            QCOMPARE(lost.first(), (QList<QVariant>{serial, 2, int(GetProgressThread::WaitOnline)}));
        if (states.contains(true))
            QCOMPARE(registry->findDevice(serial)->deviceInfo().softwareVersion, QString("V5.3.0 build 240301"));
    }

    // A recorder that reboots but comes back with its old firmware: its reboot shows,
    // its return with the old version does not count as done, and at the limit the row
    // ends as failed. The recorder reboots only once the wait for its return has begun
    // (a reboot of 300 ms ended before a slow machine started that wait, and was never
    // seen); once that wait has seen it away a few times, it holds (in real time, for as
    // long as the reboot takes), so the fast waits cannot outrun the reboot.
    void recorderBackWithTheOldVersionEndsTheRowAsFailed()
    {
        auto sim = startSim("nvr", "127.0.0.1", "NVROLD1");
        QVERIFY(sim);
        QCOMPARE(sim->control("POST", "/__sim/upgrade", R"({"rebootMs": 300, "keepVersion": true, "holdReboot": true})"),
                 200);
        const QString serial = addSim(*sim);
        QVERIFY(!serial.isEmpty());
        const QString oldVersion = sim->store("frmDevicePara").value("SoftwareVersion").toString();
        std::atomic<int> awaySteps{0};
        std::atomic<bool> released{false};
        FastProgress fast([&](int) {
            const auto *thread = qobject_cast<GetProgressThread *>(QThread::currentThread());
            if (thread->type() != GetProgressThread::WaitOnline)
                return;
            if (!released.exchange(true)) {
                sim->control("POST", "/__sim/upgrade", R"({"holdReboot": false})");
                return;
            }
            if (!sim->upgradeState().isEmpty()) {
                awaySteps = 0;
                return;
            }
            // Seen away a few times in a row: the reboot has been noticed; now wait.
            if (++awaySteps < 3)
                return;
            for (int i = 0; i < 1000 && sim->upgradeState().isEmpty(); ++i)
                QThread::msleep(20);
        });
        GetProgressThread::setTimeLimits(20000, 2000, 600000);
        BatchOperation *dialog = openDialog({serial});
        QStringList seen;
        recordStatuses(dialog, serial, &seen);
        QTest::mouseClick(dialog->findChild<QPushButton *>("btn_file_upgrade"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(dialog->statusOf(serial), translate("Device.UpgradeNotBack"), 120000);
        QVERIFY2(seen.contains(translate("Device.DeviceReboot")), qPrintable(seen.join('|')));
        QVERIFY2(!seen.contains(translate("Device.ConnectSuccess")), qPrintable(seen.join('|')));
        QVERIFY2(!seen.contains(translate("Device.UpgradeSuccess")), qPrintable(seen.join('|')));
        QCOMPARE(sim->upgradeState().value("upgrades").toInt(), 1); // it did reboot
        QCOMPARE(registry->findDevice(serial)->deviceInfo().softwareVersion, oldVersion);
        waitIdle();
        dialog->close();
    }

    // A recorder that took the file writes it before it reboots, answering with its old
    // version meanwhile, for longer than the grace a device back from its reboot gets:
    // that is no firmware kept, and the row waits for its reboot and return.
    void recorderWritingItsFirmwareIsWaitedFor()
    {
        auto sim = startSim("nvr", "127.0.0.1", "NVRFLASH1");
        QVERIFY(sim);
        QCOMPARE(sim->control("POST", "/__sim/upgrade", R"({"rebootMs": 300, "holdReboot": true})"), 200);
        const QString serial = addSim(*sim);
        QVERIFY(!serial.isEmpty());
        const int writing = int(GetProgressThread::OldVersionGraceMs / 200) + 20;
        std::atomic<int> waits{0};
        std::atomic<int> awaySteps{0};
        FastProgress fast([&](int) {
            const auto *thread = qobject_cast<GetProgressThread *>(QThread::currentThread());
            if (thread->type() != GetProgressThread::WaitOnline)
                return;
            if (++waits == writing)
                sim->control("POST", "/__sim/upgrade", R"({"holdReboot": false})");
            if (!sim->upgradeState().isEmpty()) {
                awaySteps = 0;
                return;
            }
            if (++awaySteps < 3)
                return;
            for (int i = 0; i < 1000 && sim->upgradeState().isEmpty(); ++i)
                QThread::msleep(20);
        });
        GetProgressThread::setTimeLimits(20000, 600000, 600000);
        BatchOperation *dialog = openDialog({serial});
        QStringList seen;
        recordStatuses(dialog, serial, &seen);
        QTest::mouseClick(dialog->findChild<QPushButton *>("btn_file_upgrade"), Qt::LeftButton);
        const QStringList outcomes{translate("Device.UpgradeSuccess"), translate("Device.UpgradeNotBack")};
        QTRY_VERIFY_WITH_TIMEOUT(outcomes.contains(dialog->statusOf(serial)), 120000);
        // Waiting while it writes, and success only once it answers with new firmware.
        QVERIFY2(seen.indexOf(translate("Device.UpgradeSuccess")) == seen.size() - 1
                     && seen.contains(translate("Device.UpgradeWaiting")),
                 qPrintable(seen.join('|')));
        QVERIFY(waits >= writing);
        QCOMPARE(sim->upgradeState().value("upgrades").toInt(), 1);
        waitIdle();
        dialog->close();
    }

    // A recorder that never comes back from its reboot: the row ends as failed, with
    // the reason, and the dialog no longer counts it as upgrading.
    void recorderNeverBackEndsTheRowAsFailed()
    {
        auto sim = startSim("nvr", "127.0.0.1", "NVRNB1");
        QVERIFY(sim);
        QCOMPARE(sim->control("POST", "/__sim/upgrade", R"({"rebootMs": 600000})"), 200);
        const QString serial = addSim(*sim);
        QVERIFY(!serial.isEmpty());
        FastProgress fast;
        GetProgressThread::setTimeLimits(20000, 2000, 600000);
        BatchOperation *dialog = openDialog({serial});
        QStringList seen;
        recordStatuses(dialog, serial, &seen);
        const QString oldVersion = dialog->findChild<QTableWidget *>("tableWidget")->item(dialog->rowOf(serial), 3)->text();
        QTest::mouseClick(dialog->findChild<QPushButton *>("btn_file_upgrade"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(dialog->statusOf(serial), translate("Device.UpgradeNotBack"), 30000);
        QVERIFY(dialog->upgradingSerials().isEmpty());
        const int waiting = seen.indexOf(translate("Device.UpgradeWaiting"));
        const int reboot = seen.indexOf(translate("Device.DeviceReboot"));
        QVERIFY2(waiting >= 0 && reboot > waiting, qPrintable(seen.join('|')));
        QVERIFY2(!seen.contains(translate("Device.UpgradeSuccess")), qPrintable(seen.join('|')));
        QCOMPARE(dialog->findChild<QTableWidget *>("tableWidget")->item(dialog->rowOf(serial), 3)->text(), oldVersion);
        // The reason is a whole sentence: the cell carries it whole, and at the dialog's
        // own size its row shows it whole, on as many lines as the column needs.
        auto *table = dialog->findChild<QTableWidget *>("tableWidget");
        const int row = dialog->rowOf(serial);
        QTableWidgetItem *status = table->item(row, 4);
        QCOMPARE(status->toolTip(), translate("Device.UpgradeNotBack"));
        const int margin = table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1;
        for (const char *key : {"Device.UpgradeNotBack", "Device.UpgradeWaiting", "Device.UpgradeDeviceRemoved",
                                "Device.UploadDeviceOffline", "Device.UpgradeUnfollowed"}) {
            const QString whole = english(key);
            QVERIFY2(!whole.isEmpty(), key);
            status->setText(whole);
            const QRect needs = table->fontMetrics().boundingRect(
                QRect(0, 0, table->columnWidth(4) - 2 * margin, 10000), Qt::AlignCenter | Qt::TextWordWrap, whole);
            QVERIFY2(needs.width() <= table->columnWidth(4) - 2 * margin && needs.height() <= table->rowHeight(row),
                     qPrintable(QString("%1: %2x%3 in %4x%5").arg(whole).arg(needs.width()).arg(needs.height())
                                    .arg(table->columnWidth(4)).arg(table->rowHeight(row))));
        }
        waitIdle();
        dialog->close();
    }

    void cameraUpgradeRunsThroughToTheNewVersion()
    {
        auto sim = startSim("ipc", "127.0.0.1", "IPCUP1");
        QVERIFY(sim);
        // Off long enough that the dialog sees the reboot whatever the machine's load.
        QCOMPARE(sim->control("POST", "/__sim/upgrade", R"({"rebootMs": 3000})"), 200);
        const QString serial = addSim(*sim);
        QVERIFY(!serial.isEmpty());
        BatchOperation *dialog = openDialog({serial});
        auto *table = dialog->findChild<QTableWidget *>("tableWidget");
        const QString oldVersion = table->item(dialog->rowOf(serial), 3)->text();
        // A device added by hand shows its version from the login on.
        QVERIFY(!oldVersion.isEmpty());
        QCOMPARE(oldVersion, sim->store("frmDevicePara").value("SoftwareVersion").toString());
        QStringList seen;
        recordStatuses(dialog, serial, &seen);
        QCOMPARE(dialog->statusOf(serial), translate("Device.ConnectSuccess"));
        QTest::mouseClick(dialog->findChild<QPushButton *>("btn_file_upgrade"), Qt::LeftButton);
        QCOMPARE(dialog->upgradingSerials(), QStringList{serial});
        QTRY_COMPARE_WITH_TIMEOUT(dialog->statusOf(serial), translate("Device.UpgradeSuccess"), 30000);
        QVERIFY(dialog->upgradingSerials().isEmpty());
        QCOMPARE(seen.first(), progressText("Device.UploadProgress", 0));
        QVERIFY(seen.contains(translate("Device.UploadSuccess")));
        for (int p : {25, 50, 75, 100})
            QVERIFY2(seen.contains(progressText("Device.UpgradeProgress", p)), qPrintable(seen.join('|')));
        // Waiting, then the reboot, then success: in that order, and success only once
        // the device has come back with its new firmware.
        const int waiting = seen.indexOf(translate("Device.UpgradeWaiting"));
        const int reboot = seen.indexOf(translate("Device.DeviceReboot"));
        QVERIFY2(waiting >= 0 && reboot > waiting
                     && seen.indexOf(translate("Device.UpgradeSuccess")) == seen.size() - 1,
                 qPrintable(seen.join('|')));
        QCOMPARE(sim->upgradeState().value("upgrades").toInt(), 1);
        // Uploaded as sent.
        QCOMPARE(sim->store("upload").value("Size").toInt(), 64 * 1024);
        QCOMPARE(sim->upgradeState().value("version").toObject().value("minor").toInt(), 3);
        // The row and the device's record show the version the device reports now.
        QCOMPARE(table->item(dialog->rowOf(serial), 3)->text(), QString("V5.3.0 build 240115"));
        QCOMPARE(registry->findDevice(serial)->deviceInfo().softwareVersion, QString("V5.3.0 build 240115"));
        dialog->close();
    }

    void upgradeFailures_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("fault"); // what the test does to the device
        QTest::addColumn<QString>("ends");
        QTest::addColumn<int>("upgrades"); // reboots into new firmware
        QTest::newRow("camera fails at 50") << "ipc" << "failAt" << "Device.UpgradeFailed" << 0;
        QTest::newRow("camera upload answered 500") << "ipc" << "upload500" << "Device.UploadFailed" << 0;
        // A passing error while the camera writes its firmware is no failure; a camera
        // whose progress stays unanswered and that never comes back with new firmware
        // has failed.
        QTest::newRow("camera progress answered 500 once") << "ipc" << "progress500once" << "Device.UpgradeSuccess" << 1;
        QTest::newRow("camera progress unanswered") << "ipc" << "progress500" << "Device.UpgradeNotBack" << 0;
        QTest::newRow("recorder refuses the permit") << "nvr" << "permit" << "Device.NvrUploadFailed" << 0;
        QTest::newRow("recorder takes it") << "nvr" << "" << "Device.UpgradeSuccess" << 1;
        // Gone between the click and the upload (the registry saw it go, or the operator
        // deleted it): nothing was sent, and the row says so for good, the simulated
        // upload progress that runs on notwithstanding.
        QTest::newRow("camera offline before its file went out") << "ipc" << "offlineAtClick"
                                                                  << "Device.UploadDeviceOffline" << 0;
        QTest::newRow("recorder deleted before its file went out") << "nvr" << "deletedAtClick"
                                                                    << "Device.UpgradeDeviceRemoved" << 0;
    }

    void upgradeFailures()
    {
        QFETCH(QString, profile);
        QFETCH(QString, fault);
        QFETCH(QString, ends);
        QFETCH(int, upgrades);
        // A camera left unanswered is followed over a time, not a count of queries: the
        // test's clock makes that time pass at once.
        std::unique_ptr<FastProgress> fast;
        if (fault == "progress500")
            fast = std::make_unique<FastProgress>();
        auto sim = startSim(profile, "127.0.0.1", profile.toUpper() + "F1");
        QVERIFY(sim);
        if (fault == "failAt")
            QCOMPARE(sim->control("POST", "/__sim/upgrade", R"({"failAt": 50})"), 200);
        else if (fault == "upload500")
            QVERIFY(sim->setFault("upload", QJsonObject{{"status", 500}}));
        else if (fault == "progress500once")
            QVERIFY(sim->setFault("GetProgress", QJsonObject{{"status", 500}, {"count", 1}}));
        else if (fault == "progress500") {
            // Unanswered and going nowhere: a camera answered 500 still counts its
            // progress on with every query, and this one is not to finish meanwhile.
            QVERIFY(sim->setStore("GetProgress", QJsonObject{{"Progress", 0}, {"Step", 0}}));
            QVERIFY(sim->setFault("GetProgress", QJsonObject{{"status", 500}}));
        }
        else if (fault == "permit")
            QVERIFY(sim->setStore("frmSysUpdate", QJsonObject{{"PermitUpdate", 0}}));
        const QString serial = addSim(*sim);
        QVERIFY(!serial.isEmpty());
        BatchOperation *dialog = openDialog({serial});
        // A failing row closes its dialog too: its threads would go on telling a row
        // whose statuses are recorded into this function's list.
        const auto closeDialog = qScopeGuard([dialog] { dialog->close(); });
        QStringList seen;
        recordStatuses(dialog, serial, &seen);
        if (fault.endsWith("AtClick")) {
            // The device goes once the row shows its upload started, before the upload's
            // job asks the registry for it.
            auto *table = dialog->findChild<QTableWidget *>("tableWidget");
            auto gone = std::make_shared<bool>(false);
            connect(table, &QTableWidget::itemChanged, dialog, [=](QTableWidgetItem *item) {
                if (*gone || item->column() != 4 || item->text() != progressText("Device.UploadProgress", 0))
                    return;
                *gone = true;
                if (fault == "offlineAtClick")
                    registry->findDevice(serial)->setOnline(false);
                else
                    QVERIFY(registry->deleteDevice(serial));
            });
        }
        QTest::mouseClick(dialog->findChild<QPushButton *>("btn_file_upgrade"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(dialog->statusOf(serial), translate(ends), 30000);
        QVERIFY(dialog->upgradingSerials().isEmpty());
        if (fault == "failAt") {
            QVERIFY(seen.contains(progressText("Device.UpgradeProgress", 25)));
            QVERIFY(seen.contains(progressText("Device.UpgradeProgress", -1)));
        }
        if (upgrades > 0)
            QVERIFY2(seen.contains(translate("Device.UpgradeWaiting")), qPrintable(seen.join('|')));
        if (fault == "progress500")
            QVERIFY(sim->requestsFor("GetProgress").size() >= 3);
        // Late simulated upload values never overwrite the outcome.
        QTest::qWait(700);
        QCOMPARE(dialog->statusOf(serial), translate(ends));
        QTRY_COMPARE_WITH_TIMEOUT(sim->upgradeState().value("upgrades").toInt(), upgrades, 20000);
        if (fault.endsWith("AtClick"))
            QCOMPARE(sim->store(profile == "nvr" ? "upldForm" : "upload").value("Count").toInt(), 0);
    }

    // A row says "Upgrade succeeded" only once the device answers with new firmware, and
    // fails only once the device is known not to run it: not while a device that took
    // the file has yet to reboot or never does, nor for a camera whose progress page
    // stays down while it writes or reboots. A device that tells no version gets no
    // firmware, as whether it took could not be told. `behaviour`: what the simulated
    // device is told to do (besides its reboot of 400 ms); `silentPolls`: with
    // "progressSilent", the camera finishes writing at that query of its progress (past
    // the time the progress may go unanswered); `ends`: the row's last status;
    // `reboots`: reboots after the upload; `uploads`: firmware files it received. The
    // threads run on the test's clock; they hold (in real time) while the device is
    // away after a few waits, so the fast waits cannot outrun its reboot.
    void upgradeRowTellsWhatTheDeviceRuns_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QJsonObject>("behaviour");
        QTest::addColumn<int>("silentPolls");
        QTest::addColumn<QString>("ends");
        QTest::addColumn<int>("reboots");
        QTest::addColumn<int>("uploads");
        const int unanswered = int(GetProgressThread::unansweredLimitMs() / 200);
        const QJsonObject silent{{"progressSilent", true}};
        QTest::newRow("recorder never reboots")
            << "nvr" << QJsonObject{{"neverReboot", true}} << 0 << "Device.UpgradeNotBack" << 0 << 1;
        QTest::newRow("camera at 100 % never reboots")
            << "ipc" << QJsonObject{{"neverReboot", true}} << 0 << "Device.UpgradeNotBack" << 0 << 1;
        QTest::newRow("camera writes with its progress page down, then reboots")
            << "ipc" << silent << unanswered + 10 << "Device.UpgradeSuccess" << 1 << 1;
        QTest::newRow("camera writes with its progress page down, then a long reboot")
            << "ipc" << QJsonObject{{"progressSilent", true}, {"rebootMs", 3000}} << unanswered + 10
            << "Device.UpgradeSuccess" << 1 << 1;
        QTest::newRow("camera's progress page down, back with its old firmware")
            << "ipc" << QJsonObject{{"progressSilent", true}, {"keepVersion", true}} << unanswered + 10
            << "Device.UpgradeNotBack" << 1 << 1;
        QTest::newRow("camera that tells no version")
            << "ipc" << QJsonObject{{"noVersion", true}} << 0 << "Device.UploadFailed" << 0 << 0;
        QTest::newRow("recorder that tells no version")
            << "nvr" << QJsonObject{{"noVersion", true}} << 0 << "Device.NvrUploadFailed" << 0 << 0;
    }

    void upgradeRowTellsWhatTheDeviceRuns()
    {
        QFETCH(QString, profile);
        QFETCH(QJsonObject, behaviour);
        QFETCH(int, silentPolls);
        QFETCH(QString, ends);
        QFETCH(int, reboots);
        QFETCH(int, uploads);
        auto sim = startSim(profile, "127.0.0.1", profile.toUpper() + "TRUE1");
        QVERIFY(sim);
        const QString serial = addSim(*sim);
        QVERIFY(!serial.isEmpty());
        QCOMPARE(sim->control("POST", "/__sim/upgrade", QJsonDocument(behaviour).toJson()), 200);
        const QString oldVersion = registry->findDevice(serial)->deviceInfo().softwareVersion;

        std::atomic<int> progressPolls{0};
        std::atomic<int> awaySteps{0};
        std::atomic<bool> ending{false};
        FastProgress fast([&](int) {
            const int type = qobject_cast<GetProgressThread *>(QThread::currentThread())->type();
            if (type != GetProgressThread::DeviceProgress && type != GetProgressThread::WaitOnline)
                return;
            if (type == GetProgressThread::DeviceProgress && ++progressPolls == silentPolls)
                sim->control("POST", "/__sim/upgrade", R"({"progressSilent": false})");
            if (!sim->upgradeState().isEmpty()) {
                awaySteps = 0;
                return;
            }
            if (++awaySteps < 3)
                return;
            for (int i = 0; i < 1000 && !ending && sim->upgradeState().isEmpty(); ++i)
                QThread::msleep(20);
        });
        // The limits far enough that a device holding the fast waits is no reason for
        // an end, near enough that one that never comes back ends soon.
        GetProgressThread::setTimeLimits(600000, 20000, 60000);
        QStringList seen;
        QPointer<BatchOperation> dialog = openDialog({serial});
        // Whatever way the test ends, no thread is left in a step that uses its locals,
        // and no signal of theirs reaches the dialog afterwards.
        const auto closeDialog = qScopeGuard([&] {
            ending = true;
            if (dialog)
                dialog->close();
            for (int i = 0; i < 1500 && GetProgressThread::runningCount() > 0; ++i)
                QThread::msleep(20);
            delete dialog;
        });
        recordStatuses(dialog, serial, &seen);
        QTest::mouseClick(dialog->findChild<QPushButton *>("btn_file_upgrade"), Qt::LeftButton);
        // Every job of the row has ended, the last with the row's outcome.
        const QStringList outcomes{translate("Device.UpgradeSuccess"), translate("Device.UpgradeNotBack"),
                                   translate("Device.UpgradeFailed"), translate("Device.UploadFailed"),
                                   translate("Device.NvrUploadFailed")};
        QTRY_VERIFY_WITH_TIMEOUT(GetProgressThread::runningCount() == 0 && outcomes.contains(dialog->statusOf(serial)),
                                 120000);
        QVERIFY2(dialog->statusOf(serial) == translate(ends), qPrintable(seen.join('|')));
        QVERIFY(dialog->upgradingSerials().isEmpty());
        // Success is the last word, and only where the device came back with new firmware.
        const int success = seen.indexOf(translate("Device.UpgradeSuccess"));
        QVERIFY2(ends == "Device.UpgradeSuccess" ? success == seen.size() - 1 : success < 0, qPrintable(seen.join('|')));
        QVERIFY2(!seen.contains(translate("Device.UpgradeFailed")), qPrintable(seen.join('|')));
        const QString uploadForm = profile == "nvr" ? "upldForm" : "upload";
        QCOMPARE(sim->store(uploadForm).value("Count").toInt(), uploads);
        QTRY_COMPARE_WITH_TIMEOUT(sim->upgradesDone(), reboots, 20000);
        const QString version = registry->findDevice(serial)->deviceInfo().softwareVersion;
        QCOMPARE(version == oldVersion, success < 0);
    }

    // A camera whose answers say less on the way still ends "Upgrade succeeded" once it
    // answers with new firmware, and no row shows a reboot while the camera writes.
    // `behaviour`: what the simulated camera is told to do (besides its reboot of
    // 400 ms); `finishAt`: at that progress wait the camera, silent, finishes writing;
    // `missAt`: before that progress wait its progress form misses three queries;
    // `shown`, `unseen`: progress texts the row shows, and never shows. The threads run
    // on the test's clock and hold (in real time) while the camera is away.
    void cameraTellingLessStillEndsUpgraded_data()
    {
        QTest::addColumn<QJsonObject>("behaviour");
        QTest::addColumn<int>("finishAt");
        QTest::addColumn<int>("missAt");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("unseen");
        const int unanswered = int(GetProgressThread::unansweredLimitMs() / 200);
        const int grace = int(GetProgressThread::OldVersionGraceMs / 200);
        QTest::newRow("told 50 %, then its progress page silent past the grace")
            << QJsonObject{{"silentFrom", 50}} << unanswered + grace + 20 << 0
            << QStringList{progressText("Device.UpgradeProgress", 50)}
            << QStringList{progressText("Device.UpgradeProgress", 75), translate("Device.UpgradeNotBack")};
        QTest::newRow("back from its reboot without a version at first")
            << QJsonObject{{"versionlessBoot", 5}} << 0 << 0
            << QStringList{progressText("Device.UpgradeProgress", 100), translate("Device.UpgradeWaiting")}
            << QStringList{translate("Device.UpgradeNotBack")};
        QTest::newRow("misses a few progress queries while writing")
            << QJsonObject() << 0 << 1
            << QStringList{progressText("Device.UpgradeProgress", 25), progressText("Device.UpgradeProgress", 100)}
            << QStringList{translate("Device.UpgradeNotBack")};
    }

    void cameraTellingLessStillEndsUpgraded()
    {
        QFETCH(QJsonObject, behaviour);
        QFETCH(int, finishAt);
        QFETCH(int, missAt);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, unseen);
        auto sim = startSim("ipc", "127.0.0.1", "IPCLESS1");
        QVERIFY(sim);
        const QString serial = addSim(*sim);
        QVERIFY(!serial.isEmpty());
        if (!behaviour.isEmpty())
            QCOMPARE(sim->control("POST", "/__sim/upgrade", QJsonDocument(behaviour).toJson()), 200);
        const QString oldVersion = registry->findDevice(serial)->deviceInfo().softwareVersion;

        std::atomic<int> progressWaits{0};
        std::atomic<int> awaySteps{0};
        std::atomic<bool> ending{false};
        FastProgress fast([&](int) {
            const int type = qobject_cast<GetProgressThread *>(QThread::currentThread())->type();
            if (type != GetProgressThread::DeviceProgress && type != GetProgressThread::WaitOnline)
                return;
            if (type == GetProgressThread::DeviceProgress) {
                const int n = ++progressWaits;
                if (n == finishAt)
                    sim->control("POST", "/__sim/upgrade", R"({"progressSilent": false})");
                if (n == missAt)
                    sim->setFault("GetProgress", QJsonObject{{"status", 500}, {"count", 3}});
            }
            if (!sim->upgradeState().isEmpty()) {
                awaySteps = 0;
                return;
            }
            if (++awaySteps < 3)
                return;
            for (int i = 0; i < 1000 && !ending && sim->upgradeState().isEmpty(); ++i)
                QThread::msleep(20);
        });
        GetProgressThread::setTimeLimits(600000, 20000, 60000);
        QPointer<BatchOperation> dialog = openDialog({serial});
        const auto closeDialog = qScopeGuard([&] {
            ending = true;
            if (dialog)
                dialog->close();
            for (int i = 0; i < 1500 && GetProgressThread::runningCount() > 0; ++i)
                QThread::msleep(20);
            delete dialog;
        });
        QStringList seen;
        recordStatuses(dialog, serial, &seen);
        // A reboot shown is one the camera makes: it is away (its control interface with
        // it) or back from it.
        bool rebootWhileWriting = false;
        QObject::connect(dialog->findChild<QTableWidget *>("tableWidget")->model(), &QAbstractItemModel::dataChanged,
                         dialog, [&] {
                             if (dialog->statusOf(serial) != translate("Device.DeviceReboot"))
                                 return;
                             const QJsonObject state = sim->upgradeState();
                             if (!state.isEmpty() && state.value("upgrades").toInt() == 0)
                                 rebootWhileWriting = true;
                         });
        QTest::mouseClick(dialog->findChild<QPushButton *>("btn_file_upgrade"), Qt::LeftButton);
        const QStringList outcomes{translate("Device.UpgradeSuccess"), translate("Device.UpgradeNotBack"),
                                   translate("Device.UpgradeFailed")};
        QTRY_VERIFY_WITH_TIMEOUT(GetProgressThread::runningCount() == 0 && outcomes.contains(dialog->statusOf(serial)),
                                 120000);
        QVERIFY2(seen.indexOf(translate("Device.UpgradeSuccess")) == seen.size() - 1, qPrintable(seen.join('|')));
        for (const QString &text : qAsConst(shown))
            QVERIFY2(seen.contains(text), qPrintable(text + " not in " + seen.join('|')));
        for (const QString &text : qAsConst(unseen))
            QVERIFY2(!seen.contains(text), qPrintable(text + " in " + seen.join('|')));
        QVERIFY2(!rebootWhileWriting, qPrintable(seen.join('|')));
        QCOMPARE(sim->upgradesDone(), 1);
        // Every answer without a version after the reboot came before the one that told
        // the new firmware.
        const QJsonObject state = sim->upgradeState();
        QCOMPARE(state.value("versionlessGiven").toInt(-1), behaviour.value("versionlessBoot").toInt());
        QCOMPARE(state.value("versionlessLeft").toInt(-1), 0);
        const QString now = sim->store("frmDevicePara").value("SoftwareVersion").toString();
        QVERIFY(now != oldVersion);
        QCOMPARE(registry->findDevice(serial)->deviceInfo().softwareVersion, now);
        QCOMPARE(dialog->findChild<QTableWidget *>("tableWidget")->item(dialog->rowOf(serial), 3)->text(), now);
    }

    // No row says success for a camera that runs its old firmware, and none fails for
    // a camera that took its new one, whatever its answers look like on the way: a
    // record holding another version than the camera's own, a camera that keeps its
    // firmware without a reboot seen, progress answers that tell no progress, a camera
    // refusing connections for a second. The progress threads run on the test's clock;
    // while the camera is off, the threads' waits hold (in real time) once they have
    // seen it away for longer than any limit of theirs before its return, so the fast
    // waits cannot outrun the reboot. `keep`: the camera boots its old firmware again
    // (after `rebootMs`); `stale`: its own version moved on after the login, so the
    // record's is another; `progress`: how every progress answer reads; `refuseAt`:
    // before that progress wait the camera refuses connections for five waits;
    // `waitsAtMost`: the most waits the wait for the new firmware may take (0: any).
    void upgradeEndsAsTheDeviceRuns_data()
    {
        QTest::addColumn<bool>("keep");
        QTest::addColumn<int>("rebootMs");
        QTest::addColumn<bool>("stale");
        QTest::addColumn<QJsonObject>("progress");
        QTest::addColumn<int>("refuseAt");
        QTest::addColumn<QString>("ends");
        QTest::addColumn<int>("waitsAtMost");
        const int grace = int(GetProgressThread::OldVersionGraceMs / 200) + 10;
        auto said = [](const QJsonValue &progress) {
            return QJsonObject{{"data", QJsonObject{{"Progress", progress}}}};
        };
        QTest::newRow("the record's version is not the camera's own, firmware kept")
            << true << 400 << true << QJsonObject() << 0 << "Device.UpgradeNotBack" << 0;
        QTest::newRow("the record's version is not the camera's own, new firmware")
            << false << 400 << true << QJsonObject() << 0 << "Device.UpgradeSuccess" << 0;
        QTest::newRow("firmware kept without a reboot seen")
            << true << 0 << false << QJsonObject() << 0 << "Device.UpgradeNotBack" << grace;
        QTest::newRow("progress as text") << false << 400 << false << said("abc") << 0 << "Device.UpgradeSuccess" << 0;
        QTest::newRow("progress 99.9") << false << 400 << false << said(99.9) << 0 << "Device.UpgradeSuccess" << 0;
        QTest::newRow("progress 250") << false << 400 << false << said(250) << 0 << "Device.UpgradeSuccess" << 0;
        QTest::newRow("progress missing") << false << 400 << false
                                          << QJsonObject{{"body", R"({"Result":0,"Data":{}})"}} << 0
                                          << "Device.UpgradeSuccess" << 0;
        // Back into its old firmware, a reboot seen or not: failed, whichever way.
        QTest::newRow("progress 250, firmware kept") << true << 400 << false << said(250) << 0 << "failed" << 0;
        QTest::newRow("connections refused for a second") << false << 400 << false << QJsonObject() << 1
                                                          << "Device.UpgradeSuccess" << 0;
    }

    void upgradeEndsAsTheDeviceRuns()
    {
        QFETCH(bool, keep);
        QFETCH(int, rebootMs);
        QFETCH(bool, stale);
        QFETCH(QJsonObject, progress);
        QFETCH(int, refuseAt);
        QFETCH(QString, ends);
        QFETCH(int, waitsAtMost);
        auto sim = startSim("ipc", "127.0.0.1", "IPCRUN1");
        QVERIFY(sim);
        QCOMPARE(sim->control("POST", "/__sim/upgrade",
                              QJsonDocument(QJsonObject{{"rebootMs", rebootMs}, {"keepVersion", keep}}).toJson()),
                 200);
        const QString serial = addSim(*sim);
        QVERIFY(!serial.isEmpty());
        const std::shared_ptr<DeviceBase> device = registry->findDevice(serial);
        const QString recorded = device->deviceInfo().softwareVersion;
        QString own = recorded;
        if (stale) {
            // An update the client did not see: the registry's polling reads no
            // version while the camera stays online.
            QJsonObject para = sim->store("frmDevicePara");
            own = "V5.2.9 build 240201";
            para["SoftwareVersion"] = own;
            QVERIFY(sim->setStore("frmDevicePara", para));
        }
        if (!progress.isEmpty())
            QVERIFY(sim->setFault("GetProgress", progress));

        // A port on which nothing listens: connections to it are refused at once.
        quint16 closedPort = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            closedPort = probe.serverPort();
        }
        const DeviceInfo reachable = device->deviceInfo();
        std::atomic<int> progressWaits{0};
        std::atomic<int> followWaits{0};
        std::atomic<int> awaySteps{0};
        const int holdAfter = int(GetProgressThread::unansweredLimitMs() / 200) + 10;
        auto holdWhile = [&](const std::function<bool()> &condition) {
            for (int i = 0; i < 1000 && condition(); ++i)
                QThread::msleep(20);
        };
        FastProgress fast([&](int) {
            const auto *thread = qobject_cast<GetProgressThread *>(QThread::currentThread());
            const int type = thread->type();
            if (type != GetProgressThread::DeviceProgress && type != GetProgressThread::WaitOnline)
                return;
            if (type == GetProgressThread::DeviceProgress) {
                const int n = ++progressWaits;
                if (refuseAt > 0 && n == refuseAt) {
                    DeviceInfo refusing = reachable;
                    refusing.port = closedPort;
                    device->setDeviceInfo(refusing);
                } else if (refuseAt > 0 && n == refuseAt + 5) {
                    device->setDeviceInfo(reachable);
                }
            }
            if (type == GetProgressThread::WaitOnline)
                ++followWaits;
            if (refuseAt > 0 && device->deviceInfo().port == closedPort)
                return;
            const QJsonObject state = sim->upgradeState();
            if (state.isEmpty()) {
                if (++awaySteps >= holdAfter)
                    holdWhile([&] { return sim->upgradeState().isEmpty(); });
                return;
            }
            awaySteps = 0;
            // The firmware written, the camera takes a moment to go (and a simulator
            // asked in a tight loop puts its reboot off): what follows its progress
            // begins with its reboot, not before.
            if (state.value("upgrades").toInt() == 0
                && (type == GetProgressThread::WaitOnline
                    || sim->store("GetProgress").value("Progress").toInt() >= 100))
                holdWhile([&] {
                    const QJsonObject now = sim->upgradeState();
                    return !now.isEmpty() && now.value("upgrades").toInt() == 0;
                });
        });
        GetProgressThread::setTimeLimits(600000, 600000, 600000);
        QStringList seen;
        BatchOperation *dialog = openDialog({serial});
        const QPointer<BatchOperation> open(dialog);
        const auto closeDialog = qScopeGuard([&] {
            if (open)
                open->close();
        });
        recordStatuses(dialog, serial, &seen);
        QTest::mouseClick(dialog->findChild<QPushButton *>("btn_file_upgrade"), Qt::LeftButton);
        // Every job of the row has ended, the last with the row's outcome.
        const QStringList outcomes{translate("Device.UpgradeSuccess"), translate("Device.UpgradeNotBack"),
                                   translate("Device.UpgradeFailed"), translate("Device.UploadFailed")};
        QTRY_VERIFY_WITH_TIMEOUT(GetProgressThread::runningCount() == 0 && outcomes.contains(dialog->statusOf(serial)),
                                 120000);
        const QStringList failures{translate("Device.UpgradeNotBack"), translate("Device.UpgradeFailed")};
        QVERIFY2(ends == "failed" ? failures.contains(dialog->statusOf(serial)) : dialog->statusOf(serial) == translate(ends),
                 qPrintable(seen.join('|')));
        QTRY_COMPARE_WITH_TIMEOUT(sim->upgradesDone(), 1, 20000);
        const bool success = ends == "Device.UpgradeSuccess";
        QVERIFY2(success == seen.contains(translate("Device.UpgradeSuccess")), qPrintable(seen.join('|')));
        const QString now = sim->store("frmDevicePara").value("SoftwareVersion").toString();
        QCOMPARE(now == own, keep);
        if (success)
            QCOMPARE(registry->findDevice(serial)->deviceInfo().softwareVersion, now);
        if (waitsAtMost > 0)
            QVERIFY2(followWaits <= waitsAtMost, qPrintable(QString::number(followWaits)));
    }

    void rebootingRecorderAnswersNothingThenReturns()
    {
        auto sim = startSim("nvr", "127.0.0.5", "NVRRB1", true);
        QVERIFY(sim);
        QCOMPARE(sim->control("POST", "/__sim/upgrade", R"({"rebootMs": 3000})"), 200);
        const QString serial = addSim(*sim);
        QVERIFY(!serial.isEmpty());
        BatchOperation *dialog = openDialog({serial});
        QTest::mouseClick(dialog->findChild<QPushButton *>("btn_file_upgrade"), Qt::LeftButton);
        // The firmware taken, the row waits for the reboot; the upgrade is still under way.
        const QStringList taken{translate("Device.UpgradeWaiting"), translate("Device.DeviceReboot")};
        QTRY_VERIFY_WITH_TIMEOUT(taken.contains(dialog->statusOf(serial)), 30000);
        QCOMPARE(dialog->upgradingSerials(), QStringList{serial});
        // Off while it reboots: neither the search nor HTTP gets an answer. Asked in a
        // tight loop, a busy simulator would put off its own reboot timer; QTRY leaves
        // it room between two looks.
        QTRY_VERIFY_WITH_TIMEOUT(searchLoopback({sim.get()}, 200).isEmpty() && sim->upgradeState().isEmpty(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(sim->upgradeState().value("upgrades").toInt(), 1, 20000);
        const QList<OrvexClient_SearchDeviceInfo> back = searchLoopback({sim.get()});
        QCOMPARE(back.size(), 1);
        QVERIFY2(back.first().version.startsWith("V4.2.0."), qPrintable(back.first().version));
        QTRY_COMPARE_WITH_TIMEOUT(dialog->statusOf(serial), translate("Device.UpgradeSuccess"), 30000);
        QVERIFY(dialog->upgradingSerials().isEmpty());
        dialog->close();
    }

    // A device whose upgrade is under way, waiting for its reboot included, gets no
    // firmware again and no second progress thread from a second click: the dialog
    // says it is still upgrading. `upload`: a fault of the upload form; `behaviour`:
    // what the device does with the file; `clickAt`: the row's status at the second
    // click (empty: right after the first); `awayAtAnswer`: the registry saw the device
    // go while it took the file, and finds it again only once the upload was answered.
    // Clicked while the device is off rebooting into its new firmware, the registry
    // still shows it online: it notices a device gone only after some polls.
    void secondClickWhileUpgradingSendsNoFirmware_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QJsonObject>("upload");
        QTest::addColumn<QJsonObject>("behaviour");
        QTest::addColumn<QString>("clickAt");
        QTest::addColumn<bool>("awayAtAnswer");
        QTest::newRow("camera uploading") << "ipc" << QJsonObject{{"delayMs", 1500}} << QJsonObject() << QString()
                                          << false;
        QTest::newRow("recorder waiting for its reboot")
            << "nvr" << QJsonObject() << QJsonObject{{"holdReboot", true}} << "Device.UpgradeWaiting" << false;
        QTest::newRow("camera away at the upload's answer, rebooting")
            << "ipc" << QJsonObject{{"delayMs", 1500}} << QJsonObject{{"rebootMs", 5000}} << "Device.DeviceReboot"
            << true;
        QTest::newRow("recorder away at the upload's answer, rebooting")
            << "nvr" << QJsonObject{{"delayMs", 1500}} << QJsonObject{{"rebootMs", 5000}, {"holdReboot", true}}
            << "Device.DeviceReboot" << true;
    }

    void secondClickWhileUpgradingSendsNoFirmware()
    {
        QFETCH(QString, profile);
        QFETCH(QJsonObject, upload);
        QFETCH(QJsonObject, behaviour);
        QFETCH(QString, clickAt);
        QFETCH(bool, awayAtAnswer);
        auto sim = startSim(profile, "127.0.0.1", profile.toUpper() + "H1");
        QVERIFY(sim);
        const QString uploadForm = profile == "nvr" ? "upldForm" : "upload";
        if (!upload.isEmpty())
            QVERIFY(sim->setFault(uploadForm, upload));
        if (!behaviour.isEmpty())
            QCOMPARE(sim->control("POST", "/__sim/upgrade", QJsonDocument(behaviour).toJson()), 200);
        const QString serial = addSim(*sim);
        QVERIFY(!serial.isEmpty());
        const std::shared_ptr<DeviceBase> device = registry->findDevice(serial);
        BatchOperation *dialog = openDialog({serial});
        HintSeam hints;
        auto *button = dialog->findChild<QPushButton *>("btn_file_upgrade");
        QTest::mouseClick(button, Qt::LeftButton);
        if (awayAtAnswer) {
            // The file is on its way (announced to the device) when the registry loses
            // the device; it finds it again once the upload has been answered.
            const QString announce = profile == "nvr" ? "frmSysUpdate" : "frmChangeFileName";
            QTRY_VERIFY_WITH_TIMEOUT(!sim->requestsFor(announce).isEmpty(), 30000);
            device->setOnline(false);
            QTRY_VERIFY_WITH_TIMEOUT(!dialog->statusOf(serial).startsWith(translate("Device.UploadProgress")), 30000);
            QVERIFY2(dialog->statusOf(serial) != translate("Device.UploadFailed"),
                     qPrintable(dialog->statusOf(serial)));
            device->setOnline(true);
        }
        if (clickAt == "Device.DeviceReboot")
            QCOMPARE(sim->control("POST", "/__sim/upgrade", R"({"holdReboot": false})"), 200);
        if (!clickAt.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(dialog->statusOf(serial), translate(clickAt), 30000);
        const QString before = dialog->statusOf(serial);
        const int threads = dialog->progressThreadsOf(serial);
        QVERIFY(threads > 0);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(hints.texts(), QStringList{translate("Device.UpgradeHint")});
        QCOMPARE(dialog->progressThreadsOf(serial), threads);
        QCOMPARE(dialog->upgradingSerials(), QStringList{serial});
        QCOMPARE(dialog->statusOf(serial), before);
        if (clickAt != "Device.DeviceReboot")
            QCOMPARE(sim->control("POST", "/__sim/upgrade", R"({"holdReboot": false})"), 200);
        QTRY_COMPARE_WITH_TIMEOUT(dialog->statusOf(serial), translate("Device.UpgradeSuccess"), 30000);
        QVERIFY(dialog->upgradingSerials().isEmpty());
        QCOMPARE(sim->store(uploadForm).value("Count").toInt(), 1);
        QCOMPARE(sim->upgradesDone(), 1);
        dialog->close();
    }

    // A device deleted from the registry while its upgrade is followed ends its row with
    // the reason; added again, it can be upgraded again from the same row.
    void deviceDeletedWhileFollowedCanBeUpgradedAgain()
    {
        auto sim = startSim("nvr", "127.0.0.1", "NVRDEL1");
        QVERIFY(sim);
        QCOMPARE(sim->control("POST", "/__sim/upgrade", R"({"holdReboot": true})"), 200);
        QString serial = addSim(*sim);
        QVERIFY(!serial.isEmpty());
        BatchOperation *dialog = openDialog({serial});
        auto *button = dialog->findChild<QPushButton *>("btn_file_upgrade");
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(dialog->statusOf(serial), translate("Device.UpgradeWaiting"), 30000);
        QVERIFY(registry->deleteDevice(serial));
        QTRY_COMPARE_WITH_TIMEOUT(dialog->statusOf(serial), translate("Device.UpgradeDeviceRemoved"), 30000);
        QVERIFY(dialog->upgradingSerials().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(dialog->progressThreadsOf(serial), 0, 30000);

        QCOMPARE(addSim(*sim), serial);
        HintSeam hints;
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(hints.texts().isEmpty());
        QCOMPARE(dialog->upgradingSerials(), QStringList{serial});
        QTRY_COMPARE_WITH_TIMEOUT(dialog->statusOf(serial), translate("Device.UpgradeWaiting"), 30000);
        QCOMPARE(sim->store("upldForm").value("Count").toInt(), 2);
        QCOMPARE(sim->control("POST", "/__sim/upgrade", R"({"holdReboot": false})"), 200);
        QTRY_COMPARE_WITH_TIMEOUT(dialog->statusOf(serial), translate("Device.UpgradeSuccess"), 30000);
        QVERIFY(dialog->upgradingSerials().isEmpty());
        QCOMPARE(sim->upgradesDone(), 1);
        dialog->close();
    }

    void closingTheDialogStopsItsThreads()
    {
        auto sim = startSim("ipc", "127.0.0.1", "IPCC1");
        QVERIFY(sim);
        QVERIFY(sim->setFault("upload", QJsonObject{{"delayMs", 1000}}));
        const QString serial = addSim(*sim);
        BatchOperation *dialog = openDialog({serial});
        QPointer<BatchOperation> alive(dialog);
        QTest::mouseClick(dialog->findChild<QPushButton *>("btn_file_upgrade"), Qt::LeftButton);
        QTRY_COMPARE(GetProgressThread::runningCount(), 2);
        dialog->close();
        QTRY_VERIFY(alive.isNull());
        // The simulated progress (nine seconds of it) stops at once; the upload runs to
        // its end and starts nothing after it.
        QTRY_COMPARE_WITH_TIMEOUT(GetProgressThread::runningCount(), 0, 8000);
        QTest::qWait(300);
        QCOMPARE(GetProgressThread::runningCount(), 0);
        QCOMPARE(sim->requestsFor("GetProgress").size(), 0);
    }

    void rebootAndRestoreByKind()
    {
        auto camera = startSim("ipc", "127.0.0.1", "IPCR1");
        auto recorder = startSim("nvr", "127.0.0.2", "NVRR1");
        QVERIFY(camera && recorder);
        const QString cam = addSim(*camera);
        const QString nvr = addSim(*recorder);
        QVERIFY(!cam.isEmpty() && !nvr.isEmpty());
        BatchOperation *dialog = openDialog({cam, nvr});
        QVERIFY(recorder->setFault("frmDeviceReboot", QJsonObject{{"result", 1}}));

        QTest::mouseClick(dialog->findChild<QPushButton *>("btn_restart"), Qt::LeftButton);
        const QJsonObject camReboot = camera->requestsFor("frmDeviceReboot").last().toObject().value("json").toObject();
        const QJsonObject nvrReboot = recorder->requestsFor("frmDeviceReboot").last().toObject().value("json").toObject();
        QCOMPARE(camReboot.value("Dev").toInt(), 1);
        QVERIFY(!nvrReboot.contains("Dev"));
        // Each row shows its own device's answer.
        QCOMPARE(dialog->statusOf(cam), translate("Device.RestartSuccess"));
        QCOMPARE(dialog->statusOf(nvr), translate("Device.RestartFailed"));

        QTest::mouseClick(dialog->findChild<QPushButton *>("btn_reset"), Qt::LeftButton);
        const QJsonArray camRestore = camera->requestsFor("frmParaSysRestore");
        const QJsonArray nvrRestore = recorder->requestsFor("frmSysConfigRestore");
        QCOMPARE(camRestore.size(), 1);
        QCOMPARE(nvrRestore.size(), 1);
        QVERIFY(!camRestore.at(0).toObject().contains("refused"));
        QVERIFY(!nvrRestore.at(0).toObject().contains("refused"));
        QCOMPARE(nvrRestore.at(0).toObject().value("json").toObject().value("Data").toObject().size(), 8);
        QCOMPARE(dialog->statusOf(cam), translate("Device.ResetSuccess"));
        QCOMPARE(dialog->statusOf(nvr), translate("Device.ResetSuccess"));

        // A refused restore is shown as failed.
        QVERIFY(camera->setFault("frmParaSysRestore", QJsonObject{{"result", 1}}));
        QTest::mouseClick(dialog->findChild<QPushButton *>("btn_reset"), Qt::LeftButton);
        QCOMPARE(dialog->statusOf(cam), translate("Device.ResetFailed"));
        QCOMPARE(dialog->statusOf(nvr), translate("Device.ResetSuccess"));

        // The answers tell what happened then; the next refill shows the connection again.
        refill(dialog);
        QCOMPARE(dialog->statusOf(cam), translate("Device.ConnectSuccess"));
        QCOMPARE(dialog->statusOf(nvr), translate("Device.ConnectSuccess"));
        dialog->close();
    }

    // Configuration import and export and the clock synchronisation answer in each
    // device's row, until the next refill.
    void oneOffOperationsAnswerPerRow_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("done");
        QTest::addColumn<QString>("failed");
        QTest::newRow("import") << "btn_upload" << "Device.ConfigImported" << "Device.ConfigImportFailed";
        QTest::newRow("export") << "btn_download" << "Device.ConfigExported" << "Device.ConfigExportFailed";
        QTest::newRow("clock") << "btn_system_time" << "Device.ClockSynced" << "Device.ClockSyncFailed";
    }

    void oneOffOperationsAnswerPerRow()
    {
        QFETCH(QString, button);
        QFETCH(QString, done);
        QFETCH(QString, failed);
        auto working = startSim("ipc", "127.0.0.1", "IPCW1", false, {"--download-port", "0"});
        auto broken = startSim("ipc", "127.0.0.2", "IPCB1");
        QVERIFY(working && broken);
        const QString good = addSim(*working);
        const QString bad = addSim(*broken);
        QVERIFY(!good.isEmpty() && !bad.isEmpty());
        DeviceR6H::setExportDownloadPort(working->downloadPort());
        BatchOperation *dialog = openDialog({good, bad});
        QVERIFY(broken->setFault("*", QJsonObject{{"status", 500}}));
        const QString config = files.filePath("site.cfg");
        QFile f(config);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("config");
        f.close();
        dialog->findChild<QLineEdit *>("edit_upload_file")->setText(config);
        dialog->findChild<QLineEdit *>("edit_download_file")->setText(files.path());

        QTest::mouseClick(dialog->findChild<QPushButton *>(button), Qt::LeftButton);
        DeviceR6H::setExportDownloadPort(80);
        QCOMPARE(dialog->statusOf(good), translate(done));
        QCOMPARE(dialog->statusOf(bad), translate(failed));
        QVERIFY(broken->clearFaults());
        refill(dialog);
        QCOMPARE(dialog->statusOf(good), translate("Device.ConnectSuccess"));
        QCOMPARE(dialog->statusOf(bad), translate("Device.ConnectSuccess"));
        dialog->close();
    }

    void twoCamerasUpgradeAtOnceFromThePage()
    {
        auto first = startSim("ipc", "127.0.0.3", "IPCE2E1", true);
        auto second = startSim("ipc", "127.0.0.4", "IPCE2E2", true);
        QVERIFY(first && second);
        const QString a = addSim(*first);
        const QString b = addSim(*second);
        QVERIFY(!a.isEmpty() && !b.isEmpty());
        const QList<OrvexClient_SearchDeviceInfo> before = searchLoopback({first.get(), second.get()});
        QCOMPARE(before.size(), 2);
        const QString oldVersion = before.first().version;

        DeviceManage *page = DeviceManage::instance();
        page->show();
        bool reached = false;
        whenModal<BatchOperation>([&](BatchOperation *dialog) {
            auto *table = dialog->findChild<QTableWidget *>("tableWidget");
            emit qobject_cast<SCheckBoxHeaderView *>(table->horizontalHeader())->sig_checkStausChange(true);
            dialog->findChild<QLineEdit *>("edit_upgrade_file")->setText(firmware);
            QTest::mouseClick(dialog->findChild<QPushButton *>("btn_file_upgrade"), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(dialog->statusOf(a) == translate("Device.UpgradeSuccess")
                                         && dialog->statusOf(b) == translate("Device.UpgradeSuccess"),
                                     30000);
            reached = dialog->upgradingSerials().isEmpty();
            dialog->close();
        });
        QTest::mouseClick(page->findChild<QPushButton *>("btn_batch"), Qt::LeftButton);
        QVERIFY(reached);

        // Both reboot and come back; the next search sees the new version on both.
        QTRY_VERIFY_WITH_TIMEOUT(first->upgradeState().value("upgrades").toInt() == 1
                                     && second->upgradeState().value("upgrades").toInt() == 1,
                                 20000);
        const QList<OrvexClient_SearchDeviceInfo> after = searchLoopback({first.get(), second.get()});
        QCOMPARE(after.size(), 2);
        for (const OrvexClient_SearchDeviceInfo &info : after) {
            QVERIFY(info.version != oldVersion);
            QVERIFY2(info.version.startsWith("V5.3."), qPrintable(info.version));
            page->slot_searched(info); // moved versions show in the found list
        }
        QVERIFY(registry->findDevice(a)->isOnline());
    }
};

QTEST_MAIN(TestBatchUpgrade)
#include "tst_batchupgrade.moc"
