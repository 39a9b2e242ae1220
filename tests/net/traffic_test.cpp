// Traffic records: owned text copies, folding a later connection in, and client identity.
#include "libvorn/net/traffic.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(TrafficRecord, CopiesOwnTheirTextsAndShareTheKindText) {
  TrafficRecord a;
  EXPECT_EQ(a.connections, 1u);
  EXPECT_EQ(a.addressText, nullptr);
  EXPECT_LE(a.startTime, time(nullptr));
  ASSERT_TRUE(a.SetAddressText("10.0.0.1"));
  ASSERT_TRUE(a.SetNameText("Someone"));
  a.extraText = "telnet";
  a.number = 5;
  AddTrafficCounts(a.sent, 100, 40, 10);
  AddTrafficCounts(a.sent, 1, 2, 3);

  TrafficRecord b(a);
  EXPECT_NE(b.addressText, a.addressText);
  EXPECT_STREQ(b.addressText, "10.0.0.1");
  EXPECT_STREQ(b.nameText, "Someone");
  EXPECT_EQ(b.extraText, a.extraText);
  EXPECT_EQ(b.sent.bytes, 101u);
  EXPECT_EQ(b.sent.uncompressed, 42u);
  EXPECT_EQ(b.sent.compressed, 13u);

  b = b;   // self-assignment keeps everything
  EXPECT_STREQ(b.nameText, "Someone");
  b.Reset();
  EXPECT_EQ(b.nameText, nullptr);
  EXPECT_EQ(b.sent.bytes, 0u);
  EXPECT_STREQ(a.nameText, "Someone");
}

TEST(TrafficRecord, MergeSumsTotalsAndConnectedTime) {
  TrafficRecord first, later;
  first.startTime = 1000;
  first.endTime = 1050;
  later.startTime = 2000;
  later.endTime = 2060;
  AddTrafficCounts(first.received, 7, 0, 0);
  AddTrafficCounts(later.received, 3, 2, 1);
  AddTrafficCounts(later.sent, 11, 0, 0);
  first.Merge(later);
  EXPECT_EQ(first.connections, 2u);
  EXPECT_EQ(first.endTime - first.startTime, 50 + 60);
  EXPECT_EQ(first.endTime, 2060);
  EXPECT_EQ(first.received.bytes, 10u);
  EXPECT_EQ(first.received.uncompressed, 2u);
  EXPECT_EQ(first.sent.bytes, 11u);
}

TEST(TrafficRecord, SameClientComparesNumberAddressNameAndKind) {
  struct Side {
    uint32_t number;
    const char* address;
    const char* name;
    const char* extra;
  };
  struct Case {
    Side a, b;
    bool same;
  } cases[] = {
      {{1, "1.2.3.4", "Bob", "world"}, {1, "1.2.3.4", "bob", "world"}, true},
      {{1, "127.0.0.1", "Bob", nullptr}, {1, nullptr, "BOB", ""}, true},
      {{1, "127.0.0.1", nullptr, nullptr}, {1, "", "", nullptr}, true},
      {{1, "1.2.3.4", "Bob", nullptr}, {2, "1.2.3.4", "Bob", nullptr}, false},
      {{1, "1.2.3.4", "Bob", nullptr}, {1, "1.2.3.5", "Bob", nullptr}, false},
      {{1, "1.2.3.4", "Bob", nullptr}, {1, "1.2.3.4", "Rob", nullptr}, false},
      {{1, "1.2.3.4", "Bob", "telnet"}, {1, "1.2.3.4", "Bob", "Telnet"}, false},
  };
  for (const Case& c : cases) {
    TrafficRecord a, b;
    a.number = c.a.number;
    a.SetAddressText(c.a.address);
    a.SetNameText(c.a.name);
    a.extraText = c.a.extra;
    b.number = c.b.number;
    b.SetAddressText(c.b.address);
    b.SetNameText(c.b.name);
    b.extraText = c.b.extra;
    EXPECT_EQ(a.SameClient(b), c.same) << (c.a.name ? c.a.name : "-") << " / " << (c.b.name ? c.b.name : "-");
    EXPECT_EQ(b.SameClient(a), c.same);
  }
}

}  // namespace
