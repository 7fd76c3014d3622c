#include "ProcessExit.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <utility>

namespace orvex {

namespace {
std::function<void(int)> &exitHook()
{
    static std::function<void(int)> hook;
    return hook;
}
} // namespace

void setProcessExitHook(std::function<void(int)> hook)
{
    exitHook() = std::move(hook);
}

void exitProcess(int code)
{
    if (exitHook()) {
        exitHook()(code);
        std::abort(); // a hook that returns is a broken test
    }
    std::fflush(nullptr);
    ::_exit(code);
}

} // namespace orvex
