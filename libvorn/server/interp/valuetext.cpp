// The display text of values.
#include "libvorn/server/interp/valuetext.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "libvorn/builder/textmacros.h"
#include "libvorn/server/icons/iconcache.h"
#include "libvorn/server/world/appearancelookup.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/utils/grammar.h"
#include "libvorn/utils/streditor.h"

// Expands texts holding 0xFF format codes, together with an array of values, into display text.
// Build runs a Formatter on the spare editor's storage; FormatValuesText then swaps the result
// into the shared editor, while FormatValuesString makes it a counted string. ValueToText feeds a
// single value through the same path. A returned pointer lasts only until the shared editor is
// next filled or freed. Both editors are plain statics without a lock, so calls must not run at
// the same time on several threads.
void (*FormatValuesTextProbe)() = nullptr;

namespace {

StringEditor& SharedText() {
  // Allocated and never deleted, so it can still be used while other static objects are destroyed
  // at exit.
  static StringEditor* shared = new StringEditor;
  return *shared;
}

// Storage kept for the next format's build (made at the first use).
StringEditor* Spare = nullptr;
// Kept out of line so that the one-time allocation does not burden the inlined SpareText.
__attribute__((noinline)) StringEditor& NewSpare() {
  Spare = new StringEditor;
  return *Spare;
}
inline StringEditor& SpareText() { return __builtin_expect(Spare != nullptr, 1) ? *Spare : NewSpare(); }

// "00" "01" ... "99": the digits of the numbers below 100.
constexpr auto kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = (char)('0' + i / 10);
    pairs[2 * i + 1] = (char)('0' + i % 10);
  }
  return pairs;
}();

// Codes copied through to the recipient's text printer.
bool CopiedCode(uint8_t code) { return code > 45 || code == 0 || code == 18 || (code >= 21 && code <= 41); }

// The state of one expansion. Codes 1 to 3 can set pronoun, which codes 10 to 17 read; printed
// numbers and Roman numerals set lastNumber for the plural code 20. At most one name is held, and
// 0xFFFF means none.
struct Formatter {
  StringEditor out;
  Value pronoun = kNullValue;
  float lastNumber = 0.0f;
  uint32_t heldName = 0xFFFF;

  ~Formatter() { DropName(); }

  // Appends n bytes, in place while they fit (up to 16 of them by two overlapping moves).
  void Put(const void* data, int n) {
    if (n <= 0 || n > out.capacity - out.length) {
      out.AppendBytes(data, n);
      return;
    }
    char* to = out.buffer + out.length;
    const char* from = static_cast<const char*>(data);
    out.length += n;
    // For 11 bytes the moves cover 0 to 7 and 3 to 10. Both are loaded before either is stored,
    // and neither touches a byte outside the 11.
    if (n >= 8 && n <= 16) {
      uint64_t a, b;
      memcpy(&a, from, 8);
      memcpy(&b, from + n - 8, 8);
      memcpy(to, &a, 8);
      memcpy(to + n - 8, &b, 8);
    } else if (n >= 4 && n < 8) {
      uint32_t a, b;
      memcpy(&a, from, 4);
      memcpy(&b, from + n - 4, 4);
      memcpy(to, &a, 4);
      memcpy(to + n - 4, &b, 4);
    } else if (n < 4) {
      for (int i = 0; i < n; ++i) to[i] = from[i];
    } else {
      memcpy(to, from, (size_t)n);
    }
  }

  void DropName() {
    if (heldName != 0xFFFF) DecRefCount(MakeValue(heldName, kValText));
    heldName = 0xFFFF;
  }
  // The value's name; held with a reference until the next name or the end of the call.
  const char* Name(const Value& v) {
    uint32_t id = GetNameString(v);
    // The new name is referenced before the old one is dropped: when both are the same string, the
    // other order could free it in between.
    if (id != 0xFFFF) IncRefCount(MakeValue(id, kValText));
    DropName();
    heldName = id;
    return id == 0xFFFF || !IsLiveString(id) ? "" : GetStringText(id);
  }
  void Number(float f) {
    // The range is tested before the cast to an integer, which would be undefined for huge values.
    // A NaN fails the test and goes to snprintf.
    char buf[32];
    // A whole number below a million reads the same in "%.6g" as its digits.
    if (f > -1e6f && f < 1e6f && f == (float)(int32_t)f) {
      int32_t n = (int32_t)f;
      // Digits are written backwards from the buffer's end: -1234 puts down "34", then "12", then
      // the sign.
      uint32_t m = n < 0 ? (uint32_t)-n : (uint32_t)n;
      char* end = buf + sizeof buf;
      char* at = end;
      // Two digits at a time.
      while (m >= 100) {
        uint32_t q = m / 100;
        at -= 2;
        memcpy(at, &kDigitPairs[2 * (m - q * 100)], 2);
        m = q;
      }
      if (m >= 10) {
        at -= 2;
        memcpy(at, &kDigitPairs[2 * m], 2);
      } else {
        *--at = (char)('0' + m);
      }
      if (n < 0) *--at = '-';
      Put(at, (int)(end - at));
    } else {
      snprintf(buf, sizeof buf, "%.6g", f == 0.0f ? 0.0 : (double)f);
      out.Append(buf);
    }
    lastNumber = f;
  }
  void Embed(const Value& v, bool capital) {
    if (v.type >= kValTurf && v.type <= kValClient) {
      // Only values in this range become the subject of later pronouns; numbers and other values
      // leave the previous one in place.
      pronoun = v;
      const char* name = Name(v);
      out.Append(capital ? DefiniteArticle(name) : DefiniteArticleLower(name));
      out.Append(name);
    } else if (v.type == kValNumber) {
      Number(ValueNumber(v));
    } else {
      out.Append(Name(v));
    }
  }
  void Reference(Value v) {
    // An icon object is shown as its resource when it has one, so the reference names the resource
    // instead of the object.
    if (v.type == kValHeapObject && WorldCtx()) {
      uint16_t id = GetIconResourceId(WorldCtx()->icons, v);
      if (id != 0xFFFF) v = Value{kValResource, {0, 0, 0}, id};
    }
    // The type fills the bits above the low 24: type 2 with data 5 prints as [0x2000005].
    unsigned long number = (unsigned long)v.type << 24 | v.data;
    Value tag = GetTagText(v);
    const char* text = tag.type == kValText && IsLiveString(tag.data) ? GetStringText(tag.data) : "";
    // A tag containing a bracket, newline or tab would blur where the reference ends, so the
    // number is used instead.
    if (*text && !strpbrk(text, "[]\n\t")) out.Format("[%s]", text);
    else out.Format("[0x%lx]", number);
  }
  void Icon(const Value& v) {
    uint32_t appearanceId = v.type == kValResource ? 0xFFFF : GetAppearance(v);
    Appearance* a = GetAppearanceById(appearanceId);
    // A resource is used directly, any other value through the icon of its appearance; without an
    // appearance the id is 0xFFFF.
    uint32_t resource = v.type == kValResource ? v.data : a ? a->icon : 0xFFFF;
    out.Format("<IMG CLASS=icon SRC=[0x%lx]", (unsigned long)kValResource << 24 | resource);
    if (a && a->iconState != 0xFFFF && IsLiveString(a->iconState) && *GetStringText(a->iconState)) {
      out.Append(" ICONSTATE='");
      out.AppendHtmlEscaped(GetStringText(a->iconState));
      out.Append("'");
    }
    out.Append(">");
  }

  void Run(const char* text, const Value* values, int32_t count) {
    uint16_t cursor = 0;
    auto take = [&](bool advance, Value* v) {
      // A code that finds no value left prints nothing, and the expansion goes on.
      if ((int32_t)cursor >= count) return false;
      *v = values[cursor];
      // Codes 6 to 9 only look at the value, so an article code followed by code 4 prints the
      // article and then the name of the same value.
      if (advance) ++cursor;
      return true;
    };
    const auto* p = (const unsigned char*)text;
    bool probed = false;
    while (*p) {
      if (*p != 0xFF) {
        const unsigned char* run = p;
        while (*p && *p != 0xFF) ++p;
        Put(run, (int)(p - run));
        continue;
      }
      // A 0xFF at the very end has no code byte; stepping over two bytes here would pass the NUL.
      if (!p[1]) {
        out.Append("\xFF");
        break;
      }
      uint8_t code = p[1];
      p += 2;
      // The probe runs at most once per expansion, at the first complete escape pair, and not at
      // all for plain text.
      if (FormatValuesTextProbe && !probed) {
        probed = true;
        FormatValuesTextProbe();
      }
      if (CopiedCode(code)) {
        char c[3] = {(char)0xFF, (char)code, 0};
        out.Append(c);
        continue;
      }
      Value v = kNullValue;
      switch (code) {
        case 1: case 2:
          if (take(true, &v)) Embed(v, code == 2);
          break;
        case 3:
          if (take(true, &v)) {
            pronoun = v;
            out.Append(Name(v));
          }
          break;
        case 4:
          if (take(true, &v)) out.Append(Name(v));
          break;
        case 5:
          if (take(true, &v)) out.Append(OrdinalText(ClampToInt(ValueNumber(v))));
          break;
        case 6: case 7:
          if (take(false, &v)) {
            const char* name = Name(v);
            int gender = GetGender(v);
            out.Append(code == 6 ? IndefiniteArticle(name, gender) : IndefiniteArticleCap(name, gender));
          }
          break;
        case 8: case 9:
          if (take(false, &v)) {
            const char* name = Name(v);
            out.Append(code == 8 ? DefiniteArticleLower(name) : DefiniteArticle(name));
          }
          break;
        case 10: case 11: case 12: case 13: case 14: case 15: case 16: case 17:
          if (!IsNullValue(pronoun)) {
            static const char* (*const kPronouns[])(int) = {PronounHe, PronounHeCap, PronounHis, PronounHisCap,
                                                            PronounHers, PronounHersCap, PronounHim, PronounHimself};
            out.Append(kPronouns[code - 10](GetGender(pronoun)));
          }
          break;
        case 19: out.Append("\n"); break;
        case 20:
          // Everything but exactly 1 is plural, 0 and -1 included. As lastNumber starts at 0, the
          // "s" also appears when no number came before.
          if (lastNumber != 1.0f) out.Append("s");
          break;
        case 42:
          if (take(true, &v)) Reference(v);
          break;
        case 43:
          if (take(true, &v)) Icon(v);
          break;
        case 44: case 45:
          if (take(true, &v)) {
            int n = ClampToInt(ValueNumber(v));
            if (code == 44) out.AppendRomanLower(n);
            else out.AppendRoman(n);
            // The number is stored unclamped, so the plural code tests the value itself and not
            // the numeral printed.
            lastNumber = ValueNumber(v);
          }
          break;
        default: break;
      }
    }
  }
};

}  // namespace

namespace {

// The expansion builds in its own editor, so a format that runs inside it (world code behind a
// name) cannot disturb it. The build takes the spare storage (a nested format finds none and
// allocates its own). The finished text, or none when no room could be had.
const char* Build(Formatter& f, const char* text, const Value* values, int32_t count) {
  f.out.Swap(SpareText());
  f.out.Empty();
  size_t length = text ? strlen(text) : 0;
  // Room for the text, its NUL and 16 bytes per value, counting at most 16 values: 10 characters
  // with 3 values reserve 59. This is only a first estimate; longer output grows the buffer.
  f.out.Reserve((int)length + 1 + 16 * (count < 16 ? count : 16));
  if (text) f.Run(text, values, count);
  return f.out.Terminate();
}

// The build's storage becomes the spare unless a nested format left one.
void KeepSpare(Formatter& f) {
  if (!SpareText().capacity) SpareText().Swap(f.out);
}

}  // namespace

const char* FormatValuesText(const char* text, const Value* values, int32_t count) {
  // The finished text becomes the shared one, whose storage becomes the spare.
  Formatter f;
  const char* built = Build(f, text, values, count);
  if (!built) return "";
  StringEditor& shared = SharedText();
  // The pointer in built is returned after this, so Swap has to exchange the buffers themselves
  // and not copy their contents.
  shared.Swap(f.out);
  KeepSpare(f);
  return built;
}

uint32_t FormatValuesString(const char* text, const Value* values, int32_t count) {
  Formatter f;
  // The text is built from C strings and format codes, so it holds no NUL.
  const char* built = Build(f, text, values, count);
  uint32_t id = built ? AddStringLength(built, (size_t)f.out.length) : AddString("");
  // The caller receives one reference and has to release it; 0xFFFF carries none.
  if (id != 0xFFFF) IncStringRef(id);
  // Only now may the storage be reused, as the string has been made from it.
  KeepSpare(f);
  return id;
}

const char* ValueToText(Value v) {
  // A single code 1, so a number prints as its digits and a thing as its name with the lower-case
  // article.
  static const char kEmbed[] = {(char)0xFF, 0x01, 0};
  return FormatValuesText(kEmbed, &v, 1);
}

uint32_t ValueToTextString(Value v) {
  // A text returns its own id. Neither path takes a reference, unlike FormatValuesString.
  if (v.type == kValText) return v.data;
  return AddString(ValueToText(v));
}

const char* ValueToQuotedText(Value v) {
  if (v.type != kValText) return ValueToText(v);
  const char* stored = IsLiveString(v.data) ? GetStringText(v.data) : "";
  const char* source = TextMacrosToSource(stored, '"');
  StringEditor& shared = SharedText();
  // Emptied only after the conversion has read the stored text. The result shares its buffer with
  // FormatValuesText, so either call overwrites the other's text.
  shared.Empty();
  shared.Append(source ? source : "");
  const char* result = shared.Terminate();
  return result ? result : "";
}

void ReleaseValueTextBuffer() {
  // Pointers returned earlier by the text functions are invalid from here on. Only the storage
  // goes; the editor objects stay.
  SharedText().Free();
  SpareText().Free();
}
