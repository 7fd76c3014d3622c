#pragma once

// Registers the device-access types that travel through queued signals
// (QList<OrvexClient_SearchRecord_Param> among them). Start-up calls it once, before
// any page connects such a signal.
void registerDeviceMetaTypes();
