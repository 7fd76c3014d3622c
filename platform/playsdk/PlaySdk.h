#pragma once

#include <cstdint>

#if defined(ORVEX_PLAYSDK_BUILD)
#define ORVEX_PLAYSDK_API __attribute__((visibility("default")))
#else
#define ORVEX_PLAYSDK_API
#endif

// The play SDK: decoders ("play ports") that take whole media frames (a 36-byte
// R6FrameHeader followed by the payload), decode H.264 and H.265 pictures, scale them
// to a widget and paint them there on the widget's own thread, and play the audio of
// one port through the one sound output of the process.
//
// A window handle is a QWidget pointer. Every function may be called from any thread;
// only the callbacks' threads are fixed (see each one). Results: 1 for success, 0 for
// failure, unless told otherwise.

// Number of play ports the layer keeps state for; ports are 0 to this minus one.
constexpr int kPlaySdkPortCount = 256;

// Open modes of R6_MP4Play_SetStreamOpenMode.
constexpr int kR6OpenModePlayback = 1; // paced by the frames' uiPts, with speed steps and pause
constexpr int kR6OpenModeLive = 2;     // shown as soon as decoded, within the real-play delay

// The picture format a display callback hands out: planar Y, then U, then V at half
// width and height (4:2:0), without padding between rows.
constexpr int kR6PictureI420 = 3;

extern "C" {

// Called on the port's decoding thread for every decoded picture about to be shown:
// the I420 bytes (valid during the call only), their size, the picture's width and
// height, its uiPts, its format (kR6PictureI420) and its uiTimeSec. The seven values
// after the port are what R6_MP4Play_ConvertToJpgFileEx takes. A callback may replace
// or withdraw itself (R6_MP4Play_SetDisplayCallBack) from inside.
typedef void (*R6DisplayCallBack)(int port, char *picture, int size, int width, int height, int stamp,
                                  int type, int timeSec);

// Called on the widget's thread after each paint of a picture, with a drawing handle
// (an orvex::gdi::DeviceContext over the widget's painter, valid during the call only),
// the drawing size (the widget's width and height) and the registered user pointer.
// The result is not looked at.
typedef int (*R6DrawFunCallBack)(int port, void *deviceContext, int width, int height, void *user);

// A port that is not in use, or -1 when all are. The port stays taken until
// R6_MP4Play_CloseStream.
ORVEX_PLAYSDK_API int R6_MP4Play_GetFreePort(void);
// kR6OpenModeLive or kR6OpenModePlayback; may change at any time.
ORVEX_PLAYSDK_API int R6_MP4Play_SetStreamOpenMode(int port, int mode);
// Opens the port's stream with the 28-byte stream header (start id 0xAA010000, then
// the header's two values, the second of which is the frame rate the delays count in)
// and the size in bytes of the source buffer that holds frames not yet decoded.
ORVEX_PLAYSDK_API int R6_MP4Play_OpenStream(int port, const void *header, int headerSize, int bufferSize);
// The most frames that may wait to be decoded (at least 1; 100 when never set).
ORVEX_PLAYSDK_API int R6_MP4Play_SetPlayerBufNumber(int port, int count);
// Starts decoding and showing into the window (a QWidget pointer; null decodes without
// showing). Before or after R6_MP4Play_OpenStream alike.
ORVEX_PLAYSDK_API int R6_MP4Play_Play(int port, void *window);
// Drops every frame that waits and the picture on screen; the next picture shown comes
// from the next key frame.
ORVEX_PLAYSDK_API int R6_MP4Play_ResetSourceBuffer(int port);
// Queues one whole frame (header included); the data is copied. Returns 0 without
// waiting when the port is full (it holds its buffer number of frames, or the frame
// does not fit in the source buffer beside those waiting) or its stream is not open;
// non-zero otherwise. A frame that is not well formed is taken and dropped.
// A live port is full only past its backlog (kLiveBacklogBytes, drawn from the process's
// liveBacklogBudget()): a burst of its stream is taken whole. A live
// caller drops what is refused: the port takes that for a loss, refuses every video
// frame after it up to the next key frame, and begins afresh there; a key frame is
// taken all the same, in place of the frames waiting.
ORVEX_PLAYSDK_API int R6_MP4Play_InputData(int port, const void *frame, int length);
// The same as R6_MP4Play_InputData.
ORVEX_PLAYSDK_API int R6_MP4Play_InputDataEx(int port, const void *frame, int length);
// The real-play delay of every live port of the process, in frames of the stream's
// frame rate (its pictures' time stamps set the pace): a live picture is shown no
// sooner than minDelay frames after it arrived and waits no longer than maxDelay
// (the schedule is then brought back to normalDelay); while more than maxDelay frames
// wait to be decoded, pictures are decoded but not shown, to catch up.
// 0 <= min <= normal <= max <= 1000, else refused (0).
ORVEX_PLAYSDK_API int R6_MP4Play_SetRealPlayDelay(int minDelay, int normalDelay, int maxDelay);
// Playback ports: 1 holds the picture and stops taking frames out of the buffer, 0 goes on.
ORVEX_PLAYSDK_API int R6_MP4Play_Pause(int port, int pause);
// One speed step up or down, between 1/16 and 16 times normal speed; 0 at the limit.
ORVEX_PLAYSDK_API int R6_MP4Play_Fast(int port);
ORVEX_PLAYSDK_API int R6_MP4Play_Slow(int port);
// Stops decoding and showing; waiting frames are dropped. The port stays taken.
ORVEX_PLAYSDK_API int R6_MP4Play_Stop(int port);
// Stops and releases the port; its number may be handed out again.
ORVEX_PLAYSDK_API int R6_MP4Play_CloseStream(int port);

// One sound output for the process: the audio of the chosen port is heard (at normal
// speed), every other port is silent. StopSound silences all ports.
ORVEX_PLAYSDK_API int R6_MP4Play_PlaySound(int port);
ORVEX_PLAYSDK_API int R6_MP4Play_StopSound(void);
// The talk-back output: while it is on, the blocks given to InputAudioEX are heard
// instead of any port. Codec tags: 2 G.711 µ-law, 1 G.711 A-law, 9 16-bit PCM, all
// 8000 Hz mono.
ORVEX_PLAYSDK_API int R6_MP4Play_PlaySoundEX(void);
ORVEX_PLAYSDK_API int R6_MP4Play_StopSoundEX(void);
ORVEX_PLAYSDK_API int R6_MP4Play_InputAudioEX(const void *data, int length, int codec);

// Registers (or, with null, withdraws) the port's display callback.
ORVEX_PLAYSDK_API int R6_MP4Play_SetDisplayCallBack(int port, R6DisplayCallBack callback);
// Registers (or, with null, withdraws) the port's draw callback and its user pointer.
ORVEX_PLAYSDK_API int R6_MP4Play_RigisterDrawFunEx(int port, R6DrawFunCallBack callback, void *user);
// Writes the picture of a display callback (its seven values as received) as a JPEG
// file; fileName is in the local 8-bit encoding.
ORVEX_PLAYSDK_API int R6_MP4Play_ConvertToJpgFileEx(const char *picture, int size, int width, int height,
                                                    int stamp, int type, int timeSec, const char *fileName);

// The capture time (uiTimeSec, uiTimeUsec) of the picture that the port shows now.
// Returns 0 and writes nothing while the port shows no picture.
ORVEX_PLAYSDK_API int R6_MP4Play_GetPlayedOSDTimeEx(int port, unsigned int *seconds, unsigned int *microseconds);
// The presentation time stamp (90 kHz, the units of the frames' uiPts) of the
// picture that the port shows now. Returns 1 and writes *timeStamp when the port has
// shown a picture; returns 0 and writes nothing for a port outside the table, a
// port that has shown nothing yet, or a null address.
ORVEX_PLAYSDK_API int R6_MP4Play_GetPlayedTimeStamp(int port, std::uint32_t *timeStamp);

}

class ByteBudget;

namespace orvex::playsdk {

// What one live pane may hold of its stream on the way to its decoder, in its port and
// again before it: two seconds of a 16 Mbit/s camera (4 MB: a link that held the stream
// that long hands it over in one burst), with room for the frames that waited already,
// and as many frames as two seconds of 60 pictures and their sound come to. What passes
// a port's source buffer (and a render queue's own share) is drawn from one budget for
// the whole process (liveBacklogBudget()), so that 64 panes whose streams burst at once
// hold no more than it beside what they hold anyway.
constexpr std::int64_t kLiveBacklogBytes = std::int64_t(9) << 19; // 4.5 MiB
constexpr int kLiveBacklogFrames = 320;
constexpr std::int64_t kLiveBacklogBudgetBytes = std::int64_t(128) << 20;

// Frames of the port's stream were lost before the next one input (a caller that had no
// room for them, or did not feed them): the port decodes no video frame until the next
// key frame, and begins afresh there. False for a port that is not taken or not open.
ORVEX_PLAYSDK_API bool markLoss(int port);
// The port shows its last whole picture while it waits for a key frame after a loss, and
// has for longer than the stream's key frames lie apart (a key frame lost too), for the
// pane to say so. False for a port that is not taken.
ORVEX_PLAYSDK_API bool pictureHeldForLoss(int port);
// The budget that the live panes' backlogs share, in their ports and before them (bytes
// past each port's source buffer and past each render queue's own share).
ORVEX_PLAYSDK_API ByteBudget &liveBacklogBudget();

// Called each time a picture of the port reaches the screen.
ORVEX_PLAYSDK_API void setPlayedTimeStamp(int port, std::uint32_t timeStamp);
// Forgets the played picture of the port (stream closed or reset).
ORVEX_PLAYSDK_API void clearPlayedTimeStamp(int port);

// Where the heard audio goes: 8000 Hz mono signed 16-bit samples, in the order they
// are heard. write() is called on decoding threads and must not block.
class ORVEX_PLAYSDK_API SoundSink
{
public:
    virtual ~SoundSink();
    virtual void write(const std::int16_t *samples, int count) = 0;
};

// Replaces the sound output (not owned; the caller keeps it alive until it is replaced).
// nullptr goes back to the system's output device, or to a sink that drops everything
// when the system has none.
ORVEX_PLAYSDK_API void setSoundSink(SoundSink *sink);

// What a port did so far, for tests and benchmarks.
struct PortCounters
{
    std::int64_t framesTaken = 0;     // frames InputData accepted
    std::int64_t picturesDecoded = 0; // pictures the decoder gave out
    std::int64_t picturesShown = 0;   // pictures handed to the window (or, without one, presented)
    std::int64_t framesNotDecoded = 0; // video frames passed over while the window could not be seen
    std::int64_t framesDropped = 0;   // frames dropped to catch up with a live stream
    // Live video frames refused: no room in the backlog, or after a loss, before the key
    // frame the port begins again at.
    std::int64_t framesRefused = 0;
    std::int64_t keyFramesAfterLoss = 0; // live key frames taken to begin afresh at after a loss
    std::int64_t backlogBytes = 0;    // held now from liveBacklogBudget()
    std::int64_t framesWaiting = 0;   // frames in the buffer now, not yet taken out
    std::int64_t picturesPaintedDirectly = 0; // converted straight into the window's own image
    std::int64_t picturesPassedBehind = 0; // live pictures decoded but not shown: more frames waited
    std::int64_t picturesReplacedUnpainted = 0; // handed to the window and replaced before it painted them
    // Picture memory of the port's decoder: held now (references, pictures not yet let
    // go, blocks kept for reuse), the most ever held, and the pictures refused memory
    // because they would have passed the decoder's budget.
    std::int64_t decoderBytesHeld = 0;
    std::int64_t decoderBytesPeak = 0;
    std::int64_t picturesRefusedMemory = 0;
    // The stream was last refused its memory (the process's decoders had no room for its
    // pictures, or one of them passed the port's budget): the port shows nothing until a
    // key frame fits. Cleared by a picture decoded, a reset and a stop.
    bool decoderRefusedMemory = false;
};
// False for a port that is not taken.
ORVEX_PLAYSDK_API bool portCounters(int port, PortCounters *counters);
// Whether the port's stream was last refused its memory (PortCounters'
// decoderRefusedMemory), for the pane that says so; false for a port that is not taken.
ORVEX_PLAYSDK_API bool decoderRefusedMemory(int port);
// The most picture memory the port's decoder may hold at once (PictureBound's
// kDecoderBytes unless set), for tests; what it holds already stays. False for a port
// that is not taken or a negative budget.
ORVEX_PLAYSDK_API bool setDecoderBudget(int port, std::int64_t bytes);

// The picture memory the decoders of every port hold together: at most the limit (2 GiB,
// or a quarter of the machine's physical memory where that is less). Each decoder counts
// what it reserved for its stream's pictures, or what it holds when that is more.
struct DecoderMemory
{
    std::int64_t limit = 0;
    std::int64_t used = 0;
    std::int64_t peak = 0; // since the limit was last set
    std::int64_t refusals = 0; // reservations and pictures refused for want of room
};
ORVEX_PLAYSDK_API DecoderMemory decoderMemory();
// The machine's physical memory the limit is taken from: the system's unless set, for
// tests (0 asks the system again). Sets the limit at once; what is held stays.
ORVEX_PLAYSDK_API void setPhysicalMemory(std::int64_t bytes);

} // namespace orvex::playsdk
