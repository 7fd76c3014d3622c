#pragma once

#include "CommandResult.h"
#include "CruisePoint.h"
#include "DeviceInfo.h"
#include "RtspUrlInfo.h"
#include "SearchRecordParam.h"

#include <QList>
#include <mutex>
#include <QString>

#include <atomic>
#include <functional>

// The abstract device. Pages, workers and services hold one as std::shared_ptr and
// call its operations synchronously on their own thread; channel numbers count from 1.
// The record is guarded so that every reader sees a whole record while polling threads,
// status events and the registry write it.
class DeviceBase
{
public:
    DeviceBase() = default;
    virtual ~DeviceBase();
    DeviceBase(const DeviceBase &) = delete;
    DeviceBase &operator=(const DeviceBase &) = delete;

    virtual RtspUrlInfo getRealtimeRtspUrl(int channel, int streamType) = 0;
    virtual RtspUrlInfo getTalkRtspUrl(int channel) = 0;
    virtual bool ptzControl(int channel, int cmd, int isStop, int speed) = 0;
    virtual bool ptz3DPosition(int channel, int startX, int startY, int stopX, int stopY) = 0;
    virtual bool ptzPreset(int channel, int index, int cmd) = 0;
    virtual bool getCruisePath(int channel, int cruisePath, QList<CruisePoint> &points) = 0;
    virtual bool addCruisePoint(int channel, int cruisePath, int pointNo, int presetNo, int dwell, int speed) = 0;
    virtual bool deleteCruisePoint(int channel, int cruisePath, int cruiseItemNo) = 0;
    virtual bool clearCruisePath(int channel, int cruisePath) = 0;
    virtual bool runCruisePath(int channel, int cruisePath, int run) = 0;
    virtual bool ptzTrack(int channel, int trackIndex) = 0;
    virtual bool ptzTrackRun(int channel, int trackIndex, bool stop) = 0;
    virtual bool queryRecords(int channel, qint64 begin, qint64 end, int queryType, int condition,
                              QList<OrvexClient_SearchRecord_Param> &records) = 0;
    virtual RtspUrlInfo getPlaybackRtspUrl(int channel, qint64 start, qint64 stop, int inquiryType, int isAnd,
                                           int streamType) = 0;
    virtual bool syncTime(int maxDrift) = 0;
    virtual bool setChannelName(int channel, QString name) = 0;
    virtual CommandResult sendCommand(QString command, QString json) = 0;
    virtual bool upgradeFirmware(QString filePath) = 0;
    // The device's upgrade progress in percent; -1 when the device reports the upgrade
    // failed or cannot tell its progress, NoProgressAnswer when no answer of the device
    // came (a network or HTTP error, or a body that is no device answer): a device busy
    // writing its firmware may miss a query and still carry on.
    static constexpr int NoProgressAnswer = -2;
    // The device answered, but with no progress 0-100 (text, a fraction, none, past
    // 100): it is there and tells nothing of how far it got.
    static constexpr int UnreadableProgress = -3;
    virtual int getUpgradeProgress() = 0;
    virtual QString exportConfig(QString saveDir) = 0;
    virtual bool importConfig(QString filePath) = 0;
    // Asks the device for its parameters and takes what they say (software version,
    // type) into the record; false when it did not answer. *version, when given, gets
    // the software version this very answer named, empty when it named none that could
    // be taken (the record then keeps its older one). A device that cannot be asked
    // directly reports the record's online flag and no version.
    virtual bool queryDeviceParameters(QString *version = nullptr)
    {
        if (version)
            version->clear();
        return isOnline();
    }

    void setUserValue(int value) { m_userValue = value; }
    int userValue() const { return m_userValue; }

    QString serialNumber() const;
    QString protocolType() const;
    bool isOnline() const;
    void setOnline(bool online);
    void setRemoved() { m_removed = true; }
    bool isRemoved() const { return m_removed; }
    void setDeviceInfo(const DeviceInfo &info);
    DeviceInfo deviceInfo() const;

protected:
    // Changes the record in place under its lock.
    void updateInfo(const std::function<void(DeviceInfo &)> &change);

private:
    std::atomic<bool> m_removed{false};
    std::atomic<int> m_userValue{0};
    mutable std::mutex m_infoMutex; // std::mutex: race checkers see its locking
    DeviceInfo m_info;
};
