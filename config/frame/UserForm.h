#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// The rules camera and recorder both apply to their user accounts: the same entry, the
// same password rules, names that differ by case.
namespace UserForm {

constexpr int kPasswordMin = 8;
constexpr int kPasswordMax = 15;

// The hint key for a password the device would refuse, empty when it is accepted.
QString passwordProblem(const QString &password, const QString &confirm);
// Whether a user of that name is in the list ("UserInfoList"); names differ by case.
bool nameTaken(const QJsonArray &users, const QString &name);
// The entry that adds a user.
QJsonObject newUser(const QString &name, int priority, const QString &password);

} // namespace UserForm
