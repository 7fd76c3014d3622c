// The device page with found and added devices, and the batch dialog in the middle of an
// upgrade of three devices. Against simulated cameras and a recorder of its own, added
// through the registry as the operator adds them.
#include "Screenshot.h"

#include "AddDevice.h"
#include "BatchOperation.h"
#include "DeviceManage.h"
#include "DevicePolling.h"
#include "DeviceRegistry.h"
#include "DeviceSim.h"
#include "DeviceTree.h"
#include "GetProgressThread.h"
#include "Globals.h"

#include <QLineEdit>
#include <QTableWidget>

using namespace shot;

namespace {

// Owns the three simulators, so they run until the mode function that declares this struct
// returns, which is after tearDown. The members are null until setUp starts them, and stay null
// for a simulator that did not start.
struct PageDevices {
    std::unique_ptr<DeviceSim> hall;
    std::unique_ptr<DeviceSim> gate;
    std::unique_ptr<DeviceSim> recorder;
    // Filled in the order of adding: 0 hall, 1 gate, 2 recorder, 3 the found camera. batchUpgrade
    // picks its devices by these positions, so a device added in between shifts them.
    QStringList serials;
};

// Hands back a running simulator or null. When start() fails, the local object is destroyed on
// return, so a caller tests the pointer only.
std::unique_ptr<DeviceSim> start(const QString &profile, const QString &address, const QString &serial)
{
    DeviceSim::Options o;
    o.profile = profile;
    o.address = address;
    o.extraArgs = QStringList{QStringLiteral("--serial"), serial};
    auto sim = std::make_unique<DeviceSim>(o);
    return sim->start() ? std::move(sim) : nullptr;
}

// Adds a running simulator to the registry under the address and port it reports itself. The
// serial kept is the one the registry fills into info, and it is appended only after a successful
// add, so tearDown deletes just what went in.
bool addByHand(const DeviceSim &sim, const QString &name, QStringList *serials)
{
    AddDeviceParam p;
    p.ip = sim.address();
    p.port = sim.httpPort();
    p.deviceName = name;
    p.userName = QStringLiteral("admin");
    p.password = QStringLiteral("admin123");
    p.protocolType = QStringLiteral("R6H");
    DeviceInfo info;
    if (!DeviceRegistry::instance()->addDevice(p, &info, QString()))
        return false;
    serials->append(info.serialNumber);
    return true;
}

// Three simulated devices added by hand (online) and one found earlier that has not
// answered yet (offline).
bool setUp(PageDevices *d)
{
    // tearDown sets this back to false, which is one reason it is called even when setUp fails.
    g_mainWindowAlive = true;
    d->hall = start(QStringLiteral("ipc"), QStringLiteral("127.0.0.21"), QStringLiteral("IPC20240305A1C1"));
    d->gate = start(QStringLiteral("ipc"), QStringLiteral("127.0.0.22"), QStringLiteral("IPC20240305A1C2"));
    d->recorder = start(QStringLiteral("nvr"), QStringLiteral("127.0.0.23"), QStringLiteral("NVR20240305C3E1"));
    // All three starts are tried before this test. Returning here leaves serials empty, and the
    // caller's tearDown then has no device to delete.
    if (!d->hall || !d->gate || !d->recorder) {
        fprintf(stderr, "the device simulator did not start (ORVEX_TOOLS_DIR?)\n");
        return false;
    }
    // The || stops at the first add that fails; devices added before it are already in serials and
    // are removed by tearDown. The order of the calls gives the positions 0, 1 and 2.
    if (!addByHand(*d->hall, QStringLiteral("Hall"), &d->serials) || !addByHand(*d->gate, QStringLiteral("Gate"), &d->serials)
        || !addByHand(*d->recorder, QStringLiteral("Warehouse NVR"), &d->serials))
        return false;
    // No simulator is started at this address, unlike the three above, so nothing of this tool
    // answers for it.
    AddDeviceParam found;
    found.serialNumber = QStringLiteral("ipc20240305a1c9");
    found.ip = QStringLiteral("192.168.1.64");
    found.port = 80;
    found.userName = QStringLiteral("admin");
    found.password = QStringLiteral("admin123");
    found.protocolType = QStringLiteral("R6H");
    found.deviceType = QStringLiteral("IPC-B2");
    DeviceInfo info;
    // A failure here does not end the setup. The list then holds three serials instead of four,
    // and value(3) in batchUpgrade yields an empty string.
    if (DeviceRegistry::instance()->addSearchedDevice(found, &info, QString()))
        d->serials.append(info.serialNumber);
    // Comes after the adds, because the tree is built from the group list as the registry holds it
    // at this moment.
    initTreeModel(DeviceRegistry::instance()->groupInfoList());
    return true;
}

// Undoes setUp, whether it finished or stopped halfway. The page goes first, then its devices,
// then the registry, so the page is not left standing over a registry that has been released.
void tearDown(PageDevices *d)
{
    DeviceManage::destroyInstance();
    // Must run before releaseInstance, since each deletion goes through instance(). qAsConst keeps
    // the loop from detaching the shared list.
    for (const QString &serial : qAsConst(d->serials))
        DeviceRegistry::instance()->deleteDevice(serial);
    DeviceRegistry::releaseInstance();
    stopSearchThread();
    g_mainWindowAlive = false;
}

// Builds one answer of the LAN search. The protocol and port 80 are the same for each answer; only
// the four arguments differ.
OrvexClient_SearchDeviceInfo searched(const QString &serial, const QString &ip, const QString &type,
                                      const QString &version)
{
    OrvexClient_SearchDeviceInfo info;
    info.serialNo = serial;
    info.ip = ip;
    info.deviceType = type;
    info.version = version;
    info.protocolType = QStringLiteral("R6H");
    info.httpPort = 80;
    return info;
}

// The page is a shared instance and not a local object: tearDown destroys it, and save gets false
// as its third argument, as it does for the dialog that batchUpgrade deletes itself.
bool devicePage()
{
    PageDevices d;
    if (!setUp(&d)) {
        tearDown(&d);
        return false;
    }
    DeviceManage *page = DeviceManage::instance();
    page->resize(1200, 620);
    // Found by the LAN search: devices the client does not know yet, in two subnets.
    page->slot_searched(searched("ipc20240311b7f2", "192.168.1.10", "IPC-D4", "V5.2.20240115"));
    page->slot_searched(searched("ipc20240311b7f3", "192.168.1.9", "IPC-B2", "V5.2.20240115"));
    page->slot_searched(searched("nvr20231120c3d9", "192.168.1.30", "NVR-16", "V4.1.3.20231120"));
    page->slot_searched(searched("ipc20230917a0e1", "10.0.0.123", "IPC-TRAFFIC-2", "V4.8.20230917"));
    // Has to come before the table is read: the checks below dereference the items of rows 0 and
    // 2, so at least three of the four answers must be listed by then.
    page->listPendingFound();
    auto *found = page->findChild<QTableWidget *>("tableWidget_search");
    found->item(0, 0)->setCheckState(Qt::Checked);
    // Setting the check state from code is no mouse click, so the table does not send cellClicked
    // by itself. It is emitted by hand for whatever the page does on a click.
    emit found->cellClicked(0, 0);
    found->item(2, 0)->setCheckState(Qt::Checked);
    emit found->cellClicked(2, 0);
    // Rows count from 0, so this selects the second device.
    page->findChild<QTableWidget *>("tableWidget_device")->selectRow(1);
    const bool ok = save(page, QStringLiteral("devicemanage"), false);
    tearDown(&d);
    return ok;
}

// Takes the four devices of setUp into the batch dialog and feeds its slots directly. No progress
// thread is started here; the states shown are the ones passed in below.
bool batchUpgrade()
{
    PageDevices d;
    if (!setUp(&d)) {
        tearDown(&d);
        return false;
    }
    DeviceManage *page = DeviceManage::instance();
    auto *dialog = new BatchOperation(page);
    // With the attribute left on, closing the dialog would delete it, and the delete below would
    // then free it a second time.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    const bool ok = save(dialog, QStringLiteral("batchoperation"), false, [&] {
        auto *table = dialog->findChild<QTableWidget *>("tableWidget");
        dialog->findChild<QLineEdit *>("edit_upgrade_file")->setText(QStringLiteral("/home/operator/firmware/IPC_V5.3.0_250601.update"));
        // Mid-upgrade, as the progress threads report it: one camera still uploading,
        // the other upgrading itself, the recorder rebooting into its new firmware, and
        // a camera of an earlier upgrade that did not come back with it.
        const QString hall = d.serials.value(0), gate = d.serials.value(1), nvr = d.serials.value(2);
        // Rows are looked up by serial, so the picture does not depend on the order in which the
        // dialog lists the devices.
        for (const QString &serial : {hall, gate, nvr})
            table->item(dialog->rowOf(serial), 0)->setCheckState(Qt::Checked);
        dialog->slot_get_progress(hall, 0, 64, GetProgressThread::SimulatedUpload);
        dialog->slot_get_progress(gate, 0, 75, GetProgressThread::DeviceProgress);
        dialog->slot_device_connect_state(nvr, 0, false, GetProgressThread::WaitOnline);
        // value(3) is the camera that setUp added as found. value() is used because it returns an
        // empty string when that add failed, where at(3) would be out of range.
        dialog->slot_device_not_back(d.serials.value(3), 0, GetProgressThread::WaitOnline);
        table->selectRow(dialog->rowOf(gate));
    });
    // The dialog is a child of the page. It is deleted before tearDown destroys the page, which
    // would otherwise delete it as a child and leave this pointer dangling.
    delete dialog;
    tearDown(&d);
    return ok;
}

// Pairs each mode name with the function that renders it and tells whether that worked. The add
// dialog needs none of the simulated devices, so it skips setUp and only passes a factory for its
// widget.
const ShotModes deviceManageModes{QStringLiteral("manage"), {
    {QStringLiteral("devicemanage"), devicePage},
    {QStringLiteral("batchoperation"), batchUpgrade},
    {QStringLiteral("adddevice"),
     [] { return saveMainDialog(QStringLiteral("adddevice"), [](QWidget *w) { return new AddDevice(w); }); }},
}};

} // namespace
