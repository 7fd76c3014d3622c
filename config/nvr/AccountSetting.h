#pragma once

#include "AccountPage.h"

#include <memory>

namespace Ui {
class AccountSetting;
}

// The recorder's user accounts. Its levels by "Priority": administrator, default,
// operator, guest and none. Levels 0 and 1 keep their level and cannot be deleted
// here; one account's rights are reached from the edit view in modify mode.
class AccountSetting : public AccountPage
{
    Q_OBJECT
public:
    AccountSetting(QWidget *parent, const QString &deviceId, int deviceType);
    ~AccountSetting() override;

protected:
    QList<int> levelsFor(int priority) const override;
    bool deletable(int priority) const override;

private:
    std::unique_ptr<Ui::AccountSetting> ui;
};
