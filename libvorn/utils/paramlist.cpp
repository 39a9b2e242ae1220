/*
 * Splits parameter text into name/value pairs, looks them up, writes them back as a query, and
 * separately decodes HTML entities and escapes text. Parse decodes each piece and hands it to
 * AddPair, which stores copies; GetInt and ScanNumber read through Get, while the list getters and
 * GetOrFlags walk the pairs themselves. The pairs live in two parallel arrays, so code that moves
 * or frees an entry must do it in both. The entity decoder searches a table sorted once, and the
 * encoders answer from static editors that their next call overwrites.
 */
#include "libvorn/utils/paramlist.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/streditor.h"

ParamList::ParamList() : names(nullptr), values(nullptr), count(0) {}

ParamList::~ParamList() { Clear(); }

void ParamList::Clear() {
  for (int32_t i = 0; i < count; ++i) {
    free(names[i]);
    free(values[i]);
  }
  free(names);
  free(values);
  names = nullptr;
  values = nullptr;
  count = 0;
}

// Both arrays grow together by 8 entries whenever count is a multiple of 8.
bool ParamList::AddPair(const char* name, const char* value) {
  // The room is not stored but follows from count: 17 added pairs mean 24 slots. If Remove brings
  // them down to 8, the next call resizes to 16 slots, which still holds all that is kept.
  if (count % 8 == 0) {
    if (count > INT32_MAX - 8) {
      ReportOutOfMemory();
      return false;
    }
    size_t slots = static_cast<size_t>(count) + 8;
    char** grownNames = static_cast<char**>(realloc(names, slots * sizeof(char*)));
    if (!grownNames) {
      ReportOutOfMemory();
      return false;
    }
    // Stored before the second realloc because the old block may already be gone. If the values
    // then fail to grow, count is unchanged and the next call resizes both again.
    names = grownNames;
    char** grownValues = static_cast<char**>(realloc(values, slots * sizeof(char*)));
    if (!grownValues) {
      ReportOutOfMemory();
      return false;
    }
    values = grownValues;
  }
  char* n = StrDup(name ? name : "");
  char* v = StrDup(value ? value : "");
  if (!n || !v) {
    free(n);
    free(v);
    ReportOutOfMemory();
    return false;
  }
  names[count] = n;
  values[count] = v;
  ++count;
  return true;
}

// The separators are judged on the raw text, so an escaped '&' or ';' (%26, %3b) stays inside its
// name or value. Each name and value is decoded into one scratch copy, which is never longer
// than the raw text: decoding only shortens.
int ParamList::Parse(const char* text, int mode) {
  if (!text) text = "";
  size_t rawLength = strlen(text);
  // Name and value lie one after the other in scratch, each with its terminator. The tightest case
  // has no '=': "ab" takes 2 bytes, its 0 and the 0 of the empty value, exactly 2 + 2.
  char* scratch = static_cast<char*>(malloc(rawLength + 2));
  if (!scratch) {
    ReportOutOfMemory();
    return 0;
  }
  int added = 0;
  const char* p = text;
  // Whatever stops the name loop is stepped over later in the same round, so each round consumes
  // input. An empty stretch still makes a pair: "a=1&&b=2" in mode 0 adds three, the middle one
  // with empty name and value.
  while (*p) {
    int n = 0;
    while (*p && *p != ';' && *p != '=' && !(mode == 0 && *p == '&')) UrlDecodeChar(&p, scratch, &n);
    scratch[n] = '\0';
    char* value = scratch + n + 1;
    int m = 0;
    bool hadValue = *p == '=';
    if (hadValue) {
      ++p;
      // A further '=' does not stop the value, so "a=b=c" gives a the value "b=c".
      while (*p && *p != ';' && !(mode == 0 && *p == '&')) {
        if (mode == 2 && *p == '"') {
          ++p;
          continue;
        }
        UrlDecodeChar(&p, value, &m);
      }
      if (mode == 0 && *p == '&') ++p;   // the '&' ends the value and goes with it
    }
    value[m] = '\0';
    if (*p == ';') {
      ++p;
      if (mode != 0)
        while (*p == ' ' || *p == '\t') ++p;
    } else if (mode == 0 && !hadValue && *p == '&') {
      ++p;
    }
    if (AddPair(scratch, value)) ++added;
  }
  free(scratch);
  return added;
}

const char* ParamList::Get(const char* name, const char* def) const {
  for (int32_t i = 0; i < count; ++i)
    if (StrCaseCmpNull(names[i], name) == 0) return values[i];
  return def;
}

int ParamList::GetInt(const char* name, int def) const {
  const char* v = Get(name, nullptr);
  if (!v) return def;
  if (v[0] == '0' && v[1] == 'x') return static_cast<int>(strtol(v + 2, nullptr, 16));
  char* end = nullptr;
  long n = strtol(v, &end, 10);
  return end == v ? def : static_cast<int>(n);
}

// "%lx" after a leading "0x", else "%lu"; false (out untouched) when no number stands there.
static bool ScanValue(const char* v, unsigned long* out) {
  char* end = nullptr;
  bool hex = v[0] == '0' && v[1] == 'x';
  unsigned long n = strtoul(v, &end, hex ? 16 : 10);
  if (end == v) return false;
  *out = n;
  return true;
}

void ParamList::ScanNumber(const char* name, unsigned long* out) const {
  const char* v = Get(name, nullptr);
  if (v && out) ScanValue(v, out);
}

// Counts the matches first so that one allocation fits. calloc supplies the closing 0 and also the
// 0 that stays where a value holds no number, so a 0 can stand before the end.
unsigned long* ParamList::GetNumberList(const char* name) const {
  size_t found = 0;
  for (int32_t i = 0; i < count; ++i)
    if (StrCaseCmpNull(names[i], name) == 0) ++found;
  if (found == 0) return nullptr;
  unsigned long* list = static_cast<unsigned long*>(calloc(found + 1, sizeof(unsigned long)));
  if (!list) {
    ReportOutOfMemory();
    return nullptr;
  }
  size_t k = 0;
  for (int32_t i = 0; i < count; ++i)
    if (StrCaseCmpNull(names[i], name) == 0) ScanValue(values[i], &list[k++]);
  return list;
}

const char** ParamList::GetValueList(const char* name) const {
  size_t found = 0;
  for (int32_t i = 0; i < count; ++i)
    if (StrCaseCmpNull(names[i], name) == 0) ++found;
  if (found == 0) return nullptr;
  const char** list = static_cast<const char**>(calloc(found + 1, sizeof(const char*)));
  if (!list) {
    ReportOutOfMemory();
    return nullptr;
  }
  size_t k = 0;
  for (int32_t i = 0; i < count; ++i)
    if (StrCaseCmpNull(names[i], name) == 0) list[k++] = values[i];
  return list;
}

// Base 0 lets strtol take "0x10" as 16 and "010" as 8. With initial 1 and the values "2" and
// "0x10" the answer is 1 | 2 | 16 = 19.
int ParamList::GetOrFlags(const char* name, int initial) const {
  for (int32_t i = 0; i < count; ++i)
    if (StrCaseCmpNull(names[i], name) == 0)
      initial |= static_cast<int>(strtol(values[i], nullptr, 0));
  return initial;
}

void ParamList::Set(const char* name, const char* value) {
  if (!value) {
    Remove(name);
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (StrCaseCmpNull(names[i], name) != 0) continue;
    size_t n = strlen(value);
    // The size of the block is not known, only the length of its present text, so that is the room
    // counted on. memmove allows value to point into the stored text itself, as a pointer from Get
    // does.
    if (strlen(values[i]) >= n) {
      memmove(values[i], value, n + 1);
    } else {
      // Copied before the old text is freed, so that the pair keeps its value when memory is
      // short.
      char* copy = StrDup(value);
      if (!copy) {
        ReportOutOfMemory();
        return;
      }
      free(values[i]);
      values[i] = copy;
    }
    return;
  }
  AddPair(name, value);
}

void ParamList::SetInt(const char* name, unsigned long n) {
  char text[32];
  snprintf(text, sizeof text, "%lu", n);
  Set(name, text);
}

void ParamList::Remove(const char* name) {
  if (!name) return;
  // Compacts in place: kept never runs ahead of i, so a survivor lands on a slot already handled.
  // The arrays are not shrunk, and slots from count upward hold stale pointers that must not be
  // freed.
  int32_t kept = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (StrCaseCmpNull(names[i], name) == 0) {
      free(names[i]);
      free(values[i]);
    } else {
      names[kept] = names[i];
      values[kept] = values[i];
      ++kept;
    }
  }
  count = kept;
}

char* ParamList::ToQueryText() const {
  StringEditor out;
  for (int32_t i = 0; i < count; ++i) {
    if (i > 0) out.PutByte('&');
    out.AppendFormEncoded(names[i]);
    if (values[i][0]) {
      out.PutByte('=');
      out.AppendFormEncoded(values[i]);
    }
  }
  return out.TakeBuffer();
}

// ---- HTML entities ----

namespace {

struct Entity {
  const char* name;
  int value;
};

// Codes of ISO-8859-1, except euro (its Windows-1252 code) and nbsp (a plain blank). "Eth" is
// accepted beside "ETH" because texts of the platform use both spellings.
const Entity kEntities[] = {
    {"lt", 60},       {"gt", 62},       {"amp", 38},      {"quot", 34},     {"apos", 39},
    {"euro", 128},    {"nbsp", 32},     {"iexcl", 161},   {"iquest", 191},  {"cent", 162},
    {"pound", 163},   {"curren", 164},  {"yen", 165},     {"sect", 167},    {"copy", 169},
    {"reg", 174},     {"laquo", 171},   {"raquo", 187},   {"deg", 176},     {"plusmn", 177},
    {"sup1", 185},    {"sup2", 178},    {"sup3", 179},    {"micro", 181},   {"para", 182},
    {"middot", 183},  {"frac14", 188},  {"frac12", 189},  {"frac34", 190},  {"times", 215},
    {"divide", 247},  {"Agrave", 192},  {"agrave", 224},  {"Aacute", 193},  {"aacute", 225},
    {"Acirc", 194},   {"acirc", 226},   {"Atilde", 195},  {"atilde", 227},  {"Auml", 196},
    {"auml", 228},    {"Aring", 197},   {"aring", 229},   {"AElig", 198},   {"aelig", 230},
    {"Ccedil", 199},  {"ccedil", 231},  {"Egrave", 200},  {"egrave", 232},  {"Eacute", 201},
    {"eacute", 233},  {"Ecirc", 202},   {"ecirc", 234},   {"Euml", 203},    {"euml", 235},
    {"Igrave", 204},  {"igrave", 236},  {"Iacute", 205},  {"iacute", 237},  {"Icirc", 206},
    {"icirc", 238},   {"Iuml", 207},    {"iuml", 239},    {"ETH", 208},     {"eth", 240},
    {"Ntilde", 209},  {"ntilde", 241},  {"Ograve", 210},  {"ograve", 242},  {"Oacute", 211},
    {"oacute", 243},  {"Ocirc", 212},   {"ocirc", 244},   {"Otilde", 213},  {"otilde", 245},
    {"Ouml", 214},    {"ouml", 246},    {"Oslash", 216},  {"oslash", 248},  {"Ugrave", 217},
    {"ugrave", 249},  {"Uacute", 218},  {"uacute", 250},  {"Ucirc", 219},   {"ucirc", 251},
    {"Uuml", 220},    {"uuml", 252},    {"Yacute", 221},  {"yacute", 253},  {"THORN", 222},
    {"thorn", 254},   {"szlig", 223},   {"yuml", 255},    {"Eth", 208},
};
const size_t kEntityCount = sizeof kEntities / sizeof kEntities[0];

struct SortedEntity {
  const char* name;
  size_t length;
  int value;
};

// Ordered by (length, bytes) on first use; every lookup is then a binary search.
const SortedEntity* SortedEntities() {
  static SortedEntity* table = [] {
    static SortedEntity sorted[kEntityCount];
    for (size_t i = 0; i < kEntityCount; ++i)
      sorted[i] = {kEntities[i].name, strlen(kEntities[i].name), kEntities[i].value};
    std::sort(sorted, sorted + kEntityCount, [](const SortedEntity& a, const SortedEntity& b) {
      if (a.length != b.length) return a.length < b.length;
      return memcmp(a.name, b.name, a.length) < 0;
    });
    return sorted;
  }();
  return table;
}

// Names match by exact bytes, so "eth" gives 240 and "ETH" 208. 0 can stand for not found because
// no entry of the table has that value.
int LookupEntity(const char* name, size_t length) {
  const SortedEntity* table = SortedEntities();
  const SortedEntity* end = table + kEntityCount;
  // The 0 passed as the sought value is a dummy; the comparator takes name and length from its
  // captures. Its order must stay the one the table was sorted with, or the search misses entries.
  const SortedEntity* it = std::lower_bound(table, end, 0, [&](const SortedEntity& e, int) {
    if (e.length != length) return e.length < length;
    return memcmp(e.name, name, length) < 0;
  });
  if (it != end && it->length == length && memcmp(it->name, name, length) == 0) return it->value;
  return 0;
}

}  // namespace

int DecodeHtmlEntity(const char* at, const char** end) {
  const char* ignored;
  if (!end) end = &ignored;
  *end = at;
  if (!at || *at != '&') return 0;
  if (at[1] == '#') {
    const char* p = at + 2;
    int64_t n = 0;
    while (AsciiIsDigit(*p)) {
      n = n * 10 + (*p++ - '0');
      if (n > INT32_MAX) return 0;   // no character has such a code
    }
    if (p == at + 2 || *p != ';') return 0;
    // Control codes and 127 to 159 are refused: "&#65;" answers 65, while "&#10;" and "&#150;"
    // answer 0 with *end still at the '&'.
    if ((n >= 32 && n <= 126) || n >= 160) {
      *end = p + 1;
      return static_cast<int>(n);
    }
    return 0;
  }
  const char* p = at + 1;
  while (AsciiIsAlnum(*p)) ++p;
  if (*p != ';') return 0;
  *end = p + 1;
  return LookupEntity(at + 1, static_cast<size_t>(p - (at + 1)));
}

char* DecodeHtmlEntities(const char* text) {
  if (!text) return nullptr;
  char* out = static_cast<char*>(malloc(strlen(text) + 1));
  if (!out) {
    ReportOutOfMemory();
    return nullptr;
  }
  size_t w = 0;
  const char* p = text;
  while (*p) {
    if (*p == '&') {
      const char* end;
      int v = DecodeHtmlEntity(p, &end);
      // Decoded text is not looked at again, since p moves past the entity: "&amp;lt;" becomes
      // "&lt;". An unknown name has v 0 and "&#8364;" has v above 255, so both are copied byte by
      // byte from their '&'.
      if (end != p && v >= 1 && v <= 255) {
        out[w++] = static_cast<char>(v);
        p = end;
        continue;
      }
    }
    out[w++] = *p++;
  }
  out[w] = '\0';
  return out;
}

const char* DecodeHtmlEntitiesStatic(const char* text) {
  static char* kept = nullptr;
  free(kept);
  kept = DecodeHtmlEntities(text);
  return kept;
}

// ---- Encoders answering in a reused buffer ----

static const char* Finish(StringEditor& out) {
  const char* text = out.Terminate();
  return text ? text : "";
}

const char* HtmlEscapeStatic(const char* text, int n) {
  // Each encoder has an editor of its own, so one answer of each can be in use at once, but two
  // calls of the same encoder in one expression share a buffer.
  static StringEditor out;
  out.Empty();
  out.AppendHtmlEscaped(text, n);
  return Finish(out);
}

const char* FormEncodeStatic(const char* text) {
  static StringEditor out;
  out.Empty();
  out.AppendFormEncoded(text);
  return Finish(out);
}

const char* JsEscapeStatic(const char* text, bool htmlQuotes) {
  static StringEditor out;
  out.Empty();
  out.AppendJsEscaped(text, htmlQuotes);
  return Finish(out);
}
