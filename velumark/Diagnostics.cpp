/*
 * Sends traces to standard error only if the environment asked for them at the first check, whose
 * answer is then kept, and missing-magic reports to standard output regardless.
 */
#include "Diagnostics.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velumark {

bool debugTraceEnabled()
{
    static const bool enabled = [] {
        const char *value = std::getenv("VELUMARK_DEBUG");
        return value && *value && std::strcmp(value, "0") != 0;
    }();
    return enabled;
}

void debugTrace(const char *text)
{
    if (debugTraceEnabled())
        std::fputs(text, stderr);
}

void reportMissingMagic()
{
    std::fputs("error magic\n", stdout);
}

} // namespace velumark
