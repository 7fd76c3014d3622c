#pragma once

#include "StreamDataCallback.h"

#include <QString>

// One consumer's handle on a stream (live, playback or talk). Only StreamManager creates
// and deletes it; a consumer holds the pointer until it gives it back.
struct StreamSession
{
    enum Kind { Live = 0, Playback = 1, Talk = 2 };

    quint64 id = 0;                // never the same twice in a process; frames are delivered by it
    QString serial;
    int channel = 0;
    int streamType = 0;            // OrvexClient_StreamType (0 for talk)
    int handle = -1;               // the RTSP client's or the cloud SDK's handle
    StreamDataCallback callback = nullptr;
    void *user = nullptr;
    int frameCounter = 0;          // cloud: pictures delivered so far
    int kind = Live;
    int timeBase = 0;              // cloud live: when it was parked; cloud playback: its start (s)
    int timeCorrection = 0;        // RTSP playback: seconds added to every frame's time
    bool groupOwed = false;        // LAN live: the stream's last group goes to it with its next frame
};

// The live request of StreamManager::openRealtime.
struct StreamOpenParam
{
    QString serial;
    int channel = 1;
    int streamType = OrvexClient_MainStream;
    StreamDataCallback callback = nullptr;
    void *user = nullptr;
    // A consumer that joins a stream others already hold begins with the stream's last
    // group, from its latest key frame, handed over as kStreamDataGroupFrame before the
    // live frames (LAN devices). For a consumer that keeps what it gets (a recording),
    // which would otherwise begin at the stream's next key frame; a pane shows live and
    // leaves it false.
    bool lastGroup = false;
};

// The playback request of StreamManager::openPlayback.
struct PlaybackOpenParam
{
    QString serial;
    int channel = 1;
    qint64 startTime = 0;          // seconds since the epoch
    qint64 stopTime = 0;
    int inquiryType = 0x3FFFFF;    // record-type mask, "InquiryType"
    int isAnd = 0;                 // "IsAnd"
    int streamType = OrvexClient_MainStream;
};

// The talk request of StreamManager::openTalk (cloud devices).
struct TalkOpenParam
{
    QString serial;
    int channel = 1;
    StreamDataCallback callback = nullptr;
    void *user = nullptr;
};
