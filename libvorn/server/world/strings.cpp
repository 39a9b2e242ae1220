#include "libvorn/server/world/strings.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "libvorn/builder/textmacros.h"
#include "libvorn/builder/value.h"
#include "libvorn/net/keyfile.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/world/sessioncalls.h"
#include "libvorn/server/world/slots.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/idhash.h"
#include "libvorn/utils/limitreport.h"

namespace {

// A table record keeps the hash of its text, so freeing it finds its index entry without
// hashing the text again. A text the table copies lives in the record's own block, right after
// it; a text handed over (or the loader's) lives apart.
struct TableString : StringRecord {
  uint32_t hash;
  uint32_t room;   // bytes of the block after the record
};
static_assert(std::is_trivially_destructible_v<TableString>);

char* InlineText(TableString* r) { return reinterpret_cast<char*>(r + 1); }
bool HasInlineText(TableString* r) { return r->room && r->text == InlineText(r); }

// The block of the last freed record with a short text of its own, kept for the next one, so
// that a run which makes and drops texts in turn does not allocate each time. A sanitizer build
// keeps none, so a freed record's misuse is still caught.
constexpr uint32_t kSpareRoom = 256;
TableString* SpareBlock = nullptr;

// A record with room for n more bytes after it; none when out of memory.
TableString* NewRecord(size_t n) {
  if (n && SpareBlock && SpareBlock->room >= n) {
    uint32_t room = SpareBlock->room;
    TableString* r = new (SpareBlock) TableString;
    SpareBlock = nullptr;
    r->room = room;
    return r;
  }
  size_t room = (n + 15) & ~(size_t)15;
  if (room > UINT32_MAX) return nullptr;
  void* block = malloc(sizeof(TableString) + room);
  if (!block) return nullptr;
  auto* r = new (block) TableString;
  r->room = (uint32_t)room;
  return r;
}

struct StringTable {
  SlotTable<TableString> slots;
  IdHashIndex index;   // text -> id
  uint32_t firstRuntime = 0;
  char** compiledTexts = nullptr;   // the loader's texts, freed by it
};

// Made at the first use (constant-initialized, so it is ready before any static constructor).
StringTable* Table = nullptr;
__attribute__((noinline)) StringTable& NewTable() {
  Table = new StringTable;
  return *Table;
}
inline StringTable& Strings() { return __builtin_expect(Table != nullptr, 1) ? *Table : NewTable(); }

const SlotTableLimit kStringLimit{"strings", kLimitStrings, true};

void FreeRecord(TableString* r, bool ownsText) {
  if (ownsText && !HasInlineText(r)) free(r->text);
#if !defined(__SANITIZE_ADDRESS__)
  if (!SpareBlock && HasInlineText(r) && r->room <= kSpareRoom) {
    SpareBlock = r;
    return;
  }
#endif
  free(r);
}

}  // namespace

StringRecord* GetString(uint32_t id) {
  StringRecord* r = Strings().slots.Get(id);
  if (r) return r;
  static StringRecord* empty = [] {
    auto* e = new StringRecord;
    e->text = const_cast<char*>("");
    e->left = e->right = 0xFFFF;
    e->count = 0xFFFF;
    return e;
  }();
  return empty;
}

bool IsLiveString(uint32_t id) { return Strings().slots.Get(id) != nullptr; }

namespace {
uint32_t FindIn(StringTable& t, const char* text, uint32_t hash) {
  uint32_t id = t.index.Find(hash, [&](uint32_t i) { return strcmp(t.slots.Get(i)->text, text) == 0; });
  return id == 0xFFFFFFFF ? 0xFFFF : id;
}
}  // namespace

uint32_t FindString(const char* text) {
  if (!text) text = "";
  return FindIn(Strings(), text, HashTextBytes(text, strlen(text)));
}

namespace {
// The id of the text look of length bytes, added (count 0) when no equal text exists. owned, when
// not null, is look's heap buffer, which passes to the table.
uint32_t Intern(StringTable& t, const char* look, size_t length, char* owned);
}  // namespace

uint32_t InternString(char* text, bool compileMacros, bool copy) {
  auto& t = Strings();
  // owned: the table holds this buffer (it frees or keeps it).
  char* owned = nullptr;
  const char* look = text ? text : "";
  if (!text) {
    copy = true;
  } else if (compileMacros) {
    char* result = nullptr;
    char* error = nullptr;
    bool same = copy;
    CompileTextMacrosCopy(text, &result, &error, true, &same);
    free(error);
    if (result != text) {
      if (!copy) free(text);
      owned = result;
      look = owned;
      copy = false;
    }
  }
  if (!copy && !owned) owned = text;
  return Intern(t, look, strlen(look), owned);
}

uint32_t AddStringLength(const char* text, size_t length) { return Intern(Strings(), text, length, nullptr); }

namespace {

uint32_t Intern(StringTable& t, const char* look, size_t length, char* owned) {
  uint32_t hash = HashTextBytes(look, length);
  uint32_t found = FindIn(t, look, hash);
  if (found != 0xFFFF) {
    free(owned);
    return found;
  }
  uint32_t id = t.slots.Choose(kStringLimit);
  if (id == 0xFFFF) {
    free(owned);
    return 0xFFFF;
  }
  // A copied text goes into the record's block.
  TableString* r = NewRecord(owned ? 0 : length + 1);
  if (!r) {
    free(owned);
    ServerPrintf("Out of memory!\n");
    return 0xFFFF;
  }
  if (owned) {
    r->text = owned;
  } else {
    r->text = InlineText(r);
    memcpy(r->text, look, length + 1);
  }
  r->left = r->right = 0xFFFF;
  r->count = 0;
  r->hash = hash;
  if (!t.index.Insert(hash, id)) {
    FreeRecord(r, true);
    ServerPrintf("Out of memory!\n");
    return 0xFFFF;
  }
  t.slots.Put(id, r);
  return id;
}

char* KeyFormText(uint32_t id, void (*filter)(char*)) {
  if (id == 0 || id == 0xFFFF) return nullptr;
  char* text = StrDup(GetString(id)->text);
  if (!text) return nullptr;
  StripFmtCodes(text);
  filter(text);
  return text;
}
}  // namespace

uint32_t CanonicalKeyString(uint32_t id) {
  char* text = KeyFormText(id, CanonicalKeyName);
  return text ? AddStringOwned(text) : 0xFFFF;
}

uint32_t KeyCharsString(uint32_t id) {
  char* text = KeyFormText(id, KeepKeyNameChars);
  return text ? AddStringOwned(text) : 0xFFFF;
}

uint32_t FindCanonicalKeyString(uint32_t id) {
  char* text = KeyFormText(id, CanonicalKeyName);
  if (!text) return 0xFFFF;
  uint32_t found = FindString(text);
  free(text);
  return found;
}

void IncStringRef(uint32_t id) {
  if (id == 0xFFFF) return;
  StringRecord* r = Strings().slots.Get(id);
  if (!r) {
    ReportBadRef(kValText, id, "IncRefCount");
    return;
  }
  ++r->count;
}

void DecStringRef(uint32_t id) {
  auto& t = Strings();
  if (id == 0xFFFF || id >= t.slots.Count()) return;
  StringRecord* r = t.slots.Get(id);
  if (!r) {
    ReportBadRef(kValText, id, "DecRefCount");
    return;
  }
  if (--r->count == 0 && id >= t.firstRuntime && WorldLoaded()) FreeString(id);
}

void FreeString(uint32_t id) {
  auto& t = Strings();
  TableString* r = t.slots.Get(id);
  if (!r || id < t.firstRuntime) return;
  t.index.Erase(r->hash, id);
  t.slots.Clear(id);
  FreeRecord(r, true);
}

bool LoadCompiledStrings(char** texts, uint32_t n) {
  FreeStringTable();
  auto& t = Strings();
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t id = t.slots.Choose(kStringLimit, true);
    if (id == 0xFFFF) return false;
    // The compiled table never holds 0xFFFF, so slot i is the id.
    TableString* r = NewRecord(0);
    if (!r) return false;
    r->text = texts[i] ? texts[i] : const_cast<char*>("");
    r->left = r->right = 0xFFFF;
    r->count = 0;
    r->hash = HashTextBytes(r->text, strlen(r->text));
    t.slots.Put(id, r);
    if (!t.index.Insert(r->hash, id)) return false;
  }
  t.firstRuntime = n;
  t.compiledTexts = texts;
  return true;
}

uint32_t FirstRuntimeStringId() { return Strings().firstRuntime; }
uint32_t StringSlotCount() { return Strings().slots.Count(); }

void FreeStringTable() {
  auto& t = Strings();
  for (uint32_t i = 0, n = t.slots.Count(); i < n; ++i)
    if (TableString* r = t.slots.Get(i)) FreeRecord(r, i >= t.firstRuntime);
  t.slots.Reset();
  t.index.Clear();
  free(SpareBlock);
  SpareBlock = nullptr;
  t.firstRuntime = 0;
  t.compiledTexts = nullptr;
}

void SetStringSlotCountForTest(uint32_t n) {
  FreeStringTable();
  Strings().slots.SetSlotCountForTest(n);
}

void ReportBadRef(uint8_t code, uint32_t data, const char* operation) {
  if (!WorldLoaded()) return;
  Value v = MakeValue(data, code);
  BugPrintf("Bad ref (%hx:%lu) in %s", (unsigned short)v.type, (unsigned long)v.data, operation);
  const char* file = CurrentSourceFile();
  const char* proc = CurrentProcName();
  if (file && *file)
    DebugPrintf("(QZ %s:%lu)", file, (unsigned long)CurrentSourceLine());
  else if (proc && *proc)
    DebugPrintf("(QZ %s)", proc);
  DebugPrintf("\n");
}

void IncClientRef(uint32_t index) {
  Link* link = GetLink((uint16_t)index);
  if (!link) {
    ReportBadRef(kValClient, (uint16_t)index, "IncRefCount");
    return;
  }
  ++link->refs;
}

void DecClientRef(uint32_t index) {
  Link* link = GetLink((uint16_t)index);
  if (!link) {
    if ((uint16_t)index != 0xFFFF) ReportBadRef(kValClient, (uint16_t)index, "DecRefCount");
    return;
  }
  --link->refs;
}

void IncImageRef(uint32_t id) {
  ImageRecord* r = GetImage(id);
  if (!r) {
    ReportBadRef(kValImage, id, "IncRefCount");
    return;
  }
  ++r->refs;
}

void IncAreaRef(uint32_t id) {
  AreaRecord* r = GetArea(id);
  if (!r) {
    ReportBadRef(kValArea, id, "IncRefCount");
    return;
  }
  ++r->refs;
}

void DecAreaRef(uint32_t id) {
  AreaRecord* r = GetArea(id);
  if (!r) {
    if (id != 0xFFFF) ReportBadRef(kValArea, id, "DecRefCount");
    return;
  }
  --r->refs;
}
