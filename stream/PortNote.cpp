#include "PortNote.h"

#include "PlaySdk.h"
#include "Translate.h"

#include <QEvent>
#include <QLabel>

namespace {

// Room between the text and the pane's edges, its buttons and icons.
constexpr int kMargin = 24;

} // namespace

PortNote::PortNote(QWidget *pane, std::function<int()> playingPort, std::function<bool()> heldBeforePort)
    : QObject(pane), m_pane(pane), m_label(new QLabel(pane)), m_playingPort(std::move(playingPort)),
      m_heldBeforePort(std::move(heldBeforePort))
{
    m_label->setObjectName(QStringLiteral("label_port_note"));
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setWordWrap(true);
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_label->hide();
    pane->installEventFilter(this);
    connect(&m_timer, &QTimer::timeout, this, &PortNote::look);
    m_timer.start(kLookMs);
}

bool PortNote::isShown() const
{
    return m_label->isVisibleTo(m_pane);
}

bool PortNote::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_pane && event->type() == QEvent::Resize)
        place();
    return QObject::eventFilter(watched, event);
}

void PortNote::place()
{
    m_label->setGeometry(m_pane->rect().adjusted(kMargin, kMargin, -kMargin, -kMargin));
}

void PortNote::look()
{
    const int port = m_pane->isVisible() ? m_playingPort() : -1;
    QString key;
    if (port >= 0 && orvex::playsdk::decoderRefusedMemory(port))
        key = QStringLiteral("Preview.NoMemoryForStream");
    else if (port >= 0 && (orvex::playsdk::pictureHeldForLoss(port) || (m_heldBeforePort && m_heldBeforePort())))
        key = QStringLiteral("Preview.PictureHeld");
    if (key == m_key)
        return;
    m_key = key;
    if (!key.isEmpty()) {
        m_label->setText(translate(key));
        place();
        m_label->raise();
    }
    m_label->setVisible(!key.isEmpty());
}
