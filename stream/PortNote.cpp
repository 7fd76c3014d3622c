#include "PortNote.h"

#include "PlaySdk.h"
#include "Translate.h"

#include <QEvent>
#include <QLabel>

namespace {

// Room between the text and the pane's edges, its buttons and icons.
constexpr int kMargin = 24;
// Room inside the box around the text, beside the style's own.
constexpr int kPadding = 24;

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
    // A box around the text in the middle of the pane: the picture it may speak of (the
    // last whole one) stays in sight around it.
    const QRect area = m_pane->rect().adjusted(kMargin, kMargin, -kMargin, -kMargin);
    const int text = m_label->fontMetrics().horizontalAdvance(m_label->text());
    const int width = qMax(0, qMin(area.width(), text + 2 * kPadding));
    const int height = qMax(0, qMin(area.height(), m_label->heightForWidth(width)));
    QRect box(0, 0, width, height);
    box.moveCenter(area.center());
    m_label->setGeometry(box);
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
