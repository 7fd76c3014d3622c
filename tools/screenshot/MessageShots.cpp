// Messages with long texts: the message dialog as a first start shows it, a question of
// a configuration page, and the login dialog telling that its defaults are missing.
#include "Screenshot.h"

#include "ConfigFiles.h"
#include "Hint.h"
#include "Login.h"
#include "Translate.h"

#include <QDir>

using namespace shot;

namespace {

bool message(const QString &mode, bool question, const QString &text)
{
    auto *hint = new Hint(nullptr, question);
    hint->setText(text);
    return save(hint, mode);
}

const ShotModes messageModes{QStringLiteral("shell-dialogs"), {
    {QStringLiteral("message"),
     [] {
         return message(QStringLiteral("message"), false,
                        translate(QStringLiteral("Hint.DatabaseUnavailable"))
                            .arg(QDir::toNativeSeparators(QStringLiteral("/home/operator/.local/share/OrvexClient")),
                                 QStringLiteral("Operation not permitted")));
     }},
    {QStringLiteral("message-question"),
     [] {
         return message(QStringLiteral("message-question"), true,
                        translate(QStringLiteral("DeviceConfig.NetworkChangeUnconfirmed")));
     }},
    {QStringLiteral("login-error"),
     [] {
         // Neither the shipped defaults nor a stored password: the dialog says so at once.
         FileAside defaults(defaultsIniPath());
         FileAside login(loginIniPath());
         Login dialog;
         dialog.setAttribute(Qt::WA_DeleteOnClose, false);
         return save(&dialog, QStringLiteral("login-error"), false);
     }},
}};

} // namespace
