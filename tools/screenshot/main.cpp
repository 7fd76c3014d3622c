// Renders one window of the client to a PNG file, in a throw-away copy of the program
// folder's data files, so the look can be checked without a device or a login:
//   orvex-screenshot <mode> <output.png> [width height]
// Modes: login, main, main-cloud, menu, settings, lock, password, about, help.
#include "About.h"
#include "ClientDb.h"
#include "ConfigFiles.h"
#include "Globals.h"
#include "HelpHint.h"
#include "LanguageConfig.h"
#include "LockScreen.h"
#include "Login.h"
#include "MainDlg.h"
#include "ModifyPassword.h"
#include "ProgramDir.h"
#include "Startup.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <cstdio>

namespace {

bool copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + file.mid(from.size());
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (!QFile::copy(file, target))
            return false;
    }
    return true;
}

void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

int usage()
{
    std::fprintf(stderr, "usage: orvex-screenshot login|main|main-cloud|menu|settings|lock|password|about|help "
                         "<output.png> [width height]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 5)
        return usage();
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString output = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
    const QSize screenSize = argc == 5 ? QSize(atoi(argv[3]), atoi(argv[4])) : QSize(1280, 800);

    QApplication app(argc, argv);
    QTemporaryDir folder;
    for (const char *sub : {"config", "language", "qss", "Resources"}) {
        if (!copyTree(QStringLiteral(ORVEX_PROGRAM_DIR "/") + sub, folder.path() + '/' + sub)) {
            std::fprintf(stderr, "cannot copy %s of %s\n", sub, ORVEX_PROGRAM_DIR);
            return 1;
        }
    }
    setProgramDir(folder.path());
    QDir::setCurrent(folder.path());
    setLanguageIni();
    initSystemLanguage();
    loadLanguageTable(configuredLanguageCode(), "language file analysis error");
    setApplicationFont();
    setStyleSheet(app);
    ClientDb::open();
    loadPathIni();
    ensureDefaultAdmin();
    g_exeName = QStringLiteral("OrvexClient");

    QWidget *shot = nullptr;   // rendered on its own (keeps translucency)
    bool wholeScreen = false;  // rendered with what pops up over it
    if (mode == QLatin1String("login")) {
        auto *login = new Login;
        login->show();
        login->move((screenSize.width() - login->width()) / 2, (screenSize.height() - login->height()) / 2);
        shot = login;
    } else if (QStringList{"main", "main-cloud", "menu", "settings", "lock", "password", "about"}.contains(mode)) {
        g_loginMode = mode == QLatin1String("main-cloud") ? LoginModeCloud : LoginModeLocal;
        if (g_loginMode == LoginModeCloud) {
            QSettings login(loginIniPath(), QSettings::IniFormat);
            login.setValue(QStringLiteral("Cloud/username"), QStringLiteral("viewer@example.com"));
        }
        auto *mainWindow = new MainDlg;
        // Without a window manager nobody maximises: give it the whole screen.
        mainWindow->setGeometry(QRect(QPoint(0, 0), screenSize));
        shot = mainWindow;
        if (mode == QLatin1String("settings")) {
            mainWindow->findChild<QPushButton *>(QStringLiteral("btn_settings"))->click();
        } else if (mode == QLatin1String("menu")) {
            auto *user = mainWindow->findChild<QToolButton *>(QStringLiteral("btn_user"));
            QTimer::singleShot(300, [user] { user->menu()->popup(user->mapToGlobal(QPoint(0, user->height()))); });
            wholeScreen = true;
        } else if (mode != QLatin1String("main") && mode != QLatin1String("main-cloud")) {
            QDialog *dialog = nullptr;
            if (mode == QLatin1String("lock"))
                dialog = new LockScreen(mainWindow);
            else if (mode == QLatin1String("password"))
                dialog = new ModifyPassword(mainWindow);
            else
                dialog = new About(mainWindow);
            dialog->show();
            shot = dialog;
        }
    } else if (mode == QLatin1String("help")) {
        auto *help = new HelpHint;
        help->show();
        shot = help;
    } else {
        return usage();
    }

    settle(800);
    QPixmap pixmap = wholeScreen ? QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, screenSize.width(),
                                                                                screenSize.height())
                                 : shot->grab();
    if (!pixmap.save(output, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(output));
        return 1;
    }
    std::printf("%s\n", qPrintable(output));
    std::fflush(stdout);
    // The main window's teardown ends the process; skip it, nothing here needs it.
    std::_Exit(0);
}
