// The interpreter's benchmark driver: loads a compiled world and runs one of its procs by name.
//   interp_driver WORLD.qzb PROC N     calls PROC(N) (fib, loop, strings, lists...); prints the
//                                      result and the seconds the call took
//   interp_driver WORLD.qzb sleeps N   calls start_sleepers(N), then ticks until the global `done`
//                                      reaches N; prints the seconds from the call to the last run
// The world is loaded as the server loads it (its globals, its init proc and New calls included).
// bench/interp.sh runs it (under callgrind for the instruction counts).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libvorn/builder/value.h"
#include "libvorn/server/interp/calls.h"
#include "libvorn/server/interp/exec.h"
#include "libvorn/server/interp/sleepqueue.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/loader.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"

namespace {

uint16_t ProcByName(const char* name) {
  std::string path = std::string("/proc/") + name;
  for (uint32_t id = 0; id < World().procs.size(); ++id)
    if (path == ProcPathText((uint16_t)id)) return (uint16_t)id;
  return 0xFFFF;
}

// The live value of the world's global var named name; none when the world has no such var.
const Value* GlobalByName(const char* name) {
  const auto& vv = World().varValues;
  for (uint32_t id = 0; id < vv.size() && id < WorldGlobals.size(); ++id)
    if (vv[id].name != 0xFFFF && IsLiveString(vv[id].name) && !strcmp(GetStringText(vv[id].name), name))
      return &WorldGlobals[id];
  return nullptr;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: interp_driver WORLD.qzb PROC|sleeps N\n");
    return 2;
  }
  bool fib = strcmp(argv[2], "sleeps") != 0;
  long n = strtol(argv[3], nullptr, 10);
  WorldContext context;
  ResetInterpreterState();
  LoadWorld(argv[1], nullptr);
  if (StopRequested()) {
    fprintf(stderr, "interp_driver: %s did not load\n", argv[1]);
    return 1;
  }
  const char* name = fib ? argv[2] : "start_sleepers";
  uint16_t proc = ProcByName(name);
  const Value* done = fib ? nullptr : GlobalByName("done");
  if (proc == 0xFFFF || (!fib && !done)) {
    fprintf(stderr, "interp_driver: %s has no %s %s\n", argv[1], proc == 0xFFFF ? "proc" : "global", proc == 0xFFFF ? name : "done");
    return 1;
  }
  Value arg = MakeFloatValue((float)n);
  auto start = std::chrono::steady_clock::now();
  Value r = CallProcById(kNullValue, kCallAsProc, proc, 0, kNullValue, &arg, 1, nullptr, nullptr);
  if (fib) {
    double t = Seconds(start);
    printf("result %.0f seconds %.6f\n", ValueNumber(r), t);
    return 0;
  }
  size_t pending = SleepQueueSize();
  long ticks = 0;
  while (ValueNumber(*done) < (float)n && SleepQueueSize() && ticks < 100000) {
    CountDownSleepers(1);
    ++ticks;
  }
  double t = Seconds(start);
  printf("pending %zu done %.0f ticks %ld seconds %.6f\n", pending, ValueNumber(*done), ticks, t);
  return ValueNumber(*done) == (float)n ? 0 : 1;
}
