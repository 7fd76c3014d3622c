#pragma once

#include "ConfigPage.h"
#include "ControlBaseline.h"
#include "Translate.h"

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QStringList>
#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableWidget;

// The user accounts page as camera and recorder both show it ("frmUserManage" and the
// remote rights of one account in "frmUserRights_V2"): a table of accounts with the
// administrator on top, an edit view to add an account or give one a new password and
// level, and a rights view for one account. The devices take the same entries and the
// same password rules; they differ in the levels they name and offer, which levels may
// be deleted, and whether the rights are reached from a row or from the edit view.
// No request of the page carries "Dev", and none of their bodies is logged: they carry
// passwords.
class AccountPage : public ConfigPage
{
    Q_OBJECT
public:
    static const QString kUsersForm;  // "frmUserManage"
    static const QString kRightsForm; // "frmUserRights_V2"
    enum View { ListView = 0, EditView = 1, RightsView = 2 };

    // The page's widgets this class works on; both forms name them alike.
    struct Widgets {
        QTableWidget *table = nullptr;
        QStackedWidget *views = nullptr;
        QPushButton *add = nullptr;
        QPushButton *saveUser = nullptr;
        QPushButton *modifyUser = nullptr;
        QPushButton *cancelUser = nullptr;
        QPushButton *saveRights = nullptr;
        QPushButton *cancelRights = nullptr;
        QLineEdit *name = nullptr;
        QLineEdit *password = nullptr;
        QLineEdit *confirm = nullptr;
        QComboBox *level = nullptr;
        // Each remote right's box with its position in "RemoteRight".
        QList<QPair<QCheckBox *, int>> rights;
        // The edit view's button to the rights; null where each row has one instead.
        QPushButton *rightsFromEdit = nullptr;
        // Titled "Add user" or "Modify user" by what the edit view does; may be null.
        QGroupBox *editTitle = nullptr;

        template <class Form>
        static Widgets of(Form *ui)
        {
            Widgets w;
            w.table = ui->tw_user;
            w.views = ui->stackedWidget;
            w.add = ui->btn_add;
            w.saveUser = ui->btn_save_user;
            w.modifyUser = ui->btn_modify_user;
            w.cancelUser = ui->btn_cancel_user;
            w.saveRights = ui->btn_save_allow;
            w.cancelRights = ui->btn_cancel_allow;
            w.name = ui->edit_user_name;
            w.password = ui->edit_password;
            w.confirm = ui->edit_confirm_password;
            w.level = ui->cbx_user_type;
            w.rights = {{ui->chx_remote_playback, 2}, {ui->chx_remote_parameter, 3}, {ui->chx_remote_upgrade, 4},
                        {ui->chx_remote_log, 5},      {ui->chx_remote_voice, 6},     {ui->chx_remote_preview, 7},
                        {ui->chx_remote_reboot, 13}};
            ui->btn_add->setText(translate(QStringLiteral("DeviceConfig.AddUser")));
            ui->label_user_name->setText(translate(QStringLiteral("DeviceConfig.UserName")));
            ui->label_user_tip->setText(translate(QStringLiteral("DeviceConfig.UserTip")));
            ui->label_password->setText(translate(QStringLiteral("DeviceConfig.Password")));
            ui->label_pwd_tip->setText(translate(QStringLiteral("DeviceConfig.PwdTip")));
            ui->label_confirm_password->setText(translate(QStringLiteral("DeviceConfig.ConfirmPassword")));
            ui->label_confirm_pwd_tip->setText(translate(QStringLiteral("DeviceConfig.PwdTip")));
            ui->label_user_type->setText(translate(QStringLiteral("DeviceConfig.UserType")));
            ui->chx_remote_preview->setText(translate(QStringLiteral("DeviceConfig.RemotePreview")));
            ui->chx_remote_playback->setText(translate(QStringLiteral("DeviceConfig.RemotePlayback")));
            ui->chx_remote_parameter->setText(translate(QStringLiteral("DeviceConfig.RemoteParameterSettings")));
            ui->chx_remote_voice->setText(translate(QStringLiteral("DeviceConfig.VoiceTalking")));
            ui->chx_remote_log->setText(translate(QStringLiteral("DeviceConfig.RemoteLogQuery")));
            ui->chx_remote_upgrade->setText(translate(QStringLiteral("DeviceConfig.RemoteUpgradeAndFormat")));
            ui->chx_remote_reboot->setText(translate(QStringLiteral("DeviceConfig.RemoteReboot")));
            ui->btn_save_user->setText(translate(QStringLiteral("Public.Save")));
            ui->btn_modify_user->setText(translate(QStringLiteral("Public.Modify")));
            ui->btn_cancel_user->setText(translate(QStringLiteral("Public.Cancel")));
            ui->btn_save_allow->setText(translate(QStringLiteral("Public.Save")));
            ui->btn_cancel_allow->setText(translate(QStringLiteral("Public.Cancel")));
            return w;
        }
    };

    // What sets one device's accounts apart.
    struct Rules {
        QString listFailedKey;  // told when the account list cannot be read
        int administrator = 0;  // the level that heads the table and is never deleted
        QList<int> addLevels;   // offered for a new account, the first one preselected
        QStringList levelNames; // the shown name of each level, by "Priority" from 0
    };

    ~AccountPage() override;

    // The shown name of a level; a level the device does not name shows as its number.
    QString levelName(int priority) const;

public slots:
    void slot_add_user();
    void slot_modify_user();
    void slot_delete_user();
    void slot_save_user();
    void slot_modify_user_info();
    void slot_cancel_user();
    void slot_modify_permission();
    void slot_save_permission();
    void slot_cancel_permission();

protected:
    AccountPage(QWidget *parent, const QString &deviceId, int deviceType);

    // Call once the form is set up: names the shared widgets, declares both forms and
    // connects the buttons.
    void setUpAccounts(const Widgets &widgets, const Rules &rules);

    // The levels an account of this level may be given when it is modified; one level
    // alone means it keeps its level.
    virtual QList<int> levelsFor(int priority) const = 0;
    // Whether an account of this level has a Delete button.
    virtual bool deletable(int priority) const = 0;

    void resizeEvent(QResizeEvent *event) override;
    void load() override;

private:
    // The commands of "frmUserManage" that change the list.
    enum UserCommand { SaveUser = 1, DeleteUser = 2 };

    void addRow(const QJsonObject &entry);
    QPushButton *rowButton(const QString &key, const QString &name, const QJsonObject &entry,
                           void (AccountPage::*slot)());
    void fillLevels(const QList<int> &levels, int selected);
    void clearPasswords();
    // The password tests of both forms; false after telling the operator what is wrong.
    bool passwordAccepted();
    // Sends a change of the account list; on success back to the list, read afresh.
    bool changeUsers(UserCommand type, const QJsonObject &data, const QString &failedKey,
                     const QString &successKey);
    void showView(View view);

    Widgets m_w;
    Rules m_rules;
    QJsonObject m_selected;        // the account the edit or rights view is about
    ControlBaseline m_shownRights; // the rights boxes as that account's rights were read
};
