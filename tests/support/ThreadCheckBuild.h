#pragma once

// True in the thread check's build (scripts/test.sh --tsan), which runs the client and
// the simulated devices several times slower: checks of a stream's real-time pace cannot
// hold there and are left to the other builds; everything else is checked.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadCheckBuild = true;
#else
constexpr bool kThreadCheckBuild = false;
#endif
