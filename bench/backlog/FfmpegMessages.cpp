/*
 * Routes FFmpeg's log output through one process-wide callback and turns it into counts and a
 * short list of sample texts. onMessage() may run on several threads at once, so the counts are
 * atomics and the list has a mutex; they sit at file scope because the callback is registered
 * without an object. The constructor zeroes the counts before it installs the callback, and the
 * getters read them while messages may still arrive.
 */
#include "FfmpegMessages.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QMutex>
#include <QRegularExpression>

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace backlogbench {

namespace {

constexpr int kFirstTexts = 6;

std::atomic<std::int64_t> g_couldNotFindRef{0};
std::atomic<std::int64_t> g_aboutReferences{0};
std::atomic<std::int64_t> g_all{0};
QMutex g_textsMutex;
QStringList g_texts;

// A word beginning with "ref" in any case: reference, refs, ref_count, "Could not find
// ref" (not "prefix").
bool aboutReference(const char *line)
{
    // Searching on from at + 1 gives later words their chance: in "prefix ref" the first hit
    // follows a letter, the second a space.
    for (const char *at = strcasestr(line, "ref"); at; at = strcasestr(at + 1, "ref")) {
        if (at == line || !std::isalpha(static_cast<unsigned char>(at[-1])))
            return true;
    }
    return false;
}

QString kindOf(QString text)
{
    // The hexadecimal form comes first: with the digits alone, 0x1f would leave "xf" behind.
    static const QRegularExpression numbers(QStringLiteral("(0x[0-9a-f]+|[0-9]+)"));
    return text.remove(numbers);
}

void onMessage(void *, int level, const char *format, va_list args)
{
    // FFmpeg's levels rise with verbosity, so this skips info and debug messages.
    if (level > AV_LOG_WARNING)
        return;
    char line[1024];
    va_list copy;
    // vsnprintf uses up the list it is given, so it gets a copy.
    va_copy(copy, args);
    std::vsnprintf(line, sizeof line, format, copy);
    va_end(copy);
    ++g_all;
    if (std::strstr(line, "Could not find ref"))
        ++g_couldNotFindRef;
    if (aboutReference(line))
        ++g_aboutReferences;
    // Texts differ by their numbers only: the first of each kind is enough.
    const QString text = QString::fromLocal8Bit(line).trimmed();
    const QString kind = kindOf(text);
    QMutexLocker lock(&g_textsMutex);
    if (g_texts.size() >= kFirstTexts)
        return;
    for (const QString &seen : qAsConst(g_texts)) {
        if (kindOf(seen) == kind)
            return;
    }
    g_texts << text;
}

} // namespace

FfmpegMessages::FfmpegMessages()
{
    g_couldNotFindRef = 0;
    g_aboutReferences = 0;
    g_all = 0;
    av_log_set_callback(&onMessage);
}

FfmpegMessages::~FfmpegMessages()
{
    av_log_set_callback(av_log_default_callback);
}

std::int64_t FfmpegMessages::couldNotFindRef() const
{
    return g_couldNotFindRef.load();
}

std::int64_t FfmpegMessages::aboutReferences() const
{
    return g_aboutReferences.load();
}

std::int64_t FfmpegMessages::all() const
{
    return g_all.load();
}

QStringList FfmpegMessages::firstTexts() const
{
    QMutexLocker lock(&g_textsMutex);
    return g_texts;
}

} // namespace backlogbench
