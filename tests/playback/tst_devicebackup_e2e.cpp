// The backup of a simulated recorder's channel to MP4 files: two minutes of recording
// come back as files that ffprobe reads with the right durations, split where a file
// passes its time or size limit (lowered through the writer's seams), with progress up
// to 100 % and the run ending by itself. A node that is no channel is refused, and a
// file that cannot be created, or a disk that fills up, is reported once for the run.
// A run ends when the stream has passed the span's end, its last second written. One that
// lacks pictures (refused by the file, broken, before the first key frame, lost on the way
// as the stream's numbers show) ends saying how many, and one that wrote none fails; one
// whose stream broke off, or passed over recorded time, says how many seconds the
// recorder did not send, while a gap the recorder's records show is no loss.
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

// The simulated recorder's channels backed up: one of pictures in the order shown, one
// with B-pictures.
constexpr int kPlainChannel = 1;
constexpr int kBFrameChannel = 4;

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

// How the pictures of a writer table are stamped (µs into the span for picture i).
enum class Times {
    Steady,
    Variable,
    Jittered,
    Alike,
    Microseconds,
    EveryTwoSeconds,
    OneASecondJittered,
    EveryFiveSeconds,
    EveryTenSeconds
};
qint64 pictureUs(Times times, int i)
{
    switch (times) {
    case Times::Steady: return qint64(i) * 40000;
    // 25 a second, 5 a second from 2 s to 6 s, then 25 again.
    case Times::Variable:
        return i < 50 ? qint64(i) * 40000 : i < 70 ? 2000000 + qint64(i - 50) * 200000 : 6000000 + qint64(i - 70) * 40000;
    case Times::Jittered: return qint64(i) * 40000 + (i == 0 ? 0 : (i * 7919 % 17 - 8) * 1000);
    case Times::Alike: return 0;
    case Times::Microseconds: return i;
    case Times::EveryTwoSeconds: return qint64(i) * 2000000 + 300000;
    case Times::OneASecondJittered: return qint64(i) * 1000000 + (i % 2 == 0 ? 10000 : -10000);
    case Times::EveryFiveSeconds: return qint64(i) * 5000000 + 300000;
    case Times::EveryTenSeconds: return qint64(i) * 10000000 + 300000;
    }
    return 0;
}

// The times of the earliest and the latest picture the files of a folder hold (µs). A
// file keeps its pictures' times from its first one, which is named after its second:
// exact where files begin at whole seconds, as the simulator's key frames do.
QPair<qint64, qint64> pictureTimesIn(const QString &dir)
{
    QPair<qint64, qint64> times{-1, -1};
    for (const QString &name : QDir(dir).entryList({"*.mp4"}, QDir::Files, QDir::Name)) {
        const int base = int(QDateTime::fromString(name.left(14), "yyyyMMddHHmmss").toSecsSinceEpoch());
        for (const calvanetest::ReadFrame &frame : calvanetest::readAllFrames(dir + QLatin1Char('/') + name, base)) {
            if (!r6IsVideoFrameType(frame.header.uiFrameType))
                continue;
            const qint64 us = qint64(frame.header.uiTimeSec) * 1000000 + frame.header.uiTimeUsec;
            times.first = times.first < 0 ? us : qMin(times.first, us);
            times.second = qMax(times.second, us);
        }
    }
    return times;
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
        m_sim.simArgs = QStringList{"--b-frame-channels", QString::number(kBFrameChannel)};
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
        // The run ends once the stream has passed the span's end: the files hold the two
        // minutes whole, the last second's pictures included.
        QVERIFY2(total >= 119.5 && total <= 120.5, qPrintable(QString::number(total)));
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
    // (with the first picture stamped at the span's end: 200 pictures, the last second's
    // included).
    void lostPicturesAreTold_data()
    {
        QTest::addColumn<int>("firstKey");      // the stream's first key frame
        QTest::addColumn<bool>("stepBack");     // every third picture stamped before the one ahead of it
        QTest::addColumn<int>("brokenFrom");    // pictures [brokenFrom, brokenTo) carry no picture
        QTest::addColumn<int>("brokenTo");
        QTest::addColumn<int>("splitSeconds");
        QTest::addColumn<int>("pictures");
        QTest::addColumn<int>("lost");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("clean") << 0 << false << 0 << 0 << 1800 << 200 << 0 << "succeeded";
        QTest::newRow("clean, split into files") << 0 << false << 0 << 0 << 3 << 200 << 0 << "succeeded";
        // Stamped before the picture ahead, the stream reorders: pictures of the span may
        // follow one past its end, as many as a decoder reorders (16); those stamped like
        // another are refused, 67 of the span's and 5 of those. So are the key frames
        // among them (50, 125, 200), and with each the pictures that refer to it up to the
        // next key frame: 16, 16 and 11 more.
        QTest::newRow("every third stepping back") << 0 << true << 0 << 0 << 1800 << 217 << 115 << "incomplete";
        QTest::newRow("broken until the next key frame") << 0 << false << 60 << 75 << 1800 << 200 << 15 << "incomplete";
        QTest::newRow("starting between key frames") << 25 << false << 0 << 0 << 1800 << 200 << 25 << "incomplete";
        QTest::newRow("no key frame") << 1000 << false << 0 << 0 << 1800 << 200 << 200 << "failed";
    }
    void lostPicturesAreTold()
    {
        QFETCH(int, firstKey);
        QFETCH(bool, stepBack);
        QFETCH(int, brokenFrom);
        QFETCH(int, brokenTo);
        QFETCH(int, splitSeconds);
        QFETCH(int, pictures);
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
                                                             quint16(params.width), quint16(params.height), quint32(i));
            if (i >= brokenFrom && i < brokenTo)
                picture = calvanetest::makeFrame(R6_FRAME_VIDEO, QByteArray(64, '\xff'), time, 0, 0, R6_CODEC_H264, quint32(i));
            writer.takeFrame(picture.constData(), picture.size(), int(time.sec));
            const QByteArray sound = calvanetest::makeAudioFrame(calvanetest::audioBlock(i), time);
            writer.takeFrame(sound.constData(), sound.size(), int(time.sec));
        }
        writer.stop();
        // The picture at the end ended the run: it is not the span's.
        QCOMPARE(handed - 1, pictures);

        // What the page says: the writer's failure, or the run's end text.
        const BackupWriter::Tally tally = writer.tally();
        QCOMPARE(tally.pictures, qint64(pictures));
        QCOMPARE(tally.lost, qint64(lost));
        QVERIFY(!tally.stopped);
        QCOMPARE(told.size(), 1);
        const QString text = told.first() == BackupWriter::Failed ? translate("Hint.LoadFailed")
                                                                    : BackupWriter::endText(tally, dir);
        const QString succeeded = translate("RecordPlan.SavePath") + QLatin1Char(' ') + dir;
        if (outcome == "succeeded") {
            QCOMPARE(text, succeeded);
            // The last second's pictures too: the files end with the picture of 7.96 s.
            QCOMPARE(tally.lastUs, qint64(start.sec + 7) * 1000000 + 960000);
        } else if (outcome == "incomplete") {
            QCOMPARE(told.first(), BackupWriter::Finished);
            QVERIFY2(text.contains(QStringLiteral("%1 of %2 pictures").arg(lost).arg(pictures)), qPrintable(text));
            QVERIFY2(text.contains(dir), qPrintable(text));
        } else {
            QCOMPARE(told.first(), BackupWriter::Failed);
            QCOMPARE(text, translate("Hint.LoadFailed"));
        }
        // The count is what the files hold.
        QCOMPARE(picturesIn(dir), pictures - lost);
        if (splitSeconds < 8)
            QVERIFY(writer.filesOpened() >= 2);
    }

    // Twenty seconds of channel 1 backed up as the recorder streams them (25 pictures a
    // second, a key frame a second; the run ends once the stream passed the span's end: up
    // to 500 pictures, the last stamped 19.96 s, a few less when the device begins a little
    // after the start, which is not judged), or thirty of a channel with B-pictures (sent
    // in decode order, three between the other pictures, shown before the one sent ahead
    // of them). The recorder may pass over the times its records leave out, lose pictures
    // on the way (their sequence numbers spent), also in its last second, stop and drop
    // the connection half way, or jump to the span's end, or stamp a picture with a stray
    // time; or the operator ends the run with End download.
    void streamLossesAreTold_data()
    {
        QTest::addColumn<QJsonObject>("faults");
        QTest::addColumn<int>("gapFrom");    // seconds into the span the records leave out
        QTest::addColumn<int>("gapTo");
        QTest::addColumn<bool>("breakOff");  // the connection closes once the stream stopped
        QTest::addColumn<int>("stopAfter");  // End download once the files hold so many seconds (-1: never)
        QTest::addColumn<int>("missing");    // pictures that could not be written
        QTest::addColumn<int>("pictures");   // that came and that did not
        QTest::addColumn<int>("notSent");    // seconds
        QTest::addColumn<int>("channel");    // kPlainChannel or kBFrameChannel
        QTest::addColumn<int>("seconds");    // of the record
        const int P = kPlainChannel;
        const int B = kBFrameChannel;
        QTest::newRow("clean") << QJsonObject{} << 0 << 0 << false << -1 << 0 << 500 << 0 << P << 20;
        QTest::newRow("the records' own gap")
            << QJsonObject{{"skipGaps", true}} << 8 << 12 << false << -1 << 0 << 400 << 0 << P << 20;
        // Picture 130 carries a recording time 20 s later than its own, past the span's end
        // (a recorder that kept a camera's stray stamp): it is no picture of the end.
        QTest::newRow("a picture stamped 20 s ahead")
            << QJsonObject{{"strayAt", 5.2}, {"straySeconds", 20}} << 0 << 0 << false << -1 << 0 << 500 << 0 << P << 20;
        // Pictures 130 to 141; 142 to 149 refer to them, up to the key frame at 6 s.
        QTest::newRow("pictures lost on the way")
            << QJsonObject{{"dropFrom", 5.2}, {"dropPictures", 12}} << 0 << 0 << false << -1 << 20 << 500 << 0 << P << 20;
        // Those shown from 5 s to 5.36 s, sent among those shown around them; the fifteen
        // sent after them up to the key frame at 6 s refer to them.
        QTest::newRow("B-frames, pictures lost on the way")
            << QJsonObject{{"dropFrom", 5.0}, {"dropPictures", 10}} << 0 << 0 << false << -1 << 25 << 750 << 0 << B << 30;
        // Pictures 480 to 484, and the fifteen after them, which refer to them: the record
        // ends before a key frame could come, and no number after them says they are missing.
        QTest::newRow("pictures lost in the last second")
            << QJsonObject{{"dropFrom", 19.2}, {"dropPictures", 5}} << 0 << 0 << false << -1 << 20 << 500 << 0 << P << 20;
        // The last picture is stamped 9.96 s: seconds 10 to 19 were not sent.
        QTest::newRow("broken off half way")
            << QJsonObject{{"stopAt", 10}} << 0 << 0 << true << -1 << 0 << 250 << 10 << P << 20;
        // The last picture sent, a P-picture shown at 14.96 s, came some pictures after the
        // picture shown at 14.8 s: the B-pictures between were sent after it.
        QTest::newRow("B-frames, broken off half way")
            << QJsonObject{{"stopAt", 15}} << 0 << 0 << true << -1 << 0 << 375 << 15 << B << 30;
        QTest::newRow("ending early with a picture stamped at the span's end")
            << QJsonObject{{"jumpToEnd", 10}} << 0 << 0 << false << -1 << 0 << 250 << 10 << P << 20;
        QTest::newRow("ended with End download") << QJsonObject{} << 0 << 0 << false << 5 << 0 << 0 << 0 << P << 20;
    }
    void streamLossesAreTold()
    {
        QFETCH(QJsonObject, faults);
        QFETCH(int, gapFrom);
        QFETCH(int, gapTo);
        QFETCH(bool, breakOff);
        QFETCH(int, stopAfter);
        QFETCH(int, missing);
        QFETCH(int, pictures);
        QFETCH(int, notSent);
        QFETCH(int, channel);
        QFETCH(int, seconds);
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
        QList<std::array<qint64, 3>> records{{1, begin, begin + seconds}};
        if (gapTo > gapFrom)
            records = {{1, begin, begin + gapFrom}, {1, begin + gapTo, begin + seconds}};
        QVERIFY(m_sim.setRecords(channel, records));
        // The B-frame channel holds no record for the other tests.
        const auto clearRecords = qScopeGuard([&] {
            if (channel != kPlainChannel)
                m_sim.setRecords(channel, {});
        });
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
        page.setCurrentNode(findTreeIndex(m_sim.serial, channel));
        page.slot_load_start();
        QVERIFY(page.isBackupRunning());
        const QString dir = page.backupDir();
        if (breakOff) {
            QVERIFY(QTest::qWaitFor([&] { return m_sim.nvr->rtspState().value("playedOut").toInt() > 0; }, 200000));
            QVERIFY(m_sim.nvr->setRtspRunning(false));
        }
        if (stopAfter >= 0) {
            // The progress shows how far the pictures in the files reach.
            QLabel *progress = page.findChild<QLabel *>("label_progress");
            QVERIFY(QTest::qWaitFor([&] { return progress->text().chopped(1).toInt() >= stopAfter * 5; }, 200000));
            QTest::mouseClick(page.findChild<QPushButton *>("btn_load_stop"), Qt::LeftButton);
            QVERIFY(!page.isBackupRunning());
            deliverQueuedReports();
            // "The backup was stopped: it holds the recording from <first> to <last>. Saved to <dir>"
            const QString text = hints.texts().last();
            const QRegularExpressionMatch said =
                QRegularExpression("^The backup was stopped: it holds the recording from (.+) to (.+)\\. Saved to (.+)$")
                    .match(text);
            QVERIFY2(said.hasMatch(), qPrintable(text));
            const QDateTime first = QDateTime::fromString(said.captured(1), "yyyy-MM-dd HH:mm:ss");
            const QDateTime last = QDateTime::fromString(said.captured(2), "yyyy-MM-dd HH:mm:ss");
            QVERIFY2(first.toSecsSinceEpoch() - begin >= 0 && first.toSecsSinceEpoch() - begin <= 1, qPrintable(text));
            QVERIFY2(last.toSecsSinceEpoch() - begin >= stopAfter && last.toSecsSinceEpoch() - begin < 20, qPrintable(text));
            QCOMPARE(said.captured(3), dir);
            // What it says it holds is what the files hold.
            const QPair<qint64, qint64> held = pictureTimesIn(dir);
            QCOMPARE(held.first / 1000000, first.toSecsSinceEpoch());
            QCOMPARE(held.second / 1000000, last.toSecsSinceEpoch());
            return;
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
        if (missing == 0 && notSent == 0) {
            QCOMPARE(text, translate("RecordPlan.SavePath") + QLatin1Char(' ') + dir);
            QVERIFY2(inFiles >= pictures - 25 && inFiles <= pictures, qPrintable(QString::number(inFiles)));
            // The record backed up to its last picture.
            QCOMPARE(pictureTimesIn(dir).second, (begin + seconds - 1) * 1000000 + 960000);
            return;
        }
        // "The backup is incomplete. <missing> of <all> pictures could not be written. The
        // recorder did not send <s> s of the range. Saved to <dir>"
        QVERIFY2(text.startsWith(translate("DevicePlayback.BackupIncomplete")) && text.endsWith(dir), qPrintable(text));
        QCOMPARE(text.contains(QStringLiteral("did not send %1 s of the range").arg(notSent)), notSent > 0);
        const QRegularExpressionMatch said = QRegularExpression("(\\d+) of (\\d+) pictures").match(text);
        QCOMPARE(said.hasMatch(), missing > 0);
        const int all = missing > 0 ? said.captured(2).toInt() : inFiles;
        if (missing > 0)
            QCOMPARE(said.captured(1).toInt(), missing);
        QVERIFY2(all >= pictures - 25 && all <= pictures, qPrintable(text));
        QCOMPARE(inFiles, all - missing);
    }

    // Eight seconds of pictures (a key frame every 25) handed to the writer as a stream
    // gives them: what the backup lacks is what the stream states, never a guess from the
    // steps between picture times. Pictures lost on the way spend their numbers, and those
    // after them up to a key frame refer to them; what the recorder did not send is the
    // seconds its records hold that no picture covers. A rate that changes, stamps that
    // jitter, B-pictures or the records' own gaps lack nothing. The run ends when the
    // stream passed the span's end (a picture at or after it, its end, its quiet), and
    // its progress never passes 100 %.
    void whatTheStreamLacksIsTold_data()
    {
        QTest::addColumn<int>("times");      // Times
        QTest::addColumn<bool>("bFrames");   // two pictures after each P picture, shown before it
        QTest::addColumn<int>("lostFrom");   // pictures [lostFrom, lostTo) lost on the way
        QTest::addColumn<int>("lostTo");
        QTest::addColumn<int>("unsentFrom"); // pictures [unsentFrom, unsentTo) the recorder does not send
        QTest::addColumn<int>("unsentTo");
        QTest::addColumn<int>("gapFrom");    // seconds into the span the records leave out
        QTest::addColumn<int>("gapTo");
        QTest::addColumn<int>("endAt");      // the stream ends before this picture (-1: goes on past the span)
        QTest::addColumn<qint64>("lastAt");  // then one more key frame stamped so far into the span (µs; -1: none)
        QTest::addColumn<int>("pastAt");     // this picture stamped an hour past the span (-1: none)
        QTest::addColumn<bool>("endedTold"); // the stream says it ended; otherwise it falls silent
        QTest::addColumn<int>("span");       // seconds
        QTest::addColumn<int>("pictures");   // that came for the run
        QTest::addColumn<int>("onTheWay");   // lost on the way
        QTest::addColumn<int>("lost");       // came and not in the files (-1: the file's own verdict)
        QTest::addColumn<int>("notSent");    // seconds
        QTest::addColumn<int>("untold");     // pictures the stream says it lost after its last one
        QTest::addColumn<quint32>("numberStep"); // the numbers step by this from one picture sent to the next
        const int S = int(Times::Steady);
        QTest::newRow("clean") << S << false << 0 << 0 << 0 << 0 << 0 << 0 << -1 << -1LL << -1 << false << 8 << 200 << 0 << 0 << 0 << 0 << 1u;
        QTest::newRow("a span of one second") << S << false << 0 << 0 << 0 << 0 << 0 << 0 << -1 << -1LL << -1 << false << 1 << 25 << 0 << 0 << 0 << 0 << 1u;
        // 16 pictures past the end may still be followed by B-pictures of the span.
        QTest::newRow("B-frames in decoding order")
            << S << true << 0 << 0 << 0 << 0 << 0 << 0 << -1 << -1LL << -1 << false << 8 << 216 << 0 << -1 << 0 << 0 << 1u;
        QTest::newRow("25, then 5 pictures a second for 4 s")
            << int(Times::Variable) << false << 0 << 0 << 0 << 0 << 0 << 0 << -1 << -1LL << -1 << false << 8 << 120 << 0 << 0 << 0 << 0 << 1u;
        QTest::newRow("stamps jittering by 8 ms")
            << int(Times::Jittered) << false << 0 << 0 << 0 << 0 << 0 << 0 << -1 << -1LL << -1 << false << 8 << 200 << 0 << 0 << 0 << 0 << 1u;
        QTest::newRow("a picture every two seconds")
            << int(Times::EveryTwoSeconds) << false << 0 << 0 << 0 << 0 << 0 << 0 << -1 << -1LL << -1 << false << 8 << 4 << 0 << 0 << 0 << 0 << 1u;
        QTest::newRow("one a second, jittering by 10 ms")
            << int(Times::OneASecondJittered) << false << 0 << 0 << 0 << 0 << 0 << 0 << -1 << -1LL << -1 << false << 8 << 8 << 0 << 0 << 0 << 0 << 1u;
        // The last picture, 6.3 s, holds the time up to the record's end as the step
        // before it did; the one before the records' gap, up to the gap.
        QTest::newRow("a picture every two seconds, ending with the record")
            << int(Times::EveryTwoSeconds) << false << 0 << 0 << 0 << 0 << 0 << 0 << 4 << -1LL << -1 << true << 8 << 4 << 0 << 0 << 0 << 0 << 1u;
        QTest::newRow("a picture every two seconds across the records' gap")
            << int(Times::EveryTwoSeconds) << false << 0 << 0 << 2 << 3 << 4 << 6 << -1 << -1LL << -1 << false << 8 << 3 << 0 << 0 << 0 << 0 << 1u;
        // Ending after 2.3 s: that picture holds the time up to 4.3 s, as a file plays it.
        QTest::newRow("a picture every two seconds, ended early")
            << int(Times::EveryTwoSeconds) << false << 0 << 0 << 0 << 0 << 0 << 0 << 2 << -1LL << -1 << true << 8 << 2 << 0 << 0 << 3 << 0 << 1u;
        // 72 to 74 refer to the lost ones, up to the key frame 75.
        QTest::newRow("twelve lost on the way")
            << S << false << 60 << 72 << 0 << 0 << 0 << 0 << -1 << -1LL << -1 << false << 8 << 188 << 12 << 3 << 0 << 0 << 1u;
        QTest::newRow("twelve lost among B-frames")
            << S << true << 60 << 72 << 0 << 0 << 0 << 0 << -1 << -1LL << -1 << false << 8 << 204 << 12 << -1 << 0 << 0 << 1u;
        QTest::newRow("the records' own gap")
            << S << false << 0 << 0 << 100 << 150 << 4 << 6 << -1 << -1LL << -1 << false << 8 << 150 << 0 << 0 << 0 << 0 << 1u;
        QTest::newRow("a recorded second not sent before the records' gap")
            << S << false << 0 << 0 << 75 << 150 << 4 << 6 << -1 << -1LL << -1 << false << 8 << 125 << 0 << 0 << 1 << 0 << 1u;
        // The last picture is stamped 1.96 s: seconds 2 to 7 were not sent.
        QTest::newRow("ended early") << S << false << 0 << 0 << 0 << 0 << 0 << 0 << 50 << -1LL << -1 << true << 8 << 50 << 0 << 0 << 6 << 0 << 1u;
        QTest::newRow("silent early") << S << false << 0 << 0 << 0 << 0 << 0 << 0 << 50 << -1LL << -1 << false << 8 << 50 << 0 << 0 << 6 << 0 << 1u;
        QTest::newRow("ended before the records' gap")
            << S << false << 0 << 0 << 0 << 0 << 4 << 6 << 50 << -1LL << -1 << true << 8 << 50 << 0 << 0 << 4 << 0 << 1u;
        QTest::newRow("ended early with a picture stamped at the span's end")
            << S << false << 0 << 0 << 0 << 0 << 0 << 0 << 50 << 8000000LL << -1 << false << 8 << 50 << 0 << 0 << 6 << 0 << 1u;
        QTest::newRow("ended early with a picture in the last second")
            << S << false << 0 << 0 << 0 << 0 << 0 << 0 << 10 << 7500000LL << -1 << true << 8 << 11 << 0 << 0 << 6 << 0 << 1u;
        QTest::newRow("picture 60 stamped past the span")
            << S << false << 0 << 0 << 0 << 0 << 0 << 0 << -1 << -1LL << 60 << false << 8 << 60 << 0 << 0 << 5 << 0 << 1u;
        // The file refuses a picture stamped like another: counted once.
        QTest::newRow("all stamped alike")
            << int(Times::Alike) << false << 0 << 0 << 0 << 0 << 0 << 0 << 176 << -1LL << -1 << true << 8 << 176 << 0 << 175 << 7 << 0 << 1u;
        QTest::newRow("a microsecond apart over an hour")
            << int(Times::Microseconds) << false << 0 << 0 << 0 << 0 << 0 << 0 << 100 << -1LL << -1 << true << 3600 << 100 << 0 << -1 << 3599 << 0 << 1u;
        // A camera of a picture every 5 or 10 s steps that far each time: within its own
        // pace, it sent every second it passed; its last picture holds one such step.
        QTest::newRow("a picture every five seconds")
            << int(Times::EveryFiveSeconds) << false << 0 << 0 << 0 << 0 << 0 << 0 << -1 << -1LL << -1 << false << 30 << 6 << 0 << 0 << 0 << 0 << 1u;
        QTest::newRow("a picture every ten seconds")
            << int(Times::EveryTenSeconds) << false << 0 << 0 << 0 << 0 << 0 << 0 << -1 << -1LL << -1 << false << 60 << 6 << 0 << 0 << 0 << 0 << 1u;
        // Ending after 20.3 s: that picture holds the time up to 30.3 s.
        QTest::newRow("a picture every ten seconds, ended early")
            << int(Times::EveryTenSeconds) << false << 0 << 0 << 0 << 0 << 0 << 0 << 3 << -1LL << -1 << true << 60 << 3 << 0 << 0 << 29 << 0 << 1u;
        // Ending after 3.96 s, the last picture sent (a P-picture ahead of the two shown
        // before it) holds one interval of the pictures shown in order, not the three it
        // was sent ahead by: seconds 4 to 7 were not sent.
        QTest::newRow("B-frames in decoding order, ended early")
            << S << true << 0 << 0 << 0 << 0 << 0 << 0 << 100 << -1LL << -1 << true << 8 << 100 << 0 << -1 << 4 << 0 << 1u;
        // The step from the first picture to the second, 6 s, is judged with the step after
        // it, 40 ms: seconds 1 to 5 were not sent.
        QTest::newRow("25 a second, the second picture 6 s after the first")
            << S << false << 0 << 0 << 1 << 150 << 0 << 0 << -1 << -1LL << -1 << false << 8 << 51 << 0 << 0 << 5 << 0 << 1u;
        // 25 pictures a second that jump from 1.96 s to 6 s, 4.04 s: seconds 2 to 5 were not sent.
        QTest::newRow("25 a second, 4 s not sent")
            << S << false << 0 << 0 << 50 << 150 << 0 << 0 << -1 << -1LL << -1 << false << 8 << 100 << 0 << 0 << 4 << 0 << 1u;
        // Numbers further apart than the packets' numbers can tell a loss by: counted anew.
        QTest::newRow("numbers stepping by 2^31 - 1")
            << S << false << 0 << 0 << 0 << 0 << 0 << 0 << -1 << -1LL << -1 << false << 8 << 200 << 0 << 0 << 0 << 0 << 0x7fffffffu;
        // The stream ends having lost the last two seconds' pictures (2 s at its pace after
        // the last one, which is stamped 5.96 s): lost on the way, not unsent.
        QTest::newRow("the last 50 lost, told at the stream's end")
            << S << false << 0 << 0 << 0 << 0 << 0 << 0 << 150 << -1LL << -1 << true << 8 << 150 << 50 << 0 << 0 << 50 << 1u;
    }
    void whatTheStreamLacksIsTold()
    {
        QFETCH(int, times);
        QFETCH(bool, bFrames);
        QFETCH(int, lostFrom);
        QFETCH(int, lostTo);
        QFETCH(int, unsentFrom);
        QFETCH(int, unsentTo);
        QFETCH(int, gapFrom);
        QFETCH(int, gapTo);
        QFETCH(int, endAt);
        QFETCH(qint64, lastAt);
        QFETCH(int, pastAt);
        QFETCH(bool, endedTold);
        QFETCH(int, span);
        QFETCH(int, pictures);
        QFETCH(int, onTheWay);
        QFETCH(int, lost);
        QFETCH(int, notSent);
        QFETCH(int, untold);
        QFETCH(quint32, numberStep);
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
        QList<int> percents;
        BackupWriter writer([&](BackupWriter::Event event, int percent) {
            if (event != BackupWriter::Progress)
                told << event;
            else
                percents << percent;
        });
        const qint64 startSec = 1700000000;
        QList<QPair<qint64, qint64>> recorded;
        if (gapTo > gapFrom)
            recorded = {{startSec, startSec + gapFrom}, {startSec + gapTo, startSec + span}};
        writer.start(dir, startSec, startSec + span, recorded);
        bool ended = false;
        writer.setStreamEnded([&] { return ended && endedTold; });
        writer.setStreamUntold([&] { return qint64(ended ? untold : 0); });

        const auto picture = [&](qint64 us, bool key, quint32 number) {
            const qint64 at = startSec * 1000000 + us;
            const calvanetest::FrameTime time{quint32(at / 1000000), quint32(at % 1000000)};
            const QByteArray frame = calvanetest::makeVideoFrame(key ? keyUnit : deltaUnit, time, params.codec,
                                                                 quint16(params.width), quint16(params.height), number);
            writer.takeFrame(frame.constData(), frame.size(), int(time.sec));
        };
        // The pictures in the order they come: with B-frames, each P picture (key frames
        // stand alone) before the two shown ahead of it. The stream goes on 20 pictures
        // past the span unless it ends before.
        const int inSpan = times == int(Times::Variable)             ? 120
                           : times == int(Times::EveryTwoSeconds)    ? 4
                           : times == int(Times::OneASecondJittered) ? 8
                           : times == int(Times::EveryFiveSeconds)   ? 6
                           : times == int(Times::EveryTenSeconds)    ? 6
                                                                     : 200;
        const int count = endAt >= 0 ? endAt : inSpan + 20;
        QList<int> order;
        for (int i = 0; i < count; ++i)
            order << i;
        if (bFrames) {
            for (int i = 1; i + 2 < count; i += 3) {
                if (i % params.gop != 0 && (i + 1) % params.gop != 0 && (i + 2) % params.gop != 0)
                    std::swap(order[i], order[i + 2]);
            }
        }
        quint32 number = 0; // the stream's numbers, spent by what it sent
        for (int i : order) {
            if (!told.isEmpty())
                break;
            if (i >= unsentFrom && i < unsentTo)
                continue;
            const quint32 n = number;
            number += numberStep;
            if (i >= lostFrom && i < lostTo)
                continue;
            const qint64 us = i == pastAt ? qint64(span + 3600) * 1000000 : pictureUs(Times(times), i);
            picture(us, i % params.gop == 0, n);
        }
        if (told.isEmpty() && lastAt >= 0)
            picture(lastAt, true, number++);
        if (told.isEmpty()) {
            // The stream stopped before it passed the span's end: the run ends once it is
            // quiet, having ended or fallen silent for long.
            ended = true;
            clock->advance(3000 * BackupWriter::kStalledQuiets);
            QVERIFY(writer.finishIfQuietAtEnd(3000));
            QVERIFY(told.isEmpty());
        } else {
            QCOMPARE(told, QList<BackupWriter::Event>{BackupWriter::Finished});
            QCOMPARE(percents.last(), 100);
        }
        writer.stop();
        QVERIFY(std::is_sorted(percents.begin(), percents.end()));
        QVERIFY(percents.isEmpty() || percents.last() <= 100);

        const BackupWriter::Tally tally = writer.tally();
        QVERIFY(!tally.stopped);
        QCOMPARE(tally.pictures, qint64(pictures));
        QCOMPARE(tally.lostOnTheWay, qint64(onTheWay));
        if (lost >= 0)
            QCOMPARE(tally.lost, qint64(lost));
        QCOMPARE(tally.secondsNotSent, qint64(notSent));
        const QString text = BackupWriter::endText(tally, dir);
        if (tally.lost + onTheWay + notSent == 0) {
            QCOMPARE(text, translate("RecordPlan.SavePath") + QLatin1Char(' ') + dir);
        } else {
            // "The backup is incomplete. <n> of <all> pictures could not be written. The
            // recorder did not send <s> s of the range. Saved to <dir>"
            QVERIFY2(text.startsWith(translate("DevicePlayback.BackupIncomplete")) && text.contains(dir), qPrintable(text));
            const QString missing = QStringLiteral("%1 of %2 pictures").arg(tally.lost + onTheWay).arg(pictures + onTheWay);
            QCOMPARE(text.contains(missing), tally.lost + onTheWay > 0);
            QCOMPARE(text.contains(QStringLiteral("did not send %1 s").arg(notSent)), notSent > 0);
            QVERIFY2(!text.left(text.indexOf(dir)).contains(QLatin1Char('-')), qPrintable(text));
        }
        QCOMPARE(qint64(picturesIn(dir)), tally.pictures - tally.lost);
    }

    // A camera that sends its parameter sets in a frame of their own before each key
    // frame: those frames go into the files with the pictures, but are no pictures the
    // backup holds or lacks, and step no time. A camera of a picture every 10 s, each
    // after its sets 0.1 s before, sent every second it passed.
    void framesOfSetsAloneAreNoPictures_data()
    {
        QTest::addColumn<bool>("h265");
        QTest::addColumn<int>("times");   // Times
        QTest::addColumn<int>("span");    // seconds
        QTest::addColumn<int>("pictures"); // in the span
        QTest::addColumn<int>("keyEvery");
        QTest::newRow("H.264, a picture every ten seconds, each after its sets")
            << false << int(Times::EveryTenSeconds) << 60 << 6 << 1;
        QTest::newRow("H.265, a picture every ten seconds, each after its sets")
            << true << int(Times::EveryTenSeconds) << 60 << 6 << 1;
        QTest::newRow("H.264, 25 a second, a key frame every 25 after its sets")
            << false << int(Times::Steady) << 8 << 200 << 25;
    }
    void framesOfSetsAloneAreNoPictures()
    {
        QFETCH(bool, h265);
        QFETCH(int, times);
        QFETCH(int, span);
        QFETCH(int, pictures);
        QFETCH(int, keyEvery);
        ScopedFakeClock clock;
        calvanetest::ClipParams params;
        params.codec = h265 ? calvanetest::Codec::H265 : calvanetest::Codec::H264;
        QString error;
        QVERIFY(QDir().mkpath(m_dir.filePath("clips")));
        const QByteArray clip = calvanetest::generateClip(params, m_dir.filePath("clips"), &error);
        QVERIFY2(!clip.isEmpty(), qPrintable(error));
        calvanetest::AccessUnit keyUnit, deltaUnit;
        for (const calvanetest::AccessUnit &unit : calvanetest::splitAccessUnits(clip, params.codec))
            (unit.key ? keyUnit : deltaUnit) = unit;
        QVERIFY(!keyUnit.data.isEmpty() && !deltaUnit.data.isEmpty());
        calvanetest::AccessUnit sets;
        sets.data = calvanetest::parameterSetsOf(keyUnit.data, params.codec);
        QVERIFY(!sets.data.isEmpty());

        const QString dir = m_dir.filePath(QStringLiteral("sets/") + QTest::currentDataTag());
        QVERIFY(QDir().mkpath(dir));
        QList<BackupWriter::Event> told;
        BackupWriter writer([&](BackupWriter::Event event, int) {
            if (event != BackupWriter::Progress)
                told << event;
        });
        const qint64 startSec = 1700000000;
        writer.start(dir, startSec, startSec + span);
        quint32 number = 0;
        const auto hand = [&](const calvanetest::AccessUnit &unit, qint64 us) {
            const qint64 at = startSec * 1000000 + us;
            const calvanetest::FrameTime time{quint32(at / 1000000), quint32(at % 1000000)};
            const QByteArray frame = calvanetest::makeVideoFrame(unit, time, params.codec, quint16(params.width),
                                                                 quint16(params.height), number++);
            writer.takeFrame(frame.constData(), frame.size(), int(time.sec));
        };
        int setsFrames = 0;
        qint64 previousUs = 0;
        // The pictures of the span and one past its end, which ends the run.
        for (int i = 0; i <= pictures && told.isEmpty(); ++i) {
            const qint64 us = pictureUs(Times(times), i);
            if (i % keyEvery == 0) {
                hand(sets, us - std::min<qint64>(100000, i == 0 ? 100000 : (us - previousUs) / 2));
                ++setsFrames;
            }
            hand(i % keyEvery == 0 ? keyUnit : deltaUnit, us);
            previousUs = us;
        }
        QCOMPARE(told, QList<BackupWriter::Event>{BackupWriter::Finished});
        writer.stop();
        const BackupWriter::Tally tally = writer.tally();
        QCOMPARE(tally.pictures, qint64(pictures));
        QCOMPARE(tally.lost, qint64(0));
        QCOMPARE(tally.lostOnTheWay, qint64(0));
        QCOMPARE(tally.secondsNotSent, qint64(0));
        QCOMPARE(BackupWriter::endText(tally, dir), translate("RecordPlan.SavePath") + QLatin1Char(' ') + dir);
        // Every picture in the files, each a sample of its own: the frames of sets go in
        // the samples of the pictures they came before (that of the picture past the
        // span's end in none), none a sample without a picture.
        QVERIFY(setsFrames > 0);
        QCOMPARE(picturesIn(dir), pictures);
    }

    // Pictures of the span's last second are not its end: 100 % is the end's own.
    void progressOfSpans()
    {
        const qint64 s = 1000000;
        QCOMPARE(BackupWriter::percentOf(100 * s, 100, 100), 100);
        QCOMPARE(BackupWriter::percentOf(99 * s, 100, 100), 0);
        QCOMPARE(BackupWriter::percentOf(90 * s, 100, 220), -8);
        QCOMPARE(BackupWriter::percentOf(160 * s, 100, 220), 50);
        QCOMPARE(BackupWriter::percentOf(219 * s, 100, 220), 99);
        QCOMPARE(BackupWriter::percentOf(219 * s + 999999, 100, 220), 99);
        QCOMPARE(BackupWriter::percentOf(220 * s, 100, 220), 100);
        // Never past 100, also an hour past the span.
        QCOMPARE(BackupWriter::percentOf(3820 * s, 100, 220), 100);
        // 64-bit arithmetic: far apart times do not wrap.
        QCOMPARE(BackupWriter::percentOf(2000000000 * s, 0, 2000000001), 99);
        QCOMPARE(BackupWriter::percentOf(qint64(UINT32_MAX) * s + 999999, 0, 2000000001), 100);
    }
};

QTEST_MAIN(TestDeviceBackup)
#include "tst_devicebackup_e2e.moc"
