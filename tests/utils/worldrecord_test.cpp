// The world record's defaults, its exact file form, and what the reader takes from files of every
// version the server reads (222 to 493). Old files are made by a writer in this test that follows
// the field table on its own, since no old world files exist.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "libvorn/utils/worldrecord.h"
#include "tests/testlib/testlib.h"

using vorntest::AppendLE16;
using vorntest::AppendLE32;

namespace {

// ---- helpers ----

std::string WriteToString(const WorldRecord& r) {
  return vorntest::WrittenBytes([&](FILE* f) { return WriteWorldRecord(&r, f); });
}

// Reads bytes as a record of the version into a fresh record with the given minimum server
// version; *consumed receives how many bytes the reader took.
WorldRecord ReadFromString(const std::string& bytes, uint32_t version, uint32_t minServer,
                           bool* ok = nullptr, long* consumed = nullptr) {
  WorldRecord r;
  InitWorldRecord(&r);
  // The minimum server version is not part of the bytes. It has to be set before reading, because
  // it decides whether the icon fields are expected at the end.
  r.minServerVersion = minServer;
  // The cast only satisfies the function's signature: the stream is opened for reading, so the
  // bytes stay unchanged.
  FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  if (!f) {
    ADD_FAILURE() << "fmemopen";
    return r;
  }
  bool result = ReadWorldRecord(&r, f, version);
  if (ok) *ok = result;
  // Has to be asked before the stream is closed.
  if (consumed) *consumed = ftell(f);
  fclose(f);
  return r;
}

// A record in which every field holds a value of its own.
WorldRecord DistinctRecord() {
  WorldRecord r;
  InitWorldRecord(&r);
  // Neighbouring fields differ, so two fields written or read in the wrong order change the bytes.
  r.mob = 0x0101;
  r.turf = 0x0102;
  r.area = 0x0103;
  r.worldProcs = 0x0104;
  r.initProc = 0x0105;
  r.domain = 0x0106;
  r.name = 0x0107;
  r.tick = 0x01020304;
  r.clientType = 0x0108;
  r.imageType = 0x0109;
  r.lazy_eye = 0x21;
  r.clientDir = 0x22;
  r.control_freak = 0x010A;
  r.import = 1;
  r.scriptText = 0x010B;
  r.scriptFile = 0x010C;
  // The three view values agree: the radius is that of the larger side, (17 - 1) / 2 = 8.
  r.viewRadius = 8;
  r.viewWidth = 17;
  r.viewHeight = 11;
  r.hubPassword = 0x010D;
  r.status = 0x010E;
  r.hubNumber = 0x05060708;
  r.version = 0x090A0B0C;
  r.cache_lifespan = 7;
  r.command_text = 0x010F;
  r.command_prompt = 0x0110;
  r.hub = 0x0111;
  r.channel = 0x0112;
  r.skinFile = 0x0113;
  r.iconWidth = 48;
  r.iconHeight = 24;
  r.mapFormat = 1;
  // The lowest value for which the icon size and map format are written.
  r.minServerVersion = 455;
  return r;
}

// ---- tests ----

TEST(WorldRecord, InitGivesTheDefaults) {
  WorldRecord r;
  // Fills the record with a pattern first, so a field that InitWorldRecord forgets shows up
  // instead of happening to be zero.
  memset(&r, 0x5A, sizeof r);
  InitWorldRecord(&r);
  // The values are widened to 64 bits so that signed and unsigned fields of different sizes fit
  // one table.
  struct {
    const char* field;
    int64_t got, want;
  } cases[] = {
      {"mob", r.mob, 0xFFFF}, {"turf", r.turf, 0xFFFF}, {"area", r.area, 0xFFFF},
      {"worldProcs", r.worldProcs, 0xFFFF}, {"keyName", r.keyName, 0xFFFF},
      {"domain", r.domain, 0xFFFF}, {"password", r.password, 0xFFFF},
      {"keyText", r.keyText, 0xFFFF}, {"hubPassword", r.hubPassword, 0xFFFF},
      {"name", r.name, 0xFFFF}, {"tick", r.tick, 100}, {"initProc", r.initProc, 0xFFFF},
      {"clientType", r.clientType, 0xFFFF}, {"imageType", r.imageType, 0xFFFF},
      {"lazy_eye", r.lazy_eye, 0}, {"clientDir", r.clientDir, 1}, {"import", r.import, 0},
      {"control_freak", r.control_freak, 0}, {"scriptText", r.scriptText, 0xFFFF},
      {"scriptFile", r.scriptFile, 0xFFFF}, {"skinFile", r.skinFile, 0xFFFF},
      {"viewRadius", r.viewRadius, 5}, {"viewWidth", r.viewWidth, 11},
      {"viewHeight", r.viewHeight, 11}, {"viewText", r.viewText, 0xFFFF},
      {"status", r.status, 0xFFFF}, {"hubNumber", r.hubNumber, 0}, {"version", r.version, 0},
      {"cache_lifespan", r.cache_lifespan, 30}, {"command_text", r.command_text, 0xFFFF},
      {"command_prompt", r.command_prompt, 0xFFFF}, {"hub", r.hub, 0xFFFF},
      {"channel", r.channel, 142}, {"address", r.address, 0xFFFF},
      {"internet_address", r.internet_address, 0xFFFF}, {"host", r.host, 0xFFFF},
      {"loaded", r.loaded, 0}, {"iconWidth", r.iconWidth, 32}, {"iconHeight", r.iconHeight, 32},
      {"mapFormat", r.mapFormat, 0}, {"minServerVersion", r.minServerVersion, 0},
      {"minClientVersion", r.minClientVersion, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.field;
}

TEST(WorldRecord, WritesTheCurrentFormByteForByte) {
  WorldRecord r = DistinctRecord();
  // Fields the current form never carries must not show up.
  r.keyName = r.password = r.keyText = 0x7777;
  // The expected bytes are put together by hand in file order, low byte first. Building them with
  // the writer itself would hide a changed order or width.
  std::string want;
  // These are mob, turf, area, worldProcs, initProc, domain and name. The order is that of the
  // file, which need not be the order of the record.
  for (uint32_t v : {0x0101, 0x0102, 0x0103, 0x0104, 0x0105, 0x0106, 0x0107}) AppendLE16(want, v);
  AppendLE32(want, 0x01020304);
  AppendLE16(want, 0x0108);
  AppendLE16(want, 0x0109);
  want += '\x21';
  want += '\x22';
  AppendLE16(want, 0x010A);
  want += '\x01';
  AppendLE16(want, 0x010B);
  AppendLE16(want, 0x010C);
  AppendLE16(want, 0x110B);   // 17 x 11
  AppendLE16(want, 0x010D);
  AppendLE16(want, 0x010E);
  AppendLE32(want, 0x05060708);
  AppendLE32(want, 0x090A0B0C);
  // The cache lifespan of 7 leads this group and takes two bytes like the others.
  for (uint32_t v : {7, 0x010F, 0x0110, 0x0111, 0x0112, 0x0113}) AppendLE16(want, v);
  // The icon fields come last, so the form without them is simply this prefix: 57 bytes, against
  // 63 with the three added.
  std::string withoutIcons = want;
  for (uint32_t v : {48, 24, 1}) AppendLE16(want, v);

  EXPECT_EQ(WriteToString(r), want);
  // One below the limit drops the three icon fields and changes nothing else.
  r.minServerVersion = 454;
  EXPECT_EQ(WriteToString(r), withoutIcons);
}

TEST(WorldRecord, CurrentFormRoundTrips) {
  // Both sides of the limit at 455, and the newest version the tests read.
  for (uint32_t minServer : {454u, 455u, 493u}) {
    WorldRecord w = DistinctRecord();
    w.minServerVersion = minServer;
    std::string bytes = WriteToString(w);
    bool ok = false;
    long consumed = 0;
    // The reader gets the same minimum server version as the writer had. With another one it would
    // look for icon fields that are missing, or leave them unread.
    WorldRecord r = ReadFromString(bytes, 493, minServer, &ok, &consumed);
    EXPECT_TRUE(ok);
    EXPECT_EQ(consumed, static_cast<long>(bytes.size()));
    EXPECT_EQ(r.loaded, 1);
    // Everything written comes back; the icon fields only when the version carries them.
    EXPECT_EQ(WriteToString(r), bytes) << minServer;
    if (minServer > 454) {
      EXPECT_EQ(r.iconWidth, 48);
      EXPECT_EQ(r.mapFormat, 1);
    } else {
      // The record held 48 by 24, but those values were not in the bytes, so the sizes of the
      // fresh record remain. The map format is marked as unset.
      EXPECT_EQ(r.iconWidth, 32);
      EXPECT_EQ(r.iconHeight, 32);
      EXPECT_EQ(r.mapFormat, kMapFormatUnset);
    }
  }
}

// One field of the file with the versions that carry it, the value an old writer puts there, and
// what the reader leaves when the version lacks it.
struct GatedField {
  const char* name;
  int width;          // bytes
  // Both ends are included: keyName, with 0 to 367, is still in a file of version 367 and gone in
  // 368.
  uint32_t from, to;  // file versions that carry it
  uint32_t written;
  uint32_t absent;
  // Brings fields of different types to one number, so a single loop can check them all.
  std::function<uint32_t(const WorldRecord&)> get;
  std::optional<uint32_t> readAs = {};   // what get gives when present, if not the written value
};

// Lists the fields in the order they lie in the file, since the test writes them in table order.
// An entry in the wrong place would shift all bytes behind it.
std::vector<GatedField> FileFields() {
  uint32_t n = 0x0200;
  // Hands out 0x0200, 0x0201 and so on. Braced lists are evaluated from left to right, so each
  // entry that uses it gets a value of its own, and a mix-up between fields is visible.
  auto next = [&n] { return n++; };
  // An upper limit of 9999 lies beyond all tested versions, so the field does not end. The view
  // entry packs three results into one number: radius 8 with 17 by 11 becomes 81711, and the
  // default radius 5 with 11 by 11 becomes 51111. It is the one entry whose value as read differs
  // from what was written, hence readAs.
  return {
      {"mob", 2, 0, 9999, next(), 0xFFFF, [](const WorldRecord& r) { return r.mob; }},
      {"turf", 2, 0, 9999, next(), 0xFFFF, [](const WorldRecord& r) { return r.turf; }},
      {"area", 2, 0, 9999, next(), 0xFFFF, [](const WorldRecord& r) { return r.area; }},
      {"worldProcs", 2, 0, 9999, next(), 0xFFFF, [](const WorldRecord& r) { return r.worldProcs; }},
      {"initProc", 2, 0, 9999, next(), 0xFFFF, [](const WorldRecord& r) { return r.initProc; }},
      {"domain", 2, 0, 9999, next(), 0xFFFF, [](const WorldRecord& r) { return r.domain; }},
      {"name", 2, 0, 9999, next(), 0xFFFF, [](const WorldRecord& r) { return r.name; }},
      {"keyName", 2, 0, 367, next(), 0xFFFF, [](const WorldRecord& r) { return r.keyName; }},
      {"tick", 4, 0, 9999, 0x00012345, 100, [](const WorldRecord& r) { return r.tick; }},
      {"clientType", 2, 0, 9999, next(), 0xFFFF, [](const WorldRecord& r) { return r.clientType; }},
      {"imageType", 2, 308, 9999, next(), 0xFFFF, [](const WorldRecord& r) { return r.imageType; }},
      {"lazy_eye", 1, 0, 9999, 0x31, 0, [](const WorldRecord& r) { return r.lazy_eye; }},
      {"clientDir", 1, 0, 9999, 0x32, 1, [](const WorldRecord& r) { return r.clientDir; }},
      {"control_freak", 2, 415, 9999, next(), 0, [](const WorldRecord& r) { return r.control_freak; }},
      {"import", 1, 0, 9999, 0x33, 0, [](const WorldRecord& r) { return r.import; }},
      {"scriptText", 2, 230, 9999, next(), 0xFFFF, [](const WorldRecord& r) { return r.scriptText; }},
      {"scriptFile", 2, 230, 9999, next(), 0xFFFF, [](const WorldRecord& r) { return r.scriptFile; }},
      // 0x110B is a view of 17 by 11, radius 8; without it the default 11 by 11 stays.
      {"view", 2, 232, 9999, 0x110B, 5 * 10000 + 11 * 100 + 11,
       [](const WorldRecord& r) { return uint32_t(r.viewRadius * 10000 + r.viewWidth * 100 + r.viewHeight); },
       8 * 10000 + 17 * 100 + 11},
      {"password", 2, 235, 367, next(), 0xFFFF, [](const WorldRecord& r) { return r.password; }},
      {"keyText", 2, 236, 367, next(), 0xFFFF, [](const WorldRecord& r) { return r.keyText; }},
      {"hubPassword", 2, 341, 9999, next(), 0xFFFF, [](const WorldRecord& r) { return r.hubPassword; }},
      {"status", 2, 266, 9999, next(), 0xFFFF, [](const WorldRecord& r) { return r.status; }},
      {"hubNumber", 4, 266, 9999, 0x00ABCDEF, 0, [](const WorldRecord& r) { return r.hubNumber; }},
      {"version", 4, 266, 9999, 0x00FEDCBA, 0, [](const WorldRecord& r) { return r.version; }},
      {"cache_lifespan", 2, 272, 9999, 9, 30, [](const WorldRecord& r) { return r.cache_lifespan; }},
      {"command_text", 2, 272, 9999, next(), 0xFFFF, [](const WorldRecord& r) { return r.command_text; }},
      {"command_prompt", 2, 272, 9999, next(), 0xFFFF, [](const WorldRecord& r) { return r.command_prompt; }},
      {"hub", 2, 276, 9999, next(), 0xFFFF, [](const WorldRecord& r) { return r.hub; }},
      // Files without a channel read none, not the fresh record's "default".
      {"channel", 2, 305, 9999, next(), 0xFFFF, [](const WorldRecord& r) { return r.channel; }},
      {"skinFile", 2, 360, 9999, next(), 0xFFFF, [](const WorldRecord& r) { return r.skinFile; }},
  };
}

TEST(WorldRecord, ReaderFollowsEveryVersionGate) {
  const std::vector<GatedField> fields = FileFields();
  // Two extra bytes follow the record. A reader that takes a field too many swallows them and
  // shows a wrong position, where without them it would just run out of data.
  const std::string sentinel = "\xEE\xEE";
  // Going through all versions one by one covers both sides of each gate, such as 229 and 230 for
  // the script fields.
  for (uint32_t version = 222; version <= 493; version++) {
    for (uint32_t minServer : {454u, 455u}) {
      std::string bytes;
      for (const GatedField& fd : fields) {
        if (version < fd.from || version > fd.to) continue;
        if (fd.width == 1) bytes += static_cast<char>(fd.written);
        if (fd.width == 2) AppendLE16(bytes, fd.written);
        if (fd.width == 4) AppendLE32(bytes, fd.written);
      }
      // The icon fields hang on the minimum server version alone, so even a file of version 222
      // carries them here. The values differ from the default size of 32 by 32.
      if (minServer > 454)
        for (uint32_t v : {40, 20, 2}) AppendLE16(bytes, v);
      // Measured before the extra bytes are added, since the reader must stop exactly here.
      size_t recordSize = bytes.size();
      bytes += sentinel;

      bool ok = false;
      long consumed = 0;
      WorldRecord r = ReadFromString(bytes, version, minServer, &ok, &consumed);
      SCOPED_TRACE("version " + std::to_string(version) + ", minimum server " + std::to_string(minServer));
      ASSERT_TRUE(ok);
      // Stops the test at once: if the position is wrong, the fields have shifted and the checks
      // below would only add noise.
      ASSERT_EQ(consumed, static_cast<long>(recordSize));
      for (const GatedField& fd : fields) {
        bool present = version >= fd.from && version <= fd.to;
        // A field that the version lacks must hold its absent value, and one that is present its
        // written value, or readAs where the table gives one.
        EXPECT_EQ(fd.get(r), present ? fd.readAs.value_or(fd.written) : fd.absent) << fd.name;
      }
      EXPECT_EQ(r.iconWidth, minServer > 454 ? 40 : 32);
      EXPECT_EQ(r.iconHeight, minServer > 454 ? 20 : 32);
      EXPECT_EQ(r.mapFormat, minServer > 454 ? 2 : kMapFormatUnset);
      EXPECT_EQ(r.loaded, 1);
    }
  }
}

TEST(WorldRecord, ViewFieldForms) {
  // The first four columns are the view before and as stored, the last three what reading the
  // stored number gives.
  struct {
    int16_t radius;
    uint16_t width, height;
    uint16_t stored;
    int16_t readRadius;
    uint16_t readWidth, readHeight;
  } cases[] = {
      {7, 15, 15, 7, 7, 15, 15},                        // a radius is written as itself
      {8, 17, 11, 0x110B, 8, 17, 11},                   // width and height; radius the larger half
      {3, 0, 0, 3, 3, 7, 7},                            // no width: the radius form
      {-1, 0xFFFF, 0xFFFF, 0xFFFF, -1, 0xFFFF, 0xFFFF},  // a negative radius reads back as one
      {2, 5, 5, 2, 2, 5, 5},
      {0, 1, 1, 0, 0, 1, 1},
      {6, 9, 13, 0x090D, 6, 9, 13},
  };
  for (const auto& c : cases) {
    WorldRecord r;
    InitWorldRecord(&r);
    r.viewRadius = c.radius;
    r.viewWidth = c.width;
    r.viewHeight = c.height;
    // A square whose side is 2 * radius + 1 is stored as the radius: 15 by 15 gives 7. Any other
    // size has the width in the high byte and the height in the low byte, so 9 by 13 gives 0x090D.
    // For radius -1 the side is also -1, which is 0xFFFF in 16 bits.
    EXPECT_EQ(EncodeWorldView(&r), c.stored) << c.radius << " " << c.width << "x" << c.height;
    WorldRecord back;
    InitWorldRecord(&back);
    // Decoding starts from a fresh record whose view is 11 by 11, so results that differ from it
    // must come from the stored number.
    DecodeWorldView(&back, c.stored);
    EXPECT_EQ(back.viewRadius, c.readRadius) << c.stored;
    EXPECT_EQ(back.viewWidth, c.readWidth) << c.stored;
    EXPECT_EQ(back.viewHeight, c.readHeight) << c.stored;
  }
  // A stored square of 5 by 5 in the two-byte form reads as that square.
  WorldRecord sq;
  // The encoder would store this view as radius 2, but the reader has to accept both forms.
  DecodeWorldView(&sq, 0x0505);
  EXPECT_EQ(sq.viewWidth, 5);
  EXPECT_EQ(sq.viewHeight, 5);
  EXPECT_EQ(sq.viewRadius, 2);
}

TEST(WorldRecord, ShortStreamIsReported) {
  WorldRecord w = DistinctRecord();
  std::string bytes = WriteToString(w);
  // The record has 63 bytes, so the cuts leave 0, 1, 31 and 62: nothing, half of the first field,
  // a break near the middle, and a last field that lacks one byte.
  for (size_t cut : {size_t{0}, size_t{1}, bytes.size() / 2, bytes.size() - 1}) {
    // Starts as true, so the check passes only if the reader itself reports the failure.
    bool ok = true;
    ReadFromString(bytes.substr(0, cut), 493, w.minServerVersion, &ok);
    EXPECT_FALSE(ok) << cut;
  }
  bool ok = false;
  // The uncut bytes must still read well, which shows that the failures above come from the cut.
  ReadFromString(bytes, 493, w.minServerVersion, &ok);
  EXPECT_TRUE(ok);
}

}  // namespace
