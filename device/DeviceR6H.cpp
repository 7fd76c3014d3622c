#include "DeviceR6H.h"

#include "ClientDb.h"
#include "Clock.h"
#include "DeviceEnvelope.h"
#include "DeviceHttpClient.h"
#include "DevicePollQueue.h"
#include "PeerText.h"

#include <QJsonArray>
#include <QList>
#include <QPair>

#include <atomic>
#include <limits>

namespace {

const QString kLogin = QStringLiteral("frmUserLogin");
const QString kDevicePara = QStringLiteral("frmDevicePara");
const QString kPreviewInfo = QStringLiteral("frmGetPreviewInfo");
const QString kHdfsInfo = QStringLiteral("frmGetHDFSInfo");
const QString kNtpPara = QStringLiteral("frmNetNtpPara");
const QString kPost = QStringLiteral("POST");

// A device polled or heard from less than this many seconds ago is not polled again.
constexpr quint32 kPollIntervalSec = 10;
constexpr qint64 kSkipPauseMs = 100;

std::atomic<int> g_exportDownloadPort{80};

quint32 nowSeconds()
{
    return quint32(orvex::Clock::instance().secsSinceEpoch());
}

// Unsigned arithmetic: a clock set back makes the difference huge, so the poll runs.
bool dueAt(quint32 now, quint32 lastContact)
{
    return quint32(now - lastContact) >= kPollIntervalSec;
}

QJsonObject readQuery()
{
    return DeviceEnvelope::make(0, 1, 1);
}

// Types whose time zone is given as a table index plus an optional bias (recorders and
// traffic cameras); the other cameras report hours and minutes.
bool usesTimeZoneTable(int deviceType)
{
    return deviceType == 2 || deviceType == 5 || deviceType == 8 || deviceType == 9;
}

// Real time zones lie within 14 hours of UTC; a device reporting more is not believed.
constexpr qint64 kMaxZoneOffsetSec = 14 * 3600;

// What a login answer says of the device. Each field is checked as the LAN search
// checks the same values: a field no device sends (a serial that is no plain token, a
// port past 65535, a count below 0 or past what a device has) makes the whole answer
// unusable, before a channel list, a page or a database row is built from it. A field
// left out reads as 0 (the serial as empty): not every device sends every one.
struct LoginFacts
{
    QString serial;
    int channels = 0;
    int alarmIn = 0;
    int alarmOut = 0;
    int rtspPort = 0;
    int rtmpPort = 0;
};

// The serial as text: a JSON string as it stands, or a whole number written out in
// decimal, as channel names and versions sent as numbers are taken. A number at or past
// 2^53 may have lost digits on its way through a double and names no device for sure;
// a fraction, a negative number or anything else is no serial.
bool serialText(const QJsonValue &value, QString *out)
{
    if (value.isString()) {
        *out = value.toString();
        return true;
    }
    constexpr qint64 kExactLimit = qint64(1) << 53;
    qint64 n = 0;
    if (!DeviceEnvelope::integerValue(value, &n) || n < 0 || n >= kExactLimit)
        return false;
    *out = QString::number(n);
    return true;
}

bool loginFactsOf(const QJsonObject &data, LoginFacts *facts)
{
    const QJsonValue serial = data.value(QStringLiteral("SerialNumber"));
    QString serialAsText;
    if (!serial.isUndefined() && !(serialText(serial, &serialAsText) && PeerText::isPlainToken(serialAsText)))
        return false;
    facts->serial = serialAsText;
    const struct
    {
        const char *key;
        qint64 max;
        int *out;
    } numbers[] = {{"ChanNum", DeviceR6H::kMaxChannels, &facts->channels},
                   {"AlarmInPortNum", DeviceR6H::kMaxAlarmPorts, &facts->alarmIn},
                   {"AlarmOutPortNum", DeviceR6H::kMaxAlarmPorts, &facts->alarmOut},
                   {"RTSPPort", PeerText::kMaxPort, &facts->rtspPort},
                   {"RTMPPort", PeerText::kMaxPort, &facts->rtmpPort}};
    for (const auto &number : numbers) {
        qint64 n = 0;
        if (!DeviceEnvelope::boundedField(data, QLatin1String(number.key), 0, number.max, 0, &n))
            return false;
        *number.out = int(n);
    }
    return true;
}

void takeLoginFacts(const LoginFacts &facts, DeviceInfo &info)
{
    info.channelCount = facts.channels;
    info.alarmInCount = facts.alarmIn;
    info.alarmOutCount = facts.alarmOut;
    info.rtspPort = facts.rtspPort;
    info.rtmpPort = facts.rtmpPort;
}

} // namespace

// The record stays default until login or a search result fills it (protocol type
// included), so a bare object reports nothing it was not told.
DeviceR6H::DeviceR6H() = default;

DeviceR6H::~DeviceR6H() = default;

int DeviceR6H::exportDownloadPort()
{
    return g_exportDownloadPort.load();
}

void DeviceR6H::setExportDownloadPort(int port)
{
    g_exportDownloadPort = port;
}

QString DeviceR6H::sHash() const
{
    std::lock_guard<std::mutex> locker(m_connectionMutex);
    return m_sHash;
}

QString DeviceR6H::cHash() const
{
    std::lock_guard<std::mutex> locker(m_connectionMutex);
    return m_cHash;
}

QString DeviceR6H::xHash() const
{
    std::lock_guard<std::mutex> locker(m_connectionMutex);
    return m_xHash;
}

RequestContext DeviceR6H::makeContext() const
{
    const DeviceInfo info = deviceInfo();
    RequestContext context;
    context.ip = info.ip;
    context.port = QString::number(info.port);
    context.userName = info.userName;
    context.password = info.passWord;
    std::lock_guard<std::mutex> locker(m_connectionMutex);
    context.sHash = m_sHash;
    context.cHash = m_cHash;
    context.xHash = m_xHash;
    return context;
}

void DeviceR6H::adoptHashes(const RequestContext &context)
{
    // A token, once learned, stays until the next re-login clears it.
    std::lock_guard<std::mutex> locker(m_connectionMutex);
    if (!context.xHash.isEmpty() && m_xHash.isEmpty())
        m_xHash = context.xHash;
    if (!context.cHash.isEmpty() && m_cHash.isEmpty())
        m_cHash = context.cHash;
    if (!context.sHash.isEmpty() && m_sHash.isEmpty())
        m_sHash = context.sHash;
}

void DeviceR6H::clearHashes()
{
    std::lock_guard<std::mutex> locker(m_connectionMutex);
    m_sHash.clear();
    m_cHash.clear();
    m_xHash.clear();
}

QByteArray DeviceR6H::request(const QString &method, const QString &command, const QJsonObject &body)
{
    RequestContext context = makeContext();
    QByteArray reply;
    DeviceHttpClient::instance()->post(context, method, command, body, reply);
    if (reply.isEmpty())
        return reply;
    // Any answer, JSON or not, shows the device is there and postpones the next poll.
    if (isOnline()) {
        m_lastContactTime = nowSeconds();
        m_failureCount = 0;
    }
    adoptHashes(context);
    return reply;
}

bool DeviceR6H::requestAccepted(const QString &command, const QJsonObject &body, QJsonObject *answer)
{
    return DeviceEnvelope::accepted(request(kPost, command, body), answer);
}

bool DeviceR6H::channelInRange(int channel) const
{
    return channel >= 1 && channel <= deviceInfo().channelCount;
}

void DeviceR6H::rebuildChannels(DeviceInfo &info)
{
    info.channels.clear();
    for (int n = 1; n <= info.channelCount; ++n) {
        ChannelInfo channel;
        channel.chNo = n;
        channel.chName = QStringLiteral("CH%1").arg(n);
        info.channels.append(channel);
    }
}

std::shared_ptr<DeviceR6H> DeviceR6H::login(LoginParam &param)
{
    RequestContext context;
    context.ip = param.ip;
    context.port = QString::number(param.port);
    context.userName = param.userName;
    context.password = param.passWord;

    QByteArray reply;
    if (!DeviceHttpClient::instance()->post(context, kPost, kLogin, readQuery(), reply))
        return nullptr;
    QJsonObject answer;
    if (!DeviceEnvelope::parse(reply, &answer) || DeviceEnvelope::result(answer) != 0)
        return nullptr;
    const QJsonObject data = answer.value(QStringLiteral("Data")).toObject();
    LoginFacts facts;
    if (!loginFactsOf(data, &facts))
        return nullptr;

    auto device = std::make_shared<DeviceR6H>();
    device->updateInfo([&](DeviceInfo &info) {
        info.ip = param.ip;
        info.port = param.port;
        info.userName = param.userName;
        info.passWord = param.passWord;
        info.protocolType = QStringLiteral("R6H");
        info.serialNumber = facts.serial;
        takeLoginFacts(facts, info);
        info.deviceType = data.value(QStringLiteral("DVRType")).toInt();
        info.isOnline = true;
        info.deviceName = param.deviceName.isEmpty() ? param.ip : param.deviceName;
        device->rebuildChannels(info);
    });
    param.serialNumber = device->serialNumber();
    device->adoptHashes(context);

    device->queryPreviewInfo();
    // The login answer names no software version; without this a device added by hand
    // would show none until its first re-login.
    device->queryDeviceParameters();
    if (device->deviceInfo().deviceType == 3)
        device->m_fsSupport = device->queryStorageFormat();
    device->queryTimeZone();

    addToPollQueue(device);
    return device;
}

std::shared_ptr<DeviceR6H> DeviceR6H::fromSearchResult(const LoginParam &param)
{
    auto device = std::make_shared<DeviceR6H>();
    device->updateInfo([&](DeviceInfo &info) {
        info.serialNumber = param.serialNumber;
        info.ip = param.ip;
        info.userName = param.userName;
        info.passWord = param.passWord;
        info.port = param.port;
        info.deviceType = param.deviceType;
        info.protocolType = QStringLiteral("R6H");
        info.deviceName = param.deviceName.isEmpty() ? param.ip : param.deviceName;
    });
    addToPollQueueFront(device);
    return device;
}

void DeviceR6H::queryPreviewInfo()
{
    QJsonObject answer;
    if (!requestAccepted(kPreviewInfo, DeviceEnvelope::make(0, DeviceEnvelope::kNoDev, 0), &answer))
        return;
    const QJsonArray channels = answer.value(QStringLiteral("Data")).toObject().value(QStringLiteral("Channels")).toArray();
    // Names go to the tree, the recording plan and the database: a name that no device
    // gives (control, direction or invisible characters, nothing that shows, a length
    // past any name) leaves its own channel with the name it had; the others still
    // take theirs.
    QList<QPair<int, QString>> names;
    for (int i = 0; i < channels.size() && i < kMaxChannels; ++i) {
        const QJsonArray entry = channels.at(i).toArray();
        if (entry.isEmpty())
            continue;
        const QString name = entry.at(0).toVariant().toString();
        if (PeerText::isShownName(name))
            names.append({i, name});
    }
    updateInfo([&](DeviceInfo &info) {
        for (const auto &name : qAsConst(names)) {
            if (name.first < info.channels.size())
                info.channels[name.first].chName = name.second;
        }
    });
}

bool DeviceR6H::queryDeviceParameters(QString *version)
{
    if (version)
        version->clear();
    QJsonObject para;
    if (!DeviceEnvelope::parse(request(kPost, kDevicePara, readQuery()), &para) || para.isEmpty()
        || DeviceEnvelope::result(para) != 0)
        return false;
    const QJsonObject data = para.value(QStringLiteral("Data")).toObject();
    if (data.isEmpty())
        return true;
    // The version is shown and stored like a name: one that no device gives is not
    // taken (the record keeps the one it had), the rest of the answer is.
    QString named = data.value(QStringLiteral("SoftwareVersion")).toVariant().toString();
    if (!PeerText::isShownName(named))
        named.clear();
    if (version)
        *version = named;
    updateInfo([&](DeviceInfo &info) {
        if (!named.isEmpty())
            info.softwareVersion = named;
        if (data.contains(QStringLiteral("DVRType"))) {
            const int type = data.value(QStringLiteral("DVRType")).toInt(-1);
            if (type != -1)
                info.deviceType = type;
        }
    });
    return true;
}

bool DeviceR6H::queryStorageFormat()
{
    QJsonObject answer;
    if (!requestAccepted(kHdfsInfo, readQuery(), &answer))
        return false;
    const QJsonValue fs = answer.value(QStringLiteral("Data")).toObject().value(QStringLiteral("FsSupport"));
    return fs.isString() && (fs.toString() == QLatin1String("MKV") || fs.toString() == QLatin1String("RAW"));
}

bool DeviceR6H::timeZoneOffset(int timeZoneType, int &seconds)
{
    static const int kOffsets[34] = {
        -43200, -39600, -36000, -32400, -28800, -25200, -21600, -18000, -16200, -14400, -12600, -10800,
        -7200,  -3600,  0,      3600,   7200,   10800,  12600,  14400,  16200,  18000,  19800,  20700,
        21600,  23400,  25200,  28800,  32400,  34200,  36000,  39600,  43200,  46800};
    if (timeZoneType < 0 || timeZoneType > 33)
        return false;
    seconds = kOffsets[timeZoneType];
    return true;
}

void DeviceR6H::queryTimeZone()
{
    QJsonObject answer;
    if (!requestAccepted(kNtpPara, readQuery(), &answer))
        return;
    const QJsonObject data = answer.value(QStringLiteral("Data")).toObject();
    // Each field must be a 32-bit integer; the offset is worked out in 64 bits, so no
    // value a device sends can wrap it into a plausible one.
    constexpr qint64 kAny = std::numeric_limits<qint32>::max();
    qint64 minutes = 0;
    if (!DeviceEnvelope::boundedField(data, QStringLiteral("TimeOffsetMinute"), -kAny, kAny, 0, &minutes))
        return;
    qint64 offset = 0;
    if (usesTimeZoneTable(deviceInfo().deviceType)) {
        qint64 type = 0;
        qint64 bias = 0;
        if (!DeviceEnvelope::boundedField(data, QStringLiteral("TimeZoneType"), -kAny, kAny, 0, &type)
            || !DeviceEnvelope::boundedField(data, QStringLiteral("EnableBias"), -kAny, kAny, 0, &bias))
            return;
        int tableOffset = m_timeOffset;
        if (type >= 0 && type <= 33)
            timeZoneOffset(int(type), tableOffset);
        offset = tableOffset;
        if (bias != 0)
            offset += minutes * 60;
    } else {
        qint64 hours = 0;
        if (!DeviceEnvelope::boundedField(data, QStringLiteral("TimeOffsetHour"), -kAny, kAny, 0, &hours))
            return;
        // The minutes are added whatever the sign of the hours, as the cameras report them.
        offset = hours * 3600 + minutes * 60;
    }
    if (offset < -kMaxZoneOffsetSec || offset > kMaxZoneOffsetSec)
        return;
    m_timeOffset = int(offset);
}

bool DeviceR6H::pollDue() const
{
    return dueAt(nowSeconds(), m_lastContactTime);
}

int DeviceR6H::refreshParameters()
{
    const quint32 now = nowSeconds();
    if (!dueAt(now, m_lastContactTime)) {
        orvex::Clock::instance().sleepMs(kSkipPauseMs);
        return -1;
    }
    m_lastContactTime = now;

    if (isOnline()) {
        QJsonObject answer;
        if (DeviceEnvelope::parse(request(kPost, kDevicePara, readQuery()), &answer) && !answer.isEmpty()) {
            m_failureCount = 0;
            return 0;
        }
        return ++m_failureCount;
    }

    // Offline: log in again on the same object; the tokens are learned anew.
    clearHashes();
    QJsonObject answer;
    if (!DeviceEnvelope::parse(request(kPost, kLogin, readQuery()), &answer) || answer.isEmpty()
        || DeviceEnvelope::result(answer) != 0)
        return ++m_failureCount;

    LoginFacts facts;
    if (!loginFactsOf(answer.value(QStringLiteral("Data")).toObject(), &facts))
        return ++m_failureCount;
    updateInfo([&](DeviceInfo &info) {
        takeLoginFacts(facts, info);
        info.isOnline = true;
        rebuildChannels(info);
    });
    queryPreviewInfo();
    queryDeviceParameters();

    if (deviceInfo().deviceType == 3)
        m_fsSupport = queryStorageFormat();
    queryTimeZone();
    storeRecord();
    m_failureCount = 0;
    return 0;
}

void DeviceR6H::storeRecord()
{
    // A failed write leaves the stored row as it was; the device itself is fine.
    ClientDb::refreshDevice(deviceInfo());
}
