#pragma once

#include <cstdint>

namespace calvane {

// What FFmpeg's MP4 demuxer will hold for one file, reckoned box by box from what the walk
// over its boxes gives it, against what the file's media allows.
//
// Before the first picture the demuxer reads every sample table of every track whole,
// builds an index entry of every sample (of the movie box's tables and of every
// fragment's runs alike) and one of every fragment, and loads some boxes whole
// (decoder configurations, dependency tables, handler names). For a file of real
// pictures and sound all of that is a small part of the media it indexes: the least a
// coded picture takes is some tens of bytes, and a recording's average far more. A file
// whose index costs more than the media it points into indexes samples of a few bytes
// each, or media the file does not store (a hole of a sparse file), whatever its fields
// claim. A small file may take the allowance any file has.
class DemuxerBudget
{
public:
    // A sample's index entry and its composition offset.
    static constexpr uint64_t kEntryBytes = 32;
    // A track: its stream and parameters, the demuxer's context of it, and the statistics
    // its first pictures fill in for the frame rate.
    static constexpr uint64_t kTrackBytes = 32 * 1024;
    // A fragment: its place in the fragment index, and for every track what it knows of
    // the fragment.
    static constexpr uint64_t kFragmentBytes = 32;
    static constexpr uint64_t kFragmentTrackBytes = 56;
    // What any file may take, whatever little media it holds.
    static constexpr uint64_t kAllowance = uint64_t(16) << 20;

    // `storedBytes`: what the file stores; media beyond it is not counted.
    explicit DemuxerBudget(uint64_t storedBytes) : m_stored(storedBytes) {}

    void charge(uint64_t bytes);
    void chargeEach(uint64_t count, uint64_t bytes);
    // The index of a movie box's track of `entries` entries; with an edit list (`edited`)
    // the demuxer builds the index anew, entries and offsets, beside the old one and
    // holds both at once.
    void chargeIndex(uint64_t entries, bool edited);
    // Bytes of samples the index points into.
    void addMedia(uint64_t bytes);
    // Whether what is held fits what the media allows: the allowance, and as much again
    // as the media.
    bool fits() const;

    uint64_t held() const { return m_held; }
    uint64_t media() const { return m_media < m_stored ? m_media : m_stored; }

private:
    uint64_t m_stored;
    uint64_t m_held = 0;
    uint64_t m_media = 0;
};

} // namespace calvane
