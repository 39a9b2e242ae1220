// Typed command text comes from players (client command lines, telnet answers). The input is
// split at its first NUL into the typed text and a candidate name; every scanner and matcher runs
// over them and their results must point inside the texts they were given.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/utils/cmdwords.h"

namespace {

void CheckInside(const char* p, const std::string& s) {
  if (p && (p < s.c_str() || p > s.c_str() + s.size())) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string all(reinterpret_cast<const char*>(data), size);
  size_t cut = all.find('\0');
  std::string typed = all.substr(0, cut);
  std::string name = cut == std::string::npos ? std::string() : all.substr(cut + 1);
  name = name.c_str();

  // Walking the word starts must end: every step moves forward.
  for (const std::string* s : {&typed, &name}) {
    const char* w = s->c_str();
    while (*w) {
      const char* next = NextWord(w);
      CheckInside(next, *s);
      if (next <= w) abort();
      w = next;
    }
    bool complete = false;
    CheckInside(ScanToken(s->c_str(), &complete), *s);
    free(CopyFirstWord(s->c_str()));
    char* u = UnquoteWord(s->c_str());
    if (!u || strlen(u) > s->size()) abort();
    free(u);
    ParseDotIndex(s->c_str());
  }

  CheckInside(MatchCommandPattern(typed.c_str(), name.c_str()), name);
  const char* end = nullptr;
  CheckInside(FindCommandPatternStart(typed.c_str(), name.c_str(), &end), name);
  CheckInside(end, name);
  CheckInside(FindCommandPatternEnd(typed.c_str(), name.c_str()), name);
  MatchWholeCommandPattern(typed.c_str(), name.c_str());
  FindCommandPattern(typed.c_str(), name.c_str());
  MatchCommandPatternAtWord(typed.c_str(), name.c_str());
  MatchCommandPatternTail(typed.c_str(), name.c_str());
  int cmp = CompareCommandPatterns(typed.c_str(), name.c_str(), typed.c_str());
  if (cmp < -1 || cmp > 1) abort();

  // An escaped word is one complete token that selects the word it came from.
  if (typed.size() < 4096) {
    char* buffer = nullptr;
    uint16_t capacity = 0, length = 0;
    AppendCommandWord(&buffer, &capacity, &length, typed.c_str());
    if (!buffer || strlen(buffer) != length || length >= capacity) abort();
    if (*TokenEnd(buffer) != 0) abort();
    if (!MatchWholeCommandPattern(buffer, typed.c_str())) abort();
    length = 0;
    AppendCommandWordRaw(&buffer, &capacity, &length, typed.c_str());
    if (strlen(buffer) != length) abort();
    free(buffer);
  }
  return 0;
}
