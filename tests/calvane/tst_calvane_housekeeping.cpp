// Closed handles keep their records for a grace period, so that a call which looked a
// handle up just before another thread closed it never touches freed memory.
#include <Housekeeping.h>

#include <QtTest>

#include <memory>

using calvane::Housekeeping;

namespace {

struct Record : calvane::HandleRecord
{
    explicit Record(int *freed) : freed(freed) {}
    ~Record() override { ++*freed; }
    int *freed;
};

} // namespace

class TestCalvaneHousekeeping : public QObject
{
    Q_OBJECT

private slots:
    void recordsLiveTenSecondsAfterTheirClose();
    void stoppingLeavesPendingRecords();
};

void TestCalvaneHousekeeping::recordsLiveTenSecondsAfterTheirClose()
{
    Housekeeping &housekeeping = Housekeeping::instance();
    int freed = 0;
    const auto before = Housekeeping::Clock::now();
    housekeeping.retire(std::make_unique<Record>(&freed));
    const auto between = Housekeeping::Clock::now();
    housekeeping.retire(std::make_unique<Record>(&freed));
    const auto after = Housekeeping::Clock::now();

    // The thread's only wake-up of its own is when the first record falls due, not the
    // last one.
    const auto due = housekeeping.nextDue();
    QVERIFY(due.has_value());
    QVERIFY(*due >= before + std::chrono::seconds(10) && *due <= between + std::chrono::seconds(10));

    QCOMPARE(housekeeping.releaseDue(before + std::chrono::milliseconds(9999)), size_t(2));
    QCOMPARE(freed, 0);
    QCOMPARE(housekeeping.releaseDue(after + std::chrono::seconds(10)), size_t(0));
    QCOMPARE(freed, 2);
    // Nothing waits: the thread sleeps until a retire or a stop, no deadline.
    QVERIFY(!housekeeping.nextDue().has_value());
}

void TestCalvaneHousekeeping::stoppingLeavesPendingRecords()
{
    Housekeeping &housekeeping = Housekeeping::instance();
    int freed = 0;
    housekeeping.start();
    housekeeping.retire(std::make_unique<Record>(&freed));
    const auto retired = Housekeeping::Clock::now();
    housekeeping.stop();
    QVERIFY(!housekeeping.running());
    QCOMPARE(freed, 0);
    // The next start (or the end of the process) releases them.
    QCOMPARE(housekeeping.releaseDue(retired + std::chrono::seconds(10)), size_t(0));
    QCOMPARE(freed, 1);
}

QTEST_GUILESS_MAIN(TestCalvaneHousekeeping)
#include "tst_calvane_housekeeping.moc"
