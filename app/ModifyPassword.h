#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class ModifyPassword;
}

// Changes the password of the local administrator "admin": checks the old password
// against the running login, stores the new one in login.ini and makes it the password
// of the running login. A remembered login password follows the change.
class ModifyPassword : public QDialog
{
    Q_OBJECT
public:
    explicit ModifyPassword(QWidget *parent = nullptr);
    ~ModifyPassword() override;

public slots:
    void slot_confirm();
    void slot_cancel();

private:
    std::unique_ptr<Ui::ModifyPassword> ui;
};
