#pragma once

#include <array>
#include <cstdint>

namespace calvane {

// The pace of one stream's pictures, and how long without a picture is a stall: the one
// answer that every part judging a stream reads (the pane's liveness, the recorder's stall,
// the schedule's look at a recording, a backup's coverage), so that a camera is judged by
// the same measure wherever it is watched.
//
// The interval is learnt from the pictures' own times and numbers, the camera's own clock:
// the steps between the times of its last pictures in the order they are shown (B-pictures
// come out of that order), each step shared by the pictures its numbers say were lost on
// it where the numbers run in the order shown. The pace is the median of those steps, so
// that a loss the numbers do not tell, a stamp that jitters or a picture held up on the way
// does not pass for it. How the pictures arrived bounds it from below: the median of the
// steps between their arrivals (stamps that stick cannot make a camera faster than it
// comes), and the latest of those steps unless the numbers say pictures were lost on it, so that a camera that slows down (25 a second by
// day, one in 10 s over a still scene at night) is waited for at its new pace from its
// first slow step on. A picture handed over in a burst (the group a stream kept for a
// consumer that joins it, a backlog a held-up reader takes at once) came when the burst
// came, not at the camera's pace: its arrival is not counted.
//
// The bounds, and the cameras they meet:
// - Fresh (fewer than two pictures since the stream began): kFreshStallUs. The slowest
//   camera served sends a picture every 10 s; its second picture may be late by half of
//   that on the way. A device that answers and sends nothing, or one picture and no more,
//   is told after that, not after three of the slowest intervals.
// - Known: kStallIntervals of its interval (the interval counted at most kSlowestIntervalUs),
//   never less than the caller's floor (a few seconds: a 25 fps camera is stalled after
//   the floor, a camera at one picture in 5 s after 15 s, one in 10 s after 30 s). A camera
//   at 0.1 to 1 picture a second, with or without one picture in two held up a few seconds
//   on the way, a 25 fps camera with B-frames, a camera whose stamps stick (the arrival
//   paces it), a kept group handed over at once (its own times pace it) meet no stall while
//   they send; a stream that stops does after the bound.
// - A camera that slows down is stalled once, at its first slow step when that is longer
//   than its bound so far: its pace follows at once. A camera that has shown a slow pace
//   (two slow steps of arrival in a row: a still scene its encoder sends one picture in
//   10 s of, not one picture held up on the way) is waited for at that pace for
//   kSlowMemoryUs after it last showed it, however fast it went meanwhile: one that lowers
//   its rate at every still scene is stalled at the first only. A step over pictures the
//   numbers say were lost (an outage of the link, not the camera's pace) shows no pace:
//   outages in a row are never remembered as a slow camera.
// - Told (noticeUs): the same bound at the pace the stream shows now, without that memory.
//   A camera remembered slow that stops between its still scenes is told after the floor
//   (5 s at 25 a second), so that its pane does not stand frozen without a word; only the
//   stall, which connects it again, waits the three slow intervals.
//
// Thread contract: none of its own; its owner calls it from one thread at a time.
class StreamPace
{
public:
    // The slowest camera served: a picture every 10 s.
    static constexpr int64_t kSlowestIntervalUs = 10000000;
    // Before a stream showed its pace: the slowest camera's interval, and half of it for the
    // jitter of the way.
    static constexpr int64_t kFreshStallUs = kSlowestIntervalUs + kSlowestIntervalUs / 2;
    static constexpr int kStallIntervals = 3;
    // How long a slow pace the stream showed is remembered (µs of the arrival clock).
    static constexpr int64_t kSlowMemoryUs = 10 * 60 * int64_t(1000000);

    // The stream begins anew (a new session, a new recording) at nowUs (the steady clock the
    // arrivals are given on): its pace is learnt again, its silence counted from now.
    void restart(int64_t nowUs);
    // A picture: the time it is shown at (µs of its own clock), its number (counting the
    // pictures the stream lost: a picture after n lost ones is n + 1 on from the one
    // before), when it came (µs of the steady clock), and whether it came in a burst handed
    // over at once.
    void picture(int64_t timeUs, uint32_t number, int64_t arrivalUs, bool burst = false);

    // Whether the stream has shown its pace (two pictures with a step of time or of arrival).
    bool known() const;
    // The usual interval between its pictures (µs); kSlowestIntervalUs until known.
    int64_t intervalUs() const;
    // How long without a picture is a stall, never less than floorUs.
    int64_t stallUs(int64_t floorUs) const;
    // How long without a picture before whoever watches it is told, at the pace the
    // stream shows now (the slow pace it is remembered for left out), never less than
    // floorUs; never more than stallUs(floorUs).
    int64_t noticeUs(int64_t floorUs) const;
    // Whether no picture came for longer than stallUs(floorUs) up to nowUs, counted from the
    // last picture's arrival or, before the first, from the restart.
    bool stalled(int64_t nowUs, int64_t floorUs) const;
    // The same for noticeUs(floorUs).
    bool overdue(int64_t nowUs, int64_t floorUs) const;
    // When the last picture came (or the stream restarted, before the first).
    int64_t lastArrivalUs() const { return m_lastArrivalUs; }
    // Pictures taken since the restart (counted up to a few).
    int pictures() const { return m_pictures; }

private:
    static constexpr int kKept = 17; // more than a decoder reorders
    struct Seen
    {
        int64_t timeUs;
        uint32_t number;
    };

    int64_t stampIntervalUs() const;
    int64_t arrivalIntervalUs() const;
    void addArrivalStep(int64_t stepUs, bool lost);
    int64_t rememberedSlowUs(int64_t arrivalUs);

    std::array<Seen, kKept> m_seen{}; // a ring, in the order they came
    int m_seenCount = 0;
    int m_nextSeen = 0;
    std::array<int64_t, kKept> m_arrivalSteps{}; // a ring
    int m_arrivalCount = 0;
    int m_nextArrival = 0;
    bool m_lastCameAlone = false; // the last picture came at the camera's pace, not in a burst
    uint32_t m_lastNumber = 0;    // of the last picture, in the order they came
    int64_t m_latestArrivalStepUs = 0;
    int64_t m_previousArrivalStepUs = 0;
    // Whether those two steps went over pictures the stream lost.
    bool m_latestStepLost = false;
    bool m_previousStepLost = false;
    // The slowest pace the stream showed by its arrivals, and when it last showed it.
    int64_t m_slowPaceUs = 0;
    int64_t m_slowPaceSeenUs = 0;
    int64_t m_intervalUs = 0; // as the last picture left it; 0 while not known
    int64_t m_paceUs = 0;     // the same without the remembered slow pace
    int64_t m_lastArrivalUs = 0;
    int m_pictures = 0;
};

} // namespace calvane
