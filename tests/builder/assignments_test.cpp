// Assignments on real source: stores through list indexes (the index registers), increments as
// statements and values, locals with list dimensions, and locals that a loop resets.
#include <gtest/gtest.h>

#include <string>

#include "tests/builder/codegen_testhelp.h"

namespace vorntest {
namespace {

// Compiles short proc bodies from source text and compares the listing and the messages with exact
// expectations. Body wraps the text in a fixed object with a list var L and a proc t(a, b), so a
// and b show up as arg[0] and arg[1]. Every compile after the first in a test needs a TearDown and
// SetUp before it.
class Assignments : public CodegenFixture {
protected:
  std::string Body(const std::string& body, std::string* err) {
    builder.ClearCapture();
    std::string src = "obj/thing\n\tvar/list/L\n\tproc/t(a, b)\n";
    for (size_t at = 0; at <= body.size();) {
      size_t end = body.find('\n', at);
      if (end == std::string::npos) end = body.size();
      src += "\t\t" + body.substr(at, end - at) + "\n";
      at = end + 1;
    }
    Build(src);
    *err = builder.err;
    return Listing("/obj/thing/proc/t");
  }
};

TEST_F(Assignments, TargetsAndOperators) {
  struct Case {
    const char* body;
    // "L[a] += 1" moves index and container into registers first, so both are evaluated once
    // although the element is read and written. In the loop case the reset of x at 6 to 9 lies
    // inside the jump back to 0, so it runs on each pass.
    const char* listing;
    const char* messages;
  } const cases[] = {
      {"L[a] = 1",
       "0  push_number 1\n2  push_var src.'L'\n6  push_var arg[0]\n9  store_index\n10  end\n", ""},
      {"L[a] += 1",
       "0  push_number 1\n2  push_var src.'L'\n6  push_var arg[0]\n9  assign index\n11  assign container\n"
       "13  add_to container[index]\n15  end\n",
       ""},
      {"a++", "0  inc arg[0]\n3  end\n", ""},
      {"b = a++", "0  post_inc arg[0]\n3  assign arg[1]\n6  end\n", ""},
      {"L[a]--",
       "0  push_var src.'L'\n4  push_var arg[0]\n7  assign index\n9  assign container\n"
       "11  dec container[index]\n13  end\n",
       ""},
      {"var/L[5]\na = L",
       "0  push_number 5\n2  new_sized_list\n3  assign local[0]\n6  push_var local[0]\n9  assign arg[0]\n"
       "12  end\n",
       ""},
      {"var/list/M[2][b]\na = M",
       "0  push_const t40:0x0\n3  push_number 2\n5  push_var arg[1]\n8  new 2\n10  assign local[0]\n"
       "13  push_var local[0]\n16  assign arg[0]\n19  end\n",
       ""},
      {"var/N[4] = list()\na = N",
       "0  list 0\n2  assign local[0]\n5  push_var local[0]\n8  assign arg[0]\n11  end\n",
       ":4:warning: N: list doubly initialized\n"},
      {"while (a)\n\tvar/x\n\tx = a\n\ta = x",
       "0  push_var arg[0]\n3  test\n4  jump_if_false @26\n6  push_const t0:0x0\n9  assign local[0]\n"
       "12  push_var arg[0]\n15  assign local[0]\n18  push_var local[0]\n21  assign arg[0]\n24  loop_jump @0\n"
       "26  end\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::string err;
    EXPECT_EQ(Body(c.body, &err), c.listing);
    EXPECT_EQ(err, c.messages);
    // Run in this order, the calls stay paired with the framework's own SetUp before the test and
    // TearDown after it.
    TearDown();
    SetUp();
  }
}

TEST_F(Assignments, OnlyAStepWhoseValueIsUsedUsesTheVariable) {
  std::string err;
  Body("var/x = 1\nx++", &err);
  // A bare x++ changes x but hands its value to nobody, so the warning must still appear; "a =
  // x++" silences it.
  EXPECT_NE(err.find("x: variable defined but not used"), std::string::npos) << err;
  TearDown();
  SetUp();
  Body("var/x = 1\na = x++", &err);
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace vorntest
