#include "CloudLogin.h"

#include "DeviceHttpClient.h"
#include "ImsIotSdk.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QSettings>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cstring>

const char *const kOAuthClientId = "A1C4E9F20B7D3865C0E2F4A6B8D1C3E5";

namespace {

const char *const kRegionText = "CN";
constexpr int kSessionBufferBytes = 256;

// Longest authorisation code taken from the platform; it goes on to the SDK as text.
constexpr int kMaxAuthCodeChars = 4096;

// Success is the number 0 and nothing else: a missing, null, text, fractional or huge
// code is a failure, so no malformed reply passes as a granted login.
bool isSuccessCode(const QJsonValue &code)
{
    return code.isDouble() && code.toDouble() == 0.0;
}

// An empty code means "none granted" and is passed on as such; a code with control
// characters or of unreasonable length is no code the platform issues.
bool isPlausibleAuthCode(const QString &code)
{
    if (code.size() > kMaxAuthCodeChars)
        return false;
    return std::none_of(code.cbegin(), code.cend(),
                        [](QChar c) { return c.category() == QChar::Other_Control; });
}

// The location goes on to the SDK session in a buffer of kSessionBufferBytes: one with
// control characters (a CR/LF would split what the SDK sends with it) or too long for
// that buffer (it would go on cut short) is no location the platform gives.
bool isPlausibleLocation(const QString &location)
{
    if (location.toUtf8().size() >= kSessionBufferBytes)
        return false;
    return std::none_of(location.cbegin(), location.cend(), [](QChar c) {
        const QChar::Category category = c.category();
        return category == QChar::Other_Control || category == QChar::Separator_Line
               || category == QChar::Separator_Paragraph;
    });
}

// A JSON value as it appeared in the reply, for the log.
QString jsonText(const QJsonValue &value)
{
    if (value.isUndefined())
        return QStringLiteral("(missing)");
    const QJsonDocument wrapped(QJsonArray{value});
    QString text = QString::fromUtf8(wrapped.toJson(QJsonDocument::Compact));
    return text.mid(1, text.size() - 2);
}

QString iniText(const QSettings &ini, const char *key)
{
    return ini.value(QLatin1String("iotconfig/") + QLatin1String(key)).toString();
}

// The endpoint URL. Every value is percent-encoded, so no account name or password can
// add, split or cut a parameter; the signature covers the raw values.
QUrl oauthUrl(const CloudOAuthConfig &config, const QList<QPair<QString, QString>> &query)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(config.host, QUrl::StrictMode);
    url.setPort(config.port);
    url.setPath(QStringLiteral("/oauth/v1/getCode"));
    QByteArray text;
    for (const auto &item : query) {
        if (!text.isEmpty())
            text += '&';
        text += item.first.toUtf8() + '=' + QUrl::toPercentEncoding(item.second);
    }
    url.setQuery(QString::fromLatin1(text), QUrl::StrictMode);
    return url;
}

} // namespace

QString aliIotIniPath()
{
    return QStringLiteral("./config/aliIot.ini");
}

CloudOAuthConfig CloudOAuthConfig::load()
{
    CloudOAuthConfig config;
    const QSettings ini(aliIotIniPath(), QSettings::IniFormat);
    config.appKey = iniText(ini, "app_key");
    config.appSecret = iniText(ini, "app_secret");
    config.companyId = iniText(ini, "app_company_id");
    config.host = iniText(ini, "oauth_host");
    // The endpoint listens on 10001 unless the installation says otherwise.
    const QString port = iniText(ini, "oauth_port");
    bool ok = true;
    config.port = port.isEmpty() ? 10001 : port.toInt(&ok);
    if (!ok)
        config.port = 0;
    config.clientSecret = iniText(ini, "oauth_client_secret");
    config.signFirst = iniText(ini, "oauth_sign_first");
    config.signSecond = iniText(ini, "oauth_sign_second");
    return config;
}

bool CloudOAuthConfig::canRequestCode() const
{
    if (clientSecret.isEmpty() || signFirst.isEmpty() || signSecond.isEmpty())
        return false;
    if (port < 1 || port > 65535)
        return false;
    // Only a plain host name or address: nothing that could carry a path, user or port.
    QUrl probe;
    probe.setScheme(QStringLiteral("http"));
    probe.setHost(host, QUrl::StrictMode);
    return !host.isEmpty() && probe.isValid() && probe.host() == host.toLower();
}

QStringList signOAuthParams(const QStringList &params, const QString &signFirst, const QString &signSecond)
{
    const QString state = signFirst + QString::number(params.size() + 1);
    QStringList signedList = params;
    signedList.append(signSecond);
    // QString's operator< compares UTF-16 code units, case-sensitively.
    std::sort(signedList.begin(), signedList.end());
    signedList.append(signFirst);
    const QByteArray digest =
        QCryptographicHash::hash(signedList.join(QLatin1Char('&')).toUtf8(), QCryptographicHash::Sha1);
    return {state, QString::fromLatin1(digest.toHex())};
}

QStringList signOAuthParams(const QStringList &params)
{
    const CloudOAuthConfig config = CloudOAuthConfig::load();
    return signOAuthParams(params, config.signFirst, config.signSecond);
}

int cloudRegionCode(const QString &serverSite)
{
    if (serverSite == QLatin1String("SG"))
        return 1;
    if (serverSite == QLatin1String("US"))
        return 3;
    if (serverSite == QLatin1String("DE"))
        return 4;
    return 0; // "CN" and every other text
}

QString GetOAuthCode(const QString &account, const QString &password, const QString &isoCode,
                     QString *location, QString *serverSite)
{
    const CloudOAuthConfig config = CloudOAuthConfig::load();
    if (!config.canRequestCode())
        return QString();

    const QString clientId = QLatin1String(kOAuthClientId);
    const QStringList params{QStringLiteral("code"), clientId, account, password, isoCode, config.clientSecret};
    const QStringList stateAndSignature = signOAuthParams(params, config.signFirst, config.signSecond);

    const QUrl url = oauthUrl(config, {{QStringLiteral("response_type"), QStringLiteral("code")},
                                       {QStringLiteral("client_id"), clientId},
                                       {QStringLiteral("state"), stateAndSignature.at(0)},
                                       {QStringLiteral("encode"), stateAndSignature.at(1)},
                                       {QStringLiteral("account"), account},
                                       {QStringLiteral("password"), password},
                                       {QStringLiteral("isoCode"), isoCode},
                                       {QStringLiteral("imei"), config.clientSecret}});
    if (!url.isValid())
        return QString();

    QNetworkRequest request(url);
    request.setRawHeader("client-type", "CMS");
    request.setRawHeader("client-name", "windows 6.2 9200");
    request.setRawHeader("pack-name", "ims");
    request.setRawHeader("version", "V2.1.7");
    request.setRawHeader("app-vendor", config.companyId.toUtf8());

    QByteArray body;
    if (!DeviceHttpClient::instance()->sendRequest(request, QStringLiteral("GET"), QByteArray(), body))
        return QString();

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    const QJsonObject reply = document.object();
    if (error.error != QJsonParseError::NoError || reply.isEmpty())
        return QString();

    const QJsonValue resultCode = reply.value(QStringLiteral("resultCode"));
    const QString errorString = reply.value(QStringLiteral("errorString")).toString();
    const QString authCode = reply.value(QStringLiteral("authCode")).toString();
    const QString replyLocation = reply.value(QStringLiteral("location")).toString();
    const QString replySite = reply.value(QStringLiteral("serverSite")).toString();
    if (!isSuccessCode(resultCode)) {
        qDebug().noquote() << QStringLiteral("GetOAuthCode failed resultCode = %1").arg(jsonText(resultCode));
        qDebug().noquote() << QStringLiteral("GetOAuthCode errorString ") + errorString;
        return QString();
    }
    if (!isPlausibleAuthCode(authCode)) {
        qDebug().noquote() << QStringLiteral("GetOAuthCode refused an authCode of %1 characters").arg(authCode.size());
        return QString();
    }
    // The site stands in for a missing location, so both are checked.
    const QString sessionLocation = replyLocation.isEmpty() ? replySite : replyLocation;
    if (!isPlausibleLocation(replyLocation) || !isPlausibleLocation(replySite)) {
        qDebug().noquote() << QStringLiteral("GetOAuthCode refused a location or serverSite of %1 and %2 characters")
                                  .arg(replyLocation.size())
                                  .arg(replySite.size());
        return QString();
    }
    if (location)
        *location = sessionLocation;
    if (serverSite)
        *serverSite = replySite;
    return authCode;
}

bool cloudLogin(const QString &account, const QString &password)
{
    ims_iot_sdk_init();

    const CloudOAuthConfig config = CloudOAuthConfig::load();
    if (!config.hasAppIdentity())
        return false;

    QString location;
    QString serverSite;
    const QString code = GetOAuthCode(account, password, QLatin1String(kRegionText), &location, &serverSite);
    if (code.isEmpty())
        return false;

    if (ims_iot_sdk_setRegionType(cloudRegionCode(serverSite)) == 0)
        return false;

    std::array<char, kSessionBufferBytes> locationBuffer{};
    const QByteArray locationBytes = location.toUtf8();
    std::memcpy(locationBuffer.data(), locationBytes.constData(),
                std::min<size_t>(size_t(locationBytes.size()), locationBuffer.size() - 1));
    std::array<char, kSessionBufferBytes> result{};
    const QByteArray key = config.appKey.toUtf8();
    const QByteArray secret = config.appSecret.toUtf8();
    const QByteArray codeBytes = code.toUtf8();
    return ims_iot_sdk_createSessionByOauth2(key.constData(), secret.constData(), codeBytes.constData(),
                                             locationBuffer.data(), result.data())
           == 0;
}

void cloudLogout()
{
    ims_iot_sdk_uninit();
}
