#pragma once

#include <cstddef>
#include <cstdint>

// What the sequence numbers of one video track's packets say of the pictures lost on the
// way. A sender numbers every packet it sends: a gap in the numbers is packets that never
// came, and nothing else is. The pictures such a gap breaks are known from the packets on
// either side of it: the picture being put together when it came lacks its end (its last
// packet had no marker), and the packet after it may lie inside a picture whose beginning
// was lost (it begins no access unit). How many pictures the gap swallowed whole is not
// in the numbers: none when it lies inside one picture, at least one when it lies between
// the end of one and an access unit delimiter, at most one a packet. Between those bounds
// the pictures' own times tell: the time the gap spans at the pace of the pictures before
// it (the steps between their presentation times, which B-pictures do not change).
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
        uint32_t whole = 0;      // pictures lost with all their packets
        // Packets were lost before this one, whatever they held. Between the end of one
        // picture and the beginning of another they may have been pictures the times do
        // not show (the next one a B-picture, shown before the latest; a stream that
        // changed its rate), which those after may refer to.
        bool gap = false;
        bool any() const { return gap || breaksOpen || breaksNext || whole > 0; }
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
    // A packet of the track's sender that is not its media (another payload type): it
    // spends a number of the same sequence all the same.
    void passOver(uint16_t seq);
    // The sender's numbers begin again (recorded video moved): the next packet is the
    // first of a new sequence.
    void restart();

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

private:
    uint32_t wholeByTime(uint64_t ptsNs) const;
    void notePicture(uint64_t ptsNs);

    Codec m_codec;
    bool m_have = false;     // a packet came since the (re)start
    uint16_t m_nextSeq = 0;  // the number the next packet should have
    bool m_open = false;     // the last packet had no marker: its picture goes on
    uint32_t m_lastTime = 0; // the RTP time of the last packet
    // The sender stamps the packets of one picture apart (as they leave): its pictures
    // are told apart by the marker and their units alone.
    bool m_stampsApart = false;
    // The presentation times of the last pictures begun, oldest first.
    static constexpr int kPictureTimes = 8;
    uint64_t m_times[kPictureTimes] = {};
    int m_timeCount = 0;
};
