/*
 * Forwards the main window's service calls to the device registry, the time sync, the cloud login
 * and other subsystems. Callers get the object from instance(), which prefers one installed
 * through setInstance().
 */
#include "MainServices.h"

#include "Calvane.h"
#include "ClientDb.h"
#include "CloudLogin.h"
#include "DeviceRegistry.h"
#include "StorageManage.h"
#include "TimeSync.h"

namespace {
MainServices *g_installed = nullptr;
}

MainServices &MainServices::instance()
{
    // Built on the first call, even when a replacement is installed; setInstance(nullptr) brings
    // it back into use.
    static ClientServices own;
    return g_installed ? *g_installed : own;
}

void MainServices::setInstance(MainServices *services)
{
    // Only the pointer is kept, so the object must outlive its use here.
    g_installed = services;
}

void ClientServices::releaseRegistry()
{
    DeviceRegistry::releaseInstance();
}

void ClientServices::createRegistry()
{
    // The registry's local-mode load creates the recording engine through this hook.
    StorageManage::installRegistryHook();
    DeviceRegistry::instance();
}

QList<GroupInfo> ClientServices::registryGroups()
{
    return DeviceRegistry::instance()->groupInfoList();
}

void ClientServices::setStatusCallback(DeviceStatusCallback callback)
{
    DeviceRegistry::setStatusCallback(callback);
}

void ClientServices::stopSearch()
{
    DeviceRegistry::stopSearch();
}

// The leading :: picks the free function; without it the method would call itself.
void ClientServices::startTimeSync()
{
    ::startTimeSync();
}

void ClientServices::stopTimeSync()
{
    ::stopTimeSync();
}

void ClientServices::reloadTimeSyncSettings()
{
    ::reloadTimeSyncSettings();
}

void ClientServices::initMp4Library()
{
    Calvane_init();
}

void ClientServices::uninitMp4Library()
{
    Calvane_uninit();
}

void ClientServices::cloudLogout()
{
    ::cloudLogout();
}

void ClientServices::dropPreviewSettings()
{
    ClientDb::deleteConfigGroup(QStringLiteral("Preview"));
}
