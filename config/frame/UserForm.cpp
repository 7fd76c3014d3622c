/*
 * Checks the password and name of a user account and builds the JSON entry for a new one. The
 * checks return a key or a flag and show nothing themselves.
 */
#include "UserForm.h"

namespace {

const QString kUserName = QStringLiteral("UserName");

} // namespace

namespace UserForm {

QString passwordProblem(const QString &password, const QString &confirm)
{
    // The first problem found wins, so an empty password gets its own hint rather than the one
    // about length.
    if (password.isEmpty())
        return QStringLiteral("DeviceConfig.PasswordIsEmpty");
    // Both limits are allowed: 8 and 15 characters pass, 7 and 16 do not.
    if (password.size() < kPasswordMin || password.size() > kPasswordMax)
        return QStringLiteral("DeviceConfig.PasswordLenIsWrong");
    if (confirm != password)
        return QStringLiteral("DeviceConfig.ConfirmIsWrong");
    return QString();
}

bool nameTaken(const QJsonArray &users, const QString &name)
{
    for (const QJsonValue &value : users) {
        // An entry without a name reads as an empty string, so an empty name would match it.
        if (value.toObject().value(kUserName).toString() == name)
            return true;
    }
    return false;
}

QJsonObject newUser(const QString &name, int priority, const QString &password)
{
    return QJsonObject{{kUserName, name},
                       {QStringLiteral("UserIndex"), -1},
                       {QStringLiteral("Priority"), priority},
                       {QStringLiteral("IP"), QString()},
                       {QStringLiteral("Password"), password},
                       {QStringLiteral("MACAddr"), QJsonArray{0, 0, 0, 0, 0, 0}}};
}

} // namespace UserForm
