#pragma once

#include "HttpMessage.h"

#include <QObject>
#include <QStringList>

#include <memory>

class QTcpSocket;
class QTimer;

// How many uploads may arrive at once, shared by every connection of a device: each
// upload body is held in memory until it is whole.
class UploadSlots
{
public:
    explicit UploadSlots(int max) : m_max(max) {}
    bool tryAcquire();
    void release();

private:
    int m_max;
    int m_used = 0;
};

// What one connection may cost the device.
struct HttpLimits
{
    static constexpr qint64 DefaultMaxBodyBytes = 8LL * 1024 * 1024;
    static constexpr qint64 DefaultMaxUploadBytes = 256LL * 1024 * 1024;
    static constexpr int DefaultIdleTimeoutMs = 30000;
    static constexpr int DefaultMaxUploads = 2;

    qint64 maxBodyBytes = DefaultMaxBodyBytes;        // a command or any other request
    qint64 maxUploadBytes = DefaultMaxUploadBytes;    // a request to one of uploadPaths
    int idleTimeoutMs = DefaultIdleTimeoutMs;         // nothing arrives and no answer is due
    QStringList uploadPaths;
    std::shared_ptr<UploadSlots> uploads;             // none: uploads are not counted
};

// One client connection: reads requests one after the other (keep-alive), hands each
// to the server through requestReady, and reads the next only after the answer went
// out, so a delayed answer keeps the order of a pipelined connection. A body larger
// than its limit is refused from its head (413), an upload beyond the device's
// concurrent uploads too (503), and a connection that stays idle is closed.
class HttpConnection : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxHeaderBytes = 64 * 1024;

    HttpConnection(QTcpSocket *socket, const HttpLimits &limits, QObject *parent = nullptr);
    ~HttpConnection() override;

    // Sends the answer of the request last handed out (after its delay, if any).
    void respond(const HttpResponse &response);
    QString peer() const;

signals:
    void requestReady(HttpConnection *connection, const HttpRequest &request);

private:
    void onReadyRead();
    void readAvailable();
    void parse();
    void releaseUpload();
    void onIdle();
    bool parseHead(const QByteArray &head);
    void deliver(const HttpResponse &response);
    void fail(int status);
    void finishAnswer(bool close);

    QTcpSocket *m_socket;
    HttpLimits m_limits;
    QTimer *m_idle;
    bool m_holdsUpload = false;
    QByteArray m_buffer;
    HttpRequest m_current;
    bool m_haveHead = false;
    qint64 m_bodyLength = 0;
    bool m_busy = false;        // a request is out and its answer has not been sent yet
    bool m_keepAlive = true;
    bool m_closing = false;
};
