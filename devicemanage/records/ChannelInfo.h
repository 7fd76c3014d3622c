#pragma once

#include <QMetaType>
#include <QString>

// One video channel of a device. Channel numbers count from 1.
struct ChannelInfo
{
    int chNo = 0;       // channel number (1 for the first channel)
    QString chName;     // channel name as shown ("CH1" until the device reports its own)
    QString iotId;      // cloud sub-device id; empty for LAN devices, never stored

    bool operator==(const ChannelInfo &o) const
    {
        return chNo == o.chNo && chName == o.chName && iotId == o.iotId;
    }
    bool operator!=(const ChannelInfo &o) const { return !(*this == o); }
};

Q_DECLARE_METATYPE(ChannelInfo)
