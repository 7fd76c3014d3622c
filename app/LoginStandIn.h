#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;

// A plain local login (the built-in administrator) until the full Login dialog with
// remembered users and the cloud login takes its place. On success it sets the session
// state, accepts itself and shows the main window without blocking.
class LoginStandIn : public QDialog
{
    Q_OBJECT
public:
    explicit LoginStandIn(QWidget *parent = nullptr);

private slots:
    void slot_login();

private:
    QLineEdit *m_user;
    QLineEdit *m_password;
    QLabel *m_hint;
};
