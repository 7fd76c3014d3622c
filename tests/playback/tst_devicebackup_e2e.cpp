// The backup of a simulated recorder's channel to MP4 files: two minutes of recording
// come back as files that ffprobe reads with the right durations, split where a file
// passes its time or size limit (lowered through the writer's seams), with progress up
// to 100 % and the run ending by itself. A node that is no channel is refused, and a
// file that cannot be created, or a disk that fills up, is reported once for the run.
// A run that lost pictures on the way (refused by the file, broken, before the first key
// frame) ends saying how many, and one that wrote none fails. So does one whose stream
// lost pictures or broke off before the span's end, while a gap the recorder's records
// show is no loss.
#include "AnnexB.h"
#include "BackupWriter.h"
#include "Calvane.h"
#include "MediaTools.h"
#include "DevicePlayback.h"
#include "FakeClock.h"
#include "Globals.h"
#include "HintSeam.h"
#include "LanguageConfig.h"
#include "PlaybackSimFixture.h"
#include "TempProgramDir.h"
#include "Translate.h"

#include "../recording/TmpfsMount.h"

#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRegularExpression>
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

// The pictures the files of a folder hold, as the file library reads them back.
int picturesIn(const QString &dir)
{
    int pictures = 0;
    for (const QString &name : QDir(dir).entryList({"*.mp4"}, QDir::Files, QDir::Name)) {
        for (const calvanetest::ReadFrame &frame : calvanetest::readAllFrames(dir + QLatin1Char('/') + name, 0))
            pictures += r6IsVideoFrameType(frame.header.uiFrameType) ? 1 : 0;
    }
    return pictures;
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
            // A file ends before the first key frame (one a second) that follows a frame
            // stamped more than 50 whole seconds after its first one: the next file
            // begins with that key frame, and no picture falls between them.
            if (i + 1 < files.size())
                QVERIFY2(d >= 50 && d <= 53, qPrintable(QString::number(d)));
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

    // Eight seconds of 25 pictures a second, a key frame a second, each picture followed
    // by its sound, handed to the writer as the backup session does until the run ends
    // (with the first picture of the span's last second: 176 pictures).
    void lostPicturesAreTold_data()
    {
        QTest::addColumn<int>("firstKey");      // the stream's first key frame
        QTest::addColumn<bool>("stepBack");     // every third picture stamped before the one ahead of it
        QTest::addColumn<int>("brokenFrom");    // pictures [brokenFrom, brokenTo) carry no picture
        QTest::addColumn<int>("brokenTo");
        QTest::addColumn<int>("splitSeconds");
        QTest::addColumn<int>("lost");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("clean") << 0 << false << 0 << 0 << 1800 << 0 << "succeeded";
        QTest::newRow("clean, split into files") << 0 << false << 0 << 0 << 3 << 0 << "succeeded";
        QTest::newRow("every third stepping back") << 0 << true << 0 << 0 << 1800 << 58 << "incomplete";
        QTest::newRow("broken until the next key frame") << 0 << false << 60 << 75 << 1800 << 15 << "incomplete";
        QTest::newRow("starting between key frames") << 25 << false << 0 << 0 << 1800 << 25 << "incomplete";
        QTest::newRow("no key frame") << 1000 << false << 0 << 0 << 1800 << 176 << "failed";
    }
    void lostPicturesAreTold()
    {
        QFETCH(int, firstKey);
        QFETCH(bool, stepBack);
        QFETCH(int, brokenFrom);
        QFETCH(int, brokenTo);
        QFETCH(int, splitSeconds);
        QFETCH(int, lost);
        QFETCH(QString, outcome);
        // The operator reads the English text.
        const QJsonObject languages = g_languageTable;
        const auto restoreLanguage = qScopeGuard([&] { g_languageTable = languages; });
        {
            TempProgramDir program(true);
            QVERIFY(loadLanguageTable(QStringLiteral("en-ww"), "parse error"));
        }

        calvanetest::ClipParams params;
        QString error;
        QVERIFY(QDir().mkpath(m_dir.filePath("clips")));
        const QByteArray clip = calvanetest::generateClip(params, m_dir.filePath("clips"), &error);
        QVERIFY2(!clip.isEmpty(), qPrintable(error));
        calvanetest::AccessUnit keyUnit, deltaUnit;
        for (const calvanetest::AccessUnit &unit : calvanetest::splitAccessUnits(clip, params.codec))
            (unit.key ? keyUnit : deltaUnit) = unit;
        QVERIFY(!keyUnit.data.isEmpty() && !deltaUnit.data.isEmpty());

        BackupWriter::setSplitLimits(splitSeconds, 1073741824LL);
        const auto restore = qScopeGuard([] { BackupWriter::setSplitLimits(1800, 1073741824LL); });
        const QString dir = m_dir.filePath(QStringLiteral("lost/") + QTest::currentDataTag());
        QVERIFY(QDir().mkpath(dir));
        QList<BackupWriter::Event> told;
        BackupWriter writer([&](BackupWriter::Event event, int) {
            if (event != BackupWriter::Progress)
                told << event;
        });
        const calvanetest::FrameTime start{1700000000, 0};
        writer.start(dir, start.sec, start.sec + 8);
        int handed = 0;
        for (int i = 0; i < 1000 && told.isEmpty(); ++i, ++handed) {
            const bool key = i >= firstKey && i % params.gop == 0;
            const calvanetest::FrameTime time = calvanetest::frameTime(start, stepBack && i % 3 == 2 ? i - 2 : i, 25);
            QByteArray picture = calvanetest::makeVideoFrame(key ? keyUnit : deltaUnit, time, params.codec,
                                                             quint16(params.width), quint16(params.height));
            if (i >= brokenFrom && i < brokenTo)
                picture = calvanetest::makeFrame(R6_FRAME_VIDEO, QByteArray(64, '\xff'), time);
            writer.takeFrame(picture.constData(), picture.size(), int(time.sec));
            const QByteArray sound = calvanetest::makeAudioFrame(calvanetest::audioBlock(i), time);
            writer.takeFrame(sound.constData(), sound.size(), int(time.sec));
        }
        writer.stop();
        QCOMPARE(handed, 176);

        // What the page says: the writer's failure, or the run's end text.
        const BackupWriter::Tally tally = writer.tally();
        QCOMPARE(tally.pictures, handed);
        QCOMPARE(tally.lost, lost);
        QCOMPARE(told.size(), 1);
        const QString text = told.first() == BackupWriter::Failed ? translate("Hint.LoadFailed")
                                                                    : BackupWriter::endText(tally, dir);
        const QString succeeded = translate("RecordPlan.SavePath") + QLatin1Char(' ') + dir;
        if (outcome == "succeeded") {
            QCOMPARE(text, succeeded);
        } else if (outcome == "incomplete") {
            QCOMPARE(told.first(), BackupWriter::Finished);
            QVERIFY2(text.contains(QStringLiteral("%1 of %2 pictures").arg(lost).arg(handed)), qPrintable(text));
            QVERIFY2(text.contains(dir), qPrintable(text));
        } else {
            QCOMPARE(told.first(), BackupWriter::Failed);
            QCOMPARE(text, translate("Hint.LoadFailed"));
        }
        // The count is what the files hold.
        QCOMPARE(picturesIn(dir), handed - lost);
        if (splitSeconds < 8)
            QVERIFY(writer.filesOpened() >= 2);
    }

    // Twenty seconds of channel 1 backed up as the recorder streams them (25 pictures a
    // second; the run ends with the first picture of the last second: up to 476 pictures,
    // a few less when the device begins a little after the start, which is not judged).
    // The recorder may pass over
    // the times its records leave out, lose pictures on the way, or stop and drop the
    // connection half way.
    void streamLossesAreTold_data()
    {
        QTest::addColumn<QJsonObject>("faults");
        QTest::addColumn<int>("gapFrom");    // seconds into the span the records leave out
        QTest::addColumn<int>("gapTo");
        QTest::addColumn<bool>("breakOff");  // the connection closes once the stream stopped
        QTest::addColumn<int>("missing");
        QTest::addColumn<int>("pictures");   // that came and that did not
        QTest::newRow("clean") << QJsonObject{} << 0 << 0 << false << 0 << 476;
        QTest::newRow("the records' own gap")
            << QJsonObject{{"skipGaps", true}} << 8 << 12 << false << 0 << 376;
        QTest::newRow("pictures lost on the way")
            << QJsonObject{{"dropFrom", 5.2}, {"dropPictures", 12}} << 0 << 0 << false << 12 << 476;
        // The last picture is stamped 9.96 s: from there to the last second, 9.04 s.
        QTest::newRow("broken off half way") << QJsonObject{{"stopAt", 10}} << 0 << 0 << true << 226 << 476;
    }
    void streamLossesAreTold()
    {
        QFETCH(QJsonObject, faults);
        QFETCH(int, gapFrom);
        QFETCH(int, gapTo);
        QFETCH(bool, breakOff);
        QFETCH(int, missing);
        QFETCH(int, pictures);
        const QJsonObject languages = g_languageTable;
        const auto restoreLanguage = qScopeGuard([&] { g_languageTable = languages; });
        {
            TempProgramDir program(true);
            QVERIFY(loadLanguageTable(QStringLiteral("en-ww"), "parse error"));
        }
        HintSeam hints;
        BackupWriter::setSplitLimits(1800, 1073741824LL);
        DevicePlayback::setBackupSpeed(0);
        const qint64 begin = PlaybackSimFixture::at(QDate::currentDate(), 7, 0);
        QList<std::array<qint64, 3>> records{{1, begin, begin + 20}};
        if (gapTo > gapFrom)
            records = {{1, begin, begin + gapFrom}, {1, begin + gapTo, begin + 20}};
        QVERIFY(m_sim.setRecords(1, records));
        QCOMPARE(m_sim.nvr->control("POST", "/__sim/rtsp", QJsonDocument(QJsonObject{{"playback", faults}}).toJson()),
                 200);
        const auto clearFaults = qScopeGuard([this] {
            m_sim.nvr->control("POST", "/__sim/rtsp", R"({"playback": {}})");
            m_sim.nvr->setRtspRunning(true);
        });
        // Streams of earlier runs are gone: the one that plays out now is this run's.
        QVERIFY(QTest::qWaitFor([&] { return m_sim.nvr->rtspState().value("playedOut").toInt() == 0; }, 60000));

        // The run's quiet time moves only when the test moves it: a run that breaks off
        // ends because its stream ended, not because it was silent for long.
        std::unique_ptr<ScopedFakeClock> clock;
        if (breakOff)
            clock = std::make_unique<ScopedFakeClock>();
        DevicePlayback page;
        page.setCurrentNode(findTreeIndex(m_sim.serial, 1));
        page.slot_load_start();
        QVERIFY(page.isBackupRunning());
        const QString dir = page.backupDir();
        if (breakOff) {
            QVERIFY(QTest::qWaitFor([&] { return m_sim.nvr->rtspState().value("playedOut").toInt() > 0; }, 200000));
            QVERIFY(m_sim.nvr->setRtspRunning(false));
        }
        // The run's clock follows the real one after the connection closed (pictures read
        // late may still come), but never as far as a silence that would end the run by
        // itself.
        QElapsedTimer real;
        real.start();
        qint64 advanced = 0;
        QVERIFY(QTest::qWaitFor([&] {
            if (clock && real.elapsed() >= advanced + 1000
                && advanced + 1000 < 3000 * (BackupWriter::kStalledQuiets - 1)) {
                advanced += 1000;
                (*clock)->advance(1000);
            }
            return !page.isBackupRunning();
        }, 200000));
        deliverQueuedReports();
        QVERIFY(!hints.texts().isEmpty());
        const QString text = hints.texts().last();
        const int inFiles = picturesIn(dir);
        if (missing == 0) {
            QCOMPARE(text, translate("RecordPlan.SavePath") + QLatin1Char(' ') + dir);
            QVERIFY2(inFiles >= pictures - 25 && inFiles <= pictures, qPrintable(QString::number(inFiles)));
            return;
        }
        // "The backup is incomplete: <missing> of <all> pictures could not be written."
        const QRegularExpressionMatch said = QRegularExpression("(\\d+) of (\\d+) pictures").match(text);
        QVERIFY2(said.hasMatch() && text.contains(dir), qPrintable(text));
        QCOMPARE(said.captured(1).toInt(), missing);
        const int all = said.captured(2).toInt();
        QVERIFY2(all >= pictures - 25 && all <= pictures, qPrintable(text));
        QCOMPARE(inFiles, all - missing);
    }

    // Eight seconds of 25 pictures a second (a key frame a second) handed to the writer
    // as a stream gives them, some never coming: the run says how many the recorder has
    // that did not come, whatever order the pictures come in, and not those of the times
    // its records leave out. A stream that ends (or falls silent for long) before the
    // span's last second is short of the rest.
    void streamTimesAreJudged_data()
    {
        QTest::addColumn<bool>("bFrames");   // two pictures after each P picture, shown before it
        QTest::addColumn<int>("lostFrom");   // pictures [lostFrom, lostTo) never come
        QTest::addColumn<int>("lostTo");
        QTest::addColumn<int>("gapFrom");    // seconds into the span the records leave out
        QTest::addColumn<int>("gapTo");
        QTest::addColumn<int>("endAt");      // the stream ends before this picture (176: runs to the end)
        QTest::addColumn<bool>("endedTold"); // the stream says it ended; otherwise it falls silent
        QTest::addColumn<int>("missing");
        QTest::newRow("clean") << false << 0 << 0 << 0 << 0 << 176 << false << 0;
        QTest::newRow("B-frames in decoding order") << true << 0 << 0 << 0 << 0 << 176 << false << 0;
        QTest::newRow("twelve lost") << false << 60 << 72 << 0 << 0 << 176 << false << 12;
        QTest::newRow("twelve lost among B-frames") << true << 60 << 72 << 0 << 0 << 176 << false << 12;
        QTest::newRow("the records' own gap") << false << 100 << 150 << 4 << 6 << 176 << false << 0;
        QTest::newRow("lost before the records' gap") << true << 90 << 150 << 4 << 6 << 176 << false << 10;
        // The last picture is stamped 1.96 s: 5.04 s to the last second, 3.04 s of it recorded
        // when the records leave two seconds out.
        QTest::newRow("ended early") << false << 0 << 0 << 0 << 0 << 50 << true << 126;
        QTest::newRow("silent early") << false << 0 << 0 << 0 << 0 << 50 << false << 126;
        QTest::newRow("ended before the records' gap") << false << 0 << 0 << 4 << 6 << 50 << true << 76;
    }
    void streamTimesAreJudged()
    {
        QFETCH(bool, bFrames);
        QFETCH(int, lostFrom);
        QFETCH(int, lostTo);
        QFETCH(int, gapFrom);
        QFETCH(int, gapTo);
        QFETCH(int, endAt);
        QFETCH(bool, endedTold);
        QFETCH(int, missing);
        const QJsonObject languages = g_languageTable;
        const auto restoreLanguage = qScopeGuard([&] { g_languageTable = languages; });
        {
            TempProgramDir program(true);
            QVERIFY(loadLanguageTable(QStringLiteral("en-ww"), "parse error"));
        }
        ScopedFakeClock clock;
        calvanetest::ClipParams params;
        QString error;
        QVERIFY(QDir().mkpath(m_dir.filePath("clips")));
        const QByteArray clip = calvanetest::generateClip(params, m_dir.filePath("clips"), &error);
        QVERIFY2(!clip.isEmpty(), qPrintable(error));
        calvanetest::AccessUnit keyUnit, deltaUnit;
        for (const calvanetest::AccessUnit &unit : calvanetest::splitAccessUnits(clip, params.codec))
            (unit.key ? keyUnit : deltaUnit) = unit;
        QVERIFY(!keyUnit.data.isEmpty() && !deltaUnit.data.isEmpty());

        const QString dir = m_dir.filePath(QStringLiteral("times/") + QTest::currentDataTag());
        QVERIFY(QDir().mkpath(dir));
        QList<BackupWriter::Event> told;
        BackupWriter writer([&](BackupWriter::Event event, int) {
            if (event != BackupWriter::Progress)
                told << event;
        });
        const calvanetest::FrameTime start{1700000000, 0};
        QList<QPair<qint64, qint64>> recorded;
        if (gapTo > gapFrom)
            recorded = {{start.sec, start.sec + gapFrom}, {start.sec + gapTo, start.sec + 8}};
        writer.start(dir, start.sec, start.sec + 8, recorded);
        bool ended = false;
        writer.setStreamEnded([&] { return ended && endedTold; });

        // The pictures in the order they come: with B-frames, each P picture (key frames
        // stand alone) before the two shown ahead of it.
        QList<int> order;
        for (int i = 0; i < 176; ++i)
            order << i;
        if (bFrames) {
            for (int i = 1; i + 2 < 176; i += 3) {
                if (i % params.gop != 0 && (i + 1) % params.gop != 0 && (i + 2) % params.gop != 0)
                    std::swap(order[i], order[i + 2]);
            }
        }
        int handed = 0;
        for (int i : order) {
            if (i >= endAt)
                break;
            if (i >= lostFrom && i < lostTo)
                continue;
            const calvanetest::FrameTime time = calvanetest::frameTime(start, i, 25);
            const bool key = i % params.gop == 0;
            const QByteArray picture = calvanetest::makeVideoFrame(key ? keyUnit : deltaUnit, time, params.codec,
                                                                   quint16(params.width), quint16(params.height));
            writer.takeFrame(picture.constData(), picture.size(), int(time.sec));
            ++handed;
        }
        if (endAt < 176) {
            // Quiet, but neither ended nor silent for long yet: the run goes on.
            clock->advance(3000);
            QVERIFY(!writer.finishIfQuietAtEnd(3000));
            if (endedTold)
                ended = true;
            else
                clock->advance(3000 * (BackupWriter::kStalledQuiets - 1));
            QVERIFY(writer.finishIfQuietAtEnd(3000));
            QVERIFY(told.isEmpty());
        } else {
            QCOMPARE(told.size(), 1);
            QCOMPARE(told.first(), BackupWriter::Finished);
        }
        writer.stop();

        const BackupWriter::Tally tally = writer.tally();
        QCOMPARE(tally.pictures, handed);
        QCOMPARE(tally.missing, missing);
        // The pictures stand in for B-frames by their times only: the file refuses those
        // stamped before the one ahead of them, which the text counts too.
        if (!bFrames)
            QCOMPARE(tally.lost, 0);
        const QString text = BackupWriter::endText(tally, dir);
        if (tally.lost + missing == 0)
            QCOMPARE(text, translate("RecordPlan.SavePath") + QLatin1Char(' ') + dir);
        else
            QVERIFY2(text.contains(QStringLiteral("%1 of %2 pictures").arg(tally.lost + missing).arg(handed + missing)),
                     qPrintable(text));
        QCOMPARE(picturesIn(dir), handed - tally.lost);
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
