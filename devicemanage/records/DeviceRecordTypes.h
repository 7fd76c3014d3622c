#pragma once

// Registers the device records with Qt's meta-type system under their own names
// ("DeviceInfo", "QList<DeviceInfo>", "OrvexClient_SearchDeviceInfo", ...), so they
// travel through queued signals of either connect syntax. Start-up calls it once;
// calling it again does no harm.
void registerDeviceRecordTypes();
