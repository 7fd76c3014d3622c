/*
 * Answers HTTP requests as a device described by a JSON profile would, and lets a test watch and
 * disturb those answers. Connections from both listeners end in onRequest, which gives control
 * paths to handleControl and sorts other paths to the upload, form or download handler. Such a
 * handler fills a log entry and returns a response, bent by a fault if one is set for its form.
 * Form settings live in m_store, shared by the engine, the uploads and the control interface. An
 * address or port change is only noted while a form is handled and carried out in onRequest,
 * before the answer is sent.
 */
#include "DeviceSimulator.h"

#include "FirmwareUpgrade.h"
#include "HttpConnection.h"
#include "Multipart.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>

namespace {

// Both prefixes end in a slash, so cutting them off leaves the bare name: "/digest/frmUserLogin"
// becomes "frmUserLogin".
const QString kDigestPrefix = QStringLiteral("/digest/");
const QString kControlPrefix = QStringLiteral("/__sim/");
// The names serve twice: as HTTP header names and as keys of the device's "hashes" object.
// checkHashes tests them in this order and reports the first one that fails.
const char *const kHashHeaders[] = {"S-HASH", "C-HASH", "X-HASH"};
// In bytes, 65536. A longer form body is logged cut to this size, while a longer plain upload part
// gets no logged value at all.
constexpr int MaxLoggedBody = 64 * 1024;
// Set on the connections that came in on the download port.
const char *const kViaDownloadPort = "viaDownloadPort";

// A JSON document has an array or an object at its top, so any other value, such as a number,
// comes out as {}.
QByteArray toJson(const QJsonValue &value)
{
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

HttpResponse controlOk(const QJsonValue &value = QJsonObject{{QStringLiteral("ok"), true}})
{
    return HttpResponse::json(200, toJson(value));
}

HttpResponse controlError(int status, const QString &message)
{
    return HttpResponse::json(status, toJson(QJsonObject{{QStringLiteral("error"), message}}));
}

QJsonObject headerObject(const HttpRequest &request)
{
    QJsonObject headers;
    for (const auto &h : request.headers) {
        const QString name = QString::fromLatin1(h.first);
        const QString value = QString::fromUtf8(h.second);
        // Object keys are unique, so a plain insert would lose the earlier of two headers with the
        // same name. Two headers X with values 1 and 2 are logged as "1, 2".
        headers.insert(name, headers.contains(name) ? headers.value(name).toString() + QStringLiteral(", ") + value
                                                    : value);
    }
    return headers;
}

} // namespace

// The engine is given m_store, so m_store must stay declared before m_engine in the class: members
// are constructed in order of declaration, whatever the order written here.
DeviceSimulator::DeviceSimulator(const QJsonObject &profile, const QString &user, const QString &password,
                                 QObject *parent)
    : QObject(parent),
      m_profile(profile),
      m_device(profile.value(QStringLiteral("device")).toObject()),
      m_user(user),
      m_password(password),
      m_engine(m_store, profile.value(QStringLiteral("answers")).toObject())
{
    // Digest nonces are timed in milliseconds on this clock, so it has to run before the first
    // request is verified.
    m_clock.start();
    m_store.setForms(profile.value(QStringLiteral("forms")).toObject());
    applyDeviceSettings();
    // The keys of "uploads" are request paths. onRequest looks up the same keys, so the
    // connections and the dispatcher agree on what an upload is.
    m_limits.uploadPaths = profile.value(QStringLiteral("uploads")).toObject().keys();
    setConnectionLimits(HttpLimits::DefaultIdleTimeoutMs, HttpLimits::DefaultMaxUploads);
    m_upgrade = new FirmwareUpgrade(*this, this);
}

void DeviceSimulator::switchOff()
{
    if (m_switchedOff)
        return;
    // The ports are read while the servers still exist, since httpPort() gives 0 once they are
    // closed. The early return above protects them too: a second call would overwrite the saved
    // numbers with 0 and -1.
    m_offHttpPort = httpPort();
    m_offDownloadPort = m_downloadServer ? int(downloadPort()) : -1;
    closeServers();
    // deleteLater waits for the event loop, so a connection whose request is still being handled
    // further up the call stack is not destroyed under its own code.
    for (HttpConnection *connection : findChildren<HttpConnection *>(QString(), Qt::FindDirectChildrenOnly))
        connection->deleteLater();
    m_switchedOff = true;
}

bool DeviceSimulator::switchOn(QString *error)
{
    if (!m_switchedOff)
        return true;
    m_switchedOff = false;
    // The saved numbers are the ones really bound, so a port the system picked at the first start
    // comes back with the same number and clients need not look for it again.
    return listen(m_address, m_offHttpPort, m_offDownloadPort, error);
}

QJsonObject DeviceSimulator::lanVersion() const
{
    return m_upgrade->lanVersion();
}

void DeviceSimulator::setConnectionLimits(int idleTimeoutMs, int maxUploads)
{
    m_limits.idleTimeoutMs = idleTimeoutMs;
    // The slots object is shared through m_limits by connections of both listeners, so the cap
    // counts uploads on the HTTP port and the download port together.
    m_limits.uploads = std::make_shared<UploadSlots>(maxUploads);
}

// Passes the current m_device values and credentials on to the digest check and the engine. It
// must run after each change to them, as setProfileValue does, or those two go on with the old
// ones. The realm default is written again in realm() and the login form default in checkHashes;
// change them together.
void DeviceSimulator::applyDeviceSettings()
{
    m_auth.setRealm(m_device.value(QStringLiteral("realm")).toString(QStringLiteral("orvex-device")));
    m_auth.setNonceLifetimeMs(qint64(m_device.value(QStringLiteral("nonceLifetimeMs")).toDouble(300000)));
    m_auth.setCredentials(m_user, m_password);
    m_engine.setLoginForm(m_device.value(QStringLiteral("loginForm")).toString(QStringLiteral("frmUserLogin")));
}

// Port 0 lets the system choose. On failure the server objects stay allocated, and the HTTP server
// may already be listening when it is the download port that failed, so a caller that wants to try
// again calls closeServers first, as moveTo does.
bool DeviceSimulator::listen(const QHostAddress &address, int httpPort, int downloadPort, QString *error)
{
    m_httpServer = new QTcpServer(this);
    if (!m_httpServer->listen(address, quint16(httpPort))) {
        *error = QStringLiteral("cannot listen on %1:%2: %3")
                     .arg(address.toString()).arg(httpPort).arg(m_httpServer->errorString());
        return false;
    }
    connect(m_httpServer, &QTcpServer::newConnection, this, [this] { onNewConnection(m_httpServer); });
    if (downloadPort >= 0) {
        m_downloadServer = new QTcpServer(this);
        if (!m_downloadServer->listen(address, quint16(downloadPort))) {
            *error = QStringLiteral("cannot listen on %1:%2: %3")
                         .arg(address.toString()).arg(downloadPort).arg(m_downloadServer->errorString());
            return false;
        }
        connect(m_downloadServer, &QTcpServer::newConnection, this, [this] { onNewConnection(m_downloadServer); });
    }
    // Reached only when every wanted port is bound, so after a failure m_address still holds the
    // previous address.
    m_address = address;
    // The port is read back from the server, not taken from the argument, which may be 0.
    m_engine.setAddress(address.toString(), m_httpServer->serverPort());
    return true;
}

void DeviceSimulator::setDownloadsOnHttpPort(bool on)
{
    m_downloadsOnHttpPort = on;
}

void DeviceSimulator::closeServers()
{
    // Deleted at once and not with deleteLater, because moveTo binds ports right afterwards and
    // the download port may be the very one just released.
    delete m_httpServer;
    m_httpServer = nullptr;
    delete m_downloadServer;
    m_downloadServer = nullptr;
}

// Closes the old listeners, then opens the new ones, and goes back to the old pair if that fails.
// The old values are saved first because closing makes both port getters return 0.
bool DeviceSimulator::moveTo(const QHostAddress &address, quint16 httpPort, QString *error)
{
    const QHostAddress oldAddress = m_address;
    const quint16 oldHttpPort = this->httpPort();
    const int download = m_downloadServer ? int(downloadPort()) : -1;
    // Nothing to do, and stopping here avoids closing and rebinding listeners that are already in
    // the right place.
    if (address == oldAddress && httpPort == oldHttpPort)
        return true;
    // Opening the new listeners first would not work: with HTTP moving from 8080 to 8081 and
    // downloads staying on 80, port 80 would still be held by the old server.
    closeServers();
    if (listen(address, httpPort, download, error))
        return true;
    // The failed attempt may have left one server open, so everything is closed again before going
    // back. A message from the second listen goes into a throwaway string, so the caller sees why
    // the move failed.
    QString ignored;
    closeServers();
    listen(oldAddress, oldHttpPort, download, &ignored);
    return false;
}

quint16 DeviceSimulator::httpPort() const
{
    // 0 stands for no listener, which is also the state between switchOff and switchOn.
    return m_httpServer ? m_httpServer->serverPort() : 0;
}

quint16 DeviceSimulator::downloadPort() const
{
    return m_downloadServer ? m_downloadServer->serverPort() : 0;
}

void DeviceSimulator::onNewConnection(QTcpServer *server)
{
    // One newConnection signal may stand for several waiting sockets, so the queue is emptied each
    // time.
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        auto *connection = new HttpConnection(socket, m_limits, this);
        // Kept on the connection because its requests come later, when the accepting server is no
        // longer at hand. onRequest uses it to decide whether prepared files may be served.
        connection->setProperty(kViaDownloadPort, server == m_downloadServer);
        connect(connection, &HttpConnection::requestReady, this, &DeviceSimulator::onRequest);
    }
}

void DeviceSimulator::onRequest(HttpConnection *connection, const HttpRequest &request)
{
    const QString path = request.path();
    // Control requests return before the log entry is built, so the log a test reads holds device
    // traffic only. They also skip the digest check and the fault table.
    if (path.startsWith(kControlPrefix)) {
        HttpResponse response;
        // The extension is asked first, and handleControl runs only when there is none or it
        // returns false, so an extension can take over a built-in control path.
        if (!m_controlExtension || !m_controlExtension(request, &response))
            response = handleControl(request);
        connection->respond(response);
        if (m_changeListener)
            m_changeListener();
        return;
    }

    QJsonObject entry{{QStringLiteral("method"), QString::fromLatin1(request.method)},
                      {QStringLiteral("path"), path},
                      {QStringLiteral("target"), QString::fromUtf8(request.target)},
                      {QStringLiteral("peer"), connection->peer()},
                      {QStringLiteral("headers"), headerObject(request)}};
    HttpResponse response;
    const QJsonObject uploads = m_profile.value(QStringLiteral("uploads")).toObject();
    // An exact upload path is tested before the digest prefix, so a profile may place an upload
    // below "/digest/" and it will not be treated as a form.
    if (uploads.contains(path)) {
        const QJsonObject def = uploads.value(path).toObject();
        // An upload without a "form" name in the profile uses its own path as the name, both in
        // the store and in the fault table.
        response = handleUpload(request, def.value(QStringLiteral("form")).toString(path), def, &entry);
    } else if (path.startsWith(kDigestPrefix)) {
        response = handleForm(request, path.mid(kDigestPrefix.size()), &entry);
    } else if (connection->property(kViaDownloadPort).toBool() || m_downloadsOnHttpPort) {
        response = handleDownload(request, &entry);
    } else {
        // Prepared files are served on the download port only, as the devices do.
        response = HttpResponse::text(404, "Not Found\n");
    }
    // Taken after the handler has applied any fault, so the log shows the status the answer
    // carries, even when the fault then drops or cuts the delivery.
    entry.insert(QStringLiteral("status"), response.status);
    m_log.append(entry);
    // A device that takes a new address or port answers on the connection it was asked
    // on, which outlives the old listener; by the time the answer (or its loss) reaches
    // the client the device serves on the new address and port.
    if (!m_pendingMove.isEmpty() || m_pendingPort)
        movePending(connection);
    connection->respond(response);
    if (m_changeListener)
        m_changeListener();
}

// A command may change the address, the port or both; the part it left empty or 0 keeps its
// current value. A new port 8081 with no address means the same address on 8081.
void DeviceSimulator::movePending(HttpConnection *answered)
{
    const QString target = m_pendingMove.isEmpty() ? m_address.toString() : m_pendingMove;
    const quint16 port = m_pendingPort ? m_pendingPort : httpPort();
    // Cleared before the attempt, so a move that fails is not tried again after every later
    // request.
    m_pendingMove.clear();
    m_pendingPort = 0;
    QString error;
    // A failed move does not change the answer: the client still gets it, and the other
    // connections stay open because the loop below is skipped.
    if (!moveTo(QHostAddress(target), port, &error)) {
        std::fprintf(stderr, "orvex-devicesim: cannot move to %s:%u: %s\n", qPrintable(target), unsigned(port),
                     qPrintable(error));
        return;
    }
    // A device on a new address or port keeps no connection made to its old one.
    for (HttpConnection *connection : findChildren<HttpConnection *>(QString(), Qt::FindDirectChildrenOnly)) {
        // The answered connection is spared because onRequest still has to send the response on
        // it. The others are closed even when the new place equals the old one, as moveTo returns
        // true for that too.
        if (connection != answered)
            connection->deleteLater();
    }
}

void DeviceSimulator::setControlExtension(std::function<bool(const HttpRequest &, HttpResponse *)> extension)
{
    m_controlExtension = std::move(extension);
}

void DeviceSimulator::setChangeListener(std::function<void()> listener)
{
    m_changeListener = std::move(listener);
}

QJsonObject DeviceSimulator::settings(const QString &form, int ch) const
{
    return m_store.get(form, m_store.slotFor(form, ch));
}

void DeviceSimulator::setSetting(const QString &form, const QString &key, const QJsonValue &value)
{
    m_store.merge(form, m_store.slotFor(form, FormStore::NoChannel), QJsonObject{{key, value}});
}

QString DeviceSimulator::realm() const
{
    return m_device.value(QStringLiteral("realm")).toString(QStringLiteral("orvex-device"));
}

HttpResponse DeviceSimulator::fromAnswer(const FormEngine::Answer &answer) const
{
    return HttpResponse::json(answer.status, toJson(answer.body));
}

void DeviceSimulator::addHashHeaders(HttpResponse *response) const
{
    const QJsonObject hashes = m_device.value(QStringLiteral("hashes")).toObject();
    for (const char *name : kHashHeaders) {
        // A hash that is absent, empty or not a string gets no header. checkHashes skips the same
        // ones, so a client is not asked to echo what it was not given.
        const QString value = hashes.value(QLatin1String(name)).toString();
        if (!value.isEmpty())
            response->headers.append({QByteArray(name), value.toUtf8()});
    }
}

// "ok" when the request echoes every hash the device hands out, "missing" or "mismatch"
// otherwise; "none" when the device hands out none, "login" for the login form, which
// a client sends with its hashes cleared.
QString DeviceSimulator::checkHashes(const HttpRequest &request, const QString &form) const
{
    if (form == m_device.value(QStringLiteral("loginForm")).toString(QStringLiteral("frmUserLogin")))
        return QStringLiteral("login");
    const QJsonObject hashes = m_device.value(QStringLiteral("hashes")).toObject();
    QString verdict = QStringLiteral("none");
    for (const char *name : kHashHeaders) {
        const QString expected = hashes.value(QLatin1String(name)).toString();
        if (expected.isEmpty())
            continue;
        if (!request.hasHeader(name))
            return QStringLiteral("missing");
        if (QString::fromUtf8(request.header(name)) != expected)
            return QStringLiteral("mismatch");
        // Set at the first match, but the loop goes on, so a later header can still spoil the
        // verdict. With S-HASH and C-HASH handed out and only S-HASH echoed, the result is
        // "missing".
        verdict = QStringLiteral("ok");
    }
    return verdict;
}

// The steps run in the order credentials, hashes, method, hash policy, then fault and engine. A
// request refused early never reaches the fault table, so the 401 round of a digest login leaves
// the fault for the authenticated retry.
HttpResponse DeviceSimulator::handleForm(const HttpRequest &request, const QString &form, QJsonObject *entry)
{
    entry->insert(QStringLiteral("form"), form);
    entry->insert(QStringLiteral("body"), QString::fromUtf8(request.body.left(MaxLoggedBody)));
    // Parsed from the whole body, so the "json" entry is complete even where the logged "body" was
    // cut.
    const QJsonDocument doc = QJsonDocument::fromJson(request.body);
    if (doc.isObject())
        entry->insert(QStringLiteral("json"), doc.object());

    // A profile that does not mention authRequired asks for credentials.
    if (m_device.value(QStringLiteral("authRequired")).toBool(true)) {
        const DigestAuth::Verdict verdict =
            m_auth.verify(request.method, request.target, request.header("Authorization"), m_clock.elapsed());
        if (verdict.outcome != DigestAuth::Outcome::Ok) {
            const bool stale = verdict.outcome == DigestAuth::Outcome::Stale;
            // Indexed by the numeric value of Outcome, so the names must follow the order of that
            // enum and grow with it.
            static const char *const names[] = {"ok", "challenge", "rejected", "stale"};
            entry->insert(QStringLiteral("auth"), QLatin1String(names[int(verdict.outcome)]));
            entry->insert(QStringLiteral("authReason"), verdict.reason);
            HttpResponse r = HttpResponse::text(401, "Unauthorized\n");
            // The stale flag tells a client that only its nonce is too old, so it can retry with
            // the new one without asking the user for the password again.
            r.setHeader("WWW-Authenticate", m_auth.challenge(stale, m_clock.elapsed()));
            return r;
        }
        entry->insert(QStringLiteral("auth"), QStringLiteral("ok"));
    } else {
        entry->insert(QStringLiteral("auth"), QStringLiteral("none"));
    }

    // Logged before the method and policy tests, so a test sees the verdict in both cases: with a
    // hashPolicy other than "require", a wrong hash is recorded and the request goes on.
    const QString hashCheck = checkHashes(request, form);
    entry->insert(QStringLiteral("hashCheck"), hashCheck);
    if (request.method != "POST") {
        HttpResponse r = HttpResponse::text(405, "Method Not Allowed\n");
        r.setHeader("Allow", "POST");
        return r;
    }
    if ((hashCheck == QLatin1String("missing") || hashCheck == QLatin1String("mismatch"))
        && m_device.value(QStringLiteral("hashPolicy")).toString() == QLatin1String("require")) {
        // The profile words this refusal; without a "hashRejected" answer the client gets status
        // 403 and an empty object.
        const QJsonObject rejected = m_profile.value(QStringLiteral("answers")).toObject()
                                         .value(QStringLiteral("hashRejected")).toObject();
        return HttpResponse::json(rejected.value(QStringLiteral("status")).toInt(403),
                                  toJson(rejected.value(QStringLiteral("body")).toObject()));
    }

    const bool progressForm = m_store.formsOfKind(QStringLiteral("progress")).contains(form);
    // Comes before the fault is taken, so a progress query that gets this 500 uses up no fault.
    if (progressForm && m_upgrade->progressUnanswered())
        return HttpResponse::text(500, "Internal Server Error\n");
    const QJsonObject fault = m_faults.take(form);
    // A non-zero "result" plays a command that failed, so it must leave the settings as they were.
    // {"result": 5} keeps the state; {"result": 0} lets the command take effect.
    const bool keepState = fault.contains(QStringLiteral("result"))
                           && fault.value(QStringLiteral("result")).toInt() != 0;
    // Must be taken before the engine runs. The engine is called even for a failing command,
    // because its answer is the base for the faked one, and the store is put back afterwards.
    const FormStore::Snapshot before = keepState ? m_store.snapshot() : FormStore::Snapshot();
    FormEngine::Answer answer = m_engine.handle(form, request.body);
    QJsonObject data = answer.body.value(QStringLiteral("Data")).toObject();
    if (m_upgrade->tellsNoVersion() && data.contains(QStringLiteral("SoftwareVersion"))) {
        data.remove(QStringLiteral("SoftwareVersion"));
        // data is a copy of the object inside the answer, so the removal counts only once it is
        // written back. versionAnswered is called only when a version was really held back.
        answer.body.insert(QStringLiteral("Data"), data);
        m_upgrade->versionAnswered();
    }
    // Called before the store is restored, so a progress form is reported as the engine left it.
    // Other forms pass an empty object.
    m_upgrade->formAnswered(form, progressForm ? m_store.get(form) : QJsonObject());
    if (!answer.refusal.isEmpty()) {
        // Said on stderr too, so a test's output shows why its device said no.
        entry->insert(QStringLiteral("refused"), answer.refusal);
        std::fprintf(stderr, "orvex-devicesim: refused %s: %s\n", qPrintable(form), qPrintable(answer.refusal));
    }
    if (keepState)
        m_store.restore(before);
    HttpResponse response = fromAnswer(answer);
    // A command faked as failed must not move the device. onRequest picks these two fields up as
    // soon as the handler returns, and the connection is closed after the answer because it
    // belongs to the old place.
    if ((!answer.moveTo.isEmpty() || answer.movePort) && !keepState) {
        // The device answers on the connection it was asked on, then moves.
        m_pendingMove = answer.moveTo;
        m_pendingPort = answer.movePort;
        response.closeAfter = true;
    }
    if (!fault.isEmpty()) {
        // A failure Result must reach the client as JSON, whatever the answer was; a
        // lying device's "data" goes into the answer it would have given.
        const bool lies = fault.value(QStringLiteral("data")).isObject();
        // The body is built again from the engine's answer, since the response already holds
        // serialised text. dropResult wins over "result" when a fault has both.
        if (fault.contains(QStringLiteral("result")) || fault.value(QStringLiteral("dropResult")).toBool() || lies) {
            QJsonObject body = answer.body;
            if (fault.value(QStringLiteral("dropResult")).toBool())
                body.remove(QStringLiteral("Result"));
            else if (fault.contains(QStringLiteral("result")))
                body.insert(QStringLiteral("Result"), fault.value(QStringLiteral("result")).toInt());
            if (lies) {
                QJsonObject data = body.value(QStringLiteral("Data")).toObject();
                const QJsonObject lie = fault.value(QStringLiteral("data")).toObject();
                // The false values are merged key by key, so the rest of the answer stays true:
                // Data {"A":1,"B":2} with a fault's data {"B":9} goes out as {"A":1,"B":9}.
                for (auto it = lie.begin(); it != lie.end(); ++it)
                    data.insert(it.key(), it.value());
                body.insert(QStringLiteral("Data"), data);
            }
            response.body = toJson(body);
        }
        // Runs after the JSON was rebuilt, so a fault's own "body" replaces it.
        applyFault(fault, &response, entry);
    }
    // Looks at the status after the fault, so an answer turned into an error carries no device
    // hashes.
    if (response.status == 200)
        addHashHeaders(&response);
    // After the device's own hash headers, so a fault's header is the last word.
    const QJsonObject extra = fault.value(QStringLiteral("headers")).toObject();
    for (auto it = extra.begin(); it != extra.end(); ++it)
        response.headers.append({it.key().toUtf8(), it.value().toString().toUtf8()});
    return response;
}

// Changes only what the fault names and leaves the rest of the response alone. It is shared by the
// form, upload and download handlers and notes the whole fault in the log entry.
void DeviceSimulator::applyFault(const QJsonObject &fault, HttpResponse *response, QJsonObject *entry) const
{
    entry->insert(QStringLiteral("fault"), fault);
    if (fault.contains(QStringLiteral("status")))
        response->status = fault.value(QStringLiteral("status")).toInt();
    if (fault.contains(QStringLiteral("body"))) {
        response->body = fault.value(QStringLiteral("body")).toString().toUtf8();
        response->setHeader("Content-Type", "text/plain; charset=utf-8");
    }
    if (fault.contains(QStringLiteral("delayMs")))
        response->delayMs = fault.value(QStringLiteral("delayMs")).toInt();
    if (fault.value(QStringLiteral("truncate")).toBool())
        response->delivery = HttpResponse::Delivery::Truncate;
    // Tested after "truncate", so a fault with both drops the answer.
    if (fault.value(QStringLiteral("drop")).toBool())
        response->delivery = HttpResponse::Delivery::Drop;
}

// Firmware (camera and recorder) and configuration import arrive as multipart forms,
// without credentials. What arrived goes to the log and to the settings of the upload's
// form name, so a test can check name, size and checksum.
HttpResponse DeviceSimulator::handleUpload(const HttpRequest &request, const QString &form, const QJsonObject &def,
                                           QJsonObject *entry)
{
    entry->insert(QStringLiteral("form"), form);
    entry->insert(QStringLiteral("auth"), QStringLiteral("none"));
    entry->insert(QStringLiteral("bodySize"), request.body.size());
    const QJsonObject general = m_profile.value(QStringLiteral("answers")).toObject();
    // Builds an answer from the profile's general "answers"; a key the profile lacks gives status
    // 200 with an empty object.
    auto answer = [&](const QString &key) {
        const QJsonObject a = general.value(key).toObject();
        return HttpResponse::json(a.value(QStringLiteral("status")).toInt(200),
                                  toJson(a.value(QStringLiteral("body")).toObject()));
    };
    if (request.method != "POST")
        return HttpResponse::text(405, "Method Not Allowed\n");

    QList<MultipartPart> parts;
    if (!parseMultipart(request.header("Content-Type"), request.body, &parts)) {
        entry->insert(QStringLiteral("uploadError"), QStringLiteral("not a multipart form"));
        return answer(QStringLiteral("uploadRejected"));
    }
    QJsonArray logged;
    // Points into parts, so that list must stay alive and unchanged until the file's name, size
    // and checksum have been stored.
    const MultipartPart *file = nullptr;
    QJsonObject param;
    const QString filePart = def.value(QStringLiteral("filePart")).toString();
    for (const MultipartPart &part : parts) {
        QJsonObject p{{QStringLiteral("name"), part.name},
                      {QStringLiteral("size"), part.data.size()},
                      {QStringLiteral("disposition"), QString::fromUtf8(part.disposition)},
                      {QStringLiteral("md5"), QString::fromLatin1(
                           QCryptographicHash::hash(part.data, QCryptographicHash::Md5).toHex())}};
        if (part.hasFileName)
            p.insert(QStringLiteral("filename"), part.fileName);
        if (!part.contentType.isEmpty())
            p.insert(QStringLiteral("contentType"), QString::fromLatin1(part.contentType));
        // Only small parts without a file name are logged by content; for file parts the size and
        // checksum have to do.
        if (!part.hasFileName && part.data.size() <= MaxLoggedBody)
            p.insert(QStringLiteral("value"), QString::fromUtf8(part.data));
        logged.append(p);
        // The first part with the wanted name is the file; later ones with that name are logged
        // but not stored.
        if (part.name == filePart && !file)
            file = &part;
        if (part.name == QLatin1String("param"))
            param = QJsonDocument::fromJson(part.data).object();
    }
    entry->insert(QStringLiteral("uploads"), logged);
    // The parts were logged just above, so a test can still see what came in when the expected one
    // was missing.
    if (!file) {
        entry->insert(QStringLiteral("uploadError"), QStringLiteral("no part named \"%1\"").arg(filePart));
        return answer(QStringLiteral("uploadRejected"));
    }

    const QJsonObject fault = m_faults.take(form);
    // Anything but "Config" counts as firmware, including an upload with no "param" part or one
    // that is not JSON, as param is then an empty object.
    const bool isConfig = param.value(QStringLiteral("uploadType")).toString() == QLatin1String("Config");
    const bool failing = fault.contains(QStringLiteral("result"))
                         && fault.value(QStringLiteral("result")).toInt() != 0;
    // A faked failure skips the store, the engine and the upgrade altogether, so unlike in
    // handleForm there is nothing to restore.
    if (!failing) {
        QJsonObject state = m_store.get(form);
        state.insert(QStringLiteral("Kind"), isConfig ? QStringLiteral("config") : QStringLiteral("firmware"));
        state.insert(QStringLiteral("FileName"), file->fileName);
        state.insert(QStringLiteral("Size"), file->data.size());
        state.insert(QStringLiteral("Md5"), QString::fromLatin1(
                         QCryptographicHash::hash(file->data, QCryptographicHash::Md5).toHex()));
        // Missing before the first upload, so it reads as 0 and becomes 1. It lets a test tell a
        // file sent twice from a file sent once, where name, size and checksum are equal.
        state.insert(QStringLiteral("Count"), state.value(QStringLiteral("Count")).toInt() + 1);
        m_store.replace(form, FormStore::NoChannel, state);
        // A configuration import is only recorded; it must not start the firmware upgrade.
        if (!isConfig) {
            m_engine.firmwareReceived(file->fileName, file->data.size());
            m_upgrade->firmwareAccepted(form);
        }
    }
    HttpResponse response = answer(QStringLiteral("uploadAccepted"));
    if (!fault.isEmpty()) {
        if (fault.contains(QStringLiteral("result")) || fault.value(QStringLiteral("dropResult")).toBool()) {
            // The accepted answer is already text, so it is parsed again to change its Result.
            QJsonObject body = QJsonDocument::fromJson(response.body).object();
            if (fault.value(QStringLiteral("dropResult")).toBool())
                body.remove(QStringLiteral("Result"));
            else
                body.insert(QStringLiteral("Result"), fault.value(QStringLiteral("result")).toInt());
            response.body = toJson(body);
        }
        applyFault(fault, &response, entry);
    }
    return response;
}

// A plain GET of the configuration file the export form announced, without credentials.
HttpResponse DeviceSimulator::handleDownload(const HttpRequest &request, QJsonObject *entry)
{
    // Not a form of the device, only the name under which downloads are logged and a test sets a
    // fault for them.
    const QString form = QStringLiteral("download");
    entry->insert(QStringLiteral("form"), form);
    entry->insert(QStringLiteral("auth"), QStringLiteral("none"));
    if (request.method != "GET")
        return HttpResponse::text(404, "Not Found\n");
    QByteArray content;
    // The path loses its leading slash, so "/backup.cfg" asks the engine for "backup.cfg". An
    // unknown name gives 404 and leaves a waiting fault untouched.
    if (!m_engine.exportFile(request.path().mid(1), &content))
        return HttpResponse::text(404, "Not Found\n");
    HttpResponse response;
    response.body = content;
    response.setHeader("Content-Type", "application/octet-stream");
    const QJsonObject fault = m_faults.take(form);
    if (!fault.isEmpty())
        applyFault(fault, &response, entry);
    return response;
}

// Changes one setting while the device runs. A refused key or value returns before anything is
// changed or applied.
bool DeviceSimulator::setProfileValue(const QString &key, const QJsonValue &value, QString *error)
{
    if (key == QLatin1String("user") || key == QLatin1String("password")) {
        if (!value.isString()) {
            *error = QStringLiteral("\"%1\" must be a string").arg(key);
            return false;
        }
        (key == QLatin1String("user") ? m_user : m_password) = value.toString();
    } else if (key.startsWith(QLatin1String("hashes."))) {
        QJsonObject hashes = m_device.value(QStringLiteral("hashes")).toObject();
        // "hashes." is 7 characters long, so "hashes.S-HASH" sets the key "S-HASH". An empty
        // string switches that hash off, as both hash functions skip empty ones.
        hashes.insert(key.mid(7), value);
        m_device.insert(QStringLiteral("hashes"), hashes);
    } else if (key == QLatin1String("realm") || key == QLatin1String("nonceLifetimeMs")
               || key == QLatin1String("hashPolicy") || key == QLatin1String("authRequired")
               || key == QLatin1String("loginForm")) {
        // The type is not checked here; readers fall back to their default for a wrong one.
        // nonceLifetimeMs given as the string "10" therefore counts as 300000. The change goes
        // into m_device only, so profile() goes on returning the original.
        m_device.insert(key, value);
    } else {
        *error = QStringLiteral("unknown key \"%1\"").arg(key);
        return false;
    }
    applyDeviceSettings();
    return true;
}

HttpResponse DeviceSimulator::handleControl(const HttpRequest &request)
{
    const QString what = request.path().mid(kControlPrefix.size());
    const QByteArray method = request.method;
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(request.body, &parseError);
    const QJsonObject body = doc.object();
    const bool needsBody = method == "POST";
    // Tested before the path is looked at, so every POST that gets here needs an object, even
    // "expire-nonces", where {} will do. Bodies of other methods are not checked.
    if (needsBody && (parseError.error != QJsonParseError::NoError || !doc.isObject()))
        return controlError(400, QStringLiteral("the body must be a JSON object"));

    if (what == QLatin1String("log")) {
        if (method == "GET")
            return controlOk(m_log.entries());
        if (method == "DELETE") {
            m_log.clear();
            return controlOk();
        }
    } else if (what == QLatin1String("fault")) {
        if (method == "POST") {
            QString error;
            // The whole body is handed over as the fault, so the keys the handlers look for, such
            // as "result" or "delayMs", stand beside "form" at the top level.
            if (!m_faults.set(body.value(QStringLiteral("form")).toString(), body, &error))
                return controlError(400, error);
            return controlOk();
        }
        if (method == "DELETE") {
            m_faults.clear();
            return controlOk();
        }
    } else if (what == QLatin1String("store")) {
        if (method == "GET") {
            const QUrlQuery query = request.query();
            const QString form = query.queryItemValue(QStringLiteral("form"));
            if (form.isEmpty())
                return controlError(400, QStringLiteral("missing form"));
            // Without "ch" the query asks for the settings that belong to no channel; the POST
            // below uses the same default.
            const int ch = query.hasQueryItem(QStringLiteral("ch"))
                               ? query.queryItemValue(QStringLiteral("ch")).toInt() : FormStore::NoChannel;
            return controlOk(m_store.get(form, m_store.slotFor(form, ch)));
        }
        if (method == "POST") {
            const QString form = body.value(QStringLiteral("form")).toString();
            if (form.isEmpty() || !body.value(QStringLiteral("data")).isObject())
                return controlError(400, QStringLiteral("needs \"form\" and an object \"data\""));
            const int ch = body.value(QStringLiteral("ch")).toInt(FormStore::NoChannel);
            m_store.replace(form, m_store.slotFor(form, ch), body.value(QStringLiteral("data")).toObject());
            return controlOk();
        }
    } else if (what == QLatin1String("profile-value")) {
        if (method == "POST") {
            QString error;
            // A body without "key" gives an empty name, which setProfileValue refuses as unknown,
            // so the client gets a 400.
            if (!setProfileValue(body.value(QStringLiteral("key")).toString(), body.value(QStringLiteral("value")),
                                 &error))
                return controlError(400, error);
            return controlOk();
        }
    } else if (what == QLatin1String("expire-nonces")) {
        if (method == "POST") {
            m_auth.expireAll();
            return controlOk();
        }
    } else if (what == QLatin1String("upgrade")) {
        // The upgrade object judges the method itself, so the 405 at the end does not apply to
        // this path.
        return m_upgrade->control(request);
    } else if (what == QLatin1String("info")) {
        if (method == "GET") {
            return controlOk(QJsonObject{{QStringLiteral("profile"), m_profile.value(QStringLiteral("name"))},
                                         {QStringLiteral("address"), m_address.toString()},
                                         {QStringLiteral("httpPort"), httpPort()},
                                         {QStringLiteral("downloadPort"), downloadPort()},
                                         {QStringLiteral("channels"), m_engine.channelCount()}});
        }
    } else {
        return controlError(404, QStringLiteral("unknown control path"));
    }
    // Reached by the known paths whose branch did not accept the method; unknown paths have
    // already returned 404.
    return controlError(405, QStringLiteral("method not allowed here"));
}
