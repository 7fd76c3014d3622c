#pragma once

#include <QString>
#include <functional>
#include <memory>

class DeviceBase;

// How the configuration dialogs and pages find the device of a serial number. Every
// request looks the device up afresh, so a device removed while a dialog is open is
// reported as missing instead of being spoken to.
using DeviceLookup = std::function<std::shared_ptr<DeviceBase>(const QString &serial)>;

// Installs the lookup the pages use: a test's, or, when empty, the device registry's
// (which creates no registry, so with none every serial is unknown).
void setConfigDeviceLookup(DeviceLookup lookup);
// The device registered under the serial; null for an empty or unknown serial.
std::shared_ptr<DeviceBase> findConfigDevice(const QString &serial);
