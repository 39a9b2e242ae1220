// Shared fixture of the lexer tests: a QZLexer that records what its hooks receive, and token
// streams rendered as "kind:value:text" for table expectations.
#pragma once

#include <string>
#include <vector>

#include "libvorn/builder/qzlexer.h"
#include "libvorn/builder/qzpp.h"

namespace vorntest {

class RecordingLexer : public QZLexer {
public:
  void PutsTextDB(const char* text) override { out += text; }
  void PutsErrDB(const char* text) override { err += text; }
  void SetErrDB(uint8_t flag) override { errFlags += flag; }
  void LineCountDB(uint32_t lines) override { lineReports.push_back(lines); }
  void IncludeSpecialFile(const char* path) override { special.push_back(path); }

  std::string out, err;
  int errFlags = 0;
  std::vector<uint32_t> lineReports;
  std::vector<std::string> special;
};

// Scan: ScanToken; Get: GetToken; Blanks: GetTokenWithBlanks; Script: ScanToken, with a markup
// block read after each '<' as the script-file parser does.
enum class Entry { Scan, Get, Blanks, Script };

// Control characters in token texts are shown escaped.
inline std::string Shown(const char* text) {
  if (!text) return "<null>";
  std::string s;
  for (const char* p = text; *p; p++) {
    if (*p == '\n')
      s += "\\n";
    else if (*p == '\t')
      s += "\\t";
    else
      s += *p;
  }
  return s;
}

// One token: ",", "{", ";:10", "intsy:12", "wrdsy:467:foo", "eof" ... Operators and built-in
// words show their id; words past the built-in list show their text, since their ids depend on
// the order of first use.
inline std::string RenderToken(const QZLexer& lx, const QZToken& t) {
  if (t.kind == kEof) return "eof";
  if (t.kind == kMacroPushed) return "pushed";
  if (t.kind == kEnd) return t.value == 59 ? ";" : ";nl";
  if (t.kind == kBlank) return "blank";
  if (t.kind >= 0 && t.kind <= kHash) return kQZTokenKindNames[t.kind];
  std::string s = kQZTokenKindNames[t.kind];
  if (t.kind == wrdsy) {
    if (t.value > 0 && t.value <= kQZBuiltinWordCount) {
      if (t.text) return s + ":" + std::to_string(t.value) + ":" + Shown(t.text);
      return s + ":" + std::to_string(t.value);
    }
    if (t.value == kQZNoWord) return "markup:" + Shown(t.text);
    return s + ":" + Shown(t.text);
  }
  (void)lx;
  return s + ":" + Shown(t.text);
}

// Tokens up to and including the end of input (at most `limit`), joined by blanks.
inline std::string Tokens(QZLexer& lx, Entry entry = Entry::Scan, int limit = 400) {
  std::string all;
  for (int i = 0; i < limit; i++) {
    QZToken t = entry == Entry::Get      ? lx.GetToken()
                : entry == Entry::Blanks ? lx.GetTokenWithBlanks()
                                         : lx.ScanToken();
    if (!all.empty()) all += ' ';
    all += RenderToken(lx, t);
    if (entry == Entry::Script && t.kind == wrdsy && t.value == qzw::kLess) {
      t.Free();
      t = lx.ReadTagBlock();
      all += ' ' + RenderToken(lx, t);
    }
    bool end = t.kind == kEof;
    t.Free();
    if (end) break;
  }
  return all;
}

// Pushes a source text as the whole input (auto-pop, as a file would be) and renders its tokens.
inline std::string TokensOf(RecordingLexer& lx, const std::string& src, Entry entry = Entry::Scan) {
  lx.PushBuffer(src.c_str(), true, false, 1, 0);
  return Tokens(lx, entry);
}

}  // namespace vorntest
