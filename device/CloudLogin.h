#pragma once

#include <QString>
#include <QStringList>

// The cloud account login: an OAuth2 authorisation code from the cloud platform's
// OAuth endpoint (an HTTP GET carrying a signed parameter list), then a session of the
// cloud IoT SDK opened with it. All calls block the calling thread (a request waits in
// a local event loop for at most the HTTP client's request time-out).

// The platform application's identity, the OAuth endpoint and the OAuth signing
// values, all from "./config/aliIot.ini" (group "iotconfig"), which the installation
// supplies and the program never writes. Nothing of it is built in.
struct CloudOAuthConfig
{
    QString appKey;        // "app_key": first argument of the SDK session
    QString appSecret;     // "app_secret": second argument of the SDK session
    QString companyId;     // "app_company_id": the "app-vendor" request header
    QString host;          // "oauth_host": host of the OAuth endpoint
    int port = 10001;      // "oauth_port"; 10001 when not given
    QString clientSecret;  // "oauth_client_secret": signed and sent as "imei"
    QString signFirst;     // "oauth_sign_first": begins the state, signed last
    QString signSecond;    // "oauth_sign_second": signed with the parameters

    static CloudOAuthConfig load();
    // The SDK session's key and secret are there.
    bool hasAppIdentity() const { return !appKey.isEmpty() && !appSecret.isEmpty(); }
    // An endpoint and the signing values are there, so a request can be built.
    bool canRequestCode() const;
};

QString aliIotIniPath(); // "./config/aliIot.ini"

// The OAuth client id of this client, sent as "client_id" and signed.
extern const char *const kOAuthClientId;

// Logs in to the cloud account; true when the SDK session is open. Shows nothing.
bool cloudLogin(const QString &account, const QString &password);
// Ends the SDK session.
void cloudLogout();

// The authorisation code for the account, "" on any failure. location and serverSite
// are written only when the platform reports success.
QString GetOAuthCode(const QString &account, const QString &password, const QString &isoCode,
                     QString *location, QString *serverSite);

// The "state" value and the signature of a parameter list, with the signing values
// of aliIot.ini (two empty texts when they are missing).
QStringList signOAuthParams(const QStringList &params);
// The same with the signing values given.
QStringList signOAuthParams(const QStringList &params, const QString &signFirst, const QString &signSecond);

// The SDK's region code for the platform's "serverSite": "CN" 0, "SG" 1, "US" 3,
// "DE" 4, anything else 0.
int cloudRegionCode(const QString &serverSite);
