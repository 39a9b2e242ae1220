// Script text from outside, as a world sends it: parsed by the client's script as a server
// script, then every alias and macro it defined is run with a number and a text argument. The
// lines they enter are checked against the rule for server definitions instead of being typed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "libvorn/client/cscript.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/parserrecord.h"
#include "tests/testlib/headless_frontend.h"

namespace {
void CheckLine(const char* line) {
  if (!ClientServerLineAllowed(line)) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vorntest::HeadlessFrontEnd* fe = new vorntest::HeadlessFrontEnd;
  if (size > 1 << 16) return 0;
  ClientAliasLineCapture = CheckLine;
  std::string text((const char*)data, size);
  ClientRunScript(nullptr, text.c_str(), (size & 1) != 0, true);
  if (ClientScript* s = ClientScriptInstance()) {
    ArgNode words{2, 0, 0, 0, "two words", -1, nullptr};
    ArgNode number{1, 0, 0, 1e20f, nullptr, -1, &words};
    for (uint16_t i = 0; i < s->aliasCount && i < 64; i++) {
      CommandCandidate c{};
      c.command = AliasValueRef(i);
      c.args = &number;
      ClientRunAlias(c);
    }
    for (uint16_t i = 0; i < s->macroCount && i < 64; i++) {
      CommandCandidate c{};
      c.command = MacroValueRef(i);
      ClientRunAlias(c);
    }
  }
  ClientScriptFree();
  ClientAliasLineCapture = nullptr;
  ClientEngineReset();
  fe->ClearCalls();
  return 0;
}
