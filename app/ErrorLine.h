#pragma once

class QLabel;
class QString;
class QWidget;

// The error line under a dialog's form. A message longer than a line takes the lines it
// needs: the dialog grows downwards rather than cut off its end, and the fields above
// stay where they are.
namespace ErrorLine {

void show(QWidget *dialog, QLabel *line, const QString &text);

} // namespace ErrorLine
