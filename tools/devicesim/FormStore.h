#pragma once

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// The device's settings, one JSON object per form, or per form and channel for the
// forms a profile marks "perChannel". A slot starts as the profile's "data" with the
// profile's "channels"."<n>" laid over it, the first time anything touches it.
class FormStore
{
public:
    static constexpr int NoChannel = -1;

    void setForms(const QJsonObject &forms) { m_forms = forms; m_slots.clear(); }
    QJsonObject formDef(const QString &form) const { return m_forms.value(form).toObject(); }
    bool hasForm(const QString &form) const { return m_forms.contains(form); }
    bool isPerChannel(const QString &form) const;
    QString kindOf(const QString &form) const;
    QStringList formsOfKind(const QString &kind) const;
    // The slot a request with this "Ch" reaches: the channel for per-channel forms.
    int slotFor(const QString &form, int ch) const { return isPerChannel(form) ? ch : NoChannel; }

    QJsonObject get(const QString &form, int ch = NoChannel) const;
    void replace(const QString &form, int ch, const QJsonObject &data);
    void merge(const QString &form, int ch, const QJsonObject &data);

    // The whole state of the device, to put back when a request must leave no trace: a
    // form's logic may change other forms too (a switch list lands in the disk list).
    using Snapshot = QHash<QString, QHash<int, QJsonObject>>;
    Snapshot snapshot() const { return m_slots; }
    void restore(const Snapshot &saved) { m_slots = saved; }

    // Objects merge key by key, recursively; anything else replaces.
    static QJsonObject deepMerge(const QJsonObject &base, const QJsonObject &over);

private:
    QJsonObject initial(const QString &form, int ch) const;

    QJsonObject m_forms;
    mutable QHash<QString, QHash<int, QJsonObject>> m_slots;
};
