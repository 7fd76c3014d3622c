#include "LoopDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

// A test that freezes a drive leaves the machine as it found it however it ends: killed
// by SIGKILL with every process whose parent it is (CTest's limit) while a thread of its
// own waits on the frozen drive, or hung
// with the drive frozen. The test it stands for is a child process that freezes a
// filesystem and hangs; the bounds below are long against every step a busy machine
// takes and short against the freeze's own bound, so that only the test's death thaws.
class TestFsFreeze : public QObject
{
    Q_OBJECT

    // Where the kernel is asked for nothing: the filesystem at path thawed, whoever froze
    // it, for a test that failed to see it thawed.
    static void thawAt(const QString &path)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::ioctl(fd, FITHAW, 0);
            ::close(fd);
        }
    }
    // Whether a file can be made on the filesystem at path within ms: made by a process
    // of its own, which a frozen filesystem holds instead of the test; thawed when not.
    static bool writableWithin(const QString &path, int ms)
    {
        QProcess touch;
        touch.start("touch", {path + "/written"});
        const bool written = touch.waitForFinished(ms) && touch.exitStatus() == QProcess::NormalExit
                             && touch.exitCode() == 0;
        if (!written) {
            thawAt(path);
            touch.waitForFinished(60000);
        }
        return written;
    }
    static bool isMountPoint(const QString &path)
    {
        QFile info("/proc/self/mountinfo");
        if (!info.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray &line : info.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() > 4 && QFile::decodeName(fields.at(4)) == path)
                return true;
        }
        return false;
    }
    static bool loopAttached(const QString &device)
    {
        return QFile::exists("/sys/block/" + QFileInfo(device).fileName() + "/loop/backing_file");
    }
    // Whether a thread of process pid sleeps in the kernel beyond the reach of signals.
    static bool holdsAThreadOf(pid_t pid)
    {
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
        for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(tasks.filePath(task + "/stat"));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = stat.readAll();
            const int nameEnds = text.lastIndexOf(')');
            if (nameEnds > 0 && text.size() > nameEnds + 2 && text.at(nameEnds + 2) == 'D')
                return true;
        }
        return false;
    }
    // Kills a process and every process whose parent it is, as CTest ends a test at its
    // limit.
    static void killWithChildren(pid_t pid)
    {
        ::kill(pid, SIGSTOP);
        const QDir proc("/proc");
        for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat("/proc/" + entry + "/stat");
            if (entry.toInt() <= 0 || !stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = stat.readAll();
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1 && fields.at(1).toInt() == pid)
                killWithChildren(pid_t(entry.toInt()));
        }
        ::kill(pid, SIGKILL);
    }
    // Reads the child's lines until one of the words comes; the line, or empty.
    static QByteArray waitForLine(QProcess &child, const QList<QByteArray> &words, int ms)
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < ms) {
            while (child.canReadLine()) {
                const QByteArray line = child.readLine().trimmed();
                for (const QByteArray &word : words) {
                    if (line.startsWith(word))
                        return line;
                }
            }
            if (child.state() == QProcess::NotRunning)
                return QByteArray();
            child.waitForReadyRead(200);
        }
        return QByteArray();
    }

private slots:
    void endsThawed_data()
    {
        QTest::addColumn<bool>("ownsDisk");
        QTest::addColumn<bool>("held");
        QTest::addColumn<bool>("killed");
        QTest::addColumn<int>("boundMs");
        // A bound of ten minutes, far beyond the waits: only the test's death thaws.
        QTest::newRow("killed while a thread waits on the drive") << false << true << true << 600000;
        QTest::newRow("killed with no thread held") << false << false << true << 600000;
        QTest::newRow("killed with its own disk, a thread held") << true << true << true << 600000;
        QTest::newRow("hung past the bound") << false << true << false << 2000;
    }
    // The filesystem is writable again and the killed test ends; a disk the test made
    // itself is no longer mounted and its loop device let go.
    void endsThawed()
    {
        QFETCH(bool, ownsDisk);
        QFETCH(bool, held);
        QFETCH(bool, killed);
        QFETCH(int, boundMs);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString mountPoint = dir.filePath("disk");
        const QString memoryPath = dir.filePath("memory");
        QVERIFY(QDir().mkpath(mountPoint) && QDir().mkpath(memoryPath));
        const QString canonicalMount = QFileInfo(mountPoint).canonicalFilePath();
        const QString canonicalMemory = QFileInfo(memoryPath).canonicalFilePath();

        std::unique_ptr<LoopDisk> disk;
        if (!ownsDisk) {
            disk = std::make_unique<LoopDisk>(dir.filePath("disk.img"), 16 << 20);
            QString whyNot;
            if (disk->attachAndMount(mountPoint, &whyNot).isEmpty())
                QSKIP(qPrintable(whyNot));
        }

        QProcess child;
        QString device;
        // What the watcher should have done, done by the test where it was not, so that
        // a failing test leaves nothing frozen, held or mounted.
        auto leaveNothing = qScopeGuard([&] {
            thawAt(mountPoint);
            child.kill();
            child.waitForFinished(60000);
            if (ownsDisk) {
                ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
                ::umount2(QFile::encodeName(memoryPath).constData(), MNT_DETACH);
                if (!device.isEmpty() && loopAttached(device))
                    LoopDisk::run("losetup", {"-d", device});
            }
        });

        QStringList args {mountPoint, QString::number(boundMs), held ? "1" : "0"};
        if (ownsDisk)
            args << dir.filePath("own.img") << memoryPath;
        child.start(QStringLiteral(FSFREEZE_CHILD), args);
        QVERIFY(child.waitForStarted(60000));
        if (ownsDisk) {
            const QByteArray line = waitForLine(child, {"DEVICE", "REFUSED"}, 60000);
            if (line.startsWith("REFUSED"))
                QSKIP(line.constData());
            QVERIFY2(line.startsWith("DEVICE "), "the child made no disk");
            device = QString::fromLocal8Bit(line.mid(7));
        }
        const QByteArray frozen = waitForLine(child, {"FROZEN", "REFUSED"}, 60000);
        if (frozen.startsWith("REFUSED"))
            QSKIP("freezing a filesystem was refused (FIFREEZE)");
        QCOMPARE(frozen, QByteArray("FROZEN"));
        if (held) {
            QCOMPARE(waitForLine(child, {"HELD", "NOT HELD"}, 60000), QByteArray("HELD"));
            // Held until the test dies or the bound passes, not let go before.
            QTest::qWait(500);
            QVERIFY2(boundMs < 60000 || holdsAThreadOf(pid_t(child.processId())), "the drive was thawed too early");
        }

        if (killed) {
            killWithChildren(pid_t(child.processId()));
            QVERIFY2(child.waitForFinished(60000), "the killed test never ended: the frozen drive held its thread");
        }
        if (!ownsDisk)
            QVERIFY2(writableWithin(mountPoint, 60000), "the filesystem stayed frozen");
        if (!killed) {
            QVERIFY2(child.state() == QProcess::Running, "the hung test ended by itself");
            child.kill();
            QVERIFY2(child.waitForFinished(60000), "the killed test never ended");
        }
        if (ownsDisk) {
            QTRY_VERIFY2_WITH_TIMEOUT(!isMountPoint(canonicalMount), "the killed test's disk stayed mounted", 60000);
            QTRY_VERIFY2_WITH_TIMEOUT(!isMountPoint(canonicalMemory), "the killed test's memory filesystem stayed mounted",
                                      60000);
            QTRY_VERIFY2_WITH_TIMEOUT(!loopAttached(device), "the killed test's loop device stayed attached", 60000);
        }
        disk.reset();
        QVERIFY(!isMountPoint(canonicalMount));
    }
};

QTEST_GUILESS_MAIN(TestFsFreeze)
#include "tst_fsfreeze.moc"
