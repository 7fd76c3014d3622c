#pragma once

#include <QComboBox>
#include <QStyledItemDelegate>
#include <QWidget>

// Binds the named lists of a page to the page's kept object: every list gets a plain
// item delegate (so the style sheet reaches its drop-down), and each list whose "name"
// property is set gets exactly one connection of its index changes to the page's slot,
// which writes that key of the kept object. Run again, it adds no second connection.
template <class Page>
void bindNamedCombos(Page *page, void (Page::*slot)(int))
{
    for (QComboBox *box : page->template findChildren<QComboBox *>()) {
        box->setItemDelegate(new QStyledItemDelegate(box));
        if (box->property("name").toString().isEmpty())
            continue;
        QObject::disconnect(box, qOverload<int>(&QComboBox::currentIndexChanged), page, slot);
        QObject::connect(box, qOverload<int>(&QComboBox::currentIndexChanged), page, slot);
    }
}

// The device value a list's current entry carries (its user-role data as an int).
inline int comboValue(const QComboBox *box)
{
    return box->currentData().toInt();
}

// Selects the first entry whose device value equals value; none: the selection stays.
inline bool selectByValue(QComboBox *box, const QVariant &value)
{
    const int index = box->findData(value);
    if (index >= 0)
        box->setCurrentIndex(index);
    return index >= 0;
}
