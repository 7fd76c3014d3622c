/*
 * Checks the system clock against real time, and the fake clock against the sleeps asked of it.
 * The fake is reached through Clock::instance() while its scoped object lives, from other threads
 * too.
 */
#include "FakeClock.h"

#include <QtTest>
#include <thread>

class TestClock : public QObject
{
    Q_OBJECT
private slots:
    void systemClockSleepsAndCancels()
    {
        orvex::SystemClock clock;
        const qint64 t0 = clock.steadyMs();
        QVERIFY(clock.sleepMs(30));
        QVERIFY(clock.steadyMs() - t0 >= 30);

        std::atomic<bool> cancel{true};
        // The flag is set before the call, so an hour's sleep has to give up and return false; a
        // clock that ignored it would hold the test for that hour.
        QVERIFY(!clock.sleepMs(60 * 60 * 1000, &cancel));
    }

    // Frame times read the wall clock in milliseconds without the local time: the same
    // instant as now(), to the millisecond, on the system clock and on a test's clock.
    void millisecondsSinceEpochAreTheWallClocks()
    {
        orvex::SystemClock system;
        for (int i = 0; i < 20; ++i) {
            const qint64 before = QDateTime::currentMSecsSinceEpoch();
            const qint64 read = system.msecsSinceEpoch();
            const qint64 after = QDateTime::currentMSecsSinceEpoch();
            QVERIFY2(before <= read && read <= after, qPrintable(QStringLiteral("%1 read between %2 and %3")
                                                                      .arg(read)
                                                                      .arg(before)
                                                                      .arg(after)));
            system.sleepMs(3);
        }
        ScopedFakeClock fake(QDateTime(QDate(2024, 3, 31), QTime(1, 59, 0, 250)));
        QCOMPARE(orvex::Clock::instance().msecsSinceEpoch(), orvex::Clock::instance().now().toMSecsSinceEpoch());
    }

    void fakeClockAdvancesOnSleepAcrossThreads()
    {
        // Needs a time zone that goes from 02:00 to 03:00 on this date, as central Europe does:
        // 01:59 and 3600 seconds is then 03:59, while the steady time grows by 3600000 ms as
        // usual.
        ScopedFakeClock fake(QDateTime(QDate(2024, 3, 31), QTime(1, 59, 0)));
        const qint64 t0 = orvex::Clock::instance().steadyMs();
        std::thread t([] { orvex::Clock::instance().sleepMs(3600 * 1000); });
        // The join makes sure the sleep is over before the clock is read.
        t.join();
        QCOMPARE(orvex::Clock::instance().steadyMs() - t0, qint64(3600 * 1000));
        // An hour across the spring change of daylight saving.
        QCOMPARE(orvex::Clock::instance().now().time(), QTime(3, 59, 0));
        QCOMPARE(fake->sleptMs(), qint64(3600 * 1000));
    }
};

QTEST_GUILESS_MAIN(TestClock)
#include "tst_clock.moc"
