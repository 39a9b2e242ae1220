// StrBagItem and u4cExBagItem, the list functions over them, and their text forms.
#include "libvorn/utils/strbag.h"

#include <cstdlib>
#include <cstring>

#include "libvorn/utils/cstr.h"
#include "libvorn/utils/streditor.h"

namespace {

// A lookup key naming the caller's string; the string is neither copied nor freed.
class StrKey : public StrBagItem {
public:
  explicit StrKey(const char* text) { name = const_cast<char*>(text); }
  // The base destructor frees name. This body runs before it, so clearing the pointer here keeps
  // the caller's string from being freed.
  ~StrKey() override { name = nullptr; }
};

class IdKey : public u4cExBagItem {
public:
  explicit IdKey(uint32_t key) { id = key; }
};

StrBagItem* FindName(Bag& bag, const char* name) {
  StrKey key(name);
  return StrBagItem::Of(bag.Find(&key));
}

u4cExBagItem* FindId(Bag& bag, uint32_t id) {
  IdKey key(id);
  return u4cExBagItem::Of(bag.Find(&key));
}

// The join buffer, made on first use.
StringEditor& JoinBuffer() {
  // Empty keeps the storage, so each join reuses what earlier ones allocated and overwrites their
  // text.
  static StringEditor editor;
  return editor;
}

const char* Joined(StringEditor& editor) {
  const char* text = editor.Terminate();
  // Terminate gives null when the buffer can't grow; join callers then see an empty string
  // instead.
  return text ? text : "";
}

// A piece of a list as its own C string, in the editor.
const char* PieceText(StringEditor& editor, const char* start, const char* end) {
  // The result points into the editor, so the next piece overwrites it. An empty piece still
  // yields "", because Terminate makes room for the NUL.
  editor.Empty();
  editor.AppendBytes(start, (int)(end - start));
  return editor.Terminate();
}

inline bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline uint32_t HexValue(char c) {
  // Only valid after IsHexDigit. Setting bit 0x20 folds upper case to lower: 'B' (0x42) becomes
  // 'b' (0x62), giving 1 + 10 = 11.
  return c <= '9' ? (uint32_t)(c - '0') : (uint32_t)((c | 0x20) - 'a' + 10);
}
inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Reads [p, end) as strtoul does in base 16 with a 32-bit unsigned long: leading blanks, a sign
// and a "0x" prefix accepted, an overflowing number saturates at 0xFFFFFFFF, anything else is 0.
uint32_t ReadHexU32(const char* p, const char* end) {
  while (p < end && IsBlank(*p)) p++;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  // The prefix is skipped only when a hex digit follows it. "0x" alone or "0xg" is read as the
  // digit 0, and the loop stops at the 'x'.
  if (end - p >= 3 && p[0] == '0' && (p[1] | 0x20) == 'x' && IsHexDigit(p[2])) p += 2;
  uint64_t n = 0;
  bool overflow = false;
  for (; p < end && IsHexDigit(*p); p++) {
    // Capping n at 32 bits after each digit keeps this product below 2^36, so a list piece of any
    // length can't wrap the 64-bit value.
    n = n * 16 + HexValue(*p);
    if (n > UINT32_MAX) {
      overflow = true;
      n = UINT32_MAX;
    }
  }
  // Tested before the sign, as negating the capped value would turn "-1FFFFFFFF" into 1.
  if (overflow) return UINT32_MAX;
  // A minus sign wraps modulo 2^32: "-10" gives 0xFFFFFFF0.
  return negative ? (uint32_t)(0u - (uint32_t)n) : (uint32_t)n;
}

}  // namespace

// ---- StrBagItem ----

StrBagItem::~StrBagItem() { free(name); }

int StrBagItem::Compare(BagItem* other) { return StrCmpNull(name, Of(other)->name); }

void StrBagItem::Copy(BagItem* other) {
  StrBagItem* o = Of(other);
  // A slot vacated by compaction still holds its name: drop it rather than leak it.
  char* copy = StrDup(o->name);
  // Freed only after the duplicate is made, so copying an item onto itself doesn't read a freed
  // name.
  free(name);
  name = copy;
  value = o->value;
}

void StrBagItem::AfterRemoval() {
  free(name);
  // Both the destructor and Copy free name, so a pointer left here would be freed twice.
  name = nullptr;
  value = nullptr;
}

// ---- u4cExBagItem ----

int u4cExBagItem::Compare(BagItem* other) {
  uint32_t o = Of(other)->id;
  // Compared rather than subtracted: the difference of two 32-bit ids need not fit an int.
  return id < o ? -1 : id > o ? 1 : 0;
}

void u4cExBagItem::Copy(BagItem* other) {
  id = Of(other)->id;
  text = Of(other)->text;
}

// ---- name lists ----

void StrBagInit(Bag& bag) { bag.Clear(); }

bool StrBagGet(Bag& bag, const char* name, void** value) {
  StrBagItem* item = FindName(bag, name);
  // On a miss the out pointer is left untouched, so callers must initialise it themselves.
  if (!item) return false;
  if (value) *value = item->value;
  return true;
}

bool StrBagFind(Bag& bag, const char* name) { return StrBagGet(bag, name, nullptr); }

bool StrBagSet(Bag& bag, const char* name, void* value) {
  if (StrBagItem* item = FindName(bag, name)) {
    item->value = value;
    // False covers both a replaced value and a failed insertion; StrBagParseParams tells them
    // apart with StrBagFind.
    return false;
  }
  StrKey key(name);
  key.value = value;
  return bag.Insert(&key) != nullptr;
}

bool StrBagRemove(Bag& bag, const char* name) {
  StrKey key(name);
  return bag.Remove(&key);
}

void StrBagRemoveFree(Bag& bag, const char* name) {
  StrBagItem* item = FindName(bag, name);
  if (!item) return;
  free(item->value);
  item->value = nullptr;
  bag.RemoveSlot(item);
}

bool StrBagSetCopy(Bag& bag, const char* name, const char* text) {
  if (StrBagItem* item = FindName(bag, name)) {
    // The old value goes before text is duplicated, so text must not point into it.
    free(item->value);
    item->value = nullptr;
  }
  return StrBagSet(bag, name, StrDup(text));
}

void StrBagFreeValuesAndClear(Bag& bag) {
  for (BagItem* it = bag.FirstSlot(); it; it = bag.NextSlot(it)) {
    StrBagItem* item = StrBagItem::Of(it);
    // Must precede Clear: removing an item only forgets its value pointer.
    free(item->value);
    item->value = nullptr;
  }
  bag.Clear();
}

void StrBagFreeAll(Bag& bag) { StrBagFreeValuesAndClear(bag); }

void StrBagParseList(const char* text, Bag& bag, bool urlDecode, bool canonical) {
  bag.Clear();
  if (!text) return;
  StringEditor piece, decoded, key;
  for (const char* p = text; *p;) {
    const char* end = strchr(p, ',');
    if (!end) end = p + strlen(p);
    // Splitting comes before decoding, so an encoded comma stays inside its name. Each stage
    // writes to its own editor because it reads the text of the one before.
    const char* name = PieceText(piece, p, end);
    if (name && urlDecode) {
      decoded.Empty();
      decoded.AppendUrlDecoded(name);
      name = decoded.Terminate();
    }
    if (name && canonical) {
      key.Empty();
      key.AppendCanonicalKey(name);
      name = key.Terminate();
    }
    if (name) StrBagSet(bag, name, nullptr);
    // At the last piece end is the terminating NUL, and stepping over it would read past the
    // string.
    if (!*end) break;
    p = end + 1;
  }
}

void StrBagParseParams(Bag& bag, const char* text) {
  StrBagFreeValuesAndClear(bag);
  if (!text) return;
  StringEditor piece, decoded;
  for (const char* p = text; *p;) {
    const char* end = p + strcspn(p, "&;");
    if (end > p) {
      // The search stops at the piece's end and takes the first '='. "a=1&b;a=2=3" leaves a with
      // "2=3", the "1" freed, and b with none.
      const char* eq = (const char*)memchr(p, '=', (size_t)(end - p));
      const char* raw = PieceText(piece, p, eq ? eq : end);
      decoded.Empty();
      decoded.AppendUrlDecoded(raw);
      const char* name = raw ? decoded.Terminate() : nullptr;
      char* value = eq ? StrNDup(eq + 1, (int)(end - eq - 1)) : nullptr;
      // A null value is right only without '='. Otherwise the copy failed, and the pair is dropped
      // with any earlier value kept.
      if (name && (!eq || value)) {
        void* old = nullptr;
        if (StrBagGet(bag, name, &old)) free(old);
        // The value is freed only if the bag didn't take it.
        if (!StrBagSet(bag, name, value) && !StrBagFind(bag, name)) free(value);
      } else {
        free(value);
      }
    }
    if (!*end) break;
    p = end + 1;
  }
}

const char* StrBagJoinNames(Bag& bag, bool formEncode) {
  StringEditor& out = JoinBuffer();
  out.Empty();
  for (BagItem* it = bag.FirstSlot(); it; it = bag.NextSlot(it)) {
    const char* name = StrBagItem::Of(it)->name;
    if (out.length) out.PutByte(',');
    if (formEncode) out.AppendFormEncoded(name);
    else out.Append(name);
  }
  return Joined(out);
}

const char* StrBagJoinParams(Bag& bag) {
  StringEditor& out = JoinBuffer();
  out.Empty();
  for (BagItem* it = bag.FirstSlot(); it; it = bag.NextSlot(it)) {
    StrBagItem* item = StrBagItem::Of(it);
    if (out.length) out.PutByte('&');
    out.AppendFormEncoded(item->name);
    if (item->value) {
      out.PutByte('=');
      // Written unencoded because StrBagParseParams stores values undecoded. The value must be a
      // NUL-terminated string.
      out.Append((const char*)item->value);
    }
  }
  return Joined(out);
}

// ---- id lists ----

bool u4cExBagGet(Bag& bag, uint32_t id, char** text) {
  u4cExBagItem* item = FindId(bag, id);
  if (!item) return false;
  if (text) *text = item->text;
  return true;
}

bool u4cExBagSet(Bag& bag, uint32_t id, char* text) {
  if (u4cExBagItem* item = FindId(bag, id)) {
    item->text = text;
    return false;
  }
  IdKey key(id);
  key.text = text;
  return bag.Insert(&key) != nullptr;
}

bool u4cExBagRemove(Bag& bag, uint32_t id) {
  IdKey key(id);
  return bag.Remove(&key);
}

void u4cExBagParseList(const char* text, Bag& bag) {
  if (!text) return;
  for (const char* p = text; *p;) {
    const char* end = strchr(p, ',');
    if (!end) end = p + strlen(p);
    // An empty piece between commas counts as 0: "A,,1F" adds 0xA, 0 and 0x1F.
    u4cExBagSet(bag, ReadHexU32(p, end), nullptr);
    if (!*end) break;
    p = end + 1;
  }
}

const char* u4cExBagJoinIds(Bag& bag) {
  StringEditor& out = JoinBuffer();
  out.Empty();
  for (BagItem* it = bag.FirstSlot(); it; it = bag.NextSlot(it)) {
    if (out.length) out.PutByte(',');
    // The precision pads with zeros, so 0x1F is written "0000001F", which u4cExBagParseList reads
    // back as the same id.
    out.Format("%.8X", (unsigned)u4cExBagItem::Of(it)->id);
  }
  return Joined(out);
}
