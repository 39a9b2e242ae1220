// The instructions that start work outside the server and wait for it: shell commands, child
// servers and the shutdown of a child server, each parking the proc until the child's answer.
// The child signal stays blocked from before a process starts until its wait exists, so that the
// reaping of a fast child always finds the waiting proc.
#include <string>
#include <vector>

#include "libvorn/builder/opcodes.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/interp/childproc.h"
#include "libvorn/server/interp/exec.h"
#include "libvorn/server/interp/stackops.h"
#include "libvorn/server/interp/valuetext.h"
#include "libvorn/server/interp/waits.h"
#include "libvorn/server/savefile/sfile.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/vornserver.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/utils/paths.h"

using namespace interp;

namespace {

int OpShell(ExecContext* c) {
  Value command = Pop(c);
  std::string line = TextOf(command);
  DecRefCount(command);
  if (!ShellCommandAllowed(line.c_str())) RuntimeError("Safety violation: tried to use shell()");
  ClearPrematureAnswer();
  FlushSavefile(0xFFFF);
  BlockChildSignal();
  int32_t pid = -1;
  bool parked = RunShellCommand(line.c_str(), &pid) && ParkRunningProc(c, 0xFFFF, kWaitChild, (uint32_t)pid,
                                                                      kNullValue, kNullValue);
  UnblockChildSignal();
  if (parked) return kOpLeft;
  PushContextValue(c, kNullValue);
  return kOpNext;
}

int OpStartup(ExecContext* c) {
  uint16_t n = c->code[++c->pc];
  std::vector<std::string> args;
  for (uint16_t i = 0; i < n; ++i) {
    const Value& v = c->stack[c->stackTop - n + i];
    std::string text = ValueToText(v);
    if (i == 0 && !text.empty()) {
      const char* full = MakeFullPath(text.c_str());
      text = full ? full : "";
    }
    args.push_back(text);
  }
  for (uint16_t i = 0; i < n; ++i) DecRefCount(Pop(c));
  ClearPrematureAnswer();
  uint16_t key = ReserveWaitEntry(0xFFFF);
  FlushSavefile(0xFFFF);
  BlockChildSignal();
  ChildStart start;
  bool parked = false;
  if (key != 0xFFFF && BuildChildStart(args, &start)) {
    std::vector<const char*> options;
    for (const std::string& o : start.options) options.push_back(o.c_str());
    AddChildServer(key);
    int32_t pid = -1;
    if (StartChildServer(start.world.c_str(), start.port.c_str(), key, options.data(), (int)options.size(), &pid)) {
      SetChildServerProcess(key, pid);
      parked = ParkRunningProc(c, key, kWaitStartup, key, kNullValue, kNullValue);
      key = 0xFFFF;
    } else {
      DropChildServersOfKey(key);
    }
  }
  if (key != 0xFFFF) CancelWaitReservation(key);
  UnblockChildSignal();
  if (parked) return kOpLeft;
  PushContextValue(c, kNullValue);
  return kOpNext;
}

int OpShutdownChild(ExecContext* c) {
  uint16_t natural = ClampToUShort(PopNumber(c));
  Value address = Pop(c);
  std::string text = TextOf(address);
  int32_t pid = address.type == kValText ? ChildServerAt(address.data) : -1;
  DecRefCount(address);
  if (pid < 0) {
    PushContextValue(c, kNullValue);
    return kOpNext;
  }
  ClearPrematureAnswer();
  if (!ParkRunningProc(c, 0xFFFF, kWaitChild, (uint32_t)pid, kNullValue, kNullValue)) {
    PushContextValue(c, kNullValue);
    return kOpNext;
  }
  if (natural == 0) ExportToAddress(AddString((text + "?Del").c_str()), kNullValue, 0, 0, kNullValue);
  return kOpLeft;
}

const bool kChildHandlersSet = [] {
  OpHandlers[qzop::kShell] = OpShell;
  OpHandlers[qzop::kStartup] = OpStartup;
  OpHandlers[qzop::kShutdownArgs] = OpShutdownChild;
  return true;
}();

}  // namespace
