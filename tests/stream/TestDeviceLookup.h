#pragma once

#include "DeviceBase.h"
#include "DeviceR6H.h"
#include "DeviceSim.h"

#include <QHash>
#include <QMutex>
#include <QString>

#include <memory>

// The devices a stream test registers, found by serial number the way the device
// registry finds them for the stream manager.
namespace TestDeviceLookup {

inline QMutex &mutex()
{
    static QMutex m;
    return m;
}

inline QHash<QString, std::shared_ptr<DeviceBase>> &devices()
{
    static QHash<QString, std::shared_ptr<DeviceBase>> d;
    return d;
}

inline void add(const QString &serial, std::shared_ptr<DeviceBase> device)
{
    QMutexLocker lock(&mutex());
    devices().insert(serial, std::move(device));
}

inline void clear()
{
    QMutexLocker lock(&mutex());
    devices().clear();
}

inline std::shared_ptr<DeviceBase> find(const QString &serial)
{
    QMutexLocker lock(&mutex());
    return devices().value(serial);
}

// Logs in to a running simulator with its default account and registers the device;
// its serial number, or empty when the login failed.
inline QString addSimulated(const DeviceSim &sim)
{
    const DeviceSim::Options defaults;
    LoginParam login;
    login.ip = sim.address();
    login.port = sim.httpPort();
    login.userName = defaults.user;
    login.passWord = defaults.password;
    const std::shared_ptr<DeviceR6H> device = DeviceR6H::login(login);
    if (!device)
        return QString();
    add(device->serialNumber(), device);
    return device->serialNumber();
}

} // namespace TestDeviceLookup
