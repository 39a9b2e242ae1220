// Outside QZ source through the compiler up to code: parsing, resolution rounds and the code
// generator of every proc body, with the compiler's test builder as the host. A build that
// reports no error must only hold procs that pass the stack verifier; anything else aborts.
// Includes are off: the input must not be able to name files of this machine.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "libvorn/builder/builtintypes.h"
#include "libvorn/builder/codewords.h"
#include "libvorn/builder/compilediag.h"
#include "libvorn/builder/ctables.h"
#include "libvorn/builder/objtree.h"
#include "libvorn/builder/qzdefs.h"
#include "libvorn/builder/qzparse.h"
#include "libvorn/builder/resolve.h"
// The test builder is a small host with a bounds-checked map; fuzz targets link only the
// library, so its one source file is compiled in here.
#include "tests/testlib/test_builder.cpp"
#include "fuzz/fuzz_compiler.h"
#include "tests/testlib/resolve_steps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  static TestBuilder* builder = new TestBuilder;
  const std::string text(reinterpret_cast<const char*>(data), size);

  FuzzBeginParse();
  builder->SetErr(false);
  FuzzParseText(text);

  vorntest::ResolveParsedTree();
  if (!builder->errFlag) {
    for (uint32_t id = 0; id < CompiledProcCount(); id++) {
      const ProcRecord* p = GetCompiledProc(static_cast<uint16_t>(id));
      const IdArray* code = p ? GetCompiledIdArray(p->code) : nullptr;
      if (!code) continue;
      std::string error;
      if (!QZVerifyCode(code->ids, code->count, &error)) {
        fprintf(stderr, "proc %u fails the verifier: %s\n%s", id, error.c_str(),
                QZDisassemble(code->ids, code->count).c_str());
        abort();
      }
    }
  }
  FuzzEndCompile();
  builder->ClearCapture();
  return 0;
}
