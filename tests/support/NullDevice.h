/*
 * Overrides device operations with bodies that ignore their arguments, keep no state and return at
 * once: false, zero or an empty braced value. A fake that derives from it overrides just the calls
 * its test needs.
 */
#pragma once

#include "DeviceBase.h"

// A device that answers nothing: every operation fails or gives nothing back. Fakes of
// devices start from it and answer only what their tests look at.
class NullDevice : public DeviceBase
{
public:
    RtspUrlInfo getRealtimeRtspUrl(int, int) override { return {}; }
    RtspUrlInfo getTalkRtspUrl(int) override { return {}; }
    bool ptzControl(int, int, int, int) override { return false; }
    bool ptz3DPosition(int, int, int, int, int) override { return false; }
    bool ptzPreset(int, int, int) override { return false; }
    // The caller's list is neither filled nor cleared, so after the false it still holds whatever
    // it held before; queryRecords() treats its list the same way.
    bool getCruisePath(int, int, QList<CruisePoint> &) override { return false; }
    bool addCruisePoint(int, int, int, int, int, int) override { return false; }
    bool deleteCruisePoint(int, int, int) override { return false; }
    bool clearCruisePath(int, int) override { return false; }
    bool runCruisePath(int, int, int) override { return false; }
    bool ptzTrack(int, int) override { return false; }
    bool ptzTrackRun(int, int, bool) override { return false; }
    bool queryRecords(int, qint64, qint64, int, int, QList<OrvexClient_SearchRecord_Param> &) override { return false; }
    RtspUrlInfo getPlaybackRtspUrl(int, qint64, qint64, int, int, int) override { return {}; }
    bool syncTime(int) override { return false; }
    bool setChannelName(int, QString) override { return false; }
    // What this result says about success rests on the defaults of CommandResult, unlike the plain
    // false of the calls around it.
    CommandResult sendCommand(QString, QString) override { return {}; }
    bool upgradeFirmware(QString) override { return false; }
    // Stays at 0, so code that polls for a higher value needs a fake that overrides this.
    int getUpgradeProgress() override { return 0; }
    QString exportConfig(QString) override { return {}; }
    bool importConfig(QString) override { return false; }
};
