// The services of the main window whose subsystems are not part of this build yet: the
// stream sessions, the RTSP client and the shared device tree. Each one is a seam that
// does nothing until its subsystem lands; then its body calls it.
#include "MainServices.h"

void ClientServices::initStreams() {}                // StreamManager::init()
void ClientServices::uninitStreams() {}              // StreamManager::uninit()

bool ClientServices::startRtspClient()               // the RTSP client's initialisation
{
    return true;
}
void ClientServices::stopRtspClient() {}             // the RTSP client's de-initialisation

void ClientServices::initTreeModel(const QList<GroupInfo> &) {}                       // initTreeModel()
void ClientServices::notifyTreeChange(int, const QString &, const QString &) {}       // notifyTreeChange()
