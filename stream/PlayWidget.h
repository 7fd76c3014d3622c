#pragma once

#include "VideoRect.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QRect>
#include <QString>
#include <QWidget>

#include <atomic>

struct StreamSession;
class QMouseEvent;
namespace orvex::gdi {
class DeviceContext;
}

// The live picture of a camera in its configuration dialog, with shapes the operator
// draws over it: privacy masks (draw type 1), a detection area with exclusion masks
// (2, the layer chosen by the mode "Detect" or "Mask") and the cells of the motion grid
// (3). Shapes are kept as fractions of the picture, privacy masks in a 704 x 576 frame,
// and are read from and written to the JSON of the device's forms. Everything but the
// stream's frames runs on the GUI thread, the drawing over the picture included.
//
// The live stream (channel 1, the stream type given) opens 500 ms after the widget is
// shown and stays open while it is hidden, frames being ignored then, until the widget
// is destroyed. A device that is not registered or does not answer leaves it black.
class PlayWidget : public QWidget
{
    Q_OBJECT

public:
    enum DrawType { DrawVideoOnly = 0, DrawPrivacy = 1, DrawDetectArea = 2, DrawMotionGrid = 3 };
    static constexpr int kGridRows = 18;
    static constexpr int kGridColumns = 22;
    static constexpr int kPrivacyFrameWidth = 704;
    static constexpr int kPrivacyFrameHeight = 576;
    static constexpr int kMaxMasks = 4;
    static constexpr int kOpenDelayMs = 500;

    // deviceType is accepted for the dialogs' sake and not used.
    PlayWidget(QWidget *parent, QString deviceId, int deviceType, int streamType);
    ~PlayWidget() override;

    // What the mouse draws and what is drawn over the picture; shapes stay as they are.
    void setDrawType(int type);
    int drawType() const { return m_drawType; }
    // Mouse drawing on or off, and the layer of draw type 2 it works on ("Detect" or "Mask").
    void setDrawing(bool enabled, QString mode);
    bool isDrawing() const { return m_drawingEnabled; }
    QString mode() const { return m_mode; }
    // Clears the shapes of the current draw type (of draw type 2: the current layer).
    void clearDrawing();

    void setDetectRect(double x, double y, double w, double h);
    // Appends a mask unless all four values are 0.
    void addMaskRect(double x, double y, double w, double h);
    VideoRect detectRect() const { return m_detectRect; }
    QList<VideoRect> masks() const { return m_masks; }
    // {"X", "Y", "W", "H"} of the area, and of mask i (all 0 for an i that is no mask);
    // normalised and cut to the picture.
    QJsonObject detectRectToJson();
    QJsonObject maskRectToJson(int i);

    // Rows of cells, 0 or 1, taken as given; a drag first makes the grid 18 x 22.
    void setMotionGrid(QJsonArray rows);
    QJsonArray motionGridToJson();
    QList<QList<int>> motionGrid() const { return m_motionGrid; }

    // {"HideAreaTopLeftX", "HideAreaTopLeftY", "HideAreaWidth", "HideAreaHeight"} in the
    // 704 x 576 frame. Entries whose four values are all 0 are skipped; the array written
    // holds the rectangles normalised and cut to the frame, the empty ones left out,
    // then all-zero entries up to 4.
    void setPrivacyRects(QJsonArray rects);
    QJsonArray privacyRectsToJson();
    QList<QRect> privacyRects() const { return m_privacyRects; }

    // The play port (-1 when none) and whether it plays into the widget.
    int port() const { return m_port.load(); }
    bool isPlaying() const { return m_playing.load(); }

    // The stream's frame callback and the play SDK's drawing callback.
    static void onStreamData(int reserved, int dataType, unsigned int param, char *frame, int length, void *user);
    static int onDraw(int port, void *deviceContext, int width, int height, void *user);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    // Before the first picture (and without video) the widget is black with the shapes.
    void paintEvent(QPaintEvent *event) override;

private:
    void openStream();
    void startPlay();
    void stopPlay();
    bool openPort();

    void pressed(QMouseEvent *event);
    void moved(QMouseEvent *event);
    void released(QMouseEvent *event);
    bool pressAllowed() const;
    void cancelDrag();
    void markGridCells(const VideoRect &drawn);
    void ensureGridShape();
    void drawShapes(orvex::gdi::DeviceContext &dc, int width, int height) const;

    QString m_deviceId;
    int m_streamType = 0;
    quintptr m_feed = 0; // names this widget to the stream callback
    StreamSession *m_session = nullptr;
    std::atomic<int> m_port{-1};
    std::atomic<bool> m_playing{false};
    std::atomic<bool> m_hidden{false};

    int m_drawType = DrawVideoOnly;
    bool m_drawingEnabled = false;
    bool m_pressing = false;
    QString m_mode = QStringLiteral("Detect");
    VideoRect m_dragRect;
    QList<VideoRect> m_masks;
    VideoRect m_detectRect;
    QList<QList<int>> m_motionGrid;
    QList<QRect> m_privacyRects;
};
