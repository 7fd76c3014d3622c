#pragma once

#include <QColor>
#include <QString>

#include <functional>

class QWidget;

// The modal colour dialog, behind a seam: the toolkit's dialog in the client, an answer
// of the test's choosing in tests. An invalid colour means the operator cancelled.
using ColorPickerFunction = std::function<QColor(const QColor &initial, QWidget *parent, const QString &title)>;

QColor pickColor(const QColor &initial, QWidget *parent, const QString &title);
// Replaces the dialog; an empty function puts the toolkit's dialog back.
void setColorPicker(ColorPickerFunction picker);
