#pragma once

#include "DeviceBase.h"
#include "DeviceStatusCallback.h"

#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

struct IotFrameInfo;

// The cloud frame sink: (stream handle, key frame, codec, media kind (0 video, else
// audio), stream time in ms, three audio parameters, frame, frame length). The frame is
// 36 bytes reserved for the frame header followed by the payload; the length counts
// both. Called on the SDK's threads; the frame is valid only during the call.
typedef void (*CloudFrameCallback)(int handle, bool keyFrame, int codec, int isAudio, int timeMs,
                                   int audioParam1, int audioParam2, int audioParam3, char *buffer,
                                   int length);

// Finds a registered device by its serial number (for a cloud device, its cloud id);
// null when there is none.
typedef std::shared_ptr<DeviceBase> (*CloudDeviceLookup)(const QString &serialNumber);

// A device of the cloud account. It talks to no device itself: every operation goes
// through the cloud IoT SDK session that the cloud login opened. Configuration commands
// and PTZ travel as the SDK's transparent data, records through its record query;
// operations the cloud path cannot do fail.
class DeviceIOT : public DeviceBase
{
public:
    DeviceIOT();
    ~DeviceIOT() override;

    // The devices of the account, in the SDK's order: cameras with one channel, gateways
    // with one channel per sub-device sorted by channel number. Empty on any failure.
    static QList<DeviceInfo> loadCloudDevices();

    // Registers onStreamData and onStreamEvent with the SDK; returns the SDK's answer to
    // the second registration (0 = success). clearSdkCallbacks removes both.
    static int registerSdkCallbacks();
    static void clearSdkCallbacks();

    // Where online and offline reports go (null: nowhere).
    static void setStatusCallback(DeviceStatusCallback callback);
    // Reports a device's state through the status callback, when one is set.
    static void reportStatus(const QString &serialNumber, int online);
    // How status events find their device; the device registry sets it while it holds
    // cloud devices (null: events find no device and are dropped).
    static void setDeviceLookup(CloudDeviceLookup lookup);

    // Where the frames of every cloud stream go (null: frames are dropped).
    static void setFrameCallback(CloudFrameCallback sink);

    // The SDK's callbacks. Events 3 and 7 belong to the intercom handshake, 11 carries
    // device status; frames go to the frame sink behind 36 reserved bytes.
    static bool onStreamData(int handle, const IotFrameInfo *frame);
    static void onStreamEvent(int handle, int eventType, const char *text);

    // The cloud id that SDK calls for a channel use: the device's own id, or for a
    // gateway the sub-device id of channel 1..n; empty for a channel it does not have.
    QString iotIdOfChannel(int channel) const;

    qint64 lastStatusTime() const { return m_lastStatusTime.load(); }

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

    // Streams. The open operations return the SDK's stream handle, 0 on failure (also
    // for a channel without a cloud id, without calling the SDK).
    int openRealTime(int channel, int streamType);
    int closeRealTime(int handle);
    int openReplay(int channel, int start, int end, int unused);
    int closeReplay(int handle);
    int setIFrameOnly(int handle, bool on);
    int pause(int handle, bool pause);
    int seek(int handle, int offsetMs);
    int setSpeed(int handle, int speed);
    // Opens a talk session and waits (up to 3 s each) for the SDK to report it connected
    // and its talk format accepted; on a time-out the session is closed again and 0
    // returned. Blocks the calling thread.
    int openIntercom(int channel);
    static int sendTalkData(int handle, const char *data, int length, int timeSec);
    static int closeIntercom(int handle);

private:
    // Sends a PTZ request as transparent data "PtzControl"; true when the SDK answered.
    bool sendPtz(int channel, const QJsonObject &request);
    // Applies one status event unless an event of a later time was applied already.
    void applyStatus(int value, qint64 time);
    static void handleStatusEvent(const char *text);
    // Notes an intercom event (3 connected, 7 talk format accepted) for its handle.
    static void onTalkEvent(int handle, int eventType);
    // Waits up to 3 s for the intercom event of the handle; false on time-out.
    static bool waitForTalkEvent(int handle, int eventType);

    std::atomic<qint64> m_lastStatusTime{0};
    std::mutex m_statusMutex; // keeps the time check, the flag and the report together
};
