// Fuzz target: any byte string as what a live stream brings, through the judgement of
// whether it still delivers: the first byte's bit 0 makes the whole input H.265; then
// records of a kind byte (0 an RTP payload, 1 a frame in byte-stream form, 2 the time
// passing by the next byte in tenths of a second and, when a second byte follows and is
// odd, the stream lost and begun again, 3 a packet of sound), a length byte and the bytes;
// frames are timed 40 ms apart and numbered in turn. Checked: no read outside a payload
// or frame, a frame without a slice never counts as a picture shown, the stream's one
// judge of its pictures (which the recording and a backup read too) answers as the
// liveness does and calls a frame no picture at all only when it holds units and no
// slice, a payload said to hold a key frame's slice holds a slice, the word that the
// stream waits comes only after a frame handed on, once until the next, and only after a
// picture or a loss; once lost, a frame handed on before any picture (or any picture,
// where no session ever showed a pace to remember) is followed by the word at once; and a
// stream to which nothing comes for its longest bound (the longest group, three of the
// slowest camera's intervals) is never alive.
#include <StreamLiveness.h>

#include <DecodablePictures.h>
#include <NalUnits.h>
#include <StreamPace.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

volatile bool g_sink;

bool holdsSlice(bool h265, const std::uint8_t *data, std::size_t size)
{
    bool slice = false;
    calvane::forEachNalUnit(data, size, [&](const std::uint8_t *unit, std::size_t) {
        const int type = h265 ? (unit[0] >> 1) & 0x3f : unit[0] & 0x1f;
        slice = slice || (h265 ? type <= 21 && (type <= 9 || type >= 16) : type >= 1 && type <= 5);
        return !slice;
    });
    return slice;
}

// Whether the bytes hold a unit a decoder takes for a slice, and any unit at all.
bool holdsSliceOrUnit(bool h265, const std::uint8_t *data, std::size_t size, bool *unit)
{
    bool slice = false;
    *unit = false;
    calvane::forEachNalUnit(data, size, [&](const std::uint8_t *bytes, std::size_t length) {
        *unit = true;
        std::uint32_t pps = 0;
        bool isSlice = false;
        calvane::readSlicePps(bytes, length, h265, &isSlice, &pps);
        slice = slice || isSlice;
        return true;
    });
    return slice;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const bool h265 = data[0] & 1;
    RtspClientSettings settings;
    StreamLiveness liveness;
    calvane::DecodablePictures judge;
    qint64 now = 1000;
    liveness.begin(now, settings);
    bool any = false;
    // A frame handed on since the last word that the stream waits (a consumer takes any
    // video frame for the pictures coming back), and a picture ever.
    bool handed = false;
    bool pictured = false;
    // Lost, and no picture since; lost ever; a session with two pictures ever (the least
    // that shows a pace); the pictures of this session.
    bool standing = false;
    bool lostEver = false;
    bool pacedEver = false;
    int sessionPictures = 0;
    std::uint32_t number = 0;
    for (std::size_t at = 1; at + 2 <= size;) {
        const std::uint8_t kind = data[at] % 4;
        std::size_t length = data[at + 1];
        at += 2;
        if (length > size - at)
            length = size - at;
        // The bytes in a buffer of their own, so that a read past them is seen.
        std::uint8_t *bytes = length > 0 ? new std::uint8_t[length] : nullptr;
        for (std::size_t i = 0; i < length; ++i)
            bytes[i] = data[at + i];
        switch (kind) {
        case 0: {
            liveness.packet(now);
            bool key = true;
            const bool slice = StreamLiveness::carriesSlice(h265, bytes, length, &key);
            if (key && !slice)
                std::abort();
            if (slice)
                liveness.waiting(now, key);
            break;
        }
        case 1: {
            const calvane::DecodablePictures::Frame judged = judge.take(h265, bytes, length);
            const bool picture = liveness.frame(now, h265, bytes, length, qint64(number) * 40000, number);
            if (picture != (judged == calvane::DecodablePictures::Frame::Picture))
                std::abort();
            bool unit = false;
            const bool slice = holdsSliceOrUnit(h265, bytes, length, &unit);
            if ((judged == calvane::DecodablePictures::Frame::NoPicture) != (unit && !slice))
                std::abort();
            if (picture) {
                if (!holdsSlice(h265, bytes, length))
                    std::abort();
                pictured = true;
                pacedEver = pacedEver || ++sessionPictures >= 2;
            }
            handed = true;
            ++number;
            // Told again at once: what the consumers were told stands.
            if (standing && (!picture || !pacedEver)) {
                if (!liveness.noticeDue(now))
                    std::abort();
                handed = false;
            }
            standing = standing && !picture;
            break;
        }
        case 2:
            now += length > 0 ? qint64(bytes[0]) * 100 : 0;
            if (length > 1 && (bytes[1] & 1)) {
                liveness.lost();
                liveness.begin(now, settings);
                // A session begun again learns its parameter sets anew, as the liveness does.
                judge = calvane::DecodablePictures();
                standing = lostEver = true;
                handed = false;
                sessionPictures = 0;
            }
            break;
        default:
            liveness.packet(now);
            break;
        }
        if (liveness.noticeDue(now)) {
            if (!handed || !(pictured || lostEver) || liveness.noticeDue(now))
                std::abort();
            handed = false;
        }
        any = any || liveness.verdict(now) != StreamLiveness::Verdict::Alive;
        delete[] bytes;
        at += length;
    }
    const qint64 longest = std::max<qint64>(settings.longestGroupMs, calvane::StreamPace::kStallIntervals
                                                                         * calvane::StreamPace::kSlowestIntervalUs / 1000);
    if (liveness.verdict(now + std::max<qint64>(longest, settings.dataTimeoutMs) + 1) == StreamLiveness::Verdict::Alive)
        std::abort();
    g_sink = any;
    return 0;
}
