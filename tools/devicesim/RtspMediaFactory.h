#pragma once

#include "MediaClip.h"

#include <gst/rtsp-server/rtsp-server.h>

#include <QList>
#include <QPair>

#include <memory>

class LiveClockFaults;
class LivePacer;

// Faults of recorded video a test asks for; they apply to the streams set up after
// (times in seconds from the span's start).
struct PlaybackFaults
{
    // A recorder plays its recordings one after the other: the times the recording index
    // leaves out are passed over (otherwise the span plays through them).
    bool skipGaps = false;
    // The RTP packets of that many pictures from dropFrom on never leave (their sequence
    // numbers are spent, as on a network that lost them).
    double dropFrom = -1;
    int dropPictures = 0;
    // The stream stops at that position as at the span's end, its connection left open.
    qint64 stopAt = -1;
    // At that position the recorder passes to the span's end at once: it sends one more
    // key frame (with its sound) stamped with the end itself, and stops there as at the end.
    qint64 jumpToEnd = -1;
    // The first picture at or after strayAt (seconds into the span) that is no key frame
    // carries a recording time straySeconds later than its own, as a recorder that kept
    // the stray stamp of a camera's clock.
    double strayAt = -1;
    double straySeconds = 0;
};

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
    // The channel's recorded spans (seconds since the epoch, UTC).
    virtual QList<QPair<qint64, qint64>> recordings(int channel) const = 0;
    virtual PlaybackFaults playbackFaults() const = 0;
    // The clock faults of live video.
    virtual const LiveClockFaults &liveClock() const = 0;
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
