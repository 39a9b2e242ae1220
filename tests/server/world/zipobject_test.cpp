// The zip datum's procs over real archives in a temporary directory: open (new, temporary,
// existing), import of a directory, the refusal to add to an archive with entries, clearing,
// filtered export, entries that would leave the target, and the heap object's lifetime.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/server/world/zipobject.h"
#include "tests/testlib/miniworld.h"
#include "tests/testlib/recording_debugio.h"
#include "tests/testlib/testlib.h"

namespace {

// The datum's vars, counted as a var of the datum would be.
std::map<uint32_t, Value>* vars = nullptr;

Value ReadVar(const Value&, uint32_t var) {
  auto it = vars->find(var);
  return it == vars->end() ? kNullValue : it->second;
}
void WriteVar(const Value&, uint32_t var, const Value& value) {
  IncRefCount(value);
  Value old = ReadVar(kNullValue, var);
  (*vars)[var] = value;
  DecRefCount(old);
}
bool Allow(const char*, int) { return true; }

class ZipObject : public ::testing::Test {
protected:
  ZipObject() {
    vars = &held;
    BuiltinVarReader = ReadVar;
    BuiltinVarWriter = WriteVar;
    FileAccessAnswer = Allow;
    datum = MakeValue(world.NewDatum(), kValDatum);
    AllocateList(0);   // list 0, the temporary list of a running world
  }
  ~ZipObject() override {
    for (auto& [var, v] : held) DecRefCount(v);
    held.clear();
    BuiltinVarReader = nullptr;
    BuiltinVarWriter = nullptr;
    FileAccessAnswer = nullptr;
  }
  Value Text(const std::string& s) { return MakeValue(world.Text(s.c_str()), kValText); }
  bool Ok(const Value& v) { return v.type == kValNumber && MakeFloatValue(1.0f).data == v.data; }
  std::vector<std::string> Contents() {
    std::vector<std::string> out;
    Value c = ReadVar(kNullValue, kPredefContents);
    if (ListRecord* l = c.type == kValList ? GetList(c.data) : nullptr)
      for (uint32_t i = 0; i < l->count; ++i) out.push_back(GetStringText(l->items[i].data));
    return out;
  }

  MiniWorld world;
  vorntest::TempDir dir;
  std::map<uint32_t, Value> held;
  Value datum;
};

TEST_F(ZipObject, OpenImportReopenClearAndExport) {
  dir.Write("src/a.txt", "alpha\n");
  dir.Write("src/sub/b.txt", "beta\n");
  std::string archive = dir.Sub("w.zip");

  // A path that holds no archive yet: a new one, filled by Import.
  WriteVar(datum, kPredefName, Text(archive));
  ASSERT_TRUE(Ok(ZipObjectOpen(datum)));
  EXPECT_TRUE(Contents().empty());
  EXPECT_EQ(LiveRefObjectCount(), 1u);
  ASSERT_TRUE(Ok(ZipObjectImport(datum, Text(dir.Sub("src")), Text("pack"))));
  std::vector<std::string> names = Contents();
  ASSERT_FALSE(names.empty());
  EXPECT_NE(std::find(names.begin(), names.end(), "pack/sub/b.txt"), names.end());
  EXPECT_TRUE(Ok(ZipObjectClose(datum)));
  EXPECT_EQ(LiveRefObjectCount(), 0u);   // the last reference went: the archive is written

  ASSERT_TRUE(Ok(ZipObjectOpen(datum)));
  std::vector<std::string> listed = Contents();
  EXPECT_NE(std::find(listed.begin(), listed.end(), "pack/a.txt"), listed.end());
  {
    vorntest::RecordingDebugIO sink;
    EXPECT_FALSE(Ok(ZipObjectImport(datum, Text(dir.Sub("src")), Text("again"))));
    EXPECT_TRUE(sink.Saw("Adding to existing zip is not yet supporte; call Clear() first\n"));
  }
  EXPECT_TRUE(Ok(ZipObjectExport(datum, Text(dir.Sub("out")), Text("pack/sub"))));
  EXPECT_EQ(vorntest::ReadFile(dir.Sub("out/pack/sub/b.txt")), "beta\n");
  EXPECT_FALSE(vorntest::FileExists(dir.Sub("out/pack/a.txt")));
  EXPECT_FALSE(Ok(ZipObjectExport(datum, Text(dir.Sub("out2")), Text("nothing/here"))));

  EXPECT_TRUE(Ok(ZipObjectClearContents(datum)));
  EXPECT_TRUE(Contents().empty());
  EXPECT_TRUE(Ok(ZipObjectImport(datum, Text(dir.Sub("src/a.txt")), Text("only.txt"))));
  EXPECT_EQ(Contents(), std::vector<std::string>{"only.txt"});
  {
    vorntest::RecordingDebugIO sink;
    EXPECT_FALSE(Ok(ZipObjectRemove(datum)));
    EXPECT_TRUE(sink.Saw("Zipfile.Remove() is not yet implemented\n"));
  }
}

TEST_F(ZipObject, TemporaryArchiveAndRefusedAccess) {
  ASSERT_TRUE(Ok(ZipObjectOpen(datum)));   // no name: a temporary file
  EXPECT_TRUE(Contents().empty());
  EXPECT_EQ(ReadVar(kNullValue, kPredefContents).type, kValList);
  FileAccessAnswer = nullptr;              // every access refused
  WriteVar(datum, kPredefName, Text(dir.Sub("x.zip")));
  EXPECT_FALSE(Ok(ZipObjectOpen(datum)));
  EXPECT_EQ(ReadVar(kNullValue, kPredefBinobj).type, kValNull);
  EXPECT_EQ(LiveRefObjectCount(), 0u);
}

// Entry names that would leave the target are neither extracted nor counted.
TEST_F(ZipObject, UnsafeEntriesAreNotExtracted) {
  dir.Write("f.txt", "data\n");
  {
    QZ_ZipFile writer;
    writer.OpenPath(dir.Sub("bad.zip").c_str());
    ASSERT_TRUE(writer.CreateArchive());
    ASSERT_TRUE(writer.AddFile(dir.Sub("f.txt").c_str(), "../escaped.txt"));
    ASSERT_TRUE(writer.AddFile(dir.Sub("f.txt").c_str(), "inside.txt"));
    writer.Close();
  }
  QZ_ZipFile reader;
  EXPECT_EQ(reader.QueryExtract("../escaped.txt"), 0);
  EXPECT_EQ(reader.QueryExtract("/abs.txt"), 0);
  EXPECT_EQ(reader.QueryExtract("a/../../b"), 0);
  EXPECT_EQ(reader.QueryExtract("a/b.txt"), 1);
  WriteVar(datum, kPredefName, Text(dir.Sub("bad.zip")));
  ASSERT_TRUE(Ok(ZipObjectOpen(datum)));
  ZipObjectExport(datum, Text(dir.Sub("t")), kNullValue);
  EXPECT_FALSE(vorntest::FileExists(dir.Sub("escaped.txt")));
  EXPECT_TRUE(vorntest::FileExists(dir.Sub("t/inside.txt")));
}

}  // namespace
