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
    const bool mayReorder = unit == nullptr || readUnits(unit, size, h265);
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

// Takes the parameter sets among the units; true when a slice of the picture is B, or of a
// type that does not read.
bool PictureOrder::readUnits(const uint8_t *data, size_t size, bool h265)
{
    if (!m_haveExtraBits) {
        m_extraSliceBits.fill(kUnknownPps);
        m_haveExtraBits = true;
    }
    bool slices = false;
    bool mayReorder = false;
    forEachNalUnit(data, size, [&](const uint8_t *unit, size_t length) {
        const size_t head = std::min(length, kSliceHeadBytes);
        if (!h265) {
            const int type = unit[0] & 0x1f;
            if (type == 7) {
                SpsFields sps;
                if (readSpsReorder(unit, length, false, &sps)) {
                    m_declared = int(std::min<uint32_t>(sps.reorderPictures, kMaxReorderPictures));
                    m_stated = sps.reorderStated;
                }
            } else if (type == 1 || type == 2 || type == 5) {
                slices = true;
                if (type != 5) { // an IDR picture is intra throughout
                    BitReader r(unit, head, 1);
                    r.ue(); // first macroblock
                    const uint32_t sliceType = r.ue();
                    mayReorder = mayReorder || r.failed() || sliceType % 5 == 1;
                }
            }
            return true;
        }
        if (length < 2)
            return true;
        const int type = (unit[0] >> 1) & 0x3f;
        if (type == 33) {
            SpsFields sps;
            if (readSpsReorder(unit, length, true, &sps)) {
                m_declared = int(std::min<uint32_t>(sps.reorderPictures, kMaxReorderPictures));
                m_stated = sps.reorderStated;
            }
        } else if (type == 34) {
            BitReader r(unit, head, 2);
            const uint32_t id = r.ue(63);
            r.ue(15); // its SPS
            r.skip(2); // dependent slice segments, output flag
            const uint32_t extraBits = r.bits(3);
            if (!r.failed())
                m_extraSliceBits[id] = uint8_t(extraBits);
        } else if (type <= 9) { // a picture that is no random access point
            slices = true;
            BitReader r(unit, head, 2);
            if (!r.flag())
                return true; // a later segment of the picture: the first one says its type
            const uint32_t pps = r.ue(63);
            const uint8_t extraBits = m_extraSliceBits[pps];
            if (extraBits == kUnknownPps || r.failed()) {
                mayReorder = true;
                return true;
            }
            r.skip(extraBits);
            const uint32_t sliceType = r.ue();
            mayReorder = mayReorder || r.failed() || sliceType == 0;
        } else if (type <= 23) {
            slices = true; // a random access point is intra throughout
        }
        return true;
    });
    return mayReorder || !slices;
}

} // namespace calvane
