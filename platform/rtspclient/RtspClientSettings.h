#pragma once

// The time bounds of the RTSP client, changeable so that tests need not wait for the
// real ones.
struct RtspClientSettings
{
    int connectTimeoutMs = 5000;  // a whole open: TCP connect, authentication, set-up
    int requestTimeoutMs = 5000;  // one request on an open connection
    int dataTimeoutMs = 5000;     // a live stream silent this long is connected again
    int firstRetryMs = 1000;      // wait before the first reconnection, doubled each time
    int maxRetryMs = 30000;       // up to this
    // The most a frame being assembled may hold (with a share for every packet): past
    // it the frame is dropped and the stream goes on at its next key frame.
    int maxFrameBytes = 16 * 1024 * 1024;
};

RtspClientSettings rtspClientSettings();
void setRtspClientSettings(const RtspClientSettings &settings);
