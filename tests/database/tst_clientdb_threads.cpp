#include "RawDb.h"

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <thread>

namespace {

constexpr int kWorkers = 4;
constexpr int kRounds = 30;

QStringList clientDbConnections()
{
    QStringList names = QSqlDatabase::connectionNames();
    names = names.filter(QStringLiteral("orvex_clientdb_"));
    return names;
}

// One worker's share: writers and readers of every kind, each result checked. Runs on
// a thread of its own; failures are counted, not asserted, off the test's thread.
void workerRounds(int worker, int groupId, std::atomic<int> &failures, std::atomic<int> &tornReads)
{
    auto check = [&](bool ok) {
        if (!ok)
            ++failures;
    };
    for (int i = 0; i < kRounds; ++i) {
        const QString serial = QStringLiteral("w%1-%2").arg(worker).arg(i);
        const QString ip = QStringLiteral("10.%1.0.%2").arg(worker).arg(i + 1);
        check(ClientDb::insertDevice(groupId, makeDevice(serial, 4, ip)));

        // A reader never sees a device without all of its channels.
        const QList<DeviceInfo> devices = ClientDb::selectDevicesOfGroup(groupId);
        check(!devices.isEmpty());
        for (const DeviceInfo &d : devices) {
            if (d.channels.size() != d.channelCount)
                ++tornReads;
        }

        // The device reports more channels: replaced as a whole.
        check(ClientDb::refreshDevice(makeDevice(serial, 6, ip)));

        const QString key = QStringLiteral("k-%1-%2").arg(worker).arg(i);
        check(ClientDb::insertConfig(QStringLiteral("system"), key, serial));
        check(ClientDb::configValue(QStringLiteral("system"), key) == serial);
        check(ClientDb::insertStrategyChannel(QStringLiteral("s%1").arg(worker), serial, 1));
        check(ClientDb::strategyOfChannel(serial, 1) == QStringLiteral("s%1").arg(worker));
        check(!ClientDb::selectGroups().isEmpty());

        // Every third device goes again, with its channels.
        if (i % 3 == 2)
            check(ClientDb::deleteDevice(QStringLiteral("w%1-%2").arg(worker).arg(i - 1)));
    }
}

// A thread that runs one job at a time for the test and waits for it, synchronised with
// plain standard primitives.
class StepThread
{
public:
    StepThread() : m_thread([this] { loop(); }) {}
    ~StepThread()
    {
        run(nullptr);
        m_thread.join();
    }
    void run(std::function<void()> job)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_job = std::move(job);
        m_pending = true;
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return !m_pending; });
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_cv.wait(lock, [this] { return m_pending; });
            std::function<void()> job = m_job;
            if (job) {
                lock.unlock();
                job();
                lock.lock();
            }
            m_pending = false;
            m_cv.notify_all();
            if (!job)
                return;
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::function<void()> m_job;
    bool m_pending = false;
    std::thread m_thread;
};

} // namespace

class TestClientDbThreads : public QObject
{
    Q_OBJECT
    DbFixture fx;
    int groupId = 0;

private slots:
    void init()
    {
        fx.setUp();
        QVERIFY(ClientDb::insertGroup(QStringLiteral("Default"), &groupId));
    }
    void cleanup() { fx.tearDown(); }

    // Two QThreads and two plain threads write and read at once while the test's own
    // thread reads: every call succeeds and every row arrives.
    void fourThreadsLoseNothing()
    {
        const QStringList connectionsBefore = clientDbConnections();
        std::atomic<int> failures{0};
        std::atomic<int> tornReads{0};
        std::atomic<int> running{kWorkers};

        std::vector<std::unique_ptr<QThread>> qthreads;
        std::vector<std::thread> threads;
        for (int w = 0; w < kWorkers; ++w) {
            auto job = [&, w] {
                workerRounds(w, groupId, failures, tornReads);
                --running;
            };
            if (w % 2 == 0) {
                qthreads.emplace_back(QThread::create(job));
                qthreads.back()->start();
            } else {
                threads.emplace_back(job);
            }
        }
        int mainReads = 0;
        while (running.load() > 0) {
            const QList<DeviceInfo> devices = ClientDb::selectDevicesOfGroup(groupId);
            for (const DeviceInfo &d : devices)
                QCOMPARE(d.channels.size(), d.channelCount);
            ++mainReads;
        }
        for (auto &t : qthreads)
            QVERIFY(t->wait(30000));
        for (auto &t : threads)
            t.join();
        QVERIFY(mainReads > 0);

        QCOMPARE(failures.load(), 0);
        QCOMPARE(tornReads.load(), 0);

        const int deletedPerWorker = kRounds / 3;
        const int devicesLeft = kWorkers * (kRounds - deletedPerWorker);
        QCOMPARE(fx.raw->count(QStringLiteral("device")), devicesLeft);
        QCOMPARE(fx.raw->count(QStringLiteral("channel")), devicesLeft * 6);
        QCOMPARE(fx.raw->count(QStringLiteral("config")), kWorkers * kRounds);
        QCOMPARE(fx.raw->count(QStringLiteral("strategyChannel")), kWorkers * kRounds);
        QCOMPARE(ClientDb::selectDevicesOfGroup(groupId).size(), devicesLeft);

        // Each thread's connection went with its thread.
        QCOMPARE(clientDbConnections(), connectionsBefore);
    }

    void threadConnectionFollowsReopen()
    {
        // A long-lived worker keeps working after the database is opened elsewhere.
        StepThread worker;
        bool ok = false;
        worker.run([&] { ok = ClientDb::insertConfig(QStringLiteral("system"), QStringLiteral("a"), QStringLiteral("1")); });
        QVERIFY(ok);
        {
            TempProgramDir other;
            ClientDb::open();
            worker.run([&] { ok = ClientDb::insertConfig(QStringLiteral("system"), QStringLiteral("a"), QStringLiteral("2")); });
            QVERIFY(ok); // a fresh file, so no clash with the first one's key
            ClientDb::close();
        }
        ClientDb::open();
        QString value;
        worker.run([&] { value = ClientDb::configValue(QStringLiteral("system"), QStringLiteral("a")); });
        QCOMPARE(value, QStringLiteral("1"));
    }
};

QTEST_GUILESS_MAIN(TestClientDbThreads)
#include "tst_clientdb_threads.moc"
