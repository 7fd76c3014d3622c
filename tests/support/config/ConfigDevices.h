#pragma once

#include <QHash>
#include <QString>
#include <memory>

class DeviceBase;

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
    void remove(const QString &serial);

private:
    QHash<QString, std::shared_ptr<DeviceBase>> m_devices;
};
