// The per-proc code check.
#include "libvorn/server/interp/verifier.h"

#include <string>
#include <vector>

#include "libvorn/builder/codewords.h"
#include "libvorn/server/interp/exec.h"
#include "libvorn/server/session/session_services.h"

namespace {

std::vector<CodeCheck> Checks;

// The first word of the code that cannot be an instruction start the decoder accepts, or a bad
// opcode; the first word when every instruction decodes (the fault is in the flow).
uint16_t FirstBadWord(const uint16_t* code, uint32_t length) {
  QZInstr in;
  std::string why;
  uint32_t at = 0;
  while (at < length) {
    uint16_t op = code[at];
    if (op >= kQZOpCount || op == kQZOpBad || !QZDecodeInstr(code, length, at, &in, &why) || in.size == 0) return op;
    at += in.size;
  }
  return length ? code[0] : 0;
}

bool Verify(const uint16_t* code, uint32_t length) {
  std::string why;
  return length && QZVerifyCode(code, length, &why);
}

}  // namespace

const CodeCheck& CheckProcCode(uint16_t procId, const uint16_t* code, uint32_t length) {
  if (procId >= Checks.size()) Checks.resize((size_t)procId + 1);
  CodeCheck& check = Checks[procId];
  if (check.code == code && check.length == length && code) return check;
  check = CodeCheck{};
  check.code = code;
  check.length = length;
  check.ok = Verify(code, length);
  if (!check.ok) {
    check.badWord = FirstBadWord(code, length);
    ServerPrintf("QORVA Error: bad code in proc %s\n", ProcPathText(procId));
  }
  return check;
}

void ResetCodeVerifier() { Checks.clear(); }
