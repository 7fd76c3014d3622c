// Stream addresses, PTZ, record search, clock, channel name and the generic command of
// a LAN device.
#include "DeviceR6H.h"

#include "Clock.h"
#include "DeviceEnvelope.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

namespace {

// Builds the JSON requests for a LAN device and turns its answers into plain results. Most methods
// check the channel, put their arguments into a data object, wrap it with DeviceEnvelope::make and
// post it under one of the command names below. The first argument of make separates operations
// that share a command name: reading, adding, deleting, starting and stopping a cruise all go out
// as frmPTZCruise. The three stream address methods pass their answer through rtspFromAnswer,
// which drops an address that does not lead back to the device. Playback and record search also
// shift their times by m_timeOffset, depending on how the device stores its recordings.
const QString kPost = QStringLiteral("POST");
const QString kRtspUrl = QStringLiteral("frmGetRtspUrl");
const QString kPtzControl = QStringLiteral("frmPTZControl");
const QString kPtz3D = QStringLiteral("frmPTZExtend_3DPosition");
const QString kPtzPreset = QStringLiteral("frmPTZPreset");
const QString kPtzCruise = QStringLiteral("frmPTZCruise");
const QString kPtzTrack = QStringLiteral("frmPTZTrack");
const QString kRecordsQuery = QStringLiteral("frmVideoRecordsQuery");
const QString kTimeCtrl = QStringLiteral("frmDeviceTimeCtrl");
const QString kChannelName = QStringLiteral("frmDeviceChannelName");

// Playback times travel as UTC text of the low 32 bits, unsigned, as the devices count.
QString deviceTimeText(qint64 seconds)
{
    // The cast wraps modulo 2^32, so -1 becomes 4294967295 and prints as 21060207062815.
    // Formatting in UTC adds no zone of this PC; a caller that wants local digits must add the
    // offset beforehand.
    return QDateTime::fromSecsSinceEpoch(qint64(quint32(seconds)), Qt::UTC).toString(QStringLiteral("yyyyMMddHHmmss"));
}

// Picks the types whose playback result gets a time correction in either storage format. Type 3 is
// not listed because getPlaybackRtspUrl decides it by the storage format.
bool usesTimeZoneTable(int deviceType)
{
    return deviceType == 2 || deviceType == 5 || deviceType == 8 || deviceType == 9;
}

} // namespace

// ---- stream addresses ------------------------------------------------------------

namespace {

// The stream is opened with the stored user and password, and the stream client
// answers a digest challenge from whatever host the address names: an address is
// taken only when it leads back to the device itself (any port, any path) and carries
// no credentials of its own. Anything else, another host or loopback when the device
// is elsewhere, would hand the device's password to whoever listens there.
bool onDevice(const QString &url, const QString &deviceIp)
{
    // StrictMode makes a malformed address invalid instead of letting Qt repair it into something
    // the device did not send. An empty string, as from an answer without RtspUrl, is invalid too
    // and is refused here.
    const QUrl u(url, QUrl::StrictMode);
    if (!u.isValid() || u.scheme().compare(QLatin1String("rtsp"), Qt::CaseInsensitive) != 0
        || !u.userInfo().isEmpty() || u.host().isEmpty())
        return false;
    // QHostAddress is null for anything but a literal address, so a host name on either side leads
    // to the text comparison at the end.
    const QHostAddress host(u.host());
    const QHostAddress own(deviceIp);
    // The same protocol and the same address, exactly: an IPv6 address that merely
    // embeds the device's IPv4 one ("[::192.0.2.5]", "[::ffff:192.0.2.5]") or "[::1]"
    // for a device on 127.0.0.1 is another address, reached another way.
    if (!host.isNull() && !own.isNull())
        return host.protocol() == own.protocol() && host.isEqual(own, QHostAddress::StrictConversion);
    // No name is resolved: a host name passes only if info.ip holds the same name, in any letter
    // case. A name compared with a literal address differs, even if it would resolve to that
    // address.
    return u.host().compare(deviceIp, Qt::CaseInsensitive) == 0;
}

// Writes to result only after both checks have passed, so on failure the caller still holds what
// it passed in. User and password come from the stored device info, not from the answer.
bool rtspFromAnswer(const QByteArray &body, const DeviceInfo &info, RtspUrlInfo &result)
{
    QJsonObject answer;
    if (!DeviceEnvelope::accepted(body, &answer))
        return false;
    const QString url = answer.value(QStringLiteral("Data")).toObject().value(QStringLiteral("RtspUrl")).toString();
    if (!onDevice(url, info.ip))
        return false;
    result.url = url;
    result.userName = info.userName;
    result.password = info.passWord;
    return true;
}

} // namespace

RtspUrlInfo DeviceR6H::getRealtimeRtspUrl(int channel, int streamType)
{
    // One copy serves the range check, the request and the check of the returned address, so a
    // change of the device info in between cannot mix two addresses.
    const DeviceInfo info = deviceInfo();
    if (channel < 1 || channel > info.channelCount)
        return RtspUrlInfo();
    const QJsonObject data{{QStringLiteral("Channel"), channel},
                           {QStringLiteral("StreamType"), streamType},
                           {QStringLiteral("Ip"), info.ip}};
    RtspUrlInfo result;
    // The return value can be dropped, because a refused answer leaves result default-constructed,
    // the same as for a channel out of range.
    rtspFromAnswer(request(kPost, kRtspUrl, DeviceEnvelope::make(0, 1, 1, data)), info, result);
    return result;
}

RtspUrlInfo DeviceR6H::getTalkRtspUrl(int channel)
{
    const DeviceInfo info = deviceInfo();
    // A camera has one talk channel, addressed as 0.
    const QJsonObject data{{QStringLiteral("Channel"), info.deviceType == 3 ? 0 : channel},
                           {QStringLiteral("AudioType"), 1},
                           {QStringLiteral("Ip"), info.ip}};
    RtspUrlInfo result;
    // The envelope type tells the three requests under frmGetRtspUrl apart: 0 asks for the live
    // stream, 1 for talk and 3 for playback.
    rtspFromAnswer(request(kPost, kRtspUrl, DeviceEnvelope::make(1, 1, 1, data)), info, result);
    return result;
}

RtspUrlInfo DeviceR6H::getPlaybackRtspUrl(int channel, qint64 start, qint64 stop, int inquiryType, int isAnd,
                                          int streamType)
{
    const DeviceInfo info = deviceInfo();
    // A span with start equal to stop passes; a reversed one is refused before anything is sent.
    if (channel < 1 || channel > info.channelCount || start > stop)
        return RtspUrlInfo();
    // Devices that do not store in MKV/RAW keep their recordings in local time.
    const bool fs = m_fsSupport;
    // Read once, so that start, stop and the correction returned below rest on the same offset.
    const qint64 offset = m_timeOffset;
    // With an offset of 28800, a start of 1700000000 becomes 1700028800 and is sent as
    // 20231115061320, the local wall clock, instead of 20231114221320.
    if (!fs) {
        start += offset;
        stop += offset;
    }
    const QJsonObject data{{QStringLiteral("Channel"), channel},
                           {QStringLiteral("StreamType"), streamType},
                           {QStringLiteral("Ip"), info.ip},
                           {QStringLiteral("StartTime"), deviceTimeText(start)},
                           {QStringLiteral("StopTime"), deviceTimeText(stop)},
                           {QStringLiteral("IsAnd"), isAnd},
                           {QStringLiteral("InquiryType"), inquiryType}};
    const QJsonObject body = DeviceEnvelope::make(3, DeviceEnvelope::kNoDev, 1, data);
    RtspUrlInfo result;
    // Set only for an accepted address. Types 2, 5, 8 and 9 get the correction whether or not the
    // times were shifted above, type 3 only if they were, and other types keep the default. An
    // offset of 28800 gives -28800.
    if (rtspFromAnswer(request(kPost, kRtspUrl, body), info, result)
        && (usesTimeZoneTable(info.deviceType) || (info.deviceType == 3 && !fs)))
        result.timeCorrection = -int(offset);
    return result;
}

// ---- PTZ ---------------------------------------------------------------------------

int DeviceR6H::ptzDeviceCommand(int code)
{
    // Translates the client's PTZ codes into the device's numbers. The mapping is no fixed offset:
    // 4 to 7 become 11 to 14, while 10 to 17 become 21 to 28.
    switch (code) {
    case 4: return 11;
    case 5: return 12;
    case 6: return 13;
    case 7: return 14;
    // These two cross over, 8 to 16 and 9 to 15, so the table cannot be folded into an addition.
    case 8: return 16;
    case 9: return 15;
    case 10: return 21;
    case 11: return 22;
    case 12: return 23;
    case 13: return 24;
    case 14: return 25;
    case 15: return 26;
    case 16: return 27;
    case 17: return 28;
    // A code outside 4 to 17, such as 3 or 18, is sent as 29 rather than refused.
    default: return 29;
    }
}

bool DeviceR6H::ptzControl(int channel, int cmd, int isStop, int speed)
{
    if (!channelInRange(channel))
        return false;
    const QJsonObject data{{QStringLiteral("Cmd"), ptzDeviceCommand(cmd)},
                           {QStringLiteral("IsStop"), isStop},
                           {QStringLiteral("Speed"), speed}};
    // PTZ requests carry the channel in the envelope, unlike the stream requests, which put it
    // into the data and leave 1 in the envelope.
    return requestAccepted(kPtzControl, DeviceEnvelope::make(1, 1, channel, data));
}

// The corners go out as given, neither scaled nor sorted, so a rectangle drawn from right to left
// keeps its direction.
bool DeviceR6H::ptz3DPosition(int channel, int startX, int startY, int stopX, int stopY)
{
    if (!channelInRange(channel))
        return false;
    const QJsonObject data{{QStringLiteral("StartX"), startX},
                           {QStringLiteral("StartY"), startY},
                           {QStringLiteral("StopX"), stopX},
                           {QStringLiteral("StopY"), stopY}};
    return requestAccepted(kPtz3D, DeviceEnvelope::make(1, 1, channel, data));
}

bool DeviceR6H::ptzPreset(int channel, int index, int cmd)
{
    if (!channelInRange(channel))
        return false;
    // The two supported commands have device numbers of their own; any other cmd, 2 for example,
    // returns false without a request.
    int deviceCmd = 0;
    if (cmd == 1)
        deviceCmd = 8;       // store the current position
    else if (cmd == 3)
        deviceCmd = 39;      // go to the preset
    else
        return false;
    const QJsonObject data{{QStringLiteral("Cmd"), deviceCmd}, {QStringLiteral("Index"), index}};
    return requestAccepted(kPtzPreset, DeviceEnvelope::make(1, 1, channel, data));
}

// Appends to points without clearing it, so a caller that wants this path alone must pass an empty
// list.
bool DeviceR6H::getCruisePath(int channel, int cruisePath, QList<CruisePoint> &points)
{
    if (!channelInRange(channel))
        return false;
    QJsonObject answer;
    const QJsonObject query{{QStringLiteral("CruisePath"), cruisePath}};
    if (!requestAccepted(kPtzCruise, DeviceEnvelope::make(0, 1, channel, query), &answer))
        return false;
    const QJsonObject data = answer.value(QStringLiteral("Data")).toObject();
    // Empty or absent Data counts as failure, but Data with an empty Cruise array is a path
    // without points and returns true.
    if (data.isEmpty())
        return false;
    const QJsonArray cruise = data.value(QStringLiteral("Cruise")).toArray();
    for (const QJsonValue &value : cruise) {
        const QJsonObject point = value.toObject();
        // A field that is missing or no number reads as 0; the point is still added, which keeps
        // the list as long as the device's array.
        points.append(CruisePoint{point.value(QStringLiteral("PresetNo")).toInt(),
                                  point.value(QStringLiteral("Dwell")).toInt(),
                                  point.value(QStringLiteral("Speed")).toInt()});
    }
    return true;
}

bool DeviceR6H::addCruisePoint(int channel, int cruisePath, int pointNo, int presetNo, int dwell, int speed)
{
    if (!channelInRange(channel))
        return false;
    const QJsonObject data{{QStringLiteral("CruisePath"), cruisePath},
                           {QStringLiteral("PresetNo"), presetNo},
                           {QStringLiteral("Dwell"), dwell},
                           {QStringLiteral("Speed"), speed}};
    // Under frmPTZCruise, type 1 adds a point, where type 0 reads the path and type 3 deletes.
    return requestAccepted(kPtzCruise, DeviceEnvelope::make(1, 1, channel, data));
}

bool DeviceR6H::deleteCruisePoint(int channel, int cruisePath, int cruiseItemNo)
{
    if (!channelInRange(channel))
        return false;
    const QJsonObject data{{QStringLiteral("CruisePath"), cruisePath}, {QStringLiteral("CruiseItemNo"), cruiseItemNo}};
    return requestAccepted(kPtzCruise, DeviceEnvelope::make(3, 1, channel, data));
}

// The channel check happens in deleteCruisePoint. Because -1 means the whole path there, a caller
// must not pass it on as a "not found" index.
bool DeviceR6H::clearCruisePath(int channel, int cruisePath)
{
    return deleteCruisePoint(channel, cruisePath, -1); // item -1 deletes the whole path
}

bool DeviceR6H::runCruisePath(int channel, int cruisePath, int run)
{
    if (!channelInRange(channel))
        return false;
    // Type 4 starts the path, type 5 stops it. Sending the start again to stop would
    // leave the camera cruising; a device that knows no stop refuses type 5, and the
    // caller learns that the cruise may still run.
    const QJsonObject data{{QStringLiteral("CruisePath"), cruisePath}};
    return requestAccepted(kPtzCruise, DeviceEnvelope::make(run == 0 ? 5 : 4, 1, channel, data));
}

bool DeviceR6H::ptzTrack(int channel, int trackIndex)
{
    if (!channelInRange(channel))
        return false;
    const QJsonObject data{{QStringLiteral("TrackIndex"), trackIndex}};
    return requestAccepted(kPtzTrack, DeviceEnvelope::make(1, 1, channel, data));
}

// Shares frmPTZTrack with ptzTrack but uses type 0 and a Run field. The flag is inverted on the
// way: stop true sends Run 0, stop false sends Run 1.
bool DeviceR6H::ptzTrackRun(int channel, int trackIndex, bool stop)
{
    if (!channelInRange(channel))
        return false;
    const QJsonObject data{{QStringLiteral("TrackIndex"), trackIndex}, {QStringLiteral("Run"), stop ? 0 : 1}};
    return requestAccepted(kPtzTrack, DeviceEnvelope::make(0, 1, channel, data));
}

// ---- record search -----------------------------------------------------------------

bool DeviceR6H::queryRecords(int channel, qint64 begin, qint64 end, int queryType, int condition,
                             QList<OrvexClient_SearchRecord_Param> &records)
{
    if (!channelInRange(channel) || begin > end)
        return false;
    // Devices that do not store in MKV/RAW index their recordings in local time.
    const bool shift = !queryStorageFormat();
    // Added to the query and subtracted from the results, so the caller sees its own time base on
    // both sides. With an offset of 3600, a begin of 1000 is sent as 4600, and a record starting
    // at 4600 comes back as 1000.
    const qint64 offset = shift ? qint64(m_timeOffset) : 0;
    // The channel goes into an array inside the data, while the envelope stays at channel 1. A
    // double holds whole seconds exactly up to 2^53.
    const QJsonObject data{{QStringLiteral("Channels"), QJsonArray{channel}},
                           {QStringLiteral("QueryType"), queryType},
                           {QStringLiteral("BeginDateTime"), double(begin + offset)},
                           {QStringLiteral("EndDateTime"), double(end + offset)},
                           {QStringLiteral("QueryCondition"), condition}};
    QJsonObject answer;
    if (!requestAccepted(kRecordsQuery, DeviceEnvelope::make(0, 1, 1, data), &answer))
        return false;
    const QJsonArray results = answer.value(QStringLiteral("Data")).toObject().value(QStringLiteral("SearchResults")).toArray();
    // The answer groups its records; the groups are flattened into one list, in the order
    // received, behind whatever records already holds.
    for (const QJsonValue &result : results) {
        const QJsonArray list = result.toObject().value(QStringLiteral("Records")).toArray();
        for (const QJsonValue &entry : list) {
            const QJsonArray record = entry.toArray();
            // A record is a positional array of type, start and end. A shorter one is skipped
            // without failing the search, and further elements are ignored.
            if (record.size() < 3)
                continue;
            OrvexClient_SearchRecord_Param span;
            span.recordType = record.at(0).toInt();
            span.startTime = int(record.at(1).toInt() - offset);
            span.endTime = int(record.at(2).toInt() - offset);
            records.append(span);
        }
    }
    return true;
}

// ---- clock and channel name --------------------------------------------------------

bool DeviceR6H::setClock(const QDateTime &localTime)
{
    // The wall clock digits are sent as six numbers without a zone: 14:07:09 on 5 March 2024
    // becomes [2024,3,5,14,7,9]. syncTime reads the same order back.
    const QDate d = localTime.date();
    const QTime t = localTime.time();
    const QJsonObject data{{QStringLiteral("Time"),
                            QJsonArray{d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second()}}};
    return requestAccepted(kTimeCtrl, DeviceEnvelope::make(1, 1, 1, data));
}

bool DeviceR6H::syncTime(int maxDrift)
{
    // Zero means set the clock without asking first, which saves a request. A negative drift does
    // ask, but ends in setting as well, since no difference is below zero.
    if (maxDrift == 0)
        return setClock(orvex::Clock::instance().now());

    QJsonObject answer;
    if (!requestAccepted(kTimeCtrl, DeviceEnvelope::make(0, 1, 1), &answer))
        return false;
    const QJsonArray time = answer.value(QStringLiteral("Data")).toObject().value(QStringLiteral("Time")).toArray();
    // An answer of another shape fails and leaves the clock alone. Six numbers that form no date,
    // such as month 13, go on and lead to the clock being set.
    if (time.size() != 6)
        return false;
    const QDateTime deviceTime(QDate(time.at(0).toInt(), time.at(1).toInt(), time.at(2).toInt()),
                               QTime(time.at(3).toInt(), time.at(4).toInt(), time.at(5).toInt()), Qt::LocalTime);
    const QDateTime pcTime = orvex::Clock::instance().now();
    // A clock that is no valid date and time is as wrong as a clock can be.
    if (deviceTime.isValid() && qAbs(pcTime.secsTo(deviceTime)) <= maxDrift)
        return true;
    // Reached when the clocks differ by more than maxDrift in either direction: with 5, a device 5
    // seconds off is left alone and one 6 seconds off is set.
    return setClock(pcTime);
}

bool DeviceR6H::setChannelName(int channel, QString name)
{
    const DeviceInfo info = deviceInfo();
    // Only recorders with more than four channels name their channels this way.
    if (info.deviceType == 3 || info.channelCount <= 4)
        return false;
    if (channel < 1 || channel > info.channelCount)
        return false;
    // Enable travels as 1 with the name, so renaming a channel also sends that flag.
    const QJsonObject data{{QStringLiteral("DeviceChannel"),
                            QJsonObject{{QStringLiteral("DeviceChanName"), name}, {QStringLiteral("Enable"), 1}}}};
    return requestAccepted(kChannelName, DeviceEnvelope::make(1, 1, channel, data));
}

// ---- generic command ---------------------------------------------------------------

CommandResult DeviceR6H::sendCommand(QString command, QString json)
{
    // Each early return hands this back with at most errorString filled in; status becomes 0 only
    // at the very end.
    CommandResult result;
    QJsonParseError error;
    const QJsonDocument request = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        result.errorString = error.errorString();
        return result;
    }
    // An array or an empty object yields an empty QJsonObject here, so valid JSON such as [1]
    // returns without a request and without an error text.
    const QJsonObject object = request.object();
    if (object.isEmpty())
        return result;

    // The local document named request hides the method of that name, hence this->.
    const QByteArray body = this->request(kPost, command, object);
    // Tests only that the answer is JSON; an empty body fails. A device's refusal written in JSON
    // still ends with status 0, so the caller must read the result in reply.
    QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        result.errorString = error.errorString();
        return result;
    }
    result.status = 0;
    result.reply = QString::fromUtf8(body);
    return result;
}
