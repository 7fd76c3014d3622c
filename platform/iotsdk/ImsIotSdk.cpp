/*
 * Forwards the SDK's C entry points to whichever backend is installed at the moment of the call,
 * passing arguments and results through untouched. No session, handle or buffer is recorded here,
 * so a handle opened on one backend reaches a different one if the backend is swapped before the
 * close. The two callback setters work differently: they store the pointer in state shared by all
 * backends, then ask the current backend whether it takes callbacks.
 */
#include "ImsIotSdk.h"

#include "IotSdkBackend.h"

using orvex::iot::currentBackend;
using orvex::iot::IotSdkBackend;

// Each call holds its own reference to the backend, so a test that swaps backends
// never pulls one out from under a call in flight.

int ims_iot_sdk_init(void)
{
    // The temporary shared_ptr lasts to the end of the full expression, which keeps the backend
    // alive until its init returns.
    return currentBackend()->init();
}

void ims_iot_sdk_uninit(void)
{
    currentBackend()->uninit();
}

int ims_iot_sdk_setRegionType(int region)
{
    return currentBackend()->setRegionType(region);
}

int ims_iot_sdk_createSessionByOauth2(const char *appKey, const char *appSecret, const char *authCode,
                                      const char *location, char *result)
{
    return currentBackend()->createSessionByOauth2(appKey, appSecret, authCode, location, result);
}

int ims_iot_sdk_getDeviceList(IotDeviceList *list)
{
    return currentBackend()->getDeviceList(list);
}

int ims_iot_sdk_getSubDeviceList(const char *gatewayId, IotDeviceList *list)
{
    return currentBackend()->getSubDeviceList(gatewayId, list);
}

bool ims_iot_sdk_tranData(const char *id, const char *identifier, const char *payload, char *reply, int replySize)
{
    return currentBackend()->tranData(id, identifier, payload, reply, replySize);
}

int ims_iot_sdk_queryRecord(const char *id, int start, int end, IotRecordSpan **spans, int *count)
{
    return currentBackend()->queryRecord(id, start, end, spans, count);
}

void ims_iot_sdk_releaseBuffer(void *buffer)
{
    // The buffer goes to the backend installed now, so spans from queryRecord have to be released
    // before a swap to reach the backend that supplied them.
    currentBackend()->releaseBuffer(buffer);
}

int ims_iot_sdk_SetStreamCallBack(IotStreamCallback callback)
{
    // Stored before the backend is asked, so the pointer stays registered even when the result is
    // -1, and a backend installed later delivers to it.
    IotSdkBackend::setStreamCallback(callback);
    return currentBackend()->acceptsCallbacks() ? 0 : -1;
}

int ims_iot_sdk_SetStreamEventCallBack(IotStreamEventCallback callback)
{
    IotSdkBackend::setStreamEventCallback(callback);
    return currentBackend()->acceptsCallbacks() ? 0 : -1;
}

int ims_iot_sdk_openRealTime(const char *id, int streamType)
{
    return currentBackend()->openRealTime(id, streamType);
}

int ims_iot_sdk_closeRealTime(int handle)
{
    return currentBackend()->closeRealTime(handle);
}

int ims_iot_sdk_openReplay(const char *id, int start, int end, int param4, int param5)
{
    return currentBackend()->openReplay(id, start, end, param4, param5);
}

int ims_iot_sdk_closeReplay(int handle)
{
    return currentBackend()->closeReplay(handle);
}

int ims_iot_sdk_IFrameOnly(int handle, bool on)
{
    return currentBackend()->iFrameOnly(handle, on);
}

int ims_iot_sdk_Pause(int handle, bool pause)
{
    return currentBackend()->pause(handle, pause);
}

int ims_iot_sdk_seek(int handle, int offsetMs)
{
    return currentBackend()->seek(handle, offsetMs);
}

int ims_iot_sdk_setSpeed(int handle, int speed)
{
    return currentBackend()->setSpeed(handle, speed);
}

int ims_iot_sdk_openIntercom(const char *id)
{
    return currentBackend()->openIntercom(id);
}

int ims_iot_sdk_SetTalkFormat(int handle, int format, int bitsPerSample, int sampleRate, int channels)
{
    return currentBackend()->setTalkFormat(handle, format, bitsPerSample, sampleRate, channels);
}

int ims_iot_sdk_sendTalkData(int handle, const char *data, int length, int timeSec)
{
    // Here 0 means not sent, the reverse of the talk format and close calls around it.
    return currentBackend()->sendTalkData(handle, data, length, timeSec);
}

int ims_iot_sdk_closeIntercom(int handle)
{
    return currentBackend()->closeIntercom(handle);
}
