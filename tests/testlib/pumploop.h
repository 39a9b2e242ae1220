// Drives the process's select loop from tests: SocketLib::WaitForIO in small slices until a
// predicate holds or a wall-clock deadline passes, so that no test waits longer than it must and
// none can hang on a loop that never gets its event.
#pragma once

#include <functional>

namespace vorntest {

// Runs the loop for ms milliseconds, or until done() holds (checked before every slice); answers
// whether done() held in the end (true when no predicate is given). Each slice waits at most
// sliceMs, so timers and signals are served as they come.
bool PumpLoop(int ms, const std::function<bool()>& done = {}, int sliceMs = 5);

}  // namespace vorntest

using vorntest::PumpLoop;
