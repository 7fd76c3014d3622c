#include "FfmpegLog.h"

#include <QByteArray>
#include <QLoggingCategory>

#include <cstdarg>

extern "C" {
#include <libavutil/log.h>
}

namespace {

Q_LOGGING_CATEGORY(ffmpegCategory, "ffmpeg")

void onFfmpegMessage(void *source, int level, const char *format, va_list args)
{
    if (level > av_log_get_level())
        return;
    // FFmpeg builds some lines in several calls; the prefix (the component's name) is
    // printed at the start of a line only.
    thread_local int printPrefix = 1;
    thread_local QByteArray pending;
    char chunk[1024];
    av_log_format_line2(source, level, format, args, chunk, sizeof chunk, &printPrefix);
    pending += chunk;
    if (!pending.endsWith('\n'))
        return;
    pending.chop(1);
    if (level <= AV_LOG_ERROR)
        qCCritical(ffmpegCategory).noquote() << QString::fromUtf8(pending);
    else
        qCWarning(ffmpegCategory).noquote() << QString::fromUtf8(pending);
    pending.clear();
}

} // namespace

void FfmpegLog::routeToClientLog()
{
    av_log_set_level(AV_LOG_WARNING);
    av_log_set_callback(onFfmpegMessage);
}
