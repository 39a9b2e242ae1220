// The records of the compiled tables and of the loaded prototype tables (object types, mob types,
// procs, map populations, id arrays, map cells, instance pairs, texts), their defaults, copies,
// comparisons, and the one pair of codecs per record that the compiler's world writer and the
// server's world loader share. The world record and its codec are in utils/worldrecord.h.
//
// All numbers in the file are little-endian. Readers take the file version (the number of the
// world file's "world bin" line) and read the fields that version carries, keeping the record's
// own values (normally its defaults) for those it lacks, except where a field's old value is
// given below. They do not check the stream beyond their result, false when it ended early or
// failed; the loader checks it after each section. Writers write the current version, 493, and
// answer false when the stream failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "libvorn/builder/value.h"
#include "libvorn/utils/worldrecord.h"

// ---- object types (table pobj) ----
//
//   field                                               size            from version
//   path, parent, name, desc, icon, icon_state          6 x u16
//   dir                                                 u8
//   interface                                           u8, or 15 + u32  307 (before: 1)
//   text, suffix                                        2 x u16
//   flags                                               u32             306 (before: one u8)
//   verbs, procs, init proc, var settings, vars         5 x u16
//   layer                                               f32             267 (before: -1.0)
//   built-in settings                                   u16             306 (before: none)
//
// The interface is one byte when it is 14 or less, else the byte 15 and the value as u32. In
// files up to version 317 a set 0x400 (no movement animation) also sets 0xC000.
struct ObjectTypeRecord {
  uint16_t path;            // text id of the type path
  uint16_t parent;          // object type of the parent (a path id while the compile resolves)
  uint16_t name;            // text ids of name and desc
  uint16_t desc;
  uint16_t icon;            // resource id
  uint16_t icon_state;      // text id; the empty text is stored as none
  uint16_t text;
  uint16_t suffix;
  uint32_t flags;           // visual and mouse flags (kObjFlag...)
  uint8_t dir;
  uint8_t kind;             // value code of the prototype's kind, cached by the server; not in the file
  uint16_t interface;       // the _qz_interface bits
  float layer;
  uint16_t verbs;           // id array of the verbs (proc ids, ascending)
  uint16_t procs;           // id array of the procs, overrides included
  uint16_t initProc;        // proc that initialises the non-constant vars
  uint16_t varSettings;     // id array: per constant override the var-value id and its compact words
  uint16_t vars;            // id array: pairs {var-value id, modifier bits: 1 global, 2 const, 4 tmp}
  uint16_t builtinSettings; // id array: per setting the predefined-name id and its compact words
};

// Flag bits of ObjectTypeRecord::flags.
enum ObjectTypeFlag : uint32_t {
  kObjFlagOpacity = 0x1,
  kObjFlagDensity = 0x2,
  kObjFlagVisible = 0x4,
  kObjFlagLuminosity = 0x38,       // 3 bits
  kObjFlagGender = 0xC0,           // 0 neuter, 1 male, 2 female, 3 plural
  kObjFlagMouseDropZone = 0x100,
  kObjFlagNoAnimation = 0x400,     // animate_movement is 0
  kObjFlagMouseEnterExit = 0x800,  // the type defines MouseEntered or MouseExited
  kObjFlagMouseOpacity = 0x3000,   // mouse_opacity - 1
  kObjFlagAnimation = 0xC000,      // animate_movement - 1
  kObjFlagOverride = 0x40000,
};

// ---- mob types (table pmob) ----
//
//   object type, key     2 x u16
//   short form           u8 flags (bit 7 clear)
//   long form            u8 low byte of the flags | 0x80, u32 flags | 0x80, u8 see_in_dark,
//                        u8 see_invisible
//
// A short form reads as see_in_dark 2 and see_invisible = bit 1 of the byte. The writer takes the
// long form whenever the short form would not read back the same.
struct MobTypeRecord {
  uint16_t objectType;   // the mob type's ObjectTypeRecord id
  uint16_t key;          // text id
  uint32_t flags;        // sight in bits 0-15, see_infrared in bit 16; bit 7 is never a flag
  uint8_t see_in_dark;
  uint8_t see_invisible;
};

// ---- procs (table pproc) ----
//
//   path                          u16     224 (before: none)
//   name, desc, category          3 x u16
//   src range, src kind           2 x u8
//   short form flags              u8 (bit 7 clear)
//   long form flags               u8 0x80, u32 flags | 0x80, s8 invisibility
//   code, locals, arguments       3 x u16
//
// The writer takes the long form when the flags exceed 255, have bit 7 set, or the invisibility
// is not 0. The long form reads back with bit 7 set; a short form gives invisibility 0, except
// that with bit 3 of the byte it is 1 when bit 4 is set, else -1.
struct ProcRecord {
  uint32_t path;         // text ids, 32 bits in memory and 16 in the file
  uint32_t name;
  uint32_t desc;
  uint32_t category;
  uint8_t srcRange;
  uint8_t srcKind;
  uint32_t flags;
  int8_t invisibility;
  uint16_t code;         // id arrays of the code words, the locals and the argument descriptors
  uint16_t locals;
  uint16_t arguments;
};

// The words per argument descriptor in a proc's arguments array in files of fileVersion: 2 before
// 306, 3 before 309, 4 from 309 on (the compiler writes 4).
int ProcArgumentWords(uint32_t fileVersion);

// ---- map populations (table mpop) ----
//
//   file form (reduced)   u8 code, u32 data, u16 init proc
//   full form             u8 code, u32 data, u16 count, count x {u16 var name, u8 code, u32 data}
struct MapPopEntry {
  uint16_t varName;      // text id of the var
  Value value;
};
struct MapPop {
  Value value;           // the instance's type
  uint16_t count;
  MapPopEntry* entries;  // malloc'ed, count entries, or none
  uint16_t initProc;     // proc that applies the settings at run time
};
// The form in the file, and the loaded world's record.
struct ReducedMapPop {
  Value value;
  uint16_t initProc;
};

// ---- id arrays ----
//
//   u16 count, count x u16 ids
//
// The compiler keeps count and ids; a loaded or run-time array also keeps the ids widened to 32
// bits, and a reference count.
struct IdArray {
  uint16_t count;
  uint16_t* ids;         // malloc'ed count ids, or none (a run-time array gets them on request)
  uint32_t* elements;    // loaded form: malloc'ed count ids widened, or none
  int32_t references;    // loaded form
};
using IdArrayRecord = IdArray;

// ---- map cells and instance pairs ----
//
//   map cell        u16 turf population, u16 area population, u16 extra-instances id array
//   instance pair   u16 cell-index delta, u16 population
struct MapCell {
  uint16_t turf;
  uint16_t area;
  uint16_t extra;
};
struct InstancePair {
  uint16_t delta;
  uint16_t mapPop;
};

// ---- texts ----
//
// A stored text is a series of u16 length words and then its bytes, without a NUL. Each word of
// 0xFFFF says another follows, so a length L is L / 65535 words of 0xFFFF and then L % 65535. Each
// length word is XORed with the low 16 bits of its offset from the scramble base (the offset of
// the 'w' of the "world bin" line); the bytes are scrambled with WriteScrambledBytes, keyed by
// the offset of the first byte from the base.
struct StringRecord {
  char* text;            // NUL-terminated, or none
  uint32_t left;         // string ids of the smaller and greater subtrees, 0xFFFF none
  uint32_t right;
  int32_t count;         // reference count
};

// The allocation function of ReadWorldString; none means malloc.
using TextAlloc = void* (*)(size_t size);

// ---- defaults ----
// Each fills every field; none can fail.
void InitObjectTypeRecord(ObjectTypeRecord* r);   // ids none, dir 2, interface 1, layer -1.0, flags 0
void InitMobTypeRecord(MobTypeRecord* r);         // ids none, flags 0, see_in_dark 2, see_invisible 0
void InitProcRecord(ProcRecord* r);               // ids none, src range 255, src kind 0, flags 4
void InitMapPop(MapPop* p);                       // null value, no entries, init proc none
void InitReducedMapPop(ReducedMapPop* p);         // null value, init proc none
void InitStringRecord(StringRecord* s);           // no text, links none, count 0
void InitIdArray(IdArray* a);                     // count 0, no ids, count of references 0
void InitMapCellRecord(MapCell* c);               // {none, none, none}
void InitInstancePair(InstancePair* p);           // {0, none}

// ---- comparisons ----
// Every field that the file carries is equal (the layer compared as a float; the server's cached
// kind is not part of an object type).
bool ObjectTypeRecordsEqual(const ObjectTypeRecord* a, const ObjectTypeRecord* b);
bool MobTypeRecordsEqual(const MobTypeRecord* a, const MobTypeRecord* b);
bool ProcRecordsEqual(const ProcRecord* a, const ProcRecord* b);
// Same value, same count and every entry equal in var name, code and data; the init proc does
// not count.
bool MapPopsEqual(const MapPop* a, const MapPop* b);
bool MapCellsEqual(const MapCell* a, const MapCell* b);
// Same count and the same ids: compiled lists on their 16-bit ids, loaded arrays on the 32-bit ones.
bool IdListsEqual(const IdArray* a, const IdArray* b);
bool IdArraysEqual(const IdArray* a, const IdArray* b);
// strcmp of the texts (no text compares as the empty text): equal, and the sign of the order.
bool TextsEqual(const StringRecord* a, const StringRecord* b);
int CompareByText(const StringRecord* a, const StringRecord* b);

// ---- copies, growth and freeing ----
// Copies are malloc'ed and freed with free() (after FreeMapPop, FreeIdArrayRecord or
// FreeStringText for the ones that own buffers); each answers none when memory runs out.

// Appends one entry; false, with the population unchanged, when memory runs out.
bool MapPopAppend(MapPop* p, const MapPopEntry* entry);
ObjectTypeRecord* CopyObjectTypeRecord(const ObjectTypeRecord* r);
MobTypeRecord* CopyMobTypeRecord(const MobTypeRecord* r);
ProcRecord* CopyProcRecord(const ProcRecord* r);
// With its own copy of the entries (none for no entries).
MapPop* CopyMapPop(const MapPop* p);
// A compiled list: count and ids.
IdArray* CopyIdList(const IdArray* a);
// A loaded array: count and the 32-bit ids, no 16-bit ids, no references.
IdArray* CopyIdArrayRecord(const IdArray* a);
// With a copy of the text.
StringRecord* CopyStringRecord(const StringRecord* s);
// Makes the 16-bit ids of a loaded array from its 32-bit ones when it has none; false when
// memory runs out.
bool EnsureShortIds(IdArray* a);
// Frees the entries (the population is left with none).
void FreeMapPop(MapPop* p);
// Frees both id buffers and sets the references to 0.
void FreeIdArrayRecord(IdArray* a);
// Frees a compiled list's ids.
void FreeCompiledIdArray(IdArray* a);
// Frees the text with freeText, or with free() when none is given; the record is left with none.
void FreeStringText(StringRecord* s, void (*freeText)(void*));
// The text's length + 1; 0 for no record or no text.
size_t StringByteCount(const StringRecord* s);
// Called for each object type, mob type and proc record before it is freed; these records own
// nothing, so they do nothing.
void ValueHelperNoop1(ObjectTypeRecord* r);
void ValueHelperNoop2(MobTypeRecord* r);
void ValueHelperNoop3(ProcRecord* r);

// ---- codecs ----

// Little-endian fields laid out in a buffer the caller sized, as the stream writers put them.
struct RecordFieldBytes {
  uint8_t* at;
  void U8(uint32_t v) { *at++ = static_cast<uint8_t>(v); }
  void U16(uint32_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
    at += 2;
  }
  void U32(uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
};

// The stream writers of object types, procs and reduced populations lay each record out in
// memory first: these do it into out (room for kMaxEncodedRecordBytes) and answer its length.
constexpr size_t kMaxEncodedRecordBytes = 48;
size_t EncodeObjectTypeRecord(const ObjectTypeRecord* r, uint8_t* out);
size_t EncodeProcRecord(const ProcRecord* r, uint8_t* out);
size_t EncodeMapPopEntry(const MapPop* p, uint8_t* out);
// WriteIdArray's bytes into out (room for EncodedIdArraySize); their number.
inline size_t EncodedIdArraySize(const IdArray* a) { return 2 + 2 * size_t{a->count}; }
size_t EncodeIdArray(const IdArray* a, uint8_t* out);

bool ReadObjectTypeRecord(ObjectTypeRecord* r, FILE* f, uint32_t fileVersion);
bool WriteObjectTypeRecord(const ObjectTypeRecord* r, FILE* f);
bool ReadMobTypeRecord(MobTypeRecord* r, FILE* f, uint32_t fileVersion);
bool WriteMobTypeRecord(const MobTypeRecord* r, FILE* f);
bool ReadProcRecord(ProcRecord* r, FILE* f, uint32_t fileVersion);
bool WriteProcRecord(const ProcRecord* r, FILE* f);
// The reduced population: code, data and init proc.
bool ReadMapPopEntry(ReducedMapPop* p, FILE* f);
bool WriteMapPopEntry(const MapPop* p, FILE* f);
// The full population (no init proc). The reader replaces the population's entries with a new
// array (freeing the old ones); on a short stream it keeps the entries it read.
bool ReadMapPop(MapPop* p, FILE* f);
bool WriteMapPop(const MapPop* p, FILE* f);
bool ReadMapCellRecord(MapCell* c, FILE* f);
bool WriteMapCellRecord(const MapCell* c, FILE* f);
bool ReadInstancePair(InstancePair* p, FILE* f);
bool WriteInstancePair(const InstancePair* p, FILE* f);
// The loaded form: count, both id buffers (malloc'ed; the old ones are not freed) and one
// reference. When memory runs out it reports "Out of memory!\n", skips the ids and leaves the
// array empty.
bool ReadIdArray(IdArray* a, FILE* f);
// Writes the 16-bit ids, or the 32-bit ones cut to 16 bits when the array has none.
bool WriteIdArray(const IdArray* a, FILE* f);
// A bare u16 count and u16 ids into a compiled list (count and ids only).
bool ReadIdList(IdArray* a, FILE* f);
// Reads a stored text into the record: length + 1 bytes from alloc (malloc when none), the text
// and a NUL. When the allocation fails it reports "Out of memory!\n" through BugPrintf, leaves the
// record with no text and skips the text's bytes. A text that passes the end of the stream answers
// false; when it claims more than 4096 bytes, its length is first cut to what the stream holds, so
// that a damaged file never asks for more memory than its own size.
bool ReadWorldString(StringRecord* s, FILE* f, TextAlloc alloc, long scrambleBase);
// Writes the record's text; no record or no text writes the empty text (one length word 0).
bool WriteWorldString(const StringRecord* s, FILE* f, long scrambleBase);
// The size of the stored form of a text of n bytes: its length words, then its bytes.
inline size_t StoredTextSize(size_t n) { return 2 * (n / 0xFFFF + 1) + n; }
// The stored form of a text of n bytes whose first length word lies at offset at from the
// scramble base, in the StoredTextSize(n) bytes at out.
void EncodeWorldString(const char* text, size_t n, long at, char* out);
