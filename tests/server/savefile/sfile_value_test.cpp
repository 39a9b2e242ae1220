#include "libvorn/server/savefile/sfile_value.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/savefile/filenode.h"
#include "libvorn/server/world/valuetree.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/utils/rscid.h"
#include "libvorn/utils/worldrsc.h"
#include "libvorn/server/world/typepaths.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/icons/iconbuild.h"
#include "libvorn/server/icons/iconops.h"
#include "libvorn/server/world/refobject.h"
#include "tests/testlib/plainimages.h"
#include "tests/testlib/miniworld.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/recording_debugio.h"
#include "tests/testlib/testlib.h"

namespace {

using vorntest::MiniWorld;

Value Num(float f) {
  Value v{kValNumber, {0, 0, 0}, 0};
  memcpy(&v.data, &f, 4);
  return v;
}

struct ValueFile {
  vorntest::QorvaHome home;
  MiniWorld world;
  vorntest::TempDir dir;
  bool (*saved)(const char*, int) = FileAccessAnswer;
  uint32_t id;
  ValueFile() {
    FileAccessAnswer = [](const char*, int) { return true; };
    // List 0 is the world's temporary list.
    if (!GetList(0)) AllocateList(0);
    id = AllocateSavefile();
    int wait = 0;
    EXPECT_TRUE(OpenSavefile(id, MakeValue(AddString(dir.Sub("values.sav").c_str()), kValText), 0, &wait));
  }
  ~ValueFile() {
    FreeAllSavefiles();
    FileAccessAnswer = saved;
  }
  // Raw bytes stored as the data of the node at the path.
  void Put(const char* path, const std::string& bytes) {
    SetSavefileCd(id, AddString(path));
    ASSERT_TRUE(OpenNodeBuffer(id, false, true, false));
    Savefile* sf = GetSavefile(id);
    sf->buffer.assign(bytes.begin(), bytes.end());
    sf->bufferMode |= kBufferDirty;
    CloseNodeBuffer(id);
  }
  // The stored data of the node at the path.
  std::string Data(const char* path) {
    FlushSavefile(id);
    SetSavefileCd(id, AddString(path));
    EXPECT_TRUE(OpenNodeBuffer(id, true, false, false));
    Savefile* sf = GetSavefile(id);
    std::string out(sf->buffer.begin(), sf->buffer.end());
    CloseNodeBuffer(id);
    return out;
  }
  Value Load(const char* path) {
    SetSavefileCd(id, AddString(path));
    return LoadSavefileValue(id, 0xFFFF);
  }
  std::string Bytes(Value v, uint32_t version = 493) {
    Savefile* sf = GetSavefile(id);
    sf->data->version = version;
    sf->buffer.clear();
    WriteSavefileValue(sf, v);
    return std::string(sf->buffer.begin(), sf->buffer.end());
  }
};

TEST(SavefileValues, EncodingOfPlainValues) {
  ValueFile f;
  RecordingDebugIO rec;
  struct Case {
    Value v;
    uint32_t version;
    std::string bytes;
  } cases[] = {
      {kNullValue, 493, std::string("\0", 1)},
      {MakeValue(AddString("hi"), kValText), 493, std::string("\x01\x02\0hi", 5)},
      {MakeValue(AddString("hi"), kValText), 221, std::string("\x01\0\x02\0hi", 6)},
      {MakeValue(AddString("hi"), kValText), 222, std::string("\x01\x02\0hi", 5)},
      {Num(1.0f), 493, std::string("\x04\0\0\x80\x3f", 5)},
      {Value{kValClient, {0, 0, 0}, 1}, 493, std::string("\0", 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(f.Bytes(c.v, c.version), c.bytes) << int(c.v.type) << " v" << c.version;
  EXPECT_TRUE(rec.Saw("BUG: Attempted to write ref type 5\n"));
  std::string longText(70000, 'L');
  std::string b = f.Bytes(MakeValue(AddString(longText.c_str()), kValText));
  EXPECT_EQ(b.size(), 3u + 0xFFFF) << "cut to what the length can say";
}

// Values stored one after another read back in order, a trailing null included, and eof comes
// after the last; a value stored under a name reads back by that name.
TEST(SavefileValues, StoredValuesReadBackInOrder) {
  ValueFile f;
  SetSavefileCd(f.id, AddString("/list"));
  Value values[] = {Num(3.5f), MakeValue(AddString("text"), kValText), kNullValue, Num(-2), kNullValue};
  for (Value v : values) ASSERT_TRUE(StoreSavefileValue(f.id, v, 0xFFFF));
  ASSERT_TRUE(StoreSavefileValue(f.id, Num(7), AddString("named")));
  FlushSavefile(f.id);
  SetSavefileCd(f.id, AddString("/list"));
  for (Value v : values) {
    ASSERT_FALSE(SavefileEof(f.id));
    Value got = LoadSavefileValue(f.id, 0xFFFF);
    EXPECT_TRUE(ValuesEqual(got, v)) << int(got.type) << " " << got.data;
    if (got.type == kValText) DecStringRef(got.data);
  }
  EXPECT_TRUE(SavefileEof(f.id));
  EXPECT_TRUE(IsNullValue(LoadSavefileValue(f.id, 0xFFFF)));
  EXPECT_TRUE(ValuesEqual(LoadSavefileValue(f.id, AddString("named")), Num(7)));
  EXPECT_EQ(std::string(GetStringText(GetSavefileCd(f.id))), "/list");
}

// Short and unknown data decodes to null without reading past the buffer.
TEST(SavefileValues, ShortAndUnknownDataIsNull) {
  ValueFile f;
  Savefile* sf = GetSavefile(f.id);
  for (std::string bytes : {std::string("\x01\x05\0ab", 5), std::string("\x04\0\0", 3), std::string("\x63\x01", 2),
                            std::string("\x01", 1), std::string("\x01\x03", 2)}) {
    sf->buffer.assign(bytes.begin(), bytes.end());
    sf->readPos = 0;
    EXPECT_TRUE(IsNullValue(DecodeSavefileValue(sf))) << bytes.size();
    EXPECT_LE(sf->readPos, sf->buffer.size());
  }
}

Value Text(const char* t) {
  Value v = MakeValue(AddString(t), kValText);
  IncRefCount(v);
  return v;
}

std::string T(const char* t) { return std::string("\x01", 1) + char(strlen(t)) + std::string("\0", 1) + t; }
std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// A new list of the texts; "k=v" entries are keys with associated texts.
Value MakeList(std::initializer_list<const char*> items) {
  Value list = MakeValue(AllocateList(0), kValList);
  for (const char* item : items) {
    std::string s = item;
    size_t eq = s.find('=');
    Value key = Text(s.substr(0, eq).c_str());
    ListAppend(list, key);
    if (eq != std::string::npos) ListSetAssoc(list, key, Text(s.substr(eq + 1).c_str()));
    DecRefCount(key);
  }
  return list;
}

std::string ItemText(Value list, uint32_t i) {
  ListRecord* l = GetList(list.data);
  if (!l || i >= l->count || l->items[i].type != kValText) return "?";
  return GetStringText(l->items[i].data);
}

std::string AssocText(Value list, uint32_t i) {
  ListRecord* l = GetList(list.data);
  if (!l || i >= l->count) return "?";
  ValueTreeNode* n = l->assoc ? ValueTreeFind(l->assoc, l->items[i]) : nullptr;
  if (!n) return "-";
  return n->value.type == kValText ? GetStringText(n->value.data) : "?";
}

// Lists are written in runs: a plain run, then an associated one starting at the key whose value
// follows; the runs read back as the same keys and associations.
TEST(SavefileValues, ListsInRuns) {
  ValueFile f;
  struct Case {
    std::initializer_list<const char*> items;
    std::string bytes;
  } cases[] = {
      {{}, "\x0d" + U32(0) + std::string("\0", 1)},
      {{"a", "b=c"}, "\x0d" + U32(2) + "\x01" + T("a") + T("b") + U32(1) + std::string("\0", 1) + T("c")},
      {{"a=x"}, "\x0d" + U32(1) + "\x01" + T("a") + U32(1) + std::string("\0", 1) + T("x")},
      {{"a=x", "b", "c"},
       "\x0d" + U32(1) + "\x01" + T("a") + U32(2) + "\x01" + T("x") + T("b") + U32(2) + std::string("\0", 1) + T("c")},
      {{"a", "b"}, "\x0d" + U32(2) + std::string("\0", 1) + T("a") + T("b")},
  };
  for (const Case& c : cases) {
    Value list = MakeList(c.items);
    EXPECT_EQ(f.Bytes(list), c.bytes) << c.items.size();
    f.Put("/l", c.bytes);
    Value got = f.Load("/l");
    ASSERT_EQ(got.type, kValList);
    ASSERT_EQ(ListValueLength(got), c.items.size());
    uint32_t i = 0;
    for (const char* item : c.items) {
      std::string s = item;
      size_t eq = s.find('=');
      EXPECT_EQ(ItemText(got, i), s.substr(0, eq));
      EXPECT_EQ(AssocText(got, i), eq == std::string::npos ? "-" : s.substr(eq + 1));
      i++;
    }
    DecRefCount(got);
    DecRefCount(list);
  }
  // The older plain and associated forms read as lists.
  f.Put("/old", "\x05" + U32(2) + T("p") + T("q") + "\x0a" + U32(1) + T("k") + T("v"));
  Value plain = f.Load("/old");
  Value assoc = LoadSavefileValue(f.id, 0xFFFF);
  EXPECT_EQ(ItemText(plain, 0) + ItemText(plain, 1), "pq");
  EXPECT_EQ(ItemText(assoc, 0) + AssocText(assoc, 0), "kv");
  DecRefCount(plain);
  DecRefCount(assoc);
}

// Under one scope a list met again is a reference to where it was first written; read under one
// scope both give the same list, and the reference alone decodes the list at its position.
TEST(SavefileValues, ListMetTwiceIsOneListAndAReference) {
  ValueFile f;
  Value list = MakeList({"a"});
  SetSavefileCd(f.id, AddString("/two"));
  BeginValueScope(f.id);
  ASSERT_TRUE(StoreSavefileValue(f.id, list, 0xFFFF));
  ASSERT_TRUE(StoreSavefileValue(f.id, list, 0xFFFF));
  EndValueScope(f.id);
  std::string first = "\x0d" + U32(1) + std::string("\0", 1) + T("a");
  EXPECT_EQ(f.Data("/two"), first + "\x0c" + std::string("\0\0", 2) + U32(0));

  SetSavefileCd(f.id, AddString("/two"));
  BeginValueScope(f.id);
  Value a = LoadSavefileValue(f.id, 0xFFFF);
  Value b = LoadSavefileValue(f.id, 0xFFFF);
  EndValueScope(f.id);
  EXPECT_EQ(a.type, kValList);
  EXPECT_TRUE(ValuesEqual(a, b));
  EXPECT_FALSE(ValuesEqual(a, list));
  DecRefCount(a);
  DecRefCount(b);

  // From another node: the path leads back, and the list is decoded there.
  f.Put("/other", "\x0c" + std::string("\x04\0/two", 6) + U32(0));
  Value c = f.Load("/other");
  EXPECT_EQ(ItemText(c, 0), "a");
  DecRefCount(c);

  // A list holding itself refers to its own tag.
  ListAppend(list, list);
  std::string self = "\x0d" + U32(2) + std::string("\0", 1) + T("a") + "\x0c" + std::string("\0\0", 2) + U32(0);
  EXPECT_EQ(f.Bytes(list), self);
  ListRemove(list, list);
  DecRefCount(list);
  f.Put("/self", self);
  Value s = f.Load("/self");
  ASSERT_EQ(s.type, kValList);
  ASSERT_EQ(ListValueLength(s), 2u);
  EXPECT_TRUE(ValuesEqual(ListGetItem(s, 2), s));
  ListRemove(s, s);
  DecRefCount(s);
}

// Type paths by their text; a path that names nothing warns and gives what the lookup gives.
TEST(SavefileValues, TypePaths) {
  ValueFile f;
  Value obj = MakeValue(vorntest::kTypeObj, kValObjType);
  std::string bytes = std::string("\x03\x04\0/obj", 7);
  EXPECT_EQ(f.Bytes(obj, 221), std::string("\x03\0\x04\0/obj", 8));
  EXPECT_EQ(f.Bytes(obj), bytes);
  f.Put("/t", bytes + std::string("\x03\x08\0/nothing", 11));
  EXPECT_TRUE(ValuesEqual(f.Load("/t"), obj));
  testing::internal::CaptureStderr();
  Value none = LoadSavefileValue(f.id, 0xFFFF);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: type read from file (/nothing) is not defined\n");
  EXPECT_TRUE(ValuesEqual(none, TextToPath(AddString("/nothing"))));
}

// References that cannot be resolved decode as null with their messages: an index past the
// loaded values, a missing node or position, and a reference that leads into itself.
TEST(SavefileValues, UnresolvedReferencesAreNull) {
  ValueFile f;
  RecordingDebugIO rec;
  f.Put("/i", "\x0d" + U32(1) + std::string("\0", 1) + T("a") + "\x07" + U32(1) + "\x07" + U32(0));
  SetSavefileCd(f.id, AddString("/i"));
  BeginValueScope(f.id);
  Value list = LoadSavefileValue(f.id, 0xFFFF);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(IsNullValue(LoadSavefileValue(f.id, 0xFFFF)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: saved object reference cannot be resolved (1)\n");
  Value again = LoadSavefileValue(f.id, 0xFFFF);
  EXPECT_TRUE(ValuesEqual(again, list));
  EndValueScope(f.id);
  DecRefCount(list);
  DecRefCount(again);

  f.Put("/loop", "\x0c" + std::string("\0\0", 2) + U32(0));
  f.Put("/gone", "\x0c" + std::string("\x02\0nx", 4) + U32(0));
  f.Put("/far", "\x0c" + std::string("\x05\0/loop", 7) + U32(40));
  EXPECT_TRUE(IsNullValue(f.Load("/loop")));
  EXPECT_TRUE(rec.Saw("BUG: Circular serial object pointer in: "));
  EXPECT_TRUE(IsNullValue(f.Load("/gone")));
  EXPECT_TRUE(rec.Saw("BUG: Missing path in savefile: nx\n"));
  EXPECT_TRUE(IsNullValue(f.Load("/far")));
  EXPECT_TRUE(rec.Saw("BUG: Missing data in savefile: /loop\n"));
}

// Hostile list and reference bytes give null (or the part that is there) without reading past
// the data.
TEST(SavefileValues, HostileListsAreBounded) {
  ValueFile f;
  std::string z("\0", 1);
  for (std::string bytes : {"\x0d" + U32(0xFFFFFFFF) + z, "\x0d" + U32(2) + "\x01" + T("a"),
                            "\x0d" + U32(1) + "\x01" + T("a") + U32(0x7FFFFFFF) + z + T("b"),
                            "\x0d" + U32(1) + "\x01" + T("a") + U32(0) + z + T("b"), "\x05" + U32(9) + T("a"),
                            "\x0a" + U32(1) + T("a"), std::string("\x0c\x09\0ab", 5), "\x07" + z}) {
    f.Put("/h", bytes);
    Value v = f.Load("/h");
    EXPECT_TRUE(v.type == kValNull || v.type == kValList) << bytes.size();
    DecRefCount(v);
  }
}

std::string F32(float f) { return "\x04" + U32(std::bit_cast<uint32_t>(f)); }

// An appearance writes the fields that differ from the defaults, in bit order, and reads back as
// the same interned appearance; a direction without its set flag is left out.
TEST(SavefileValues, Appearances) {
  ValueFile f;
  Appearance a;
  a.flags = 0x04 | 0x200;
  a.iconState = AddString("st");
  a.layer = 3;
  a.dir = 4;
  a.pixelX = 5;
  a.text = AddString("tx");
  a.pixelZ = -7;
  Value v = MakeValue(InternAppearance(&a), kValAppearance);
  IncRefCount(v);
  std::string bytes = std::string("\x09\xde", 2) + T("st") + F32(3) + F32(4) + F32(5) + T("tx") + F32(-7);
  EXPECT_EQ(f.Bytes(v), bytes);
  f.Put("/ap", bytes + std::string("\x09\x38", 2) + F32(9) + F32(1e9f) + F32(-1e9f));
  Value got = f.Load("/ap");
  EXPECT_TRUE(ValuesEqual(got, v));
  Value clamped = LoadSavefileValue(f.id, 0xFFFF);
  ASSERT_EQ(clamped.type, kValAppearance);
  Appearance* c = GetAppearanceById(clamped.data);
  EXPECT_EQ(c->dir, 9);
  EXPECT_TRUE(c->flags & 0x200);
  EXPECT_EQ(c->pixelX, 32767);
  EXPECT_EQ(c->pixelY, -32767);
  Appearance plain;
  plain.dir = 4;
  Value p = MakeValue(InternAppearance(&plain), kValAppearance);
  IncRefCount(p);
  EXPECT_EQ(f.Bytes(p), std::string("\x09\0", 2));
  DecRefCount(p);
  DecRefCount(clamped);
  DecRefCount(got);
  DecRefCount(v);
}

// A resource file is written with its whole record and read back as the same resource; a record
// the caches lack becomes a new entry; short records and CRC mismatches are reported.
TEST(SavefileValues, ResourceRecords) {
  ValueFile f;
  RecordingDebugIO rec;
  WorldResources* rs = EnsureWorldResources();
  ASSERT_TRUE(rs->OpenMainCache(f.dir.Sub("world.rsc").c_str(), 0));
  std::string path = f.dir.Write("a.qzi", "icon bytes");
  FILE* in = fopen(path.c_str(), "rb");
  uint32_t index = rs->AddFile("a.qzi", in);
  fclose(in);
  ASSERT_NE(index, kNoResourceIndex);
  uint32_t crc = ResourceCrc(0xFFFFFFFFu, "icon bytes", 10);
  std::string record = U32(10) + U32(crc) + char(kResourceIcon) + std::string("\x05\0a.qzi", 7) + "icon bytes";
  EXPECT_EQ(f.Bytes(MakeValue(index, kValResource)), "\x02" + record);
  // A file value is added to the caches and written the same way.
  EXPECT_EQ(f.Bytes(MakeValue(AddString(path.c_str()), kValFile)), "\x02" + record);
  EXPECT_EQ(f.Bytes(MakeValue(0x7777, kValResource)), std::string("\0", 1));
  // Another savefile goes in whole as a resource of type 7; the one being written cannot.
  EXPECT_EQ(f.Bytes(MakeValue(f.id, kValSavefile)), std::string("\0", 1));
  uint32_t other = AllocateSavefile();
  int wait = 0;
  ASSERT_TRUE(OpenSavefile(other, MakeValue(AddString(f.dir.Sub("other.sav").c_str()), kValText), 0, &wait));
  ASSERT_TRUE(StoreSavefileValue(other, Num(5), AddString("n")));
  std::string whole = f.Bytes(MakeValue(other, kValSavefile));
  ASSERT_GT(whole.size(), 12u);
  EXPECT_EQ(whole[0], 2);
  EXPECT_EQ(whole[9], 7);
  EXPECT_EQ(whole.substr(10, 11), std::string("\x09\0other.sav", 11));

  uint32_t crc2 = ResourceCrc(0xFFFFFFFFu, "other", 5);
  std::string fresh = U32(5) + U32(crc2) + char(kResourceIcon) + std::string("\x05\0b.qzi", 7) + "other";
  std::string wrongCrc = U32(5) + U32(crc2 ^ 1) + char(kResourceIcon) + std::string("\x05\0c.qzi", 7) + "third";
  f.Put("/r", "\x02" + record + "\x02" + fresh + "\x02" + wrongCrc + "\x02" + U32(99) + U32(0) + std::string("\x01\0\0", 3));
  Value same = f.Load("/r");
  EXPECT_TRUE(ValuesEqual(same, MakeValue(index, kValResource)));
  Value created = LoadSavefileValue(f.id, 0xFFFF);
  ASSERT_EQ(created.type, kValResource);
  CacheEntry* e = rs->EntryAt(created.data);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->id, crc2);
  EXPECT_STREQ(e->name, "b.qzi");
  EXPECT_FALSE(rec.Saw("Crc mismatch"));
  Value third = LoadSavefileValue(f.id, 0xFFFF);
  EXPECT_EQ(third.type, kValResource);
  EXPECT_TRUE(rec.Saw("BUG: Crc mismatch in ReadCacheItem\n"));
  EXPECT_TRUE(IsNullValue(LoadSavefileValue(f.id, 0xFFFF)));
  EXPECT_TRUE(rec.Saw("BUG: Underflow in ReadCacheItem()\n"));
}

// A dynamic icon is written as the icon file its list renders to and reads back as that
// resource; other heap objects write the null tag.
TEST(SavefileValues, DynamicIconsAsIconResources) {
  ValueFile f;
  WorldResources* rs = EnsureWorldResources();
  ASSERT_TRUE(rs->OpenMainCache(f.dir.Sub("world.rsc").c_str(), 0));
  vorntest::PlainPng png;
  png.width = 4;
  png.height = 4;
  png.rows = vorntest::RgbaRows(std::vector<uint32_t>(16, vorntest::Rgba(9, 80, 200, 255)), 4);
  FILE* in = vorntest::WritePlainPng(png);
  uint32_t index = rs->AddFile("dot.png", in);
  fclose(in);
  IconNodeTable& table = WorldCtx()->icons;
  Value icon = IconScale(table, MakeValue(index, kValResource), 6, 2, false);
  ASSERT_EQ(icon.type, kValHeapObject);
  std::string bytes = f.Bytes(icon);
  ASSERT_GT(bytes.size(), 12u);
  EXPECT_EQ(bytes[0], 2);
  EXPECT_EQ(bytes[9], char(kResourceIcon));
  f.Put("/i", bytes);
  Value back = f.Load("/i");
  ASSERT_EQ(back.type, kValResource);
  Value size = IconSize(table, back, 0);
  ASSERT_EQ(size.type, kValText);
  EXPECT_STREQ(GetStringText(size.data), "6x2");
  DecRefCount(size);
  DecRefCount(icon);
  RefObject* other = InitRefObject();
  other->kind = kRefZipFile;
  Value zip = MakeValue(other->handle, kValHeapObject);
  EXPECT_EQ(f.Bytes(zip), std::string("\0", 1));
  RefObjectRelease(other);
  table.Clear();
}

std::string P(const char* t) { return std::string("\x0b", 1) + char(strlen(t)) + std::string("\0", 1) + t; }

// An object goes into a node of its own once per scope, with its type and what its Write proc
// stores; a reference to itself is a path to that node. Read back under one scope it is one new
// object, read once, and its reference to itself is that object.
TEST(SavefileValues, ObjectsAreWrittenAndReadOncePerScope) {
  ValueFile f;
  RecordingDebugIO rec;
  Value obj = MakeValue(f.world.NewObj(), kValObj);
  std::vector<Value> selfRead;
  f.world.procs.byName[kPredefWrite] = [&](const ProcHooks::Call& c) {
    StoreSavefileValue(c.args[0].data, c.src, AddString("ref"));
    return kNullValue;
  };
  f.world.procs.byName[kPredefRead] = [&](const ProcHooks::Call& c) {
    selfRead.push_back(LoadSavefileValue(c.args[0].data, AddString("ref")));
    return kNullValue;
  };
  BeginValueScope(f.id);
  ASSERT_TRUE(StoreSavefileValue(f.id, obj, AddString("o")));
  ASSERT_TRUE(StoreSavefileValue(f.id, obj, AddString("p")));
  EndValueScope(f.id);
  EXPECT_EQ(f.world.procs.CallsOf(kPredefWrite).size(), 1u);
  EXPECT_EQ(f.Data("/o"), P(".0"));
  EXPECT_EQ(f.Data("/o/.0/type"), std::string("\x03\x04\0/obj", 7));
  EXPECT_EQ(f.Data("/o/.0/ref"), P(".."));
  EXPECT_EQ(f.Data("/p"), P("/o/.0"));

  SetSavefileCd(f.id, AddString("/"));
  BeginValueScope(f.id);
  Value a = LoadSavefileValue(f.id, AddString("o"));
  Value b = LoadSavefileValue(f.id, AddString("p"));
  EndValueScope(f.id);
  ASSERT_EQ(a.type, kValObj);
  EXPECT_NE(a.data, obj.data);
  EXPECT_TRUE(ValuesEqual(a, b));
  ASSERT_EQ(selfRead.size(), 1u);
  EXPECT_TRUE(ValuesEqual(selfRead[0], a));
  for (Value v : selfRead) DecRefCount(v);
  DecRefCount(a);
  DecRefCount(b);

  // A node without a type gives no object; a missing node is reported.
  f.Put("/bad", P("nowhere") + P("/p"));
  EXPECT_TRUE(IsNullValue(f.Load("/bad")));
  EXPECT_TRUE(rec.Saw("BUG: Missing savefile directory nowhere (cd=/bad)\n"));
  EXPECT_TRUE(IsNullValue(LoadSavefileValue(f.id, 0xFFFF)));
}

// Objects in a list are written after the whole list: when the first one's Write runs, the
// list's data is complete and the second object's node exists already.
TEST(SavefileValues, ObjectsInAListWaitForTheList) {
  ValueFile f;
  Value one = MakeValue(f.world.NewObj(), kValObj), two = MakeValue(f.world.NewObj(), kValObj);
  Value list = MakeValue(AllocateList(0), kValList);
  ListAppend(list, one);
  ListAppend(list, two);
  std::vector<std::string> seen;
  f.world.procs.byName[kPredefWrite] = [&](const ProcHooks::Call& c) {
    Savefile* sf = GetSavefile(c.args[0].data);
    FileNode* listNode = sf->current->parent;
    seen.push_back(std::to_string(listNode->dataLength) + " " +
                   std::to_string(FindChildNode(sf->data, listNode, AddString(".1")) != nullptr));
    return kNullValue;
  };
  ASSERT_TRUE(StoreSavefileValue(f.id, list, AddString("l")));
  std::string bytes = "\x0d" + U32(2) + std::string("\0", 1) + P(".0") + P(".1");
  EXPECT_EQ(f.Data("/l"), bytes);
  EXPECT_EQ(seen, (std::vector<std::string>{std::to_string(bytes.size()) + " 1", std::to_string(bytes.size()) + " 1"}));
  DecRefCount(list);
}

// The old object forms: in files up to version 250 the object's node tree is packed into the
// value and unpacked into a temporary child for its Read proc; later files name the child.
TEST(SavefileValues, OldObjectForms) {
  ValueFile f;
  std::vector<std::string> read;
  f.world.procs.byName[kPredefRead] = [&](const ProcHooks::Call& c) {
    uint32_t id = c.args[0].data;
    Value own = LoadSavefileValue(id, 0xFFFF);
    Value sub = LoadSavefileValue(id, AddString("sub"));
    read.push_back((own.type == kValText ? std::string(GetStringText(own.data)) : "-") + " " +
                   (sub.type == kValNumber ? std::to_string((int)std::bit_cast<float>(sub.data)) : "-"));
    DecRefCount(own);
    DecRefCount(sub);
    return kNullValue;
  };
  f.Put("/new", std::string("\x06\x04\0/obj", 7) + std::string("\x02\0.7", 4));
  f.Put("/new/.7", T("y"));
  Value a = f.Load("/new");
  EXPECT_EQ(a.type, kValObj);
  DecRefCount(a);

  std::string packed = U32(4) + T("x") + std::string("sub\0", 4) + U32(5) + F32(2) + std::string("\0", 1);
  f.Put("/old", std::string("\x06\x04\0/obj", 7) + U32(packed.size()) + packed + std::string("\x06\x04\0/obj", 7) + U32(99));
  GetSavefile(f.id)->data->version = 250;
  RecordingDebugIO rec;
  testing::internal::CaptureStderr();
  Value b = f.Load("/old");
  EXPECT_EQ(b.type, kValObj);
  Value c = LoadSavefileValue(f.id, 0xFFFF);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "QORVA Error:(sfile,1881) error recreating temporary buffer\n");
  EXPECT_EQ(read, (std::vector<std::string>{"y -", "x 2"}));
  SetSavefileCd(f.id, AddString("/old"));
  EXPECT_EQ(CountDirEntries(f.id), 0u);
  EXPECT_EQ(FindDirEntry(f.id, AddString(".0"), 0, 0, true), 0u);
  DecRefCount(b);
  DecRefCount(c);
}

// A turf's node holds its 1-based cell besides its type.
TEST(SavefileValues, TurfsKeepTheirCell) {
  ValueFile f;
  Value turf = TurfAt(2, 3, 0);
  ASSERT_EQ(turf.type, kValTurf);
  f.world.procs.byName[kPredefWrite] = [&](const ProcHooks::Call&) { return kNullValue; };
  ASSERT_TRUE(StoreSavefileValue(f.id, turf, AddString("t")));
  EXPECT_EQ(f.Data("/t"), P(".0"));
  EXPECT_EQ(f.Data("/t/.0/x"), F32(3));
  EXPECT_EQ(f.Data("/t/.0/y"), F32(4));
  EXPECT_EQ(f.Data("/t/.0/z"), F32(1));
}

}  // namespace
