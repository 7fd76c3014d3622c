#pragma once

// The RTSP client library: live video, recorded video and talk-back sessions with a
// device, delivered as frames that begin with an R6FrameHeader.
//
// A handle (> 0) names one connection until it is closed; handles are never reused.
// Frames reach the callback on the library's threads, only after command 1, never after
// Mavo_RTSPClient_Close has returned, and never while one of the library's locks is
// held: a callback may call Control or Close, also on its own handle.

extern "C" {

// Called with every delivery of a connection:
//   dataType 7  data is one frame (R6FrameHeader + payload); on live connections the
//               channel number is in bits 16..31 of param
//   dataType 3  talk-back: data holds length / 356 items, each an audio R6FrameHeader
//               followed by 320 bytes of G.711 µ-law from the device
//   dataType 2  live: no picture that can be shown came for the data time-out (at the
//               stream's own pace), or the device ended the connection, and the stream
//               is connected again; no data, the channel in bits 16..31 of param and why
//               in its low bits (kRtspLostSilent, kRtspLostNoPicture, kRtspLostClosed)
//   dataType 9  live: no picture came for the bound of the stream's current pace, though
//               it is not yet connected again (a camera remembered slow is waited for
//               longer); no data, the channel in bits 16..31 of param. Said once until
//               the next picture
typedef void (*RtspDataCallback)(int handle, int dataType, unsigned int param, char *data, int length, void *user);

// 1 once the network is up, 0 when it goes down. Returns 0.
int Mavo_RTSPClient_Init(int on);

// Opens a connection: connects, authenticates and sets the session up, bounded in time.
// version: 3. mode: kRtspModeLive, kRtspModeRecorded or kRtspModeTalk. Returns the
// handle, or 0 when the device cannot be reached, refuses the credentials or has no
// such stream.
int Mavo_RTSPClient_Open_V2(const char *url, int version, int mode, RtspDataCallback callback, const char *userName,
                            const char *password, void *user);

// One command on a connection (table in RtspCommand); returns at once, the work runs in
// order on the connection's own threads. Returns 0, or -1 for an unknown handle.
int Mavo_RTSPClient_Control(int handle, int command, int tag, void *payload, int payloadLength, int reserved1,
                            int reserved2);

// Ends a connection and waits until no callback of it runs any more (a callback that
// closes its own connection does not wait for itself). Returns 0, or -1 for an unknown
// handle.
int Mavo_RTSPClient_Close(int handle);

// Whether a connection's sessions have all ended (recorded video and talk end with their
// connection; live video comes back by itself): 1 ended, 0 running, -1 unknown handle.
int Mavo_RTSPClient_Ended(int handle);

// The pictures of a connection's video since its last frame that will not come, were its
// stream to end where it stands: lost on the way, broken, or held back until a key frame
// that has not come. A frame's number tells the pictures missing before it; this tells
// those after the last one, to a consumer whose stream ended or fell silent. -1 for an
// unknown handle.
int Mavo_RTSPClient_PicturesUntold(int handle);

} // extern "C"

enum RtspMode : int {
    kRtspModeLive = 24,
    kRtspModeRecorded = 152,
    kRtspModeTalk = 576,
};

enum RtspTag : int {
    kRtspTagMedia = 789, // live and recorded video
    kRtspTagTalk = 123,
};

enum RtspCommand : int {
    kRtspStart = 1,          // begin delivering
    kRtspPause = 2,          // 4-byte int: 1 pause, 0 resume (recorded video)
    kRtspSpeed = 3,          // 4-byte int: -4..4, 0 normal; n > 0 plays 2^n times faster, n < 0 2^-n slower
    kRtspSeek = 4,           // 12 bytes: u16 year, u8 month, day, hour, minute, second (UTC), 5 zero bytes
    kRtspKeyFramesOnly = 6,  // 4-byte int: 1 on, 0 off
    kRtspBufferSize = 8,     // 4-byte int, sent after every open
    kRtspTalkAudio = 20,     // 320 bytes of G.711 µ-law (8 kHz, 40 ms) for the device
    kRtspAddChannel = 21,    // 4-byte int: channel, negated for the sub stream
    kRtspRemoveChannel = 22, // as 21
};

constexpr int kRtspTalkBlockBytes = 320;
constexpr int kRtspTalkItemBytes = 356; // R6FrameHeader + 320 bytes

// Frames and talk-back items delivered with these data types, and the word of a live
// stream connected again.
constexpr int kRtspDataFrame = 7;
constexpr int kRtspDataTalkAudio = 3;
constexpr int kRtspDataReconnecting = 2;
constexpr int kRtspDataWaiting = 9;

// Why a live stream is connected again: nothing came from the device (no picture, no
// sound, no packet at all), or what came (sound, frames of parameter sets alone, pictures
// that cannot be decoded or wait for a key frame that does not come) made no picture that
// can be shown.
constexpr unsigned int kRtspLostSilent = 1;
constexpr unsigned int kRtspLostNoPicture = 2;
// The device closed the connection (a restart, a session it ended) or it broke.
constexpr unsigned int kRtspLostClosed = 3;
