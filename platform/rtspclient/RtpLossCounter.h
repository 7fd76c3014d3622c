#pragma once

#include <PictureInterval.h>
#include <PictureOrder.h>

#include <array>
#include <cstddef>
#include <cstdint>

// What the sequence numbers of one video track's packets say of the pictures lost on the
// way. A sender numbers every packet it sends: a gap in the numbers is packets that never
// came, and nothing else is. The pictures such a gap breaks are known from the packets on
// either side of it: the picture being put together when it came lacks its end (its last
// packet had no marker), and the packet after it may lie inside a picture whose beginning
// was lost (it begins no access unit). How many pictures the gap swallowed whole is not
// in the numbers: none when it lies inside one picture, at least one when it lies between
// the end of one and an access unit delimiter, at most one a packet.
//
// Between those bounds the pictures' own times tell: the presentation slots, at the pace
// of the stream (the usual step between its pictures in the order they are shown), that
// no picture came for. With B-pictures a slot below the latest time may still be filled by
// a picture sent later, and one past it by a B-picture after a P-picture sent ahead; so a
// slot is judged empty only once no picture can come for it any more: once more pictures
// shown after it have come than the stream declares it reorders (its SPS, read by the
// caller), or the stream ended. A camera whose rate changes leaves empty slots too; only
// as many of them as the packets lost may have been, and only those a gap was open for
// (slots still open when it came, up to the latest time of the pictures the stream may
// reorder with the lost ones), count. So: a camera that varies its rate loses nothing
// where no packet is missing; stamps that jitter fall into the nearest slot; a clock that
// sticks gives no pace, and a gap counts only what the numbers prove (a delimiter after
// it); a clock set back begins a new time line, whose slots the old one's do not mix
// with; a stream that does not say how far it reorders has its slots judged that much
// later, never wrongly.
//
// A sender may number all its tracks on one counter: the numbers the session's other
// tracks spent are told (passOver) and are no gap. A numbering that is off at every
// packet for what the session does not see is learnt, and then judged by: a sender whose
// counter steps by two (or more) at every packet, or one that spends numbers between its
// pictures on a track not set up (a metadata track, sound the session left out). Steps
// inside a picture and steps from the end of one picture to the next are learnt apart,
// each once it has been alike for kOffInARow packets in a row (a picture's end only where
// the packet after it begins a picture); what differs from the learnt step is a gap, in
// packets of the sender's step. Which legitimate senders meet the rule: one numbering by
// one learns one, and judges gaps as RTP does; a camera losing packets on the way loses
// runs of them here and there, never the same count before packet after packet, so its
// losses are told as before; sound on a counter of its own is no part of the video's
// numbers; B-frames and slow cameras (a picture every 10 s) change nothing but how long
// learning a picture's end takes (kOffInARow pictures; until then gaps there tell
// nothing, and such a camera shows every picture all the same).
// Gaps count only once the numbers of their kind have been seen to step as learnt, and
// not while packet after packet comes after a gap of a step not yet learnt. Such a
// sender's losses are then only what the packets' own units show (a fragmented unit cut
// short), which the depayloader judges. A sender that numbers by one and loses a run of
// packets is judged as before; only a loss of the stream's second packet, or one at its
// first picture ends before one of them stepped by one, goes untold by the numbers.
//
// Works on the packet's bytes alone (the caller has checked the fixed header and found
// the payload); no GStreamer, so that it can be fed any bytes.
class RtpLossCounter
{
public:
    enum class Codec { H264, H265 };

    struct Loss
    {
        // The picture being put together lost its end, and this packet begins another.
        bool breaksOpen = false;
        // This packet's picture lost its beginning: it began among the lost packets, or it
        // is the picture being put together, which lost packets in its middle.
        bool breaksNext = false;
        // Pictures lost with all their packets, judged with this packet: those of the gaps
        // so far that no picture can come for any more. Told once; a gap's pictures may
        // be told some pictures after it, with a packet that shows no loss itself.
        uint32_t whole = 0;
        // Packets were lost before this one, whatever they held. Between the end of one
        // picture and the beginning of another they may have been pictures the times do
        // not show (the next one a B-picture, shown before the latest; a stream that
        // changed its rate), which those after may refer to.
        bool gap = false;
        // This packet shows a loss (the pictures it broke, or packets lost before it).
        bool any() const { return gap || breaksOpen || breaksNext; }
        // A jump of the numbers no loss explains (backwards, or further ahead than RTP
        // takes for a loss): the pictures around it are broken, none is counted whole.
        bool renumbered = false;
        // A number already taken, or one behind it (RTP's misordering bound): a packet
        // sent twice, or one that came after its successor, whose gap was judged then.
        // It is no part of the stream any more; nothing of the count is changed.
        bool late = false;
    };

    explicit RtpLossCounter(Codec codec) : m_codec(codec) {}

    // One packet of the track's media. payload: its payload (behind the header, its
    // extension and CSRCs, before the padding); ptsNs: its time on the track's time line.
    Loss take(uint16_t seq, uint32_t rtpTime, bool marker, const uint8_t *payload, size_t size, uint64_t ptsNs);
    // A number the sender spent on something else than this track's media: a packet of
    // another payload type, or of another track of the session, which a sender with one
    // counter for all its tracks numbers on the same sequence. Only the numbers that go
    // on from the last packet's count: a camera with one counter sends sound between the
    // pictures, and the numbers it spent there are no loss of the video. A track with a
    // counter of its own meets this one's numbers only by chance, and hides a loss only
    // where the numbers it spent are exactly the ones lost.
    void passOver(uint16_t seq);
    // The sender's numbers begin again (recorded video moved): the next packet is the
    // first of a new sequence. What the old position lacked is not the new one's loss.
    void restart();
    // The most pictures the stream shows before a picture sent after them, as its SPS
    // declares (until one is read, the most any stream does).
    void declareReorder(int pictures);

    // The pictures lost whole that no packet has told yet and would be, were the stream
    // to end here: its empty slots that later pictures might still have filled.
    uint32_t wholeIfEnded() const;

    // Whether a payload begins an access unit, as its first unit says (for a fragmented
    // unit, its first fragment; for an aggregation packet, its first unit): an access
    // unit delimiter, which is always first (Delimits); a parameter set or SEI, or the
    // first slice of a picture (Begins).
    enum class Start { No, Begins, Delimits };
    static Start pictureStart(Codec codec, const uint8_t *payload, size_t size);

    // RFC 3550's bound: a sequence number further ahead than this is a sender that began
    // numbering anew, not a loss.
    static constexpr uint16_t kMaxDropout = 3000;
    // RFC 3550's bound: a sequence number this far behind or less is a packet sent twice
    // or late, not a sender that began numbering anew.
    static constexpr uint16_t kMaxMisorder = 100;
    // Packets in a row, each after a gap, that make a numbering one to distrust. Over
    // RTSP's TCP connection a sender that drops packets drops runs of them, one gap
    // before the next packet that goes out; a gap before each of this many packets is
    // how the sender numbers.
    static constexpr int kOffInARow = 8;
    // The largest step learnt as the sender's numbering: two for a counter stepping by
    // two, a few more for tracks not set up that spend numbers between the pictures. A
    // jump further is a gap whatever came before.
    static constexpr uint16_t kMaxStep = 32;

private:
    // What the gaps not yet judged in full say: how many pictures their lost packets may
    // have been, and the slots that may be theirs.
    struct Pending
    {
        bool active = false;
        bool haveFloor = false;
        uint64_t floor = 0;      // the earliest time still open when the first gap came
        uint32_t atMost = 0;     // pictures the lost packets may have been
        uint32_t atLeast = 0;    // and were at least
        uint32_t counted = 0;    // empty slots taken for them so far
        int picturesToCome = 0;  // before the latest time bounds their slots
        bool haveCeiling = false;
        uint64_t ceiling = 0;
    };

    void notePicture(uint64_t ptsNs);
    void noteGap(uint32_t atLeast, uint32_t atMost);
    void closeFirstInterval();
    void settle();
    void endTimeLine();

    // How the sender numbers the packets of one kind of step, as learnt.
    struct Numbering
    {
        uint16_t step = 1;      // the sender's step
        bool learned = false;   // seen alike for kOffInARow packets
        uint16_t candidate = 0; // the step alike for the last `run` packets
        int run = 0;
        // Seen to step as learnt, and not off packet after packet since.
        bool trusted = false;
        int offInARow = 0;
        // Seen to step by one cleanly: a numbering by one steps by more only where packets
        // were lost, however regularly a link loses them (every other packet of a queue
        // overloaded at a steady rate), so no larger step is learnt for it, nor is it
        // distrusted for losses in a row.
        bool seenByOne = false;
    };

    void learn(Numbering &numbering, uint16_t step, bool clean);
    uint16_t expectedStep(bool inside) const;

    Codec m_codec;
    bool m_have = false;     // a packet came since the (re)start
    uint16_t m_lastSeq = 0;  // the last packet's number
    bool m_open = false;     // the last packet had no marker: its picture goes on
    uint16_t m_spentElsewhere = 0; // numbers right after the last packet spent elsewhere since
    uint32_t m_lastTime = 0; // the RTP time of the last packet
    // The sender stamps the packets of one picture apart (as they leave): its pictures
    // are told apart by the marker and their units alone.
    bool m_stampsApart = false;
    Numbering m_inside; // between the packets of one picture
    Numbering m_edge;   // from the packet that ended a picture to the next one

    int m_reorder = calvane::kMaxReorderPictures;
    // The times of the pictures begun whose slots around them are still open, sorted: at
    // most the reorder and one, once the earliest ones are judged. The first one's slots
    // below it are closed.
    std::array<uint64_t, calvane::kMaxReorderPictures + 2> m_shown{};
    int m_shownCount = 0;
    // The usual step between pictures in the order shown, from the steps between the
    // times judged so far (0 while none is known).
    calvane::PictureInterval m_pace{0};
    Pending m_pending;
    uint32_t m_told = 0; // pictures judged lost whole by the packet being taken
};
