#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

// One parsed HTTP/1.x request. Header names keep the case the peer sent, because
// tests look at exactly what the client wrote.
struct HttpRequest
{
    QByteArray method;
    QByteArray target;                       // request target as sent, e.g. "/digest/frmUserLogin?x=1"
    QByteArray version;                      // "HTTP/1.1"
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(const QByteArray &name) const;   // case-insensitive; first match; empty if absent
    bool hasHeader(const QByteArray &name) const;
    QString path() const;                    // target without the query, percent-decoded
    QUrlQuery query() const;
    bool wantsKeepAlive() const;
};

// One answer. Headers are written in the order given, with the exact spelling given:
// the client matches the hash headers case-sensitively.
struct HttpResponse
{
    enum class Delivery { Normal, Drop, Truncate };

    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    Delivery delivery = Delivery::Normal;
    int delayMs = 0;
    bool closeAfter = false;

    void setHeader(const QByteArray &name, const QByteArray &value);
    QByteArray serializeHead() const;
    // 1xx, 204 and 304 answers carry no body, whatever a fault put there.
    bool bodyForbidden() const;        // status line and headers, Content-Length included

    static HttpResponse json(int status, const QByteArray &body);
    static HttpResponse text(int status, const QByteArray &body);
    static QByteArray reasonPhrase(int status);
};
