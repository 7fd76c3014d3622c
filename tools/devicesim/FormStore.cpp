#include "FormStore.h"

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
    if (ch != NoChannel)
        data = deepMerge(data, def.value(QStringLiteral("channels")).toObject().value(QString::number(ch)).toObject());
    return data;
}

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
    replace(form, ch, deepMerge(get(form, ch), data));
}

void FormStore::restore(const QString &form, const QHash<int, QJsonObject> &saved)
{
    if (saved.isEmpty())
        m_slots.remove(form);
    else
        m_slots[form] = saved;
}

QJsonObject FormStore::deepMerge(QJsonObject base, const QJsonObject &over)
{
    for (auto it = over.begin(); it != over.end(); ++it) {
        const QJsonValue old = base.value(it.key());
        if (old.isObject() && it.value().isObject())
            base.insert(it.key(), deepMerge(old.toObject(), it.value().toObject()));
        else
            base.insert(it.key(), it.value());
    }
    return base;
}
