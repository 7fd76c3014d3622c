/*
 * Makes the device records known to Qt by name, so that queued signals can copy them as arguments.
 */
#include "DeviceRecordTypes.h"

#include "AddDeviceParam.h"
#include "ChannelInfo.h"
#include "DeviceGroup.h"
#include "DeviceInfo.h"
#include "ModifyIpParam.h"
#include "SearchDeviceInfo.h"

void registerDeviceRecordTypes()
{
    qRegisterMetaType<DeviceInfo>("DeviceInfo");
    // A list needs its own entry: registering the element type does not register this name for the
    // list.
    qRegisterMetaType<QList<DeviceInfo>>("QList<DeviceInfo>");
    qRegisterMetaType<OrvexClient_SearchDeviceInfo>("OrvexClient_SearchDeviceInfo");
    qRegisterMetaType<QList<OrvexClient_SearchDeviceInfo>>("QList<OrvexClient_SearchDeviceInfo>");
    qRegisterMetaType<ChannelInfo>("ChannelInfo");
    qRegisterMetaType<DeviceGroup>("DeviceGroup");
    qRegisterMetaType<AddDeviceParam>("AddDeviceParam");
    qRegisterMetaType<ModifyIpParam>("ModifyIpParam");
}
