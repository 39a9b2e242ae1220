#include "tests/testlib/interpworld.h"

#include "libvorn/builder/compilestate.h"
#include "libvorn/server/builtins/walkers.h"
#include "libvorn/server/interp/sleepqueue.h"
#include "libvorn/server/interp/waits.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/utils/timelib.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/builder/worldflags.h"

namespace vorntest {

namespace {
void ResetStores() {
  ReleaseAllWaits();
  ReleaseSleepQueue();
  ResetWalkerTable(WorldWalkers());
  SleepRunnerIsLate = TimerTable::IsLate;
  ScheduleTick(-1);
  for (Value& v : WorldGlobals) ClearValue(&v);
  WorldGlobals.clear();
  SetWorldFileVersion(kCompiledWorldVersion);
  ResetWorldFlags();
  Interp = InterpreterState{};
  ResetInterpreterState();
}
}  // namespace

InterpWorld::InterpWorld() {
  InstalledSessionHooks = &links;
  ResetStores();
}

InterpWorld::~InterpWorld() {
  ResetStores();
  InstalledSessionHooks = &clients;
}

Value InterpWorld::Run(uint16_t proc, std::vector<Value> args, Value usr, Value src, uint8_t flags) {
  ProcInstance inst;
  inst.procId = proc;
  inst.flags = flags;
  inst.usr = usr;
  inst.src = src;
  IncRefCount(usr);
  IncRefCount(src);
  inst.serial = Interp.instanceSerial++;
  inst.args = inst.pool.AllocCopy(args.data(), (uint32_t)args.size());
  inst.argCount = inst.args ? (uint32_t)args.size() : 0;
  return ExecuteProc(&inst);
}

Value InterpWorld::RunAsm(const QzAsm& code, const AsmProc& shape, std::vector<Value> args) {
  return Run(InstallProc(code.Code(), shape), std::move(args));
}

std::string InterpWorld::TakeLog() {
  std::string out;
  out.swap(links.log);
  return out;
}

int InterpWorld::LogCount(const std::string& needle) const {
  int n = 0;
  for (size_t at = links.log.find(needle); at != std::string::npos; at = links.log.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace vorntest
