#pragma once

#include "RequestContext.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QSslCertificate>
#include <QString>

#include <atomic>
#include <memory>

class QHttpMultiPart;
class QNetworkAccessManager;
class QNetworkRequest;

// The one HTTP client of device access. Every operation blocks the calling thread until
// the exchange has ended, failed or timed out, reports success as a bool and hands the
// reply body back through an out-parameter (assigned only on success). JSON commands,
// firmware uploads and file downloads go through libcurl; the plain request, the
// multipart upload and the secure JSON post through Qt's network access manager.
// Nothing here logs: request bodies and credentials never reach a log.
class DeviceHttpClient
{
public:
    // Bounds of every transfer. Tests shorten them; production uses the defaults.
    struct Timeouts
    {
        int connectMs = 5000;    // TCP connection to a device
        int totalMs = 30000;     // whole JSON command exchange
        int stallMs = 30000;     // uploads, downloads, imports: longest time without progress
        int requestMs = 12000;   // plain request through the network manager
        int transferMs = 1800000; // uploads, downloads, imports: hard cap even while data trickles
        int answerMs = 300000;   // uploads, imports: longest wait for the answer once all is sent
    };

    // Size caps: every transfer stops reading at its cap and fails. Device answers and
    // the cloud's replies are small JSON texts; a configuration file is larger.
    static constexpr qint64 kMaxReplyBytes = 16LL * 1024 * 1024;
    static constexpr qint64 kMaxConfigFileBytes = 64LL * 1024 * 1024;
    // How often one command answers a stale (or a fresh) digest challenge with a
    // retry before it gives up.
    static constexpr int kMaxChallengeRetries = 2;

    static DeviceHttpClient *instance();

    static Timeouts timeouts();
    static void setTimeouts(const Timeouts &timeouts);

    // POST of a JSON command to "http://ip:port/digest/<command>" with digest
    // authentication when the context names a user. True only for HTTP 200; then the
    // reply holds the body and the context the echo tokens the reply carried (a token
    // holding control characters is refused and the old value kept).
    bool post(RequestContext &context, const QString &method, const QString &command,
              const QJsonObject &body, QByteArray &reply);

    // Multipart upload of one file under the given part name. True only for HTTP 200.
    bool uploadFile(const QString &url, const QString &partName, const QString &filePath,
                    QByteArray &reply);

    // GET of url into filePath. The body goes to a temporary file beside it, which
    // replaces filePath (the file itself, never what a link there points to) only once
    // the whole body arrived: true only for HTTP 200 with a non-empty body of at most
    // maxBytes. On failure filePath is left as it was and nothing else remains.
    bool download(const QString &url, const QString &filePath, qint64 maxBytes = kMaxConfigFileBytes);

    // Request through the network manager with a time limit of Timeouts::requestMs.
    // False when the limit ran out or the reply grew past kMaxReplyBytes; true once the
    // reply finished (the reply is set only when it finished without error).
    bool sendRequest(QNetworkRequest &request, const QString &verb, const QByteArray &body,
                     QByteArray &reply);

    // Posts a multipart form; takes ownership of multiPart. True only when the reply
    // finished without a network error within kMaxReplyBytes; bounded by
    // Timeouts::stallMs of inactivity and Timeouts::transferMs in all.
    bool uploadMultipart(QNetworkRequest &request, const QString &verb, QHttpMultiPart *multiPart,
                         QByteArray &reply);

    // Trust and bounds of the secure JSON post.
    struct SecurePostOptions
    {
        QList<QSslCertificate> extraCaCertificates; // trusted besides the system's authorities
        int timeoutMs = 30000;                      // the whole exchange
        const std::atomic<bool> *cancel = nullptr;  // turning true abandons the exchange
    };

    // JSON over TLS 1.2; the peer's certificate must verify against the system's
    // authorities and the extra ones and name the host. False on any failure, when the
    // time ran out or when the exchange was abandoned. The reply is capped at
    // kMaxReplyBytes like every other.
    bool postJsonSecure(const QString &url, const QString &verb, const QByteArray &body,
                        QByteArray &reply, const SecurePostOptions &options);
    // The same with the system's authorities and the default time limit.
    bool postJsonSecure(const QString &url, const QString &verb, const QByteArray &body,
                        QByteArray &reply);

    // Address checks applied before any text becomes part of a URL.
    static bool isValidIpv4(const QString &ip);
    static bool isValidPort(const QString &port);
    static bool isValidPort(int port);
    static bool isValidCommand(const QString &command);
    // An echo token that may go back into a request header: no control characters.
    static bool isSafeToken(const QString &token);

    ~DeviceHttpClient();

private:
    DeviceHttpClient();
    DeviceHttpClient(const DeviceHttpClient &) = delete;
    DeviceHttpClient &operator=(const DeviceHttpClient &) = delete;

    QNetworkAccessManager *managerForCurrentThread(std::unique_ptr<QNetworkAccessManager> &local);
    void onNetworkAccessibleChanged();

    std::unique_ptr<QNetworkAccessManager> m_manager;
};
