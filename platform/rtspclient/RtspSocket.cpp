/*
 * Runs a non-blocking TCP socket under timed poll() calls, with an eventfd beside it through which
 * another thread cuts a wait short. Connecting and writing turn their timeout into a deadline, so
 * that repeated waits share one allowance. The write mutex covers installing and closing the
 * descriptor as well as sending, so a writer cannot send on a number that was closed and reused
 * meanwhile. Reading and waiting take no lock, which is why they must stay on the thread that
 * connects and closes.
 */
#include "RtspSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

qint64 nowMs()
{
    using namespace std::chrono;
    // The steady clock keeps a change of the system time from shortening or stretching a timeout.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

// Non-blocking matters for drainWake(), whose last read finds the counter at zero and would
// otherwise hang.
RtspSocket::RtspSocket() : m_wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

RtspSocket::~RtspSocket()
{
    close();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

bool RtspSocket::connectTo(const QByteArray &host, int port, int timeoutMs, int receiveBuffer,
                           const std::atomic<bool> *cancel)
{
    close();
    // One deadline is shared by all the addresses tried, and the time the name lookup takes comes
    // out of it.
    const qint64 deadline = nowMs() + timeoutMs;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.constData(), QByteArray::number(port).constData(), &hints, &found) != 0 || !found)
        return false;
    bool connected = false;
    for (addrinfo *ai = found; ai && !connected; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0)
            continue;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Set before connecting, because TCP settles its window scaling during the handshake.
        if (receiveBuffer > 0)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
            connected = true;
        } else if (errno == EINPROGRESS) {
            // A wake-up meant for the session's later waits must neither fail the connect
            // nor be lost: the connect is finished (or fails, or is cancelled) first, and
            // the wake-up is given back.
            bool woken = false;
            for (;;) {
                pollfd fds[2] = {{fd, POLLOUT, 0}, {m_wakeFd, POLLIN, 0}};
                const qint64 left = deadline - nowMs();
                // Checked on every turn, so a wake() makes the loop look at *cancel at once
                // instead of when the poll runs out.
                if (left <= 0 || (cancel && cancel->load()))
                    break;
                const int n = poll(fds, 2, int(left));
                if (n < 0 && errno != EINTR)
                    break;
                if (n > 0 && (fds[1].revents & POLLIN)) {
                    drainWake();
                    woken = true;
                }
                if (n > 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
                    int error = 0;
                    socklen_t length = sizeof error;
                    // A socket also polls ready when its connect has failed; only SO_ERROR tells
                    // the two apart.
                    connected = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
                    break;
                }
            }
            if (woken)
                wake();
        }
        if (connected) {
            std::lock_guard<std::mutex> lock(m_writeMutex);
            m_fd = fd;
        } else {
            ::close(fd);
        }
    }
    freeaddrinfo(found);
    return connected;
}

void RtspSocket::close()
{
    std::lock_guard<std::mutex> lock(m_writeMutex);
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool RtspSocket::isOpen() const
{
    return m_fd >= 0;
}

void RtspSocket::drainWake()
{
    uint64_t value = 0;
    // A read returns the eventfd's count and resets it to zero, so several wake() calls before a
    // wait collapse into one wake-up.
    while (::read(m_wakeFd, &value, sizeof value) > 0) {
    }
}

RtspSocket::Wait RtspSocket::waitReadable(int timeoutMs)
{
    if (m_fd < 0)
        return Wait::Failed;
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    const int n = poll(fds, 2, timeoutMs);
    // A signal is reported as TimedOut, so the caller cannot take that result as proof that the
    // full time has passed.
    if (n < 0)
        return errno == EINTR ? Wait::TimedOut : Wait::Failed;
    // The wake-up goes first when both are ready; the data stays in the socket and the next wait
    // reports it.
    if (fds[1].revents & POLLIN) {
        drainWake();
        return Wait::Woken;
    }
    if (n == 0)
        return Wait::TimedOut;
    // Also returned for a hang-up or socket error, which the following readSome() then reports.
    return Wait::Readable;
}

long RtspSocket::readSome(char *buffer, size_t size)
{
    if (m_fd < 0)
        return -1;
    const ssize_t n = ::recv(m_fd, buffer, size, 0);
    // Kept apart from 0, which means the peer has closed: here the connection is still usable.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return -2;
    return long(n);
}

bool RtspSocket::writeAll(const QByteArray &data, int timeoutMs)
{
    return writeAll(data.constData(), size_t(data.size()), timeoutMs);
}

bool RtspSocket::writeAll(const char *data, size_t size, int timeoutMs)
{
    std::lock_guard<std::mutex> lock(m_writeMutex);
    if (m_fd < 0)
        return false;
    const qint64 deadline = nowMs() + timeoutMs;
    size_t done = 0;
    while (done < size) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE,
        // which by default ends the process. The kernel may take only part: of 1000 bytes it may
        // accept 600, and the next turn sends the other 400.
        const ssize_t n = ::send(m_fd, data + done, size - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        const bool failed = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
        const qint64 left = deadline - nowMs();
        // Stays 0 after a hard error or past the deadline, so both leave through the same exit as
        // a poll that ran out.
        int ready = 0;
        if (!failed && left > 0) {
            pollfd fd{m_fd, POLLOUT, 0};
            ready = poll(&fd, 1, int(left));
            if (ready < 0 && errno == EINTR)
                continue;
        }
        if (ready <= 0) {
            // Part of a message on the wire puts whatever follows out of step with the
            // peer: the connection is ended (its reader sees that and reconnects).
            if (done > 0)
                ::shutdown(m_fd, SHUT_RDWR);
            return false;
        }
    }
    return true;
}

void RtspSocket::wake()
{
    // The count stays in the eventfd until it is drained, so a wake() that comes before the wait
    // begins is not lost.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}
