#pragma once

// Helpers of the device page tests: the page's widgets by name, modal dialogs answered
// from a timer, and the LAN search of a simulated device over loopback.

#include "DeviceSim.h"
#include "LanMessage.h"
#include "SearchDeviceInfo.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTableWidget>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>

#include <functional>

namespace pagebench {

// Runs fn on the first modal dialog of type T that shows, from the event loop of its
// exec(); gives up after a bounded real time.
template <typename T>
void whenModal(std::function<void(T *)> fn, int timeoutMs = 20000)
{
    auto *timer = new QTimer;
    auto *clock = new QElapsedTimer;
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [timer, clock, fn, timeoutMs] {
        T *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!dialog && clock->elapsed() < timeoutMs)
            return;
        timer->stop();
        timer->deleteLater();
        delete clock;
        if (dialog)
            fn(dialog);
    });
    timer->start(10);
}

inline QStringList column(const QTableWidget *table, int column)
{
    QStringList out;
    for (int row = 0; row < table->rowCount(); ++row)
        out << (table->item(row, column) ? table->item(row, column)->text() : QStringLiteral("<none>"));
    return out;
}

inline int rowOf(const QTableWidget *table, int column, const QString &text)
{
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->item(row, column) && table->item(row, column)->text() == text)
            return row;
    }
    return -1;
}

inline QStringList checkedTexts(const QTableWidget *table, int column)
{
    QStringList out;
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->item(row, 0) && table->item(row, 0)->checkState() == Qt::Checked)
            out << table->item(row, column)->text();
    }
    out.sort();
    return out;
}

// Sends the client's own search request to the simulated devices (started with
// --search-port 0 --search-reply sender) and reads their answers with the client's own
// parser, as the search worker does on the LAN.
inline QList<OrvexClient_SearchDeviceInfo> searchLoopback(const QList<const DeviceSim *> &sims, int timeoutMs = 5000)
{
    QUdpSocket socket;
    if (!socket.bind(QHostAddress(QHostAddress::LocalHost), 0))
        return {};
    for (const DeviceSim *sim : sims)
        socket.writeDatagram(LanMessage::frame(LanMessage::searchRequest()), QHostAddress(sim->address()),
                             sim->searchPort());
    QList<OrvexClient_SearchDeviceInfo> found;
    QElapsedTimer clock;
    clock.start();
    while (found.size() < sims.size() && clock.elapsed() < timeoutMs) {
        if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(100))
            continue;
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket.receiveDatagram();
            QByteArray xml;
            if (!LanMessage::unframe(datagram.data(), &xml))
                continue;
            const LanMessage::Parsed parsed = LanMessage::parse(xml, datagram.senderAddress());
            if (parsed.kind == LanMessage::Parsed::SearchAnswer)
                found << parsed.device;
        }
    }
    return found;
}

} // namespace pagebench
