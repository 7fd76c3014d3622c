#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include "YuvPicture.h"
#include "YuvScaler.h"

#include <memory>

class QPainter;

namespace orvex::playsdk {

class PictureMailbox;

// The painting side of a port, living on the thread of the widget it shows into. It
// watches the widget's size and visibility and whether its window is on screen at all,
// paints the newest picture over the whole widget when the widget paints, and then
// runs the port's draw callback.
class PortView : public QObject
{
    Q_OBJECT

public:
    PortView(std::shared_ptr<PictureMailbox> mailbox, QWidget *widget);
    ~PortView() override;

    // Starts watching the widget; runs on the widget's thread.
    Q_INVOKABLE void attach();
    // Asks the widget to paint again; runs on the widget's thread.
    Q_INVOKABLE void refresh();
    // True while a paint (and the draw callback inside it) runs.
    bool isPainting() const { return m_painting; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void publishGeometry();
    // Follows the window the widget is shown in, which changes when the widget is moved
    // to another one; and reads whether it is on screen now.
    void watchWindow();
    bool paint();
    bool paintDirect(QPainter &painter, const YuvPicture &picture);
    void paintImage(QPainter &painter, const YuvPicture &picture);
    // The picture at the target's size: pictures come scaled to the pane already, so
    // this scales only for a widget that changed size since. Kept for the next paint.
    YuvPicture atSize(const YuvPicture &picture, QSize target);

    std::shared_ptr<PictureMailbox> m_mailbox;
    QPointer<QWidget> m_widget;
    QPointer<QWindow> m_window; // the widget's top-level window, while it has one
    bool m_shown = false;
    bool m_exposed = false; // the window is on screen (not minimised, not unmapped)
    bool m_painting = false;
    bool m_wasOpaque = false; // the widget's own opaque-paint setting, given back on leaving
    QImage m_image;           // the picture in RGB, where it cannot be painted directly
    YuvScaler m_scaler;
    YuvPicture m_scaledFrom; // the picture m_scaled was made from
    YuvPicture m_scaled;
};

} // namespace orvex::playsdk
