#pragma once

#include "Boxes.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace calvane {

// The sample table of one track of a finished file, gathered sample by sample while the
// fragments are written, in the compact form the file stores it in: sizes (4 bytes a
// sample), durations as runs, key frames, and chunks (a run of samples lying back to back,
// one per fragment and track). Nothing else per sample is kept.
class SampleTable
{
public:
    // bytesPerSample > 0: every byte of the track's data is `bytesPerSample`-sized samples
    // of one tick each (PCM audio such as G.711), however the fragments grouped them;
    // otherwise each fragment sample is one file sample.
    explicit SampleTable(uint32_t bytesPerSample = 0) : m_bytesPerSample(bytesPerSample) {}

    // One fragment sample: decode time (track ticks), file position and size, and how long
    // after its decode time it presents. False when the table cannot hold it (time running
    // backwards, a gap beyond 32 bits, an offset beyond 31 bits).
    bool add(int64_t dts, uint64_t offset, uint32_t size, bool sync, int64_t compositionOffset = 0);

    // How long the last sample lasts; without it, as long as the one before.
    void setLastDuration(uint32_t ticks) { m_lastDuration = ticks; }
    uint32_t bytesPerSample() const { return m_bytesPerSample; }

    uint64_t sampleCount() const { return m_samples; }
    // Decode time of the first sample; 0 without samples.
    int64_t start() const { return m_samples ? m_firstDts : 0; }
    // Ticks from the first sample to the end of the last: every sample lasts up to the
    // next, the last one as set (the stream's usual interval, not the gap before it).
    int64_t duration() const;

    // What the table adds to every composition offset so that none is negative (a sample
    // presenting before it decodes, which readers take in different ways); the track's
    // edit begins its presentation that much later in the media.
    int64_t compositionShift() const;

    // The stts, ctts (when a sample presents other than it decodes), stss, stsc, stsz and
    // stco (or co64) boxes.
    void writeBoxes(BoxWriter &out) const;

private:
    void closeChunk();
    uint32_t lastDuration() const;
    void addDelta(uint32_t delta);

    uint32_t m_bytesPerSample;
    uint64_t m_samples = 0;
    std::vector<uint32_t> m_sizes;                         // one a sample (when not PCM)
    std::vector<std::pair<uint32_t, uint32_t>> m_deltas;   // (count, ticks) runs
    std::vector<std::pair<uint32_t, int32_t>> m_offsets;   // (count, composition offset) runs
    std::vector<uint32_t> m_syncSamples;                   // 1-based sample numbers
    bool m_allSync = true;
    std::vector<uint64_t> m_chunkOffsets;
    std::vector<std::pair<uint32_t, uint32_t>> m_chunkRuns; // (first chunk, samples a chunk)
    uint64_t m_chunkSamples = 0;
    uint64_t m_chunkEnd = 0;
    int64_t m_firstDts = 0;
    int64_t m_lastDts = 0;
    uint32_t m_lastDuration = 0;
};

} // namespace calvane
