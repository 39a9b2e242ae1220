// The pager port's accepted connections: each forwards the hub's pushed key checks, pages and
// live pager updates to its hub link and closes on anything else. Used by TessikClient.
#pragma once

#include <cstdint>

#include "libvorn/net/clisock.h"

class TessikClient;

class TessikPager : public ClientSocket {
public:
  // The owner is not owned and must outlive every connection made from this object.
  explicit TessikPager(TessikClient* owner) : owner(owner) {}
  ~TessikPager() override = default;

  // A fresh connection for the same owner; the listener owns it.
  ClientSocket* New(uint16_t slot, ServerSocket* server) override;
  // Refuses (closes) a peer that is not a loopback connection of this process's user.
  void Event_NetUp() override;
  // Counts every message on the owner; 43, 95 and 149 go to the owner, anything else closes.
  void HandleMsg(NetMsg* msg) override;

  TessikClient* owner;
};
