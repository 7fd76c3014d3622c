#include "Calvane.h"
#include "ChannelFeed.h"
#include "ClientDb.h"
#include "Clock.h"
#include "DiskCleanup.h"
#include "FakeClock.h"
#include "FolderReads.h"
#include "NamesInTheWay.h"
#include "OpenRecordings.h"
#include "OtherClient.h"
#include "OtherUser.h"
#include "RecordingDrives.h"
#include "RecordingLayout.h"
#include "RecordingName.h"
#include "ScopedZone.h"
#include "StorageCh.h"
#include "TempProgramDir.h"
#include "TmpfsMount.h"
#include "TreeFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <atomic>
#include <climits>
#include <thread>

#include <sys/inotify.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A lock on the file through an open file of its own, as another client writing it holds.
class OtherClientsLock
{
public:
    explicit OtherClientsLock(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC))
    {
        m_locked = m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
    }
    ~OtherClientsLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OtherClientsLock(const OtherClientsLock &) = delete;
    OtherClientsLock &operator=(const OtherClientsLock &) = delete;
    bool locked() const { return m_locked; }

private:
    int m_fd;
    bool m_locked = false;
};

// Moves the file's modification time that many seconds back from now.
bool age(const QString &path, qint64 seconds)
{
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(QDateTime::currentSecsSinceEpoch() - seconds);
    times[1].tv_nsec = 0;
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// The offset of the first top-level box of that type in file, or -1.
qint64 boxAt(const QByteArray &file, const char *type)
{
    qint64 at = 0;
    while (file.size() - at >= 8) {
        const quint32 size = qFromBigEndian<quint32>(file.constData() + at);
        if (file.mid(int(at) + 4, 4) == type)
            return at;
        if (size < 8)
            return -1;
        at += size;
    }
    return -1;
}

enum LockAnswer { LocksWork = -1, LocksGrantEverything = 0 };   // or an errno flock fails with

} // namespace

// Freeing a drive root on a temporary folder of sparse files.
class TestDiskCleanup : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    QString root;
    // A recording as a writer killed at some moment leaves it, by that moment.
    QTemporaryDir stages;
    // Whether other local users may pass through the temporary folder to the roots made
    // in it (a TMPDIR inside a folder of root's own keeps them out).
    bool othersReachTemp = false;

    static constexpr qint64 kMiB = 1024 * 1024;

    // A sparse file of that size: it takes no room, but reports its size.
    QString make(const QString &relative, qint64 size)
    {
        const QString path = root + "ClientStorageRecords/" + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(size))
            return QString();
        return path;
    }

    QStringList remaining() const
    {
        QStringList out;
        const QString base = root + "ClientStorageRecords/";
        QDirIterator it(base, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            out.append(QDir(base).relativeFilePath(it.next()));
        out.sort();
        return out;
    }

    QString stage(const QString &name) const { return stages.filePath(name + ".mp4"); }

private slots:
    void initTestCase()
    {
        // Two seconds of pictures written as the recorder writes them, the file copied as
        // it lies on the disk before its first picture, after its first picture (still
        // empty: the movie header goes to the disk with the first fragment), after its
        // first fragment, and when it was finished.
        ChannelFeed feed;
        QVERIFY2(feed.valid(), "ffmpeg made no test clip");
        const QString path = stages.filePath("writing.mp4");
        void *writer = Calvane_Open(path.toUtf8().constData());
        QVERIFY(writer);
        QVERIFY(QFile::copy(path, stage("before the first picture")));
        for (int i = 0; i < 50; ++i) {
            const calvanetest::FrameTime t{quint32(1700000000 + i / 25), quint32(i % 25) * 40000};
            const QByteArray frame = calvanetest::makeVideoFrame(i % 25 ? feed.deltaUnit : feed.keyUnit, t,
                                                                 calvanetest::Codec::H264, 320, 240);
            QVERIFY(Calvane_SavePacket(writer, frame.constData(), frame.size()));
            if (i == 0)
                QVERIFY(QFile::copy(path, stage("before the first fragment")));
            if (i == 25)
                QVERIFY(QFile::copy(path, stage("after the first fragment")));
        }
        Calvane_Close(writer);
        QVERIFY(QFile::rename(path, stage("finished")));
        QCOMPARE(QFileInfo(stage("before the first picture")).size(), 0);
        QCOMPARE(QFileInfo(stage("before the first fragment")).size(), 0);
        QCOMPARE(calvanetest::topLevelBoxes(calvanetest::fileContent(stage("after the first fragment"))),
                 (QStringList{"ftyp", "moov", "moof", "mdat"}));

        // The only fragment cut off inside (a crash in the middle of writing it): in its
        // first picture, and after all of its pictures but the last.
        const QByteArray fragment = calvanetest::fileContent(stage("after the first fragment"));
        const qint64 media = boxAt(fragment, "mdat");
        QVERIFY(media > 0);
        // The movie header alone, as writers that put it on the disk at the first picture
        // left a file killed before its first fragment.
        const QByteArray header = fragment.left(int(boxAt(fragment, "moof")));
        QCOMPARE(calvanetest::topLevelBoxes(header), (QStringList{"ftyp", "moov"}));
        const auto save = [this](const QString &name, const QByteArray &bytes) {
            QFile f(stage(name));
            return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
        };
        QVERIFY(save("cut inside its first picture", fragment.left(int(media) + 8 + 16)));
        QVERIFY(save("cut inside its only fragment", fragment.left(fragment.size() - 1)));
        QString error;
        QVERIFY2(!calvanetest::videoKeyFlags(stage("cut inside its only fragment"), &error).isEmpty(), qPrintable(error));
        // A media box that holds no bytes, after the movie header and after a fragment index.
        const QByteArray emptyMedia("\0\0\0\x08mdat", 8);
        QVERIFY(save("a movie header alone", header));
        QVERIFY(save("an empty media box", header + emptyMedia));
        QVERIFY(save("a fragment index and an empty media box", fragment.left(int(media)) + emptyMedia));
        // Bytes in a media box that no index points into: nothing that plays.
        QVERIFY(save("a media box no index points into",
                     header + QByteArray("\0\0\0\x6cmdat", 8) + QByteArray(100, '\x55')));
        // A fragment index whose run claims more samples than its entries hold: what the
        // file holds cannot be told.
        QByteArray unfollowable = fragment;
        const int run = unfollowable.indexOf("trun", int(boxAt(fragment, "moof")));
        QVERIFY(run > 0);
        qToBigEndian<quint32>(0x7fffffff, unfollowable.data() + run + 8);
        QVERIFY(save("a fragment index that cannot be followed", unfollowable));
        // A finished file whose media box states its size in 64 bits, as one of more than
        // 4 GiB does: the same 16 bytes the finishing writes over the movie box's head.
        QByteArray finished = calvanetest::fileContent(stage("finished"));
        const qint64 finishedMedia = boxAt(finished, "mdat");
        QVERIFY(finishedMedia > 0);
        const quint32 mediaSize = qFromBigEndian<quint32>(finished.constData() + finishedMedia);
        qToBigEndian<quint32>(1, finished.data() + finishedMedia);
        qToBigEndian<quint64>(mediaSize, finished.data() + finishedMedia + 8);
        QVERIFY(save("finished, its media box sized in 64 bits", finished));

        if (::geteuid() == 0) {
            OtherClient other;
            other.uid = OtherClient::kWriter;
            const QByteArray temp = QFile::encodeName(QDir::tempPath());
            othersReachTemp = other.run([&temp] { return ::access(temp.constData(), X_OK) == 0 ? 0 : 1; }) == 0;
        }
    }

    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        root = dir->path() + "/";
    }
    void cleanup()
    {
        QFile::setPermissions(root + "ClientStorageRecords/10.0.0.2_CH_1/20240101",
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        dir.reset();
    }

    void deletesOldestFirstUntilTheTargetIsPassed()
    {
        // 300 files of 2 MiB over two channels and two days, made in no particular order.
        QStringList made;
        for (int i = 299; i >= 0; --i) {
            const QString day = i < 150 ? "20240101" : "20240102";
            const QString folder = i % 2 ? "10.0.0.1_CH_1/" : "10.0.0.1_CH_2/";
            const QTime t = QTime(0, 0).addSecs((i % 150) * 60);
            QVERIFY(!make(folder + day + "/" + t.toString("hhmmss") + ".mp4", 2 * kMiB).isEmpty());
        }
        QCOMPARE(DiskCleanup::freeRoot(root), 251 * 2 * kMiB);
        const QStringList left = remaining();
        QCOMPARE(left.size(), 49);
        // What is left are the 49 newest: day 2 from 01:41:00 on.
        for (const QString &file : left) {
            QVERIFY2(file.contains("/20240102/"), qPrintable(file));
            QVERIFY2(file.section('/', -1) >= QString("014100.mp4"), qPrintable(file));
        }
    }

    // One pass over one channel's recordings goes on from one day folder into the next
    // until the room asked for was freed.
    void onePassGoesOnIntoTheNextDay()
    {
        QVERIFY(!make("10.0.0.1_CH_1/20240101/230000.mp4", 300 * kMiB).isEmpty());
        QVERIFY(!make("10.0.0.1_CH_1/20240102/000000.mp4", 300 * kMiB).isEmpty());
        QVERIFY(!make("10.0.0.1_CH_1/20240102/001000.mp4", 300 * kMiB).isEmpty());
        QCOMPARE(DiskCleanup::freeRoot(root), 600 * kMiB);
        QCOMPARE(remaining(), QStringList{"10.0.0.1_CH_1/20240102/001000.mp4"});
    }

    // Another filesystem mounted inside the tree, in place of a device or a day folder,
    // is not the drive's: neither the clean-up nor the start-up's removal of files
    // without a picture takes anything from it.
    void anotherFilesystemInsideTheTreeIsLeft_data()
    {
        QTest::addColumn<QString>("mounted");
        QTest::newRow("a device folder") << "10.0.0.2_CH_1";
        QTest::newRow("a day folder") << "10.0.0.2_CH_1/20240101";
    }
    void anotherFilesystemInsideTheTreeIsLeft()
    {
        QFETCH(QString, mounted);
        const QString at = root + "ClientStorageRecords/" + mounted;
        QVERIFY(QDir().mkpath(at));
        TmpfsMount other(at, 8 << 20);
        if (!other.ok())
            QSKIP("mounting a tmpfs was refused");
        const QString day = root + "ClientStorageRecords/10.0.0.2_CH_1/20240101/";
        QVERIFY(QDir().mkpath(day));
        QVERIFY(QFile::copy(stage("finished"), day + "080000.mp4"));
        QVERIFY(QFile::copy(stage("before the first picture"), day + "080100.mp4"));
        const QString own = root + "ClientStorageRecords/10.0.0.1_CH_1/20240101/090000.mp4";
        QVERIFY(QDir().mkpath(QFileInfo(own).path()));
        QVERIFY(QFile::copy(stage("finished"), own));
        QCOMPARE(DiskCleanup::removeStranded(root), 0);
        QCOMPARE(DiskCleanup::freeRoot(root, LLONG_MAX), QFileInfo(stage("finished")).size());
        QCOMPARE(remaining(), (QStringList{"10.0.0.2_CH_1/20240101/080000.mp4", "10.0.0.2_CH_1/20240101/080100.mp4"}));
    }

    void sizesBeyondTwoGigabytesCount()
    {
        QVERIFY(!make("10.0.0.1_CH_1/20240101/080000.mp4", 3 * 1024 * kMiB).isEmpty());
        for (int i = 0; i < 5; ++i)
            QVERIFY(!make(QString("10.0.0.1_CH_1/20240101/09%1000.mp4").arg(i), kMiB).isEmpty());
        QCOMPARE(DiskCleanup::freeRoot(root), 3 * 1024 * kMiB);
        QCOMPARE(remaining().size(), 5);
    }

    void suffixedAndOddNames()
    {
        QVERIFY(!make("10.0.0.1_CH_1/20240101/notes.txt", 600 * kMiB).isEmpty());
        QVERIFY(!make("10.0.0.1_CH_1/20240101/083000.1.mp4", 300 * kMiB).isEmpty());
        QVERIFY(!make("10.0.0.1_CH_1/20240101/083000.mp4", 100 * kMiB).isEmpty());
        QVERIFY(!make("10.0.0.1_CH_1/20240101/090000.mp4", 200 * kMiB).isEmpty());
        // 083000.1 and 083000 are the oldest (one start time), then 090000; notes.txt,
        // whose name is no time, would go last.
        QCOMPARE(DiskCleanup::freeRoot(root), 600 * kMiB);
        QCOMPARE(remaining(), QStringList{"10.0.0.1_CH_1/20240101/notes.txt"});
    }

    // Only the names the client gives its recordings are taken, whatever else lies in
    // a day folder and however much room is wanted.
    void takesOnlyRecordings_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("removed");
        QTest::newRow("a recording") << "083000.mp4" << true;
        QTest::newRow("a later recording of its second") << "083000.12.mp4" << true;
        QTest::newRow("notes") << "notes.txt" << false;
        QTest::newRow("a copy of a recording") << "083000.mp4.bak" << false;
        QTest::newRow("another kind of file") << "083000.mkv" << false;
        QTest::newRow("a time the day has not") << "253000.mp4" << false;
        QTest::newRow("hidden") << ".083000.mp4" << false;
        // Numbers an earlier version made past another user's name of the highest number.
        QTest::newRow("a number of ten digits") << "083000.1000000000.mp4" << true;
        QTest::newRow("the highest number of ten digits") << "083000.9999999999.mp4" << true;
        QTest::newRow("a number of eleven digits") << "083000.10000000000.mp4" << false;
        QTest::newRow("ten digits with a leading zero") << "083000.0100000000.mp4" << false;
    }
    void takesOnlyRecordings()
    {
        QFETCH(QString, name);
        QFETCH(bool, removed);
        const QString path = make("10.0.0.1_CH_1/20240101/" + name, kMiB);
        QVERIFY(!path.isEmpty());
        QCOMPARE(DiskCleanup::freeRoot(root, LLONG_MAX), removed ? kMiB : 0);
        QCOMPARE(QFileInfo::exists(path), !removed);
    }

    // Another user of a shared drive swaps a day folder for a link to a folder of the
    // cleaning user's, outside the tree, while the clean-up goes through it: nothing
    // outside the tree goes.
    void daySwappedForALinkWhileCleaning_data()
    {
        QTest::addColumn<bool>("groupFolder");   // else a root open to all
        QTest::newRow("open to all") << false;
        QTest::newRow("setgid group folder") << true;
    }
    void daySwappedForALinkWhileCleaning()
    {
        if (::geteuid() != 0)
            QSKIP("needs root, to act as a second local user");
        if (!othersReachTemp)
            QSKIP("other local users cannot pass through the temporary folder");
        QFETCH(bool, groupFolder);
        constexpr gid_t kRecorders = 40010;
        const gid_t group = groupFolder ? kRecorders : 0;
        const mode_t mode = groupFolder ? 02770 : 0777;
        QTemporaryDir outside;
        QStringList names;
        for (int i = 0; i < 10; ++i) {
            names.append(QStringLiteral("08%1").arg(i) + "000.mp4");
            QVERIFY(!make("10.0.0.1_CH_1/20240101/" + names.last(), kMiB).isEmpty());
            QFile own(outside.filePath(names.last()));
            QVERIFY(own.open(QIODevice::WriteOnly));
            QCOMPARE(own.write(names.last().toUtf8()), qint64(names.last().size()));
        }
        // Every folder shared as the client makes them on such a root.
        for (const QString &folder : {QString(), QStringLiteral("ClientStorageRecords"),
                                      QStringLiteral("ClientStorageRecords/10.0.0.1_CH_1"),
                                      QStringLiteral("ClientStorageRecords/10.0.0.1_CH_1/20240101")}) {
            const QByteArray path = QFile::encodeName(root + folder);
            QCOMPARE(::chown(path.constData(), 0, group), 0);
            QCOMPARE(::chmod(path.constData(), mode), 0);
        }
        const QByteArray device = QFile::encodeName(root + "ClientStorageRecords/10.0.0.1_CH_1");
        const QByteArray target = QFile::encodeName(outside.path());
        OtherUser other;
        std::vector<gid_t> groups;
        if (groupFolder)
            groups.push_back(kRecorders);
        // The moment the day folder is opened, it goes and a link takes its name.
        QVERIFY(other.start(
            [device, target](int ready) {
                const QByteArray day = device + "/20240101";
                const int watch = ::inotify_init1(IN_CLOEXEC);
                if (watch < 0 || ::inotify_add_watch(watch, day.constData(), IN_OPEN) < 0)
                    return 2;
                if (::write(ready, "r", 1) != 1)
                    return 3;
                inotify_event event;
                if (::read(watch, &event, sizeof event) <= 0)
                    return 4;
                if (::rename(day.constData(), (day + ".moved").constData()) != 0
                    || ::symlink(target.constData(), day.constData()) != 0)
                    return 5;
                return 0;
            },
            groups));
        QVERIFY(other.waitReady());
        DiskCleanup::freeRoot(root, LLONG_MAX);
        DiskCleanup::removeStranded(root);
        // The folder was swapped indeed (on a busy machine, maybe only after the clean-up
        // was done: the child is waited for).
        const int status = other.finish();
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        QDir kept(outside.path());
        QCOMPARE(kept.entryList(QDir::Files), names);
        for (const QString &name : qAsConst(names)) {
            QFile own(kept.filePath(name));
            QVERIFY(own.open(QIODevice::ReadOnly));
            QCOMPARE(own.readAll(), name.toUtf8());
        }
        // The clean-up goes on with the tree as it is now.
        QCOMPARE(DiskCleanup::freeRoot(root, LLONG_MAX), 0);
    }

    // Files of one second go in the order they were begun: the plain name first, then
    // by their number (2 before 10), and all before the next second.
    void filesOfOneSecondGoInTheOrderBegun_data()
    {
        QTest::addColumn<QStringList>("names");   // in the order begun, 100 MiB each
        QTest::newRow("the plain name before its first number")
            << QStringList{"083000.mp4", "083000.1.mp4"};
        QTest::newRow("2 before 10") << QStringList{"083000.2.mp4", "083000.10.mp4"};
        QTest::newRow("every number before the next second")
            << QStringList{"083000.mp4", "083000.2.mp4", "083000.10.mp4", "083001.mp4"};
        QTest::newRow("ten digits after nine")
            << QStringList{"083000.999999999.mp4", "083000.1000000000.mp4", "083001.mp4"};
    }
    void filesOfOneSecondGoInTheOrderBegun()
    {
        QFETCH(QStringList, names);
        // Made newest first, so that no listing happens to give the order.
        for (int i = names.size() - 1; i >= 0; --i)
            QVERIFY(!make("10.0.0.1_CH_1/20240101/" + names.at(i), 100 * kMiB).isEmpty());
        // One file at a time, oldest first: each pass leaves the newest of what is left.
        for (int i = 0; i < names.size(); ++i) {
            QCOMPARE(DiskCleanup::freeRoot(root, 50 * kMiB), 100 * kMiB);
            QStringList left;
            for (const QString &name : names.mid(i + 1))
                left.append("10.0.0.1_CH_1/20240101/" + name);
            left.sort();
            QCOMPARE(remaining(), left);
        }
    }

    void skipsOpenAndUndeletableFiles_data()
    {
        QTest::addColumn<bool>("anotherClient");
        QTest::newRow("written by a channel of this client") << false;
        QTest::newRow("written by another client") << true;
    }
    void skipsOpenAndUndeletableFiles()
    {
        QFETCH(bool, anotherClient);
        const QString open = make("10.0.0.1_CH_1/20240101/080000.mp4", 400 * kMiB);
        make("10.0.0.2_CH_1/20240101/081000.mp4", 400 * kMiB);
        make("10.0.0.1_CH_1/20240101/082000.mp4", 100 * kMiB);
        make("10.0.0.1_CH_1/20240101/083000.mp4", 100 * kMiB);
        make("10.0.0.1_CH_1/20240101/084000.mp4", 100 * kMiB);
        make("10.0.0.1_CH_1/20240101/085000.mp4", 100 * kMiB);
        const bool canLock = geteuid() != 0;   // root deletes from read-only folders too
        QFile::setPermissions(root + "ClientStorageRecords/10.0.0.2_CH_1/20240101",
                              QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        qint64 freed = 0;
        if (anotherClient) {
            OtherClientsLock lock(open);
            QVERIFY(lock.locked());
            QVERIFY(!OpenRecordings::hold(open));   // nor does a channel of this client write it
            freed = DiskCleanup::freeRoot(root);
        } else {
            QVERIFY(OpenRecordings::hold(open));
            freed = DiskCleanup::freeRoot(root);
            OpenRecordings::release(open);
        }
        QVERIFY(QFileInfo::exists(open));
        if (canLock) {
            // Neither the open nor the locked file counts: all four small ones go.
            QCOMPARE(freed, 400 * kMiB);
            QCOMPARE(remaining(), (QStringList{"10.0.0.1_CH_1/20240101/080000.mp4",
                                               "10.0.0.2_CH_1/20240101/081000.mp4"}));
        }
    }

    // A client killed before the first fragment of a file leaves a file without a
    // picture, which the start-up removes from the channel's newest day; one that holds
    // a fragment stays, and so does another client's file in its first second.
    void strandedFilesOfTheNewestDayGo_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<bool>("anotherClientWrites");
        QTest::addColumn<bool>("removed");
        QTest::newRow("killed before the first picture") << "before the first picture" << false << true;
        QTest::newRow("killed before the first fragment") << "before the first fragment" << false << true;
        QTest::newRow("a movie header alone") << "a movie header alone" << false << true;
        QTest::newRow("killed after the first fragment") << "after the first fragment" << false << false;
        QTest::newRow("cut inside its only fragment, after whole pictures")
            << "cut inside its only fragment" << false << false;
        QTest::newRow("cut inside its first picture") << "cut inside its first picture" << false << true;
        QTest::newRow("a media box that holds no bytes") << "an empty media box" << false << true;
        QTest::newRow("a fragment index and a media box that holds no bytes")
            << "a fragment index and an empty media box" << false << true;
        QTest::newRow("finished") << "finished" << false << false;
        QTest::newRow("finished, its media box sized in 64 bits")
            << "finished, its media box sized in 64 bits" << false << false;
        QTest::newRow("bytes in a media box no index points into") << "a media box no index points into" << false
                                                                     << true;
        QTest::newRow("a fragment index that cannot be followed")
            << "a fragment index that cannot be followed" << false << false;
        QTest::newRow("another client's, in its first second") << "before the first fragment" << true << false;
    }
    void strandedFilesOfTheNewestDayGo()
    {
        QFETCH(QString, stage);
        QFETCH(bool, anotherClientWrites);
        QFETCH(bool, removed);
        const QString day = root + "ClientStorageRecords/10.0.0.1_CH_1/20240102/";
        QVERIFY(QDir().mkpath(day));
        QVERIFY(QDir().mkpath(root + "ClientStorageRecords/10.0.0.1_CH_1/20240101"));
        QVERIFY(QFile::copy(this->stage("finished"), root + "ClientStorageRecords/10.0.0.1_CH_1/20240101/230000.mp4"));
        // An older day is not looked at: its last file was finished or cleaned up before.
        QVERIFY(QFile::copy(this->stage("before the first picture"),
                            root + "ClientStorageRecords/10.0.0.1_CH_1/20240101/235900.mp4"));
        QVERIFY(QFile::copy(this->stage("finished"), day + "080000.mp4"));
        QVERIFY(QFile::copy(this->stage(stage), day + "080100.mp4"));
        std::unique_ptr<OtherClientsLock> lock;
        if (anotherClientWrites) {
            lock = std::make_unique<OtherClientsLock>(day + "080100.mp4");
            QVERIFY(lock->locked());
        }
        QCOMPARE(DiskCleanup::removeStranded(root), removed ? 1 : 0);
        QStringList left{"10.0.0.1_CH_1/20240101/230000.mp4", "10.0.0.1_CH_1/20240101/235900.mp4",
                         "10.0.0.1_CH_1/20240102/080000.mp4"};
        if (!removed)
            left.append("10.0.0.1_CH_1/20240102/080100.mp4");
        QCOMPARE(remaining(), left);
    }

    // A day folder named by a clock that ran ahead and was put right since holds no file
    // being written now: the newest day is the one before it.
    void strandedFilesBehindADayNamedAhead()
    {
        const QString device = root + "ClientStorageRecords/10.0.0.1_CH_1/";
        QVERIFY(QDir().mkpath(device + "20240102"));
        QVERIFY(QDir().mkpath(device + "20240103"));
        QVERIFY(QFile::copy(stage("finished"), device + "20240102/080000.mp4"));
        QVERIFY(QFile::copy(stage("before the first picture"), device + "20240102/080100.mp4"));
        QVERIFY(QFile::copy(stage("finished"), device + "20240103/080000.mp4"));
        const QDateTime namedStart(QDate(2024, 1, 3), QTime(8, 0, 0));
        QVERIFY(age(device + "20240103/080000.mp4",
                    QDateTime::currentSecsSinceEpoch() - namedStart.addDays(-1).toSecsSinceEpoch()));
        QCOMPARE(DiskCleanup::removeStranded(root), 1);
        QCOMPARE(remaining(), (QStringList{"10.0.0.1_CH_1/20240102/080000.mp4", "10.0.0.1_CH_1/20240103/080000.mp4"}));
    }

    // Another client's clean-up on the same drive, as another user, keeps the file this
    // client writes, whatever the writer's umask and however long the writer has not
    // written: it asks the file's lock. A file whose lock it cannot ask (one it may not
    // open, or on a drive whose locks fail or grant everything) stays while it was
    // written to within the hour, and goes when it was left longer ago.
    void anotherClientsCleanUp_data()
    {
        QTest::addColumn<bool>("held");           // by a writer of another user
        QTest::addColumn<int>("writerUmask");
        QTest::addColumn<int>("mode");            // of a file nobody holds
        QTest::addColumn<int>("lastWrittenSecondsAgo");
        QTest::addColumn<int>("locks");           // LockAnswer, as the cleaner's drive answers
        QTest::addColumn<bool>("removed");
        QTest::newRow("held under umask 077") << true << 077 << 0 << 0 << int(LocksWork) << false;
        QTest::newRow("held under umask 077, nothing written for 2 h") << true << 077 << 0 << 7200 << int(LocksWork)
                                                                         << false;
        QTest::newRow("unreadable to the cleaner, written just now") << false << 022 << 0600 << 0 << int(LocksWork)
                                                                      << false;
        QTest::newRow("unreadable to the cleaner, left 2 h ago") << false << 022 << 0600 << 7200 << int(LocksWork)
                                                                  << true;
        QTest::newRow("held, the cleaner's locks fail") << true << 022 << 0 << 0 << int(ENOLCK) << false;
        QTest::newRow("held, the cleaner's locks are not supported") << true << 022 << 0 << 0 << int(EOPNOTSUPP)
                                                                      << false;
        QTest::newRow("held, the cleaner's locks grant everything") << true << 022 << 0 << 0
                                                                     << int(LocksGrantEverything) << false;
        QTest::newRow("left 2 h ago, the cleaner's locks fail") << false << 022 << 0644 << 7200 << int(ENOLCK)
                                                                 << true;
        QTest::newRow("left 2 h ago, the cleaner's locks grant everything")
            << false << 022 << 0644 << 7200 << int(LocksGrantEverything) << true;
        QTest::newRow("left just now, nobody holds it") << false << 022 << 0644 << 0 << int(LocksWork) << true;
    }
    void anotherClientsCleanUp()
    {
        QFETCH(bool, held);
        QFETCH(int, writerUmask);
        QFETCH(int, mode);
        QFETCH(int, lastWrittenSecondsAgo);
        QFETCH(int, locks);
        QFETCH(bool, removed);
        if (geteuid() != 0)
            QSKIP("needs root to act as two other users");
        if (!othersReachTemp)
            QSKIP("other local users cannot pass through the temporary folder");
        if (locks != LocksWork && !OtherClient::callsCanBeAnswered())
            QSKIP("this system cannot make a process's locks answer otherwise");
        // One shared recording folder both users may write to, below folders both may
        // pass through, whatever this process's umask made of them.
        const QString day = root + "ClientStorageRecords/10.0.0.1_CH_1/20240101/";
        QVERIFY(QDir().mkpath(day));
        for (const QString &folder : {root, root + "ClientStorageRecords", root + "ClientStorageRecords/10.0.0.1_CH_1"})
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        QCOMPARE(::chmod(QFile::encodeName(day).constData(), 0777), 0);
        const QString file = day + "080000.mp4";

        OtherClient writer;
        writer.uid = OtherClient::kWriter;
        writer.umask = writerUmask;
        std::unique_ptr<OtherClientHolding> holding;
        if (held) {
            holding = std::make_unique<OtherClientHolding>(writer, [&file] { return OpenRecordings::hold(file); });
            QVERIFY(holding->holds());
        } else {
            QVERIFY(!make("10.0.0.1_CH_1/20240101/080000.mp4", kMiB).isEmpty());
            QVERIFY(::chown(QFile::encodeName(file).constData(), OtherClient::kWriter, OtherClient::kWriter) == 0);
            QVERIFY(::chmod(QFile::encodeName(file).constData(), mode_t(mode)) == 0);
        }
        QVERIFY(age(file, lastWrittenSecondsAgo));

        OtherClient cleaner;
        cleaner.uid = OtherClient::kCleaner;
        if (locks != LocksWork)
            cleaner.answers.append(OtherClient::Answer{SYS_flock, locks});
        const QString rootPath = root;
        QCOMPARE(cleaner.run([&rootPath] {
            DiskCleanup::freeRoot(rootPath, LLONG_MAX);
            return 0;
        }),
                 0);
        QCOMPARE(QFileInfo::exists(file), !removed);
    }

    // The clean-up goes by when a file was recorded. After a clock that ran 3 h ahead was
    // put right, the files named under it were recorded before those the channel records
    // from then on, whose names are earlier. After a clock set back by 1 h, the files
    // that follow are named after the latest one's end, and their names keep the order.
    // Files are given as "name" (written to up to a minute after their named start) or
    // "name@seconds" (last written that long after their named start).
    void cleansUpInTheOrderRecorded_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QTime>("channelBeginsAt");   // a file, then the ones after; none: no file
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QStringList>("recorded");    // in the order recorded
        QTest::newRow("a clock 3 h ahead put right")
            << QStringList{"075000.mp4", "110000.mp4", "110500.mp4"} << QTime(8, 10)
            << QStringList{"081000.mp4", "082000.mp4"}
            << QStringList{"075000.mp4", "110000.mp4", "110500.mp4", "081000.mp4", "082000.mp4"};
        QTest::newRow("a clock set back 1 h")
            << QStringList{"084000.mp4", "085000.mp4"} << QTime()
            << QStringList{"090000.mp4@-3000", "091000.mp4@-3000"}
            << QStringList{"084000.mp4", "085000.mp4", "090000.mp4", "091000.mp4"};
        // Recorded under the right time until 09:30, when the clock went back to 06:30:
        // the files named from 06:30 on were recorded after those named before it,
        // whichever clock was the wrong one, and before those recorded since.
        QTest::newRow("a clock set back 3 h")
            << QStringList{"060000.mp4", "063000.mp4", "070000.mp4", "073000.mp4", "080000.mp4", "083000.mp4",
                           "090000.mp4"}
            << QTime(6, 30) << QStringList{"063000.1.mp4", "070000.1.mp4"}
            << QStringList{"060000.mp4", "063000.mp4", "070000.mp4", "073000.mp4", "080000.mp4", "083000.mp4",
                           "090000.mp4", "063000.1.mp4", "070000.1.mp4"};
        // The file written at 12:30, when the clock went back to 09:30, ended 5 s after:
        // its own last writes lie near 3 h before its name.
        QTest::newRow("a clock set back 3 h while a file was written")
            << QStringList{"090000.mp4", "093000.mp4", "100000.mp4", "110000.mp4", "120000.mp4",
                           "122000.mp4@-10195"}
            << QTime(9, 30, 5) << QStringList{"093005.mp4", "094005.mp4"}
            << QStringList{"090000.mp4", "093000.mp4", "100000.mp4", "110000.mp4", "120000.mp4", "122000.mp4",
                           "093005.mp4", "094005.mp4"};
        // The same with a pause before the file written at 12:30: the latest file the
        // clock went back past ended at 11:00, within 2 h of the clock's new time, and the
        // file that ended just now tells that the clock went back further.
        QTest::newRow("a clock set back 3 h while the first file after a pause was written")
            << QStringList{"090000.mp4", "100000.mp4", "110000.mp4", "120000.mp4@-8995"} << QTime(9, 30, 5)
            << QStringList{"093005.mp4", "094005.mp4"}
            << QStringList{"090000.mp4", "100000.mp4", "110000.mp4", "120000.mp4", "093005.mp4", "094005.mp4"};
    }
    void cleansUpInTheOrderRecorded()
    {
        QFETCH(QStringList, before);
        QFETCH(QTime, channelBeginsAt);
        QFETCH(QStringList, after);
        QFETCH(QStringList, recorded);
        const QString device = "10.0.0.1_CH_1/";
        const QDate date(2024, 1, 1);
        const auto makeAll = [&](const QStringList &files) {
            for (const QString &file : files) {
                const QString name = file.section('@', 0, 0);
                const qint64 written = file.contains('@') ? file.section('@', 1).toLongLong() : 60;
                const QString path = make(device + "20240101/" + name, 100 * kMiB);
                const QDateTime start = RecordingLayout::startTimeOf("20240101", name);
                if (path.isEmpty()
                    || !age(path, QDateTime::currentSecsSinceEpoch() - start.toSecsSinceEpoch() - written))
                    return false;
            }
            return true;
        };
        QVERIFY(makeAll(before));
        if (channelBeginsAt.isValid()) {
            const QDateTime now(date, channelBeginsAt);
            QCOMPARE(RecordingLayout::nextFileStart(TreeFolder::openRoot(root + "ClientStorageRecords/" + device), now), now);
        }
        QVERIFY(makeAll(after));
        for (int i = 0; i < recorded.size(); ++i) {
            QCOMPARE(DiskCleanup::freeRoot(root, 50 * kMiB), 100 * kMiB);
            QStringList left;
            for (const QString &name : recorded.mid(i + 1))
                left.append(device + "20240101/" + name);
            left.sort();
            QCOMPARE(remaining(), left);
        }
    }

    // A clock that ran ahead is put right: every file of the channel named from that
    // moment on is marked passed over, in whichever day folder it lies (the clock may
    // have run past midnight), and once: a file marked when the clock was put right
    // before keeps that mark, which tells when it was recorded. A client run as root
    // judges only its own files, and leaves another user's as they are: taken for its own,
    // such a file named ahead would move every name it gives. Files are given as
    // "day/name@modified".
    void passedOverFilesAreMarkedOnce_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("anotherUsers");
        QTest::addColumn<QStringList>("modified");   // afterwards, in the order of files
        QTest::newRow("named ahead past midnight")
            << QDateTime(QDate(2024, 1, 1), QTime(22, 30))
            << QStringList{"20240101/235000.mp4@2024-01-02T00:00:00", "20240102/004000.mp4@2024-01-02T00:50:00",
                           "20240102/005000.mp4@2024-01-02T01:00:00"}
            << false
            << QStringList{"2024-01-01T20:29:58", "2024-01-01T20:29:58", "2024-01-01T20:29:58"};
        // Marked when the clock was put right at 08:10, and named ahead again since.
        QTest::newRow("put right a second time")
            << QDateTime(QDate(2024, 1, 1), QTime(9, 30))
            << QStringList{"20240101/110000.mp4@2024-01-01T06:09:58", "20240101/130000.mp4@2024-01-01T13:10:00"}
            << false << QStringList{"2024-01-01T06:09:58", "2024-01-01T07:29:58"};
        QTest::newRow("another user's, left as they are by root")
            << QDateTime(QDate(2024, 1, 1), QTime(8, 10))
            << QStringList{"20240101/110000.mp4@2024-01-01T11:10:00", "20240101/110500.mp4@2024-01-01T11:15:00"}
            << true << QStringList{"2024-01-01T11:10:00", "2024-01-01T11:15:00"};
    }
    void passedOverFilesAreMarkedOnce()
    {
        QFETCH(QDateTime, now);
        QFETCH(QStringList, files);
        QFETCH(bool, anotherUsers);
        QFETCH(QStringList, modified);
        if (anotherUsers && geteuid() != 0)
            QSKIP("needs root to own files as another user");
        const QString device = "10.0.0.1_CH_1/";
        QStringList paths;
        for (const QString &file : files) {
            const QString path = make(device + file.section('@', 0, 0), kMiB);
            QVERIFY(!path.isEmpty());
            if (anotherUsers)
                QCOMPARE(::chown(QFile::encodeName(path).constData(), OtherUser::kUid, OtherUser::kUid), 0);
            const QDateTime mtime = QDateTime::fromString(file.section('@', 1), Qt::ISODate);
            struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(mtime.toSecsSinceEpoch()), 0}};
            QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
            paths.append(path);
        }
        QCOMPARE(RecordingLayout::nextFileStart(TreeFolder::openRoot(root + "ClientStorageRecords/" + device), now), now);
        for (int i = 0; i < paths.size(); ++i)
            QCOMPARE(QFileInfo(paths.at(i)).lastModified(), QDateTime::fromString(modified.at(i), Qt::ISODate));
    }

    // The channel's files are read and marked through the handle taken on its folder:
    // another user of a shared drive who renames the folder aside and puts a link to a
    // folder of the recording user's in its place meanwhile has nothing there touched,
    // though the files there carry the same names, and the channel's own files are
    // marked, wherever their folder went.
    void passedOverFilesAreMarkedThroughTheChannelsHandle()
    {
        const QDateTime now(QDate(2024, 1, 1), QTime(8, 10));
        const QString device = root + "ClientStorageRecords/10.0.0.1_CH_1";
        // The folder elsewhere lacks the channel's last file.
        const QStringList names{"20240101/110000.mp4", "20240101/110500.mp4", "20240101/111000.mp4"};
        const QStringList elsewhereNames = names.mid(0, 2);
        const QDateTime ended(QDate(2024, 1, 1), QTime(11, 20));
        QTemporaryDir outside;
        const auto endedAt = [&ended](const QString &path) {
            struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(ended.toSecsSinceEpoch()), 0}};
            return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
        };
        for (const QString &name : names) {
            const QString own = make("10.0.0.1_CH_1/" + name, kMiB);
            QVERIFY(!own.isEmpty() && endedAt(own));
        }
        for (const QString &name : elsewhereNames) {
            QVERIFY(QDir().mkpath(QFileInfo(outside.filePath(name)).path()));
            QFile elsewhere(outside.filePath(name));
            QVERIFY(elsewhere.open(QIODevice::WriteOnly));
            elsewhere.close();
            QVERIFY(endedAt(outside.filePath(name)));
        }
        const TreeFolder channel = TreeFolder::openRoot(device);
        QVERIFY(QFile::rename(device, device + ".moved"));
        QVERIFY(QFile::link(outside.path(), device));
        QCOMPARE(RecordingLayout::nextFileStart(channel, now), now);
        for (const QString &name : elsewhereNames)
            QCOMPARE(QFileInfo(outside.filePath(name)).lastModified(), ended);
        for (const QString &name : names) {
            QCOMPARE(QFileInfo(device + ".moved/" + name).lastModified(),
                     QDateTime::fromString("2024-01-01T06:09:58", Qt::ISODate));
        }
    }

    // Two users record one channel onto a shared root. The clock ran 3 h ahead while the
    // other user recorded (and, in one row, this user too) and was put right at 08:10;
    // this user records on. Files of the other user cannot be marked passed over (their
    // times are its own to set): names still follow the clock, a name the other user
    // took is numbered past, and no name carries that user's times ahead of the clock.
    void namesFollowTheClockPastAnotherUsersFiles_data()
    {
        QTest::addColumn<QStringList>("others");   // named ahead, each written for 10 min
        QTest::addColumn<QStringList>("own");      // the same, of this user
        QTest::newRow("another user's files from a clock 3 h ahead")
            << QStringList{"104000.mp4", "105000.mp4", "110000.mp4"} << QStringList{};
        QTest::newRow("both users' files from a clock 3 h ahead")
            << QStringList{"104000.mp4", "105000.mp4", "110000.mp4"} << QStringList{"103000.mp4", "103500.mp4"};
    }
    void namesFollowTheClockPastAnotherUsersFiles()
    {
        QFETCH(QStringList, others);
        QFETCH(QStringList, own);
        if (geteuid() != 0)
            QSKIP("needs root to act as two other users");
        if (!othersReachTemp)
            QSKIP("other local users cannot pass through the temporary folder");
        const QString device = root + "ClientStorageRecords/10.0.0.1_CH_1/";
        const QString day = device + "20240101/";
        QVERIFY(QDir().mkpath(day));
        QVERIFY(::chmod(QFile::encodeName(dir->path()).constData(), 0755) == 0);
        for (const QString &folder : {root + "ClientStorageRecords", device, day})
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
        const auto place = [&](const QStringList &names, uid_t owner) {
            for (const QString &name : names) {
                const QString path = make("10.0.0.1_CH_1/20240101/" + name, kMiB);
                const QDateTime start = RecordingLayout::startTimeOf("20240101", name);
                if (path.isEmpty() || ::chown(QFile::encodeName(path).constData(), owner, owner) != 0
                    || !age(path, QDateTime::currentSecsSinceEpoch() - start.toSecsSinceEpoch() - 600))
                    return false;
            }
            return true;
        };
        QVERIFY(place(others, OtherClient::kWriter));
        QVERIFY(place(own, OtherClient::kCleaner));

        // This user records 10-minute files from 08:10 to 11:10, each written to its end.
        QStringList expected;
        const QTime first(8, 10);
        for (QTime t = first; t <= QTime(11, 10); t = t.addSecs(600)) {
            const QString name = t.toString("hhmmss");
            expected.append(name + (others.contains(name + ".mp4") || own.contains(name + ".mp4") ? ".1.mp4" : ".mp4"));
        }
        int names[2];
        QVERIFY(::pipe(names) == 0);
        OtherClient self;
        self.uid = OtherClient::kCleaner;
        const QString devicePath = device;
        const int result = self.run([&] {
            ::close(names[0]);
            for (QTime t = first; t <= QTime(11, 10); t = t.addSecs(600)) {
                const QDateTime now(QDate(2024, 1, 1), t);
                qint64 firstNumber = 0;
                const QDateTime start = RecordingLayout::nextFileStart(TreeFolder::openRoot(devicePath), now, &firstNumber);
                const TreeFolder folder = TreeFolder::openRoot(devicePath + RecordingLayout::dayFolderName(start.date()));
                QString name;
                bool taken = false;
                const int fd = RecordingLayout::holdNewFile(folder, start.time(), firstNumber, &name, &taken);
                if (fd < 0)
                    return 1;
                const QByteArray line = QFile::encodeName(name) + '\n';
                struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(now.toSecsSinceEpoch() + 600), 0}};
                const bool written = ::futimens(fd, times) == 0;
                OpenRecordings::release(folder.pathOf(name));
                if (!written || ::write(names[1], line.constData(), line.size()) != line.size())
                    return 1;
            }
            return 0;
        });
        ::close(names[1]);
        QByteArray made;
        char buffer[4096];
        for (ssize_t n; (n = ::read(names[0], buffer, sizeof buffer)) > 0;)
            made.append(buffer, int(n));
        ::close(names[0]);
        QCOMPARE(result, 0);
        QCOMPARE(QString::fromUtf8(made).split('\n', Qt::SkipEmptyParts), expected);
    }

    // A file held is locked under the name that names it: another client's clean-up
    // that removes a new file before its lock is taken makes the holder make it anew,
    // never leaves it a lock on a file no name leads to.
    void holdLocksTheFileItsNameNames()
    {
        const QString day = root + "ClientStorageRecords/10.0.0.1_CH_1/20240101/";
        QVERIFY(QDir().mkpath(day));
        const QByteArray name = QFile::encodeName(day + "080000.mp4");
        std::atomic<bool> done{false};
        std::thread otherCleanUp([&] {
            while (!done.load()) {
                const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
                if (fd < 0)
                    continue;
                if (::flock(fd, LOCK_SH | LOCK_NB) == 0)
                    ::unlink(name.constData());
                ::close(fd);
            }
        });
        int held = 0, lost = 0;
        for (int round = 0; round < 3000; ++round) {
            const QString path = QFile::decodeName(name);
            if (!OpenRecordings::hold(path))
                continue;
            ++held;
            const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::flock(fd, LOCK_SH | LOCK_NB) == 0)
                ++lost;
            if (fd >= 0)
                ::close(fd);
            OpenRecordings::release(path);
        }
        done.store(true);
        otherCleanUp.join();
        QVERIFY(held > 0);
        QCOMPARE(lost, 0);
    }

    // A recording is always a file made new under its name, through its folder's
    // handle: whatever stands under the name already (a file another writer began, a
    // link, a folder, a name this client holds) is left as it is, and the name is told
    // as taken, not as a fault of the drive.
    void aNewRecordingIsMadeNewOnly_data()
    {
        QTest::addColumn<QString>("there");
        QTest::newRow("nothing") << "nothing";
        QTest::newRow("another writer's file") << "file";
        QTest::newRow("a link to a file") << "link";
        QTest::newRow("a folder") << "folder";
        QTest::newRow("a name this client holds") << "held";
    }
    void aNewRecordingIsMadeNewOnly()
    {
        QFETCH(QString, there);
        const QString day = root + "ClientStorageRecords/10.0.0.1_CH_1/20240101";
        QVERIFY(QDir().mkpath(day));
        QTemporaryDir outside;
        const QString name = "080000.mp4";
        const QString path = day + "/" + name;
        // What another writer keeps: the file under the name, or the one a link leads to.
        const QString kept = there == "link" ? outside.filePath("own.bin") : path;
        if (there == "file" || there == "link") {
            QFile f(kept);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write("kept"), qint64(4));
        }
        if (there == "link")
            QVERIFY(QFile::link(kept, path));
        else if (there == "folder")
            QVERIFY(QDir().mkpath(path));
        else if (there == "held")
            QVERIFY(OpenRecordings::hold(path));
        const auto releaseHeld = qScopeGuard([&] {
            if (there == "held")
                OpenRecordings::release(path);
        });
        const TreeFolder folder = TreeFolder::openRoot(day);
        QVERIFY(folder.isValid());
        bool taken = there == "nothing";
        const int fd = OpenRecordings::hold(folder, name, &taken);
        if (fd >= 0)
            OpenRecordings::release(path);
        QCOMPARE(fd >= 0, there == "nothing");
        QCOMPARE(taken, there != "nothing");
        if (there == "file" || there == "link") {
            QCOMPARE(QFileInfo(path).isSymLink(), there == "link");
            QFile f(kept);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("kept"));
        }
        QCOMPARE(QFileInfo(path).isDir(), there == "folder");
    }

    // Another user who may write a channel's day folder (a member of a shared root's
    // group, or anyone on a root open to all) puts entries under names of the coming
    // seconds before the channel begins its file: the file gets a recording's name all
    // the same, which the clean-up takes in turn; what the other user put there stays
    // unless it is a recording's name itself. Where this user's own file of that second
    // leaves no number after it (another user renamed one there), the file begins at the
    // next key frame, a second later, as when another writer took every name tried.
    // Entries are "kind:name", a "*" in the name standing for each of the first ten
    // seconds; kinds: a dangling link, this user's empty file, another user's. A file
    // named "drawn" is one the writer named by a number it drew: of the first second,
    // and none of what was in the way.
    void theNextNameIsOneTheCleanUpTakes_data()
    {
        QTest::addColumn<QStringList>("inTheWay");
        QTest::addColumn<QString>("named");
        QTest::addColumn<int>("pictures");   // of the 75 sent, a key frame a second
        QTest::newRow("a dangling link of the highest number")
            << QStringList{"link:*.999999999.mp4"} << "080000.mp4" << 75;
        QTest::newRow("dangling links of the first names and of the highest")
            << QStringList{"link:*.mp4", "link:*.1.mp4", "link:*.2.mp4", "link:*.999999999.mp4"} << "080000.4.mp4"
            << 75;
        QTest::newRow("another user's file of the highest number, in the first second")
            << QStringList{"other:080000.999999999.mp4"} << "080000.mp4" << 75;
        QTest::newRow("this user's file of the highest number, in the first second")
            << QStringList{"own:080000.999999999.mp4"} << "080002.mp4" << 25;
        // The names an earlier writer tried for a second before it gave the second up.
        QStringList everyName;
        for (qint64 n : NamesInTheWay::triedInTurn())
            everyName.append("link:" + RecordingName::make(QTime(8, 0), n).replace("080000", "*"));
        QTest::newRow("dangling links under every name tried in turn") << everyName << "drawn" << 75;
    }
    void theNextNameIsOneTheCleanUpTakes()
    {
        QFETCH(QStringList, inTheWay);
        QFETCH(QString, named);
        QFETCH(int, pictures);
        if (inTheWay.join(' ').contains("other:") && ::geteuid() != 0)
            QSKIP("needs root, to own a file as another user");
        ChannelFeed feed;
        QVERIFY2(feed.valid(), "ffmpeg made no test clip");
        TempProgramDir program;   // the database keeps what drives were chosen
        ClientDb::open();
        const auto closeDb = qScopeGuard([] { ClientDb::close(); });
        RecordingDrives::choose({root});
        ScopedFakeClock clock(QDateTime(QDate(2024, 3, 4), QTime(8, 0, 0)));
        RecTest::Sources sources;
        RecTest::addDevice("NVR1", "192.168.1.20", 2);
        const QString day = root + "ClientStorageRecords/192.168.1.20_CH_2/20240304/";
        QVERIFY(QDir().mkpath(day));
        QStringList placed;
        for (const QString &entry : inTheWay) {
            const QString kind = entry.section(':', 0, 0);
            for (int second = 0; second < (entry.contains('*') ? 10 : 1); ++second) {
                const QString name = entry.section(':', 1).replace('*', QTime(8, 0, second).toString("hhmmss"));
                if (kind == "link") {
                    QVERIFY(QFile::link(root + "nowhere", day + name));
                } else {
                    QFile file(day + name);
                    QVERIFY(file.open(QIODevice::WriteOnly));
                    if (kind == "other")
                        QCOMPARE(::fchown(file.handle(), OtherUser::kUid, OtherUser::kUid), 0);
                }
                placed.append(name);
            }
        }

        StorageCh ch("NVR1", 2);
        StrategyInfo info;
        info.fileDuration = 600;
        ch.setStrategyInfo(info);
        ch.setRootPath(root);
        ch.setFramesPerWake(1);   // stepped frame by frame
        QVERIFY(ch.start());
        auto stop = qScopeGuard([&ch] { ch.stop(); });
        for (int i = 0; i < 75; ++i) {
            const qint64 before = ch.handledFrames();
            QVERIFY(RecTest::deliver("NVR1", 2, feed.video(i % 25 == 0)));
            QVERIFY(QTest::qWaitFor([&] { return ch.handledFrames() > before; }, 10000));
            clock->advance(40);
        }
        ch.stop();
        QStringList made = QDir(day).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &name : qAsConst(placed))
            made.removeOne(name);
        if (named == "drawn" && made.size() == 1) {
            RecordingName::Parts parts;
            QVERIFY2(RecordingName::read("20240304", made.first(), &parts), qPrintable(made.first()));
            QCOMPARE(parts.start, QDateTime(QDate(2024, 3, 4), QTime(8, 0)));
            QVERIFY2(parts.number > 4 && parts.number <= RecordingName::kLastNumber, qPrintable(made.first()));
            named = made.first();
        }
        QCOMPARE(made, QStringList{named});
        QString error;
        QCOMPARE(calvanetest::videoKeyFlags(day + named, &error).size(), pictures);

        QVERIFY(DiskCleanup::freeRoot(root, LLONG_MAX) > 0);
        QVERIFY(!QFileInfo::exists(day + named));
        for (const QString &name : qAsConst(placed)) {
            if (inTheWay.join(' ').contains("link:"))
                QVERIFY2(QFileInfo(day + name).isSymLink(), qPrintable(name));
        }
    }

    // Another user puts a link under every name the writer tries in turn for a second
    // (and under the next few after each file it made): the files of that second are
    // still made, under numbers drawn above this user's files of the second, and keep
    // the order they were begun in, which the clean-up goes by.
    void filesPastNamesInTheWayKeepTheOrderBegun()
    {
        const QString device = root + "ClientStorageRecords/10.0.0.1_CH_1/";
        const QString day = device + "20240101";
        QVERIFY(QDir().mkpath(day));
        const QTime second(8, 30);
        QVERIFY(NamesInTheWay::putLinks(day, second, 1, NamesInTheWay::triedInTurn()));
        const QDateTime now(QDate(2024, 1, 1), second);
        QStringList made;
        qint64 lastNumber = -1;
        for (int i = 0; i < 5; ++i) {
            qint64 firstNumber = -1;
            const QDateTime start = RecordingLayout::nextFileStart(TreeFolder::openRoot(device), now, &firstNumber);
            QCOMPARE(start, now);
            QCOMPARE(firstNumber, i == 0 ? 0 : lastNumber + 1);
            // The names after this user's last file are in the way too.
            if (i > 0)
                QVERIFY(NamesInTheWay::putLinks(day, second, 1, {firstNumber, firstNumber + 1, firstNumber + 2,
                                                                 firstNumber + 4}));
            const TreeFolder folder = TreeFolder::openRoot(day);
            QString name;
            bool taken = true;
            const int fd = RecordingLayout::holdNewFile(folder, second, firstNumber, &name, &taken);
            QVERIFY2(fd >= 0, qPrintable(QString::number(i)));
            QVERIFY(!taken);
            OpenRecordings::release(folder.pathOf(name));
            RecordingName::Parts parts;
            QVERIFY(RecordingName::read("20240101", name, &parts));
            QCOMPARE(parts.start.time(), second);
            QVERIFY2(parts.number > lastNumber + 4, qPrintable(name));
            lastNumber = parts.number;
            made.append(name);
        }
        // Oldest first, one file a pass.
        for (const QString &name : qAsConst(made))
            QVERIFY(QFile(day + "/" + name).resize(100 * kMiB));
        for (int i = 0; i < made.size(); ++i) {
            QCOMPARE(DiskCleanup::freeRoot(root, 50 * kMiB), 100 * kMiB);
            QVERIFY2(!QFileInfo::exists(day + "/" + made.at(i)), qPrintable(made.at(i)));
            for (const QString &later : made.mid(i + 1))
                QVERIFY2(QFileInfo::exists(day + "/" + later), qPrintable(later));
        }
    }

    // Another user fills a channel's day folder with entries (20,000 files of other
    // names, links under the first names of the coming second and the highest): the
    // name of a new file is found by trying names inside the folder's handle, never by
    // reading the folder, whatever it holds, and it is one the clean-up takes.
    void aFreeNameIsFoundWithoutReadingTheFolder()
    {
        const QString day = root + "ClientStorageRecords/10.0.0.1_CH_1/20240101/";
        QVERIFY(QDir().mkpath(day));
        const TreeFolder folder = TreeFolder::openRoot(day);
        QVERIFY(folder.isValid());
        for (int i = 0; i < 20000; ++i) {
            const QByteArray name = QByteArray::number(i).rightJustified(6, '0') + ".bin";
            const int fd = ::openat(folder.fd(), name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
        for (const char *name : {"083000.mp4", "083000.1.mp4", "083000.999999999.mp4"})
            QCOMPARE(::symlinkat("/nowhere", folder.fd(), name), 0);
        FolderReads reads(day);
        QVERIFY(reads.ok());
        QString name;
        bool taken = true;
        const int fd = RecordingLayout::holdNewFile(folder, QTime(8, 30), 0, &name, &taken);
        QVERIFY(fd >= 0);
        QVERIFY(!taken);
        OpenRecordings::release(folder.pathOf(name));
        QCOMPARE(reads.taken(), 0);
        QCOMPARE(name, QStringLiteral("083000.2.mp4"));
        DiskCleanup::freeRoot(root, LLONG_MAX);
        QVERIFY(!QFileInfo::exists(day + name));
        QCOMPARE(QDir(day).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size(), 20003);
    }

    void emptyDayFoldersGoInTheNextPass()
    {
        make("10.0.0.1_CH_1/20240101/080000.mp4", 600 * kMiB);
        make("10.0.0.1_CH_1/20240102/080000.mp4", 1 * kMiB);
        QDir().mkpath(root + "ClientStorageRecords/10.0.0.1_CH_1/20240103");
        QCOMPARE(DiskCleanup::freeRoot(root), 600 * kMiB);
        const QString dev = root + "ClientStorageRecords/10.0.0.1_CH_1/";
        QVERIFY(!QFileInfo::exists(dev + "20240103"));   // empty before the pass
        QVERIFY(QFileInfo::exists(dev + "20240101"));    // emptied by it: stays for now
        QVERIFY(QFileInfo::exists(dev + "20240102/080000.mp4"));
        DiskCleanup::freeRoot(root, 0);
        QVERIFY(!QFileInfo::exists(dev + "20240101"));
    }

    // On the day the clock falls back, files begun in the repeated hour's second pass are
    // taken after those of its first, oldest first as they were recorded, in the zone's
    // own day folder. Files are given in the order recorded.
    void cleansUpAcrossARepeatedHourInTheOrderRecorded_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDate>("day");
        QTest::addColumn<QStringList>("recorded");
        QTest::newRow("Berlin, 2024-10-27")
            << QByteArray("Europe/Berlin") << QDate(2024, 10, 27)
            << QStringList{"013000.mp4", "020000.mp4", "025900.mp4", "020000+0100.mp4", "020000+0100.1.mp4",
                           "020100+0100.mp4", "030000.mp4"};
        QTest::newRow("Santiago, 2024-04-06")
            << QByteArray("America/Santiago") << QDate(2024, 4, 6)
            << QStringList{"223000.mp4", "230000.mp4", "235900.mp4", "230000-0400.mp4", "233000-0400.mp4"};
    }
    void cleansUpAcrossARepeatedHourInTheOrderRecorded()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDate, day);
        QFETCH(QStringList, recorded);
        const ScopedZone inZone(zone);
        const QString dayText = day.toString("yyyyMMdd");
        const QString device = "10.0.0.1_CH_1/" + dayText + "/";
        qint64 before = 0;
        for (const QString &name : recorded) {
            const QDateTime start = RecordingLayout::startTimeOf(dayText, name);
            QVERIFY2(start.isValid(), qPrintable(name));
            QVERIFY2(start.toSecsSinceEpoch() >= before, qPrintable(name));   // read in the order recorded
            before = start.toSecsSinceEpoch();
            const QString path = make(device + name, 100 * kMiB);
            QVERIFY(!path.isEmpty());
            QVERIFY(age(path, QDateTime::currentSecsSinceEpoch() - start.toSecsSinceEpoch() - 60));
        }
        for (int i = 0; i < recorded.size(); ++i) {
            QCOMPARE(DiskCleanup::freeRoot(root, 50 * kMiB), 100 * kMiB);
            QStringList left;
            for (const QString &name : recorded.mid(i + 1))
                left.append(device + name);
            left.sort();
            QCOMPARE(remaining(), left);
        }
    }

    // A writer makes its new file's day folder, then the file in it; the clean-up never
    // takes such a folder while it is empty. An empty day folder goes once it is dated
    // before yesterday by the clean-up's clock; a folder of another name goes as before.
    void emptyDayFoldersAWriterMayBeginInStay_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("removed");
        // The clock says 2024-03-04 08:00.
        QTest::newRow("today's") << "20240304" << false;
        QTest::newRow("tomorrow's (a clock set back)") << "20240305" << false;
        QTest::newRow("yesterday's (a writer's midnight a moment behind)") << "20240303" << false;
        QTest::newRow("the day before yesterday's") << "20240302" << true;
        QTest::newRow("no day's name") << "notes" << true;
    }
    void emptyDayFoldersAWriterMayBeginInStay()
    {
        QFETCH(QString, folder);
        QFETCH(bool, removed);
        ScopedFakeClock clock(QDateTime(QDate(2024, 3, 4), QTime(8, 0, 0)));
        const QString dev = root + "ClientStorageRecords/10.0.0.1_CH_1/";
        make("10.0.0.1_CH_1/20240101/080000.mp4", kMiB);
        QVERIFY(QDir().mkpath(dev + folder));
        QCOMPARE(DiskCleanup::freeRoot(root, 0), kMiB);
        QCOMPARE(QFileInfo::exists(dev + folder), !removed);
        DiskCleanup::freeRoot(root, 0);
        QCOMPARE(QFileInfo::exists(dev + folder), !removed);
        QVERIFY(!QFileInfo::exists(dev + "20240101"));   // emptied by the first pass
    }

    // The clean-up running all the while a writer makes new day folders of today and
    // begins a file in each, a moment after: every file is made.
    void theCleanUpRacingNewDayFoldersTakesNone()
    {
        const QString records = RecordingLayout::recordsFolderName();
        std::atomic<bool> done{false};
        std::atomic<int> passes{0};
        std::thread cleaner([&] {
            while (!done.load()) {
                DiskCleanup::freeRoot(root, 0);
                ++passes;
            }
        });
        const auto stopCleaner = qScopeGuard([&] {
            done = true;
            cleaner.join();
        });
        int lost = 0;
        const int kFolders = 200;
        for (int i = 0; i < kFolders; ++i) {
            const QDateTime now = orvex::Clock::instance().now();
            const QString day = RecordingLayout::dayFolderName(now.date());
            const TreeFolder device = TreeFolder::openRoot(root).makeChild(records, 0755, getegid()).makeChild(
                "10.0.0.1_CH_1", 0755, getegid());
            const TreeFolder folder = device.makeChild(day, 0755, getegid());
            QVERIFY(folder.isValid());
            // The cleaner has a pass or two to find the folder empty.
            const int seen = passes.load();
            QTest::qWaitFor([&] { return passes.load() >= seen + 2; }, 1000);
            QString name;
            bool taken = false;
            const int fd = RecordingLayout::holdNewFile(folder, now, 0, &name, &taken);
            if (fd < 0) {
                ++lost;
                continue;
            }
            // Removed while held (the clean-up may take it once let go); the descriptor
            // is the hold's, let go with it.
            QVERIFY(folder.removeFile(name));
            OpenRecordings::release(folder.pathOf(name));
            QVERIFY(device.removeFolder(day));
        }
        QCOMPARE(lost, 0);
    }

    // Another user fills the channel's day folder, and a day folder dated far ahead, with
    // links under recordings' names. The writer's first file on the drive, a rotation
    // while nobody changed the folders since, and one after another entry came: it never
    // looks at another's entry nor into the folder ahead, reads a bounded part of its day
    // folder for its first file and nothing for the next, whatever came meanwhile: a new
    // file costs what it costs without them, or a bound, and is named after its own files.
    void othersEntriesCostTheWriterNothing()
    {
        QDateTime now(QDate(2024, 3, 4), QTime(8, 0, 0));
        const QString records = root + "ClientStorageRecords/";
        const QString clean = "10.0.0.1_CH_1", filled = "10.0.0.1_CH_2";
        const auto fill = [&](const QString &folder, int count) {
            QVERIFY(QDir().mkpath(folder));
            const TreeFolder handle = TreeFolder::openRoot(folder);
            QVERIFY(handle.isValid());
            for (int i = 0; i < count; ++i) {
                const QString name = RecordingName::make(QTime(8, 10).addSecs(i % 7200), i / 7200);
                QCOMPARE(::symlinkat("/nowhere", handle.fd(), QFile::encodeName(name).constData()), 0);
            }
        };
        fill(records + filled + "/20240304", 200000);
        fill(records + filled + "/20991231", 200000);
        // The channel's own file of this very second on either drive.
        for (const QString &device : {clean, filled})
            QVERIFY(!make(device + "/20240304/080000.mp4", kMiB).isEmpty());
        struct Cost
        {
            QString name;
            TreeFolder::Looks looks;
        };
        QHash<QString, RecordingLayout::LatestFile> latest;
        // The writer's next file on device, begun now, as the writer makes it and notes it.
        const auto nextFile = [&](const QString &device, bool carried) {
            const TreeFolder channel = TreeFolder::openRoot(records + device);
            Cost cost;
            qint64 firstNumber = -1;
            const TreeFolder::Looks before = TreeFolder::looksOnThisThread();
            const QDateTime start = RecordingLayout::nextFileStart(channel, now, &firstNumber,
                                                                   carried ? &latest[device] : nullptr);
            const TreeFolder::Looks after = TreeFolder::looksOnThisThread();
            cost.looks.entriesRead = after.entriesRead - before.entriesRead;
            cost.looks.entriesLookedUp = after.entriesLookedUp - before.entriesLookedUp;
            const TreeFolder day = channel.openChild(RecordingLayout::dayFolderName(start.date()));
            bool taken = false;
            const int fd = RecordingLayout::holdNewFile(day, start, firstNumber, &cost.name, &taken);
            if (fd < 0)
                return cost;
            RecordingLayout::LatestFile &file = latest[device];
            file.day = RecordingLayout::dayFolderName(start.date());
            file.name = cost.name;
            file.start = start;
            file.number = firstNumber;
            ::fstat(fd, &file.identity);
            OpenRecordings::release(day.pathOf(cost.name));
            return cost;
        };
        const auto compare = [](const Cost &withOthers, const Cost &without, bool bounded) {
            // No look at another's entry: at most those at its own files.
            if (withOthers.looks.entriesLookedUp > without.looks.entriesLookedUp)
                return QStringLiteral("looked up %1").arg(withOthers.looks.entriesLookedUp);
            if (bounded ? withOthers.looks.entriesRead > 2 * 16384
                        : withOthers.looks.entriesRead != without.looks.entriesRead)
                return QStringLiteral("read %1").arg(withOthers.looks.entriesRead);
            return QString();
        };
        // Its first file: after its own file of that second (found, or passed by its name).
        const Cost firstClean = nextFile(clean, false), first = nextFile(filled, false);
        QCOMPARE(firstClean.name, QStringLiteral("080000.1.mp4"));
        QCOMPARE(first.name, QStringLiteral("080000.1.mp4"));
        QVERIFY2(compare(first, firstClean, true).isEmpty(), qPrintable(compare(first, firstClean, true)));
        // A rotation 2 s on, nobody having changed the folders.
        now = now.addSecs(2);
        const Cost rotationClean = nextFile(clean, true), rotation = nextFile(filled, true);
        QCOMPARE(rotation.name, QStringLiteral("080002.mp4"));
        QVERIFY2(compare(rotation, rotationClean, false).isEmpty(), qPrintable(compare(rotation, rotationClean, false)));
        QCOMPARE(rotation.looks.entriesRead, 0);
        // Another entry came since.
        QTest::qWait(20);
        for (const QString &device : {clean, filled}) {
            const TreeFolder day = TreeFolder::openRoot(records + device + "/20240304");
            QCOMPARE(::symlinkat("/nowhere", day.fd(), "090000.9999.mp4"), 0);
        }
        now = now.addSecs(2);
        const Cost afterClean = nextFile(clean, true), after = nextFile(filled, true);
        QCOMPARE(after.name, QStringLiteral("080004.mp4"));
        QVERIFY2(compare(after, afterClean, false).isEmpty(), qPrintable(compare(after, afterClean, false)));
        QCOMPARE(after.looks.entriesRead, 0);
    }

    void nothingToDoWithoutTheTree()
    {
        QCOMPARE(DiskCleanup::freeRoot(root), 0);
        QCOMPARE(DiskCleanup::freeRoot(root + "missing/"), 0);
    }
};

QTEST_GUILESS_MAIN(TestDiskCleanup)
#include "tst_diskcleanup.moc"
