/*
 * Checks how free space turns into a disk state and how long that state is kept, which mounts are
 * listed as drives, which of those the default partition takes, and how folders and files of the
 * recording tree are named. The state and listing tests put a FakeDriveSource on the stack and
 * then call free functions that are handed no source, so the fake has to exist before the first
 * call. Cached states are shared between those calls, which is why state tests begin with an empty
 * refresh. One test reads the real mount table instead and skips where a tmpfs cannot be mounted.
 */
#include "DeviceInfo.h"
#include "DiskSpace.h"
#include "DriveSource.h"
#include "OpenRecordings.h"
#include "RecordingLayout.h"
#include "TreeFolder.h"
#include "RecordingTestSupport.h"
#include "StorageManage.h"
#include "TmpfsMount.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

// Lets a QList<DriveEntry> travel through QVariant, which the "mounts" column of drivesListed_data
// and its QFETCH rely on.
Q_DECLARE_METATYPE(DriveEntry)

// Drive listing, free-space states and the names of the recording tree.
class TestDiskStates : public QObject
{
    Q_OBJECT

private slots:
    // Each limit belongs to the better state: exactly 5 GB is already Low, 6 GB Warn and 7 GB Ok,
    // while 4.99 GB is still Full.
    void statesFromFreeSpace_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<int>("state");
        QTest::newRow("4.99 GB") << qint64(4.99 * kGB) << int(DiskSpaceFull);
        QTest::newRow("5 GB") << 5 * kGB << int(DiskSpaceLow);
        QTest::newRow("5.99 GB") << qint64(5.99 * kGB) << int(DiskSpaceLow);
        QTest::newRow("6 GB") << 6 * kGB << int(DiskSpaceWarn);
        QTest::newRow("6.99 GB") << qint64(6.99 * kGB) << int(DiskSpaceWarn);
        QTest::newRow("7 GB") << 7 * kGB << int(DiskSpaceOk);
        QTest::newRow("3 TB, beyond 32 bits of GB bytes") << 3000 * kGB << int(DiskSpaceOk);
        QTest::newRow("nothing") << qint64(0) << int(DiskSpaceFull);
        // A query that failed gives -1, which must count as no room rather than as an unknown
        // amount.
        QTest::newRow("failed query") << qint64(-1) << int(DiskSpaceFull);
    }
    void statesFromFreeSpace()
    {
        QFETCH(qint64, bytes);
        QFETCH(int, state);
        FakeDriveSource drives;
        drives.setFree(QStringLiteral("/mnt/a/"), bytes);
        // The rows share one root, so a state kept from the row before must not answer for this
        // one.
        refreshDiskStates(QStringList());
        QCOMPARE(int(diskState(QStringLiteral("/mnt/a/"))), state);
    }

    void statesAreCachedUntilRefresh()
    {
        FakeDriveSource drives;
        drives.setFree(QStringLiteral("/mnt/a/"), 10 * kGB);
        refreshDiskStates(QStringList());
        QCOMPARE(diskState(QStringLiteral("/mnt/a/")), DiskSpaceOk);
        drives.setFree(QStringLiteral("/mnt/a/"), 1 * kGB);
        // The source now has 1 GB, which would be Full; Ok shows that the answer did not come from
        // a new query.
        QCOMPARE(diskState(QStringLiteral("/mnt/a/")), DiskSpaceOk);   // cached
        refreshDiskStates(QStringList{QStringLiteral("/mnt/a/")});
        QCOMPARE(diskState(QStringLiteral("/mnt/a/")), DiskSpaceFull);

        // An unreadable root is Full when asked but never cached: the next ask queries again.
        const int before = drives.queries(QStringLiteral("/mnt/gone/"));
        QCOMPARE(diskState(QStringLiteral("/mnt/gone/")), DiskSpaceFull);
        QCOMPARE(diskState(QStringLiteral("/mnt/gone/")), DiskSpaceFull);
        // Exactly one query for each of the two asks: a cached Full would leave the count at
        // before + 1.
        QCOMPARE(drives.queries(QStringLiteral("/mnt/gone/")), before + 2);
        // Nor by a refresh, whose state of the root before goes: a drive back within
        // the refresh's period is seen at the next ask.
        refreshDiskStates(QStringList{QStringLiteral("/mnt/a/"), QStringLiteral("/mnt/gone/")});
        drives.setFree(QStringLiteral("/mnt/gone/"), 10 * kGB);
        // No refresh comes between the new free space and this ask, so a Full kept by the refresh
        // above would show here.
        QCOMPARE(diskState(QStringLiteral("/mnt/gone/")), DiskSpaceOk);
    }

    // A drive whose free space does not come (a hard network mount, a disk in error
    // recovery) holds only whoever asked for it, one state or a refresh of them all:
    // another drive's state is still told, and a refresh of it still lands.
    void aHangingDriveHoldsOnlyItsOwnState_data()
    {
        QTest::addColumn<bool>("refreshing");
        QTest::newRow("its state asked") << false;
        QTest::newRow("every state refreshed") << true;
    }
    void aHangingDriveHoldsOnlyItsOwnState()
    {
        QFETCH(bool, refreshing);
        // Only a query for the stalled root blocks, and it does so until release(); other roots
        // are answered at once by the base class.
        struct HangingDrives : FakeDriveSource
        {
            std::mutex gate;
            std::condition_variable opened;
            bool open = false;
            // Atomic because the test's thread polls it without taking the gate; open, in
            // contrast, is read and written only under the gate.
            std::atomic<bool> entered{false};
            qint64 bytesAvailable(const QString &path) const override
            {
                if (path == QLatin1String("/mnt/stalled/")) {
                    // The overridden query is const, yet it has to lock the mutex and raise the
                    // flag.
                    auto *self = const_cast<HangingDrives *>(this);
                    self->entered = true;
                    std::unique_lock<std::mutex> lock(self->gate);
                    // The predicate covers wakeups without a cause and a release that came before
                    // the wait; once open is set, later queries pass straight through.
                    self->opened.wait(lock, [self] { return self->open; });
                }
                return FakeDriveSource::bytesAvailable(path);
            }
            void release()
            {
                std::lock_guard<std::mutex> lock(gate);
                open = true;
                opened.notify_all();
            }
        } drives;
        drives.setFree(QStringLiteral("/mnt/stalled/"), 10 * kGB);
        drives.setFree(QStringLiteral("/mnt/other/"), 10 * kGB);
        refreshDiskStates(QStringList());
        std::atomic<bool> told{false};
        std::thread asker;
        std::thread other;
        // Declared after the drives and both threads, so it runs before they are destroyed, also
        // when a failing check returns early. Release has to come before the joins, or the asker
        // would never end; destroying a thread that is still joinable would terminate the program.
        const auto releaseAndJoin = qScopeGuard([&] {
            drives.release();
            for (std::thread *t : {&asker, &other}) {
                // A check that fails before the second thread starts leaves it unjoinable, and
                // join() on it would throw.
                if (t->joinable())
                    t->join();
            }
        });
        // Gives the other drive a cached state before the stalled refresh begins. In the other row
        // it has none, so its state must be queried while the stalled query hangs.
        if (refreshing)
            refreshDiskStates(QStringList{QStringLiteral("/mnt/other/")});
        asker = std::thread([refreshing] {
            if (refreshing)
                refreshDiskStates(QStringList{QStringLiteral("/mnt/stalled/"), QStringLiteral("/mnt/other/")});
            else
                diskState(QStringLiteral("/mnt/stalled/"));
        });
        // Going on before the query is really stuck would prove nothing, as the other drive could
        // be answered first.
        QTRY_VERIFY_WITH_TIMEOUT(drives.entered.load(), 20000);
        if (refreshing) {
            // What the last refresh found is read while this one waits for its drive.
            const int asked = drives.queries(QStringLiteral("/mnt/other/"));
            QCOMPARE(diskState(QStringLiteral("/mnt/other/")), DiskSpaceOk);
            // An unchanged count shows that the state came from the cache and not from a query of
            // its own.
            QCOMPARE(drives.queries(QStringLiteral("/mnt/other/")), asked);
        }
        other = std::thread([&] {
            if (diskState(QStringLiteral("/mnt/other/")) == DiskSpaceOk)
                told = true;
            refreshDiskStates(QStringList{QStringLiteral("/mnt/other/")});
        });
        // The stalled drive is still held here, since only the guard releases it, so the answer
        // cannot have waited for it.
        QTRY_VERIFY_WITH_TIMEOUT(told.load(), 20000);
    }

    void drivesListed_data()
    {
        QTest::addColumn<QList<DriveEntry>>("mounts");
        QTest::addColumn<QStringList>("roots");
        QTest::addColumn<QString>("system");
        auto d = [](const char *root, const char *dev, const char *fs, bool ro = false) {
            DriveEntry e;
            e.rootPath = QString::fromLatin1(root);
            e.device = QString::fromLatin1(dev);
            e.fileSystem = QString::fromLatin1(fs);
            e.readOnly = ro;
            return e;
        };
        // The filesystem that holds the home folder is listed by that folder, not by its mount
        // point: "/" becomes "/home/op/". Listed roots end in a slash, though the mount points
        // given do not.
        QTest::newRow("home on the root filesystem, a data disk")
            << QList<DriveEntry>{d("/", "/dev/sda2", "ext4"), d("/mnt/data", "/dev/sdb1", "xfs")}
            << QStringList{"/home/op/", "/mnt/data/"} << "/home/op/";
        // With /home mounted apart, "/" is an ordinary drive under its own name, and the system
        // drive is the one holding the home folder.
        QTest::newRow("home on its own filesystem")
            << QList<DriveEntry>{d("/", "/dev/sda2", "ext4"), d("/home", "/dev/sda3", "btrfs"),
                                 d("/media/usb", "/dev/sdc1", "exfat")}
            << QStringList{"/", "/home/op/", "/media/usb/"} << "/home/op/";
        // /srv/bind goes because /dev/sda2 is already listed through "/". /mnt/odd--name is an
        // ordinary ext4 disk, but "--" is what joins roots in a partition string, so its name
        // would read as two roots.
        QTest::newRow("pseudo, memory, network, loop, read-only and bind mounts left out")
            << QList<DriveEntry>{d("/", "/dev/sda2", "ext4"), d("/proc", "proc", "proc"),
                                 d("/run", "tmpfs", "tmpfs"), d("/net", "srv:/export", "nfs"),
                                 d("/snap/core", "/dev/loop3", "squashfs"), d("/img", "/dev/loop4", "ext4"),
                                 d("/boot/efi", "/dev/sda1", "vfat", true), d("/srv/bind", "/dev/sda2", "ext4"),
                                 d("/mnt/odd--name", "/dev/sdd1", "ext4")}
            << QStringList{"/home/op/"} << "/home/op/";
    }
    void drivesListed()
    {
        QFETCH(QList<DriveEntry>, mounts);
        QFETCH(QStringList, roots);
        QFETCH(QString, system);
        FakeDriveSource drives;
        drives.drives = mounts;
        QCOMPARE(listFixedDrives(), roots);
        QCOMPARE(systemDriveRoot(), system);
    }

    // The system's mount table names each mount as a folder's handle on it does: a
    // folder opened on a mount is on the entry listed for its mount point (a blank in
    // the name included), and once that filesystem went, on no listed mount at all.
    void mountTableNamesTheMountAFolderIsOn()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("usb disk");
        TmpfsMount disk(path, 1 << 20);
        if (!disk.ok())
            QSKIP("mounting a tmpfs was refused");
        // Stays open across the unmount below, so that the mount id can be asked again once the
        // path no longer leads there.
        const int folder = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(folder >= 0);
        const int id = mountIdOf(folder);
        if (id < 0) {
            ::close(folder);
            QSKIP("the kernel gives no mount ids");
        }
        // Reads the mount table anew on each call, so the same lookup serves before and after the
        // unmount.
        const auto listedFor = [](int mountId) {
            QList<DriveEntry> found;
            SystemDriveSource system;
            for (const DriveEntry &d : system.mountTable()) {
                if (d.mountId == mountId)
                    found.append(d);
            }
            return found;
        };
        const QList<DriveEntry> listed = listedFor(id);
        QCOMPARE(listed.size(), 1);
        // Linux mount tables write a blank in a mount point as \040, so an equal path shows that
        // it was decoded.
        QCOMPARE(listed.first().rootPath, path);
        QCOMPARE(listed.first().fileSystem, QStringLiteral("tmpfs"));
        QVERIFY(disk.unmount());
        // The handle keeps its id after the unmount while the table drops it; that difference is
        // how a vanished drive can be told.
        QCOMPARE(mountIdOf(folder), id);
        QCOMPARE(listedFor(id).size(), 0);
        ::close(folder);
    }

    // Roots are joined by "--" in the order given, without the system drive. That one is used only
    // when it is the sole drive, and an empty list gives an empty string even though a system root
    // is passed.
    void defaultStrategyLeavesOutTheSystemDrive_data()
    {
        QTest::addColumn<QStringList>("drives");
        QTest::addColumn<QString>("partition");
        QTest::newRow("system and one disk") << QStringList{"/home/op/", "/mnt/d/"} << "/mnt/d/";
        QTest::newRow("system and two disks") << QStringList{"/home/op/", "/mnt/d/", "/mnt/e/"} << "/mnt/d/--/mnt/e/";
        QTest::newRow("only the system drive records there") << QStringList{"/home/op/"} << "/home/op/";
        QTest::newRow("no drive") << QStringList{} << "";
    }
    void defaultStrategyLeavesOutTheSystemDrive()
    {
        QFETCH(QStringList, drives);
        QFETCH(QString, partition);
        QCOMPARE(StorageManage::defaultDiskPartition(drives, QStringLiteral("/home/op/")), partition);
    }

    // Types 2 and 6 add "_CH_" and the channel to the address, type 3 uses the address alone. An
    // address that cannot serve as one plain folder name gives an empty string.
    void deviceFolders_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("ch");
        QTest::addColumn<QString>("folder");
        QTest::newRow("single-channel camera") << "192.168.1.20" << 3 << 1 << "192.168.1.20";
        QTest::newRow("recorder") << "192.168.1.20" << 2 << 1 << "192.168.1.20_CH_1";
        QTest::newRow("camera of type 6") << "192.168.1.20" << 6 << 1 << "192.168.1.20_CH_1";
        QTest::newRow("recorder channel 12") << "10.0.0.5" << 2 << 12 << "10.0.0.5_CH_12";
        // The type would add a suffix, yet the result is empty and not "_CH_1": the address is
        // checked first of all.
        QTest::newRow("empty address") << "" << 2 << 1 << "";
        QTest::newRow("separator") << "a/b" << 3 << 1 << "";
        QTest::newRow("backslash") << "a\\b" << 3 << 1 << "";
        QTest::newRow("parent") << ".." << 3 << 1 << "";
        // Two dots in a row are refused anywhere in the address, not just as the whole name.
        QTest::newRow("dots inside") << "1..2" << 3 << 1 << "";
        QTest::newRow("colon") << "fe80::1" << 3 << 1 << "";
        QTest::newRow("control character") << "10.0.0.1\n" << 3 << 1 << "";
    }
    void deviceFolders()
    {
        QFETCH(QString, ip);
        QFETCH(int, type);
        QFETCH(int, ch);
        QFETCH(QString, folder);
        DeviceInfo info;
        info.ip = ip;
        info.deviceType = type;
        QCOMPARE(RecordingLayout::deviceFolder(info, ch), folder);
    }

    void fileNamesAndStartTimes()
    {
        QTemporaryDir dir;
        const TreeFolder folder = TreeFolder::openRoot(dir.path());
        const QTime t(8, 30, 0);
        // Each file made stays: the next one of that second takes the next name.
        const auto make = [&folder, &t] {
            QString name;
            bool taken = false;
            // Picks the first free name for the second: 08:30:00 gives 083000.mp4, then
            // 083000.1.mp4, then 083000.2.mp4. The hold is released right after, as only the name
            // matters here.
            const int fd = RecordingLayout::holdNewFile(folder, t, 0, &name, &taken);
            if (fd >= 0)
                OpenRecordings::release(folder.pathOf(name));
            return name;
        };
        QCOMPARE(make(), QStringLiteral("083000.mp4"));
        const QString second = dir.filePath(make());
        QCOMPARE(QFileInfo(second).fileName(), QStringLiteral("083000.1.mp4"));
        QCOMPARE(make(), QStringLiteral("083000.2.mp4"));

        const QDateTime expected(QDate(2024, 3, 5), t);
        QCOMPARE(RecordingLayout::startTimeOf("20240305", "083000.mp4"), expected);
        // The counter after the time only tells files of one second apart and does not shift the
        // start; the extension is matched in either case.
        QCOMPARE(RecordingLayout::startTimeOf("20240305", "083000.1.mp4"), expected);
        QCOMPARE(RecordingLayout::startTimeOf("20240305", "083000.MP4"), expected);
        QVERIFY(!RecordingLayout::startTimeOf("20240305", "notes.txt").isValid());

        const StorageFileEntry entry = makeStorageFileEntry("20240305", second);
        // The entry carries the same start as startTimeOf, in seconds since the epoch.
        QCOMPARE(entry.time, expected.toSecsSinceEpoch());
        const StorageFileEntry odd = makeStorageFileEntry("20240305", dir.filePath("notes.txt"));
        // A name without a start time gets 2^32 - 1, the largest unsigned 32-bit value, instead of
        // an error or zero.
        QCOMPARE(odd.time, 4294967295LL);
    }
};

QTEST_GUILESS_MAIN(TestDiskStates)
#include "tst_diskstates.moc"
