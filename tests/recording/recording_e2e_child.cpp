// Runs the recording engine as the client does, against a simulated recorder: the
// strategy "E2E" records channels 1 and 2 into the given root. Prints "RECORDING <ms>"
// once both channels record, then records for the given seconds (0: until killed),
// shuts the engine down and prints "DONE". Prints "FAILING <root>" whenever the engine
// newly shows a drive as failing.
//   recording_e2e_child <program dir> <root> <address> <http port> <seconds> <file seconds>
//                       [quit-on-input | quit-unnoted-on-input]
// With quit-on-input, it records until a line comes on its standard input instead, and
// once the process has destroyed its static objects as it ends it prints "EXITING" and
// waits (a minute at most) for the writers its quit let go: the test thaws their drive
// then, and they finish in a process whose static objects are gone. With
// quit-unnoted-on-input the root is left for the engine's own threads to take note of
// (as a strategy stored before its drive was noted): the child prints "STARTED" once the
// engine started, records what it can and quits on input in the same way, waiting for
// the engine's background threads as well.
#include "Calvane.h"
#include "ClientDb.h"
#include "DeviceR6H.h"
#include "DriveSource.h"
#include "RecordingDrives.h"
#include "Globals.h"
#include "RecordingSources.h"
#include "RtspClient.h"
#include "StorageCh.h"
#include "StorageManage.h"
#include "StreamManager.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace {

std::shared_ptr<DeviceR6H> g_device;

std::shared_ptr<DeviceBase> findDevice(const QString &serial)
{
    return g_device && g_device->serialNumber() == serial ? g_device : nullptr;
}

std::atomic<bool> g_waitAtExit{false};

// The last thing the process does as it ends: registered before any static object of
// the program is made, it runs after every one of them was destroyed.
void waitForWritersLetGo()
{
    if (!g_waitAtExit.load())
        return;
    std::printf("EXITING\n");
    std::fflush(stdout);
    for (int i = 0; i < 600 && (StorageCh::runningWriters() > 0 || StorageManage::backgroundThreadsRunning() > 0); ++i)
        ::usleep(100000);
    // A writer that was its channel's last owner destroys the channel as it goes.
    ::usleep(500000);
}

__attribute__((constructor(101))) void registerExitWait()
{
    std::atexit(waitForWritersLetGo);
}

// Ample room on every drive, whatever the test machine's disk holds; the home folder
// where one is given (a root taken as a drive without being listed, as a loop image is not).
class AmpleDrives : public SystemDriveSource
{
public:
    QString home;
    qint64 bytesAvailable(const QString &) const override { return 100LL << 30; }
    QString homePath() const override { return home.isEmpty() ? SystemDriveSource::homePath() : home; }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(7);
    if (args.size() != 7
        && !(args.size() == 8 && (mode == QLatin1String("quit-on-input") || mode == QLatin1String("quit-unnoted-on-input"))))
        return 2;
    const bool quitOnInput = args.size() == 8;
    const bool unnoted = mode == QLatin1String("quit-unnoted-on-input");
    const QString root = args.at(2);
    const int seconds = args.at(5).toInt();
    if (!QDir::setCurrent(args.at(1)))
        return 3;
    ClientDb::open();
    g_loginMode = LoginModeLocal;
    Mavo_RTSPClient_Init(1);
    Calvane_init();
    AmpleDrives drives;
    if (unnoted)
        drives.home = root;
    DriveSource::setInstance(&drives);

    LoginParam login;
    login.ip = args.at(3);
    login.port = args.at(4).toInt();
    login.userName = QStringLiteral("admin");
    login.passWord = QStringLiteral("admin123");
    g_device = DeviceR6H::login(login);
    if (!g_device)
        return 4;
    RecordingSources::setDeviceLookup(&findDevice);
    StreamManager::setDeviceLookup(&findDevice);
    StreamManager::init();

    if (ClientDb::selectStrategies().isEmpty()) {
        StrategyInfo info;
        info.name = QStringLiteral("E2E");
        info.fileDuration = args.at(6).toInt();
        info.DiskPartition = root;
        info.startRun = true;
        StrategyPlan plan;
        for (auto &day : plan.days)
            day[0] = PlanSegment{0, 86400};
        ClientDb::insertStrategy(info);
        QDir().mkpath(root);                // a drive's root is there before it is chosen
        if (!unnoted)
            RecordingDrives::choose({root});
        ClientDb::insertRecordPlan(info.name, planToJson(plan));
        ClientDb::insertStrategyChannel(info.name, g_device->serialNumber(), 1);
        ClientDb::insertStrategyChannel(info.name, g_device->serialNumber(), 2);
    }

    StorageManage *engine = StorageManage::instance();
    engine->start();
    if (unnoted) {
        std::printf("STARTED\n");
    } else {
        QElapsedTimer waited;
        waited.start();
        while (!(engine->isChannelRecording(g_device->serialNumber(), 1)
                 && engine->isChannelRecording(g_device->serialNumber(), 2))) {
            if (waited.elapsed() > 30000)
                return 5;
            QThread::msleep(50);
        }
        std::printf("RECORDING %lld\n", static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
    }
    std::fflush(stdout);

    QElapsedTimer recorded;
    recorded.start();
    QStringList failing;
    if (quitOnInput) {
        char line[64];
        if (!std::fgets(line, sizeof line, stdin))
            return 6;
        g_waitAtExit.store(true);
    }
    while (!quitOnInput && (seconds == 0 || recorded.elapsed() < seconds * 1000LL)) {
        QThread::msleep(100);
        for (const DriveReport &report : engine->driveReports(QStringLiteral("E2E"))) {
            const bool fails = report.status == DriveStatus::Failing;
            if (fails && !failing.contains(report.root)) {
                std::printf("FAILING %s\n", qPrintable(report.root));
                std::fflush(stdout);
                failing.append(report.root);
            } else if (!fails) {
                failing.removeAll(report.root);
            }
        }
    }

    StorageManage::destroyInstance();
    StreamManager::uninit();
    StreamManager::setDeviceLookup(nullptr);
    RecordingSources::setDeviceLookup(nullptr);
    DriveSource::setInstance(nullptr);
    g_device.reset();
    Calvane_uninit();
    ClientDb::close();
    std::printf("DONE\n");
    std::fflush(stdout);
    return 0;
}
