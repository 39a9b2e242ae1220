// Initialisation code compiled from declarations and settings: a type's list defaults, sized
// lists, contents, overlays and list overrides become its init proc; a static var's list size or
// run-time initialiser becomes part of the world's init proc. Every proc passes the verifier
// (the harness checks it).
#include <gtest/gtest.h>

#include <string>

#include "tests/builder/codegen_testhelp.h"

namespace vorntest {
namespace {

class InitCode : public CodegenFixture {};

TEST_F(InitCode, TypeAndWorldInitProcs) {
  struct Case {
    const char* source;
    const char* owner;    // a type path, or "world"
    const char* listing;  // "" when the owner has no init proc
    const char* messages;
  } const cases[] = {
      {"obj/bag\n\tvar/list/L = list(1, 2)\n", "/obj/bag",
       "0  push_number 1\n2  push_number 2\n4  list 2\n6  assign src.'L'\n10  end\n", ""},
      {"obj/bag\n\tvar/list/L[5]\n\tvar/w = 3\n", "/obj/bag",
       "0  push_number 5\n2  new_sized_list\n3  assign src.'L'\n7  end\n", ""},
      {"obj/bag\n\tvar/list/L[2][3]\n", "/obj/bag",
       "0  push_const t40:0x0\n3  push_number 2\n5  push_number 3\n7  new 2\n9  assign src.'L'\n13  end\n", ""},
      {"obj/bag\n\tvar/list/L[2] = list(3)\n", "/obj/bag",
       "0  push_number 2\n2  new_sized_list\n3  assign src.'L'\n7  end\n",
       ":2:warning: L: list doubly initialized\n"},
      {"obj/bag\n\tvar/w = 3\n\tname = \"bag\"\n", "/obj/bag", "", ""},
      {"obj/a\nobj/b\nobj/bag\n\tcontents = newlist(/obj/a, /obj/b)\n", "/obj/bag",
       "0  push_const t9:0x1\n3  push_var src\n5  new 1\n7  pop\n8  push_const t9:0x2\n11  push_var src\n"
       "13  new 1\n15  pop\n16  end\n",
       ""},
      {"obj/a\nobj/bag\n\tcontents = list(/obj/a)\n", "/obj/bag", "", ":3:error: =: expected newlist\n"},
      {"obj/a\nobj/bag\n\toverlays = list(/obj/a)\n", "/obj/bag",
       "0  push_const t9:0x1\n3  list 1\n5  assign src.'overlays'\n9  end\n", ""},
      // A list override of a derived type is its own; the parent's default stays the parent's.
      {"obj/bag\n\tvar/list/L = list(1)\nobj/bag/big\n\tL = list(\"k\" = 2)\n", "/obj/bag/big",
       "0  push_const 'k'\n3  push_number 2\n5  assoc_list 1\n7  assign src.'L'\n11  end\n", ""},
      {"mob/player\n\tvar/list/seen = list()\n", "/mob/player", "0  list 0\n2  assign src.'seen'\n6  end\n", ""},
      // Statics: sizes and run-time initialisers in the world's code, constants in the var table.
      {"var/global/list/L[4]\nvar/global/n = 2\n", "world",
       "0  push_number 4\n2  new_sized_list\n3  assign global[0]\n6  end\n", ""},
      {"proc/f()\n\treturn 1\nvar/global/x = f()\n", "world",
       "0  call_global 0 proc 0\n3  assign global[0]\n6  end\n", ""},
      {"proc/f()\n\treturn 1\nobj/bag\n\tvar/static/list/L = list(f(), 2)\n", "world",
       "0  call_global 0 proc 0\n3  push_number 2\n5  list 2\n7  assign global[0]\n10  end\n", ""},
      {"var/global/list/L[2] = list(1)\n", "world",
       "0  push_number 1\n2  list 1\n4  assign global[0]\n7  end\n", ":1:warning: L: list doubly initialized\n"},
      {"proc/f()\n\treturn 1\nvar/const/c = f()\n", "world", "", ":3:error: =: constant initializer required\n"},
      // new alone makes the declared type, for a type's var and a global named like that type.
      {"obj/gem\nobj/bag\n\tvar/obj/gem/gem = new\n", "/obj/bag",
       "0  push_const t9:0x1\n3  new 0\n5  assign src.'gem'\n9  end\n", ""},
      {"obj/gem\nvar/obj/gem/gem = new\n", "world",
       "0  push_const t9:0x1\n3  new 0\n5  assign global[0]\n8  end\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    builder.ClearCapture();
    Build(c.source);
    const ProcRecord* init = InitProc(c.owner);
    EXPECT_EQ(init ? ListingOf(init) : "", c.listing);
    EXPECT_EQ(builder.err, c.messages);
    TearDown();
    SetUp();
  }
}

// A global whose initialiser calls a proc defined further down compiles to the same world code.
TEST_F(InitCode, AStaticInitialiserWaitsForALaterProc) {
  Build("var/global/x = f()\nproc/f()\n\treturn 1\n");
  std::string later = ListingOf(InitProc("world"));
  TearDown();
  SetUp();
  Build("proc/f()\n\treturn 1\nvar/global/x = f()\n");
  EXPECT_EQ(ListingOf(InitProc("world")), later);
  EXPECT_EQ(later, "0  call_global 0 proc 0\n3  assign global[0]\n6  end\n");
}

}  // namespace
}  // namespace vorntest
