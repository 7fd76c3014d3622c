#pragma once

#include <QString>

// Start with the system: the Run value "OrvexClient" of the registry store, and the
// desktop's autostart entry of the same name, which is what really starts the client
// when the operator logs in.

// The Run value: the program's path in double quotes, with backslashes only.
QString startWithSystemCommand();
// Writes (on) or removes (off) the Run value and the autostart entry.
void setStartWithSystem(bool on);

extern const char *const kRunValueName; // "OrvexClient"
