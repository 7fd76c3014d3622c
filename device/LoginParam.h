#pragma once

#include <QString>

// Connection parameters from which a LAN device is logged in or built.
struct LoginParam
{
    QString serialNumber; // after a successful login: the serial number the device reported
    QString deviceName;
    QString ip;
    QString userName;
    QString passWord;
    int deviceType = 3;   // 2 NVR, 3 IPC, 8 traffic IPC, ...
    int port = 0;         // HTTP port
};
