#include "ErrorLine.h"

#include <QLabel>
#include <QLayout>
#include <QWidget>

namespace ErrorLine {

void show(QWidget *dialog, QLabel *line, const QString &text)
{
    const int lineHeight = line->height();
    line->setText(text);
    QLayout *layout = dialog->layout();
    if (!layout)
        return;
    layout->activate();
    // At least what the layout needs at the dialog's width; on a dialog on view, also
    // what the line grows by, so that no space is taken from the form above it.
    int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(dialog->width()) : dialog->sizeHint().height();
    if (dialog->isVisible() && line->hasHeightForWidth())
        height = qMax(height, dialog->height() + line->heightForWidth(line->width()) - lineHeight);
    if (height > dialog->height())
        dialog->resize(dialog->width(), height);
}

} // namespace ErrorLine
