/*
 * Keeps a table of devices by serial and serves it through the lookup hook, which captures this
 * object and is therefore cleared in the destructor.
 */
#include "ConfigDevices.h"

#include "DeviceBase.h"
#include "DeviceLookup.h"
#include "DeviceR6H.h"
#include "DeviceSim.h"

ConfigDevices::ConfigDevices()
{
    // For an unknown serial value() gives a null pointer.
    setConfigDeviceLookup([this](const QString &serial) { return m_devices.value(serial); });
}

ConfigDevices::~ConfigDevices()
{
    setConfigDeviceLookup(nullptr);
}

void ConfigDevices::add(const QString &serial, std::shared_ptr<DeviceBase> device)
{
    // Adding a serial again replaces its device.
    m_devices.insert(serial, std::move(device));
}

void ConfigDevices::remove(const QString &serial)
{
    m_devices.remove(serial);
}

bool ConfigDevices::addSimulated(const QString &serial, const DeviceSim &sim)
{
    const DeviceSim::Options defaults;
    LoginParam login;
    login.ip = sim.address();
    login.port = sim.httpPort();
    login.userName = defaults.user;
    login.passWord = defaults.password;
    login.deviceName = serial;
    std::shared_ptr<DeviceR6H> device = DeviceR6H::login(login);
    if (!device)
        return false;
    add(serial, device);
    return true;
}
