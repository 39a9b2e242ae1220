// The messages of a logged-in player that run commands and answer typed arguments, from outside
// bytes: each message is a type chosen by one byte (2, 57, 63, 99, 100, 169, 119), a body
// length byte and the body, handed to its handler for one client with a mob on a small map.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/server/session/clientupdates.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/verbcommands.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/world/placement.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/debugio.h"

namespace {

class QuietIO : public DebugIO {
public:
  void DebugIO_Event(const char*) override {}
};

class OneClient : public SessionHooks {
public:
  Link* GetLink(uint16_t index) override { return index == 0 ? &link : nullptr; }
  uint16_t SlotCount() override { return 1; }
  bool ServerLog(const char*) override { return true; }
  Link link;
};

OneClient* Setup() {
  static QuietIO quiet;
  FreeWorldTables();
  auto* context = new WorldContext;
  context->SetTileGeometry(32, 32, 0);
  context->loaded = 1;
  static char* texts[kPredefinedNameCount];
  for (uint16_t i = 0; i < kPredefinedNameCount; ++i) texts[i] = const_cast<char*>(kPredefinedNames[i]);
  LoadCompiledStrings(texts, kPredefinedNameCount);
  WorldTables& w = World();
  w.maxx = w.maxy = 8;
  w.maxz = 1;
  w.cells = 64;
  InitTurfTable();
  w.argProcs.push_back(0xFFFF);
  AllocateList(0);   // the temporary list
  auto* clients = new OneClient;
  InstalledSessionHooks = clients;
  auto* mob = new MobRecord;
  InitMobRecord(mob);
  uint32_t id = AddMobRecord(mob);
  SetMobLoc(id, TurfAt(2, 2, 0));
  AssignValue(&clients->link.mob, MakeValue(id, kValMob));
  AssignValue(&clients->link.eye, clients->link.mob);
  clients->link.state = kClientInWorld;
  clients->link.generation = 1;
  return clients;
}

const uint16_t kTypes[] = {2, 57, 63, 99, 100, 169, 119};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static OneClient* clients = Setup();
  (void)clients;
  size_t at = 0;
  while (at + 2 <= size) {
    uint16_t type = kTypes[data[at] % (sizeof kTypes / sizeof kTypes[0])];
    size_t n = data[at + 1];
    at += 2;
    if (n > size - at) n = size - at;
    NetMsg m(type);
    m.PutBytes(data + at, (uint32_t)n);
    at += n;
    switch (type) {
      case 2: RunClientCommand(&m, 0); break;
      case 57: HandleTypedArgumentMatch(&m, 0); break;
      case 63: HandleTypedArgumentCompletion(&m, 0); break;
      case 99: HandleArgumentMatch(&m, 0); break;
      case 100: HandleArgumentCompletion(&m, 0); break;
      case 169: HandleWaitKind7Reply(&m, 0); break;
      case 119: HandleResourceLookup(&m, 0); break;
      default: break;
    }
  }
  return 0;
}
