/*
 * Serves scripted HTTP answers on a loopback port for tests whose own thread is blocked by the
 * client they exercise. Starting up creates a worker on a separate thread and waits until it has a
 * port. The worker collects the bytes of each connection, cuts them into requests, records every
 * request and then writes the next scripted answer in the manner its flags ask for. The test's
 * thread and the worker share the answer queue, the default answer, the request list and the
 * streamed-byte count, so these are touched only under m_mutex.
 */
#include "ScriptedHttpServer.h"

#include <QSemaphore>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <memory>

// Gives the trimmed value of the first line whose name matches, ignoring case. A missing header
// and one with an empty value both come back as an empty array.
QByteArray ScriptedHttpServer::Request::header(const QByteArray &name) const
{
    for (const QByteArray &line : headers) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
            return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

// Hands out server-side TLS sockets instead of plain ones when asked to.
class TlsCapableServer : public QTcpServer
{
public:
    TlsCapableServer(const ScriptedHttpServer::Tls *tls, QObject *parent) : QTcpServer(parent), m_tls(tls) {}

protected:
    void incomingConnection(qintptr descriptor) override
    {
        if (!m_tls) {
            QTcpServer::incomingConnection(descriptor);
            return;
        }
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // Certificate, key and protocol must be in place before startServerEncryption(), because
        // the handshake uses them. addPendingConnection() is what lets nextPendingConnection() in
        // listen() find a socket made here.
        socket->setLocalCertificate(QSslCertificate(m_tls->certificatePem));
        socket->setPrivateKey(QSslKey(m_tls->keyPem, QSsl::Rsa));
        socket->setProtocol(QSsl::SslProtocol(m_tls->protocol));
        addPendingConnection(socket);
        socket->startServerEncryption();
    }

private:
    // Points into the owning server, which deletes the worker before its own members go. Null
    // means plain HTTP.
    const ScriptedHttpServer::Tls *m_tls;
};

class ScriptedHttpWorker : public QObject
{
public:
    ScriptedHttpWorker(ScriptedHttpServer *owner) : m_owner(owner) {}

    // Must run on the worker's thread, so that the server and its sockets belong to that thread's
    // event loop. Port 0 lets the system pick a free one, and the result is what the client has to
    // connect to.
    quint16 listen(const ScriptedHttpServer::Tls *tls)
    {
        m_server = new TlsCapableServer(tls, this);
        m_server->listen(QHostAddress::LocalHost, 0);
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server->nextPendingConnection())
                serve(socket);
        });
        return m_server->serverPort();
    }

private:
    void serve(QTcpSocket *socket)
    {
        // TCP may split a request or join several, so unread bytes are kept per connection. The
        // buffer is freed with the socket, which outlives the disconnect until deleteLater() takes
        // effect.
        auto *buffer = new QByteArray;
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, socket, [buffer] { delete buffer; });
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            for (;;) {
                const int end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const QList<QByteArray> lines = buffer->left(end).split('\n');
                ScriptedHttpServer::Request request;
                const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
                request.method = first.value(0);
                request.path = first.value(1);
                for (int i = 1; i < lines.size(); ++i)
                    request.headers.append(lines.at(i).trimmed());
                const int length = request.header("Content-Length").toInt();
                // Waits for the rest of the body and parses again on the next readyRead. With the
                // blank line found at 40 and a Content-Length of 10, 40 + 4 + 10 = 54 bytes are
                // needed. Without that header the length is 0.
                if (buffer->size() < end + 4 + length)
                    return;
                request.body = buffer->mid(end + 4, length);
                buffer->remove(0, end + 4 + length);
                // Recorded before it is answered, so a client that has its answer can rely on
                // finding the request in requests().
                m_owner->record(request);
                answer(socket, m_owner->next());
            }
        });
    }

    // The order of the checks decides which flag wins when several are set: no answer, delay,
    // streaming, stall after the headers, trickle, cut, and last the plain body.
    void answer(QTcpSocket *socket, const ScriptedHttpServer::Response &response)
    {
        if (response.stallBeforeHeaders)
            return;
        if (response.answerDelayMs > 0) {
            // The copy outlives the caller's response, and its zero delay keeps the second pass
            // from waiting again. The other flags still apply then.
            ScriptedHttpServer::Response now = response;
            now.answerDelayMs = 0;
            QPointer<QTcpSocket> target(socket);
            QTimer::singleShot(response.answerDelayMs, socket, [this, target, now] {
                if (target)
                    answer(target, now);
            });
            return;
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " X\r\n";
        for (const QByteArray &line : response.headers)
            head += line + "\r\n";
        if (response.endless || response.streamBytes > 0) {
            head += response.endless ? QByteArray("Connection: close\r\n\r\n")
                                     : "Content-Length: " + QByteArray::number(response.streamBytes) + "\r\n\r\n";
            socket->write(head);
            stream(socket, response.endless ? -1 : response.streamBytes);
            return;
        }
        // The full length is announced even when less will follow: a cut or stalled body of 10
        // bytes promises 10 and sends 5.
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
        socket->write(head);
        if (response.stallAfterHeaders) {
            socket->write(response.body.left(response.body.size() / 2));
            return;
        }
        if (response.trickleMs > 0) {
            // As a child of the socket the timer ends with the connection. The first byte leaves
            // after one interval, not at once.
            auto *timer = new QTimer(socket);
            auto sent = std::make_shared<int>(0);
            const QByteArray body = response.body;
            QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, sent, body] {
                if (*sent >= body.size()) {
                    timer->stop();
                    return;
                }
                socket->write(body.mid((*sent)++, 1));
            });
            timer->start(response.trickleMs);
            return;
        }
        if (response.cutBody) {
            socket->write(response.body.left(response.body.size() / 2));
            // Closes only after the pending bytes are written, so the half body still goes out.
            socket->disconnectFromHost();
            return;
        }
        socket->write(response.body);
    }

    // Writes filler (total < 0: without end) only while little is waiting in the
    // socket, so what went out is what the client took.
    void stream(QTcpSocket *socket, qint64 total)
    {
        static const QByteArray chunk(64 * 1024, 'z');
        constexpr qint64 kQueued = 256 * 1024;
        // Shared by the copies of refill connected below, so they count down together. A negative
        // total is never reduced and so never reaches 0.
        auto left = std::make_shared<qint64>(total);
        // A TLS socket encrypts at once and queues the result out of bytesToWrite's sight.
        auto *tls = qobject_cast<QSslSocket *>(socket);
        auto queued = [socket, tls] { return socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0); };
        auto refill = [this, socket, left, queued] {
            // On an idle plain socket, four chunks of 64 KiB reach the 256 KiB mark and the loop
            // stops until bytesWritten calls it again. The last chunk is shortened to what is
            // left.
            while (*left != 0 && queued() < kQueued && socket->state() == QAbstractSocket::ConnectedState) {
                const qint64 n = *left < 0 ? chunk.size() : std::min<qint64>(*left, chunk.size());
                socket->write(chunk.constData(), n);
                m_owner->addStreamed(n);
                if (*left > 0)
                    *left -= n;
            }
        };
        connect(socket, &QTcpSocket::bytesWritten, socket, refill);
        if (tls)
            connect(tls, &QSslSocket::encryptedBytesWritten, socket, refill);
        refill();
    }

    ScriptedHttpServer *m_owner;
    QTcpServer *m_server = nullptr;
};

ScriptedHttpServer::ScriptedHttpServer()
{
    startWorker();
}

ScriptedHttpServer::ScriptedHttpServer(const Tls &tls) : m_tls(tls), m_useTls(true)
{
    startWorker();
}

void ScriptedHttpServer::startWorker()
{
    // Has no parent because an object with a parent cannot be moved to another thread.
    auto *worker = new ScriptedHttpWorker(this);
    m_worker = worker;
    worker->moveToThread(&m_thread);
    m_thread.start();
    QSemaphore ready;
    QMetaObject::invokeMethod(worker, [this, worker, &ready] {
        m_port = worker->listen(m_useTls ? &m_tls : nullptr);
        ready.release();
    });
    // Keeps the captured semaphore alive while the worker uses it, and makes m_port final before
    // the constructor returns, so port() needs no lock.
    ready.acquire();
}

ScriptedHttpServer::~ScriptedHttpServer()
{
    // The server, its sockets and timers must be destroyed on the thread they live on. Blocking
    // until that is done, then joining the thread, keeps the worker from reaching into a
    // half-destroyed owner.
    QObject *worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker] { delete worker; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void ScriptedHttpServer::enqueue(const Response &response)
{
    QMutexLocker locker(&m_mutex);
    m_queue.append(response);
}

void ScriptedHttpServer::setDefault(const Response &response)
{
    QMutexLocker locker(&m_mutex);
    m_default = response;
}

QList<ScriptedHttpServer::Request> ScriptedHttpServer::requests() const
{
    QMutexLocker locker(&m_mutex);
    return m_requests;
}

// Leaves the default answer and the streamed-byte count as they are.
void ScriptedHttpServer::clear()
{
    QMutexLocker locker(&m_mutex);
    m_requests.clear();
    m_queue.clear();
}

// Uses up one queued answer per request: with two queued, the third request gets the default.
ScriptedHttpServer::Response ScriptedHttpServer::next()
{
    QMutexLocker locker(&m_mutex);
    return m_queue.isEmpty() ? m_default : m_queue.takeFirst();
}

qint64 ScriptedHttpServer::streamedBytes() const
{
    QMutexLocker locker(&m_mutex);
    return m_streamed;
}

void ScriptedHttpServer::addStreamed(qint64 bytes)
{
    QMutexLocker locker(&m_mutex);
    m_streamed += bytes;
}

void ScriptedHttpServer::record(const Request &request)
{
    QMutexLocker locker(&m_mutex);
    m_requests.append(request);
}
