#pragma once

#include <QHeaderView>

// The horizontal header of the device tables: one section (always 0 in the client)
// shows a check box. A click on it flips the box and asks for every row to be checked
// or unchecked (sig_checkStausChange); a click on any other section reports the
// column (sig_click_col), for sorting. Checking rows by hand does not change the box;
// the table's owner may show a mixed selection with setPartiallyChecked.
class SCheckBoxHeaderView : public QHeaderView
{
    Q_OBJECT

public:
    SCheckBoxHeaderView(int checkColumn, Qt::Orientation orientation, QWidget *parent = nullptr);

    // Sets the box without a signal and clears the mixed mark.
    void setChecked(bool checked);
    bool isChecked() const { return m_checked; }
    // Shows the box as mixed (some rows checked, some not) until the next click or
    // setChecked; what a click does still follows isChecked.
    void setPartiallyChecked(bool partial);
    bool isPartiallyChecked() const { return m_partial; }
    int checkColumn() const { return m_checkColumn; }

signals:
    void sig_checkStausChange(bool checked);
    void sig_click_col(int column);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;

private:
    bool m_checked = false;
    bool m_partial = false;
    const int m_checkColumn;
};
