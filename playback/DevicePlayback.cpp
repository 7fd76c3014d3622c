#include "DevicePlayback.h"

#include "StandInTrace.h"

DevicePlayback::DevicePlayback(QWidget *parent) : EmptyPage(parent)
{
    setObjectName(QStringLiteral("DevicePlayback"));
}

DevicePlayback::~DevicePlayback()
{
    noteStandInCall(QStringLiteral("DevicePlayback::~DevicePlayback"));
}

void DevicePlayback::closeAllPlayback()
{
    noteStandInCall(QStringLiteral("DevicePlayback::closeAllPlayback"));
}
