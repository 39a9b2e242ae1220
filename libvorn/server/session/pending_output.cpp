// Provisional bodies of the shared broadcast message and the stat panels until the session's
// output unit defines them: the message is kept as a BroadcastNote, and each delivery to a client
// that exists goes to the installed test hooks (nothing reaches a connection). The session unit
// deletes each body here when it defines the function (the file goes with the last of them).
#include "libvorn/server/session/session_services.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/server/session/appearancemsgs.h"
#include "libvorn/server/session/clientupdates.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/world/queries.h"
#include "libvorn/server/world/wtables.h"

namespace {

BroadcastNote Current;

void Start(uint16_t type) {
  Current = BroadcastNote{};
  Current.type = type;
}

}  // namespace

void BeginBroadcast(uint8_t kind, uint32_t a, uint32_t b, uint32_t c, uint8_t mode) {
  VORN_PENDING();
  Start(27);
  Current.kind = kind;
  Current.a = a;
  Current.b = b;
  Current.c = c;
  Current.mode = mode;
}

void BeginTextMessage(const char* text, const char* target) {
  VORN_PENDING();
  bool control = target && *target;
  Start(control ? 167 : 39);
  Current.text = text ? text : "";
  if (control) Current.second = target;
}

void BeginClearOutput(const char* control) {
  VORN_PENDING();
  Start(180);
  Current.text = control ? control : "";
}

void BeginUrlMessage(const char* url) {
  VORN_PENDING();
  Start(121);
  Current.text = url ? url : "";
}

void BeginImageMessage(uint32_t image) {
  VORN_PENDING();
  Start(0);
  if (!GetImage(image)) return;
  Current.type = 51;
  Current.image = image;
}

void BeginSoundMessage(const SoundParams* sound) {
  VORN_PENDING();
  Start(109);
  Current.sound = *sound;
}

void BeginOutputText(uint16_t client, Value thing, const char* control) {
  VORN_PENDING();
  Start(0);
  if (!GetLink(client)) return;
  Current.type = 176;
  Current.thing = thing;
  Current.text = control ? control : "";
}

bool BeginMissileMessage(uint32_t appearance, Value start, Value end) {
  VORN_PENDING();
  Start(0);
  if (start.type != kValTurf || GetContainingTurf(end).type != kValTurf) return false;
  Current.type = 37;
  Current.a = appearance;
  Current.start = start;
  Current.thing = end;
  return true;
}

bool BeginFlickMessage(Value state, Value atom) {
  VORN_PENDING();
  Start(0);
  bool stateFits = (state.type >= kValTurf && state.type <= kValArea) || state.type == kValImage ||
                   state.type == kValResource || state.type == kValText ||
                   (state.type >= kValMobType && state.type <= kValAreaType);
  if (!stateFits || (atom.type != kValTurf && atom.type != kValObj && atom.type != kValMob)) return false;
  Current.type = 108;
  Current.start = state;
  Current.thing = atom;
  return true;
}

bool BroadcastToClient(uint16_t client) {
  VORN_PENDING();
  if (!Current.type || !GetLink(client)) return false;
  if (InstalledSessionHooks) InstalledSessionHooks->Delivered(client, Current);
  return true;
}

bool BroadcastToMobClient(uint32_t mob) {
  VORN_PENDING();
  MobRecord* m = GetMob(mob);
  return m && m->clientIndex != 0xFFFF && BroadcastToClient(m->clientIndex);
}

void BroadcastToAll() {
  VORN_PENDING();
  for (uint16_t i = 0, n = ClientSlotCount(); i < n; ++i) BroadcastToClient(i);
}

bool GetBroadcastTexts(const char** first, const char** second) {
  VORN_PENDING();
  if (Current.type != 39 && Current.type != 167) return false;
  *first = Current.text.c_str();
  if (second) *second = nullptr;
  return true;
}

bool ClientStatPanel(uint16_t client, uint32_t name) {
  VORN_PENDING();
  return GetLink(client) && InstalledSessionHooks && InstalledSessionHooks->StatPanel(client, name);
}

void ClientStatLine(uint16_t client, uint32_t name, Value value) {
  VORN_PENDING();
  if (GetLink(client) && InstalledSessionHooks) InstalledSessionHooks->StatLine(client, name, value);
}

// Until the output unit lands: objs and mobs as byte 2 or 3, id, serial and appearance (sent
// first), anything else as null.
void PutClientValueRef(NetMsg* msg, Value v, uint16_t index) {
  VORN_PENDING();
  uint32_t appearance = 0xFFFF;
  uint16_t serial = 0;
  if (ObjRecord* o = v.type == kValObj ? GetObj(v.data) : nullptr) appearance = o->appearance, serial = o->serial;
  else if (MobRecord* m = v.type == kValMob ? GetMob(v.data) : nullptr) appearance = m->appearance, serial = m->serial;
  else {
    msg->PutByte(0);
    return;
  }
  if (appearance != 0xFFFF) SendAppearanceToClient(index, appearance, false, true);
  msg->PutByte(v.type == kValObj ? 2 : 3);
  msg->PutLong(v.data);
  msg->PutShort(serial);
  msg->PutLong(appearance);
}
