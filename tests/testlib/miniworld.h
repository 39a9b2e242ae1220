// A loaded world without a world file, for the tests of the world model and everything above it:
// the predefined strings, the base types (/datum, /atom, /atom/movable, /obj, /mob, /turf, /area,
// /image, /client) and user types added on request, a map size, the world context with its tile
// sizes, and the loaded-world path that opens the deletion gate. World procs, the proc context
// and the clients go through the services' test seams: calls are recorded and answered by
// lambdas, clients are test-owned Link records.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"

namespace vorntest {

// Every world proc call, with a lambda per predefined name (or string id) or proc id.
class ProcHooks : public InterpHooks {
public:
  struct Call {
    Value usr;
    uint8_t flags;
    bool byName;
    uint32_t proc;
    Value src;
    std::vector<Value> args;
  };
  using Body = std::function<Value(const Call&)>;

  Value CallProc(const ProcCall& call) override;
  bool HandlesProc(const ProcCall& call) override;
  const char* ProcName() override { return procName.c_str(); }
  const char* SourceFile() override { return sourceFile.c_str(); }
  uint16_t SourceLine() override { return sourceLine; }
  void OnRuntimeError(const char* message) override { runtimeErrors.push_back(message ? message : ""); }

  // The calls of one name (byName) or proc id, in order.
  std::vector<Call> CallsOf(uint32_t proc, bool byName = true) const;

  std::map<uint32_t, Body> byName;     // predefined name or string id -> body
  std::map<uint32_t, Body> byProcId;
  // The built-in fallback of flag 0x2 when no body is given (Del: records only).
  std::function<void(const Call&)> builtin;
  std::vector<Call> calls;
  std::vector<std::string> runtimeErrors;
  // The faked proc context: what CurrentProcName/SourceFile/SourceLine answer.
  std::string procName, sourceFile;
  uint16_t sourceLine = 0;
};

// Clients over test-owned Link records; every notice is recorded.
class FakeLinks : public SessionHooks {
public:
  // Frees the records' held-value nodes; the values' references go with the world's tables.
  ~FakeLinks() override;
  Link* GetLink(uint16_t index) override { return index < links.size() ? links[index].get() : nullptr; }
  uint16_t SlotCount() override { return (uint16_t)links.size(); }
  void KickClient(uint16_t index, uint16_t reason) override { kicks.push_back({index, reason}); }
  void SetClientMob(uint16_t index, Value mob) override;
  void MarkClientsForAppearances() override { ++appearanceMarks; }
  void UpdateAllClientVerbs() override { ++verbUpdates; }
  void SetHostingGameState(bool on, bool notify) override { gameStates.push_back({on, notify}); }
  void RequestStop(int code) override { stops.push_back(code); }
  bool Rebooting() override { return rebooting; }
  void Delivered(uint16_t index, const BroadcastNote& message) override { delivered.push_back({index, message}); }
  void SentToClient(uint16_t index, const NetMsg* msg) override;

  // A connected client with the key text (interned) and no mob; its index.
  uint16_t Connect(const char* key);

  std::vector<std::unique_ptr<Link>> links;   // null entries are free slots
  std::vector<std::pair<uint16_t, uint16_t>> kicks;
  std::vector<std::pair<uint16_t, Value>> mobsSet;
  std::vector<std::pair<bool, bool>> gameStates;
  std::vector<int> stops;
  bool rebooting = false;
  // Broadcast messages as each client received them.
  std::vector<std::pair<uint16_t, BroadcastNote>> delivered;
  // Messages sent to one client: the client, the type and the body bytes.
  struct SentNote {
    uint16_t client;
    uint16_t type;
    std::vector<uint8_t> body;
  };
  std::vector<SentNote> sent;
  int appearanceMarks = 0;
  int verbUpdates = 0;
};

// The base type ids of a MiniWorld.
enum MiniType : uint16_t { kTypeDatum, kTypeAtom, kTypeMovable, kTypeObj, kTypeMob, kTypeTurf, kTypeArea, kTypeImage, kTypeClient };

class MiniWorld {
public:
  // A W x H x D map (no cells records), tile size 32 x 32.
  explicit MiniWorld(int16_t width = 10, int16_t height = 10, int16_t depth = 1);
  ~MiniWorld();
  MiniWorld(const MiniWorld&) = delete;
  MiniWorld& operator=(const MiniWorld&) = delete;

  // A user type below parent; its id.
  uint16_t AddType(const char* path, uint16_t parent);
  // A string's id (interned, no reference taken).
  uint32_t Text(const char* text);

  // Live things made directly in the tables, count 1, no procs run.
  uint32_t NewObj(uint16_t type = kTypeObj);
  uint32_t NewMob(uint16_t type = kTypeMob);
  uint32_t NewDatum(uint16_t type = kTypeDatum);
  uint32_t NewArea(uint16_t type = kTypeArea);
  uint32_t NewImage();

  // Gives every column of the map its own turf appearance per level (named "c<x>" on level 0,
  // "u<x>" above, held), all cells of a column sharing one cell record.
  void StripeTurfColumns();

  // Closes the deletion gate (no world loaded) or opens it again.
  void SetLoaded(bool loaded);

  ProcHooks procs;
  FakeLinks clients;
  std::unique_ptr<WorldContext> context;
};

}  // namespace vorntest

using vorntest::FakeLinks;
using vorntest::MiniWorld;
using vorntest::ProcHooks;
