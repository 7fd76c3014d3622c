/*
 * Keeps the current settings of each form in slots that are filled from the profile on first use.
 * get creates a missing slot through initial, and merge reads through get before it hands the
 * result to replace. deepMerge does the layering in both places: channel values over the form's
 * data, and written values over the current ones.
 */
#include "FormStore.h"

#include <algorithm>

bool FormStore::isPerChannel(const QString &form) const
{
    return formDef(form).value(QStringLiteral("perChannel")).toBool();
}

QString FormStore::kindOf(const QString &form) const
{
    return formDef(form).value(QStringLiteral("kind")).toString(QStringLiteral("store"));
}

QStringList FormStore::formsOfKind(const QString &kind) const
{
    QStringList names;
    for (auto it = m_forms.begin(); it != m_forms.end(); ++it) {
        if (kindOf(it.key()) == kind)
            names.append(it.key());
    }
    return names;
}

QJsonObject FormStore::initial(const QString &form, int ch) const
{
    const QJsonObject def = formDef(form);
    QJsonObject data = def.value(QStringLiteral("data")).toObject();
    // A channel with no entry under "channels" yields an empty object, and merging that leaves the
    // form's data as it was.
    if (ch != NoChannel)
        data = deepMerge(data, def.value(QStringLiteral("channels")).toObject().value(QString::number(ch)).toObject());
    return data;
}

// Const to its callers, yet it stores the slot it creates, which is why m_slots is mutable.
QJsonObject FormStore::get(const QString &form, int ch) const
{
    auto &saved = m_slots[form];
    auto it = saved.find(ch);
    if (it == saved.end())
        it = saved.insert(ch, initial(form, ch));
    return *it;
}

void FormStore::replace(const QString &form, int ch, const QJsonObject &data)
{
    m_slots[form][ch] = data;
}

void FormStore::merge(const QString &form, int ch, const QJsonObject &data)
{
    // Going through get lets a first write land on the profile's values and not on an empty
    // object.
    replace(form, ch, deepMerge(get(form, ch), data));
}

QJsonObject FormStore::deepMerge(const QJsonObject &base, const QJsonObject &over)
{
    // Replacing values in place costs a copy of the object's storage per replaced key, so
    // the result is built afresh: both key lists walked once in order, every key
    // appended once, which keeps a large write linear in its size.
    QStringList baseKeys = base.keys();
    QStringList overKeys = over.keys();
    std::sort(baseKeys.begin(), baseKeys.end());
    std::sort(overKeys.begin(), overKeys.end());
    QJsonObject merged;
    int b = 0;
    int o = 0;
    while (b < baseKeys.size() || o < overKeys.size()) {
        // The size tests come first to keep the indexes in range. For base keys A, B and over keys
        // B, C the steps are A from base, B from both, C from over.
        const bool takeBase = o == overKeys.size() || (b < baseKeys.size() && baseKeys[b] < overKeys[o]);
        const bool takeOver = b == baseKeys.size() || (o < overKeys.size() && overKeys[o] < baseKeys[b]);
        if (takeBase) {
            merged.insert(baseKeys[b], base.value(baseKeys[b]));
            ++b;
        } else if (takeOver) {
            merged.insert(overKeys[o], over.value(overKeys[o]));
            ++o;
        } else {
            const QJsonValue old = base.value(baseKeys[b]);
            const QJsonValue now = over.value(overKeys[o]);
            // A null in over is stored as null; it does not remove the key.
            merged.insert(overKeys[o], old.isObject() && now.isObject() ? deepMerge(old.toObject(), now.toObject()) : now);
            ++b;
            ++o;
        }
    }
    return merged;
}
