#pragma once

#include "DeviceStatusCallback.h"

#include <functional>
#include <memory>

class DeviceBase;

// Online polling of the LAN devices. Three polling threads take the devices in turn
// from the poll queue (DevicePollQueue.h) and poll each one at most once per poll
// interval; an online device that fails three polls in a row goes offline, an offline
// device comes back with its first successful re-login. Each change is reported
// through the device-status callback on a short-lived thread of its own, and only
// while the gate (the device registry's) lets the report through.

// Starts the three polling threads (those not running) and, once per process, the
// LAN search worker (SearchWorker::instance) on a thread of its own.
void startDevicePolling();
// Stops the polling threads and waits for them; a poll under way is finished first,
// so this can take as long as the HTTP time-outs of that poll. The queue keeps its
// devices and the search thread keeps running.
void stopDevicePolling();
// The callback of local mode; null reports nothing.
void setDeviceStatusCallback(DeviceStatusCallback callback);
DeviceStatusCallback deviceStatusCallback();
// Runs a report only while the device is still the one its owner holds under its serial
// number, keeping the owner from going away meanwhile; false when it did not run. Without
// a gate nothing is reported.
using DeviceReportGate = bool (*)(const std::shared_ptr<DeviceBase> &device, const std::function<void()> &report);
void setDeviceReportGate(DeviceReportGate gate);
// The body of each polling thread; returns once the polling is stopped.
void devicePollingLoop();

// Ends the search thread that the polling start made, with a bounded wait (its worker
// goes with it), for an orderly end of the process; a later polling start makes a new
// one.
void stopSearchThread();
