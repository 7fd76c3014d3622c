#include "LanIpChange.h"

// The protocol work of an IP change is still to come; until then no request is sent and
// every change is reported as not made.

ModifyIpResult modifyIpOverLan(const ModifyIpParam &)
{
    return ModifyIpResult();
}

int pendingModifyIpCount()
{
    return 0;
}

void reportModifyIpReply(const QString &, bool) {}
