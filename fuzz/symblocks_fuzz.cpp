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

namespace {

class QuietBuilder : public VornBuilder {
public:
  void PutsText(const char*) override {}
  void PutsErr(const char*) override {}
  void NoteUndefinedName(const char*) override {}
  void SetErr(bool flag) override { err = flag; }
  bool GetErr() override { return err; }
  void Reserved8() override {}
  void Reserved9() override {}
  void LineCount(uint32_t) override {}
  int16_t Reserved11() override { return 80; }
  void AddInstanceIcon(uint16_t) override {}
  void AddInstance(uint16_t) override {}
  void SetDefaultTurfArea(uint16_t, uint16_t) override {}
  void SetTurf(int16_t, int16_t, int16_t, uint16_t) override {}
  uint16_t GetTurf(int16_t, int16_t, int16_t) override { return 0xFFFF; }
  void SetArea(int16_t, int16_t, int16_t, uint16_t) override {}
  uint16_t GetArea(int16_t, int16_t, int16_t) override { return 0xFFFF; }
  void SetContents(int16_t, int16_t, int16_t, const uint16_t*, uint16_t) override {}
  uint16_t GetContents(int16_t, int16_t, int16_t, uint16_t**, uint16_t*) override { return 0; }
  void ResetMap(int16_t, int16_t, int16_t) override {}
  void GetMapSize(int16_t* x, int16_t* y, int16_t* z) override { *x = *y = *z = 0; }
  void ResizeMap(int16_t, int16_t, int16_t, int16_t, int16_t, int16_t) override {}
  bool err = false;
};

uint32_t gRegistered = 0;
void Count(ObjTreeNode*, uint16_t) { gRegistered++; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietBuilder* builder = new QuietBuilder;
  (void)builder;
  GlobalLexer->Reset();
  GlobalLexer->SetIncludesAllowed(false);
  GlobalLexer->SetExpansionLimit(5000, 256 << 10);
  ResetTreeAndPaths();
  ObjTreeNode* obj = EnsureChild(&ObjTreeRoot, qzw::kObj);
  EnsureChild(obj, GlobalLexer->AddWord("item"));
  ObjTreeNode::AddNewChild(obj);
  EnsureChild(EnsureChild(&ObjTreeRoot, qzw::kMob), qzw::kProc);
  SymbolBlockSink = Count;

  char path[] = "/tmp/symblocks_fuzz_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return 0;
  FILE* f = fdopen(fd, "wb");
  if (!f) {
    close(fd);
    unlink(path);
    return 0;
  }
  fwrite(data, 1, size, f);
  fclose(f);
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
