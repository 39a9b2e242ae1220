// Map-instance var editing over resolved sources: the edit lists of obj, mob and resource
// instances with their constraints, the checks of edited values, and instances made from
// edited lists, replaced in place or interned anew.
#include "libvorn/builder/varedit.h"

#include <gtest/gtest.h>

#include <string>

#include "libvorn/builder/constvalues.h"
#include "libvorn/builder/instances.h"
#include "libvorn/builder/rscfiles.h"
#include "libvorn/builder/sourcetext.h"
#include "tests/builder/resolve_testhelp.h"
#include "tests/testlib/testlib.h"

using namespace vorntest;

namespace {

// Each test resolves a small world source, parses instance text into a 16-bit id, asks the builder
// for that instance's edit list, records edits in it and applies it to get an id back. Recording
// an edit refuses unknown names, read-only vars and values outside an integer range. Expression
// text is parsed only when the list is applied, so a syntax error shows up there. Instances are
// interned, equal content giving an equal id, which is why the tests compare ids as well as source
// text. A list belongs to the caller and is handed back with FreeVarEditList after its last use.
class VarEdit : public ResolveFixture {
protected:
  // One line per entry: name, " = " and the value (or "-"), then its marks.
  static std::string Dump(const VarEditList* list) {
    std::string out;
    for (uint16_t i = 0; i < list->count; i++) {
      const VarEditEntry& e = list->entries[i];
      out += e.name;
      out += " = ";
      // An entry kept as ids, such as contents, has a null value, which must not be appended to a
      // std::string. An empty value is different and prints nothing, so picture gives two spaces
      // before ICON.
      out += e.value ? e.value : "-";
      if (e.modified) out += " M";
      if (e.readOnly) out += " RO";
      if (e.temporary) out += " TMP";
      if (e.iconFile) out += " ICON";
      if (e.soundFile) out += " SOUND";
      if (e.anyFile) out += " FILE";
      if (e.quotedText) out += " Q";
      if (e.number) out += " N";
      if (e.integerRange) out += " " + std::to_string(e.rangeLow) + ".." + std::to_string(e.rangeHigh);
      if (e.choice) {
        out += " {";
        // The std::string makes the + a concatenation, since two char pointers cannot be added.
        // Quotes around a choice, as in {"red"|"blue"}, come from the choice text itself.
        for (uint16_t k = 0; k < e.choiceCount; k++) out += (k ? "|" : "") + std::string(e.choices[k]);
        out += "}";
      }
      // The brackets are printed for an empty list too, so a mob without contents shows "- []" and
      // can be told from an entry that has no id list.
      if (e.idList) {
        out += " [";
        for (uint16_t k = 0; k < e.idCount; k++) out += (k ? "," : "") + std::to_string(e.ids[k]);
        out += "]";
      }
      out += "\n";
    }
    return out;
  }
  // The dump is a string of its own, so it outlives the list freed here. An id without a list
  // gives "(null)" instead of a crash in Dump.
  std::string ListOf(uint16_t id) {
    VarEditList* list = builder.GetVarEditList(id);
    if (!list) return "(null)";
    std::string out = Dump(list);
    builder.FreeVarEditList(list);
    return out;
  }
  // ASSERT macros cannot be used in a function that returns a value, so a failed parse is recorded
  // as a failure and 0xFFFF is still returned to the test.
  uint16_t Instance(const char* text) {
    uint16_t id = builder.ParseInstance(text);
    EXPECT_NE(id, 0xFFFF) << text << "\n" << builder.err;
    return id;
  }
  // ValueSourceText hands over a malloc'd string, so it is copied and freed here; a null result
  // becomes an empty string.
  static std::string Text(uint16_t id) {
    char* t = ValueSourceText(MakeValue(id, kValMapInstance));
    std::string s = t ? t : "";
    free(t);
    return s;
  }
};

// The lamp declares a var for each kind of mark that Dump prints for a type's own vars: const,
// tmp, text, num, a range, a choice list and an icon. The desk sets an inherited var and bounds,
// and the hero sets key but no name.
const char kWorld[] =
    "obj/lamp\n"
    "\tname = \"lamp\"\n"
    "\ticon_state = \"lit\"\n"
    "\tdir = 4\n"
    "\tvar/power = 3\n"
    "\tvar/const/brand = \"qz\"\n"
    "\tvar/tmp/glow = 1\n"
    "\tvar/label as text\n"
    "\tvar/size as num\n"
    "\tvar/level as num in 1 to 5\n"
    "\tvar/tint in list(\"red\", \"blue\")\n"
    "\tvar/picture as icon\n"
    "obj/lamp/desk\n"
    "\tpower = 5\n"
    "\tbounds = 16\n"
    "mob/hero\n"
    "\tkey = \"k\"\n"
    "\tsee_in_dark = 4\n";

TEST_F(VarEdit, ListsOfAnObjAndAMob) {
  Resolve(kWorld);
  // Only the word "error" is looked for, so other messages from resolving do not fail the test.
  ASSERT_EQ(builder.err.find("error"), std::string::npos) << builder.err;
  // Only label and contents are set by the instance, so only they carry M; power = 5 comes from
  // the type and has none. The whole text is compared, which also pins the order: built-in vars
  // first, then the type's own in the order declared. The 8 in contents is the id the plain
  // /obj/lamp holds here, so it depends on how many instances were interned before.
  std::string lamp = ListOf(Instance("/obj/lamp/desk{label = \"hi\"; contents = newlist(/obj/lamp)}"));
  EXPECT_EQ(lamp,
            "tag = \"\" Q\n"
            "name = \"lamp\" Q\n"
            "gender = \"neuter\" {\"neuter\"|\"male\"|\"female\"|\"plural\"}\n"
            "desc = \"\" Q\n"
            "suffix = \"\" Q\n"
            "text = \"l\" Q\n"
            "icon = \n"
            "icon_state = \"lit\" Q\n"
            "dir = 4 0..10\n"
            "mouse_over_pointer = null\n"
            "mouse_drag_pointer = null\n"
            "mouse_drop_pointer = null\n"
            "mouse_drop_zone = 0 0..1\n"
            "mouse_opacity = 1 0..2\n"
            "screen_loc = \"\" Q\n"
            "contents = - M [8]\n"
            "animate_movement = 1 0..1\n"
            "bound_x = 0 N\n"      // the type's bounds = 16, converted
            "bound_y = 0 N\n"
            "bound_width = 16 N\n"
            "bound_height = 16 N\n"
            "step_x = 0 N\n"
            "step_y = 0 N\n"
            "step_size = 32 N\n"
            "opacity = 0 0..1\n"
            "density = 0 0..1\n"
            "luminosity = 0 0..255\n"
            "infra_luminosity = 0 0..255\n"
            "invisibility = 0 0..101\n"
            "layer = 3 N\n"
            "pixel_x = 0 N\n"
            "pixel_y = 0 N\n"
            "pixel_z = 0 N\n"
            "power = 5\n"          // defined by the parent, set by the type
            "brand = \"qz\" RO\n"
            "glow = 1 TMP\n"
            "label = \"hi\" M Q\n"
            "size = null N\n"
            "level = null 1..5\n"
            "tint = null {\"red\"|\"blue\"}\n"
            "picture =  ICON\n");
  // The hero sets no name, so the name is taken from key = "k", and text is the first letter of
  // that name. A mob also lists key, sight and the see_ vars, and defaults to density 1 and layer
  // 4 where the lamp has 0 and 3.
  std::string hero = ListOf(Instance("/mob/hero"));
  EXPECT_EQ(hero,
            "tag = \"\" Q\n"
            "name = \"k\" Q\n"
            "gender = \"neuter\" {\"neuter\"|\"male\"|\"female\"|\"plural\"}\n"
            "desc = \"\" Q\n"
            "suffix = \"\" Q\n"
            "text = \"k\" Q\n"
            "icon = \n"
            "icon_state = \"\" Q\n"
            "dir = 2 0..10\n"
            "mouse_over_pointer = null\n"
            "mouse_drag_pointer = null\n"
            "mouse_drop_pointer = null\n"
            "mouse_drop_zone = 0 0..1\n"
            "mouse_opacity = 1 0..2\n"
            "key = \"k\" Q\n"
            "sight = 0 0..127\n"
            "see_invisible = 0 0..101\n"
            "see_in_dark = 4 2..255\n"
            "see_infrared = 0 0..1\n"
            "screen_loc = \"\" Q\n"
            "contents = - []\n"
            "animate_movement = 1 0..1\n"
            "bound_x = 0 N\n"
            "bound_y = 0 N\n"
            "bound_width = 32 N\n"
            "bound_height = 32 N\n"
            "step_x = 0 N\n"
            "step_y = 0 N\n"
            "step_size = 32 N\n"
            "opacity = 0 0..1\n"
            "density = 1 0..1\n"
            "luminosity = 0 0..255\n"
            "infra_luminosity = 0 0..255\n"
            "invisibility = 0 0..101\n"
            "layer = 4 N\n"
            "pixel_x = 0 N\n"
            "pixel_y = 0 N\n"
            "pixel_z = 0 N\n");
  // No instance has this id, so there is no list for it.
  EXPECT_EQ(ListOf(4000), "(null)");
}

// The instance texts of map files, parsed on their own.
TEST_F(VarEdit, ParsedInstanceTexts) {
  Resolve(kWorld);
  uint16_t a = builder.ParseInstance("/obj/lamp{power = 7; label = \"x\"}");
  ASSERT_NE(a, 0xFFFF) << builder.err;
  EXPECT_EQ(Text(a), "/obj/lamp{power = 7; label = \"x\"}");
  // Parsing equal text again must find the interned instance, not add a second one.
  EXPECT_EQ(builder.ParseInstance("/obj/lamp{power = 7; label = \"x\"}"), a);
  // The plain instance keeps the type and drops the overrides, so power = 1 disappears and the
  // bare desk remains.
  EXPECT_EQ(builder.ParseInstance("/obj/lamp/desk"), builder.GetPlainInstance(builder.ParseInstance("/obj/lamp/desk{power = 1}")));
  // In order: an unknown var, a missing value, an unknown type, an unclosed brace, and text left
  // over after the path.
  for (const char* bad : {"/obj/lamp{nosuch = 1}", "/obj/lamp{power = }", "/obj/nothing", "/obj/lamp{power = 1", "/obj/lamp 5"})
  {
    EXPECT_EQ(builder.ParseInstance(bad), 0xFFFF) << bad;
    // A good text is parsed after each bad one, so state left in the parser by a failure is caught
    // next to the text that caused it.
    EXPECT_NE(builder.ParseInstance("/obj/lamp"), 0xFFFF) << "after " << bad << "\n" << builder.err;
  }
  EXPECT_FALSE(builder.ParseInstance("/obj/lamp") == 0xFFFF);   // an earlier failure does not stick
}

TEST_F(VarEdit, EditedValuesAreChecked) {
  Resolve(kWorld);
  VarEditList* list = builder.GetVarEditList(Instance("/obj/lamp"));
  ASSERT_NE(list, nullptr);
  // A range check works on the number read from the text: "east" gives none and is refused, while
  // 2.5 lies between 0 and 10 and is accepted despite the word integer in the message.
  struct Case {
    const char* name;
    const char* text;
    const char* answer;   // null: accepted
  } cases[] = {
      {"dir", "11", "Variable dir must be an integer between 0 and 10.\n"},
      {"dir", "-1", "Variable dir must be an integer between 0 and 10.\n"},
      {"dir", "east", "Variable dir must be an integer between 0 and 10.\n"},
      {"dir", "2.5", nullptr},
      {"level", "0", "Variable level must be an integer between 1 and 5.\n"},
      {"level", "5", nullptr},
      {"brand", "\"other\"", "Variable brand is read-only.\n"},
      {"nosuch", "1", "Variable nosuch not found.\n"},
      {"label", "anything at all", nullptr},   // checked when applied
  };
  // All cases share one list that is never applied, so an accepted edit reaches no instance.
  for (const Case& c : cases) {
    const char* answer = builder.SetEditedVar(list, c.name, c.text);
    // The message after << is built only when the expectation fails, so a null answer is never
    // streamed.
    if (c.answer)
      EXPECT_STREQ(answer, c.answer) << c.name << " " << c.text;
    else
      EXPECT_EQ(answer, nullptr) << c.name << " " << c.text << ": " << answer;
  }
  const uint16_t ids[] = {1, 2};
  EXPECT_STREQ(builder.SetEditedVarList(list, "nosuch", ids, 2), "Variable nosuch not found.\n");
  builder.FreeVarEditList(list);
}

TEST_F(VarEdit, ApplyingEditedLists) {
  Resolve(kWorld);
  uint16_t plain = Instance("/obj/lamp");
  VarEditList* list = builder.GetVarEditList(plain);
  ASSERT_NE(list, nullptr);
  uint16_t id = 0;
  // With no edits the content is unchanged, so interning it finds the same id again.
  EXPECT_EQ(builder.ApplyEditedVars(list, &id, false), nullptr);
  EXPECT_EQ(id, plain);

  // Edit, apply, list again.
  EXPECT_EQ(builder.SetEditedVar(list, "dir", "8"), nullptr);
  // The value is source text, quotes and escapes included: after C++ unescaping the list receives
  // "blue \"lamp\"" and must write it back in that form.
  EXPECT_EQ(builder.SetEditedVar(list, "name", "\"blue \\\"lamp\\\"\""), nullptr);
  // The temporary vector is gone once this statement ends, and the list is applied in the next
  // one, so the list cannot rely on the caller's array. The same id given twice is kept twice.
  EXPECT_EQ(builder.SetEditedVarList(list, "contents", std::vector<uint16_t>{plain, plain}.data(), 2), nullptr);
  EXPECT_EQ(builder.ApplyEditedVars(list, &id, false), nullptr);
  builder.FreeVarEditList(list);
  ASSERT_NE(id, plain);
  // The overrides come out in the order of the list, name before dir, although dir was edited
  // first.
  EXPECT_EQ(Text(id), "/obj/lamp{name = \"blue \\\"lamp\\\"\"; dir = 8; contents = newlist(/obj/lamp,/obj/lamp)}");
  std::string again = ListOf(id);
  // M marks what the instance itself sets, not a pending edit, so it is there in a newly fetched
  // list.
  EXPECT_NE(again.find("name = \"blue \\\"lamp\\\"\" M Q\n"), std::string::npos) << again;
  EXPECT_NE(again.find("dir = 8 M 0..10\n"), std::string::npos) << again;
  EXPECT_NE(again.find("contents = - M [" + std::to_string(plain) + "," + std::to_string(plain) + "]\n"),
            std::string::npos) << again;

  // A bad expression changes nothing, and leaves nothing behind for the next read.
  for (const char* bad : {"list(1", "{", "\"open", "1 +"}) {
    Value v;
    // The result for the bad text is left unchecked; what counts is that the next read starts
    // afresh.
    ParseValueText(bad, &v);
    ASSERT_TRUE(ParseValueText("2", &v)) << "after " << bad << "\n" << builder.err;
  }
  list = builder.GetVarEditList(id);
  // The count and text are taken before the edit, to show that a refused one neither adds an
  // instance nor alters this one.
  uint32_t pops = CompiledMapPopCount();
  std::string before = Text(id);
  // label has no range to check, so the unfinished expression is accepted here and refused on
  // applying. The list is applied in place, where a partial change would show in the existing
  // instance.
  EXPECT_EQ(builder.SetEditedVar(list, "label", "1 +"), nullptr);
  EXPECT_STREQ(builder.ApplyEditedVars(list, &id, true), "Bad expression: 1 +.\n");
  EXPECT_EQ(CompiledMapPopCount(), pops);
  EXPECT_EQ(Text(id), before);
  builder.FreeVarEditList(list);
}

// An edit the parser reads only with an error (an unclosed list or text) is refused, and nothing
// of it is stored; a list nested as an association's value is a constant like any other.
TEST_F(VarEdit, EditsThatParseOnlyWithAnErrorAreRefused) {
  Resolve(kWorld);
  uint16_t id = Instance("/obj/lamp");
  for (const char* bad : {"list(1", "\"open", "list(\"a\" = list(1, 2)"}) {
    // A new list is fetched for each text, so an earlier bad edit cannot be the one that is
    // reported.
    VarEditList* list = builder.GetVarEditList(id);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(builder.SetEditedVar(list, "label", bad), nullptr) << bad;
    // Preset to the old id, so the check below shows that a refused apply leaves it alone.
    uint16_t edited = id;
    EXPECT_STREQ(builder.ApplyEditedVars(list, &edited, false), ("Bad expression: " + std::string(bad) + ".\n").c_str())
        << bad;
    EXPECT_EQ(edited, id) << bad;
    builder.FreeVarEditList(list);
  }
  VarEditList* list = builder.GetVarEditList(id);
  // Drops whatever the refused edits wrote, so the empty err expected at the end speaks for the
  // good edit alone.
  builder.ClearCapture();
  EXPECT_EQ(builder.SetEditedVar(list, "label", "list(\"a\" = list(1, 2), \"b\")"), nullptr);
  uint16_t edited = id;
  EXPECT_EQ(builder.ApplyEditedVars(list, &edited, false), nullptr) << builder.err;
  builder.FreeVarEditList(list);
  // The text is written from the stored value, not copied from the edit: list(1, 2) comes back as
  // list(1,2).
  EXPECT_EQ(Text(edited), "/obj/lamp{label = list(\"a\" = list(1,2), \"b\")}");
  EXPECT_EQ(builder.err, "");
}

TEST_F(VarEdit, ReplacingKeepsTheId) {
  Resolve(kWorld);
  // Editing the second instance to equal the first gives two ids with the same content, which
  // interning alone would not produce.
  uint16_t eight = Instance("/obj/lamp{dir = 8}");
  uint16_t one = Instance("/obj/lamp{dir = 1}");
  VarEditList* list = builder.GetVarEditList(one);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(builder.SetEditedVar(list, "dir", "8"), nullptr);
  builder.ClearCapture();
  // Zero differs from the expected id only if the call really writes it, and the output is cleared
  // so that a message printed by the replacement would show.
  uint16_t id = 0;
  EXPECT_EQ(builder.ApplyEditedVars(list, &id, true), nullptr);
  builder.FreeVarEditList(list);
  EXPECT_EQ(id, one);
  EXPECT_EQ(builder.out, "");
  EXPECT_EQ(Text(one), "/obj/lamp{dir = 8}");
  EXPECT_EQ(Text(eight), "/obj/lamp{dir = 8}");
  EXPECT_EQ(builder.ParseInstance("/obj/lamp{dir = 8}"), eight);   // the first equal one
  // The old form is gone: interning it again makes a new instance.
  uint16_t fresh = builder.ParseInstance("/obj/lamp{dir = 1}");
  EXPECT_NE(fresh, one);
  EXPECT_EQ(Text(fresh), "/obj/lamp{dir = 1}");
}

TEST_F(VarEdit, BoundsOfAnInstance) {
  Resolve(kWorld);
  // A single number is both width and height, and "8,4" is width and height. "1,1 to 32,16" names
  // two inclusive corners counted from 1, so x = 1 - 1 = 0 and width = 32 - 1 + 1 = 32. Null falls
  // back to the full 32 by 32.
  struct Case {
    const char* instance;
    const char* bounds;   // bound_x, bound_y, bound_width, bound_height
  } cases[] = {
      {"/obj/lamp{bounds = 16}", "0 0 16 16"},
      {"/obj/lamp{bounds = \"1,1 to 32,16\"}", "0 0 32 16"},
      {"/obj/lamp{bounds = \"8,4\"}", "0 0 8 4"},
      {"/obj/lamp{bounds = null}", "0 0 32 32"},
  };
  for (const Case& c : cases) {
    VarEditList* list = builder.GetVarEditList(Instance(c.instance));
    ASSERT_NE(list, nullptr) << c.instance;
    std::string got;
    bool sawBounds = false;
    // The outer loop runs over the names, so the four values are joined in this order wherever
    // they stand in the list.
    for (const char* name : {"bound_x", "bound_y", "bound_width", "bound_height"})
      for (uint16_t i = 0; i < list->count; i++)
        if (std::string(list->entries[i].name) == name) got += std::string(got.empty() ? "" : " ") + list->entries[i].value;
    // The four parts stand in for bounds, which must not be offered as an entry beside them.
    for (uint16_t i = 0; i < list->count; i++)
      if (std::string(list->entries[i].name) == "bounds") sawBounds = true;
    EXPECT_EQ(got, c.bounds) << c.instance;
    EXPECT_FALSE(sawBounds) << c.instance;
    builder.FreeVarEditList(list);
  }
}

TEST_F(VarEdit, AResourceInstanceHasItsIconAlone) {
  Resolve(kWorld);
  TempDir dir;
  ASSERT_TRUE(OpenWorldCache((dir.path() + "/game.rsc").c_str()));
  std::string lampIcon = dir.Write("lamp.qzi", "a"), otherIcon = dir.Write("other.qzi", "b");
  const char* message = nullptr;
  Value icon = ResolveResourceFile(lampIcon.c_str(), &message, 0xFFFF);
  ASSERT_EQ(icon.type, kValResource);
  // A resource is wrapped by hand in a pop with no overrides and interned, giving an instance
  // whose value is a file instead of a type.
  MapPop p;
  InitMapPop(&p);
  p.value = icon;
  uint16_t instance = InternMapPop(&p);
  VarEditList* list = builder.GetVarEditList(instance);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(Dump(list), "icon = '" + lampIcon + "' ICON\n");
  uint16_t id = 0;
  EXPECT_EQ(builder.ApplyEditedVars(list, &id, false), nullptr);
  EXPECT_EQ(id, instance);
  // Whether the file exists is found out only on applying, when the name is resolved.
  EXPECT_EQ(builder.SetEditedVar(list, "icon", "'nowhere/none.qzi'"), nullptr);
  EXPECT_STREQ(builder.ApplyEditedVars(list, &id, false), "Bad expression: 'nowhere/none.qzi'.\n");
  // The list stays usable after a refused apply, and this edit takes the place of the bad one.
  EXPECT_EQ(builder.SetEditedVar(list, "icon", ("'" + otherIcon + "'").c_str()), nullptr);
  EXPECT_EQ(builder.ApplyEditedVars(list, &id, false), nullptr);
  EXPECT_NE(id, instance);
  // Such an instance is written as the quoted file name alone, with no type path or braces.
  EXPECT_EQ(Text(id), "'" + otherIcon + "'");
  builder.FreeVarEditList(list);
  // Puts fresh resources in place of the cache opened in the temporary directory, before that
  // directory goes away.
  CreateWorldResources();
}

}  // namespace
