#pragma once

#include "ModifyIpParam.h"
#include "ModifyIpResult.h"

#include <QString>

// Changes a found device's address over the LAN through the search worker. Blocks the
// calling thread for up to about three seconds while the device answers.
ModifyIpResult modifyIpOverLan(const ModifyIpParam &param);
// Number of IP-change requests still waiting for their device's answer.
int pendingModifyIpCount();
// Marks the first waiting request of that MAC address as answered.
void reportModifyIpReply(const QString &macAddress, bool ok);
