// Compile-time settings of built-in vars: the check of every kind of var against accepted and
// refused values with the exact messages, and what the type, client and world tables store.
#include "libvorn/builder/settings.h"

#include <gtest/gtest.h>

#include <string>

#include "libvorn/builder/compilediag.h"
#include "libvorn/builder/compilestate.h"
#include "libvorn/builder/ctables.h"
#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/builder/worldflags.h"
#include "libvorn/net/protocol.h"
#include "libvorn/utils/md5crypt.h"
#include "tests/testlib/test_builder.h"

namespace {

// Covers the two halves of a setting: the check, which returns a message or null, and the apply
// functions, which store a value in a type, mob or world record. Both work on global string
// tables, CompileWorld and WorldFlags, so the fixture resets these around each test.
class SettingsTest : public ::testing::Test {
protected:
  void SetUp() override {
    ClearWorldTables();
    // Seeding has to follow the clearing, which would otherwise remove the built-in strings again.
    SeedBuiltinStrings();
    ResetCompileWorldState();
  }
  void TearDown() override {
    ClearWorldTables();
    ResetWorldFlags();
  }
  // Interns the text and puts its table id in the value's data, so a text value is valid only
  // until the tables are cleared.
  static Value Text(const char* text) { return MakeValue(InternPlainText(text), kValText); }
  static Value Num(float f) { return MakeFloatValue(f); }

  TestBuilder b;
};

TEST_F(SettingsTest, ChecksEachVarAgainstItsAcceptedValues) {
  const Value null = kNullValue;
  // No array is interned in this test; the id 3 is arbitrary. The overlays case can pass only
  // because the check goes by the type code.
  const Value list = MakeValue(3, kValValueArray);
  // View shows how the limits differ by owner. For a client, 71x71 (5041 tiles) and 200x20 (4000)
  // pass, while 72x71 (5112) fails, and so does 256x1 in spite of its small area. For the world, a
  // width of 127 passes and 128 fails. A world view given as a number ends at 35, which makes a
  // square of side 2 * 35 + 1 = 71.
  struct Case {
    uint16_t id;
    // The type of a value counts as much as its number: layer refuses the text 3. Null and 0 are
    // accepted for a name, where 3 is bad text, yet null is refused for hub.
    Value value;
    // The same var can be legal for one owner only: gender and key are accepted on a type and
    // refused on a client, and mob is accepted on the world and refused on a client.
    SettingOwner owner;
    // Compared in full, including the line end that some messages have and others lack.
    const char* message;  // null: accepted
  } cases[] = {
      {kPredefX, Num(1), kSettingOfType, "may not be set at compile-time"},
      {kPredefCpu, Num(1), kSettingOfWorld, "may not be set at compile-time"},
      {kPredefDensity, Num(1), kSettingOfType, nullptr},
      {kPredefDensity, Num(0), kSettingOfType, nullptr},
      {kPredefDensity, Num(2), kSettingOfType, "expected 1 or 0"},
      {kPredefOpacity, Text("1"), kSettingOfType, "expected 1 or 0"},
      {kPredefName, Text("door"), kSettingOfType, nullptr},
      {kPredefName, null, kSettingOfType, nullptr},
      {kPredefName, Num(0), kSettingOfType, nullptr},
      {kPredefName, Num(3), kSettingOfType, "bad text"},
      {kPredefExecutor, Text("/usr/bin/env wendrake"), kSettingOfWorld, nullptr},
      {kPredefExecutor, Text("a\nb"), kSettingOfWorld, "bad text"},
      {kPredefIcon, Text(""), kSettingOfType, nullptr},
      {kPredefIcon, Text("a"), kSettingOfType, "bad file"},
      {kPredefIcon, MakeValue(InternPlainText("door.qzi"), kValFile), kSettingOfType, nullptr},
      {kPredefIcon, MakeValue(InternPlainText("door.png"), kValFile), kSettingOfType, nullptr},
      {kPredefIcon, MakeValue(InternPlainText("door.wav"), kValFile), kSettingOfType,
       "not a supported icon file type"},
      {kPredefLuminosity, Num(9), kSettingOfType, nullptr},
      {kPredefLuminosity, Num(-1), kSettingOfType, "expected range is 0 and up"},
      {kPredefSight, Num(-1), kSettingOfType, "out of bounds"},
      {kPredefMaxx, Num(32767), kSettingOfWorld, nullptr},
      {kPredefMaxy, Num(32768), kSettingOfWorld, "out of bounds"},
      {kPredefView, Text("17x15"), kSettingOfClient, nullptr},
      {kPredefView, Text("256x1"), kSettingOfClient, "invalid view dimensions"},
      {kPredefView, Text("72x71"), kSettingOfClient, "invalid view dimensions"},
      {kPredefView, Text("71x71"), kSettingOfClient, nullptr},
      {kPredefView, Text("17"), kSettingOfClient, "invalid view dimensions"},
      {kPredefView, Text("200x20"), kSettingOfClient, nullptr},
      {kPredefView, Text("128x20"), kSettingOfWorld, "invalid view dimensions"},
      {kPredefView, Text("127x20"), kSettingOfWorld, nullptr},
      {kPredefView, Num(35), kSettingOfWorld, nullptr},
      {kPredefView, Num(-1), kSettingOfWorld, nullptr},
      {kPredefView, Num(36), kSettingOfWorld, "expected range is -1 to 35\n"},
      {kPredefLazyEye, Num(5), kSettingOfClient, nullptr},
      {kPredefGender, Text("female"), kSettingOfType, nullptr},
      {kPredefGender, Text("other"), kSettingOfType, "invalid gender"},
      {kPredefGender, Text("male"), kSettingOfClient, "may not be set at compile-time"},
      {kPredefKey, Text("k"), kSettingOfType, nullptr},
      {kPredefKey, Text("k"), kSettingOfClient, "may not be set at compile-time"},
      {kPredefOverlays, list, kSettingOfType, nullptr},
      {kPredefOverlays, Num(1), kSettingOfType, "expected list"},
      {kPredefContents, Num(1), kSettingOfType, "expected newlist"},
      {kPredefMob, MakeValue(2, kValMobType), kSettingOfWorld, nullptr},
      {kPredefMob, Text(""), kSettingOfWorld, nullptr},
      {kPredefMob, MakeValue(2, kValObjType), kSettingOfWorld, "bad mob"},
      {kPredefMob, MakeValue(2, kValMobType), kSettingOfClient, "may not be set at compile-time"},
      {kPredefTurf, MakeValue(2, kValAreaType), kSettingOfWorld, "bad turf"},
      {kPredefArea, MakeValue(2, kValAreaType), kSettingOfWorld, nullptr},
      {kPredefScript, Num(1), kSettingOfClient, "invalid script"},
      {kPredefPreloadRsc, Num(2), kSettingOfClient, nullptr},
      {kPredefPreloadRsc, Num(3), kSettingOfClient, "expected 0, 1, or 2"},
      {kPredefHub, Num(12), kSettingOfWorld, nullptr},
      {kPredefHub, null, kSettingOfWorld, "bad text"},
      {kPredefLayer, Text("3"), kSettingOfType, "bad number"},
      {kPredefParentType, MakeValue(1, kValDatumType), kSettingOfType, nullptr},
      {kPredefParentType, MakeValue(1, kValProc), kSettingOfType, "invalid parent type"},
      {kPredefMouseOverPointer, MakeValue(1, kValTurfType), kSettingOfType, nullptr},
      {kPredefMouseOverPointer, Num(-2), kSettingOfType, "bad cursor"},
      {kPredefMouseOpacity, Num(3), kSettingOfType, "expected 0, 1, or 2"},
      {kPredefInvisibility, Num(101), kSettingOfType, nullptr},
      {kPredefSeeInvisible, Num(102), kSettingOfType, "expected range is 0 to 101"},
      {kPredefAnimateMovement, Num(4), kSettingOfType, "expected 0-3"},
      {kPredefControlFreak, Num(8), kSettingOfClient, "expected 0-7"},
      {kPredefIconSize, Text("256x64"), kSettingOfWorld, nullptr},
      {kPredefIconSize, Num(257), kSettingOfWorld, "icon width or height cannot exceed 256\n"},
      {kPredefMapFormat, Num(32769), kSettingOfWorld, nullptr},
      {kPredefMapFormat, Num(3), kSettingOfWorld,
       "expected TOPDOWN_MAP, ISOMETRIC_MAP, SIDE_MAP, or TILED_ICON_MAP"},
      {kPredefBoundWidth, Num(0), kSettingOfType, "bad size"},
      {kPredefBoundHeight, Text("1"), kSettingOfType, "bad number"},
      {kPredefBounds, Text("1,1"), kSettingOfType, nullptr},
      {kPredefBounds, list, kSettingOfType, "Expected null, num, or text"},
      {kPredefFps, Num(100), kSettingOfWorld, nullptr},
      {kPredefFps, Num(101), kSettingOfWorld, "out of bounds"},
      {kPredefNew, Num(1), kSettingOfType, "bad variable"},
      {kPredefMove, Num(1), kSettingOfType, "bad variable"},
      {30, Num(1), kSettingOfType, "bad variable"},
  };
  for (const Case& c : cases) {
    const char* got = BuiltinSettingError(c.id, c.value, c.owner);
    // EXPECT_STREQ takes null as equal to null only, so an accepted value cannot be confused with
    // an empty message.
    EXPECT_STREQ(got, c.message) << kPredefinedNames[c.id];
  }
}

TEST_F(SettingsTest, RefusedSettingsReportAtTheAssignment) {
  bool isNew;
  ObjTreeNode node;
  // The report takes its place from the node, so the file has to be known to the lexer by id
  // before the check runs.
  node.file_id = GlobalLexer->AddFileName("s.qz", &isNew);
  node.line = 4;
  EXPECT_FALSE(CheckBuiltinSetting(&node, kPredefDensity, Num(2), kSettingOfType));
  EXPECT_EQ(b.err, "s.qz:4:error: : expected 1 or 0\n");
  EXPECT_TRUE(b.errFlag);
  // An accepted value can change the compile state too: map format 2 sets both compatibility
  // numbers to 482.
  EXPECT_TRUE(CheckBuiltinSetting(&node, kPredefMapFormat, Num(2), kSettingOfWorld));
  EXPECT_EQ(CompileWorld.compatibility[0], 482u);
  EXPECT_EQ(CompileWorld.compatibility[1], 482u);
}

TEST_F(SettingsTest, TypeSettingsFillTheRecords) {
  ObjectTypeRecord obj;
  InitObjectTypeRecord(&obj);
  MobTypeRecord mob;
  InitMobTypeRecord(&mob);
  WordList extra;
  TypeSettingResults results;
  // Every call writes to the same records, so the results build up and the order of the calls
  // below matters.
  auto apply = [&](uint16_t id, Value v) { return ApplyTypeSetting(&obj, &mob, id, v, &extra, &results); };
  // Drops whatever the initializer set, so that the flags can be compared as a whole.
  obj.flags = 0;
  EXPECT_TRUE(apply(kPredefDensity, Num(1)));
  EXPECT_TRUE(apply(kPredefOpacity, Num(1)));
  EXPECT_TRUE(apply(kPredefGender, Text("plural")));
  EXPECT_TRUE(apply(kPredefMouseOpacity, Num(2)));
  EXPECT_TRUE(apply(kPredefAnimateMovement, Num(0)));
  // The bits add up to 0xD4C3. Comparing the whole word, not single bits, also catches a setting
  // that touches a bit of another.
  EXPECT_EQ(obj.flags, 0x1u | 0x2 | 0xC0 | 0x1000 | 0x400 | 0xC000);
  // The luminosity bits hold at most 7; the extra list keeps the whole value.
  EXPECT_TRUE(apply(kPredefLuminosity, Num(9)));
  // The field is three bits wide, starting at bit 3. The value 9 is capped to 7; masking it would
  // have left 1.
  EXPECT_EQ(obj.flags & kObjFlagLuminosity, 7u << 3);
  // An entry is the var's id followed by the three words of its value. A count of exactly 4 also
  // shows that the five settings before luminosity added nothing here.
  ASSERT_EQ(extra.count, 4u);
  EXPECT_EQ(extra.words[0], kPredefLuminosity);
  EXPECT_EQ(ValueNumber(ValueFromWords(extra.words[1], extra.words[2], extra.words[3])), 9.0f);
  EXPECT_TRUE(apply(kPredefSeeInDark, Num(300)));
  // Capped at 255; cutting 300 down to a byte would have left 44.
  EXPECT_EQ(mob.see_in_dark, 255);
  EXPECT_TRUE(apply(kPredefSight, Num(28)));
  EXPECT_TRUE(apply(kPredefSeeInfrared, Num(1)));
  // Sight fills the low bits and see_infrared adds 0x10000, so setting the second must leave the
  // 28 in place.
  EXPECT_EQ(mob.flags & 0x1FFFF, 0x10000u | 28);
  // 1 and 10 are kept, while 3 and 5.5 turn into 2. As 3 comes right after 10, a refused value
  // that merely left the old one alone would show up as 10.
  for (float d : {1.0f, 10.0f, 3.0f, 5.5f}) {
    apply(kPredefDir, Num(d));
    EXPECT_EQ(obj.dir, d == 1 || d == 10 ? (uint8_t)d : 2) << d;
  }
  EXPECT_TRUE(apply(kPredefText, Text("t")));
  // The results struct tells the caller that a text was set, and below it does the same for
  // public.
  EXPECT_TRUE(results.textSet);
  EXPECT_TRUE(apply(kPredefPublic, Num(1)));
  EXPECT_TRUE(results.isPublic);
  EXPECT_TRUE(apply(kPredefIconState, Text("")));
  EXPECT_EQ(obj.icon_state, kNoTableId);
  EXPECT_TRUE(apply(kPredefLayer, Num(5.5f)));
  EXPECT_EQ(obj.layer, 5.5f);
  // False tells the caller that the var was not stored. The check refuses the same var as a bad
  // variable.
  EXPECT_FALSE(apply(kPredefNew, Num(1)));
}

TEST_F(SettingsTest, WorldTicksViewsAndFormats) {
  WorldRecord w;
  InitWorldRecord(&w);
  struct Tick {
    uint16_t id;
    float value;
    // The tick is 1000 divided by fps, or 100 times tick_lag: 25 fps gives 40 and a lag of 0.5
    // gives 50. Zero gives 100 for either var, which avoids a division by zero for fps, and huge
    // lags stop at 65535.
    uint32_t tick;
  } ticks[] = {{kPredefFps, 0, 100}, {kPredefTickLag, 0, 100}, {kPredefFps, 25, 40},
               {kPredefTickLag, 0.5f, 50}, {kPredefTickLag, 1e9f, 65535}};
  for (const Tick& t : ticks) {
    ApplyWorldSetting(&w, t.id, Num(t.value));
    EXPECT_EQ(w.tick, t.tick) << t.value;
  }
  // The flag stays up until a view is set, which tells an untouched view from one set to some
  // size.
  EXPECT_TRUE(WorldFlags & kWorldViewUnset);
  ApplyWorldSetting(&w, kPredefView, Num(7));
  // A number is a radius: 7 gives 2 * 7 + 1 = 15 tiles each way.
  EXPECT_EQ(w.viewWidth, 15);
  EXPECT_EQ(w.viewHeight, 15);
  EXPECT_EQ(w.viewRadius, 7);
  EXPECT_FALSE(WorldFlags & kWorldViewUnset);
  ApplyWorldSetting(&w, kPredefView, Text("17x11"));
  EXPECT_EQ(w.viewWidth, 17);
  EXPECT_EQ(w.viewHeight, 11);
  // The radius comes from the longer side: (17 - 1) / 2 = 8, where the height of 11 would give 5.
  EXPECT_EQ(w.viewRadius, 8);
  ApplyWorldSetting(&w, kPredefIconSize, Text("0x48"));
  // A width of 0 becomes 32, while the height of 48 is kept.
  EXPECT_EQ(w.iconWidth, 32);
  EXPECT_EQ(w.iconHeight, 48);
  ApplyWorldSetting(&w, kPredefMapFormat, Num(32769));
  // 32769 is above the largest signed 16-bit number, so the cast compares the stored bits as
  // unsigned.
  EXPECT_EQ((uint16_t)w.mapFormat, 32769);
  EXPECT_TRUE(CompileWorld.mapFormatSet);
  ApplyWorldSetting(&w, kPredefMaxx, Num(10));
  // The map size goes to CompileWorld and not to the record that was passed in.
  EXPECT_EQ(CompileWorld.maxx, 10);
  // Two of these flags are negative: turning loop checks or visibility off sets a bit, while for
  // sleep_offline it is turning it on that does.
  ApplyWorldSetting(&w, kPredefLoopChecks, Num(0));
  ApplyWorldSetting(&w, kPredefSleepOffline, Num(1));
  ApplyWorldSetting(&w, kPredefVisibility, Num(0));
  EXPECT_EQ(WorldFlags & (kWorldNoLoopChecks | kWorldSleepOffline | kWorldInvisible),
            kWorldNoLoopChecks | kWorldSleepOffline | kWorldInvisible);
}

TEST_F(SettingsTest, ClientSettingsGoToTheWorldRecordAndFlags) {
  WorldRecord w;
  InitWorldRecord(&w);
  WordList extra;
  ApplyClientSetting(&w, kPredefShowBanner, Num(0), &extra);
  ApplyClientSetting(&w, kPredefMacroMode, Num(1), &extra);
  ApplyClientSetting(&w, kPredefPerspective, Num(3), &extra);
  // The banner flag is also negative, so it is the 0 that sets it.
  EXPECT_EQ(WorldFlags & (kWorldNoBanner | kWorldMacroMode | kWorldPerspective),
            kWorldNoBanner | kWorldMacroMode | kWorldPerspective);
  ApplyClientSetting(&w, kPredefPreloadRsc, Num(2), &extra);
  EXPECT_EQ(WorldFlags & (kWorldNoPreload | kWorldPreloadAll), kWorldPreloadAll);
  ApplyClientSetting(&w, kPredefPreloadRsc, Num(0), &extra);
  // The two preload bits exclude each other. Going from 2 to 0 has to clear the first as well as
  // set the second, which is why both are in the mask.
  EXPECT_EQ(WorldFlags & (kWorldNoPreload | kWorldPreloadAll), kWorldNoPreload);
  ApplyClientSetting(&w, kPredefControlFreak, Num(5), &extra);
  EXPECT_EQ(w.control_freak, 5);
  Value view = Text("17x15");
  ApplyClientSetting(&w, kPredefView, view, &extra);
  // After the id a number takes three words and a text two, so entries differ in length and a
  // reader must step by the value's type. The other settings so far added nothing.
  ASSERT_EQ(extra.count, 4u + 3);  // perspective (id and a number), then the view (id and a text)
  EXPECT_EQ(extra.words[4], kPredefView);
  ApplyClientSetting(&w, kPredefScript, Text("macro"), &extra);
  // Script text and script file have separate fields, and a text leaves the file field empty.
  EXPECT_EQ(w.scriptFile, kNoTableId);
  EXPECT_NE(w.scriptText, kNoTableId);
}

TEST_F(SettingsTest, PasswordsLeaveOnlyTheDigest) {
  WorldRecord w;
  InitWorldRecord(&w);
  // Kept in a variable because its table id is needed after the call, to look at what became of
  // the plain text.
  Value hub = Text("sesame");
  ApplyWorldSetting(&w, kPredefHubPassword, hub);
  // The string's table slot remains but its length is now 0, so the password is not left among the
  // compiled strings.
  EXPECT_EQ(GetCompiledString((uint16_t)hub.data)->count, 0);
  std::string inner = Md5Hex("sesame");
  // The stored text is the letter X followed by the MD5 of the salt, the password and the
  // password's own MD5 in hex, in that order.
  std::string expected = std::string("X") + Md5Hex((std::string(kHubPasswordSalt) + "sesame" + inner).c_str());
  ASSERT_NE(w.hubPassword, kNoTableId);
  EXPECT_EQ(GetCompiledString((uint16_t)w.hubPassword)->text, expected);
  Value password = Text("opensesame");
  ApplyWorldSetting(&w, kPredefPassword, password);
  EXPECT_EQ(GetCompiledString((uint16_t)password.data)->count, 0);
}

}  // namespace
