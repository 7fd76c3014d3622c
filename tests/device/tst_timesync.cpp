// The time-synchronisation and heartbeat service, stepped tick by tick through the clock
// seam, with the heartbeat going to a local TLS server that a test authority vouches for.
#include "CallEnds.h"
#include "ConfigFiles.h"
#include "FakeDevice.h"
#include "MachineIdSource.h"
#include "RegistryFixture.h"
#include "RegistryStore.h"
#include "ScriptedHttpServer.h"
#include "StepClock.h"
#include "TestData.h"
#include "TimeSync.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QSsl>
#include <QUrl>
#include <QtTest>

namespace {

// Checks when the service sends heartbeats, when it sets device clocks and how it stops, by moving
// a fake clock and then looking at the results. Each test gets a fresh clock, TLS server, settings
// and a registry with one online and one offline device. The test thread moves the time and the
// service thread does the work, so most steps wait until the service sleeps again before anything
// is checked. Results are read from the server's requests, the devices' recorded calls and the
// stored settings.
const QDateTime kStart(QDate(2024, 3, 5), QTime(14, 7, 9));
const QString kMachine = QStringLiteral("4c0f6a3e2b1d4e5f8a9b0c1d2e3f4a5b");

// Gives 32 lower-case hex digits over the UTF-8 bytes, the form in which the machine identifier is
// expected.
QString md5(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

} // namespace

class TestTimeSync : public QObject
{
    Q_OBJECT

    RegistryFixture fx;
    std::unique_ptr<ScopedStepClock> m_clock;
    std::unique_ptr<ScriptedHttpServer> m_server;
    std::shared_ptr<FakeDevice> m_online;
    std::shared_ptr<FakeDevice> m_offline;

    StepClock &clock() { return m_clock->clock(); }
    // The step clock's time, not the system's, so stored time points can be compared to the exact
    // second.
    qint64 nowSecs() { return clock().now().toSecsSinceEpoch(); }

    // Moves the time on and waits until the service thread sleeps again.
    bool tick(qint64 seconds = 1)
    {
        clock().advance(seconds * 1000);
        return clock().waitForSleepers(1);
    }

    // Waits for the service's first sleep, so that no test moves the time before the service has
    // read its settings and begun to count.
    bool start()
    {
        startTimeSync();
        return clock().waitForSleepers(1);
    }

    static QString setting(const QString &key) { return ClientDb::configValue("system", key); }
    // Removes the key before inserting it, because the service may already have stored a default
    // under it.
    static void store(const QString &key, const QString &value)
    {
        ClientDb::deleteConfig("system", key);
        ClientDb::insertConfig("system", key, value);
    }

    // Matches by the text "syncTime:", leaving out other recorded calls; an entry carries the
    // MaxTime in force, as in "syncTime:30".
    QStringList syncCalls(const std::shared_ptr<FakeDevice> &device)
    {
        return device->calls().filter(QStringLiteral("syncTime:"));
    }

    int heartbeats() { return m_server->requests().size(); }

private slots:
    // Qt Test runs this before each test function and again for each data row. The clock comes
    // first, so that whatever is set up later already sees the fixed time.
    void init()
    {
        m_clock = std::make_unique<ScopedStepClock>(kStart);
        fx.setUp();
        g_mainWindowAlive = false; // a registry of test devices, not loaded from the database

        ScriptedHttpServer::Tls tls;
        tls.certificatePem = readTestData("test-server-cert.pem");
        tls.keyPem = readTestData("test-server-key.pem");
        tls.protocol = int(QSsl::TlsV1_2);
        m_server = std::make_unique<ScriptedHttpServer>(tls);
        QVERIFY(fx.dir->writeFile("config/heartbeat-ca.pem", readTestData("test-ca-cert.pem")));
        // The server's port is known only once it exists, so the address is written after the
        // server is made and before a test starts the service.
        QVERIFY(fx.dir->writeFile(
            "config/defaults.ini",
            QStringLiteral("[Heartbeat]\nurl=https://127.0.0.1:%1/api/v1/device/heart\ncaCertificates=config/heartbeat-ca.pem\n")
                .arg(m_server->port())
                .toUtf8()));
        QVERIFY(fx.dir->writeFile("machine-id", (kMachine + "\n").toUtf8()));
        orvex::MachineIdSource::setPath(fx.dir->filePath("machine-id"));

        DeviceRegistry *registry = DeviceRegistry::instance();
        // The test keeps its own pointers to the devices it registers, so it can read the calls
        // the service made on them.
        m_online = std::make_shared<FakeDevice>("on", true);
        m_offline = std::make_shared<FakeDevice>("off", false);
        registry->insertDevice("on", m_online);
        registry->insertDevice("off", m_offline);
    }

    // The service is stopped first, since its thread may still use the registry, server and clock;
    // the clock goes last. Some tests have stopped the service already or never started it, so the
    // stop has to cope with both.
    void cleanup()
    {
        stopTimeSync();
        orvex::MachineIdSource::setPath(QString());
        fx.tearDown();
        m_server.reset();
        m_clock.reset();
    }

    void firstStartWritesDefaults()
    {
        QVERIFY(start());
        QCOMPARE(setting("SyncTime"), QString("3600"));
        QCOMPARE(setting("MaxTime"), QString("5"));
        QCOMPARE(setting("IsEnable"), QString("false"));
        QCOMPARE(setting("lastSyncTimePoint"), QString::number(kStart.toSecsSinceEpoch()));
        // Off: hours later, the clocks are still left alone.
        QVERIFY(tick(121));
        // With the 121 s before it and the tick after it, 7322 s pass, over two intervals of 3600
        // s, so only IsEnable can hold the synchronisation back.
        QVERIFY(tick(7200));
        QVERIFY(tick());
        QVERIFY(syncCalls(m_online).isEmpty());
    }

    // The registry's version wins over version.ini, which serves when the registry's is empty;
    // with neither, the heartbeat still goes out, with an empty version.
    void heartbeat_data()
    {
        QTest::addColumn<QString>("registryVersion");
        QTest::addColumn<QString>("iniVersion");
        QTest::addColumn<QString>("version");
        QTest::newRow("installed version") << "2.3.4" << "1.0.0" << "2.3.4";
        QTest::newRow("version.ini") << "" << "1.0.9" << "1.0.9";
        QTest::newRow("none") << "" << "" << "";
    }

    void heartbeat()
    {
        QFETCH(QString, registryVersion);
        QFETCH(QString, iniVersion);
        QFETCH(QString, version);
        orvex::RegistryStore::setValue(QLatin1String(kVersionRegistryKey), "DisplayVersion", registryVersion);
        // The temporary QSettings writes its file when it is destroyed at the end of this
        // statement, so the version is on disk before the service starts.
        QSettings(versionIniPath(), QSettings::IniFormat).setValue("Version/Version", iniVersion);

        QVERIFY(start());
        QVERIFY(tick(120));
        QCOMPARE(heartbeats(), 0); // due only once more than 120 s have passed
        QVERIFY(tick());
        QCOMPARE(heartbeats(), 1);
        const ScriptedHttpServer::Request request = m_server->requests().at(0);
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/api/v1/device/heart"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        // Compared as exact text, so key order and spacing count. The count of 2 includes the
        // offline device, and the newline in the machine-id file is not part of the hash.
        const QString expected = QStringLiteral(R"({"deviceCount":2,"deviceType":"OrvexClient","serialNum":"%1","version":"%2"})")
                                     .arg(md5(kMachine + "OrvexClient"), version);
        QCOMPARE(QString::fromUtf8(request.body), expected);

        // The next heartbeat follows the same rule with a longer interval: none at exactly 28800 s
        // after the first, one at 28801 s.
        QVERIFY(tick(28800));
        QCOMPARE(heartbeats(), 1);
        QVERIFY(tick());
        QCOMPARE(heartbeats(), 2);
    }

    void syncDueRun_data()
    {
        QTest::addColumn<QString>("interval");
        QTest::addColumn<qint64>("lastAgo");
        QTest::addColumn<bool>("syncAfterHeartbeat");
        QTest::newRow("3601 s old") << "3600" << qint64(3601) << true;
        QTest::newRow("not yet due") << "3600" << qint64(100) << false;
        // At the first check the stored run is 100 + 121 = 221 s old, well over 60 s, yet no
        // synchronisation is expected because the interval is taken as 3600 s.
        QTest::newRow("60 s counts as an hour") << "60" << qint64(100) << false;
    }

    void syncDueRun()
    {
        QFETCH(QString, interval);
        QFETCH(qint64, lastAgo);
        QFETCH(bool, syncAfterHeartbeat);
        store("SyncTime", interval);
        store("MaxTime", "30");
        store("IsEnable", "true");
        // Stored before the start, so the service finds a past run instead of writing the current
        // time as its default.
        store("lastSyncTimePoint", QString::number(nowSecs() - lastAgo));

        QVERIFY(start());
        QVERIFY(tick(120));
        QVERIFY(syncCalls(m_online).isEmpty()); // never during the first 120 s
        QVERIFY(tick()); // first heartbeat, then the first synchronisation step
        QCOMPARE(heartbeats(), 1);
        if (syncAfterHeartbeat) {
            QCOMPARE(syncCalls(m_online), QStringList{"syncTime:30"});
            QCOMPARE(setting("lastSyncTimePoint"), QString::number(nowSecs()));
        } else {
            QVERIFY(syncCalls(m_online).isEmpty());
            // Due once an hour has passed since the stored run.
            QVERIFY(tick(3600 - lastAgo - 121 + 1));
            // The last tick was 3600 - 100 - 121 + 1 = 3380 s, which makes the stored run 100 +
            // 121 + 3380 = 3601 s old, just past the hour.
            QCOMPARE(syncCalls(m_online).size(), 1);
        }
        QVERIFY(syncCalls(m_offline).isEmpty());
        // One more second must not repeat the run, as the interval now counts from the new time
        // point.
        QVERIFY(tick());
        QCOMPARE(syncCalls(m_online).size(), 1);
    }

    // The settings page switched it on: every online device at the next tick, due or not.
    void reloadSyncsAtOnce()
    {
        QVERIFY(start());
        QVERIFY(tick(121));
        QVERIFY(syncCalls(m_online).isEmpty());
        store("IsEnable", "true");
        store("MaxTime", "60");
        reloadTimeSyncSettings();
        // The stored time point is only 122 s old here, far from the 3600 s interval, so this
        // synchronisation can come only from the reload.
        QVERIFY(tick());
        QCOMPARE(syncCalls(m_online), QStringList{"syncTime:60"});
        QCOMPARE(setting("lastSyncTimePoint"), QString::number(nowSecs()));
        QVERIFY(tick());
        QCOMPARE(syncCalls(m_online).size(), 1);
    }

    void stopInFirstPhase()
    {
        QVERIFY(start());
        QVERIFY(tick(60));
        // The step clock never moves on by itself: only the stop can end the tick's sleep.
        QVERIFY(callEnds([] {
            stopTimeSync();
            return true;
        }));
        QCOMPARE(heartbeats(), 0);
    }

    // A server that takes the heartbeat and never answers does not hold up the stop.
    void stopDuringStalledHeartbeat()
    {
        ScriptedHttpServer::Response stall;
        stall.stallBeforeHeaders = true;
        m_server->setDefault(stall);
        QVERIFY(start());
        // Advances the clock directly instead of through tick(), which would wait for a sleep
        // while the service is held in the unanswered request.
        clock().advance(121000);
        QTRY_COMPARE(heartbeats(), 1);
        // Waited for generously, yet below the heartbeat's own 30 s time-out, which
        // would end the stalled exchange even if the stop did not.
        QVERIFY(callEnds(
            [] {
                stopTimeSync();
                return true;
            },
            20000));
    }

    void machineIdentifier_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("id");
        QTest::newRow("machine-id") << QByteArray("abc123\n") << md5("abc123OrvexClient");
        // The header line, the spaces, the carriage returns and the blank last line must all drop
        // out, leaving ABC-123 to be hashed.
        QTest::newRow("header line first") << QByteArray("UUID\r\n  ABC-123  \r\n\r\n") << md5("ABC-123OrvexClient");
        QTest::newRow("empty") << QByteArray("\n") << "";
        // A null array stands for no file at all, unlike the row above, whose file holds just a
        // newline.
        QTest::newRow("missing") << QByteArray() << "";
    }

    void machineIdentifier()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, id);
        // A different name from the file init() writes, so that in the "missing" row nothing
        // exists at this path.
        const QString path = fx.dir->filePath("id-source");
        if (!content.isNull())
            QVERIFY(fx.dir->writeFile("id-source", content));
        orvex::MachineIdSource::setPath(path);
        QCOMPARE(machineId(), id);
        QVERIFY(machineId().isEmpty() || QRegularExpression("^[0-9a-f]{32}$").match(machineId()).hasMatch());
    }

    // The server is the installation's choice: none is built in or shipped, and without
    // one no heartbeat is sent.
    void heartbeatAddressIsASetting()
    {
        QVERIFY(heartbeatUrl().startsWith(QStringLiteral("https://127.0.0.1:")));
        // QFile::copy does not overwrite, so the file has to go before the shipped one can take
        // its place; the check between them covers having no file.
        QFile::remove(defaultsIniPath());
        QCOMPARE(heartbeatUrl(), QString());
        QVERIFY(QFile::copy(sourceResourcesDir() + "/config/defaults.ini", defaultsIniPath()));
        QCOMPARE(heartbeatUrl(), QString());
        QVERIFY(start());
        // Long enough for a first heartbeat when an address is set, so the zero count comes from
        // the empty address.
        QVERIFY(tick(121));
        QCOMPARE(heartbeats(), 0);
    }
};

QTEST_MAIN(TestTimeSync)
#include "tst_timesync.moc"
