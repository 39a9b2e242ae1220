// The compiled records: defaults, copies and comparisons, the exact bytes of every record in the
// current file form (493) and their read-back, every gate of the readers for older files, and
// stored texts around the 65535-byte length word.
//
// No world files of older versions exist, so the old forms are made here: small writers that
// follow the field tables of the readers' gates (LegacyObjectType, LegacyProc) and hand-built
// bytes for the single-field rules (the mob and proc flag forms, the interface escape).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/records.h"
#include "libvorn/utils/byteorder.h"
#include "tests/testlib/recording_debugio.h"
#include "tests/testlib/testlib.h"

using vorntest::AppendLE16;
using vorntest::AppendLE32;
using vorntest::WrittenBytes;

namespace {

void PutU8(std::string& s, uint32_t v) { s += static_cast<char>(v & 0xFF); }
void PutFloat(std::string& s, float f) { AppendLE32(s, std::bit_cast<uint32_t>(f)); }

// Runs read over bytes; answers what it answered and checks that it took every byte.
bool ReadAll(const std::string& bytes, const std::function<bool(FILE*)>& read) {
  FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  if (!f) {
    ADD_FAILURE() << "fmemopen";
    return false;
  }
  bool ok = read(f);
  EXPECT_EQ(ftell(f), static_cast<long>(bytes.size()));
  fclose(f);
  return ok;
}

std::string Hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}

ObjectTypeRecord SampleObjectType() {
  ObjectTypeRecord r;
  InitObjectTypeRecord(&r);
  r.path = 0x0101;
  r.parent = 0x0102;
  r.name = 0x0103;
  r.desc = 0x0104;
  r.icon = 0x0105;
  r.icon_state = 0x0106;
  r.text = 0x0107;
  r.suffix = 0x0108;
  r.flags = 0x00043806;
  r.dir = 9;
  r.interface = 3;
  r.layer = 3.5f;
  r.verbs = 0x0109;
  r.procs = 0x010A;
  r.initProc = 0x010B;
  r.varSettings = 0x010C;
  r.vars = 0x010D;
  r.builtinSettings = 0x010E;
  return r;
}

// The object type as a writer of file version v puts it, following the reader's gate list.
std::string LegacyObjectType(const ObjectTypeRecord& r, uint32_t v) {
  std::string s;
  for (uint16_t id : {r.path, r.parent, r.name, r.desc, r.icon, r.icon_state}) AppendLE16(s, id);
  PutU8(s, r.dir);
  if (v >= 307) PutU8(s, r.interface);
  AppendLE16(s, r.text);
  AppendLE16(s, r.suffix);
  if (v >= 306) AppendLE32(s, r.flags);
  else PutU8(s, r.flags);
  for (uint16_t id : {r.verbs, r.procs, r.initProc, r.varSettings, r.vars}) AppendLE16(s, id);
  if (v >= 267) PutFloat(s, r.layer);
  if (v >= 306) AppendLE16(s, r.builtinSettings);
  return s;
}

ProcRecord SampleProc() {
  ProcRecord r;
  InitProcRecord(&r);
  r.path = 0x0201;
  r.name = 0x0202;
  r.desc = 0x0203;
  r.category = 0x0204;
  r.srcRange = 125;
  r.srcKind = 1;
  r.flags = 0x45;
  r.code = 0x0205;
  r.locals = 0x0206;
  r.arguments = 0x0207;
  return r;
}

// The proc as a writer of file version v puts it, with the flag bytes given.
std::string LegacyProc(const ProcRecord& r, uint32_t v, const std::string& flagBytes) {
  std::string s;
  if (v >= 224) AppendLE16(s, r.path);
  for (uint32_t id : {r.name, r.desc, r.category}) AppendLE16(s, id);
  PutU8(s, r.srcRange);
  PutU8(s, r.srcKind);
  s += flagBytes;
  for (uint16_t id : {r.code, r.locals, r.arguments}) AppendLE16(s, id);
  return s;
}

}  // namespace

TEST(Records, DefaultsCopiesAndComparisons) {
  ObjectTypeRecord o;
  memset(&o, 0x5A, sizeof o);
  InitObjectTypeRecord(&o);
  EXPECT_EQ(o.path, 0xFFFF);
  EXPECT_EQ(o.builtinSettings, 0xFFFF);
  EXPECT_EQ(o.dir, 2);
  EXPECT_EQ(o.interface, 1);
  EXPECT_EQ(o.layer, -1.0f);
  EXPECT_EQ(o.flags, 0u);
  EXPECT_EQ(o.kind, 0);
  MobTypeRecord m;
  InitMobTypeRecord(&m);
  EXPECT_EQ(m.objectType, 0xFFFF);
  EXPECT_EQ(m.see_in_dark, 2);
  EXPECT_EQ(m.see_invisible, 0);
  ProcRecord p;
  InitProcRecord(&p);
  EXPECT_EQ(p.path, 0xFFFFu);
  EXPECT_EQ(p.srcRange, 255);
  EXPECT_EQ(p.flags, 4u);
  MapCell c;
  InitMapCellRecord(&c);
  EXPECT_EQ(c.turf & c.area & c.extra, 0xFFFF);
  InstancePair ip;
  InitInstancePair(&ip);
  EXPECT_EQ(ip.delta, 0);
  EXPECT_EQ(ip.mapPop, 0xFFFF);

  // Copies are equal; the layer compares as a float, the server's cached kind not at all.
  ObjectTypeRecord a = SampleObjectType();
  ObjectTypeRecord* b = CopyObjectTypeRecord(&a);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(ObjectTypeRecordsEqual(&a, b));
  b->kind = 2;
  EXPECT_TRUE(ObjectTypeRecordsEqual(&a, b));
  b->layer = 3.0f;
  EXPECT_FALSE(ObjectTypeRecordsEqual(&a, b));
  ValueHelperNoop1(b);
  free(b);
  ProcRecord pa = SampleProc();
  ProcRecord* pb = CopyProcRecord(&pa);
  EXPECT_TRUE(ProcRecordsEqual(&pa, pb));
  pb->invisibility = 1;
  EXPECT_FALSE(ProcRecordsEqual(&pa, pb));
  free(pb);

  // Map populations: the init proc is no part of equality; copies own their entries.
  MapPop pop;
  InitMapPop(&pop);
  EXPECT_TRUE(IsNullValue(pop.value));
  EXPECT_EQ(pop.initProc, 0xFFFF);
  pop.value = MakeValue(7, kValObjType);
  MapPopEntry e{kPredefName, MakeValue(300, kValText)};
  ASSERT_TRUE(MapPopAppend(&pop, &e));
  e = {kPredefDensity, MakeFloatValue(1.0f)};
  ASSERT_TRUE(MapPopAppend(&pop, &e));
  MapPop* copy = CopyMapPop(&pop);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->entries, pop.entries);
  copy->initProc = 12;
  EXPECT_TRUE(MapPopsEqual(&pop, copy));
  copy->entries[1].value = MakeFloatValue(0.0f);
  EXPECT_FALSE(MapPopsEqual(&pop, copy));
  FreeMapPop(copy);
  EXPECT_EQ(copy->count, 0);
  free(copy);
  FreeMapPop(&pop);

  // Id arrays: compiled lists compare their 16-bit ids, loaded arrays their 32-bit ones.
  uint16_t ids[] = {3, 9, 12};
  IdArray list;
  InitIdArray(&list);
  list.count = 3;
  list.ids = ids;
  IdArray* listCopy = CopyIdList(&list);
  EXPECT_TRUE(IdListsEqual(&list, listCopy));
  uint32_t wide[] = {3, 9, 12};
  IdArray loaded;
  InitIdArray(&loaded);
  loaded.count = 3;
  loaded.elements = wide;
  loaded.references = 4;
  IdArray* loadedCopy = CopyIdArrayRecord(&loaded);
  EXPECT_EQ(loadedCopy->references, 0);
  EXPECT_EQ(loadedCopy->ids, nullptr);
  EXPECT_TRUE(IdArraysEqual(&loaded, loadedCopy));
  ASSERT_TRUE(EnsureShortIds(loadedCopy));
  EXPECT_TRUE(IdListsEqual(&list, loadedCopy));
  FreeIdArrayRecord(loadedCopy);
  EXPECT_EQ(loadedCopy->elements, nullptr);
  free(loadedCopy);
  FreeCompiledIdArray(listCopy);
  free(listCopy);

  // Texts.
  StringRecord s;
  InitStringRecord(&s);
  EXPECT_EQ(StringByteCount(&s), 0u);
  EXPECT_EQ(StringByteCount(nullptr), 0u);
  s.text = strdup("abc");
  StringRecord* t = CopyStringRecord(&s);
  ASSERT_NE(t->text, s.text);
  EXPECT_TRUE(TextsEqual(&s, t));
  EXPECT_EQ(StringByteCount(t), 4u);
  StringRecord z;
  InitStringRecord(&z);
  z.text = const_cast<char*>("abd");
  EXPECT_EQ(CompareByText(&s, &z), -1);
  EXPECT_EQ(CompareByText(&z, &s), 1);
  FreeStringText(t, nullptr);
  EXPECT_EQ(t->text, nullptr);
  free(t);
  FreeStringText(&s, free);
}

TEST(Records, CurrentFormBytesAndReadBack) {
  // Object type, with a small interface and with the 15 escape.
  ObjectTypeRecord o = SampleObjectType();
  std::string want;
  for (uint32_t v : {0x0101, 0x0102, 0x0103, 0x0104, 0x0105, 0x0106}) AppendLE16(want, v);
  PutU8(want, 9);
  PutU8(want, 3);
  AppendLE16(want, 0x0107);
  AppendLE16(want, 0x0108);
  AppendLE32(want, 0x00043806);
  for (uint32_t v : {0x0109, 0x010A, 0x010B, 0x010C, 0x010D}) AppendLE16(want, v);
  PutFloat(want, 3.5f);
  AppendLE16(want, 0x010E);
  std::string bytes = WrittenBytes([&](FILE* f) { return WriteObjectTypeRecord(&o, f); });
  EXPECT_EQ(Hex(bytes), Hex(want));
  EXPECT_EQ(bytes, LegacyObjectType(o, 493));
  for (uint16_t iface : {14, 15, 0x1234}) {
    o.interface = iface;
    bytes = WrittenBytes([&](FILE* f) { return WriteObjectTypeRecord(&o, f); });
    if (iface == 14) {
      EXPECT_EQ(bytes.size(), 38u);
    } else {
      ASSERT_EQ(bytes.size(), 42u);   // the byte 15, then the value as u32
      std::string wide;
      PutU8(wide, 15);
      AppendLE32(wide, iface);
      EXPECT_EQ(Hex(bytes.substr(13, 5)), Hex(wide));
    }
    ObjectTypeRecord back;
    InitObjectTypeRecord(&back);
    EXPECT_TRUE(ReadAll(bytes, [&](FILE* f) { return ReadObjectTypeRecord(&back, f, 493); }));
    EXPECT_TRUE(ObjectTypeRecordsEqual(&o, &back)) << iface;
  }

  // Proc: short form, and the long form for flags above a byte, with bit 7, or an invisibility.
  struct ProcCase {
    uint32_t flags;
    int8_t invisibility;
    std::string flagBytes;
    uint32_t readFlags;
  } procCases[] = {
      {0x45, 0, "\x45", 0x45},
      {0x84, 0, std::string("\x80\x84\0\0\0\0", 6), 0x84},
      {0x204, 0, std::string("\x80\x84\x02\0\0\0", 6), 0x284},
      {0x1C, 1, std::string("\x80\x9C\0\0\0\x01", 6), 0x9C},
      {0x0C, -1, std::string("\x80\x8C\0\0\0\xFF", 6), 0x8C},
  };
  for (const ProcCase& c : procCases) {
    ProcRecord p = SampleProc();
    p.flags = c.flags;
    p.invisibility = c.invisibility;
    bytes = WrittenBytes([&](FILE* f) { return WriteProcRecord(&p, f); });
    EXPECT_EQ(Hex(bytes), Hex(LegacyProc(p, 493, c.flagBytes))) << c.flags;
    ProcRecord back;
    InitProcRecord(&back);
    EXPECT_TRUE(ReadAll(bytes, [&](FILE* f) { return ReadProcRecord(&back, f, 493); }));
    p.flags = c.readFlags;   // the long form keeps bit 7 as read
    EXPECT_TRUE(ProcRecordsEqual(&p, &back)) << c.flags;
  }

  // Mob type: the long form whenever the short one would not read back the same.
  struct MobCase {
    uint32_t flags;
    uint8_t seeInDark, seeInvisible;
    std::string formBytes;
  } mobCases[] = {
      {0x05, 2, 0, "\x05"},
      {0x02, 2, 0, std::string("\x82\x82\0\0\0\x02\0", 7)},   // sight bit 1 alone would read as see_invisible 1
      {0x7D, 2, 0, "\x7D"},
      {0x100, 2, 0, std::string("\x80\x80\x01\0\0\x02\0", 7)},
      {0x10004, 2, 0, std::string("\x84\x84\0\x01\0\x02\0", 7)},
      {0x04, 3, 0, std::string("\x84\x84\0\0\0\x03\0", 7)},
      {0x04, 2, 1, std::string("\x84\x84\0\0\0\x02\x01", 7)},
  };
  for (const MobCase& c : mobCases) {
    MobTypeRecord m{0x0301, 0x0302, c.flags, c.seeInDark, c.seeInvisible};
    bytes = WrittenBytes([&](FILE* f) { return WriteMobTypeRecord(&m, f); });
    EXPECT_EQ(Hex(bytes), Hex(std::string("\x01\x03\x02\x03", 4) + c.formBytes)) << c.flags;
    MobTypeRecord back;
    InitMobTypeRecord(&back);
    EXPECT_TRUE(ReadAll(bytes, [&](FILE* f) { return ReadMobTypeRecord(&back, f, 493); }));
    EXPECT_TRUE(MobTypeRecordsEqual(&m, &back)) << c.flags;
  }

  // Map populations, cells, instance pairs and id arrays.
  MapPop pop;
  InitMapPop(&pop);
  pop.value = MakeValue(0x0401, kValMobType);
  pop.initProc = 0x0402;
  MapPopEntry e{0x0403, MakeFloatValue(1.5f)};
  MapPopAppend(&pop, &e);
  bytes = WrittenBytes([&](FILE* f) { return WriteMapPopEntry(&pop, f); });
  EXPECT_EQ(Hex(bytes), Hex(std::string("\x08\x01\x04\0\0\x02\x04", 7)));
  ReducedMapPop reduced;
  InitReducedMapPop(&reduced);
  EXPECT_TRUE(ReadAll(bytes, [&](FILE* f) { return ReadMapPopEntry(&reduced, f); }));
  EXPECT_TRUE(ValuesEqual(reduced.value, pop.value));
  EXPECT_EQ(reduced.initProc, 0x0402);

  bytes = WrittenBytes([&](FILE* f) { return WriteMapPop(&pop, f); });
  EXPECT_EQ(Hex(bytes), Hex(std::string("\x08\x01\x04\0\0\x01\0\x03\x04\x2A\0\0\xC0\x3F", 14)));
  MapPop full;
  InitMapPop(&full);
  EXPECT_TRUE(ReadAll(bytes, [&](FILE* f) { return ReadMapPop(&full, f); }));
  EXPECT_TRUE(MapPopsEqual(&pop, &full));
  FreeMapPop(&full);
  FreeMapPop(&pop);

  MapCell cell{0x0501, 0x0502, 0xFFFF};
  bytes = WrittenBytes([&](FILE* f) { return WriteMapCellRecord(&cell, f); });
  EXPECT_EQ(Hex(bytes), Hex("\x01\x05\x02\x05\xFF\xFF"));
  MapCell cellBack;
  EXPECT_TRUE(ReadAll(bytes, [&](FILE* f) { return ReadMapCellRecord(&cellBack, f); }));
  EXPECT_TRUE(MapCellsEqual(&cell, &cellBack));

  InstancePair pair{0x0601, 0x0602};
  bytes = WrittenBytes([&](FILE* f) { return WriteInstancePair(&pair, f); });
  EXPECT_EQ(Hex(bytes), Hex("\x01\x06\x02\x06"));
  InstancePair pairBack;
  EXPECT_TRUE(ReadAll(bytes, [&](FILE* f) { return ReadInstancePair(&pairBack, f); }));
  EXPECT_EQ(pairBack.delta, 0x0601);
  EXPECT_EQ(pairBack.mapPop, 0x0602);

  uint16_t ids[] = {0x0701, 0xFFFE};
  IdArray list{2, ids, nullptr, 0};
  bytes = WrittenBytes([&](FILE* f) { return WriteIdArray(&list, f); });
  EXPECT_EQ(Hex(bytes), Hex(std::string("\x02\0\x01\x07\xFE\xFF", 6)));
  IdArray loaded;
  EXPECT_TRUE(ReadAll(bytes, [&](FILE* f) { return ReadIdArray(&loaded, f); }));
  EXPECT_TRUE(IdListsEqual(&list, &loaded));
  ASSERT_NE(loaded.elements, nullptr);
  EXPECT_EQ(loaded.elements[1], 0xFFFEu);
  EXPECT_EQ(loaded.references, 1);
  // A loaded array without its 16-bit ids writes the wide ones.
  free(loaded.ids);
  loaded.ids = nullptr;
  EXPECT_EQ(WrittenBytes([&](FILE* f) { return WriteIdArray(&loaded, f); }), bytes);
  FreeIdArrayRecord(&loaded);
  IdArray bare;
  EXPECT_TRUE(ReadAll(bytes, [&](FILE* f) { return ReadIdList(&bare, f); }));
  EXPECT_TRUE(IdListsEqual(&list, &bare));
  EXPECT_EQ(bare.elements, nullptr);
  FreeCompiledIdArray(&bare);
  IdArray empty{0, nullptr, nullptr, 0};
  bytes = WrittenBytes([&](FILE* f) { return WriteIdArray(&empty, f); });
  EXPECT_EQ(bytes, std::string(2, '\0'));
  EXPECT_TRUE(ReadAll(bytes, [&](FILE* f) { return ReadIdArray(&loaded, f); }));
  EXPECT_EQ(loaded.count, 0);
}

TEST(Records, ObjectTypeGates) {
  // Each old version against the field table; the size shows which fields its form carries.
  ObjectTypeRecord o = SampleObjectType();
  o.flags = 0x46;   // fits the byte of the oldest files
  struct Gate {
    uint32_t version;
    size_t size;
    uint16_t interface;
    float layer;
    uint16_t builtinSettings;
  } gates[] = {
      {222, 28, 1, -1.0f, 0xFFFF}, {266, 28, 1, -1.0f, 0xFFFF}, {267, 32, 1, 3.5f, 0xFFFF},
      {305, 32, 1, 3.5f, 0xFFFF},  {306, 37, 1, 3.5f, 0x010E},   {307, 38, 3, 3.5f, 0x010E},
      {493, 38, 3, 3.5f, 0x010E},
  };
  for (const Gate& g : gates) {
    SCOPED_TRACE(g.version);
    std::string bytes = LegacyObjectType(o, g.version);
    EXPECT_EQ(bytes.size(), g.size);
    ObjectTypeRecord back;
    InitObjectTypeRecord(&back);
    back.interface = 77;        // fields a version lacks get their old values, whatever was there
    back.layer = 9.0f;
    back.builtinSettings = 77;
    EXPECT_TRUE(ReadAll(bytes, [&](FILE* f) { return ReadObjectTypeRecord(&back, f, g.version); }));
    ObjectTypeRecord want = o;
    want.interface = g.interface;
    want.layer = g.layer;
    want.builtinSettings = g.builtinSettings;
    EXPECT_TRUE(ObjectTypeRecordsEqual(&want, &back));
  }

  // Up to 317 the flag "no movement animation" also sets the animation bits.
  o.flags = 0x0406;
  for (uint32_t version : {306u, 317u, 318u, 493u}) {
    ObjectTypeRecord back;
    InitObjectTypeRecord(&back);
    EXPECT_TRUE(ReadAll(LegacyObjectType(o, version), [&](FILE* f) { return ReadObjectTypeRecord(&back, f, version); }));
    EXPECT_EQ(back.flags, version <= 317 ? 0xC406u : 0x0406u) << version;
  }
  // Files before 306 carry one flag byte, where 0x400 cannot be set.
  ObjectTypeRecord back;
  InitObjectTypeRecord(&back);
  EXPECT_TRUE(ReadAll(LegacyObjectType(o, 305), [&](FILE* f) { return ReadObjectTypeRecord(&back, f, 305); }));
  EXPECT_EQ(back.flags, 0x06u);
}

TEST(Records, ProcAndMobGates) {
  ProcRecord p = SampleProc();
  struct Gate {
    uint32_t version;
    std::string flagBytes;
    uint32_t path, flags;
    int8_t invisibility;
  } gates[] = {
      {223, "\x45", 0xFFFF, 0x45, 0},   // no path before 224
      {224, "\x45", 0x0201, 0x45, 0},
      {493, "\x0C", 0x0201, 0x0C, -1},  // bit 3 alone: invisibility -1
      {493, "\x1C", 0x0201, 0x1C, 1},   // bits 3 and 4: invisibility 1
      {493, "\x10", 0x0201, 0x10, 0},   // bit 4 alone: none
      {493, std::string("\x80\x84\0\0\0\x05", 6), 0x0201, 0x84, 5},
  };
  for (const Gate& g : gates) {
    SCOPED_TRACE(testing::Message() << g.version << " " << Hex(g.flagBytes));
    ProcRecord back;
    InitProcRecord(&back);
    EXPECT_TRUE(ReadAll(LegacyProc(p, g.version, g.flagBytes), [&](FILE* f) { return ReadProcRecord(&back, f, g.version); }));
    ProcRecord want = p;
    want.path = g.path;
    want.flags = g.flags;
    want.invisibility = g.invisibility;
    EXPECT_TRUE(ProcRecordsEqual(&want, &back));
  }

  struct Words {
    uint32_t version;
    int words;
  } words[] = {{222, 2}, {305, 2}, {306, 3}, {308, 3}, {309, 4}, {493, 4}};
  for (const Words& w : words) EXPECT_EQ(ProcArgumentWords(w.version), w.words) << w.version;

  // An old short form with sight bit 1 reads see_invisible 1; the long form drops its bit 7.
  struct MobForm {
    std::string bytes;
    uint32_t flags;
    uint8_t seeInDark, seeInvisible;
  } forms[] = {
      {"\x02", 0x02, 2, 1},
      {"\x7F", 0x7F, 2, 1},
      {"\x05", 0x05, 2, 0},
      {std::string("\x81\x81\0\x01\0\x04\x07", 7), 0x10001, 4, 7},
      {std::string("\x80\0\0\0\0\x02\0", 7), 0, 2, 0},
  };
  for (const MobForm& m : forms) {
    MobTypeRecord back;
    InitMobTypeRecord(&back);
    EXPECT_TRUE(ReadAll(std::string("\x01\x03\x02\x03", 4) + m.bytes, [&](FILE* f) { return ReadMobTypeRecord(&back, f, 222); }));
    MobTypeRecord want{0x0301, 0x0302, m.flags, m.seeInDark, m.seeInvisible};
    EXPECT_TRUE(MobTypeRecordsEqual(&want, &back)) << Hex(m.bytes);
  }
}

TEST(Records, ShortStreamsAnswerFalse) {
  ObjectTypeRecord o;
  InitObjectTypeRecord(&o);
  std::string bytes = WrittenBytes([&](FILE* f) { return WriteObjectTypeRecord(&o, f); });
  bytes.pop_back();
  FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
  EXPECT_FALSE(ReadObjectTypeRecord(&o, f, 493));
  fclose(f);

  // A full population that claims more entries than the stream holds keeps what it read.
  std::string pop("\x09\x01\0\0\0\x05\0\x27\0\x06\x03\0\0\0", 14);
  f = fmemopen(pop.data(), pop.size(), "rb");
  MapPop p;
  InitMapPop(&p);
  EXPECT_FALSE(ReadMapPop(&p, f));
  EXPECT_EQ(p.count, 1);
  EXPECT_EQ(p.entries[0].varName, 0x27);
  FreeMapPop(&p);
  fclose(f);

  std::string ids("\x05\0\x01\0", 4);
  f = fmemopen(ids.data(), ids.size(), "rb");
  IdArray a;
  EXPECT_FALSE(ReadIdArray(&a, f));
  FreeIdArrayRecord(&a);
  fclose(f);
}

TEST(Records, StoredTexts) {
  const long kBase = 3;           // the scramble base lies before the texts, as in a world file
  const long kPrefix = 11;
  struct Case {
    size_t length;
    std::vector<uint16_t> words;
  } cases[] = {
      {0, {0}}, {1, {1}}, {65534, {65534}}, {65535, {0xFFFF, 0}}, {65536, {0xFFFF, 1}},
      {2 * 65535 + 2, {0xFFFF, 0xFFFF, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string text(c.length, '\0');
    for (size_t i = 0; i < c.length; i++) text[i] = static_cast<char>('a' + i % 26);
    StringRecord s;
    InitStringRecord(&s);
    s.text = text.data();

    FILE* f = tmpfile();
    for (long i = 0; i < kPrefix; i++) fputc('#', f);
    ASSERT_TRUE(WriteWorldString(&s, f, kBase));
    fputs("next", f);
    long end = ftell(f);
    std::string bytes(static_cast<size_t>(end), '\0');
    rewind(f);
    ASSERT_EQ(fread(bytes.data(), 1, bytes.size(), f), bytes.size());

    // The length words, each keyed by its own offset from the base.
    size_t at = static_cast<size_t>(kPrefix);
    for (uint16_t word : c.words) {
      uint16_t stored = static_cast<uint16_t>((uint8_t)bytes[at] | (uint8_t)bytes[at + 1] << 8);
      EXPECT_EQ(stored ^ static_cast<uint16_t>(at - kBase), word);
      at += 2;
    }
    // The bytes, scrambled from the offset of the first one.
    ASSERT_EQ(bytes.size(), at + c.length + 4);
    if (c.length) {
      EXPECT_EQ((uint8_t)bytes[at] ^ static_cast<uint8_t>(at - kBase), (uint8_t)'a');
      EXPECT_NE(bytes.substr(at, c.length), text);
    }

    fseek(f, kPrefix, SEEK_SET);
    StringRecord back;
    InitStringRecord(&back);
    EXPECT_TRUE(ReadWorldString(&back, f, nullptr, kBase));
    ASSERT_NE(back.text, nullptr);
    EXPECT_EQ(std::string(back.text), text);
    EXPECT_EQ(StringByteCount(&back), c.length + 1);
    EXPECT_EQ(ftell(f), end - 4);
    FreeStringText(&back, nullptr);
    fclose(f);
  }

  // No record is the empty text: one length word 0.
  std::string none = WrittenBytes([&](FILE* f) { return WriteWorldString(nullptr, f, 0); });
  EXPECT_EQ(none, std::string(2, '\0'));
}

namespace {
size_t allocatedSize = 0;
void* FailingAlloc(size_t size) {
  allocatedSize = size;
  return nullptr;
}
void* CountingAlloc(size_t size) {
  allocatedSize = size;
  return malloc(size);
}
}  // namespace

TEST(Records, StoredTextFailuresLoseNothingAfterThem) {
  StringRecord a, b;
  InitStringRecord(&a);
  InitStringRecord(&b);
  a.text = const_cast<char*>("first text");
  b.text = const_cast<char*>("second");
  FILE* f = tmpfile();
  WriteWorldString(&a, f, 0);
  WriteWorldString(&b, f, 0);

  // The allocator fails: reported, the bytes skipped, the next text read as written.
  RecordingDebugIO log;
  rewind(f);
  StringRecord back;
  InitStringRecord(&back);
  EXPECT_FALSE(ReadWorldString(&back, f, FailingAlloc, 0));
  EXPECT_EQ(allocatedSize, 11u);
  EXPECT_EQ(back.text, nullptr);
  EXPECT_EQ(log.Joined(), "BUG: Out of memory!\n");
  EXPECT_TRUE(ReadWorldString(&back, f, CountingAlloc, 0));
  EXPECT_STREQ(back.text, "second");
  EXPECT_EQ(allocatedSize, 7u);
  FreeStringText(&back, nullptr);
  fclose(f);

  // A length far beyond the stream allocates no more than the stream holds.
  std::string damaged;
  for (int i = 0; i < 40; i++) AppendLE16(damaged, 0xFFFF ^ static_cast<uint16_t>(2 * i));
  AppendLE16(damaged, 7 ^ 80);
  damaged += "tail";
  f = fmemopen(damaged.data(), damaged.size(), "rb");
  EXPECT_FALSE(ReadWorldString(&back, f, CountingAlloc, 0));
  EXPECT_EQ(allocatedSize, 5u);
  FreeStringText(&back, nullptr);
  fclose(f);

  // A short text that passes the end of the stream is read as far as it goes.
  std::string shortText;
  AppendLE16(shortText, 50);
  shortText += "abc";
  f = fmemopen(shortText.data(), shortText.size(), "rb");
  EXPECT_FALSE(ReadWorldString(&back, f, CountingAlloc, 0));
  EXPECT_EQ(allocatedSize, 51u);
  FreeStringText(&back, nullptr);
  fclose(f);

  // Length words that run into the end of the stream stop there.
  std::string endless;
  for (int i = 0; i < 3; i++) AppendLE16(endless, 0xFFFF ^ static_cast<uint16_t>(2 * i));
  f = fmemopen(endless.data(), endless.size(), "rb");
  EXPECT_FALSE(ReadWorldString(&back, f, CountingAlloc, 0));
  EXPECT_EQ(back.text, nullptr);
  fclose(f);
}
