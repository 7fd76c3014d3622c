#pragma once

#include "StreamSession.h"

#include <QString>

#include <memory>

class DeviceBase;

// Where the recording engine finds devices and opens live streams: the device registry
// and the stream manager, unless a test puts others in (null puts the real ones back).
namespace RecordingSources {

using DeviceLookup = std::shared_ptr<DeviceBase> (*)(const QString &serial);
using OpenLive = StreamSession *(*)(const StreamOpenParam &param);
using CloseLive = void (*)(StreamSession *session);

void setDeviceLookup(DeviceLookup lookup);
void setLiveStreams(OpenLive open, CloseLive close);

std::shared_ptr<DeviceBase> findDevice(const QString &serial);
StreamSession *openLive(const StreamOpenParam &param);
void closeLive(StreamSession *session);

} // namespace RecordingSources
