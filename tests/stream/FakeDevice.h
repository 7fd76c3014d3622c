#pragma once

#include "NullDevice.h"

// A device that answers nothing: only its record (serial, online flag) is real. For
// tests of code that looks a device up and waits for it to come online.
class FakeDevice : public NullDevice
{
public:
    explicit FakeDevice(const QString &serial, bool online = false)
    {
        DeviceInfo info;
        info.serialNumber = serial;
        setDeviceInfo(info);
        setOnline(online);
    }
};
