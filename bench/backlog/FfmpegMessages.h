#pragma once

#include <QStringList>

#include <cstdint>

namespace backlogbench {

// FFmpeg's warnings and errors while it lives, from any thread: how many said that a
// picture's reference was missing ("Could not find ref" of H.265, and every message
// about a reference), how many there were in all, and the first few distinct texts.
// One for the process; it puts back FFmpeg's own output when it goes.
class FfmpegMessages
{
public:
    FfmpegMessages();
    ~FfmpegMessages();
    FfmpegMessages(const FfmpegMessages &) = delete;
    FfmpegMessages &operator=(const FfmpegMessages &) = delete;

    std::int64_t couldNotFindRef() const;
    std::int64_t aboutReferences() const; // "Could not find ref" among them
    std::int64_t all() const;
    QStringList firstTexts() const;
};

} // namespace backlogbench
