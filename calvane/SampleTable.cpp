/*
 * Builds the sample table of one track in memory and serialises it as MP4 boxes. add() takes
 * samples in decode order and folds them into runs of durations, composition offsets and chunk
 * sizes, so the state grows mainly with sizes, key frames and chunks. Two modes share the code:
 * with m_bytesPerSample set, one call stands for many one-tick samples, otherwise for a single
 * one. writeBoxes() completes what is still open, the last chunk and the last duration, on copies,
 * and so changes nothing.
 */
#include "SampleTable.h"

#include <algorithm>
#include <limits>

namespace calvane {

// Every refusal comes before the first change of a member, so a sample that returns false leaves
// the table as it was.
bool SampleTable::add(int64_t dts, uint64_t offset, uint32_t size, bool sync, int64_t compositionOffset)
{
    if (compositionOffset != 0 && (m_bytesPerSample > 0 || compositionOffset > std::numeric_limits<int32_t>::max()
                                   || compositionOffset < std::numeric_limits<int32_t>::min()))
        return false;
    uint64_t count = 1;
    // A block counts as its number of samples: 960 bytes at 2 bytes each add 480. A block that is
    // empty or ends within a sample is refused.
    if (m_bytesPerSample > 0) {
        if (size == 0 || size % m_bytesPerSample != 0)
            return false;
        count = size / m_bytesPerSample;
    }
    if (m_samples + count > std::numeric_limits<uint32_t>::max())
        return false; // beyond what the tables can number
    if (m_samples == 0) {
        m_firstDts = dts;
    } else if (m_bytesPerSample == 0) {
        // The previous sample lasts up to this one: gaps in the time line stay gaps.
        if (dts <= m_lastDts || dts - m_lastDts > std::numeric_limits<uint32_t>::max())
            return false;
        // A duration is known only when the next sample arrives, so this one belongs to the
        // previous sample. Decode times 0, 3600, 7200, 14400 leave the runs (2, 3600), (1, 7200)
        // and the fourth sample without one.
        addDelta(static_cast<uint32_t>(dts - m_lastDts));
    }
    m_lastDts = dts;

    // A sample that starts where the last one ended extends the chunk: after 500 bytes at 1000,
    // offset 1500 joins and 2100 opens a new one. closeChunk() must come before the push, because
    // it takes the number of the chunk it closes from the size of m_chunkOffsets.
    if (m_chunkOffsets.empty() || offset != m_chunkEnd) {
        closeChunk();
        m_chunkOffsets.push_back(offset);
    }
    m_chunkSamples += count;
    m_chunkEnd = offset + size;

    // PCM samples all start anew; pictures keep their sizes and key frames.
    if (m_bytesPerSample == 0) {
        m_sizes.push_back(size);
        const auto ticks = static_cast<int32_t>(compositionOffset);
        if (!m_offsets.empty() && m_offsets.back().second == ticks)
            ++m_offsets.back().first;
        else
            m_offsets.emplace_back(1, ticks);
        if (sync)
            m_syncSamples.push_back(static_cast<uint32_t>(m_samples + 1));
        else
            m_allSync = false;
    }
    m_samples += count;
    return true;
}

void SampleTable::addDelta(uint32_t delta)
{
    if (!m_deltas.empty() && m_deltas.back().second == delta)
        ++m_deltas.back().first;
    else
        m_deltas.emplace_back(1, delta);
}

// Records a run only when the samples per chunk change: chunks of 50, 50 and 48 samples give (1,
// 50), (3, 48).
void SampleTable::closeChunk()
{
    if (m_chunkSamples == 0)
        return;
    const auto perChunk = static_cast<uint32_t>(m_chunkSamples);
    if (m_chunkRuns.empty() || m_chunkRuns.back().second != perChunk)
        m_chunkRuns.emplace_back(static_cast<uint32_t>(m_chunkOffsets.size()), perChunk);
    m_chunkSamples = 0;
}

int64_t SampleTable::duration() const
{
    if (m_samples == 0)
        return 0;
    if (m_bytesPerSample > 0)
        return static_cast<int64_t>(m_samples);
    // The distance between first and last decode time lacks the last sample's own length: times 0,
    // 3600, 7200 and a last duration of 3600 make 10800.
    return m_lastDts - m_firstDts + lastDuration();
}

int64_t SampleTable::compositionShift() const
{
    // Starting from 0 keeps the shift from being negative. Offsets -3600, 0 and 7200 give a shift
    // of 3600 and are stored as 0, 3600 and 10800.
    int64_t lowest = 0;
    for (const auto &run : m_offsets)
        lowest = std::min<int64_t>(lowest, run.second);
    return -lowest;
}

// A set duration wins, then the previous sample's; a lone sample without either lasts 1 tick, and
// a set value of 0 counts as not set.
uint32_t SampleTable::lastDuration() const
{
    if (m_lastDuration > 0)
        return m_lastDuration;
    return m_deltas.empty() ? 1 : m_deltas.back().second;
}

void SampleTable::writeBoxes(BoxWriter &out) const
{
    // The open chunk is closed on a copy of its runs: the table stays usable.
    std::vector<std::pair<uint32_t, uint32_t>> chunkRuns = m_chunkRuns;
    if (m_chunkSamples > 0) {
        const auto perChunk = static_cast<uint32_t>(m_chunkSamples);
        if (chunkRuns.empty() || chunkRuns.back().second != perChunk)
            chunkRuns.emplace_back(static_cast<uint32_t>(m_chunkOffsets.size()), perChunk);
    }

    size_t box = out.openFull(boxType("stts"), 0, 0);
    if (m_bytesPerSample > 0) {
        out.u32(m_samples ? 1 : 0);
        if (m_samples) {
            out.u32(static_cast<uint32_t>(m_samples));
            out.u32(1);
        }
    } else {
        // The last sample keeps its own duration; it may extend the last run.
        std::vector<std::pair<uint32_t, uint32_t>> deltas = m_deltas;
        if (m_samples) {
            if (!deltas.empty() && deltas.back().second == lastDuration())
                ++deltas.back().first;
            else
                deltas.emplace_back(1, lastDuration());
        }
        out.u32(static_cast<uint32_t>(deltas.size()));
        for (const auto &run : deltas) {
            out.u32(run.first);
            out.u32(run.second);
        }
    }
    out.close(box);

    // Offsets only when a sample presents other than it decodes, none negative.
    bool offsets = false;
    for (const auto &run : m_offsets)
        offsets = offsets || run.second != 0;
    if (offsets) {
        const int64_t shift = compositionShift();
        box = out.openFull(boxType("ctts"), 0, 0);
        out.u32(static_cast<uint32_t>(m_offsets.size()));
        for (const auto &run : m_offsets) {
            out.u32(run.first);
            // The sum is formed in 64 bits and fits the unsigned field: at most 2^31 - 1 plus a
            // shift of 2^31.
            out.u32(static_cast<uint32_t>(run.second + shift));
        }
        out.close(box);
    }

    // Without this box readers take every sample as a sync sample, which suits PCM, where
    // m_allSync stays true.
    if (!m_allSync) {
        box = out.openFull(boxType("stss"), 0, 0);
        out.u32(static_cast<uint32_t>(m_syncSamples.size()));
        for (uint32_t sample : m_syncSamples)
            out.u32(sample);
        out.close(box);
    }

    box = out.openFull(boxType("stsc"), 0, 0);
    out.u32(static_cast<uint32_t>(chunkRuns.size()));
    for (const auto &run : chunkRuns) {
        out.u32(run.first);
        out.u32(run.second);
        out.u32(1); // sample description
    }
    out.close(box);

    box = out.openFull(boxType("stsz"), 0, 0);
    // A size other than 0 in the first field holds for all samples and no list follows; 0
    // announces one size per sample.
    if (m_bytesPerSample > 0) {
        out.u32(m_bytesPerSample);
        out.u32(static_cast<uint32_t>(m_samples));
    } else {
        out.u32(0);
        out.u32(static_cast<uint32_t>(m_sizes.size()));
        for (uint32_t size : m_sizes)
            out.u32(size);
    }
    out.close(box);

    // Only the last offset is looked at, so samples have to be added in ascending file order for
    // it to be the largest.
    const bool wide = !m_chunkOffsets.empty() && m_chunkOffsets.back() > std::numeric_limits<uint32_t>::max();
    box = out.openFull(boxType(wide ? "co64" : "stco"), 0, 0);
    out.u32(static_cast<uint32_t>(m_chunkOffsets.size()));
    for (uint64_t offset : m_chunkOffsets) {
        if (wide)
            out.u64(offset);
        else
            out.u32(static_cast<uint32_t>(offset));
    }
    out.close(box);
}

} // namespace calvane
