// The answers to a graphical client's questions about things it does not know: an obj (36, or
// 111 when it is gone), an area (134, or 135), and the group of the player's mob (24).
#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/server/session/appearancemsgs.h"
#include "libvorn/server/session/clienthandlers.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/slink.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/world/viewitems.h"
#include "libvorn/server/world/wtables.h"

void SendObjInfo(uint16_t index, uint32_t obj) {
  Link* r = GetLink(index);
  if (!r) return;
  ObjRecord* o = GetObj(obj);
  if (!o) {
    NetMsg gone(kMsgObjsDeletedRecount);
    gone.PutLong(obj);
    SendMsgToClient(&gone, index);
    return;
  }
  // An entry taken out of the obj view makes the next update resend the obj there.
  if (RemoveUnkeyedMapObject(r->mapObjects)) return;
  uint32_t appearance = o->appearance;
  if (appearance != 0xFFFF) {
    SendAppearanceToClient(index, appearance, false, true);
    if (!GetLink(index)) return;
  }
  NetMsg m(kMsgObjAppearance);
  m.PutLong(obj);
  m.PutLong(appearance);
  SendMsgToClient(&m, index);
}

void SendAreaInfo(uint16_t index, uint32_t area) {
  if (!GetLink(index)) return;
  AreaRecord* a = GetArea(area);
  if (!a) {
    NetMsg gone(kMsgAreasDeleted);
    gone.PutLong(area);
    SendMsgToClient(&gone, index);
    return;
  }
  uint32_t appearance = a->appearance;
  if (appearance != 0xFFFF) {
    SendAppearanceToClient(index, appearance, false, true);
    if (!GetLink(index)) return;
  }
  NetMsg m(kMsgAreaAppearance);
  m.PutLong(area);
  m.PutLong(appearance);
  SendMsgToClient(&m, index);
}

void SendGroupToClient(uint32_t mob) {
  MobRecord* m = GetMob(mob);
  if (!m || m->clientIndex == 0xFFFF || !GetLink(m->clientIndex)) return;
  NetMsg msg(kMsgKeptKeys);
  uint32_t guard = World().mobs.Count();
  for (IdListNode* n = m->idLists[0]; n && guard--; n = n->next) msg.PutLong(n->id);
  SendMsgToClient(&msg, m->clientIndex);
}

void SendMobGroup(uint16_t index, Value mob) {
  if (GetLink(index) && mob.type == kValMob) SendGroupToClient(mob.data);
}
