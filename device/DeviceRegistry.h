#pragma once

#include "AddDeviceParam.h"
#include "CommandResult.h"
#include "CruisePoint.h"
#include "DeviceGroup.h"
#include "DeviceInfo.h"
#include "DeviceStatusCallback.h"
#include "GroupInfo.h"
#include "ModifyIpParam.h"
#include "ModifyIpResult.h"
#include "RtspUrlInfo.h"
#include "SearchRecordParam.h"
#include "SearchResultCallback.h"

#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

class DeviceBase;

// The one door through which the client reaches a device: a process-wide object that
// maps serial numbers to devices and keeps the device groups. Created while the main
// window is alive, it loads the devices of the login mode: from the database in local
// mode (and starts the online polling and the recording engine), from the cloud
// account in cloud mode. Device operations run synchronously on the caller's thread;
// the map's lock is held only for lookups, never during a device call.
class DeviceRegistry
{
public:
    // The registry, created on first use; it loads only when the main window is alive
    // at that moment.
    static DeviceRegistry *instance();
    // Shuts the registry down and destroys it; the next instance() makes a fresh one.
    static void releaseInstance();

    // The device-status callback of the current login mode (null clears it). In local
    // mode a report runs while the registry cannot be released (see runIfRegistered):
    // the receiver hands the change on and must not wait for the GUI thread.
    static void setStatusCallback(DeviceStatusCallback callback);
    // Stored for the next startSearch.
    static void setSearchCallback(SearchResultCallback callback, void *user);
    // Start and stop the LAN search; nothing happens before the search worker exists.
    static void startSearch();
    static void stopSearch();

    // Runs action while the registry holds exactly this device object under its serial
    // number, keeping the registry from being released meanwhile. False (and action not
    // run) for a device that is not or no longer registered, or without a registry.
    static bool runIfRegistered(const std::shared_ptr<DeviceBase> &device, const std::function<void()> &action);
    // The device the current registry holds under that serial, without creating a
    // registry; null when there is none.
    static std::shared_ptr<DeviceBase> lookUp(const QString &serial);
    // The registered devices of the current registry, without creating one.
    static QList<std::shared_ptr<DeviceBase>> registeredDevices();

    // Lookup and the map.
    std::shared_ptr<DeviceBase> findDevice(const QString &serial);
    QList<DeviceInfo> deviceInfoList();
    // Stores the device under the serial, replacing any device stored there.
    bool insertDevice(const QString &serial, std::shared_ptr<DeviceBase> device);
    // Takes the device out of the map and marks it removed; true in every case.
    bool markDeviceRemoved(const QString &serial);
    // A database row: registered (and queued for polling) when it is an HTTP device.
    bool registerDevice(const DeviceInfo &info);

    // Forwarders: the device's operation, or the value of an unknown device.
    RtspUrlInfo getRealtimeRtspUrl(const QString &serial, int channel, int streamType);
    RtspUrlInfo getTalkRtspUrl(const QString &serial, int channel);
    bool ptzControl(const QString &serial, int channel, int cmd, int isStop, int speed);
    bool ptz3DPosition(const QString &serial, int channel, int startX, int startY, int stopX, int stopY);
    bool ptzPreset(const QString &serial, int channel, int index, int cmd);
    bool getCruisePath(const QString &serial, int channel, int cruisePath, QList<CruisePoint> &points);
    bool addCruisePoint(const QString &serial, int channel, int cruisePath, int pointNo, int presetNo, int dwell,
                        int speed);
    bool deleteCruisePoint(const QString &serial, int channel, int cruisePath, int cruiseItemNo);
    bool clearCruisePath(const QString &serial, int channel, int cruisePath);
    bool runCruisePath(const QString &serial, int channel, int cruisePath, int run);
    bool ptzTrack(const QString &serial, int channel, int trackIndex);
    bool ptzTrackRun(const QString &serial, int channel, int trackIndex, bool stop);
    bool queryRecords(const QString &serial, int channel, qint64 begin, qint64 end, int queryType, int condition,
                      QList<OrvexClient_SearchRecord_Param> &records);
    RtspUrlInfo getPlaybackRtspUrl(const QString &serial, int channel, qint64 start, qint64 stop, int inquiryType,
                                   int isAnd, int streamType);
    bool syncTime(const QString &serial, int maxDrift);
    bool setChannelName(const QString &serial, int channel, const QString &name);
    CommandResult sendCommand(const QString &serial, const QString &command, const QString &json);
    bool upgradeFirmware(const QString &serial, const QString &filePath);
    int getUpgradeProgress(const QString &serial);

    // Devices and groups. Every change reaches the map, the group list and, in local
    // mode, the database.
    bool addSearchedDevice(AddDeviceParam param, DeviceInfo *out, QString group);
    bool addDevice(AddDeviceParam param, DeviceInfo *out, QString group);
    bool deleteDevice(const QString &serial);
    bool editDevice(const QString &serial, const QString &deviceName, const QString &ip, const QString &port,
                    const QString &userName, const QString &password, const QString &group);
    bool addGroup(const QString &name);
    bool deleteGroup(const QString &name);
    bool renameGroup(const QString &oldName, const QString &newName);
    QString groupNameOf(const QString &serial);
    QList<GroupInfo> groupInfoList();
    // The group entries with their serial lists, as kept (serials without a device too).
    QList<DeviceGroup> groupList();
    bool refreshCloudDevices();
    ModifyIpResult modifyDeviceIp(const ModifyIpParam &param);

    // The device type of a search result's type text; 0 for a text that is refused.
    static int deviceTypeFromText(const QString &typeText);

private:
    DeviceRegistry();
    ~DeviceRegistry();
    DeviceRegistry(const DeviceRegistry &) = delete;
    DeviceRegistry &operator=(const DeviceRegistry &) = delete;

    void load();
    void shutdown();
    void loadLocal();
    void loadCloud();
    // Stores the device unless the serial is taken; atomic against concurrent adds.
    bool insertNewDevice(const QString &serial, const std::shared_ptr<DeviceBase> &device);
    // Registers a new device, files it in the group and stores it; on a refusal the
    // device is taken out of the polling again.
    bool enrol(const std::shared_ptr<DeviceBase> &device, const QString &groupName, DeviceInfo *out);
    // The group an add goes to: an empty name means "Default". False when no group has
    // that name.
    bool takeAddGroup(QString &group);

    QMap<QString, std::shared_ptr<DeviceBase>> m_devices;
    std::mutex m_mutex; // guards m_devices only
    QList<DeviceGroup> m_groups;
    // Guards m_groups: the device page adds and deletes on worker threads while the GUI
    // thread lists the groups. Never held during a device call or a database call.
    std::mutex m_groupsMutex;
};
