// 16 play ports, each with 8 rule lines and 50 target boxes, painted at 25 pictures per
// second of stream time. Measures the drawing time per picture through the library
// (matching, parsing and drawing included) and, in the same run, plain QPainter
// drawing the same lines and rectangles directly. No sleeping: stream time is only
// the time stamps.
#include "DeviceContext.h"
#include "PlaySdk.h"
#include "SmartFrameBuilder.h"
#include "Velumark.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QVector>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace vmktest;

namespace {

constexpr int kPorts = 16;
constexpr int kLines = 8;
constexpr int kBoxes = 50;
constexpr int kFps = 25;
constexpr int kSeconds = 20;
constexpr std::uint32_t kTicksPerPicture = 90000 / kFps;
// One pane of a 4 × 4 grid on a 1920 × 1080 screen.
constexpr int kOutW = 480, kOutH = 270;
constexpr int kAreaW = kOutW - 4, kAreaH = kOutH - 4;

QByteArray ruleFrame(int port)
{
    SmartFrameBuilder b = SmartFrameBuilder::rules();
    for (int i = 0; i < kLines; ++i) {
        const int y = 100 + i * 110 + port;
        b.rule(1, 0, i, 0, {}, {Pt{100, 1920, y, 1080}, Pt{1800, 1920, 1000 - y / 2, 1080}});
    }
    return b.build();
}

QVector<TargetRect> boxes(int port)
{
    QVector<TargetRect> rects;
    for (int i = 0; i < kBoxes; ++i) {
        const int x = (i % 10) * 180 + port * 2;
        const int y = (i / 10) * 200 + 20;
        rects.push_back(TargetRect{x, 1920, y, 1080, 120, 1920, 150, 1080});
    }
    return rects;
}

QByteArray resultFrame(int port, int picture)
{
    return SmartFrameBuilder::results()
        .timeStamp(std::uint32_t(picture) * kTicksPerPicture)
        .targets(3, 0, 1, boxes(port))
        .build();
}

struct Stats
{
    std::vector<qint64> ns;
    double meanUs() const
    {
        double sum = 0;
        for (qint64 v : ns)
            sum += double(v);
        return ns.empty() ? 0 : sum / double(ns.size()) / 1000.0;
    }
    double percentileUs(double p)
    {
        std::sort(ns.begin(), ns.end());
        return ns.empty() ? 0 : double(ns[size_t(p * double(ns.size() - 1))]) / 1000.0;
    }
};

// The same primitives in drawing coordinates, as the library computes them.
void plainDraw(QPainter &p, int port)
{
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < kLines; ++i) {
        const int y = 100 + i * 110 + port;
        const int y2 = 1000 - y / 2;
        p.setPen(QPen(QColor(0, 255, 0), 0));
        p.drawLine(100 * kAreaW / 1920, y * kAreaH / 1080, 1800 * kAreaW / 1920, y2 * kAreaH / 1080);
    }
    for (const TargetRect &r : boxes(port)) {
        p.setPen(QPen(QColor(0, 0, 0), 0));
        const int l = r.x * kAreaW / 1920, t = r.y * kAreaH / 1080;
        p.drawRect(l, t, 120 * kAreaW / 1920 - 1, 150 * kAreaH / 1080 - 1);
    }
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);

    VMK_initSmartRenderSDK();
    std::vector<QImage> pictures;
    for (int port = 0; port < kPorts; ++port) {
        VMK_initOnceSmartRender(port);
        const QByteArray rules = ruleFrame(port);
        VMK_inputSmartData(port, reinterpret_cast<const unsigned char *>(rules.constData()), rules.size());
        pictures.emplace_back(kOutW, kOutH, QImage::Format_RGB32);
    }
    // Frames are built before timing: building them is the stream's work, not drawing.
    const int total = kFps * kSeconds;
    std::vector<std::vector<QByteArray>> frames(kPorts);
    for (int port = 0; port < kPorts; ++port)
        for (int picture = 0; picture < total; ++picture)
            frames[size_t(port)].push_back(resultFrame(port, picture));

    Stats library, plain, input;
    QElapsedTimer timer;
    QImage lastLibrary, lastPlain;
    for (int picture = 0; picture < total; ++picture) {
        for (int port = 0; port < kPorts; ++port) {
            const QByteArray &frame = frames[size_t(port)][size_t(picture)];
            timer.start();
            VMK_inputSmartData(port, reinterpret_cast<const unsigned char *>(frame.constData()), frame.size());
            input.ns.push_back(timer.nsecsElapsed());
            orvex::playsdk::setPlayedTimeStamp(port, std::uint32_t(picture) * kTicksPerPicture);

            QImage &image = pictures[size_t(port)];
            image.fill(Qt::gray);
            {
                QPainter painter(&image);
                timer.start();
                {
                    orvex::gdi::DeviceContext dc(&painter);
                    VMK_drawSmartData(port, &dc, kOutW, kOutH, 1920, 1080);
                }
                library.ns.push_back(timer.nsecsElapsed());
            }
            if (picture == total - 1 && port == 0)
                lastLibrary = image.copy();
            image.fill(Qt::gray);
            {
                QPainter painter(&image);
                timer.start();
                plainDraw(painter, port);
                plain.ns.push_back(timer.nsecsElapsed());
            }
            if (picture == total - 1 && port == 0)
                lastPlain = image.copy();
        }
    }
    // Both must have drawn the same picture for the comparison to mean anything.
    int drawn = 0, differing = 0, differingBoxes = 0;
    for (int y = 0; y < kOutH; ++y)
        for (int x = 0; x < kOutW; ++x) {
            drawn += lastLibrary.pixel(x, y) != QColor(Qt::gray).rgb();
            const bool differs = lastLibrary.pixel(x, y) != lastPlain.pixel(x, y);
            differing += differs;
            differingBoxes += differs && (lastLibrary.pixel(x, y) == qRgb(0, 0, 0) || lastPlain.pixel(x, y) == qRgb(0, 0, 0));
        }
    for (int port = 0; port < kPorts; ++port)
        VMK_cleanOnceSmartRender(port);
    VMK_cleanSmartRenderSDK();

    const double lib = library.meanUs(), base = plain.meanUs();
    std::printf("%d ports x %d pictures (%d s at %d pictures/s), %d rule lines and %d boxes each\n", kPorts, total,
                kSeconds, kFps, kLines, kBoxes);
    std::printf("velumark draw per picture: mean %.1f us, p50 %.1f us, p99 %.1f us\n", lib, library.percentileUs(0.5),
                library.percentileUs(0.99));
    std::printf("plain QPainter per picture: mean %.1f us, p50 %.1f us, p99 %.1f us\n", base,
                plain.percentileUs(0.5), plain.percentileUs(0.99));
    // Lines are stepped by the drawing layer and by QPainter with different rounding,
    // so some line pixels sit one pixel apart; box pixels must all agree.
    std::printf("overlay pixels in the last picture: %d, differing from plain QPainter: %d (box pixels: %d)\n", drawn,
                differing, differingBoxes);
    std::printf("frame input per picture:   mean %.1f us\n", input.meanUs());
    std::printf("ratio velumark / plain: %.2fx (goal: at most 1.5x)\n", base > 0 ? lib / base : 0.0);
    std::printf("drawing load of all ports: %.1f ms per second of video\n", lib * kPorts * kFps / 1000.0);
    return 0;
}
