/*
 * Shows a text over a video pane while the decoder of the port playing there is refused memory.
 * Each timer tick polls that state and touches the label only on a change, while an event filter
 * refits the label when the pane is resized. The pane is the parent of this object and of the
 * label, so both are deleted with it.
 */
#include "DecoderMemoryNote.h"

#include "PlaySdk.h"
#include "Translate.h"

#include <QEvent>
#include <QLabel>

namespace {

// Room between the text and the pane's edges, its buttons and icons.
constexpr int kMargin = 24;

} // namespace

DecoderMemoryNote::DecoderMemoryNote(QWidget *pane, std::function<int()> playingPort)
    : QObject(pane), m_pane(pane), m_label(new QLabel(pane)), m_playingPort(std::move(playingPort))
{
    m_label->setObjectName(QStringLiteral("label_no_memory"));
    m_label->setText(translate(QStringLiteral("Preview.NoMemoryForStream")));
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setWordWrap(true);
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_label->hide();
    pane->installEventFilter(this);
    connect(&m_timer, &QTimer::timeout, this, &DecoderMemoryNote::look);
    m_timer.start(kLookMs);
}

bool DecoderMemoryNote::isShown() const
{
    // Relative to the pane, so a hidden pane does not make a shown label count as hidden.
    return m_label->isVisibleTo(m_pane);
}

bool DecoderMemoryNote::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_pane && event->type() == QEvent::Resize)
        place();
    return QObject::eventFilter(watched, event);
}

void DecoderMemoryNote::place()
{
    m_label->setGeometry(m_pane->rect().adjusted(kMargin, kMargin, -kMargin, -kMargin));
}

void DecoderMemoryNote::look()
{
    // A hidden pane counts as port -1, which takes the note down.
    const int port = m_pane->isVisible() ? m_playingPort() : -1;
    const bool refused = port >= 0 && orvex::playsdk::decoderRefusedMemory(port);
    if (refused == isShown())
        return;
    if (refused) {
        place();
        m_label->raise();
    }
    m_label->setVisible(refused);
}
