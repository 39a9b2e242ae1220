// Outside bytes as the code of a world proc: the code check before the first instruction, and the
// interpreter on what it accepts. The first byte gives the parameters (0-3) and the second the
// locals (0-3); the rest are code words, low byte first. Loops get a small budget, and a run
// that goes to the background is released after the input.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/worldflags.h"
#include "libvorn/server/interp/exec.h"
#include "libvorn/server/interp/sleepqueue.h"
#include "libvorn/server/interp/verifier.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/world_services.h"

namespace {

// The server log of the runs is dropped.
class QuietLog : public SessionHooks {
public:
  bool ServerLog(const char* text) override { return (void)text, true; }
};

uint32_t Intern(const std::vector<uint32_t>& words) {
  return words.empty() ? 0xFFFF : InternIdWords(words.data(), (uint32_t)words.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 2 + 2 * 4096) return 0;
  static WorldContext* context = new WorldContext;
  static QuietLog* quiet = new QuietLog;
  (void)context;
  InstalledSessionHooks = quiet;
  static char* texts[kPredefinedNameCount];
  for (uint16_t i = 0; i < kPredefinedNameCount; ++i) texts[i] = const_cast<char*>(kPredefinedNames[i]);

  FreeWorldTables();
  ClearIdArrayIndex();
  LoadCompiledStrings(texts, kPredefinedNameCount);
  ResetWorldFlags();
  Interp = InterpreterState{};
  ResetInterpreterState();
  Interp.foregroundLoopBudget = 200;
  WorldGlobals.assign(2, kNullValue);

  uint32_t params = data[0] & 3, locals = data[1] & 3;
  std::vector<uint32_t> code;
  for (size_t i = 2; i + 1 < size; i += 2) code.push_back((uint32_t)data[i] | (uint32_t)data[i + 1] << 8);
  auto* rec = new ProcRecord{};
  rec->path = rec->name = rec->desc = rec->category = 0xFFFF;
  rec->code = (uint16_t)Intern(code);
  rec->arguments = (uint16_t)Intern(std::vector<uint32_t>(params * 4, 0));
  rec->locals = (uint16_t)Intern(std::vector<uint32_t>(locals, 1));
  World().procs.push_back(rec);

  ProcInstance inst;
  inst.procId = 0;
  inst.flags = kCallAsProc;
  Value result = ExecuteProc(&inst);
  DecRefCount(result);
  // One turn for a run that went to the background, then whatever is still queued goes.
  RunSleepingProcs();
  ReleaseSleepQueue();
  for (Value& v : WorldGlobals) ClearValue(&v);
  if (Interp.currentContext) abort();
  return 0;
}
