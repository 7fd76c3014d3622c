#pragma once

#include "ConfigPage.h"

#include <QJsonObject>
#include <QStringList>
#include <memory>

class QCheckBox;
class QPushButton;
namespace Ui {
class CustomSetting;
}

// The camera's own user accounts ("frmUserManage") and the remote rights of one
// non-administrator account ("frmUserRights_V2"). Three views: the list with a row per
// account (the administrator on top, with Modify only), the add/modify form, and the
// rights. Names never change; new accounts are guests or operators. No request of the
// page carries "Dev", and none of their bodies is logged: they carry passwords.
class CustomSetting : public ConfigPage
{
    Q_OBJECT
public:
    static const QString kUsersForm;  // "frmUserManage"
    static const QString kRightsForm; // "frmUserRights_V2"
    enum View { ListView = 0, UserView = 1, RightsView = 2 };

    CustomSetting(QWidget *parent, const QString &deviceId, int deviceType);
    ~CustomSetting() override;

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
    void resizeEvent(QResizeEvent *event) override;
    void load() override;

private:
    struct Right {
        int position; // in "RemoteRight"
        QCheckBox *box;
        bool shown;   // checked by the last read: a box left as it was keeps the value read
    };

    void initWidgets();
    void initTexts();
    void initConnections();
    QString typeName(int priority) const;
    void addRow(const QJsonObject &entry, int priority);
    QPushButton *rowButton(const QString &key, const QJsonObject &entry, void (CustomSetting::*slot)());
    // The password tests of both forms; false after telling the operator what is wrong.
    bool passwordAccepted();
    // Sends a change of the user list; on success back to the list, read afresh.
    bool changeUsers(int type, const QJsonObject &data, const QString &failedKey, const QString &successKey);
    QJsonObject senderEntry() const;

    std::unique_ptr<Ui::CustomSetting> ui;
    QStringList typeNames; // by "Priority": guest, operator, administrator
    QList<Right> m_rights;
};
