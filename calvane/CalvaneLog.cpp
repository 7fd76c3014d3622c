/*
 * Prints diagnostics to standard output, one call at a time, and turns FFmpeg error codes into
 * text.
 */
#include "CalvaneLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

extern "C" {
#include <libavutil/error.h>
}

namespace calvane {

void calvaneLog(const char *format, ...)
{
    // Lines from several threads must not interleave.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}

const char *ffmpegError(int code, char *buffer, int size)
{
    // A negative result means FFmpeg has no text for the code: its number is shown.
    if (av_strerror(code, buffer, static_cast<size_t>(size)) < 0)
        std::snprintf(buffer, static_cast<size_t>(size), "error %d", code);
    return buffer;
}

} // namespace calvane
