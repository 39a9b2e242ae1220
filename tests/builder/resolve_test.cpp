// The resolution rounds over parsed sources: ids in the order types become reachable, parent
// links and their errors, cycles that end at the round limit with the cross-reference report,
// numbers, unsatisfiable references, and the records and world state the settings leave.
#include "libvorn/builder/resolve.h"

#include <gtest/gtest.h>

#include "libvorn/builder/compilepass.h"
#include "libvorn/builder/lookup.h"
#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/builder/worldflags.h"
#include "libvorn/utils/worldrsc.h"
#include "tests/builder/resolve_testhelp.h"

using namespace vorntest;

namespace {

// Each test hands a source text to Resolve, which parses it and runs the rounds, then looks nodes
// up by path to compare their kinds, ids and compiled records, or compares the whole message text
// in builder.err. Message line numbers count from 1 within the source string, so adding a line to
// a source shifts the expected text.
class ResolveTest : public ResolveFixture {
protected:
  // Goes from a path to its object record. A mob node's id indexes the mob table, so it takes one
  // more step through objectType; other kinds use the node id directly. A missing path gives null,
  // but a mob node must already have its mob record, because that pointer is followed at once.
  const ObjectTypeRecord* Record(const char* path) {
    ObjTreeNode* n = Node(path);
    if (!n) return nullptr;
    if (NodeKind(n) == kNodeMobType) return GetCompiledObjectType(GetCompiledMobType(NodeId(n))->objectType);
    return GetCompiledObjectType(NodeId(n));
  }
  // The placeholder covers both a missing record and a null text, so a failed comparison prints
  // "(none)" instead of building a std::string from null.
  std::string Text(uint32_t id) {
    StringRecord* r = GetCompiledString((uint16_t)id);
    return r && r->text ? r->text : "(none)";
  }
  Value VarValueOf(const char* path) { return VarValueValue(NodeId(Node(path))); }
};

TEST_F(ResolveTest, AForwardParentTypeResolvesInALaterRound) {
  Resolve("obj/b\n\tparent_type = /obj/a\nobj/a\n");
  // Brackets read kind:id, then d for defined and c for complete. "dc" throughout means no node
  // was left waiting, although /obj/a is declared after its use.
  EXPECT_EQ(DumpResolved(Node("/obj/b")),
            "b  [3:10 dc]\n"
            "\t=  [0:0 dc]\n"
            "\t\t- = parent_type  [18:0 dc]\n"
            "\t\t- = /obj/a  [3:1 dc]\n"
            "\t.. = /obj/a  [3:1 dc]\n");
  EXPECT_EQ(builder.err, "");
  // The parent's record id replaces the path id once the rounds are over.
  EXPECT_EQ(Record("/obj/b")->parent, NodeId(Node("/obj/a")));
  // With no parent_type of its own, /obj/a keeps its tree parent.
  EXPECT_EQ(Record("/obj/a")->parent, NodeId(Node("/obj")));
}

TEST_F(ResolveTest, ParentCyclesEndAtTheRoundLimitWithTheDeepestNodesReported) {
  // Resolve counts the rounds that changed something, so equality with the limit means the cycles
  // kept producing changes until they were cut off. The source has a two-type cycle and a type
  // that names itself.
  uint32_t rounds = Resolve("foo\n\tparent_type = /bar\nbar\n\tparent_type = /foo\nbaz\n\tparent_type = /baz\n");
  EXPECT_EQ(rounds, kMaxResolutionRounds);
  // Kind 0, id 0 and no state letters: the type was never settled. The child link leads back to
  // /baz because it is its own parent.
  EXPECT_EQ(DumpResolved(Node("/baz")),
            "baz  [0:0 ]\n"
            "\t=  [0:0 ]\n"
            "\t\t- = parent_type  [0:0 ]\n"
            "\t\t- = /baz  [0:0 ]\n"
            "\t.. = /baz  [0:0 ]\n"
            "\t.child_type = /baz  [0:0 ]\n");
  const char* line = ":  compile failed (possible infinite cross-reference loop)\n";
  std::string expected = "error: compiler passed out (please report this bug)\n";
  // The order is part of the expectation, four reports per type: two on its parent_type line, then
  // two on the lines of the types in its cycle. foo gives 2, 2, 1, 3, bar gives 4, 4, 1, 3, and
  // baz, alone in its cycle, gives 6, 6, 5, 5.
  for (int l : {2, 2, 1, 3, 4, 4, 1, 3, 6, 6, 5, 5}) expected += ":" + std::to_string(l) + ":error: " + line;
  EXPECT_EQ(builder.err, expected);
  EXPECT_TRUE(builder.errFlag);
}

TEST_F(ResolveTest, ParentTypeErrors) {
  Resolve("obj/a\n\tparent_type = /obj/a/b\n\tb\nproc/f()\nobj/t\n\tparent_type = /proc/f\n");
  EXPECT_EQ(builder.err,
            ":2:error: : invalid parent type\n"
            ":5:error: t: illegal parent type\n"
            ":6:error: : undefined var\n");
  // The descendant named as parent type leaves the tree parent.
  EXPECT_EQ(Record("/obj/a")->parent, NodeId(Node("/obj")));
}

TEST_F(ResolveTest, TopLevelTypesDeriveFromDatumUnlessTheyNameAParent) {
  Resolve("foo\nbar\n\tparent_type = /obj\n");
  EXPECT_EQ(NodeKind(Node("/foo")), kNodeDatumType);
  EXPECT_EQ(Record("/foo")->parent, NodeId(Node("/datum")));
  // The kind follows the named parent, not the place in the tree: bar stands at the top level yet
  // becomes an object type.
  EXPECT_EQ(NodeKind(Node("/bar")), kNodeObjType);
  EXPECT_EQ(Record("/bar")->parent, NodeId(Node("/obj")));
  EXPECT_EQ(builder.err, "");
}

TEST_F(ResolveTest, NumbersBecomeSmallNumbersOrNumbersFoundByPath) {
  // Only 3 takes the small form; a fraction, a negative and a large whole number each take the
  // other one.
  Resolve("var/a = 3\nvar/b = 2.5\nvar/c = -1\nvar/d = 70000\n");
  struct Case {
    const char* path;
    uint8_t kind;
    float value;
  } cases[] = {{"/var/a", kNodeSmallNumber, 3}, {"/var/b", kNodeNumber, 2.5f},
               {"/var/c", kNodeNumber, -1}, {"/var/d", kNodeNumber, 70000}};
  for (const Case& c : cases) {
    ObjTreeNode* number = ObjTreeNode::SkipEmptyChain(Node(c.path)->Child(0))->Child(0);
    EXPECT_EQ(NodeKind(number), c.kind) << c.path;
    // A small number carries its value as the id, hence the literal 3 for the one such case. Other
    // numbers carry their path id, and the value has to be looked up through it.
    if (c.kind == kNodeSmallNumber) EXPECT_EQ(NodeId(number), 3);
    else EXPECT_EQ(NodeId(number), ObjTreeNode::PathId(number));
    EXPECT_EQ(ValueNumber(VarValueOf(c.path)), c.value) << c.path;
  }
  EXPECT_EQ(builder.err, "");
}

TEST_F(ResolveTest, UnsatisfiableReferencesReportTheDeepestUnfinishedNodes) {
  Resolve("var/const/a = b\nvar/const/b = a\n");
  // The first use is forward: its warning takes the node's one line, and its error only fails
  // the build.
  EXPECT_EQ(builder.err,
            ":1:warning: : use of b precedes its definition\n"
            ":2:warning: b: definition is here\n"
            ":2:error: :  compile failed (possible infinite cross-reference loop)\n");
  EXPECT_TRUE(builder.errFlag);
}

// Procs that compile early stay as they are through the later rounds a forward parent type
// needs, while a proc that can never compile is still reported at its deepest nodes.
TEST_F(ResolveTest, CompiledProcsStayCompleteWhileOthersWait) {
  uint32_t rounds = Resolve(
      "obj/b\n\tparent_type = /obj/a\n\tproc/f()\n\t\treturn g()\n\tproc/g()\n\t\treturn 1\nobj/a\n"
      "obj/c\n\tproc/h()\n\t\tvar/const/a = b\n\t\tvar/const/b = a\n\t\treturn a\n");
  // More than one round is needed for the test to mean anything: f and g must survive a later pass
  // after compiling.
  EXPECT_GT(rounds, 1u);
  EXPECT_EQ(builder.err,
            ":10:warning: : use of b precedes its definition\n"
            ":11:warning: b: definition is here\n"
            ":4:warning: : use of g precedes its definition\n"
            ":5:warning: g: definition is here\n"
            ":11:error: :  compile failed (possible infinite cross-reference loop)\n"
            ":12:error: return:  compile failed (possible infinite cross-reference loop)\n");
  for (const char* name : {"f", "g"}) {
    ObjTreeNode* proc = FindProcDefinitionByName(Node("/obj/b"), GlobalLexer->AddWord(name));
    ASSERT_NE(proc, nullptr) << name;
    EXPECT_EQ(NodeKind(proc), kNodeProc) << name;
    EXPECT_TRUE(GetCompiledProc(NodeId(proc))) << name;
    // Every node of the proc is defined and complete.
    const std::string dump = DumpResolved(proc);
    size_t lines = 0, done = 0;
    // Each dumped line ends in "]" with the state letters just before it, so the two characters at
    // at - 2 are "dc" only when both flags are set.
    for (size_t at = dump.find("]\n"); at != std::string::npos; at = dump.find("]\n", at + 1)) {
      lines++;
      done += dump.compare(at - 2, 2, "dc") == 0;
    }
    EXPECT_EQ(done, lines) << dump;
  }
}

TEST_F(ResolveTest, IdsFollowTheOrderTypesAndProcsAreReached) {
  Resolve("obj/a\n\tproc/f()\nobj/b\n\tproc/f()\nobj/a/inner\nmob/m\n");
  EXPECT_LT(NodeId(Node("/obj/a")), NodeId(Node("/obj/a/inner")));
  EXPECT_LT(NodeId(Node("/obj/a")), NodeId(Node("/obj/b")));
  ObjTreeNode* fa = FindProcDefinitionByName(Node("/obj/a"), GlobalLexer->AddWord("f"));
  ObjTreeNode* fb = FindProcDefinitionByName(Node("/obj/b"), GlobalLexer->AddWord("f"));
  ASSERT_TRUE(fa && fb);
  EXPECT_EQ(NodeKind(fa), kNodeProc);
  // Procs of the same name on different types are separate definitions with separate ids.
  EXPECT_NE(NodeId(fa), NodeId(fb));
  // A mob type owns a mob id and the id of its object record.
  ObjTreeNode* m = Node("/mob/m");
  EXPECT_EQ(NodeKind(m), kNodeMobType);
  const MobTypeRecord* mob = GetCompiledMobType(NodeId(m));
  ASSERT_NE(mob, nullptr);
  // Comparing with 6 requires both bits of the mask; a nonzero check would pass with one.
  EXPECT_EQ(GetCompiledObjectType(mob->objectType)->flags & 6, 6u);
  EXPECT_EQ(builder.err, "");
}

TEST_F(ResolveTest, SettingsFillTheRecordsAncestorsFirst) {
  Resolve("obj/door\n\tname = \"door\"\n\tdensity = 1\nobj/door/derived\nobj/lamp\n\tname = \"lamp\"\n"
          "obj/sign\n\tname = \"\\improper sign\"\nturf/floor\n\tlayer = 2.5\n\tdir = 4\n");
  EXPECT_EQ(builder.err, "");
  const ObjectTypeRecord* door = Record("/obj/door");
  EXPECT_EQ(Text(door->name), "door");
  EXPECT_EQ(door->flags & kObjFlagDensity, kObjFlagDensity);
  EXPECT_EQ(Text(door->path), "/obj/door");
  // The source declares the type under /obj/door, so the second path serves when the first finds
  // no record.
  const ObjectTypeRecord* derived = Record("/obj/derived") ? Record("/obj/derived") : Record("/obj/door/derived");
  // derived sets nothing itself. Its name and density come from door, which works only if door's
  // settings are applied before its descendants' records are filled.
  EXPECT_EQ(Text(derived->name), "door");
  EXPECT_EQ(derived->flags & kObjFlagDensity, kObjFlagDensity);
  // lamp sets no text, so the first character of its name is used.
  EXPECT_EQ(Text(Record("/obj/lamp")->text), "l");
  // A name that begins with a text macro takes the character after the macro's code.
  EXPECT_EQ(Text(Record("/obj/sign")->text), "s");
  const ObjectTypeRecord* floor = Record("/turf/floor");
  EXPECT_EQ(floor->layer, 2.5f);
  EXPECT_EQ(floor->dir, 4);
  // Without a name setting, the last word of the path becomes the name.
  EXPECT_EQ(Text(floor->name), "floor");
  // Each map type has its plain instance.
  EXPECT_NE(FindMapPopOfValue(kValTurfType, NodeId(Node("/turf/floor"))), kNoTableId);
  EXPECT_NE(FindMapPopOfValue(kValObjType, NodeId(Node("/obj/door"))), kNoTableId);
}

TEST_F(ResolveTest, WorldSettingsGoToTheWorldRecord) {
  Resolve("world\n\tname = \"game\"\n\tfps = 25\n\tview = 7\n\tmaxx = 10\n\tmob = /mob/player\nmob/player\n");
  EXPECT_EQ(builder.err, "");
  WorldResources* w = CompilerWorld();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(Text(w->name), "game");
  // 1000 / 25 = 40: the rate is stored as the length of a tick.
  EXPECT_EQ(w->tick, 40u);
  // A view of 7 reaches 7 to each side of the centre: 2 * 7 + 1 = 15.
  EXPECT_EQ(w->viewWidth, 15);
  EXPECT_EQ(CompileWorld.maxx, 10);
  // The default mob is held as a path id, unlike the parent fields of the type records, which hold
  // node ids.
  EXPECT_EQ(CompileWorld.defaultMob, ObjTreeNode::PathId(Node("/mob/player")));
  ApplyDefaultMapSize();
  EXPECT_EQ(builder.mapX, 10);
  // Only maxx was set; the other two dimensions fall back to 1.
  EXPECT_EQ(builder.mapY, 1);
  EXPECT_EQ(builder.mapZ, 1);
}

TEST_F(ResolveTest, TheMapSizeStaysWithoutMaxxOrWithALoadedMap) {
  Resolve("world\n\tname = \"game\"\n");
  ApplyDefaultMapSize();
  EXPECT_EQ(builder.mapX + builder.mapY + builder.mapZ, 0);
  Resolve("world\n\tmaxx = 10\n");
  // The map already has a size here, so the maxx of 10 must not replace the 3 by 4.
  builder.ResetMap(3, 4, 1);
  ApplyDefaultMapSize();
  EXPECT_EQ(builder.mapX, 3);
  EXPECT_EQ(builder.mapY, 4);
}

TEST_F(ResolveTest, RefusedSettingsReportAtTheirAssignment) {
  Resolve("obj/a\n\tdensity = 2\n\tx = 1\n\tNew = 1\n");
  // One refusal does not stop the next: three bad settings give three messages, each on its own
  // line.
  EXPECT_EQ(builder.err,
            ":2:error: =: expected 1 or 0\n"
            ":3:error: =: may not be set at compile-time\n"
            ":4:error: =: bad variable\n");
}

TEST_F(ResolveTest, MemberUsesRecordWorldFacts) {
  Resolve("obj/a\n\tproc/f()\n\t\treturn world.cpu\nobj/b\n\toverride = 1\n");
  // Nothing calls f; compiling its read of world.cpu is enough to set the flag.
  EXPECT_TRUE(WorldFlags & kWorldUsesCpu);
  EXPECT_EQ(CompileWorld.compatibility[0], 482u);
  EXPECT_EQ(CompileWorld.compatibility[1], 482u);
}

TEST_F(ResolveTest, MouseEnterProcsMarkTheTypeAndItsDescendants) {
  Resolve("obj/a\n\tMouseEntered()\nobj/a/b\nobj/c\n");
  EXPECT_EQ(builder.err, "");
  EXPECT_EQ(Record("/obj/a")->flags & kObjFlagMouseEnterExit, kObjFlagMouseEnterExit);
  EXPECT_EQ(Record("/obj/a/b")->flags & kObjFlagMouseEnterExit, kObjFlagMouseEnterExit);
  // The unrelated sibling shows that the flag spreads down from /obj/a, not across all objects.
  EXPECT_EQ(Record("/obj/c")->flags & kObjFlagMouseEnterExit, 0u);
}

TEST_F(ResolveTest, ATypicalSourceResolvesWithoutMessages) {
  // Globals are visible from procs of built-in types and their descendants; initialisers and
  // statements the code generator evaluates are not judged here.
  Resolve(
"mob/player\n"
"\tvar/hp = 10\n"
"\tvar/list/items = list()\n"
"\tLogin()\n"
"\t\t..()\n"
"\t\tusr << \"Welcome [name]!\"\n"
"\t\tvar/i\n"
"\t\tfor(i = 1, i <= 3, i++)\n"
"\t\t\thp += i\n"
"\t\tif(hp > 5 && src.loc)\n"
"\t\t\tworld << \"[src] is here\"\n"
"\t\tvar/obj/door/d = new /obj/door(loc)\n"
"\t\td.open()\n"
"\t\tfor(var/obj/o in view(3))\n"
"\t\t\to.name = \"x\"\n"
"\t\tspawn(10)\n"
"\t\t\thp--\n"
"\t\treturn istype(d, /obj/door)\n"
"\tverb/say(msg as text)\n"
"\t\tset category = \"Talk\"\n"
"\t\tview() << \"[usr]: [msg]\"\n"
"obj/door\n"
"\tproc/open()\n"
"\t\tdensity = 0\n"
"\t\ticon_state = \"open\"\n"
"\t\tsleep(5)\n"
"\t\tsrc.density = !density\n"
"proc/helper(a, b = 2)\n"
"\treturn a * b + global_count\n"
"var/global_count = 0\n"
"world/New()\n"
"\t..()\n"
"\tglobal_count = 1\n");
  // Warnings go into the same text as errors, so an empty string rules out both, even though
  // helper uses global_count before its declaration.
  EXPECT_EQ(builder.err, "");
  EXPECT_FALSE(builder.errFlag);
}

}  // namespace
