#pragma once

#include <QString>

// Outcome of an IP change over the LAN.
struct ModifyIpResult
{
    QString ip;      // the address the device uses after the change
    bool ok = false;
};
