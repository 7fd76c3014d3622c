#pragma once

#include <cstddef>
#include <cstdint>

// The cloud IoT SDK as the client calls it: plain C functions over a session that a
// successful OAuth2 login opens and `ims_iot_sdk_uninit` ends. Every text passed is
// zero-terminated UTF-8. Behind the functions sits a backend (IotSdkBackend.h); the
// one installed by default has no cloud platform to reach and fails every call.

extern "C" {

// One entry of a device list. Texts are zero-terminated within their fields.
struct IotDeviceRecord
{
    char reserved0[64];
    char deviceId[96];      // the cloud device id
    char productName[192];  // product-level name; a sub-device's ends in "-CH<n>"
    char nickName[96];      // name the user gave; may be empty
    char nodeType[16];      // "GATEWAY" marks a gateway (a cloud recorder)
    int32_t status;         // 1 = online
    char reserved1[68];
};

constexpr int kIotDeviceListCapacity = 1024;

// The buffer the device-list calls fill. The caller allocates it zeroed.
struct IotDeviceList
{
    int32_t valid;  // non-zero when the list holds data
    int32_t count;  // records filled; callers clamp it to the capacity
    IotDeviceRecord records[kIotDeviceListCapacity];
    char reserved[256];
};

// One recorded span, as the record query returns it (seconds since the epoch).
struct IotRecordSpan
{
    int32_t recordType;
    int32_t startTime;
    int32_t endTime;
};

// One media frame as the stream callback hands it over; valid during the call only.
struct IotFrameInfo
{
    int32_t mediaKind;   // 0 video, any other value audio
    int32_t codec;       // video: 0 H.264, otherwise H.265; audio: an audio codec code
    uint8_t keyFrame;    // video: non-zero for a key frame
    const char *payload;
    int32_t length;      // payload bytes
    int32_t timeMs;      // stream time in milliseconds
    int32_t audioParam2;
    int32_t audioParam1;
    int32_t audioParam3;
};

// Frames of every open stream, on the SDK's threads; the result is ignored.
typedef bool (*IotStreamCallback)(int handle, const IotFrameInfo *frame);
// Stream and account events on the SDK's threads: 3 intercom connected, 7 talk format
// accepted, 11 a JSON text (device status among others).
typedef void (*IotStreamEventCallback)(int handle, int eventType, const char *text);

// Session.
int ims_iot_sdk_init(void);
void ims_iot_sdk_uninit(void);
int ims_iot_sdk_setRegionType(int region); // non-zero = success
// location: at most 255 bytes and a zero; result: 256 bytes the SDK may write. 0 = success.
int ims_iot_sdk_createSessionByOauth2(const char *appKey, const char *appSecret, const char *authCode,
                                      const char *location, char *result);

// Devices and data.
int ims_iot_sdk_getDeviceList(IotDeviceList *list); // 0 = success
int ims_iot_sdk_getSubDeviceList(const char *gatewayId, IotDeviceList *list);
// True when a zero-terminated reply of at most replySize bytes was written into reply.
bool ims_iot_sdk_tranData(const char *id, const char *identifier, const char *payload, char *reply, int replySize);
// *spans gets an array of *count entries that the caller returns with releaseBuffer.
int ims_iot_sdk_queryRecord(const char *id, int start, int end, IotRecordSpan **spans, int *count);
void ims_iot_sdk_releaseBuffer(void *buffer);
int ims_iot_sdk_SetStreamCallBack(IotStreamCallback callback);           // 0 = success
int ims_iot_sdk_SetStreamEventCallBack(IotStreamEventCallback callback); // 0 = success

// Streams: the open calls return a handle, 0 = failure; the others 0 = success.
int ims_iot_sdk_openRealTime(const char *id, int streamType);
int ims_iot_sdk_closeRealTime(int handle);
int ims_iot_sdk_openReplay(const char *id, int start, int end, int param4, int param5);
int ims_iot_sdk_closeReplay(int handle);
int ims_iot_sdk_IFrameOnly(int handle, bool on);
int ims_iot_sdk_Pause(int handle, bool pause);
int ims_iot_sdk_seek(int handle, int offsetMs);
int ims_iot_sdk_setSpeed(int handle, int speed);
int ims_iot_sdk_openIntercom(const char *id);
int ims_iot_sdk_SetTalkFormat(int handle, int format, int bitsPerSample, int sampleRate, int channels);
int ims_iot_sdk_sendTalkData(int handle, const char *data, int length, int timeSec); // non-zero = sent
int ims_iot_sdk_closeIntercom(int handle);

} // extern "C"

static_assert(sizeof(IotDeviceRecord) == 536, "device record layout");
static_assert(offsetof(IotDeviceRecord, deviceId) == 64, "device record layout");
static_assert(offsetof(IotDeviceRecord, productName) == 160, "device record layout");
static_assert(offsetof(IotDeviceRecord, nickName) == 352, "device record layout");
static_assert(offsetof(IotDeviceRecord, nodeType) == 448, "device record layout");
static_assert(offsetof(IotDeviceRecord, status) == 464, "device record layout");
static_assert(offsetof(IotDeviceList, records) == 8, "device list layout");
static_assert(sizeof(IotDeviceList) == 549128, "device list size");
static_assert(sizeof(IotRecordSpan) == 12, "record span layout");
