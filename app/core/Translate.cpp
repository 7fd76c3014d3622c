/*
 * Resolves a dotted key by descending through nested JSON objects, one part per level.
 */
#include "Translate.h"

#include "Globals.h"

#include <QJsonValue>
#include <QStringList>

QString translate(const QString &key)
{
    const QJsonObject &table = g_languageTable;
    if (table.isEmpty())
        return key;

    const QStringList parts = key.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    QJsonObject node = table.value(parts.first()).toObject();
    if (node.isEmpty() || parts.size() == 1)
        return key;

    // A missing group yields an empty object, so the walk goes on harmlessly and ends in the
    // last-part fallback.
    for (int i = 1; i < parts.size() - 1; ++i)
        node = node.value(parts.at(i)).toObject();

    const QJsonValue leaf = node.value(parts.last());
    return leaf.isString() ? leaf.toString() : parts.last();
}
