#pragma once

#include "ChannelInfo.h"

#include <QList>
#include <QMetaType>
#include <QString>

// The record of one device known to the client. A plain value: the registry keeps one
// inside every device object and hands out copies; the channel list is implicitly
// shared, so copies stay cheap until one side changes it.
//
// The database stores every field but reserved, softwareVersion, rtspPort and
// rtmpPort; a record read back from it starts offline.
struct DeviceInfo
{
    qint32 reserved = 0;        // nothing sets or reads it; copied with the rest
    QString serialNumber;       // the device's identity everywhere (cloud: device id)
    QString deviceName;
    QString userName;
    QString passWord;           // login password in plain text
    QString ip;                 // IPv4 address in dotted text
    QString softwareVersion;    // as the device reports it ("SoftwareVersion")
    qint32 port = 0;            // HTTP port
    qint32 channelCount = 0;    // "ChanNum"
    qint32 alarmInCount = 0;    // "AlarmInPortNum"
    qint32 alarmOutCount = 0;   // "AlarmOutPortNum"
    qint32 rtspPort = 0;        // "RTSPPort"
    qint32 rtmpPort = 0;        // "RTMPPort"
    qint32 deviceType = 3;      // type code 1-16 ("DVRType"); 3 is an IPC
    QString protocolType;       // "R6H" (HTTP on the LAN) or "IOT" (cloud)
    QList<ChannelInfo> channels;
    bool isOnline = false;      // last known online state

    bool operator==(const DeviceInfo &o) const
    {
        return reserved == o.reserved && serialNumber == o.serialNumber
            && deviceName == o.deviceName && userName == o.userName
            && passWord == o.passWord && ip == o.ip && softwareVersion == o.softwareVersion
            && port == o.port && channelCount == o.channelCount
            && alarmInCount == o.alarmInCount && alarmOutCount == o.alarmOutCount
            && rtspPort == o.rtspPort && rtmpPort == o.rtmpPort
            && deviceType == o.deviceType && protocolType == o.protocolType
            && channels == o.channels && isOnline == o.isOnline;
    }
    bool operator!=(const DeviceInfo &o) const { return !(*this == o); }
};

Q_DECLARE_METATYPE(DeviceInfo)
