// Renders windows of the client to PNG files, one mode per window:
//   orvex-screenshot OUT_DIR [MODE ...]     (no mode: all of them)
// The shell's windows (login, main, main-cloud, menu, settings, lock, password, about,
// help) need nothing but the program folder; the configuration dialogs run against
// simulated devices the tool starts for the purpose. Everything runs in a throw-away copy
// of the program folder's data files. Run it under a display (tools/screenshot.sh
// starts Xvfb); the simulator comes from $ORVEX_TOOLS_DIR.
#include "About.h"
#include "ClientDb.h"
#include "ConfigDevices.h"
#include "ConfigFiles.h"
#include "DeviceConfig.h"
#include "DeviceSim.h"
#include "Globals.h"
#include "HelpHint.h"
#include "LanguageConfig.h"
#include "LockScreen.h"
#include "Login.h"
#include "MainDlg.h"
#include "ModifyPassword.h"
#include "NvrConfig.h"
#include "ProgramDir.h"
#include "Startup.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>
#include <map>
#include <memory>

namespace {

const QString kCamera = QStringLiteral("IPC20240305A1B2");
const QString kRecorder = QStringLiteral("NVR20240305C3D4");
// The main window is shown at the size the client is judged at.
const QSize kMainSize(1280, 800);

void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool write(const QPixmap &pixmap, const QString &dir, const QString &mode)
{
    const QString path = QDir(dir).filePath(mode + QStringLiteral(".png"));
    const bool ok = pixmap.save(path);
    fprintf(stderr, "%s %s (%dx%d)\n", ok ? "wrote" : "FAILED", qPrintable(path), pixmap.width(), pixmap.height());
    return ok;
}

// Closed afterwards, unless the caller owns the window: the main window leaves by
// ending the process when it is closed.
bool save(QWidget *window, const QString &dir, const QString &mode, bool closeAfter = true)
{
    window->show();
    window->raise();
    // Past the first-show loads (500 ms) and the camera's cloud check (1 s).
    settle(1600);
    const bool ok = write(window->grab(), dir, mode);
    if (closeAfter)
        window->close();
    else
        window->hide();
    settle(50);
    return ok;
}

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

// A main window of the login mode, at the judged size (nobody maximises without a
// window manager). Its teardown runs when it is deleted.
std::unique_ptr<MainDlg> mainWindow(int loginMode)
{
    g_loginMode = loginMode;
    QSettings login(loginIniPath(), QSettings::IniFormat);
    login.setValue(QStringLiteral("Cloud/username"), QStringLiteral("viewer@example.com"));
    login.sync();
    auto window = std::make_unique<MainDlg>();
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setGeometry(QRect(QPoint(0, 0), kMainSize));
    return window;
}

// A dialog of the main window, rendered on its own.
bool saveMainDialog(const QString &dir, const QString &mode, const std::function<QDialog *(QWidget *)> &make)
{
    auto window = mainWindow(LoginModeLocal);
    QDialog *dialog = make(window.get());
    return save(dialog, dir, mode);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        fprintf(stderr, "usage: orvex-screenshot OUT_DIR [login|main|main-cloud|menu|settings|lock|password|about|help|"
                        "deviceconfig|deviceconfig-video|nvrconfig|nvrconfig-peripheral ...]\n");
        return 2;
    }
    const QString outDir = QDir(args.takeFirst()).absolutePath();
    QDir().mkpath(outDir);

    const QString programDir =
        QString::fromUtf8(qgetenv("ORVEX_PROGRAM_DIR").isEmpty() ? ORVEX_PROGRAM_DIR : qgetenv("ORVEX_PROGRAM_DIR"));
    QTemporaryDir folder;
    for (const char *sub : {"config", "language", "qss", "Resources"}) {
        if (!copyTree(programDir + QLatin1Char('/') + QLatin1String(sub), folder.path() + QLatin1Char('/') + QLatin1String(sub))) {
            fprintf(stderr, "cannot copy %s of %s\n", sub, qPrintable(programDir));
            return 1;
        }
    }
    setProgramDir(folder.path());
    QDir::setCurrent(folder.path());
    setLanguageIni();
    initSystemLanguage();
    loadLanguageTable(QStringLiteral("en-ww"), "-- language file analysis error --");
    setApplicationFont();
    setStyleSheet(app);
    ClientDb::open();
    loadPathIni();
    ensureDefaultAdmin();
    g_exeName = QStringLiteral("OrvexClient");
    g_sessionPassword = QStringLiteral("908172");

    // The simulated devices of the configuration dialogs, started when first needed.
    std::unique_ptr<DeviceSim> camSim, nvrSim;
    std::unique_ptr<ConfigDevices> devices;
    auto simulated = [&]() -> bool {
        if (devices)
            return true;
        camSim = std::make_unique<DeviceSim>();
        DeviceSim::Options nvrOptions;
        nvrOptions.profile = QStringLiteral("nvr");
        nvrSim = std::make_unique<DeviceSim>(nvrOptions);
        if (!camSim->start() || !nvrSim->start()) {
            fprintf(stderr, "the device simulator did not start (ORVEX_TOOLS_DIR?)\n");
            return false;
        }
        devices = std::make_unique<ConfigDevices>();
        if (!devices->addSimulated(kCamera, *camSim) || !devices->addSimulated(kRecorder, *nvrSim)) {
            fprintf(stderr, "could not log in to the simulated devices\n");
            return false;
        }
        return true;
    };

    const std::map<QString, std::function<bool()>> modes{
        {QStringLiteral("login"),
         [&] {
             Login login;
             login.setAttribute(Qt::WA_DeleteOnClose, false);
             return save(&login, outDir, QStringLiteral("login"), false);
         }},
        {QStringLiteral("main"),
         [&] { return save(mainWindow(LoginModeLocal).get(), outDir, QStringLiteral("main"), false); }},
        {QStringLiteral("main-cloud"),
         [&] { return save(mainWindow(LoginModeCloud).get(), outDir, QStringLiteral("main-cloud"), false); }},
        {QStringLiteral("settings"),
         [&] {
             auto window = mainWindow(LoginModeLocal);
             window->findChild<QPushButton *>(QStringLiteral("btn_settings"))->click();
             return save(window.get(), outDir, QStringLiteral("settings"), false);
         }},
        {QStringLiteral("menu"),
         [&] {
             // The open tool menu is a window of its own: the screen is rendered.
             auto window = mainWindow(LoginModeLocal);
             window->show();
             settle(300);
             auto *user = window->findChild<QToolButton *>(QStringLiteral("btn_user"));
             user->menu()->popup(user->mapToGlobal(QPoint(0, user->height())));
             settle(600);
             const bool ok = write(QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, kMainSize.width(),
                                                                                kMainSize.height()),
                                   outDir, QStringLiteral("menu"));
             user->menu()->hide();
             return ok;
         }},
        {QStringLiteral("lock"),
         [&] { return saveMainDialog(outDir, QStringLiteral("lock"), [](QWidget *w) { return new LockScreen(w); }); }},
        {QStringLiteral("password"),
         [&] {
             return saveMainDialog(outDir, QStringLiteral("password"), [](QWidget *w) { return new ModifyPassword(w); });
         }},
        {QStringLiteral("about"),
         [&] { return saveMainDialog(outDir, QStringLiteral("about"), [](QWidget *w) { return new About(w); }); }},
        {QStringLiteral("help"),
         [&] {
             return save(new HelpHint, outDir, QStringLiteral("help"));
         }},
        {QStringLiteral("deviceconfig"),
         [&] {
             if (!simulated())
                 return false;
             auto *dialog = new DeviceConfig(nullptr, kCamera, 3);
             return save(dialog, outDir, QStringLiteral("deviceconfig"));
         }},
        {QStringLiteral("deviceconfig-video"),
         [&] {
             if (!simulated())
                 return false;
             auto *dialog = new DeviceConfig(nullptr, kCamera, 3);
             auto *tree = dialog->findChild<QTreeWidget *>(QStringLiteral("treeWidget_title"));
             tree->expandAll();
             QTreeWidgetItem *item = tree->topLevelItem(1)->child(4);
             tree->setCurrentItem(item);
             dialog->onTreeItemClicked(item);
             return save(dialog, outDir, QStringLiteral("deviceconfig-video"));
         }},
        {QStringLiteral("nvrconfig"),
         [&] {
             if (!simulated())
                 return false;
             auto *dialog = new NvrConfig(nullptr, kRecorder, 2);
             return save(dialog, outDir, QStringLiteral("nvrconfig"));
         }},
        {QStringLiteral("nvrconfig-peripheral"),
         [&] {
             if (!simulated())
                 return false;
             auto *dialog = new NvrConfig(nullptr, kRecorder, 2);
             dialog->slot_tab_enter(QStringLiteral("PERIPHERAL"));
             dialog->slot_peripheral_tab_enter(QStringLiteral("GROUP"));
             return save(dialog, outDir, QStringLiteral("nvrconfig-peripheral"));
         }},
    };

    if (args.isEmpty())
        for (const auto &m : modes)
            args << m.first;
    int failures = 0;
    for (const QString &mode : qAsConst(args)) {
        const auto it = modes.find(mode);
        if (it == modes.end()) {
            fprintf(stderr, "unknown mode %s\n", qPrintable(mode));
            ++failures;
        } else if (!it->second()) {
            ++failures;
        }
    }
    ClientDb::close();
    return failures == 0 ? 0 : 1;
}
