#include "tests/testlib/pumploop.h"

#include <chrono>

#include "libvorn/net/sockloop.h"

namespace vorntest {

bool PumpLoop(int ms, const std::function<bool()>& done, int sliceMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  if (sliceMs < 1) sliceMs = 1;
  for (;;) {
    if (done && done()) return true;
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    long long slice = static_cast<long long>(sliceMs) * 1000;
    SocketLib::WaitForIO(static_cast<int>(left < slice ? left : slice), false);
  }
  return done ? done() : true;
}

}  // namespace vorntest
