#pragma once

#include <functional>

namespace orvex {

// Ends this process, and only this one, with the given code. The caller has already
// torn down what must be torn down (windows, device services, streams); what is left
// (threads stuck in a device call, static destructors) is not waited for, so a hung
// worker can never keep the client alive. Other running instances of the same
// program are never touched.
[[noreturn]] void exitProcess(int code);

// Tests replace the final step (which would end the test run). The hook must not
// return normally; throwing is how a test gets control back.
void setProcessExitHook(std::function<void(int)> hook);

} // namespace orvex
