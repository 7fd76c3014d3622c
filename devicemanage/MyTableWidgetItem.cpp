/*
 * Sorts table cells through one static text comparison, where length decides before characters and
 * equal texts are not less.
 */
#include "MyTableWidgetItem.h"

bool MyTableWidgetItem::lessThan(const QString &a, const QString &b)
{
    if (a == b)
        return false;
    if (a.size() != b.size())
        return a.size() < b.size();
    return QString::compare(a, b, Qt::CaseSensitive) < 0;
}

bool MyTableWidgetItem::operator<(const QTableWidgetItem &other) const
{
    return lessThan(text(), other.text());
}
