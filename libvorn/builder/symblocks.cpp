// The public-symbol file as the compiler writes it:
//
//   //public objs                      comment lines name the six blocks; the reader relies
//   {                                  only on their order: objs, mobs, turfs, areas, procs,
//   /obj/door 3                        user defined types
//   /mob/player/proc/Hit 12            an entry: a node's path text, a blank, its id (decimal,
//   }                                  16-bit), one per line, at column 0
//   //public mobs
//   { ... }
//
// Entries sit at column 0 inside "{", which source rules would read as bad indentation, so the
// reader raises the lexer's parenthesis depth for the whole file: lines then carry no structure.
#include "libvorn/builder/symblocks.h"

#include <cstring>

#include "libvorn/builder/objtree.h"
#include "libvorn/builder/symfile.h"
#include "libvorn/builder/qzlexer.h"
#include "libvorn/builder/qzparse.h"
#include "libvorn/builder/vornbuilder.h"

void (*SymbolBlockSink)(ObjTreeNode* node, uint16_t id) = AddSym;

namespace {

// The lexer's block structure, saved around the symbol file, whose brackets and line ends must
// not reach the source around it; its end is a plain end of input meanwhile.
QZLexerBlockState& SymbolFileState() {
  static QZLexerBlockState state;
  return state;
}

bool StartsPath(const QZToken& t) {
  return t.kind == kDot || t.kind == kColon || t.kind == kBackslash || t.kind == wrdsy;
}

}  // namespace

bool BeginSymbolFile(const char* path) {
  if (!GlobalLexer->OpenFileHeld(path)) return false;
  SymbolFileState().Save(GlobalLexer, true);
  GlobalLexer->parenDepth = 1;
  GlobalLexer->SetMapMode(true);
  ScanNext();
  return true;
}

void ReadSymbolBlock() {
  if (FrontEnd.token.kind != kLBrace) ReportError("expected {");
  ScanNext();
  while (StartsPath(FrontEnd.token)) {
    TypePath path;
    ReadPath(&path);
    if (path.count == 0) break;  // an operator word: no entry can start here
    if (FrontEnd.token.kind == kEnd) ScanNext();
    uint16_t id = 0xFFFF;
    if (FrontEnd.token.kind == intsy) {
      id = Low16Bits(QZLexer::ParseInteger(FrontEnd.token.text ? FrontEnd.token.text : ""));
      ScanNext();
    } else {
      ReportError("expected id\n");
    }
    ObjTreeNode* node = LookupPathFrom(&ObjTreeRoot, &path, 0);
    if (node)
      SymbolBlockSink(node, id);
    else
      ReportError("%s undefinied\n", TypePath::Text(&path));
  }
  if (FrontEnd.token.kind == kRBrace) {
    ScanNext();
    return;
  }
  ReportError("expected }");
}

void EndSymbolFile(const char* path) {
  GlobalLexer->SetMapMode(false);
  SymbolFileState().Restore();
  GlobalLexer->PopInputsToFile(path);
  FrontEnd.token.Free();
  FrontEnd.token = MakeQZToken(kEof);
}

uint16_t ParsePathText(const char* text) {
  static TypePath* shared = new TypePath;
  if (!text) return 0;
  shared->Empty();
  // The current token is set aside whole; a text that points into the lexer's token buffer is
  // copied first, since scanning the path rewrites that buffer.
  QZToken saved = FrontEnd.token;
  if (saved.text && !saved.owned) {
    saved.text = strdup(saved.text);
    saved.owned = saved.text != nullptr;
  }
  FrontEnd.token = MakeQZToken(kEof);
  bool mapMode = GlobalLexer->SetMapMode(true);
  QZLexerBlockState blocks;
  blocks.Save(GlobalLexer, true);
  // A path text is read as a definition path: '/' never ends it, even mid proc body.
  bool insideProc = FrontEnd.insideProc;
  FrontEnd.insideProc = false;
  GlobalLexer->PushTextPlain(text);
  ScanNext();
  ReadPath(shared);
  FrontEnd.insideProc = insideProc;
  if (FrontEnd.token.kind == kEnd) ScanNext();
  uint16_t id = InternPath(shared);
  GlobalLexer->PopInputsTo(text);
  blocks.Restore();
  GlobalLexer->SetMapMode(mapMode);
  FrontEnd.token.Free();
  FrontEnd.token = saved;
  return id;
}
