#pragma once

#include <QHash>
#include <QString>
#include <memory>

class DeviceBase;
class DeviceSim;

// The devices the configuration pages find, for the lifetime of the fixture: installs
// itself as the pages' device lookup and removes it again.
class ConfigDevices
{
public:
    ConfigDevices();
    ~ConfigDevices();
    ConfigDevices(const ConfigDevices &) = delete;
    ConfigDevices &operator=(const ConfigDevices &) = delete;

    void add(const QString &serial, std::shared_ptr<DeviceBase> device);
    // Logs in to a running simulator with its default account and registers the device
    // under the serial; false when the login failed.
    bool addSimulated(const QString &serial, const DeviceSim &sim);
    void remove(const QString &serial);

private:
    QHash<QString, std::shared_ptr<DeviceBase>> m_devices;
};
