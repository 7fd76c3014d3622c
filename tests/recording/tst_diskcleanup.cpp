#include "Calvane.h"
#include "ChannelFeed.h"
#include "DiskCleanup.h"
#include "OpenRecordings.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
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

} // namespace

// Freeing a drive root on a temporary folder of sparse files.
class TestDiskCleanup : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    QString root;
    // A recording as a writer killed at some moment leaves it, by that moment.
    QTemporaryDir stages;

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
        // it lies on the disk before its first picture, after its first picture (the
        // movie header alone), after its first fragment, and when it was finished.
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
        QCOMPARE(calvanetest::topLevelBoxes(calvanetest::fileContent(stage("before the first fragment"))),
                 (QStringList{"ftyp", "moov"}));
        QCOMPARE(calvanetest::topLevelBoxes(calvanetest::fileContent(stage("after the first fragment"))),
                 (QStringList{"ftyp", "moov", "moof", "mdat"}));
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
        QTest::newRow("killed after the first fragment") << "after the first fragment" << false << false;
        QTest::newRow("finished") << "finished" << false << false;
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
        QVERIFY(QFile::copy(this->stage("finished"), day + "080000.mp4"));
        QVERIFY(QFile::copy(this->stage(stage), day + "080100.mp4"));
        std::unique_ptr<OtherClientsLock> lock;
        if (anotherClientWrites) {
            lock = std::make_unique<OtherClientsLock>(day + "080100.mp4");
            QVERIFY(lock->locked());
        }
        QCOMPARE(DiskCleanup::removeStranded(root), removed ? 1 : 0);
        QStringList left{"10.0.0.1_CH_1/20240101/230000.mp4", "10.0.0.1_CH_1/20240102/080000.mp4"};
        if (!removed)
            left.append("10.0.0.1_CH_1/20240102/080100.mp4");
        QCOMPARE(remaining(), left);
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

    void nothingToDoWithoutTheTree()
    {
        QCOMPARE(DiskCleanup::freeRoot(root), 0);
        QCOMPARE(DiskCleanup::freeRoot(root + "missing/"), 0);
    }
};

QTEST_GUILESS_MAIN(TestDiskCleanup)
#include "tst_diskcleanup.moc"
