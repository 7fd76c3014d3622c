// The main window's own frame (dragging, minimise, maximise) and its tool menu.
#include "MainDlg.h"
#include "ui_MainDlg.h"

#include "About.h"
#include "ConfigFiles.h"
#include "Globals.h"
#include "LockScreen.h"
#include "Login.h"
#include "MainServices.h"
#include "ModifyPassword.h"
#include "StartWithSystem.h"
#include "Translate.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QSettings>

namespace {
QAction *addMenuAction(QMenu *menu, const char *objectName, const char *key, const char *icon)
{
    auto *action = new QAction(QIcon(QStringLiteral("./Resources/%1.png").arg(QLatin1String(icon))),
                               translate(QLatin1String(key)), menu);
    action->setObjectName(QLatin1String(objectName));
    menu->addAction(action);
    return action;
}
} // namespace

void MainDlg::buildToolMenu()
{
    m_toolMenu = new QMenu(this);
    m_toolMenu->setObjectName(QStringLiteral("menu_tool"));

    m_actionAuto = addMenuAction(m_toolMenu, "action_auto", "MainDlg.BootAutomatic", "menu_autostart");
    m_actionAuto->setCheckable(true);
    {
        QSettings login(loginIniPath(), QSettings::IniFormat);
        m_actionAuto->setChecked(login.value(QStringLiteral("Login/isStart"), false).toBool());
    }
    m_actionLock = addMenuAction(m_toolMenu, "action_lock", "MainDlg.LockScreen", "menu_lock");
    m_actionChangeUser = addMenuAction(m_toolMenu, "action_change_user", "MainDlg.ChangeUser", "menu_change_user");
    if (g_loginMode == LoginModeLocal)
        m_actionModifyPwd = addMenuAction(m_toolMenu, "action_modify_pwd", "MainDlg.ModifyPassword", "menu_password");
    m_toolMenu->addSeparator();
    m_actionAbout = addMenuAction(m_toolMenu, "action_about", "MainDlg.About", "menu_about");

    connect(m_actionAuto, &QAction::triggered, this, &MainDlg::slot_action_auto);
    connect(m_actionLock, &QAction::triggered, this, &MainDlg::slot_action_lock);
    connect(m_actionChangeUser, &QAction::triggered, this, &MainDlg::slot_action_change_user);
    if (m_actionModifyPwd)
        connect(m_actionModifyPwd, &QAction::triggered, this, &MainDlg::slot_action_modify_pwd);
    connect(m_actionAbout, &QAction::triggered, this, &MainDlg::slot_action_about);
    connect(m_toolMenu, &QMenu::aboutToHide, this, &MainDlg::slot_menu_hide);

    ui->btn_user->setMenu(m_toolMenu);
    ui->btn_user->setPopupMode(QToolButton::InstantPopup);
    ui->btn_user->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    ui->btn_user->setIcon(QIcon(QStringLiteral("./Resources/user.png")));
    // Who is logged in: the administrator, or the cloud account.
    if (g_loginMode == LoginModeLocal) {
        ui->btn_user->setText(QStringLiteral("admin"));
    } else {
        QSettings login(loginIniPath(), QSettings::IniFormat);
        ui->btn_user->setText(login.value(QStringLiteral("Cloud/username")).toString());
    }
}

bool MainDlg::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->widget_top) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            if (!m_maximized) {
                m_dragOffset = static_cast<QMouseEvent *>(event)->globalPos() - frameGeometry().topLeft();
                m_dragging = true;
            }
            break;
        case QEvent::MouseMove:
            if (m_dragging) {
                m_lastPointerPos = static_cast<QMouseEvent *>(event)->globalPos();
                move(m_lastPointerPos - m_dragOffset);
            }
            break;
        case QEvent::MouseButtonRelease:
            m_dragging = false;
            break;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void MainDlg::slot_min()
{
    showMinimized();
}

void MainDlg::slot_max()
{
    if (m_maximized) {
        showNormal();
        m_maximized = false;
    } else {
        showMaximized();
        m_maximized = true;
    }
    ui->btn_max->setChecked(m_maximized);
}

void MainDlg::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::WindowStateChange && !(windowState() & Qt::WindowMinimized))
        setAttribute(Qt::WA_Mapped);
    QDialog::changeEvent(event);
}

void MainDlg::keyPressEvent(QKeyEvent *event)
{
    // Escape must not close the main window, and Return presses no button.
    event->accept();
}

void MainDlg::slot_action_auto()
{
    const bool on = m_actionAuto->isChecked();
    setStartWithSystem(on);
    QSettings login(loginIniPath(), QSettings::IniFormat);
    login.setValue(QStringLiteral("Login/isStart"), on);
    if (on)
        login.setValue(g_loginMode == LoginModeLocal ? QStringLiteral("Local/isAutoLogin")
                                                     : QStringLiteral("Cloud/isAutoLogin"),
                       true);
}

void MainDlg::slot_action_lock()
{
    auto *lock = new LockScreen(this);
    lock->exec();
}

void MainDlg::slot_action_modify_pwd()
{
    auto *dialog = new ModifyPassword(this);
    dialog->exec();
}

void MainDlg::slot_action_about()
{
    auto *about = new About(this);
    about->exec();
}

void MainDlg::slot_action_change_user()
{
    MainServices::instance().dropPreviewSettings();
    destroyPages();
    uninitServices();
    // The Login dialog is up before this window goes, so the program never finds itself
    // without a window (which would end its event loop).
    auto *login = new Login;
    login->show();
    accept();
}

void MainDlg::slot_menu_hide()
{
    ui->btn_user->clearFocus();
}
