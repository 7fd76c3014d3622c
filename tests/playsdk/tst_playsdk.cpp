// Play ports end to end, offscreen: clips made by ffmpeg at test time are fed frame by
// frame and their pictures must reach the widget, the display callback (as a JPEG),
// the draw callback (each playback picture once, though the window's thread is held
// up) and the played time stamps; the buffer refuses exactly when full;
// a widget that cannot be seen costs no decoding; only the chosen port is heard; a
// picture larger than a device sends is never allocated, nor are more pictures than
// the decoder's budget holds.
#include "CallEnds.h"
#include "ClipPictures.h"
#include "HeavyH264.h"
#include "LogCounter.h"
#include "MemoryMeter.h"
#include "PlaySdk.h"
#include "PlayTestMedia.h"
#include "PictureBound.h"
#include "ReorderedClip.h"
#include "ShownPictures.h"
#include "TinyH264.h"
#include "TinyH265.h"

#include <DeviceContext.h>
#include <GdiObjects.h>

#include <QExposeEvent>
#include <QImageReader>
#include <QMutex>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>
#include <QtTest>

#include <ByteBudget.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace {

using calvanetest::ClipParams;
using calvanetest::Codec;
using playtest::ClipFrames;

constexpr int kWaitMs = 20000;

int openPort(QWidget *window, int mode, bool paneOrder, int bufferCount = 100, int sourceBytes = 1 << 20)
{
    const int port = R6_MP4Play_GetFreePort();
    if (port < 0)
        return port;
    const QByteArray header = playtest::streamHeader();
    R6_MP4Play_SetStreamOpenMode(port, mode);
    if (paneOrder) {
        // As a video pane opens its port.
        R6_MP4Play_ResetSourceBuffer(port);
        R6_MP4Play_Play(port, window);
        R6_MP4Play_OpenStream(port, header.constData(), header.size(), sourceBytes);
        R6_MP4Play_SetPlayerBufNumber(port, bufferCount);
    } else {
        // As the local player opens its port.
        R6_MP4Play_OpenStream(port, header.constData(), header.size(), sourceBytes);
        R6_MP4Play_SetPlayerBufNumber(port, bufferCount);
        R6_MP4Play_Play(port, window);
    }
    return port;
}

struct PortCloser
{
    int port;
    ~PortCloser()
    {
        R6_MP4Play_Stop(port);
        R6_MP4Play_CloseStream(port);
    }
};

struct PortsCloser
{
    std::vector<int> ports;
    ~PortsCloser()
    {
        for (int port : ports) {
            R6_MP4Play_Stop(port);
            R6_MP4Play_CloseStream(port);
        }
    }
};

bool feed(int port, const ClipFrames &clip, int from, int to)
{
    for (int i = from; i < to; ++i)
        if (!R6_MP4Play_InputData(port, clip.frames[i].constData(), clip.frames[i].size()))
            return false;
    return true;
}

// Reads a port's counters on each call; the latest reading stays at hand in `last`.
// Counts FFmpeg's messages holding a text while it lives, from any thread.
class FfmpegLogCounter
{
public:
    explicit FfmpegLogCounter(const char *text)
    {
        s_text = text;
        s_count = 0;
        av_log_set_callback(&FfmpegLogCounter::handle);
    }
    ~FfmpegLogCounter() { av_log_set_callback(av_log_default_callback); }
    FfmpegLogCounter(const FfmpegLogCounter &) = delete;
    FfmpegLogCounter &operator=(const FfmpegLogCounter &) = delete;

    int count() const { return s_count.load(); }

private:
    static void handle(void *, int, const char *format, va_list args)
    {
        char line[1024];
        std::vsnprintf(line, sizeof line, format, args);
        if (std::strstr(line, s_text))
            ++s_count;
    }

    static inline const char *s_text = "";
    static inline std::atomic<int> s_count{0};
};

struct CountersReader
{
    explicit CountersReader(int port) : port(port) {}
    int port;
    orvex::playsdk::PortCounters last;
    const orvex::playsdk::PortCounters &operator()()
    {
        orvex::playsdk::portCounters(port, &last);
        return last;
    }
};

bool playedIs(int port, quint32 pts)
{
    std::uint32_t played = 0;
    return R6_MP4Play_GetPlayedTimeStamp(port, &played) && played == pts;
}

QByteArray syntheticFrame(int length, bool key = false)
{
    R6FrameHeader header{};
    header.uiStartId = kR6FrameStartId;
    header.uiFrameType = key ? R6_FRAME_VIDEO_KEY : R6_FRAME_VIDEO;
    header.uiDataLen = quint32(length - kR6FrameHeaderSize);
    header.ucCodec = R6_CODEC_H264;
    QByteArray frame(reinterpret_cast<const char *>(&header), sizeof header);
    frame += QByteArray(length - kR6FrameHeaderSize, '\0');
    return frame;
}

// A key frame of H.264 (or H.265) behind a header that says the given size (0x0: none known).
QByteArray keyFrame(const QList<QByteArray> &units, QSize header, quint32 pts, bool h265 = false)
{
    const QByteArray payload = TinyH264::annexB(units);
    R6FrameHeader h{};
    h.uiStartId = kR6FrameStartId;
    h.uiFrameType = R6_FRAME_VIDEO_KEY;
    h.uiDataLen = quint32(payload.size());
    h.usWidth = quint16(header.width());
    h.usHeight = quint16(header.height());
    h.ucCodec = h265 ? R6_CODEC_H265 : R6_CODEC_H264;
    h.uiPts = pts;
    return QByteArray(reinterpret_cast<const char *>(&h), sizeof h) + payload;
}

bool near(QRgb pixel, QColor expected, int tolerance = 40)
{
    return qAbs(qRed(pixel) - expected.red()) <= tolerance && qAbs(qGreen(pixel) - expected.green()) <= tolerance
           && qAbs(qBlue(pixel) - expected.blue()) <= tolerance;
}

// The seven colour bars across the top two thirds of "smptebars".
const QVector<QColor> kBars{{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                            {191, 0, 191},   {191, 0, 0},   {0, 0, 191}};

QString barsMismatch(const QImage &image)
{
    for (int i = 0; i < kBars.size(); ++i) {
        const QPoint at(int((i + 0.5) * image.width() / kBars.size()), image.height() * 3 / 10);
        const QRgb pixel = image.pixel(at);
        if (!near(pixel, kBars[i]))
            return QStringLiteral("bar %1 at (%2,%3) is #%4").arg(i).arg(at.x()).arg(at.y()).arg(pixel, 8, 16);
    }
    return {};
}

// A video widget as a pane holds one: black until a picture comes.
class VideoArea : public QWidget
{
public:
    explicit VideoArea(QSize size, QWidget *parent = nullptr) : QWidget(parent)
    {
        QPalette palette;
        palette.setColor(QPalette::Window, Qt::black);
        setPalette(palette);
        setAutoFillBackground(true);
        resize(size);
    }
};

// Display callback of the snapshot test: one JPEG, then it withdraws itself.
QByteArray g_jpegPath;
std::atomic<int> g_displayCalls{0};
void saveSnapshot(int port, char *picture, int size, int width, int height, int stamp, int type, int timeSec)
{
    ++g_displayCalls;
    R6_MP4Play_ConvertToJpgFileEx(picture, size, width, height, stamp, type, timeSec, g_jpegPath.constData());
    R6_MP4Play_SetDisplayCallBack(port, nullptr);
}

// Display callback of the B-frame test: every picture shown, in the order shown.
struct ShownPicture
{
    QByteArray md5;
    int stamp = 0;
    int timeSec = 0;
};
QMutex g_shownMutex;
QVector<ShownPicture> g_shown;
void recordShown(int, char *picture, int size, int, int, int stamp, int, int timeSec)
{
    const QByteArray md5 = playtest::i420Md5(picture, size);
    QMutexLocker lock(&g_shownMutex);
    g_shown << ShownPicture{md5, stamp, timeSec};
}
int shownCount()
{
    QMutexLocker lock(&g_shownMutex);
    return g_shown.size();
}

// Draw callback of the draw test: what it was called with, and a red square drawn
// through the drawing handle.
struct DrawCall
{
    quint32 pts = 0;
    int width = 0;
    int height = 0;
};
QMutex g_drawMutex;
QVector<DrawCall> g_drawCalls;
// The picture at which the draw callback holds the window's thread once, as a thread
// busy elsewhere on a crowded machine does; -1: none.
std::atomic<qint64> g_holdAtPts{-1};
constexpr int kHoldMs = 350;
int recordDraw(int port, void *deviceContext, int width, int height, void *user)
{
    std::uint32_t pts = 0;
    R6_MP4Play_GetPlayedTimeStamp(port, &pts);
    {
        QMutexLocker lock(&g_drawMutex);
        g_drawCalls.push_back({pts, width, height});
    }
    qint64 holdAt = pts;
    if (g_holdAtPts.compare_exchange_strong(holdAt, -1))
        QThread::msleep(kHoldMs);
    auto *context = static_cast<orvex::gdi::DeviceContext *>(deviceContext);
    const auto pen = orvex::gdi::createPen(orvex::gdi::PenStyle::Solid, 1, orvex::gdi::rgb(255, 0, 0));
    const auto brush = orvex::gdi::Brush::solid(orvex::gdi::rgb(255, 0, 0));
    const auto *oldPen = context->selectObject(pen.get());
    const auto *oldBrush = context->selectObject(brush.get());
    context->rectangle(10, 10, 30, 30);
    context->selectObject(oldPen);
    context->selectObject(oldBrush);
    return 0;
}

class RecordingSink : public orvex::playsdk::SoundSink
{
public:
    void write(const std::int16_t *samples, int count) override
    {
        QMutexLocker lock(&m_mutex);
        m_samples.insert(m_samples.end(), samples, samples + count);
    }
    std::vector<std::int16_t> take()
    {
        QMutexLocker lock(&m_mutex);
        return std::exchange(m_samples, {});
    }
    int count()
    {
        QMutexLocker lock(&m_mutex);
        return int(m_samples.size());
    }

private:
    QMutex m_mutex;
    std::vector<std::int16_t> m_samples;
};

} // namespace

class TestPlaySdk : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void portInBothCallOrders_data();
    void portInBothCallOrders();
    void pictureShowsClipColours_data();
    void pictureShowsClipColours();
    void inputRefusesExactlyWhenFull_data();
    void inputRefusesExactlyWhenFull();
    void displayCallbackGivesJpegOfPictureSize();
    void drawCallbackRunsOncePerPicture();
    void bFramePicturesShownInOrderWithTheirOwnTimes_data();
    void bFramePicturesShownInOrderWithTheirOwnTimes();
    void paintKeepsToTheWidgetsOwnPixels_data();
    void paintKeepsToTheWidgetsOwnPixels();
    void unseenWidgetCostsNoDecoding();
    void livePicturesNotPaintedAreCountedByCause();
    void onlyChosenPortIsHeard();
    void picturesPastTheBoundAreNotDecoded_data();
    void picturesPastTheBoundAreNotDecoded();
    void decoderOpensWithoutWarnings();
    void heavyStreamHoldsNoMoreThanTheBudget_data();
    void heavyStreamHoldsNoMoreThanTheBudget();
    void portsShareTheProcessBudget();
    void liveBurstsAreTakenWholeAndNeverDecodedAround_data();
    void liveBurstsAreTakenWholeAndNeverDecodedAround();
    void decodersHeldBackShowOnlyWholePictures_data();
    void decodersHeldBackShowOnlyWholePictures();
    void sixtyFourBurstingPortsShareOneBacklogBudget();
    void aLossBeforeAnOpenGroupSkipsItsLeadingPictures();
    void aPortFarBehindShowsTheKeyFrameItGoesOnAt_data();
    void aPortFarBehindShowsTheKeyFrameItGoesOnAt();
    void aFrameNamedKeyThatIsNoneEndsNoWait_data();
    void aDecoderSlowerThanItsStreamGoesOnAtKeyFrames();
    void aFrameNamedKeyThatIsNoneEndsNoWait();

private:
    ClipFrames clip(const ClipParams &params, int ptsStep = 0);

    QTemporaryDir m_dir;
};

ClipFrames TestPlaySdk::clip(const ClipParams &params, int ptsStep)
{
    QString error;
    ClipFrames frames = playtest::makeClipFrames(params, m_dir.path(), &error, false, quint32(ptsStep));
    if (frames.frames.isEmpty())
        qWarning("%s", qPrintable(error));
    return frames;
}

ClipParams bars(Codec codec = Codec::H264)
{
    ClipParams params;
    params.codec = codec;
    params.pattern = QStringLiteral("smptebars");
    return params;
}

void TestPlaySdk::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestPlaySdk::portInBothCallOrders_data()
{
    QTest::addColumn<bool>("paneOrder");
    QTest::addColumn<int>("mode");
    QTest::newRow("pane order, live") << true << kR6OpenModeLive;
    QTest::newRow("pane order, playback") << true << kR6OpenModePlayback;
    QTest::newRow("player order, playback") << false << kR6OpenModePlayback;
    QTest::newRow("player order, live") << false << kR6OpenModeLive;
}

void TestPlaySdk::portInBothCallOrders()
{
    QFETCH(bool, paneOrder);
    QFETCH(int, mode);
    const ClipFrames frames = clip(bars());
    QVERIFY(frames.frames.size() >= 12);

    VideoArea window(QSize(320, 240));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const int port = openPort(&window, mode, paneOrder);
    QVERIFY(port >= 0);
    PortCloser closer{port};

    QVERIFY(feed(port, frames, 0, 12));
    QVERIFY(QTest::qWaitFor([&] { return playedIs(port, frames.pts[11]); }, kWaitMs));
    unsigned int seconds = 0, microseconds = 0;
    QVERIFY(R6_MP4Play_GetPlayedOSDTimeEx(port, &seconds, &microseconds));
    QCOMPARE(seconds, 1700000000u);
    QCOMPARE(microseconds, 440000u); // picture 11 at 25 fps
    QCOMPARE(barsMismatch(window.grab().toImage()), QString());

    // A reset drops the picture: the widget is its black self again.
    R6_MP4Play_ResetSourceBuffer(port);
    std::uint32_t played = 0;
    QVERIFY(!R6_MP4Play_GetPlayedTimeStamp(port, &played));
    QVERIFY(!R6_MP4Play_GetPlayedOSDTimeEx(port, &seconds, &microseconds));
    QCOMPARE(window.grab().toImage().pixel(160, 72), qRgb(0, 0, 0));
}

void TestPlaySdk::pictureShowsClipColours_data()
{
    // The clip is 320 x 240; the widget takes it scaled up, halved, or scaled down further.
    QTest::addColumn<int>("codec");
    QTest::addColumn<QSize>("widgetSize");
    QTest::newRow("H.264, larger widget") << int(Codec::H264) << QSize(400, 300);
    QTest::newRow("H.265, larger widget") << int(Codec::H265) << QSize(400, 300);
    QTest::newRow("H.264, half the size") << int(Codec::H264) << QSize(160, 120);
    QTest::newRow("H.264, under half the size") << int(Codec::H264) << QSize(100, 90);
    QTest::newRow("H.265, under half the size") << int(Codec::H265) << QSize(100, 90);
}

void TestPlaySdk::pictureShowsClipColours()
{
    QFETCH(int, codec);
    QFETCH(QSize, widgetSize);
    const ClipFrames frames = clip(bars(Codec(codec)));
    QVERIFY(!frames.frames.isEmpty());

    VideoArea window(widgetSize);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const int port = openPort(&window, kR6OpenModeLive, true);
    PortCloser closer{port};
    QVERIFY(feed(port, frames, 0, frames.frames.size()));
    QVERIFY(QTest::qWaitFor([&] { return playedIs(port, frames.pts.last()); }, kWaitMs));
    const QImage shown = window.grab().toImage();
    QCOMPARE(shown.size(), widgetSize);
    QCOMPARE(barsMismatch(shown), QString());
}

void TestPlaySdk::inputRefusesExactlyWhenFull_data()
{
    // A playback port is full at its buffer number and source buffer: its caller waits.
    // A live caller never waits and drops what is refused, so a live port takes a burst
    // past both, up to its backlog.
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("bufferCount");
    QTest::addColumn<int>("sourceBytes");
    QTest::addColumn<int>("frameLength");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<int>("accepted");
    QTest::newRow("buffer number reached") << kR6OpenModePlayback << 5 << (1 << 20) << 1000 << false << 5;
    QTest::newRow("source buffer full") << kR6OpenModePlayback << 100 << 4096 << 1000 << false << 4;
    QTest::newRow("a frame larger than the source buffer, alone")
        << kR6OpenModePlayback << 100 << 1000 << 5000 << false << 1;
    QTest::newRow("paused playback") << kR6OpenModePlayback << 3 << (1 << 20) << 1000 << true << 3;
    QTest::newRow("live: past the buffer number, up to the backlog's frames")
        << kR6OpenModeLive << 5 << (1 << 20) << 1000 << false << orvex::playsdk::kLiveBacklogFrames;
    QTest::newRow("live: past the source buffer, up to the backlog's bytes")
        << kR6OpenModeLive << 100 << 4096 << 100000 << false << int(orvex::playsdk::kLiveBacklogBytes / 100000);
}

void TestPlaySdk::inputRefusesExactlyWhenFull()
{
    QFETCH(int, mode);
    QFETCH(int, bufferCount);
    QFETCH(int, sourceBytes);
    QFETCH(int, frameLength);
    QFETCH(bool, paused);
    QFETCH(int, accepted);

    const int port = R6_MP4Play_GetFreePort();
    QVERIFY(port >= 0);
    PortCloser closer{port};
    const QByteArray frame = syntheticFrame(frameLength);
    QVERIFY(!R6_MP4Play_InputData(port, frame.constData(), frame.size())); // no stream yet

    const QByteArray header = playtest::streamHeader();
    R6_MP4Play_SetStreamOpenMode(port, mode);
    QVERIFY(R6_MP4Play_OpenStream(port, header.constData(), header.size(), sourceBytes));
    QVERIFY(R6_MP4Play_SetPlayerBufNumber(port, bufferCount));
    if (paused) {
        QVERIFY(R6_MP4Play_Play(port, nullptr));
        QVERIFY(R6_MP4Play_Pause(port, 1));
    }
    // Nothing takes frames out: not playing yet, or paused.
    for (int i = 0; i < accepted; ++i)
        QVERIFY2(R6_MP4Play_InputData(port, frame.constData(), frame.size()), qPrintable(QString::number(i)));
    // Refusing never waits for room: nothing takes frames out, so a wait would not end.
    const auto refused = callEnds([port, frame] {
        int count = 0;
        for (int i = 0; i < 10; ++i)
            count += R6_MP4Play_InputData(port, frame.constData(), frame.size()) ? 0 : 1;
        return count;
    });
    QCOMPARE(refused, std::optional<int>(10));
    orvex::playsdk::PortCounters counters;
    QVERIFY(orvex::playsdk::portCounters(port, &counters));
    QCOMPARE(counters.framesTaken, std::int64_t(accepted));

    if (mode == kR6OpenModeLive) {
        // The frames refused are lost: no frame after them goes to the decoder before a
        // key frame, room or not; the key frame is taken in place of those waiting.
        QCOMPARE(counters.framesRefused, std::int64_t(10));
        QVERIFY(R6_MP4Play_Play(port, nullptr));
        QVERIFY(QTest::qWaitFor([&] { return orvex::playsdk::portCounters(port, &counters) && counters.framesWaiting == 0; },
                                kWaitMs));
        QVERIFY(!R6_MP4Play_InputData(port, frame.constData(), frame.size()));
        const QByteArray key = syntheticFrame(frameLength, true);
        QVERIFY(R6_MP4Play_InputData(port, key.constData(), key.size()));
        QVERIFY(R6_MP4Play_InputData(port, frame.constData(), frame.size()));
        return;
    }
    // Once frames are taken out there is room again.
    if (paused)
        QVERIFY(R6_MP4Play_Pause(port, 0));
    else
        QVERIFY(R6_MP4Play_Play(port, nullptr));
    QVERIFY(QTest::qWaitFor([&] { return R6_MP4Play_InputData(port, frame.constData(), frame.size()) != 0; },
                            kWaitMs));
}

void TestPlaySdk::displayCallbackGivesJpegOfPictureSize()
{
    ClipParams params;
    params.width = 352;
    params.height = 288;
    const ClipFrames frames = clip(params);
    QVERIFY(frames.frames.size() >= 20);

    VideoArea window(QSize(200, 150)); // the JPEG has the picture's size, not the widget's
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const int port = openPort(&window, kR6OpenModeLive, true);
    PortCloser closer{port};
    g_jpegPath = QFile::encodeName(m_dir.filePath(QStringLiteral("snapshot.jpg")));
    g_displayCalls = 0;
    QVERIFY(R6_MP4Play_SetDisplayCallBack(port, saveSnapshot));
    QVERIFY(feed(port, frames, 0, 10));
    QVERIFY(QTest::qWaitFor([&] { return playedIs(port, frames.pts[9]); }, kWaitMs));
    QVERIFY(feed(port, frames, 10, 20));
    QVERIFY(QTest::qWaitFor([&] { return playedIs(port, frames.pts[19]); }, kWaitMs));
    QCOMPARE(g_displayCalls.load(), 1); // it withdrew itself

    QImageReader reader(QFile::decodeName(g_jpegPath));
    QCOMPARE(reader.format(), QByteArray("jpeg"));
    const QImage snapshot = reader.read();
    QCOMPARE(snapshot.size(), QSize(352, 288));
    QVERIFY(snapshot.pixel(10, 10) != snapshot.pixel(340, 270)); // a picture, not a plain colour

    QByteArray tooShort(100, '\0');
    QVERIFY(!R6_MP4Play_ConvertToJpgFileEx(tooShort.data(), tooShort.size(), 352, 288, 0, kR6PictureI420, 0,
                                           g_jpegPath.constData()));
}

void TestPlaySdk::drawCallbackRunsOncePerPicture()
{
    const ClipFrames all = clip(bars(), 9000); // 10 pictures a second
    QVERIFY(all.frames.size() >= 10);
    ClipFrames frames = all;
    frames.frames.resize(10);
    frames.pts.resize(10);

    VideoArea window(QSize(240, 180));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const int port = openPort(&window, kR6OpenModePlayback, true);
    PortCloser closer{port};
    {
        QMutexLocker lock(&g_drawMutex);
        g_drawCalls.clear();
    }
    QVERIFY(R6_MP4Play_RigisterDrawFunEx(port, recordDraw, nullptr));
    // The window's thread is held at the fourth picture, several picture intervals long:
    // the port waits for the next picture to be painted rather than replace it unseen.
    g_holdAtPts = frames.pts[3];
    QVERIFY(feed(port, frames, 0, 10));
    QVERIFY(QTest::qWaitFor([&] { return playedIs(port, frames.pts.last()); }, kWaitMs));
    // The paint of the last picture may still be under way (slowly, under valgrind);
    // the comparison below says which draws are missing if it never comes.
    QVector<DrawCall> calls;
    (void)QTest::qWaitFor(
        [&] {
            QMutexLocker lock(&g_drawMutex);
            calls = g_drawCalls;
            return !calls.isEmpty() && calls.last().pts == frames.pts.last();
        },
        kWaitMs);
    g_holdAtPts = -1;
    QVector<quint32> drawn;
    for (const DrawCall &call : calls) {
        drawn << call.pts;
        QCOMPARE(call.width, 240);
        QCOMPARE(call.height, 180);
    }
    const auto listed = [](const QVector<quint32> &pts) {
        QStringList list;
        for (quint32 value : pts)
            list << QString::number(value);
        return list.join(QLatin1Char(' '));
    };
    QCOMPARE(listed(drawn), listed(frames.pts));

    // What it draws through the handle lands on the picture.
    const QImage shown = window.grab().toImage();
    QCOMPARE(shown.pixel(20, 20), qRgb(255, 0, 0));
    QVERIFY(near(shown.pixel(225, 54), kBars[6]));

    QVERIFY(R6_MP4Play_RigisterDrawFunEx(port, nullptr, nullptr));
    const int before = calls.size();
    window.grab();
    QMutexLocker lock(&g_drawMutex);
    QCOMPARE(g_drawCalls.size(), before + 1); // the grab above, not this one
}

// Pictures are converted straight into the window's image, which the pane shares with
// its neighbours and with widgets lying on top of it: the pane shows the picture, and
// every pixel of the others stays theirs. The picture comes halved or at its own size
// and is scaled to the pane while it is painted.
void TestPlaySdk::paintKeepsToTheWidgetsOwnPixels_data()
{
    // The clip is 320 x 240.
    QTest::addColumn<QSize>("paneSize");
    QTest::newRow("halved to the pane's size") << QSize(160, 120);
    QTest::newRow("halved, then scaled") << QSize(150, 110);
    QTest::newRow("scaled from its own size") << QSize(200, 150);
}

void TestPlaySdk::paintKeepsToTheWidgetsOwnPixels()
{
    QFETCH(QSize, paneSize);
    const ClipFrames frames = clip(bars());
    QVERIFY(!frames.frames.isEmpty());

    const QColor background(20, 90, 40), neighbourColour(250, 0, 250), coverColour(250, 250, 0);
    auto plain = [](QWidget *widget, QColor colour) {
        QPalette palette;
        palette.setColor(QPalette::Window, colour);
        widget->setPalette(palette);
        widget->setAutoFillBackground(true);
    };
    QWidget window;
    plain(&window, background);
    const int paneWidth = paneSize.width(), windowWidth = paneWidth + 140;
    window.resize(windowWidth, 170);
    VideoArea pane(paneSize, &window);
    pane.move(0, 10);
    QWidget neighbour(&window); // right against the pane's right edge and below it
    plain(&neighbour, neighbourColour);
    neighbour.setGeometry(paneWidth, 10, 60, 150);
    QWidget cover(&window); // on top of the pane's lower right part
    plain(&cover, coverColour);
    cover.setGeometry(110, 70, 30, 30);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const int port = openPort(&pane, kR6OpenModeLive, true);
    PortCloser closer{port};
    QVERIFY(feed(port, frames, 0, frames.frames.size()));
    QVERIFY(QTest::qWaitFor([&] { return playedIs(port, frames.pts.last()); }, kWaitMs));
    orvex::playsdk::PortCounters counters;
    QVERIFY(QTest::qWaitFor(
        [&] { return orvex::playsdk::portCounters(port, &counters) && counters.picturesPaintedDirectly > 0; },
        kWaitMs));

    // What the window holds, as painted into its backing store.
    const QImage held = window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    QVERIFY(held.width() >= windowWidth && held.height() >= 170);
    QCOMPARE(barsMismatch(held.copy(QRect(QPoint(0, 10), paneSize))), QString());
    for (int y = 0; y < held.height() && y < 170; ++y)
        for (int x = 0; x < windowWidth; ++x) {
            const QPoint at(x, y);
            QColor expected;
            if (cover.geometry().contains(at))
                expected = coverColour;
            else if (neighbour.geometry().contains(at))
                expected = neighbourColour;
            else if (!pane.geometry().contains(at))
                expected = background;
            else
                continue;
            QVERIFY2(held.pixel(at) == expected.rgb(),
                     qPrintable(QStringLiteral("(%1,%2) is #%3").arg(x).arg(y).arg(held.pixel(at), 8, 16)));
        }

    // A grab paints the widgets again into a picture of their own, the other way.
    const QImage grabbed = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(barsMismatch(grabbed.copy(QRect(QPoint(0, 10), paneSize))), QString());
    QCOMPARE(grabbed.pixel(paneWidth, 20), neighbourColour.rgb());
    QCOMPARE(grabbed.pixel(120, 80), coverColour.rgb());

    // A pane that changes size shows the picture it holds at its new size straight away.
    const QSize smaller = paneSize - QSize(21, 13);
    pane.resize(smaller);
    window.repaint();
    const QImage resized =
        window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(barsMismatch(resized.copy(QRect(QPoint(0, 10), smaller))), QString());
    QCOMPARE(resized.pixel(smaller.width() + 5, 15), background.rgb());
}

void TestPlaySdk::unseenWidgetCostsNoDecoding()
{
    ClipParams params = bars();
    params.seconds = 3; // key frames at 0, 25 and 50
    const ClipFrames frames = clip(params);
    QVERIFY(frames.frames.size() >= 55);

    QWidget pane;
    pane.resize(320, 240);
    VideoArea window(QSize(320, 240), &pane);
    window.hide();
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    const int port = openPort(&window, kR6OpenModeLive, true);
    PortCloser closer{port};
    CountersReader countersNow(port);
    const orvex::playsdk::PortCounters &counters = countersNow.last;

    // The thread is woken a batch of 10 at a time: up to 9 of the last frames may wait
    // in the queue for the next batch.
    QVERIFY(feed(port, frames, 0, 20));
    QVERIFY2(QTest::qWaitFor([&] { return countersNow().framesNotDecoded >= 11; }, kWaitMs),
             qPrintable(QStringLiteral("%1 not decoded, %2 decoded, %3 taken")
                            .arg(counters.framesNotDecoded)
                            .arg(counters.picturesDecoded)
                            .arg(counters.framesTaken)));
    QCOMPARE(counters.picturesDecoded, std::int64_t(0));

    // Shown again while a newer key frame (25) waits in the queue behind the frames set
    // aside, as when the thread did not get round to them on a crowded machine: decoding
    // starts at that key frame, and the next picture is on screen.
    QVERIFY(R6_MP4Play_Pause(port, 1));
    QVERIFY(feed(port, frames, 20, 30));
    window.show();
    QVERIFY(R6_MP4Play_Pause(port, 0));
    QVERIFY(feed(port, frames, 30, 31));
    QVERIFY(QTest::qWaitFor([&] { return playedIs(port, frames.pts[30]); }, kWaitMs));
    QCOMPARE(countersNow().picturesDecoded, std::int64_t(6)); // 25 to 30
    QCOMPARE(barsMismatch(window.grab().toImage()), QString());

    // Squeezed to a pixel (a pane on a page not shown) it cannot be seen either: the
    // frames are set aside, a batch at a time, and none is decoded. (Up to 9 of them may
    // still wait in the queue, when the thread took one before the batch was complete.)
    window.resize(1, 1);
    std::int64_t notDecoded = countersNow().framesNotDecoded;
    QVERIFY(feed(port, frames, 31, 41));
    QVERIFY(QTest::qWaitFor([&] { return countersNow().framesNotDecoded > notDecoded; }, kWaitMs));
    QCOMPARE(counters.picturesDecoded, std::int64_t(6));

    // Fewer frames than wake the thread wait when the window comes back into sight: it
    // wakes the thread itself, and the newest of them reaches the screen without
    // another frame arriving.
    QVERIFY(feed(port, frames, 41, 44));
    window.resize(320, 240);
    QVERIFY(QTest::qWaitFor([&] { return playedIs(port, frames.pts[43]); }, kWaitMs));
    const std::int64_t decoded = countersNow().picturesDecoded;

    // A window off the screen (minimised) shows nothing of a widget that is shown in it:
    // the frames are set aside until it is back. The offscreen platform never takes a
    // window off the screen, so the expose events that tell it are sent here.
    QExposeEvent offScreen{QRegion()};
    QCoreApplication::sendEvent(pane.windowHandle(), &offScreen);
    notDecoded = countersNow().framesNotDecoded;
    QVERIFY(feed(port, frames, 44, 54));
    QVERIFY(QTest::qWaitFor([&] { return countersNow().framesNotDecoded > notDecoded; }, kWaitMs));
    QCOMPARE(counters.picturesDecoded, decoded);
    QExposeEvent onScreen{QRegion(pane.rect())};
    QCoreApplication::sendEvent(pane.windowHandle(), &onScreen);
    QVERIFY(feed(port, frames, 54, 55));
    QVERIFY(QTest::qWaitFor([&] { return playedIs(port, frames.pts[54]); }, kWaitMs));
    QCOMPARE(countersNow().picturesDecoded, decoded + 5); // 50 to 54
}

// A live picture that is not painted was either passed over (the port was behind the
// stream) or replaced by the next one before the window painted it; the port counts
// each apart, so that a pane that shows too few pictures can be told why.
void TestPlaySdk::livePicturesNotPaintedAreCountedByCause()
{
    const ClipFrames frames = clip(bars()); // 25 pictures a second, no B-frames
    QVERIFY(frames.frames.size() >= 7);

    VideoArea window(QSize(320, 240));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const int port = openPort(&window, kR6OpenModeLive, true);
    PortCloser closer{port};
    CountersReader countersNow(port);
    const orvex::playsdk::PortCounters &counters = countersNow.last;

    // Five frames wait at once, more than the live delay allows (two): the first
    // pictures are only decoded, the last ones shown.
    QVERIFY(R6_MP4Play_Pause(port, 1));
    QVERIFY(feed(port, frames, 0, 5));
    QVERIFY(R6_MP4Play_Pause(port, 0));
    QVERIFY(QTest::qWaitFor([&] { return playedIs(port, frames.pts[4]); }, kWaitMs));
    QCOMPARE(countersNow().picturesDecoded, std::int64_t(5));
    QCOMPARE(counters.picturesPassedBehind, std::int64_t(2));
    QCOMPARE(counters.picturesShown, std::int64_t(3));
    const std::int64_t replacedBefore = counters.picturesReplacedUnpainted;

    // Two pictures come while the window's thread does not paint: the first is replaced
    // by the second unpainted, and only the second reaches the screen.
    QVERIFY(feed(port, frames, 5, 7));
    QDeadlineTimer deadline(kWaitMs);
    while (countersNow().picturesShown < 5 && !deadline.hasExpired())
        QThread::msleep(1);
    QCOMPARE(counters.picturesShown, std::int64_t(5));
    QCOMPARE(counters.picturesReplacedUnpainted - replacedBefore, std::int64_t(1));
    QCOMPARE(counters.picturesPassedBehind, std::int64_t(2));
    QVERIFY(QTest::qWaitFor([&] { return playedIs(port, frames.pts[6]); }, kWaitMs));
    QCOMPARE(countersNow().picturesReplacedUnpainted - replacedBefore, std::int64_t(1));
}

void TestPlaySdk::onlyChosenPortIsHeard()
{
    RecordingSink sink;
    orvex::playsdk::setSoundSink(&sink);
    struct SinkReset
    {
        ~SinkReset() { orvex::playsdk::setSoundSink(nullptr); }
    } sinkReset;

    const int first = openPort(nullptr, kR6OpenModeLive, true);
    const int second = openPort(nullptr, kR6OpenModeLive, true);
    PortCloser closeFirst{first};
    PortCloser closeSecond{second};
    // G.711 µ-law: 0x10 is a negative sample, 0x90 a positive one.
    const QByteArray quiet = playtest::audioFrame(QByteArray(320, '\x10'), 2);
    const QByteArray loud = playtest::audioFrame(QByteArray(320, '\x90'), 2);
    const auto feedBoth = [&](int blocks) {
        for (int i = 0; i < blocks; ++i) {
            R6_MP4Play_InputData(first, quiet.constData(), quiet.size());
            R6_MP4Play_InputData(second, loud.constData(), loud.size());
        }
    };
    const auto signs = [](const std::vector<std::int16_t> &samples) {
        int negative = 0, positive = 0;
        for (std::int16_t s : samples)
            (s < 0 ? negative : positive)++;
        return qMakePair(negative, positive);
    };

    QVERIFY(R6_MP4Play_PlaySound(first));
    feedBoth(5);
    QVERIFY(QTest::qWaitFor([&] { return sink.count() >= 5 * 320; }, kWaitMs));
    QTest::qWait(100);
    QCOMPARE(signs(sink.take()), qMakePair(5 * 320, 0));

    QVERIFY(R6_MP4Play_PlaySound(second));
    feedBoth(3);
    QVERIFY(QTest::qWaitFor([&] { return sink.count() >= 3 * 320; }, kWaitMs));
    QTest::qWait(100);
    QCOMPARE(signs(sink.take()), qMakePair(0, 3 * 320));

    // Talk-back is heard instead of any port while it is on.
    QVERIFY(R6_MP4Play_PlaySoundEX());
    feedBoth(2);
    const QByteArray talk(320, '\x10');
    QVERIFY(R6_MP4Play_InputAudioEX(talk.constData(), talk.size(), 2));
    QVERIFY(QTest::qWaitFor([&] { return sink.count() >= 320; }, kWaitMs));
    QTest::qWait(100);
    QCOMPARE(signs(sink.take()), qMakePair(320, 0));
    QVERIFY(R6_MP4Play_StopSoundEX());
    QVERIFY(R6_MP4Play_InputAudioEX(talk.constData(), talk.size(), 2));

    QVERIFY(R6_MP4Play_StopSound());
    feedBoth(3);
    QTest::qWait(200);
    QCOMPARE(sink.count(), 0);
}


// Key frames of a few bytes whose parameter sets claim a picture larger than a device
// sends: the decoder would allocate it (and conceal it, block by block) before it read
// the picture's data, at the size they code, however little of it they show. The port
// refuses them before the decoder sees them, by the frame's header or by the size the
// parameter sets code, says so once, and decodes the stream that follows.
void TestPlaySdk::picturesPastTheBoundAreNotDecoded_data()
{
    QTest::addColumn<bool>("h265");
    QTest::addColumn<QSize>("claimed"); // coded by the parameter sets
    QTest::addColumn<QSize>("shown");   // by the parameter sets (invalid: all of it)
    QTest::addColumn<QSize>("header");
    QTest::addColumn<int>("blocks"); // of the key frame's slice; -1 all
    QTest::addColumn<bool>("decoded");
    QTest::addColumn<int>("said"); // log lines of the port about the size
    QTest::addColumn<QByteArray>("sps"); // in place of the one of the size claimed
    QTest::addColumn<bool>("key");        // the frame marked a key frame
    const QSize all;
    QTest::newRow("16000x16000, the header says nothing")
        << false << QSize(16000, 16000) << all << QSize(0, 0) << 44 << false << 1 << QByteArray() << true;
    QTest::newRow("16000x16000, the header says so")
        << false << QSize(16000, 16000) << all << QSize(16000, 16000) << 44 << false << 1 << QByteArray() << true;
    QTest::newRow("16000x16000, the header says 1920x1080")
        << false << QSize(16000, 16000) << all << QSize(1920, 1080) << 44 << false << 1 << QByteArray() << true;
    QTest::newRow("4096x3072, the most pixels") << false << QSize(4096, 3072) << all << QSize(4096, 3072) << -1
                                                << true << 0 << QByteArray() << true;
    QTest::newRow("16000x16000 coded, 16x16 shown and said")
        << false << QSize(16000, 16000) << QSize(16, 16) << QSize(16, 16) << 44 << false << 1 << QByteArray() << true;
    QTest::newRow("8192x8192 coded, 16x16 shown, the header says nothing")
        << false << QSize(8192, 8192) << QSize(16, 16) << QSize(0, 0) << 44 << false << 1 << QByteArray() << true;
    QTest::newRow("4000x3008 coded, 4000x3000 shown")
        << false << QSize(4000, 3008) << QSize(4000, 3000) << QSize(4000, 3000) << -1 << true << 0 << QByteArray() << true;
    QTest::newRow("H.265 8192x8192 coded, 16x16 shown")
        << true << QSize(8192, 8192) << QSize(16, 16) << QSize(16, 16) << 0 << false << 1 << QByteArray() << true;
    QTest::newRow("H.265 16000x16000, the header says nothing")
        << true << QSize(16000, 16000) << all << QSize(0, 0) << 0 << false << 1 << QByteArray() << true;
    // The size FFmpeg reads, which a reader of the profiles of another list does not.
    QTest::newRow("profile 144, 16000x16000 for FFmpeg, 32x32 for another reader")
        << false << QSize(16000, 16000) << all << QSize(32, 32) << 44 << false << 1
        << TinyH264::highProfileSps(144, true, 16000, 16000) << true;
    // Sets may come in any picture: each is judged before the decoder takes it up.
    QTest::newRow("16000x16000 in a frame not marked key")
        << false << QSize(16000, 16000) << all << QSize(0, 0) << 44 << false << 1 << QByteArray() << false;
    QTest::newRow("H.265 16000x16000 in a frame not marked key")
        << true << QSize(16000, 16000) << all << QSize(0, 0) << 0 << false << 1 << QByteArray() << false;
}

void TestPlaySdk::picturesPastTheBoundAreNotDecoded()
{
    QFETCH(bool, h265);
    QFETCH(QSize, claimed);
    QFETCH(QSize, shown);
    QFETCH(QSize, header);
    QFETCH(int, blocks);
    QFETCH(bool, decoded);
    QFETCH(int, said);
    QFETCH(QByteArray, sps);
    QFETCH(bool, key);
    const LogCounter sizeRefusals(QStringLiteral("larger than a device sends"));
    // Far less than one picture of 16000x16000 (384 MB), far more than the few pictures
    // of the bound a decoder keeps.
    constexpr qint64 kBound = 150 << 20;
    const int port = openPort(nullptr, kR6OpenModeLive, true);
    PortCloser closer{port};
    CountersReader countersNow(port);
    const qint64 baseline = MemoryMeter::bytesInUse();
    qint64 peak = baseline;

    constexpr int kClaiming = 2;
    quint32 pts = 0;
    // Frames not marked key reach the decoder only once a stream is under way.
    const int before = key ? 0 : 1;
    if (!key) {
        const QByteArray first = keyFrame(TinyH264::keyFrame(320, 240), QSize(320, 240), pts += 3600);
        QVERIFY(R6_MP4Play_InputData(port, first.constData(), first.size()));
    }
    for (int i = 0; i < kClaiming; ++i) {
        QList<QByteArray> units = h265 ? TinyH265::keyFrame(claimed.width(), claimed.height(), shown)
                                       : TinyH264::keyFrame(claimed.width(), claimed.height(), blocks, shown);
        if (!sps.isEmpty())
            units[0] = sps;
        QByteArray frame = keyFrame(units, header, pts += 3600, h265);
        if (!key)
            reinterpret_cast<R6FrameHeader *>(frame.data())->uiFrameType = R6_FRAME_VIDEO;
        QVERIFY(R6_MP4Play_InputData(port, frame.constData(), frame.size()));
    }
    // A stream of the usual size after them: its picture is decoded once theirs are done with.
    const QByteArray usual = keyFrame(TinyH264::keyFrame(320, 240), QSize(320, 240), pts += 3600);
    QVERIFY(R6_MP4Play_InputData(port, usual.constData(), usual.size()));
    const int expected = before + (decoded ? kClaiming + 1 : 1);
    QDeadlineTimer deadline(120000);
    while (countersNow().picturesDecoded < expected && !deadline.hasExpired() && peak - baseline <= kBound) {
        peak = std::max(peak, MemoryMeter::bytesInUse());
        QThread::msleep(5);
    }
    QVERIFY2(peak - baseline <= kBound, qPrintable(QStringLiteral("%1 MiB").arg((peak - baseline) >> 20)));
    QCOMPARE(countersNow().picturesDecoded, std::int64_t(expected));
    QCOMPARE(sizeRefusals.count(), said);
}

// The size hook on the decoder's picture buffers is safe on any thread: FFmpeg, told
// so, opens every decoder without a warning in the log about it.
void TestPlaySdk::decoderOpensWithoutWarnings()
{
    const FfmpegLogCounter warnings("get_buffer2");
    const int port = openPort(nullptr, kR6OpenModeLive, true);
    PortCloser closer{port};
    CountersReader countersNow(port);
    quint32 pts = 0;
    for (const bool h265 : {false, true}) {
        const QByteArray frame = h265 ? keyFrame(TinyH265::keyFrame(320, 240), QSize(320, 240), pts += 3600, true)
                                      : keyFrame(TinyH264::keyFrame(320, 240), QSize(320, 240), pts += 3600);
        QVERIFY(R6_MP4Play_InputData(port, frame.constData(), frame.size()));
    }
    // Both decoders were opened once the H.265 frame was handed on (its slice is no
    // picture a decoder shows).
    QTRY_VERIFY_WITH_TIMEOUT(countersNow().picturesDecoded >= 1, 120000);
    const QByteArray last = keyFrame(TinyH264::keyFrame(320, 240), QSize(320, 240), pts += 3600);
    QVERIFY(R6_MP4Play_InputData(port, last.constData(), last.size()));
    QTRY_VERIFY_WITH_TIMEOUT(countersNow().picturesDecoded >= 2, 120000);
    QCOMPARE(warnings.count(), 0);
}

// A stream of a few hundred bytes whose format (4:4:4, 14 bits) and 16 references make a
// decoder hold some 30 MB at 640x480 (at 4096x3072 it would be well over a gigabyte):
// the port's decoder holds no more than its budget, refuses the picture that would pass
// it, and shows the stream that follows from its key frame. With a window of the usual
// stream's size the window's picture is the decoder's own, and counts against it.
void TestPlaySdk::heavyStreamHoldsNoMoreThanTheBudget_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("window");
    QTest::newRow("live") << kR6OpenModeLive << false;
    QTest::newRow("playback") << kR6OpenModePlayback << false;
    QTest::newRow("live, in a window of the picture's size") << kR6OpenModeLive << true;
}

void TestPlaySdk::heavyStreamHoldsNoMoreThanTheBudget()
{
    QFETCH(int, mode);
    QFETCH(bool, window);
    constexpr qint64 kBudget = 8 << 20;
    VideoArea area(QSize(320, 240));
    if (window) {
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
    }
    const int port = openPort(window ? &area : nullptr, mode, true);
    PortCloser closer{port};
    QVERIFY(orvex::playsdk::setDecoderBudget(port, kBudget));
    QVERIFY(!orvex::playsdk::setDecoderBudget(port, -1));
    CountersReader countersNow(port);

    constexpr quint32 kStep = 900; // 10 ms
    quint32 pts = 0;
    const auto notKey = [](QByteArray frame) {
        reinterpret_cast<R6FrameHeader *>(frame.data())->uiFrameType = R6_FRAME_VIDEO;
        return frame;
    };
    QVector<QByteArray> frames;
    const HeavyH264 heavy(640, 480, 3, 14, 16);
    frames << keyFrame(heavy.keyFrame(), QSize(640, 480), pts += kStep);
    for (int i = 1; i < 24; ++i)
        frames << notKey(keyFrame({heavy.repeatSlice(i)}, QSize(640, 480), pts += kStep));
    frames << keyFrame(TinyH264::keyFrame(320, 240), QSize(320, 240), pts += kStep);
    for (int i = 1; i < 5; ++i)
        frames << notKey(keyFrame({TinyH264::repeatSlice(320, 240, i)}, QSize(320, 240), pts += kStep));
    for (const QByteArray &frame : frames)
        QVERIFY(R6_MP4Play_InputData(port, frame.constData(), frame.size()));

    QVERIFY(QTest::qWaitFor([&] { return playedIs(port, pts); }, kWaitMs));
    const orvex::playsdk::PortCounters &counters = countersNow();
    QVERIFY2(counters.decoderBytesPeak <= kBudget,
             qPrintable(QStringLiteral("%1 MiB").arg(counters.decoderBytesPeak / double(1 << 20))));
    QVERIFY(counters.picturesRefusedMemory > 0);
    QVERIFY(counters.decoderBytesHeld > 0);
    QVERIFY(counters.decoderBytesHeld <= kBudget);
    // The heavy stream's key frame and the usual stream whole; none past the refusal.
    QVERIFY(counters.picturesDecoded >= 1 + 5);
    QVERIFY(counters.picturesDecoded < 24 + 5);
}

// The decoders of every port share the process's budget. Sixteen ports of a stream of a
// few hundred bytes whose seven references make each decoder hold some 6 MB, opened one
// after the other, where the budget has room for four: the first four decode every
// picture and go on with the next, the others are refused at their key frame, hold
// nothing and say so; the bytes held never pass the budget, and come back whole once the
// ports close.
void TestPlaySdk::portsShareTheProcessBudget()
{
    constexpr int kPorts = 16;
    constexpr int kFitting = 4;
    constexpr int kPictures = 12;
    const std::int64_t need = PictureBound::decoderNeed(640, 480, 1, 8, 7 + 2);
    QTRY_COMPARE_WITH_TIMEOUT(orvex::playsdk::decoderMemory().used, std::int64_t(0), kWaitMs);
    const auto restore = qScopeGuard([] { orvex::playsdk::setPhysicalMemory(0); });
    orvex::playsdk::setPhysicalMemory(4 * (kFitting * need + need / 2));
    const std::int64_t limit = orvex::playsdk::decoderMemory().limit;
    QCOMPARE(limit, kFitting * need + need / 2);

    const HeavyH264 heavy(640, 480, 1, 8, 7);
    const auto notKey = [](QByteArray frame) {
        reinterpret_cast<R6FrameHeader *>(frame.data())->uiFrameType = R6_FRAME_VIDEO;
        return frame;
    };
    quint32 pts = 0;
    // From its key frame, or going on after `after` pictures.
    const auto feed = [&](int port, int after) {
        for (int i = after; i < after + kPictures; ++i) {
            const QByteArray frame = i == 0 ? keyFrame(heavy.keyFrame(), QSize(640, 480), pts += 3600)
                                            : notKey(keyFrame({heavy.repeatSlice(i)}, QSize(640, 480), pts += 3600));
            if (!R6_MP4Play_InputData(port, frame.constData(), frame.size()))
                return false;
        }
        return true;
    };
    std::vector<int> ports;
    std::vector<std::unique_ptr<PortCloser>> closers;
    for (int i = 0; i < kPorts; ++i) {
        const int port = openPort(nullptr, kR6OpenModeLive, true);
        QVERIFY(port >= 0);
        ports.push_back(port);
        closers.emplace_back(new PortCloser{port});
        QVERIFY(feed(port, 0));
        CountersReader countersNow(port);
        QVERIFY(QTest::qWaitFor(
            [&] { return countersNow().picturesDecoded == kPictures || countersNow().decoderRefusedMemory; },
            kWaitMs));
        QVERIFY(orvex::playsdk::decoderMemory().peak <= limit);
    }
    std::int64_t held = 0;
    for (int i = 0; i < kPorts; ++i) {
        CountersReader countersNow(ports[std::size_t(i)]);
        const orvex::playsdk::PortCounters &c = countersNow();
        held += c.decoderBytesHeld;
        QCOMPARE(c.decoderRefusedMemory, i >= kFitting);
        QCOMPARE(orvex::playsdk::decoderRefusedMemory(ports[std::size_t(i)]), i >= kFitting);
        QCOMPARE(c.picturesDecoded, std::int64_t(i < kFitting ? kPictures : 0));
        if (i >= kFitting)
            QCOMPARE(c.decoderBytesPeak, std::int64_t(0));
    }
    QVERIFY2(held <= limit, qPrintable(QStringLiteral("%1 of %2 bytes").arg(held).arg(limit)));
    QVERIFY(orvex::playsdk::decoderMemory().peak <= limit);
    QVERIFY(orvex::playsdk::decoderMemory().refusals >= kPorts - kFitting);

    // The ports taken go on with their streams; a port refused is refused again.
    const std::int64_t refusals = orvex::playsdk::decoderMemory().refusals;
    QVERIFY(feed(ports[0], kPictures));
    QVERIFY(feed(ports[kFitting], 0));
    CountersReader first(ports[0]);
    QVERIFY(QTest::qWaitFor([&] { return first().picturesDecoded == 2 * kPictures; }, kWaitMs));
    QVERIFY(QTest::qWaitFor([&] { return orvex::playsdk::decoderMemory().refusals > refusals; }, kWaitMs));
    QCOMPARE(CountersReader(ports[kFitting])().picturesDecoded, std::int64_t(0));
    QVERIFY(orvex::playsdk::decoderMemory().peak <= limit);

    closers.clear();
    QTRY_COMPARE_WITH_TIMEOUT(orvex::playsdk::decoderMemory().used, std::int64_t(0), kWaitMs);
}

// A camera's stream with B-frames, frames in decode order each carrying the time it is
// shown at: the port shows every picture once, in the order they are shown, each with
// its own frame's stamp and time, never one that steps back; the pictures are the clip's
// as FFmpeg decodes it from the file (their MD5s).
void TestPlaySdk::bFramePicturesShownInOrderWithTheirOwnTimes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("h265");
    // The first pictures marked decode-only, as a file shown from a later time than its
    // key frame hands them out: decoded for the pictures that refer to them, not shown.
    QTest::addColumn<int>("decodeOnly");
    QTest::newRow("live H.264") << int(kR6OpenModeLive) << false << 0;
    QTest::newRow("live H.265") << int(kR6OpenModeLive) << true << 0;
    QTest::newRow("playback H.264") << int(kR6OpenModePlayback) << false << 0;
    QTest::newRow("playback H.265") << int(kR6OpenModePlayback) << true << 0;
    QTest::newRow("playback H.264, the first 10 decode-only") << int(kR6OpenModePlayback) << false << 10;
    QTest::newRow("playback H.265, the first 10 decode-only") << int(kR6OpenModePlayback) << true << 10;
}

void TestPlaySdk::bFramePicturesShownInOrderWithTheirOwnTimes()
{
    QFETCH(int, mode);
    QFETCH(bool, h265);
    QFETCH(int, decodeOnly);
    QString error;
    const QString path = qEnvironmentVariable("ORVEX_TOOLS_DIR") + (h265 ? "/devicesim-media/main-b.h265"
                                                                         : "/devicesim-media/main-b.h264");
    const Codec codec = h265 ? Codec::H265 : Codec::H264;
    const playtest::ReorderedClip clip = playtest::loadReorderedClip(path, codec, &error);
    QVERIFY2(!clip.units.isEmpty(), qPrintable(error));
    QVector<QByteArray> units;
    for (const calvanetest::AccessUnit &u : clip.units)
        units << u.data;
    const QVector<playtest::DecodedPicture> reference = playtest::decodeUnits(units, h265, true, &error);
    QCOMPARE(reference.size(), units.size());
    for (int j = 0; j < reference.size(); ++j)
        QCOMPARE(clip.shownAt[reference[j].unit], j); // the decoder gives them out as they are shown

    const calvanetest::FrameTime start{1700000000, 0};
    QVector<QByteArray> frames;
    for (int i = 0; i < clip.units.size(); ++i) {
        QByteArray frame = calvanetest::makeVideoFrame(clip.units[i], calvanetest::frameTime(start, clip.shownAt[i], 25),
                                                       codec, 1280, 720, quint32(i));
        reinterpret_cast<R6FrameHeader *>(frame.data())->uiPts = quint32(clip.shownAt[i]) * 3600;
        if (clip.shownAt[i] < decodeOnly)
            reinterpret_cast<R6FrameHeader *>(frame.data())->ucFlags = kR6FrameDecodeOnly;
        frames << frame;
    }
    {
        QMutexLocker lock(&g_shownMutex);
        g_shown.clear();
    }
    // Live: the whole clip at once, shown at the stream's pace rather than passed over.
    const auto restoreDelay = qScopeGuard([] { R6_MP4Play_SetRealPlayDelay(0, 1, 2); });
    QVERIFY(R6_MP4Play_SetRealPlayDelay(0, 1, 1000));
    const int port = openPort(nullptr, mode, true, 200, 16 << 20);
    QVERIFY(port >= 0);
    PortCloser closer{port};
    QVERIFY(R6_MP4Play_SetDisplayCallBack(port, recordShown));
    for (const QByteArray &frame : frames)
        QVERIFY(R6_MP4Play_InputData(port, frame.constData(), frame.size()));
    // The decoder keeps the last few pictures until frames behind them come.
    QVERIFY(QTest::qWaitFor([&] { return shownCount() >= frames.size() - decodeOnly - 4; }, kWaitMs));
    R6_MP4Play_Stop(port);
    QMutexLocker lock(&g_shownMutex);
    QVERIFY(g_shown.size() <= frames.size() - decodeOnly);
    for (int j = 0; j < g_shown.size(); ++j) {
        const int k = j + decodeOnly; // the picture of the clip shown j-th
        QVERIFY2(g_shown[j].md5 == reference[k].md5, qPrintable(QStringLiteral("picture %1 is not the clip's").arg(k)));
        QCOMPARE(g_shown[j].stamp, k * 3600);
        QCOMPARE(quint32(g_shown[j].timeSec), calvanetest::frameTime(start, k, 25).sec);
        if (j > 0)
            QVERIFY(g_shown[j].stamp > g_shown[j - 1].stamp);
    }
}

// ---- Live bursts: a held link, a decoder that falls behind -----------------------------

namespace {

// A camera's 1080p main stream at 8 Mbit/s.
ClipParams camera1080p(Codec codec, int gop, int bFrames, int seconds)
{
    ClipParams params;
    params.codec = codec;
    params.width = 1920;
    params.height = 1080;
    params.seconds = seconds;
    params.gop = gop;
    params.bFrames = bFrames;
    params.bitrateKbps = 8000;
    return params;
}

orvex::playsdk::PortCounters countersOf(int port)
{
    orvex::playsdk::PortCounters counters;
    orvex::playsdk::portCounters(port, &counters);
    return counters;
}

// The port took out every frame it was given.
bool drained(int port)
{
    return QTest::qWaitFor([port] { return countersOf(port).framesWaiting == 0; }, 120000);
}

int lastKeyFrame(const ClipFrames &clip, int before)
{
    for (int i = before - 1; i >= 0; --i)
        if (reinterpret_cast<const R6FrameHeader *>(clip.frames[i].constData())->uiFrameType == R6_FRAME_VIDEO_KEY)
            return i;
    return -1;
}

} // namespace

void TestPlaySdk::liveBurstsAreTakenWholeAndNeverDecodedAround_data()
{
    QTest::addColumn<int>("codec");
    QTest::addColumn<int>("gop");
    QTest::addColumn<int>("bFrames");
    QTest::newRow("H.264, key frames 1 s apart") << int(Codec::H264) << 25 << 0;
    QTest::newRow("H.264 with B-frames, 2 s apart") << int(Codec::H264) << 50 << 3;
    QTest::newRow("H.265, 1 s apart") << int(Codec::H265) << 25 << 0;
    QTest::newRow("H.265, 10 s apart") << int(Codec::H265) << 250 << 0;
}

// A link that holds a camera's stream and then hands the backlog over at once: 1.5 s of
// it is taken whole (no frame dropped), 4 s is caught up at a key frame; no picture
// shown is one decoded without the pictures it refers to.
void TestPlaySdk::liveBurstsAreTakenWholeAndNeverDecodedAround()
{
    QFETCH(int, codec);
    QFETCH(int, gop);
    QFETCH(int, bFrames);
    const bool h265 = Codec(codec) == Codec::H265;
    ClipFrames frames = clip(camera1080p(Codec(codec), gop, bFrames, 9));
    QVERIFY(frames.frames.size() >= 225);
    playtest::ShownPictures shown;
    QString error;
    QVERIFY2(shown.load(&frames, h265, &error), qPrintable(error));
    const FfmpegLogCounter missingReferences(h265 ? "Could not find ref" : "reference");

    const int port = openPort(nullptr, kR6OpenModeLive, true);
    PortCloser closer{port};
    shown.watch(port);
    // A second as it comes, then 1.5 s held, then two seconds as they come, then 4 s held.
    QVERIFY(feed(port, frames, 0, 25));
    QVERIFY(drained(port));
    QVERIFY(feed(port, frames, 25, 62));
    QVERIFY(drained(port));
    const orvex::playsdk::PortCounters afterShortHold = countersOf(port);
    QCOMPARE(afterShortHold.framesTaken, std::int64_t(62));
    QCOMPARE(afterShortHold.framesRefused, std::int64_t(0));
    QCOMPARE(afterShortHold.framesDropped, std::int64_t(0));
    for (int i = 62; i < 112; i += 25) {
        QVERIFY(feed(port, frames, i, i + 25));
        QVERIFY(drained(port));
    }
    QVERIFY(feed(port, frames, 112, 212));
    QVERIFY(drained(port));
    QVERIFY(feed(port, frames, 212, 225));
    QVERIFY(drained(port));
    // Caught up: a picture of the last half second is shown.
    QVERIFY2(QTest::qWaitFor([&] { return shown.lastShown(port) >= 212; }, kWaitMs),
             qPrintable(QString::number(shown.lastShown(port))));
    QVERIFY2(shown.faults().isEmpty(), qPrintable(shown.faults().mid(0, 5).join('\n')));
    QCOMPARE(missingReferences.count(), 0);
    QVERIFY(shown.shown(port) >= 6); // at least the last picture of each part
}

void TestPlaySdk::decodersHeldBackShowOnlyWholePictures_data()
{
    QTest::addColumn<int>("codec");
    QTest::newRow("H.264") << int(Codec::H264);
    QTest::newRow("H.265") << int(Codec::H265);
}

// Four panes whose decoders fall behind (a busy machine): their streams go on arriving
// past what a port holds; each pane skips to key frames and shows no picture decoded
// without the pictures it refers to.
void TestPlaySdk::decodersHeldBackShowOnlyWholePictures()
{
    QFETCH(int, codec);
    constexpr int kPanes = 4;
    const bool h265 = Codec(codec) == Codec::H265;
    ClipFrames frames = clip(camera1080p(Codec(codec), 25, 0, 16));
    QVERIFY(frames.frames.size() >= 400);
    playtest::ShownPictures shown;
    QString error;
    QVERIFY2(shown.load(&frames, h265, &error), qPrintable(error));
    const FfmpegLogCounter missingReferences(h265 ? "Could not find ref" : "reference");

    PortsCloser closer;
    std::vector<int> &ports = closer.ports;
    for (int i = 0; i < kPanes; ++i) {
        ports.push_back(openPort(nullptr, kR6OpenModeLive, true));
        QVERIFY(ports.back() >= 0);
        shown.watch(ports.back());
        QVERIFY(feed(ports.back(), frames, 0, 25));
    }
    for (int port : ports) {
        QVERIFY(QTest::qWaitFor([&] { return shown.shown(port) > 0; }, kWaitMs));
        QVERIFY(drained(port));
    }
    // The decoding threads get no time (they take no frame out, as a paused port takes
    // none) while the streams go on past what the ports hold.
    for (int port : ports)
        QVERIFY(R6_MP4Play_Pause(port, 1));
    const auto isKey = [&](int i) {
        return reinterpret_cast<const R6FrameHeader *>(frames.frames[i].constData())->uiFrameType == R6_FRAME_VIDEO_KEY;
    };
    // Until a frame is refused in the middle of a group (a key frame that finds no room
    // takes the place of those waiting instead).
    int next = 25;
    bool refusedInGroup = false;
    while (next + 1 < frames.frames.size() && !refusedInGroup) {
        const std::int64_t refused = countersOf(ports.back()).framesRefused;
        for (int port : ports)
            R6_MP4Play_InputData(port, frames.frames[next].constData(), frames.frames[next].size());
        ++next;
        refusedInGroup = countersOf(ports.back()).framesRefused > refused && !isKey(next);
    }
    QVERIFY2(refusedInGroup && next < lastKeyFrame(frames, frames.frames.size()),
             qPrintable(QStringLiteral("no frame refused before the last group: %1 taken, %2 waiting, %3 bytes")
                            .arg(countersOf(ports.back()).framesTaken)
                            .arg(countersOf(ports.back()).framesWaiting)
                            .arg(countersOf(ports.back()).backlogBytes)));
    for (int port : ports)
        QVERIFY(countersOf(port).framesWaiting <= orvex::playsdk::kLiveBacklogFrames);
    // They get time again in the middle of a group: the rest of it follows frames the
    // ports had no room for, with room now.
    for (int port : ports) {
        QVERIFY(R6_MP4Play_Pause(port, 0));
        QVERIFY(drained(port));
    }
    const auto offer = [&](int from, int to) {
        for (int i = from; i < to; ++i)
            for (int port : ports)
                R6_MP4Play_InputData(port, frames.frames[i].constData(), frames.frames[i].size());
    };
    int groupEnd = next;
    while (groupEnd < frames.frames.size() && !isKey(groupEnd))
        ++groupEnd;
    offer(next, groupEnd);
    for (int port : ports)
        QVERIFY(drained(port));
    offer(groupEnd, frames.frames.size());
    const int lastKey = lastKeyFrame(frames, frames.frames.size());
    for (int port : ports) {
        QVERIFY(drained(port));
        QVERIFY2(QTest::qWaitFor([&] { return shown.lastShown(port) >= lastKey; }, kWaitMs),
                 qPrintable(QString::number(shown.lastShown(port))));
    }
    QVERIFY2(shown.faults().isEmpty(), qPrintable(shown.faults().mid(0, 5).join('\n')));
    QCOMPARE(missingReferences.count(), 0);
}

// 64 live panes whose streams all burst at once: what passes their source buffers comes
// from one budget, so the process holds no more than it; a pane refused room goes on at
// its stream's next key frame.
void TestPlaySdk::sixtyFourBurstingPortsShareOneBacklogBudget()
{
    constexpr int kPorts = 64;
    ByteBudget &budget = orvex::playsdk::liveBacklogBudget();
    QCOMPARE(budget.used(), qint64(0));
    const QByteArray frame = syntheticFrame(100000);
    const QByteArray key = syntheticFrame(100000, true);
    const QByteArray header = playtest::streamHeader();
    PortsCloser closer;
    std::vector<int> &ports = closer.ports;
    int refusedPorts = 0;
    for (int i = 0; i < kPorts; ++i) {
        // Not playing: nothing is taken out.
        const int port = R6_MP4Play_GetFreePort();
        QVERIFY(port >= 0);
        ports.push_back(port);
        QVERIFY(R6_MP4Play_SetStreamOpenMode(port, kR6OpenModeLive));
        QVERIFY(R6_MP4Play_OpenStream(port, header.constData(), header.size(), 1 << 20));
        QVERIFY(R6_MP4Play_InputData(port, key.constData(), key.size()));
        // Five seconds of an 8 Mbit/s camera at once.
        for (int f = 0; f < 50; ++f)
            R6_MP4Play_InputData(port, frame.constData(), frame.size());
        QVERIFY(budget.used() <= budget.limit());
        refusedPorts += countersOf(port).framesRefused > 0 ? 1 : 0;
    }
    qint64 held = 0;
    for (int port : ports)
        held += countersOf(port).backlogBytes;
    QCOMPARE(held, budget.used());
    QVERIFY2(budget.used() > budget.limit() - 2 * 100000, qPrintable(QString::number(budget.used())));
    QCOMPARE(refusedPorts, kPorts); // 4.5 MiB each: every one met its own bound or the budget's
    // A port refused room takes nothing but a key frame, which it takes in place of the
    // frames waiting.
    const int last = ports.back();
    QVERIFY(!R6_MP4Play_InputData(last, frame.constData(), frame.size()));
    QVERIFY(R6_MP4Play_InputData(last, key.constData(), key.size()));
    QCOMPARE(countersOf(last).framesWaiting, std::int64_t(1));
    QVERIFY(R6_MP4Play_InputData(last, frame.constData(), frame.size()));
    for (int port : ports) {
        R6_MP4Play_Stop(port);
        R6_MP4Play_CloseStream(port);
    }
    ports.clear();
    QCOMPARE(budget.used(), qint64(0));
}

// An H.265 camera whose key pictures open their groups: the leading pictures after one
// refer to the pictures before it. After frames were lost before such a key picture the
// decoder begins afresh there: those leading pictures are not shown, rather than shown
// decoded against whatever the decoder held from before the loss.
void TestPlaySdk::aLossBeforeAnOpenGroupSkipsItsLeadingPictures()
{
    calvanetest::ReorderedClip reordered;
    reordered.codec = Codec::H265;
    reordered.bFrames = 3;
    reordered.openGop = true;
    reordered.gop = 26; // groups of 26 pictures make the encoder put a leading picture there
    reordered.seconds = 4;
    QString error;
    QVERIFY2(reordered.make(m_dir.path(), &error), qPrintable(error));
    ClipFrames frames = playtest::clipFramesOf(reordered.units, Codec::H265, 320, 240);
    playtest::ShownPictures shown;
    QVERIFY2(shown.load(&frames, true, &error), qPrintable(error));
    const FfmpegLogCounter missingReferences("Could not find ref");
    QVector<int> keys;
    for (int i = 0; i < reordered.units.size(); ++i)
        if (reordered.units[i].key)
            keys << i;
    QVERIFY(keys.size() >= 3);

    const int port = openPort(nullptr, kR6OpenModeLive, true);
    PortCloser closer{port};
    shown.watch(port);
    // The first group and part of the second come, then frames are lost up to the third
    // group's key picture; the third group comes one picture at a time.
    QVERIFY(feed(port, frames, 0, keys[1] + 8));
    QVERIFY(drained(port));
    QVERIFY(orvex::playsdk::markLoss(port));
    for (int i = keys[2]; i < frames.frames.size(); ++i) {
        QVERIFY(feed(port, frames, i, i + 1));
        QVERIFY(drained(port));
    }
    QVERIFY(QTest::qWaitFor([&] { return shown.lastShown(port) > keys[2]; }, kWaitMs));
    QVERIFY2(shown.faults().isEmpty(), qPrintable(shown.faults().mid(0, 5).join('\n')));
    QCOMPARE(missingReferences.count(), 0);
    QCOMPARE(countersOf(port).keyFramesAfterLoss, std::int64_t(1));
}

void TestPlaySdk::aPortFarBehindShowsTheKeyFrameItGoesOnAt_data()
{
    // All of them waiting when the decoder begins (a decoder held up, or one slower than
    // its stream): which key frame it goes on at, and shows, before the last pictures.
    QTest::addColumn<int>("fps");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("keyShown");
    QTest::newRow("more frames behind than the delay allows: the newest key frame")
        << 25 << 60 << 50;
    QTest::newRow("pictures passed over for two seconds: the next key frame") << 10 << 40 << 30;
}

// A live port behind its stream passes pictures over to catch up; one that never gets
// back within its delay (a decoder slower than its stream) would show nothing at all.
// Where it goes on at a key frame, it shows that picture, whatever waits.
void TestPlaySdk::aPortFarBehindShowsTheKeyFrameItGoesOnAt()
{
    QFETCH(int, fps);
    QFETCH(int, frames);
    QFETCH(int, keyShown);
    ClipParams params;
    params.fps = fps;
    params.gop = fps;
    params.seconds = frames / fps + 1;
    params.bitrateKbps = 1000;
    ClipFrames clipFrames = clip(params);
    QVERIFY(clipFrames.frames.size() >= frames);
    playtest::ShownPictures shown;
    QString error;
    QVERIFY2(shown.load(&clipFrames, false, &error), qPrintable(error));
    const int port = openPort(nullptr, kR6OpenModeLive, true);
    PortCloser closer{port};
    shown.watch(port);
    QVERIFY(R6_MP4Play_Pause(port, 1));
    QVERIFY(feed(port, clipFrames, 0, frames));
    QVERIFY(R6_MP4Play_Pause(port, 0));
    QVERIFY(drained(port));
    QVERIFY(QTest::qWaitFor([&] { return shown.lastShown(port) == frames - 1; }, kWaitMs));
    const QVector<int> order = shown.shownFrames(port);
    QVERIFY2(order.contains(keyShown), qPrintable(QStringLiteral("shown: %1").arg([&] {
                 QStringList l;
                 for (int f : order)
                     l << QString::number(f);
                 return l.join(' ');
             }())));
    QVERIFY(order.indexOf(keyShown) < order.size() - 1);
    QVERIFY2(shown.faults().isEmpty(), qPrintable(shown.faults().mid(0, 5).join('\n')));
}

void TestPlaySdk::aFrameNamedKeyThatIsNoneEndsNoWait_data()
{
    QTest::addColumn<int>("codec");
    QTest::newRow("H.264") << int(Codec::H264);
    QTest::newRow("H.265") << int(Codec::H265);
}

// A camera whose header calls a frame a key frame that holds no key picture: after a
// loss the port does not begin there, which would decode the rest of that group without
// the pictures it refers to; it waits for a key picture.
void TestPlaySdk::aFrameNamedKeyThatIsNoneEndsNoWait()
{
    QFETCH(int, codec);
    const bool h265 = Codec(codec) == Codec::H265;
    ClipParams params;
    params.codec = Codec(codec);
    params.seconds = 4;
    params.bitrateKbps = 1500;
    ClipFrames frames = clip(params);
    QVERIFY(frames.frames.size() >= 100);
    playtest::ShownPictures shown;
    QString error;
    QVERIFY2(shown.load(&frames, h265, &error), qPrintable(error));

    const int port = openPort(nullptr, kR6OpenModeLive, true);
    PortCloser closer{port};
    shown.watch(port);
    QVERIFY(feed(port, frames, 0, 33));
    QVERIFY(drained(port));
    QVERIFY(orvex::playsdk::markLoss(port));
    // Frames of the second group go on after the loss, the first of them named a key frame.
    QByteArray named = frames.frames[37];
    reinterpret_cast<R6FrameHeader *>(named.data())->uiFrameType = R6_FRAME_VIDEO_KEY;
    R6_MP4Play_InputData(port, named.constData(), named.size());
    for (int i = 38; i < frames.frames.size(); ++i) {
        R6_MP4Play_InputData(port, frames.frames[i].constData(), frames.frames[i].size());
        QVERIFY(drained(port));
    }
    QVERIFY(QTest::qWaitFor([&] { return shown.lastShown(port) >= 75; }, kWaitMs));
    QVERIFY2(shown.faults().isEmpty(), qPrintable(shown.faults().mid(0, 5).join('\n')));
}

// A machine too busy for a pane's decoder: it takes one frame out while two come, for
// the length of the clip. The pane shows fewer pictures, but goes on at key frames: a
// picture of each stretch of a few groups is shown, and none decoded without what it
// refers to.
void TestPlaySdk::aDecoderSlowerThanItsStreamGoesOnAtKeyFrames()
{
    ClipFrames frames = clip(camera1080p(Codec::H264, 25, 0, 24));
    QVERIFY(frames.frames.size() >= 600);
    playtest::ShownPictures shown;
    QString error;
    QVERIFY2(shown.load(&frames, false, &error), qPrintable(error));

    const int port = openPort(nullptr, kR6OpenModeLive, true);
    PortCloser closer{port};
    shown.watch(port);
    QVERIFY(feed(port, frames, 0, 25));
    QVERIFY(drained(port));
    // Two frames come while the decoder decodes one.
    int deepest = 0;
    for (int next = 25; next + 1 < frames.frames.size(); next += 2) {
        const std::int64_t decoded = countersOf(port).picturesDecoded;
        R6_MP4Play_InputData(port, frames.frames[next].constData(), frames.frames[next].size());
        R6_MP4Play_InputData(port, frames.frames[next + 1].constData(), frames.frames[next + 1].size());
        QDeadlineTimer deadline(kWaitMs);
        while (countersOf(port).picturesDecoded == decoded && !deadline.hasExpired())
            QThread::usleep(200);
        deepest = std::max<int>(deepest, int(countersOf(port).framesWaiting));
    }
    QVERIFY(drained(port));
    const QVector<int> seen = shown.shownFrames(port);
    QVERIFY2(shown.faults().isEmpty(), qPrintable(shown.faults().mid(0, 5).join('\n')));
    // Of every 8 s of the stream, a picture is shown.
    for (int from = 100; from + 200 <= frames.frames.size(); from += 200)
        QVERIFY2(std::any_of(seen.begin(), seen.end(), [&](int f) { return f >= from && f < from + 200; }),
                 qPrintable(QStringLiteral("nothing of frames %1 to %2 shown (up to %3 frames waited)")
                                .arg(from)
                                .arg(from + 199)
                                .arg(deepest)));
}

QTEST_MAIN(TestPlaySdk)
#include "tst_playsdk.moc"
