#pragma once

#include "BoxFile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace calvane {

// A file as a demuxer is given it after a walk over its boxes judged them: its bytes up
// to where the last whole top-level box ends, with the boxes it is not to read turned
// into free boxes (their type says "free", their size stays), so that a demuxer skips
// them as it skips any box it does not know: the fragment headers whose fragments do not
// count (and with them the data boxes behind them, which it then does not index), and
// the boxes, at the top or inside others, that the walk did not judge. Read from the
// position on, as a stream is, from any byte.
class FileView
{
public:
    // `hidden`: where the headers of the boxes to hide begin, in rising order.
    FileView(std::unique_ptr<BoxFile> file, uint64_t end, std::vector<uint64_t> hidden);

    uint64_t size() const { return m_end; }
    uint64_t position() const { return m_position; }
    // False for a position past the end of the view.
    bool seek(uint64_t position);
    // Copies up to `size` bytes from the position on and moves past them: the number
    // copied, 0 at the end of the view, -1 when the file does not read.
    int64_t read(uint8_t *out, size_t size);

private:
    std::unique_ptr<BoxFile> m_file;
    uint64_t m_end;
    std::vector<uint64_t> m_hidden;
    uint64_t m_position = 0;
};

} // namespace calvane
