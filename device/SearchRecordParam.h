#pragma once

#include <QList>
#include <QMetaType>

// One recorded span of time on a device or on local disk.
struct OrvexClient_SearchRecord_Param
{
    int recordType = 0; // bits: 1 ordinary, 2 motion, 4 alarm, 8 and higher intelligent
    int startTime = 0;  // seconds since 1970-01-01 00:00:00 UTC
    int endTime = 0;    // same unit
};

Q_DECLARE_METATYPE(OrvexClient_SearchRecord_Param)
Q_DECLARE_METATYPE(QList<OrvexClient_SearchRecord_Param>)
