// The progress filter run.sh builds through: ninja's steps become percentage lines
// (one per tenth when not on a terminal, and one at least every while when no step ends
// for long), and the whole output is kept in the log.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestBuildProgress : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QStringList run(const QByteArray &input, QByteArray *log)
    {
        QProcess filter;
        const QString logPath = m_dir.filePath("build.log");
        filter.start(QStringLiteral(ORVEX_SOURCE_DIR "/scripts/build-progress.sh"), {logPath});
        if (!filter.waitForStarted(30000))
            return {"not started"};
        filter.write(input);
        filter.closeWriteChannel();
        if (!filter.waitForFinished(60000) || filter.exitCode() != 0)
            return {"failed"};
        QFile f(logPath);
        f.open(QIODevice::ReadOnly);
        *log = f.readAll();
        return QString::fromUtf8(filter.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }

private slots:
    void stepsBecomeTenths()
    {
        QByteArray input = "[0/2] Re-checking globbed directories...\n-- Configuring done\n";
        for (int i = 1; i <= 200; ++i)
            input += QStringLiteral("[%1/200] Building CXX object a%1.o\n").arg(i).toUtf8();
        input += "ninja: build stopped: subcommand failed.";  // no newline at the end
        QByteArray log;
        const QStringList shown = run(input, &log);
        QCOMPARE(shown.size(), 11);
        QCOMPARE(shown.first().trimmed(), QStringLiteral("Building:   0% (1 of 200 steps)"));
        QCOMPARE(shown.at(5).trimmed(), QStringLiteral("Building:  50% (100 of 200 steps)"));
        QCOMPARE(shown.last().trimmed(), QStringLiteral("Building: 100% (200 of 200 steps)"));
        QCOMPARE(log, input + '\n');
    }

    // The last steps of a build (large files, links) run for minutes with no tenth reached:
    // the filter still says that the build goes on, at the steps done so far.
    void longStepsStillShowTheBuildGoesOn()
    {
        QProcess filter;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ORVEX_PROGRESS_SECONDS"), QStringLiteral("0.2"));
        filter.setProcessEnvironment(env);
        filter.start(QStringLiteral(ORVEX_SOURCE_DIR "/scripts/build-progress.sh"), {m_dir.filePath("quiet.log")});
        QVERIFY(filter.waitForStarted(30000));
        QByteArray first;
        for (int i = 1; i <= 95; ++i)
            first += QStringLiteral("[%1/100] Building CXX object a%1.o\n").arg(i).toUtf8();
        filter.write(first);
        QByteArray shown;
        const QByteArray still = "Building:  95% (95 of 100 steps), still at work";
        QTRY_VERIFY_WITH_TIMEOUT((shown += filter.readAllStandardOutput()).contains(still), 30000);
        filter.write("[96/100] Linking CXX executable OrvexClient\n");
        filter.closeWriteChannel();
        QVERIFY(filter.waitForFinished(60000));
        shown += filter.readAllStandardOutput();
        const QList<QByteArray> lines = shown.trimmed().split('\n');
        QCOMPARE(lines.at(9).trimmed(), QByteArray("Building:  90% (90 of 100 steps)"));
        QVERIFY2(lines.at(10).trimmed().startsWith(still), lines.at(10).constData());
        QVERIFY(!shown.contains("Building:  90% (95 of 100 steps)"));
    }

    void nothingToDo()
    {
        QByteArray log;
        QCOMPARE(run("ninja: no work to do.\n", &log),
                 QStringList{"    Nothing to build: everything is up to date."});
    }
};

QTEST_MAIN(TestBuildProgress)
#include "tst_buildprogress.moc"
