// The tracker of detached work: what a wait that returned may rely on, whichever way a
// task got its thread.
#include "DetachedTasks.h"

#include <QtTest>

#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

namespace {

constexpr qint64 kBoundMs = 30000;

DetachedTasks *g_tracker = nullptr;
std::atomic<int> g_alive{0};
// How many tasks the tracker counted when the last capture went; -1 before.
std::atomic<int> g_countedAtDeath{-1};

// What a close task holds: the session it closes, which its waiter takes down next.
struct Capture
{
    Capture() { ++g_alive; }
    ~Capture()
    {
        g_countedAtDeath = g_tracker->running();
        --g_alive;
    }
};

enum class Starter { OwnThread, WaitsForItsThread, NoThreadToSpare };

void startOwnThread(std::function<void()> body)
{
    std::thread(std::move(body)).detach();
}

// A starter that returns only once its thread has ended, as a busy system may schedule
// it: the task is over before start() returns to its caller.
void startAndWait(std::function<void()> body)
{
    std::thread(std::move(body)).join();
}

void noThread(std::function<void()>)
{
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

} // namespace

Q_DECLARE_METATYPE(Starter)

class TestDetachedTasks : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        DetachedTasks::setThreadStarter(nullptr);
        g_tracker = nullptr;
    }

    // When waitIdle() returns true, the finished tasks' captures are gone: each went while
    // its task still counted.
    void capturesGoBeforeTheWaitEnds_data()
    {
        QTest::addColumn<Starter>("starter");
        QTest::newRow("on a thread of its own") << Starter::OwnThread;
        QTest::newRow("on a thread that ended before start returned") << Starter::WaitsForItsThread;
        QTest::newRow("on the caller's thread, no thread to spare") << Starter::NoThreadToSpare;
    }

    void capturesGoBeforeTheWaitEnds()
    {
        QFETCH(Starter, starter);
        // The process's own tracker: a detached thread may still be leaving it when the
        // wait returns, so it must outlive the test.
        DetachedTasks &tasks = DetachedTasks::instance();
        g_tracker = &tasks;
        g_alive = 0;
        g_countedAtDeath = -1;
        DetachedTasks::setThreadStarter(starter == Starter::OwnThread           ? &startOwnThread
                                        : starter == Starter::WaitsForItsThread ? &startAndWait
                                                                                : &noThread);
        std::atomic<bool> ran{false};
        {
            auto capture = std::make_shared<Capture>();
            tasks.start([capture = std::move(capture), &ran] { ran = true; });
        }
        QVERIFY(tasks.waitIdle(kBoundMs));
        QVERIFY(ran);
        QCOMPARE(g_alive.load(), 0);
        QCOMPARE(g_countedAtDeath.load(), 1);
    }
};

QTEST_GUILESS_MAIN(TestDetachedTasks)
#include "tst_detachedtasks.moc"
