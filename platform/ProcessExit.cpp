/*
 * Ends the process in a fixed order: the registered steps run first, then the hook if one is set,
 * otherwise a flush and _exit.
 */
#include "ProcessExit.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>
#include <utility>
#include <vector>

namespace orvex {

namespace {
std::function<void(int)> &exitHook()
{
    static std::function<void(int)> hook;
    return hook;
}

struct BeforeExit
{
    std::mutex mutex;
    std::vector<void (*)()> steps;
};

// Never destroyed: a step may be given while static destructors run elsewhere.
BeforeExit &beforeExit()
{
    static BeforeExit *steps = new BeforeExit;
    return *steps;
}

} // namespace

void runBeforeExit(void (*step)())
{
    BeforeExit &b = beforeExit();
    const std::lock_guard<std::mutex> lock(b.mutex);
    for (void (*given)() : b.steps) {
        if (given == step)
            return;
    }
    b.steps.push_back(step);
}

void setProcessExitHook(std::function<void(int)> hook)
{
    exitHook() = std::move(hook);
}

void exitProcess(int code)
{
    std::vector<void (*)()> steps;
    {
        BeforeExit &b = beforeExit();
        const std::lock_guard<std::mutex> lock(b.mutex);
        // Steps run from a copy with the lock released, so a step that itself calls runBeforeExit
        // does not deadlock; a step added that way is not run by this call.
        steps = b.steps;
    }
    for (void (*step)() : steps)
        step();
    if (exitHook()) {
        exitHook()(code);
        std::abort(); // a hook that returns is a broken test
    }
    // _exit skips the stdio flush that exit would do, so buffered output would be lost without
    // this.
    std::fflush(nullptr);
    ::_exit(code);
}

} // namespace orvex
