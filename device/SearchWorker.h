#pragma once

#include "SearchResultCallback.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>

class QTimer;
class QUdpSocket;

// The LAN search and the carrier of IP-change requests. One per process, living on a
// thread of its own; other threads reach it through its signals only, except for
// setSearchCallback, which is guarded by the worker's mutex.
class SearchWorker : public QObject
{
    Q_OBJECT
public:
    explicit SearchWorker(QObject *parent = nullptr);
    ~SearchWorker() override;

    // A null callback means that no search is running.
    void setSearchCallback(SearchResultCallback callback, void *user);
    // Sends a finished datagram on every usable interface.
    void broadcastDatagram(const QByteArray &datagram);
    // Parses the XML text of one received datagram and dispatches it.
    void processReply(const QByteArray &xml);

signals:
    void sigStartSearch();
    void sigStopSearch();
    void sigSendModifyIpRequest(QByteArray xml);
    void sigStopMpdifyIp();

public slots:
    void slot_process10000Xml();
    void slot_process10001Xml();
    void slot_process20000Xml();
    void slot_listen();
    void slot_stoplisten();
    void slot_startSearch();
    void slot_stopSearch();
    void sendSearchBoardCast();
    void slot_start();
    void slot_sendModifyIpRequset(QByteArray xml);
    void slot_stopModifyIp();

private:
    QUdpSocket *m_socket10000 = nullptr;
    QUdpSocket *m_socket10001 = nullptr;
    QUdpSocket *m_socket20000 = nullptr;
    QMutex m_mutex;
    QTimer *m_broadcastTimer = nullptr;
    SearchResultCallback m_callback = nullptr;
    void *m_callbackUser = nullptr;
};
