// The clients behind an output target (a mob, a client, the world, a list, a turf, an area, a
// mob's group), the delivery of the shared broadcast message to them, the refresh flags of the
// clients that see a changed turf, and the detach of a mob from its client at logout.
#include <algorithm>
#include <vector>

#include "libvorn/builder/predef.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/world/world_services.h"

namespace {

// Calls fn with the client of each mob in the chain that starts at first.
template <class F>
void MobChainClients(uint32_t first, F fn) {
  for (uint32_t m = first, n = 0; m != 0xFFFF && n < 0x1000000; m = NextMob(m), ++n)
    if (MobRecord* r = GetMob(m); r && r->clientIndex != 0xFFFF) fn(r->clientIndex);
}

template <class F>
void AreaClients(uint32_t area, F fn) {
  MobChainClients(FirstMobInside(kValArea, area), fn);
  const WorldTables& w = World();
  for (uint32_t cell = 0; cell < w.cells; ++cell)
    if (AreaOfLoc(kValTurf, cell) == area) MobChainClients(FirstMobInside(kValTurf, cell), fn);
}

// The recipients of a target, in order (a client may come more than once).
template <class F>
void Walk(const Value& target, F fn, bool everySlot) {
  switch (target.type) {
    case kValMob:
      if (MobRecord* m = GetMob(target.data); m && m->clientIndex != 0xFFFF) fn(m->clientIndex);
      return;
    case kValClient:
      if (target.data <= 0xFFFF) fn((uint16_t)target.data);
      return;
    case kValWorld: case kValWorldContents:
      for (uint16_t i = 0, n = ClientSlotCount(); i < n; ++i)
        if (everySlot || GetLink(i)) fn(i);
      return;
    case kValList: {
      ListRecord* l = GetList(target.data);
      std::vector<Value> items = l ? std::vector<Value>(l->items, l->items + l->count) : std::vector<Value>();
      for (const Value& v : items)
        if (v.type == kValMob || v.type == kValClient) Walk(v, fn, everySlot);
      return;
    }
    case kValTurf: case kValTurfContents: MobChainClients(FirstMobInside(kValTurf, target.data), fn); return;
    case kValArea: case kValAreaContents: AreaClients(target.data, fn); return;
    case kValMobGroup: {
      MobRecord* m = GetMob(target.data);
      for (IdListNode* n = m ? m->idLists[0] : nullptr; n; n = n->next)
        if (MobRecord* g = GetMob(n->id); g && g->clientIndex != 0xFFFF) fn(g->clientIndex);
      return;
    }
    default: return;
  }
}

// Sends the shared message to each client once.
struct OnceSender {
  std::vector<bool> sent;
  void operator()(uint16_t client) {
    if (client >= sent.size()) sent.resize((size_t)client + 1, false);
    if (sent[client]) return;
    sent[client] = true;
    BroadcastToClient(client);
  }
};

}  // namespace

void ForEachRecipient(Value target, void (*fn)(uint16_t client, void* data), void* data) {
  Walk(target, [&](uint16_t client) { fn(client, data); }, true);
}

void SendBroadcastToTarget(Value target) {
  if (target.type == kValWorld || target.type == kValWorldContents) {
    BroadcastToAll();
    return;
  }
  OnceSender send;
  Walk(target, [&](uint16_t client) { send(client); }, false);
}

void BroadcastToAreaMobs(uint32_t area) {
  OnceSender send;
  AreaClients(area, [&](uint16_t client) { send(client); });
}

void (*TurfRefreshHook)(uint32_t cell) = nullptr;

void RefreshClientsSeeingTurf(const Value& turf) {
  if (turf.type != kValTurf) return;
  if (TurfRefreshHook) return TurfRefreshHook(turf.data);
  int x, y, z;
  if (!TurfCoords(turf, &x, &y, &z)) return;
  for (uint16_t i = 0, n = ClientSlotCount(); i < n; ++i) {
    Link* link = GetLink(i);
    if (!link) continue;
    if (ClientMapRectContains(i, x + 1, y + 1, z + 1)) MarkClientMapResend(link);
    else if (ClientViewContains(i, x + 1, y + 1, z + 1)) MarkClientMapChanged(link);
  }
}

void RefreshClientsSeeingTurfs(const Value& first, const Value& second) {
  if (first.type != kValTurf) return;
  int ax, ay, az, bx = 0, by = 0, bz = 0;
  if (!TurfCoords(first, &ax, &ay, &az)) return;
  if (second.type != kValTurf || !TurfCoords(second, &bx, &by, &bz)) bx = by = bz = 0;
  // The clients that view either turf, each once, in index order.
  std::vector<uint16_t> viewers;
  auto note = [](uint16_t index, Link*, void* list) { static_cast<std::vector<uint16_t>*>(list)->push_back(index); };
  VisitClientsViewingCell(ax, ay, az, note, &viewers);
  VisitClientsViewingCell(bx, by, bz, note, &viewers);
  std::sort(viewers.begin(), viewers.end());
  viewers.erase(std::unique(viewers.begin(), viewers.end()), viewers.end());
  for (uint16_t i : viewers) BroadcastToClient(i);
}

void MobLogoutDetach(const Value& mob) {
  MobRecord* m = mob.type == kValMob ? GetMob(mob.data) : nullptr;
  if (!m) return;
  m->clientIndex = 0xFFFF;
  Value r = CallProcByName(mob, 0x16, kPredefLogout, mob, nullptr, 0, nullptr, nullptr);
  DecRefCount(r);
}
