/*
 * Resolves a serial number to its device through one process-wide replaceable function, falling
 * back to the device registry while that function is empty; an empty serial reaches neither.
 */
#include "DeviceLookup.h"

#include "DeviceBase.h"
#include "DeviceRegistry.h"

namespace {
DeviceLookup &currentLookup()
{
    static DeviceLookup lookup;
    return lookup;
}
} // namespace

void setConfigDeviceLookup(DeviceLookup lookup)
{
    currentLookup() = std::move(lookup);
}

std::shared_ptr<DeviceBase> findConfigDevice(const QString &serial)
{
    if (serial.isEmpty())
        return nullptr;
    const DeviceLookup &lookup = currentLookup();
    return lookup ? lookup(serial) : DeviceRegistry::lookUp(serial);
}
