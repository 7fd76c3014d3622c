#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class LockScreen;
}

// Locks the client until the password of the logged-in user is typed. A wrong password
// shakes the field; nothing else happens, and nothing is shown or logged.
class LockScreen : public QDialog
{
    Q_OBJECT
public:
    explicit LockScreen(QWidget *parent = nullptr);
    ~LockScreen() override;

    // Shakes target sideways around its place for half a second.
    static void shakeWidget(QWidget *target, int offset);

public slots:
    void slot_confirm();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    std::unique_ptr<Ui::LockScreen> ui;
};
