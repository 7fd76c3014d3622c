// The drawing preview widget: shapes drawn by mouse drags on an offscreen widget for each
// draw type (normalised, cut to the picture, a click adding nothing, the limits of four
// masks and of one detection area), the JSON of the device forms both ways, the shapes
// painted over the picture and over a frame of another size, and the live picture of
// the simulated camera with its stream given back when the widget goes.
#include "DeviceContext.h"
#include "Globals.h"
#include "PlaySdk.h"
#include "PlayWidget.h"
#include "RtspClient.h"
#include "StreamManager.h"
#include "TestDeviceLookup.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPainter>
#include <QtTest>

namespace {

constexpr QColor kRed(255, 0, 0);
constexpr QColor kGreen(0, 255, 0);

void send(QWidget *w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, w->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}

// A drag with the button held from one point to the other, passing the middle.
void drag(QWidget *w, QPoint from, QPoint to, Qt::MouseButton button = Qt::LeftButton)
{
    send(w, QEvent::MouseButtonPress, from, button, button);
    send(w, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, button);
    send(w, QEvent::MouseMove, to, Qt::NoButton, button);
    send(w, QEvent::MouseButtonRelease, to, button, Qt::NoButton);
}

QJsonObject privacy(int x, int y, int w, int h)
{
    return {{"HideAreaTopLeftX", x}, {"HideAreaTopLeftY", y}, {"HideAreaWidth", w}, {"HideAreaHeight", h}};
}

bool near(const QJsonObject &rect, double x, double y, double w, double h)
{
    const auto same = [](double a, double b) { return std::abs(a - b) < 1e-9; };
    return same(rect["X"].toDouble(), x) && same(rect["Y"].toDouble(), y) && same(rect["W"].toDouble(), w)
           && same(rect["H"].toDouble(), h);
}

QJsonArray zeroGrid(int rows = PlayWidget::kGridRows, int columns = PlayWidget::kGridColumns)
{
    QJsonArray grid;
    for (int i = 0; i < rows; ++i) {
        QJsonArray row;
        for (int j = 0; j < columns; ++j)
            row.append(0);
        grid.append(row);
    }
    return grid;
}

using Cell = QPair<int, int>;

QList<Cell> markedCells(const QJsonArray &grid)
{
    QList<Cell> cells;
    for (int i = 0; i < grid.size(); ++i)
        for (int j = 0; j < grid.at(i).toArray().size(); ++j)
            if (grid.at(i).toArray().at(j).toInt() != 0)
                cells.append({i, j});
    return cells;
}

QImage painted(PlayWidget &widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

Q_DECLARE_METATYPE(QList<QRect>)
Q_DECLARE_METATYPE(QList<QLine>)

class TestPlayWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qRegisterMetaType<QList<QRect>>();
    }

    // ---- privacy masks ----

    void privacyDrags_data()
    {
        QTest::addColumn<QList<QLine>>("drags");
        QTest::addColumn<QList<QRect>>("stored");
        const QLine tenth(36, 27, 180, 135);
        const QRect stored(70, 57, 281, 230);
        QTest::newRow("down and right") << QList<QLine>{tenth} << QList<QRect>{stored};
        QTest::newRow("up and left") << QList<QLine>{QLine(180, 135, 36, 27)} << QList<QRect>{stored};
        QTest::newRow("the whole widget") << QList<QLine>{QLine(0, 0, 360, 270)} << QList<QRect>{QRect(0, 0, 704, 576)};
        QTest::newRow("out of the widget") << QList<QLine>{QLine(180, 135, 500, 400)}
                                           << QList<QRect>{QRect(352, 288, 352, 288)};
        QTest::newRow("a click") << QList<QLine>{QLine(100, 100, 100, 100)} << QList<QRect>{};
        QTest::newRow("a fifth") << QList<QLine>{tenth, tenth, tenth, tenth, tenth}
                                 << QList<QRect>{stored, stored, stored, stored};
    }

    void privacyDrags()
    {
        QFETCH(QList<QLine>, drags);
        QFETCH(QList<QRect>, stored);
        PlayWidget widget(nullptr, "IPC-1", 3, 0);
        QCOMPARE(widget.size(), QSize(360, 270));
        QCOMPARE(widget.objectName(), QStringLiteral("PlayWidget"));
        widget.setDrawType(PlayWidget::DrawPrivacy);
        drag(&widget, QPoint(36, 27), QPoint(180, 135));
        QCOMPARE(widget.privacyRects().size(), 0); // drawing is off
        widget.setDrawing(true, "Detect");
        for (const QLine &d : drags)
            drag(&widget, d.p1(), d.p2());
        QCOMPARE(widget.privacyRects(), stored);
        const QJsonArray json = widget.privacyRectsToJson();
        QCOMPARE(json.size(), std::max(4, int(stored.size())));
        for (int i = 0; i < json.size(); ++i) {
            const QRect r = i < stored.size() ? stored.at(i) : QRect(0, 0, 0, 0);
            QCOMPARE(json.at(i).toObject(), privacy(r.x(), r.y(), r.width(), r.height()));
        }
        widget.clearDrawing();
        QVERIFY(widget.privacyRects().isEmpty());
    }

    void privacyJson_data()
    {
        QTest::addColumn<QJsonArray>("read");
        QTest::addColumn<int>("kept");
        QTest::addColumn<QJsonArray>("written");
        const QJsonObject zero = privacy(0, 0, 0, 0);
        QTest::newRow("one, padded to four") << QJsonArray{privacy(10, 20, 30, 40)} << 1
                                             << QJsonArray{privacy(10, 20, 30, 40), zero, zero, zero};
        QTest::newRow("all-zero entries skipped") << QJsonArray{zero, privacy(1, 2, 3, 4), zero} << 1
                                                  << QJsonArray{privacy(1, 2, 3, 4), zero, zero, zero};
        QTest::newRow("five kept") << QJsonArray{privacy(1, 1, 9, 9), privacy(2, 2, 9, 9), privacy(3, 3, 9, 9),
                                                 privacy(4, 4, 9, 9), privacy(5, 5, 9, 9)}
                                   << 5
                                   << QJsonArray{privacy(1, 1, 9, 9), privacy(2, 2, 9, 9), privacy(3, 3, 9, 9),
                                                 privacy(4, 4, 9, 9), privacy(5, 5, 9, 9)};
        QTest::newRow("negative size, past the frame")
            << QJsonArray{privacy(100, 100, -50, -20), privacy(600, 500, 200, 200)} << 2
            << QJsonArray{privacy(50, 80, 50, 20), privacy(600, 500, 104, 76), zero, zero};
        QTest::newRow("an empty one left out") << QJsonArray{privacy(10, 10, 0, 5)} << 1
                                               << QJsonArray{zero, zero, zero, zero};
        QTest::newRow("none") << QJsonArray{} << 0 << QJsonArray{zero, zero, zero, zero};
    }

    void privacyJson()
    {
        QFETCH(QJsonArray, read);
        QFETCH(int, kept);
        QFETCH(QJsonArray, written);
        PlayWidget widget(nullptr, "IPC-1", 3, 0);
        widget.setPrivacyRects(read);
        QCOMPARE(widget.privacyRects().size(), kept);
        QCOMPARE(widget.privacyRectsToJson(), written);
        // What was written reads back as the same rectangles.
        widget.setPrivacyRects(written);
        QCOMPARE(widget.privacyRectsToJson(), written);
    }

    // ---- the detection area and its masks ----

    // One area: drawn, refused while it exists, drawn anew after Clear; a click adds
    // nothing; the masks layer takes four and no more; Clear acts on the current layer.
    void detectionArea()
    {
        PlayWidget widget(nullptr, "IPC-1", 3, 0);
        widget.setDrawType(PlayWidget::DrawDetectArea);
        widget.setDrawing(true, "Detect");
        drag(&widget, {100, 100}, {100, 100});
        QVERIFY(widget.detectRect().isNull());
        drag(&widget, {180, 135}, {36, 27}); // up and left
        QVERIFY(near(widget.detectRectToJson(), 0.1, 0.1, 0.4, 0.4));
        drag(&widget, {0, 0}, {90, 90});
        QVERIFY(near(widget.detectRectToJson(), 0.1, 0.1, 0.4, 0.4)); // refused while one exists
        widget.clearDrawing();
        QVERIFY(near(widget.detectRectToJson(), 0, 0, 0, 0));
        drag(&widget, {180, 135}, {400, 300}); // past the edges
        QVERIFY(near(widget.detectRectToJson(), 0.5, 0.5, 0.5, 0.5));

        widget.setDrawing(true, "Mask");
        for (int i = 0; i < 5; ++i)
            drag(&widget, {36 * i, 27}, {36 * i + 18, 54});
        QCOMPARE(widget.masks().size(), 4);
        for (int i = 0; i < 4; ++i)
            QVERIFY(near(widget.maskRectToJson(i), 0.1 * i, 0.1, 0.05, 0.1));
        for (int outside : {4, 7, -1})
            QVERIFY(near(widget.maskRectToJson(outside), 0, 0, 0, 0));
        widget.clearDrawing(); // the masks only
        QVERIFY(widget.masks().isEmpty());
        QVERIFY(near(widget.detectRectToJson(), 0.5, 0.5, 0.5, 0.5));

        // Other buttons draw nothing; drawing switched off draws nothing.
        drag(&widget, {10, 10}, {100, 100}, Qt::RightButton);
        widget.setDrawing(false, "Mask");
        drag(&widget, {10, 10}, {100, 100});
        QVERIFY(widget.masks().isEmpty());
    }

    // Shapes from the device: kept as given, written normalised and cut to the picture;
    // an all-zero mask is not added.
    void detectionJson()
    {
        PlayWidget widget(nullptr, "IPC-1", 3, 0);
        widget.setDetectRect(0.25, 0.5, 0.5, 0.25);
        QVERIFY(near(widget.detectRectToJson(), 0.25, 0.5, 0.5, 0.25));
        widget.setDetectRect(0.8, 0.5, 0.4, -0.2);
        QVERIFY(near(widget.detectRectToJson(), 0.8, 0.3, 0.2, 0.2));
        widget.addMaskRect(0, 0, 0, 0);
        QVERIFY(widget.masks().isEmpty());
        widget.addMaskRect(0.1, 0.2, 0.3, 0.4);
        widget.addMaskRect(0, 0, 0.5, 0.5);
        QCOMPARE(widget.masks().size(), 2);
        QVERIFY(near(widget.maskRectToJson(0), 0.1, 0.2, 0.3, 0.4));
        QVERIFY(near(widget.maskRectToJson(1), 0, 0, 0.5, 0.5));
        QVERIFY(near(widget.maskRectToJson(7), 0, 0, 0, 0));
        // A page starts drawing where the device's area is: a press is refused.
        widget.setDrawType(PlayWidget::DrawDetectArea);
        widget.setDrawing(true, "Detect");
        drag(&widget, {0, 0}, {50, 50});
        QVERIFY(near(widget.detectRectToJson(), 0.8, 0.3, 0.2, 0.2));
    }

    // ---- the motion grid ----

    void motionGrid_data()
    {
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<QPoint>("to");
        QTest::addColumn<QList<Cell>>("cells");
        // 360 x 270: cells of 16 x 15 pixels.
        const QList<Cell> square{{1, 1}, {1, 2}, {2, 1}, {2, 2}};
        QTest::newRow("four cells") << QPoint(16, 15) << QPoint(48, 45) << square;
        QTest::newRow("up and left") << QPoint(48, 45) << QPoint(16, 15) << square;
        QTest::newRow("over half a width, a sliver of the height") << QPoint(16, 15) << QPoint(26, 17)
                                                                   << QList<Cell>{{1, 1}};
        QTest::newRow("under half both ways") << QPoint(16, 15) << QPoint(22, 20) << QList<Cell>{};
        QTest::newRow("the last cell, past the edge") << QPoint(336, 255) << QPoint(400, 300)
                                                      << QList<Cell>{{17, 21}};
    }

    void motionGrid()
    {
        QFETCH(QPoint, from);
        QFETCH(QPoint, to);
        QFETCH(QList<Cell>, cells);
        PlayWidget widget(nullptr, "IPC-1", 3, 0);
        widget.setDrawType(PlayWidget::DrawMotionGrid);
        widget.setDrawing(true, "Detect");
        widget.setMotionGrid(zeroGrid());
        drag(&widget, from, to);
        const QJsonArray grid = widget.motionGridToJson();
        QCOMPARE(grid.size(), 18);
        QCOMPARE(grid.at(0).toArray().size(), 22);
        QCOMPARE(markedCells(grid), cells);
    }

    // Drags add cells and clear none; Clear leaves 18 rows of 22 zeros; a grid of another
    // shape from the device is kept as given and made 18 x 22 by the first drag.
    void motionGridShape()
    {
        PlayWidget widget(nullptr, "IPC-1", 3, 0);
        QCOMPARE(widget.motionGridToJson(), QJsonArray());
        widget.setDrawType(PlayWidget::DrawMotionGrid);
        widget.setDrawing(true, "Detect");
        drag(&widget, {100, 100}, {100, 100});
        QCOMPARE(widget.motionGridToJson(), QJsonArray()); // a click
        const QJsonArray small{QJsonArray{0, 1, 0}, QJsonArray{1}};
        widget.setMotionGrid(small);
        QCOMPARE(widget.motionGridToJson(), small);
        drag(&widget, {16, 15}, {32, 30});
        drag(&widget, {320, 240}, {336, 255});
        QCOMPARE(markedCells(widget.motionGridToJson()), (QList<Cell>{{0, 1}, {1, 0}, {1, 1}, {16, 20}}));
        widget.clearDrawing();
        QCOMPARE(widget.motionGridToJson(), zeroGrid());

        QJsonArray pattern = zeroGrid();
        QJsonArray row = pattern.at(5).toArray();
        row[7] = 1;
        pattern[5] = row;
        widget.setMotionGrid(pattern);
        QCOMPARE(widget.motionGridToJson(), pattern);
    }

    // ---- what is painted ----

    // The widget before any picture: black, the current layer in red, the other green.
    void paintedShapes()
    {
        PlayWidget widget(nullptr, "IPC-1", 3, 0);
        widget.setDrawType(PlayWidget::DrawDetectArea);
        widget.setDetectRect(0.1, 0.1, 0.4, 0.4);
        widget.addMaskRect(0.6, 0.6, 0.2, 0.2);
        widget.setDrawing(false, "Mask");
        QImage image = painted(widget);
        QCOMPARE(QColor(image.pixel(180, 180)), QColor(Qt::black));
        QCOMPARE(QColor(image.pixel(100, 27)), kGreen); // the area's top edge
        QCOMPARE(QColor(image.pixel(250, 162)), kRed);  // the mask's top edge
        widget.setDrawing(false, "Detect");
        image = painted(widget);
        QCOMPARE(QColor(image.pixel(100, 27)), kRed);
        QCOMPARE(QColor(image.pixel(250, 162)), kGreen);

        widget.setDrawType(PlayWidget::DrawMotionGrid);
        QJsonArray grid = zeroGrid();
        QJsonArray row = grid.at(2).toArray();
        row[3] = 1;
        grid[2] = row;
        widget.setMotionGrid(grid);
        image = painted(widget);
        QCOMPARE(QColor(image.pixel(56, 30)), kRed);    // top edge of cell (2, 3): x 48-64, y 30-45
        QCOMPARE(QColor(image.pixel(100, 27)), QColor(Qt::black)); // the area is not drawn now
    }

    // The play SDK's drawing callback maps the shapes onto the picture's own size.
    void drawnOverAPicture()
    {
        PlayWidget widget(nullptr, "IPC-1", 3, 0);
        widget.setDrawType(PlayWidget::DrawPrivacy);
        widget.setPrivacyRects(QJsonArray{privacy(352, 288, 176, 144)});
        QImage picture(720, 540, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        {
            QPainter painter(&picture);
            orvex::gdi::DeviceContext dc(&painter);
            QCOMPARE(PlayWidget::onDraw(0, &dc, picture.width(), picture.height(), &widget), 0);
        }
        // From (360, 270) to (540, 405) in the picture.
        QCOMPARE(QColor(picture.pixel(450, 270)), kRed);
        QCOMPARE(QColor(picture.pixel(540, 340)), kRed);
        QCOMPARE(QColor(picture.pixel(450, 340)), QColor(Qt::blue));
        QCOMPARE(QColor(picture.pixel(200, 200)), QColor(Qt::blue));
    }

    // ---- the live picture ----

    // Shown, the widget opens the camera's main stream half a second later and shows its
    // pictures under the shapes; hidden, it takes no frames; destroyed, it gives the
    // stream back. A device nobody registered leaves it black.
    void livePicture()
    {
        g_loginMode = LoginModeLocal;
        Mavo_RTSPClient_Init(1);
        DeviceSim::Options options;
        options.rtspPort = 0;
        DeviceSim camera(options);
        QVERIFY(camera.start());
        const QString serial = TestDeviceLookup::addSimulated(camera);
        QVERIFY(!serial.isEmpty());
        StreamManager::setDeviceLookup(TestDeviceLookup::find);

        auto widget = std::make_unique<PlayWidget>(nullptr, serial, 3, 0);
        widget->setDrawType(PlayWidget::DrawDetectArea);
        widget->setDetectRect(0.1, 0.1, 0.4, 0.4);
        widget->show();
        QTest::qWait(300);
        QVERIFY(!widget->isPlaying()); // not before half a second
        QTRY_VERIFY_WITH_TIMEOUT(widget->isPlaying(), 5000);
        orvex::playsdk::PortCounters counters;
        QTRY_VERIFY_WITH_TIMEOUT(orvex::playsdk::portCounters(widget->port(), &counters)
                                     && counters.picturesShown >= 5,
                                 10000);
        const QImage image = painted(*widget);
        QCOMPARE(QColor(image.pixel(100, 27)), kRed);
        int coloured = 0;
        for (int y = 60; y < 250; y += 10)
            for (int x = 200; x < 350; x += 10)
                coloured += QColor(image.pixel(x, y)) != QColor(Qt::black) ? 1 : 0;
        QVERIFY2(coloured > 100, qPrintable(QString::number(coloured))); // the camera's picture

        widget->hide();
        QTest::qWait(200);
        orvex::playsdk::portCounters(widget->port(), &counters);
        const qint64 taken = counters.framesTaken;
        QTest::qWait(400);
        orvex::playsdk::portCounters(widget->port(), &counters);
        QCOMPARE(counters.framesTaken, taken);
        QVERIFY(widget->isPlaying()); // the stream stays open while hidden

        widget.reset();
        const auto teardowns = [&camera] {
            int n = 0;
            for (const QJsonValue &v : camera.rtspLog())
                n += v.toObject().value("method").toString() == "TEARDOWN" ? 1 : 0;
            return n;
        };
        QTRY_COMPARE_WITH_TIMEOUT(teardowns(), 1, 5000);

        PlayWidget unknown(nullptr, "NOT-REGISTERED", 3, 0);
        unknown.show();
        QTest::qWait(800);
        QVERIFY(!unknown.isPlaying());
        QCOMPARE(unknown.port(), -1);
        QCOMPARE(QColor(painted(unknown).pixel(180, 135)), QColor(Qt::black));

        StreamManager::setDeviceLookup(nullptr);
        TestDeviceLookup::clear();
    }
};

QTEST_MAIN(TestPlayWidget)
#include "tst_playwidget.moc"
