#include "ConfigDevices.h"

#include "DeviceBase.h"
#include "DeviceLookup.h"

ConfigDevices::ConfigDevices()
{
    setConfigDeviceLookup([this](const QString &serial) { return m_devices.value(serial); });
}

ConfigDevices::~ConfigDevices()
{
    setConfigDeviceLookup(nullptr);
}

void ConfigDevices::add(const QString &serial, std::shared_ptr<DeviceBase> device)
{
    m_devices.insert(serial, std::move(device));
}

void ConfigDevices::remove(const QString &serial)
{
    m_devices.remove(serial);
}
