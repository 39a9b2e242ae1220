// Shared by the compiler's fuzz entry points: a builder host that takes every call and keeps
// nothing, the lexer's start for outside input (includes off, expansion bounded), the input
// bytes as a temporary file for the readers that open files, and the parse and clean-up around
// a whole-source run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "libvorn/builder/builtintypes.h"
#include "libvorn/builder/objtree.h"
#include "libvorn/builder/qzdefs.h"
#include "libvorn/builder/qzparse.h"
#include "libvorn/builder/resolve.h"
#include "libvorn/builder/vornbuilder.h"

class FuzzQuietBuilder : public VornBuilder {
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

// The global lexer emptied, with includes off and macro expansion bounded.
inline void FuzzResetLexer() {
  GlobalLexer->Reset();
  GlobalLexer->SetIncludesAllowed(false);
  GlobalLexer->SetExpansionLimit(5000, 256 << 10);
}

// Writes the bytes to a new file made from the mkstemp template path; false when no file could
// be made (nothing is left behind then). The caller unlinks path afterwards.
inline bool FuzzWriteTempFile(char* path, const uint8_t* data, size_t size) {
  int fd = mkstemp(path);
  if (fd < 0) return false;
  FILE* f = fdopen(fd, "wb");
  if (!f) {
    close(fd);
    unlink(path);
    return false;
  }
  fwrite(data, 1, size, f);
  fclose(f);
  return true;
}

// A fresh lexer, tree, front end and parser, ready for a top-level parse.
inline void FuzzBeginParse() {
  FuzzResetLexer();
  ResetTreeAndPaths();
  ResetFrontEndState();
  ResetParserState();
  BeginParse();
}

// Parses text as one whole input from the top level.
inline void FuzzParseText(const std::string& text) {
  GlobalLexer->PushBuffer(text.c_str(), false, false, 1, 0);
  ParseTopLevel();
  GlobalLexer->PopInputsTo(text.c_str());
}

// Drops what the run compiled and parsed, so the next run starts from nothing.
inline void FuzzEndCompile() {
  ResetCompileState();
  ResetBuiltinTypeNodes();
  ResetFrontEndState();
  ResetParserState();
  ResetTreeAndPaths();
}
