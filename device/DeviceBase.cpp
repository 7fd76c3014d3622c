/*
 * Keeps one device record behind one mutex; getters return copies made under the lock, so a value
 * is whole but may be outdated once returned.
 */
#include "DeviceBase.h"

DeviceBase::~DeviceBase() = default;

QString DeviceBase::serialNumber() const
{
    std::lock_guard<std::mutex> locker(m_infoMutex);
    return m_info.serialNumber;
}

QString DeviceBase::protocolType() const
{
    std::lock_guard<std::mutex> locker(m_infoMutex);
    return m_info.protocolType;
}

bool DeviceBase::isOnline() const
{
    std::lock_guard<std::mutex> locker(m_infoMutex);
    return m_info.isOnline;
}

void DeviceBase::setOnline(bool online)
{
    std::lock_guard<std::mutex> locker(m_infoMutex);
    m_info.isOnline = online;
}

void DeviceBase::setDeviceInfo(const DeviceInfo &info)
{
    std::lock_guard<std::mutex> locker(m_infoMutex);
    m_info = info;
}

DeviceInfo DeviceBase::deviceInfo() const
{
    std::lock_guard<std::mutex> locker(m_infoMutex);
    return m_info;
}

void DeviceBase::updateInfo(const std::function<void(DeviceInfo &)> &change)
{
    // The callback runs with this non-recursive mutex held, so calling isOnline(), deviceInfo() or
    // another locking accessor from it would deadlock.
    std::lock_guard<std::mutex> locker(m_infoMutex);
    change(m_info);
}
