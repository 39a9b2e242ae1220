// Outside QZ-like text through the lexer and its preprocessor: every token entry point, map mode,
// float numbers, deferred text bodies, markup blocks and text marks, chosen by the first byte.
// Includes are off: the input must not be able to name files of this machine.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/builder/qzlexer.h"

namespace {

class QuietLexer : public QZLexer {
public:
  void PutsTextDB(const char*) override {}
  void PutsErrDB(const char* text) override { errorBytes += strlen(text); }
  void IncludeSpecialFile(const char*) override {}
  size_t errorBytes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  QuietLexer lx;
  lx.SetIncludesAllowed(false);
  lx.SetExpansionLimit(5000, 256 << 10);
  lx.AllowFloats(mode & 1);
  lx.SetMapMode(mode & 2);
  lx.PushBuffer(text.c_str(), true, false, 1, 0);
  if (mode & 0x40) lx.MarkText();

  for (int i = 0; i < 200000; i++) {
    QZToken t;
    switch ((mode >> 2) & 3) {
      case 0: t = lx.ScanToken(); break;
      case 1: t = lx.GetToken(); break;
      case 2: t = lx.GetTokenWithBlanks(); break;
      default: {
        // As the savefile and map readers do: text bodies read character by character.
        bool was = lx.SetTextReading(false);
        t = lx.ScanToken();
        lx.SetTextReading(was);
        if (t.kind == strsy && !t.text)
          for (int n = 0; n < (1 << 20) && lx.ReadTextChar(); n++) {
          }
        break;
      }
    }
    bool deferred = (t.kind == strsy || t.kind == chrsy) && !t.text;
    if (!deferred && !lx.GetTokStr(t)) abort();
    if (t.kind == wrdsy && t.value == qzw::kLess && (mode & 0x10)) {
      t.Free();
      t = lx.ReadTagBlock();  // as the script-file parser does after '<'
    }
    if ((mode & 0x20) && t.kind == kLBracket) {
      QZToken saved = MakeQZToken(kEof);
      QZToken::Assign(&saved, &t);
      lx.CopyToken(&t, &saved);
      saved.Free();
    }
    if ((mode & 0x40) && t.kind == kRBrace) {
      delete[] lx.GetTextSinceMark(lx.GetMarkPosition(), "(");
    }
    bool end = t.kind == kEof;
    t.Free();
    if (end) break;
  }
  if (mode & 0x40) {
    delete[] lx.GetTextSinceMark(0, nullptr);
    lx.PopFinishedInput();
  }
  if (lx.blockLength > 0x7FFF || lx.inputDepth < 0) abort();
  return 0;
}
