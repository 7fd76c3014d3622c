#include "AccountForms.h"

#include <QJsonArray>

namespace {

const QString kList = QStringLiteral("UserInfoList");
const QString kUserName = QStringLiteral("UserName");
const QString kUserIndex = QStringLiteral("UserIndex");
const QString kPriority = QStringLiteral("Priority");
const QString kPassword = QStringLiteral("Password");
const QString kUsers = QStringLiteral("Users");
const QString kDefault = QStringLiteral("Default");

constexpr int kAdministrator = 2;

int indexOfUser(const QJsonArray &list, const QString &name)
{
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).toObject().value(kUserName).toString() == name)
            return i;
    }
    return -1;
}

AccountForms::Outcome refused(const QString &reason)
{
    AccountForms::Outcome outcome;
    outcome.answer = QStringLiteral("badRequest");
    outcome.refusal = reason;
    return outcome;
}

AccountForms::Outcome success(const QJsonObject &data = QJsonObject())
{
    AccountForms::Outcome outcome;
    outcome.data = data;
    return outcome;
}

} // namespace

// Settings: {"UserInfoList": [{"UserName", "UserIndex", "Priority", "Password", ...}],
// "MaxUserNum": n, ...}. A read lists the accounts without their passwords. A write with
// "UserIndex" -1 adds a guest or operator under a new name (exactly as written, case
// counts); any other write changes the named account, whose other keys stay (an
// administrator keeps its type). Type 2 deletes the named account, never an administrator.
AccountForms::Outcome AccountForms::users(const QString &form, int type, const QJsonObject &data)
{
    QJsonObject settings = m_store.get(form);
    QJsonArray list = settings.value(kList).toArray();
    if (type == 0) {
        QJsonArray shown;
        for (const QJsonValue &v : qAsConst(list)) {
            QJsonObject entry = v.toObject();
            entry.remove(kPassword);
            shown.append(entry);
        }
        QJsonObject reply = settings;
        reply.insert(kList, shown);
        return success(reply);
    }

    const QJsonValue nameValue = data.value(kUserName);
    const QString name = nameValue.toString();
    if (!nameValue.isString() || name.isEmpty())
        return refused(QStringLiteral("Data.UserName must be a name"));
    const int at = indexOfUser(list, name);
    if (type == 2) {
        if (at < 0)
            return refused(QStringLiteral("no account %1").arg(name));
        if (list.at(at).toObject().value(kPriority).toInt() == kAdministrator)
            return refused(QStringLiteral("an administrator is not deleted"));
        list.removeAt(at);
        forgetRights(form, name);
    } else if (type == 1 && data.value(kUserIndex).toInt() == -1) {
        const int priority = data.value(kPriority).toInt(-1);
        const int max = settings.value(QStringLiteral("MaxUserNum")).toInt(16);
        if (at >= 0 || (priority != 0 && priority != 1) || !data.value(kPassword).isString()
            || data.value(kPassword).toString().isEmpty() || list.size() >= max)
            return refused(QStringLiteral("account %1 not added: name taken, list full, or no guest or operator with a password")
                               .arg(name));
        int next = 0;
        for (const QJsonValue &v : qAsConst(list))
            next = qMax(next, v.toObject().value(kUserIndex).toInt() + 1);
        QJsonObject entry = data;
        entry.insert(kUserIndex, next);
        list.append(entry);
    } else if (type == 1) {
        if (at < 0)
            return refused(QStringLiteral("no account %1").arg(name));
        QJsonObject entry = list.at(at).toObject();
        if (entry.value(kPriority).toInt() == kAdministrator && data.contains(kPriority)
            && data.value(kPriority).toInt(-1) != kAdministrator)
            return refused(QStringLiteral("an administrator keeps its type"));
        for (auto it = data.begin(); it != data.end(); ++it)
            entry.insert(it.key(), it.value());
        list[at] = entry;
    } else {
        Outcome unknown;
        unknown.answer = QStringLiteral("unknownType");
        return unknown;
    }
    settings.insert(kList, list);
    m_store.replace(form, FormStore::NoChannel, settings);
    return success();
}

// Settings: {"Users": {"<name>": {rights}}, "Default": {rights}}: one set of rights per
// account listed by the form named "usersFrom" (an account without its own set has the
// default one). A read names the account and gets its set with "UserName"; a write
// merges into the named account's set.
AccountForms::Outcome AccountForms::userRights(const QString &form, int type, const QJsonObject &data)
{
    const QString usersForm = m_store.formDef(form).value(QStringLiteral("usersFrom")).toString();
    const QString name = data.value(kUserName).toString();
    if (indexOfUser(m_store.get(usersForm).value(kList).toArray(), name) < 0)
        return refused(QStringLiteral("no account %1").arg(name));
    QJsonObject settings = m_store.get(form);
    QJsonObject users = settings.value(kUsers).toObject();
    QJsonObject rights = users.contains(name) ? users.value(name).toObject() : settings.value(kDefault).toObject();
    if (type == 0) {
        rights.insert(kUserName, name);
        return success(rights);
    }
    QJsonObject written = data;
    written.remove(kUserName);
    users.insert(name, FormStore::deepMerge(rights, written));
    settings.insert(kUsers, users);
    m_store.replace(form, FormStore::NoChannel, settings);
    return success();
}

// A deleted account's rights go with it, so a new account of that name starts afresh.
void AccountForms::forgetRights(const QString &usersForm, const QString &userName)
{
    for (const QString &form : m_store.formsOfKind(QStringLiteral("userRights"))) {
        if (m_store.formDef(form).value(QStringLiteral("usersFrom")).toString() != usersForm)
            continue;
        QJsonObject settings = m_store.get(form);
        QJsonObject users = settings.value(kUsers).toObject();
        users.remove(userName);
        settings.insert(kUsers, users);
        m_store.replace(form, FormStore::NoChannel, settings);
    }
}
