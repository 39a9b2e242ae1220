// Completion of typed words, verb-argument texts and file-argument tokens.
#include "libvorn/client/ccomplete.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/client/cmdparser.h"
#include "libvorn/client/cvaluetext.h"
#include "libvorn/client/frontend.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/cmdwords.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/streditor.h"

// Turns a partly typed word and a set of candidates into the text that should replace it. Callers
// gather the candidates from names, client values or a directory listing; CompleteWord then
// removes duplicates, sorts them and returns one whole name or the longest start they share. That
// text lies in buffers shared by the whole process, so a caller copies it before it completes
// again. While the counter is non-zero CompleteWord gives its candidates to the front end and
// returns null. The last functions stand apart: they describe verb arguments and turn a typed file
// name into argument tokens.
uint16_t FrontEndCompletionCount = 0;

namespace {

// Allocated by the append helpers and released with free; the capacity is kept between completions
// and only the length restarts.
char* result = nullptr;
uint16_t resultCapacity = 0, resultLength = 0;
std::string freeInput;
std::string fileResult;

// word must not point into result, which is rewritten while word is still being read.
const char* Result(const char* word, bool raw, const char* tail) {
  resultLength = 0;
  GrowBufAppend(&result, &resultCapacity, &resultLength, "");
  if (raw) AppendCommandWordRaw(&result, &resultCapacity, &resultLength, word);
  else AppendCommandWord(&result, &resultCapacity, &resultLength, word);
  if (tail) GrowBufAppend(&result, &resultCapacity, &resultLength, tail);
  return result;
}

bool IsQuote(char c) { return c == '"' || c == '\''; }

// Eight bytes of a text from offset (folded to lower case when asked) as one number that orders
// as the bytes do, zero bytes past its end.
uint64_t Prefix(const char* s, size_t offset, bool fold) {
  uint64_t key = 0;
  bool ended = !s;
  // The walk stops at the terminator, so nothing past the end is read: "cat" with offset 8 gives
  // key 0.
  if (s)
    for (size_t i = 0; i < offset && !ended; i++) ended = !s[i];
  const char* p = ended ? nullptr : s + offset;
  for (int b = 0; b < 8; b++) {
    uint8_t c = p && *p ? (uint8_t)*p++ : 0;
    if (fold) c = (uint8_t)tolower(c);
    // The first byte ends up highest: "ab" gives 0x6162000000000000, so comparing two keys
    // compares the texts from the left.
    key = key << 8 | c;
    if (!c) p = nullptr;
  }
  return key;
}

// Later names equal to an earlier one ignoring case (or the same pointer) go; the rest keep their
// order. A sort by the folded text (its first sixteen bytes as two numbers) brings equal names
// together.
uint32_t RemoveDuplicates(const char** names, uint32_t n) {
  struct Keyed {
    uint64_t key, more;
    uint32_t index;
  };
  std::vector<Keyed> keyed(n);
  for (uint32_t i = 0; i < n; i++) keyed[i] = Keyed{Prefix(names[i], 0, true), Prefix(names[i], 8, true), i};
  auto folded = [&](const Keyed& a, const Keyed& b) {
    const char *x = names[a.index], *y = names[b.index];
    if (!x || !y) return (x ? 1 : 0) - (y ? 1 : 0);
    if (a.key != b.key) return a.key < b.key ? -1 : 1;
    if (a.more != b.more) return a.more < b.more ? -1 : 1;
    // A zero last byte means that both texts ended within these sixteen bytes and are equal; x +
    // 16 could then lie beyond the terminator.
    if ((a.more & 0xFF) == 0) return 0;
    return strcasecmp(x + 16, y + 16);
  };
  std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    int c = folded(a, b);
    // std::sort is not stable, so the index decides between equal names. "Look", "say", "look"
    // sort as 0, 2, 1, and the later spelling, 2, is dropped.
    return c ? c < 0 : a.index < b.index;
  });
  std::vector<uint8_t> drop(n, 0);
  for (uint32_t k = 1; k < n; k++)
    if (names[keyed[k - 1].index] == names[keyed[k].index] || folded(keyed[k - 1], keyed[k]) == 0)
      drop[keyed[k].index] = 1;   // the later of two equal names
  uint32_t kept = 0;
  // kept never passes i, so packing in place overwrites no name that is still to be read.
  for (uint32_t i = 0; i < n; i++)
    if (!drop[i]) names[kept++] = names[i];
  return kept;
}

// Ascending byte-wise, null first. The first sixteen bytes are compared as two numbers first,
// so most comparisons touch no text.
void SortBytewise(const char** names, uint32_t n) {
  struct Keyed {
    uint64_t key, more;
    const char* name;
  };
  std::vector<Keyed> keyed(n);
  for (uint32_t i = 0; i < n; i++) keyed[i] = Keyed{Prefix(names[i], 0, false), Prefix(names[i], 8, false), names[i]};
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    // Two nulls must count as equal, because std::sort requires a strict order.
    if (!a.name || !b.name) return !a.name && b.name;
    if (a.key != b.key) return a.key < b.key;
    if (a.more != b.more) return a.more < b.more;
    if ((a.more & 0xFF) == 0) return false;   // both end within the first sixteen bytes: equal
    return strcmp(a.name + 16, b.name + 16) < 0;
  });
  for (uint32_t i = 0; i < n; i++) names[i] = keyed[i].name;
}

}  // namespace

// Texts returned by earlier completions must not be used after this call.
void ClientFreeCompletionBuffers() {
  free(result);
  result = nullptr;
  resultCapacity = resultLength = 0;
  freeInput.clear();
  fileResult.clear();
}

const char* CompleteWord(const char* word, const char** names, uint32_t* count, int dotIndex) {
  if (!word) word = "";
  uint32_t n = *count;
  // A word with a dot index already names its choice, so it comes back as typed with a blank after
  // it. n still counts duplicates here.
  if (dotIndex != 0) {
    if (FrontEndCompletionCount) {
      const char* one[1] = {word};
      FrontEndCompletionChoices(one, 1);
      return nullptr;
    }
    if ((uint32_t)dotIndex >= n || dotIndex < 0) return nullptr;
    resultLength = 0;
    GrowBufAppend(&result, &resultCapacity, &resultLength, word);
    GrowBufAppend(&result, &resultCapacity, &resultLength, " ");
    return result;
  }
  n = *count = RemoveDuplicates(names, n);
  // Clamped because shown has 16 bits: 70000 names count as 65535 instead of wrapping to 4464.
  uint16_t shown = (uint16_t)std::min<uint32_t>(n, 0xFFFF);
  if (FrontEndCompletionCount) {
    FrontEndCompletionChoices(names, shown);
    return nullptr;
  }
  SortBytewise(names, n);
  if (n == 0) return nullptr;
  bool whole = false;
  for (uint32_t i = 0; i < n; i++)
    if (names[i] && MatchWholeCommandPattern(word, names[i])) {
      // A name the word matches as a whole wins over longer ones that also match. The swap breaks
      // the sorted order, which no longer matters because the function returns below.
      std::swap(names[0], names[i]);
      whole = true;
      break;
    }
  if (n == 1 || whole) {
    const char* name = names[0] ? names[0] : "";
    // For an empty word a lone quote mark is returned without the blank, so that typing can go on
    // inside the quotes.
    bool quoteMark = (name[0] == '"' || name[0] == '\'') && !name[1];
    return Result(name, IsQuote(name[0]), !*word && quoteMark ? nullptr : " ");
  }
  // The list is shown before the shared part is worked out, so the user sees the choices even when
  // null is returned.
  FrontEndListCompletions(names, shown);
  const char* firstStart = nullptr;
  const char* firstPart = nullptr;
  size_t common = 0;
  // common starts as the length of what follows the match in the first name and can only shrink.
  // With the rests "okup" and "oking" it goes from 4 to 2, and "ok" is added. A name without a
  // match ends the completion.
  for (uint32_t i = 0; i < n; i++) {
    const char* end = nullptr;
    const char* start = names[i] ? FindCommandPatternStart(word, names[i], &end) : nullptr;
    if (!start || !end) return nullptr;
    if (i == 0) {
      firstStart = start;
      firstPart = end;
      common = strlen(end);
      continue;
    }
    size_t k = 0;
    while (k < common && end[k] && tolower((unsigned char)end[k]) == tolower((unsigned char)firstPart[k])) k++;
    common = k;
  }
  if (common == 0) return nullptr;
  // Spelling and case come from the first name in sorted order, since the comparison above ignores
  // case.
  std::string text(firstStart, (size_t)(firstPart - firstStart) + common);
  return Result(text.c_str(), IsQuote(text[0]), nullptr);
}

const char* ClientParseCommandLength(const char* word, const char** names, uint32_t* count) {
  return CompleteWord(word, names, count, ParseDotIndex(word ? word : ""));
}

namespace {

// One shared bit is enough. Bit 0x10 admits every type listed here, while 0x200 and 0x400 each
// admit only their own group: mask 0x200 takes type 3 but not type 1.
bool KindAllowed(int type, uint32_t mask) {
  switch (type) {
    case 3: case 5: case 6: case 11: case 12: case 13: return mask & 0x210;
    case 0: case 7: case 9: case 10: return mask & 0x10;
    case 1: case 2: return mask & 0x410;
    default: return false;
  }
}

std::string Slashed(const std::string& s) {
  std::string out = s;
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Completes only the part after the last slash and puts the typed directory back in front. For
// 'maps/to the directory is maps/, the part to complete is "to", and the result begins with 'maps/
// again.
const char* CompleteFile(const char* word, uint32_t mask) {
  std::string typed = word;
  if (!typed.empty() && typed[0] == '\'') typed.erase(0, 1);
  std::string slashed = Slashed(typed);
  size_t cut = slashed.rfind('/');
  std::string filePart = cut == std::string::npos ? slashed : slashed.substr(cut + 1);
  // The listing of the word's directory, resolved without changing the working directory.
  StringEditor path;
  std::string dir = cut == std::string::npos ? std::string(".") : slashed.substr(0, cut + 1);
  if (dir.empty()) dir = "/";
  path.AppendFullPath(dir.c_str());
  std::string pattern = path.Terminate() ? path.Terminate() : dir;
  // Without the slash the typed part would run into the directory's name, "maps" and "to" becoming
  // "mapsto".
  if (pattern.empty() || pattern.back() != '/') pattern += '/';
  pattern += filePart;
  char** listing = nullptr;
  int listed = ListDirectory(pattern.c_str(), &listing, 0);
  std::vector<std::string> kept;
  // The entries and the array belong to this function; each entry is freed once its name is
  // copied.
  for (int i = listed; i-- > 0;) {
    std::string name = listing[i] ? listing[i] : "";
    free(listing[i]);
    size_t slash = name.rfind('/');
    bool directory = slash != std::string::npos && slash + 1 == name.size();
    // Directories stay whatever the mask says, so that the user can step into them.
    if (!directory && !KindAllowed(ResourceTypeOfExtension(name.c_str()), mask)) continue;
    // The quotes let the names match typedName, which starts with one, and make CompleteWord write
    // them raw.
    kept.push_back("'" + Slashed(name) + "'");
  }
  free(listing);
  std::vector<const char*> names;
  for (const std::string& k : kept) names.push_back(k.c_str());
  uint32_t n = (uint32_t)names.size();
  std::string typedName = "'" + filePart;
  const char* done = CompleteWord(typedName.c_str(), names.data(), &n, 0);
  // With nothing typed the opening quote is offered even when no completion came back.
  if (!done) return typed.empty() ? "'" : nullptr;
  std::string completion = done;
  // The completion's own opening quote, escaped or not, is cut off because one is put before the
  // directory.
  size_t skip = completion.rfind("\\'", 0) == 0 ? 2 : completion.rfind('\'', 0) == 0 ? 1 : 0;
  fileResult = "'" + (cut == std::string::npos ? std::string() : slashed.substr(0, cut + 1)) + completion.substr(skip);
  if (!fileResult.empty() && fileResult.back() == ' ') fileResult.pop_back();
  return fileResult.c_str();
}

}  // namespace

// Values are taken in order, and the first one of a free-input or file type decides at once; names
// gathered before it are then not used.
const char* CompleteArgument(const char* word, const ClientValue* list, uint16_t count, uint32_t dotIndex) {
  if (!word) word = "";
  std::vector<const char*> names;
  for (uint16_t i = 0; i < count; i++) {
    ClientValue v = list[i];
    switch (v.type) {
      case 9:
      case 17: continue;
      case 6:
      case 7:
      case 18:
      case 27:
      case 29:
        if (!*word && v.type != 29) return nullptr;
        freeInput = std::string(word) + " ";
        return freeInput.c_str();
      case 8: return CompleteFile(word, v.datum);
      default:
        if (v.datum != kClientNone) {
          const char* text = ClientValueText(v);
          if (text && *text) names.push_back(text);
        }
    }
  }
  uint32_t n = (uint32_t)names.size();
  // The cap keeps the index from turning negative as an int.
  return CompleteWord(word, names.data(), &n, (int)std::min<uint32_t>(dotIndex, 0x7FFFFFFF));
}

const char* CompleteArgumentWord(const char* word, const ClientValue* list, uint16_t count) {
  return CompleteArgument(word, list, count, (uint32_t)std::max(0, ParseDotIndex(word ? word : "")));
}

const char* CompleteParserArgument(CmdParser* p) {
  if (!p) return nullptr;
  const char* cur = p->cur ? p->cur : "";
  const char* end = TokenEnd(cur);
  std::string word(cur, end ? (size_t)(end - cur) : 0);
  std::vector<ClientValue> list(p->tokens.data, p->tokens.data + p->tokens.size);
  std::vector<ClientValue> registered;
  // list is a copy, so the parser's own tokens keep their references while the words are
  // registered as text values.
  for (ClientValue& t : list) {
    if (t.type != kCvText) continue;
    t = TextValueRef(p->TokenWord(t));
    registered.push_back(t);
  }
  if (p->frontEndCompletion) FrontEndCompletionCount++;
  const char* text = CompleteArgument(word.c_str(), list.data(), (uint16_t)std::min<size_t>(list.size(), 0xFFFF),
                                      p->dotIndex);
  if (p->frontEndCompletion) FrontEndCompletionCount--;
  // Released only now because CompleteArgument reads their texts. The returned text does not
  // depend on them.
  for (const ClientValue& t : registered) ClientTextRelease(t);
  return text;
}

void ClientInsertCompletion(const CmdParser* p, const char* text) {
  if (!p || !text) return;
  int32_t position = p->mark && p->line ? (int32_t)(p->mark - p->line) : 0;
  FrontEndInsertCompletion(position, text);
}

const char* CompleteFromNames(const char* word, const char* const* names, uint32_t count) {
  if (!word) word = "";
  std::vector<const char*> matched;
  for (uint32_t i = 0; i < count && matched.size() < 0xFFFF; i++) {
    const char* name = names[i];
    // Null names and, unless the word starts with a dot too, dotted names are left out.
    if (!name || (name[0] == '.' && word[0] != '.')) continue;
    if (FindCommandPattern(word, name)) matched.push_back(name);
  }
  uint32_t n = (uint32_t)matched.size();
  return CompleteWord(word, matched.data(), &n, ParseDotIndex(word));
}

const char* CompleteToName(const char* word, const char* const* names, uint32_t count) {
  const char* done = CompleteFromNames(word, names, count);
  if (!done) return nullptr;
  // The result is either the caller's own name pointer or the shared buffer, so its lifetime
  // differs between the two.
  for (uint32_t i = 0; i < count; i++)
    if (names[i] && MatchCommandPatternTail(done, names[i])) return names[i];
  return done;
}

// ---- verb-argument texts ----

void VerbArgTypeText(uint32_t bits, uint8_t listKind, char** buffer, uint16_t* capacity, uint16_t* length,
                     const char** labels) {
  auto add = [&](const char* t) { GrowBufAppend(buffer, capacity, length, t); };
  // From "who,what)" the first call adds " who" and moves the cursor to "what)"; the next adds "
  // what" and stops at the parenthesis. From there on, as for an empty label, the type text is
  // used.
  if (labels && *labels) {
    const char* p = *labels;
    while (*p == ' ' || *p == '\t') p++;
    if (*p && *p != ')') {
      const char* end = p;
      while (*end && *end != ',' && *end != ')') end++;
      std::string label(p, (size_t)(end - p));
      *labels = *end == ',' ? end + 1 : end;
      if (!label.empty()) {
        add(" ");
        add(label.c_str());
        return;
      }
    }
  }
  bool optional = bits & 0x80;
  bool first = true;
  auto item = [&](const char* t) {
    // The first item opens the bracket and later ones are joined with a bar: bits 0x83 give "
    // [mob|obj]", bits 0x3 give " mob|obj".
    add(first ? (optional ? " [" : " ") : "|");
    first = false;
    add(t);
  };
  if (bits & 0x8) item("number");
  if (bits & 0x200) item("icon");
  if (bits & 0x400) item("sound");
  if (bits & 0x10) item("'file'");
  if (bits & 0x40) item("key");
  if (bits & 0x804) item("\"text\"");
  if (bits & 0x20000) item("\"#rrggbb\"");
  if (bits == 0x10000 || bits == 0x10080) item("command");
  if (bits & 0x8000) item("\"password\"");
  if (bits & 0x1) item("mob");
  if (bits & 0x2) item("obj");
  if (bits & 0x20) item("turf");
  if (bits & 0x100) item("area");
  if ((bits & 0x1000) && listKind != 64) item("anything");
  // With neither a type nor a list kind the argument is a plain word, so bits 0x80 alone give "
  // [word]".
  if ((bits & ~0x80u) || listKind) {
    if (listKind == 4) add(" in group");
    else if (listKind == 16) add(" in world");
    else if (listKind == 8) add(" in inventory");
    else if (listKind == 64 && !(bits & ~(0x10000u | 0x1000u | 0x80u))) add(" parameter");
  } else {
    item("word");
  }
  // If no item was written the bracket was never opened, so both marks are added here.
  if (optional) add(first ? " []" : "]");
}

void ClientFileArgTokens(bool (*match)(const char* typed, const char* name), const char* word, uint32_t bits,
                         BasicInlineArray<ClientValue, uint16_t>* tokens, char quote) {
  if (!word) return;
  // match is only compared, not called; it selects which of two sets of tokens is offered.
  bool pattern = match == MatchCommandPatternTail;
  if (!*word) {
    if (!pattern) tokens->Push(kCvQuote, (uint32_t)'\'');
    return;
  }
  if (strcmp(word, "'") == 0) {
    if (pattern) tokens->Push(kCvQuote, (uint32_t)'\'');
    return;
  }
  if (word[0] != '\'' && word[0] != quote) return;
  std::string name(word + 1);
  if (name.size() > 0 && name.back() == word[0]) name.pop_back();
  StringEditor path;
  path.AppendFullPath(name.c_str());
  const char* full = path.Terminate();
  // Opening the file only tests that it exists and can be read.
  FILE* f = full && *full ? fopen(full, "rb") : nullptr;
  bool fits = false;
  if (f) {
    fclose(f);
    int type = ResourceTypeOfExtension(full);
    fits = type == 8 ? (bits & 0x10) != 0 : KindAllowed(type, bits);
  }
  if (fits) {
    // 0x610 joins the bits 0x10, 0x200 and 0x400, so a file that fits is offered under all three
    // kinds whatever bits asked for.
    tokens->Push((uint8_t)8, 0x610u);
  } else if (!pattern) {
    tokens->Push((uint8_t)8, bits);
    tokens->Push((uint8_t)8, bits);
  }
}
