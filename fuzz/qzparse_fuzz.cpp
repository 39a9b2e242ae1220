// Outside QZ source through the whole parser: definitions, statements, expressions, embedded
// text expressions and the definition trees they build, with the compiler's test builder as
// the host; then what parsed is resolved as a compile resolves it (built-in types, parent links,
// the rounds, the compile-time settings). The first byte picks declarations-only mode and
// message prefixes. Includes are off: the input must not be able to name files of this machine.
#include <cstdint>
#include <string>

#include "libvorn/builder/builtintypes.h"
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
  if (size == 0) return 0;
  static TestBuilder* builder = new TestBuilder;
  const uint8_t mode = data[0];
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  FuzzBeginParse();
  if (mode & 1) FrontEnd.declarationsOnly = true;
  if (mode & 2) EnablePositionPrefixes();
  FuzzParseText(text);

  vorntest::ResolveParsedTree();
  FuzzEndCompile();
  builder->ClearCapture();
  return 0;
}
