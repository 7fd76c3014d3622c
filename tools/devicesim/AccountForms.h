#pragma once

#include "FormStore.h"

#include <QJsonObject>
#include <QString>

// The camera's accounts and their rights, over the settings in the store: the forms of
// kind "users" and "userRights".
class AccountForms
{
public:
    struct Outcome
    {
        int result = 0;
        QJsonObject data;        // the answer's "Data"; none when empty
        QString answer;          // when set: the profile's fixed answer of this name instead
        QString refusal;         // why the request was refused
    };

    explicit AccountForms(FormStore &store) : m_store(store) {}

    Outcome users(const QString &form, int type, const QJsonObject &data);
    Outcome userRights(const QString &form, int type, const QJsonObject &data);

private:
    // A deleted account's rights go with it.
    void forgetRights(const QString &usersForm, const QString &userName);

    FormStore &m_store;
};
