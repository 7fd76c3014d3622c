#include "LoopDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

// A test that freezes a drive leaves the machine as it found it however and whenever it
// ends: killed by SIGKILL with every process whose parent it is (CTest's limit),
// interrupted, terminated, aborted or exiting, at any of its steps, a thread of its own
// waiting on the frozen drive or not, or hung with the drive frozen; and it undoes only
// what it made. The test it stands for is a child process that makes a disk, freezes a
// filesystem and hangs; the bounds below are long against every step a busy machine
// takes and short against the freeze's own bound, so that only the test's end thaws.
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
    // Whether a thread of process pid (its main thread, when asked) sleeps in the kernel
    // beyond the reach of signals.
    static bool holdsAThreadOf(pid_t pid, bool mainThread = false)
    {
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
        for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(tasks.filePath(task + "/stat"));
            if ((mainThread && task.toInt() != pid) || !stat.open(QIODevice::ReadOnly))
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
    // The loop devices the image at path is attached to.
    static QStringList devicesOf(const QString &image)
    {
        QStringList devices;
        const QDir block(QStringLiteral("/sys/block"));
        for (const QString &name : block.entryList({"loop*"}, QDir::Dirs | QDir::System)) {
            QFile backing(block.filePath(name + "/loop/backing_file"));
            if (backing.open(QIODevice::ReadOnly) && QFile::decodeName(backing.readAll().trimmed()) == image)
                devices.append("/dev/" + name);
        }
        return devices;
    }
    // The mount namespace of process pid ("mnt:[n]"), or empty.
    static QString mountNamespaceOf(pid_t pid)
    {
        return QFileInfo(QStringLiteral("/proc/%1/ns/mnt").arg(pid)).symLinkTarget().section('/', -1);
    }
    // Whether a process lives in the mount namespace given: a namespace no process is in
    // is gone, and every mount in it.
    // Now, in clock ticks since boot: the unit of a process's start time.
    static qint64 ticksNow()
    {
        timespec now {};
        ::clock_gettime(CLOCK_BOOTTIME, &now);
        const qint64 perSecond = ::sysconf(_SC_CLK_TCK);
        return qint64(now.tv_sec) * perSecond + qint64(now.tv_nsec) * perSecond / 1000000000 + 1;
    }
    static bool namespaceLives(const QString &ns, qint64 endedTicks) { return !processesIn(ns, endedTicks).isEmpty(); }
    // The processes in a mount namespace (none for this test's own) that began by the
    // moment its test was ended: no process joins a namespace once its test ended, and
    // one gone may come back under the same id for processes begun later.
    static QStringList processesIn(const QString &ns, qint64 endedTicks)
    {
        QStringList in;
        if (ns.isEmpty() || ns == mountNamespaceOf(::getpid()))
            return in;
        const QDir proc("/proc");
        for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (entry.toInt() <= 0 || mountNamespaceOf(pid_t(entry.toInt())) != ns)
                continue;
            QFile stat(proc.filePath(entry + "/stat"));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = stat.readAll();
            const int nameEnds = text.lastIndexOf(')');
            // The start time is the 22nd field; the fields after the name begin at the 3rd.
            const QList<QByteArray> fields = text.mid(nameEnds + 2).split(' ');
            if (fields.size() > 19 && fields.at(19).toLongLong() <= endedTicks)
                in.append(entry + " " + QString::fromLocal8Bit(text.mid(text.indexOf('(') + 1, nameEnds - text.indexOf('(') - 1)));
        }
        return in;
    }
    static bool mountedIn(pid_t pid, const QString &path)
    {
        QFile info(QStringLiteral("/proc/%1/mountinfo").arg(pid));
        if (!info.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray &line : info.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() > 4 && QFile::decodeName(fields.at(4)) == path)
                return true;
        }
        return false;
    }
    // Ends the child as a test ends: killed with its children (CTest's limit), by the
    // terminal's Ctrl-C or a SIGTERM (QtTest aborts on both), by an abort of its own, or
    // by exit() with its guards left.
    static void end(QProcess &child, const QString &ending)
    {
        const pid_t pid = pid_t(child.processId());
        if (ending == "killed")
            killWithChildren(pid);
        else
            ::kill(pid, ending == "interrupted" ? SIGINT : ending == "terminated" ? SIGTERM : ending == "aborted" ? SIGABRT : SIGUSR1);
    }
    // Starts the child at a step; its READY line (or why the test skips or fails), and
    // what it said on the way, word by word.
    static QByteArray startAt(QProcess &child, const QStringList &args, QHash<QByteArray, QByteArray> *said)
    {
        child.start(QStringLiteral(FSFREEZE_CHILD), args);
        if (!child.waitForStarted(60000))
            return "NOT STARTED";
        for (;;) {
            const QByteArray line = waitForLine(child, {"DEVICE", "MOUNTED", "FROZEN", "HELD", "RELEASED", "READY",
                                                        "REFUSED", "NOT HELD"}, 60000);
            if (line.isEmpty() || line.startsWith("READY") || line.startsWith("REFUSED") || line.startsWith("NOT HELD"))
                return line;
            said->insert(line.left(line.indexOf(' ')), line.mid(line.indexOf(' ') + 1));
        }
    }

private slots:
    void endsThawed_data()
    {
        QTest::addColumn<bool>("ownsDisk");
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<int>("boundMs");
        // A bound of ten minutes, far beyond the waits: only the test's end thaws.
        const int never = 600000;
        QTest::newRow("killed while a thread waits on the drive") << false << "held" << "killed" << never;
        // Its main thread held, the kill waits on it: no thread ends before the thaw.
        QTest::newRow("killed while its main thread waits on the drive") << false << "mainheld" << "killed" << never;
        QTest::newRow("its own disk, killed while its main thread waits on it")
            << true << "mainheld" << "killed" << never;
        QTest::newRow("killed with no thread held") << false << "frozen" << "killed" << never;
        QTest::newRow("interrupted while a thread waits on the drive") << false << "held" << "interrupted" << never;
        QTest::newRow("terminated while a thread waits on the drive") << false << "held" << "terminated" << never;
        QTest::newRow("aborted while a thread waits on the drive") << false << "held" << "aborted" << never;
        QTest::newRow("exits while a thread waits on the drive") << false << "held" << "exits" << never;
        QTest::newRow("interrupted with no thread held") << false << "frozen" << "interrupted" << never;
        QTest::newRow("its own disk attached, killed") << true << "attached" << "killed" << never;
        QTest::newRow("its own disk attached, interrupted") << true << "attached" << "interrupted" << never;
        QTest::newRow("its own disk mounted, killed") << true << "mounted" << "killed" << never;
        QTest::newRow("its own disk mounted, aborted") << true << "mounted" << "aborted" << never;
        QTest::newRow("its own disk mounted, exits") << true << "mounted" << "exits" << never;
        QTest::newRow("its own disk frozen, killed") << true << "frozen" << "killed" << never;
        QTest::newRow("its own disk frozen, terminated") << true << "frozen" << "terminated" << never;
        QTest::newRow("its own disk, a thread held, killed") << true << "held" << "killed" << never;
        QTest::newRow("its own disk, a thread held, interrupted") << true << "held" << "interrupted" << never;
        QTest::newRow("its own disk, a thread held, aborted") << true << "held" << "aborted" << never;
        QTest::newRow("its own disk, a thread held, exits") << true << "held" << "exits" << never;
        QTest::newRow("hung past the bound") << false << "held" << "hung" << 2000;
    }
    // The filesystem is writable again and the test that froze it ends, promptly (long
    // before the freeze's own bound); a disk the test made itself is no longer mounted
    // (its mount namespace is gone) and its loop device let go.
    void endsThawed()
    {
        QFETCH(bool, ownsDisk);
        QFETCH(QString, step);
        QFETCH(QString, ending);
        QFETCH(int, boundMs);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString mountPoint = dir.filePath("disk");
        const QString memoryPath = dir.filePath("memory");
        QVERIFY(QDir().mkpath(mountPoint) && QDir().mkpath(memoryPath));
        const QString canonicalMount = QFileInfo(mountPoint).canonicalFilePath();
        const QString canonicalMemory = QFileInfo(memoryPath).canonicalFilePath();
        const QString ownImage = QFileInfo(dir.path()).canonicalFilePath() + "/own.img";

        std::unique_ptr<LoopDisk> disk;
        if (!ownsDisk) {
            disk = std::make_unique<LoopDisk>(dir.filePath("disk.img"), 16 << 20);
            QString whyNot;
            if (disk->attachAndMount(mountPoint, &whyNot).isEmpty())
                QSKIP(qPrintable(whyNot));
        }

        QProcess child;
        QString ns;
        // What the test should have had undone, undone by it where it was not, so that a
        // failing test leaves nothing frozen, held or mounted.
        auto leaveNothing = qScopeGuard([&] {
            thawAt(mountPoint);
            child.kill();
            child.waitForFinished(60000);
            if (ownsDisk) {
                for (const QString &device : devicesOf(ownImage))
                    LoopDisk::run("losetup", {"-d", device});
            }
        });

        QStringList args {mountPoint, QString::number(boundMs), step};
        if (ownsDisk)
            args << ownImage << memoryPath;
        QHash<QByteArray, QByteArray> said;
        const QByteArray ready = startAt(child, args, &said);
        const QByteArray device = said.value("DEVICE");
        if (ready.startsWith("REFUSED"))
            QSKIP(ready.constData());
        QVERIFY2(ready.startsWith("READY"), ready.constData());
        ns = mountNamespaceOf(pid_t(child.processId()));
        if (ownsDisk) {
            QCOMPARE(devicesOf(ownImage), QStringList {QString::fromLocal8Bit(device)});
            QCOMPARE(mountedIn(pid_t(child.processId()), canonicalMount), step != "attached");
        }
        if (step == "held") {
            // Held until the test dies or the bound passes, not let go before.
            QTest::qWait(500);
            QVERIFY2(boundMs < 60000 || holdsAThreadOf(pid_t(child.processId())), "the drive was thawed too early");
        }
        if (step == "mainheld") {
            QVERIFY2(QTest::qWaitFor([&] { return holdsAThreadOf(pid_t(child.processId()), true); }, 60000),
                     "the main thread never waited on the drive");
        }

        QElapsedTimer ended;
        ended.start();
        qint64 endedTicks = ticksNow();
        if (ending != "hung") {
            end(child, ending);
            endedTicks = ticksNow();
            QVERIFY2(child.waitForFinished(60000), "the ended test never ended: the frozen drive held its thread");
        }
        if (!ownsDisk)
            QVERIFY2(writableWithin(mountPoint, 60000), "the filesystem stayed frozen");
        if (ending == "hung") {
            QVERIFY2(child.state() == QProcess::Running, "the hung test ended by itself");
            endedTicks = ticksNow();
            child.kill();
            QVERIFY2(child.waitForFinished(60000), "the killed test never ended");
        }
        // Its watchers are in its mount namespace: once they ended, every mount of it went.
        QVERIFY2(QTest::qWaitFor([&] { return !namespaceLives(ns, endedTicks); }, 60000),
                 qPrintable("the ended test's watchers never ended: " + processesIn(ns, endedTicks).join(", ")));
        QVERIFY2(!isMountPoint(canonicalMount) || !ownsDisk, "the ended test's disk stayed mounted");
        QVERIFY2(!isMountPoint(canonicalMemory), "the ended test's memory filesystem stayed mounted");
        QTRY_VERIFY2_WITH_TIMEOUT(devicesOf(ownImage).isEmpty(), "the ended test's loop device stayed attached", 60000);
        qInfo("undone %lld ms after the end", ended.elapsed());
        disk.reset();
        QVERIFY(!isMountPoint(canonicalMount));
    }

    // Killed at any moment of its first steps (making its disk, attaching, mounting,
    // freezing), a test leaves no loop device, mount or frozen drive behind.
    void killedEarlyLeavesNothing()
    {
        QRandomGenerator random(20240305);
        QMap<QByteArray, int> killedAfter;   // the last step each run said it took
        // The first run goes as far as it goes and times its steps; the others are killed
        // at any moment of that time, half of them while it freezes (a freeze asked for
        // just before the kill is made after it).
        qint64 readyMs = -1;
        qint64 mountedMs = -1;
        qint64 frozenMs = -1;
        for (int run = 0; run < 33; ++run) {
            QTemporaryDir dir;
            QVERIFY(dir.isValid());
            const QString mountPoint = dir.filePath("disk");
            const QString memoryPath = dir.filePath("memory");
            QVERIFY(QDir().mkpath(mountPoint) && QDir().mkpath(memoryPath));
            const QString ownImage = QFileInfo(dir.path()).canonicalFilePath() + "/own.img";
            QProcess child;
            auto leaveNothing = qScopeGuard([&] {
                thawAt(mountPoint);
                child.kill();
                child.waitForFinished(60000);
                for (const QString &device : devicesOf(ownImage))
                    LoopDisk::run("losetup", {"-d", device});
            });
            child.start(QStringLiteral(FSFREEZE_CHILD), {mountPoint, "600000", "held", ownImage, memoryPath});
            QVERIFY(child.waitForStarted(60000));
            QString ns;
            QElapsedTimer started;
            started.start();
            int killAtMs = 0;
            QByteArray calibrated;
            if (readyMs < 0) {
                for (const QByteArray word : {"MOUNTED", "FROZEN", "READY"}) {
                    calibrated = waitForLine(child, {word, "REFUSED", "NOT HELD"}, 60000);
                    if (!calibrated.startsWith(word))
                        break;
                    (word == QByteArray("MOUNTED") ? mountedMs : word == QByteArray("FROZEN") ? frozenMs : readyMs)
                        = started.elapsed();
                }
                killAtMs = int(readyMs);
                ns = mountNamespaceOf(pid_t(child.processId()));
                if (calibrated.startsWith("REFUSED"))
                    QSKIP(calibrated.constData());
                QVERIFY2(calibrated.startsWith("READY"), calibrated.constData());
            } else {
                killAtMs = run % 2 ? random.bounded(int(readyMs) + 1)
                                   : int(mountedMs) + random.bounded(int(frozenMs - mountedMs) + 1);
                while (started.elapsed() < killAtMs && child.state() == QProcess::Running) {
                    const QString now = mountNamespaceOf(pid_t(child.processId()));
                    if (!now.isEmpty())
                        ns = now;
                    QThread::usleep(200);
                }
            }
            killWithChildren(pid_t(child.processId()));
            const qint64 endedTicks = ticksNow();
            QVERIFY2(child.waitForFinished(60000), "the killed test never ended");
            const QByteArray said = child.readAllStandardOutput();
            if (said.contains("REFUSED"))
                QSKIP("the machine refused a step of the disk");
            QByteArray last = calibrated.isEmpty() ? "nothing" : "READY";
            for (const QByteArray &line : said.split('\n')) {
                if (!line.trimmed().isEmpty())
                    last = line.split(' ').value(0);
            }
            ++killedAfter[last];
            QVERIFY2(QTest::qWaitFor([&] { return !namespaceLives(ns, endedTicks); }, 60000),
                     qPrintable(QString("killed at %1 ms after %2: its watchers never ended (%3)")
                                    .arg(killAtMs).arg(QString(last)).arg(processesIn(ns, endedTicks).join(", "))));
            QTRY_VERIFY2_WITH_TIMEOUT(devicesOf(ownImage).isEmpty(),
                                      qPrintable(QString("killed at %1 ms: its loop device stayed attached").arg(killAtMs)), 60000);
            QVERIFY2(!isMountPoint(QFileInfo(mountPoint).canonicalFilePath()),
                     qPrintable(QString("killed at %1 ms: its disk stayed mounted").arg(killAtMs)));
            QVERIFY2(!isMountPoint(QFileInfo(memoryPath).canonicalFilePath()),
                     qPrintable(QString("killed at %1 ms: its memory filesystem stayed mounted").arg(killAtMs)));
        }
        for (auto it = killedAfter.cbegin(); it != killedAfter.cend(); ++it)
            qInfo("killed after %s: %d", it.key().constData(), it.value());
    }

    // CTest stops a test before it kills it: a test whose runner dies in between (the
    // terminal's Ctrl-C) is not left stopped for good with its drive frozen and mounted.
    void stoppedWhileItsRunnerDies()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString mountPoint = dir.filePath("disk");
        const QString ownImage = QFileInfo(dir.path()).canonicalFilePath() + "/own.img";
        QProcess runner;
        pid_t childPid = 0;
        auto leaveNothing = qScopeGuard([&] {
            thawAt(mountPoint);
            if (childPid > 0)
                ::kill(childPid, SIGKILL);
            runner.kill();
            runner.waitForFinished(60000);
            for (const QString &device : devicesOf(ownImage))
                LoopDisk::run("losetup", {"-d", device});
        });
        // The runner stands for the test that runs the child: a shell that waits for it.
        runner.start("sh", {"-c", "\"$0\" \"$@\" & wait", QStringLiteral(FSFREEZE_CHILD), mountPoint, "600000", "held",
                            ownImage, dir.filePath("memory")});
        QVERIFY(runner.waitForStarted(60000));
        const QByteArray ready = waitForLine(runner, {"READY", "REFUSED", "NOT HELD"}, 60000);
        if (ready.startsWith("REFUSED"))
            QSKIP(ready.constData());
        QVERIFY2(ready.startsWith("READY "), ready.constData());
        childPid = pid_t(ready.mid(6).toInt());
        const QString ns = mountNamespaceOf(childPid);
        QVERIFY(!ns.isEmpty());
        QVERIFY(!devicesOf(ownImage).isEmpty());

        ::kill(childPid, SIGSTOP);
        ::kill(pid_t(runner.processId()), SIGKILL);
        const qint64 endedTicks = ticksNow();
        QVERIFY(runner.waitForFinished(60000));
        // Its namespace holds the child and its watchers: all of them ended.
        QVERIFY2(QTest::qWaitFor([&] { return !namespaceLives(ns, endedTicks); }, 60000),
                 qPrintable("the stopped child outlived its runner: " + processesIn(ns, endedTicks).join(", ")));
        QTRY_VERIFY2_WITH_TIMEOUT(devicesOf(ownImage).isEmpty(), "the child's loop device stayed attached", 60000);
        childPid = 0;
    }

    void anotherDiskLetGoIsNotHeld_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("its own disk mounted") << "mounted";
        QTest::newRow("its own disk, a thread held") << "held";
    }
    // A test that mounts holds no disk of another's: a disk mounted outside its namespace
    // before it began (here by this test, after this test began), unmounted and let go
    // outside while it runs, goes at once, its loop device detached, however the test
    // goes on.
    void anotherDiskLetGoIsNotHeld()
    {
        QFETCH(QString, step);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString otherMount = dir.filePath("other");
        const QString canonicalOther = QFileInfo(dir.path()).canonicalFilePath() + "/other";
        const QString otherImage = QFileInfo(dir.path()).canonicalFilePath() + "/other.img";
        const QString ownImage = QFileInfo(dir.path()).canonicalFilePath() + "/own.img";
        const QString mountPoint = dir.filePath("disk");
        auto other = std::make_unique<LoopDisk>(otherImage, 16 << 20);
        QString whyNot;
        const QString device = other->attachAndMount(otherMount, &whyNot);
        if (device.isEmpty())
            QSKIP(qPrintable(whyNot));
        QProcess child;
        auto leaveNothing = qScopeGuard([&] {
            thawAt(mountPoint);
            child.kill();
            child.waitForFinished(60000);
            for (const QString &image : {ownImage, otherImage}) {
                for (const QString &attached : devicesOf(image))
                    LoopDisk::run("losetup", {"-d", attached});
            }
        });
        QHash<QByteArray, QByteArray> said;
        const QByteArray ready = startAt(child, {mountPoint, "600000", step, ownImage, dir.filePath("memory")}, &said);
        if (ready.startsWith("REFUSED"))
            QSKIP(ready.constData());
        QVERIFY2(ready.startsWith("READY"), ready.constData());
        const pid_t pid = pid_t(child.processId());
        QVERIFY2(mountNamespaceOf(pid) != mountNamespaceOf(::getpid()), "the test did not get a namespace of its own");
        // Its namespace began as a copy of this one.
        QVERIFY(mountedIn(pid, canonicalOther));

        QVERIFY(other->unmount(otherMount));
        QVERIFY(other->detach(device));
        QVERIFY2(QTest::qWaitFor([&] { return devicesOf(otherImage).isEmpty(); }, 60000),
                 "the test held the other's disk attached");
        QVERIFY2(QTest::qWaitFor([&] { return !mountedIn(pid, canonicalOther); }, 60000),
                 "the test kept the other's disk mounted");
        // Its own disk and its work are left as they were.
        QCOMPARE(child.state(), QProcess::Running);
        QVERIFY(mountedIn(pid, QFileInfo(mountPoint).canonicalFilePath()));
        QCOMPARE(devicesOf(ownImage), QStringList {QString::fromLocal8Bit(said.value("DEVICE"))});
        if (step == "held")
            QVERIFY2(holdsAThreadOf(pid), "the test's own drive was thawed");
        end(child, "exits");
        QVERIFY(child.waitForFinished(60000));
        QTRY_VERIFY2_WITH_TIMEOUT(devicesOf(ownImage).isEmpty(), "the test's loop device stayed attached", 60000);
    }

    void anotherTakesTheDeviceLetGo_data()
    {
        QTest::addColumn<QString>("ending");
        for (const char *ending : {"killed", "interrupted", "aborted", "exits"})
            QTest::newRow(ending) << QString(ending);
    }
    // A loop device the test let go and another attached since stays the other's however
    // the test ends afterwards.
    void anotherTakesTheDeviceLetGo()
    {
        QFETCH(QString, ending);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString ownImage = QFileInfo(dir.path()).canonicalFilePath() + "/own.img";
        const QString otherImage = QFileInfo(dir.path()).canonicalFilePath() + "/other.img";
        QProcess child;
        auto leaveNothing = qScopeGuard([&] {
            child.kill();
            child.waitForFinished(60000);
            for (const QString &device : devicesOf(ownImage))
                LoopDisk::run("losetup", {"-d", device});
        });
        QHash<QByteArray, QByteArray> said;
        const QByteArray ready = startAt(child, {dir.filePath("disk"), "600000", "released", ownImage, dir.filePath("memory")},
                                         &said);
        if (ready.startsWith("REFUSED"))
            QSKIP(ready.constData());
        QVERIFY2(ready.startsWith("READY"), ready.constData());
        const QString ns = mountNamespaceOf(pid_t(child.processId()));
        const QString released = QString::fromLocal8Bit(said.value("RELEASED"));
        QVERIFY(!released.isEmpty());
        QVERIFY(devicesOf(ownImage).isEmpty());
        // Another process takes the device with the system's tool: attached until detached
        // by name, held by nobody.
        QFile image(otherImage);
        QVERIFY(image.open(QIODevice::WriteOnly) && image.resize(16 << 20));
        image.close();
        auto otherLetsGo = qScopeGuard([&] {
            for (const QString &device : devicesOf(otherImage))
                LoopDisk::run("losetup", {"-d", device});
        });
        // The kernel lets a device go once the last one holding it closes it (udev looks at
        // every device that changes).
        QVERIFY(QTest::qWaitFor([&] { return LoopDisk::run("losetup", {released, otherImage}); }, 60000));
        QCOMPARE(devicesOf(otherImage), QStringList {released});

        end(child, ending);
        const qint64 endedTicks = ticksNow();
        QVERIFY2(child.waitForFinished(60000), "the ended test never ended");
        QVERIFY2(QTest::qWaitFor([&] { return !namespaceLives(ns, endedTicks); }, 60000),
                 qPrintable("the ended test's watchers never ended: " + processesIn(ns, endedTicks).join(", ")));
        QCOMPARE(devicesOf(otherImage), QStringList {released});
    }
};

QTEST_GUILESS_MAIN(TestFsFreeze)
#include "tst_fsfreeze.moc"
