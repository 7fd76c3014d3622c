#pragma once

// Small helpers shared by the simulator's tests.

#include "CurlClient.h"
#include "DeviceSim.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

namespace simtest {

inline QByteArray envelope(int type, int ch, const QJsonObject &data = QJsonObject(), bool withDev = true)
{
    QJsonObject request{{"Type", type}, {"Ch", ch}, {"Data", data}};
    if (withDev)
        request.insert("Dev", 1);
    return QJsonDocument(request).toJson(QJsonDocument::Compact);
}

inline QString formUrl(const DeviceSim &sim, const QString &form)
{
    return QStringLiteral("http://%1:%2/digest/%3").arg(sim.address()).arg(sim.httpPort()).arg(form);
}

// Logs the client in, as a device's first request, so it learns the hash values the
// device requires on every later request. Returns the HTTP status.
inline long logIn(CurlClient &client, const DeviceSim &sim)
{
    return client.post(formUrl(sim, "frmUserLogin"), envelope(0, 1)).status;
}

inline QJsonObject replyObject(const CurlClient::Reply &reply)
{
    return QJsonDocument::fromJson(reply.body).object();
}

// Sends raw bytes and collects everything until the device closes the connection
// (the last request should ask for "Connection: close"); bounded by five seconds.
inline QByteArray rawExchange(const DeviceSim &sim, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(sim.address(), sim.httpPort());
    if (!socket.waitForConnected(5000))
        return QByteArray();
    socket.write(request);
    QByteArray raw;
    QElapsedTimer timer;
    timer.start();
    while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < 5000) {
        socket.waitForReadyRead(100);
        raw += socket.readAll();
    }
    return raw + socket.readAll();
}

// Sends a raw request and returns the status line's code (0 when nothing came back).
inline int rawStatus(const DeviceSim &sim, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(sim.address(), sim.httpPort());
    if (!socket.waitForConnected(5000))
        return 0;
    socket.write(request);
    QByteArray raw;
    while (!raw.contains("\r\n\r\n") && socket.waitForReadyRead(5000))
        raw += socket.readAll();
    return raw.mid(9, 3).toInt();
}

} // namespace simtest
