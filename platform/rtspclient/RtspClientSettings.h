#pragma once

// The time bounds of the RTSP client, changeable so that tests need not wait for the
// real ones.
struct RtspClientSettings
{
    int connectTimeoutMs = 5000;  // a whole open: TCP connect, authentication, set-up
    int requestTimeoutMs = 5000;  // one request on an open connection
    // A live stream that shows no picture for its stall bound is connected again: three of
    // its own picture intervals, never less than this, and before its pace is known the
    // slowest camera's (calvane::StreamPace, StreamLiveness).
    int dataTimeoutMs = 5000;
    // The longest group a camera takes, from one key frame to the next: how long slices
    // waiting for the first key frame of a PLAY keep a stream that shows no picture.
    int longestGroupMs = 30000;
    int firstRetryMs = 1000;      // wait before the first reconnection, doubled each time
    int maxRetryMs = 30000;       // up to this
    // The most a frame being assembled may hold (with a share for every packet): past
    // it the frame is dropped and the stream goes on at its next key frame.
    int maxFrameBytes = 16 * 1024 * 1024;
};

RtspClientSettings rtspClientSettings();
void setRtspClientSettings(const RtspClientSettings &settings);
