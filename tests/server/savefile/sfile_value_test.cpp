#include "libvorn/server/savefile/sfile_value.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/savefile/filenode.h"
#include "libvorn/server/world/strings.h"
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
    id = AllocateSavefile();
    int wait = 0;
    EXPECT_TRUE(OpenSavefile(id, MakeValue(AddString(dir.Sub("values.sav").c_str()), kValText), 0, &wait));
  }
  ~ValueFile() {
    FreeAllSavefiles();
    FileAccessAnswer = saved;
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

}  // namespace
