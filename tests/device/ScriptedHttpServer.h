#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QThread>

#include <memory>

class QTcpServer;

// A loopback HTTP server with scripted answers, for what a real device never does on
// request: odd status codes, odd headers, stalls and cut bodies. It runs on its own
// thread because the client under test blocks the test's thread.
class ScriptedHttpServer
{
public:
    struct Response
    {
        int status = 200;
        QList<QByteArray> headers; // full lines without CRLF, e.g. "S-HASH: abc"
        QByteArray body;
        bool stallBeforeHeaders = false; // accept the request, never answer
        bool stallAfterHeaders = false;  // answer headers and half the body, then hang
        bool cutBody = false;            // announce the full length, send half, close
        int trickleMs = 0;               // send the body one byte per this many ms
        int answerDelayMs = 0;           // answer only after this many ms
        // Instead of body: this many filler bytes under their Content-Length, or, when
        // endless, filler without a length until the client closes. Sent as fast as
        // the client reads, never queued ahead.
        qint64 streamBytes = 0;
        bool endless = false;
    };
    struct Request
    {
        QByteArray method;
        QByteArray path;
        QList<QByteArray> headers;
        QByteArray body;
        QByteArray header(const QByteArray &name) const;
    };

    // TLS instead of plain HTTP: a certificate and key (PEM) and the only protocol
    // the server speaks.
    struct Tls
    {
        QByteArray certificatePem;
        QByteArray keyPem;
        int protocol = 0; // QSsl::SslProtocol
    };

    ScriptedHttpServer();
    explicit ScriptedHttpServer(const Tls &tls);
    ~ScriptedHttpServer();

    quint16 port() const { return m_port; }
    // Answers used in order; when none is left, the default answer.
    void enqueue(const Response &response);
    void setDefault(const Response &response);
    QList<Request> requests() const;
    void clear();
    // Body bytes of streamed answers that went out to clients so far.
    qint64 streamedBytes() const;

private:
    friend class ScriptedHttpWorker;
    void startWorker();
    Response next();
    void record(const Request &request);
    void addStreamed(qint64 bytes);

    mutable QMutex m_mutex;
    QList<Response> m_queue;
    Response m_default;
    QList<Request> m_requests;
    qint64 m_streamed = 0;
    QThread m_thread;
    QObject *m_worker = nullptr;
    Tls m_tls;
    bool m_useTls = false;
    quint16 m_port = 0;
};
