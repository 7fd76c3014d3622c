#pragma once

#include "ConfigPage.h"
#include "ControlBaseline.h"

#include <QStringList>
#include <QVariantMap>
#include <memory>

class QCheckBox;

namespace Ui {
class AccountSetting;
}

// The recorder's user accounts: a table of users by level, with an edit view to add a
// user or give one a new password and level, and a rights view for one user's remote
// rights, reached from the edit view in modify mode. Levels 0 (administrator) and 1
// (default) keep their level and cannot be deleted here.
class AccountSetting : public ConfigPage
{
    Q_OBJECT
public:
    enum View { UserView = 0, EditView = 1, RightsView = 2 };

    AccountSetting(QWidget *parent, const QString &deviceId, int deviceType);
    ~AccountSetting() override;

    // The shown name of a level; a level outside 0 to 4 shows as its number.
    QString levelName(int priority);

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
    void initTable();
    void initText();
    void initConnect();
    void loadUserList();
    void addUserRow(const QJsonObject &entry);
    // The password rules of adding and modifying; false after telling which one failed.
    bool passwordAcceptable();
    void clearPasswords();
    void fillLevels(const QList<int> &levels, int selected, bool enabled);
    QList<QPair<QCheckBox *, int>> rightBoxes() const;

    std::unique_ptr<Ui::AccountSetting> ui;
    QStringList m_levelNames; // by "Priority", built on the first resize
    ControlBaseline m_shownRights; // the rights boxes as the user's rights were read
};
