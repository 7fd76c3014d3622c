#pragma once

#include "IotSdkBackend.h"

namespace orvex::iot {

// The backend of this build: the vendor's cloud platform cannot be reached from here,
// so every call fails at once with the SDK's failure value and no callback ever runs.
// A cloud login therefore ends promptly with its failure, and nothing waits.
class UnavailableIotBackend : public IotSdkBackend
{
public:
    int init() override { return -1; }
    void uninit() override {}
    int setRegionType(int) override { return 0; }
    int createSessionByOauth2(const char *, const char *, const char *, const char *, char *) override { return -1; }

    int getDeviceList(IotDeviceList *) override { return -1; }
    int getSubDeviceList(const char *, IotDeviceList *) override { return -1; }
    bool tranData(const char *, const char *, const char *, char *, int) override { return false; }
    int queryRecord(const char *, int, int, IotRecordSpan **, int *) override { return -1; }
    void releaseBuffer(void *) override {}

    int openRealTime(const char *, int) override { return 0; }
    int closeRealTime(int) override { return -1; }
    int openReplay(const char *, int, int, int, int) override { return 0; }
    int closeReplay(int) override { return -1; }
    int iFrameOnly(int, bool) override { return -1; }
    int pause(int, bool) override { return -1; }
    int seek(int, int) override { return -1; }
    int setSpeed(int, int) override { return -1; }
    int openIntercom(const char *) override { return 0; }
    int setTalkFormat(int, int, int, int, int) override { return -1; }
    int sendTalkData(int, const char *, int, int) override { return 0; }
    int closeIntercom(int) override { return -1; }

    bool acceptsCallbacks() const override { return false; }
};

} // namespace orvex::iot
