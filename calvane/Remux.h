#pragma once

#include <string>
#include <vector>

namespace calvane {

// Rewrites the fragmented recording at `path` as a regular MP4 (one index at the end,
// correct duration) by copying its packets, then puts the result in its place with an
// atomic rename. Only the streams flagged in `keepStream` are copied. On any failure the
// fragmented file is left as it is (it plays as it stands) and false is returned.
bool finishAsRegularMp4(const std::string &path, const std::vector<bool> &keepStream);

} // namespace calvane
