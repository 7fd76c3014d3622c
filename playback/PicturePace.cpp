/*
 * Gathers picture times in a ring and, on request, sorts a copy of them and returns the median of
 * the steps between neighbours; the ring itself keeps its order of arrival.
 */
#include "PicturePace.h"

#include <algorithm>

void PicturePace::take(qint64 us)
{
    m_recent[size_t(m_next)] = us;
    m_next = (m_next + 1) % kKept;
    m_count = std::min(m_count + 1, kKept);
}

qint64 PicturePace::usualUs() const
{
    std::array<qint64, kKept> sorted = m_recent;
    std::sort(sorted.begin(), sorted.begin() + m_count);
    std::array<qint64, kKept> steps{};
    int count = 0;
    for (int i = 1; i < m_count; ++i) {
        // Pictures stamped alike take no time between them.
        if (sorted[size_t(i)] > sorted[size_t(i - 1)])
            steps[size_t(count++)] = sorted[size_t(i)] - sorted[size_t(i - 1)];
    }
    if (count == 0)
        return 0;
    // With an even count this is the lower of the two middle steps: four steps give index (4 - 1)
    // / 2 = 1.
    const auto middle = steps.begin() + (count - 1) / 2;
    std::nth_element(steps.begin(), middle, steps.begin() + count);
    return *middle;
}
