#pragma once

#include <QString>

// The time-synchronisation and heartbeat service: one thread per process that, once a
// second, sets the clocks of the online devices to this computer's clock when the
// configured interval has passed (or once on request of the settings page), and posts
// a small anonymous heartbeat to the maker's server 120 s after its start and then
// every 8 hours. Its settings are rows of the configuration table, group "system":
// "SyncTime", "MaxTime", "IsEnable" and "lastSyncTimePoint".

// Loads the settings and starts the service thread (once).
void startTimeSync();
// Stops the service thread and waits for it; a heartbeat under way is abandoned.
void stopTimeSync();
// Loads the settings again after the settings page stored them; "IsEnable" "true"
// also synchronises every online device at the next tick.
void reloadTimeSyncSettings();

// One heartbeat: builds the report and posts it; the answer is not used.
void sendHeartbeat();
// One synchronisation step of the service thread.
void syncDevicesTime();
// The anonymous identifier of this computer: 32 lower-case hexadecimal digits, empty
// when the system does not tell one.
QString machineId();

// The heartbeat's endpoint: "Heartbeat/url" of "./config/defaults.ini", the maker's
// server when unset.
QString heartbeatUrl();
