// The main window's preview page with live video of simulated devices it knows from its
// database: a camera and two 8-channel recorders, their channels reopened from the
// saved panes as at a start, the PTZ panel open, at the two sizes the client is judged at.
#include "Screenshot.h"

#include "ClientDb.h"
#include "DeviceSim.h"
#include "Globals.h"
#include "MainDlg.h"
#include "MulitWindow.h"
#include "Preview.h"
#include "TreeView.h"
#include "VideoWindow.h"
#include "ui_Preview.h"

#include <QElapsedTimer>

#include <vector>

using namespace shot;

namespace {

// One device of the database and the simulator behind it. The unique_ptr makes it movable but not
// copyable, so the loops over the devices take references.
struct Stored
{
    QString serial;
    QString name;
    std::unique_ptr<DeviceSim> sim;
};

// The database row for a device. It dereferences sim, so it may be called only once the simulator
// has been created, and started, as livePage does.
DeviceInfo record(const Stored &d)
{
    DeviceInfo info;
    info.serialNumber = d.serial;
    info.deviceName = d.name;
    info.userName = QStringLiteral("admin");
    info.passWord = QStringLiteral("admin123");
    info.ip = d.sim->address();
    info.port = d.sim->httpPort();
    info.protocolType = QStringLiteral("R6H");
    return info;
}

// Starts the simulators, writes devices and saved panes to the database, then lets a new main
// window restore them. split is the number of panes, and size that of the window.
bool livePage(const QString &mode, int split, QSize size)
{
    g_loginMode = LoginModeLocal;
    std::vector<Stored> devices;
    devices.push_back({QStringLiteral("IPCLIVE01"), QStringLiteral("Front door"), nullptr});
    devices.push_back({QStringLiteral("NVRLIVE01"), QStringLiteral("Warehouse"), nullptr});
    // The camera and one recorder give 1 + 8 = 9 channels. A split of 16 needs the second recorder
    // to fill its panes.
    if (split > 9)
        devices.push_back({QStringLiteral("NVRLIVE02"), QStringLiteral("Office"), nullptr});
    int address = 60;
    for (Stored &d : devices) {
        DeviceSim::Options options;
        options.profile = d.serial.startsWith(QLatin1String("IPC")) ? QStringLiteral("ipc") : QStringLiteral("nvr");
        options.address = QStringLiteral("127.0.0.%1").arg(address++);
        options.rtspPort = 0;
        options.extraArgs = QStringList{QStringLiteral("--serial"), d.serial};
        d.sim = std::make_unique<DeviceSim>(options);
        // Nothing has been written to the database yet, so returning here leaves nothing to
        // remove. The simulators already started end with the vector.
        if (!d.sim->start()) {
            fprintf(stderr, "the device simulator did not start (ORVEX_TOOLS_DIR?)\n");
            return false;
        }
    }
    // The id comes back through the pointer. It ties the devices to the group and is needed again
    // for the removal at the end.
    int group = -1;
    ClientDb::insertGroup(QStringLiteral("Site"), &group);
    for (const Stored &d : devices)
        ClientDb::insertDevice(group, record(d));
    // The panes of the last run: the camera first, then the recorders' channels.
    ClientDb::deleteConfigGroup(QStringLiteral("Preview"));
    ClientDb::insertConfig(QStringLiteral("Preview"), QStringLiteral("layout"), QString::number(split));
    // Serves as the next free pane and ends as the number of panes saved, which the wait below
    // compares with the open channels.
    int pane = 0;
    ClientDb::insertConfig(QStringLiteral("Preview"), QStringLiteral("IPCLIVE01-1"), QString::number(pane++));
    // Starts at 1 to skip the camera, which has pane 0. With split 4 the first recorder's channels
    // 1 to 3 take panes 1 to 3. With split 16 it fills panes 1 to 8, and the second recorder's
    // channels 1 to 7 take 9 to 15.
    for (size_t r = 1; r < devices.size(); ++r)
        for (int ch = 1; ch <= 8 && pane < split; ++ch)
            ClientDb::insertConfig(QStringLiteral("Preview"), QStringLiteral("%1-%2").arg(devices.at(r).serial).arg(ch),
                                   QString::number(pane++));

    bool ok = false;
    {
        // Created after the database is filled, since the restore reads the panes from there. The
        // enclosing block destroys the window before the rows are deleted.
        auto window = mainWindow(LoginModeLocal);
        window->setGeometry(QRect(QPoint(0, 0), size));
        auto *page = window->findChild<Preview *>();
        window->show();
        page->form()->btn_show_ptz->click();
        // The restore runs 3 s after the start; the panes play once the devices are in.
        QElapsedTimer waited;
        waited.start();
        // Ends when every saved pane has its channel open, or after about 40 s. A timeout is not a
        // failure: the window is captured with whatever has opened by then.
        while (waited.elapsed() < 40000 && page->openChannels().size() < pane)
            settle(250);
        page->grid()->selectWindow(0);
        page->tree()->expandAll();
        settle(3000);
        ok = capture(window.get(), mode);
        window->hide();
    }
    settle(500);
    // These rows are removed because the next live mode inserts the same serials and pane keys
    // again. The devices go before the group they belong to.
    ClientDb::deleteDevicesOfGroup(group);
    ClientDb::deleteGroup(group);
    ClientDb::deleteConfigGroup(QStringLiteral("Preview"));
    return ok;
}

// Two splits at two window sizes. Each mode runs livePage from the start, with its own simulators
// and window.
const ShotModes livePreviewModes{QStringLiteral("live"), {
    {QStringLiteral("preview-live-4"), [] { return livePage(QStringLiteral("preview-live-4"), 4, mainSize()); }},
    {QStringLiteral("preview-live-16"), [] { return livePage(QStringLiteral("preview-live-16"), 16, mainSize()); }},
    {QStringLiteral("preview-live-4-hd"),
     [] { return livePage(QStringLiteral("preview-live-4-hd"), 4, QSize(1920, 1080)); }},
    {QStringLiteral("preview-live-16-hd"),
     [] { return livePage(QStringLiteral("preview-live-16-hd"), 16, QSize(1920, 1080)); }},
}};

} // namespace
