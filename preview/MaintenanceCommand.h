#pragma once

#include <QString>

// The reboot and factory-restore commands of a device, whose forms differ between
// cameras and recorders.
struct MaintenanceCommand
{
    QString form;
    QString json; // indented JSON text of the envelope

    static MaintenanceCommand reboot(bool camera);
    static MaintenanceCommand restore(bool camera);
    // True when the device's answer says it accepted the command ("Result" 0).
    static bool accepted(int status, const QString &reply);
};
