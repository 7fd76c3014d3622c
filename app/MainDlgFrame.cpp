/*
 * Builds the tool menu once, in the constructor, and turns mouse events on the title bar into
 * moves of the window. The event filter and toggleMaximized share m_maximized, so a window
 * maximised by its button cannot be dragged. Menu entries open modal dialogs or write login.ini
 * from here, except change of user, which leaves as a signal. g_loginMode must be set before
 * construction, because it decides the menu entries and the user button's text.
 */
#include "MainDlgFrame.h"

#include "About.h"
#include "ConfigFiles.h"
#include "Globals.h"
#include "LockScreen.h"
#include "ModifyPassword.h"
#include "StartWithSystem.h"
#include "Translate.h"

#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSettings>
#include <QToolButton>

namespace {
// The menu is the action's parent and so deletes it. The icon name becomes a path relative to the
// working directory: "menu_lock" gives ./Resources/menu_lock.png.
QAction *addMenuAction(QMenu *menu, const char *objectName, const char *key, const char *icon)
{
    auto *action = new QAction(QIcon(QStringLiteral("./Resources/%1.png").arg(QLatin1String(icon))),
                               translate(QLatin1String(key)), menu);
    action->setObjectName(QLatin1String(objectName));
    menu->addAction(action);
    return action;
}
} // namespace

MainDlgFrame::MainDlgFrame(QDialog *window, QWidget *titleBar, QPushButton *maxButton, QToolButton *userButton)
    : QObject(window), m_window(window), m_titleBar(titleBar), m_maxButton(maxButton), m_userButton(userButton)
{
    buildToolMenu();
    // Mouse events go to the title bar widget itself, so this object sees them only through the
    // filter.
    m_titleBar->installEventFilter(this);
}

void MainDlgFrame::buildToolMenu()
{
    m_toolMenu = new QMenu(m_window);
    m_toolMenu->setObjectName(QStringLiteral("menu_tool"));

    m_actionAuto = addMenuAction(m_toolMenu, "action_auto", "MainDlg.BootAutomatic", "menu_autostart");
    m_actionAuto->setCheckable(true);
    {
        QSettings login(loginIniPath(), QSettings::IniFormat);
        // setChecked does not emit triggered, so showing the stored state does not run
        // onStartWithSystem. A missing entry shows as unchecked.
        m_actionAuto->setChecked(login.value(QStringLiteral("Login/isStart"), false).toBool());
    }
    QAction *actionLock = addMenuAction(m_toolMenu, "action_lock", "MainDlg.LockScreen", "menu_lock");
    QAction *actionChangeUser =
        addMenuAction(m_toolMenu, "action_change_user", "MainDlg.ChangeUser", "menu_change_user");
    // Stays null in a cloud login, where the entry is not offered; the connection below tests for
    // that.
    QAction *actionModifyPwd = nullptr;
    if (g_loginMode == LoginModeLocal)
        actionModifyPwd = addMenuAction(m_toolMenu, "action_modify_pwd", "MainDlg.ModifyPassword", "menu_password");
    m_toolMenu->addSeparator();
    QAction *actionAbout = addMenuAction(m_toolMenu, "action_about", "MainDlg.About", "menu_about");

    connect(m_actionAuto, &QAction::triggered, this, &MainDlgFrame::onStartWithSystem);
    connect(actionLock, &QAction::triggered, this, [this] {
        auto *lock = new LockScreen(m_window);
        lock->exec();
    });
    connect(actionChangeUser, &QAction::triggered, this, &MainDlgFrame::changeUserRequested);
    if (actionModifyPwd)
        connect(actionModifyPwd, &QAction::triggered, this, [this] {
            auto *dialog = new ModifyPassword(m_window);
            dialog->exec();
        });
    connect(actionAbout, &QAction::triggered, this, [this] {
        auto *about = new About(m_window);
        about->exec();
    });
    // The button drops the keyboard focus whenever the menu hides, whether or not an entry was
    // chosen.
    connect(m_toolMenu, &QMenu::aboutToHide, this, [this] { m_userButton->clearFocus(); });

    m_userButton->setMenu(m_toolMenu);
    m_userButton->setPopupMode(QToolButton::InstantPopup);
    m_userButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_userButton->setIcon(QIcon(QStringLiteral("./Resources/user.png")));
    // Who is logged in: the administrator, or the cloud account.
    if (g_loginMode == LoginModeLocal) {
        m_userButton->setText(QStringLiteral("admin"));
    } else {
        QSettings login(loginIniPath(), QSettings::IniFormat);
        m_userButton->setText(login.value(QStringLiteral("Cloud/username")).toString());
    }
}

// Events are only observed: the base class's result is returned, so the title bar still handles
// them itself.
bool MainDlgFrame::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_titleBar) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            if (!m_maximized) {
                // The offset from the window's corner to the pointer stays constant during a drag.
                // With the frame at (100, 50), a press at (130, 60) stores (30, 10); moving the
                // pointer to (200, 100) then puts the window at (170, 90).
                m_dragOffset = static_cast<QMouseEvent *>(event)->globalPos() - m_window->frameGeometry().topLeft();
                m_dragging = true;
            }
            break;
        case QEvent::MouseMove:
            if (m_dragging)
                m_window->move(static_cast<QMouseEvent *>(event)->globalPos() - m_dragOffset);
            break;
        case QEvent::MouseButtonRelease:
            m_dragging = false;
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void MainDlgFrame::toggleMaximized()
{
    if (m_maximized) {
        m_window->showNormal();
        m_maximized = false;
    } else {
        m_window->showMaximized();
        m_maximized = true;
    }
    // Set from the flag, so the button agrees with the window whatever the click did to its
    // checked state.
    m_maxButton->setChecked(m_maximized);
}

void MainDlgFrame::onStartWithSystem()
{
    // A checkable action has already flipped when triggered arrives, so this is the new state.
    const bool on = m_actionAuto->isChecked();
    setStartWithSystem(on);
    QSettings login(loginIniPath(), QSettings::IniFormat);
    login.setValue(QStringLiteral("Login/isStart"), on);
    // Switching on also enables automatic login for the current login mode, which start-up reads.
    // Switching off leaves that setting as it was.
    if (on)
        login.setValue(g_loginMode == LoginModeLocal ? QStringLiteral("Local/isAutoLogin")
                                                     : QStringLiteral("Cloud/isAutoLogin"),
                       true);
}
