#pragma once

#include "ImsIotSdk.h"

#include <atomic>
#include <memory>

namespace orvex::iot {

// What stands behind the ims_iot_sdk_* functions. Each function forwards to the
// installed backend with its arguments unchanged. The registered callbacks are kept
// here, so a backend delivers frames and events through deliverFrame and deliverEvent
// on threads of its own.
class IotSdkBackend
{
public:
    virtual ~IotSdkBackend();

    virtual int init() = 0;
    virtual void uninit() = 0;
    virtual int setRegionType(int region) = 0;
    virtual int createSessionByOauth2(const char *appKey, const char *appSecret, const char *authCode,
                                      const char *location, char *result) = 0;

    virtual int getDeviceList(IotDeviceList *list) = 0;
    virtual int getSubDeviceList(const char *gatewayId, IotDeviceList *list) = 0;
    virtual bool tranData(const char *id, const char *identifier, const char *payload, char *reply,
                          int replySize) = 0;
    virtual int queryRecord(const char *id, int start, int end, IotRecordSpan **spans, int *count) = 0;
    virtual void releaseBuffer(void *buffer) = 0;

    virtual int openRealTime(const char *id, int streamType) = 0;
    virtual int closeRealTime(int handle) = 0;
    virtual int openReplay(const char *id, int start, int end, int param4, int param5) = 0;
    virtual int closeReplay(int handle) = 0;
    virtual int iFrameOnly(int handle, bool on) = 0;
    virtual int pause(int handle, bool pause) = 0;
    virtual int seek(int handle, int offsetMs) = 0;
    virtual int setSpeed(int handle, int speed) = 0;
    virtual int openIntercom(const char *id) = 0;
    virtual int setTalkFormat(int handle, int format, int bitsPerSample, int sampleRate, int channels) = 0;
    virtual int sendTalkData(int handle, const char *data, int length, int timeSec) = 0;
    virtual int closeIntercom(int handle) = 0;

    // Whether this backend takes callbacks at all; the registration calls report the
    // answer (0 yes, -1 no). The callbacks are stored either way.
    virtual bool acceptsCallbacks() const = 0;

    // Hand a frame or an event to whatever callback is registered now (none: dropped).
    static void deliverFrame(int handle, const IotFrameInfo &frame);
    static void deliverEvent(int handle, int eventType, const char *text);

    static void setStreamCallback(IotStreamCallback callback);
    static void setStreamEventCallback(IotStreamEventCallback callback);
};

// Installs the backend behind the SDK functions; null restores the default one, which
// reaches no cloud platform. Returns the one installed before.
std::shared_ptr<IotSdkBackend> installBackend(std::shared_ptr<IotSdkBackend> backend);
// The backend installed now (never null).
std::shared_ptr<IotSdkBackend> currentBackend();

} // namespace orvex::iot
