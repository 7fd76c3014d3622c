/*
 * Turns the cloud SDK's device records, events and replies into the types that the rest of the
 * program uses. Commands, PTZ and record searches first resolve a cloud id, then make one blocking
 * SDK call with it; commands and PTZ share tranData. Status runs the other way: the SDK calls
 * onStreamEvent, handleStatusEvent parses the text and finds the device through the lookup, and
 * applyStatus updates it and reports onward. The status callback and the lookup are process-wide
 * atomics, so they can be swapped while SDK threads deliver events. Until both are set, status
 * events change nothing or are reported to nobody.
 */
#include "DeviceIOT.h"

#include "ImsIotSdk.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

std::atomic<DeviceStatusCallback> g_statusCallback{nullptr};
std::atomic<CloudDeviceLookup> g_deviceLookup{nullptr};

// Reply buffer sizes including the terminating zero: tranData offers the SDK one byte less, so
// 1023 and 10239 bytes of text.
constexpr int kPtzReplyBytes = 1024;
constexpr int kCommandReplyBytes = 10240;

// A text field of an SDK record: zero-terminated within the field, or cut at its end.
template <size_t N>
QString fieldText(const char (&field)[N])
{
    return QString::fromUtf8(field, int(qstrnlen(field, N)));
}

// The count comes from the SDK; clamping it keeps the loops over records within the capacity and
// turns a negative count into no devices.
int clampedCount(const IotDeviceList &list)
{
    return std::clamp<int>(list.count, 0, kIotDeviceListCapacity);
}

// The channel number at the end of a sub-device name ("...-CH3" gives 3); 0 when the
// name does not end in a number after its last "-CH".
int channelNumberOf(const QString &productName)
{
    // The last "-CH" counts, so "A-CH3-CH12" gives 12. Text after the digits, as in "A-CH3b",
    // makes toInt fail and gives 0.
    const int at = productName.lastIndexOf(QLatin1String("-CH"));
    if (at < 0)
        return 0;
    bool ok = false;
    const int number = productName.mid(at + 3).toInt(&ok);
    return ok ? number : 0;
}

QList<ChannelInfo> gatewayChannels(const QByteArray &gatewayId)
{
    auto list = std::make_unique<IotDeviceList>();
    // Zeroing first is what makes the ignored result below harmless: if the call writes nothing,
    // count stays 0 and the loop does not run.
    std::memset(list.get(), 0, sizeof(IotDeviceList));
    ims_iot_sdk_getSubDeviceList(gatewayId.constData(), list.get()); // a failure leaves no sub-devices
    QList<ChannelInfo> channels;
    const int count = clampedCount(*list);
    for (int i = 0; i < count; ++i) {
        const IotDeviceRecord &record = list->records[i];
        ChannelInfo channel;
        channel.chNo = channelNumberOf(fieldText(record.productName));
        channel.chName = QStringLiteral("CH%1").arg(channel.chNo);
        channel.iotId = fieldText(record.deviceId);
        channels.append(channel);
    }
    // iotIdOfChannel picks a sub-device by its position, not by chNo, so the order matters:
    // records arriving as CH2, CH1 become CH1, CH2, and channel 1 then finds the id of CH1. The
    // stable sort keeps the SDK's order among equal numbers, such as several names that gave 0.
    std::stable_sort(channels.begin(), channels.end(),
                     [](const ChannelInfo &a, const ChannelInfo &b) { return a.chNo < b.chNo; });
    return channels;
}

// Sends transparent data; the reply when the SDK wrote one.
bool tranData(const QString &id, const char *identifier, const QByteArray &payload, QByteArray *reply, int bytes)
{
    // The buffer starts zeroed and the SDK is told of one byte less than it has, so the last byte
    // stays zero and the text ends inside the buffer.
    QByteArray buffer(bytes, '\0');
    const QByteArray idBytes = id.toUtf8();
    // Nonzero means success here, unlike the device list call, where 0 does. The payload goes
    // without a length, so it has to be zero-terminated text, which compact JSON in a QByteArray
    // is.
    if (!ims_iot_sdk_tranData(idBytes.constData(), identifier, payload.constData(), buffer.data(), bytes - 1))
        return false;
    if (reply)
        *reply = QByteArray(buffer.constData(), int(qstrnlen(buffer.constData(), size_t(bytes))));
    return true;
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

DeviceIOT::DeviceIOT() = default;
DeviceIOT::~DeviceIOT() = default;

QList<DeviceInfo> DeviceIOT::loadCloudDevices()
{
    QList<DeviceInfo> devices;
    auto list = std::make_unique<IotDeviceList>();
    std::memset(list.get(), 0, sizeof(IotDeviceList));
    if (ims_iot_sdk_getDeviceList(list.get()) != 0 || list->valid == 0)
        return devices;

    const int count = clampedCount(*list);
    for (int i = 0; i < count; ++i) {
        const IotDeviceRecord &record = list->records[i];
        DeviceInfo info;
        info.serialNumber = fieldText(record.deviceId);
        const QString nickName = fieldText(record.nickName);
        info.deviceName = nickName.isEmpty() ? fieldText(record.productName) : nickName;
        info.protocolType = QStringLiteral("IOT");
        if (record.status == 1)
            info.isOnline = true;
        // Type 2 marks a gateway, and iotIdOfChannel relies on it to choose between sub-device ids
        // and the device's own. Each gateway costs one more SDK call for its sub-devices.
        if (fieldText(record.nodeType) == QLatin1String("GATEWAY")) {
            info.deviceType = 2;
            info.channels = gatewayChannels(info.serialNumber.toUtf8());
            info.channelCount = info.channels.size();
        } else {
            info.deviceType = 3;
            info.channelCount = 1;
            // The channel's own iotId stays empty because a camera is addressed by its serial
            // number.
            info.channels.append(ChannelInfo{1, QStringLiteral("CH1"), QString()});
        }
        devices.append(info);
    }
    return devices;
}

int DeviceIOT::registerSdkCallbacks()
{
    ims_iot_sdk_SetStreamCallBack(&DeviceIOT::onStreamData);
    return ims_iot_sdk_SetStreamEventCallBack(&DeviceIOT::onStreamEvent);
}

void DeviceIOT::clearSdkCallbacks()
{
    ims_iot_sdk_SetStreamCallBack(nullptr);
    ims_iot_sdk_SetStreamEventCallBack(nullptr);
}

void DeviceIOT::setStatusCallback(DeviceStatusCallback callback)
{
    g_statusCallback.store(callback);
}

void DeviceIOT::reportStatus(const QString &serialNumber, int online)
{
    // The pointer is loaded once, so clearing the callback between the test and the call cannot
    // lead to a call through null.
    if (DeviceStatusCallback callback = g_statusCallback.load())
        callback(serialNumber, online);
}

void DeviceIOT::setDeviceLookup(CloudDeviceLookup lookup)
{
    g_deviceLookup.store(lookup);
}

QString DeviceIOT::iotIdOfChannel(int channel) const
{
    // Works on its own copy of the device info, so the range check and the access below see the
    // same channel list. For anything but a gateway the channel number is ignored.
    const DeviceInfo info = deviceInfo();
    if (info.deviceType != 2)
        return info.serialNumber;
    if (channel < 1 || channel > info.channels.size())
        return QString();
    return info.channels.at(channel - 1).iotId;
}

void DeviceIOT::onStreamEvent(int handle, int eventType, const char *text)
{
    if (eventType == 11)
        handleStatusEvent(text);
    else
        onTalkEvent(handle, eventType);
}

void DeviceIOT::handleStatusEvent(const char *text)
{
    if (!text || !*text)
        return;
    const QJsonObject event = QJsonDocument::fromJson(QByteArray(text)).object();
    if (event.value(QStringLiteral("method")).toString() != QLatin1String("thing.status"))
        return;
    const QJsonObject params = event.value(QStringLiteral("params")).toObject();
    const QString iotId = params.value(QStringLiteral("iotId")).toString();
    const QJsonObject status = params.value(QStringLiteral("status")).toObject();
    // A missing or non-numeric value reads as 0 and is dropped below; only 1 (online) and 3
    // (offline) pass.
    const int value = status.value(QStringLiteral("value")).toInt();
    // Read as a double because toInt would not hold a time in milliseconds; a double keeps whole
    // numbers exact up to 2^53.
    const qint64 time = qint64(status.value(QStringLiteral("time")).toDouble());
    if (value != 1 && value != 3)
        return;

    const CloudDeviceLookup lookup = g_deviceLookup.load();
    if (!lookup || iotId.isEmpty())
        return;
    // The shared pointer keeps the device alive until applyStatus returns, even if it is
    // unregistered meanwhile. A registered device of another kind fails the cast and the event is
    // dropped.
    const std::shared_ptr<DeviceIOT> device = std::dynamic_pointer_cast<DeviceIOT>(lookup(iotId));
    if (device)
        device->applyStatus(value, time);
}

void DeviceIOT::applyStatus(int value, qint64 time)
{
    // Without the lock, events of times 1000 and 2000 on two threads could both pass the check and
    // the older one set the flag last. The status callback runs with the mutex held, so it must
    // not apply another status to this device on the same thread.
    std::lock_guard<std::mutex> lock(m_statusMutex);
    // Only strictly older events are dropped: after 2000, an event of 1500 is ignored while a
    // second one of 2000 is applied and reported again.
    if (time < m_lastStatusTime.load())
        return; // older than what was applied already
    m_lastStatusTime.store(time);
    const bool online = value == 1;
    setOnline(online);
    reportStatus(serialNumber(), online ? 1 : 0);
}

RtspUrlInfo DeviceIOT::getRealtimeRtspUrl(int, int)
{
    return RtspUrlInfo();
}

RtspUrlInfo DeviceIOT::getTalkRtspUrl(int)
{
    return RtspUrlInfo();
}

bool DeviceIOT::sendPtz(int channel, const QJsonObject &request)
{
    const QString id = iotIdOfChannel(channel);
    if (id.isEmpty())
        return false;
    return tranData(id, "PtzControl", compact(request), nullptr, kPtzReplyBytes);
}

bool DeviceIOT::ptzControl(int channel, int cmd, int isStop, int speed)
{
    // Cloud codes of the PTZ buttons 4 to 18.
    static const int kCloudCodes[] = {113, 114, 111, 112, 110, 109, 101, 102, 103, 104, 105, 107, 106, 108, 100};
    // The range check protects the table index and also applies to stop requests, so a stop needs
    // a valid button too.
    if (cmd < 4 || cmd > 18)
        return false;
    // Button 4 takes entry 0 (113) and button 9 entry 5 (109). Any stop sends 100, whichever
    // button it belongs to, the same code as button 18.
    const int code = isStop > 0 ? 100 : kCloudCodes[cmd - 4];
    return sendPtz(channel, QJsonObject{{QStringLiteral("Cmd"), code}, {QStringLiteral("Speed"), speed}});
}

bool DeviceIOT::ptz3DPosition(int, int, int, int, int)
{
    return false;
}

bool DeviceIOT::ptzPreset(int channel, int index, int cmd)
{
    int code = 0;
    if (cmd == 1)
        code = 115; // store
    else if (cmd == 3)
        code = 116; // go to
    else
        return false;
    // "PersetIndex" is spelled as the cloud side expects it.
    return sendPtz(channel, QJsonObject{{QStringLiteral("Cmd"), code}, {QStringLiteral("PersetIndex"), index}});
}

bool DeviceIOT::getCruisePath(int, int, QList<CruisePoint> &)
{
    return false;
}

bool DeviceIOT::addCruisePoint(int, int, int, int, int, int)
{
    return false;
}

bool DeviceIOT::deleteCruisePoint(int, int, int)
{
    return false; // the cloud path has no cruise commands
}

bool DeviceIOT::clearCruisePath(int, int)
{
    return false;
}

bool DeviceIOT::runCruisePath(int, int, int)
{
    return false;
}

bool DeviceIOT::ptzTrack(int, int)
{
    return false;
}

bool DeviceIOT::ptzTrackRun(int, int, bool)
{
    return false;
}

bool DeviceIOT::queryRecords(int channel, qint64 begin, qint64 end, int, int,
                             QList<OrvexClient_SearchRecord_Param> &records)
{
    if (begin >= end)
        return false;
    const QString id = iotIdOfChannel(channel);
    if (id.isEmpty())
        return false;
    // The SDK allocates the spans and this method has to give them back through
    // ims_iot_sdk_releaseBuffer, even when the count is 0. Results are appended, so entries
    // already in records stay.
    IotRecordSpan *spans = nullptr;
    int count = 0;
    const QByteArray idBytes = id.toUtf8();
    ims_iot_sdk_queryRecord(idBytes.constData(), int(begin), int(end), &spans, &count);
    if (count > 0 && spans) {
        for (int i = 0; i < count; ++i) {
            OrvexClient_SearchRecord_Param span;
            span.recordType = spans[i].recordType;
            span.startTime = spans[i].startTime;
            span.endTime = spans[i].endTime;
            records.append(span);
        }
    }
    if (spans)
        ims_iot_sdk_releaseBuffer(spans);
    return true;
}

RtspUrlInfo DeviceIOT::getPlaybackRtspUrl(int, qint64, qint64, int, int, int)
{
    return RtspUrlInfo();
}

bool DeviceIOT::syncTime(int)
{
    return false;
}

bool DeviceIOT::setChannelName(int, QString)
{
    return false; // channel names of cloud devices cannot be changed from here
}

CommandResult DeviceIOT::sendCommand(QString command, QString json)
{
    CommandResult result;
    // The command goes to the device's own id, for a gateway the gateway itself, never to a
    // sub-device.
    const QString id = serialNumber();
    if (id.isEmpty())
        return result;

    // The command's JSON travels as a string inside the request, so it is escaped here and the
    // answer's "Payload" has to be parsed a second time.
    const QJsonObject request{{QStringLiteral("Opt"), 2},
                              {QStringLiteral("Payload"), json},
                              {QStringLiteral("PayloadLen"), json.size()},
                              {QStringLiteral("PayloadType"), 0},
                              {QStringLiteral("TransType"), 1},
                              {QStringLiteral("TransUrl"), command}};
    QByteArray replyText;
    if (!tranData(id, "TransControlv2", compact(request), &replyText, kCommandReplyBytes))
        return result;

    const QJsonObject reply = QJsonDocument::fromJson(replyText).object();
    // Three layers must succeed in turn: "code" 200, "ResultCode" 0, then a parsable "Payload".
    // Each early return hands back the result with its status as constructed.
    if (reply.isEmpty() || reply.value(QStringLiteral("code")).toInt() != 200)
        return result;
    const QJsonObject data = reply.value(QStringLiteral("data")).toObject();
    // The default of -1 makes a missing "ResultCode" count as failure instead of as 0.
    if (data.isEmpty() || data.value(QStringLiteral("ResultCode")).toInt(-1) != 0)
        return result;
    QJsonParseError error{};
    const QJsonDocument payload =
        QJsonDocument::fromJson(data.value(QStringLiteral("Payload")).toString().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        result.errorString = error.errorString();
        return result;
    }

    // The device's answer code travels in "Header"."Code"; pages read it as "Result",
    // as from a device on the LAN.
    QJsonObject answer = payload.object();
    const QJsonObject header = answer.value(QStringLiteral("Header")).toObject();
    // {"Header":{"Code":0}} gains "Result":0 beside its header; an answer without the code is
    // passed on unchanged.
    if (!answer.isEmpty() && !header.isEmpty() && header.contains(QStringLiteral("Code")))
        answer.insert(QStringLiteral("Result"), header.value(QStringLiteral("Code")).toInt());
    // Status 0 says only that the exchange worked. A device that refused the command still gets
    // here, with its code in "Result".
    result.status = 0;
    result.reply = QString::fromUtf8(compact(answer));
    return result;
}

bool DeviceIOT::upgradeFirmware(QString)
{
    return false;
}

int DeviceIOT::getUpgradeProgress()
{
    return -1;
}

QString DeviceIOT::exportConfig(QString)
{
    return QString();
}

bool DeviceIOT::importConfig(QString)
{
    return false;
}
