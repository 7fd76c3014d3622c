/*
 * Changes an interface's IPv4 address and then its net mask through two ioctl requests on one
 * short-lived socket. The steps stop at the first failure, whose message ends up in error.
 */
#include "InterfaceAddress.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

bool setOne(int fd, unsigned long request, const char *what, const QByteArray &name, quint32 value, QString *error)
{
    ifreq req{};
    // The caller has made sure the name is shorter than IFNAMSIZ, so the zeroed rest of the field
    // terminates it.
    std::memcpy(req.ifr_name, name.constData(), size_t(name.size()));
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(value);
    std::memcpy(&req.ifr_addr, &sin, sizeof sin);
    if (::ioctl(fd, request, &req) == 0)
        return true;
    *error = QStringLiteral("cannot set the %1 of %2: %3")
                 .arg(QLatin1String(what), QString::fromLatin1(name), QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

} // namespace

bool setInterfaceAddress(const QString &interfaceName, const QHostAddress &address, const QHostAddress &netMask,
                         QString *error)
{
    const QByteArray name = interfaceName.toLocal8Bit();
    // IFNAMSIZ counts the terminating zero, so a name of exactly that many bytes is already too
    // long.
    if (name.isEmpty() || name.size() >= IFNAMSIZ) {
        *error = QStringLiteral("not an interface name: %1").arg(interfaceName);
        return false;
    }
    // No traffic passes through this socket; ioctl only needs a descriptor of the IPv4 family.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = QStringLiteral("no socket: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // The address first: setting it gives the interface a mask by the address class,
    // which the second call replaces.
    const bool ok = setOne(fd, SIOCSIFADDR, "address", name, address.toIPv4Address(), error)
                    && setOne(fd, SIOCSIFNETMASK, "net mask", name, netMask.toIPv4Address(), error);
    ::close(fd);
    return ok;
}
