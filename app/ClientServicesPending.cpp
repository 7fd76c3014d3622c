// The services of the main window whose subsystems are not part of this build yet: the
// device registry with its LAN search, the time synchronisation and heartbeat, the
// stream sessions, the RTSP client and the shared device tree. Each one is a seam that
// does nothing (or yields nothing) until its subsystem lands; then its body calls it.
#include "MainServices.h"

void ClientServices::releaseRegistry() {}            // DeviceRegistry::releaseInstance()
void ClientServices::createRegistry() {}             // DeviceRegistry::instance()
QList<GroupInfo> ClientServices::registryGroups()    // DeviceRegistry::instance()->groupInfoList()
{
    return {};
}
void ClientServices::setStatusCallback(DeviceStatusCallback) {} // DeviceRegistry::setStatusCallback()
void ClientServices::stopSearch() {}                 // DeviceRegistry::stopSearch()

void ClientServices::startTimeSync() {}              // startTimeSync()
void ClientServices::stopTimeSync() {}               // stopTimeSync()
void ClientServices::reloadTimeSyncSettings() {}     // reloadTimeSyncSettings()

void ClientServices::initStreams() {}                // StreamManager::init()
void ClientServices::uninitStreams() {}              // StreamManager::uninit()

bool ClientServices::startRtspClient()               // the RTSP client's initialisation
{
    return true;
}
void ClientServices::stopRtspClient() {}             // the RTSP client's de-initialisation

void ClientServices::initTreeModel(const QList<GroupInfo> &) {}                       // initTreeModel()
void ClientServices::notifyTreeChange(int, const QString &, const QString &) {}       // notifyTreeChange()
