// A recording whose process is killed keeps everything but the fragment in progress, and
// both ffprobe and the library read what is there.
#include <AnnexB.h>
#include <MediaTools.h>

#include <Calvane.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace calvanetest;

class TestCalvaneCrash : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void killedMidRecording_data();
    void killedMidRecording();

private:
    QTemporaryDir m_dir;
};

void TestCalvaneCrash::initTestCase()
{
    QVERIFY(m_dir.isValid());
    Calvane_init();
}

void TestCalvaneCrash::cleanupTestCase()
{
    Calvane_uninit();
}

void TestCalvaneCrash::killedMidRecording_data()
{
    QTest::addColumn<int>("codec");
    QTest::addColumn<int>("gop");      // pictures per key frame
    QTest::addColumn<int>("written");  // pictures handed over before the kill
    QTest::addColumn<int>("survive");  // pictures the file still holds

    // Fragments end at every key frame; the one in progress is lost.
    QTest::newRow("h264, 5.2 s") << int(Codec::H264) << 25 << 130 << 125;
    QTest::newRow("h264, 2.4 s") << int(Codec::H264) << 25 << 60 << 50;
    QTest::newRow("h265, 5.2 s") << int(Codec::H265) << 25 << 130 << 125;
    // A long group of pictures is still cut every two seconds.
    QTest::newRow("h264, key frame every 4 s") << int(Codec::H264) << 100 << 130 << 100;
    // The file's header goes with the first fragment: until then the file is empty.
    QTest::newRow("killed inside the first fragment") << int(Codec::H264) << 25 << 10 << 0;
}

void TestCalvaneCrash::killedMidRecording()
{
    QFETCH(int, codec);
    QFETCH(int, gop);
    QFETCH(int, written);
    QFETCH(int, survive);

    const Codec c = Codec(codec);
    QString error;
    ClipParams clip{c, 4, 320, 240, 25, gop};
    if (generateClip(clip, m_dir.path(), &error).isEmpty())
        QFAIL(qPrintable(error));
    const QString gopClip = clipPath(clip, m_dir.path());

    const QString file = m_dir.filePath(QStringLiteral("killed_%1.mp4").arg(QTest::currentDataTag()).replace(' ', '_'));
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(CALVANE_RECORD_CHILD, {gopClip, c == Codec::H265 ? "h265" : "h264", file, QString::number(written)});
    QVERIFY(child.waitForStarted(10000));
    QByteArray out;
    while (!out.contains("ready\n")) {
        QVERIFY2(child.state() == QProcess::Running && child.waitForReadyRead(60000),
                 qPrintable("child ended early: " + child.readAllStandardError().right(1000)));
        out += child.readAllStandardOutput();
    }
    // The recording is the only file the writer keeps: no hidden copy beside it that
    // doubles the space a recording takes and that the disk clean-up cannot see.
    QStringList open;
    for (const QFileInfo &fd : QDir(QStringLiteral("/proc/%1/fd").arg(child.processId())).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = fd.symLinkTarget();
        if (target.startsWith(m_dir.path()) && !target.endsWith(".h264") && !target.endsWith(".hevc"))
            open << target;
    }
    QCOMPARE(open, QStringList{file});

    child.kill(); // SIGKILL: nothing gets closed or flushed
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    QVERIFY(QFile::exists(file));
    QVERIFY(!QFile::exists(file + ".part"));
    if (survive == 0) {
        QCOMPARE(QFileInfo(file).size(), qint64(0));
        QCOMPARE(Calvane_GetFileDuration(QFile::encodeName(file).constData()), qint64(0));
        return;
    }

    // What FFmpeg's own tools see.
    const QJsonObject info = probe(file, &error);
    QVERIFY2(!info.isEmpty(), qPrintable(error));
    const QJsonArray streams = info["streams"].toArray();
    QVERIFY(!streams.isEmpty());
    QCOMPARE(streams[0].toObject()["codec_name"].toString(), QString(c == Codec::H265 ? "hevc" : "h264"));
    const int probed = streams[0].toObject()["nb_read_packets"].toString().toInt();
    QCOMPARE(probed, survive);

    if (survive > 0)
        QVERIFY2(playsInFfmpeg(file, &error), qPrintable(error));

    // What the client's player sees.
    const int base = 1000;
    const QVector<ReadFrame> frames = readAllFrames(file, base);
    int pictures = 0;
    int audio = 0;
    for (const ReadFrame &f : frames) {
        if (f.header.uiFrameType == R6_FRAME_AUDIO) {
            ++audio;
            continue;
        }
        QCOMPARE(f.header.uiFrameType, quint32(pictures % gop == 0 ? R6_FRAME_VIDEO_KEY : R6_FRAME_VIDEO));
        QCOMPARE(f.header.uiPts, quint32(pictures * 3600));
        ++pictures;
    }
    QCOMPARE(pictures, probed);
    if (probed == 0)
        return;
    QVERIFY(audio > 0);
    const qint64 duration = Calvane_GetFileDuration(QFile::encodeName(file).constData());
    QVERIFY2(qAbs(duration - qint64(probed) * 40000) <= 80000, qPrintable(QString::number(duration)));

    // Seeking works on the fragments as well.
    void *reader = Calvane_Demuxer_Open(QFile::encodeName(file).constData(), base);
    QVERIFY(reader);
    QVERIFY(Calvane_Demuxer_Seek(reader, base + 1));
    const QVector<ReadFrame> after = readFrames(reader, 3);
    Calvane_Demuxer_Close(reader);
    QVERIFY(!after.isEmpty());
    int firstVideo = 0;
    while (firstVideo < after.size() && after[firstVideo].header.uiFrameType == R6_FRAME_AUDIO)
        ++firstVideo;
    QVERIFY(firstVideo < after.size());
    QCOMPARE(after[firstVideo].header.uiFrameType, quint32(R6_FRAME_VIDEO_KEY));
    QCOMPARE(after[firstVideo].header.uiTimeSec, quint32(base + (gop == 25 ? 1 : 0)));
}

QTEST_GUILESS_MAIN(TestCalvaneCrash)
#include "tst_calvane_crash.moc"
