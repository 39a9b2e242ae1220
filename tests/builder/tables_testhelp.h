// A fixture base for tests of the compiled tables: each test starts with empty tables but for
// the built-in strings and with the test builder's capture cleared, and leaves the tables empty.
// Its helpers add strings and map populations.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "libvorn/builder/ctables.h"
#include "tests/testlib/test_builder.h"

namespace vorntest {

class TablesTestBase : public ::testing::Test {
protected:
  void SetUp() override {
    ClearWorldTables();
    SeedBuiltinStrings();
    builder.ClearCapture();
  }
  void TearDown() override { ClearWorldTables(); }

  // The id of the compiled string with the text.
  static uint16_t Str(const char* text) {
    StringRecord r;
    InitStringRecord(&r);
    r.text = const_cast<char*>(text);
    return InternCompiledString(&r, true);
  }
  // The id of the map population of the type value with the entries, each expected to append.
  static uint16_t Pop(Value type, std::vector<MapPopEntry> entries) {
    MapPop p;
    InitMapPop(&p);
    p.value = type;
    for (const MapPopEntry& e : entries) EXPECT_TRUE(MapPopAppend(&p, &e));
    uint16_t id = InternMapPop(&p);
    FreeMapPop(&p);
    return id;
  }

  TestBuilder builder;
};

}  // namespace vorntest
