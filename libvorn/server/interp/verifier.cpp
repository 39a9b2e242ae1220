// The per-proc code check.
#include "libvorn/server/interp/verifier.h"

#include <string>
#include <vector>

#include "libvorn/builder/codewords.h"
#include "libvorn/server/interp/exec.h"
#include "libvorn/server/session/session_services.h"

namespace {

std::vector<CodeCheck> Checks;

// The world's limits on each instruction; false with the offending word.
bool WithinLimits(const uint16_t* code, uint32_t length, const CodeLimits& limits, uint16_t* bad) {
  QZInstr in;
  std::string why;
  for (uint32_t at = 0; at < length; at += in.size) {
    uint16_t op = code[at];
    if (op >= kQZOpCount || op == kQZOpBad || !QZDecodeInstr(code, length, at, &in, &why) || in.size == 0) {
      *bad = op;
      return false;
    }
    const QZOpInfo& info = QZOp(op);
    if ((info.shape == QZShape::kProcId && in.operand[0] >= limits.procs) ||
        (info.shape == QZShape::kCountProc && in.operand[1] >= limits.procs)) {
      *bad = op;
      return false;
    }
    for (uint32_t pos : in.refWords) {
      uint16_t w = code[pos];
      if (!IsQZRefWord(w) || pos + 1 >= length) continue;
      uint16_t operand = code[pos + 1];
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

bool VerifyProcCode(const uint16_t* code, uint32_t length, const CodeLimits& limits, uint16_t* badWord) {
  *badWord = length ? code[0] : 0;
  if (!code || !length || length > kQZMaxCodeWords) return false;
  if (!WithinLimits(code, length, limits, badWord)) return false;
  std::string why;
  return QZVerifyCode(code, length, &why);
}

const CodeCheck& CheckProcCode(uint16_t procId, const uint16_t* code, uint32_t length, const CodeLimits& limits) {
  if (procId >= Checks.size()) Checks.resize((size_t)procId + 1);
  CodeCheck& check = Checks[procId];
  if (check.code == code && check.length == length && code) return check;
  check = CodeCheck{};
  check.code = code;
  check.length = length;
  check.ok = VerifyProcCode(code, length, limits, &check.badWord);
  if (!check.ok) ServerPrintf("QORVA Error: bad code in proc %s\n", ProcPathText(procId));
  return check;
}

void ResetCodeVerifier() { Checks.clear(); }
