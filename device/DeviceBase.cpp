#include "DeviceBase.h"

DeviceBase::~DeviceBase() = default;

QString DeviceBase::serialNumber() const
{
    QMutexLocker locker(&m_infoMutex);
    return m_info.serialNumber;
}

QString DeviceBase::protocolType() const
{
    QMutexLocker locker(&m_infoMutex);
    return m_info.protocolType;
}

bool DeviceBase::isOnline() const
{
    QMutexLocker locker(&m_infoMutex);
    return m_info.isOnline;
}

void DeviceBase::setOnline(bool online)
{
    QMutexLocker locker(&m_infoMutex);
    m_info.isOnline = online;
}

void DeviceBase::setDeviceInfo(const DeviceInfo &info)
{
    QMutexLocker locker(&m_infoMutex);
    m_info = info;
}

DeviceInfo DeviceBase::deviceInfo() const
{
    QMutexLocker locker(&m_infoMutex);
    return m_info;
}

void DeviceBase::updateInfo(const std::function<void(DeviceInfo &)> &change)
{
    QMutexLocker locker(&m_infoMutex);
    change(m_info);
}
