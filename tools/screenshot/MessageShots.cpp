// Messages with long texts: the message dialog as a first start shows it, a question of
// a configuration page, and the login dialog telling that its defaults are missing.
#include "Screenshot.h"

#include "ConfigFiles.h"
#include "Hint.h"
#include "Login.h"
#include "Translate.h"

#include <QDir>
#include <QFile>

using namespace shot;

namespace {

bool message(const QString &mode, bool question, const QString &text)
{
    auto *hint = new Hint(nullptr, question);
    hint->setText(text);
    return save(hint, mode);
}

// Sets a file aside for the life of the object and puts it back afterwards.
class FileAside
{
public:
    explicit FileAside(const QString &path) : m_path(path), m_aside(path + QStringLiteral(".aside"))
    {
        QFile::remove(m_aside);
        m_moved = QFile::rename(m_path, m_aside);
    }
    ~FileAside()
    {
        if (!m_moved)
            return;
        QFile::remove(m_path);
        QFile::rename(m_aside, m_path);
    }

private:
    QString m_path;
    QString m_aside;
    bool m_moved = false;
};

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
