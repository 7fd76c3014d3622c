/*
 * Checks the lock file that lets one holder at a time own a name. Guards compete within this
 * process and with a child, which is this same program started with "--hold"; main sends it to
 * holdGuard before any test code runs. The tests share a temporary XDG_RUNTIME_DIR, set before the
 * first guard is made, so they do not touch the user's own lock files.
 */
#include "SingleInstance.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <cstring>
#include <unistd.h>

using orvex::SingleInstance;

// Child mode: take the guard, report, then hold it until stdin closes or we are killed.
static int holdGuard(const char *name)
{
    SingleInstance guard(QString::fromUtf8(name));
    // The parent waits for this word before it goes on, so it is sent only after the attempt to
    // take the guard, and flushed because stdout is a pipe.
    std::puts(guard.tryAcquire() ? "held" : "busy");
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}

class TestSingleInstance : public QObject
{
    Q_OBJECT
    QTemporaryDir m_runtime;
    QByteArray m_savedXdg;

    QString uniqueName() const
    {
        // The process id keeps test runs at the same time apart, and the data tag or function name
        // keeps the tests apart. A child gets the finished name as an argument, since its own
        // process id would give another.
        return QStringLiteral("OrvexClientTest_%1_%2").arg(QCoreApplication::applicationPid()).arg(QTest::currentDataTag()
                                                               ? QString::fromUtf8(QTest::currentDataTag())
                                                               : QString::fromUtf8(QTest::currentTestFunction()));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_runtime.isValid());
        m_savedXdg = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    }

    void cleanupTestCase()
    {
        qputenv("XDG_RUNTIME_DIR", m_savedXdg);
    }

    void secondGuardIsRefusedUntilTheFirstEnds()
    {
        const QString name = uniqueName();
        // Held by pointer so that the guard can be ended in the middle of the test.
        auto first = std::make_unique<SingleInstance>(name);
        QVERIFY(first->tryAcquire());
        QVERIFY(first->isHeld());
        QCOMPARE(first->lockFilePath(), QDir(m_runtime.path()).filePath(name + ".lock"));

        SingleInstance second(name);
        QVERIFY(!second.tryAcquire());
        QVERIFY(!second.isHeld());

        first.reset();
        // The same object that was refused may try again; a failed attempt does not spoil it.
        QVERIFY(second.tryAcquire());
    }

    void guardsOfOtherNamesAreIndependent()
    {
        SingleInstance a(uniqueName() + "_a"), b(uniqueName() + "_b");
        QVERIFY(a.tryAcquire());
        QVERIFY(b.tryAcquire());
    }

    void killedHolderReleasesTheGuard()
    {
        const QString name = uniqueName();
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold"), name});
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForReadyRead(30000));
        QCOMPARE(child.readLine().trimmed(), QByteArray("held"));

        SingleInstance mine(name);
        QVERIFY(!mine.tryAcquire());

        child.kill(); // no clean-up runs in the child: the kernel must drop the lock
        // The lock is sure to be gone only when the process has ended, so the wait comes before
        // the next attempt.
        QVERIFY(child.waitForFinished(30000));
        QVERIFY(mine.tryAcquire());
    }

    void childProcessesDoNotInheritTheGuard()
    {
        // A client that starts another program must not pass the guard on to it.
        const QString name = uniqueName();
        auto mine = std::make_unique<SingleInstance>(name);
        // Taken before the child starts, since only a lock file already open could be inherited.
        QVERIFY(mine->tryAcquire());

        QProcess child;
        // The child holds a different name, so it does not compete for this one. It is still
        // running when the guard is let go, and an inherited descriptor would then keep the lock
        // alive.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold"), name + "_other"});
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForReadyRead(30000));
        mine.reset();

        SingleInstance again(name);
        QVERIFY(again.tryAcquire());
        child.closeWriteChannel();
        QVERIFY(child.waitForFinished(30000));
    }

    void runtimeDirFallsBackToTemp_data()
    {
        QTest::addColumn<QByteArray>("xdg");
        QTest::addColumn<bool>("usesXdg");
        QTest::newRow("set") << QFile::encodeName(m_runtime.path()) << true;
        QTest::newRow("unset") << QByteArray() << false;
        QTest::newRow("missing folder") << QByteArray("/nonexistent/orvex-runtime") << false;
    }

    void runtimeDirFallsBackToTemp()
    {
        QFETCH(QByteArray, xdg);
        QFETCH(bool, usesXdg);
        // An empty column stands for a variable that is not set at all.
        if (xdg.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", xdg);
        const QString dir = SingleInstance::runtimeDir();
        const QString lockFile = SingleInstance(QStringLiteral("Guard")).lockFilePath();
        // Put back before the comparisons, because a failing QCOMPARE returns at once and later
        // tests need the shared folder.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        QCOMPARE(dir, usesXdg ? QString::fromUtf8(xdg) : QDir::tempPath());
        // In the temp folder that all users share, each user gets a guard of its own.
        const QString expectedName = usesXdg ? QStringLiteral("Guard.lock")
                                             : QStringLiteral("Guard-%1.lock").arg(::getuid());
        // For user id 1000 the name is Guard.lock in the runtime folder but Guard-1000.lock in the
        // temp folder.
        QCOMPARE(lockFile, QDir(dir).filePath(expectedName));
    }
};

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--hold") == 0)
        return holdGuard(argv[2]);
    QCoreApplication app(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleinstance.moc"
