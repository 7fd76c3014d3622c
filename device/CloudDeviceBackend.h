#pragma once

#include "DeviceInfo.h"
#include "DeviceStatusCallback.h"

#include <QList>

#include <functional>
#include <memory>

class DeviceBase;

// What the device registry needs of the cloud account in cloud mode: the account's
// device list, a device object for each entry, and the cloud SDK's callbacks. The cloud
// side installs it once (DeviceRegistry::setCloudBackend); an entry left empty does
// nothing, so without a backend a cloud registry holds its one group and no devices.
struct CloudDeviceBackend
{
    // The account's devices, each record with its serial number (the cloud device id).
    std::function<QList<DeviceInfo>()> loadDevices;
    // A new, empty cloud device; the registry gives it the record.
    std::function<std::shared_ptr<DeviceBase>()> createDevice;
    // Registers and clears the SDK's stream and event callbacks.
    std::function<void()> registerCallbacks;
    std::function<void()> clearCallbacks;
    // Hands the device-status callback of cloud mode to the cloud side (null clears it).
    std::function<void(DeviceStatusCallback)> setStatusCallback;
};
