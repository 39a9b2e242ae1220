// Value texts and appearance queries: the text of every value type, pending appearances and
// their fallbacks, mouse-pointer slots, and name lists grouped by category.
#include "libvorn/client/cvaluetext.h"

#include <gtest/gtest.h>

#include <string>

#include "libvorn/client/cappear.h"
#include "libvorn/client/clientverb.h"
#include "libvorn/client/cscript.h"
#include "libvorn/client/facade_services.h"
#include "tests/client/mapdraw_fixture.h"

namespace {

using vorntest::MapDrawFixture;

// Adds named appearances to the map fixture, which supplies Place and Cell for putting things on a
// map.
class ValueTextTest : public MapDrawFixture {
protected:
  // A received appearance of that name, or a pending one (no definition, so no name yet).
  static ClientAppearance* Named(uint32_t id, const char* name, bool received = true) {
    ClientAppearance* a = ClientNewAppearance(id);
    if (received) {
      a->name = strdup(name);
      // Both bits have to go: an appearance still marked pending counts as undefined, and its name
      // would be passed over for a fallback.
      a->state &= (uint8_t)~(kAppearancePending | kAppearanceRequested);
    } else {
      a->state |= kAppearancePending | kAppearanceRequested;
    }
    return a;
  }
  // The aliases and macros that a test's script defined are freed first, then the base fixture
  // takes down the rest.
  void TearDown() override {
    ClientScriptFree();
    MapDrawFixture::TearDown();
  }
};

TEST_F(ValueTextTest, TextOfEveryType) {
  Named(60, "rock");
  Named(61, "old coat");
  Named(62, "new coat", false);
  Named(63, "meadow");
  Named(64, "grass");
  Cell(2, 2).appearance = 64;
  ClientSetAreaAppearance(6, 63);
  Place(kCvMob, 1, 60, 2, 2);
  ClientAtom* coat = Place(kCvObj, 2, 62, 2, 2);
  // Appearance 62 is pending, so the name has to come from the shown one, 61. Without this line
  // the obj would have no text.
  coat->shownAppearance = 61;
  ClientVerb* verb = ClientNewVerb(3);
  verb->name = strdup("look");
  // Defines one alias and one macro, each at index 0 of its own list, which is why alias 1 below
  // has no text.
  ClientRunScript(nullptr, "alias greet\nmacro\n  n return \"north\"\n", false);
  static const char kText[] = "registered text";
  struct Case {
    ClientValue value;
    const char* text;
  };
  // Things that do not exist and types without a text give an empty string. The console commands
  // end at 27, so 28 tests the first index past the list, and of the quote values only the two
  // quote characters have a text.
  const Case cases[] = {
      {NullValueRef(), ""},
      {ClientValueRef(1), "rock"},
      {ObjValueRef(2), "old coat"},   // its own is pending: the shown appearance's name
      {ObjValueRef(9), ""},
      {TurfValueRef(PackTurfPos(2, 2)), "grass"},
      {CellValueAt(2, 2, 0), "grass"},
      {VerbValueRef(3), "look"},
      {VerbValueRef(4), ""},
      {ConsoleCommandValueRef(2), ".host"},
      {ConsoleCommandValueRef(27), ".quit"},
      {ConsoleCommandValueRef(28), ""},
      {MakeClientValue(kCvQuote, (uint32_t)'"'), "\""},
      {MakeClientValue(kCvQuote, (uint32_t)'\''), "'"},
      {MakeClientValue(kCvQuote, (uint32_t)'x'), ""},
      {MakeClientValue(kCvKey, 40), ""},
      {AreaValueRef(6), "meadow"},
      {TextValueRef(kText), kText},
      {AppearanceValueRef(60), "rock"},
      {AliasValueRef(0), "greet"},
      {AliasValueRef(1), ""},
      {MacroValueRef(0), "n"},
      {WholeNumberValueRef(5), ""},
      {NumberValueRef(2.5f), ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(std::string(c.text), ClientValueText(c.value)) << "type " << (int)c.value.type << " datum " << c.value.datum;
}

TEST_F(ValueTextTest, PendingAppearancesAndFallbacks) {
  Named(70, "current", false);
  Named(71, "shown", false);
  ClientArea* area = ClientSetAreaAppearance(6, 70);
  // The area now has two candidates, its own appearance 70 and the shown 71, and neither is
  // defined yet.
  area->shownAppearance = 71;
  uint32_t fallback = 0;
  EXPECT_EQ(kClientNone, ClientRefAppearance(AreaValueRef(6), &fallback)) << "both pending";
  EXPECT_EQ(kClientNone, fallback);
  // Once 71 is no longer pending it is returned in place of 70, which still is. The second
  // argument may be null when the caller has no use for it.
  ClientAppearanceByIndex(71)->state &= (uint8_t)~kAppearancePending;
  EXPECT_EQ(71u, ClientRefAppearance(AreaValueRef(6), nullptr));
  // An obj whose appearance is pending shows its pending entry's icon, not the shown one's.
  Named(72, "pending", false)->icon = kClientNone;
  Named(73, "drawn")->icon = 5;
  ClientAtom* obj = Place(kCvObj, 2, 72, 1, 1);
  obj->shownAppearance = 73;
  // The icon query differs from the others: it answers from the pending entry 72, while
  // ClientValueDefined and ClientValueAppearanceEntry go by the shown entry 73.
  EXPECT_EQ(kClientNone, ClientValueIcon(ObjValueRef(2)));
  EXPECT_TRUE(ClientValueDefined(ObjValueRef(2))) << "its shown appearance stands in";
  // The same pending appearance, but with no shown one set, so nothing can stand in for it.
  Place(kCvObj, 3, 72, 1, 1);
  EXPECT_FALSE(ClientValueDefined(ObjValueRef(3)));
  EXPECT_EQ(ClientAppearanceByIndex(73), ClientValueAppearanceEntry(ObjValueRef(2)));
  // No verb 1 was created in this test; a value that has no appearance to wait for counts as
  // defined, as does the null obj below.
  EXPECT_TRUE(ClientValueDefined(VerbValueRef(1)));
  EXPECT_TRUE(ClientValueDefined(ObjValueRef(kClientNone)));
}

TEST_F(ValueTextTest, MouseSlots) {
  ClientAppearance* a = Named(80, "pointer");
  a->refKinds[0] = 1;
  a->refIds[0] = 81;
  a->refKinds[1] = 3;
  Named(81, "slot");
  // The starting values differ from the defaults expected later, kind 0 and image kClientNone, so
  // a query that left them alone would be noticed.
  uint8_t kind = 9;
  uint32_t image = 0;
  EXPECT_TRUE(ClientAppearanceMouseIcon(80, kClientNone, 0, &kind, &image));
  EXPECT_EQ(1, kind);
  EXPECT_TRUE(ClientAppearanceMouseIcon(80, kClientNone, 1, &kind, &image));
  EXPECT_EQ(3, kind);
  EXPECT_EQ(kClientNone, image) << "only kinds 1 and 2 have an image";
  EXPECT_TRUE(ClientAppearanceMouseIcon(80, kClientNone, 7, &kind, &image));
  EXPECT_EQ(0, kind) << "another slot: the defaults";
  // Appearance 99 was not created, and the value below names no obj. Both return false, unlike an
  // unused slot of a known appearance, which returns true with the defaults.
  EXPECT_FALSE(ClientAppearanceMouseIcon(99, kClientNone, 0, &kind, &image));
  EXPECT_FALSE(ClientValueMouseIcon(ObjValueRef(kClientNone), 0, &kind, &image));
}

TEST_F(ValueTextTest, NamesGroupedByCategory) {
  // The names and categories are crossed on purpose: alpha sorts first by name but sits in the
  // last category, Zulu. An order by name alone would therefore not pass the grouped check.
  ClientRunScript(nullptr,
                  "alias\n\tzeta\n\t\tset category = \"Alpha\"\n\talpha\n\t\tset category = \"Zulu\"\n"
                  "\tbeta\n\t\tset category = \"Alpha\"\n\tgamma\n\t\tset category = \"Mid\"\n",
                  false);
  std::vector<ClientValue> values = {AliasValueRef(0), AliasValueRef(1), AliasValueRef(2), AliasValueRef(3),
                                     MakeClientValue(kCvQuote, (uint32_t)'x')};
  InlineArray<const char*> names, categories;
  EXPECT_EQ(4u, AppendValueTexts(values, &names, &categories)) << "an empty text is skipped";
  // The two arrays run in parallel, entry i of one belonging to entry i of the other, so joining
  // them also shows that sorting moved both together.
  std::vector<std::string> got;
  for (uint32_t i = 0; i < names.size; i++) got.push_back(std::string(categories[i]) + "/" + names[i]);
  EXPECT_EQ((std::vector<std::string>{"Alpha/beta", "Alpha/zeta", "Mid/gamma", "Zulu/alpha"}), got);
  InlineArray<const char*> plain;
  // Without a category array the grouping falls away and the order is by name only.
  AppendValueTexts(values, &plain, nullptr);
  got.clear();
  for (uint32_t i = 0; i < plain.size; i++) got.push_back(plain[i]);
  EXPECT_EQ((std::vector<std::string>{"alpha", "beta", "gamma", "zeta"}), got);
  // The arrays are released by hand; the strings they point to are not freed here.
  names.Release();
  categories.Release();
  plain.Release();
}

TEST_F(ValueTextTest, DrawItemsOfAValue) {
  ClientAppearance* a = Named(90, "lamp");
  a->layer = 3;
  ClientAppearance* glow = Named(91, "glow");
  glow->layer = 4;
  // The count must match the allocated length, here one entry, since readers of the overlay list
  // have only overlayCount to go by.
  a->overlays = (uint32_t*)malloc(sizeof(uint32_t));
  a->overlays[0] = 91;
  a->overlayCount = 1;
  Place(kCvObj, 2, 90, 2, 2);
  std::vector<std::pair<uint32_t, float>> items;
  ClientDrawValueItems(ObjValueRef(2), &items);
  ASSERT_EQ(2u, items.size()) << "the obj and its overlay";
  // The second member of each pair is the layer: 3 for the obj, then 4 for its overlay.
  EXPECT_NEAR(3.0f, items[0].second, 0.001);
  EXPECT_NEAR(4.0f, items[1].second, 0.001);
  // The vector still holds two items from the call above, so an empty result shows that the call
  // clears it first.
  ClientDrawValueItems(VerbValueRef(1), &items);
  EXPECT_TRUE(items.empty());
}

}  // namespace
