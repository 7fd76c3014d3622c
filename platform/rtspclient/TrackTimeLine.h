#pragma once

#include "PictureOrder.h"

#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <deque>

// The times one track of an RTSP session gives its frames, from the stamps its sender put
// on them and when they came.
//
// Live, a frame's time is the arrival of the track's first frame carried along the
// sender's own clock, so that frames keep their spacing, also when they are read late and
// all at once. Each picture keeps the time it is shown at, which B-frames have out of the
// order they come in; in the order they are shown, times never go back within a stream,
// whatever the sender's clock or this reader does (a recorder refuses a picture earlier
// than the one before); only this computer's clock set back further than a recorder takes
// for a jump is followed.
//
// The sender's clock orders and spaces pictures only where it is plausible: a stamp ahead
// of the latest by about what their arrival says, or back only as far as the stream
// declares it reorders. A stamp that is not is replaced by a time that goes on from the
// last one at the pace the pictures came, so that no picture is refused or cut for its
// stamp: stamps that do not advance, stamps that leap ahead or back with no gap in the
// arrival (a random stamp, a camera whose clock is set back or forward, one stray picture)
// and B-pictures stamped far from the pictures around them. What legitimate cameras meet
// these rules:
// - a slow camera (a picture every 1-10 s) and a long group of pictures: its stamps step as
//   far as its pictures come apart, and none is re-timed, also after one of its pictures
//   was held up on the way (a stamp leapt only where it also lies ahead of the clock);
// - a camera whose clock is set back or forward by NTP: the picture at the step is given
//   the time it came at, and the stream goes on from it at its stamps' spacing;
// - B-frames: reference pictures are stamped ahead of their arrival by the pictures the
//   stream shows before them, and B-pictures behind it; both lie within the lead the
//   stream's SPS states and the stream shows. A B-frame camera sending less than a picture
//   a second may have the first reference picture after its first key frame given its
//   arrival (its lead is not known yet); the B-pictures shown before it still go before
//   it, in the gap its stamp leapt. A camera whose H.264 SPS states no reorder (the
//   standard then infers the picture buffer, 4-16 pictures) leads by what it shows, and by
//   that bound with its first picture after its key frame only: most cameras without
//   B-frames state nothing;
// - a reader held up, whose backlog comes at once: the stamps step on while their arrival
//   does not, and they keep their spacing;
// - jitter of the stamps or of the arrival within a second.
//
// Where a picture's stamp disagrees with the order its camera counts its pictures in
// (the picture order count of its slices, since the group's IDR picture: a stamp above one
// of a picture counted after it, or not above one counted before it), the stamps say
// nothing believable of the order shown, and the group's pictures are timed by their
// counts instead (countedTime()): a B-frame camera whose stamps alternate a few seconds
// ahead and back, stamps that stick or leap within a group. The next group is timed by
// stamps again once a whole group agreed with its counts. What legitimate cameras meet
// this rule: B-frames with honest stamps (reference pictures stamped ahead of the
// B-pictures shown before them, as counted) and streams without B-frames counted in
// their slices whose stamps rise agree and are never timed by count, at any pace (0.1-1
// picture a second, key frames 10-20 s apart, a picture held up on the way: the stamps
// still rise as counted); a camera whose clock is set back within a group is timed by
// count until a group agrees again. Streams whose slices state no count of their own
// (H.264 type 1, type 2 which counts the decode order, field pictures) keep the rules
// above.
//
// Recorded video carries the recording's own time for each picture; it is believed unless
// a picture that refers to the one before (no key frame) lies further ahead of it than the
// stream's own clock ran between them: a recorder passes over what its records leave out
// only at a key frame.
//
// One track's time line; the session's thread only.
class TrackTimeLine
{
public:
    // The latest time handed out for frames of one kind (video or sound), which the
    // session keeps across its reconnections: the stream's times go on from there.
    struct Handed
    {
        bool have = false;
        qint64 us = 0;
    };
    // When a frame came: the wall clock (µs since the epoch) and the process's steady
    // clock (µs).
    struct Arrival
    {
        qint64 wallUs = 0;
        qint64 steadyUs = 0;
    };
    // A picture: its access unit in byte-stream form (parameter sets in front when it
    // carries them).
    struct Picture
    {
        const uint8_t *data = nullptr;
        size_t size = 0;
        bool h265 = false;
        bool key = false;
    };
    // A frame's time (µs since the epoch) and its presentation stamp at 90 kHz.
    struct Time
    {
        qint64 us = 0;
        quint32 pts90 = 0;
    };

    // The time of a live frame stamped ptsNs on the track's own time line (ns); picture:
    // null for sound.
    Time live(int64_t ptsNs, const Picture *picture, const Arrival &arrival, Handed &handed);
    // The time of a recorded picture the device stamped with the recording's time
    // stampedUs (µs since the epoch), played at the pace scale.
    qint64 recorded(int64_t ptsNs, qint64 stampedUs, bool key, double scale);
    // Recorded video moved: the next picture begins its times anew.
    void restartRecorded() { m_haveRecorded = false; }

private:
    struct Shown
    {
        int64_t stamp; // ns on the track's time line (a stray picture's as placed)
        qint64 us;     // the time it was given
    };

    void beginLine(qint64 at, int64_t ptsNs, const Arrival &arrival);
    void anchor(qint64 wallUs, int64_t ptsNs);
    qint64 continued(const Arrival &arrival, const Handed &handed) const;
    int64_t strayStamp(int64_t ptsNs);
    qint64 place(int64_t stamp, qint64 anchoredUs) const;
    qint64 leadUs(const Arrival &arrival) const;
    qint64 intervalUs() const;
    bool disagreesWithCount(int64_t count, int64_t ptsNs) const;
    qint64 countedTime(int64_t count, bool h265, const Arrival &arrival) const;
    qint64 arrivalPaceUs() const;

    // The line's anchor: the wall-clock time of one of its stamps.
    bool m_anchored = false;
    qint64 m_anchorWallUs = 0;
    int64_t m_anchorPts = 0;
    int64_t m_maxPts = 0;            // the latest stamp of the line
    int64_t m_gapFromPts = 0;        // the one before it: the gap it left, for strays
    qint64 m_latestArrivalUs = 0;    // when the picture of that stamp came (steady)
    qint64 m_lineLatestUs = 0;       // the latest time handed out on the line
    qint64 m_lateSinceUs = -1;       // since when frames came later than the line says
    bool m_haveFloor = false;        // the latest time handed out before the line began
    qint64 m_floorUs = 0;
    // Of the whole track: the latest time handed out, and when the last frame came.
    bool m_haveLatest = false;
    qint64 m_latestUs = 0;
    qint64 m_lastArrivalUs = 0;
    // The last pictures of the line: their stamps and the times they were given.
    std::deque<Shown> m_recent;
    // The usual interval between pictures as the last line showed it.
    mutable qint64 m_intervalUs = 0;
    // Where stray pictures were last put: the shift from their own stamps.
    bool m_haveStrayShift = false;
    int64_t m_strayShift = 0;
    // Whether a picture stamped before the latest is one the stream reorders, a stray or
    // the start of a new time line, by what the stream declares.
    calvane::PictureOrder m_order;
    int m_pictures = 0; // pictures taken on the track, up to two
    // The last pictures of the group since its IDR picture whose order counts were read:
    // the count, the stamp and the time given.
    struct Counted
    {
        int64_t count;
        int64_t stamp;
        qint64 us;
    };
    std::deque<Counted> m_group;
    bool m_byCount = false;       // the group is timed by its counts
    bool m_groupDisagreed = false; // a stamp of the group disagreed with its count
    qint64 m_countFloorUs = 0;    // the latest time handed out before the group
    // When the last pictures came (steady): their pace, where their stamps tell none.
    std::deque<qint64> m_arrivals;

    // Recorded video: the last picture, in decode order.
    bool m_haveRecorded = false;
    int64_t m_recordedPts = 0;
    qint64 m_recordedUs = 0;
};
