// The world port's message table against the tables that take its messages in: the client
// engine's handler table and the server's dispatcher of logged-in clients.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "libvorn/net/msgids.h"
#include "libvorn/net/protocol.h"

namespace {

struct Row {
  uint16_t number;
  const char* name;
  unsigned receivers;
  const char* layout;
};

const Row kRows[] = {
#define WORLD_MSG(number, Name, receivers, layout) {number, #Name, receivers, layout},
#include "libvorn/net/worldmsgs.def"
#undef WORLD_MSG
};

const uint16_t kClientTable[] = {
#define CLIENT_MSG(type, Handler, held) type,
#include "libvorn/client/cmsgtable.def"
#undef CLIENT_MSG
};

const uint16_t kServerTable[] = {
#define SERVER_MSG(type, Handler) type,
#include "libvorn/server/session/smsgtable.def"
#undef SERVER_MSG
};

constexpr unsigned kAllReceivers = kToClient | kToClientLink | kToServer | kToServerLink | kToPeerServer;

std::set<uint16_t> RowsReceivedBy(unsigned receiver) {
  std::set<uint16_t> out;
  for (const Row& r : kRows)
    if (r.receivers & receiver) out.insert(r.number);
  return out;
}

// The table's types, each once.
template <size_t N>
std::set<uint16_t> TypesOnce(const uint16_t (&table)[N]) {
  std::set<uint16_t> out;
  for (uint16_t t : table) EXPECT_TRUE(out.insert(t).second) << "type " << t << " listed twice";
  return out;
}

TEST(WorldMsgs, EveryNumberAndNameIsDefinedOnce) {
  std::set<std::string> names;
  int previous = -1;
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.name);
    EXPECT_GT((int)r.number, previous) << "rows out of numeric order or a number defined twice";
    previous = r.number;
    EXPECT_TRUE(names.insert(r.name).second) << "name used twice";
    EXPECT_EQ(r.receivers & ~kAllReceivers, 0u);
    EXPECT_NE(std::string(r.layout), "");
    // A message with a frame type's number would be taken apart by the framing layer.
    for (uint16_t frame : {kMsgInvalid, kMsgLongFrame, kMsgZipped, kMsgBatch}) EXPECT_NE(r.number, frame);
  }
}

TEST(WorldMsgs, TheClientTableHandlesExactlyWhatTheClientReceives) {
  EXPECT_EQ(TypesOnce(kClientTable), RowsReceivedBy(kToClient));
}

TEST(WorldMsgs, TheServerDispatcherHandlesExactlyWhatItReceives) {
  EXPECT_EQ(TypesOnce(kServerTable), RowsReceivedBy(kToServer));
}

}  // namespace
