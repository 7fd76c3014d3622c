// Firmware upgrade and configuration export and import of a LAN device, against the
// device simulator.
#include "DeviceHttpClient.h"
#include "DevicePollQueue.h"
#include "DeviceTestHelpers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using namespace DeviceTest;

// Runs firmware upgrades and configuration transfers from a logged-in client against a simulated
// device, then compares the returned value with the requests the simulator logged. Data-driven
// slots take their rows from the slot of the same name ending in _data. Faults and one-off answers
// are planted after login and before the operation, and the tests that expect an empty log show
// that login does not count in it. Files to send go into one temporary folder shared by the whole
// run. Timeouts and the export download port are static settings, so a test that changes them puts
// them back before checking its results.
class TestDeviceFiles : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Returns the full path, or an empty string when the file cannot be opened. WriteOnly
    // truncates, so a name used again in a later row replaces the earlier content. The QFile
    // destructor closes and flushes the file before the caller passes the path on.
    QString writeFile(const QString &name, const QByteArray &content)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return QString();
        f.write(content);
        return path;
    }

    // Requests that reached the device, whatever their form.
    static QStringList formsSeen(const DeviceSim &sim)
    {
        QStringList forms;
        for (const QJsonValue &v : sim.requestLog())
            forms << v.toObject().value("form").toString();
        forms.removeDuplicates();
        return forms;
    }

private slots:
    // Qt Test calls this after each test function and each data row, also after a failed one.
    // Draining the queue here keeps entries left by one device from reaching the next test.
    void cleanup()
    {
        while (takeFromPollQueue()) {
        }
    }

    // An empty fault object leaves the simulator's normal behaviour in place. The rows pin the
    // order of an upgrade: a refused name ends it before any upload, while a failed upload is
    // followed by a reboot request. An accepted upgrade expects no reboot request from the client.
    void cameraUpgrade_data()
    {
        QTest::addColumn<QJsonObject>("announceFault");
        QTest::addColumn<QJsonObject>("uploadFault");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("uploaded");
        QTest::addColumn<bool>("rebooted");
        QTest::newRow("accepted") << QJsonObject() << QJsonObject() << true << true << false;
        QTest::newRow("name refused") << QJsonObject{{"result", 1}} << QJsonObject() << false << false << false;
        // The three failing uploads differ in how the failure shows: an HTTP status, a Result in a
        // well-formed answer, and a body that is no JSON. All must end the same way, with false
        // returned and one reboot sent.
        QTest::newRow("upload status 500") << QJsonObject() << QJsonObject{{"status", 500}} << false << true << true;
        QTest::newRow("upload Result 2") << QJsonObject() << QJsonObject{{"result", 2}} << false << true << true;
        QTest::newRow("upload answer not JSON") << QJsonObject() << QJsonObject{{"body", "done"}} << false << true << true;
    }

    void cameraUpgrade()
    {
        QFETCH(QJsonObject, announceFault);
        QFETCH(QJsonObject, uploadFault);
        QFETCH(bool, ok);
        QFETCH(bool, uploaded);
        QFETCH(bool, rebooted);
        auto sim = startSim("ipc");
        QVERIFY(sim);
        auto device = login(*sim);
        QVERIFY(device);
        if (!announceFault.isEmpty())
            QVERIFY(sim->setFault("frmChangeFileName", announceFault));
        if (!uploadFault.isEmpty())
            QVERIFY(sim->setFault("upload", uploadFault));
        // The image is large enough that a transfer cut off early would show up in the MD5
        // comparison below, without the log having to hold the content.
        const QByteArray image(200000, 'F');
        const QString path = writeFile("camera-fw.bin", image);
        QCOMPARE(device->upgradeFirmware(path), ok);

        // Checked in every row, because the name is announced before anything can fail. The body
        // carries only the last path component, not the temporary folder.
        QCOMPARE(lastBody(*sim, "frmChangeFileName"),
                 (QJsonObject{{"Type", 1}, {"Dev", 1}, {"Ch", 1}, {"Data", QJsonObject{{"fileName", "camera-fw.bin"}}}}));
        const QJsonArray uploads = sim->requestsFor("upload");
        // The exact count also rules out a second attempt after a failed upload.
        QCOMPARE(uploads.size(), uploaded ? 1 : 0);
        if (uploaded) {
            const QJsonObject part = uploads.first().toObject().value("uploads").toArray().first().toObject();
            QCOMPARE(part.value("name").toString(), QString("selfile"));
            QCOMPARE(part.value("filename").toString(), QString("camera-fw.bin"));
            // The simulator reports the digest as lower-case hex, which is what toHex() produces,
            // so the strings can be compared directly.
            QCOMPARE(part.value("md5").toString(),
                     QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Md5).toHex()));
        }
        QCOMPARE(sim->requestsFor("frmDeviceReboot").size(), rebooted ? 1 : 0);
        if (rebooted)
            QCOMPARE(lastBody(*sim, "frmDeviceReboot"), (QJsonObject{{"Type", 0}, {"Dev", 1}, {"Ch", 1}, {"Data", QJsonObject()}}));
        // The form upldForm belongs to the recorder's upgrade, so a camera must not receive it in
        // any row.
        QVERIFY(sim->requestsFor("upldForm").isEmpty());
    }

    void recorderUpgrade_data()
    {
        // An empty permit keeps the simulator's own answer to frmSysUpdate; other values replace
        // that answer once.
        QTest::addColumn<QByteArray>("permit");
        QTest::addColumn<QJsonObject>("uploadFault");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("uploaded");
        QTest::newRow("permitted") << QByteArray() << QJsonObject() << true << true;
        QTest::newRow("not permitted") << QByteArray(R"({"Result":0,"Data":{"PermitUpdate":0}})") << QJsonObject() << false << false;
        // PermitUpdate is 1 here but Result is not 0, the reverse of the row before. Together the
        // two rows show that both values have to be right before the file is sent.
        QTest::newRow("refused") << QByteArray(R"({"Result":1,"Data":{"PermitUpdate":1}})") << QJsonObject() << false << false;
        QTest::newRow("upload fails") << QByteArray() << QJsonObject{{"status", 500}} << false << true;
    }

    // A recorder is first asked for permission with the size of the file, and gets the file only
    // after it agreed. The size 12345 therefore has to appear twice: as FileSize in the request
    // and as the size of the uploaded part.
    void recorderUpgrade()
    {
        QFETCH(QByteArray, permit);
        QFETCH(QJsonObject, uploadFault);
        QFETCH(bool, ok);
        QFETCH(bool, uploaded);
        auto sim = startSim("nvr");
        QVERIFY(sim);
        auto device = login(*sim);
        QVERIFY(device);
        if (!permit.isEmpty())
            QVERIFY(answerOnce(*sim, "frmSysUpdate", permit));
        if (!uploadFault.isEmpty())
            QVERIFY(sim->setFault("upldForm", uploadFault));
        const QString path = writeFile("nvr-fw.bin", QByteArray(12345, 'N'));
        QCOMPARE(device->upgradeFirmware(path), ok);
        // A recorder restarts 100 ms after it took its firmware, also when it then answered
        // with an error, and answers nothing, its log included, until it is back. Its log
        // read before it went away would be lost again to the next read: wait until it is
        // back from that restart.
        if (uploaded)
            QTRY_COMPARE_WITH_TIMEOUT(sim->upgradesDone(), 1, 120000);
        // Rows without an upload cause no restart, so they reach this point without waiting. A
        // failed upload still counts as one, since the request arrived before the error was
        // answered.
        QCOMPARE(sim->requestsFor("upldForm").size(), uploaded ? 1 : 0);
        QCOMPARE(lastBody(*sim, "frmSysUpdate"),
                 (QJsonObject{{"Type", 0}, {"Ch", 1}, {"Data", QJsonObject{{"FileSize", 12345}}}}));
        const QJsonArray uploads = sim->requestsFor("upldForm");
        if (uploaded) {
            const QJsonObject part = uploads.first().toObject().value("uploads").toArray().first().toObject();
            QCOMPARE(part.value("name").toString(), QString("file"));
            QCOMPARE(part.value("size").toInt(), 12345);
        }
        // The recorder restarts by itself, so the client must not ask for a reboot as it does
        // after a failed camera upload. Nor is the file name announced separately.
        QVERIFY(sim->requestsFor("frmDeviceReboot").isEmpty());
        QVERIFY(sim->requestsFor("frmChangeFileName").isEmpty());
    }

    void upgradeRefusedBeforeSending_data()
    {
        // The column holds a key that the test turns into a path, not a path itself. The second
        // row stands for an existing file named without any folder.
        QTest::addColumn<QString>("path");
        QTest::newRow("missing file") << "missing";
        QTest::newRow("backslashes only") << "backslash";
    }

    void upgradeRefusedBeforeSending()
    {
        QFETCH(QString, path);
        auto sim = startSim("ipc");
        QVERIFY(sim);
        auto device = login(*sim);
        QVERIFY(device);
        QString file;
        if (path == "missing") {
            file = m_dir.filePath("nothing.bin");
        } else {
            // A file that exists, named by a relative path without any "/".
            writeFile("fw-rel.bin", "x");
            // Makes the bare name resolve to the file just written. Without this the file would be
            // missing as well, and the row would only repeat the first one.
            QDir::setCurrent(m_dir.path());
            file = QStringLiteral("fw-rel.bin");
        }
        // Upgrade and import must both turn the path down on their own; the empty log below proves
        // that neither sent even its first command.
        QVERIFY(!device->upgradeFirmware(file));
        QVERIFY(!device->importConfig(file));
        QVERIFY(sim->requestLog().isEmpty());
    }

    // A device that never answers an upload holds no worker for long.
    void stalledTransferIsBounded_data()
    {
        // The import flag chooses the operation. Both use the form "upload", which is why a single
        // fault on that form serves the camera row and the recorder row alike.
        QTest::addColumn<QString>("profile");
        QTest::addColumn<bool>("import");
        QTest::newRow("firmware upload") << "ipc" << false;
        QTest::newRow("configuration import") << "nvr" << true;
    }

    void stalledTransferIsBounded()
    {
        QFETCH(QString, profile);
        QFETCH(bool, import);
        auto sim = startSim(profile);
        QVERIFY(sim);
        auto device = login(*sim);
        QVERIFY(device);
        const auto saved = DeviceHttpClient::timeouts();
        auto t = saved;
        // Both limits are far below the 5000 ms delay planted below: the client should give up
        // after about 300 ms, long before the simulator answers.
        t.stallMs = 300;
        t.answerMs = 300;
        DeviceHttpClient::setTimeouts(t);
        QVERIFY(sim->setFault("upload", QJsonObject{{"delayMs", 5000}}));
        // The device would take the file after its delay; only the time-out makes this fail.
        const bool ok = import ? device->importConfig(writeFile("slow.cfg", "abc"))
                               : device->upgradeFirmware(writeFile("slow.bin", "abc"));
        // Restored before the check, because a failing QVERIFY returns from the function at once
        // and would leave the short limits to the tests that follow.
        DeviceHttpClient::setTimeouts(saved);
        QVERIFY(!ok);
    }

    // Goes through the answers to GetProgress in a fixed order: a plain value, a refusal, an
    // answer that is no JSON, a table of odd values, and at the end a real upgrade.
    void upgradeProgress()
    {
        auto sim = startSim("ipc");
        QVERIFY(sim);
        auto device = login(*sim);
        QVERIFY(device);
        QVERIFY(sim->setStore("GetProgress", QJsonObject{{"Progress", 37}, {"Active", false}}));
        // The stored value must come back unchanged, although no upgrade was started by this test.
        QCOMPARE(device->getUpgradeProgress(), 37);
        QCOMPARE(lastBody(*sim, "GetProgress"), (QJsonObject{{"Type", 0}, {"Dev", 1}, {"Ch", 1}, {"Data", QJsonObject()}}));

        // Answers that are no progress, asked before the upgrade: a device that reported
        // 100 restarts shortly after and answers nothing until it is back.
        QVERIFY(answerOnce(*sim, "GetProgress", R"({"Result":4})"));
        // Only what failed is logged, never the answer itself.
        QTest::ignoreMessage(QtDebugMsg, "getUpgradeProgress() result 4");
        // A refusal by Result gives -1. The expected log line is registered before the call, and
        // Qt Test fails the test if that line never appears.
        QCOMPARE(device->getUpgradeProgress(), -1);
        QVERIFY(answerOnce(*sim, "GetProgress", "busy"));
        // The 4 in the message is the length of "busy": the log names the size of the answer, not
        // its text.
        QTest::ignoreMessage(QtDebugMsg, "getUpgradeProgress() answer of 4 bytes is no device answer");
        QCOMPARE(device->getUpgradeProgress(), DeviceBase::NoProgressAnswer);
        // An answer that names no whole number 0-100 tells nothing of the progress: it
        // is neither 0 % nor done. Below 0 is a failure the device reports.
        const QList<QPair<QByteArray, int>> told{
            {R"({"Result":0,"Data":{"Progress":"abc"}})", DeviceBase::UnreadableProgress},
            {R"({"Result":0,"Data":{"Progress":"50"}})", DeviceBase::UnreadableProgress},
            {R"({"Result":0,"Data":{"Progress":99.9}})", DeviceBase::UnreadableProgress},
            {R"({"Result":0,"Data":{"Progress":null}})", DeviceBase::UnreadableProgress},
            {R"({"Result":0,"Data":{}})", DeviceBase::UnreadableProgress},
            {R"({"Result":0})", DeviceBase::UnreadableProgress},
            {R"({"Result":0,"Data":{"Progress":250}})", DeviceBase::UnreadableProgress},
            {R"({"Result":0,"Data":{"Progress":101}})", DeviceBase::UnreadableProgress},
            {R"({"Result":0,"Data":{"Progress":100}})", 100},
            {R"({"Result":0,"Data":{"Progress":0}})", 0},
            {R"({"Result":0,"Data":{"Progress":-1}})", -1},
            {R"({"Result":0,"Data":{"Progress":-7}})", -1}};
        // Each answer is planted for a single request and read back at once. The string "50" is
        // unreadable although its digits are in range, 99.9 is not rounded to 100, and 101 is not
        // clamped, while -7 is reported as -1. QVERIFY2 prints the answer so that a failure shows
        // which entry caused it.
        for (const auto &answer : told) {
            QVERIFY(answerOnce(*sim, "GetProgress", answer.first));
            QVERIFY2(device->getUpgradeProgress() == answer.second, answer.first.constData());
        }

        // An upgrade moves it on up to 100.
        QVERIFY(device->upgradeFirmware(writeFile("p.bin", "abc")));
        // Starting at -1 lets the loop ask at least once. It stops at the first 100, since the
        // device may not answer after that, and ten tries bound it if the progress never gets
        // there.
        int last = -1;
        for (int i = 0; i < 10 && last < 100; ++i)
            last = device->getUpgradeProgress();
        QCOMPARE(last, 100);
    }

    // The client knows that this device type offers no progress and returns -1 without asking, so
    // the log stays empty.
    void recorderHasNoProgress()
    {
        auto sim = startSim("nvr");
        QVERIFY(sim);
        auto device = login(*sim);
        QVERIFY(device);
        QCOMPARE(device->getUpgradeProgress(), -1);
        QVERIFY(sim->requestLog().isEmpty());
    }

    // ---- configuration export ----

    void exportConfig_data()
    {
        // In savedAs, %1 stands for the device's address, which is known only once the simulator
        // runs. It comes directly before the file name, with no separator.
        QTest::addColumn<QByteArray>("answer");       // empty: the simulator's own
        QTest::addColumn<QJsonObject>("downloadFault");
        QTest::addColumn<QString>("savedAs");         // empty: nothing saved
        QTest::newRow("exported") << QByteArray() << QJsonObject() << "%1config_IPC20240305A1B2.bin";
        QTest::newRow("Result 1") << QByteArray(R"({"Result":1,"Data":{"FileName":"config_IPC20240305A1B2.bin"}})")
                                  << QJsonObject() << "";
        // The command succeeds but names a file the simulator does not serve, so the failure comes
        // only from the download.
        QTest::newRow("file not there: 404") << QByteArray(R"({"Result":0,"Data":{"FileName":"other.bin"}})")
                                             << QJsonObject() << "";
        QTest::newRow("download 500") << QByteArray() << QJsonObject{{"status", 500}} << "";
        QTest::newRow("download cut short") << QByteArray() << QJsonObject{{"truncate", true}} << "";
        QTest::newRow("download dropped") << QByteArray() << QJsonObject{{"drop", true}} << "";
        // With no usable name there is nothing to fetch or to save under, although Result is 0.
        // The row with only dots below ends the same way.
        QTest::newRow("empty file name") << QByteArray(R"({"Result":0,"Data":{"FileName":""}})") << QJsonObject() << "";
        // Only the last component of the device's name becomes part of the local path.
        QTest::newRow("name climbs out") << QByteArray(R"({"Result":0,"Data":{"FileName":"../../config_IPC20240305A1B2.bin"}})")
                                         << QJsonObject() << "%1config_IPC20240305A1B2.bin";
        QTest::newRow("only dots") << QByteArray(R"({"Result":0,"Data":{"FileName":".."}})") << QJsonObject() << "";
    }

    // An export takes two steps: the command is answered with a file name, then that file is
    // fetched by GET from the download port. Rows with an answer steer the first step, rows with a
    // fault the second.
    void exportConfig()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QJsonObject, downloadFault);
        QFETCH(QString, savedAs);
        // Port 0 lets the simulator pick a free port, so the test needs no right to listen on port
        // 80. The port chosen is read back and given to the client below.
        auto sim = startSim("ipc", {"--download-port", "0"});
        QVERIFY(sim);
        QVERIFY(sim->downloadPort() != 0);
        auto device = login(*sim);
        QVERIFY(device);
        DeviceR6H::setExportDownloadPort(sim->downloadPort());
        if (!answer.isEmpty())
            QVERIFY(answerOnce(*sim, "frmExportConfig", answer));
        if (!downloadFault.isEmpty())
            QVERIFY(sim->setFault("download", downloadFault));

        // A new folder for each row, so that the listing below can only show what this export left
        // behind.
        QTemporaryDir dir;
        const QString result = device->exportConfig(dir.path());
        // The port is static and outlives this device. It is set back before the first check on
        // the result, since a failing check returns early, and exportDownloadsFromPort80 expects
        // to find 80.
        DeviceR6H::setExportDownloadPort(80);
        QCOMPARE(lastBody(*sim, "frmExportConfig"), (QJsonObject{{"Type", 0}, {"Dev", 1}, {"Ch", 1}, {"Data", QJsonObject()}}));
        if (savedAs.isEmpty()) {
            QVERIFY(result.isEmpty());
            // Hidden files are listed too, so a partly written temporary file would also fail the
            // row. The next check looks one folder up, where a name containing ".." could have
            // led.
            QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
            QVERIFY(QDir(dir.path() + "/..").entryList({"*config_IPC*"}, QDir::Files).isEmpty());
            return;
        }
        // For the row whose name climbs out, this exact path shows that the leading "../../" was
        // dropped before the file was saved.
        QCOMPARE(result, dir.path() + "/" + savedAs.arg(sim->address()));
        QFile f(result);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("[device]\nserial=IPC20240305A1B2\nmodel=IPC-4MP\n"));
        const QJsonObject get = sim->requestsFor("download").first().toObject();
        QCOMPARE(get.value("method").toString(), QString("GET"));
        // The climbing name must lead to the same request as the plain one.
        QCOMPARE(get.value("path").toString(), QString("/config_IPC20240305A1B2.bin"));
    }

    // A second export of the same device replaces the first file, but only once the new
    // one arrived whole.
    void exportReplacesEarlierFile()
    {
        auto sim = startSim("ipc", {"--download-port", "0"});
        QVERIFY(sim);
        auto device = login(*sim);
        QVERIFY(device);
        DeviceR6H::setExportDownloadPort(sim->downloadPort());
        QTemporaryDir dir;
        // Qt Test's checks return without a value and so cannot be used in a lambda that returns a
        // string. A failed setup gives a marker text instead, which equals no expected path and is
        // not empty, so the checks at the end catch it.
        auto exportWith = [&](const QString &content, const QJsonObject &fault) {
            if (!sim->setStore("frmExportConfig", QJsonObject{{"FileName", "config.tar"}, {"Content", content}}))
                return QStringLiteral("<store failed>");
            if (!fault.isEmpty() && !sim->setFault("download", fault))
                return QStringLiteral("<fault failed>");
            return device->exportConfig(dir.path());
        };
        // The marker tells a missing file from an empty one.
        auto read = [](const QString &path) {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
        };
        const QString path = dir.path() + "/" + sim->address() + "config.tar";
        const QString first = exportWith("first", QJsonObject());
        // A count of 1 limits the fault to a single download, so the last export can succeed
        // without clearing it first.
        const QString cut = exportWith("second", QJsonObject{{"truncate", true}, {"count", 1}});
        const QString refused = exportWith("second", QJsonObject{{"status", 500}, {"count", 1}});
        // Folder and content are recorded after both failures and before the successful export,
        // which would overwrite the evidence. Checking waits until the port has been reset.
        const QStringList afterFailures = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        const QByteArray keptContent = read(path);
        const QString second = exportWith("second", QJsonObject());
        DeviceR6H::setExportDownloadPort(80);

        QCOMPARE(first, path);
        QVERIFY(cut.isEmpty());
        QVERIFY(refused.isEmpty());
        // Exactly one name, hidden files included: the failed downloads neither removed the first
        // file nor left a partial one beside it.
        QCOMPARE(afterFailures, QStringList{sim->address() + "config.tar"});
        QCOMPARE(keptContent, QByteArray("first"));
        QCOMPARE(second, path);
        QCOMPARE(read(path), QByteArray("second"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{sim->address() + "config.tar"});
    }

    // Devices serve the prepared file on HTTP's default port, not on their command port.
    // Binding port 80 needs a device address of its own (and the right to listen there).
    void exportDownloadsFromPort80()
    {
        // Also depends on the earlier export tests having put the port back.
        QCOMPARE(DeviceR6H::exportDownloadPort(), 80);
        DeviceSim::Options options;
        // Picks a random address in the loopback block, so that simulators running at the same
        // time rarely meet on port 80. The upper bound of bounded() is exclusive: the parts range
        // over 1-254, 0-255 and 2-254.
        options.address = QStringLiteral("127.%1.%2.%3")
                              .arg(QRandomGenerator::global()->bounded(1, 255))
                              .arg(QRandomGenerator::global()->bounded(0, 256))
                              .arg(QRandomGenerator::global()->bounded(2, 255));
        options.extraArgs = QStringList{"--download-port", "80"};
        DeviceSim sim(options);
        // Without the right to bind the port the test is skipped rather than failed, as that says
        // nothing about the client.
        if (!sim.start())
            QSKIP("this machine does not let the test listen on port 80");
        QCOMPARE(sim.downloadPort(), quint16(80));
        auto device = login(sim);
        QVERIFY(device);
        // The URL carries no port number because 80 is the default for HTTP; the Host header
        // checked at the end must be the bare address for the same reason.
        QCOMPARE(device->exportDownloadUrl("cfg.bin"), QStringLiteral("http://%1/cfg.bin").arg(sim.address()));
        QVERIFY(sim.setStore("frmExportConfig", QJsonObject{{"FileName", "cfg.bin"}, {"Content", "from port 80"}}));
        QTemporaryDir dir;
        const QString saved = device->exportConfig(dir.path());
        QCOMPARE(saved, dir.path() + "/" + sim.address() + "cfg.bin");
        QFile f(saved);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("from port 80"));
        const QJsonObject get = sim.requestsFor("download").first().toObject();
        QCOMPARE(get.value("path").toString(), QString("/cfg.bin"));
        QCOMPARE(get.value("headers").toObject().value("Host").toString(), sim.address());
    }

    // The missing folder is noticed before the export command goes out, so the device is not made
    // to prepare a file nobody will fetch.
    void exportWithoutFolderSavesNothing()
    {
        auto sim = startSim("ipc");
        QVERIFY(sim);
        auto device = login(*sim);
        QVERIFY(device);
        QVERIFY(device->exportConfig(QString()).isEmpty());
        QVERIFY(sim->requestLog().isEmpty());
    }

    // ---- configuration import ----

    void importConfig_data()
    {
        // An empty fault means a normal upload. The rows cover a refusal by the device, an HTTP
        // error, an answer that is no JSON and a lost connection; each of these must make the
        // import return false.
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<bool>("ok");
        QTest::newRow("accepted") << QJsonObject() << true;
        QTest::newRow("Result 1") << QJsonObject{{"result", 1}} << false;
        QTest::newRow("status 500") << QJsonObject{{"status", 500}} << false;
        QTest::newRow("not JSON") << QJsonObject{{"body", "fine"}} << false;
        QTest::newRow("dropped") << QJsonObject{{"drop", true}} << false;
    }

    // The form of the upload is checked in every row, also where the import fails, because the
    // request reaches the simulator's log either way.
    void importConfig()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, ok);
        auto sim = startSim("nvr");
        QVERIFY(sim);
        auto device = login(*sim);
        QVERIFY(device);
        if (!fault.isEmpty())
            QVERIFY(sim->setFault("upload", fault));
        const QByteArray content("[device]\nname=restored\n");
        // The quotes in the name are deliberate: a quote would end the quoted filename value in
        // the part's header early. They have to arrive as underscores, turning saved "cfg".bin
        // into saved _cfg_.bin.
        QCOMPARE(device->importConfig(writeFile("saved \"cfg\".bin", content)), ok);

        // A dropped connection may be retried once by the network stack.
        const QJsonArray uploads = sim->requestsFor("upload");
        QVERIFY(!uploads.isEmpty());
        const QJsonArray parts = uploads.first().toObject().value("uploads").toArray();
        // The order is part of the check: the file comes first, then the param part that marks the
        // upload as a configuration.
        QCOMPARE(parts.size(), 2);
        const QJsonObject file = parts[0].toObject();
        QCOMPARE(file.value("name").toString(), QString("selfile"));
        QCOMPARE(file.value("filename").toString(), QString("saved _cfg_.bin"));
        QCOMPARE(file.value("size").toInt(), content.size());
        // The file part must be sent without a content type of its own.
        QVERIFY(!file.contains("contentType"));
        const QJsonObject param = parts[1].toObject();
        QCOMPARE(param.value("name").toString(), QString("param"));
        QCOMPARE(param.value("value").toString(), QString("{\"uploadType\":\"Config\"}"));
        // Compared as raw text, so the semicolon at the end is required as well.
        QCOMPARE(param.value("disposition").toString(), QString("form-data; name=\"param\";"));
        // Only an accepted import shows in the simulator's state, where the upload must have been
        // taken as a configuration and not as firmware.
        if (ok)
            QCOMPARE(sim->store("upload").value("Kind").toString(), QString("config"));
    }

};

// Supplies main(), which runs the private slots as tests. The moc output is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestDeviceFiles)
#include "tst_devicefiles.moc"
