#pragma once

#include "PictureReferences.h"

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
// pictures on a track not set up (a metadata track, sound the session left out, whose
// packets fall between the pictures unevenly: 2, 2, 1 numbers in turn for 20-ms sound
// beside 30 pictures a second). Steps inside a picture and steps from the end of one
// picture to the next are learnt apart, and only from pictures that prove whole: begun by
// a unit that begins a picture, ended by the sender's marker, their fragmented units
// complete from start to end. The units that lead a picture (its delimiter, sets, SEI),
// sent in packets of their own, belong to it: a step among them, once the sender was seen
// to number by its step, lost at most some of them, none of its slices (its sets are
// the stream's, which the elements keep).
//
// The pictures themselves say whether one they refer to was lost (PictureReferences: H.264
// frame numbers, the order counts of an H.265 stream that does not reorder), read from
// each picture's first slice as it comes, with the stream's sets the caller hands over
// (takeUnit). That settles what the numbers cannot: a step before a picture that lacks
// nothing it refers to is the sender's spending, learnt at once (a set of steps, since a
// sender's spending varies), and the picture is no loss whatever the step (referencesKept);
// a step before a picture that skips one is the loss (referencesLost), also where the step
// was taken for the sender's numbering, which then no longer takes it.
//
// Where the pictures cannot say (sets not seen, an H.264 SPS that lets frame numbers skip,
// an H.265 stream that reorders), the numbers decide alone. A step is learnt from whole
// pictures kOffInARow in a row whose steps of that kind lie within one of each other (a
// sender spending one or two numbers), none past an empty slot of the stream's pace. Until
// a kind of step is known, a step larger than the sender's usual one between whole units
// is taken provisionally (the picture is handed on: a sender that numbers by two shows its
// first pictures) as long as nothing calls it a loss: steps of that kind that differ
// (pictures of differing sizes lost whole), a picture shown past an empty slot of the
// stream's pace, a picture that skips one it refers to, or a step a broken picture showed.
// A link that loses every other packet cuts fragmented units short: a step seen in a
// picture so broken is a loss ever after, and no step is learnt across one.
//
// A sender seen to number the packets inside its pictures by one step may change it (a
// camera that begins numbering by two mid-session, its change inside a picture). A larger
// step inside a picture whose units stay whole is then held in doubt (Loss::held): the
// picture is whole if the next one comes whole right after it, numbered the same way
// throughout, by a step between them that the sender's numbering so far does not take
// (heldWhole), and is not otherwise (heldBroken). A link that loses every other packet
// leaves whole-looking pictures whose middle fragments are gone too, but never two in a
// row: the picture after one begins among the lost packets, or one lost whole lies
// between them, which the next one's references tell; a single fragment lost leaves the
// step to the next picture as the sender always takes it. kOffInARow pictures proven so
// in a row make the new step the sender's.
//
// Which legitimate senders meet the rules: one numbering by one learns one, and judges
// gaps as RTP does; a camera losing packets on the way loses runs of them here and there,
// never the same count before packet after packet, so its losses are told as before; sound
// on a counter of its own is no part of the video's numbers; a sender that spends numbers
// between its pictures, evenly or not, shows every picture; B-frames and slow cameras (a
// picture every 10 s) change nothing but how long learning takes where the pictures
// cannot say. What stays beyond telling: a link that loses exactly every other picture of
// one packet each from the first packet of a stream whose pictures cannot say (an H.265
// stream that reorders, an H.264 one whose frame numbers may skip), at a pace it then
// seems to have; and a picture lost whole that no picture refers to.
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
        // Packets were not numbered one after the other before this one, and the step was
        // taken for the sender's numbering (learnt, or provisionally): only the pictures
        // themselves can tell whether one was lost.
        bool assumed = false;
        // This packet shows a loss (the pictures it broke, or packets lost before it).
        bool any() const { return gap || breaksOpen || breaksNext; }
        // A jump of the numbers no loss explains (backwards, or further ahead than RTP
        // takes for a loss): the pictures around it are broken, none is counted whole.
        bool renumbered = false;
        // A number already taken, or one behind it (RTP's misordering bound): a packet
        // sent twice, or one that came after its successor, whose gap was judged then.
        // It is no part of the stream any more; nothing of the count is changed.
        bool late = false;
        // This packet begins a picture's first slice, which says the picture lacks a
        // picture it refers to (lost on the way): it and those after it up to a key frame
        // cannot be decoded.
        bool referencesLost = false;
        // Or that it lacks none (a key frame, or the picture before it came): a gap before
        // it lost nothing it needs.
        bool referencesKept = false;
        // This packet carries a picture's first slice (what it says of its references
        // above; neither where it cannot tell).
        bool referencesRead = false;
        // This packet's picture steps inside further than the sender was seen to number:
        // it is whole only if the next picture shows the same numbering (held back until
        // heldWhole or heldBroken).
        bool held = false;
        // The picture held back is whole, or is not (told once, with the packet of the
        // next picture that shows it).
        bool heldWhole = false;
        bool heldBroken = false;
    };

    explicit RtpLossCounter(Codec codec) : m_codec(codec), m_references(codec == Codec::H265) {}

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
    // A parameter set of the stream (a NAL unit without its start code; other units are
    // passed over): what the pictures' first slices are read with.
    void takeUnit(const uint8_t *unit, size_t size) { m_references.takeUnit(unit, size); }

    // A fragmentation unit (H.264 FU-A, FU-B; H.265 FU), with its start and end bits.
    static bool fragmentOf(Codec codec, const uint8_t *payload, size_t size, bool *start, bool *end);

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
    // Whole pictures in a row, each of the same steps, that make a numbering the
    // sender's. A link that loses packets cuts fragmented units short or skips a slot of
    // the pictures' pace well before this many.
    static constexpr int kOffInARow = 8;
    // How far apart the steps of a sender that spends numbers unevenly may lie, where
    // only the numbers tell: one (1 or 2 numbers spent, 2 or 3).
    static constexpr uint16_t kSpendSpread = 1;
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
        bool learned = false;   // seen in kOffInARow whole pictures in a row
        // Between pictures: steps larger than `step` that are the sender's spending too
        // (bit n: a step of n), learnt where the pictures said they lacked nothing.
        uint64_t spends = 0;
        // The steps of the last `run` whole pictures lay from `low` to `high`.
        uint16_t low = 0;
        uint16_t high = 0;
        int run = 0;
        // Seen to step as expected between units that follow on cleanly: a larger step is
        // a loss from then on, however regularly a link loses packets.
        bool settled = false;
        // The step taken provisionally while none is learnt (0: none yet), and whether a
        // larger step is a loss whatever: steps that differ, or a loss the pictures showed.
        uint16_t provisional = 0;
        bool doubted = false;
        // Steps (bit n: a step of n) seen where a picture was broken: losses ever after.
        uint64_t lossSteps = 0;
    };

    // What the picture being taken showed of itself and of the steps inside and before it.
    struct Picture
    {
        bool began = false;    // its first packet began a picture
        bool broken = false;   // a fragmented unit cut short, or a loss judged inside it
        bool lossJudged = false; // a gap in it was judged a loss
        bool inFragment = false; // a fragmented unit begun and not ended
        uint16_t inside = 0;   // the step between its packets, alike (kMixed when not)
        uint16_t edge = 0;     // the step from the last picture's end to it (0: none known)
        bool edgeGap = false;  // that step was judged a loss
        bool edgeTaken = false; // that step was larger than the sender's, taken for its numbering
        bool followsOn = false; // no number is missing between the last picture and it
        bool pastEmptySlot = false; // its time lies past a slot of the pace no picture filled
        uint64_t steps = 0;    // taken provisionally where it showed broken (bit n: a step of n)
        // A step inside it larger than the sender's, held in doubt (0: none), and whether
        // every step after the first such one is the same.
        uint16_t doubtful = 0;
        bool doubtfulAlike = true;
        PictureReferences::Verdict references = PictureReferences::Verdict::Unknown;
        bool referencesRead = false; // its first slice came
        bool sliceSeen = false;      // a slice of it came (units that lead a picture go on with it before)
    };
    static constexpr uint16_t kMixed = 0xffff;

    // What a step larger than the sender's usual one is taken for.
    // Lead: a step before a picture's first slice, among the units that lead it.
    enum class Larger { Numbering, Lead, Doubtful, Loss };

    void closePicture(bool marked);
    void judgeHeld(const Picture &next, bool whole);
    void learn(Numbering &numbering, uint16_t step, uint16_t spread);
    void learnInside(uint16_t step);
    uint16_t expectedStep(bool inside) const;
    bool spent(uint16_t step) const;
    Larger judgeLarger(bool inside, uint16_t step, bool begins, bool emptySlot, bool samePicture);
    bool pastEmptySlot(uint64_t ptsNs) const;
    void readReferences(const uint8_t *payload, size_t size, Loss *loss);
    void referencesLost();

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
    Picture m_picture;  // the picture the last packet belonged to
    PictureReferences m_references;
    // A loss was judged since the last picture's first slice: a picture that then skips
    // one it refers to is explained by it.
    bool m_lossSinceSlice = false;

    // The picture held in doubt for a larger step inside it (its step), and how many
    // pictures in a row proved such a step whole.
    bool m_holding = false;
    uint16_t m_heldStep = 0;
    bool m_heldAlike = false;
    bool m_heldAfterOld = false; // the step to it was the sender's numbering so far
    int m_provenRun = 0;
    enum class HeldVerdict { None, Whole, Broken };
    HeldVerdict m_heldVerdict = HeldVerdict::None; // for the packet being taken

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
