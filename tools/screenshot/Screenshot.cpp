#include "Screenshot.h"

#include "ConfigDevices.h"
#include "ConfigFiles.h"
#include "DeviceSim.h"
#include "Globals.h"
#include "MainDlg.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QSettings>

namespace shot {

const QString kCamera = QStringLiteral("IPC20240305A1B2");
const QString kRecorder = QStringLiteral("NVR20240305C3D4");
const QSize kMainSize(1280, 800);

namespace {

QString &outputDir()
{
    static QString dir;
    return dir;
}

std::map<QString, Mode> &registry()
{
    static std::map<QString, Mode> all;
    return all;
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

ShotModes::ShotModes(std::initializer_list<std::pair<QString, Mode>> modes)
{
    for (const auto &m : modes)
        registry().insert(m);
}

const std::map<QString, Mode> &modes()
{
    return registry();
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
    window->show();
    window->raise();
    // Past the first-show loads (500 ms) and the camera's cloud check (1 s).
    settle(1600);
    if (steps) {
        steps();
        settle(300);
    }
    const bool ok = write(window->grab(), mode);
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
    window->setGeometry(QRect(QPoint(0, 0), kMainSize));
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

void shutdown()
{
    Simulated &s = sims();
    s.devices.reset();
    s.recorder.reset();
    s.camera.reset();
}

} // namespace shot
