// Params texts of lists and lists of params texts: pairs joined by '&', form-encoded both ways,
// keys without values, things by their reference text, list values as repeated keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/valuetree.h"
#include "libvorn/server/world/world_services.h"
#include "tests/testlib/miniworld.h"

using namespace vorntest;

namespace {

// Turns lists into params texts and back inside a small world and compares the results as plain
// strings. Each list a test makes or gets back goes into made, and the destructor drops those
// references in its body, which runs while the world member still exists.
class ParamsText : public ::testing::Test {
protected:
  ParamsText() { AllocateList(0); }
  ~ParamsText() override {
    for (Value v : made) DecRefCount(v);
  }
  Value NewList() {
    Value list = MakeValue(AllocateList(0), kValList);
    made.push_back(list);
    return list;
  }
  Value T(const char* s) { return MakeValue(w.Text(s), kValText); }
  std::string Params(const Value& list) {
    uint32_t id = ListToParams(list);
    return GetStringText(id);
  }
  // "k=v|k|..." of an associative list of texts (null values written without '=').
  std::string Pairs(const Value& list) {
    std::string out;
    // List positions start at 1. The key comes from its position, its value from a lookup in the
    // list's value tree.
    for (uint32_t i = 1, n = ListValueLength(list); i <= n; ++i) {
      Value key = ListGetItem(list, i);
      EXPECT_EQ(kValText, key.type);
      out += (i > 1 ? "|" : "") + std::string(GetStringText(key.data));
      ValueTreeNode* node = ValueTreeFind(GetListValues(kValList, list.data), key);
      // A missing or null value leaves the bare key, while an empty text still gets its '=', so
      // "flag" and "flag=" stay distinct in the expected strings.
      if (node && !IsNullValue(node->value)) {
        EXPECT_EQ(kValText, node->value.type);
        out += "=" + std::string(GetStringText(node->value.data));
      }
    }
    return out;
  }

  MiniWorld w;
  std::vector<Value> made;
};

TEST_F(ParamsText, ListsBecomeFormEncodedPairs) {
  struct Item { Value key, value; };
  // A null inside a list value is written as an empty value ("c+o="), unlike a key with no value,
  // which loses its '='. An empty list leaves just its key, as "none" shows.
  Value inner = NewList();
  ListAppend(inner, T("red"));
  ListAppend(inner, kNullValue);
  ListAppend(inner, MakeFloatValue(2));
  Value empty = NewList();
  Value obj = MakeValue(w.NewObj(), kValObj);
  char ref[32];
  // The doubled percent signs print literal ones, giving the encoded brackets. The type sits above
  // the low 24 bits and the id below: type 2 with id 5 would print 0x2000005.
  snprintf(ref, sizeof ref, "%%5b0x%lx%%5d", (unsigned long)kValObj << 24 | obj.data);
  struct Case { const char* name; std::vector<Item> items; std::string want; } cases[] = {
      {"empty list", {}, ""},
      {"texts", {{T("name"), T("Ann")}, {T("age"), T("30")}}, "name=Ann&age=30"},
      {"keys without values", {{T("flag"), kNullValue}, {T("x"), T("1")}, {T("alone"), kNullValue}},
       "flag&x=1&alone"},
      {"numbers", {{MakeFloatValue(5), kNullValue}, {T("n"), MakeFloatValue(1.5f)}}, "5&n=1.5"},
      {"escaping", {{T("a b"), T("x&y=z;w")}, {T("line"), T("1\n2")}, {T("p%"), T("+")}},
       "a+b=x%26y%3dz%3bw&line=1%0d%0a2&p%25=%2b"},
      {"a params text as a value", {{T("inner"), T("a=1&b=2")}}, "inner=a%3d1%26b%3d2"},
      {"list values repeat the key", {{T("c o"), inner}, {T("none"), empty}, {T("z"), T("1")}},
       "c+o=red&c+o=&c+o=2&none&z=1"},
      {"a thing by its reference", {{T("who"), obj}}, "who=" + std::string(ref)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value list = NewList();
    for (const Item& item : c.items) {
      // A null value marks an item that is appended as a plain key and never associated.
      if (IsNullValue(item.value)) {
        ListAppend(list, item.key);
      } else {
        IncRefCount(item.value);
        ListSetAssoc(list, item.key, item.value);
      }
    }
    EXPECT_EQ(c.want, Params(list));
  }
  // Anything but a list gives id 0, even a text that already has the params form.
  EXPECT_EQ(0u, ListToParams(MakeFloatValue(3)));
  EXPECT_EQ(0u, ListToParams(T("a=1")));
}

TEST_F(ParamsText, ParamsTextsBecomeAssociativeListsOfTexts) {
  // Both '&' and ';' separate pairs. Decoding comes after the split, so an encoded "a%3d1%26b%3d2"
  // stays one value, and %0d%0a comes back as a single newline.
  struct Case { const char* text; const char* want; } cases[] = {
      {"", ""},
      {"name=Ann&age=30", "name=Ann|age=30"},
      // The parser keeps an absent value as the empty text.
      {"flag&x=1;alone", "flag=|x=1|alone="},
      {"a+b=x%26y%3dz%3bw&line=1%0d%0a2", "a b=x&y=z;w|line=1\n2"},
      {"inner=a%3d1%26b%3d2", "inner=a=1&b=2"},
      {"n=1.5&5", "n=1.5|5="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Value list = ParamsToList(c.text);
    ASSERT_EQ(kValList, list.type);
    made.push_back(list);
    EXPECT_EQ(c.want, Pairs(list));
  }
}

TEST_F(ParamsText, TextsSurviveTheRoundTrip) {
  Value list = NewList();
  const char* texts[][2] = {{"k&=;", "v &=;%+\n"}, {"plain", "x"}};
  for (auto& t : texts) ListSetAssoc(list, T(t[0]), T(t[1]));
  // The one item that changes on the way: it is written without '=' and returns with an empty text
  // as its value.
  ListAppend(list, T("bare"));
  // The temporary string lives until the full expression ends, so its pointer stays valid
  // throughout the call.
  Value back = ParamsToList(Params(list).c_str());
  made.push_back(back);
  EXPECT_EQ("k&=;=v &=;%+\n|plain=x|bare=", Pairs(back));
}

}  // namespace
