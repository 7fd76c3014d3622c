#pragma once

#include <QHostAddress>
#include <QString>

// Gives a network interface of this machine a new IPv4 address and net mask, replacing
// its first one, as a device does when its address is changed. Needs the right to
// administer the network (tests run the simulator as root inside a network namespace of
// their own). Returns false with a message when the system refuses.
bool setInterfaceAddress(const QString &interfaceName, const QHostAddress &address, const QHostAddress &netMask,
                         QString *error);
