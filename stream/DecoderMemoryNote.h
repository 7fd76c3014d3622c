#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

class QLabel;
class QWidget;

// Says in a video pane that the stream it plays was refused the memory its pictures
// need: the decoders of the process have no room for it beside the other panes' (the
// play SDK refuses the stream whole rather than let every pane's decoder starve). The
// other panes and the recording go on; this one shows nothing until a key frame finds
// room, and says why over its picture. Looks at the pane's port a few times a second on
// the pane's thread; a label over the whole pane, passing the mouse through.
class DecoderMemoryNote : public QObject
{
    Q_OBJECT

public:
    static constexpr int kLookMs = 400;

    // `playingPort` gives the port the pane plays now, -1 when it plays nothing.
    DecoderMemoryNote(QWidget *pane, std::function<int()> playingPort);

    bool isShown() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void look();
    void place();

    QWidget *const m_pane;
    QLabel *const m_label;
    const std::function<int()> m_playingPort;
    QTimer m_timer;
};
