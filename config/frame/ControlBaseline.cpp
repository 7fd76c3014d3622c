/*
 * Keeps a snapshot of what each control showed, keyed by the control's pointer, and compares it
 * with the live value so that a save can pick out what was edited. Both the snapshot and the
 * comparison go through valueOf, so remember has to run after the controls are filled, and again
 * after a write. The addFlag overloads build on changed to leave untouched boxes out.
 */
#include "ControlBaseline.h"

#include "JsonValues.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QPlainTextEdit>

void ControlBaseline::remember(const QList<QWidget *> &controls)
{
    for (const QWidget *control : controls)
        m_values.insert(control, valueOf(control));
}

bool ControlBaseline::changed(const QWidget *control) const
{
    const auto it = m_values.constFind(control);
    // A control that was never remembered counts as changed, so its value is sent.
    return it == m_values.constEnd() || it.value() != valueOf(control);
}

QVariant ControlBaseline::valueOf(const QWidget *control)
{
    if (const auto *combo = qobject_cast<const QComboBox *>(control))
        return combo->currentIndex();
    if (const auto *button = qobject_cast<const QAbstractButton *>(control))
        return button->isChecked();
    if (const auto *edit = qobject_cast<const QLineEdit *>(control))
        return edit->text();
    if (const auto *slider = qobject_cast<const QAbstractSlider *>(control))
        return slider->value();
    if (const auto *dateTime = qobject_cast<const QDateTimeEdit *>(control))
        return dateTime->dateTime();
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(control))
        return plain->toPlainText();
    return QVariant();
}

void ControlBaseline::showFlag(QAbstractButton *box, const QJsonValue &value)
{
    box->setChecked(jsonInt(value) == 1);
}

void ControlBaseline::addFlag(const QAbstractButton *box, const QString &key, QJsonObject *changes) const
{
    if (changed(box))
        changes->insert(key, box->isChecked() ? 1 : 0);
}

void ControlBaseline::addFlag(const QAbstractButton *box, int index, QJsonArray *values) const
{
    // The range test comes first, so a short array never grows: with two entries, index 2 is
    // skipped.
    if (index >= 0 && index < values->size() && changed(box))
        (*values)[index] = box->isChecked() ? 1 : 0;
}
