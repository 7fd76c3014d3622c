#include "SCheckBoxHeaderView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>

SCheckBoxHeaderView::SCheckBoxHeaderView(int checkColumn, Qt::Orientation orientation, QWidget *parent)
    : QHeaderView(orientation, parent), m_checkColumn(checkColumn)
{
}

void SCheckBoxHeaderView::setChecked(bool checked)
{
    m_checked = checked;
    m_partial = false;
    updateSection(m_checkColumn);
}

void SCheckBoxHeaderView::setPartiallyChecked(bool partial)
{
    m_partial = partial;
    updateSection(m_checkColumn);
}

void SCheckBoxHeaderView::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    painter->save();
    QHeaderView::paintSection(painter, rect, logicalIndex);
    painter->restore();
    if (logicalIndex != m_checkColumn)
        return;
    // At a fixed place at the header's left edge; the style puts its indicator at the
    // left of this box, centred in its height.
    QStyleOptionButton option;
    option.rect = QRect(3, 2, 3, 21);
    option.state = m_partial ? QStyle::State_NoChange : m_checked ? QStyle::State_On : QStyle::State_Off;
    option.state |= QStyle::State_Enabled;
    style()->drawControl(QStyle::CE_CheckBox, &option, painter);
}

void SCheckBoxHeaderView::mousePressEvent(QMouseEvent *event)
{
    const int section = logicalIndexAt(event->pos());
    if (section == m_checkColumn) {
        m_checked = !m_checked;
        m_partial = false;
        updateSection(m_checkColumn);
        emit sig_checkStausChange(m_checked);
    } else {
        emit sig_click_col(section);
    }
    QHeaderView::mousePressEvent(event);
}
