#pragma once

#include <ctime>
#include <string>

namespace orvex {

// Installs the handler of fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT).
// On such a signal it writes a crash report named
// "<prefix>%Y_%m_%d__%H_%M_%S.dmp" (local time of the crash) into the current folder,
// holding the signal, the fault address, the thread id and a backtrace, and then ends
// the process with the signal's default action. The handler runs on an alternate
// stack on the thread that installs it, so a stack overflow there still gets its
// report; other threads have no alternate stack (signal stacks are per thread), and
// an overflow on one of them ends the process without a report. It uses
// async-signal-safe calls only: everything that needs the C library's heap or locks
// is prepared here, at install.
// Safe to call again; later calls only refresh the prepared local-time offsets.
void installCrashHandler(const char *filePrefix = "OrvexClient_crash_");

// The report's file name for a moment, as the handler forms it (without a folder).
std::string crashReportFileName(std::time_t when, const char *filePrefix = "OrvexClient_crash_");

} // namespace orvex
