// The camera's network status (with its cloud box and QR code), time, stream protocol,
// reboot and restore (in its restore view) and audio pages, filled from the simulated
// camera.
#include "Screenshot.h"

#include "CameraPages.h"

#include "DeviceConfig.h"

#include <QPushButton>

using namespace shot;

namespace {

bool shootPage(const QString &mode, const QString &pageClass)
{
    return simulated() && save(cameraDialogOn(pageClass), mode);
}

const ShotModes cameraSystemModes{QStringLiteral("camera-system"), {
    {QStringLiteral("ipc-netstatus"), [] { return shootPage(QStringLiteral("ipc-netstatus"), QStringLiteral("NetStatus")); }},
    {QStringLiteral("ipc-time"), [] { return shootPage(QStringLiteral("ipc-time"), QStringLiteral("TimeSetting")); }},
    {QStringLiteral("ipc-stream"), [] { return shootPage(QStringLiteral("ipc-stream"), QStringLiteral("StreamSetting")); }},
    {QStringLiteral("ipc-audio"), [] { return shootPage(QStringLiteral("ipc-audio"), QStringLiteral("AudioSetting")); }},
    {QStringLiteral("ipc-restore"),
     [] {
         if (!simulated())
             return false;
         DeviceConfig *dialog = cameraDialogOn(QStringLiteral("RestoreDefault"));
         return save(dialog, QStringLiteral("ipc-restore"), true, [dialog] {
             dialog->findChild<QPushButton *>(QStringLiteral("btn_restore"))->click();
         });
     }},
}};

} // namespace
