#include "Screenshot.h"

#include "ClientDb.h"
#include "ConfigDevices.h"
#include "ConfigFiles.h"
#include "DeviceSim.h"
#include "Globals.h"
#include "Hint.h"
#include "LanguageConfig.h"
#include "MainDlg.h"
#include "ProgramDir.h"
#include "Startup.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QSettings>

namespace shot {

const QString kCamera = QStringLiteral("IPC20240305A1B2");
const QString kRecorder = QStringLiteral("NVR20240305C3D4");
const QSize kDefaultMainSize(1248, 700);

namespace {

QString &outputDir()
{
    static QString dir;
    return dir;
}

std::map<QString, ShotMode> &registry()
{
    static std::map<QString, ShotMode> all;
    return all;
}

QSize &screenSize()
{
    static QSize size;
    return size;
}

Capture &currentCapture()
{
    static Capture c = [](QWidget *window, const QString &mode, const QPixmap &picture) {
        return write(picture.isNull() ? window->grab() : picture, mode);
    };
    return c;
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

struct Simulated {
    std::unique_ptr<DeviceSim> camera;
    std::unique_ptr<DeviceSim> recorder;
    std::unique_ptr<ConfigDevices> devices;
};

Simulated &sims()
{
    static Simulated s;
    return s;
}

} // namespace

ShotModes::ShotModes(const QString &area, std::initializer_list<std::pair<QString, Mode>> modes)
{
    for (const auto &m : modes)
        registry().insert({m.first, ShotMode{area, m.second}});
}

const std::map<QString, ShotMode> &modes()
{
    return registry();
}

bool prepareProgram(const QString &programDir, const QString &copyDir)
{
    for (const char *sub : {"config", "language", "qss", "Resources"}) {
        if (!copyTree(programDir + QLatin1Char('/') + QLatin1String(sub), copyDir + QLatin1Char('/') + QLatin1String(sub))) {
            fprintf(stderr, "cannot copy %s of %s\n", sub, qPrintable(programDir));
            return false;
        }
    }
    setProgramDir(copyDir);
    QDir::setCurrent(copyDir);
    setLanguageIni();
    initSystemLanguage();
    loadLanguageTable(QStringLiteral("en-ww"), "-- language file analysis error --");
    setApplicationFont();
    setStyleSheet(*qApp);
    ClientDb::open();
    loadPathIni();
    ensureDefaultAdmin();
    g_exeName = QStringLiteral("OrvexClient");
    // Logged in as the built-in administrator, with the password the client would use.
    const std::optional<QString> admin = localAdminPassword();
    if (!admin) {
        fprintf(stderr, "no administrator password in %s\n", qPrintable(defaultsIniPath()));
        return false;
    }
    g_sessionPassword = *admin;
    // A message the client raises on its own while a window is rendered (an empty first
    // search, say) would wait for a click nobody gives: it is told on the terminal and
    // answered with a cancel.
    Hint::setExecHook([](Hint &hint) {
        fprintf(stderr, "message while rendering: %s\n", qPrintable(hint.text()));
        return int(QDialog::Rejected);
    });
    return true;
}

void finishProgram()
{
    Hint::setExecHook({});
    shutdown();
    ClientDb::close();
}

QSize mainSize()
{
    return screenSize().isValid() ? screenSize() : kDefaultMainSize;
}

void setScreenSize(const QSize &size)
{
    screenSize() = size;
}

void setCapture(const Capture &capture)
{
    currentCapture() = capture;
}

bool capture(QWidget *window, const QString &mode, const QPixmap &picture)
{
    return currentCapture()(window, mode, picture);
}

void setOutputDir(const QString &dir)
{
    outputDir() = dir;
}

void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool write(const QPixmap &pixmap, const QString &mode)
{
    const QString path = QDir(outputDir()).filePath(mode + QStringLiteral(".png"));
    const bool ok = pixmap.save(path);
    fprintf(stderr, "%s %s (%dx%d)\n", ok ? "wrote" : "FAILED", qPrintable(path), pixmap.width(), pixmap.height());
    return ok;
}

// The main window leaves by ending the process when it is closed, so a caller that owns
// a window only hides it.
bool save(QWidget *window, const QString &mode, bool closeAfter, const std::function<void()> &steps)
{
    if (screenSize().isValid())
        window->resize(screenSize().boundedTo(window->maximumSize()));
    const QSize size = window->size();
    window->show();
    window->raise();
    // Past the first-show loads (500 ms) and the camera's cloud check (1 s).
    settle(1600);
    // A platform may have fitted the window into a screen smaller than the one judged
    // at, or brought back a size of its own.
    if (window->size() != size) {
        window->resize(size);
        settle(100);
    }
    if (steps) {
        steps();
        settle(300);
    }
    const bool ok = capture(window, mode);
    if (closeAfter)
        window->close();
    else
        window->hide();
    settle(50);
    return ok;
}

std::unique_ptr<MainDlg> mainWindow(int loginMode)
{
    g_loginMode = loginMode;
    QSettings login(loginIniPath(), QSettings::IniFormat);
    login.setValue(QStringLiteral("Cloud/username"), QStringLiteral("viewer@example.com"));
    login.sync();
    auto window = std::make_unique<MainDlg>();
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    // The window starts maximised; it is judged at a size of its own, as on a screen of
    // that size (the platform's screen may be smaller).
    window->setWindowState(Qt::WindowNoState);
    // The platform brings back the form's size as it leaves the maximised state.
    QApplication::processEvents();
    window->setGeometry(QRect(QPoint(0, 0), mainSize()));
    return window;
}

bool saveMainDialog(const QString &mode, const std::function<QDialog *(QWidget *)> &make)
{
    auto window = mainWindow(LoginModeLocal);
    QDialog *dialog = make(window.get());
    return save(dialog, mode);
}

bool simulated()
{
    Simulated &s = sims();
    if (s.devices)
        return true;
    // The camera also serves live video, for the pages that show its picture.
    DeviceSim::Options cameraOptions;
    cameraOptions.rtspPort = 0;
    s.camera = std::make_unique<DeviceSim>(cameraOptions);
    DeviceSim::Options nvrOptions;
    nvrOptions.profile = QStringLiteral("nvr");
    s.recorder = std::make_unique<DeviceSim>(nvrOptions);
    if (!s.camera->start() || !s.recorder->start()) {
        fprintf(stderr, "the device simulator did not start (ORVEX_TOOLS_DIR?)\n");
        return false;
    }
    // Channel names as an installer would give them.
    const QStringList names{"Gate", "Lobby", "Car park", "Store room"};
    for (int ch = 1; ch <= names.size(); ++ch)
        s.recorder->setStore(QStringLiteral("frmDeviceChannelName"),
                             QJsonObject{{"DeviceChannel", QJsonObject{{"DeviceChanName", names.at(ch - 1)},
                                                                       {"Enable", 1}, {"NameStyle", 0}}}},
                             ch);
    s.devices = std::make_unique<ConfigDevices>();
    if (!s.devices->addSimulated(kCamera, *s.camera) || !s.devices->addSimulated(kRecorder, *s.recorder)) {
        fprintf(stderr, "could not log in to the simulated devices\n");
        return false;
    }
    return true;
}

DeviceSim &cameraSim()
{
    return *sims().camera;
}

DeviceSim &recorderSim()
{
    return *sims().recorder;
}

FileAside::FileAside(const QString &path) : m_path(path), m_aside(path + QStringLiteral(".aside"))
{
    QFile::remove(m_aside);
    m_moved = QFile::rename(m_path, m_aside);
}

FileAside::~FileAside()
{
    if (!m_moved)
        return;
    QFile::remove(m_path);
    QFile::rename(m_aside, m_path);
}

void shutdown()
{
    Simulated &s = sims();
    s.devices.reset();
    s.recorder.reset();
    s.camera.reset();
}

} // namespace shot
