#include "TimeSync.h"

#include "ClientDb.h"
#include "Clock.h"
#include "ConfigFiles.h"
#include "DeviceBase.h"
#include "DeviceHttpClient.h"
#include "DeviceRegistry.h"
#include "MachineIdSource.h"
#include "RegistryStore.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSslCertificate>

#include <atomic>
#include <memory>
#include <thread>

namespace {

const QString kSystem = QStringLiteral("system");
const QString kSyncTimeKey = QStringLiteral("SyncTime");
const QString kMaxTimeKey = QStringLiteral("MaxTime");
const QString kIsEnableKey = QStringLiteral("IsEnable");
const QString kLastSyncKey = QStringLiteral("lastSyncTimePoint");
const QString kProductName = QStringLiteral("OrvexClient");

constexpr int kDefaultSyncIntervalSec = 3600;
constexpr int kDefaultMaxDriftSec = 5;
constexpr qint64 kFirstHeartbeatSec = 120;
constexpr qint64 kHeartbeatIntervalSec = 8 * 3600;
constexpr qint64 kTickMs = 1000;
// A heartbeat server that takes the request and never answers holds the service no
// longer than this (and not at all once the service is stopped).
constexpr int kHeartbeatTimeoutMs = 30000;

// No server is built in: the heartbeat carries a computer identifier, so it goes only
// where the installation names a server (port 9090, path "/api/v1/device/heart").
const QString kDefaultHeartbeatUrl;

// Shared between the GUI thread (start, stop, reload) and the service thread.
std::atomic<int> g_syncIntervalSec{kDefaultSyncIntervalSec};
std::atomic<int> g_maxDriftSec{kDefaultMaxDriftSec};
std::atomic<bool> g_enabled{false};
std::atomic<bool> g_syncNow{false};
std::atomic<bool> g_stopping{false};
std::atomic<qint64> g_lastSyncTime{0};
// Started and stopped on the GUI thread only.
std::unique_ptr<std::thread> g_thread;

qint64 nowSeconds()
{
    return orvex::Clock::instance().secsSinceEpoch();
}

// A number setting: "missing, empty, 0 or not a number" gives the default, which is
// then stored (a row that is there already stays as it is).
int numberSetting(const QString &key, int fallback)
{
    const int value = ClientDb::configValue(kSystem, key).toInt();
    if (value != 0)
        return value;
    ClientDb::insertConfig(kSystem, key, QString::number(fallback));
    return fallback;
}

// Loads interval, permitted difference and the switch; returns the switch's text.
QString loadSettings()
{
    // The interval never drops below an hour, whatever the row says.
    g_syncIntervalSec = qMax(numberSetting(kSyncTimeKey, kDefaultSyncIntervalSec), kDefaultSyncIntervalSec);
    g_maxDriftSec = numberSetting(kMaxTimeKey, kDefaultMaxDriftSec);
    const QString enable = ClientDb::configValue(kSystem, kIsEnableKey);
    if (enable.isEmpty())
        ClientDb::insertConfig(kSystem, kIsEnableKey, QStringLiteral("false"));
    g_enabled = enable == QLatin1String("true");
    return enable;
}

void storeLastSyncTime(qint64 seconds)
{
    ClientDb::deleteConfig(kSystem, kLastSyncKey);
    ClientDb::insertConfig(kSystem, kLastSyncKey, QString::number(seconds));
}

// The registry's version text, else the one version.ini keeps; may be empty.
QString versionText()
{
    const QString version =
        orvex::RegistryStore::value(QLatin1String(kVersionRegistryKey), QStringLiteral("DisplayVersion")).toString();
    if (!version.isEmpty())
        return version;
    return QSettings(versionIniPath(), QSettings::IniFormat).value(QStringLiteral("Version/Version")).toString();
}

// Authorities trusted besides the system's for the heartbeat server (a PEM file named
// by "Heartbeat/caCertificates", relative to the program folder).
QList<QSslCertificate> heartbeatAuthorities()
{
    const QString file =
        QSettings(defaultsIniPath(), QSettings::IniFormat).value(QStringLiteral("Heartbeat/caCertificates")).toString();
    if (file.isEmpty())
        return {};
    return QSslCertificate::fromPath(file, QSsl::Pem);
}

void pause()
{
    orvex::Clock::instance().sleepMs(kTickMs, &g_stopping);
}

void serviceLoop()
{
    // First phase: the first heartbeat, once 120 s have passed.
    qint64 lastHeartbeat = nowSeconds();
    while (!g_stopping) {
        if (nowSeconds() - lastHeartbeat > kFirstHeartbeatSec) {
            lastHeartbeat = nowSeconds();
            sendHeartbeat();
            break;
        }
        pause();
    }
    // Second phase: a heartbeat every 8 hours, the synchronisation every tick.
    while (!g_stopping) {
        if (nowSeconds() - lastHeartbeat > kHeartbeatIntervalSec) {
            lastHeartbeat = nowSeconds();
            sendHeartbeat();
        }
        syncDevicesTime();
        if (g_stopping)
            break;
        pause();
    }
}

} // namespace

QString heartbeatUrl()
{
    return QSettings(defaultsIniPath(), QSettings::IniFormat)
        .value(QStringLiteral("Heartbeat/url"), kDefaultHeartbeatUrl)
        .toString();
}

void startTimeSync()
{
    loadSettings();
    const QString last = ClientDb::configValue(kSystem, kLastSyncKey);
    if (!last.isEmpty()) {
        g_lastSyncTime = last.toLongLong();
    } else {
        g_lastSyncTime = nowSeconds();
        ClientDb::insertConfig(kSystem, kLastSyncKey, QString::number(g_lastSyncTime.load()));
    }
    if (g_thread)
        return;
    // The HTTP client's network manager belongs to the thread that creates it: this one.
    DeviceHttpClient::instance();
    g_stopping = false;
    g_thread = std::make_unique<std::thread>(serviceLoop);
}

void stopTimeSync()
{
    g_stopping = true;
    if (!g_thread)
        return;
    // Bounded: a tick's sleep and a heartbeat end on the flag; a synchronisation run
    // ends with its device requests' time-outs.
    g_thread->join();
    g_thread.reset();
}

void reloadTimeSyncSettings()
{
    if (loadSettings() == QLatin1String("true"))
        g_syncNow = true;
}

void syncDevicesTime()
{
    const bool now = g_syncNow.load();
    if (!now) {
        if (!g_enabled)
            return;
        if (qAbs(nowSeconds() - g_lastSyncTime.load()) <= g_syncIntervalSec.load())
            return;
    }
    const int maxDrift = g_maxDriftSec.load();
    const QList<std::shared_ptr<DeviceBase>> devices = DeviceRegistry::registeredDevices();
    for (const std::shared_ptr<DeviceBase> &device : devices) {
        // A run cut short by the service's stop is not recorded: it is due again.
        if (g_stopping)
            return;
        // A failure waits for the next due run.
        if (device->isOnline() && !device->isRemoved())
            device->syncTime(maxDrift);
    }
    g_lastSyncTime = nowSeconds();
    storeLastSyncTime(g_lastSyncTime.load());
    if (now)
        g_syncNow = false;
}

QString machineId()
{
    const QStringList lines = orvex::MachineIdSource::text().split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QString id = line.trimmed();
        if (id.isEmpty() || id.contains(QLatin1String("UUID")))
            continue;
        return QString::fromLatin1(
            QCryptographicHash::hash((id + kProductName).toUtf8(), QCryptographicHash::Md5).toHex());
    }
    return QString();
}

void sendHeartbeat()
{
    const QString url = heartbeatUrl();
    if (url.isEmpty())
        return;
    const QJsonObject report{{QStringLiteral("deviceCount"), DeviceRegistry::registeredDevices().size()},
                             {QStringLiteral("deviceType"), kProductName},
                             {QStringLiteral("serialNum"), machineId()},
                             {QStringLiteral("version"), versionText()}};
    DeviceHttpClient::SecurePostOptions options;
    options.extraCaCertificates = heartbeatAuthorities();
    options.timeoutMs = kHeartbeatTimeoutMs;
    options.cancel = &g_stopping;
    QByteArray answer; // not used: a failed heartbeat waits for the next one
    DeviceHttpClient::instance()->postJsonSecure(url, QStringLiteral("POST"),
                                                 QJsonDocument(report).toJson(QJsonDocument::Compact), answer,
                                                 options);
}
