#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace calvane {

// The usual interval between the pictures of a stream, from the steps between them in the
// order they are shown: the median of the last few, so that a gap (pictures lost on the
// way, a jump of the camera's clock) or pictures stamped alike do not pass for the
// stream's rhythm. Steps of any unit; those that do not move on are not counted.
class PictureInterval
{
public:
    explicit PictureInterval(int64_t assumed) : m_assumed(assumed) {}

    void add(int64_t interval)
    {
        if (interval <= 0)
            return;
        m_recent[m_next] = interval;
        m_next = (m_next + 1) % m_recent.size();
        m_count = std::min(m_count + 1, m_recent.size());
    }

    // The assumed interval until the stream has shown one.
    int64_t usual() const
    {
        if (m_count == 0)
            return m_assumed;
        std::array<int64_t, kKept> sorted = m_recent;
        const auto middle = sorted.begin() + (m_count - 1) / 2;
        std::nth_element(sorted.begin(), middle, sorted.begin() + m_count);
        return *middle;
    }

private:
    static constexpr size_t kKept = 15;
    int64_t m_assumed;
    std::array<int64_t, kKept> m_recent{};
    size_t m_count = 0;
    size_t m_next = 0;
};

} // namespace calvane
