// Outside public-symbol files through the symbol-block reader: any bytes, read as the six blocks
// of a .sym file against a small object tree. Nothing may crash, hang or leak, and the lexer
// must be left with no input and its block state back where it was.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "libvorn/builder/objtree.h"
#include "libvorn/builder/symblocks.h"
#include "libvorn/builder/vornbuilder.h"
#include "libvorn/builder/words.h"
#include "fuzz/fuzz_compiler.h"

namespace {

uint32_t gRegistered = 0;
void Count(ObjTreeNode*, uint16_t) { gRegistered++; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzQuietBuilder* builder = new FuzzQuietBuilder;
  (void)builder;
  FuzzResetLexer();
  ResetTreeAndPaths();
  ObjTreeNode* obj = EnsureChild(&ObjTreeRoot, qzw::kObj);
  EnsureChild(obj, GlobalLexer->AddWord("item"));
  ObjTreeNode::AddNewChild(obj);
  EnsureChild(EnsureChild(&ObjTreeRoot, qzw::kMob), qzw::kProc);
  SymbolBlockSink = Count;

  char path[] = "/tmp/symblocks_fuzz_XXXXXX";
  if (!FuzzWriteTempFile(path, data, size)) return 0;
  if (BeginSymbolFile(path)) {
    for (int i = 0; i < 6; i++) ReadSymbolBlock();
    EndSymbolFile(path);
  }
  unlink(path);
  if (GlobalLexer->inputs || GlobalLexer->parenDepth != 0 || GlobalLexer->blockLength != 0 ||
      GlobalLexer->mapMode)
    abort();
  ResetTreeAndPaths();
  return 0;
}
