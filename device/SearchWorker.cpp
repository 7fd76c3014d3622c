/*
 * Runs the LAN search on one object whose slots do their work on its own thread. Starting a search
 * or an IP change binds the listening sockets, then broadcasts a framed request from each usable
 * adapter. Incoming datagrams are unframed, parsed and sorted: search answers go to the installed
 * callback, IP-change answers to the code waiting for them, and both feed the address allocator.
 * Two mutexes split the shared state, one for the callback and one for the listening data; where
 * both are needed the callback's is taken first. The sockets stay open as long as a search or a
 * pending IP change needs them.
 */
#include "SearchWorker.h"

#include "FreeAddressAllocator.h"
#include "LanIpChange.h"
#include "LanMessage.h"

#include <QHostAddress>
#include <QMutexLocker>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

namespace {
std::atomic<SearchWorker *> g_worker{nullptr};
} // namespace

SearchWorker::SearchWorker(QObject *parent) : QObject(parent), m_listenPorts(LanMessage::ports())
{
    // Registers this worker only when the slot is still null, so a second worker never displaces
    // the first. The destructor uses the same exchange in reverse and clears the pointer only if
    // it is its own.
    SearchWorker *none = nullptr;
    g_worker.compare_exchange_strong(none, this);
    // Connected at once, not when the thread starts: a signal emitted before that waits
    // in the queue instead of being lost. The slots run on the worker's thread.
    connect(this, SIGNAL(sigStartSearch()), this, SLOT(slot_startSearch()));
    connect(this, SIGNAL(sigStopSearch()), this, SLOT(slot_stopSearch()));
    connect(this, SIGNAL(sigSendModifyIpRequest(QByteArray)), this, SLOT(slot_sendModifyIpRequset(QByteArray)));
    connect(this, SIGNAL(sigStopMpdifyIp()), this, SLOT(slot_stopModifyIp()));
}

SearchWorker::~SearchWorker()
{
    SearchWorker *self = this;
    g_worker.compare_exchange_strong(self, nullptr);
}

SearchWorker *SearchWorker::instance()
{
    return g_worker.load();
}

void SearchWorker::setSearchCallback(SearchResultCallback callback, void *user)
{
    // processReply calls the callback with this mutex held. Once this method returns, the previous
    // callback is therefore neither running nor called again, and its user pointer is no longer
    // used here.
    QMutexLocker lock(&m_mutex);
    m_callback = callback;
    m_callbackUser = user;
}

void SearchWorker::setListenPorts(const QList<quint16> &ports)
{
    // Ports match the sockets by position: the first goes to m_socket10000, the second to
    // m_socket10001, the third to m_socket20000. Further entries are ignored, and a change counts
    // only at the next bind.
    QMutexLocker lock(&m_listenMutex);
    m_listenPorts = ports;
}

QList<quint16> SearchWorker::boundPorts() const
{
    QMutexLocker lock(&m_listenMutex);
    return m_boundPorts;
}

bool SearchWorker::isListening() const
{
    QMutexLocker lock(&m_listenMutex);
    return m_listening;
}

void SearchWorker::slot_start()
{
    // Sockets and timer are made here and not in the constructor, because a child object must be
    // created on the thread its parent lives on. Later calls find them and do nothing.
    if (!m_socket10000) {
        m_socket10000 = new QUdpSocket(this);
        m_socket10001 = new QUdpSocket(this);
        m_socket20000 = new QUdpSocket(this);
        m_broadcastTimer = new QTimer(this);
        m_broadcastTimer->setInterval(BroadcastIntervalMs);
        connect(m_broadcastTimer, &QTimer::timeout, this, &SearchWorker::sendSearchBoardCast);
    }
}

void SearchWorker::slot_listen()
{
    slot_start();
    QMutexLocker lock(&m_listenMutex);
    if (m_listening)
        return;
    const QList<QUdpSocket *> all = sockets();
    QList<quint16> bound;
    for (int i = 0; i < all.size(); ++i) {
        const quint16 port = m_listenPorts.value(i);
        // The size check matters because value(i) gives 0 past the end of a short list, and
        // binding to 0 would open an arbitrary port. One bound socket out of three is enough to
        // count as listening.
        if (i < m_listenPorts.size() && all[i]->bind(QHostAddress::AnyIPv4, port))
            bound.append(all[i]->localPort());
    }
    if (bound.isEmpty()) {
        // Another program may hold the ports for a while; try again while still wanted.
        QTimer::singleShot(BindRetryMs, this, [this] {
            if (m_active.load())
                slot_listen();
        });
        return;
    }
    connect(m_socket10000, SIGNAL(readyRead()), this, SLOT(slot_process10000Xml()), Qt::UniqueConnection);
    connect(m_socket10001, SIGNAL(readyRead()), this, SLOT(slot_process10001Xml()), Qt::UniqueConnection);
    connect(m_socket20000, SIGNAL(readyRead()), this, SLOT(slot_process20000Xml()), Qt::UniqueConnection);
    m_boundPorts = bound;
    m_listening = true;
}

void SearchWorker::slot_stoplisten()
{
    QMutexLocker lock(&m_listenMutex);
    // Cleared before the early return, so that stopping while no port could be bound also ends the
    // retries of slot_listen.
    m_active = false;
    if (!m_listening)
        return;
    for (QUdpSocket *socket : sockets()) {
        disconnect(socket, SIGNAL(readyRead()), this, nullptr);
        socket->close();
    }
    m_boundPorts.clear();
    m_listening = false;
}

void SearchWorker::slot_startSearch()
{
    m_active = true;
    // Has to come before the timer is touched, since slot_listen creates the timer through
    // slot_start. The first request then goes out at once instead of after the first interval of
    // 4000 ms.
    slot_listen();
    sendSearchBoardCast();
    if (!m_broadcastTimer->isActive()) {
        m_broadcastTimer->start();
        m_broadcasting = true;
    }
}

void SearchWorker::slot_stopSearch()
{
    // Dropped first: slot_stopModifyIp takes a null callback as the sign that no search needs the
    // sockets, so whichever of the two ends last closes them.
    setSearchCallback(nullptr, nullptr);
    if (m_broadcastTimer)
        m_broadcastTimer->stop();
    m_broadcasting = false;
    // An IP change waiting for its answer keeps the sockets.
    if (pendingModifyIpCount() == 0)
        slot_stoplisten();
}

void SearchWorker::sendSearchBoardCast()
{
    broadcastDatagram(LanMessage::frame(LanMessage::searchRequest()));
}

void SearchWorker::slot_sendModifyIpRequset(QByteArray xml)
{
    // Keeps bind retries going for an IP change without a search. Listening starts before the
    // request leaves, so that a quick answer finds a bound socket.
    m_active = true;
    slot_listen();
    broadcastDatagram(LanMessage::frame(xml));
}

void SearchWorker::slot_stopModifyIp()
{
    QMutexLocker lock(&m_mutex);
    if (!m_callback)
        slot_stoplisten();
}

QStringList SearchWorker::broadcastSources(const QList<orvex::LanAdapter> &adapters)
{
    QStringList out;
    for (const orvex::LanAdapter &adapter : adapters) {
        if (adapter.isLoopBack || !adapter.canBroadcast)
            continue;
        for (const orvex::LanAddressEntry &entry : adapter.ipv4) {
            const QHostAddress ip(entry.ip);
            if (ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback()) {
                out.append(ip.toString());
                break;
            }
        }
    }
    return out;
}

void SearchWorker::broadcastDatagram(const QByteArray &datagram)
{
    // Bound to the adapter's own address, the limited broadcast leaves through that
    // adapter, whatever the routing table says; so a device in another subnet hears it.
    const QStringList sources = broadcastSources(orvex::LanEnvironment::instance().adapters());
    for (const QString &source : sources) {
        QUdpSocket socket;
        if (!socket.bind(QHostAddress(source), 0))
            continue;
        for (quint16 port : LanMessage::ports())
            socket.writeDatagram(datagram, QHostAddress::Broadcast, port);
    }
}

void SearchWorker::slot_process10000Xml()
{
    readDatagrams(m_socket10000);
}

void SearchWorker::slot_process10001Xml()
{
    readDatagrams(m_socket10001);
}

void SearchWorker::slot_process20000Xml()
{
    readDatagrams(m_socket20000);
}

void SearchWorker::readDatagrams(QUdpSocket *socket)
{
    // Drains the socket completely, because QUdpSocket does not signal readyRead again while a
    // datagram is left unread. Datagrams that cannot be unframed are dropped.
    while (socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket->receiveDatagram();
        QByteArray xml;
        if (LanMessage::unframe(datagram.data(), &xml))
            processReply(xml, datagram.senderAddress());
    }
}

void SearchWorker::processReply(const QByteArray &xml, const QHostAddress &sender)
{
    const LanMessage::Parsed message = LanMessage::parse(xml, sender);
    // A change request that comes back without a result is kept out, so its addresses are not
    // noted as those of an answering device.
    if (message.kind == LanMessage::Parsed::SearchAnswer || message.kind == LanMessage::Parsed::UnlistedSearchAnswer
        || (message.kind == LanMessage::Parsed::ModifyIpAnswer && message.hasResult))
        noteAnswered(message, sender);
    if (message.kind == LanMessage::Parsed::SearchAnswer) {
        QMutexLocker lock(&m_mutex);
        if (m_callback)
            m_callback(message.device, m_callbackUser);
    } else if (message.kind == LanMessage::Parsed::ModifyIpAnswer) {
        // The change request itself comes back without a result; only answers count.
        if (pendingModifyIpCount() == 0 || message.macAddress.isEmpty() || !message.hasResult)
            return;
        reportModifyIpReply(message.macAddress, message.ok);
    }
}

void SearchWorker::noteAnswered(const LanMessage::Parsed &message, const QHostAddress &sender)
{
    // A device that answers uses the address it sent from, and the one it claims,
    // whether or not the computer has talked to it (and so has it in its ARP table) and
    // whether or not its answer is listed: no other device gets them.
    FreeAddressAllocator &allocator = FreeAddressAllocator::instance();
    bool isIpv4 = false;
    const quint32 from = sender.toIPv4Address(&isIpv4);
    if (isIpv4)
        allocator.noteFoundInSearch(QHostAddress(from).toString());
    if (!message.device.ip.isEmpty())
        allocator.noteFoundInSearch(message.device.ip);
}
