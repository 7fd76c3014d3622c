/*
 * Replaces the design captions of labels and buttons with translated text, either by using each
 * label's current text as the key or from an explicit widget and key list.
 */
#include "LabelTranslation.h"

#include "Translate.h"

#include <QAbstractButton>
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

void translateTexts(std::initializer_list<std::pair<QWidget *, const char *>> texts)
{
    // A widget that is neither a label nor a button, or is null, fails both casts and is passed
    // over.
    for (const auto &[widget, key] : texts) {
        const QString text = translate(QString::fromLatin1(key));
        if (auto *label = qobject_cast<QLabel *>(widget))
            label->setText(text);
        else if (auto *button = qobject_cast<QAbstractButton *>(widget))
            button->setText(text);
    }
}
