#pragma once

#include <QDialog>
#include <QPoint>
#include <memory>

namespace Ui {
class Login;
}

// The frameless Login dialog: the local administrator "admin" or a cloud account, with
// remembered users and passwords and automatic login for the next start. A successful
// login sets the login mode and the session password, opens the main window and
// accepts the dialog; Cancel ends the program.
class Login : public QDialog
{
    Q_OBJECT
public:
    explicit Login(QWidget *parent = nullptr);
    ~Login() override;

public slots:
    void slot_type_changed(int index);
    void slot_user_changed(int index);
    void slot_stateChanged_automaticLanding(int state);
    void slot_close();
    void slot_login();
    void slot_help();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    // The dialog has no title bar: it is moved by dragging its background.
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    // Shows why a login cannot go on, on as many lines as the text needs.
    void showError(const QString &text);
    void applyLocalType();
    void applyCloudType();
    bool loginLocal(const QString &user, const QString &password);
    bool loginCloud(const QString &account, const QString &password);
    // Writes the login type and the choices of a successful login of that type;
    // returns whether the password is to be remembered.
    bool storeChoice(class QSettings &ini, const QString &type, const QString &user);

    std::unique_ptr<Ui::Login> ui;
    bool m_dragging = false;
    QPoint m_dragOffset;
};
