// The shell's windows: they need nothing but the program folder.
#include "Screenshot.h"

#include "About.h"
#include "Globals.h"
#include "HelpHint.h"
#include "LockScreen.h"
#include "Login.h"
#include "MainDlg.h"
#include "ModifyPassword.h"

#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

using namespace shot;

namespace {

// Static construction puts these modes into the shared registry by name, and nothing is built
// until a mode is run. Each mode owns its window, brings it to the wanted view and returns whether
// the picture was taken. The windows go through save, which hides them, while the menu mode shows
// its window itself and calls capture directly.
const ShotModes shellModes{QStringLiteral("shell"), {
    {QStringLiteral("login"),
     [] {
         Login login;
         // The dialog lives on the stack, so Qt must not delete it if it gets closed.
         login.setAttribute(Qt::WA_DeleteOnClose, false);
         return save(&login, QStringLiteral("login"), false);
     }},
    {QStringLiteral("main"), [] { return save(mainWindow(LoginModeLocal).get(), QStringLiteral("main"), false); }},
    {QStringLiteral("main-cloud"),
     [] { return save(mainWindow(LoginModeCloud).get(), QStringLiteral("main-cloud"), false); }},
    {QStringLiteral("settings"),
     [] {
         auto window = mainWindow(LoginModeLocal);
         // The click runs its handlers at once, before save shows the window and gives the page
         // time to load.
         window->findChild<QPushButton *>(QStringLiteral("btn_settings"))->click();
         return save(window.get(), QStringLiteral("settings"), false);
     }},
    {QStringLiteral("menu"),
     [] {
         // The open tool menu is a window of its own: the screen is rendered.
         auto window = mainWindow(LoginModeLocal);
         window->show();
         settle(300);
         auto *user = window->findChild<QToolButton *>(QStringLiteral("btn_user"));
         // popup returns without waiting for a choice, unlike exec, so the grab below can run with
         // the menu open.
         user->menu()->popup(user->mapToGlobal(QPoint(0, user->height())));
         settle(600);
         const QSize size = mainSize();
         // The grab starts at the screen's origin, where mainWindow places the window: 1248x700
         // pixels by default.
         const bool ok = capture(user->menu(), QStringLiteral("menu"),
                                 QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, size.width(), size.height()));
         user->menu()->hide();
         return ok;
     }},
}};

// The shell's dialogs, each over a main window of its own.
const ShotModes shellDialogModes{QStringLiteral("shell-dialogs"), {
    {QStringLiteral("lock"),
     [] { return saveMainDialog(QStringLiteral("lock"), [](QWidget *w) { return new LockScreen(w); }); }},
    {QStringLiteral("password"),
     [] { return saveMainDialog(QStringLiteral("password"), [](QWidget *w) { return new ModifyPassword(w); }); }},
    {QStringLiteral("about"),
     [] { return saveMainDialog(QStringLiteral("about"), [](QWidget *w) { return new About(w); }); }},
    {QStringLiteral("help"), [] { return save(new HelpHint, QStringLiteral("help")); }},
}};

} // namespace
