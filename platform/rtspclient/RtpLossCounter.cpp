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

// A slice header's fields up to its picture order count lie within its first bytes: no
// more of a fragment is copied to read them.
constexpr size_t kSliceHeadBytes = 48;

// Whether a NAL unit (its type and the bytes behind its header) is the first slice of a
// picture: H.264 types 1 and 5 with first_mb_in_slice 0; an H.265 slice segment of a
// picture kind (not a reserved type) with first_slice_segment_in_pic_flag.
bool firstSlice(RtpLossCounter::Codec codec, int type, const uint8_t *body, size_t size)
{
    const bool slice = codec == RtpLossCounter::Codec::H264 ? type == 1 || type == 5
                                                            : type <= 21 && (type <= 9 || type >= 16);
    return slice && size >= 1 && (body[0] & 0x80) != 0;
}

// The first slice of a picture in a payload, as far as it came: a unit of its own, a unit
// of an aggregation packet, or the first fragment of one, whose unit header is rebuilt in
// `head` with the slice header's first bytes behind it. Null when the payload carries none.
const uint8_t *firstSliceIn(RtpLossCounter::Codec codec, const uint8_t *payload, size_t size, uint8_t *head,
                            size_t *length)
{
    const bool h265 = codec == RtpLossCounter::Codec::H265;
    const size_t header = h265 ? 2 : 1;
    if (size <= header)
        return nullptr;
    const int type = h265 ? (payload[0] >> 1) & 0x3f : payload[0] & 0x1f;
    auto typeOf = [h265](const uint8_t *unit) { return h265 ? (unit[0] >> 1) & 0x3f : unit[0] & 0x1f; };
    // Fragments: H.264 FU-A (FU-B with its decoding-order number), H.265 FU.
    const bool fu = h265 ? type == 49 : type == 28 || type == 29;
    if (fu) {
        const size_t body = h265 ? 3 : (type == 28 ? 2 : 4);
        const uint8_t fuHeader = payload[header];
        const int unitType = fuHeader & (h265 ? 0x3f : 0x1f);
        if (size <= body || (fuHeader & 0x80) == 0 || !firstSlice(codec, unitType, payload + body, size - body))
            return nullptr;
        if (h265) {
            head[0] = uint8_t((payload[0] & 0x81) | (unitType << 1));
            head[1] = payload[1];
        } else {
            head[0] = uint8_t((payload[0] & 0xe0) | unitType);
        }
        const size_t copied = std::min(size - body, kSliceHeadBytes - header);
        std::copy(payload + body, payload + body + copied, head + header);
        *length = header + copied;
        return head;
    }
    // Aggregation packets: H.264 STAP-A (STAP-B with its decoding-order number), H.265 AP;
    // each unit led by its 16-bit size.
    size_t at = 0;
    if (h265 ? type == 48 : type == 24 || type == 25)
        at = h265 ? 2 : (type == 24 ? 1 : 3);
    else
        return firstSlice(codec, type, payload + header, size - header) ? (*length = size, payload) : nullptr;
    while (at + 2 <= size) {
        const size_t unitSize = size_t(payload[at]) << 8 | payload[at + 1];
        at += 2;
        if (unitSize <= header || unitSize > size - at)
            return nullptr;
        const uint8_t *unit = payload + at;
        if (firstSlice(codec, typeOf(unit), unit + header, unitSize - header)) {
            *length = unitSize;
            return unit;
        }
        at += unitSize;
    }
    return nullptr;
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
    m_heldVerdict = HeldVerdict::None;
    // The step the picture held in doubt took has become the sender's since: it is whole.
    if (m_holding && m_inside.step == m_heldStep) {
        m_holding = false;
        m_heldVerdict = HeldVerdict::Whole;
    }
    // The numbers spent elsewhere right after the last packet are none of this track's:
    // the packet after them follows on. One inside them is this track's own (another
    // track numbered on a counter of its own met this one's by chance) and is judged as
    // if they were not there.
    uint16_t last = m_lastSeq;
    if (m_have && m_spentElsewhere > 0 && uint16_t(seq - last - 1) >= m_spentElsewhere)
        last = uint16_t(last + m_spentElsewhere);
    m_spentElsewhere = 0;
    const Start start = pictureStart(m_codec, payload, size);
    // The units an access unit begins with (its parameter sets, SEI, its first slice) go
    // on with the open one of the same time that has no slice yet: one picture, whose
    // units were each sent in packets of their own. A delimiter, or a unit after a slice,
    // begins another.
    const bool leads = m_have && m_open && start == Start::Begins && !m_picture.sliceSeen
                       && (rtpTime == m_lastTime || m_stampsApart);
    const bool begins = start != Start::No && !leads;
    bool asNumbered = true;
    uint16_t step = 0;
    bool provisional = false;
    bool doubtful = false;
    bool taken = false;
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
        const bool beforePicture = larger && !m_open && begins && !emptySlot;
        // A step before a picture that the sender was seen to spend, or the step of the
        // picture held in doubt, whose proof this picture brings.
        const bool numbered = beforePicture && (spent(step) || (m_holding && step == m_heldStep));
        // A packet that carries the open picture's time goes on with it (or any, where the
        // sender stamps the packets of one picture apart).
        const bool samePicture = m_open && !begins && (rtpTime == m_lastTime || m_stampsApart);
        // Before the picture's first slice only units that lead it can have been lost (or
        // numbers a sender spends): they break none of its slices, and the elements put the
        // sets they keep in front of a key frame that lacks them.
        // (Until the sender was seen to number them, such steps teach its numbering as
        // any step inside a picture does.)
        const bool beforeSlices = leads && step <= kMaxStep && (m_inside.settled || m_inside.doubted);
        const Larger judged = !larger || numbered ? Larger::Numbering
                              : beforeSlices      ? Larger::Lead
                                                  : judgeLarger(m_open, step, begins, emptySlot, samePicture);
        const bool lost = renumbered || judged == Larger::Loss;
        provisional = larger && !numbered && judged == Larger::Numbering;
        if (judged == Larger::Lead)
            m_lossSinceSlice = true;
        doubtful = judged == Larger::Doubtful;
        taken = larger && !lost;
        asNumbered = step == expected || taken;
        loss.assumed = !renumbered && step > 1 && asNumbered;
        if (lost) {
            // The packet goes on with the picture the packets before the gap belonged to:
            // it begins none, and carries that picture's time, or the sender stamps the
            // packets of one picture apart and the time tells nothing.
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
                // sets and SEI may have been lost.) Only where the numbers between pictures
                // are all the video's: a sender that spends numbers there unevenly may have
                // spent them.
                const bool ownNumbers = m_edge.settled && m_edge.spends == 0;
                const uint32_t atLeast = !m_open && start == Start::Delimits && ownNumbers ? 1 : 0;
                const uint32_t partial = (loss.breaksOpen ? 1 : 0) + (loss.breaksNext ? 1 : 0);
                noteGap(atLeast, std::max<uint32_t>(atLeast, ahead > partial ? ahead - partial : 0));
            }
            if (loss.breaksOpen)
                m_picture.broken = true;
        }
        if (lost || renumbered) {
            m_picture.lossJudged = true;
            m_lossSinceSlice = true;
        }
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
        m_picture.edgeGap = loss.gap;
        m_picture.edgeTaken = edge && taken && step > m_inside.step;
        m_picture.followsOn = edge && !loss.renumbered && step <= m_inside.step;
        m_picture.pastEmptySlot = emptySlot;
    } else if (m_have) {
        m_picture.inside = m_picture.inside == 0 || m_picture.inside == step ? step : kMixed;
        if (m_picture.doubtful != 0 && step != m_picture.doubtful)
            m_picture.doubtfulAlike = false;
    }
    if (doubtful) {
        if (m_picture.doubtful == 0)
            m_picture.doubtful = step;
        loss.held = true;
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
        // judged, the step taken provisionally (or held in doubt) right before it was the
        // loss.
        m_picture.broken = true;
        if ((provisional || doubtful) && m_have && m_open)
            m_picture.steps |= uint64_t(1) << step;
    }
    m_picture.inFragment = fragment && !fragmentEnd;
    readReferences(payload, size, &loss);
    if (loss.referencesRead || (m_have && !begins && !leads))
        m_picture.sliceSeen = true;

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
    loss.heldWhole = m_heldVerdict == HeldVerdict::Whole;
    loss.heldBroken = m_heldVerdict == HeldVerdict::Broken;
    return loss;
}

// What a picture's first slice says of the pictures it refers to, read once a picture as
// the packet carrying it comes.
void RtpLossCounter::readReferences(const uint8_t *payload, size_t size, Loss *loss)
{
    if (m_picture.referencesRead)
        return;
    uint8_t head[kSliceHeadBytes];
    size_t length = 0;
    const uint8_t *slice = firstSliceIn(m_codec, payload, size, head, &length);
    if (!slice)
        return;
    PictureReferences::Verdict verdict = m_references.take(slice, length, m_picture.followsOn);
    // Its time lies past slots of the stream's pace no picture came for: pictures were
    // lost before it, whatever its count says (one lost a whole group, its key frame with
    // it, may count on as if none were).
    if (verdict == PictureReferences::Verdict::Follows && m_picture.pastEmptySlot)
        verdict = PictureReferences::Verdict::Unknown;
    m_picture.referencesRead = true;
    m_picture.references = verdict;
    loss->referencesRead = true;
    if (verdict == PictureReferences::Verdict::Skips) {
        loss->referencesLost = true;
        referencesLost();
    } else if (verdict != PictureReferences::Verdict::Unknown) {
        loss->referencesKept = true;
    }
    m_lossSinceSlice = false;
}

// A picture lacks one it refers to: the steps between pictures seen since teach nothing,
// nor do the steps inside held in doubt; where no loss was judged since the last picture,
// the step taken for the sender's numbering before this one was the loss, and a larger
// step before a picture is one until a numbering is learnt anew.
void RtpLossCounter::referencesLost()
{
    m_edge.run = 0;
    m_provenRun = 0;
    if (m_lossSinceSlice)
        return;
    if (m_picture.edgeTaken && m_picture.edge <= kMaxStep)
        m_edge.spends &= ~(uint64_t(1) << m_picture.edge);
    if (m_edge.learned && m_edge.step > m_inside.step)
        m_edge.learned = false;
    m_edge.doubted = true;
    m_edge.provisional = 0;
}

// Whether a step larger than the sender's usual one of its kind (inside a picture, or from
// the end of one to the next) is a loss. One a broken picture showed is, and so is one past
// the largest step a sender spends. Inside a picture seen numbered by its step, a larger
// step is held in doubt while the picture stays whole (a sender that changed how it
// numbers); between pictures so seen it is a loss, which the picture after it may show it
// was not. Before a picture, one of a picture whose beginning never came is, and so is one
// that skips a slot of the stream's pace. Otherwise it may be how the sender numbers as
// long as nothing called such steps a loss (a picture lacking one it refers to, steps that
// differ from the one taken before): it is taken provisionally, and learnt once pictures
// prove whole.
RtpLossCounter::Larger RtpLossCounter::judgeLarger(bool inside, uint16_t step, bool begins, bool emptySlot,
                                                   bool samePicture)
{
    Numbering &numbering = inside ? m_inside : m_edge;
    if (step > kMaxStep || (numbering.lossSteps >> step & 1) != 0)
        return Larger::Loss;
    if (numbering.settled || numbering.doubted) {
        const bool wholeSoFar = m_picture.began && m_picture.referencesRead && !m_picture.broken && !m_picture.lossJudged;
        if (inside && samePicture && wholeSoFar && (m_picture.doubtful == 0 || m_picture.doubtful == step))
            return Larger::Doubtful;
        return Larger::Loss;
    }
    if (!inside && (!begins || emptySlot))
        return Larger::Loss;
    if (numbering.provisional != 0 && numbering.provisional != step) {
        // Steps that differ are losses, not a numbering. Before pictures they are pictures
        // of differing sizes lost whole: no larger step there is taken any more until a
        // numbering is learnt. Inside a picture the smaller one may be the sender's (a
        // loss only adds to it), and a loss breaks the picture it lies in.
        if (!inside) {
            numbering.doubted = true;
            numbering.run = 0;
            return Larger::Loss;
        }
        if (step > numbering.provisional)
            return Larger::Loss;
    }
    return Larger::Numbering;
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
// One whose steps inside were held in doubt is held until the next one says.
void RtpLossCounter::closePicture(bool marked)
{
    const Picture picture = m_picture;
    m_picture = Picture{};
    const bool broken = picture.broken || (marked && picture.inFragment);
    const bool whole = !broken && marked && picture.began;
    if (m_holding)
        judgeHeld(picture, whole);
    if (broken) {
        // Broken where no loss was judged: the step taken provisionally where it broke was
        // the loss.
        if (!picture.lossJudged && picture.steps != 0) {
            m_inside.lossSteps |= picture.steps;
            m_inside.provisional = 0;
        }
        m_inside.run = 0;
        m_edge.run = 0;
        m_provenRun = 0;
        return;
    }
    if (!whole)
        return;
    if (picture.doubtful != 0) {
        m_holding = true;
        m_heldStep = picture.doubtful;
        m_heldAlike = picture.doubtfulAlike && picture.references != PictureReferences::Verdict::Skips;
        m_heldAfterOld = picture.edge != 0 && picture.edge == expectedStep(false) && !picture.edgeGap;
        return;
    }
    if (picture.inside == kMixed)
        m_inside.run = 0;
    else if (picture.inside != 0)
        learn(m_inside, picture.inside, 0);
    // A step before a picture that lacks nothing it refers to is the sender's spending
    // (also one judged a loss for the numbering learnt before).
    if (picture.references == PictureReferences::Verdict::Follows && picture.edge > m_inside.step
        && picture.edge <= kMaxStep && (!m_edge.learned || picture.edge > m_edge.step))
        m_edge.spends |= uint64_t(1) << picture.edge;
    if (picture.edge != 0)
        learn(m_edge, picture.edge, picture.edge > m_inside.step ? kSpendSpread : 0);
    else if (picture.edgeGap)
        m_edge.run = 0;
}

// A picture held in doubt for a larger step inside it is whole when the next one comes
// whole right after it (the held step from its end, where the sender's numbering so far
// steps otherwise), stepping inside by that step too, or being of one packet and lacking
// nothing it refers to; kOffInARow of them proven in a row make that step the sender's.
void RtpLossCounter::judgeHeld(const Picture &next, bool whole)
{
    m_holding = false;
    using Verdict = PictureReferences::Verdict;
    // A picture of one packet shows no step inside: it speaks for the held one only where
    // it lacks nothing it refers to, and where the held one came after the old numbering
    // (a sender that changed within it) or one proven before.
    const bool numbered = next.inside == m_heldStep
                          || (next.inside == 0 && (m_heldAfterOld || m_provenRun > 0)
                              && (next.references == Verdict::Follows || next.references == Verdict::Begins));
    // The step to it is the held one, and one the old numbering, seen between pictures,
    // does not take there (a sender that spends numbers between its pictures may step so
    // all along, whatever the held picture lost).
    const bool newEdge = next.edge == m_heldStep && (m_edge.settled || m_edge.learned)
                         && next.edge != expectedStep(false) && !spent(next.edge);
    const bool proven = whole && m_heldAlike && newEdge && !next.lossJudged && next.references != Verdict::Skips
                        && numbered;
    m_heldVerdict = proven ? HeldVerdict::Whole : HeldVerdict::Broken;
    if (!proven) {
        m_provenRun = 0;
        return;
    }
    if (++m_provenRun >= kOffInARow && m_inside.step != m_heldStep)
        learnInside(m_heldStep);
}

// The sender numbers the packets inside its pictures by a new step: what was learnt of
// the steps between its pictures was of the old numbering, and is learnt anew.
void RtpLossCounter::learnInside(uint16_t step)
{
    m_inside.step = step;
    m_inside.learned = true;
    m_inside.settled = true;
    m_inside.doubted = false;
    m_inside.provisional = 0;
    m_inside.run = 0;
    m_edge = Numbering{};
    m_edge.step = step;
    m_provenRun = 0;
}

// How the sender numbers, learnt from the steps of one kind (inside a picture, or from the
// end of one picture to the next) of whole pictures when they are alike picture after
// picture, or lie within `spread` of each other where the sender spends numbers before
// every picture: a step of one is how RTP numbers; a larger one is a sender that numbers
// by it (a counter stepping by two), or that spends numbers between its pictures on a
// track the session did not set up (its sound, its metadata), as many as its packets
// there come to (2, 2, 1 in turn). Learnt anew, a numbering replaces the one before: a
// sender may change how it numbers.
void RtpLossCounter::learn(Numbering &numbering, uint16_t step, uint16_t spread)
{
    if (step == 0 || step > kMaxStep) {
        numbering.run = 0;
        return;
    }
    const uint16_t low = std::min(numbering.low, step);
    const uint16_t high = std::max(numbering.high, step);
    // Steps that vary lie above the sender's step inside its pictures: a sender that
    // spends a number or two before every picture, never one that sometimes spends none
    // (a link losing a picture now and then).
    if (numbering.run > 0 && high - low <= spread && low > m_inside.step) {
        numbering.low = low;
        numbering.high = high;
        numbering.run = std::min(numbering.run + 1, int(kOffInARow));
    } else if (numbering.run > 0 && step == numbering.low && step == numbering.high) {
        numbering.run = std::min(numbering.run + 1, int(kOffInARow));
    } else {
        numbering.low = numbering.high = step;
        numbering.run = 1;
    }
    if (numbering.run < kOffInARow)
        return;
    uint64_t spends = 0;
    for (uint16_t s = uint16_t(numbering.low + 1); s <= numbering.high; ++s)
        spends |= uint64_t(1) << s;
    if (numbering.step != numbering.low || !numbering.learned || numbering.doubted
        || (numbering.spends & spends) != spends) {
        numbering.step = numbering.low;
        numbering.learned = true;
        numbering.settled = true;
        numbering.doubted = false;
        numbering.provisional = 0;
        numbering.spends = spends;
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

// Whether a step between pictures is one the sender was seen to spend there.
bool RtpLossCounter::spent(uint16_t step) const
{
    return step <= kMaxStep && (m_edge.spends >> step & 1) != 0;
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
    m_references.restart();
    m_lossSinceSlice = false;
    m_holding = false;
    m_provenRun = 0;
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
