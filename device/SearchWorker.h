#pragma once

#include "LanEnvironment.h"
#include "SearchResultCallback.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QStringList>

#include <atomic>

class QTimer;
class QUdpSocket;
namespace LanMessage {
struct Parsed;
}

// The LAN search and the carrier of IP-change requests. One per process, living on a
// thread of its own; other threads reach it through its signals only, except for
// setSearchCallback, which is guarded by the worker's mutex.
//
// A search broadcasts the search request every few seconds from every adapter that can
// broadcast, to every port devices listen on, and listens on those ports for the
// answers; each answer goes to the search callback as it comes (the receiver sorts out
// devices that answer more than once). Answers to an IP change go to the reply wait
// list of LanIpChange.
class SearchWorker : public QObject
{
    Q_OBJECT
public:
    static constexpr int BroadcastIntervalMs = 4000;
    static constexpr int BindRetryMs = 2000;

    explicit SearchWorker(QObject *parent = nullptr);
    ~SearchWorker() override;

    // The worker of this process (the first one made and not yet destroyed), or null.
    static SearchWorker *instance();

    // A null callback means that no search is running.
    void setSearchCallback(SearchResultCallback callback, void *user);
    // Sends a finished datagram on every usable interface.
    virtual void broadcastDatagram(const QByteArray &datagram);
    // Parses the XML text of one received datagram and dispatches it; `sender` is where
    // it came from (a loopback address only for a device on this computer).
    void processReply(const QByteArray &xml, const QHostAddress &sender = QHostAddress(QHostAddress::LocalHost));

    // The local addresses a broadcast is sent from: per adapter that is no loop-back and
    // can broadcast, its first IPv4 address that is no loop-back address.
    static QStringList broadcastSources(const QList<orvex::LanAdapter> &adapters);

    // The ports to listen on, before the worker's thread starts (tests use 0: any port).
    void setListenPorts(const QList<quint16> &ports);
    // The ports actually bound while listening; empty while not listening. Any thread.
    QList<quint16> boundPorts() const;
    bool isListening() const;
    // True while the periodic search broadcast runs. Any thread.
    bool isBroadcasting() const { return m_broadcasting.load(); }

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
    void readDatagrams(QUdpSocket *socket);
    // Tells the address allocator which addresses the device that sent `message` uses.
    void noteAnswered(const LanMessage::Parsed &message, const QHostAddress &sender);
    QList<QUdpSocket *> sockets() const { return {m_socket10000, m_socket10001, m_socket20000}; }

    QUdpSocket *m_socket10000 = nullptr;
    QUdpSocket *m_socket10001 = nullptr;
    QUdpSocket *m_socket20000 = nullptr;
    QMutex m_mutex;
    QTimer *m_broadcastTimer = nullptr;
    SearchResultCallback m_callback = nullptr;
    void *m_callbackUser = nullptr;

    // Listening: guarded by the listen mutex. Active: a search or an IP change wants the
    // sockets bound, so a failed bind is tried again.
    mutable QMutex m_listenMutex;
    bool m_listening = false;
    QList<quint16> m_boundPorts;
    std::atomic<bool> m_active{false};
    std::atomic<bool> m_broadcasting{false};
    QList<quint16> m_listenPorts;
};
