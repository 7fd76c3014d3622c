#include "DeviceLookup.h"

#include "DeviceBase.h"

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
    const DeviceLookup &lookup = currentLookup();
    if (serial.isEmpty() || !lookup)
        return nullptr;
    return lookup(serial);
}
