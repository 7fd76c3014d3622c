/*
 * Checks that ending the process flushes output, runs the registered last steps and leaves other
 * processes of the same program alone. A real exit would end the test run, so the program starts
 * itself again with "--wait" or "--exit", and main sends those children to a helper instead of the
 * tests. The hook is tested in this process, where it replaces the real exit.
 */
#include "ProcessExit.h"

#include <QProcess>
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace {

int waitForStdin()
{
    // The line tells the parent that the child is up; stdout is a pipe there, so it needs the
    // flush to arrive at once.
    std::puts("waiting");
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}

int exitWith(int code)
{
    // This text is missing from the output the test expects, which shows that atexit handlers do
    // not run.
    std::atexit([] { std::puts("atexit ran"); });
    // A part's last words, given twice: written once, before the end.
    const auto lastWords = [] { std::printf(", last words"); };
    orvex::runBeforeExit(lastWords);
    orvex::runBeforeExit(lastWords);
    std::printf("torn down"); // still buffered: the exit must flush it
    orvex::exitProcess(code);
}

} // namespace

class TestProcessExit : public QObject
{
    Q_OBJECT
private slots:
    void endsOnlyThisProcess()
    {
        // Another process of the same program file name.
        QProcess sibling;
        sibling.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--wait")});
        QVERIFY(sibling.waitForStarted());
        QVERIFY(sibling.waitForReadyRead(30000));

        QProcess leaving;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // In a build with AddressSanitizer, a leak report at exit could change the exit code
        // checked below.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        leaving.setProcessEnvironment(env);
        leaving.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--exit"), QStringLiteral("7")});
        QVERIFY(leaving.waitForFinished(30000));
        QCOMPARE(leaving.exitStatus(), QProcess::NormalExit);
        QCOMPARE(leaving.exitCode(), 7);
        // Output written before the exit arrives, and what was to be written before it;
        // nothing runs after it.
        QCOMPARE(leaving.readAllStandardOutput(), QByteArray("torn down, last words"));

        QCOMPARE(sibling.state(), QProcess::Running);
        // Closing the pipe makes the child's read return 0, which ends its loop with code 0.
        sibling.closeWriteChannel();
        QVERIFY(sibling.waitForFinished(30000));
        QCOMPARE(sibling.exitCode(), 0);
    }

    void hookTakesTheFinalStep()
    {
        struct Exited {
            int code;
        };
        // Throwing carries the code out of exitProcess and back into the test.
        orvex::setProcessExitHook([](int code) { throw Exited{code}; });
        int seen = -1;
        try {
            orvex::exitProcess(3);
        } catch (const Exited &e) {
            seen = e.code;
        }
        // Taken out before the comparison, because a failing QCOMPARE returns at once and would
        // leave the hook set.
        orvex::setProcessExitHook(nullptr);
        QCOMPARE(seen, 3);
    }
};

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--wait") == 0)
        return waitForStdin();
    if (argc == 3 && std::strcmp(argv[1], "--exit") == 0)
        return exitWith(std::atoi(argv[2]));
    QCoreApplication app(argc, argv);
    TestProcessExit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_processexit.moc"
