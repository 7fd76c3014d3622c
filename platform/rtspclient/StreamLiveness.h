#pragma once

#include "RtspClientSettings.h"

#include <DecodablePictures.h>
#include <StreamPace.h>

#include <QtGlobal>

#include <cstddef>
#include <cstdint>

// Whether a live stream still delivers, judged by its video alone: one PLAY of a session,
// on the session's thread; times are milliseconds of one steady clock.
//
// A stream is alive while it shows a picture within the stall bound of its own pace
// (calvane::StreamPace, fed each picture's time, number and arrival), never less than the
// settings' data time-out:
// - a 25 fps camera, with B-frames or without, is stalled after the data time-out (5 s);
// - a camera at one picture in 1 to 10 s after three of its intervals (up to 30 s), so
//   that one at a picture every 10 s with every other picture held up 3 s on the way
//   plays on with one PLAY;
// - before a PLAY has shown its pace (fewer than two pictures), after the fresh bound
//   (15 s: the slowest camera's interval and half of it for jitter): a device that answers
//   PLAY and sends nothing, or one picture a session and no more, is told after it.
//
// Nothing but a picture that can be shown keeps it: sound says the device is there, not
// that its pane moves (a camera whose video stops while its sound goes on is told after
// the video's bound), and a slice a decoder cannot decode (it names a picture parameter
// set the stream never sent, or one whose sequence parameter set it never sent) is no
// picture. Only before the first picture of a PLAY, and only while no slice of a key
// frame came, do slices that cannot be shown yet keep it, while they keep coming within
// the fresh bound and for no longer than the longest group a camera takes
// (longestGroupMs, 30 s) since the PLAY: a session begun within a group waits for its key
// frame, so key frames 6 to 20 s apart are shown with one PLAY. Once a key frame's slices
// came, the stream waits for nothing more: a key frame that makes no picture (broken on
// the way, its packets out of order, refused for its parameter sets) is judged by the
// fresh bound from the PLAY, given the data time-out from its first slice to come whole.
// After a picture, a stream whose slices stop making pictures (lost packets held back
// until a key frame that does not come, a hung encoder) is told after its bound.
//
// A camera remembered slow (calvane::StreamPace) is stalled at its slow pace, but its
// consumers are told it waits for a picture at the pace it shows now (noticeDue): the
// pane of a 25 fps camera that dies is told after the data time-out all the same.
//
// Once its consumers were told (it waits, or it is connected again), what they were told
// stands until the stream shows its pace again, across the sessions it is connected with
// meanwhile: a consumer takes any video frame for the pictures coming back, so every frame
// handed on before a session shows its pace is followed by the word that it waits. A dead
// camera whose server still answers with one picture a session (or with its parameter
// sets) keeps its pane told the whole time, not only until that picture; one back at its
// pace is cleared by its second picture. Only a camera whose pace was slow when it last
// showed one (told later than the data time-out: with 5 s, a picture every 2 s or
// slower), within the slow pace's memory, is cleared by its first picture: its next one
// is not due for a while, and the word would be false meanwhile.
//
// A frame holding no slice (parameter sets, SEI, delimiters) is no picture: it keeps
// nothing alive, though it tells that the device still sends.
class StreamLiveness
{
public:
    enum class Verdict {
        Alive,
        Silent,    // nothing came from the device for half its bound
        NoPicture, // what came (sound, slices that cannot be decoded) made no picture
    };

    // A PLAY was answered: the stream is judged from now on, its pace learnt anew.
    void begin(qint64 nowMs, const RtspClientSettings &settings);
    // Any packet of the stream's media (its sound included): the device still sends.
    void packet(qint64 nowMs);
    // A video packet carrying part of a picture (a slice): before the first picture, a
    // stream that waits for its key frame, unless the slice is of a key frame (key).
    void waiting(qint64 nowMs, bool key = false);
    // A video frame handed on, shown at timeUs (µs, the time it is handed on with) and
    // numbered `number` (counting the pictures lost before it, and the frames handed on
    // before it that were no picture, which the pace is not told of): a picture shown when it
    // holds a slice and each of its slices names a picture parameter set the stream sent,
    // after the sequence parameter set that one names. Returns whether it was one.
    bool frame(qint64 nowMs, bool h265, const uint8_t *data, size_t size, qint64 timeUs, uint32_t number);
    Verdict verdict(qint64 nowMs) const;
    // How long without a picture is a stall, at the stream's pace so far.
    qint64 timeoutMs() const;
    // Whether its consumers are to be told now that the stream waits for a picture: true
    // once a picture was shown and none came for the bound of the pace the stream shows
    // now, or once a frame was handed on while what they were told stands; once until the
    // next picture, or the next frame handed on that is none (a consumer takes any video
    // frame for the pictures coming back).
    bool noticeDue(qint64 nowMs);
    // Its consumers were told the stream is lost (it is connected again): that stands
    // until the stream shows its pace again, in this session or a later one.
    void lost();

    // Whether an RTP payload of H.264 or H.265 carries (a part of) a slice: a single unit,
    // a unit of an aggregation packet, or a fragment of one; key, when given, says
    // whether a key frame (an IDR picture, an H.265 random access point) begins in it: its
    // first slice whole or its first fragment, not the later fragments or slices a PLAY
    // begun within the key frame brings.
    static bool carriesSlice(bool h265, const uint8_t *payload, size_t size, bool *key = nullptr);

private:
    // What outlasts a session (begin): whether its consumers stand told, and the pace the
    // stream showed last.
    struct Standing
    {
        bool told = false;    // told it waits or is lost; no pace shown since
        bool slow = false;    // the pace it showed last is told later than the data time-out
        qint64 pacedMs = 0;   // when it last showed its pace
    };

    bool decodable(bool h265, const uint8_t *data, size_t size);
    // Whether the pace it showed last was slow, and is remembered still.
    bool rememberedSlow(qint64 nowMs) const;
    // The data time-out, below which no stall or word is judged (µs).
    qint64 floorUs() const;

    Standing m_standing;
    RtspClientSettings m_settings;
    calvane::StreamPace m_pace;
    qint64 m_beganMs = 0;
    qint64 m_lastPacketMs = 0;
    qint64 m_lastWaitingMs = 0;
    qint64 m_firstKeySliceMs = -1; // since the PLAY; -1: none came
    bool m_told = false;           // its consumers stand told, since the last frame handed on
    uint32_t m_notPictures = 0;    // frames handed on that were no picture, since the PLAY
    calvane::DecodablePictures m_pictures; // which frames are pictures that can be shown
};
