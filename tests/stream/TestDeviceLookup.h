#pragma once

#include "DeviceBase.h"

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

} // namespace TestDeviceLookup
