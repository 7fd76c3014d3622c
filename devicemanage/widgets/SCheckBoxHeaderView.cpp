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
    // At a fixed place at the header's left edge, centred in its height, whatever the
    // width of the section. Drawn with the header's palette, so that it matches the
    // check boxes of the rows below.
    QStyleOptionButton option;
    option.initFrom(this);
    option.state = QStyle::State_Enabled;
    option.state |= m_partial ? QStyle::State_NoChange : m_checked ? QStyle::State_On : QStyle::State_Off;
    const int width = style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, this);
    const int height = style()->pixelMetric(QStyle::PM_IndicatorHeight, &option, this);
    option.rect = QRect(3, (this->height() - height) / 2, width, height);
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, painter, this);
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
