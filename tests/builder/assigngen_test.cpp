// The emitters that turn compile-time values back into code: expression arrays with their source
// positions, list defaults stored into src's vars (contents apart), the store of one value, their
// "BUG: " lines for bad arrays, and the packed settings list of a type.
#include "libvorn/builder/assigngen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libvorn/builder/constvalues.h"
#include "libvorn/builder/predef.h"
#include "libvorn/builder/settings.h"
#include "tests/builder/codegen_testhelp.h"

namespace vorntest {
namespace {

// Hands value arrays built by hand to the emitters and compares the code they produce with exact
// listings. A test interns its arrays through the helpers, passes Emitted a lambda that calls one
// emitter, and gets back the verified code as text. Complaints go to the builder's captured output
// instead, so the table tests check both sides. The one small build in SetUp serves a whole test,
// which is why each table case clears the captured output first. The packed settings test emits no
// code and compares raw words.
class AssignGen : public CodegenFixture {
protected:
  void SetUp() override {
    CodegenFixture::SetUp();
    Build("obj/thing\n");
  }
  static Value Number(float f) { return MakeFloatValue(f); }
  // Operators carry the same kValValueArray type as nested array ids and position numbers, so the
  // type alone does not tell them apart.
  static Value Marker(uint32_t op) { return MakeValue(op, kValValueArray); }
  // The items die with this call while the ValueArray holds a bare pointer into them, so only the
  // returned id may be used afterwards. The count is narrowed to 16 bits, so an array must stay
  // below 65536 items.
  static uint16_t Array(std::vector<Value> items) {
    ValueArray a;
    a.items = items.data();
    a.count = static_cast<uint16_t>(items.size());
    return InternArray(&a);
  }
  // The code emitted by body, ended and verified, as a listing without padding.
  std::string Emitted(const std::function<void(CodeContext*)>& body) {
    CodeContext c(GlobalLexer);
    body(&c);
    // Emits the end instruction that closes each expected listing; it must be in place before the
    // code is verified.
    c.Emit(0);
    std::string error;
    EXPECT_TRUE(QZVerifyCode(c.code.data(), c.Count(), &error)) << error;
    std::string text = QZDisassemble(c.code.data(), c.Count()), out;
    // Relies on each listing line ending in a newline and holding more than blanks: the next line
    // starts at end + 1, and the cut starts at the first non-blank.
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      std::string line = text.substr(at, end - at);
      out += line.substr(line.find_first_not_of(' ')) + "\n";
      at = end + 1;
    }
    return out;
  }
};

TEST_F(AssignGen, ExpressionArraysAndListDefaults) {
  const Value type = MakeValue(1, kValObjType);
  // Operands come before the operator that consumes them. Here the type and the 3 are pushed, then
  // "new 1" counts the 3 as its argument but not the type.
  uint16_t made = Array({type, Number(3), Marker(kArrayNew)});
  uint16_t list = Array({Number(1), Number(2), Marker(kArrayList)});
  uint16_t placed = Array({Number(4), Marker(kArrayList), MakeValue(7, kValValueArray), Marker(132),
                           MakeValue(12, kValValueArray), Marker(133)});
  // The inner array is expanded in place, so its new instance is the key and 5 the value; two
  // operands make "assoc_list 1".
  uint16_t nested = Array({MakeValue(made, kValValueArray), Number(5), Marker(kArrayAssocList)});
  // Each type gets its own "new 0" before "list 2" gathers the two instances.
  uint16_t newlist = Array({type, type, Marker(kArrayNewList)});
  // The same two numbers serve as two elements for AssignConstantList ("list 2") and as one pair
  // for AssignAssList ("assoc_list 1").
  uint16_t elements = Array({Number(1), Number(2)});
  // Stored into var 40, the instances are collected in a list. For kPredefContents each is created
  // with src as its argument and popped, with no assignment at all.
  uint16_t types = Array({type, MakeValue(2, kValObjType)});
  struct Case {
    std::function<void(CodeContext*)> body;
    const char* listing;
  } const cases[] = {
      {[&](CodeContext* c) { AssignExpression(c, made); },
       "0  push_const t9:0x1\n3  push_number 3\n5  new 1\n7  pop\n8  end\n"},
      {[&](CodeContext* c) { AssignValueToSrcVar(c, 40, MakeValue(list, kValValueArray)); },
       "0  push_number 1\n2  push_number 2\n4  list 2\n6  assign src.#40\n10  end\n"},
      {[&](CodeContext* c) { AssignValueToSrcVar(c, 40, MakeValue(placed, kValValueArray)); },
       "0  source_line 12\n2  source_file #7\n4  push_number 4\n6  list 1\n8  assign src.#40\n12  end\n"},
      {[&](CodeContext* c) { AssignValueToSrcVar(c, 40, MakeValue(nested, kValValueArray)); },
       "0  push_const t9:0x1\n3  push_number 3\n5  new 1\n7  push_number 5\n9  assoc_list 1\n"
       "11  assign src.#40\n15  end\n"},
      {[&](CodeContext* c) { AssignValueToSrcVar(c, 40, MakeValue(newlist, kValValueArray)); },
       "0  push_const t9:0x1\n3  new 0\n5  push_const t9:0x1\n8  new 0\n10  list 2\n12  assign src.#40\n"
       "16  end\n"},
      {[&](CodeContext* c) { AssignValueToSrcVar(c, 40, Number(7)); },
       "0  push_number 7\n2  assign src.#40\n6  end\n"},
      {[&](CodeContext* c) { AssignConstantList(c, elements, 40); },
       "0  push_number 1\n2  push_number 2\n4  list 2\n6  assign src.#40\n10  end\n"},
      {[&](CodeContext* c) { AssignAssList(c, elements, 40); },
       "0  push_number 1\n2  push_number 2\n4  assoc_list 1\n6  assign src.#40\n10  end\n"},
      {[&](CodeContext* c) { AssignNewList(c, types, 40); },
       "0  push_const t9:0x1\n3  new 0\n5  push_const t9:0x2\n8  new 0\n10  list 2\n12  assign src.#40\n"
       "16  end\n"},
      {[&](CodeContext* c) { AssignNewList(c, types, kPredefContents); },
       "0  push_const t9:0x1\n3  push_var src\n5  new 1\n7  pop\n8  push_const t9:0x2\n11  push_var src\n"
       "13  new 1\n15  pop\n16  end\n"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    SCOPED_TRACE(i);
    builder.ClearCapture();
    // A bare expression leaves its value: dropped so that the code verifies.
    std::string listing = Emitted([&](CodeContext* c) {
      cases[i].body(c);
      if (i == 0) c->Emit(qzop::kPop);
    });
    EXPECT_EQ(listing, cases[i].listing);
    EXPECT_EQ(builder.out, "");
  }
}

TEST_F(AssignGen, BadArraysAreBugLines) {
  // One item cannot form a key and value pair, so AssignAssList must refuse it.
  uint16_t odd = Array({MakeFloatValue(1)});
  uint16_t unknown = Array({MakeFloatValue(1), Marker(99)});
  struct Case {
    std::function<void(CodeContext*)> body;
    std::string line;
  } const cases[] = {
      {[](CodeContext* c) { AssignExpression(c, 0xFFF0); }, "BUG: Invalid list in AssignExpression(65520)\n"},
      {[&](CodeContext* c) { AssignExpression(c, unknown); }, "BUG: Invalid instruction in AssignExpression(99)\n"},
      {[](CodeContext* c) { AssignConstantList(c, 0xFFF0, 40); }, "BUG: Invalid list in AssignConstantList(65520)\n"},
      {[&](CodeContext* c) { AssignAssList(c, odd, 40); },
       "BUG: Invalid list in AssignAssList(" + std::to_string(odd) + ")\n"},
      {[](CodeContext* c) { AssignNewList(c, 0xFFF0, 40); }, "BUG: Invalid list in AssignNewList(65520)\n"},
  };
  for (const Case& c : cases) {
    builder.ClearCapture();
    // Nothing but the end may remain, even for the unknown marker, where a valid number stands
    // before the bad operator.
    EXPECT_EQ(Emitted(c.body), "0  end\n");
    EXPECT_EQ(builder.out, c.line);
  }
}

TEST_F(AssignGen, PackedSettings) {
  WordList list;
  // Copies only the words in use, so a snapshot taken earlier does not change with the list.
  auto words = [&] { return std::vector<uint16_t>(list.words, list.words + list.count); };
  ASSERT_TRUE(SetPackedSetting(&list, 10, MakeFloatValue(1)));
  ASSERT_TRUE(SetPackedSetting(&list, 11, MakeFloatValue(2.5f)));
  std::vector<uint16_t> two = words();
  ASSERT_TRUE(SetPackedSetting(&list, 10, MakeFloatValue(1)));  // the same: unchanged
  EXPECT_EQ(words(), two);
  ASSERT_TRUE(SetPackedSetting(&list, 10, MakeFloatValue(3)));  // another: moved to the end
  WordList expected;
  // Setting 11 comes first because changing 10 from 1 to 3 removes its old entry and appends the
  // new one.
  ASSERT_TRUE(expected.AppendSetting(11, MakeFloatValue(2.5f)));
  ASSERT_TRUE(expected.AppendSetting(10, MakeFloatValue(3)));
  EXPECT_EQ(words(), std::vector<uint16_t>(expected.words, expected.words + expected.count));
}

}  // namespace
}  // namespace vorntest
