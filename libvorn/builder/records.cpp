#include "libvorn/builder/records.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/utils/byteorder.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"

namespace {

constexpr uint16_t kNone = 0xFFFF;

uint8_t ReadByte(FILE* f) { return static_cast<uint8_t>(fgetc(f)); }
void WriteByte(uint8_t b, FILE* f) { fputc(b, f); }
bool StreamGood(FILE* f) { return !feof(f) && !ferror(f); }
bool WroteGood(FILE* f) { return !ferror(f); }

// A record laid out by encode, written in one piece.
template <typename R, typename Encode>
bool WriteEncoded(const R* r, FILE* f, Encode encode) {
  uint8_t bytes[kMaxEncodedRecordBytes];
  const size_t n = encode(r, bytes);
  return fwrite(bytes, 1, n, f) == n && WroteGood(f);
}

// The value of a file's {u8 code, u32 data} pair, as stored.
Value ReadValuePair(FILE* f) {
  uint8_t code = ReadByte(f);
  uint32_t data = ReadU32LE(f);
  return Value{code, {0, 0, 0}, data};
}
void WriteValuePair(const Value& v, FILE* f) {
  WriteByte(v.type, f);
  WriteU32LE(v.data, f);
}

// Object types.
constexpr uint32_t kInterfaceFromVersion = 307;
constexpr uint32_t kWideFlagsFromVersion = 306;
constexpr uint32_t kBuiltinSettingsFromVersion = 306;
constexpr uint32_t kLayerFromVersion = 267;
constexpr uint32_t kNoAnimationImpliesAnimationUpTo = 317;
constexpr uint16_t kWideInterfaceByte = 15;

// Procs.
constexpr uint32_t kProcPathFromVersion = 224;
constexpr uint8_t kLongFlagsMark = 0x80;

// Stored texts up to this length are allocated without asking how much the stream still holds.
constexpr uint64_t kUncheckedTextLength = 4096;

// The bytes a seekable stream holds after its position; -1 when it cannot tell.
long RemainingBytes(FILE* f) {
  long here = ftell(f);
  if (here < 0 || fseek(f, 0, SEEK_END) != 0) return -1;
  long end = ftell(f);
  if (fseek(f, here, SEEK_SET) != 0 || end < here) return -1;
  return end - here;
}

uint16_t* CopyShorts(const uint16_t* from, size_t n) {
  if (!from || n == 0) return nullptr;
  auto* out = static_cast<uint16_t*>(malloc(n * sizeof(uint16_t)));
  if (out) memcpy(out, from, n * sizeof(uint16_t));
  return out;
}

template <class T>
T* CopyPlain(const T* r) {
  if (!r) return nullptr;
  auto* out = static_cast<T*>(malloc(sizeof(T)));
  if (out) *out = *r;
  return out;
}

const char* TextOf(const StringRecord* s) { return s && s->text ? s->text : ""; }

}  // namespace

int ProcArgumentWords(uint32_t fileVersion) {
  if (fileVersion < 306) return 2;
  if (fileVersion < 309) return 3;
  return 4;
}

// ---- defaults ----

void InitObjectTypeRecord(ObjectTypeRecord* r) {
  r->path = r->parent = r->name = r->desc = r->icon = r->icon_state = r->text = r->suffix = kNone;
  r->flags = 0;
  r->dir = SOUTH;
  r->kind = 0;
  r->interface = 1;
  r->layer = -1.0f;
  r->verbs = r->procs = r->initProc = r->varSettings = r->vars = r->builtinSettings = kNone;
}

void InitMobTypeRecord(MobTypeRecord* r) {
  r->objectType = r->key = kNone;
  r->flags = 0;
  r->see_in_dark = 2;
  r->see_invisible = 0;
}

void InitProcRecord(ProcRecord* r) {
  r->path = r->name = r->desc = r->category = kNone;
  r->srcRange = 255;
  r->srcKind = 0;
  r->flags = 4;
  r->invisibility = 0;
  r->code = r->locals = r->arguments = kNone;
}

void InitMapPop(MapPop* p) {
  p->value = kNullValue;
  p->count = 0;
  p->entries = nullptr;
  p->initProc = kNone;
}

void InitReducedMapPop(ReducedMapPop* p) {
  p->value = kNullValue;
  p->initProc = kNone;
}

void InitStringRecord(StringRecord* s) {
  s->text = nullptr;
  s->left = s->right = kNone;
  s->count = 0;
}

void InitIdArray(IdArray* a) {
  a->count = 0;
  a->ids = nullptr;
  a->elements = nullptr;
  a->references = 0;
}

void InitMapCellRecord(MapCell* c) { c->turf = c->area = c->extra = kNone; }

void InitInstancePair(InstancePair* p) {
  p->delta = 0;
  p->mapPop = kNone;
}

// ---- comparisons ----

bool ObjectTypeRecordsEqual(const ObjectTypeRecord* a, const ObjectTypeRecord* b) {
  return a->path == b->path && a->parent == b->parent && a->name == b->name && a->desc == b->desc &&
         a->icon == b->icon && a->icon_state == b->icon_state && a->text == b->text && a->suffix == b->suffix &&
         a->flags == b->flags && a->dir == b->dir && a->interface == b->interface && a->layer == b->layer &&
         a->verbs == b->verbs && a->procs == b->procs && a->initProc == b->initProc &&
         a->varSettings == b->varSettings && a->vars == b->vars && a->builtinSettings == b->builtinSettings;
}

bool MobTypeRecordsEqual(const MobTypeRecord* a, const MobTypeRecord* b) {
  return a->objectType == b->objectType && a->key == b->key && a->flags == b->flags &&
         a->see_in_dark == b->see_in_dark && a->see_invisible == b->see_invisible;
}

bool ProcRecordsEqual(const ProcRecord* a, const ProcRecord* b) {
  return a->path == b->path && a->name == b->name && a->desc == b->desc && a->category == b->category &&
         a->srcRange == b->srcRange && a->srcKind == b->srcKind && a->flags == b->flags &&
         a->invisibility == b->invisibility && a->code == b->code && a->locals == b->locals &&
         a->arguments == b->arguments;
}

bool MapPopsEqual(const MapPop* a, const MapPop* b) {
  if (!ValuesEqual(a->value, b->value) || a->count != b->count) return false;
  for (uint16_t i = 0; i < a->count; i++) {
    const MapPopEntry& x = a->entries[i];
    const MapPopEntry& y = b->entries[i];
    if (x.varName != y.varName || !ValuesEqual(x.value, y.value)) return false;
  }
  return true;
}

bool MapCellsEqual(const MapCell* a, const MapCell* b) {
  return a->turf == b->turf && a->area == b->area && a->extra == b->extra;
}

bool IdListsEqual(const IdArray* a, const IdArray* b) {
  if (a->count != b->count) return false;
  return a->count == 0 || memcmp(a->ids, b->ids, a->count * sizeof(uint16_t)) == 0;
}

bool IdArraysEqual(const IdArray* a, const IdArray* b) {
  if (a->count != b->count) return false;
  return a->count == 0 || memcmp(a->elements, b->elements, a->count * sizeof(uint32_t)) == 0;
}

bool TextsEqual(const StringRecord* a, const StringRecord* b) { return strcmp(TextOf(a), TextOf(b)) == 0; }

int CompareByText(const StringRecord* a, const StringRecord* b) {
  int c = strcmp(TextOf(a), TextOf(b));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// ---- copies, growth and freeing ----

bool MapPopAppend(MapPop* p, const MapPopEntry* entry) {
  if (p->count == 0xFFFF) return false;
  auto* grown = static_cast<MapPopEntry*>(realloc(p->entries, (p->count + 1u) * sizeof(MapPopEntry)));
  if (!grown) return false;
  grown[p->count] = *entry;
  p->entries = grown;
  p->count++;
  return true;
}

ObjectTypeRecord* CopyObjectTypeRecord(const ObjectTypeRecord* r) { return CopyPlain(r); }
MobTypeRecord* CopyMobTypeRecord(const MobTypeRecord* r) { return CopyPlain(r); }
ProcRecord* CopyProcRecord(const ProcRecord* r) { return CopyPlain(r); }

MapPop* CopyMapPop(const MapPop* p) {
  MapPop* out = CopyPlain(p);
  if (!out) return nullptr;
  out->entries = nullptr;
  if (p->count) {
    out->entries = static_cast<MapPopEntry*>(malloc(p->count * sizeof(MapPopEntry)));
    if (!out->entries) {
      free(out);
      return nullptr;
    }
    memcpy(out->entries, p->entries, p->count * sizeof(MapPopEntry));
  }
  return out;
}

IdArray* CopyIdList(const IdArray* a) {
  auto* out = static_cast<IdArray*>(malloc(sizeof(IdArray)));
  if (!out) return nullptr;
  InitIdArray(out);
  out->count = a->count;
  if (a->count) {
    out->ids = CopyShorts(a->ids, a->count);
    if (!out->ids) {
      free(out);
      return nullptr;
    }
  }
  return out;
}

IdArray* CopyIdArrayRecord(const IdArray* a) {
  auto* out = static_cast<IdArray*>(malloc(sizeof(IdArray)));
  if (!out) return nullptr;
  InitIdArray(out);
  out->count = a->count;
  if (a->count) {
    out->elements = static_cast<uint32_t*>(malloc(a->count * sizeof(uint32_t)));
    if (!out->elements) {
      free(out);
      return nullptr;
    }
    memcpy(out->elements, a->elements, a->count * sizeof(uint32_t));
  }
  return out;
}

StringRecord* CopyStringRecord(const StringRecord* s) {
  StringRecord* out = CopyPlain(s);
  if (!out || !s->text) return out;
  out->text = StrDup(s->text);
  if (!out->text) {
    free(out);
    return nullptr;
  }
  return out;
}

bool EnsureShortIds(IdArray* a) {
  if (a->ids || a->count == 0) return true;
  a->ids = static_cast<uint16_t*>(malloc(a->count * sizeof(uint16_t)));
  if (!a->ids) return false;
  for (uint16_t i = 0; i < a->count; i++) a->ids[i] = static_cast<uint16_t>(a->elements[i]);
  return true;
}

void FreeMapPop(MapPop* p) {
  free(p->entries);
  p->entries = nullptr;
  p->count = 0;
}

void FreeIdArrayRecord(IdArray* a) {
  free(a->ids);
  free(a->elements);
  a->ids = nullptr;
  a->elements = nullptr;
  a->references = 0;
}

void FreeCompiledIdArray(IdArray* a) {
  free(a->ids);
  a->ids = nullptr;
}

void FreeStringText(StringRecord* s, void (*freeText)(void*)) {
  if (!s->text) return;
  (freeText ? freeText : free)(s->text);
  s->text = nullptr;
}

size_t StringByteCount(const StringRecord* s) { return s && s->text ? strlen(s->text) + 1 : 0; }

void ValueHelperNoop1(ObjectTypeRecord*) {}
void ValueHelperNoop2(MobTypeRecord*) {}
void ValueHelperNoop3(ProcRecord*) {}

// ---- object types ----

bool ReadObjectTypeRecord(ObjectTypeRecord* r, FILE* f, uint32_t v) {
  r->path = ReadU16LE(f);
  r->parent = ReadU16LE(f);
  r->name = ReadU16LE(f);
  r->desc = ReadU16LE(f);
  r->icon = ReadU16LE(f);
  r->icon_state = ReadU16LE(f);
  r->dir = ReadByte(f);
  if (v >= kInterfaceFromVersion) {
    uint8_t b = ReadByte(f);
    r->interface = b == kWideInterfaceByte ? static_cast<uint16_t>(ReadU32LE(f)) : b;
  } else {
    r->interface = 1;
  }
  r->text = ReadU16LE(f);
  r->suffix = ReadU16LE(f);
  r->flags = v >= kWideFlagsFromVersion ? ReadU32LE(f) : ReadByte(f);
  if (v <= kNoAnimationImpliesAnimationUpTo && (r->flags & kObjFlagNoAnimation)) r->flags |= kObjFlagAnimation;
  r->verbs = ReadU16LE(f);
  r->procs = ReadU16LE(f);
  r->initProc = ReadU16LE(f);
  r->varSettings = ReadU16LE(f);
  r->vars = ReadU16LE(f);
  r->layer = v >= kLayerFromVersion ? ReadFloatLE(f) : -1.0f;
  r->builtinSettings = v >= kBuiltinSettingsFromVersion ? ReadU16LE(f) : kNone;
  return StreamGood(f);
}

size_t EncodeObjectTypeRecord(const ObjectTypeRecord* r, uint8_t* out) {
  RecordFieldBytes b{out};
  b.U16(r->path);
  b.U16(r->parent);
  b.U16(r->name);
  b.U16(r->desc);
  b.U16(r->icon);
  b.U16(r->icon_state);
  b.U8(r->dir);
  if (r->interface < kWideInterfaceByte) {
    b.U8(r->interface);
  } else {
    b.U8(kWideInterfaceByte);
    b.U32(r->interface);
  }
  b.U16(r->text);
  b.U16(r->suffix);
  b.U32(r->flags);
  b.U16(r->verbs);
  b.U16(r->procs);
  b.U16(r->initProc);
  b.U16(r->varSettings);
  b.U16(r->vars);
  b.U32(std::bit_cast<uint32_t>(r->layer));
  b.U16(r->builtinSettings);
  return static_cast<size_t>(b.at - out);
}

bool WriteObjectTypeRecord(const ObjectTypeRecord* r, FILE* f) { return WriteEncoded(r, f, EncodeObjectTypeRecord); }

// ---- mob types ----

bool ReadMobTypeRecord(MobTypeRecord* r, FILE* f, uint32_t) {
  r->objectType = ReadU16LE(f);
  r->key = ReadU16LE(f);
  uint8_t b = ReadByte(f);
  if (b & kLongFlagsMark) {
    r->flags = ReadU32LE(f) & ~static_cast<uint32_t>(kLongFlagsMark);
    r->see_in_dark = ReadByte(f);
    r->see_invisible = ReadByte(f);
  } else {
    r->flags = b;
    r->see_in_dark = 2;
    r->see_invisible = (b >> 1) & 1;
  }
  return StreamGood(f);
}

bool WriteMobTypeRecord(const MobTypeRecord* r, FILE* f) {
  WriteU16LE(r->objectType, f);
  WriteU16LE(r->key, f);
  // The short form reads back see_in_dark 2 and see_invisible from flag bit 1, so it serves only
  // a record that matches both.
  bool shortForm = r->flags < kLongFlagsMark && r->see_in_dark == 2 && r->see_invisible == 0 && !(r->flags & 2);
  if (shortForm) {
    WriteByte(static_cast<uint8_t>(r->flags), f);
  } else {
    WriteByte(static_cast<uint8_t>(r->flags | kLongFlagsMark), f);
    WriteU32LE(r->flags | kLongFlagsMark, f);
    WriteByte(r->see_in_dark, f);
    WriteByte(r->see_invisible, f);
  }
  return WroteGood(f);
}

// ---- procs ----

bool ReadProcRecord(ProcRecord* r, FILE* f, uint32_t v) {
  if (v >= kProcPathFromVersion) r->path = ReadU16LE(f);
  r->name = ReadU16LE(f);
  r->desc = ReadU16LE(f);
  r->category = ReadU16LE(f);
  r->srcRange = ReadByte(f);
  r->srcKind = ReadByte(f);
  uint8_t b = ReadByte(f);
  if (b & kLongFlagsMark) {
    r->flags = ReadU32LE(f);
    r->invisibility = static_cast<int8_t>(ReadByte(f));
  } else {
    r->flags = b;
    r->invisibility = (b & 0x8) ? ((b & 0x10) ? 1 : -1) : 0;
  }
  r->code = ReadU16LE(f);
  r->locals = ReadU16LE(f);
  r->arguments = ReadU16LE(f);
  return StreamGood(f);
}

size_t EncodeProcRecord(const ProcRecord* r, uint8_t* out) {
  RecordFieldBytes b{out};
  b.U16(static_cast<uint16_t>(r->path));
  b.U16(static_cast<uint16_t>(r->name));
  b.U16(static_cast<uint16_t>(r->desc));
  b.U16(static_cast<uint16_t>(r->category));
  b.U8(r->srcRange);
  b.U8(r->srcKind);
  if (r->flags > 255 || (r->flags & kLongFlagsMark) || r->invisibility != 0) {
    b.U8(kLongFlagsMark);
    b.U32(r->flags | kLongFlagsMark);
    b.U8(static_cast<uint8_t>(r->invisibility));
  } else {
    b.U8(static_cast<uint8_t>(r->flags));
  }
  b.U16(r->code);
  b.U16(r->locals);
  b.U16(r->arguments);
  return static_cast<size_t>(b.at - out);
}

bool WriteProcRecord(const ProcRecord* r, FILE* f) { return WriteEncoded(r, f, EncodeProcRecord); }

// ---- map populations ----

bool ReadMapPopEntry(ReducedMapPop* p, FILE* f) {
  p->value = ReadValuePair(f);
  p->initProc = ReadU16LE(f);
  return StreamGood(f);
}

size_t EncodeMapPopEntry(const MapPop* p, uint8_t* out) {
  RecordFieldBytes b{out};
  b.U8(p->value.type);
  b.U32(p->value.data);
  b.U16(p->initProc);
  return static_cast<size_t>(b.at - out);
}

bool WriteMapPopEntry(const MapPop* p, FILE* f) { return WriteEncoded(p, f, EncodeMapPopEntry); }

bool ReadMapPop(MapPop* p, FILE* f) {
  p->value = ReadValuePair(f);
  uint16_t count = ReadU16LE(f);
  FreeMapPop(p);
  for (uint16_t i = 0; i < count && StreamGood(f); i++) {
    MapPopEntry e;
    e.varName = ReadU16LE(f);
    e.value = ReadValuePair(f);
    if (!StreamGood(f)) break;
    if (!MapPopAppend(p, &e)) {
      BugPrintf("Out of memory!\n");
      return false;
    }
  }
  return StreamGood(f);
}

bool WriteMapPop(const MapPop* p, FILE* f) {
  WriteValuePair(p->value, f);
  WriteU16LE(p->count, f);
  for (uint16_t i = 0; i < p->count; i++) {
    WriteU16LE(p->entries[i].varName, f);
    WriteValuePair(p->entries[i].value, f);
  }
  return WroteGood(f);
}

// ---- map cells, instance pairs ----

bool ReadMapCellRecord(MapCell* c, FILE* f) {
  c->turf = ReadU16LE(f);
  c->area = ReadU16LE(f);
  c->extra = ReadU16LE(f);
  return StreamGood(f);
}

bool WriteMapCellRecord(const MapCell* c, FILE* f) {
  WriteU16LE(c->turf, f);
  WriteU16LE(c->area, f);
  WriteU16LE(c->extra, f);
  return WroteGood(f);
}

bool ReadInstancePair(InstancePair* p, FILE* f) {
  p->delta = ReadU16LE(f);
  p->mapPop = ReadU16LE(f);
  return StreamGood(f);
}

bool WriteInstancePair(const InstancePair* p, FILE* f) {
  WriteU16LE(p->delta, f);
  WriteU16LE(p->mapPop, f);
  return WroteGood(f);
}

// ---- id arrays ----

bool ReadIdArray(IdArray* a, FILE* f) {
  uint16_t count = ReadU16LE(f);
  a->count = 0;
  a->ids = nullptr;
  a->elements = nullptr;
  a->references = 1;
  if (!StreamGood(f)) return false;
  if (count == 0) return true;
  a->ids = static_cast<uint16_t*>(malloc(count * sizeof(uint16_t)));
  a->elements = static_cast<uint32_t*>(malloc(count * sizeof(uint32_t)));
  if (!a->ids || !a->elements) {
    BugPrintf("Out of memory!\n");
    FreeIdArrayRecord(a);
    a->references = 1;
    fseek(f, static_cast<long>(count) * 2, SEEK_CUR);
    return false;
  }
  for (uint16_t i = 0; i < count; i++) {
    a->ids[i] = ReadU16LE(f);
    a->elements[i] = a->ids[i];
  }
  a->count = count;
  return StreamGood(f);
}

size_t EncodeIdArray(const IdArray* a, uint8_t* out) {
  RecordFieldBytes b{out};
  b.U16(a->count);
  if (a->ids && std::endian::native == std::endian::little) {
    if (a->count) memcpy(b.at, a->ids, size_t{a->count} * sizeof(uint16_t));
    return EncodedIdArraySize(a);
  }
  for (uint16_t i = 0; i < a->count; i++) b.U16(a->ids ? a->ids[i] : static_cast<uint16_t>(a->elements[i]));
  return static_cast<size_t>(b.at - out);
}

bool WriteIdArray(const IdArray* a, FILE* f) {
  std::vector<uint8_t> bytes(EncodedIdArraySize(a));
  const size_t n = EncodeIdArray(a, bytes.data());
  return fwrite(bytes.data(), 1, n, f) == n && WroteGood(f);
}

bool ReadIdList(IdArray* a, FILE* f) {
  uint16_t count = ReadU16LE(f);
  InitIdArray(a);
  if (!StreamGood(f)) return false;
  if (count == 0) return true;
  a->ids = static_cast<uint16_t*>(malloc(count * sizeof(uint16_t)));
  if (!a->ids) {
    BugPrintf("Out of memory!\n");
    fseek(f, static_cast<long>(count) * 2, SEEK_CUR);
    return false;
  }
  for (uint16_t i = 0; i < count; i++) a->ids[i] = ReadU16LE(f);
  a->count = count;
  return StreamGood(f);
}

// ---- stored texts ----

bool ReadWorldString(StringRecord* s, FILE* f, TextAlloc alloc, long base) {
  s->text = nullptr;
  uint64_t length = 0;
  for (;;) {
    long at = ftell(f);
    uint16_t word = ReadU16Keyed(f, static_cast<uint16_t>(at - base));
    if (!StreamGood(f)) return false;
    length += word;
    if (word != 0xFFFF) break;
  }
  // A length the stream cannot hold is cut to what it holds (or to what one text can be), so
  // that a damaged file never makes the reader allocate more than the file. Short texts, nearly
  // all of them, skip the check: seeking would drop the stream's buffer for every text.
  bool cut = false;
  if (length > kUncheckedTextLength) {
    long remaining = RemainingBytes(f);
    uint64_t limit = remaining >= 0 ? static_cast<uint64_t>(remaining) : static_cast<uint64_t>(INT32_MAX - 1);
    if (limit > static_cast<uint64_t>(INT32_MAX - 1)) limit = INT32_MAX - 1;
    cut = length > limit;
    if (cut) length = limit;
  }
  size_t n = static_cast<size_t>(length);
  char* text = static_cast<char*>(alloc ? alloc(n + 1) : malloc(n + 1));
  if (!text) {
    BugPrintf("Out of memory!\n");
    fseek(f, static_cast<long>(n), SEEK_CUR);
    return false;
  }
  long at = ftell(f);
  int got = n ? ReadScrambledBytes(text, static_cast<int>(n), f, static_cast<int>(at - base)) : 0;
  text[n] = '\0';
  s->text = text;
  return !cut && static_cast<size_t>(got) == n && !ferror(f);
}

void EncodeWorldString(const char* text, size_t n, long at, char* out) {
  // Each length word and the text are keyed by their offset from the scramble base.
  for (size_t left = n;; left -= 0xFFFF) {
    uint16_t word = left >= 0xFFFF ? 0xFFFF : static_cast<uint16_t>(left);
    uint16_t keyed = static_cast<uint16_t>(word ^ static_cast<uint16_t>(at));
    *out++ = static_cast<char>(keyed & 0xFF);
    *out++ = static_cast<char>(keyed >> 8);
    at += 2;
    if (word != 0xFFFF) break;
  }
  if (n) ScrambleCopy(out, text, static_cast<int>(n), static_cast<int>(at));
}

bool WriteWorldString(const StringRecord* s, FILE* f, long base) {
  const char* text = s && s->text ? s->text : "";
  const size_t n = strlen(text);
  std::string bytes(StoredTextSize(n), '\0');
  EncodeWorldString(text, n, ftell(f) - base, bytes.data());
  return fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && WroteGood(f);
}
