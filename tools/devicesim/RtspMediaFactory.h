#pragma once

#include "MediaClip.h"

#include <gst/rtsp-server/rtsp-server.h>

#include <memory>

class LivePacer;

// What the media of one simulated device are made of; answered by the RTSP server from
// the device's current state, on the server's threads.
class MediaSourceProvider
{
public:
    virtual ~MediaSourceProvider() = default;
    virtual bool hasChannel(int channel) const = 0;
    // The picture clip of a channel's main (0) or sub (1) stream.
    virtual std::shared_ptr<const MediaClip> videoClip(int channel, int stream) const = 0;
    virtual std::shared_ptr<const MediaClip> audioClip() const = 0;
    // Whether the recording index holds anything of the channel between the two times
    // (seconds since the epoch, UTC).
    virtual bool hasRecording(int channel, qint64 start, qint64 stop) const = 0;
    virtual LivePacer &pacer() const = 0;
};

// Live video of a channel: its looping clip with G.711 audio.
GstRTSPMediaFactory *createLiveMediaFactory(const MediaSourceProvider *provider, int channel, int stream);

// Recorded video of a channel for the span its URL names ("?start=yyyyMMddHHmmss&
// stop=yyyyMMddHHmmss", UTC): moved by Range, faster or slower by Scale (see
// movePlayback), every RTP packet stamped with the recording's absolute time (the ONVIF
// replay header extension).
GstRTSPMediaFactory *createPlaybackMediaFactory(const MediaSourceProvider *provider, int channel);

// Where a PLAY moved recorded video.
struct PlaybackMove
{
    guint64 positionNs = 0; // from the span's start
    guint64 durationNs = 0;
    guint16 firstSeq[2] = {}; // of the first packet from there, per stream (video, audio)
};

// Moves recorded video to `positionNs` from the span's start (unless !toPosition) and
// sets its pace (scale 0: the pace it has), without a seek of its pipeline; packets from
// before the move that have not left yet are dropped. False when `media` is not recorded video.
bool movePlayback(GstRTSPMedia *media, bool toPosition, guint64 positionNs, double scale, PlaybackMove *move);

// How many recorded-video streams are played to their span's end and wait for a move.
int playedOutPlaybackVideos();

// Makes a live media's pipeline send what its sources give at once.
void sendLiveMediaAtOnce(GstRTSPMedia *media);

// Parses the span of a recorded-video URL's query; false when it names none.
bool parsePlaybackSpan(const QString &query, qint64 *start, qint64 *stop);
