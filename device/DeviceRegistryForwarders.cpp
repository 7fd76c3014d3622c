// The forwarders: each looks the device up (the map is locked only for the lookup),
// then calls the device's own operation on the caller's thread. The shared pointer held
// for the call keeps a device that is deleted meanwhile alive until the call returns.
#include "DeviceBase.h"
#include "DeviceRegistry.h"

// An unknown serial gives a default-constructed RtspUrlInfo, with no separate sign that the lookup
// failed, so the caller has to judge the returned value itself.
RtspUrlInfo DeviceRegistry::getRealtimeRtspUrl(const QString &serial, int channel, int streamType)
{
    const std::shared_ptr<DeviceBase> device = findDevice(serial);
    return device ? device->getRealtimeRtspUrl(channel, streamType) : RtspUrlInfo();
}

RtspUrlInfo DeviceRegistry::getTalkRtspUrl(const QString &serial, int channel)
{
    const std::shared_ptr<DeviceBase> device = findDevice(serial);
    return device ? device->getTalkRtspUrl(channel) : RtspUrlInfo();
}

// False means either that the serial is unknown or that the device's own operation returned false;
// the two cannot be told apart here. A deletion after the lookup does not cancel the call, so true
// may also come from a device that has just left the map.
bool DeviceRegistry::ptzControl(const QString &serial, int channel, int cmd, int isStop, int speed)
{
    const std::shared_ptr<DeviceBase> device = findDevice(serial);
    return device ? device->ptzControl(channel, cmd, isStop, speed) : false;
}

// The corners go through unsorted, start before stop and x before y: a drag from (80, 60) to (20,
// 10) reaches the device as 80, 60, 20, 10, so its direction is kept.
bool DeviceRegistry::ptz3DPosition(const QString &serial, int channel, int startX, int startY, int stopX, int stopY)
{
    const std::shared_ptr<DeviceBase> device = findDevice(serial);
    return device ? device->ptz3DPosition(channel, startX, startY, stopX, stopY) : false;
}

bool DeviceRegistry::ptzPreset(const QString &serial, int channel, int index, int cmd)
{
    const std::shared_ptr<DeviceBase> device = findDevice(serial);
    return device ? device->ptzPreset(channel, index, cmd) : false;
}

// For an unknown serial points is not touched, and entries the caller already had in it stay
// there. Test the result before reading the list.
bool DeviceRegistry::getCruisePath(const QString &serial, int channel, int cruisePath, QList<CruisePoint> &points)
{
    const std::shared_ptr<DeviceBase> device = findDevice(serial);
    return device ? device->getCruisePath(channel, cruisePath, points) : false;
}

// The six numbers are all int, so two of them swapped still compile; a caller must keep the order
// channel, path, point, preset, dwell, speed. None is range-checked here.
bool DeviceRegistry::addCruisePoint(const QString &serial, int channel, int cruisePath, int pointNo, int presetNo, int dwell,
                                    int speed)
{
    const std::shared_ptr<DeviceBase> device = findDevice(serial);
    return device ? device->addCruisePoint(channel, cruisePath, pointNo, presetNo, dwell, speed) : false;
}

bool DeviceRegistry::deleteCruisePoint(const QString &serial, int channel, int cruisePath, int cruiseItemNo)
{
    const std::shared_ptr<DeviceBase> device = findDevice(serial);
    return device ? device->deleteCruisePoint(channel, cruisePath, cruiseItemNo) : false;
}

bool DeviceRegistry::clearCruisePath(const QString &serial, int channel, int cruisePath)
{
    const std::shared_ptr<DeviceBase> device = findDevice(serial);
    return device ? device->clearCruisePath(channel, cruisePath) : false;
}

bool DeviceRegistry::runCruisePath(const QString &serial, int channel, int cruisePath, int run)
{
    const std::shared_ptr<DeviceBase> device = findDevice(serial);
    return device ? device->runCruisePath(channel, cruisePath, run) : false;
}

bool DeviceRegistry::ptzTrack(const QString &serial, int channel, int trackIndex)
{
    const std::shared_ptr<DeviceBase> device = findDevice(serial);
    return device ? device->ptzTrack(channel, trackIndex) : false;
}

// stop is handed on uninverted and as a bool, while ptzControl and runCruisePath take their flag
// as an int.
bool DeviceRegistry::ptzTrackRun(const QString &serial, int channel, int trackIndex, bool stop)
{
    const std::shared_ptr<DeviceBase> device = findDevice(serial);
    return device ? device->ptzTrackRun(channel, trackIndex, stop) : false;
}

// As with getCruisePath, records keeps its former contents when the serial is unknown. begin and
// end are forwarded without a check that they are in order.
bool DeviceRegistry::queryRecords(const QString &serial, int channel, qint64 begin, qint64 end, int queryType,
                                  int condition, QList<OrvexClient_SearchRecord_Param> &records)
{
    const std::shared_ptr<DeviceBase> device = findDevice(serial);
    return device ? device->queryRecords(channel, begin, end, queryType, condition, records) : false;
}

// streamType comes last here, after two other ints, whereas getRealtimeRtspUrl takes it right
// after the channel; the compiler does not notice a mix-up.
RtspUrlInfo DeviceRegistry::getPlaybackRtspUrl(const QString &serial, int channel, qint64 start, qint64 stop,
                                               int inquiryType, int isAnd, int streamType)
{
    const std::shared_ptr<DeviceBase> device = findDevice(serial);
    return device ? device->getPlaybackRtspUrl(channel, start, stop, inquiryType, isAnd, streamType) : RtspUrlInfo();
}

bool DeviceRegistry::syncTime(const QString &serial, int maxDrift)
{
    const std::shared_ptr<DeviceBase> device = findDevice(serial);
    return device ? device->syncTime(maxDrift) : false;
}

// The name goes to the device as given, even when empty; this method itself changes neither the
// group list nor the database.
bool DeviceRegistry::setChannelName(const QString &serial, int channel, const QString &name)
{
    const std::shared_ptr<DeviceBase> device = findDevice(serial);
    return device ? device->setChannelName(channel, name) : false;
}

CommandResult DeviceRegistry::sendCommand(const QString &serial, const QString &command, const QString &json)
{
    const std::shared_ptr<DeviceBase> device = findDevice(serial);
    return device ? device->sendCommand(command, json) : CommandResult();
}

// Whether the file exists is not checked here; the path is left to the device.
bool DeviceRegistry::upgradeFirmware(const QString &serial, const QString &filePath)
{
    const std::shared_ptr<DeviceBase> device = findDevice(serial);
    return device ? device->upgradeFirmware(filePath) : false;
}

// Looks the serial up afresh, so after a delete and a new add under the same serial it asks the
// new object, not the one upgradeFirmware was called on. An unknown device gives -1 because 0
// could be read as an upgrade that has just begun.
int DeviceRegistry::getUpgradeProgress(const QString &serial)
{
    const std::shared_ptr<DeviceBase> device = findDevice(serial);
    return device ? device->getUpgradeProgress() : -1;
}
