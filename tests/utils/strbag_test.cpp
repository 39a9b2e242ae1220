#include "libvorn/utils/strbag.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "libvorn/utils/cstr.h"

namespace {

// Names (with their string values, "-" for none) in slot order.
std::vector<std::string> Entries(Bag& bag, bool withValues = false) {
  std::vector<std::string> out;
  for (BagItem* it = bag.FirstSlot(); it; it = bag.NextSlot(it)) {
    StrBagItem* item = StrBagItem::Of(it);
    std::string e = item->name ? item->name : "(none)";
    if (withValues) e += "=" + std::string(item->value ? (const char*)item->value : "-");
    out.push_back(e);
  }
  return out;
}

TEST(StrBag, SetGetRemoveAndOwnedValues) {
  Bag bag;
  StrBagInit(bag);
  int a = 1, b = 2;
  EXPECT_TRUE(StrBagSet(bag, "alpha", &a));
  EXPECT_FALSE(StrBagSet(bag, "alpha", &b)) << "existing name: false, value replaced anyway";
  void* v = nullptr;
  EXPECT_TRUE(StrBagGet(bag, "alpha", &v));
  EXPECT_EQ(&b, v);
  EXPECT_TRUE(StrBagGet(bag, "alpha", nullptr));
  EXPECT_FALSE(StrBagFind(bag, "Alpha")) << "names are case-sensitive";
  EXPECT_FALSE(StrBagGet(bag, "beta", &v));
  EXPECT_EQ(&b, v) << "a miss leaves the out value alone";

  char name[] = "gamma";
  EXPECT_TRUE(StrBagSet(bag, name, nullptr));
  name[0] = 'X';   // the list holds its own copy of the name
  EXPECT_TRUE(StrBagFind(bag, "gamma"));

  EXPECT_TRUE(StrBagRemove(bag, "alpha"));
  EXPECT_FALSE(StrBagRemove(bag, "alpha"));
  EXPECT_EQ((std::vector<std::string>{"gamma"}), Entries(bag));

  // Owned string values: replaced values and removed ones are freed (checked by the sanitizer build).
  EXPECT_TRUE(StrBagSetCopy(bag, "k", "v1"));
  EXPECT_FALSE(StrBagSetCopy(bag, "k", "v2"));
  EXPECT_TRUE(StrBagSetCopy(bag, "gone", "x"));
  StrBagRemoveFree(bag, "gone");
  StrBagRemoveFree(bag, "never");
  EXPECT_FALSE(StrBagFind(bag, "gone"));
  // k took alpha's freed slot 0.
  EXPECT_EQ((std::vector<std::string>{"k=v2", "gamma=-"}), Entries(bag, true));
  StrBagFreeAll(bag);
  EXPECT_EQ(0u, bag.count);
  EXPECT_TRUE(StrBagSetCopy(bag, "again", "usable"));
  StrBagFreeValuesAndClear(bag);
}

TEST(StrBag, NoneNameOrdersFirst) {
  Bag bag;
  StrBagSet(bag, "b", nullptr);
  StrBagSet(bag, nullptr, nullptr);
  StrBagSet(bag, "", nullptr);
  ASSERT_EQ(3u, bag.count);
  EXPECT_EQ(nullptr, StrBagItem::Of(bag.First())->name);
  EXPECT_STREQ("", StrBagItem::Of(bag.Next(bag.First()))->name);
  EXPECT_TRUE(StrBagFind(bag, nullptr));
  EXPECT_FALSE(StrBagSet(bag, nullptr, nullptr));
}

TEST(StrBag, ParseList) {
  struct Case { const char* text; bool decode, canonical; std::vector<std::string> names; };
  const Case cases[] = {
      {"a,b,,a,", false, false, {"a", "b", ""}},
      {"A%20B,c", true, false, {"A B", "c"}},
      {"A%20B,c", true, true, {"ab", "c"}},
      {"A%20B", false, true, {"a20b"}},
      {"", false, false, {}},
      {nullptr, false, false, {}},
      {",", false, false, {""}},
      {"one", true, true, {"one"}},
  };
  Bag bag;
  StrBagSet(bag, "stale", nullptr);
  for (const Case& c : cases) {
    StrBagParseList(c.text, bag, c.decode, c.canonical);
    EXPECT_EQ(c.names, Entries(bag)) << (c.text ? c.text : "(none)") << c.decode << c.canonical;
  }
}

TEST(StrBag, ParseParamsAndJoin) {
  struct Case { const char* text; std::vector<std::string> entries; const char* joined; };
  const Case cases[] = {
      {"x=1&y;z=&&x=%41", {"x=%41", "y=-", "z="}, "x=%41&y&z="},
      {"a%20b=c%20d;=e", {"a b=c%20d", "=e"}, "a+b=c%20d&=e"},
      {"k=v=w", {"k=v=w"}, "k=v=w"},
      {"&;&", {}, ""},
      {nullptr, {}, ""},
  };
  Bag bag;
  StrBagSetCopy(bag, "old", "freed by the parse");
  for (const Case& c : cases) {
    StrBagParseParams(bag, c.text);
    EXPECT_EQ(c.entries, Entries(bag, true)) << (c.text ? c.text : "(none)");
    EXPECT_STREQ(c.joined, StrBagJoinParams(bag)) << (c.text ? c.text : "(none)");
  }
  StrBagParseParams(bag, "p=1");
  StrBagFreeAll(bag);
}

TEST(StrBag, JoinNames) {
  struct Case { const char* list; bool encode; const char* joined; };
  const Case cases[] = {
      {",b,c", false, "b,c"},   // an empty first name leaves no separator
      {"a b,c/d", false, "a b,c/d"},
      {"a b,c/d", true, "a+b,c%2fd"},
      {"", false, ""},
  };
  Bag bag;
  for (const Case& c : cases) {
    StrBagParseList(c.list, bag, false, false);
    EXPECT_STREQ(c.joined, StrBagJoinNames(bag, c.encode)) << c.list;
  }
  // Slot order is insertion order for a list only appended to, whatever the key order.
  Bag names;
  for (const char* n : {"zeta", "alpha", "mid"}) StrBagSet(names, n, nullptr);
  EXPECT_STREQ("zeta,alpha,mid", StrBagJoinNames(names, false));
}

TEST(StrBag, NamesSurviveCompactionAndSlotReuse) {
  Bag bag;
  for (int i = 0; i < 20; i++) StrBagSet(bag, ("n" + std::to_string(i)).c_str(), nullptr);
  for (int i = 0; i < 20; i += 3) StrBagRemove(bag, ("n" + std::to_string(i)).c_str());
  bag.Compact();
  for (int i = 100; i < 110; i++) StrBagSet(bag, ("n" + std::to_string(i)).c_str(), nullptr);
  for (int i = 0; i < 20; i++) EXPECT_EQ(i % 3 != 0, StrBagFind(bag, ("n" + std::to_string(i)).c_str())) << i;
  for (int i = 100; i < 110; i++) EXPECT_TRUE(StrBagFind(bag, ("n" + std::to_string(i)).c_str()));
  EXPECT_EQ(23u, bag.count);
}

std::string Ids(const char* list) {
  Bag bag;
  u4cExBagParseList(list, bag);
  return u4cExBagJoinIds(bag);
}

TEST(IdBag, ParseListAndJoin) {
  struct Case { const char* text; const char* ids; };
  const Case cases[] = {
      {"1f,ZZ,", "0000001F,00000000"},
      {" 1f", "0000001F"},
      {"0x1F,0X2a", "0000001F,0000002A"},
      {"-1", "FFFFFFFF"},
      {"123456789", "FFFFFFFF"},   // saturates as a 32-bit strtoul does
      {"0x", "00000000"},
      {"7g,8", "00000007,00000008"},
      {",", "00000000"},
      {"", ""},
      {"5,5,6", "00000005,00000006"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.ids, Ids(c.text)) << c.text;

  Bag bag;
  u4cExBagSet(bag, 31, nullptr);
  u4cExBagParseList("0,1f", bag);   // adds to what is there
  EXPECT_STREQ("0000001F,00000000", u4cExBagJoinIds(bag));
}

TEST(IdBag, SetGetRemoveAndUnsignedOrder) {
  Bag bag;
  char t1[] = "one", t2[] = "two";
  EXPECT_TRUE(u4cExBagSet(bag, 0x80000000u, t1));
  EXPECT_TRUE(u4cExBagSet(bag, 1, nullptr));
  EXPECT_FALSE(u4cExBagSet(bag, 0x80000000u, t2));
  char* text = nullptr;
  EXPECT_TRUE(u4cExBagGet(bag, 0x80000000u, &text));
  EXPECT_EQ(t2, text);
  EXPECT_TRUE(u4cExBagGet(bag, 1, nullptr));
  EXPECT_FALSE(u4cExBagGet(bag, 2, &text));
  EXPECT_EQ(1u, u4cExBagItem::Of(bag.First())->id) << "2^31 orders after 1";
  EXPECT_EQ(0x80000000u, u4cExBagItem::Of(bag.Last())->id);
  EXPECT_TRUE(u4cExBagRemove(bag, 1));
  EXPECT_FALSE(u4cExBagRemove(bag, 1));
  EXPECT_EQ(1u, bag.count);
}

}  // namespace
