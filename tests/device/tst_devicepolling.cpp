// Online polling through the registry against simulated devices, one clock step at a
// time: going offline and coming back with one report each, removed devices, and a
// released registry's devices.
#include "DevicePolling.h"
#include "DeviceR6H.h"
#include "RegistryFixture.h"
#include "StepClock.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {

constexpr int kPollers = 3;
constexpr qint64 kPollIntervalMs = 10000;

} // namespace

class TestDevicePolling : public QObject
{
    Q_OBJECT

    RegistryFixture fx;
    std::unique_ptr<ScopedStepClock> m_clock;
    std::unique_ptr<DeviceSim> m_sim;

    StepClock &clock() { return m_clock->clock(); }

    // Moves the time on and waits until every poller sleeps again, that is until the
    // polls the new time made due are done.
    bool step(qint64 ms)
    {
        clock().advance(ms);
        return clock().waitForSleepers(kPollers);
    }

    // One stored device at the simulator, registered and polled by a new registry.
    DeviceRegistry *startWithOneDevice(const QString &serial)
    {
        const int group = RegistryFixture::insertGroup("Default");
        ClientDb::insertDevice(group, RegistryFixture::storedRecord(serial, m_sim.get()));
        DeviceRegistry::setStatusCallback(&RegistryFixture::onStatus);
        DeviceRegistry *registry = DeviceRegistry::instance();
        // The pollers' first pause; the first pass logs the stored device in.
        clock().waitForSleepers(kPollers);
        if (!step(200))
            return nullptr;
        return registry;
    }

    int pollsSeen() { return m_sim->requestsFor("frmDevicePara").size() + m_sim->requestsFor("frmUserLogin").size(); }

private slots:
    void init()
    {
        m_clock = std::make_unique<ScopedStepClock>();
        fx.setUp();
        DeviceSim::Options options;
        options.address = QStringLiteral("127.0.0.%1").arg(QRandomGenerator::global()->bounded(2, 250));
        m_sim = std::make_unique<DeviceSim>(options);
        QVERIFY(m_sim->start());
    }
    void cleanup()
    {
        fx.tearDown();
        m_clock.reset();
        m_sim.reset();
    }
    void cleanupTestCase() { stopSearchThread(); }

    void offlineAfterThreeFailuresAndBack()
    {
        DeviceRegistry *registry = startWithOneDevice("P1");
        QVERIFY(registry);
        const std::shared_ptr<DeviceBase> device = registry->findDevice("P1");
        QVERIFY(device->isOnline());
        QTRY_COMPARE(RegistryFixture::reports(), (QList<QPair<QString, int>>{{"P1", 1}}));
        QCOMPARE(device->deviceInfo().channelCount, 1); // the re-login's answer

        // Polled once per interval: not half a second before it ends, once when it has.
        m_sim->clearLog();
        QVERIFY(step(kPollIntervalMs / 2));
        QCOMPARE(pollsSeen(), 0);
        QVERIFY(step(kPollIntervalMs / 2 - 500));
        QCOMPARE(pollsSeen(), 0);
        QVERIFY(step(500));
        QCOMPARE(m_sim->requestsFor("frmDevicePara").size(), 1);

        // The device stops answering: every exchange is cut off.
        QVERIFY(m_sim->setFault("*", QJsonObject{{"drop", true}}));
        for (int failures = 1; failures <= 2; ++failures) {
            QVERIFY(step(kPollIntervalMs));
            QVERIFY(device->isOnline());
        }
        QVERIFY(step(kPollIntervalMs)); // the third failure
        QVERIFY(!device->isOnline());
        QTRY_COMPARE(RegistryFixture::reports().size(), 2);
        QCOMPARE(RegistryFixture::reports().last(), qMakePair(QString("P1"), 0));

        // Further failed re-logins report nothing.
        QVERIFY(step(kPollIntervalMs));
        QVERIFY(step(kPollIntervalMs));
        QCOMPARE(std::dynamic_pointer_cast<DeviceR6H>(device)->failureCount(), 5);

        QVERIFY(m_sim->clearFaults());
        QVERIFY(step(kPollIntervalMs));
        QVERIFY(device->isOnline());
        QTRY_COMPARE(RegistryFixture::reports().size(), 3);
        QCOMPARE(RegistryFixture::reports().last(), qMakePair(QString("P1"), 1));
        QVERIFY(step(kPollIntervalMs));
        QTest::qWait(50);
        QCOMPARE(RegistryFixture::reports().size(), 3);
    }

    // Only failures in a row count: a good answer between them starts the count again,
    // so fail, fail, good, fail, fail leaves the device online and one more failure
    // takes it offline.
    void goodAnswerBetweenFailuresStartsTheCountAgain()
    {
        DeviceRegistry *registry = startWithOneDevice("P4");
        QVERIFY(registry);
        const std::shared_ptr<DeviceBase> device = registry->findDevice("P4");
        QVERIFY(device->isOnline());
        QTRY_COMPARE(RegistryFixture::reports().size(), 1);
        const auto failureCount = [&] { return std::dynamic_pointer_cast<DeviceR6H>(device)->failureCount(); };

        const auto poll = [&](bool answers) {
            const bool faultSet = answers ? m_sim->clearFaults() : m_sim->setFault("*", QJsonObject{{"drop", true}});
            return faultSet && step(kPollIntervalMs);
        };
        QVERIFY(poll(false));
        QVERIFY(poll(false));
        QCOMPARE(failureCount(), 2);
        QVERIFY(poll(true));
        QCOMPARE(failureCount(), 0);
        QVERIFY(poll(false));
        QVERIFY(poll(false));
        QVERIFY(device->isOnline());
        QCOMPARE(failureCount(), 2);
        QTest::qWait(50);
        QCOMPARE(RegistryFixture::reports().size(), 1); // no offline report went out

        QVERIFY(poll(false));
        QVERIFY(!device->isOnline());
        QTRY_COMPARE(RegistryFixture::reports().size(), 2);
        QCOMPARE(RegistryFixture::reports().last(), qMakePair(QString("P4"), 0));
        QVERIFY(m_sim->clearFaults());
    }

    // A poller passes the devices that are not due yet without a pause, so a due device
    // behind them is polled as soon as it is due, however many wait before it.
    void dueDevicesBehindOthersArePolledAtOnce()
    {
        const int count = 18;
        const int group = RegistryFixture::insertGroup("Default");
        for (int i = 0; i < count; ++i)
            ClientDb::insertDevice(group, RegistryFixture::storedRecord(QStringLiteral("Q%1").arg(i), m_sim.get()));
        DeviceRegistry::instance();
        QVERIFY(clock().waitForSleepers(kPollers));
        QVERIFY(step(200)); // the first pass logs every device in
        QCOMPARE(m_sim->requestsFor("frmUserLogin").size(), count);

        // Halfway through the interval every other device in the queue is heard from, so
        // when the interval ends due and not-due devices alternate.
        QVERIFY(step(kPollIntervalMs / 2));
        const QList<std::shared_ptr<DeviceBase>> queue = pollQueueSnapshot();
        QCOMPARE(queue.size(), count);
        for (int i = 1; i < count; i += 2)
            QCOMPARE(queue.at(i)->sendCommand("frmDevicePara", R"({"Type":0,"Dev":1,"Ch":1,"Data":{}})").status, 0);
        m_sim->clearLog();

        QVERIFY(step(kPollIntervalMs / 2));
        QCOMPARE(m_sim->requestsFor("frmDevicePara").size(), count / 2);
    }

    void deletedDeviceLeavesTheQueue()
    {
        DeviceRegistry *registry = startWithOneDevice("P2");
        QVERIFY(registry);
        const std::shared_ptr<DeviceBase> device = registry->findDevice("P2");
        QVERIFY(RegistryFixture::queued(device));
        QVERIFY(registry->deleteDevice("P2"));
        QVERIFY(!RegistryFixture::queued(device));
        m_sim->clearLog();
        QVERIFY(step(kPollIntervalMs));
        QVERIFY(step(kPollIntervalMs));
        QCOMPARE(pollsSeen(), 0);
        QCOMPARE(pollQueueSize(), 0);
    }

    // A registry released and created again polls the new objects only; the old ones
    // count as removed and cannot report for the serial the new registry holds.
    void releasedRegistryLeavesNothingBehind()
    {
        DeviceRegistry *registry = startWithOneDevice("P3");
        QVERIFY(registry);
        const std::shared_ptr<DeviceBase> old = registry->findDevice("P3");
        bool ran = false;
        QVERIFY(DeviceRegistry::runIfRegistered(old, [&] { ran = true; }));
        QVERIFY(ran);

        DeviceRegistry::releaseInstance();
        QVERIFY(old->isRemoved());
        QCOMPARE(pollQueueSize(), 0);

        registry = DeviceRegistry::instance();
        const std::shared_ptr<DeviceBase> fresh = registry->findDevice("P3");
        QVERIFY(fresh && fresh != old);
        QCOMPARE(pollQueueSnapshot(), (QList<std::shared_ptr<DeviceBase>>{fresh}));
        ran = false;
        QVERIFY(!DeviceRegistry::runIfRegistered(old, [&] { ran = true; }));
        QVERIFY(!ran);

        QVERIFY(clock().waitForSleepers(kPollers));
        QVERIFY(step(200));
        QVERIFY(fresh->isOnline());
        QVERIFY(!old->isOnline() || old->isRemoved());
    }
};

QTEST_MAIN(TestDevicePolling)
#include "tst_devicepolling.moc"
