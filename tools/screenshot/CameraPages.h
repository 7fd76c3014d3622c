#pragma once

#include <QString>

class DeviceConfig;

namespace shot {

// Opens a page of the camera dialog by its class name, as a click on its tree item does.
// The cloud item joins the tree a second after the dialog was built.
void openCameraPage(DeviceConfig *dialog, const QString &pageClass);
// A new dialog of the simulated camera, on that page.
DeviceConfig *cameraDialogOn(const QString &pageClass);

} // namespace shot
