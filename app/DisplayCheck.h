#pragma once

#include <QString>

// Why the client would find no screen for its windows, said plainly, or empty when it
// can open them (or when the platform is not the X11 one, whose own failure is an abort
// with a terse "could not connect to display"). Looks at the "-platform" argument,
// QT_QPA_PLATFORM, WAYLAND_DISPLAY and DISPLAY, and for a local DISPLAY (":N") at the
// X server's socket. To be asked before the application object exists.
QString missingDisplay(int argc, const char *const *argv);
