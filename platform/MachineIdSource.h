#pragma once

#include <QString>

namespace orvex {

// Where the client reads the identifier of the computer it runs on: the system's
// machine identifier file ("/etc/machine-id"), whose text the heartbeat turns into an
// anonymous digest. Tests point it at a file of their own.
namespace MachineIdSource {

QString path();
// An empty path restores the system's file.
void setPath(const QString &path);
// The file's text; empty when it cannot be read.
QString text();

} // namespace MachineIdSource
} // namespace orvex
