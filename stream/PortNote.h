#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class QLabel;
class QWidget;

// Says over a video pane what its play port cannot show, read from the port a few times a
// second on the pane's thread; a label over the whole pane, passing the mouse through:
// - the stream was refused the memory its pictures need: the decoders of the process have
//   no room for it beside the other panes' (the play SDK refuses the stream whole rather
//   than let every pane's decoder starve); the other panes and the recording go on, this
//   one shows nothing until a key frame finds room;
// - frames were lost on their way to the decoder (in the port, or before it) and the pane
//   has shown its last whole picture for longer than the camera's key frames lie apart,
//   waiting for the key frame it goes on at (a key frame lost too, or groups grown
//   longer): the picture stands still for a reason, and the operator is told which.
class PortNote : public QObject
{
    Q_OBJECT

public:
    static constexpr int kLookMs = 400;

    // `playingPort` gives the port the pane plays now, -1 when it plays nothing;
    // `heldBeforePort` whether what feeds the port holds its picture for a loss.
    PortNote(QWidget *pane, std::function<int()> playingPort, std::function<bool()> heldBeforePort);

    bool isShown() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void look();
    void place();

    QWidget *const m_pane;
    QLabel *const m_label;
    const std::function<int()> m_playingPort;
    const std::function<bool()> m_heldBeforePort;
    QString m_key; // of the text shown, empty while none is
    QTimer m_timer;
};
