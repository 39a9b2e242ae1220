// The built-in member sets: every set's vars and procs in order, the flags and declared types of
// the members that carry any, the search order through the atom set, and the world facts that a
// use records.
#include "libvorn/builder/members.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "libvorn/builder/builtintypes.h"
#include "libvorn/builder/compilestate.h"
#include "libvorn/builder/predef.h"
#include "libvorn/builder/worldflags.h"
#include "tests/testlib/test_builder.h"

namespace {

// The set's names in row order, procs after a "|".
std::string SetText(BuiltinScope scope) {
  // One table holds the rows of all sets, so the function picks those of the asked scope and sorts
  // them by the kRefProc flag. Row order is kept within each half, and a changed order therefore
  // fails the comparison.
  uint32_t count;
  const BuiltinMember* rows = BuiltinMemberRows(&count);
  std::string vars, procs;
  for (uint32_t i = 0; i < count; i++) {
    if (rows[i].scope != scope) continue;
    std::string& to = rows[i].flags & kRefProc ? procs : vars;
    if (!to.empty()) to += ' ';
    to += kPredefinedNames[rows[i].id];
  }
  return vars + " | " + procs;
}

// Looking up each name must give its own id back, which also shows that no two ids share a text: a
// lookup could return just one of them.
TEST(BuiltinMembers, EveryPredefinedTextIsFoundAtItsIdAndNothingElseIs) {
  for (uint16_t id = 0; id < kPredefinedNameCount; id++)
    EXPECT_EQ(PredefinedIdOfText(kPredefinedNames[id]), id) << kPredefinedNames[id];
  // These are near misses: a cut-off name, a trailing blank, a plural, a change of case. Each must
  // give 0xFFFF, the answer for not found, so a match on a prefix or without regard to case would
  // fail here.
  for (const char* text : {"Exi", "Exit ", "icons", "ICON", "glide_sizes", "/ob", " ", "no_such"})
    EXPECT_EQ(PredefinedIdOfText(text), 0xFFFF) << text;
  EXPECT_EQ(PredefinedIdOfText(nullptr), 0xFFFF);
}

TEST(BuiltinMembers, EverySetHoldsItsMembersInOrder) {
  // The lists show what a set holds itself. Mob and movable repeat loc, x, y and z, which the atom
  // set has too, while name and icon appear in the atom set and not in those two.
  struct Case {
    BuiltinScope scope;
    const char* members;
  } cases[] = {
      {kScopeMob,
       "see_invisible see_infrared animate_movement see_in_dark sight loc x y z pixel_step_size "
       "glide_size locs step_x step_y step_size bound_x bound_y bound_width bound_height group "
       "client screen_loc key ckey bounds | Bump Login Logout Move Cross Crossed Uncross Uncrossed"},
      {kScopeMovable,
       "animate_movement loc x y z pixel_step_size glide_size locs step_x step_y step_size bound_x "
       "bound_y bound_width bound_height screen_loc bounds | Bump Move Cross Crossed Uncross "
       "Uncrossed"},
      {kScopeAtom,
       "_qz_interface verbs contents name desc overlays underlays icon_state opacity mouse_opacity "
       "invisibility luminosity density mouse_over_pointer mouse_drag_pointer mouse_drop_pointer "
       "mouse_drop_zone layer infra_luminosity suffix gender type parent_type tag loc x y z "
       "pixel_x pixel_y pixel_z override dir text icon vars public | Click DblClick MouseUp "
       "MouseDown MouseDrop MouseDrag MouseEntered MouseExited Enter Entered New Del Stat Exit "
       "Exited Write Read Topic"},
      {kScopeWorld,
       "domain hub_password status system_type qorva_version hub channel version cache_lifespan "
       "icon_size map_format contents name visibility loop_checks sleep_offline mob tick_lag fps "
       "time realtime timeofday turf area address internet_address port host url executor params "
       "game_state view log cpu maxx maxy maxz | New Del Repop Reboot Import Export Topic "
       "GetConfig SetConfig OpenPort IsBanned GetScores SetScores GetMedal SetMedal ClearMedal"},
      {kScopeClient,
       "qorva_version default_verb_category verbs mouse_pointer_icon perspective edge_limit gender "
       "type parent_type tag pixel_x pixel_y pixel_z pixel_step_size glide_size connection mob "
       "authenticate eye virtual_eye screen inactivity show_banner show_verb_panel show_map "
       "show_popup_menus control_freak preload_rsc command_text command_prompt script macro_mode "
       "statobj lazy_eye dir address CGI computer_id key ckey statpanel view images vars | North "
       "South East West Northeast Northwest Southeast Southwest Center Click DblClick MouseUp "
       "MouseDown MouseDrop MouseDrag MouseEntered MouseExited Move New Del Stat Import Export "
       "Topic SendPage Command AllowUpload"},
      {kScopeSavefile,
       "name type parent_type tag dir eof cd vars | New Del ExportText ImportText Lock Unlock"},
      {kScopeList, "type parent_type tag len vars | Remove Add Copy Cut Swap Insert Find"},
      {kScopeDatum, "_qz_interface type parent_type tag vars public | New Del Write Read Topic"},
  };
  for (const Case& c : cases) EXPECT_EQ(SetText(c.scope), c.members) << (int)c.scope;
}

TEST(BuiltinMembers, TellingMembersCarryTheirFlagsAndTypes) {
  // The same name can carry different flags in different sets: loc and x are read-only in the atom
  // set but can be written in the mob set. This is why those sets repeat them.
  struct Case {
    BuiltinScope scope;
    const char* name;
    uint32_t flags;
    // Null means that no type is declared. EXPECT_STREQ takes null pointers and counts two of them
    // as equal, so these rows need no special handling.
    const char* typePath;
  } cases[] = {
      {kScopeAtom, "loc", kRefAtom | kRefReadOnly, "/atom"},
      {kScopeMovable, "loc", kRefAtom, "/atom"},
      {kScopeMob, "loc", kRefAtom, "/atom"},
      {kScopeAtom, "x", kRefReadOnly, nullptr},
      {kScopeMob, "x", 0, nullptr},
      {kScopeAtom, "type", kRefReadOnly, nullptr},
      {kScopeDatum, "public", kRefReadOnly, nullptr},
      {kScopeSavefile, "parent_type", kRefReadOnly, nullptr},
      {kScopeSavefile, "dir", kRefList, nullptr},
      {kScopeAtom, "vars", kRefList | kRefReadOnly, nullptr},
      {kScopeAtom, "overlays", kRefList, nullptr},
      {kScopeClient, "verbs", kRefList, nullptr},
      {kScopeClient, "screen", 0x80010, nullptr},
      {kScopeClient, "images", 0x80010, nullptr},
      {kScopeClient, "mob", kRefMob, "/mob"},
      {kScopeClient, "connection", kRefReadOnly, nullptr},
      {kScopeClient, "computer_id", kRefReadOnly, nullptr},
      {kScopeClient, "CGI", kRefDatum, "CGI"},
      {kScopeMob, "group", 0x30, nullptr},
      {kScopeMob, "client", kRefClient, "/client"},
      {kScopeWorld, "cpu", kRefReadOnly, nullptr},
      {kScopeWorld, "contents", kRefList | kRefReadOnly, nullptr},
      {kScopeWorld, "params", kRefList, nullptr},
      {kScopeWorld, "name", 0, nullptr},
      {kScopeList, "Find", kRefProc, nullptr},
  };
  for (const Case& c : cases) {
    const BuiltinMember* m = FindMemberInSet(c.scope, PredefinedIdOfText(c.name));
    // The row is read right after this, so a missing member has to end the test here.
    ASSERT_NE(m, nullptr) << c.name;
    EXPECT_EQ(m->flags, c.flags) << c.name;
    EXPECT_STREQ(m->typePath, c.typePath) << c.name;
  }
}

// A set's own row wins, so x is answered from the mob set, and what it lacks, such as name, comes
// from the atom set. The search doesn't go the other way: sight is a mob member, and asking the
// atom set for it gives null. Datum, world and no scope at all don't continue with the atom set.
TEST(BuiltinMembers, MovableAndMobSetsContinueWithTheAtomSet) {
  EXPECT_EQ(FindBuiltinMemberRow(kScopeMob, kPredefName)->scope, kScopeAtom);
  EXPECT_EQ(FindBuiltinMemberRow(kScopeMovable, kPredefIcon)->scope, kScopeAtom);
  EXPECT_EQ(FindBuiltinMemberRow(kScopeMob, kPredefX)->scope, kScopeMob);
  EXPECT_EQ(FindBuiltinMemberRow(kScopeAtom, kPredefSight), nullptr);
  EXPECT_EQ(FindBuiltinMemberRow(kScopeDatum, kPredefName), nullptr);
  EXPECT_EQ(FindBuiltinMemberRow(kScopeWorld, kPredefIcon), nullptr);
  EXPECT_EQ(FindBuiltinMemberRow(kScopeNone, kPredefName), nullptr);
}

TEST(BuiltinMembers, BuiltinTypeNodesOpenTheirSets) {
  // The builder has to exist before the built-in types are made. BuildBuiltinTypes then fills the
  // BuiltinTypes nodes that the checks read.
  TestBuilder b;
  BuildBuiltinTypes();
  const BuiltinTypeNodes& t = BuiltinTypes;
  EXPECT_EQ(BuiltinScopeOfNode(t.mob), kScopeMob);
  EXPECT_EQ(BuiltinScopeOfNode(t.movable), kScopeMovable);
  // Images have no scope of their own and share the movable set.
  EXPECT_EQ(BuiltinScopeOfNode(t.image), kScopeMovable);
  EXPECT_EQ(BuiltinScopeOfNode(t.turf), kScopeAtom);
  EXPECT_EQ(BuiltinScopeOfNode(t.area), kScopeAtom);
  EXPECT_EQ(BuiltinScopeOfNode(t.world), kScopeWorld);
  EXPECT_EQ(BuiltinScopeOfNode(t.client), kScopeClient);
  EXPECT_EQ(BuiltinScopeOfNode(t.datum), kScopeDatum);
  // /obj has no set of its own: the walk goes on to its parent type.
  EXPECT_EQ(BuiltinScopeOfNode(t.obj), kScopeNone);
  EXPECT_EQ(BuiltinScopeOfNode(&ObjTreeRoot), kScopeNone);
}

TEST(BuiltinMembers, UsesRecordWorldFactsAboveTheStartingVersion) {
  // After a reset the flags are 0x340 and both versions 468. A use can set a bit (cpu gives
  // 0x341), clear one (icon takes away 0x40, lazy_eye 0x100) or raise the versions. The override
  // member raises both to 482, while connection and step_x raise the first alone.
  struct Case {
    BuiltinScope scope;
    // The effect depends on the scope as well as the name: MouseEntered sets a bit for the client
    // and leaves the flags alone for an atom.
    const char* name;
    uint32_t flags;           // the world flags afterwards
    uint32_t first, second;   // the compatibility versions afterwards
  } cases[] = {
      {kScopeWorld, "cpu", 0x340 | 0x1, 468, 468},
      {kScopeAtom, "Click", 0x340 | 0x4, 468, 468},
      {kScopeClient, "DblClick", 0x340 | 0x8, 468, 468},
      {kScopeAtom, "MouseDrag", 0x340 | 0x1000000, 468, 468},
      {kScopeClient, "MouseEntered", 0x340 | 0x2000000, 468, 468},
      {kScopeAtom, "MouseEntered", 0x340, 468, 468},
      {kScopeClient, "Command", 0x340 | 0x4000, 468, 468},
      {kScopeAtom, "icon", 0x300, 468, 468},
      {kScopeAtom, "underlays", 0x300, 468, 468},
      {kScopeClient, "lazy_eye", 0x240, 468, 468},
      {kScopeClient, "pixel_x", 0x340, 468, 468},
      {kScopeAtom, "pixel_z", 0x340, 468, 468},
      {kScopeWorld, "map_format", 0x340, 468, 468},
      {kScopeAtom, "override", 0x340, 482, 482},
      {kScopeClient, "AllowUpload", 0x340, 468, 468},
      {kScopeClient, "connection", 0x340, 487, 468},
      {kScopeMob, "step_x", 0x340, 490, 468},
      {kScopeMovable, "Crossed", 0x340, 490, 468},
      {kScopeAtom, "name", 0x340, 468, 468},
  };
  for (const Case& c : cases) {
    // Effects add up in global state, so each case must start from a reset or it would see the
    // bits of the ones before it.
    ResetCompileWorldState();
    ApplyMemberEffect(c.scope, PredefinedIdOfText(c.name));
    EXPECT_EQ(WorldFlags, c.flags) << c.name;
    EXPECT_EQ(CompileWorld.compatibility[0], c.first) << c.name;
    EXPECT_EQ(CompileWorld.compatibility[1], c.second) << c.name;
  }
  ResetCompileWorldState();
  // With false just the first version is raised, with true both. Raising never lowers: the first
  // stays at 490 when 482 comes after it, and the second goes from 468 to 482.
  RaiseCompatibility(490, false);
  RaiseCompatibility(482, true);
  EXPECT_EQ(CompileWorld.compatibility[0], 490u);
  EXPECT_EQ(CompileWorld.compatibility[1], 482u);
  // The world flags are global and outlive this test, so they are put back.
  ResetWorldFlags();
}

}  // namespace
