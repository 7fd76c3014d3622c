/*
 * Runs one HTTP connection: it collects bytes into a buffer, cuts out one request at a time, emits
 * it through requestReady and waits for respond before it starts the next. m_busy marks the time
 * between those two and holds back parsing, while m_closing ends all further work. Answers pass
 * through deliver or fail, and finishAnswer then either closes the socket or readies the
 * connection for another request. An upload slot taken while the head is read is given back when
 * the answer is finished or the connection is destroyed.
 */
#include "HttpConnection.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

bool UploadSlots::tryAcquire()
{
    if (m_used >= m_max)
        return false;
    ++m_used;
    return true;
}

void UploadSlots::release()
{
    if (m_used > 0)
        --m_used;
}

namespace {
// What Qt itself buffers from the socket before it leaves the rest to TCP.
constexpr qint64 SocketBufferBytes = 256 * 1024;
}

HttpConnection::HttpConnection(QTcpSocket *socket, const HttpLimits &limits, QObject *parent)
    : QObject(parent), m_socket(socket), m_limits(limits), m_idle(new QTimer(this))
{
    socket->setParent(this);
    // Bounds what Qt reads ahead. Once this is full the rest stays with TCP, which slows the
    // sender down.
    socket->setReadBufferSize(SocketBufferBytes);
    connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    m_idle->setSingleShot(true);
    m_idle->setInterval(m_limits.idleTimeoutMs);
    connect(m_idle, &QTimer::timeout, this, &HttpConnection::onIdle);
    m_idle->start();
}

HttpConnection::~HttpConnection()
{
    // Covers connections that end without finishAnswer, such as a peer leaving in the middle of an
    // upload.
    releaseUpload();
}

QString HttpConnection::peer() const
{
    return m_socket->peerAddress().toString() + QLatin1Char(':') + QString::number(m_socket->peerPort());
}

void HttpConnection::releaseUpload()
{
    // The flag makes a second call harmless, so finishAnswer and the destructor may both run this
    // without freeing a slot that someone else holds.
    if (m_holdsUpload && m_limits.uploads)
        m_limits.uploads->release();
    m_holdsUpload = false;
}

void HttpConnection::onIdle()
{
    // A peer that went quiet, in a request or between requests; one whose answer is
    // still due (a delayed answer) is not idle.
    if (m_busy || m_closing)
        return;
    m_closing = true;
    m_socket->abort();
    deleteLater();
}

void HttpConnection::onReadyRead()
{
    if (m_closing)
        return;
    // Each arrival restarts the timer, so it measures silence and not the length of a request.
    // While an answer is due it stays stopped.
    if (!m_busy)
        m_idle->start();
    parse();
}

// Takes from the socket only what the request being read can use, plus the head of
// the next one, so a peer cannot pile data up behind a request that is being answered.
void HttpConnection::readAvailable()
{
    // Before the head is parsed this allows one head and one byte more, enough for parse to see
    // that the limit was passed. Afterwards the body length is added on top.
    const qint64 wanted = (m_haveHead ? m_bodyLength : 0) + MaxHeaderBytes + 1;
    const qint64 room = wanted - m_buffer.size();
    if (room > 0 && m_socket->bytesAvailable() > 0)
        m_buffer += m_socket->read(room);
}

void HttpConnection::parse()
{
    while (!m_busy && !m_closing) {
        readAvailable();
        if (!m_haveHead) {
            const int end = m_buffer.indexOf("\r\n\r\n");
            if (end < 0) {
                if (m_buffer.size() > MaxHeaderBytes)
                    fail(431);
                return;
            }
            const QByteArray head = m_buffer.left(end);
            m_buffer.remove(0, end + 4);
            if (!parseHead(head))
                return;
            m_haveHead = true;
            // libcurl waits a while for this before it sends a larger body.
            if (m_current.header("Expect").toLower() == "100-continue" && m_bodyLength > 0)
                m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            // The limit has just grown by the body length, so body bytes that did not fit before
            // can be fetched now.
            readAvailable();
        }
        if (m_buffer.size() < m_bodyLength)
            return;
        m_current.body = m_buffer.left(int(m_bodyLength));
        m_buffer.remove(0, int(m_bodyLength));
        m_haveHead = false;
        // Set before the signal, because a handler may call respond inside it. That clears m_busy
        // again and the loop goes on with the next request. For the same reason m_current is
        // copied and reset first.
        m_busy = true;
        m_idle->stop();
        m_keepAlive = m_current.wantsKeepAlive();
        const HttpRequest request = m_current;
        m_current = HttpRequest();
        emit requestReady(this, request);
    }
}

bool HttpConnection::parseHead(const QByteArray &head)
{
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
    if (start.size() != 3 || !start[2].startsWith("HTTP/1.")) {
        fail(400);
        return false;
    }
    m_current = HttpRequest();
    m_current.method = start[0];
    m_current.target = start[1];
    m_current.version = start[2];
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        const int colon = line.indexOf(':');
        // Refuses a line with no colon as well as one with an empty name.
        if (colon <= 0) {
            fail(400);
            return false;
        }
        m_current.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    if (m_current.header("Transfer-Encoding").toLower().contains("chunked")) {
        // No client of ours sends chunked bodies; say so plainly instead of guessing.
        fail(501);
        return false;
    }
    // Reset for each head, or a request without Content-Length would wait for the previous one's
    // body.
    m_bodyLength = 0;
    if (m_current.hasHeader("Content-Length")) {
        bool ok = false;
        m_bodyLength = m_current.header("Content-Length").toLongLong(&ok);
        if (!ok || m_bodyLength < 0) {
            fail(400);
            return false;
        }
    }
    const bool upload = m_limits.uploadPaths.contains(m_current.path());
    if (m_bodyLength > (upload ? m_limits.maxUploadBytes : m_limits.maxBodyBytes)) {
        fail(413);
        return false;
    }
    // Taken last, once the head has passed the other checks, so a refused request does not occupy
    // a slot.
    if (upload && m_limits.uploads) {
        if (!m_limits.uploads->tryAcquire()) {
            fail(503);
            return false;
        }
        m_holdsUpload = true;
    }
    return true;
}

void HttpConnection::respond(const HttpResponse &response)
{
    if (response.delayMs > 0) {
        // The connection may be gone before the delay is over; the guarded pointer turns the late
        // answer into nothing.
        QPointer<HttpConnection> self(this);
        HttpResponse now = response;
        now.delayMs = 0;
        QTimer::singleShot(response.delayMs, this, [self, now] {
            if (self)
                self->deliver(now);
        });
        return;
    }
    deliver(response);
}

void HttpConnection::deliver(const HttpResponse &response)
{
    switch (response.delivery) {
    case HttpResponse::Delivery::Drop:
        m_closing = true;
        m_socket->abort();
        deleteLater();
        return;
    case HttpResponse::Delivery::Truncate:
        // The head promises the whole body; half of it arrives before the connection ends.
        m_socket->write(response.serializeHead());
        m_socket->write(response.body.left(response.body.size() / 2));
        finishAnswer(true);
        return;
    case HttpResponse::Delivery::Normal:
        break;
    }
    HttpResponse out = response;
    // Closes if either side asks for it: the answer itself, or a request that did not want the
    // connection kept.
    out.closeAfter = response.closeAfter || !m_keepAlive;
    if (out.bodyForbidden())
        out.body.clear();
    m_socket->write(out.serializeHead());
    m_socket->write(out.body);
    finishAnswer(out.closeAfter);
}

void HttpConnection::fail(int status)
{
    HttpResponse r = HttpResponse::text(status, HttpResponse::reasonPhrase(status) + '\n');
    r.closeAfter = true;
    m_socket->write(r.serializeHead());
    m_socket->write(r.body);
    finishAnswer(true);
}

void HttpConnection::finishAnswer(bool close)
{
    // Cleared before parse is queued below, since parse does nothing while m_busy is set.
    m_busy = false;
    releaseUpload();
    if (close) {
        m_closing = true;
        // Unlike abort, this lets the bytes already written go out before the socket closes.
        m_socket->disconnectFromHost();
        return;
    }
    m_idle->start();
    if (!m_buffer.isEmpty() || m_socket->bytesAvailable() > 0) {
        // The next pipelined request is already here; read it after this call returns.
        QMetaObject::invokeMethod(this, &HttpConnection::parse, Qt::QueuedConnection);
    }
}
