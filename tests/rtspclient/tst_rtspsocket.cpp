// The RTSP client's connection against a loopback peer: a wake-up pending while it
// connects neither fails the connect nor is lost, and a message that goes out only in
// part ends the connection instead of leaving the peer out of step.
#include "RtspSocket.h"

#include <QtTest>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A listening socket on loopback that accepts when asked and reads only when asked.
class Listener
{
public:
    Listener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A small window, so that a peer that does not read is full soon.
        const int small = 4096;
        setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 && ::listen(m_fd, 0) == 0
            && ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~Listener()
    {
        if (m_accepted >= 0)
            ::close(m_accepted);
        ::close(m_fd);
    }
    int port() const { return m_port; }
    // Connections that wait in the queue to be accepted, and whether they fill it: a SYN
    // that arrives then is dropped, so its connect stays pending until one is accepted.
    // For a listening socket the kernel reports the queue's length and bound as unacked
    // and sacked.
    unsigned queued() const { return queueInfo().tcpi_unacked; }
    bool queueFull() const
    {
        const tcp_info info = queueInfo();
        return info.tcpi_unacked > info.tcpi_sacked;
    }
    // Accepts and drops one connection, when one comes within the time.
    void acceptOne(int timeoutMs)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) > 0) {
            const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        }
    }
    bool accept()
    {
        m_accepted = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        return m_accepted >= 0;
    }
    // Reads until the connection ends; false when it is still open after the time.
    bool readToEnd(QByteArray *all, int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        char buffer[65536];
        while (timer.elapsed() < timeoutMs) {
            pollfd p{m_accepted, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = ::recv(m_accepted, buffer, sizeof buffer, 0);
            if (n <= 0)
                return true;
            all->append(buffer, int(n));
        }
        return false;
    }

private:
    tcp_info queueInfo() const
    {
        tcp_info info{};
        socklen_t length = sizeof info;
        if (::getsockopt(m_fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
            info = tcp_info{};
        return info;
    }

    int m_fd = -1;
    int m_accepted = -1;
    int m_port = 0;
};

// Whether a connect to a loopback port is waiting for its answer (SYN_SENT) from a
// local port other than those given. The kernel is asked for its connecting sockets
// only: a machine busy with other tests may hold many thousands of connections, and
// reading them all takes longer than such a connect waits.
bool connectPendingTo(int port, const std::vector<int> &otherLocalPorts)
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return false;
    const timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = 1u << TCP_SYN_SENT;
    bool found = false;
    if (::send(fd, &message, sizeof message, 0) == ssize_t(sizeof message)) {
        alignas(nlmsghdr) char buffer[32768];
        bool end = false;
        while (!end) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            int left = int(n);
            for (auto *h = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
                if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                    end = true;
                    break;
                }
                const auto *socket = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
                const int localPort = ntohs(socket->id.idiag_sport);
                if (ntohs(socket->id.idiag_dport) == port
                    && std::find(otherLocalPorts.begin(), otherLocalPorts.end(), localPort) == otherLocalPorts.end())
                    found = true;
            }
        }
    }
    ::close(fd);
    return found;
}

} // namespace

class TestRtspSocket : public QObject
{
    Q_OBJECT

private slots:
    void wakeUpDuringConnectStaysPending()
    {
        Listener listener;
        QVERIFY(listener.port() > 0);
        // Connections nobody accepts fill the listener's queue, so that the next connect
        // stays pending (its first SYN goes unanswered) while a wake-up is there. The
        // queue is full only once their handshakes are through, which a busy machine
        // may put off past the next connect (that one would then get in at once): each
        // is waited for until it is queued, and no more are made than the queue holds,
        // so that none is left half open to take the place meant for the socket's own.
        std::vector<int> waiting;
        std::vector<int> waitingPorts;
        for (int i = 0; i < 8 && !listener.queueFull(); ++i) {
            const unsigned before = listener.queued();
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(quint16(listener.port()));
            ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
            waiting.push_back(fd);
            sockaddr_in local{};
            socklen_t length = sizeof local;
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length);
            waitingPorts.push_back(ntohs(local.sin_port));
            QTRY_VERIFY_WITH_TIMEOUT(listener.queued() > before, 30000);
        }
        QVERIFY(listener.queueFull());
        // The queue empties once the socket's own connect waits: it then completes with
        // the SYN sent again.
        std::atomic<bool> done{false};
        std::atomic<bool> sawPending{false};
        std::thread acceptor([&] {
            QElapsedTimer waited;
            waited.start();
            while (!done && !waited.hasExpired(30000) && !(sawPending = connectPendingTo(listener.port(), waitingPorts)))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            while (!done)
                listener.acceptOne(50);
        });
        RtspSocket socket;
        socket.wake();
        const bool connected = socket.connectTo("127.0.0.1", listener.port(), 30000);
        done = true;
        acceptor.join();
        for (int fd : waiting)
            ::close(fd);
        QVERIFY2(sawPending, "the connect never waited: the case went untested");
        QVERIFY(connected);
        QCOMPARE(socket.waitReadable(0), RtspSocket::Wait::Woken);
    }

    void partialWriteEndsTheConnection()
    {
        Listener listener;
        QVERIFY(listener.port() > 0);
        RtspSocket socket;
        QVERIFY(socket.connectTo("127.0.0.1", listener.port(), 10000));
        QVERIFY(listener.accept());
        // Far more than the buffers on the way hold, to a peer that does not read yet.
        const QByteArray message(64 * 1024 * 1024, 'm');
        QVERIFY(!socket.writeAll(message, 200));
        QByteArray received;
        QVERIFY2(listener.readToEnd(&received, 20000), "the connection was left open half written");
        QVERIFY(received.size() > 0 && received.size() < message.size());
        QVERIFY(!socket.writeAll(QByteArray("OPTIONS * RTSP/1.0\r\nCSeq: 9\r\n\r\n"), 200));
    }
};

QTEST_GUILESS_MAIN(TestRtspSocket)
#include "tst_rtspsocket.moc"
