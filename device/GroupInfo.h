#pragma once

#include "DeviceInfo.h"

#include <QList>
#include <QString>

// One group of the registry's listing, with copies of its devices' records in the
// order of the group's serial list.
struct GroupInfo
{
    QString groupName;
    int groupID = 0;
    QList<DeviceInfo> devices;
};
