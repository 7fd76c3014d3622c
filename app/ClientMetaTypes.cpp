#include "ClientMetaTypes.h"

#include "DeviceRecordTypes.h"
#include "StrategyRecordTypes.h"

void registerClientMetaTypes()
{
    registerDeviceRecordTypes();
    registerStrategyRecordTypes();
}
