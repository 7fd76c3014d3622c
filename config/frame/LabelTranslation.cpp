#include "LabelTranslation.h"

#include "Translate.h"

#include <QLabel>
#include <QWidget>

void translateLabels(QWidget *page, const QString &section)
{
    if (!page)
        return;
    // findChildren reaches every label once, whether it sits in a layout or not.
    for (QLabel *label : page->findChildren<QLabel *>())
        label->setText(translate(section + QLatin1Char('.') + label->text()));
}
