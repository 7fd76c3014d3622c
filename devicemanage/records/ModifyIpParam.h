#pragma once

#include <QMetaType>
#include <QString>

// The request of a device address change over the LAN. An empty new address lets the
// registry pick a free one, starting at startIp when a range is given.
struct ModifyIpParam
{
    QString ip;         // the new address; may be empty
    QString netMask;
    QString gateway;
    QString macAddress;
    QString serialNo;
    QString currentIp;
    QString startIp;    // first address to try when allocating from a range
    QString dns1;
    QString dns2;
    // The ports the device uses now (from its search answer), sent along so that the
    // change keeps them; 0: unknown, the usual port is sent.
    int httpPort = 0;
    int rtspPort = 0;
    int privatePort = 0;
};

Q_DECLARE_METATYPE(ModifyIpParam)
