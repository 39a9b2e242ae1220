#include "tests/testlib/miniworld.h"

#include <cstdlib>
#include <cstring>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/icons/icon.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/mapcells.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/utils/limitreport.h"

namespace vorntest {

Value ProcHooks::CallProc(const ProcCall& call) {
  Call c{call.usr, call.flags, call.byName, call.proc, call.src, {call.args, call.args + call.argc}};
  calls.push_back(c);
  auto& table = call.byName ? byName : byProcId;
  auto it = table.find(call.proc);
  if (it != table.end()) return it->second(c);
  if ((call.flags & 0x2) && builtin) builtin(c);
  return kNullValue;
}

bool ProcHooks::HandlesProc(const ProcCall& call) {
  const auto& table = call.byName ? byName : byProcId;
  return table.count(call.proc) || ((call.flags & 0x2) && builtin);
}

std::vector<ProcHooks::Call> ProcHooks::CallsOf(uint32_t proc, bool name) const {
  std::vector<Call> out;
  for (const auto& c : calls)
    if (c.byName == name && c.proc == proc) out.push_back(c);
  return out;
}

void FakeLinks::SetClientMob(uint16_t index, Value mob) {
  mobsSet.push_back({index, mob});
  if (Link* link = GetLink(index)) AssignValue(&link->mob, mob);
}

void FakeLinks::SentToClient(uint16_t index, const NetMsg* msg) {
  sent.push_back({index, msg->type, std::vector<uint8_t>(msg->body, msg->body + msg->length)});
}

FakeLinks::~FakeLinks() {
  for (auto& link : links) {
    for (HeldValue* h = link ? link->heldValues : nullptr; h;) {
      HeldValue* next = h->next;
      free(h);
      h = next;
    }
    // The heap texts a link's record keeps (a key written by world code, a certificate).
    if (link) free(link->keyText), free(link->certText), free(link->hubParams);
  }
}

uint16_t FakeLinks::Connect(const char* key) {
  auto link = std::make_unique<Link>();
  link->key = AddString(key);
  IncStringRef(link->key);
  link->ckey = CanonicalKeyString(link->key);
  IncStringRef(link->ckey);
  links.push_back(std::move(link));
  return (uint16_t)(links.size() - 1);
}

MiniWorld::MiniWorld(int16_t width, int16_t height, int16_t depth) {
  FreeWorldTables();
  context = std::make_unique<WorldContext>();
  context->SetTileGeometry(32, 32, 0);
  context->loaded = 1;
  SetDefaultIconSize(32, 32);
  static char* texts[kPredefinedNameCount];
  for (uint16_t i = 0; i < kPredefinedNameCount; ++i) texts[i] = const_cast<char*>(kPredefinedNames[i]);
  LoadCompiledStrings(texts, kPredefinedNameCount);
  struct Base {
    const char* path;
    uint16_t parent;
    uint8_t kind;
  } bases[] = {{"/datum", 0xFFFF, kValDatumType}, {"/atom", kTypeDatum, kValTurfType},
               {"/atom/movable", kTypeAtom, kValObjType}, {"/obj", kTypeMovable, kValObjType},
               {"/mob", kTypeMovable, kValMobType}, {"/turf", kTypeAtom, kValTurfType},
               {"/area", kTypeAtom, kValAreaType}, {"/image", kTypeDatum, kValImageType},
               {"/client", 0xFFFF, kValClientType}};
  for (const Base& b : bases) {
    uint16_t id = AddType(b.path, b.parent);
    World().objectTypes[id].kind = b.kind;
  }
  WorldTables& w = World();
  w.maxx = width;
  w.maxy = height;
  w.maxz = depth;
  w.cells = (uint32_t)width * (uint32_t)height * (uint32_t)depth;
  w.instances.clear();
  InitTurfTable();
  InstalledInterpHooks = &procs;
  InstalledSessionHooks = &clients;
  ResetReportedLimits();
  WorldTick = 0;
  MapFlags = 0xFF;
  SetLoadedWorldPath("miniworld.qzb");
}

MiniWorld::~MiniWorld() {
  // Teardown deletes nothing one by one: the gate closes before the tables go.
  SetLoadedWorldPath(nullptr);
  for (auto& link : clients.links)
    if (link) ValueSetClear(&link->screen), ValueSetClear(&link->images);
  if (InstalledInterpHooks == &procs) InstalledInterpHooks = nullptr;
  if (InstalledSessionHooks == &clients) InstalledSessionHooks = nullptr;
  context.reset();
  FreeWorldTables();
  ResetReportedLimits();
}

uint16_t MiniWorld::AddType(const char* path, uint16_t parent) {
  ObjectTypeRecord r;
  InitObjectTypeRecord(&r);
  r.path = (uint16_t)AddString(path);
  IncStringRef(r.path);
  r.parent = parent;
  if (parent != 0xFFFF && parent < World().objectTypes.size()) r.kind = World().objectTypes[parent].kind;
  World().objectTypes.push_back(r);
  World().typeAppearance.push_back(0xFFFF);
  World().typeProcs.emplace_back();
  return (uint16_t)(World().objectTypes.size() - 1);
}

uint32_t MiniWorld::Text(const char* text) { return AddString(text); }

uint32_t MiniWorld::NewObj(uint16_t type) {
  auto* r = new ObjRecord;
  r->type = type;
  r->serial = NextSerial();
  r->boundWidth = TileWidth();
  r->boundHeight = TileHeight();
  r->stepSize = TileWidth();
  uint32_t id = AddObjRecord(r);
  if (id == 0xFFFF) delete r;
  return id;
}

uint32_t MiniWorld::NewMob(uint16_t type) {
  auto* r = new MobRecord;
  InitMobRecord(r);
  r->type = type;
  uint32_t id = AddMobRecord(r);
  if (id == 0xFFFF) delete r;
  return id;
}

uint32_t MiniWorld::NewDatum(uint16_t type) {
  auto* r = new DatumRecord;
  r->type = type;
  uint32_t id = AddDatumRecord(r);
  if (id == 0xFFFF) delete r;
  return id;
}

uint32_t MiniWorld::NewArea(uint16_t type) {
  auto* r = new AreaRecord;
  r->type = type;
  uint32_t id = AddAreaRecord(r);
  if (id == 0xFFFF) delete r;
  return id;
}

uint32_t MiniWorld::NewImage() {
  auto* r = new ImageRecord;
  r->type = kTypeImage;
  uint32_t id = AddImageRecord(r);
  if (id == 0xFFFF) delete r;
  return id;
}

void MiniWorld::StripeTurfColumns() {
  WorldTables& w = World();
  w.cellIndex.assign(w.cells, 0xFFFF);
  for (int z = 0; z < w.maxz; ++z)
    for (int x = 0; x < w.maxx; ++x) {
      Appearance a;
      a.name = AddString(((z ? "u" : "c") + std::to_string(x)).c_str());
      MapCellRecord key;
      key.turfType = kTypeTurf;
      key.appearance = InternAppearance(&a);
      IncAppearanceRef(key.appearance);
      for (int y = 0; y < w.maxy; ++y) w.cellIndex[TurfAt((uint16_t)x, (uint16_t)y, (uint16_t)z).data] = FindOrAddCellRecord(key);
    }
}

void MiniWorld::SetLoaded(bool loaded) { SetLoadedWorldPath(loaded ? "miniworld.qzb" : nullptr); }

}  // namespace vorntest
