#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// One device found by the LAN search. The element of the search reply that feeds a
// field is named beside it.
struct OrvexClient_SearchDeviceInfo
{
    QString serialNo;       // "SerialNo", lower case; the key of found devices
    QString protocolType;   // "R6H" for every found device
    QString ip;             // "LocalIp"
    QString deviceName;     // "DeviceName"
    QString user;           // "User"; may be empty
    QString password;       // "Password"; may be empty
    QString version;        // composed from the reply's version elements
    QString reserved;       // never filled
    QString macAddress;     // "MacAddress"
    QString gateway;        // "GateWay"
    QString netMask;        // "NetMask"
    QString deviceType;     // "DeviceType", the type text
    QString dns1;           // "Dns1"
    QString dns2;           // "Dns2"
    qint32 httpPort = 0;    // "HttpPort"; always set by the search
    // The device's other ports, so that a change of its address can keep them; 0 when
    // the answer did not name them.
    qint32 rtspPort = 0;    // "RtspPort"
    qint32 privatePort = 0; // "PrivatePort"

    bool operator==(const OrvexClient_SearchDeviceInfo &o) const
    {
        return serialNo == o.serialNo && protocolType == o.protocolType && ip == o.ip
            && deviceName == o.deviceName && user == o.user && password == o.password
            && version == o.version && reserved == o.reserved
            && macAddress == o.macAddress && gateway == o.gateway && netMask == o.netMask
            && deviceType == o.deviceType && dns1 == o.dns1 && dns2 == o.dns2
            && httpPort == o.httpPort && rtspPort == o.rtspPort && privatePort == o.privatePort;
    }
    bool operator!=(const OrvexClient_SearchDeviceInfo &o) const { return !(*this == o); }
};

Q_DECLARE_METATYPE(OrvexClient_SearchDeviceInfo)
