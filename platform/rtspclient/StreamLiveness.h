#pragma once

#include "RtspClientSettings.h"

#include <QtGlobal>

#include <bitset>
#include <cstddef>
#include <cstdint>

// Whether a live stream still delivers, judged from what arrives on it: pictures that can
// be shown, pictures that cannot be shown yet, sound, and packets of any kind. One PLAY of
// a session, on the session's thread; times are milliseconds of one steady clock.
//
// A stream is alive while it shows a picture within its data time-out: three of its own
// picture intervals, never less than the settings' data time-out. Its interval is the
// longest of the last ones between pictures shown. Until a PLAY has shown two pictures it
// is the longest a camera takes (longestPictureIntervalMs, a picture every 10 s): the rate
// a description or a parameter set declares is the one configured, not the one a camera
// that lowers its rate (at night, over a still scene) sends, and the first interval is
// known only when it ends. So a camera sending a picture every 5 or 10 s (with sound or
// without) is never taken for a silent one, at the price that a stream that stops after
// its first picture is connected again only after three such intervals. A camera that
// drops from 25 pictures a second to one in 10 s within one PLAY is connected again once,
// and from then on waited for at its new pace.
//
// What cannot be shown yet keeps a stream alive while it keeps coming within the data
// time-out, for no longer than the longest group a camera takes (longestGroupMs, 30 s)
// since its last picture shown (or its PLAY): the pictures (slices) of a session that
// began within a group wait for its key frame, as do those after a loss; pictures naming
// a picture parameter set the stream never sent cannot be decoded at all; and sound
// arriving alone says the device is there, though its pictures are not. Key frames up to
// 20 s apart are waited for; a stream that makes no picture again is connected again.
//
// A frame holding no slice (parameter sets, SEI, delimiters) is no picture: it keeps
// nothing alive, though it tells that the device still sends.
class StreamLiveness
{
public:
    enum class Verdict {
        Alive,
        Silent,    // nothing came from the device for half its data time-out
        NoPicture, // what came made no picture that can be shown
    };

    // A PLAY was answered: the stream is judged from now on, its pace learnt anew.
    void begin(qint64 nowMs, const RtspClientSettings &settings);
    // Any packet of the stream's media (its sound included).
    void packet(qint64 nowMs);
    // A packet carrying part of a picture (a slice), or sound: a stream that waits.
    void waiting(qint64 nowMs);
    // A video frame handed on: a picture shown when it holds a slice and each of its
    // slices names a picture parameter set the stream sent (in this frame or before).
    // Returns whether it was one.
    bool frame(qint64 nowMs, bool h265, const uint8_t *data, size_t size);
    Verdict verdict(qint64 nowMs) const;
    // The data time-out at the stream's pace so far.
    qint64 timeoutMs() const;

    // Whether an RTP payload of H.264 or H.265 carries (a part of) a slice: a single unit,
    // a unit of an aggregation packet, or a fragment of one.
    static bool carriesSlice(bool h265, const uint8_t *payload, size_t size);

private:
    static constexpr int kTimeoutIntervals = 3;
    static constexpr int kIntervals = 8;

    void shown(qint64 nowMs);

    RtspClientSettings m_settings;
    qint64 m_beganMs = 0;
    qint64 m_lastPacketMs = 0;
    qint64 m_lastWaitingMs = 0;
    bool m_haveShown = false;
    qint64 m_lastShownMs = 0;
    // The last intervals between pictures shown, a ring.
    qint64 m_intervals[kIntervals] = {};
    int m_intervalCount = 0;
    int m_nextInterval = 0;
    // Picture parameter sets the stream sent, by id (H.264 0-255, H.265 0-63).
    std::bitset<256> m_knownPps;
};
