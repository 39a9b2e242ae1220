#include "libvorn/server/world/strings.h"

#include <cstdlib>
#include <cstring>

#include "libvorn/builder/textmacros.h"
#include "libvorn/builder/value.h"
#include "libvorn/net/keyfile.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/session/link.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/slots.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/limitreport.h"

namespace {

// A table record keeps the hash of its text, so freeing it finds its index entry without
// hashing the text again.
struct TableString : StringRecord {
  uint32_t hash;
};

struct StringTable {
  SlotTable<TableString> slots;
  IdHashIndex index;   // text -> id
  uint32_t firstRuntime = 0;
  char** compiledTexts = nullptr;   // the loader's texts, freed by it
};

StringTable& Strings() {
  static StringTable* table = new StringTable;
  return *table;
}

const SlotTableLimit kStringLimit{"strings", kLimitStrings, true};

void FreeRecord(TableString* r, bool ownsText) {
  if (ownsText) free(r->text);
  delete r;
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
  return FindIn(Strings(), text, HashText(text));
}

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

  uint32_t hash = HashText(look);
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
  char* stored = owned ? owned : StrDup(look);
  auto* r = stored ? new (std::nothrow) TableString : nullptr;
  if (!r) {
    if (stored) free(stored);
    ServerPrintf("Out of memory!\n");
    return 0xFFFF;
  }
  r->text = stored;
  r->left = r->right = 0xFFFF;
  r->count = 0;
  r->hash = hash;
  if (!t.index.Insert(hash, id)) {
    free(stored);
    delete r;
    ServerPrintf("Out of memory!\n");
    return 0xFFFF;
  }
  t.slots.Put(id, r);
  return id;
}

namespace {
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
    auto* r = new (std::nothrow) TableString;
    if (!r) return false;
    r->text = texts[i] ? texts[i] : const_cast<char*>("");
    r->left = r->right = 0xFFFF;
    r->count = 0;
    r->hash = HashText(r->text);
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
