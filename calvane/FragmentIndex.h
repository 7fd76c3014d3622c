#pragma once

#include "SampleTable.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace calvane {

// Follows a fragmented MP4 as it is written, byte by byte, and gathers what a regular
// index of the same file needs: the movie box written first and, for every fragment whose
// media data is complete on disk, where each of its samples lies, how large it is and
// whether it is a key frame, as the fragments say; when each sample plays comes from
// the writer (expect()).
class FragmentIndex
{
public:
    // Bytes just written at `offset`. Only bytes appended to the end are followed; a write
    // anywhere else ends the following (the file is then left as fragments).
    void observe(uint64_t offset, const uint8_t *data, size_t size);

    // The time (track ticks) and size of the next sample written for a track. The index
    // takes each sample's time from here, in the order the samples were handed over,
    // rather than adding up the fragments' durations, which a file's fragments need not
    // keep exact.
    void expect(uint32_t trackId, int64_t dts, uint32_t size) { expect(trackId, dts, size, 0); }
    // The same for a sample presenting `offset` ticks after it decodes; the fragment's run
    // must say the same.
    void expect(uint32_t trackId, int64_t dts, uint32_t size, int64_t offset);

    // False once something could not be followed or indexed.
    bool usable() const { return m_usable && !m_lost; }
    // Bytes followed so far: the end of the file while the following holds.
    uint64_t received() const { return m_pos; }
    bool following() const { return !m_lost; }
    // End of the last complete fragment (or of the header): what a crash leaves playable.
    uint64_t completeEnd() const { return m_completeEnd; }
    // The movie box written with the header, and where it lies; empty until complete.
    const std::vector<uint8_t> &movie() const { return m_movie; }
    uint64_t movieOffset() const { return m_movieOffset; }
    // How long the last sample of a track lasts in the finished file (track ticks); the
    // fragments leave it open.
    void setLastDuration(uint32_t trackId, uint32_t ticks);
    // The samples of a track so far, or nullptr for a track the movie box does not hold.
    const SampleTable *table(uint32_t trackId) const;
    // Where the presentation of a track begins in its media (the movie box's edit; 0
    // without one): the lead its composition offsets carry.
    int64_t mediaStart(uint32_t trackId) const;
    // Where the file shows a track from, in its ticks from the time its samples count from
    // (the first key frame): the media before it is not shown, whatever the edit adds to
    // it for composition offsets. 0 (the default) shows everything.
    void setShownFrom(uint32_t trackId, int64_t ticks);
    int64_t shownFrom(uint32_t trackId) const;
    // When the first sample shown presents (ticks as above; at or after shownFrom): a
    // picture after that time, which the finished file's edit begins at, behind an empty
    // edit up to it.
    void setFirstShown(uint32_t trackId, int64_t ticks);
    int64_t firstShown(uint32_t trackId) const;

private:
    struct Expected
    {
        int64_t dts;
        int64_t offset;
        uint32_t size;
    };
    struct Track
    {
        uint32_t id = 0;
        uint32_t defaultSize = 0;
        uint32_t defaultFlags = 0;
        int64_t mediaStart = 0;
        int64_t shownFrom = 0;
        int64_t firstShown = 0;
        std::unique_ptr<SampleTable> table;
        // Handed over, from `taken` on not yet in a fragment. A vector that keeps
        // its room from fragment to fragment: a packet's note costs no allocation.
        std::vector<Expected> expected;
        size_t taken = 0;
    };
    struct Pending
    {
        Track *track;
        uint64_t offset;
        uint32_t size;
        int64_t timeOffset; // composition offset
        bool sync;
    };

    bool wideHeader() const;
    void headerComplete();
    void boxComplete();
    bool parseMovie();
    // Indexes the fragment in m_fragment, whose data box holds [dataBegin, dataEnd).
    bool indexFragment(uint64_t dataBegin, uint64_t dataEnd);
    bool readTrackFragment(const uint8_t *data, const Box &traf, uint64_t *dataEnd);
    Track *track(uint32_t id);

    bool m_usable = true;
    bool m_lost = false; // the box walk lost its place: nothing more is followed
    uint64_t m_pos = 0;  // offset of the next byte expected

    // The top-level box being received.
    uint8_t m_header[16] = {};
    size_t m_headerLength = 0;
    bool m_inHeader = true;
    uint32_t m_type = 0;
    uint64_t m_begin = 0;
    uint64_t m_end = 0;
    bool m_collect = false;
    std::vector<uint8_t> m_collected;

    std::vector<uint8_t> m_movie;
    uint64_t m_movieOffset = 0;
    std::vector<uint8_t> m_fragment; // a fragment header waiting for its data
    uint64_t m_fragmentOffset = 0;
    bool m_fragmentPending = false;
    uint64_t m_completeEnd = 0;
    std::vector<Track> m_tracks;
    std::vector<Pending> m_pending; // reused from fragment to fragment
};

} // namespace calvane
