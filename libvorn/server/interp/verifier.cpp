// The per-proc code check.
#include "libvorn/server/interp/verifier.h"

#include <string>
#include <vector>

#include "libvorn/builder/codewords.h"
#include "libvorn/server/interp/exec.h"
#include "libvorn/builder/records.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/wtables.h"

namespace {

// The answers of CheckProcCode by proc id, kept apart from the entries MakeProcEntry fills. Growth
// may move them, so a returned reference holds only until a call with a higher id.
std::vector<CodeCheck> Checks;

// The world's limits on each instruction; false with the offending word.
bool WithinLimits(const uint16_t* code, uint32_t length, const CodeLimits& limits, uint16_t* bad) {
  QZInstr in;
  std::string why;
  for (uint32_t at = 0; at < length; at += in.size) {
    uint16_t op = code[at];
    // The range test stands first so that only a known opcode is decoded or looked up with QZOp. A
    // size of zero is refused because the loop would never move on.
    if (op >= kQZOpCount || op == kQZOpBad || !QZDecodeInstr(code, length, at, &in, &why) || in.size == 0) {
      *bad = op;
      return false;
    }
    const QZOpInfo& info = QZOp(op);
    // A kCountProc instruction carries its proc id as the second operand, after the count.
    if ((info.shape == QZShape::kProcId && in.operand[0] >= limits.procs) ||
        (info.shape == QZShape::kCountProc && in.operand[1] >= limits.procs)) {
      *bad = op;
      return false;
    }
    for (uint32_t pos : in.refWords) {
      uint16_t w = code[pos];
      // Words that are no reference are passed over, and one at the very end has no operand to
      // read.
      if (!IsQZRefWord(w) || pos + 1 >= length) continue;
      uint16_t operand = code[pos + 1];
      // Limits are counts: with args 2, operands 0 and 1 pass and 2 is refused.
      bool out = (w == qzref::kArgument && operand >= limits.args) || (w == qzref::kLocal && operand >= limits.locals) ||
                 (w == qzref::kGlobal && operand >= limits.globals) ||
                 ((w == qzref::kCallProcId || w == qzref::kCallVerbId) && operand >= limits.procs);
      if (out) {
        *bad = op;
        return false;
      }
    }
  }
  return true;
}

}  // namespace

bool VerifyProcCode(const uint16_t* code, uint32_t length, const CodeLimits& limits, uint16_t* badWord,
                    uint32_t* maxDepth) {
  *badWord = length ? code[0] : 0;
  if (!code || !length || length > kQZMaxCodeWords) return false;
  if (!WithinLimits(code, length, limits, badWord)) return false;
  std::string why;
  // The return value alone tells the outcome: *badWord still holds the first word here, pass or
  // fail.
  return QZVerifyCode(code, length, &why, maxDepth);
}

namespace verifier_internal {
std::vector<ProcEntry> entries;
size_t entryCount = 0;
}
using verifier_internal::entries;

const ProcEntry* MakeProcEntry(uint16_t procId) {
  // Proc records are stable while a world runs (a new world resets the entries): an entry whose
  // record still holds the same code stands.
  ProcRecord* rec = procId == 0xFFFF ? nullptr : GetProc(procId);
  if (!rec) return nullptr;
  if (procId < entries.size()) {
    const ProcEntry& e = entries[procId];
    // A proc without code keeps an entry too, with a null code, and is answered null here. Places
    // made only by growth have a null rec and never match.
    if (e.rec == rec && e.codeId == rec->code) return e.code ? &e : nullptr;
  } else {
    // Growth may move the entries, so pointers handed out earlier do not outlive it.
    entries.resize((size_t)procId + 1);
    verifier_internal::entryCount = entries.size();
  }
  ProcEntry& e = entries[procId];
  e = ProcEntry{};
  static uint32_t stamps = 0;
  // When the counter wraps to 0, the second increment gives 1.
  e.stamp = ++stamps ? stamps : ++stamps;   // never 0
  e.rec = rec;
  e.codeId = rec->code;
  IdArrayRecord* codeIds = rec->code == 0xFFFF ? nullptr : GetIdArrayIds(rec->code);
  if (!codeIds || !codeIds->count) return nullptr;
  e.code = codeIds->ids;
  e.length = codeIds->count;
  e.params = ProcParamCount(rec);
  IdArrayRecord* localIds = rec->locals == 0xFFFF ? nullptr : GetIdArrayIds(rec->locals);
  e.locals = localIds ? localIds->count : 0;
  e.flags = rec->flags;
  CodeLimits limits{e.params, e.locals, (uint32_t)WorldGlobals.size(), (uint32_t)World().procs.size()};
  e.ok = VerifyProcCode(e.code, e.length, limits, &e.badWord, &e.maxDepth);
  if (!e.ok) ServerPrintf("QORVA Error: bad code in proc %s\n", ProcPathText(procId));
  else e.code = QuickenProcCode(e.code, e.length);
  // With 2 parameters, 3 locals and depth 5 this is 12.
  if (e.ok && !(e.flags & 0x100)) e.plainPlaces = e.params + e.locals + e.maxDepth + 2;
  // If kInlinePlaces were 16, those 12 places would give 16 - 12 + 2 + 1 = 7, so up to 6 arguments
  // fit. The test also keeps the unsigned subtraction from wrapping.
  if (e.plainPlaces && e.plainPlaces <= ValueSmallArray::kInlinePlaces)
    e.plainArgs = ValueSmallArray::kInlinePlaces - e.plainPlaces + e.params + 1;
  return &e;
}

const CodeCheck& CheckProcCode(uint16_t procId, const uint16_t* code, uint32_t length, const CodeLimits& limits) {
  if (procId >= Checks.size()) Checks.resize((size_t)procId + 1);
  CodeCheck& check = Checks[procId];
  // The match is by address and length, not by content; null code is checked anew on every call.
  if (check.code == code && check.length == length && code) return check;
  check = CodeCheck{};
  check.code = code;
  check.length = length;
  check.ok = VerifyProcCode(code, length, limits, &check.badWord);
  if (!check.ok) ServerPrintf("QORVA Error: bad code in proc %s\n", ProcPathText(procId));
  return check;
}

void ResetCodeVerifier() {
  Checks.clear();
  entries.clear();
  verifier_internal::entryCount = 0;
  // Entries may point into the quickened copies, so they are cleared first.
  ForgetQuickenedCode();
}
