/*
 * Weighs the bytes a demuxer would hold against the media, in sums that stop at the 64-bit maximum
 * so that a huge count cannot wrap round to a small cost.
 */
#include "DemuxerBudget.h"

#include <limits>

namespace calvane {

namespace {
uint64_t saturatingAdd(uint64_t a, uint64_t b)
{
    uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<uint64_t>::max() : sum;
}
} // namespace

void DemuxerBudget::charge(uint64_t bytes)
{
    m_held = saturatingAdd(m_held, bytes);
}

void DemuxerBudget::chargeEach(uint64_t count, uint64_t bytes)
{
    uint64_t product = 0;
    charge(__builtin_mul_overflow(count, bytes, &product) ? std::numeric_limits<uint64_t>::max() : product);
}

void DemuxerBudget::chargeIndex(uint64_t entries, bool edited)
{
    // 1000 entries cost 32,000 bytes, or 64,000 when edited.
    chargeEach(entries, edited ? 2 * kEntryBytes : kEntryBytes);
}

void DemuxerBudget::addMedia(uint64_t bytes)
{
    m_media = saturatingAdd(m_media, bytes);
}

bool DemuxerBudget::fits() const
{
    // With 1 MiB of media, up to 17 MiB may be held.
    return m_held <= kAllowance + media();
}

} // namespace calvane
