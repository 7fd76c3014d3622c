/*
 * Builds a small login form in code and checks the typed password against the one kept scrambled
 * under LocalUser/admin in the login INI file. A refusal goes into the hint label and leaves the
 * dialog open for another try; an accepted password becomes the session password. The file is only
 * read here.
 */
#include "LoginStandIn.h"

#include "ConfigFiles.h"
#include "Globals.h"
#include "MainWindowStandIn.h"
#include "PasswordScramble.h"
#include "Translate.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

LoginStandIn::LoginStandIn(QWidget *parent)
    : QDialog(parent),
      m_user(new QLineEdit(QStringLiteral("admin"), this)),
      m_password(new QLineEdit(this)),
      m_hint(new QLabel(this))
{
    // The object names are those of the full Login dialog and its widgets, even where the widget
    // type differs, so a lookup by name or a style sheet rule finds them here too.
    setObjectName(QStringLiteral("Login"));
    setWindowTitle(translate(QStringLiteral("Login.Login")));
    m_user->setObjectName(QStringLiteral("comboBox_username"));
    m_password->setObjectName(QStringLiteral("edit_password"));
    m_password->setEchoMode(QLineEdit::Password);
    m_hint->setObjectName(QStringLiteral("label_hint"));
    m_hint->setAlignment(Qt::AlignCenter);

    auto *form = new QFormLayout;
    form->addRow(translate(QStringLiteral("Login.Username")), m_user);
    form->addRow(translate(QStringLiteral("Login.Password")), m_password);

    auto *login = new QPushButton(translate(QStringLiteral("Login.Login")), this);
    login->setObjectName(QStringLiteral("btn_login"));
    // Return in either field presses this button.
    login->setDefault(true);
    auto *cancel = new QPushButton(translate(QStringLiteral("Login.Cancel")), this);
    cancel->setObjectName(QStringLiteral("btn_cancel"));
    cancel->setAutoDefault(false);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(login);
    buttons->addWidget(cancel);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addWidget(m_hint);
    resize(360, 200);

    connect(login, &QPushButton::clicked, this, &LoginStandIn::slot_login);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void LoginStandIn::slot_login()
{
    if (m_user->text() != QLatin1String("admin")) {
        m_hint->setText(translate(QStringLiteral("Hint.UserNotExist")));
        return;
    }
    QSettings ini(loginIniPath(), QSettings::IniFormat);
    const QString admin = unscramblePassword(ini.value(QStringLiteral("LocalUser/admin")).toString());
    // The empty check is needed: with no password stored, an empty field would otherwise match and
    // log in.
    if (admin.isEmpty() || m_password->text() != admin) {
        m_hint->setText(translate(QStringLiteral("Hint.PasswordError")));
        return;
    }
    g_loginMode = LoginModeLocal;
    g_sessionPassword = m_password->text();
    accept();
    auto *mainWindow = new MainWindowStandIn;
    // The window has no parent and no pointer to it is kept, so it must delete itself on closing.
    mainWindow->setAttribute(Qt::WA_DeleteOnClose);
    mainWindow->show();
}
