// The backup of a simulated recorder's channel to MP4 files: two minutes of recording
// come back as files that ffprobe reads with the right durations, split where a file
// passes its time or size limit (lowered through the writer's seams), with progress up
// to 100 % and the run ending by itself. A node that is no channel is refused, and a
// file that cannot be created, or a disk that fills up, is reported once for the run.
#include "BackupWriter.h"
#include "Calvane.h"
#include "DevicePlayback.h"
#include "HintSeam.h"
#include "PlaybackSimFixture.h"
#include "Translate.h"

#include "../recording/TmpfsMount.h"

#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QDirIterator>
#include <QtTest>

namespace {

double ffprobeDuration(const QString &file)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return -1;
    bool ok = false;
    const double d = QString::fromUtf8(p.readAllStandardOutput()).trimmed().toDouble(&ok);
    return ok ? d : -1;
}

} // namespace

class TestDeviceBackup : public QObject
{
    Q_OBJECT

private:
    PlaybackSimFixture m_sim;
    QTemporaryDir m_dir;
    qint64 m_begin = 0;

    // Runs a backup of channel 3 to its end; the files it wrote, in name order.
    QStringList runBackup(DevicePlayback &page, QList<int> *percents)
    {
        QSignalSpy progress(&page, &DevicePlayback::sig_set_per);
        page.setCurrentNode(findTreeIndex(m_sim.serial, 3));
        page.slot_load_start();
        if (!page.isBackupRunning())
            return {};
        const QString dir = page.backupDir();
        QTest::qWaitFor([&] { return !page.isBackupRunning(); }, 200000);
        if (page.isBackupRunning())
            return {};
        for (const QList<QVariant> &args : progress)
            percents->append(args.at(0).toInt());
        QStringList files;
        for (const QString &name : QDir(dir).entryList({"*.mp4"}, QDir::Files, QDir::Name))
            files << dir + QLatin1Char('/') + name;
        return files;
    }

    // The writer reports only under its lock while a run goes, and the run has stopped
    // it: every report it made is queued to the page by now. Delivering them lets a
    // second report show.
    static void deliverQueuedReports()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(m_sim.setUp());
        Calvane_init();
        g_videoBackupPath = m_dir.path();
        const QDate today = QDate::currentDate();
        m_begin = PlaybackSimFixture::at(today, 6, 0);
        QVERIFY(m_sim.setRecords(3, {{1, m_begin, m_begin + 120}}));
        DevicePlayback::setBackupSpeed(0);
    }

    void cleanupTestCase()
    {
        BackupWriter::setSplitLimits(1800, 1073741824LL);
        DevicePlayback::setBackupSpeed(0);
        m_sim.tearDown();
    }

    void twoMinutesSplitByTime()
    {
        HintSeam hints;
        BackupWriter::setSplitLimits(50, 1073741824LL);
        DevicePlayback page;
        QList<int> percents;
        const QStringList files = runBackup(page, &percents);
        QVERIFY2(files.size() == 3, qPrintable(files.join(' ')));
        // Progress only rises and reaches 100 %; the run then ended by itself.
        QVERIFY(!percents.isEmpty());
        QCOMPARE(percents.last(), 100);
        QVERIFY(std::is_sorted(percents.begin(), percents.end()));
        QCOMPARE(page.findChild<QLabel *>("label_progress")->text(), QStringLiteral("0%"));
        QVERIFY(page.findChild<QPushButton *>("btn_load_start")->isEnabled());
        QCOMPARE(hints.texts().last(), translate("RecordPlan.SavePath") + QLatin1Char(' ') + page.backupDir());
        // The folder: <backup path>/<serial>/ch3/<start of the run>.
        QVERIFY(page.backupDir().startsWith(m_dir.path() + "/" + m_sim.serial + "/ch3/"));
        // The first file is named after the span's first frame.
        // (The device may begin the stream with the second after the asked start.)
        const QString first = QFileInfo(files.first()).fileName();
        QVERIFY2(first == QDateTime::fromSecsSinceEpoch(m_begin).toString("yyyyMMddHHmmss") + ".mp4"
                     || first == QDateTime::fromSecsSinceEpoch(m_begin + 1).toString("yyyyMMddHHmmss") + ".mp4",
                 qPrintable(first));
        double total = 0;
        for (int i = 0; i < files.size(); ++i) {
            const double d = ffprobeDuration(files[i]);
            QVERIFY2(d > 0, qPrintable(files[i]));
            // A file ends with the first frame more than 50 s after its first one.
            if (i + 1 < files.size())
                QVERIFY2(d >= 50 && d <= 52, qPrintable(QString::number(d)));
            total += d;
        }
        // The run ends with the first picture of the span's last second (pictures carry
        // whole seconds, so none is stamped with the end itself): the rest of that second
        // is not in the files.
        QVERIFY2(total >= 116.5 && total <= 121.5, qPrintable(QString::number(total)));
    }

    void splitBySize()
    {
        HintSeam hints;
        const qint64 limit = 256 * 1024;
        BackupWriter::setSplitLimits(1800, limit);
        DevicePlayback page;
        QList<int> percents;
        const QStringList files = runBackup(page, &percents);
        QVERIFY2(files.size() >= 2, qPrintable(files.join(' ')));
        double total = 0;
        for (int i = 0; i < files.size(); ++i) {
            if (i + 1 < files.size())
                QVERIFY(QFileInfo(files[i]).size() > limit);
            const double d = ffprobeDuration(files[i]);
            QVERIFY2(d > 0, qPrintable(files[i]));
            total += d;
        }
        QVERIFY2(qAbs(total - 120) <= 1.5 * files.size(), qPrintable(QString::number(total)));
        QCOMPARE(percents.last(), 100);
    }

    void refusedWithoutChannel()
    {
        HintSeam hints;
        DevicePlayback page;
        // The group above the recorder: refused, and no earlier run's channel is used.
        const QModelIndex recorder = findTreeIndex(m_sim.serial, 3).parent();
        page.setCurrentNode(recorder.parent());
        page.slot_load_start();
        QVERIFY(!page.isBackupRunning());
        QCOMPARE(hints.texts(), QStringList{translate("DevicePlayback.SelectChannel")});
        // A range without recordings: load failed, and no folder.
        page.setCurrentNode(findTreeIndex(m_sim.serial, 4));
        const QStringList before = QDir(m_dir.path() + "/" + m_sim.serial).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        page.slot_load_start();
        QVERIFY(!page.isBackupRunning());
        QCOMPARE(hints.texts().last(), translate("Hint.LoadFailed"));
        QCOMPARE(QDir(m_dir.path() + "/" + m_sim.serial).entryList(QDir::Dirs | QDir::NoDotAndDotDot), before);
    }

    void uncreatableFileReportedOnce()
    {
        HintSeam hints;
        BackupWriter::setSplitLimits(1800, 1073741824LL);
        // A file where the backup folder should be: nothing can be created below it.
        const QString blocked = m_dir.path() + "/blocked";
        QFile file(blocked);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        g_videoBackupPath = blocked;
        DevicePlayback::setBackupSpeed(0);
        {
            DevicePlayback page;
            page.setCurrentNode(findTreeIndex(m_sim.serial, 3));
            page.slot_load_start();
            QTRY_VERIFY_WITH_TIMEOUT(!page.isBackupRunning(), 20000);
            // Frames kept coming until the session closed: one report all the same.
            deliverQueuedReports();
            QCOMPARE(hints.texts(), QStringList{translate("Hint.LoadFailed")});
            QVERIFY(page.findChild<QPushButton *>("btn_load_start")->isEnabled());
        }
        g_videoBackupPath = m_dir.path();
        DevicePlayback::setBackupSpeed(0);
    }

    // A disk too small for the backup: the run fails once, and what it leaves plays (a
    // file cut off before its first picture is not left behind).
    void fullDiskFailsTheRun_data()
    {
        QTest::addColumn<int>("kib");
        QTest::newRow("64 KiB") << 64;
        QTest::newRow("128 KiB") << 128;
    }
    void fullDiskFailsTheRun()
    {
        QFETCH(int, kib);
        const QString folder = m_dir.path() + "/small";
        TmpfsMount disk(folder, kib * 1024);
        if (!disk.ok())
            QSKIP("mounting a tmpfs was refused");
        HintSeam hints;
        BackupWriter::setSplitLimits(1800, 1073741824LL);
        g_videoBackupPath = folder;
        const auto restore = qScopeGuard([this] { g_videoBackupPath = m_dir.path(); });
        DevicePlayback page;
        QList<int> percents;
        runBackup(page, &percents);
        QVERIFY(!page.isBackupRunning());
        QVERIFY(percents.isEmpty() || percents.last() < 100);
        deliverQueuedReports();
        QCOMPARE(hints.texts(), QStringList{translate("Hint.LoadFailed")});
        QVERIFY(page.findChild<QPushButton *>("btn_load_start")->isEnabled());
        QDirIterator files(folder, {"*.mp4"}, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString file = files.next();
            QVERIFY2(ffprobeDuration(file) > 0, qPrintable(file + " does not play"));
        }
    }

    void progressOfSpans()
    {
        QCOMPARE(BackupWriter::percentOf(100, 100, 100), 100);
        QCOMPARE(BackupWriter::percentOf(99, 100, 100), 0);
        QCOMPARE(BackupWriter::percentOf(90, 100, 220), -8);
        QCOMPARE(BackupWriter::percentOf(160, 100, 220), 50);
        QCOMPARE(BackupWriter::percentOf(219, 100, 220), 100);
        // 64-bit arithmetic: far apart times do not wrap.
        QCOMPARE(BackupWriter::percentOf(2000000000, 0, 2000000001), 100);
    }
};

QTEST_MAIN(TestDeviceBackup)
#include "tst_devicebackup_e2e.moc"
