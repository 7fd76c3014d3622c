#pragma once

#include <QTest>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

// Runs a blocking call on a thread of its own and waits, with the caller's event loop
// running, until it has returned: its result, or nothing when it did not return within
// timeoutMs of real time. The bound only keeps a call that hangs from holding up the
// whole run, so give it generously; a call that should give up by its own time-outs
// ends long before.
//
// The call must capture by value: after a failed wait its thread is left to finish on
// its own, and must not reach into the caller's stack.
template <typename Call>
auto callEnds(Call call, int timeoutMs = 60000) -> std::optional<decltype(call())>
{
    using Result = decltype(call());
    struct State
    {
        std::atomic<bool> done{false};
        std::optional<Result> result;
    };
    auto state = std::make_shared<State>();
    std::thread([state, call]() mutable {
        state->result = call();
        state->done = true;
    }).detach();
    if (!QTest::qWaitFor([&] { return state->done.load(); }, timeoutMs))
        return std::nullopt;
    return state->result;
}
