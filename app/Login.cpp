/*
 * Fills the login form from the login INI file and turns an accepted login into session state and
 * a main window. The login type decides whether applyLocalType() or applyCloudType() fills the
 * fields, in the constructor and again when the type changes. slot_login() hands the fields to
 * loginLocal() or loginCloud(), which set g_loginMode and g_sessionPassword only once the password
 * is accepted and then save the choices through storeChoice(). Each login type has its own group
 * in the file, and CloudUser holds one key per cloud account.
 */
#include "Login.h"
#include "ui_Login.h"

#include "CloudLogin.h"
#include "ConfigFiles.h"
#include "ErrorLine.h"
#include "Globals.h"
#include "HelpHint.h"
#include "LanguageConfig.h"
#include "MainDlg.h"
#include "PasswordScramble.h"
#include "ProcessExit.h"
#include "StartWithSystem.h"
#include "Translate.h"

#include <QApplication>
#include <QKeyEvent>
#include <QSettings>
#include <QStyledItemDelegate>

namespace {
// The values serve both as item data and as positions in the type list, so they must match the
// order in which the constructor adds the items.
enum LoginType { TypeLocal = 0, TypeCloud = 1 };
const QString kAdmin = QStringLiteral("admin");
} // namespace

Login::Login(QWidget *parent) : QDialog(parent), ui(std::make_unique<Ui::Login>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowMinMaxButtonsHint | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(translate(QStringLiteral("Public.ClientName")));

    // A language chosen in the settings page takes effect here, after a change of user.
    const QString code = configuredLanguageCode();
    // The table is reloaded only when the configured code differs from the loaded one, and before
    // the labels below are translated from it.
    if (code != g_languageType)
        loadLanguageTable(code, "-------- login: -- language file analysis error --------");

    // With a QStyledItemDelegate the popup's entries follow the style sheet's item rules, which
    // the combo box's default delegate ignores.
    ui->comboBox_login_type->setItemDelegate(new QStyledItemDelegate(ui->comboBox_login_type));
    ui->comboBox_username->setItemDelegate(new QStyledItemDelegate(ui->comboBox_username));
    ui->label_login_type->setText(translate(QStringLiteral("Login.LoginType")));
    ui->label_username->setText(translate(QStringLiteral("Login.Username")));
    ui->label_password->setText(translate(QStringLiteral("Login.Password")));
    ui->checkBox_remember_password->setText(translate(QStringLiteral("Login.RememberPassword")));
    ui->checkBox_auto_login->setText(translate(QStringLiteral("Login.AutomaticLanding")));
    ui->btn_login->setText(translate(QStringLiteral("Login.Login")));
    ui->btn_cancel->setText(translate(QStringLiteral("Login.Cancel")));
    ui->btn_help->setToolTip(translate(QStringLiteral("Login.HelpHint")));
    // The error line keeps to the form's side margins, so a long message wraps clear of
    // the dialog's edges.
    ui->label_hint->setContentsMargins(20, 0, 20, 0);

    QString type;
    {
        QSettings ini(loginIniPath(), QSettings::IniFormat);
        ini.setIniCodec("UTF-8");
        type = ini.value(QStringLiteral("Login/type"), QStringLiteral("Local")).toString();
    }
    ui->comboBox_login_type->addItem(translate(QStringLiteral("Login.LocalUserLogin")), int(TypeLocal));
    ui->comboBox_login_type->addItem(translate(QStringLiteral("Login.LoginToCloud")), int(TypeCloud));
    // Anything other than "Cloud", a missing entry included, selects the local login.
    ui->comboBox_login_type->setCurrentIndex(type == QLatin1String("Cloud") ? TypeCloud : TypeLocal);
    if (ui->comboBox_login_type->currentIndex() == TypeCloud)
        applyCloudType();
    else
        applyLocalType();

    {
        QSettings ini(loginIniPath(), QSettings::IniFormat);
        // The flag works once: it is cleared together with the switch-off, so a later start leaves
        // the start-with-system setting alone.
        if (ini.value(QStringLiteral("Login/isStart"), false).toBool()) {
            setStartWithSystem(false);
            ini.setValue(QStringLiteral("Login/isStart"), false);
        }
    }

    // Without the shipped defaults and without a stored password of their own, the
    // administrator has no password at all: say so, rather than refusing every password
    // without a reason. A stored password is enough to log in, so nothing is said then.
    if (!localAdminPassword())
        showError(translate(QStringLiteral("Hint.DefaultsMissing")));

    // Connected only after the form is filled, so the filling above does not run these slots; that
    // is why the constructor calls the apply method itself.
    connect(ui->comboBox_login_type, SIGNAL(currentIndexChanged(int)), this, SLOT(slot_type_changed(int)));
    connect(ui->comboBox_username, SIGNAL(currentIndexChanged(int)), this, SLOT(slot_user_changed(int)));
    connect(ui->checkBox_auto_login, SIGNAL(stateChanged(int)), this, SLOT(slot_stateChanged_automaticLanding(int)));
    connect(ui->btn_cancel, SIGNAL(clicked()), this, SLOT(slot_close()));
    connect(ui->btn_login, SIGNAL(clicked()), this, SLOT(slot_login()));
    connect(ui->btn_help, SIGNAL(clicked()), this, SLOT(slot_help()));
}

Login::~Login() = default;

void Login::slot_type_changed(int index)
{
    if (index == TypeLocal)
        applyLocalType();
    else if (index == TypeCloud)
        applyCloudType();
}

void Login::applyLocalType()
{
    ui->btn_help->hide();
    ui->comboBox_username->clear();
    ui->comboBox_username->addItem(kAdmin, kAdmin);
    ui->comboBox_username->setCurrentIndex(0);

    QSettings ini(loginIniPath(), QSettings::IniFormat);
    const QString user = ini.value(QStringLiteral("Local/username"), QString()).toString();
    const QString stored = ini.value(QStringLiteral("Local/password"), QString()).toString();
    bool remember = ini.value(QStringLiteral("Local/isRememberPwd"), false).toBool();
    // Both must be empty. After a login without "remember", the file holds the user "admin" and an
    // empty password, so the default is not offered again.
    if (user.isEmpty() && stored.isEmpty()) {
        // Nothing remembered yet: the first login offers the shipped default password.
        ui->edit_password->setText(defaultAdminPassword());
        remember = true;
    } else {
        ui->edit_password->setText(unscramblePassword(stored));
    }
    ui->checkBox_remember_password->setEnabled(true);
    ui->checkBox_remember_password->setChecked(remember);
    ui->checkBox_auto_login->setEnabled(true);
    ui->checkBox_auto_login->setChecked(false);
    // Automatic login is switched off in the file as soon as the form is filled; only a successful
    // login with the box ticked writes it back, in storeChoice().
    ini.setValue(QStringLiteral("Local/isAutoLogin"), false);
}

void Login::applyCloudType()
{
    ui->btn_help->show();
    ui->comboBox_username->clear();

    QSettings ini(loginIniPath(), QSettings::IniFormat);
    const QString account = ini.value(QStringLiteral("Cloud/username"), QString()).toString();
    // In this group each key is an account name and its value the scrambled password, so the keys
    // alone give the list of users.
    ini.beginGroup(QStringLiteral("CloudUser"));
    const QStringList accounts = ini.allKeys();
    for (const QString &key : accounts) {
        ui->comboBox_username->addItem(key, key);
        if (key == account)
            ui->edit_password->setText(unscramblePassword(ini.value(key, QString()).toString()));
    }
    // The group must be closed before the reads below, or "Cloud/isRememberPwd" would be looked up
    // as "CloudUser/Cloud/isRememberPwd".
    ini.endGroup();
    // The remembered account as the current entry (so choosing another one from the
    // list is a change), or as typed text when it is not listed.
    const int listed = ui->comboBox_username->findText(account);
    if (listed >= 0)
        ui->comboBox_username->setCurrentIndex(listed);
    else
        ui->comboBox_username->setCurrentText(account);

    ui->checkBox_remember_password->setEnabled(true);
    ui->checkBox_remember_password->setChecked(ini.value(QStringLiteral("Cloud/isRememberPwd"), false).toBool());
    ui->checkBox_auto_login->setEnabled(true);
    ui->checkBox_auto_login->setChecked(false);
    ini.setValue(QStringLiteral("Cloud/isAutoLogin"), false);
}

// Loads the password stored for the account now shown. It also runs while applyLocalType() or
// applyCloudType() refills the list after a change of type, since clearing and adding items change
// the current index.
void Login::slot_user_changed(int index)
{
    Q_UNUSED(index);
    // The local list is refilled with the type already set to local; returning here keeps the
    // password that applyLocalType() puts in.
    if (ui->comboBox_login_type->currentIndex() != TypeCloud)
        return;
    // Cleared first, so an account without a stored entry does not keep the password of the one
    // chosen before.
    ui->edit_password->clear();
    QSettings ini(loginIniPath(), QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("CloudUser"));
    const QString account = ui->comboBox_username->currentText();
    if (ini.allKeys().contains(account))
        ui->edit_password->setText(unscramblePassword(ini.value(account, QString()).toString()));
}

void Login::slot_stateChanged_automaticLanding(int state)
{
    // Logging in automatically needs the password remembered.
    if (state == Qt::Checked) {
        ui->checkBox_remember_password->setChecked(true);
        ui->checkBox_remember_password->setEnabled(false);
    } else {
        // Unticking only unlocks the "remember" box; its tick stays until the user removes it.
        ui->checkBox_remember_password->setEnabled(true);
    }
}

void Login::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return)
        slot_login();
    // Every other key, Escape included, is taken: the dialog does not close on it.
    event->accept();
}

void Login::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_dragging = true;
        // Distance from the window's corner to the pointer, kept for the whole drag. Pressed at
        // (500, 300) on a window at (400, 250) it is (100, 50); with the pointer at (520, 310) the
        // window moves to (420, 260).
        m_dragOffset = event->globalPos() - frameGeometry().topLeft();
    }
    QDialog::mousePressEvent(event);
}

void Login::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragging)
        move(event->globalPos() - m_dragOffset);
    QDialog::mouseMoveEvent(event);
}

void Login::mouseReleaseEvent(QMouseEvent *event)
{
    m_dragging = false;
    QDialog::mouseReleaseEvent(event);
}

// Builds its keys from type, so "Cloud" gives "Cloud/username". The caller must have no group open
// on ini, or the keys would land inside it.
bool Login::storeChoice(QSettings &ini, const QString &type, const QString &user)
{
    // The file holds passwords: readable by its owner only.
    makeOwnerOnlyFile(loginIniPath());
    const bool remember = ui->checkBox_remember_password->isChecked();
    ini.setValue(QStringLiteral("Login/type"), type);
    ini.setValue(type + QStringLiteral("/isAutoLogin"), ui->checkBox_auto_login->isChecked());
    ini.setValue(type + QStringLiteral("/isRememberPwd"), remember);
    ini.setValue(type + QStringLiteral("/username"), user);
    return remember;
}

bool Login::loginLocal(const QString &user, const QString &password)
{
    if (user != kAdmin) {
        showError(translate(QStringLiteral("Hint.UserNotExist")));
        return false;
    }
    // An empty optional means that no administrator password exists, which gets its own message
    // instead of "wrong password".
    const std::optional<QString> admin = localAdminPassword();
    if (!admin) {
        showError(translate(QStringLiteral("Hint.DefaultsMissing")));
        return false;
    }
    if (password != *admin) {
        showError(translate(QStringLiteral("Hint.PasswordError")));
        return false;
    }
    ui->label_hint->clear();
    // Set before slot_login() creates the main window, whose constructor reads the mode to decide
    // which pages to build.
    g_loginMode = LoginModeLocal;
    g_sessionPassword = password;

    QSettings ini(loginIniPath(), QSettings::IniFormat);
    const bool remember = storeChoice(ini, QStringLiteral("Local"), user);
    // Without "remember" an empty string replaces any password saved earlier.
    ini.setValue(QStringLiteral("Local/password"), remember ? scramblePassword(password) : QString());
    return true;
}

bool Login::loginCloud(const QString &account, const QString &password)
{
    // Override cursors stack, so this one is taken off right after the call, before either outcome
    // is handled.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool loggedIn = cloudLogin(account, password);
    QApplication::restoreOverrideCursor();
    if (!loggedIn) {
        showError(translate(QStringLiteral("Hint.LoginFailed")));
        return false;
    }
    g_loginMode = LoginModeCloud;
    g_sessionPassword = password;

    QSettings ini(loginIniPath(), QSettings::IniFormat);
    const bool remember = storeChoice(ini, QStringLiteral("Cloud"), account);
    ini.beginGroup(QStringLiteral("CloudUser"));
    // The key is written even without "remember", so the account stays in the list of users, with
    // no password beside it.
    ini.setValue(account, remember ? scramblePassword(password) : QString());
    ini.endGroup();
    return true;
}

void Login::showError(const QString &text)
{
    // The dialog only grows for a long message; a shorter one later does not shrink it again.
    ErrorLine::show(this, ui->label_hint, text);
}

void Login::slot_login()
{
    ui->label_hint->clear();
    const QString user = ui->comboBox_username->currentText();
    const QString password = ui->edit_password->text();
    // Taken from the item's data, not its position; the data was stored as an int of LoginType.
    const int type = ui->comboBox_login_type->currentData().toInt();
    const bool loggedIn = type == TypeCloud ? loginCloud(user, password) : loginLocal(user, password);
    if (!loggedIn)
        return;
    // The main window is up before this dialog goes, so the program never finds itself
    // without a window (which would end its event loop after a change of user).
    auto *mainWindow = new MainDlg;
    mainWindow->show();
    accept();
}

void Login::slot_close()
{
    orvex::exitProcess(0);
}

void Login::slot_help()
{
    // The help dialog deletes itself when closed, so the pointer must not be used after exec()
    // returns.
    auto *help = new HelpHint(this);
    help->exec();
}
