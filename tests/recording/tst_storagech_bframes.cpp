// One recording channel fed with a camera's B-frame stream (decode order, each picture
// stamped with the time it is shown at) through a test live session, under a clock the
// test moves: a client held up for longer than a stall receives the stream's backlog at
// once, and whatever picture comes first, the recording goes on in the same file with
// every picture.
#include "Calvane.h"
#include "ClientDb.h"
#include "FakeClock.h"
#include "MediaTools.h"
#include "RecordingDrives.h"
#include "RecordingTestSupport.h"
#include "ReorderedClip.h"
#include "StorageCh.h"
#include "TempProgramDir.h"

#include "ChannelFeed.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

class TestStorageChBFrames : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempProgramDir> program;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ScopedFakeClock> clock;
    std::unique_ptr<RecTest::Sources> sources;
    QTemporaryDir clips;
    calvanetest::ReorderedClip clip;
    QString root;

    static QString kSerial() { return QStringLiteral("NVR1"); }

    // Hands a frame to the channel's live session and waits until the writer dealt with it.
    bool push(StorageCh &ch, const QByteArray &frame)
    {
        const qint64 before = ch.handledFrames();
        if (!RecTest::deliver(kSerial(), 2, frame))
            return false;
        return QTest::qWaitFor([&] { return ch.handledFrames() != before; }, 10000);
    }

private slots:
    void initTestCase()
    {
        Calvane_init();
        QString error;
        clip.seconds = 3;
        QVERIFY2(clip.make(clips.path(), &error), qPrintable(error));
    }

    void cleanupTestCase() { Calvane_uninit(); }

    void init()
    {
        program = std::make_unique<TempProgramDir>();
        ClientDb::open();
        dir = std::make_unique<QTemporaryDir>();
        root = dir->path() + "/";
        RecordingDrives::choose({root});
        clock = std::make_unique<ScopedFakeClock>(QDateTime(QDate(2024, 3, 4), QTime(8, 0, 0)));
        sources = std::make_unique<RecTest::Sources>();
        RecTest::addDevice(kSerial(), QStringLiteral("192.168.1.20"), 2);
    }

    void cleanup()
    {
        sources.reset();
        clock.reset();
        dir.reset();
        ClientDb::close();
        program.reset();
    }

    void backlogAfterAStallKeepsEveryPicture_data()
    {
        QTest::addColumn<bool>("stepsBack"); // the first picture after the stall is shown before the one ahead of it
        QTest::addColumn<int>("heldMs");
        // Past a stall; past a stall and what the frames' times may jump too.
        const int stall = StorageCh::kStallSeconds * 1000 + 500;
        const int jump = StorageCh::kClockJumpSeconds * 1000 + 1000;
        QTest::newRow("stall, a picture shown later comes first") << false << stall;
        QTest::newRow("stall, a B-picture comes first") << true << stall;
        QTest::newRow("jump, a picture shown later comes first") << false << jump;
        QTest::newRow("jump, a B-picture comes first") << true << jump;
    }

    void backlogAfterAStallKeepsEveryPicture()
    {
        QFETCH(bool, stepsBack);
        QFETCH(int, heldMs);
        // The first picture of the second group that steps back, or the one before it.
        int held = -1;
        for (int i = 26; i < clip.units.size() && held < 0; ++i) {
            if (clip.pts[i] < clip.pts[i - 1])
                held = stepsBack ? i : i - 1;
        }
        QVERIFY(held > 0);
        QCOMPARE(clip.pts[held] < clip.pts[held - 1], stepsBack);

        auto ch = std::make_shared<StorageCh>(kSerial(), 2);
        StrategyInfo info;
        info.fileDuration = 600;
        info.saveAudio = false;
        ch->setStrategyInfo(info);
        ch->setRootPath(root);
        ch->setFramesPerWake(1);
        // A row that fails stops what it started, before the fixtures go.
        auto stopOnExit = qScopeGuard([&] { ch->stop(); });
        QVERIFY(ch->start());
        const calvanetest::FrameTime start{quint32(clock->clock().now().toSecsSinceEpoch()), 0};
        for (int i = 0; i < clip.units.size(); ++i) {
            // Held up past a stall: this picture and the ones behind it arrive late.
            if (i == held)
                (*clock)->advance(heldMs);
            const calvanetest::FrameTime time = calvanetest::frameTime(start, int(clip.pts[i] / 3600), 25);
            QVERIFY(push(*ch, calvanetest::makeVideoFrame(clip.units[i], time, clip.codec, 320, 240, quint32(i))));
            if (i < held)
                (*clock)->advance(40);
        }
        ch->stop();
        const QStringList files = filesBelow(root);
        QString error;
        const QVector<calvanetest::PictureHash> pictures =
            files.isEmpty() ? QVector<calvanetest::PictureHash>{} : calvanetest::pictureHashes(root + files.first(), &error);
        QCOMPARE(files.size(), 1);
        QCOMPARE(pictures.size(), clip.units.size());
    }

    // A day change within a group of a B-frame camera: the pictures before midnight in
    // the day before's file, the others in the new day's, which begins at the group's key
    // frame and shows from the first picture the day before's does not show; every
    // picture shown once, none lost, by the pictures' own times also where they come
    // stamped ahead of the clock (as live pictures do): the day before's file ends before
    // midnight.
    void aDayChangeShowsEveryPictureOnce_data()
    {
        QTest::addColumn<int>("beforeMidnight");   // pictures presenting before it
        // The clock when a picture comes, against the moment its place in decode order
        // was taken.
        QTest::addColumn<int>("clockMs");
        QTest::newRow("midnight within the second group") << 37 << 200;
        QTest::newRow("midnight just after the second key frame") << 26 << 200;
        QTest::newRow("midnight within the second group, stamped 0.2 s ahead of the clock") << 37 << -200;
        QTest::newRow("midnight just after the second key frame, stamped 0.2 s ahead of the clock") << 26 << -200;
    }
    void aDayChangeShowsEveryPictureOnce()
    {
        QFETCH(int, beforeMidnight);
        QFETCH(int, clockMs);
        const qint64 dayEndMs = QDate(2024, 3, 5).startOfDay().toMSecsSinceEpoch();
        // Picture n (in the order shown) is taken 40 ms after picture n - 1; midnight lies
        // 20 ms before picture beforeMidnight.
        const qint64 startMs = dayEndMs - qint64(beforeMidnight) * 40 + 20;
        // A camera stamps each picture at the moment its place in decode order was taken
        // (after the pictures it is shown after were).
        (*clock)->setNow(QDateTime::fromMSecsSinceEpoch(startMs + clockMs));
        auto ch = std::make_shared<StorageCh>(kSerial(), 2);
        StrategyInfo info;
        info.fileDuration = 600;
        info.saveAudio = false;
        ch->setStrategyInfo(info);
        ch->setRootPath(root);
        ch->setFramesPerWake(1);
        auto stopOnExit = qScopeGuard([&] { ch->stop(); });
        QVERIFY(ch->start());
        const calvanetest::FrameTime start{quint32(startMs / 1000), quint32(startMs % 1000) * 1000};
        for (int i = 0; i < clip.units.size(); ++i) {
            const calvanetest::FrameTime time = calvanetest::frameTime(start, int(clip.pts[i] / 3600), 25);
            QVERIFY(push(*ch, calvanetest::makeVideoFrame(clip.units[i], time, clip.codec, 320, 240, quint32(i))));
            (*clock)->advance(40);
        }
        ch->stop();
        const QStringList files = filesBelow(root);
        QCOMPARE(files.size(), 2);
        QVERIFY(files.at(0).contains("/20240304/"));
        QCOMPARE(files.at(1), QStringLiteral("ClientStorageRecords/192.168.1.20_CH_2/20240305/000000.mp4"));
        QString error;
        const QVector<calvanetest::PictureHash> reference = calvanetest::pictureHashes(clip.reference, &error);
        QVERIFY2(reference.size() == clip.units.size(), qPrintable(error));
        const QVector<calvanetest::PictureHash> before = calvanetest::pictureHashes(root + files.at(0), &error);
        const QVector<calvanetest::PictureHash> after = calvanetest::pictureHashes(root + files.at(1), &error);
        QVERIFY2(!before.isEmpty() && !after.isEmpty(), qPrintable(error));
        QStringList shown, expected;
        for (const calvanetest::PictureHash &p : before + after)
            shown.append(QString::fromLatin1(p.md5));
        for (const calvanetest::PictureHash &p : reference)
            expected.append(QString::fromLatin1(p.md5));
        // In the order shown: the day before's pictures, then the new day's.
        QCOMPARE(shown, expected);
        // B-pictures of the last moment before midnight that come after the first picture
        // of the new day, and refer to it, show at the new day's start.
        QVERIFY2(before.size() <= beforeMidnight && before.size() >= beforeMidnight - clip.bFrames - 1,
                 qPrintable(QString::number(before.size())));
        // The day before's file ends before midnight: its last picture shown is taken before.
        QVERIFY(startMs + before.last().pts / 90 < dayEndMs);
        QCOMPARE(before.size() + after.size(), clip.units.size());
    }

    // A B-frame camera's recording switched on just after midnight, handed the group the
    // stream kept from before it: its file, in the new day's folder, begins at the group's
    // key frame and shows every picture taken at or after midnight (B-pictures that come
    // after the first of them in decode order too), and none taken before.
    void aJoinJustAfterMidnightShowsItsDayOnly_data()
    {
        QTest::addColumn<int>("beforeMidnight");   // pictures presenting before it
        QTest::newRow("midnight before a P-picture") << 37;
        QTest::newRow("midnight before B-pictures that come after a P-picture") << 39;
    }
    void aJoinJustAfterMidnightShowsItsDayOnly()
    {
        QFETCH(int, beforeMidnight);
        const qint64 dayEndMs = QDate(2024, 3, 5).startOfDay().toMSecsSinceEpoch();
        const qint64 startMs = dayEndMs - qint64(beforeMidnight) * 40 + 20;
        (*clock)->setNow(QDateTime::fromMSecsSinceEpoch(startMs + 200));
        auto ch = std::make_shared<StorageCh>(kSerial(), 2);
        StrategyInfo info;
        info.fileDuration = 600;
        info.saveAudio = false;
        ch->setStrategyInfo(info);
        ch->setRootPath(root);
        ch->setFramesPerWake(1);
        auto stopOnExit = qScopeGuard([&] { ch->stop(); });
        const calvanetest::FrameTime start{quint32(startMs / 1000), quint32(startMs % 1000) * 1000};
        QList<QByteArray> group;   // what the stream kept since its latest key frame
        bool begun = false;
        for (int i = 0; i < clip.units.size(); ++i) {
            const calvanetest::FrameTime time = calvanetest::frameTime(start, int(clip.pts[i] / 3600), 25);
            QByteArray frame = calvanetest::makeVideoFrame(clip.units[i], time, clip.codec, 320, 240, quint32(i));
            // Switched on half a second after midnight.
            if (!begun && (*clock)->now().toMSecsSinceEpoch() >= dayEndMs + 500) {
                QVERIFY(ch->start());
                QTRY_VERIFY_WITH_TIMEOUT(ch->writerWaits(), 10000);
                StreamSession *session = RecTest::sessionOf(kSerial(), 2);
                QVERIFY(session);
                const qint64 handed = ch->handledFrames();
                for (QByteArray &kept : group)
                    session->callback(0, kStreamDataGroupFrame, 2u << 16, kept.data(), kept.size(), session->user);
                QTRY_COMPARE_WITH_TIMEOUT(ch->handledFrames(), handed + group.size(), 20000);
                begun = true;
            }
            if (clip.units[i].key)
                group.clear();
            group.append(frame);
            if (begun)
                QVERIFY(push(*ch, frame));
            (*clock)->advance(40);
        }
        QVERIFY(begun);
        ch->stop();
        const QStringList files = filesBelow(root);
        QCOMPARE(files, QStringList{QStringLiteral("ClientStorageRecords/192.168.1.20_CH_2/20240305/000000.mp4")});
        QString error;
        const QVector<calvanetest::PictureHash> reference = calvanetest::pictureHashes(clip.reference, &error);
        QVERIFY2(reference.size() == clip.units.size(), qPrintable(error));
        const QVector<calvanetest::PictureHash> recorded = calvanetest::pictureHashes(root + files.first(), &error);
        QVERIFY2(!recorded.isEmpty(), qPrintable(error));
        QStringList shown, expected;
        for (const calvanetest::PictureHash &p : recorded)
            shown.append(QString::fromLatin1(p.md5));
        for (const calvanetest::PictureHash &p : reference.mid(beforeMidnight))
            expected.append(QString::fromLatin1(p.md5));
        QCOMPARE(shown, expected);
    }

    // A B-frame camera's recording stopped within a group and switched on again, handed
    // the group the stream kept: the new file begins at the group's key frame and shows
    // from the first picture the last file does not show, named after it; every picture is
    // shown once, in order.
    void aRestartWithinAGroupShowsEveryPictureOnce_data()
    {
        QTest::addColumn<int>("gap");   // pictures the camera sent while the recording was off
        QTest::newRow("switched on 5 pictures after the stop") << 5;
        QTest::newRow("switched on 10 pictures after the stop") << 10;
    }
    void aRestartWithinAGroupShowsEveryPictureOnce()
    {
        QFETCH(int, gap);
        // The stop comes after a picture of the second group up to which every picture in
        // the order shown came (the end of a run of B-pictures).
        int stopAfter = -1;
        qint64 latest = 0;
        for (int i = 0; i < clip.units.size() && stopAfter < 0; ++i) {
            latest = qMax(latest, clip.pts[i]);
            if (i > 30 && latest == qint64(i) * 3600)
                stopAfter = i;
        }
        QVERIFY(stopAfter > 0 && stopAfter + gap < 2 * clip.gop);
        const qint64 startMs = QDateTime(QDate(2024, 3, 4), QTime(8, 0, 0)).toMSecsSinceEpoch();
        (*clock)->setNow(QDateTime::fromMSecsSinceEpoch(startMs + 200));
        auto ch = std::make_shared<StorageCh>(kSerial(), 2);
        StrategyInfo info;
        info.fileDuration = 600;
        info.saveAudio = false;
        ch->setStrategyInfo(info);
        ch->setRootPath(root);
        ch->setFramesPerWake(1);
        auto stopOnExit = qScopeGuard([&] { ch->stop(); });
        QVERIFY(ch->start());
        const calvanetest::FrameTime start{quint32(startMs / 1000), quint32(startMs % 1000) * 1000};
        QList<QByteArray> group;   // what the stream kept since its latest key frame
        for (int i = 0; i < clip.units.size(); ++i) {
            const calvanetest::FrameTime time = calvanetest::frameTime(start, int(clip.pts[i] / 3600), 25);
            QByteArray frame = calvanetest::makeVideoFrame(clip.units[i], time, clip.codec, 320, 240, quint32(i));
            if (clip.units[i].key)
                group.clear();
            group.append(frame);
            if (i == stopAfter + 1)
                ch->stop();
            if (i == stopAfter + gap) {
                QVERIFY(ch->start());
                QTRY_VERIFY_WITH_TIMEOUT(ch->writerWaits(), 10000);
                StreamSession *session = RecTest::sessionOf(kSerial(), 2);
                QVERIFY(session);
                const qint64 handed = ch->handledFrames();
                for (QByteArray &kept : group)
                    session->callback(0, kStreamDataGroupFrame, 2u << 16, kept.data(), kept.size(), session->user);
                QTRY_COMPARE_WITH_TIMEOUT(ch->handledFrames(), handed + group.size(), 20000);
            } else if (i <= stopAfter || i > stopAfter + gap) {
                QVERIFY(push(*ch, frame));
            }
            (*clock)->advance(40);
        }
        ch->stop();
        const QStringList files = filesBelow(root);
        QCOMPARE(files.size(), 2);
        const QString firstNew
            = QDateTime::fromMSecsSinceEpoch(startMs + qint64(stopAfter + 1) * 40).toString("hhmmss") + ".mp4";
        QCOMPARE(QFileInfo(files.at(1)).fileName(), firstNew);
        QString error;
        const QVector<calvanetest::PictureHash> reference = calvanetest::pictureHashes(clip.reference, &error);
        QVERIFY2(reference.size() == clip.units.size(), qPrintable(error));
        const QVector<calvanetest::PictureHash> before = calvanetest::pictureHashes(root + files.at(0), &error);
        const QVector<calvanetest::PictureHash> after = calvanetest::pictureHashes(root + files.at(1), &error);
        QVERIFY2(!before.isEmpty() && !after.isEmpty(), qPrintable(error));
        QStringList shown, expected;
        for (const calvanetest::PictureHash &p : before + after)
            shown.append(QString::fromLatin1(p.md5));
        for (const calvanetest::PictureHash &p : reference)
            expected.append(QString::fromLatin1(p.md5));
        QCOMPARE(before.size(), stopAfter + 1);
        QCOMPARE(shown, expected);
    }
};

QTEST_MAIN(TestStorageChBFrames)
#include "tst_storagech_bframes.moc"
