#pragma once

#include "FakeSoundSource.h"

// The sound-capture library: the microphone's audio for talk-back, handed to a callback
// on a thread of the library's own.
//
// Formats (kind): kSoundCapturePcm16, 8000 Hz mono signed 16-bit little-endian PCM;
// kSoundCaptureMuLaw, 8000 Hz G.711 µ-law. Every delivery holds whole blocks of
// kSoundCaptureBlockBytes; what is left over waits for the next delivery, so nothing
// is lost between them. After Stop has returned the callback is not called any more.
// The functions may be called from any thread, but not from inside the callback.
// Results: 1 for success, 0 for failure.

extern "C" {

// Called on the capture thread with data (length a multiple of 320) in the format of
// the kind given to Init, which comes as the third argument.
typedef void (*SoundCaptureCallback)(unsigned char *data, int length, int kind, void *user);

// Chooses the format and how often audio is handed out (in milliseconds; 100 is a good
// value). Fails when there is no microphone or the kind is unknown, and while capturing.
int Mavo_Sound_Capture_Init(int kind, int periodMs);
// The callback for the next deliveries (null delivers nothing).
int Mavo_Sound_Capture_SetCaptureCb(SoundCaptureCallback callback, void *user);
// Starts capturing; fails before Init, while capturing, or when the device refuses.
int Mavo_Sound_Capture_Start(void);
// Ends capturing; the bytes of a block not complete yet are dropped.
int Mavo_Sound_Capture_Stop(void);
// Stops and forgets the format and the callback.
int Mavo_Sound_Capture_Uninit(void);

} // extern "C"

enum SoundCaptureKind : int {
    kSoundCapturePcm16 = 1,
    kSoundCaptureMuLaw = 2,
};

constexpr int kSoundCaptureBlockBytes = 320;

namespace orvex::soundcapture {

// Where the sound comes from for the next Init and Start: the fake source (tests, the
// screenshot tool) or the system's default input device (the default).
void useFakeSource(const FakeSourceOptions &options);
void useSystemSource();

// The library's state, for tests.
bool isInitialised();
bool isCapturing();

} // namespace orvex::soundcapture
