#include "FileView.h"

#include <algorithm>

namespace calvane {

namespace {
const uint8_t kFree[4] = {'f', 'r', 'e', 'e'};
} // namespace

FileView::FileView(std::unique_ptr<BoxFile> file, uint64_t end, std::vector<uint64_t> hidden)
    : m_file(std::move(file)), m_end(std::min(end, m_file ? m_file->size() : 0)), m_hidden(std::move(hidden))
{
    std::sort(m_hidden.begin(), m_hidden.end());
}

bool FileView::seek(uint64_t position)
{
    if (position > m_end)
        return false;
    m_position = position;
    return true;
}

int64_t FileView::read(uint8_t *out, size_t size)
{
    const uint64_t begin = m_position;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, m_end - begin));
    if (n == 0)
        return 0;
    if (!m_file->read(begin, n, out))
        return -1;
    const uint64_t end = begin + n;
    // The type field of a hidden box lies 4 bytes into its header: the first whose type
    // ends after `begin`, and those after it that begin before `end`.
    auto hidden = std::upper_bound(m_hidden.begin(), m_hidden.end(), begin, [](uint64_t at, uint64_t box) {
        return at < box + 8;
    });
    for (; hidden != m_hidden.end() && *hidden + 4 < end; ++hidden) {
        for (uint64_t i = 0; i < 4; ++i) {
            const uint64_t at = *hidden + 4 + i;
            if (at >= begin && at < end)
                out[at - begin] = kFree[i];
        }
    }
    m_position = end;
    return static_cast<int64_t>(n);
}

} // namespace calvane
