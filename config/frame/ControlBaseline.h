#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QVariant>

class QAbstractButton;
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

    // A device's on/off member in a box: ticked only when it is exactly 1.
    static void showFlag(QAbstractButton *box, const QJsonValue &value);
    // Puts the box's tick, as 1 or 0, under key in *changes only when the operator toggled
    // the box: a value the box cannot show (a 2, a missing member) otherwise goes back to
    // the device as it was read.
    void addFlag(const QAbstractButton *box, const QString &key, QJsonObject *changes) const;
    // The same for one entry of an array the device sent (a list of rights, of switches):
    // only an entry the array has, and only when its box was toggled.
    void addFlag(const QAbstractButton *box, int index, QJsonArray *values) const;

private:
    QHash<const QWidget *, QVariant> m_values;
};
