#pragma once

#include "ModifyIpParam.h"
#include "ModifyIpResult.h"
#include "SearchDeviceInfo.h"

#include <QString>

// Changes a found device's address over the LAN through the search worker. Blocks the
// calling thread for up to about three seconds while the device answers. Only a device
// that confirms the change counts as changed: no answer in time is a failure.
ModifyIpResult modifyIpOverLan(const ModifyIpParam &param);
// Number of IP-change requests still waiting for their device's answer.
int pendingModifyIpCount();
// Marks the first waiting request of that MAC address as answered.
void reportModifyIpReply(const QString &macAddress, bool ok);

// The states of a request in the reply wait list.
enum ModifyIpReplyState {
    ModifyIpWaiting = 0,
    ModifyIpSucceeded = 1,
    ModifyIpFailed = 2,
    ModifyIpNoAnswer = 3,
};
constexpr int ModifyIpReplyWaitMs = 3000;
constexpr int ModifyIpReplyPollMs = 200;

// Enters a request for that MAC address in the wait list and waits (on the process
// clock) until its answer is reported or the wait is over. Returns the state.
int waitModifyIpReply(const QString &macAddress);

// A change request for a device as its search answer describes it: its serial, MAC,
// current address, mask, gateway, DNS servers and ports. The new address is left empty
// (to be allocated); callers set `ip` or `startIp` as they need.
ModifyIpParam modifyIpParamFor(const OrvexClient_SearchDeviceInfo &found);
