// The text instructions of the built-in procs: joining, cutting, searching, comparing and
// sorting texts, case changes and number conversions, key forms, HTML and URL codecs, digests,
// colour texts, time texts, the trigonometric functions, the random seed, byte codes of texts,
// the environment of the server process and CRASH.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "libvorn/builder/opcodes.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/interp/envread.h"
#include "libvorn/server/interp/exec.h"
#include "libvorn/server/interp/stackops.h"
#include "libvorn/server/interp/valuetext.h"
#include "libvorn/server/savefile/sfile.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/utils/colors.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/md5crypt.h"
#include "libvorn/utils/paramlist.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/streditor.h"
#include "libvorn/utils/worldrsc.h"

using namespace interp;

namespace {

// Runs the text instructions: a handler reads its operands from the context's stack, works on the
// C string TextOf gives for a value, and leaves its result by overwriting the top slot or by
// popping and pushing. OpCmptext and OpSorttext share CaseCompare, the first answering through
// testFlag and the second with a number. Some functions serve several opcodes and tell them apart
// by c->code[c->pc]; that read has to come before pc is advanced to an inline operand count. The
// table at the end enters the handlers in OpHandlers during static initialization.
constexpr unsigned char kEscape = 0xFF;

// Skips the escape pairs at s (a 0xFF right before the end is an ordinary byte).
const unsigned char* SkipEscapes(const unsigned char* s) {
  while (s[0] == kEscape && s[1] != 0) s += 2;
  return s;
}

// The case-insensitive order of cmptext and sorttext: escape pairs skipped, bytes upper-cased
// in the C locale and compared as signed bytes, so 0x80-0xFF sort before ASCII.
int CaseCompare(const char* a, const char* b) {
  const unsigned char* p = (const unsigned char*)a;
  const unsigned char* q = (const unsigned char*)b;
  for (;;) {
    // Skipped again on every round, because escape pairs may stand between any two letters and at
    // different places in a and b.
    p = SkipEscapes(p);
    q = SkipEscapes(q);
    // The text that still has bytes left is the greater one: "ab" against "abc" gives -1, and two
    // texts ending together give 0.
    if (!*p || !*q) return *p ? 1 : *q ? -1 : 0;
    signed char x = (signed char)(*p < 0x80 ? toupper(*p) : *p);
    signed char y = (signed char)(*q < 0x80 ? toupper(*q) : *q);
    if (x != y) return x < y ? -1 : 1;
    ++p;
    ++q;
  }
}

// Every value that is not a text maps to 0, so OpSorttext takes two neighbouring non-texts as
// equal without comparing them.
uint32_t TextIdOf(const Value& v) { return v.type == kValText ? v.data : 0; }

// The operand count follows the opcode. Joining starts at the lowest slot, the first one pushed,
// so "a", "b", "c" give "abc"; a count of 0 gives an empty text. The operands keep their
// references until the joined text exists.
int OpAddtext(ExecContext* c) {
  uint16_t n = c->code[++c->pc];
  Value* base = c->stack + c->stackTop - n;
  std::string joined;
  for (uint16_t i = 0; i < n; ++i) joined += TextOf(base[i]);
  Value r = NewText(joined);
  for (uint16_t i = 0; i < n; ++i) DecRefCount(Pop(c));
  PushContextValue(c, r);
  return kOpNext;
}

// The size of a file value's file, null when it does not exist.
Value FileSizeValue(const Value& v) {
  const char* full = MakeFullPath(GetStringText(v.data));
  int modTime = 0;
  uint32_t size = 0;
  if (!full || !StatFile(full, &modTime, &size)) return kNullValue;
  // A float holds whole numbers exactly only up to 16777216, so the size of a larger file may come
  // out rounded.
  return MakeFloatValue((float)size);
}

// The type of the operand decides what is measured: bytes of a resource, items of a list, bytes of
// a savefile or file, otherwise bytes of the text. Text is measured by strlen, so an escape pair
// counts as 2 and a multi-byte character as its number of bytes. A resource without an entry gives
// 0, while a file that does not exist gives null.
int OpLength(ExecContext* c) {
  const Value& x = Top(c);
  Value r;
  if (x.type == kValResource) {
    WorldResources* rs = WorldCtx() ? WorldCtx()->resources : nullptr;
    CacheEntry* e = rs ? rs->EntryAt(x.data) : nullptr;
    r = MakeFloatValue(e ? (float)e->length : 0.0f);
  } else if (IsListViewType(x.type) || x.type == kValList || x.type == kValArgs) {
    r = MakeFloatValue((float)ListValueLength(x));
  } else if (x.type == kValSavefile) {
    r = MakeFloatValue((float)SavefileFileSize(x.data));
  } else if (x.type == kValFile) {
    r = FileSizeValue(x);
  } else {
    r = MakeFloatValue((float)strlen(TextOf(x)));
  }
  ReplaceTop(c, r);
  return kOpNext;
}

// The Start and End operands of copytext and the find instructions, popped and checked.
void PopBounds(ExecContext* c, int64_t* start, int64_t* end) {
  *end = ClampToInt(PopNumber(c));
  *start = ClampToInt(PopNumber(c));
  // Positions count from 1, so a Start of 0 is refused. An End of 0 stands for the end of the text
  // and is therefore exempt from the order test. The 64-bit bounds let the callers subtract 1 even
  // from the smallest 32-bit number without overflow.
  if (*start == 0 || (*end != 0 && *end < *start)) RuntimeError("bad text or out of bounds");
}

int OpCopytext(ExecContext* c) {
  int64_t start, end;
  PopBounds(c, &start, &end);
  const char* t = TextOf(Top(c));
  int64_t len = (int64_t)strlen(t);
  // Start is cut to the text's length, so a Start past the end gives an empty text instead of
  // reading beyond the NUL.
  int64_t from = start < 0 ? 0 : std::min(start - 1, len);
  // End is exclusive, and an End of 0 or past the text means its length. For "abcdef" with Start 2
  // and End 4, from is 1 and to is 3, which copies "bc".
  int64_t to = (end - 1 >= 0 && end - 1 <= len) ? end - 1 : len;
  std::string part = to > from ? std::string(t + from, (size_t)(to - from)) : std::string();
  ReplaceTop(c, NewText(part));
  return kOpNext;
}

// The first match of needle in t at or after from, comparing upper-cased bytes; -1 when none.
int64_t FindNoCase(const char* t, int64_t len, const char* needle, int64_t from) {
  size_t n = strlen(needle);
  // An empty needle matches at once at from, the same answer strstr gives in the exact search.
  for (int64_t i = from; i + (int64_t)n <= len; ++i) {
    size_t k = 0;
    while (k < n && toupper((unsigned char)t[i + k]) == toupper((unsigned char)needle[k])) ++k;
    if (k == n) return i;
  }
  return -1;
}

// A negative Start searches from the first byte.
int OpFindtext(ExecContext* c) {
  bool exact = c->code[c->pc] == qzop::kFindtextEx;
  int64_t start, end;
  PopBounds(c, &start, &end);
  Value needleValue = Pop(c);
  // The needle is copied before its value is released, since the release may free the text it
  // points to.
  std::string needle = TextOf(needleValue);
  DecRefCount(needleValue);
  const char* t = TextOf(Top(c));
  int64_t len = (int64_t)strlen(t);
  // The limit is the offset a match must not run past. In "abc", finding "c" with End 4 gives
  // limit 3 and result 3; with End 3 the limit is 2 and the result is 0.
  int64_t limit = (end != 0 && end <= len) ? end - 1 : len;
  int64_t from = start - 1 < 0 ? 0 : start - 1;
  int64_t at = -1;
  // Without the first test t + from could point beyond the text's NUL.
  if (from <= len && limit >= from) {
    if (exact) {
      const char* hit = strstr(t + from, needle.c_str());
      at = hit ? hit - t : -1;
    } else {
      at = FindNoCase(t, len, needle.c_str(), from);
    }
    // Both searches look on to the end of the text. As they return the earliest match, one that
    // crosses the limit means that no later one could fit either.
    if (at >= 0 && at + (int64_t)needle.size() > limit) at = -1;
  }
  ReplaceTop(c, MakeFloatValue(at >= 0 ? (float)(at + 1) : 0.0f));
  return kOpNext;
}

// Equal values pass at once, non-texts included, and only then are the texts compared. The right
// operand is released after the comparison that reads its text; the left one stays on the stack.
int OpCmptext(ExecContext* c) {
  Value b = Pop(c);
  const Value& a = Top(c);
  c->testFlag = ValuesEqual(a, b) || CaseCompare(TextOf(a), TextOf(b)) == 0 ? 1 : 0;
  DecRefCount(b);
  return kOpNext;
}

// Gives 1 when the texts ascend, -1 when they descend and 0 when they do neither or are all equal.
// Neighbours are compared from the last pair back: for "a", "c", "b" the pair c, b sets -1, then
// a, c asks for 1, so the result is 0.
int OpSorttext(ExecContext* c) {
  bool exact = c->code[c->pc] == qzop::kSorttextEx;
  uint16_t n = c->code[++c->pc];
  Value* v = c->stack + c->stackTop - n;
  int dir = 0;
  // The index is a signed int because n - 2 is negative for fewer than two operands; the loop is
  // then skipped and the result is 0.
  for (int i = n - 2; i >= 0; --i) {
    if (TextIdOf(v[i]) == TextIdOf(v[i + 1])) continue;
    int cmp = exact ? strcmp(TextOf(v[i]), TextOf(v[i + 1])) : CaseCompare(TextOf(v[i]), TextOf(v[i + 1]));
    if (cmp == 0) continue;
    int d = cmp < 0 ? 1 : -1;
    if (dir == 0) {
      dir = d;
    } else if (d != dir) {
      dir = 0;
      break;
    }
  }
  for (uint16_t i = 0; i < n; ++i) DecRefCount(Pop(c));
  PushNumber(c, (float)dir);
  return kOpNext;
}

// An empty text (and every non-text) stays as it is.
int OpChangeCase(ExecContext* c) {
  bool upper = c->code[c->pc] == qzop::kUppertext;
  std::string t = TextOf(Top(c));
  if (t.empty()) return kOpNext;
  // The casts to unsigned char matter: toupper and tolower are undefined for negative values,
  // which bytes from 0x80 would be as a signed char.
  for (char& ch : t) ch = (char)(upper ? toupper((unsigned char)ch) : tolower((unsigned char)ch));
  ReplaceTop(c, NewText(t));
  return kOpNext;
}

// A number passes unchanged. A text gives its leading number, so "12abc" gives 12; when strtod
// consumes nothing, as for "abc", the result is null rather than 0.
int OpText2num(ExecContext* c) {
  if (Top(c).type == kValNumber) return kOpNext;
  const char* t = TextOf(Top(c));
  char* stop = nullptr;
  double d = strtod(t, &stop);
  ReplaceTop(c, stop != t ? MakeFloatValue((float)d) : kNullValue);
  return kOpNext;
}

// Six significant digits: 1234567 becomes "1.23457e+06". The longest float output, such as
// "-1.17549e-38", takes 12 characters and fits the buffer with its NUL.
int OpNum2text(ExecContext* c) {
  char buf[16];
  snprintf(buf, sizeof buf, "%.*g", 6, (double)ValueNumber(Top(c)));
  ReplaceTop(c, NewText(buf));
  return kOpNext;
}

int OpKeyForm(ExecContext* c) {
  const Value& t = Top(c);
  // A non-text and the text id 0 both become the id 0xFFFF, which skips the key conversion.
  uint32_t id = t.type == kValText && t.data != 0 ? t.data : 0xFFFF;
  if (id != 0xFFFF) id = c->code[c->pc] == qzop::kCkey ? CanonicalKeyString(id) : CanonicalKeyExString(id);
  ReplaceTop(c, TextValue(id));
  return kOpNext;
}

int OpList2params(ExecContext* c) {
  ReplaceTop(c, TextValue(ListToParams(Top(c))));
  return kOpNext;
}

int OpParams2list(ExecContext* c) {
  ReplaceTop(c, ParamsToList(TextOf(Top(c))));
  return kOpNext;
}

// Operands come off in reverse order, the last one first. The alpha is there only for kRgbAlpha;
// popping it for the other opcode would take blue for alpha and remove one value too many.
int OpRgb(ExecContext* c) {
  bool alpha = c->code[c->pc] == qzop::kRgbAlpha;
  float a = alpha ? PopNumber(c) : 0.0f;
  float b = PopNumber(c);
  float g = PopNumber(c);
  float r = PopNumber(c);
  const char* text = alpha ? ColorToHexAlpha(r, g, b, a) : ColorToHexClamped(r, g, b);
  PushContextValue(c, TextValue(AddMacroString(text)));
  return kOpNext;
}

// A variable that cannot be read gives null. The returned buffer belongs to this function, which
// frees it once the text has been made from it.
int OpEnvVar(ExecContext* c) {
  Value r = kNullValue;
  if (char* value = ReadEnvForWorld(TextOf(Top(c)))) {
    r = NewText(value);
    free(value);
  }
  ReplaceTop(c, r);
  return kOpNext;
}

int OpHtmlEncode(ExecContext* c) {
  const Value& t = Top(c);
  if (t.type != kValText) {
    ReplaceTop(c, TextValue(ValueToTextString(t)));
    return kOpNext;
  }
  StringEditor out;
  out.AppendHtmlEscaped(TextOf(t));
  char* s = out.TakeBuffer();
  // When no buffer can be had, the operand stays on the stack as the result.
  if (!s) return kOpNext;
  // The codes are taken out in place, before the buffer is handed to the string table; it is not
  // freed here.
  StripFmtCodes(s);
  ReplaceTop(c, TextValue(AddStringOwned(s)));
  return kOpNext;
}

int OpHtmlDecode(ExecContext* c) {
  // Copied at once, because ValueToText returns a shared buffer that the next formatting reuses.
  std::string shown = ValueToText(Top(c));
  ReplaceTop(c, NewText(HtmlDecode(shown.c_str())));
  return kOpNext;
}

int OpUrlEncode(ExecContext* c) {
  // The flag lies above the text: 0 chooses the form encoding, any other number the URL encoding.
  float f = PopNumber(c);
  const Value& t = Top(c);
  if (t.type != kValText) {
    ReplaceTop(c, TextValue(ValueToTextString(t)));
    return kOpNext;
  }
  StringEditor out;
  if (f == 0.0f) out.AppendFormEncoded(TextOf(t));
  else out.AppendUrlEncoded(TextOf(t));
  char* s = out.TakeBuffer();
  if (s) ReplaceTop(c, TextValue(AddStringOwned(s)));
  return kOpNext;
}

// Both letter cases are taken, so 'F' and 'f' give 15; any other character gives -1.
int HexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  ch = (char)tolower((unsigned char)ch);
  return ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : -1;
}

// '+' is a blank, %XX a byte other than 0; a decoded LF right after a decoded CR goes.
int OpUrlDecode(ExecContext* c) {
  const char* t = TextOf(Top(c));
  std::string out;
  bool lastWasCR = false;
  for (size_t i = 0; t[i];) {
    // The look-ahead stops at the NUL, so a text ending in "%" or "%4" is not read past its end.
    int hi = t[i] == '%' && t[i + 1] ? HexDigit(t[i + 1]) : -1;
    int lo = hi >= 0 && t[i + 2] ? HexDigit(t[i + 2]) : -1;
    // An incomplete or invalid sequence and %00 fail this test and are copied as they stand; a
    // decoded 0 byte would end the text early. "%41%zz+" becomes "A%zz" and a blank.
    if (hi >= 0 && lo >= 0 && (hi || lo)) {
      char byte = (char)(hi * 16 + lo);
      if (!(byte == '\n' && lastWasCR)) out += byte;
      // A dropped LF clears the flag too, so "%0D%0A%0A" keeps its second LF. An unencoded LF is
      // copied even after a decoded CR.
      lastWasCR = byte == '\r';
      i += 3;
      continue;
    }
    out += t[i] == '+' ? ' ' : t[i];
    lastWasCR = false;
    ++i;
  }
  ReplaceTop(c, NewText(out));
  return kOpNext;
}

// Resources and files are digested by content, texts by their bytes. Other types, and a file that
// cannot be opened, give null.
int OpMd5(ExecContext* c) {
  const Value& x = Top(c);
  Value r = kNullValue;
  if (x.type == kValResource || x.type == kValFile) {
    if (FILE* f = OpenValueFile(x, "r")) {
      r = NewText(Md5HexOfFile(f));
      fclose(f);
    }
  } else if (x.type == kValText) {
    r = NewText(Md5Hex(TextOf(x)));
  }
  ReplaceTop(c, r);
  return kOpNext;
}

int OpText2path(ExecContext* c) {
  const Value& t = Top(c);
  ReplaceTop(c, t.type == kValText ? TextToPath(t.data) : kNullValue);
  return kOpNext;
}

// Seconds from 2000-01-01 00:00 UTC to the Unix epoch's count.
constexpr time_t kEpoch2000 = 946684800;

// The Unix time a time value stands for: tenths of a second since 2000, a value below one week
// counted from today's midnight (UTC), 0 or null the current time.
time_t TimeOfValue(const Value& v, time_t now) {
  // Despite its name the variable holds seconds, as the value's tenths are divided here.
  double tenths = ValueNumber(v) / 10.0;
  // The limits are applied before the cast, since converting a NaN or an out-of-range double to an
  // integer is undefined.
  uint32_t t = tenths <= 0 || std::isnan(tenths) ? 0 : tenths >= 4294967295.0 ? 0xFFFFFFFFu : (uint32_t)tenths;
  time_t unix = (time_t)t + kEpoch2000;
  // The 2000 epoch falls on a UTC midnight, so rounding down to whole days of 86400 seconds gives
  // today's. A value of 36000 is 3600 seconds and means 01:00 today.
  if (t < 604800) unix = ((now - kEpoch2000) / 86400) * 86400 + kEpoch2000 + t;
  // A null value is picked out after the arithmetic, so the current time replaces whatever was
  // worked out above.
  if (unix == 0 || ValuesEqual(v, kNullValue)) unix = now;
  return unix;
}

// The format lies above the time. Its text is copied because its value is released before the
// pattern is used.
int OpTime2text(ExecContext* c) {
  Value format = Pop(c);
  std::string pattern = TextOf(format);
  DecRefCount(format);
  StringEditor out;
  out.FormatTimeText(TimeOfValue(Top(c), time(nullptr)), pattern.c_str());
  char* s = out.TakeBuffer();
  ReplaceTop(c, s ? TextValue(AddStringOwned(s)) : kNullValue);
  return kOpNext;
}

// Angles are in degrees both ways: the sine of 30 gives 0.5 and the arcsine of 0.5 gives 30. An
// arcsine or arccosine argument outside -1 to 1 gives NaN.
int OpTrig(ExecContext* c) {
  double a = ValueNumber(Top(c));
  double r = 0;
  switch (c->code[c->pc]) {
    case qzop::kSin: r = sin(a * M_PI / 180.0); break;
    case qzop::kCos: r = cos(a * M_PI / 180.0); break;
    case qzop::kArcsin: r = asin(a) * 57.29577951308232; break;
    default: r = acos(a) * 57.29577951308232; break;
  }
  ReplaceTop(c, MakeFloatValue((float)r));
  return kOpNext;
}

int OpRandSeed(ExecContext* c) {
  SeedRandom(ClampToInt(PopNumber(c)));
  return kOpNext;
}

// A negative P runs to the end.
int OpText2ascii(ExecContext* c) {
  // For "abc", 2 gives the code of 'b', 98. A position of 9 stops at the NUL and gives 0.
  int32_t p = ClampToInt(PopNumber(c));
  const char* t = TextOf(Top(c));
  // Character p (the first for 0 and 1, the end's NUL past it or for a negative p): the text is
  // scanned only as far as p, not to its end.
  unsigned char ch = p < 0 ? 0 : (unsigned char)t[p <= 1 ? 0 : strnlen(t, (size_t)p - 1)];
  // The byte was read as unsigned, so bytes from 0x80 give 128 to 255 and not negative numbers.
  ReplaceTop(c, MakeFloatValue((float)ch));
  return kOpNext;
}

int OpAscii2text(ExecContext* c) {
  const Value& n = Top(c);
  if (n.type != kValNumber && n.type != kValNull) RuntimeError("bad number");
  // 65 gives "A". A code of 0 puts the NUL first and so makes an empty text.
  char buf[2] = {(char)ClampToByte(ValueNumber(n)), 0};
  ReplaceTop(c, NewText(buf));
  return kOpNext;
}

int OpCrash(ExecContext* c) {
  Value m = Pop(c);
  // The message is copied and its value released first, so nothing of the popped operand is left
  // to clean up when the error is raised.
  std::string message = TextOf(m);
  DecRefCount(m);
  RuntimeError(message.c_str());
  return kOpNext;
}

// The constant exists only so that its initializer runs. A handler serving several opcodes needs
// an entry for each of them.
const bool kTextHandlersSet = [] {
  OpHandlers[qzop::kAddtext] = OpAddtext;
  OpHandlers[qzop::kLentext] = OpLength;
  OpHandlers[qzop::kCopytext] = OpCopytext;
  OpHandlers[qzop::kFindtext] = OpFindtext;
  OpHandlers[qzop::kFindtextEx] = OpFindtext;
  OpHandlers[qzop::kCmptext] = OpCmptext;
  OpHandlers[qzop::kSorttext] = OpSorttext;
  OpHandlers[qzop::kSorttextEx] = OpSorttext;
  OpHandlers[qzop::kUppertext] = OpChangeCase;
  OpHandlers[qzop::kLowertext] = OpChangeCase;
  OpHandlers[qzop::kText2num] = OpText2num;
  OpHandlers[qzop::kNum2text] = OpNum2text;
  OpHandlers[qzop::kCkey] = OpKeyForm;
  OpHandlers[qzop::kCkeyEx] = OpKeyForm;
  OpHandlers[qzop::kList2params] = OpList2params;
  OpHandlers[qzop::kParams2list] = OpParams2list;
  OpHandlers[qzop::kRgb] = OpRgb;
  OpHandlers[qzop::kRgbAlpha] = OpRgb;
  OpHandlers[qzop::kEnvVar] = OpEnvVar;
  OpHandlers[qzop::kHtmlEncode] = OpHtmlEncode;
  OpHandlers[qzop::kHtmlDecode] = OpHtmlDecode;
  OpHandlers[qzop::kUrlEncode] = OpUrlEncode;
  OpHandlers[qzop::kUrlDecode] = OpUrlDecode;
  OpHandlers[qzop::kMd5] = OpMd5;
  OpHandlers[qzop::kText2path] = OpText2path;
  OpHandlers[qzop::kTime2text] = OpTime2text;
  // OpTrig has no case for kArccos and handles it in its default branch.
  for (uint16_t op : {qzop::kSin, qzop::kCos, qzop::kArcsin, qzop::kArccos}) OpHandlers[op] = OpTrig;
  OpHandlers[qzop::kRandSeed] = OpRandSeed;
  OpHandlers[qzop::kText2ascii] = OpText2ascii;
  OpHandlers[qzop::kAscii2text] = OpAscii2text;
  OpHandlers[qzop::kCrash] = OpCrash;
  return true;
}();

}  // namespace
