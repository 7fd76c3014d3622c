#include "DeviceManage.h"

#include "StandInTrace.h"

namespace {
DeviceManage *g_instance = nullptr;
}

DeviceManage *DeviceManage::instance()
{
    if (!g_instance)
        g_instance = new DeviceManage;
    return g_instance;
}

void DeviceManage::destroyInstance()
{
    delete g_instance;
    g_instance = nullptr;
}

DeviceManage::DeviceManage() : EmptyPage(nullptr)
{
    setObjectName(QStringLiteral("DeviceManage"));
    connect(this, &DeviceManage::sig_change_online, this, &DeviceManage::slot_change_online);
}

DeviceManage::~DeviceManage()
{
    noteStandInCall(QStringLiteral("DeviceManage::~DeviceManage"));
    if (g_instance == this)
        g_instance = nullptr;
}

void DeviceManage::refreshDeviceTable()
{
    noteStandInCall(QStringLiteral("DeviceManage::refreshDeviceTable"));
}

void DeviceManage::stopSearch()
{
    noteStandInCall(QStringLiteral("DeviceManage::stopSearch"));
}

void DeviceManage::slot_change_online(QString serial, bool online)
{
    noteStandInCall(QStringLiteral("DeviceManage::slot_change_online %1 %2").arg(serial).arg(online));
}
