/*
 * Gathers the registrations of the device and strategy types behind one call.
 */
#include "ClientMetaTypes.h"

#include "DeviceMetaTypes.h"
#include "DeviceRecordTypes.h"
#include "StrategyRecordTypes.h"

void registerClientMetaTypes()
{
    registerDeviceRecordTypes();
    registerStrategyRecordTypes();
    registerDeviceMetaTypes();
}
