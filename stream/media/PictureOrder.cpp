#include "PictureOrder.h"

#include "BitReader.h"
#include "NalUnits.h"
#include "SpsFields.h"

#include <algorithm>

namespace calvane {

namespace {

// A slice header's fields up to its type lie within its first bytes; no more of a slice
// is copied to read them.
constexpr size_t kSliceHeadBytes = 48;
constexpr uint8_t kUnknownPps = 0xff;

} // namespace

void PictureOrder::restart()
{
    m_count = 0;
    m_next = 0;
    m_latest = 0;
    // The step from the last picture before to the first of the new line is none of the
    // stream's pace.
    m_havePrevious = false;
    m_strays = 0;
}

void PictureOrder::restartAtLatest()
{
    if (m_stepRecorded && m_stepCount > 0) {
        m_nextStep = (m_nextStep + int(m_steps.size()) - 1) % int(m_steps.size());
        --m_stepCount;
    }
    const int64_t time = m_previous;
    restart();
    keep(time);
}

void PictureOrder::place(int64_t time)
{
    keep(time);
}

int64_t PictureOrder::largestStep() const
{
    int64_t largest = 0;
    for (int i = 0; i < m_stepCount; ++i)
        largest = std::max(largest, m_steps[size_t(i)]);
    return largest;
}

void PictureOrder::keep(int64_t time)
{
    m_stepRecorded = m_havePrevious && time > m_previous;
    if (m_stepRecorded) {
        m_steps[size_t(m_nextStep)] = time - m_previous;
        m_nextStep = (m_nextStep + 1) % int(m_steps.size());
        m_stepCount = std::min(m_stepCount + 1, int(m_steps.size()));
    }
    m_havePrevious = true;
    m_previous = time;
    m_recent[size_t(m_next)] = time;
    m_ledBy[size_t(m_next)] = 0;
    m_reordered[size_t(m_next)] = false;
    m_next = (m_next + 1) % int(m_recent.size());
    m_count = std::min(m_count + 1, int(m_recent.size()));
    m_latest = m_count == 1 ? time : std::max(m_latest, time);
}

bool PictureOrder::withinReach(int64_t time) const
{
    const int64_t step = largestStep();
    if (step <= 0 || m_declared <= 0)
        return false;
    // Divided rather than multiplied: times of any unit stay clear of overflow.
    return (m_latest - time - 1) / m_declared < step;
}

// How many of the pictures before it a picture stamped at time may be shown before. A
// stream whose SPS leaves its reorder to the standard's inference is given the picture
// buffer (4 to 16 pictures), far more than a camera reorders: a B-picture stamped behind
// two reference pictures of a camera that reorders one (its clock puts the reference
// pictures 2 s ahead) was shown before both and its time went back. Such a stream reorders
// as far as it was seen to, at least one picture, and one further where the picture goes
// before one that was itself reordered: the next level of a pyramid of B-pictures (B2
// behind P4, then B1 behind B2 and P4), which is how every reorder deeper than one first
// shows. What legitimate cameras meet: B-frames with a stated bound keep it; B-frames
// without one, plain (IBBP) or in pyramids of any depth, at any pace, reorder as before;
// cameras without B-frames send no picture that may be reordered. Only a stream that
// stated nothing and sends two reference pictures ahead of one B-picture has its first
// such B-picture taken as a stray, and is shown after the first of them.
int PictureOrder::reorderBound(int64_t time) const
{
    if (m_stated)
        return m_declared;
    bool behindReordered = false;
    for (int i = 0; i < m_count; ++i)
        behindReordered = behindReordered || (m_reordered[size_t(i)] && m_recent[size_t(i)] > time);
    return std::min(m_declared, std::max(1, m_lead + (behindReordered ? 1 : 0)));
}

PictureOrder::Step PictureOrder::take(int64_t time, const uint8_t *unit, size_t size, bool h265)
{
    return takeRead(time, read(unit, size, h265));
}

void PictureOrder::forgetCount()
{
    m_pocKnown = false;
    m_pocBegins = false;
    m_pocDecodeOrder = false;
    m_frameNumKnown = false;
}

bool PictureOrder::read(const uint8_t *unit, size_t size, bool h265)
{
    forgetCount();
    return unit == nullptr || readUnits(unit, size, h265);
}

void PictureOrder::readUnit(const uint8_t *unit, size_t size, bool h265)
{
    forgetCount();
    if (size == 0)
        return;
    Reading reading;
    reading.weighsOrder = false; // only its count is asked for
    readOneUnit(unit, size, h265, &reading);
}

PictureOrder::Step PictureOrder::takeRead(int64_t time, bool mayReorder)
{
    if (m_count == 0 || time >= m_latest) {
        m_strays = 0;
        keep(time);
        return Step::Ahead;
    }
    int after = 0;
    for (int i = 0; i < m_count; ++i)
        after += m_recent[size_t(i)] > time ? 1 : 0;
    // The latest time left the ring behind pictures that all came before it: more than
    // any stream reorders.
    if (after == 0)
        after = kMaxReorderPictures + 1;
    if (mayReorder && after <= reorderBound(time) && withinReach(time)) {
        for (int i = 0; i < m_count; ++i) {
            if (m_recent[size_t(i)] > time)
                m_lead = std::max(m_lead, ++m_ledBy[size_t(i)]);
        }
        m_strays = 0;
        keep(time);
        m_reordered[size_t((m_next + int(m_recent.size()) - 1) % int(m_recent.size()))] = true;
        return Step::Reordered;
    }
    // A stream that declares it reorders nothing shows none of its pictures early,
    // whatever their slices. No stream sends more pictures in a row that are shown before
    // those sent ahead of them than a decoder may hold back: a longer run of them is a
    // time line begun anew.
    if (mayReorder && m_declared > 0 && ++m_strays <= kMaxReorderPictures)
        return Step::Stray;
    restart();
    keep(time);
    return Step::Back;
}

void PictureOrder::takeSps(const SpsFields &sps)
{
    m_declared = int(std::min<uint32_t>(sps.reorderPictures, kMaxReorderPictures));
    m_stated = sps.reorderStated;
    CountFields &count = m_countSps[sps.id & 31];
    count.log2MaxFrameNum = uint8_t(sps.log2MaxFrameNum);
    count.log2MaxPocLsb = uint8_t(sps.log2MaxPocLsb);
    count.pocType = uint8_t(sps.pocType);
    count.frameNumGaps = sps.frameNumGaps;
    count.frameMbsOnly = sps.frameMbsOnly;
    count.separateColourPlanes = sps.separateColourPlanes;
}

// The count from its least significant bits, as a decoder derives it: the bits wrapped
// forward or back by half their range or more from the last picture the count goes on
// from (a reference picture), whose bits begin at 0 at an IDR picture.
void PictureOrder::countFromLsb(uint32_t lsb, uint32_t log2Max, bool begins, bool keepsPrevious)
{
    if (begins) {
        m_prevPocMsb = 0;
        m_prevPocLsb = 0;
    }
    const int64_t range = int64_t(1) << log2Max;
    int64_t msb = m_prevPocMsb;
    if (lsb < m_prevPocLsb && int64_t(m_prevPocLsb - lsb) >= range / 2)
        msb += range;
    else if (lsb > m_prevPocLsb && int64_t(lsb - m_prevPocLsb) > range / 2)
        msb -= range;
    // Far more wraps than a stream makes stay clear of overflow: a count that ran so far
    // is begun anew (it orders nothing across such a span anyway).
    if (msb > (int64_t(1) << 40) || msb < -(int64_t(1) << 40))
        msb = 0;
    m_poc = msb + lsb;
    m_pocKnown = true;
    m_pocBegins = begins;
    if (keepsPrevious) {
        m_prevPocMsb = msb;
        m_prevPocLsb = lsb;
    }
}

// An H.264 slice (type 1 or 5) that begins its picture, read as far as its order count.
bool PictureOrder::readH264Count(const uint8_t *unit, size_t size, int type)
{
    BitReader r(unit, size, 1);
    if (r.ue() != 0)
        return false; // not the picture's first slice
    r.ue(); // slice type
    const uint8_t spsId = m_ppsSps[r.ue(255)];
    if (r.failed() || spsId == kUnknownPps || m_countSps[spsId].log2MaxFrameNum == 0)
        return false;
    const CountFields &count = m_countSps[spsId];
    if (count.separateColourPlanes)
        r.skip(2);
    m_frameNum = r.bits(count.log2MaxFrameNum);
    m_frameNumBits = count.log2MaxFrameNum;
    m_frameNumGaps = count.frameNumGaps;
    m_frameNumKnown = !r.failed();
    if (!count.frameMbsOnly && r.flag())
        return false; // a field: its count is of half a picture
    const bool begins = type == 5;
    if (begins)
        r.ue(65535); // IDR picture id
    const bool reference = (unit[0] & 0x60) != 0;
    if (count.pocType == 0) {
        const uint32_t lsb = r.bits(count.log2MaxPocLsb);
        if (r.failed())
            return false;
        countFromLsb(lsb, count.log2MaxPocLsb, begins, reference);
        return true;
    }
    if (count.pocType != 2 || r.failed())
        return false;
    // Shown in the order decoded.
    m_decodeCount = begins ? 0 : m_decodeCount + 1;
    m_poc = 2 * m_decodeCount;
    m_pocKnown = true;
    m_pocDecodeOrder = true;
    m_pocBegins = begins;
    return true;
}

// An H.265 slice segment that begins its picture, read from its slice type on as far as
// its order count: type, temporal id and PPS as read before it.
bool PictureOrder::readH265Count(BitReader &r, int type, int temporalId, uint32_t pps)
{
    const uint8_t spsId = m_ppsSps[pps];
    if (spsId == kUnknownPps || m_countSps[spsId].log2MaxFrameNum == 0)
        return false;
    const CountFields &count = m_countSps[spsId];
    if (m_ppsFlags[pps] & 2)
        r.skip(1); // shown or not
    if (count.separateColourPlanes)
        r.skip(2);
    if (type == 19 || type == 20) { // IDR: the count begins at 0
        if (r.failed())
            return false;
        m_prevPocMsb = 0;
        m_prevPocLsb = 0;
        m_poc = 0;
        m_pocKnown = true;
        m_pocBegins = true;
        return true;
    }
    const uint32_t lsb = r.bits(count.log2MaxPocLsb);
    if (r.failed())
        return false;
    // A broken link begins the count's high part anew; the count goes on from pictures of
    // the lowest sub-layer that are kept for reference and not leading pictures.
    if (type >= 16 && type <= 18) {
        m_prevPocMsb = 0;
        m_prevPocLsb = lsb;
    }
    const bool subLayerNonReference = type <= 14 && type % 2 == 0;
    const bool leading = type >= 6 && type <= 9;
    countFromLsb(lsb, count.log2MaxPocLsb, false, temporalId == 0 && !subLayerNonReference && !leading);
    return true;
}

// Takes the parameter sets among the units and the order count of the picture's first
// slice; true when a slice of the picture is B, or of a type that does not read.
bool PictureOrder::readUnits(const uint8_t *data, size_t size, bool h265)
{
    Reading reading;
    forEachNalUnit(data, size, [&](const uint8_t *unit, size_t length) {
        readOneUnit(unit, length, h265, &reading);
        return true;
    });
    return reading.mayReorder || !reading.slices;
}

void PictureOrder::readOneUnit(const uint8_t *unit, size_t length, bool h265, Reading *reading)
{
    if (!m_haveExtraBits) {
        m_extraSliceBits.fill(kUnknownPps);
        m_ppsSps.fill(kUnknownPps);
        m_haveExtraBits = true;
    }
    const size_t head = std::min(length, kSliceHeadBytes);
    if (!h265) {
        const int type = unit[0] & 0x1f;
        if (type == 7) {
            SpsFields sps;
            if (readSpsReorder(unit, length, false, &sps))
                takeSps(sps);
        } else if (type == 8) {
            BitReader r(unit, head, 1);
            const uint32_t id = r.ue(255);
            const uint32_t spsId = r.ue(31);
            if (!r.failed())
                m_ppsSps[id] = uint8_t(spsId);
        } else if (type == 1 || type == 2 || type == 5) {
            reading->slices = true;
            if (type != 5 && reading->weighsOrder) { // an IDR picture is intra throughout
                BitReader r(unit, head, 1);
                r.ue(); // first macroblock
                const uint32_t sliceType = r.ue();
                reading->mayReorder = reading->mayReorder || r.failed() || sliceType % 5 == 1;
            }
            if (!reading->counted && type != 2)
                reading->counted = readH264Count(unit, head, type);
        }
        return;
    }
    if (length < 2)
        return;
    const int type = (unit[0] >> 1) & 0x3f;
    if (type == 33) {
        SpsFields sps;
        if (readSpsReorder(unit, length, true, &sps))
            takeSps(sps);
    } else if (type == 34) {
        BitReader r(unit, head, 2);
        const uint32_t id = r.ue(63);
        const uint32_t spsId = r.ue(15);
        const bool dependentSlices = r.flag();
        const bool outputFlag = r.flag(); // each slice says whether its picture is shown
        const uint32_t extraBits = r.bits(3);
        if (!r.failed()) {
            m_extraSliceBits[id] = uint8_t(extraBits);
            m_ppsSps[id] = uint8_t(spsId);
            m_ppsFlags[id] = uint8_t((dependentSlices ? 1 : 0) | (outputFlag ? 2 : 0));
        }
    } else if (type <= 21 && (type <= 9 || type >= 16)) {
        reading->slices = true;
        const bool intra = type >= 16; // a random access point is intra throughout
        BitReader r(unit, head, 2);
        if (!r.flag())
            return; // a later segment of the picture: the first one says its type
        if (intra)
            r.skip(1); // prior pictures not shown
        const uint32_t pps = r.ue(63);
        const uint8_t extraBits = m_extraSliceBits[pps];
        if (extraBits == kUnknownPps || r.failed()) {
            reading->mayReorder = reading->mayReorder || !intra;
            return;
        }
        r.skip(extraBits);
        const uint32_t sliceType = r.ue();
        reading->mayReorder = reading->mayReorder || (!intra && (r.failed() || sliceType == 0));
        if (!reading->counted && !r.failed())
            reading->counted = readH265Count(r, type, (unit[1] & 7) - 1, pps);
    } else if (type <= 23) {
        reading->slices = true;
    }
}

} // namespace calvane
