/*
 * Checks the old password, then that both new entries match, and only then writes login.ini and
 * reads it back. A failed step shows an error line and leaves the dialog open; g_sessionPassword
 * changes only after the store succeeded.
 */
#include "ModifyPassword.h"
#include "ui_ModifyPassword.h"

#include "ConfigFiles.h"
#include "ErrorLine.h"
#include "Globals.h"
#include "PasswordScramble.h"
#include "Translate.h"

#include <QSettings>

namespace {

// Writes the administrator's new password, and the remembered login password with it,
// and reads both back. False when login.ini did not take them.
bool storeAdminPassword(const QString &password)
{
    makeOwnerOnlyFile(loginIniPath());
    bool remembered = false;
    {
        QSettings ini(loginIniPath(), QSettings::IniFormat);
        ini.setValue(QStringLiteral("LocalUser/admin"), scramblePassword(password));
        // A remembered password would now be the old one: the next Login would be
        // pre-filled with it and refuse it. It follows the change, or is cleared.
        remembered = ini.value(QStringLiteral("Local/isRememberPwd"), false).toBool()
                     && !ini.value(QStringLiteral("Local/password")).toString().isEmpty();
        // The new password is written only if the flag is set and an entry was there already. With
        // the flag set but the entry empty, it stays empty; with the flag off, an old entry is
        // cleared.
        ini.setValue(QStringLiteral("Local/password"), remembered ? scramblePassword(password) : QString());
        // Writes now, so that a failure shows in status() while it can still be reported; the
        // destructor's own write would have no one to tell.
        ini.sync();
        if (ini.status() != QSettings::NoError)
            return false;
    }
    const QSettings check(loginIniPath(), QSettings::IniFormat);
    QString stored;
    // Compares the unscrambled text, so an entry that cannot be unscrambled counts as a failure
    // too.
    if (!tryUnscramblePassword(check.value(QStringLiteral("LocalUser/admin")).toString(), &stored) || stored != password)
        return false;
    // The second entry must match the choice made above: the new password if it was remembered,
    // otherwise empty.
    const QString rememberedNow = check.value(QStringLiteral("Local/password")).toString();
    if (remembered)
        return tryUnscramblePassword(rememberedNow, &stored) && stored == password;
    return rememberedNow.isEmpty();
}

} // namespace

ModifyPassword::ModifyPassword(QWidget *parent) : QDialog(parent), ui(std::make_unique<Ui::ModifyPassword>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    // The dialog deletes itself once closed, so it has to be created with new, as the tool menu
    // does.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(translate(QStringLiteral("MainDlg.ModifyPassword")));
    ui->label_username->setText(translate(QStringLiteral("ModifyPassword.Username")));
    ui->label_old_password->setText(translate(QStringLiteral("ModifyPassword.OldPassword")));
    ui->label_new_password->setText(translate(QStringLiteral("ModifyPassword.NewPassword")));
    ui->label_confirm->setText(translate(QStringLiteral("ModifyPassword.NewPasswordConfirm")));
    ui->btn_confirm->setText(translate(QStringLiteral("Public.Confirm")));
    ui->btn_cancel->setText(translate(QStringLiteral("Public.Cancel")));
    ui->edit_username->setText(QStringLiteral("admin"));
    ui->edit_username->setEnabled(false);
    connect(ui->btn_confirm, SIGNAL(clicked()), this, SLOT(slot_confirm()));
    connect(ui->btn_cancel, SIGNAL(clicked()), this, SLOT(slot_cancel()));
}

ModifyPassword::~ModifyPassword() = default;

void ModifyPassword::slot_confirm()
{
    // The old password is compared with the one held in memory for this login, not with login.ini.
    if (ui->edit_old_password->text() != g_sessionPassword) {
        ErrorLine::show(this, ui->label_hint, translate(QStringLiteral("Hint.OldPasswordError")));
        return;
    }
    const QString password = ui->edit_new_password->text();
    if (password != ui->edit_confirm->text()) {
        ErrorLine::show(this, ui->label_hint, translate(QStringLiteral("Hint.NewPasswordNotSame")));
        return;
    }
    // Removes the message of an earlier failed attempt before trying to store.
    ui->label_hint->clear();
    if (!storeAdminPassword(password)) {
        // The running login keeps its password: the stored one is unknown now.
        ErrorLine::show(this, ui->label_hint, translate(QStringLiteral("Hint.PasswordSaveFailed")));
        return;
    }
    // From here on this is the old password that the next change has to give.
    g_sessionPassword = password;
    close();
}

void ModifyPassword::slot_cancel()
{
    close();
}
