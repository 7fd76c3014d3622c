#pragma once

namespace calvane {

// One diagnostic line on standard output (printf-style); flushed at once so that a line
// is not lost when the process dies right after it.
void calvaneLog(const char *format, ...) __attribute__((format(printf, 1, 2)));

// FFmpeg's text for an error code.
const char *ffmpegError(int code, char *buffer, int size);

} // namespace calvane
