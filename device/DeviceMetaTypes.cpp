/*
 * Registers a record type and its list by spelled-out name, which queued connections look up.
 */
#include "DeviceMetaTypes.h"

#include "SearchRecordParam.h"

void registerDeviceMetaTypes()
{
    qRegisterMetaType<OrvexClient_SearchRecord_Param>("OrvexClient_SearchRecord_Param");
    qRegisterMetaType<QList<OrvexClient_SearchRecord_Param>>("QList<OrvexClient_SearchRecord_Param>");
}
