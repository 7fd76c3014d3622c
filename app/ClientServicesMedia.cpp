// The services of the main window that reach the stream sessions, the RTSP client and
// the shared device tree.
#include "MainServices.h"

#include "DeviceTree.h"
#include "RtspClient.h"
#include "StreamManager.h"

void ClientServices::initStreams()
{
    StreamManager::init();
}

void ClientServices::uninitStreams()
{
    StreamManager::uninit();
}

bool ClientServices::startRtspClient()
{
    return Mavo_RTSPClient_Init(1) == 0;
}

void ClientServices::stopRtspClient()
{
    Mavo_RTSPClient_Init(0);
}

void ClientServices::initTreeModel(const QList<GroupInfo> &groups)
{
    ::initTreeModel(groups);
}

void ClientServices::notifyTreeChange(int change, const QString &a, const QString &b)
{
    ::notifyTreeChange(change, a, b);
}
