#pragma once

#include "StreamSession.h"

#include <memory>

class DeviceBase;

// The one place through which the client obtains device media: live streams shared by
// every consumer of the same stream (a LAN device's channels four to an RTSP
// connection), playback sessions (two at most per channel, each with its own
// connection) and, for cloud devices, talk sessions. LAN devices go through the RTSP
// client library, cloud devices through DeviceIOT; the login mode decides which.
//
// Frames reach the consumers' callbacks on the libraries' threads, never under one of
// the manager's locks, so a callback may close its own session (and open others). A
// close returns once no other thread is still in the consumer's callback, and no frame
// reaches it afterwards, so the consumer may free its user data then. A callback must
// not wait for a thread that may be closing its session.
namespace StreamManager {

// How the manager finds a device by its serial number: the device registry's, unless a
// test puts another in (null puts the registry's back).
using DeviceLookup = std::shared_ptr<DeviceBase> (*)(const QString &serial);
void setDeviceLookup(DeviceLookup lookup);

// Start and stop with the main window's services. In cloud mode they register the
// cloud frame sink and run the thread that closes cloud live streams idle for 60 s.
// uninit() (GUI thread, no session callback) returns once the devices' closes still
// running on their threads have finished, or after 10 s by the process clock, logging
// those left behind.
void init();
void uninit();

// Live streams. Open may block for a connection attempt; close waits only for a frame
// being delivered and leaves the connection work to threads of its own.
StreamSession *openRealtime(StreamOpenParam param);
void closeRealtime(StreamSession *session);
// Every LAN live stream (main or sub) keeps its latest group (LiveGroup) for a recording
// that joins it while panes show it (StreamOpenParam::lastGroup): a recording may be
// switched on for any pane at any moment. A reconnection gives the group up; the new
// session's first key frame begins the next. Off only for a measurement's control (a
// consumer asking then begins at the stream's next frame); on by default.
void keepLiveGroups(bool keep);

// Recorded video. Controls answer false for a session that is not (or no longer) open.
StreamSession *openPlayback(PlaybackOpenParam param, StreamDataCallback callback, void *user);
bool pausePlayback(StreamSession *session, bool pause);
bool seekPlayback(StreamSession *session, qint64 time);
bool setPlaybackIFrameOnly(StreamSession *session, bool on);
bool setPlaybackSpeed(StreamSession *session, int speed);
void closePlayback(StreamSession *session);

// Talk-back with a cloud device (a LAN device's talk-back is the talk object's own).
StreamSession *openTalk(TalkOpenParam param);
bool sendTalkData(StreamSession *session, const char *data, int length, int time);
void closeTalk(StreamSession *session);

// The libraries' callbacks.
void onRtspRealtimeData(int handle, int dataType, unsigned int param, char *data, int length, void *user);
void onRtspPlaybackData(int handle, int dataType, unsigned int param, char *data, int length, void *user);
void onCloudFrame(int handle, bool keyFrame, int codec, int isAudio, int timeMs, int audioParam1, int audioParam2,
                  int audioParam3, char *buffer, int length);

// What the idle-stream thread does every 500 ms: closes the cloud live streams parked
// 60 s or more ago (by the process clock).
void closeIdleCloudSessions();

} // namespace StreamManager
