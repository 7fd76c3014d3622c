#pragma once

namespace velumark {

// Picture-matching traces are for a developer at a debugger: they are written to
// standard error only when VELUMARK_DEBUG is set (to anything but "0"), and callers
// check debugTraceEnabled() first so that nothing is formatted at every paint otherwise.
bool debugTraceEnabled();
void debugTrace(const char *text);

// "error magic" for a result list without its magic, on standard output.
void reportMissingMagic();

} // namespace velumark
