/*
 * Plays a camera's live stream into a widget and lets the mouse draw shapes over it. Showing the
 * widget leads, after a delay, to openStream(), which opens the session and a play port;
 * onStreamData() then feeds frames to that port from the stream's thread. Mouse events pass from
 * eventFilter() to pressed(), moved() and released(), which turn a drag into a shape of the
 * current draw type. Both onDraw() and paintEvent() paint through drawShapes(). g_feedMutex is
 * what lets stopPlay() and the destructor wait out a frame that is being fed.
 */
#include "PlayWidget.h"

#include "DeviceContext.h"
#include "PlaySdk.h"
#include "R6FrameHeader.h"
#include "R6StreamHeader.h"
#include "StreamManager.h"
#include "Translate.h"

#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <mutex>

namespace {

constexpr int kSourceBufferBytes = 0x100000;
constexpr int kPlayerBuffers = 100;
// Tries for one frame, made back to back without a pause while g_feedMutex is held, so a larger
// number makes stopPlay() wait longer.
constexpr int kInputAttempts = 4;
constexpr int kPenWidth = 4;
constexpr orvex::gdi::ColorRef kRed = orvex::gdi::rgb(255, 0, 0);
constexpr orvex::gdi::ColorRef kGreen = orvex::gdi::rgb(0, 255, 0);
const QString kMaskMode = QStringLiteral("Mask");

// Frames may still come on the stream's thread after a widget has given its session
// back. They reach the widget only through this table, which the widget leaves before
// it goes away; a widget is named by a number never used twice.
std::mutex g_feedMutex;
// Callers hold g_feedMutex. The table is never deleted, so a frame that arrives while the process
// exits still finds a valid one.
QHash<quintptr, PlayWidget *> &feeds()
{
    static auto *table = new QHash<quintptr, PlayWidget *>;
    return *table;
}
std::atomic<quintptr> g_nextFeed{1};

bool isFedFrameType(uint32_t type)
{
    return type == R6_FRAME_VIDEO_KEY || type == R6_FRAME_SUB_VIDEO_KEY || type == R6_FRAME_VIDEO
           || type == R6_FRAME_SUB_VIDEO;
}

void outline(orvex::gdi::DeviceContext &dc, int left, int top, int right, int bottom)
{
    dc.moveTo(left, top);
    dc.lineTo(right, top);
    dc.lineTo(right, bottom);
    dc.lineTo(left, bottom);
    dc.lineTo(left, top);
}

// Scales fractions to pixels: at width 400, x 0.25 and w 0.5 give the edges 100 and 300. A
// negative w or h, as in a drag to the left or upwards, still draws the right outline, so only a
// rectangle without any extent is skipped.
void drawRect(orvex::gdi::DeviceContext &dc, const VideoRect &r, int width, int height)
{
    if (r.w == 0.0 && r.h == 0.0)
        return;
    const int left = int(width * r.x);
    const int top = int(height * r.y);
    outline(dc, left, top, int(width * r.x + width * r.w), int(height * r.y + height * r.h));
}

// A privacy rectangle with its corner first and a positive size, inside the frame.
QRect normalizedPrivacyRect(const QRect &r)
{
    // The far edge is x + width, as QRect::right() would be one less. A negative width swaps the
    // edges: x 100 with width -40 becomes 60 to 100. Clamping cuts the rest: x 700 with width 50
    // ends at 704 and keeps a width of 4.
    const int left = std::clamp(std::min(r.x(), r.x() + r.width()), 0, PlayWidget::kPrivacyFrameWidth);
    const int right = std::clamp(std::max(r.x(), r.x() + r.width()), 0, PlayWidget::kPrivacyFrameWidth);
    const int top = std::clamp(std::min(r.y(), r.y() + r.height()), 0, PlayWidget::kPrivacyFrameHeight);
    const int bottom = std::clamp(std::max(r.y(), r.y() + r.height()), 0, PlayWidget::kPrivacyFrameHeight);
    return QRect(left, top, right - left, bottom - top);
}

QJsonObject privacyJson(const QRect &r)
{
    return QJsonObject{{QStringLiteral("HideAreaTopLeftX"), r.x()},
                       {QStringLiteral("HideAreaTopLeftY"), r.y()},
                       {QStringLiteral("HideAreaWidth"), r.width()},
                       {QStringLiteral("HideAreaHeight"), r.height()}};
}

} // namespace

PlayWidget::PlayWidget(QWidget *parent, QString deviceId, int deviceType, int streamType)
    : QWidget(parent), m_deviceId(std::move(deviceId)), m_streamType(streamType), m_feed(g_nextFeed++)
{
    Q_UNUSED(deviceType);
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("PlayWidget"));
    resize(360, 270);
    setWindowTitle(translate(QStringLiteral("PlayWidget.Title")));
    // The widget filters its own events, which is how the mouse events reach pressed(), moved()
    // and released().
    installEventFilter(this);
}

PlayWidget::~PlayWidget()
{
    // The session goes first, then the table entry. Taking the lock waits for a frame being fed,
    // and any later frame finds no widget. stopPlay() comes last and takes the drawing callback,
    // which holds a bare pointer to this widget, off the port.
    if (m_session) {
        StreamManager::closeRealtime(m_session);
        m_session = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(g_feedMutex);
        feeds().remove(m_feed);
    }
    stopPlay();
}

// ---- the live picture -----------------------------------------------------------------

void PlayWidget::showEvent(QShowEvent *event)
{
    m_hidden = false;
    // Quick shows and hides can leave several timers pending; openStream() checks the state again,
    // so the extra ones do nothing. With this as the context, a timer that outlives the widget is
    // dropped.
    if (!m_playing)
        QTimer::singleShot(kOpenDelayMs, this, &PlayWidget::openStream);
    QWidget::showEvent(event);
}

void PlayWidget::hideEvent(QHideEvent *event)
{
    m_hidden = true;
    QWidget::hideEvent(event);
}

void PlayWidget::openStream()
{
    // Shown and hidden again before the delay ran out: the next show opens it.
    if (m_hidden || m_playing)
        return;
    // A session that is already there is kept, and only the port is tried again. After a failed
    // open the table entry stays, and the next attempt replaces it under the same number.
    if (!m_session) {
        {
            std::lock_guard<std::mutex> lock(g_feedMutex);
            feeds().insert(m_feed, this);
        }
        StreamOpenParam param;
        param.serial = m_deviceId;
        param.channel = 1;
        param.streamType = m_streamType;
        param.callback = &PlayWidget::onStreamData;
        // The number, not the pointer, goes to the stream: a late frame then looks up a missing
        // entry instead of reaching a destroyed widget.
        param.user = reinterpret_cast<void *>(m_feed);
        m_session = StreamManager::openRealtime(param);
    }
    if (m_session)
        startPlay();
    else
        stopPlay();
}

bool PlayWidget::openPort()
{
    const int port = R6_MP4Play_GetFreePort();
    if (port < 0)
        return false;
    R6_MP4Play_SetStreamOpenMode(port, kR6OpenModeLive);
    const R6StreamHeader header;
    if (!R6_MP4Play_OpenStream(port, &header, int(sizeof header), kSourceBufferBytes)) {
        R6_MP4Play_CloseStream(port);
        return false;
    }
    R6_MP4Play_SetPlayerBufNumber(port, kPlayerBuffers);
    // Set only once the stream is open, so a failure leaves m_port at -1 and startPlay() can try
    // again.
    m_port = port;
    return true;
}

void PlayWidget::startPlay()
{
    if (m_port >= 0 || !openPort())
        return;
    const int port = m_port;
    R6_MP4Play_ResetSourceBuffer(port);
    R6_MP4Play_Play(port, this);
    R6_MP4Play_RigisterDrawFunEx(port, &PlayWidget::onDraw, this);
    // Set last: onStreamData() tests m_playing before it reads m_port, so a frame that sees true
    // also sees a port that is ready.
    m_playing = true;
}

void PlayWidget::stopPlay()
{
    const int port = m_port;
    if (port < 0)
        return;
    {
        // A frame on its way now either has been fed already or finds the port gone.
        std::lock_guard<std::mutex> lock(g_feedMutex);
        m_playing = false;
        m_port = -1;
    }
    // The calls from here on use the copied port and run outside the lock, so the stream's thread
    // is not held up by them. The drawing callback is removed before the port stops and closes.
    R6_MP4Play_ResetSourceBuffer(port);
    R6_MP4Play_RigisterDrawFunEx(port, nullptr, nullptr);
    R6_MP4Play_Stop(port);
    R6_MP4Play_CloseStream(port);
}

void PlayWidget::onStreamData(int, int dataType, unsigned int, char *frame, int length, void *user)
{
    if (dataType == kStreamDataNone0 || dataType == kStreamDataNone1)
        return;
    R6FrameHeader header;
    if (!r6IsWellFormedFrame(frame, length, &header) || !isFedFrameType(header.uiFrameType))
        return;
    // Held until the frame has been handed over, so neither the widget nor its port can go away in
    // between. The cheaper checks on the frame come before it and need no shared state.
    std::lock_guard<std::mutex> lock(g_feedMutex);
    PlayWidget *widget = feeds().value(reinterpret_cast<quintptr>(user));
    if (!widget || !widget->m_playing)
        return;
    const int port = widget->m_port;
    if (widget->m_hidden) {
        // Not fed while hidden: once shown again, the picture goes on at a key frame.
        orvex::playsdk::markLoss(port);
        return;
    }
    for (int attempt = 0; attempt < kInputAttempts; ++attempt) {
        if (R6_MP4Play_InputDataEx(port, frame, length))
            return;
    }
}

// ---- shapes ---------------------------------------------------------------------------

void PlayWidget::setDrawType(int type)
{
    // released() stores a drag by the draw type in force at that moment, so a drag begun under the
    // old type must not survive the change.
    cancelDrag();
    m_drawType = type;
    update();
}

void PlayWidget::setDrawing(bool enabled, QString mode)
{
    // Compared before the new mode is moved in. Calling again with the same mode and drawing still
    // enabled leaves a running drag alone.
    if (!enabled || mode != m_mode)
        cancelDrag();
    m_drawingEnabled = enabled;
    m_mode = std::move(mode);
    update();
}

void PlayWidget::clearDrawing()
{
    switch (m_drawType) {
    case DrawDetectArea:
        if (m_mode == kMaskMode)
            m_masks.clear();
        else
            m_detectRect = VideoRect();
        break;
    case DrawMotionGrid:
        // Emptied and then refilled with zeros, so motionGridToJson() writes a full grid of
        // cleared cells rather than an empty array.
        m_motionGrid.clear();
        ensureGridShape();
        break;
    case DrawPrivacy:
        m_privacyRects.clear();
        break;
    default:
        break;
    }
    update();
}

void PlayWidget::setDetectRect(double x, double y, double w, double h)
{
    // Kept as given; cutting to the picture happens in detectRectToJson(), so detectRect() can
    // return values outside it.
    m_detectRect = VideoRect(x, y, w, h);
    update();
}

void PlayWidget::addMaskRect(double x, double y, double w, double h)
{
    const VideoRect mask(x, y, w, h);
    if (mask.isNull())
        return;
    m_masks.append(mask);
    update();
}

QJsonObject PlayWidget::detectRectToJson()
{
    return m_detectRect.normalized().toJson();
}

QJsonObject PlayWidget::maskRectToJson(int i)
{
    if (i < 0 || i >= m_masks.size())
        return VideoRect().toJson();
    return m_masks.at(i).normalized().toJson();
}

void PlayWidget::setMotionGrid(QJsonArray rows)
{
    m_motionGrid.clear();
    for (const QJsonValue &row : rows) {
        QList<int> cells;
        // A row that is not an array becomes an empty row, and a cell that is not a number becomes
        // 0.
        for (const QJsonValue &cell : row.toArray())
            cells.append(cell.toInt());
        m_motionGrid.append(cells);
    }
    update();
}

QJsonArray PlayWidget::motionGridToJson()
{
    QJsonArray rows;
    for (const QList<int> &row : qAsConst(m_motionGrid)) {
        QJsonArray cells;
        for (int cell : row)
            cells.append(cell);
        rows.append(cells);
    }
    return rows;
}

void PlayWidget::setPrivacyRects(QJsonArray rects)
{
    m_privacyRects.clear();
    for (const QJsonValue &value : rects) {
        const QJsonObject o = value.toObject();
        const QRect r(o.value(QStringLiteral("HideAreaTopLeftX")).toInt(), o.value(QStringLiteral("HideAreaTopLeftY")).toInt(),
                      o.value(QStringLiteral("HideAreaWidth")).toInt(), o.value(QStringLiteral("HideAreaHeight")).toInt());
        // Missing keys read as 0, so an object without any of the four is skipped as well. A
        // rectangle with a corner but no size is kept here and left out when the JSON is written.
        if (r.x() == 0 && r.y() == 0 && r.width() == 0 && r.height() == 0)
            continue;
        m_privacyRects.append(r);
    }
    update();
}

QJsonArray PlayWidget::privacyRectsToJson()
{
    QJsonArray rects;
    for (const QRect &r : qAsConst(m_privacyRects)) {
        const QRect n = normalizedPrivacyRect(r);
        if (n.width() > 0 && n.height() > 0)
            rects.append(privacyJson(n));
    }
    // Two usable rectangles are followed by two all-zero entries; a default QRect has its corner
    // at 0, 0 and a size of 0.
    while (rects.size() < kMaxMasks)
        rects.append(privacyJson(QRect()));
    return rects;
}

void PlayWidget::ensureGridShape()
{
    // Cells inside the target shape keep their values: 20 rows of 10 cells become 18 rows, each
    // with 12 zeros added. markGridCells() indexes the grid without checks and depends on this.
    while (m_motionGrid.size() > kGridRows)
        m_motionGrid.removeLast();
    while (m_motionGrid.size() < kGridRows)
        m_motionGrid.append(QList<int>());
    for (QList<int> &row : m_motionGrid) {
        while (row.size() > kGridColumns)
            row.removeLast();
        while (row.size() < kGridColumns)
            row.append(0);
    }
}

// ---- the mouse --------------------------------------------------------------------------

bool PlayWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == this) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            pressed(static_cast<QMouseEvent *>(event));
            break;
        case QEvent::MouseMove:
            moved(static_cast<QMouseEvent *>(event));
            break;
        case QEvent::MouseButtonRelease:
            released(static_cast<QMouseEvent *>(event));
            break;
        default:
            break;
        }
    }
    // The filter only looks on: the event is not consumed here and goes on to the widget's normal
    // handling.
    return QWidget::eventFilter(watched, event);
}

bool PlayWidget::pressAllowed() const
{
    switch (m_drawType) {
    case DrawDetectArea:
        // One detection area: a new one is drawn after the old one was cleared.
        return m_mode == kMaskMode ? m_masks.size() < kMaxMasks : m_detectRect.isNull();
    case DrawPrivacy:
        return m_privacyRects.size() < kMaxMasks;
    case DrawMotionGrid:
        return true;
    default:
        return false;
    }
}

void PlayWidget::pressed(QMouseEvent *event)
{
    // The size test also protects the divisions below. In a widget of 360 x 270, a press at 90,
    // 135 is stored as 0.25, 0.5.
    if (event->button() != Qt::LeftButton || !m_drawingEnabled || !pressAllowed() || width() <= 0
        || height() <= 0)
        return;
    m_pressing = true;
    m_dragRect = VideoRect(double(event->pos().x()) / width(), double(event->pos().y()) / height(), 0.0, 0.0);
}

void PlayWidget::moved(QMouseEvent *event)
{
    if (!m_pressing)
        return;
    // Measured from the pressed corner, so the size may be negative: from x 0.25 back to pixel 45
    // of 360, w is 0.125 - 0.25 = -0.125. released() normalises it.
    m_dragRect.w = double(event->pos().x()) / width() - m_dragRect.x;
    m_dragRect.h = double(event->pos().y()) / height() - m_dragRect.y;
    update();
}

void PlayWidget::released(QMouseEvent *event)
{
    if (!m_pressing || event->button() != Qt::LeftButton)
        return;
    // Takes in the release point, which may differ from the last move.
    moved(event);
    // What the drag covered inside the picture; a click, or a drag that never entered
    // the picture, covers nothing and adds nothing.
    const VideoRect drawn = m_dragRect.normalized();
    // Clears m_dragRect, so the drag has to be copied before this. The return below needs no
    // update(): moved() has already scheduled a repaint, which runs once the drag is gone.
    cancelDrag();
    if (drawn.isEmpty())
        return;
    switch (m_drawType) {
    case DrawDetectArea:
        if (m_mode != kMaskMode)
            m_detectRect = drawn;
        else if (m_masks.size() < kMaxMasks)
            m_masks.append(drawn);
        break;
    case DrawMotionGrid:
        markGridCells(drawn);
        break;
    case DrawPrivacy: {
        // Fractions are cut down to whole units: x 0.25 gives 176, while a w of 0.001 gives 0 and
        // the rectangle is not added.
        const QRect r(int(drawn.x * kPrivacyFrameWidth), int(drawn.y * kPrivacyFrameHeight),
                      int(drawn.w * kPrivacyFrameWidth), int(drawn.h * kPrivacyFrameHeight));
        if (r.width() > 0 && r.height() > 0 && m_privacyRects.size() < kMaxMasks)
            m_privacyRects.append(r);
        break;
    }
    default:
        break;
    }
    update();
}

void PlayWidget::cancelDrag()
{
    m_pressing = false;
    m_dragRect = VideoRect();
}

void PlayWidget::markGridCells(const VideoRect &drawn)
{
    ensureGridShape();
    const int w = width();
    const int h = height();
    // Rounded to the nearest pixel: a drag that starts on a cell's border must not
    // reach one pixel into the cell before it.
    const int left = qRound(w * drawn.x);
    const int top = qRound(h * drawn.y);
    const QRect dragged(left, top, qRound(w * (drawn.x + drawn.w)) - left, qRound(h * (drawn.y + drawn.h)) - top);
    // Whole-pixel cells: a widget of 360 x 270 has cells of 16 x 15, and the last 8 pixels on the
    // right belong to none.
    const int cw = w / kGridColumns;
    const int ch = h / kGridRows;
    for (int i = 0; i < kGridRows; ++i) {
        for (int j = 0; j < kGridColumns; ++j) {
            const QRect covered = dragged.intersected(QRect(j * cw, i * ch, cw, ch));
            // More than half in either direction is enough, so a thin stroke counts. With cells of
            // 16 x 15, a drag from 0, 0 that is 40 wide and 4 high marks the first two cells; the
            // third is covered by 8, which is not more than half. Cells are only set here, and
            // clearDrawing() resets them.
            if (covered.width() > cw / 2 || covered.height() > ch / 2)
                m_motionGrid[i][j] = 1;
        }
    }
}

// ---- drawing over the picture ------------------------------------------------------------

int PlayWidget::onDraw(int, void *deviceContext, int width, int height, void *user)
{
    auto *widget = static_cast<PlayWidget *>(user);
    auto *dc = static_cast<orvex::gdi::DeviceContext *>(deviceContext);
    // The size comes from the caller and need not match the widget's; shapes kept as fractions fit
    // either.
    if (widget && dc)
        widget->drawShapes(*dc, width, height);
    return 0;
}

void PlayWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    orvex::gdi::DeviceContext dc(&painter);
    drawShapes(dc, width(), height());
}

void PlayWidget::drawShapes(orvex::gdi::DeviceContext &dc, int width, int height) const
{
    using namespace orvex::gdi;
    const std::unique_ptr<Pen> red = createPen(PenStyle::Solid, kPenWidth, kRed);
    const std::unique_ptr<Pen> green = createPen(PenStyle::Solid, kPenWidth, kGreen);
    // Remembered to be selected again at the end: both pens are destroyed on return, and the
    // device context must not be left with one of them.
    const GdiObject *previous = dc.selectObject(red.get());

    if (m_pressing)
        drawRect(dc, m_dragRect, width, height);

    switch (m_drawType) {
    case DrawDetectArea: {
        const bool maskMode = m_mode == kMaskMode;
        // The layer being edited is red and the other green, so the two colours swap with the
        // mode.
        dc.selectObject(maskMode ? red.get() : green.get());
        for (const VideoRect &mask : m_masks)
            drawRect(dc, mask, width, height);
        dc.selectObject(maskMode ? green.get() : red.get());
        drawRect(dc, m_detectRect, width, height);
        break;
    }
    case DrawMotionGrid: {
        // The same whole-pixel division as in markGridCells(), so at equal sizes the outlines
        // match the cells a drag marks. The loops follow the grid's own size, since
        // setMotionGrid() may have loaded another shape.
        const int cw = width / kGridColumns;
        const int ch = height / kGridRows;
        for (int i = 0; i < m_motionGrid.size(); ++i)
            for (int j = 0; j < m_motionGrid.at(i).size(); ++j)
                if (m_motionGrid.at(i).at(j) != 0)
                    outline(dc, j * cw, i * ch, (j + 1) * cw, (i + 1) * ch);
        break;
    }
    case DrawPrivacy:
        for (const QRect &r : m_privacyRects)
            outline(dc, width * r.x() / kPrivacyFrameWidth, height * r.y() / kPrivacyFrameHeight,
                    width * (r.x() + r.width()) / kPrivacyFrameWidth, height * (r.y() + r.height()) / kPrivacyFrameHeight);
        break;
    default:
        break;
    }
    dc.selectObject(previous);
}
