#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class LockScreen;
}

// Locks the client until the password of the logged-in user is typed. A wrong password
// shakes the field; nothing else happens, and nothing is shown or logged. No other way
// out exists: a close from the window manager (Alt+F4, a title bar's close), Escape and
// reject() all leave the dialog open.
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

    // Refused while locked: the dialog stays open.
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    std::unique_ptr<Ui::LockScreen> ui;
    bool m_unlocked = false;
};
