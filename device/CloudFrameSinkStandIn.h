#pragma once

#include "StreamDataCallback.h"

// Stands in for the stream sessions' cloud frame sink until they take it over: it
// writes the frame header into the 36 bytes reserved in front of each cloud frame and
// hands the frame to the one consumer registered for its stream handle. Frames of
// other handles are dropped.
namespace CloudFrameSinkStandIn {

// Registers the sink with DeviceIOT, or removes it.
void install();
void uninstall();

void addConsumer(int handle, StreamDataCallback callback, void *user);
void removeConsumer(int handle);

// The sink itself (a CloudFrameCallback).
void onCloudFrame(int handle, bool keyFrame, int codec, int isAudio, int timeMs, int audioParam1,
                  int audioParam2, int audioParam3, char *buffer, int length);

} // namespace CloudFrameSinkStandIn
