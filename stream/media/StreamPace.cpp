#include "StreamPace.h"

#include <algorithm>

namespace calvane {

namespace {

// The median of the first count values (the lower one of an even count): one long or
// short step does not move it.
template <size_t N>
int64_t median(std::array<int64_t, N> values, int count)
{
    const auto middle = values.begin() + (count - 1) / 2;
    std::nth_element(values.begin(), middle, values.begin() + count);
    return *middle;
}

// How many pictures' steps one step of the numbers spans, where they tell: a number that
// goes back or leaps further than a stream loses (it began counting anew) tells nothing.
int64_t picturesSpanned(uint32_t from, uint32_t to)
{
    const int64_t spanned = int32_t(to - from);
    return spanned >= 1 && spanned <= 0xffff ? spanned : 1;
}

} // namespace

void StreamPace::restart(int64_t nowUs)
{
    *this = StreamPace();
    m_lastArrivalUs = nowUs;
}

void StreamPace::addArrivalStep(int64_t stepUs, bool lost)
{
    m_previousStepLost = m_latestStepLost;
    m_latestStepLost = lost;
    m_arrivalSteps[size_t(m_nextArrival)] = stepUs;
    m_nextArrival = (m_nextArrival + 1) % kKept;
    m_arrivalCount = std::min(m_arrivalCount + 1, kKept);
    m_previousArrivalStepUs = m_latestArrivalStepUs;
    m_latestArrivalStepUs = stepUs;
}

int64_t StreamPace::rememberedSlowUs(int64_t arrivalUs)
{
    // Two steps in a row show a pace; one long step among short ones is a picture held up.
    // A step over lost pictures is how long the link failed, not how often the camera sends.
    const bool showsPace = m_arrivalCount >= 2 && !m_latestStepLost && !m_previousStepLost;
    const int64_t shown = std::min(std::min(m_latestArrivalStepUs, m_previousArrivalStepUs), kSlowestIntervalUs);
    if (showsPace && shown >= m_slowPaceUs) {
        m_slowPaceUs = shown;
        m_slowPaceSeenUs = arrivalUs;
    } else if (showsPace && shown * 2 >= m_slowPaceUs) {
        m_slowPaceSeenUs = arrivalUs; // about as slow again: still the camera's way
    }
    if (m_slowPaceUs > 0 && arrivalUs - m_slowPaceSeenUs > kSlowMemoryUs)
        m_slowPaceUs = 0;
    return m_slowPaceUs;
}

void StreamPace::picture(int64_t timeUs, uint32_t number, int64_t arrivalUs, bool burst)
{
    if (m_pictures > 0 && m_lastCameAlone && !burst && arrivalUs > m_lastArrivalUs)
        addArrivalStep(arrivalUs - m_lastArrivalUs, picturesSpanned(m_lastNumber, number) > 1);
    m_lastNumber = number;
    m_seen[size_t(m_nextSeen)] = Seen{timeUs, number};
    m_nextSeen = (m_nextSeen + 1) % kKept;
    m_seenCount = std::min(m_seenCount + 1, kKept);
    m_lastCameAlone = !burst;
    m_lastArrivalUs = std::max(m_lastArrivalUs, arrivalUs);
    m_pictures = std::min(m_pictures + 1, 1000);
    m_paceUs = m_intervalUs = std::max(stampIntervalUs(), arrivalIntervalUs());
    if (!burst)
        m_intervalUs = std::max(m_intervalUs, rememberedSlowUs(m_lastArrivalUs));
}

int64_t StreamPace::stampIntervalUs() const
{
    std::array<Seen, kKept> shown = m_seen;
    std::sort(shown.begin(), shown.begin() + m_seenCount,
              [](const Seen &a, const Seen &b) { return a.timeUs < b.timeUs; });
    // In the order shown, the numbers of a stream without B-pictures rise: a step over
    // pictures the stream lost is theirs too. A stream that shows pictures out of the order
    // of their numbers (B-pictures) has its steps taken whole.
    bool numbersInOrder = true;
    for (int i = 1; i < m_seenCount && numbersInOrder; ++i)
        numbersInOrder = int32_t(shown[size_t(i)].number - shown[size_t(i - 1)].number) > 0;
    std::array<int64_t, kKept> steps{};
    int count = 0;
    for (int i = 1; i < m_seenCount; ++i) {
        const int64_t step = shown[size_t(i)].timeUs - shown[size_t(i - 1)].timeUs;
        if (step <= 0)
            continue; // stamped alike: no step of the camera's
        const int64_t pictures = numbersInOrder ? picturesSpanned(shown[size_t(i - 1)].number, shown[size_t(i)].number)
                                                : 1;
        steps[size_t(count++)] = std::max<int64_t>(1, step / pictures);
    }
    return count > 0 ? median(steps, count) : 0;
}

int64_t StreamPace::arrivalIntervalUs() const
{
    // The latest step paces a camera that slows down from that step on; a step over
    // pictures the numbers say were lost is how long the link failed, not a new pace.
    const int64_t latest = m_latestStepLost ? 0 : m_latestArrivalStepUs;
    return m_arrivalCount > 0 ? std::max(median(m_arrivalSteps, m_arrivalCount), latest) : 0;
}

bool StreamPace::known() const
{
    return m_intervalUs > 0;
}

int64_t StreamPace::intervalUs() const
{
    return m_intervalUs > 0 ? m_intervalUs : kSlowestIntervalUs;
}

int64_t StreamPace::stallUs(int64_t floorUs) const
{
    if (!known())
        return std::max(floorUs, kFreshStallUs);
    return std::max(floorUs, kStallIntervals * std::min(intervalUs(), kSlowestIntervalUs));
}

int64_t StreamPace::noticeUs(int64_t floorUs) const
{
    if (!known())
        return stallUs(floorUs);
    return std::max(floorUs, kStallIntervals * std::min(m_paceUs, kSlowestIntervalUs));
}

bool StreamPace::stalled(int64_t nowUs, int64_t floorUs) const
{
    return nowUs - m_lastArrivalUs > stallUs(floorUs);
}

bool StreamPace::overdue(int64_t nowUs, int64_t floorUs) const
{
    return nowUs - m_lastArrivalUs > noticeUs(floorUs);
}

} // namespace calvane
