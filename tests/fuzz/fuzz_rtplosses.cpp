// Fuzz target: any byte string as the packets of a video track, through what their
// sequence numbers say of the pictures lost on the way: each packet a flags byte (bit 0 the
// marker, bit 1 H.265 for the whole input when in the first packet, bit 2 a packet of
// another format or track, bit 3 a move of the position before it, bit 4 an SPS before it
// declaring the reorder its time's lowest byte gives, mod 20 less 2, bit 5 its number read
// as a step from the last packet's, so that the numbering a sender is learnt to have
// (by twos, numbers spent between pictures) is reached, bit 6 its payload also taken as a
// unit of the stream's parameter sets, which its pictures' first slices are read with),
// its 16-bit sequence number, its 32-bit RTP time, a payload length byte and the payload.
// Checked: no read outside the
// payload; the pictures counted lost whole, told with any packet or were the stream to end,
// never more than the packets lost in the gaps since the last move, nor more at once than
// RTP takes for a loss; a packet sent twice or late counts nothing; a packet numbered
// straight after the last one tells no gap, whatever numbering was learnt; and a step
// taken for the sender's numbering is no gap, nor a step of one; a picture's references
// are told lost or kept, never both, and only with its first slice; a picture held back
// for its numbering is told whole or broken, never both.
#include <RtpLossCounter.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

volatile std::uint32_t g_sink;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const auto codec = (data[0] & 2) ? RtpLossCounter::Codec::H265 : RtpLossCounter::Codec::H264;
    RtpLossCounter counter(codec);
    std::uint64_t whole = 0;      // counted lost whole since the last move
    std::uint64_t packetsLost = 0; // in the gaps since then
    bool have = false;
    std::uint16_t next = 0;
    std::uint16_t spent = 0; // numbers from next on spent by packets not of the media
    for (std::size_t at = 0; at + 8 <= size;) {
        const std::uint8_t flags = data[at];
        std::uint16_t seq = std::uint16_t(data[at + 1] << 8 | data[at + 2]);
        if ((flags & 32) && have)
            seq = std::uint16_t(next - 1 + (seq & 0x3f));
        const std::uint32_t time = std::uint32_t(data[at + 3]) << 24 | std::uint32_t(data[at + 4]) << 16
                                   | std::uint32_t(data[at + 5]) << 8 | data[at + 6];
        std::size_t length = data[at + 7];
        at += 8;
        if (length > size - at)
            length = size - at;
        if (flags & 8) {
            counter.restart();
            have = false;
            spent = 0;
            whole = 0;
            packetsLost = 0;
        }
        if (flags & 16)
            counter.declareReorder(int(time & 0xff) % 20 - 2);
        if (flags & 4) {
            counter.passOver(seq);
            if (have && seq == std::uint16_t(next + spent) && spent < RtpLossCounter::kMaxDropout)
                ++spent;
            at += length;
            continue;
        }
        // The payload in a buffer of its own, so that a read past it is seen.
        std::uint8_t *payload = length > 0 ? new std::uint8_t[length] : nullptr;
        for (std::size_t i = 0; i < length; ++i)
            payload[i] = data[at + i];
        (void)RtpLossCounter::pictureStart(codec, payload, length);
        bool fragmentStart = false;
        bool fragmentEnd = false;
        (void)RtpLossCounter::fragmentOf(codec, payload, length, &fragmentStart, &fragmentEnd);
        if (flags & 64)
            counter.takeUnit(payload, length);
        const RtpLossCounter::Loss loss = counter.take(seq, time, flags & 1, payload, length, std::uint64_t(time) * 11111);
        delete[] payload;
        std::uint16_t ahead = std::uint16_t(seq - next);
        if (loss.late) {
            // A packet sent twice or late changes nothing of the count.
            if (!have || ahead == 0 || std::uint16_t(next - seq) > RtpLossCounter::kMaxMisorder || loss.any()
                || loss.whole != 0)
                std::abort();
            at += length;
            continue;
        }
        // The numbers spent before it are none of the media's, unless it is one of them.
        if (have && spent > 0 && ahead >= spent)
            ahead = std::uint16_t(ahead - spent);
        spent = 0;
        if (have && ahead == 0 && (loss.gap || loss.renumbered || loss.assumed))
            std::abort();
        if (loss.assumed && (loss.gap || loss.renumbered))
            std::abort();
        if ((loss.referencesLost && loss.referencesKept) || ((loss.referencesLost || loss.referencesKept) && !loss.referencesRead)
            || (loss.heldWhole && loss.heldBroken))
            std::abort();
        if (have && ahead != 0 && !loss.renumbered)
            packetsLost += ahead;
        whole += loss.whole;
        if (loss.whole > RtpLossCounter::kMaxDropout || whole > packetsLost
            || whole + counter.wholeIfEnded() > packetsLost)
            std::abort();
        have = true;
        next = std::uint16_t(seq + 1);
        at += length;
    }
    g_sink = std::uint32_t(whole);
    return 0;
}
