// The ffmpeg file check the recording tests rely on: a file whose pictures come closer
// together than its frame rate plays, a file with damaged pictures does not; and the
// clips they share are whole to whoever reads them.
#include "MediaTools.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <thread>

using namespace calvanetest;

class TestMediaTools : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // The clip in an MP4 with the picture times given by an ffmpeg expression of N (90 kHz).
    QString remuxed(const QString &name, const QString &times)
    {
        QString error;
        if (generateClip(ClipParams{Codec::H264, 4, 320, 240, 25, 25, 300}, m_dir.path(), &error).isEmpty()) {
            qWarning("%s", qPrintable(error));
            return QString();
        }
        const QString path = m_dir.filePath(name);
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", {"-hide_banner", "-v", "error", "-y", "-i",
                                clipPath(ClipParams{Codec::H264, 4, 320, 240, 25, 25, 300}, m_dir.path()), "-c", "copy",
                                "-bsf:v", "setts=ts=" + times, "-video_track_timescale", "90000", path});
        if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0)
            return QString();
        return path;
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void playsDespiteCloseFrames()
    {
        // Every fifth picture 7 ms after the one before: ffmpeg's rounding of its own
        // output to 25 frames a second would put two pictures on one time.
        const QString path = remuxed("close.mp4", "N*3600+if(eq(mod(N\\,5)\\,3)\\,3000\\,0)");
        QVERIFY(!path.isEmpty());
        QString error;
        QVERIFY2(playsInFfmpeg(path, &error), qPrintable(error));
    }

    void damagedPicturesDoNotPlay()
    {
        const QString path = remuxed("damaged.mp4", "N*3600");
        QVERIFY(!path.isEmpty());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        // Flips bytes inside the pictures, away from the file's boxes at either end.
        for (int i = 4000; i < bytes.size() - 4000; i += 397)
            bytes[i] = char(bytes[i] ^ 0x5a);
        file.seek(0);
        file.write(bytes);
        file.close();
        QString error;
        QVERIFY(!playsInFfmpeg(path, &error));
        QVERIFY2(!error.isEmpty(), "a failure without a word why");
    }

    // Test processes share a folder of clips: one asking for a clip while another's
    // ffmpeg still makes it gets the whole clip, never the part written so far.
    void aClipAskedForWhileItIsMadeComesWhole()
    {
        QTemporaryDir shared;
        QVERIFY(shared.isValid());
        const ClipParams params{Codec::H264, 8, 320, 240, 25, 25};
        QString firstError;
        QByteArray first;
        std::thread maker([&] { first = generateClip(params, shared.path(), &firstError); });
        // Asked for again the moment the first ffmpeg put anything into the folder.
        QElapsedTimer waited;
        waited.start();
        while (QDir(shared.path()).isEmpty(QDir::Files | QDir::Hidden) && waited.elapsed() < 120000)
            QThread::msleep(1);
        QString error;
        const QByteArray second = generateClip(params, shared.path(), &error);
        maker.join();
        QVERIFY2(!first.isEmpty(), qPrintable(firstError));
        QVERIFY2(!second.isEmpty(), qPrintable(error));
        QCOMPARE(second.size(), first.size());
        QVERIFY(second == first);
        QCOMPARE(QDir(shared.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QFileInfo(clipPath(params, shared.path())).fileName()});
    }
};

QTEST_GUILESS_MAIN(TestMediaTools)
#include "tst_mediatools.moc"
