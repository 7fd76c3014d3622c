/*
 * Stands in for a real device in tests: operations do no work but leave a text of the call behind.
 * The overrides pass their arguments to note(), which builds the text, appends it to a list under
 * a mutex and returns it. That same text then feeds the result, as a URL, a reply or a plain
 * success. No operation reports failure, and a test reads the list through calls().
 */
#pragma once

#include "DeviceBase.h"

#include <QStringList>
#include <QVariant>

#include <mutex>

// A device that answers every operation itself and writes down each call as
// "operation:arg,arg,...", for tests of what reaches a device and with which values.
class FakeDevice : public DeviceBase
{
public:
    // Without arguments this is an online device with an empty serial number.
    explicit FakeDevice(const QString &serial = QString(), bool online = true, const QString &protocol = "R6H")
    {
        DeviceInfo info;
        info.serialNumber = serial;
        info.protocolType = protocol;
        info.isOnline = online;
        setDeviceInfo(info);
    }

    // Returns a copy taken under the lock, so a test can look at it while other threads go on
    // calling the device.
    QStringList calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

    RtspUrlInfo getRealtimeRtspUrl(int channel, int streamType) override
    {
        return url(note("getRealtimeRtspUrl", {channel, streamType}));
    }
    RtspUrlInfo getTalkRtspUrl(int channel) override { return url(note("getTalkRtspUrl", {channel})); }
    bool ptzControl(int channel, int cmd, int isStop, int speed) override
    {
        // The noted text holds at least the operation name and a colon, so this comparison, like
        // those below, yields true.
        return note("ptzControl", {channel, cmd, isStop, speed}) != QString();
    }
    bool ptz3DPosition(int channel, int startX, int startY, int stopX, int stopY) override
    {
        return note("ptz3DPosition", {channel, startX, startY, stopX, stopY}) != QString();
    }
    bool ptzPreset(int channel, int index, int cmd) override
    {
        return note("ptzPreset", {channel, index, cmd}) != QString();
    }
    bool getCruisePath(int channel, int cruisePath, QList<CruisePoint> &points) override
    {
        // Appends one fixed point without clearing the list, so entries the caller already had
        // stay in front of it.
        points.append(CruisePoint{1, 2, 3});
        return note("getCruisePath", {channel, cruisePath}) != QString();
    }
    bool addCruisePoint(int channel, int cruisePath, int pointNo, int presetNo, int dwell, int speed) override
    {
        return note("addCruisePoint", {channel, cruisePath, pointNo, presetNo, dwell, speed}) != QString();
    }
    bool deleteCruisePoint(int channel, int cruisePath, int cruiseItemNo) override
    {
        return note("deleteCruisePoint", {channel, cruisePath, cruiseItemNo}) != QString();
    }
    bool clearCruisePath(int channel, int cruisePath) override
    {
        return note("clearCruisePath", {channel, cruisePath}) != QString();
    }
    bool runCruisePath(int channel, int cruisePath, int run) override
    {
        return note("runCruisePath", {channel, cruisePath, run}) != QString();
    }
    bool ptzTrack(int channel, int trackIndex) override { return note("ptzTrack", {channel, trackIndex}) != QString(); }
    bool ptzTrackRun(int channel, int trackIndex, bool stop) override
    {
        // A bool is written as "true" or "false", as in "ptzTrackRun:1,0,true", whereas the int
        // isStop of ptzControl appears as a number.
        return note("ptzTrackRun", {channel, trackIndex, stop}) != QString();
    }
    bool queryRecords(int channel, qint64 begin, qint64 end, int queryType, int condition,
                      QList<OrvexClient_SearchRecord_Param> &records) override
    {
        // One default record, so the caller has a result to handle.
        records.append(OrvexClient_SearchRecord_Param());
        return note("queryRecords", {channel, begin, end, queryType, condition}) != QString();
    }
    RtspUrlInfo getPlaybackRtspUrl(int channel, qint64 start, qint64 stop, int inquiryType, int isAnd,
                                   int streamType) override
    {
        return url(note("getPlaybackRtspUrl", {channel, start, stop, inquiryType, isAnd, streamType}));
    }
    bool syncTime(int maxDrift) override { return note("syncTime", {maxDrift}) != QString(); }
    bool setChannelName(int channel, QString name) override
    {
        return note("setChannelName", {channel, name}) != QString();
    }
    CommandResult sendCommand(QString command, QString json) override
    {
        CommandResult result;
        result.status = 0;
        // Commas inside the JSON are not escaped, so compare the whole text instead of splitting
        // it.
        result.reply = note("sendCommand", {command, json});
        return result;
    }
    bool upgradeFirmware(QString filePath) override { return note("upgradeFirmware", {filePath}) != QString(); }
    int getUpgradeProgress() override
    {
        // Without arguments the entry keeps its colon: "getUpgradeProgress:".
        note("getUpgradeProgress", {});
        return 42;
    }
    // The returned path is the call text; no file is written.
    QString exportConfig(QString saveDir) override { return note("exportConfig", {saveDir}); }
    bool importConfig(QString filePath) override { return note("importConfig", {filePath}) != QString(); }

private:
    QString note(const QString &operation, const QVariantList &args)
    {
        QStringList texts;
        for (const QVariant &arg : args)
            texts << arg.toString();
        const QString call = operation + QLatin1Char(':') + texts.join(QLatin1Char(','));
        // The text is built before locking, so the lock covers just the append. Concurrent calls
        // are listed in the order they get the lock.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls << call;
        return call;
    }
    static RtspUrlInfo url(const QString &call)
    {
        RtspUrlInfo info;
        info.url = QStringLiteral("rtsp://fake/") + call;
        return info;
    }

    // Mutable because calls() is const and still has to lock it.
    mutable std::mutex m_mutex;
    QStringList m_calls;
};
