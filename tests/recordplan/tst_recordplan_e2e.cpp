// A strategy made on the record-plan page for the one channel of a simulated camera
// records real MP4 files on a temporary drive once started there, and stopping it on the
// page finishes the file: FFmpeg reads it to the end.
#include "AddChannel.h"
#include "AddStrategy.h"
#include "ClientDb.h"
#include "DeviceR6H.h"
#include "DeviceRegistry.h"
#include "DeviceSim.h"
#include "Globals.h"
#include "MediaTools.h"
#include "OpenRecordings.h"
#include "RecordPlan.h"
#include "RecordPlanBench.h"
#include "RtspClient.h"
#include "StreamManager.h"
#include "TempProgramDir.h"
#include "Translate.h"

#include <QDirIterator>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

class TestRecordPlanEndToEnd : public QObject
{
    Q_OBJECT

    static QStringList recordings(const QString &root)
    {
        // QDirIterator promises no order, so the list is sorted to make first() return the same
        // file on repeated calls. The search goes into subfolders because the engine puts its
        // files below the drive's root.
        QStringList files;
        QDirIterator it(root, {"*.mp4"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        files.sort();
        return files;
    }

private slots:
    void strategyMadeOnThePageRecordsAndStops()
    {
        TempProgramDir program;
        ClientDb::open();
        g_loginMode = LoginModeLocal;
        g_mainWindowAlive = false;   // the registry holds only what the test gives it
        Mavo_RTSPClient_Init(1);

        DeviceSim::Options options;
        options.rtspPort = 0;
        DeviceSim camera(options);
        QVERIFY(camera.start());
        LoginParam login;
        login.ip = camera.address();
        login.port = camera.httpPort();
        login.userName = "admin";
        login.passWord = "admin123";
        login.deviceName = "Gate";
        std::shared_ptr<DeviceR6H> device = DeviceR6H::login(login);
        QVERIFY(device);
        const QString serial = device->serialNumber();
        // The serial is the key the rest of the test works with: the channel list and the
        // recording state are both asked for by serial and channel 1.
        QVERIFY(DeviceRegistry::instance()->insertDevice(serial, device));
        StreamManager::init();

        QTemporaryDir disks;
        FakeDriveSource drives;
        drives.home = disks.filePath("home");
        // Both folders are offered as drives, but the strategy made below must name data alone.
        // That shows a new strategy leaves the home drive out as long as another drive is there.
        for (const QString &name : {QStringLiteral("home"), QStringLiteral("data")}) {
            QDir().mkpath(disks.filePath(name));
            DriveEntry e;
            e.rootPath = disks.filePath(name);
            e.device = "/dev/" + name;
            e.fileSystem = "ext4";
            drives.drives.append(e);
        }
        // A drive's root carries a trailing slash in setFree and in DiskPartition, while
        // DriveEntry::rootPath above is given without one.
        const QString data = disks.filePath("data") + "/";
        drives.setFree(data, 100 * kGB);
        drives.setFree(drives.home + "/", 100 * kGB);
        HintSeam hints;
        // Whatever way the test ends, the engine's threads stop before the drives, the
        // camera and the registry they use go.
        struct Teardown {
            ~Teardown()
            {
                // A failed QVERIFY returns from the test function, so this clean-up has to sit in
                // a destructor. The object is declared after the camera, the drives and the hints,
                // and C++ destroys locals in reverse order, so it runs before they go.
                StorageManage::destroyInstance();
                StreamManager::uninit();
                DeviceRegistry::releaseInstance();
                ClientDb::close();
            }
        } teardown;
        StorageManage::instance()->start();

        {
            // The inner block ends the page's life before Teardown runs, so the page does not
            // outlive the engine it shows.
            RecordPlan page;
            page.resize(1200, 620);
            page.show();
            QVERIFY(QTest::qWaitForWindowExposed(&page));
            page.refreshStrategyTree();

            // The handler has to be set before the click: the button opens a modal dialog, and the
            // checks after the click count on it having been filled in and closed by then.
            whenModal<AddStrategy>([](AddStrategy *d) {
                d->findChild<QLineEdit *>("edit_name")->setText("Gate watch");
                d->findChild<QPushButton *>("btn_confirm")->click();
            });
            page.findChild<QPushButton *>("btn_add_strategy")->click();
            QCOMPARE(page.shownStrategy().name, QStringLiteral("Gate watch"));
            QCOMPARE(page.shownStrategy().DiskPartition, data);

            whenModal<AddChannel>([](AddChannel *d) {
                auto *t = d->findChild<QTableWidget *>("tableWidget_channel");
                // Only a table of exactly one row gets a selection, so a missing or surplus
                // channel shows up in the comparison of the strategy's channels below.
                if (t->rowCount() == 1)
                    t->selectRow(0);
                d->findChild<QPushButton *>("btn_confirm")->click();
            });
            page.findChild<QPushButton *>("btn_add")->click();
            QCOMPARE(StorageManage::instance()->strategyChannels("Gate watch"),
                     (QList<StrategyChannel>{{serial, 1}}));

            auto *start = page.findChild<QPushButton *>("btn_start");
            start->click();
            QVERIFY(start->isChecked());
            QCOMPARE(start->text(), translate("RecordPlan.Stop"));
            // The button changes at once, the recording does not: the engine still has to connect
            // and open a file, so its state is polled.
            QTRY_VERIFY_WITH_TIMEOUT(StorageManage::instance()->isChannelRecording(serial, 1), 40000);
            // The expression is evaluated again at each poll, so the folder is listed afresh. The
            // isEmpty() test comes first because first() must not be called on an empty list.
            QTRY_VERIFY_WITH_TIMEOUT(!recordings(data).isEmpty() && QFileInfo(recordings(data).first()).size() > 20000,
                                     40000);
            const QString file = recordings(data).first();
            QVERIFY2(file.contains("/ClientStorageRecords/"), qPrintable(file));
            QVERIFY(OpenRecordings::isHeld(file));

            start->click();
            QVERIFY(!start->isChecked());
            QCOMPARE(start->text(), translate("RecordPlan.Start"));
            QTRY_VERIFY_WITH_TIMEOUT(!StorageManage::instance()->isChannelRecording(serial, 1), 30000);
            // The engine may report the channel stopped before the file is let go. Probing waits
            // for the release, since an MP4 file still being written may lack the index a reader
            // needs.
            QTRY_VERIFY_WITH_TIMEOUT(!OpenRecordings::isHeld(file), 30000);
            QString error;
            const QJsonObject probed = calvanetest::probe(file, &error);
            QVERIFY2(!probed.isEmpty(), qPrintable(error));
            // The duration arrives as text inside the JSON. A missing value converts to 0 and so
            // fails here too.
            QVERIFY(probed.value("format").toObject().value("duration").toString().toDouble() > 0.5);
            QVERIFY2(calvanetest::playsInFfmpeg(file, &error), qPrintable(error));
            QCOMPARE(hints.count(), 0);
        }
    }
};

QTEST_MAIN(TestRecordPlanEndToEnd)
#include "tst_recordplan_e2e.moc"
