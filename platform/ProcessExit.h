#pragma once

#include <functional>

namespace orvex {

// Ends this process, and only this one, with the given code. The caller has already
// torn down what must be torn down (windows, device services, streams); what is left
// (threads stuck in a device call, static destructors) is not waited for, so a hung
// worker can never keep the client alive. Other running instances of the same
// program are never touched.
[[noreturn]] void exitProcess(int code);

// Has step run by exitProcess before the process ends: what a part must still write
// that its destructor or its own end would have written, such as the log's count of
// the lines it held back. Each step runs once however often it is given, in the order
// first given, and must not wait on what a stuck thread may hold.
void runBeforeExit(void (*step)());

// Tests replace the final step (which would end the test run). The hook must not
// return normally; throwing is how a test gets control back.
void setProcessExitHook(std::function<void(int)> hook);

} // namespace orvex
