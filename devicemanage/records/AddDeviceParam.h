#pragma once

#include <QMetaType>
#include <QString>

// The request to add one device, built by the add dialogs and the add jobs and
// handed to the device registry by value.
struct AddDeviceParam
{
    QString ip;                     // required: an empty address fails every add
    QString deviceName;             // name wished for the device (manual add)
    QString userName;               // required by the manual add
    QString password;
    QString protocolType;           // must be "R6H"
    QString serialNumber;           // of a found device; empty for the manual add
    qint32 port = 0;                // HTTP port
    QString deviceType = QStringLiteral("IPC"); // type text of a found device ("IPC...", "NVR...")
};

Q_DECLARE_METATYPE(AddDeviceParam)
