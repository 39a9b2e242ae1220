// Definitions of procs, verbs and vars over resolved sources: overrides without a proc word,
// duplicates, overrides written before their definition, the declared input of vars, var
// declaration and override lists of a type, and the world's procs.
#include <gtest/gtest.h>

#include "libvorn/builder/lookup.h"
#include "libvorn/builder/value.h"
#include "libvorn/utils/worldrsc.h"
#include "tests/builder/resolve_testhelp.h"

using namespace vorntest;

namespace {

class DefinitionsTest : public ResolveFixture {
protected:
  ObjTreeNode* Proc(const char* type, const char* name) {
    return FindProcDefinitionByName(Node(type), GlobalLexer->AddWord(name));
  }
  std::vector<uint16_t> Ids(uint16_t arrayId) {
    const IdArray* a = GetCompiledIdArray(arrayId);
    return a ? std::vector<uint16_t>(a->ids, a->ids + a->count) : std::vector<uint16_t>{};
  }
};

TEST_F(DefinitionsTest, AnOverrideWithoutAProcWordCopiesTheOverriddenProc) {
  Resolve("obj/base\n\tverb/look()\n\tproc/open()\nobj/base/door\n\tlook()\n\topen()\n\tNew()\n");
  EXPECT_EQ(builder.err, "");
  ObjTreeNode* look = Proc("/obj/base", "look");
  ObjTreeNode* override = nullptr;
  ObjTreeNode* door = Node("/obj/base/door");
  for (uint32_t i = 0; i < door->ChildCount(); i++)
    if (door->Child(i)->word == GlobalLexer->AddWord("look")) override = door->Child(i);
  ASSERT_TRUE(look && override);
  EXPECT_NE(NodeId(look), NodeId(override));
  const ProcRecord* base = GetCompiledProc(NodeId(look));
  const ProcRecord* copy = GetCompiledProc(NodeId(override));
  ASSERT_TRUE(base && copy);
  EXPECT_EQ(copy->name, base->name);
  EXPECT_NE(copy->path, base->path);
  // The override of a verb joins the verbs, that of a proc and of the built-in New the procs.
  const ObjectTypeRecord* record = GetCompiledObjectType(NodeId(door));
  EXPECT_EQ(Ids(record->verbs), std::vector<uint16_t>{NodeId(override)});
  EXPECT_EQ(Ids(record->procs).size(), 2u);
}

TEST_F(DefinitionsTest, DuplicatesAndEarlyOverrides) {
  Resolve("obj/a\n\tproc/f()\n\tproc/f()\nobj/b\n\tproc/New()\nobj/c\n\tg()\n\tproc/g()\n");
  EXPECT_EQ(builder.err,
            ":3:error: f: duplicate definition\n"
            ":2:error: f: previous definition\n"
            ":5:error: New: duplicate definition (conflicts with built-in proc)\n"
            ":7:warning: g: procedure override precedes definition\n"
            ":8:warning: g: definition is here\n");
}

// The same duplicates and early overrides in bodies long enough that their definitions are
// looked up through an index by name: the same messages.
TEST_F(DefinitionsTest, LongBodiesFindTheirDefinitionsAsShortOnes) {
  std::string procs, vars, types;
  for (int i = 0; i < 40; i++) {
    procs += "\tproc/p" + std::to_string(i) + "()\n";
    vars += "\tvar/v" + std::to_string(i) + "\n";
    types += "obj/t" + std::to_string(i) + "\n";
  }
  Resolve(types + "obj/a\n" + procs + "\tproc/f()\n\tproc/f()\nobj/c\n" + vars + "\tg()\n\tproc/g()\n\tvar/v3\n");
  const int a = 41, c = a + 43;  // the lines of obj/a and obj/c
  EXPECT_EQ(builder.err,
            ":" + std::to_string(a + 42) + ":error: f: duplicate definition\n"
            ":" + std::to_string(a + 41) + ":error: f: previous definition\n"
            ":" + std::to_string(c + 43) + ":error: v3: duplicate definition\n"
            ":" + std::to_string(c + 4) + ":error: v3: previous definition\n"
            ":" + std::to_string(c + 41) + ":warning: g: procedure override precedes definition\n"
            ":" + std::to_string(c + 42) + ":warning: g: definition is here\n");
}

// A proc's var conflicts with its arguments and the vars before it in the same proc, also from
// an inner block, but not with a var of its type, a global or a built-in var.
TEST_F(DefinitionsTest, AProcsVarsConflictOnlyInsideTheProc) {
  Resolve("var/g = 1\nobj/a\n\tvar/hp = 1\n\tproc/f(n)\n\t\tvar/hp = 2\n\t\tvar/g = 3\n\t\tvar/x = 4\n"
          "\t\tvar/k\n\t\tif (n)\n\t\t\tvar/k\n\t\t\tk = 1\n\t\tvar/k\n\t\tvar/n\n"
          "\t\treturn hp + g + x + k\n\tverb/v()\n\t\tvar/hp\n\t\tfor (var/i = 1, i < 2, i++)\n"
          "\t\t\tvar/i\n\t\treturn hp\n");
  EXPECT_EQ(builder.err,
            ":10:error: k: duplicate definition\n"
            ":8:error: k: previous definition\n"
            ":12:error: k: duplicate definition\n"
            ":13:error: n: duplicate definition\n"
            ":4:error: n: previous definition\n"
            ":18:error: i: duplicate definition\n"
            ":17:error: i: previous definition\n");
}

TEST_F(DefinitionsTest, VarsDeclareTheirInput) {
  Resolve("obj/a\n\tvar/r as num in 1 to 10\n\tvar/l in list(4, 5)\n\tvar/const/k = 7\n\tvar/tmp/t\n"
          "obj/a/b\n\tvar/own = 1\n");
  EXPECT_EQ(builder.err.find("error"), std::string::npos) << builder.err;
  const VarDescriptor* r = VarValueDescriptor(NodeId(Node("/obj/a/var/r")));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->inputType, 8u);
  EXPECT_EQ(r->flags & 2, 2);
  EXPECT_EQ(r->rangeLow, 1);
  EXPECT_EQ(r->rangeHigh, 10);
  const VarDescriptor* l = VarValueDescriptor(NodeId(Node("/obj/a/var/l")));
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->flags & 1, 1);
  ASSERT_EQ(l->count, 2);
  EXPECT_EQ(ValueNumber(l->values[1]), 5.0f);
  // The declaration list pairs each var with its modifiers: const (which is global) 3, tmp 4.
  const ObjectTypeRecord* a = GetCompiledObjectType(NodeId(Node("/obj/a")));
  std::vector<uint16_t> vars = Ids(a->vars);
  ASSERT_EQ(vars.size(), 8u);
  EXPECT_EQ(vars[5], 3);
  EXPECT_EQ(vars[7], 4);
}

TEST_F(DefinitionsTest, OverridesOfUserVarsAndTheWorldsProcs) {
  Resolve("obj/a\n\tvar/hp = 1\nobj/a/b\n\thp = 3\nworld\n\tproc/tick()\n\tNew()\n");
  EXPECT_EQ(builder.err, "");
  const ObjectTypeRecord* b = GetCompiledObjectType(NodeId(Node("/obj/a/b")));
  std::vector<uint16_t> overrides = Ids(b->varSettings);
  ASSERT_EQ(overrides.size(), 4u);
  EXPECT_EQ(overrides[0], NodeId(Node("/obj/a/var/hp")));
  EXPECT_EQ(ValueNumber(ValueFromWords(overrides[1], overrides[2], overrides[3])), 3.0f);
  EXPECT_EQ(Ids(CompilerWorld()->worldProcs).size(), 2u);
}

TEST_F(DefinitionsTest, MisplacedDefinitions) {
  Resolve("world\n\tverb/v()\n\tvar/w = 1\nobj/a\n\tvar/x = 1\n");
  EXPECT_EQ(builder.err,
            ":2:error: verb: bad or missplaced statement\n"
            ":3:error: w: variable declaration not allowed here\n"
            ":5:error: x: duplicate definition (conflicts with built-in variable)\n");
}

// A path step between proc and a definition must name a type; a bad one is reported once and
// silences everything below it.
TEST_F(DefinitionsTest, PathStepsBelowAProcWordNameTypes) {
  Resolve("obj/proc/nothing/f()\n\treturn q\nobj/proc/mob/g()\n\treturn 1\nobj/verb/area/h()\n");
  EXPECT_EQ(builder.err, ":1:error: nothing: invalid proc definition\n");
  EXPECT_TRUE(builder.errFlag);
  ObjTreeNode* g = Proc("/obj", "g");
  ASSERT_TRUE(g);
  EXPECT_TRUE(IsDefined(g) && GetCompiledProc(NodeId(g)));
}

// Each proc record keeps the path text of its definition and its display name, each type record
// its path text: at every depth, below a proc or verb word or as an override, for several
// definitions of one type and for types of one parent.
TEST_F(DefinitionsTest, RecordsKeepThePathTextsOfTheirDefinitions) {
  Resolve("proc/top_level()\nobj/a\n\tproc/one()\n\tproc/two()\n\tverb/three_words()\n"
          "obj/a/b/c\n\tproc/four()\n\tverb/five()\nobj/d\n\tproc/one()\ndatum/q\n\tNew()\n");
  EXPECT_EQ(builder.err, "");
  auto text = [](uint32_t id) {
    const StringRecord* s = GetCompiledString(static_cast<uint16_t>(id));
    return std::string(s && s->text ? s->text : "?");
  };
  const struct {
    const char* type;
    const char* proc;
    const char* path;
    const char* name;
  } kProcs[] = {
      {"/", "top_level", "/proc/top_level", "top level"},
      {"/obj/a", "one", "/obj/a/proc/one", "one"},
      {"/obj/a", "two", "/obj/a/proc/two", "two"},
      {"/obj/a", "three_words", "/obj/a/verb/three_words", "three words"},
      {"/obj/a/b/c", "four", "/obj/a/b/c/proc/four", "four"},
      {"/obj/a/b/c", "five", "/obj/a/b/c/verb/five", "five"},
      {"/obj/d", "one", "/obj/d/proc/one", "one"},
      {"/datum/q", "New", "/datum/q/New", "New"},
  };
  for (const auto& c : kProcs) {
    ObjTreeNode* proc = std::string(c.type) == "/" ? FindProcDefinitionByName(&ObjTreeRoot, GlobalLexer->AddWord(c.proc))
                                                  : Proc(c.type, c.proc);
    ASSERT_TRUE(proc) << c.path;
    const ProcRecord* record = GetCompiledProc(NodeId(proc));
    ASSERT_TRUE(record) << c.path;
    EXPECT_EQ(text(record->path), c.path);
    EXPECT_EQ(text(record->name), c.name);
  }
  for (const char* type : {"/obj/a", "/obj/a/b", "/obj/a/b/c", "/obj/d", "/datum/q"}) {
    const ObjectTypeRecord* record = GetCompiledObjectType(NodeId(Node(type)));
    ASSERT_TRUE(record) << type;
    EXPECT_EQ(text(record->path), type);
  }
}

// Vars of one name share the string of that name, in every compile: a second compile that interns
// its texts in another order names each var by its own text.
TEST_F(DefinitionsTest, VarsOfOneNameShareTheirNameInEveryCompile) {
  auto nameOf = [this](const char* var) {
    const StringRecord* s = GetCompiledString(VarValueName(NodeId(Node(var))));
    return std::string(s && s->text ? s->text : "?");
  };
  Resolve("obj/a\n\tvar/hp = 1\n\tvar/mp\nobj/z\n\tvar/hp = 2\n");
  EXPECT_EQ(builder.err, "");
  EXPECT_EQ(VarValueName(NodeId(Node("/obj/a/var/hp"))), VarValueName(NodeId(Node("/obj/z/var/hp"))));
  EXPECT_EQ(nameOf("/obj/a/var/mp"), "mp");
  Resolve("obj/y\n\tvar/zz = \"zz\"\n\tvar/mp = 1\n\tvar/hp\nobj/x\n\tvar/mp\n");
  EXPECT_EQ(builder.err, "");
  EXPECT_EQ(nameOf("/obj/y/var/zz"), "zz");
  EXPECT_EQ(nameOf("/obj/y/var/mp"), "mp");
  EXPECT_EQ(nameOf("/obj/y/var/hp"), "hp");
  EXPECT_EQ(nameOf("/obj/x/var/mp"), "mp");
}

// A type written again under its parent is the same type, and its siblings are no namesakes of
// it: no duplicate is reported among a parent's few or many children.
TEST_F(DefinitionsTest, TypesWrittenAgainAreNoDuplicates) {
  std::string types;
  for (int i = 0; i < 40; i++) types += "obj/t" + std::to_string(i) + "\n\tvar/v" + std::to_string(i) + "\n";
  Resolve("mob/a\nmob/b\nmob/a\n\tvar/w\n" + types + "obj/t7\n\tvar/w\n");
  EXPECT_EQ(builder.err, "");
  EXPECT_TRUE(Node("/obj/t7/var/w") && Node("/obj/t7/var/v7"));
  EXPECT_TRUE(IsDefined(Node("/obj/t39")) && IsDefined(Node("/mob/a")));
}

}  // namespace
