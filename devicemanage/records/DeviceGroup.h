#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

// A device group as the registry keeps it and as the table deviceGroup stores it.
// The serial list is not stored; the registry fills it from the devices it loads.
struct DeviceGroup
{
    int groupID = 0;
    QString groupName;      // unique
    QStringList serials;    // the group's devices, in the order they were added

    // Groups are the same group when id and name agree; the member lists do not count.
    bool operator==(const DeviceGroup &o) const
    {
        return groupID == o.groupID && groupName == o.groupName;
    }
    bool operator!=(const DeviceGroup &o) const { return !(*this == o); }
};

Q_DECLARE_METATYPE(DeviceGroup)
