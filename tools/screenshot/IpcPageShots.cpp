// The camera's automatic-reboot, user, cloud, wired-network and device-information pages,
// filled from the simulated camera.
#include "Screenshot.h"

#include "CameraPages.h"

#include "DeviceConfig.h"
#include "DeviceSim.h"

#include <QJsonObject>
#include <QPushButton>
#include <QTableWidget>

using namespace shot;

namespace {

// Opens the camera's configuration dialog on the page of the given class and renders it. The
// optional steps receive the whole dialog, not the page, and look up their widgets from there.
bool page(const QString &mode, const QString &pageClass, const std::function<void(QWidget *)> &steps = {})
{
    if (!simulated())
        return false;
    auto *dialog = new DeviceConfig(nullptr, kCamera, 3);
    openCameraPage(dialog, pageClass);
    // The lambda refers to dialog and steps, which both live until save returns. Without steps an
    // empty function is passed on, because a wrapper around an empty one would throw when called.
    return save(dialog, mode, true, steps ? std::function<void()>([&] { steps(dialog); }) : std::function<void()>());
}

// The camera's reboot plan in a mode (2 weekly, 4 monthly), its times as they are.
bool rebootPlan(const QString &mode, int rebootMode)
{
    // page() asks the same again, but the plan is changed before that, and cameraSim() is needed
    // for it.
    if (!simulated())
        return false;
    // The stored plan is read whole, one key is replaced and the whole is written back, so the
    // times survive. This must precede page(), which fills the dialog from the camera. The old
    // mode is not restored afterwards.
    QJsonObject plan = cameraSim().store(QStringLiteral("frmAutoReboot"));
    plan.insert(QStringLiteral("AutoRebootMode"), rebootMode);
    cameraSim().setStore(QStringLiteral("frmAutoReboot"), plan);
    return page(mode, QStringLiteral("AutoReboot"));
}

// The users and rights modes open the same page class; only the steps differ.
const ShotModes ipcPageModes{QStringLiteral("camera"), {
    {QStringLiteral("ipc-ethernet"), [] { return page(QStringLiteral("ipc-ethernet"), QStringLiteral("Ethernet")); }},
    {QStringLiteral("ipc-cloud"), [] { return page(QStringLiteral("ipc-cloud"), QStringLiteral("CloudSetting")); }},
    {QStringLiteral("ipc-users"), [] { return page(QStringLiteral("ipc-users"), QStringLiteral("CustomSetting")); }},
    {QStringLiteral("ipc-rights"),
     [] {
         // The row is found by the user name in column 0, so the order of users does not matter.
         // Column 4 holds the button. With no table or no such user, nothing is clicked and the
         // page is rendered as it stands.
         return page(QStringLiteral("ipc-rights"), QStringLiteral("CustomSetting"), [](QWidget *dialog) {
             auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("tw_user"));
             for (int row = 0; table && row < table->rowCount(); ++row)
                 if (table->item(row, 0)->text() == QLatin1String("operator"))
                     if (auto *rights = qobject_cast<QPushButton *>(table->cellWidget(row, 4)))
                         rights->click();
         });
     }},
    {QStringLiteral("ipc-autoreboot-week"), [] { return rebootPlan(QStringLiteral("ipc-autoreboot-week"), 2); }},
    {QStringLiteral("ipc-autoreboot-month"), [] { return rebootPlan(QStringLiteral("ipc-autoreboot-month"), 4); }},
    {QStringLiteral("ipc-deviceinfo"),
     [] { return page(QStringLiteral("ipc-deviceinfo"), QStringLiteral("DeviceInformation")); }},
}};

} // namespace
