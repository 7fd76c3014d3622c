#pragma once

#include "MappedRoom.h"
#include "NalUnits.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace calvane {

class FileOutput;

// The movie fragments of a recording: a picture track and a sound track, cut at every key
// picture and at least every two seconds. The samples of the fragment in progress wait in
// one buffer per track, which keeps its room from one fragment to the next; a finished
// fragment (its header, then one media data box with the pictures and then the sound)
// reaches the file in one write.
//
// A buffer keeps the room that recent fragments of its track needed, not the most any
// fragment ever needed: after a burst of huge pictures (a camera that briefly sends
// 4 MiB pictures) the room is given back once the fragments that needed it are no
// longer among the recent ones, so that a recording holds what its stream needs now.
// Ordinary fragments, which need about the same from one to the next, reuse their room.
//
// Why not FFmpeg's muxer, which still writes the file's header: it gathers a fragment in
// a buffer grown anew for every fragment (from a kilobyte, by half its size at a time)
// and copies the whole fragment once more into the output, work per picture that
// recording without fragments does not do.
//
// Pictures arrive in decode order, each with its presentation time. A fragment ends before
// a key picture, so none of a later fragment presents before one of an earlier: the decode
// times of a fragment's pictures are their presentation times sorted (the k-th picture in
// decode order decodes at the k-th earliest presentation time), which keeps the decode
// times continuous from fragment to fragment, and each picture carries the distance to
// its presentation time plus the file's lead (setLead) as its composition offset. A
// stream without reordered pictures needs no offsets, and its runs carry none.
//
// A sample lasts until the next one of its track (by decode time), also across a cut made
// by the next key picture. Only the last sample before a cut by the other track or by the
// close keeps the duration it was handed with, as does the last picture of a fragment
// that holds reordered pictures: the next fragment may begin with pictures that present
// before its key picture.
class FragmentWriter
{
public:
    enum Track : size_t { kPictures = 0, kSound = 1 };

    // The tracks' ids in the file's movie box and their time scales (ticks a second).
    void setTracks(uint32_t pictureId, uint32_t pictureScale, uint32_t soundId, uint32_t soundScale);

    // Receives every sample of a fragment about to be written, in the order of its track:
    // the track's id, its decode time, its composition offset and its stored size.
    using SampleHook = std::function<void(uint32_t trackId, int64_t dts, int64_t offset, uint32_t size)>;
    void setSampleHook(SampleHook hook) { m_hook = std::move(hook); }

    // True when a sample of `track` at `time` (a picture's presentation time) that holds
    // `size` bytes begins a new fragment. Besides a key picture, only a picture presenting
    // after all of the fragment so far cuts it for its length, and sound only while the
    // pictures come in presentation order: a cut elsewhere would leave pictures that
    // present before the fragment's end to the next fragment.
    bool startsFragment(Track track, int64_t time, bool key, size_t size) const;
    // A picture presenting at `pts`, its NAL units split from its Annex-B form
    // (splitNalUnits); stored behind 4-byte lengths.
    void addPicture(const NalUnit *units, size_t count, int64_t pts, uint32_t duration, bool key);
    // A block of sound, stored as it is.
    void addSound(const uint8_t *data, size_t size, int64_t dts, uint32_t duration);

    bool empty() const { return m_tracks[kPictures].samples.empty() && m_tracks[kSound].samples.empty(); }
    // The lead the pictures waiting need for no composition offset to be negative: the
    // most any of them decodes after it presents.
    int64_t leadNeeded() const;
    // The earliest presentation time at or after `pts` of the pictures waiting; `pts`
    // itself when none presents then.
    int64_t firstPictureFrom(int64_t pts) const;
    // How long the last picture of a fragment holding reordered pictures lasts at most: it
    // need not be the one presenting last, and the duration it was handed with was a guess
    // made before the fragment's order was known.
    void setReorderedLastDuration(uint32_t ticks) { m_reorderedLastDuration = ticks; }
    // What every composition offset adds (the file's edit begins the presentation there).
    void setLead(int64_t ticks) { m_lead = ticks; }
    // The file shows only pictures presenting at or after `pts`: until one of them waits,
    // no fragment is cut (but for the bound on a fragment's bytes), so that neither a
    // crash nor the end of the recording leaves a file of pictures that are never shown.
    // The fragment so gathered (a whole group of pictures, up to tens of MiB) is no
    // measure of what the stream's fragments need: its room goes once it is written.
    void holdUntilShown(int64_t pts)
    {
        m_holdUntil = pts;
        m_holding = true;
        m_gathering = true;
    }
    // About `bytes` of samples are coming that all join the fragment in progress (a group
    // held back until a picture shown, see holdUntilShown): the pictures' room is made for
    // them at once, and for what follows them up to the fragment's cut. Grown as they come, a buffer doubles and, while it moves, holds its old
    // room beside the new: up to three times what the group holds, at the moment every
    // channel of a recording hands over its group. Like a held fragment's, this room goes
    // once the fragment is written. At most the bound on a fragment's bytes is made.
    void expect(size_t bytes);
    // No picture presenting at or after that time has come yet.
    bool holding() const { return m_holding; }
    // Forgets the samples waiting (the file begins again at a later key picture); the
    // buffers keep their room.
    void dropWaiting()
    {
        for (TrackState &t : m_tracks) {
            t.samples.clear();
            t.data.clear();
        }
    }
    // Whether a picture presenting at `pts` may join the pictures waiting: whether every
    // composition offset of the file, with it among them, is one the file carries (see
    // kMostOffsetTicks). A picture presenting before others moves their decode times, and
    // with them their offsets.
    bool offsetsCarried(int64_t pts) const;
    // The latest presentation time of the pictures waiting; false without pictures.
    bool latestPicture(int64_t *pts) const;
    // Whether a picture waiting presents at `pts`.
    bool holdsPicture(int64_t pts) const;
    // How many pictures of the fragment in progress present after pts.
    size_t picturesAfter(int64_t pts) const;
    // Writes the fragment in progress and begins the next. `nextDts` is the time of the
    // sample on `next` that follows (when one is the reason for the cut); it ends the
    // last sample of that track. False when the file refused it or it cannot be
    // described; the fragment is gone either way.
    bool flush(FileOutput &file, Track next, int64_t nextDts);
    // Writes the fragment in progress and gives the buffers' room back: the file takes no
    // more samples, and finishing it needs memory of its own.
    bool close(FileOutput &file);
    // Forgets the samples waiting and gives the buffers' room back (a file closed before
    // they could be written: all its pictures present before the time it shows from).
    void release();

    // The bytes the buffers hold for the samples of the fragments to come (their room,
    // not what of it is in use).
    size_t bytesHeld() const;
    // The bytes of the samples waiting for the fragment in progress to be written: what
    // the file took and holds in memory.
    size_t bytesWaiting() const { return m_tracks[kPictures].data.size() + m_tracks[kSound].data.size(); }

private:
    struct Sample
    {
        int64_t dts; // a picture's presentation time: its decode time is worked out at flush
        uint32_t duration;
        uint32_t size;
        uint32_t flags;
    };
    using Room = std::vector<uint8_t, MappedRoom<uint8_t>>;
    struct TrackState
    {
        uint32_t id = 0;
        uint32_t scale = 1;
        std::vector<Sample> samples;
        Room data;
        // The media bytes of the track's last fragments, the newest at `nextNeed`.
        std::array<size_t, 4> recentNeeds{};
        size_t nextNeed = 0;
    };

    void add(Track track, int64_t dts, uint32_t duration, uint32_t flags, size_t sizeBefore);
    // The decode times and composition offsets of the pictures waiting.
    void decodeTimes();
    // Empties the track for the next fragment, giving back room far past recent needs;
    // gathered: the fragment was a held group's, whose room goes whatever it was.
    static void restart(TrackState &t, bool gathered);

    std::array<TrackState, 2> m_tracks;
    uint32_t m_sequence = 0;
    int64_t m_lead = 0;
    int64_t m_holdUntil = 0;
    bool m_holding = false;
    // The fragment in progress gathers a held group (holdUntilShown, expect).
    bool m_gathering = false;
    // The lowest and highest composition offset of the pictures written (0 before any):
    // the finished file stores every offset less the lowest.
    int64_t m_lowestOffset = 0;
    int64_t m_highestOffset = 0;
    uint32_t m_reorderedLastDuration = 0;
    // The pictures have come out of presentation order (B-pictures): sound no longer cuts.
    bool m_reordered = false;
    // Of the fragment being written, reused from one to the next.
    std::vector<int64_t> m_decodeTimes;
    std::vector<int64_t> m_offsets;
    // The decode times a fragment would have with one more picture (offsetsCarried).
    mutable std::vector<int64_t> m_joinedTimes;
    SampleHook m_hook;
};

} // namespace calvane
