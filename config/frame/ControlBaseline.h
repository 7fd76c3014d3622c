#pragma once

#include <QHash>
#include <QList>
#include <QVariant>

class QWidget;

// What a page's controls showed right after the device's values were put in them (or
// after they were last written), so that a save sends only what the operator changed
// and a value no control can show (one a list lacks, one a slider clamps) goes back to
// the device as it came.
class ControlBaseline
{
public:
    // Takes the current value of each control as its baseline.
    void remember(const QList<QWidget *> &controls);
    // True when the control's value differs from its baseline, or it has none.
    bool changed(const QWidget *control) const;
    // The value a control shows: a list's index, a box's tick, a field's text, a
    // slider's value, a date or time field's date and time, a text box's text.
    static QVariant valueOf(const QWidget *control);

private:
    QHash<const QWidget *, QVariant> m_values;
};
