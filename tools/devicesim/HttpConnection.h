#pragma once

#include "HttpMessage.h"

#include <QObject>

class QTcpSocket;

// One client connection: reads requests one after the other (keep-alive), hands each
// to the server through requestReady, and reads the next only after the answer went
// out, so a delayed answer keeps the order of a pipelined connection.
class HttpConnection : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxHeaderBytes = 64 * 1024;
    static constexpr qint64 MaxBodyBytes = 512LL * 1024 * 1024;

    explicit HttpConnection(QTcpSocket *socket, QObject *parent = nullptr);

    // Sends the answer of the request last handed out (after its delay, if any).
    void respond(const HttpResponse &response);
    QString peer() const;

signals:
    void requestReady(HttpConnection *connection, const HttpRequest &request);

private:
    void onReadyRead();
    void parse();
    bool parseHead(const QByteArray &head);
    void deliver(const HttpResponse &response);
    void fail(int status);
    void finishAnswer(bool close);

    QTcpSocket *m_socket;
    QByteArray m_buffer;
    HttpRequest m_current;
    bool m_haveHead = false;
    qint64 m_bodyLength = 0;
    bool m_busy = false;        // a request is out and its answer has not been sent yet
    bool m_keepAlive = true;
    bool m_closing = false;
};
