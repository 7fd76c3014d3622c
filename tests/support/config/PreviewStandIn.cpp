/*
 * An empty widget that keeps its device id, stream type and draw type and counts the instances now
 * alive.
 */
#include "PreviewStandIn.h"

int PreviewStandIn::s_instances = 0;

PreviewStandIn::PreviewStandIn(QWidget *parent, const QString &deviceId, int deviceType, int streamType)
    : QWidget(parent), m_deviceId(deviceId), m_streamType(streamType)
{
    Q_UNUSED(deviceType);
    setObjectName(QStringLiteral("PlayWidget"));
    resize(360, 270);
    ++s_instances;
}

PreviewStandIn::~PreviewStandIn()
{
    --s_instances;
}
