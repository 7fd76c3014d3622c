/*
 * Crashes a process in several ways and checks the report it leaves, and compares report names
 * with Qt's own formatting of local time. The executable plays both parts: main() runs the tests,
 * or, when started with --crash, goes to crash(), which installs the handler and dies. The parent
 * learns of the child only through its exit status and the file in the temporary folder it named.
 */
#include "CrashHandler.h"

#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace {

// The captured part is the time stamp, which crashingProcessLeavesReport parses back and compares
// with the time of the run.
const QRegularExpression kDumpName(QStringLiteral(
    "^OrvexClient_crash_(\\d{4}_\\d{2}_\\d{2}__\\d{2}_\\d{2}_\\d{2})\\.dmp$"));

// A real invalid write, hidden from the sanitizers so the fault reaches our handler.
__attribute__((noinline, no_sanitize("address", "undefined"))) void writeToBadAddress()
{
    // Through a volatile so the compiler cannot see the address it writes to.
    volatile std::uintptr_t address = 0x10;
    *reinterpret_cast<volatile int *>(address) = 1;
}

// Endless recursion with a page-sized frame: the fault comes when the stack is used up,
// so the handler has to run on a stack of its own.
volatile bool g_recurse = true;

// Reading the frame after the inner call returns keeps that call from being a tail call, which
// could be turned into a loop that uses no more stack. With a stack of 8 MiB about 2000 calls are
// enough.
__attribute__((noinline, no_sanitize("address", "undefined"))) int exhaustStack(int depth)
{
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    return g_recurse ? exhaustStack(depth + 1) + frame[0] : frame[0];
}

// Runs in the child only. It enters the folder first because the parent looks for the report
// there. The return values 2 (folder not entered) and 3 (still alive, or an unknown kind) are
// normal exits, so the parent's check for CrashExit fails on both.
int crash(const char *folder, const char *kind)
{
    if (::chdir(folder) != 0)
        return 2;
    orvex::installCrashHandler("OrvexClient_crash_");
    if (!std::strcmp(kind, "segv")) {
        writeToBadAddress();
    } else if (!std::strcmp(kind, "segv-thread")) {
        // The fault has to come on a thread other than the main one, so that the report's thread
        // id differs from its process id.
        std::thread t(writeToBadAddress);
        t.join();
    } else if (!std::strcmp(kind, "overflow")) {
        return exhaustStack(0);
    } else if (!std::strcmp(kind, "abort")) {
        std::abort();
    } else if (!std::strcmp(kind, "bus")) {
        std::raise(SIGBUS);
    } else if (!std::strcmp(kind, "fpe")) {
        std::raise(SIGFPE);
    } else if (!std::strcmp(kind, "ill")) {
        std::raise(SIGILL);
    }
    return 3; // not reached when the crash ended the process
}

// Gets the name by way of Qt, so that the handler's own formatting is held against a second
// source.
QString expectedName(qint64 secs)
{
    return QStringLiteral("OrvexClient_crash_")
           + QDateTime::fromSecsSinceEpoch(secs).toString(QStringLiteral("yyyy_MM_dd__HH_mm_ss"))
           + QStringLiteral(".dmp");
}

} // namespace

class TestCrashHandler : public QObject
{
    Q_OBJECT
private slots:
    void fileNameFollowsLocalTime_data()
    {
        QTest::addColumn<qint64>("secs");
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QTest::newRow("now") << now;
        QTest::newRow("in 100 days") << now + 100 * 86400;
        QTest::newRow("in 200 days") << now + 200 * 86400;
        QTest::newRow("in 500 days") << now + 500 * 86400;
        // The next changes of daylight saving of the test's time zone, to the second.
        const QDate today = QDate::currentDate();
        for (int y = today.year(); y <= today.year() + 1; ++y) {
            for (int month : {3, 10}) {
                // Both months have 31 days, so the walk back from the 31st finds the last Sunday:
                // in 2024 that is 31 March and 27 October.
                QDate lastSunday(y, month, 31);
                while (lastSunday.dayOfWeek() != Qt::Sunday)
                    lastSunday = lastSunday.addDays(-1);
                // The European Union changes its clocks at 01:00 UTC in all its zones, so one
                // moment serves for each of them. The second before and the moment itself fall on
                // either side of the leap in local time.
                const qint64 change = QDateTime(lastSunday, QTime(1, 0), Qt::UTC).toSecsSinceEpoch();
                if (change <= now)
                    continue;
                const QByteArray tag = lastSunday.toString(Qt::ISODate).toLatin1();
                QTest::newRow(tag + " before") << change - 1;
                QTest::newRow(tag + " at") << change;
            }
        }
    }

    void fileNameFollowsLocalTime()
    {
        QFETCH(qint64, secs);
        orvex::installCrashHandler("OrvexClient_crash_");
        QCOMPARE(QString::fromStdString(orvex::crashReportFileName(static_cast<std::time_t>(secs))),
                 expectedName(secs));
    }

    void fixedMomentGivesDocumentedName()
    {
        // The moment is built from local time, so the expected name is the same in any time zone.
        // The one-digit month, day, hour and second show the padding with zeros.
        const qint64 secs = QDateTime(QDate(2027, 3, 5), QTime(14, 7, 9)).toSecsSinceEpoch();
        QCOMPARE(QString::fromStdString(orvex::crashReportFileName(static_cast<std::time_t>(secs))),
                 QStringLiteral("OrvexClient_crash_2027_03_05__14_07_09.dmp"));
    }

    void crashingProcessLeavesReport_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("signalName");
        QTest::newRow("invalid write") << "segv" << SIGSEGV << "SIGSEGV";
        QTest::newRow("invalid write on a worker thread") << "segv-thread" << SIGSEGV << "SIGSEGV";
        QTest::newRow("stack overflow") << "overflow" << SIGSEGV << "SIGSEGV";
        QTest::newRow("abort") << "abort" << SIGABRT << "SIGABRT";
        QTest::newRow("bus error") << "bus" << SIGBUS << "SIGBUS";
        QTest::newRow("arithmetic") << "fpe" << SIGFPE << "SIGFPE";
        QTest::newRow("illegal instruction") << "ill" << SIGILL << "SIGILL";
    }

    void crashingProcessLeavesReport()
    {
        QFETCH(QString, kind);
        QFETCH(int, signal);
        QFETCH(QString, signalName);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The sanitizers must leave fatal signals to the handler under test.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   QStringLiteral("handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:detect_leaks=0"));
        child.setProcessEnvironment(env);
        // The name holds whole seconds, so the times before the start and after the end, in whole
        // seconds too, enclose its stamp.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        // These three arguments and the program's name make the argc of 4 that main() looks for.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--crash"), dir.path(), kind});
        QVERIFY(child.waitForStarted());
        const qint64 childPid = child.processId();
        QVERIFY(child.waitForFinished(60000));
        const qint64 after = QDateTime::currentSecsSinceEpoch();

        // The child has to end by a signal: a handler that wrote its report and then left with an
        // exit code would fail here.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        const QStringList files = QDir(dir.path()).entryList(QDir::Files);
        // Exactly one file: a crash that left two reports fails as well.
        QCOMPARE(files.size(), 1);
        const QRegularExpressionMatch m = kDumpName.match(files.first());
        QVERIFY2(m.hasMatch(), qPrintable(files.first()));
        const QDateTime stamp = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy_MM_dd__HH_mm_ss"));
        QVERIFY(stamp.toSecsSinceEpoch() >= before && stamp.toSecsSinceEpoch() <= after);

        QFile f(QDir(dir.path()).filePath(files.first()));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString report = QString::fromUtf8(f.readAll());
        QVERIFY2(report.contains(QStringLiteral("signal: %1 (%2)").arg(signal).arg(signalName)), qPrintable(report));

        const QRegularExpression pidRe(QStringLiteral("process id: (\\d+)"));
        const QRegularExpression tidRe(QStringLiteral("thread id: (\\d+)"));
        const QString pid = pidRe.match(report).captured(1);
        const QString tid = tidRe.match(report).captured(1);
        QCOMPARE(pid, QString::number(childPid));
        QVERIFY(!tid.isEmpty());
        // On Linux the main thread's id is the process id, so the two are equal for every kind but
        // the one that crashes on a worker.
        QCOMPARE(tid == pid, kind != QLatin1String("segv-thread"));

        // Both of these kinds write to 0x10. The stack overflow is a SIGSEGV too, but its address
        // depends on where the stack lies. The line end in the text keeps a longer address such as
        // 0x100 from matching.
        if (kind.startsWith(QLatin1String("segv")))
            QVERIFY2(report.contains(QStringLiteral("fault address: 0x10\n")), qPrintable(report));
        const int bt = report.indexOf(QStringLiteral("backtrace:\n"));
        QVERIFY(bt >= 0);
        // The heading's own line end counts as one, so at least two lines have to follow it.
        QVERIFY2(report.mid(bt).count(QLatin1Char('\n')) >= 3, qPrintable(report));
    }
};

int main(int argc, char **argv)
{
    // Decided before the application object exists, so the child crashes without one and never
    // enters the tests.
    if (argc == 4 && std::strcmp(argv[1], "--crash") == 0)
        return crash(argv[2], argv[3]);
    QCoreApplication app(argc, argv);
    TestCrashHandler test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crashhandler.moc"
