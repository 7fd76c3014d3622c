// The progress filter run.sh builds through: ninja's steps become percentage lines
// (one per tenth when not on a terminal), and the whole output is kept in the log.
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

    void nothingToDo()
    {
        QByteArray log;
        QCOMPARE(run("ninja: no work to do.\n", &log),
                 QStringList{"    Nothing to build: everything is up to date."});
    }
};

QTEST_MAIN(TestBuildProgress)
#include "tst_buildprogress.moc"
