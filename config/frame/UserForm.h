#pragma once

#include "Translate.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

class QCheckBox;
class QLineEdit;
class QObject;
class QTableWidget;

// The user accounts page as camera and recorder both show it: a table of users, a form
// to add a user or change one's password and type, and the remote rights of one user.
// Both devices take the same user entry and the same password rules; the pages differ
// in the user types they offer and in how they keep what they read.
namespace UserForm {

constexpr int kPasswordMin = 8;
constexpr int kPasswordMax = 15;

// The table: whole rows, one at a time, read only, without row numbers.
void setUpTable(QTableWidget *table, int columns);
// Letters and digits only in both password edits; the length is checked on saving.
void limitPasswords(QLineEdit *password, QLineEdit *confirm, QObject *owner);

// The hint key for a password the device would refuse, empty when it is accepted.
QString passwordProblem(const QString &password, const QString &confirm);
// Whether a user of that name is in the list ("UserInfoList"); names differ by case.
bool nameTaken(const QJsonArray &users, const QString &name);
// The entry that adds a user.
QJsonObject newUser(const QString &name, int priority, const QString &password);

// The remote rights boxes, each with its position in "RemoteRight".
template <class Form>
QList<QPair<QCheckBox *, int>> rightBoxes(const Form *ui)
{
    return {{ui->chx_remote_playback, 2}, {ui->chx_remote_parameter, 3}, {ui->chx_remote_upgrade, 4},
            {ui->chx_remote_log, 5},      {ui->chx_remote_voice, 6},     {ui->chx_remote_preview, 7},
            {ui->chx_remote_reboot, 13}};
}

// The captions both forms share; both name their widgets alike.
template <class Form>
void translateCaptions(Form *ui)
{
    ui->btn_add->setText(translate(QStringLiteral("DeviceConfig.AddUser")));
    ui->label_user_name->setText(translate(QStringLiteral("DeviceConfig.UserName")));
    ui->label_user_tip->setText(translate(QStringLiteral("DeviceConfig.UserTip")));
    ui->label_password->setText(translate(QStringLiteral("DeviceConfig.Password")));
    ui->label_pwd_tip->setText(translate(QStringLiteral("DeviceConfig.PwdTip")));
    ui->label_confirm_password->setText(translate(QStringLiteral("DeviceConfig.ConfirmPassword")));
    ui->label_confirm_pwd_tip->setText(translate(QStringLiteral("DeviceConfig.PwdTip")));
    ui->label_user_type->setText(translate(QStringLiteral("DeviceConfig.UserType")));
    ui->btn_save_user->setText(translate(QStringLiteral("Public.Save")));
    ui->btn_modify_user->setText(translate(QStringLiteral("Public.Modify")));
    ui->btn_cancel_user->setText(translate(QStringLiteral("Public.Cancel")));
    ui->chx_remote_preview->setText(translate(QStringLiteral("DeviceConfig.RemotePreview")));
    ui->chx_remote_playback->setText(translate(QStringLiteral("DeviceConfig.RemotePlayback")));
    ui->chx_remote_parameter->setText(translate(QStringLiteral("DeviceConfig.RemoteParameterSettings")));
    ui->chx_remote_voice->setText(translate(QStringLiteral("DeviceConfig.VoiceTalking")));
    ui->chx_remote_log->setText(translate(QStringLiteral("DeviceConfig.RemoteLogQuery")));
    ui->chx_remote_upgrade->setText(translate(QStringLiteral("DeviceConfig.RemoteUpgradeAndFormat")));
    ui->chx_remote_reboot->setText(translate(QStringLiteral("DeviceConfig.RemoteReboot")));
    ui->btn_save_allow->setText(translate(QStringLiteral("Public.Save")));
    ui->btn_cancel_allow->setText(translate(QStringLiteral("Public.Cancel")));
}

} // namespace UserForm
