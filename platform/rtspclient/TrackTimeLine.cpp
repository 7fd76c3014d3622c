#include "TrackTimeLine.h"

#include <algorithm>
#include <vector>

namespace {

using Step = calvane::PictureOrder::Step;

// Live frame times follow the wall clock: how far they may be off it before they are
// brought back to it, and how far a picture's stamp may step ahead of what its arrival
// says (on top of the lead the stream takes).
constexpr qint64 kMaxOffClockUs = 1000000;
// How long frames may keep coming later than their stamps say before the sender's clock,
// not a delay on the way, is taken to be behind. A backlog the reader works off after it
// was held up (a busy machine, a stopped process) is read far faster than this.
constexpr qint64 kLateForUs = 5000000;
// Times ahead of the wall clock by more than this were handed out before the computer's
// clock was set back: the stream follows the clock there, as the recorder ends its file at
// such a jump.
constexpr qint64 kClockSetBackUs = 5000000;
// The least a frame time rises by when a time line begins after one handed out already.
constexpr qint64 kMinStepUs = 1000;
// A live frame further ahead of the clock than this is no clock running fast or a
// backlog read at once, but stamps that leapt.
constexpr qint64 kLeapUs = 10000000;
// The most a stream's lead may add to how far ahead of the clock its times run: well
// below a jump of the computer's clock.
constexpr qint64 kMaxLeadUs = 3000000;
// Pictures of a time line remembered with the times they were given, so that each one
// is placed between those shown before and after it: more than any reorder spans.
constexpr size_t kRecentPictures = 2 * calvane::kMaxReorderPictures;

// A stamp at 90 kHz, from nanoseconds.
qint64 ticks90(int64_t ns)
{
    return qint64((ns / 100000) * 9 + (ns % 100000) * 9 / 100000);
}

} // namespace

void TrackTimeLine::anchor(qint64 wallUs, int64_t ptsNs)
{
    m_anchored = true;
    m_anchorWallUs = wallUs;
    m_anchorPts = ptsNs;
    m_lateSinceUs = -1;
}

void TrackTimeLine::beginLine(qint64 at, int64_t ptsNs, const Arrival &arrival)
{
    // No picture of the new line goes before what the lines before it handed out, unless
    // the line follows this computer's clock set back.
    m_haveFloor = m_haveLatest && at > m_latestUs;
    m_floorUs = m_latestUs;
    anchor(at, ptsNs);
    m_gapFromPts = ptsNs - std::max<int64_t>(1, m_order.largestStep());
    m_maxPts = ptsNs;
    m_latestArrivalUs = arrival.steadyUs;
    m_recent.clear();
}

// Where a time line that begins with this picture goes on from: the last time handed out
// on the track, as far after it as the picture came after the frame before (at least a
// millisecond), unless this computer's clock was set back further than a recorder takes
// for a jump, which the stream follows.
qint64 TrackTimeLine::continued(const Arrival &arrival, const Handed &handed) const
{
    if (handed.have && handed.us - arrival.wallUs > kClockSetBackUs)
        return arrival.wallUs;
    qint64 at = m_latestUs + std::max(kMinStepUs, arrival.steadyUs - m_lastArrivalUs);
    if (handed.have)
        at = std::max(at, handed.us + kMinStepUs);
    return at;
}

qint64 TrackTimeLine::intervalUs() const
{
    std::vector<int64_t> stamps;
    stamps.reserve(m_recent.size());
    for (const Shown &shown : m_recent)
        stamps.push_back(shown.stamp);
    std::sort(stamps.begin(), stamps.end());
    std::vector<int64_t> gaps;
    for (size_t i = 1; i < stamps.size(); ++i) {
        if (stamps[i] > stamps[i - 1])
            gaps.push_back(stamps[i] - stamps[i - 1]);
    }
    if (!gaps.empty()) {
        const auto middle = gaps.begin() + ptrdiff_t((gaps.size() - 1) / 2);
        std::nth_element(gaps.begin(), middle, gaps.end());
        m_intervalUs = qint64(*middle / 1000);
    }
    return m_intervalUs;
}

// How far ahead of their arrival the stream stamps its reference pictures: the pictures
// it shows before one it sent ahead of them, as many as it was seen to, or one more than
// its SPS states it reorders (a pyramid of three B-pictures reorders two, and the reference
// picture sent ahead of them is shown after all three), at its usual interval, or at the
// pace the pictures came while that is not known yet. What the standard infers for an
// H.264 SPS that states nothing is the picture buffer (4 to 16 pictures), which cameras
// without B-frames leave unstated too: taken as their lead, it let the clock of one
// sending a picture a second run 3 s ahead and leap back 5 s. Such a stream leads by what
// it shows, and by that bound only with its first picture after its key frame, which a
// camera with B-frames sends ahead of the B-pictures that show its lead.
qint64 TrackTimeLine::leadUs(const Arrival &arrival) const
{
    const int declared = m_order.reorderStated() || m_pictures == 1 ? m_order.declaredReorder() : 0;
    const int pictures = std::max(m_order.lead(), declared > 0 ? declared + 1 : 0);
    if (pictures <= 0)
        return 0;
    qint64 interval = intervalUs();
    if (interval <= 0)
        interval = std::max<qint64>(0, arrival.steadyUs - m_lastArrivalUs);
    return std::min(kMaxLeadUs, qint64(pictures) * std::min(interval, kMaxLeadUs));
}

// A picture the stream may reorder whose stamp lies further back than it reaches (a
// B-picture stamped an hour early): it is shown, as a B-picture is, before the latest
// picture and after the one that was latest before it, in the gap the latest left.
// Stray pictures of one sender are off by the same amount, so the next ones keep the
// shift the first one was given as long as it places them in that gap, in the order their
// stamps give; otherwise each goes halfway between the latest and the picture below it.
int64_t TrackTimeLine::strayStamp(int64_t ptsNs)
{
    const auto taken = [this](int64_t stamp) {
        return std::any_of(m_recent.begin(), m_recent.end(), [stamp](const Shown &s) { return s.stamp == stamp; });
    };
    if (m_haveStrayShift) {
        int64_t shifted = 0;
        if (!__builtin_add_overflow(ptsNs, m_strayShift, &shifted) && shifted > m_gapFromPts && shifted < m_maxPts
            && !taken(shifted))
            return shifted;
    }
    int64_t low = m_gapFromPts;
    for (const Shown &shown : m_recent) {
        if (shown.stamp < m_maxPts)
            low = std::max(low, shown.stamp);
    }
    const int64_t middle = low + (m_maxPts - low) / 2;
    if (middle <= low)
        return m_maxPts; // no room left: shown right after the latest
    m_haveStrayShift = true;
    m_strayShift = middle - ptsNs;
    return middle;
}

// Whether a picture's stamp disagrees with its order count, against the pictures of its
// group: above one counted after it, or not above one counted before it.
bool TrackTimeLine::disagreesWithCount(int64_t count, int64_t ptsNs) const
{
    return std::any_of(m_group.begin(), m_group.end(), [&](const Counted &c) {
        return (c.count < count && c.stamp >= ptsNs) || (c.count > count && c.stamp <= ptsNs);
    });
}

// The pace the pictures came at: the mean step between the arrivals of the last ones, so
// that pictures read in pairs or with jitter count at their average. Where the stamps are
// not believable neither is the interval they show.
qint64 TrackTimeLine::arrivalPaceUs() const
{
    if (m_arrivals.size() >= 2 && m_arrivals.back() > m_arrivals.front())
        return std::max<qint64>(kMinStepUs, (m_arrivals.back() - m_arrivals.front()) / qint64(m_arrivals.size() - 1));
    return std::max<qint64>(kMinStepUs, m_intervalUs > 0 ? m_intervalUs : 40000);
}

// The time of a picture of a group timed by its order counts: as many of the stream's
// steps (its arrival pace over the smallest step of its counts: 2 for H.264 frames, 1 for
// H.265, or what the group shows) from the picture counted next below it, or above it,
// and between those two in any case, so that times rise in the order counted. The
// group's first picture goes on from the latest time handed out by a step, near the
// clock: brought up to it when it is behind by more than a second, no further ahead of it
// than its lead.
qint64 TrackTimeLine::countedTime(int64_t count, bool h265, const Arrival &arrival) const
{
    const qint64 pace = arrivalPaceUs();
    int64_t unit = h265 ? 1 : 2;
    const Counted *lower = nullptr;
    const Counted *upper = nullptr;
    for (const Counted &c : m_group) {
        if (c.count != count)
            unit = std::min<int64_t>(unit, std::abs(c.count - count));
        if (c.count < count && (!lower || c.count > lower->count))
            lower = &c;
        else if (c.count > count && (!upper || c.count < upper->count))
            upper = &c;
    }
    unit = std::max<int64_t>(1, unit);
    const auto steps = [&](int64_t counts) { return qint64(std::min<int64_t>(counts / unit + 1, 1000)) * pace; };
    qint64 time = 0;
    if (lower) {
        time = lower->us + steps(count - lower->count - unit);
    } else if (upper) {
        time = upper->us - steps(upper->count - count - unit);
    } else {
        const qint64 now = arrival.wallUs;
        time = m_haveLatest ? m_latestUs + pace : now;
        const qint64 ahead = std::min(kMaxLeadUs, qint64(m_order.lead() + 1) * pace);
        if (time < now - kMaxOffClockUs)
            time = now;
        else if (time > now + kMaxOffClockUs + ahead)
            time = std::max(m_haveLatest ? m_latestUs + kMinStepUs : now, now);
    }
    const qint64 low = lower ? lower->us : m_countFloorUs;
    const bool haveLow = lower || m_haveLatest;
    const qint64 room = haveLow && upper ? std::clamp<qint64>((upper->us - low) / 2, 1, kMinStepUs) : kMinStepUs;
    if (upper && time >= upper->us)
        time = upper->us - room;
    if (haveLow && time <= low)
        time = low + room;
    return time;
}

// Where the anchor moved since the pictures around this one were given their times, it
// still goes between them: after those shown before it (and after what the lines before
// handed out), before those shown after it, spaced as its stamp lies between theirs.
qint64 TrackTimeLine::place(int64_t stamp, qint64 anchoredUs) const
{
    const Shown *lower = nullptr;
    const Shown *upper = nullptr;
    for (const Shown &shown : m_recent) {
        // A picture stamped like one before it is shown after that one.
        if (shown.stamp <= stamp) {
            if (!lower || shown.stamp > lower->stamp || (shown.stamp == lower->stamp && shown.us > lower->us))
                lower = &shown;
        } else if (!upper || shown.stamp < upper->stamp) {
            upper = &shown;
        }
    }
    const bool haveLow = lower || m_haveFloor;
    const qint64 low = lower ? lower->us : m_floorUs;
    qint64 time = anchoredUs;
    if (lower && upper && lower->stamp < stamp && (time <= low || time >= upper->us)) {
        time = lower->us
               + qint64(double(upper->us - lower->us) * double(stamp - lower->stamp)
                        / double(upper->stamp - lower->stamp));
    }
    // Between its neighbours with room to spare where there is any; after the one before
    // it in any case.
    const qint64 room = haveLow && upper ? std::clamp<qint64>((upper->us - low) / 2, 1, kMinStepUs) : kMinStepUs;
    if (upper && time >= upper->us)
        time = upper->us - room;
    if (haveLow && time <= low)
        time = low + room;
    return time;
}

TrackTimeLine::Time TrackTimeLine::live(int64_t ptsNs, const Picture *picture, const Arrival &arrival, Handed &handed)
{
    const qint64 now = arrival.wallUs;
    // A time line that begins now starts at the clock; where the latest time this kind of
    // track handed out (the sessions before a reconnection included) lies ahead of the
    // clock, just after that time, unless the clock was set back further.
    const bool clockFree = !handed.have || now > handed.us || handed.us - now > kClockSetBackUs;
    const qint64 beginAt = clockFree ? now : handed.us + kMinStepUs;

    // Sound comes in the order it is played: any stamp below the latest begins anew. A
    // picture stamped below the latest is shown before pictures sent ahead of it only as
    // far as the stream declares it reorders them; one that may be reordered and lies
    // further back is a stray; any other begins anew.
    Step order = Step::Ahead;
    bool counted = false;
    bool byCount = false;
    bool leaveCount = false;
    int64_t count = 0;
    if (picture) {
        const bool mayReorder = m_order.read(picture->data, picture->size, picture->h265);
        // A count of the decode order (H.264 type 2: cameras without B-frames) says only
        // the order the pictures came in, which the rules by stamps weigh already.
        counted = m_order.orderCountKnown() && !m_order.orderCountIsDecodeOrder();
        count = m_order.orderCount();
        if (counted && m_order.orderCountBegins()) {
            // A new group: timed by its stamps again once the last one agreed with its
            // counts throughout.
            leaveCount = m_byCount && !m_groupDisagreed;
            m_byCount = m_byCount && !leaveCount;
            m_group.clear();
            m_groupDisagreed = false;
            m_countFloorUs = m_latestUs;
        }
        if (counted && disagreesWithCount(count, ptsNs)) {
            m_groupDisagreed = true;
            m_byCount = m_byCount || m_anchored;
        }
        byCount = m_byCount;
        order = m_order.takeRead(ptsNs, mayReorder);
        m_arrivals.push_back(arrival.steadyUs);
        if (m_arrivals.size() > size_t(calvane::kMaxReorderPictures) + 1)
            m_arrivals.pop_front();
    } else if (m_anchored && ptsNs < m_maxPts) {
        order = Step::Back;
    }
    if (byCount) {
        // A picture of a group timed by its counts; one whose count does not read goes
        // just after the latest time handed out.
        const qint64 time = counted ? countedTime(count, picture->h265, arrival)
                                    : (m_haveLatest ? m_latestUs : arrival.wallUs) + kMinStepUs;
        if (counted) {
            m_group.push_back({count, ptsNs, time});
            if (m_group.size() > 2 * kRecentPictures)
                m_group.pop_front();
        }
        m_lineLatestUs = std::max(m_lineLatestUs, time);
        m_latestUs = m_haveLatest ? std::max(m_latestUs, time) : time;
        m_haveLatest = true;
        m_lastArrivalUs = arrival.steadyUs;
        if (m_pictures < 2)
            ++m_pictures;
        handed.us = handed.have ? std::max(handed.us, time) : time;
        handed.have = true;
        return Time{time, quint32(quint64(time) * 9 / 100)};
    }
    int64_t stamp = ptsNs;
    bool begun = false;
    if (leaveCount) {
        // Back from a group timed by its counts: this one begins a time line by its
        // stamps just after the last time handed out.
        m_order.restartAtLatest();
        beginLine(continued(arrival, handed), ptsNs, arrival);
        begun = true;
    } else if (!m_anchored) {
        // The first frame: its stamp says nothing about the time before.
        beginLine(beginAt, ptsNs, arrival);
        begun = true;
    } else if (order == Step::Back) {
        // The sender's time line began again (a restarted device, a clock set back).
        beginLine(picture ? continued(arrival, handed) : beginAt, ptsNs, arrival);
        begun = true;
    } else if (order == Step::Stray) {
        stamp = strayStamp(ptsNs);
        m_order.place(stamp);
    } else if (order == Step::Ahead && ptsNs >= m_maxPts) {
        // A picture that moves the time line on is weighed against its arrival: stamped
        // like the latest it cannot be shown at its time; stamped further ahead than it
        // came after that one, and so put ahead of the clock (each by more than the lead
        // the stream takes), its stamp leapt. Either begins a time line at the time it
        // came. A picture that came late (a slow camera's picture held up on the way)
        // puts the next one no further ahead of the clock than its stamp says.
        const qint64 stampStepUs = (ptsNs - m_maxPts) / 1000;
        const qint64 arrivalStepUs = std::max<qint64>(0, arrival.steadyUs - m_latestArrivalUs);
        const qint64 aheadUs = m_anchorWallUs + (ptsNs - m_anchorPts) / 1000 - now;
        const bool stuck = picture && ptsNs == m_maxPts;
        const bool leapt = picture && stampStepUs - arrivalStepUs > kMaxOffClockUs && aheadUs > kMaxOffClockUs
                           && std::min(stampStepUs - arrivalStepUs, aheadUs) > kMaxOffClockUs + leadUs(arrival);
        if (stuck || leapt) {
            const int64_t before = m_maxPts;
            m_order.restartAtLatest();
            beginLine(continued(arrival, handed), ptsNs, arrival);
            // The gap the leap left in the stamps is where B-pictures stamped before it go
            // (strayStamp()): a B-frame camera sending a picture every 5 s leads by more
            // than a stream may, its first reference picture begins a line, and the
            // B-picture shown before it was put after it for want of room below.
            m_gapFromPts = std::min(m_gapFromPts, before);
            begun = true;
        } else if (ptsNs > m_maxPts) {
            // A picture that moves the time line on: it alone is weighed against the clock.
            m_gapFromPts = m_maxPts;
            m_maxPts = ptsNs;
            m_latestArrivalUs = arrival.steadyUs;
            const qint64 mapped = m_anchorWallUs + (ptsNs - m_anchorPts) / 1000;
            const qint64 ahead = mapped - now;
            // Reference pictures of a stream with B-frames are stamped ahead of their
            // arrival by the lead the stream takes: only beyond it is a stream ahead.
            const qint64 allowed = ahead > kMaxOffClockUs ? kMaxOffClockUs + leadUs(arrival) : kMaxOffClockUs;
            if (ahead > allowed) {
                // Ahead of the clock: the sender's clock runs fast, or the first frame was
                // read late. Set back to the clock only as far as no time already handed
                // out is passed; beyond that the frames are drawn closer, each rising by at
                // least half of its own step, until the clock catches up.
                m_lateSinceUs = -1;
                if (clockFree) {
                    anchor(now, ptsNs);
                } else if (ahead > kLeapUs) {
                    // Far further ahead than a sender's clock drifts: go on just after the
                    // last time handed out.
                    beginLine(beginAt, ptsNs, arrival);
                    begun = true;
                } else {
                    const qint64 step = mapped - m_lineLatestUs;
                    const qint64 back = std::min(ahead - allowed, step / 2);
                    m_anchorWallUs -= std::max<qint64>(0, back);
                }
            } else if (now - mapped > kMaxOffClockUs) {
                // Behind the clock: frames read late keep their stamps' spacing (a backlog
                // after the reader was held up); only frames that stay late are a sender's
                // clock that runs slow, or a clock of this computer put forward.
                if (m_lateSinceUs < 0)
                    m_lateSinceUs = arrival.steadyUs;
                else if (arrival.steadyUs - m_lateSinceUs >= kLateForUs)
                    anchor(now, ptsNs);
            } else {
                m_lateSinceUs = -1;
            }
        }
    }
    qint64 time = m_anchorWallUs + (stamp - m_anchorPts) / 1000;
    // The stamp itself at 90 kHz, carried from the anchor's time: the spacing the sender
    // gave its pictures, exactly.
    quint32 pts90 = quint32(quint64(m_anchorWallUs * 9 / 100 + ticks90(stamp) - ticks90(m_anchorPts)));
    const qint64 anchoredTime = time;
    time = place(stamp, time);
    // A picture put between its neighbours takes its stamp from the time it was given,
    // as they are ordered by it: carried from a moved anchor, its stamp could lie before
    // the one of a picture shown before it.
    if (time != anchoredTime)
        pts90 = quint32(quint64(time) * 9 / 100);
    if (picture && m_pictures < 2)
        ++m_pictures;
    if (counted) {
        m_group.push_back({count, ptsNs, time});
        if (m_group.size() > 2 * kRecentPictures)
            m_group.pop_front();
    }
    m_recent.push_back({stamp, time});
    if (m_recent.size() > kRecentPictures)
        m_recent.pop_front();
    m_lineLatestUs = begun ? time : std::max(m_lineLatestUs, time);
    m_latestUs = begun || !m_haveLatest ? time : std::max(m_latestUs, time);
    m_haveLatest = true;
    m_lastArrivalUs = arrival.steadyUs;
    handed.us = begun || !handed.have ? time : std::max(handed.us, time);
    handed.have = true;
    return Time{time, pts90};
}

qint64 TrackTimeLine::recorded(int64_t ptsNs, qint64 stampedUs, bool key, double scale)
{
    qint64 time = stampedUs;
    if (m_haveRecorded && !key) {
        // The stream's own clock ran this far from the picture before (back, for a
        // B-picture after the picture it is shown before), the recording that many
        // times as far at the pace asked for.
        const qint64 ranUs = qint64(double((ptsNs - m_recordedPts) / 1000) * std::max(scale, 0.0));
        const qint64 expected = m_recordedUs + ranUs;
        if (stampedUs - expected > kMaxOffClockUs)
            time = ranUs != 0 ? expected : m_recordedUs + kMinStepUs;
    }
    m_haveRecorded = true;
    m_recordedPts = ptsNs;
    m_recordedUs = time;
    return time;
}
