#pragma once

#include "DeviceBase.h"
#include "LoginParam.h"
#include "RequestContext.h"

#include <QByteArray>
#include <QJsonObject>
#include <mutex>

#include <memory>

// A camera or recorder on the LAN, spoken to with HTTP POSTs of JSON commands to
// "/digest/<command>" with digest authentication and three echoed reply tokens.
class DeviceR6H : public DeviceBase
{
public:
    DeviceR6H();
    ~DeviceR6H() override;

    // The most channels a device has (a recorder); a login answer reporting more is
    // refused as a bad answer.
    static constexpr int kMaxChannels = 256;
    // The most alarm inputs or outputs a device has; a login answer reporting more is
    // refused the same way.
    static constexpr int kMaxAlarmPorts = 64;

    // Logs in to the device the parameters describe; returns a new online device queued
    // for polling, or null. On success param.serialNumber holds the reported serial.
    static std::shared_ptr<DeviceR6H> login(LoginParam &param);
    // Builds an offline device from a LAN search result without contacting it and puts
    // it at the front of the poll queue.
    static std::shared_ptr<DeviceR6H> fromSearchResult(const LoginParam &param);

    // Sends one command; returns the answer body, empty on any failure.
    QByteArray request(const QString &method, const QString &command, const QJsonObject &body);

    // One poll: -1 when skipped, 0 when the device answered, otherwise the number of
    // consecutive failed polls. An offline device is logged in again.
    int refreshParameters();
    // True when the device was neither polled nor heard from for the poll interval, so
    // that refreshParameters would poll it rather than skip it.
    bool pollDue() const;

    void queryPreviewInfo();
    bool queryDeviceParameters(QString *version = nullptr) override;
    bool queryStorageFormat();
    void queryTimeZone();

    RtspUrlInfo getRealtimeRtspUrl(int channel, int streamType) override;
    RtspUrlInfo getTalkRtspUrl(int channel) override;
    bool ptzControl(int channel, int cmd, int isStop, int speed) override;
    bool ptz3DPosition(int channel, int startX, int startY, int stopX, int stopY) override;
    bool ptzPreset(int channel, int index, int cmd) override;
    bool getCruisePath(int channel, int cruisePath, QList<CruisePoint> &points) override;
    bool addCruisePoint(int channel, int cruisePath, int pointNo, int presetNo, int dwell, int speed) override;
    bool deleteCruisePoint(int channel, int cruisePath, int cruiseItemNo) override;
    bool clearCruisePath(int channel, int cruisePath) override;
    bool runCruisePath(int channel, int cruisePath, int run) override;
    bool ptzTrack(int channel, int trackIndex) override;
    bool ptzTrackRun(int channel, int trackIndex, bool stop) override;
    bool queryRecords(int channel, qint64 begin, qint64 end, int queryType, int condition,
                      QList<OrvexClient_SearchRecord_Param> &records) override;
    RtspUrlInfo getPlaybackRtspUrl(int channel, qint64 start, qint64 stop, int inquiryType, int isAnd,
                                   int streamType) override;
    bool syncTime(int maxDrift) override;
    bool setChannelName(int channel, QString name) override;
    CommandResult sendCommand(QString command, QString json) override;
    bool upgradeFirmware(QString filePath) override;
    int getUpgradeProgress() override;
    QString exportConfig(QString saveDir) override;
    bool importConfig(QString filePath) override;

    // Connection state, readable for the registry and diagnostics.
    QString sHash() const;
    QString cHash() const;
    QString xHash() const;
    bool fsSupport() const { return m_fsSupport; }
    int timeOffset() const { return m_timeOffset; }
    int failureCount() const { return m_failureCount; }
    quint32 lastContactTime() const { return m_lastContactTime; }

    // Offset in seconds from UTC of a "TimeZoneType" index; false outside the table.
    static bool timeZoneOffset(int timeZoneType, int &seconds);
    // Translates a PTZ button code into the device's "Cmd" value.
    static int ptzDeviceCommand(int code);

    // Port on which devices serve exported configuration files: HTTP's default port,
    // whatever port the device's commands use. Tests whose device cannot listen there
    // point it elsewhere.
    static int exportDownloadPort();
    static void setExportDownloadPort(int port);
    // Where the export of fileName is fetched from, and where it is kept in saveDir.
    QString exportDownloadUrl(const QString &fileName) const;
    QString exportLocalPath(const QString &saveDir, const QString &fileName) const;

private:
    RequestContext makeContext() const;
    void adoptHashes(const RequestContext &context);
    void clearHashes();
    bool channelInRange(int channel) const;
    // Sends a command and reports whether the answer is JSON with "Result" 0.
    bool requestAccepted(const QString &command, const QJsonObject &body, QJsonObject *answer = nullptr);
    void rebuildChannels(DeviceInfo &info);
    void storeRecord();
    bool setClock(const QDateTime &localTime);

    mutable std::mutex m_connectionMutex;
    QString m_sHash;
    QString m_cHash;
    QString m_xHash;
    std::atomic<bool> m_fsSupport{false};
    std::atomic<int> m_timeOffset{0};
    std::atomic<int> m_failureCount{0};
    std::atomic<quint32> m_lastContactTime{0};
};
