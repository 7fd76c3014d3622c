#pragma once

#include <QString>

// Writes the address of the computer's default gateway into gateway; leaves it as it
// was when no default route has one.
void getDefaultGateway(QString &gateway);
// The gateway of the first default route of a routing table in the kernel's text form
// (/proc/net/route); empty when there is none.
QString defaultGatewayFromRouteTable(const QString &table);
