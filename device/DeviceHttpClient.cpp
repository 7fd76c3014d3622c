#include "DeviceHttpClient.h"

#include "CurlEasy.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <mutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

std::atomic<int> g_connectMs{5000};
std::atomic<int> g_totalMs{30000};
std::atomic<int> g_stallMs{30000};
std::atomic<int> g_requestMs{12000};
std::atomic<int> g_transferMs{1800000};
std::atomic<int> g_answerMs{300000};

const char *const kHashNames[] = {"S-HASH", "C-HASH", "X-HASH"};

// The receive state of one libcurl transfer.
struct HttpResponseBuffer
{
    QByteArray body;
    // Echo-token candidates of the header lines seen so far, the last usable one of
    // each name; applied only once the exchange succeeded.
    QString tokens[3];
    int challenges = 0; // 401 answers of this exchange
};

size_t writeBody(char *data, size_t size, size_t count, void *userData)
{
    auto *buffer = static_cast<HttpResponseBuffer *>(userData);
    const size_t bytes = size * count;
    if (qint64(bytes) > DeviceHttpClient::kMaxReplyBytes - buffer->body.size())
        return 0; // makes libcurl end the transfer with a write error
    buffer->body.append(data, int(bytes));
    return bytes;
}

// The status code of an HTTP status line ("HTTP/1.1 401 Unauthorized"), or 0.
int statusOfLine(const QByteArray &line)
{
    if (!line.startsWith("HTTP/"))
        return 0;
    const int space = line.indexOf(' ');
    return space < 0 ? 0 : line.mid(space + 1, 3).toInt();
}

size_t writeHeader(char *data, size_t size, size_t count, void *userData)
{
    auto *buffer = static_cast<HttpResponseBuffer *>(userData);
    const size_t bytes = size * count;
    const QByteArray raw(data, int(bytes));
    if (statusOfLine(raw) == 401) {
        // The first 401 is the challenge every authenticated exchange starts with, the
        // next ones answer a rejected or stale digest; a device that keeps declaring
        // every nonce stale would otherwise be asked again without end.
        if (++buffer->challenges > 1 + DeviceHttpClient::kMaxChallengeRetries)
            return 0;
        return bytes;
    }
    // Header names are matched case-sensitively, as the devices write them; an empty or
    // unusable value keeps what an earlier line gave.
    QString line = QString::fromUtf8(raw);
    line.remove(QStringLiteral("\r\n"));
    for (int i = 0; i < 3; ++i) {
        const QString prefix = QLatin1String(kHashNames[i]) + QLatin1Char(':');
        if (!line.startsWith(prefix))
            continue;
        const QString value = line.mid(prefix.size()).trimmed();
        if (!value.isEmpty() && DeviceHttpClient::isSafeToken(value))
            buffer->tokens[i] = value;
        break;
    }
    return bytes;
}

// Applies the echo tokens the exchange carried: a later line overrode an earlier one,
// and a value that was empty or unusable kept what the context held.
void applyTokens(const HttpResponseBuffer &buffer, RequestContext &context)
{
    QString *targets[] = {&context.sHash, &context.cHash, &context.xHash};
    for (int i = 0; i < 3; ++i) {
        if (!buffer.tokens[i].isEmpty())
            *targets[i] = buffer.tokens[i];
    }
}

// Ends a transfer that makes no progress for stallMs; libcurl's own low-speed limit
// only counts whole seconds.
struct StallGuard
{
    qint64 stallMs = 0;
    // Once the whole request body has gone, the device may verify and store what it
    // received before it answers (firmware is checked and written to flash first), so
    // the silence allowed then is longer than while data flows.
    qint64 answerMs = 0;
    curl_off_t lastBytes = -1;
    std::chrono::steady_clock::time_point lastProgress = std::chrono::steady_clock::now();
};

int onProgress(void *userData, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow)
{
    auto *guard = static_cast<StallGuard *>(userData);
    const curl_off_t moved = dlNow + ulNow;
    const auto now = std::chrono::steady_clock::now();
    if (moved != guard->lastBytes) {
        guard->lastBytes = moved;
        guard->lastProgress = now;
        return 0;
    }
    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - guard->lastProgress).count();
    const bool awaitingAnswer = ulTotal > 0 && ulNow >= ulTotal && dlNow == 0;
    const qint64 limit = awaitingAnswer ? std::max(guard->stallMs, guard->answerMs) : guard->stallMs;
    return idle > limit ? 1 : 0;
}

void setStallGuard(CURL *curl, StallGuard &guard)
{
    guard.stallMs = g_stallMs.load();
    guard.answerMs = g_answerMs.load();
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(g_transferMs.load()));
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &guard);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    // libcurl calls the progress function about once a second while idle; the low-speed
    // limit is the backstop should it not.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(std::max(guard.stallMs, guard.answerMs) / 1000 + 2));
}

struct FileSink
{
    QFile *file = nullptr;
    qint64 maxBytes = 0;
    qint64 written = 0;
    bool failed = false;
};

size_t writeFile(char *data, size_t size, size_t count, void *userData)
{
    auto *sink = static_cast<FileSink *>(userData);
    const size_t bytes = size * count;
    if (qint64(bytes) > sink->maxBytes - sink->written || sink->file->write(data, qint64(bytes)) != qint64(bytes)) {
        sink->failed = true;
        return 0;
    }
    sink->written += qint64(bytes);
    return bytes;
}

// Stops libcurl at once when the answer announces more than the cap; an answer without
// a length is stopped by the write callbacks.
void setSizeCap(CURL *curl, qint64 maxBytes)
{
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(maxBytes));
}

enum class WaitOutcome { Finished, TimedOut, TooLarge };

// Waits on the calling thread for a reply, ignoring user input meanwhile, and collects
// its body as it arrives. The reply buffers little of its own, so an answer that
// announces or delivers more than maxBytes is ended without being held in memory.
// timeoutMs <= 0: no limit. *cancel turning true ends the wait as a time-out does.
WaitOutcome collectReply(QNetworkReply *reply, int timeoutMs, qint64 maxBytes, QByteArray *body,
                         const std::atomic<bool> *cancel = nullptr)
{
    constexpr qint64 kReadBufferBytes = 256 * 1024;
    bool tooLarge = false;
    auto take = [&] {
        if (tooLarge)
            return;
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > maxBytes) {
            tooLarge = true;
        } else {
            const qint64 available = reply->bytesAvailable();
            if (available > maxBytes - body->size())
                tooLarge = true;
            else if (available > 0)
                body->append(reply->read(available));
        }
        if (tooLarge)
            reply->abort();
    };
    if (!reply->isFinished()) {
        // The limit reaches the transfer only once it has started; a request with a body
        // starts from the event loop, right before this queued call.
        reply->setReadBufferSize(kReadBufferBytes);
        QMetaObject::invokeMethod(reply, [reply] { reply->setReadBufferSize(kReadBufferBytes); }, Qt::QueuedConnection);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
            // Should the transfer have started later still, it has by the answer's headers.
            reply->setReadBufferSize(kReadBufferBytes);
            take();
        });
        QObject::connect(reply, &QNetworkReply::readyRead, &loop, take);
        QTimer timer;
        timer.setSingleShot(true);
        if (timeoutMs > 0) {
            QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
            timer.start(timeoutMs);
        }
        QTimer cancelCheck;
        if (cancel) {
            QObject::connect(&cancelCheck, &QTimer::timeout, &loop, [&loop, cancel] {
                if (cancel->load())
                    loop.quit();
            });
            cancelCheck.start(50);
        }
        if (!(cancel && cancel->load()))
            loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    take();
    if (tooLarge) {
        body->clear();
        return WaitOutcome::TooLarge;
    }
    return reply->isFinished() ? WaitOutcome::Finished : WaitOutcome::TimedOut;
}

std::mutex g_instanceMutex;
DeviceHttpClient *g_instance = nullptr;

} // namespace

DeviceHttpClient *DeviceHttpClient::instance()
{
    std::lock_guard<std::mutex> locker(g_instanceMutex);
    if (!g_instance)
        g_instance = new DeviceHttpClient; // lives until the process ends
    return g_instance;
}

DeviceHttpClient::DeviceHttpClient()
{
    CurlEasy::ensureGlobalInit();
    m_manager = std::make_unique<QNetworkAccessManager>();
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
    QObject::connect(m_manager.get(), &QNetworkAccessManager::networkAccessibleChanged, m_manager.get(),
                     [this](QNetworkAccessManager::NetworkAccessibility) { onNetworkAccessibleChanged(); },
                     Qt::DirectConnection);
QT_WARNING_POP
}

DeviceHttpClient::~DeviceHttpClient() = default;

void DeviceHttpClient::onNetworkAccessibleChanged()
{
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
    // A manager that once saw the network go away refuses every later request until it
    // is told otherwise; drop its caches and put it back to work.
    if (m_manager->networkAccessible() != QNetworkAccessManager::Accessible) {
        m_manager->clearAccessCache();
        m_manager->clearConnectionCache();
        m_manager->setNetworkAccessible(QNetworkAccessManager::Accessible);
    }
QT_WARNING_POP
}

DeviceHttpClient::Timeouts DeviceHttpClient::timeouts()
{
    Timeouts t;
    t.connectMs = g_connectMs.load();
    t.totalMs = g_totalMs.load();
    t.stallMs = g_stallMs.load();
    t.requestMs = g_requestMs.load();
    t.transferMs = g_transferMs.load();
    t.answerMs = g_answerMs.load();
    return t;
}

void DeviceHttpClient::setTimeouts(const Timeouts &t)
{
    g_connectMs = t.connectMs;
    g_totalMs = t.totalMs;
    g_stallMs = t.stallMs;
    g_requestMs = t.requestMs;
    g_transferMs = t.transferMs;
    g_answerMs = t.answerMs;
}

bool DeviceHttpClient::isValidIpv4(const QString &ip)
{
    static const QRegularExpression re(QStringLiteral(
        "^(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])(\\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])){3}$"));
    return re.match(ip).hasMatch();
}

bool DeviceHttpClient::isValidPort(int port)
{
    return port >= 1 && port <= 65535;
}

bool DeviceHttpClient::isValidPort(const QString &port)
{
    static const QRegularExpression re(QStringLiteral("^[0-9]{1,5}$"));
    return re.match(port).hasMatch() && isValidPort(port.toInt());
}

bool DeviceHttpClient::isValidCommand(const QString &command)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_]+$"));
    return re.match(command).hasMatch();
}

bool DeviceHttpClient::isSafeToken(const QString &token)
{
    // A CR or LF would end the header line it is echoed in and start another.
    for (const QChar c : token) {
        const ushort u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f))
            return false;
    }
    return true;
}

bool DeviceHttpClient::post(RequestContext &context, const QString &method, const QString &command,
                            const QJsonObject &body, QByteArray &reply)
{
    if (method != QLatin1String("POST"))
        return false;
    // The address, port and command become part of the URL: refuse anything that could
    // change where the request goes.
    if (!isValidIpv4(context.ip) || !isValidPort(context.port) || !isValidCommand(command))
        return false;

    CurlEasy curl;
    if (!curl.isValid())
        return false;
    CURL *h = curl.handle();

    const QByteArray url = QStringLiteral("http://%1:%2/digest/%3").arg(context.ip, context.port, command).toUtf8();
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);

    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.constData());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, long(payload.size()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(g_connectMs.load()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(g_totalMs.load()));
    setSizeCap(h, kMaxReplyBytes);

    curl.appendHeader("User-Agent: curl/4.7.2");
    curl.appendHeader("Content-Type: application/json; charset=utf-8");
    curl.appendHeader("Expect:");
    const QString *tokens[] = {&context.sHash, &context.cHash, &context.xHash};
    QByteArray tokenLines[3];
    for (int i = 0; i < 3; ++i) {
        if (tokens[i]->isEmpty() || !isSafeToken(*tokens[i]))
            continue;
        tokenLines[i] = QByteArray(kHashNames[i]) + ": " + tokens[i]->toUtf8();
        curl.appendHeader(tokenLines[i].constData());
    }

    HttpResponseBuffer buffer;
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &writeBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &buffer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &writeHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &buffer);

    // User name and password travel separately, so neither length nor a ':' in the
    // user name can garble them.
    const QByteArray user = context.userName.toUtf8();
    const QByteArray password = context.password.toUtf8();
    if (!context.userName.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(h, CURLOPT_PASSWORD, password.constData());
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, long(CURLAUTH_DIGEST));
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "POST");
    }

    if (curl.perform() != CURLE_OK)
        return false;
    if (curl.responseCode() != 200)
        return false;

    applyTokens(buffer, context);
    reply = buffer.body;
    return true;
}

bool DeviceHttpClient::uploadFile(const QString &url, const QString &partName, const QString &filePath,
                                  QByteArray &reply)
{
    if (!QFileInfo(filePath).isFile())
        return false;
    CurlEasy curl;
    if (!curl.isValid())
        return false;
    CURL *h = curl.handle();

    const QByteArray urlBytes = url.toUtf8();
    const QByteArray name = partName.toUtf8();
    const QByteArray path = QFile::encodeName(filePath);
    curl_mimepart *part = curl_mime_addpart(curl.mime());
    if (!part || curl_mime_name(part, name.constData()) != CURLE_OK
        || curl_mime_filedata(part, path.constData()) != CURLE_OK)
        return false;

    curl_easy_setopt(h, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(g_connectMs.load()));
    curl.appendHeader("Expect:");
    StallGuard guard;
    setStallGuard(h, guard);
    setSizeCap(h, kMaxReplyBytes);

    HttpResponseBuffer buffer;
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &writeBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &buffer);

    if (curl.perform() != CURLE_OK)
        return false;
    if (curl.responseCode() != 200)
        return false;
    reply = buffer.body;
    return true;
}

bool DeviceHttpClient::download(const QString &url, const QString &filePath, qint64 maxBytes)
{
    const QFileInfo target(filePath);
    if (target.fileName().isEmpty() || target.isDir())
        return false;
    CurlEasy curl;
    if (!curl.isValid())
        return false;
    CURL *h = curl.handle();

    // Beside the target, so the final rename stays within one file system; created
    // anew (never through an existing name) and readable by the owner only, as a
    // device's configuration holds its passwords.
    QTemporaryFile file(target.absolutePath() + QStringLiteral("/.") + target.fileName()
                        + QStringLiteral(".XXXXXX.part"));
    if (!file.open())
        return false;
    FileSink sink{&file, maxBytes, 0, false};

    const QByteArray urlBytes = url.toUtf8();
    curl_easy_setopt(h, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(g_connectMs.load()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &writeFile);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    StallGuard guard;
    setStallGuard(h, guard);
    setSizeCap(h, maxBytes);

    const bool ok = curl.perform() == CURLE_OK && !sink.failed && curl.responseCode() == 200 && sink.written > 0;
    if (!ok || !file.flush())
        return false; // the temporary file goes with `file`
#ifdef Q_OS_UNIX
    // The new content must be on disk before it takes the old file's place.
    if (::fsync(file.handle()) != 0)
        return false;
#endif
    file.close();
    // rename() replaces the name itself: a link at the target is replaced, not followed.
    if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(filePath).constData()) != 0)
        return false;
    file.setAutoRemove(false);
    return true;
}

QNetworkAccessManager *DeviceHttpClient::managerForCurrentThread(std::unique_ptr<QNetworkAccessManager> &local)
{
    // A network manager may only be used from the thread it lives in; callers on other
    // threads (the heartbeat) get one of their own for the call.
    if (m_manager->thread() == QThread::currentThread())
        return m_manager.get();
    local = std::make_unique<QNetworkAccessManager>();
    return local.get();
}

bool DeviceHttpClient::sendRequest(QNetworkRequest &request, const QString &verb, const QByteArray &body,
                                   QByteArray &reply)
{
    std::unique_ptr<QNetworkAccessManager> local;
    QNetworkAccessManager *manager = managerForCurrentThread(local);
    QNetworkReply *r = manager->sendCustomRequest(request, verb.toUtf8(), body);
    if (!r)
        return false;
    QByteArray received;
    const WaitOutcome outcome = collectReply(r, g_requestMs.load(), kMaxReplyBytes, &received);
    if (outcome != WaitOutcome::Finished) {
        r->abort();
        r->deleteLater();
        return false;
    }
    if (r->error() == QNetworkReply::NoError)
        reply = received;
    r->deleteLater();
    return true;
}

bool DeviceHttpClient::uploadMultipart(QNetworkRequest &request, const QString &verb, QHttpMultiPart *multiPart,
                                       QByteArray &reply)
{
    std::unique_ptr<QNetworkAccessManager> local;
    QNetworkAccessManager *manager = managerForCurrentThread(local);
    // The network manager's inactivity limit cannot tell sending from waiting for the
    // answer; an imported configuration is small, so the wait for the answer dominates.
    request.setTransferTimeout(std::max(g_stallMs.load(), g_answerMs.load()));
    QNetworkReply *r = manager->sendCustomRequest(request, verb.toUtf8(), multiPart);
    if (!r) {
        delete multiPart;
        return false;
    }
    multiPart->setParent(r);
    QByteArray received;
    const WaitOutcome outcome = collectReply(r, g_transferMs.load(), kMaxReplyBytes, &received);
    if (outcome == WaitOutcome::TimedOut)
        r->abort();
    const bool ok = outcome == WaitOutcome::Finished && r->error() == QNetworkReply::NoError;
    if (ok)
        reply = received;
    delete r; // frees the form and the file it streams from
    return ok;
}

bool DeviceHttpClient::postJsonSecure(const QString &url, const QString &verb, const QByteArray &body,
                                      QByteArray &reply)
{
    return postJsonSecure(url, verb, body, reply, SecurePostOptions());
}

bool DeviceHttpClient::postJsonSecure(const QString &url, const QString &verb, const QByteArray &body,
                                      QByteArray &reply, const SecurePostOptions &options)
{
    QNetworkRequest request{QUrl(url)};
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    ssl.setProtocol(QSsl::TlsV1_2);
    if (!options.extraCaCertificates.isEmpty())
        ssl.setCaCertificates(QSslConfiguration::systemCaCertificates() + options.extraCaCertificates);
    request.setSslConfiguration(ssl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(options.timeoutMs);

    std::unique_ptr<QNetworkAccessManager> local;
    QNetworkAccessManager *manager = managerForCurrentThread(local);
    QNetworkReply *r = manager->sendCustomRequest(request, verb.toUtf8(), body);
    if (!r)
        return false;
    QByteArray received;
    const WaitOutcome outcome = collectReply(r, options.timeoutMs, kMaxReplyBytes, &received, options.cancel);
    if (outcome == WaitOutcome::TimedOut)
        r->abort();
    const bool ok = outcome == WaitOutcome::Finished && r->error() == QNetworkReply::NoError;
    if (ok)
        reply = received;
    delete r;
    return ok;
}
