/*
 * Works the dialogs through their child widgets, found by object name, and then compares what the
 * engine and the database hold with what was entered. Qt Test builds a new bench before a test and
 * takes it down afterwards, so a test first shapes the bench's drives or device tree, then stores
 * a strategy, then opens the dialog on it. Drives are identified by their root path, which a
 * strategy keeps as one text joined with "--". Some tests need real mounts or a frozen filesystem
 * and skip themselves where the system refuses these. Those that load the language table or change
 * the application font put these globals back.
 */
#include "AddChannel.h"
#include "AddStrategy.h"
#include "DriveChoice.h"
#include "FsFreeze.h"
#include "Globals.h"
#include "LanguageConfig.h"
#include "LoopDisk.h"
#include "RecordPlanBench.h"
#include "RecordingDrives.h"
#include "StrategyPolicy.h"
#include "TmpfsMount.h"
#include "Translate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QScopeGuard>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>

#include <condition_variable>
#include <mutex>
#include <thread>

// The strategy dialogs and the add-channel dialog over a started engine and temporary
// drives: what they offer, what they store, and what they leave alone.
class TestStrategyDialogs : public QObject
{
    Q_OBJECT

    RecordPlanBench bench;

    // Follows the order of the grid's items, so the result also shows the order in which the
    // drives are offered.
    static QStringList boxTexts(StrategyPolicy *d, bool checkedOnly = false)
    {
        QStringList out;
        auto *grid = d->findChild<QGridLayout *>("gridLayout");
        for (int i = 0; i < grid->count(); ++i) {
            // A layout item may hold a spacer or another kind of widget. The cast then gives null
            // and the item is passed over.
            auto *box = qobject_cast<QCheckBox *>(grid->itemAt(i)->widget());
            if (box && (!checkedOnly || box->isChecked()))
                out << box->text();
        }
        return out;
    }
    // Looks a drive up by its tool tip, which holds the bare root path. The visible text won't do,
    // as it also carries the free room or a note that the drive is not present. Returns null for a
    // root with no box, so callers check the result before use.
    static QCheckBox *boxFor(StrategyPolicy *d, const QString &root)
    {
        for (QCheckBox *box : d->findChildren<QCheckBox *>()) {
            if (box->toolTip() == root)
                return box;
        }
        return nullptr;
    }
    // Flattens the table to six texts a row: the five columns, then the channel number, which the
    // table keeps as user data on the serial's cell. Channel 3 of the recorder NVR-1 thus ends in
    // "NVR-1", "3".
    static QList<QStringList> rows(AddChannel *d)
    {
        auto *t = d->findChild<QTableWidget *>("tableWidget_channel");
        QList<QStringList> out;
        for (int r = 0; r < t->rowCount(); ++r) {
            QStringList row;
            for (int c = 0; c < 5; ++c)
                row << t->item(r, c)->text();
            row << t->item(r, 4)->data(Qt::UserRole).toString();
            out << row;
        }
        return out;
    }

private slots:
    // Qt Test runs this pair around each data row as well as each plain test, which is why the
    // tests can all name their strategy "Night" without meeting an earlier one.
    void init() { QVERIFY(bench.setUp()); }
    void cleanup() { bench.tearDown(); }

    void policyRoundTrip_data()
    {
        // Durations are seconds in the strategy and minutes in the combo box: 3600 is shown as
        // "60". The storage value 0 means deleting old files when the drive is full and 1 means
        // stopping; the stream value is the index in its combo box.
        QTest::addColumn<int>("fileDuration");
        QTest::addColumn<int>("storage");
        QTest::addColumn<int>("stream");
        QTest::addColumn<bool>("audio");
        QTest::addColumn<QString>("partition");   // "D", "E", "gone" stand for the roots
        QTest::addColumn<QString>("shownMinutes");
        QTest::addColumn<QStringList>("checked");
        QTest::addColumn<int>("savedDuration");
        QTest::addColumn<QString>("savedPartition");

        QTest::newRow("defaults on D and E") << 600 << 0 << 0 << true << "D--E" << "10" << QStringList{"D", "E"} << 600
                                             << "D--E";
        QTest::newRow("stop when full, sub stream, no audio")
            << 3600 << 1 << 1 << false << "E" << "60" << QStringList{"E"} << 3600 << "E";
        QTest::newRow("a length not offered shows 5 and saves 300")
            << 900 << 0 << 0 << true << "D" << "5" << QStringList{"D"} << 300 << "D";
        // Kept until the operator unticks it: an unplugged disk is used again once back.
        QTest::newRow("a drive not present is kept")
            << 1200 << 0 << 0 << true << "gone--E" << "20" << QStringList{"E", "gone"} << 1200 << "gone--E";
        // An empty partition is a valid policy: no drive is ticked, and Save still accepts and
        // stores it empty.
        QTest::newRow("no drive") << 1800 << 0 << 1 << true << "" << "30" << QStringList{} << 1800 << "";
    }
    void policyRoundTrip()
    {
        QFETCH(int, fileDuration);
        QFETCH(int, storage);
        QFETCH(int, stream);
        QFETCH(bool, audio);
        QFETCH(QString, partition);
        QFETCH(QString, shownMinutes);
        QFETCH(QStringList, checked);
        QFETCH(int, savedDuration);
        QFETCH(QString, savedPartition);
        // Token by token: a temporary folder's name may hold the letters themselves.
        const auto roots = [this](const QString &text) {
            if (text.isEmpty())
                return QString();
            const QMap<QString, QString> root{{"D", bench.rootD}, {"E", bench.rootE}, {"gone", "/mnt/gone/"}};
            QStringList out;
            // "gone--E" becomes "/mnt/gone/--" followed by the root of E. Splitting first keeps a
            // replacement from touching letters inside a root already put in.
            for (const QString &token : text.split("--"))
                out << root.value(token);
            return out.join("--");
        };
        StrategyInfo info;
        info.name = "Night";
        info.fileDuration = fileDuration;
        info.storageStrategy = storage;
        info.streamType = stream;
        info.saveAudio = audio;
        // No widget is checked for this field. Setting it to true lets the full comparison at the
        // end prove that Save carries it over unchanged.
        info.startRun = true;
        info.DiskPartition = roots(partition);
        QVERIFY(bench.engine()->addStrategy(info));

        auto *d = new StrategyPolicy;
        d->setStrategyInfo(info);
        QCOMPARE(d->windowTitle(), translate("RecordPlan.Config"));
        QCOMPARE(d->findChild<QComboBox *>("comboBox_single_file_time")->currentText(), shownMinutes);
        QCOMPARE(d->findChild<QComboBox *>("comboBox_stream_type")->currentIndex(), stream);
        QCOMPARE(d->findChild<QRadioButton *>("radioButton_stop_video")->isChecked(), storage == 1);
        QCOMPARE(d->findChild<QRadioButton *>("radioButton_delete_old")->isChecked(), storage == 0);
        QCOMPARE(d->findChild<QCheckBox *>("checkBox_record_audio")->isChecked(), audio);
        QStringList checkedRoots;
        for (const QString &c : checked)
            checkedRoots << roots(c);
        QStringList shownChecked;
        // The dialog has check boxes that are not drives, such as the one for audio. They are told
        // apart by their empty tool tip, and without that test a ticked audio box would add an
        // empty root to the list.
        for (QCheckBox *box : d->findChildren<QCheckBox *>())
            if (box->isChecked() && !box->toolTip().isEmpty())
                shownChecked << box->toolTip();
        // Order counts here. For "gone--E" the ticked boxes read E, then gone, as the absent drive
        // is listed after those present, yet Save must write the partition back as "gone--E".
        QCOMPARE(shownChecked, checkedRoots);

        QSignalSpy finished(d, &QDialog::finished);
        d->findChild<QPushButton *>("btn_save")->click();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
        delete d;
        StrategyInfo expected = info;
        expected.fileDuration = savedDuration;
        expected.DiskPartition = roots(savedPartition);
        // The whole strategy is compared, so a field that Save changed by accident fails as well.
        // The next line reads the database directly.
        QCOMPARE(RecordPlanBench::stored("Night"), expected);
        QCOMPARE(ClientDb::selectStrategies().last(), expected);
    }

    void policyListsTheDrivesWithTheirRoom()
    {
        // The loader is given a bare language name, so the file is copied to a language folder
        // under the working directory before it is called.
        QDir().mkpath(QStringLiteral("language"));
        QFile::copy(QStringLiteral(ORVEX_SOURCE_DIR "/resources/language/en-ww.json"), QStringLiteral("language/en-ww.json"));
        QVERIFY(loadLanguageTable(QStringLiteral("en-ww"), "parse error"));
        auto d = std::make_unique<StrategyPolicy>();
        // The table is a global that later tests share, so it is emptied again at once. The
        // dialog's texts were set while it was built and stay in English.
        g_languageTable = QJsonObject();
        const QString home = bench.drives->home;
        // The texts leave off the trailing slash that the roots in the tool tips carry.
        QCOMPARE(boxTexts(d.get()),
                 (QStringList{home + " (30.0 GB free)", bench.disks->filePath("d") + " (120.0 GB free)",
                              bench.disks->filePath("e") + " (80.0 GB free)"}));
        QCOMPARE(d->findChild<QComboBox *>("comboBox_single_file_time")->count(), 7);
        QCOMPARE(d->findChild<QComboBox *>("comboBox_stream_type")->itemText(1), QStringLiteral("Sub stream"));
        QCOMPARE(d->findChild<QComboBox *>("comboBox_stream_type")->itemData(1).toInt(), 1);
        QVERIFY(d->windowFlags() & Qt::WindowCloseButtonHint);
        // A free size of -1 leaves out the part in brackets. The root "/" has to keep its slash,
        // or its text would be empty.
        QCOMPARE(StrategyPolicy::driveText("/", -1), QStringLiteral("/"));
    }

    // The home folder of a one-disk machine whose filesystem has since become a mount of
    // its own is there: the dialog lists it as it lists any drive, and its Save chooses it
    // again, so that it is present and recorded onto.
    void policySaveTakesAHomeFolderMovedOntoAnotherMount()
    {
        const QString home = bench.disks->filePath("home/op");
        const QString root = home + "/";
        QVERIFY(QDir().mkpath(root));
        DriveEntry system;
        system.rootPath = bench.disks->path();
        system.device = "/dev/sda1";
        system.fileSystem = "ext4";
        // At first a single drive covers the whole temporary folder, so the home folder lies on
        // the system drive, one level below the place where the new mount will go.
        bench.drives->setDrives({system});
        bench.drives->home = home;
        bench.drives->setFree(root, 30 * kGB);
        StrategyInfo info;
        info.name = "Night";
        info.DiskPartition = root;
        QVERIFY(bench.engine()->addStrategy(info));
        RecordingDrives::choose({root});
        QVERIFY(RecordingDrives::isPresent(root));

        TmpfsMount partition(bench.disks->filePath("home"), 8 << 20);
        if (!partition.ok())
            QSKIP("mounting a tmpfs was refused");
        // The tmpfs now covers the "home" folder and hides the "op" folder made before, so that
        // has to be made again on the new mount.
        QVERIFY(QDir().mkpath(root));
        DriveEntry moved = system;
        moved.rootPath = bench.disks->filePath("home");
        moved.device = "/dev/sdb1";
        bench.drives->setDrives({system, moved});
        // These two checks set up the case: the folder is still offered as a drive, but what was
        // noted when it was chosen no longer matches the mount it lies on. Save has to settle
        // this.
        QVERIFY(bench.engine()->fixedDrives().contains(root));
        QVERIFY(!RecordingDrives::isPresent(root));

        auto d = std::make_unique<StrategyPolicy>();
        d->setStrategyInfo(info);
        QCheckBox *box = boxFor(d.get(), root);
        QVERIFY(box);
        QVERIFY(box->isChecked());
        QCOMPARE(box->text(), StrategyPolicy::driveText(root, 30 * kGB));
        QSignalSpy finished(d.get(), &QDialog::finished);
        d->findChild<QPushButton *>("btn_save")->click();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(RecordPlanBench::stored("Night").DiskPartition, root);
        QVERIFY(RecordingDrives::isPresent(root));
        // Dropping the cached state makes the second check work from what Save left behind, not
        // from an answer remembered in memory.
        RecordingDrives::forgetCached();
        QVERIFY(RecordingDrives::isPresent(root));
    }

    // The home folder of a strategy that lies on a disk of its own (a home partition)
    // whose disk is unplugged is no home folder moved onto another mount: the folder it
    // leaves behind on the system drive is not the drive. The dialog shows it as not
    // present, its Save keeps it as chosen, and once the disk is back it is the drive.
    void policyKeepsAHomeFolderWhoseDiskIsUnplugged()
    {
        const QString home = bench.disks->filePath("home/op");
        const QString root = home + "/";
        QVERIFY(QDir().mkpath(root));   // what the disk leaves behind once it is gone
        LoopDisk disk(bench.disks->filePath("home.img"), 16 << 20);
        QString whyNot;
        // The device name is kept because the same disk is mounted again at the end. An empty name
        // means it could not be mounted here, and the test is skipped with the reason given.
        const QString device = disk.attachAndMount(bench.disks->filePath("home"), &whyNot);
        if (device.isEmpty())
            QSKIP(qPrintable(whyNot));
        QVERIFY(QDir().mkpath(root));
        DriveEntry system;
        system.rootPath = bench.disks->path();
        system.device = "/dev/sda1";
        system.fileSystem = "ext4";
        DriveEntry partition = system;
        partition.rootPath = bench.disks->filePath("home");
        partition.device = "/dev/sdb1";
        bench.drives->setDrives({system, partition});
        bench.drives->home = home;
        bench.drives->setFree(root, 30 * kGB);
        StrategyInfo info;
        info.name = "Night";
        info.DiskPartition = root;
        QVERIFY(bench.engine()->addStrategy(info));
        QVERIFY(RecordingDrives::isPresent(root));

        // Unmounting uncovers the "op" folder that was made before the disk was mounted. The path
        // therefore still exists, which is why a plain test for the folder could not tell that the
        // disk is gone.
        QVERIFY(disk.unmount(bench.disks->filePath("home")));
        bench.drives->setDrives({system});
        QVERIFY(!RecordingDrives::isPresent(root));
        // The folder left behind lies on the system drive, so the root counts as absent but not as
        // moved to another mount.
        QVERIFY(!RecordingDrives::isOnAnotherMount(root));
        auto d = std::make_unique<StrategyPolicy>();
        d->setStrategyInfo(info);
        QCheckBox *box = boxFor(d.get(), root);
        QVERIFY(box);
        QVERIFY(box->isChecked());
        // The box stays ticked but shows the not-present text in place of the free room, which
        // would be that of the system drive.
        QCOMPARE(box->text(), StrategyPolicy::notPresentText(root));
        QSignalSpy finished(d.get(), &QDialog::finished);
        d->findChild<QPushButton *>("btn_save")->click();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(RecordPlanBench::stored("Night").DiskPartition, root);
        // Nothing was marked in the folder the disk left behind.
        QVERIFY(!QFileInfo::exists(root + RecordingDrives::markerFileName()));

        // The disk is back.
        QVERIFY(disk.mount(device, bench.disks->filePath("home")));
        bench.drives->setDrives({system, partition});
        // The same disk image is mounted, with the contents it had before, so the drive counts as
        // present again without another choice by the operator.
        QVERIFY(RecordingDrives::isPresent(root));
    }

    // The operator's Save on a drive that froze returns while the drive is still frozen:
    // a drive ticked that has no marker yet (the Save's choice writes one), the drive of
    // a strategy whose marker went (the dialog's look writes it back), and a new
    // strategy on every drive. A drive chosen is noted, its marker written, once it
    // answers; one that did not answer the dialog's look stays as it was chosen.
    void saveReturnsWhileItsDriveIsFrozen_data()
    {
        QTest::addColumn<QString>("scene");
        QTest::newRow("a drive ticked") << "ticked";
        QTest::newRow("the strategy's drive, its marker gone") << "kept";
        QTest::newRow("a new strategy") << "added";
    }
    void saveReturnsWhileItsDriveIsFrozen()
    {
        QFETCH(QString, scene);
        // A freeze stops writes to a whole filesystem, so the drive needs one of its own. Freezing
        // the one that holds the temporary folder would block the test itself.
        LoopDisk disk(bench.disks->filePath("f.img"), 16 << 20);
        const QString mountPoint = bench.disks->filePath("f");
        QString whyNot;
        if (disk.attachAndMount(mountPoint, &whyNot).isEmpty())
            QSKIP(qPrintable(whyNot));
        bench.addDrive("/dev/sdf1", mountPoint);
        const QString rootF = mountPoint + "/";
        const QString marker = rootF + RecordingDrives::markerFileName();
        bench.drives->setFree(rootF, 10 * kGB);
        StrategyInfo info;
        info.name = "Night";
        // In the "kept" scene the strategy lies on the frozen drive from the start. In the
        // "ticked" scene it lies on D, and the frozen drive is added in the dialog.
        info.DiskPartition = scene == "kept" ? rootF : bench.rootD;
        if (scene != "added") {
            QVERIFY(bench.engine()->addStrategy(info));
            if (scene == "kept")
                QVERIFY(QFile::remove(marker));
        }
        // No scene starts with a marker on the drive, so one found at the end was written after
        // this point.
        QVERIFY(!QFileInfo::exists(marker));
        // The freeze comes after all the set-up that writes to the drive, because such a write
        // would now block until the thaw.
        FsFreeze freeze(mountPoint);
        if (!freeze.ok())
            QSKIP("freezing a filesystem was refused (FIFREEZE)");
        // A Save that waits for the drive would wait for good: the drive answers again
        // after a generous while, whatever the test found.
        std::mutex mutex;
        std::condition_variable changed;
        bool returned = false;
        // If the dialog hangs on the drive, wait_for runs out after 30 seconds and the thaw lets
        // it go on. The test then fails on stillFrozen instead of hanging. The thaw happens with
        // the mutex held, so it cannot overlap the check of the frozen state below.
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> lock(mutex);
            if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return returned; }))
                freeze.thaw();
        });
        // The flag is set under the mutex so that the watchdog cannot miss it between its test and
        // its wait. The joinable() test allows a second call, which happens when the scope guard
        // runs after a test that got to its end.
        const auto endWatchdog = [&] {
            {
                std::lock_guard<std::mutex> lock(mutex);
                returned = true;
            }
            changed.notify_all();
            if (watchdog.joinable())
                watchdog.join();
        };
        // Covers the early returns of failed checks. Destroying a thread that was not joined ends
        // the program, and the disk must be thawed before it is taken down. Being declared after
        // the disk and the freeze, the guard runs before their destructors.
        auto thawOnExit = qScopeGuard([&] {
            endWatchdog();
            freeze.thaw();
        });

        int accepted = 0;
        if (scene == "added") {
            // The QPointer turns null should the dialog delete itself on closing, and the delete
            // further down then does nothing.
            QPointer<AddStrategy> d = new AddStrategy;
            QSignalSpy added(d, &AddStrategy::sig_add_successed);
            d->findChild<QLineEdit *>("edit_name")->setText(info.name);
            d->slot_confirm();
            accepted = added.size();
            delete d;
        } else {
            auto d = std::make_unique<StrategyPolicy>();
            d->setStrategyInfo(info);
            QCheckBox *box = boxFor(d.get(), rootF);
            QVERIFY(box);
            // In the "kept" scene the box is ticked already and this changes nothing. In the
            // "ticked" scene it adds the drive next to D.
            box->setChecked(true);
            QSignalSpy finished(d.get(), &QDialog::finished);
            d->findChild<QPushButton *>("btn_save")->click();
            accepted = finished.size();
        }
        bool stillFrozen = false;
        {
            // The state is read before the first check, since a failing check returns and its
            // guard would thaw the drive. The mutex keeps the watchdog out meanwhile.
            std::lock_guard<std::mutex> lock(mutex);
            stillFrozen = freeze.isFrozen();
        }
        QCOMPARE(accepted, 1);
        QVERIFY2(stillFrozen, "the Save waited for the frozen drive");
        // The strategy itself is stored while the drive is frozen; just the note on the drive has
        // to wait. Splitting first compares whole roots, not parts of a longer path.
        QVERIFY(RecordPlanBench::stored("Night").DiskPartition.split("--").contains(rootF));
        // The watchdog is joined before the thaw, so two threads do not thaw the drive at the same
        // time.
        endWatchdog();
        QVERIFY(freeze.thaw());
        // Once the drive answers, what was chosen is noted with its marker.
        if (scene != "kept")
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 20000);
        // Work on the drive goes on after the dialog has closed. It has to run out before the test
        // ends, as the disk it uses is then taken away.
        QTRY_COMPARE_WITH_TIMEOUT(DriveChoice::underWay(), 0, 20000);
        QVERIFY(RecordingDrives::isPresent(rootF));
    }

    void policyCancelAndRefusal()
    {
        StrategyInfo info;
        info.name = "Night";
        QVERIFY(bench.engine()->addStrategy(info));
        auto d = std::make_unique<StrategyPolicy>();
        d->setStrategyInfo(info);
        // The policy is changed before Cancel so that a dialog that saved by mistake would leave a
        // visible difference.
        d->findChild<QRadioButton *>("radioButton_stop_video")->setChecked(true);
        d->show();
        QSignalSpy finished(d.get(), &QDialog::finished);
        d->findChild<QPushButton *>("btn_cancel")->click();
        QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Rejected));
        QCOMPARE(RecordPlanBench::stored("Night"), info);

        // A policy the database refuses is reported, and the dialog stays open.
        RecordPlanBench::refuseWrites("recordStrategy");
        auto e = std::make_unique<StrategyPolicy>();
        e->setStrategyInfo(info);
        e->findChild<QRadioButton *>("radioButton_stop_video")->setChecked(true);
        QSignalSpy refused(e.get(), &QDialog::finished);
        e->findChild<QPushButton *>("btn_save")->click();
        // No finished signal means the dialog is still open, so the operator's changes are not
        // lost. The hint and the unchanged stored policy complete the check.
        QCOMPARE(refused.size(), 0);
        QCOMPARE(bench.hints->texts(), QStringList{translate("RecordPlan.PolicySaveFailed")});
        QCOMPARE(RecordPlanBench::stored("Night"), info);
    }

    void addStrategyTakesTheDataDrives_data()
    {
        QTest::addColumn<QStringList>("mounts");     // relative to the temporary folder; "home" is the system drive
        QTest::addColumn<QStringList>("partition");
        // The three rows give the rule for a new strategy: data disks are taken and the system
        // drive is left out, the system drive is used when it is the only one, and with no drive
        // the partition is empty but the strategy is still added.
        QTest::newRow("system drive and two disks") << QStringList{"home", "d", "e"} << QStringList{"d", "e"};
        QTest::newRow("only the system drive") << QStringList{"home"} << QStringList{"home"};
        QTest::newRow("no drive") << QStringList{} << QStringList{};
    }
    void addStrategyTakesTheDataDrives()
    {
        QFETCH(QStringList, mounts);
        QFETCH(QStringList, partition);
        // The bench comes with drives of its own. They are cleared so that the row's mounts are
        // the whole list the dialog sees.
        bench.drives->drives.clear();
        for (const QString &m : mounts)
            bench.addDrive("/dev/" + m, bench.disks->filePath(m));
        auto *d = new AddStrategy;
        QSignalSpy added(d, &AddStrategy::sig_add_successed);
        // The leading space is deliberate: the strategy is looked up below as "Garage", so the
        // dialog has to trim the name.
        d->findChild<QLineEdit *>("edit_name")->setText(" Garage");
        d->slot_confirm();
        QCOMPARE(added.size(), 1);
        QStringList roots;
        for (const QString &p : partition)
            roots << bench.disks->filePath(p) + "/";
        const StrategyInfo stored = RecordPlanBench::stored("Garage");
        QCOMPARE(stored.DiskPartition, roots.join("--"));
        // The signal has to carry the strategy exactly as stored, because the receiver gets the
        // new strategy from it.
        QCOMPARE(added.at(0).at(0).value<StrategyInfo>(), stored);
        QCOMPARE(stored.fileDuration, 600);
        QVERIFY(stored.saveAudio);
        QVERIFY(!stored.startRun);
    }

    void addChannelOffersFreeChannels()
    {
        // A recorder of type 0 and one above 16 count as recorders, with no type text.
        DeviceInfo odd = TreeFixture::recorder("NVR-0", "Odd", 2);
        odd.deviceType = 0;
        QVERIFY(bench.tree.addDevice("Lobby", odd));
        DeviceInfo high = TreeFixture::camera("X-17", "High", true, 17);
        high.channels = {ChannelInfo{1, "Lens", QString()}};
        QVERIFY(bench.tree.addDevice("Lobby", high));
        // A device without channels has nothing to record, so it must add no row to the table.
        DeviceInfo bare = TreeFixture::camera("IPC-3", "Bare");
        bare.channels.clear();
        QVERIFY(bench.tree.addDevice("Lobby", bare));
        bench.tree.updateDevice("NVR-1", [](DeviceInfo &i) { i.ip = "10.0.0.5"; });
        bench.tree.updateDevice("IPC-1", [](DeviceInfo &i) { i.ip = "10.0.0.6"; });

        StrategyInfo target;
        target.name = "Night";
        QVERIFY(bench.engine()->addStrategy(target));
        // These channels are already in use and must not be offered. Of the recorder NVR-1 the
        // channels 1, 3 and 4 remain, and IPC-2 has no row left.
        const QList<StrategyChannel> used{{"NVR-1", 2}, {"NVR-1", 5}, {"IPC-2", 7}};
        auto *d = new AddChannel(used, target);
        d->resize(700, 450);
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d));
        const QString on = translate("Device.Online"), off = translate("Device.Offline");
        const QString nvr = translate("Device.NVR"), ipc = translate("Device.IPC");
        const QList<QStringList> expected{
            {"10.0.0.6", "Gate", ipc, on, "IPC-1", "1"},
            {"10.0.0.5", "Store_CH1", nvr, on, "NVR-1", "1"},
            {"10.0.0.5", "Store_CH3", nvr, on, "NVR-1", "3"},
            {"10.0.0.5", "Store_CH4", nvr, on, "NVR-1", "4"},
            {"", "Odd_CH1", "", on, "NVR-0", "1"},
            {"", "Odd_CH2", "", on, "NVR-0", "2"},
            {"", "High_Lens", "", on, "X-17", "1"},
        };
        QList<QStringList> got = rows(d);
        // The order of the rows is not part of what is tested, so both lists are sorted by serial
        // and channel number joined, such as "NVR-13" for channel 3 of NVR-1.
        std::sort(got.begin(), got.end(), [](const QStringList &a, const QStringList &b) { return a.at(4) + a.at(5) < b.at(4) + b.at(5); });
        QList<QStringList> want = expected;
        std::sort(want.begin(), want.end(), [](const QStringList &a, const QStringList &b) { return a.at(4) + a.at(5) < b.at(4) + b.at(5); });
        QCOMPARE(got.size(), want.size());
        for (int i = 0; i < got.size(); ++i)
            QCOMPARE(got.at(i).join('|'), want.at(i).join('|'));
        auto *t = d->findChild<QTableWidget *>("tableWidget_channel");
        QCOMPARE(t->horizontalHeaderItem(1)->text(), translate("RecordPlan.Name"));

        // Three rows selected make three engine calls; the dialog then accepts.
        t->setSelectionMode(QAbstractItemView::MultiSelection);
        // Channel 1 of NVR-1 and the rows of the odd recorders stay unselected, to show that just
        // the selected rows are added. With multiple selection on, each selectRow() call adds to
        // the selection instead of replacing it.
        for (int r = 0; r < t->rowCount(); ++r) {
            const QString serial = t->item(r, 4)->text();
            const int ch = t->item(r, 4)->data(Qt::UserRole).toInt();
            if ((serial == "NVR-1" && ch != 1) || serial == "IPC-1")
                t->selectRow(r);
        }
        QSignalSpy finished(d, &QDialog::finished);
        d->slot_comfirm();
        QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
        QList<StrategyChannel> channels = bench.engine()->strategyChannels("Night");
        std::sort(channels.begin(), channels.end(),
                  [](const StrategyChannel &a, const StrategyChannel &b) { return a.serialNum + QString::number(a.ch) < b.serialNum + QString::number(b.ch); });
        // Neither the free channels left unselected nor those passed in as used may appear: the
        // latter were given to the dialog and not to this strategy.
        QCOMPARE(channels, (QList<StrategyChannel>{{"IPC-1", 1}, {"NVR-1", 3}, {"NVR-1", 4}}));
    }

    // The channels of one recorder differ in their names alone: at the dialog's size
    // each row shows a name of its own, the short columns show whole, and every cell's
    // tool tip holds its whole text.
    void addChannelTellsChannelsApart_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("channel"); // "%1" is the channel number
        QTest::addColumn<bool>("whole");      // every name fits its cell
        QTest::newRow("recorder's own channel names") << "NVR1" << "Channel %1" << true;
        QTest::newRow("names an installer gave") << "NVR1" << "Warehouse north loading bay camera %1" << false;
        QTest::newRow("names longer than the column")
            << "Warehouse north building recorder" << "Loading bay south gate outer fence camera %1" << false;
    }

    void addChannelTellsChannelsApart()
    {
        QFETCH(QString, device);
        QFETCH(QString, channel);
        QFETCH(bool, whole);
        DeviceInfo recorder = TreeFixture::recorder("NVR-8", device, 8);
        for (ChannelInfo &c : recorder.channels)
            c.chName = channel.arg(c.chNo);
        // A long address makes the first column wide, which leaves less room for the names.
        recorder.ip = "192.168.100.200";
        QVERIFY(bench.tree.addDevice("Lobby", recorder));
        StrategyInfo target;
        target.name = "Night";
        QVERIFY(bench.engine()->addStrategy(target));
        // The headers in the operator's words, in the client's 14 px font.
        const QFont before = QApplication::font();
        QFont font = before;
        font.setPixelSize(14);
        // The font is global to the application, so the guard below puts the old one back even
        // when a check fails.
        QApplication::setFont(font);
        const auto restore = qScopeGuard([before] { QApplication::setFont(before); });
        QDir().mkpath(QStringLiteral("language"));
        QFile::copy(QStringLiteral(ORVEX_SOURCE_DIR "/resources/language/en-ww.json"), QStringLiteral("language/en-ww.json"));
        QVERIFY(loadLanguageTable(QStringLiteral("en-ww"), "parse error"));
        auto d = std::make_unique<AddChannel>(QList<StrategyChannel>{}, target);
        g_languageTable = QJsonObject();
        // The unique_ptr owns the dialog. If it also deleted itself on closing, it would be
        // destroyed twice.
        d->setAttribute(Qt::WA_DeleteOnClose, false);
        d->resize(700, 450);
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        auto *t = d->findChild<QTableWidget *>("tableWidget_channel");
        QStringList shown;
        // Tool tips are checked on the rows of all devices, while the fit of the texts is checked
        // on the eight rows of this recorder alone.
        for (int r = 0; r < t->rowCount(); ++r) {
            for (int c = 0; c < t->columnCount(); ++c)
                QCOMPARE(t->item(r, c)->toolTip(), t->item(r, c)->text());
            if (t->item(r, 4)->text() != "NVR-8")
                continue;
            shown << shownText(t, t->item(r, 1));
            // These columns must show their text in full. The name column is the one that may be
            // shortened when space runs out.
            for (int c : {0, 2, 3, 4})
                QCOMPARE(shownText(t, t->item(r, c)), t->item(r, c)->text());
            if (whole)
                QCOMPARE(shown.last(), t->item(r, 1)->text());
        }
        QCOMPARE(shown.size(), 8);
        // A set drops duplicates, so a size of 8 means that no two shown names are alike. Cutting
        // long names at the right would lose the number at their end and leave eight equal texts.
        QCOMPARE(shown.toSet().size(), 8);
        // Nothing runs past the table's right edge.
        QVERIFY(t->horizontalHeader()->length() <= t->viewport()->width());
    }

    void addChannelOffersOfflineDevices()
    {
        StrategyInfo target;
        target.name = "Night";
        QVERIFY(bench.engine()->addStrategy(target));
        // No channel is passed as used, so the offline camera's row stays in the table, unlike in
        // the test of the free channels.
        auto d = std::make_unique<AddChannel>(QList<StrategyChannel>{}, target);
        d->setAttribute(Qt::WA_DeleteOnClose, false);
        bool hall = false;
        for (const QStringList &row : rows(d.get())) {
            if (row.at(1) == "Hall") {
                hall = true;
                QCOMPARE(row.at(3), translate("Device.Offline"));
            }
        }
        // Without this flag the test would pass when the device is missing, since the comparison
        // inside the loop would then not run.
        QVERIFY(hall);
        QCOMPARE(d->windowTitle(), translate("Public.Add") + " " + translate("RecordPlan.RecordDevice"));
    }
};

QTEST_MAIN(TestStrategyDialogs)
#include "tst_strategydialogs.moc"
