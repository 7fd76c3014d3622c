// The client side of the namespace test: runs the LAN search worker as the client does
// and carries out the steps given on the command line, one line of output per result.
//
//   search <ms>          search for that long; one "FOUND {json}" per answer
//   http-found <serial>  GET /__sim/info at the address and HTTP port the last search
//                        reported for that device: "HTTP <serial> <status> <address>"
//   modify <serial>      change that device's address to a free one of this computer's
//                        network: "MODIFIED <serial> <address> <1|0>"

#include "LanIpChange.h"
#include "SearchWorker.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QTcpSocket>
#include <QThread>

#include <cstdio>

namespace {

struct Found
{
    QMutex mutex;
    QList<OrvexClient_SearchDeviceInfo> list;

    static void callback(OrvexClient_SearchDeviceInfo info, void *user)
    {
        auto *self = static_cast<Found *>(user);
        QMutexLocker lock(&self->mutex);
        self->list.append(info);
    }
};

void out(const QByteArray &line)
{
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}

QByteArray json(const OrvexClient_SearchDeviceInfo &d)
{
    const QJsonObject o{{"serial", d.serialNo}, {"ip", d.ip},           {"httpPort", d.httpPort},
                        {"mac", d.macAddress}, {"version", d.version}, {"type", d.deviceType},
                        {"netMask", d.netMask}, {"gateway", d.gateway}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Status and the address the device reports of itself; 0 when it cannot be reached.
QPair<int, QString> simInfo(const QString &address, int port)
{
    QTcpSocket socket;
    socket.connectToHost(address, quint16(port));
    if (!socket.waitForConnected(3000))
        return {0, QString()};
    socket.write("GET /__sim/info HTTP/1.1\r\nHost: device\r\nConnection: close\r\n\r\n");
    QByteArray raw;
    while (socket.waitForReadyRead(3000))
        raw += socket.readAll();
    const int status = raw.mid(9, 3).toInt();
    const QJsonObject body = QJsonDocument::fromJson(raw.mid(raw.indexOf("\r\n\r\n") + 4)).object();
    return {status, body.value(QStringLiteral("address")).toString()};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QThread thread;
    auto *worker = new SearchWorker;
    worker->moveToThread(&thread);
    QObject::connect(&thread, SIGNAL(started()), worker, SLOT(slot_start()));
    QObject::connect(&thread, SIGNAL(finished()), worker, SLOT(deleteLater()));
    thread.start();

    QMap<QString, OrvexClient_SearchDeviceInfo> lastSeen;
    const QStringList args = app.arguments().mid(1);
    int rc = 0;
    for (int i = 0; i + 1 < args.size(); i += 2) {
        const QString step = args.at(i);
        const QString arg = args.at(i + 1);
        if (step == QLatin1String("search")) {
            Found found;
            worker->setSearchCallback(&Found::callback, &found);
            emit worker->sigStartSearch();
            QThread::msleep(arg.toULong());
            emit worker->sigStopSearch();
            // The stop clears the callback on the worker's thread; a blocking call behind it
            // makes sure no answer is still being handed over.
            QMetaObject::invokeMethod(worker, [] {}, Qt::BlockingQueuedConnection);
            lastSeen.clear();
            for (const OrvexClient_SearchDeviceInfo &d : qAsConst(found.list)) {
                out("FOUND " + json(d));
                lastSeen.insert(d.serialNo, d);
            }
        } else if (step == QLatin1String("http-found")) {
            const OrvexClient_SearchDeviceInfo d = lastSeen.value(arg);
            const QPair<int, QString> info = simInfo(d.ip, d.httpPort);
            out(QStringLiteral("HTTP %1 %2 %3").arg(arg).arg(info.first).arg(info.second).toUtf8());
        } else if (step == QLatin1String("modify")) {
            const ModifyIpResult r = modifyIpOverLan(modifyIpParamFor(lastSeen.value(arg)));
            out(QStringLiteral("MODIFIED %1 %2 %3").arg(arg, r.ip).arg(r.ok ? 1 : 0).toUtf8());
        } else {
            std::fprintf(stderr, "lansearch_probe: unknown step %s\n", qPrintable(step));
            rc = 2;
            break;
        }
    }
    thread.quit();
    thread.wait(5000);
    return rc;
}
