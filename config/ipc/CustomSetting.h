#pragma once

#include "AccountPage.h"

#include <memory>

namespace Ui {
class CustomSetting;
}

// The camera's own user accounts. Its levels by "Priority": guest, operator and
// administrator; new accounts are guests or operators, and each row but the
// administrator's leads to that account's remote rights.
class CustomSetting : public AccountPage
{
    Q_OBJECT
public:
    CustomSetting(QWidget *parent, const QString &deviceId, int deviceType);
    ~CustomSetting() override;

protected:
    QList<int> levelsFor(int priority) const override;
    bool deletable(int priority) const override;

private:
    std::unique_ptr<Ui::CustomSetting> ui;
};
