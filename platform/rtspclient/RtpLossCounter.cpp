#include "RtpLossCounter.h"

#include <algorithm>
#include <limits>

namespace {

using Start = RtpLossCounter::Start;

// Whether a NAL unit (its type and the bytes behind its header) begins an access unit:
// H.264 7.4.1.2.3, H.265 7.4.2.4.4. A slice begins one when it is the picture's first:
// first_mb_in_slice 0 (an Exp-Golomb 0 is the bit 1) or first_slice_segment_in_pic_flag.
Start unitStart(RtpLossCounter::Codec codec, int type, const uint8_t *body, size_t size)
{
    const Start firstSlice = size >= 1 && (body[0] & 0x80) != 0 ? Start::Begins : Start::No;
    if (codec == RtpLossCounter::Codec::H264) {
        switch (type) {
        case 1: case 2: case 5: return firstSlice;
        case 9: return Start::Delimits;
        case 6: case 7: case 8: case 13: case 14: case 15: case 16: case 17: case 18: return Start::Begins;
        default: return Start::No;
        }
    }
    if (type < 32)
        return firstSlice;
    if (type == 35)
        return Start::Delimits;
    return (type >= 32 && type <= 34) || type == 39 || (type >= 41 && type <= 44) || (type >= 48 && type <= 55)
               ? Start::Begins
               : Start::No;
}

// The first unit of an aggregation packet whose first unit's 16-bit size lies at `at`;
// false when the size does not fit the packet.
bool aggregateStart(RtpLossCounter::Codec codec, const uint8_t *payload, size_t size, size_t at, Start *start)
{
    const size_t header = codec == RtpLossCounter::Codec::H264 ? 1 : 2;
    *start = Start::No;
    if (size < at + 2 + header)
        return false;
    const size_t length = size_t(payload[at]) << 8 | payload[at + 1];
    if (length < header || length > size - at - 2)
        return false;
    const uint8_t *unit = payload + at + 2;
    const int type = codec == RtpLossCounter::Codec::H264 ? unit[0] & 0x1f : (unit[0] >> 1) & 0x3f;
    *start = unitStart(codec, type, unit + header, length - header);
    return true;
}

} // namespace

RtpLossCounter::Start RtpLossCounter::pictureStart(Codec codec, const uint8_t *payload, size_t size)
{
    Start start = Start::No;
    if (codec == Codec::H264) {
        if (size < 1)
            return Start::No;
        const int type = payload[0] & 0x1f;
        switch (type) {
        case 24: // STAP-A
            aggregateStart(codec, payload, size, 1, &start);
            return start;
        case 25: // STAP-B: its decoding-order number first
            aggregateStart(codec, payload, size, 3, &start);
            return start;
        case 26: case 27: // MTAP: interleaved, which no depayloader here takes
            return Start::No;
        case 28: case 29: { // FU-A, FU-B (with its decoding-order number behind the FU header)
            const size_t body = type == 28 ? 2 : 4;
            return size >= body && (payload[1] & 0x80) ? unitStart(codec, payload[1] & 0x1f, payload + body, size - body)
                                                       : Start::No;
        }
        default:
            return unitStart(codec, type, payload + 1, size - 1);
        }
    }
    if (size < 2)
        return Start::No;
    const int type = (payload[0] >> 1) & 0x3f;
    switch (type) {
    case 48: {
        // An aggregation packet may carry decoding-order numbers, which only the
        // description says: of the two readings, the one that says less counts where both
        // hold together.
        Start plain = Start::No;
        Start withDon = Start::No;
        aggregateStart(codec, payload, size, 2, &plain);
        return aggregateStart(codec, payload, size, 4, &withDon) ? std::min(plain, withDon) : plain;
    }
    case 49: // a fragmentation unit
        return size >= 3 && (payload[2] & 0x80) ? unitStart(codec, payload[2] & 0x3f, payload + 3, size - 3) : Start::No;
    case 50: // PACI
        return Start::No;
    default:
        return unitStart(codec, type, payload + 2, size - 2);
    }
}

bool RtpLossCounter::fragmentOf(Codec codec, const uint8_t *payload, size_t size, bool *start, bool *end)
{
    uint8_t header = 0;
    if (codec == Codec::H264 && size >= 2 && ((payload[0] & 0x1f) == 28 || (payload[0] & 0x1f) == 29))
        header = payload[1];
    else if (codec == Codec::H265 && size >= 3 && ((payload[0] >> 1) & 0x3f) == 49)
        header = payload[2];
    else
        return false;
    *start = (header & 0x80) != 0;
    *end = (header & 0x40) != 0;
    return true;
}

RtpLossCounter::Loss RtpLossCounter::take(uint16_t seq, uint32_t rtpTime, bool marker, const uint8_t *payload,
                                          size_t size, uint64_t ptsNs)
{
    Loss loss;
    if (m_have && uint16_t(m_lastSeq - seq) < kMaxMisorder) {
        loss.late = true;
        return loss;
    }
    m_told = 0;
    // The numbers spent elsewhere right after the last packet are none of this track's:
    // the packet after them follows on. One inside them is this track's own (another
    // track numbered on a counter of its own met this one's by chance) and is judged as
    // if they were not there.
    uint16_t last = m_lastSeq;
    if (m_have && m_spentElsewhere > 0 && uint16_t(seq - last - 1) >= m_spentElsewhere)
        last = uint16_t(last + m_spentElsewhere);
    m_spentElsewhere = 0;
    const Start start = pictureStart(m_codec, payload, size);
    const bool begins = start != Start::No;
    bool asNumbered = true;
    uint16_t step = 0;
    bool provisional = false;
    bool emptySlot = false;
    if (m_have) {
        step = uint16_t(seq - last);
        // A jump no loss explains: further ahead than RTP takes for one, or back.
        const bool renumbered = uint16_t(step - 1) > kMaxDropout;
        const uint16_t expected = expectedStep(m_open);
        // Seen to step as expected between units that follow on cleanly (inside an access
        // unit, its sets and slices alike; or from a marked end to a unit that begins one):
        // a step larger than that is a loss from now on (unless the sender is learnt anew).
        // A sender numbers every packet by its one step: a chain of fragments two apart
        // after sets one apart is a link that loses every other packet.
        if (step == expected && (m_open || begins))
            (m_open ? m_inside : m_edge).settled = true;
        // Fewer numbers than the sender's step (a sender that spent none between two
        // pictures this time) lose nothing.
        const bool larger = !renumbered && step > expected;
        emptySlot = larger && !m_open && pastEmptySlot(ptsNs);
        const bool lost = renumbered || (larger && judgeLarger(m_open, step, begins, emptySlot));
        provisional = larger && !lost;
        asNumbered = step == expected || provisional;
        loss.assumed = !renumbered && step > 1 && asNumbered;
        if (lost) {
            // The packet goes on with the picture the packets before the gap belonged to:
            // it begins none, and carries that picture's time, or the sender stamps the
            // packets of one picture apart and the time tells nothing.
            const bool samePicture = m_open && !begins && (rtpTime == m_lastTime || m_stampsApart);
            loss.breaksOpen = m_open && !samePicture;
            loss.breaksNext = !begins;
            if (renumbered) {
                loss.renumbered = true;
            } else {
                loss.gap = true;
                // The packets missing, each a step of the sender's numbering.
                const uint32_t inStep = m_inside.step;
                const uint32_t ahead = (uint32_t(step - expected) + inStep - 1) / inStep;
                // Packets between the end of one picture and a delimiter, which nothing of
                // its own access unit comes before, belong to pictures of their own; each
                // picture is a packet at least. (Before a first slice, its own parameter
                // sets and SEI may have been lost.)
                const uint32_t atLeast = !m_open && start == Start::Delimits ? 1 : 0;
                const uint32_t partial = (loss.breaksOpen ? 1 : 0) + (loss.breaksNext ? 1 : 0);
                noteGap(atLeast, std::max<uint32_t>(atLeast, ahead > partial ? ahead - partial : 0));
            }
            if (loss.breaksOpen)
                m_picture.broken = true;
        }
        if (lost || renumbered)
            m_picture.lossJudged = true;
        if (provisional)
            (m_open ? m_inside : m_edge).provisional = step;
    }
    // What the packet makes of the picture it belongs to: a new one where it begins one
    // (the last one ending there unmarked) or follows a marked end.
    if (!m_have || !m_open || begins || loss.breaksOpen) {
        if (m_have && m_open)
            closePicture(false);
        const bool edge = m_have && !m_open;
        m_picture = Picture{};
        m_picture.began = begins;
        // The step before it, to learn from should the picture prove whole: also one judged
        // a loss only for the numbering learnt before (a sender that changed how it
        // numbers), not one past an empty slot of the pace.
        m_picture.edge = edge && begins && !loss.renumbered && !emptySlot ? step : 0;
    } else if (m_have) {
        m_picture.inside = m_picture.inside == 0 || m_picture.inside == step ? step : kMixed;
    }
    if (loss.breaksNext || loss.renumbered) {
        m_picture.broken = true;
        m_picture.lossJudged = true;
    }
    bool fragmentStart = false;
    bool fragmentEnd = false;
    const bool fragment = fragmentOf(m_codec, payload, size, &fragmentStart, &fragmentEnd);
    if (m_picture.inFragment ? !fragment || fragmentStart : fragment && !fragmentStart) {
        // A unit cut short, or the rest of one whose start never came: where no loss was
        // judged, the step taken provisionally right before it was the loss.
        m_picture.broken = true;
        if (provisional && m_have && m_open)
            m_picture.steps |= uint64_t(1) << step;
    }
    m_picture.inFragment = fragment && !fragmentEnd;

    // A packet inside a picture, straight after the one before (as far as the numbers
    // say), whose time differs.
    if (m_have && asNumbered && m_open && !begins && rtpTime != m_lastTime)
        m_stampsApart = true;
    if (!m_have || !m_open || (rtpTime != m_lastTime && !m_stampsApart))
        notePicture(ptsNs);
    m_have = true;
    m_lastSeq = seq;
    m_open = !marker;
    m_lastTime = rtpTime;
    if (marker)
        closePicture(true);
    loss.whole = m_told;
    return loss;
}

// Whether a step larger than the sender's usual one of its kind (inside a picture, or from
// the end of one to the next) is a loss. Inside a picture seen numbered by one, or by a
// step learnt, it is; so is one a broken picture showed, and one past the largest step a
// sender spends. Before a picture, one of a picture whose beginning never came is, and so
// is one that skips a slot of the stream's pace. Otherwise it may be how the sender numbers
// as long as nothing called such steps a loss (refute(), steps that differ from the one
// taken before): it is taken provisionally, and learnt once pictures prove whole.
bool RtpLossCounter::judgeLarger(bool inside, uint16_t step, bool begins, bool emptySlot)
{
    Numbering &numbering = inside ? m_inside : m_edge;
    if (step > kMaxStep || (numbering.lossSteps >> step & 1) != 0 || numbering.settled || numbering.doubted)
        return true;
    if (!inside && (!begins || emptySlot))
        return true;
    if (numbering.provisional != 0 && numbering.provisional != step) {
        // Steps that differ are losses, not a numbering. Before pictures they are pictures
        // of differing sizes lost whole: no larger step there is taken any more until a
        // numbering is learnt. Inside a picture the smaller one may be the sender's (a
        // loss only adds to it), and a loss breaks the picture it lies in.
        if (!inside) {
            numbering.doubted = true;
            numbering.run = 0;
            return true;
        }
        if (step > numbering.provisional)
            return true;
    }
    return false;
}

// Whether a picture's time lies past a slot of the stream's pace that no picture filled:
// beyond the latest time by more than a step, and the steps the stream may reorder.
bool RtpLossCounter::pastEmptySlot(uint64_t ptsNs) const
{
    const int64_t pace = m_pace.usual();
    if (pace <= 0 || m_shownCount == 0)
        return false;
    const uint64_t latest = m_shown[size_t(m_shownCount - 1)];
    const uint64_t reach = uint64_t(pace) * uint64_t(m_reorder + 1) + uint64_t(pace) / 2;
    return ptsNs > latest && ptsNs - latest > reach;
}

// The picture the last packet belonged to ended: with the sender's marker, or unmarked,
// where a packet began another one. A picture that proves whole teaches its steps; one
// broken makes the steps it took provisionally losses, and no step is learnt across it.
void RtpLossCounter::closePicture(bool marked)
{
    const Picture picture = m_picture;
    m_picture = Picture{};
    const bool broken = picture.broken || (marked && picture.inFragment);
    if (broken) {
        // Broken where no loss was judged: the step taken provisionally where it broke was
        // the loss.
        if (!picture.lossJudged && picture.steps != 0) {
            m_inside.lossSteps |= picture.steps;
            m_inside.provisional = 0;
        }
        m_inside.run = 0;
        m_edge.run = 0;
        return;
    }
    if (!marked || !picture.began)
        return;
    if (picture.inside == kMixed)
        m_inside.run = 0;
    else if (picture.inside != 0)
        learn(m_inside, picture.inside);
    if (picture.edge != 0)
        learn(m_edge, picture.edge);
}

// How the sender numbers, learnt from the steps of one kind (inside a picture, or from the
// end of one picture to the next) of whole pictures when they are alike picture after
// picture: a step of one is how RTP numbers; a larger one is a sender that numbers by it
// (a counter stepping by two), or that spends numbers between its pictures on a track the
// session did not set up (its sound, its metadata). Learnt anew, a numbering replaces the
// one before: a sender may change how it numbers.
void RtpLossCounter::learn(Numbering &numbering, uint16_t step)
{
    if (step == 0 || step > kMaxStep) {
        numbering.run = 0;
        return;
    }
    if (numbering.run > 0 && numbering.candidate == step) {
        numbering.run = std::min(numbering.run + 1, int(kOffInARow));
    } else {
        numbering.candidate = step;
        numbering.run = 1;
    }
    if (numbering.run >= kOffInARow && (numbering.step != step || !numbering.learned || numbering.doubted)) {
        numbering.step = step;
        numbering.learned = true;
        numbering.settled = true;
        numbering.doubted = false;
        numbering.provisional = 0;
    }
}

// The step the next packet's number should take: the sender's step inside a picture; at a
// picture's end what its pictures' ends were seen to take, or else the same.
uint16_t RtpLossCounter::expectedStep(bool inside) const
{
    if (inside || !m_edge.learned)
        return m_inside.step;
    return m_edge.step;
}

void RtpLossCounter::refute(bool explained)
{
    m_edge.run = 0;
    if (explained)
        return;
    // The step the edge was learnt to take may have been the loss itself.
    if (m_edge.learned && m_edge.step > m_inside.step)
        m_edge.learned = false;
    m_edge.doubted = true;
    m_edge.provisional = 0;
}

void RtpLossCounter::passOver(uint16_t seq)
{
    // A gap before it is still judged at the next packet of the media.
    if (m_have && seq == uint16_t(m_lastSeq + 1 + m_spentElsewhere) && m_spentElsewhere < kMaxDropout)
        ++m_spentElsewhere;
}

void RtpLossCounter::restart()
{
    m_have = false;
    m_open = false;
    m_spentElsewhere = 0;
    // The sender numbers its new sequence as it numbered the old one; the counts of steps
    // alike begin again.
    m_inside.run = m_edge.run = 0;
    m_picture = Picture{};
    m_shownCount = 0;
    m_pending = Pending{};
}

void RtpLossCounter::declareReorder(int pictures)
{
    m_reorder = std::clamp(pictures, 0, calvane::kMaxReorderPictures);
}

// Packets lost, which may have been up to atMost pictures: the slots still open now may be
// theirs, and those up to the latest time once the pictures the stream may reorder with
// them have come. Gaps that come while another is judged share its slots.
void RtpLossCounter::noteGap(uint32_t atLeast, uint32_t atMost)
{
    if (!m_pending.active) {
        m_pending = Pending{};
        m_pending.active = true;
        m_pending.haveFloor = m_shownCount > 0;
        m_pending.floor = m_shownCount > 0 ? m_shown[0] : 0;
    }
    m_pending.atLeast = std::min<uint32_t>(m_pending.atLeast + atLeast, kMaxDropout);
    m_pending.atMost = std::max(m_pending.atLeast, std::min<uint32_t>(m_pending.atMost + atMost, kMaxDropout));
    m_pending.picturesToCome = m_reorder + 1;
    m_pending.haveCeiling = false;
}

void RtpLossCounter::notePicture(uint64_t ptsNs)
{
    // Behind every slot still open: further back than the stream reorders, a new time line
    // (a clock set back, a sender that began anew). Nothing fills the old one's slots.
    if (m_shownCount > 0 && ptsNs < m_shown[0])
        endTimeLine();
    int at = m_shownCount;
    for (; at > 0 && m_shown[size_t(at - 1)] > ptsNs; --at)
        m_shown[size_t(at)] = m_shown[size_t(at - 1)];
    m_shown[size_t(at)] = ptsNs;
    ++m_shownCount;
    // The lost pictures came before those after the gap, and a picture sent ahead of the
    // ones it is shown after (a P-picture before its B-pictures) is shown no further past
    // them than the pictures the stream reorders take.
    if (m_pending.active && !m_pending.haveCeiling && --m_pending.picturesToCome <= 0) {
        m_pending.haveCeiling = true;
        m_pending.ceiling = m_shown[size_t(m_shownCount - 1)] + uint64_t(m_reorder) * uint64_t(m_pace.usual());
    }
    // A slot between the first two can be filled no more once more pictures shown after
    // it came than the stream reorders.
    while (m_shownCount >= m_reorder + 2)
        closeFirstInterval();
    if (m_pending.active && m_pending.haveCeiling && m_shown[0] >= m_pending.ceiling)
        settle();
}

// The slots between the first two times are judged: those empty, at the stream's pace, are
// pictures lost whole as far as the pending gaps may have been them.
void RtpLossCounter::closeFirstInterval()
{
    const uint64_t from = m_shown[0];
    const uint64_t to = m_shown[1];
    const int64_t pace = m_pace.usual();
    if (m_pending.active && pace > 0 && to > from && (!m_pending.haveFloor || from >= m_pending.floor)
        && (!m_pending.haveCeiling || from < m_pending.ceiling)) {
        const uint64_t span = to - from;
        const uint64_t step = uint64_t(pace);
        const uint64_t slots = span / step + (span % step >= step - step / 2 ? 1 : 0);
        const uint64_t empty = slots > 1 ? slots - 1 : 0;
        const uint32_t taken = uint32_t(std::min<uint64_t>(empty, m_pending.atMost - m_pending.counted));
        m_pending.counted += taken;
        m_told += taken;
        // Pictures lost whole between pictures: the steps there teach nothing.
        if (taken > 0)
            m_edge.run = 0;
    }
    // No pace is learnt across packets lost: a link that loses every other picture would
    // teach half the pace, and its losses would look like none.
    if (to > from && !m_pending.active)
        m_pace.add(int64_t(std::min<uint64_t>(to - from, uint64_t(std::numeric_limits<int64_t>::max()))));
    std::copy(m_shown.begin() + 1, m_shown.begin() + m_shownCount, m_shown.begin());
    --m_shownCount;
}

void RtpLossCounter::settle()
{
    if (m_pending.counted < m_pending.atLeast)
        m_told += m_pending.atLeast - m_pending.counted;
    m_pending = Pending{};
}

// Every slot of the time line is judged: nothing can come for them any more.
void RtpLossCounter::endTimeLine()
{
    while (m_shownCount >= 2)
        closeFirstInterval();
    if (m_pending.active)
        settle();
    m_shownCount = 0;
}

uint32_t RtpLossCounter::wholeIfEnded() const
{
    if (!m_pending.active)
        return 0;
    RtpLossCounter ended(*this);
    ended.m_told = 0;
    ended.endTimeLine();
    return ended.m_told;
}
