#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace calvane {

class BitReader;
struct SpsFields;

// The most pictures a decoder of either codec holds back to put them in the order they are
// shown (the largest picture buffer H.264 and H.265 allow): no stream reorders more.
constexpr int kMaxReorderPictures = 16;

// Whether a picture that comes, in decode order, with a time before the latest one of its
// stream is shown before pictures sent ahead of it (a B-picture) or begins a new time line
// (a sender whose clock was set back, an encoder that restarted), judged by what the stream
// itself declares rather than by how far back the time lies: a camera without B-frames
// whose clock steps back a tenth of a second begins a new time line, one with B-frames
// keeps a picture shown a few pictures early on its own.
//
// A picture is reordered when it may be (it holds a B slice, or a slice whose type does not
// read) and no more of the pictures before it on its time line come after it than the
// stream's SPS says it reorders (H.264: max_num_reorder_frames of the VUI, or what the
// standard infers without it; H.265: sps_max_num_reorder_pics). That count is the very
// bound a decoder works by: a picture shown before more of them would never come out of
// one in its place. Until an SPS is read, a stream may reorder as much as any. What the
// standard infers for an H.264 SPS that states nothing (the picture buffer) is far more
// than cameras reorder: such a stream reorders as far as it showed, and one level more
// behind a picture that was itself reordered (reorderBound()).
//
// The count alone tells nothing while the time line holds fewer pictures than the stream
// reorders (its first pictures, those after a new one began). So a reordered time must
// also lie no further back than the pictures it is shown before can reach: as many of the
// stream's largest steps forward (from one picture to the next in decode order, of its
// last pictures, over every time line) as it declares it reorders. A picture that passes
// the count lies within that reach wherever the line holds one shown before it: the
// pictures between that one and the latest are among those it is shown before. B-frame
// cameras at any pace meet the bound (their steps grow with their pace); a picture behind
// the stream's very first ones, before it showed a step (leading pictures of an open
// group the stream began with), does not.
//
// A picture that may be reordered but lies beyond either bound is a stray, whose time is
// off (a B-picture a camera stamped an hour early): it begins no time line, which goes on
// with the picture after it; its caller gives it a time (place()). A stream that declares
// it reorders none has no strays (low-delay B-pictures are sent in the order shown), nor
// does a run of more strays in a row than a decoder holds back: a time line begun anew.
//
// Times may be of any unit and origin, as long as they rise with the time shown.
class PictureOrder
{
public:
    enum class Step
    {
        Ahead,     // at or after the latest time of its time line
        Reordered, // shown before pictures that came ahead of it, as the stream declares
        Back,      // a new time line, which this picture begins
        Stray,     // may be reordered, but stamped further back than the stream reaches:
                   // its time is off, and the time line goes on without it (see place())
    };

    // The next picture in decode order: its time and its access unit in byte-stream form
    // (parameter sets, when it carries them, in front), or none. Sets carried are taken
    // for it and the pictures after it.
    Step take(int64_t time, const uint8_t *unit, size_t size, bool h265);
    // take() in two: reading the picture's units first (its sets, its order count), which
    // says whether it may be reordered, then weighing its time.
    bool read(const uint8_t *unit, size_t size, bool h265);
    // One NAL unit (without its start code) as a packet brings it, apart from the rest of
    // its picture: a parameter set is taken, and a slice that begins its picture is read
    // as read() reads a picture's first slice (its order count, its frame number). Only
    // the slice header's first bytes are looked at.
    void readUnit(const uint8_t *unit, size_t size, bool h265);
    Step takeRead(int64_t time, bool mayReorder);
    // A new time line begins with the next picture (the stream was moved, or is paced
    // afresh); what the stream declared and the pace it showed are kept.
    void restart();
    // The picture just taken begins a new time line after all, as its caller judged by
    // more than the stream's times (a time that leapt far ahead of the stream's pace):
    // the step to it is no step of the stream's.
    void restartAtLatest();
    // The time the caller gave a picture taken as Stray, on this time line: the pictures
    // after it are weighed against it as against any picture kept.
    void place(int64_t time);

    // The pictures the stream declares it reorders at most.
    int declaredReorder() const { return m_declared; }
    // Whether its SPS states that (H.264 in its VUI), rather than leaving it to the
    // standard's inference: a bound as large as the picture buffer (4 to 16 pictures),
    // which a camera without B-frames that states nothing is given as well.
    bool reorderStated() const { return m_stated; }
    // The most pictures the stream sent after one of its pictures and showed before it:
    // how far ahead of the pictures around it a reference picture is stamped (3 where
    // three B-pictures lie between reference pictures). 0 until it reordered any.
    int lead() const { return m_lead; }
    // The picture order count of the picture read last, where its first slice states one:
    // where it is shown among the pictures since the stream's last IDR picture (counts
    // rise in the order shown; H.264 frames usually step by 2, H.265 pictures by 1). Read
    // for H.264 with a count in every slice (type 0, its wrap followed as a decoder
    // follows it) and with the decode order for its order (type 2: streams without
    // B-frames); not for H.264 of type 1, field pictures, nor a picture whose sets were
    // not seen. A camera's own order of its pictures, whatever its stamps say.
    bool orderCountKnown() const { return m_pocKnown; }
    int64_t orderCount() const { return m_poc; }
    // Whether that picture begins the count anew (an IDR picture).
    bool orderCountBegins() const { return m_pocBegins; }
    // Whether the count is only the decode order (H.264 type 2), which says nothing the
    // order the pictures come in does not.
    bool orderCountIsDecodeOrder() const { return m_pocDecodeOrder; }
    // H.264: the frame number of the picture read last (its reference pictures counted
    // since the last IDR picture, in frameNumberBits() bits), where its first slice and
    // sets read; and whether its SPS lets the numbers skip pictures an encoder left out.
    bool frameNumberKnown() const { return m_frameNumKnown; }
    uint32_t frameNumber() const { return m_frameNum; }
    int frameNumberBits() const { return m_frameNumBits; }
    bool frameNumberGaps() const { return m_frameNumGaps; }

    // The largest step forward from one picture to the next in decode order, of the last
    // few pictures (the pace at which the stream's times rise); 0 while none was seen.
    int64_t largestStep() const;

private:
    bool readUnits(const uint8_t *unit, size_t size, bool h265);
    // What reading one picture's units found so far: slices, one that may be reordered,
    // and whether its first slice's count was read.
    struct Reading
    {
        bool slices = false;
        bool mayReorder = false;
        bool counted = false;
        bool weighsOrder = true; // whether a slice is read for what it says of being reordered
    };
    void readOneUnit(const uint8_t *unit, size_t size, bool h265, Reading *reading);
    void forgetCount();
    void keep(int64_t time);
    bool withinReach(int64_t time) const;
    int reorderBound(int64_t time) const;

    int m_declared = kMaxReorderPictures;
    bool m_stated = false;
    // H.265: the extra slice header bits each PPS (by its id) gives its slices, 0xff while
    // that PPS was not seen.
    std::array<uint8_t, 64> m_extraSliceBits;
    bool m_haveExtraBits = false;
    // The times of the time line's last pictures in decode order (a ring), with how many
    // pictures came after each and were shown before it, and the line's latest time.
    std::array<int64_t, kMaxReorderPictures + 1> m_recent{};
    std::array<int, kMaxReorderPictures + 1> m_ledBy{};
    std::array<bool, kMaxReorderPictures + 1> m_reordered{}; // taken as Reordered
    int m_count = 0;
    int m_next = 0;
    int64_t m_latest = 0;
    int m_lead = 0;
    // The stream's last steps forward in decode order (a ring, kept across time lines),
    // and the time of the picture kept last.
    std::array<int64_t, 2 * kMaxReorderPictures> m_steps{};
    int m_stepCount = 0;
    int m_nextStep = 0;
    bool m_havePrevious = false;
    bool m_stepRecorded = false; // the last picture kept recorded a step
    int64_t m_previous = 0;
    int m_strays = 0; // pictures taken as Stray in a row

    // What reading a slice header as far as its order count needs, by the SPS id (the
    // frame number bits 0 while that SPS was not seen) and by the PPS id (its SPS, 0xff
    // while not seen; H.265: its dependent slices and output flags).
    struct CountFields
    {
        uint8_t log2MaxFrameNum = 0;
        uint8_t log2MaxPocLsb = 4;
        uint8_t pocType = 0;
        bool frameNumGaps = false;
        bool frameMbsOnly = true;
        bool separateColourPlanes = false;
    };
    void takeSps(const SpsFields &sps);
    bool readH264Count(const uint8_t *unit, size_t size, int type);
    bool readH265Count(BitReader &r, int type, int temporalId, uint32_t pps);
    void countFromLsb(uint32_t lsb, uint32_t log2Max, bool begins, bool keepsPrevious);
    std::array<CountFields, 32> m_countSps{};
    std::array<uint8_t, 256> m_ppsSps{};
    std::array<uint8_t, 64> m_ppsFlags{}; // H.265: 1 dependent slices, 2 output flag
    int64_t m_prevPocMsb = 0;
    uint32_t m_prevPocLsb = 0;
    int64_t m_decodeCount = 0; // H.264 type 2: pictures since the IDR picture
    bool m_pocKnown = false;
    bool m_pocBegins = false;
    bool m_pocDecodeOrder = false;
    int64_t m_poc = 0;
    bool m_frameNumKnown = false;
    bool m_frameNumGaps = false;
    int m_frameNumBits = 0;
    uint32_t m_frameNum = 0;
};

} // namespace calvane
