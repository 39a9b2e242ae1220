// The messages of the world's things: per-tick updates of the mobs and the eye (7) and of the objs
// (8), appearances of things (9, 36, 134), the kept keys (24), the inventory (10), the eye value and
// its contents (33, 34), deletions (47, 48, 110, 111, 135) and resets (49, 50), images (51-53),
// appearance definitions (38) and lists (104), changed things (199), moving effects (37), flicks
// (108) and the client appearance (56).
#include "libvorn/client/catommsg.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "libvorn/builder/value.h"
#include "libvorn/client/cappear.h"
#include "libvorn/client/ccommand.h"
#include "libvorn/client/centry.h"
#include "libvorn/client/cflick.h"
#include "libvorn/client/cglide.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/cmap.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/console.h"
#include "libvorn/client/cscreen.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/cview.h"
#include "libvorn/client/mwglobalcon.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/utils/cellprn.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/client/cmsgread.h"

// Turns the world server's messages about things into changes of the client's tables. A handler
// reads its NetMsg through a cursor that starts at 0, creates the mobs, objs and appearances the
// message names where they are missing, and in many cases raises refresh and redraw flags instead
// of drawing itself. The loops over repeated entries check the message's error flag before they
// apply an entry, so a damaged message keeps what was already applied and drops the rest. Several
// field widths depend on the server version, and fields must be read in order because each read
// moves the cursor.
uint32_t ClientPlayerMob = kClientNone;
ClientValue ClientEyeValue = NullValueRef();
uint32_t ClientAppearanceId = kClientNone;
uint8_t ClientEyeOnMob = 0;
int16_t ClientViewPixel2[3] = {0, 0, 0};
ClientIdList ClientInventoryMobs;

namespace {

uint8_t eyeGlideDir = 2;   // the player-mob glide's direction

bool More(const NetMsg& msg, uint32_t cur) { return !msg.error && cur < msg.length; }

// Three pixel offsets: i16 each from server version 455 on, before that two signed bytes and 0.
void PixelOffsets(NetMsg& msg, uint32_t& cur, int16_t* out) {
  if (ClientServerVersion >= 455) {
    for (int i = 0; i < 3; i++) out[i] = (int16_t)MsgU16(msg, cur);
  } else {
    // The cast to int8_t keeps the sign: byte 0xFE becomes -2.
    out[0] = (int8_t)MsgU8(msg, cur);
    out[1] = (int8_t)MsgU8(msg, cur);
    out[2] = 0;
  }
}

// A glide size: byte below server version 455, else u16.
uint16_t GlideSize(NetMsg& msg, uint32_t& cur) { return ClientServerVersion < 455 ? MsgU8(msg, cur) : MsgU16(msg, cur); }

// 0 stands for no tag; ClientMsgChangedThings likewise treats 0 as nothing to compare.
uint16_t Tag(NetMsg& msg, uint32_t& cur) { return ClientServerVersion > 446 ? MsgU16(msg, cur) : 0; }

bool IsStatThing(uint8_t type, uint32_t id) {
  ClientValue stat = StatObject();
  return stat.type == type && stat.datum == id;
}

// What a per-tick update changed.
struct Changes {
  // Set when a thing moves or leaves the view, or by a new grid origin: the caller then counts the
  // things in view afresh.
  bool things = false;
  // Set when a link between things in a cell changed; the caller rebuilds just the runs for it,
  // and only if things is false.
  bool holders = false;
};

// The five sections and the three optional ones of messages 7 and 8 for mobs (kCvMob) or objs.
void ReadSections(NetMsg& msg, uint32_t& cur, uint8_t type, Changes& ch) {
  bool mob = type == kCvMob;
  auto ensure = [&](uint32_t id, uint16_t tag) -> ClientAtom* {
    // Either call makes sure the thing exists; the pointer is looked up afterwards and is tested
    // for null before use.
    if (mob) ClientEnsureMob(id, tag, false);
    else ClientEnsureObj(id, tag, false);
    return ClientAtomByRef(type, id);
  };
  for (int section = 0; section < 8; section++) {
    // Sections 0 to 4 each have a count byte even when empty; 5 to 7 are read only while bytes
    // remain, so a message may end before any of them.
    if (section >= 5 && !More(msg, cur)) break;
    uint8_t n = MsgU8(msg, cur);
    for (uint32_t i = 0; i < n && More(msg, cur); i++) {
      uint32_t id = MsgId(msg, cur);
      uint16_t tag = Tag(msg, cur);
      switch (section) {
        case 0: {   // removed from view
          // This break leaves only the switch; the loop then ends because More sees the error.
          // Each case tests the flag before it acts, so a half-read entry changes nothing.
          if (msg.error) break;
          if (ClientAtom* a = ensure(id, tag)) {
            // x of -1 marks the thing as having no position; ClientMsgMovingEffect tests for
            // negative values before it uses one.
            a->x = -1;
            a->dir = a->shownDir = 2;
            // Without this the thing would still lead to its neighbour in the cell it has left.
            a->nextInCell = kClientNone;
          }
          ch.things = true;
          ClientCarrierRebuild = 1;
          if (IsStatThing(type, id)) ClientAddRefreshFlags(0x01);
          break;
        }
        case 1: {   // moved
          int16_t x, y;
          if (ClientServerVersion > 462) {
            x = (int16_t)MsgU16(msg, cur);
            y = (int16_t)MsgU16(msg, cur);
          } else {
            int8_t dx = (int8_t)MsgU8(msg, cur), dy = (int8_t)MsgU8(msg, cur);
            // Older servers send signed distances from the grid origin: with mobGridX 40, byte
            // 0xFE is -2 and x becomes 38.
            x = (int16_t)((mob ? ClientMap.mobGridX : ClientMap.objGridX) + dx);
            y = (int16_t)((mob ? ClientMap.mobGridY : ClientMap.objGridY) + dy);
          }
          if (msg.error) break;
          if (ClientAtom* a = ensure(id, tag)) {
            // The old position and step must be kept before ClientAtomMoveInterp runs, since g
            // gives it access to the atom's own fields.
            a->prevX = a->x;
            a->prevY = a->y;
            a->prevStepX = a->stepX;
            a->prevStepY = a->stepY;
            a->flags &= (uint8_t)~kAtomUnplaced;
            GlideState g = AtomGlideState(a);
            if (ClientAtomMoveInterp(x, y, g, a->appearance, a->shownAppearance)) GlideListAdd(MakeClientValue(type, id));
          }
          ch.things = true;
          ClientCarrierRebuild = 1;
          if (IsStatThing(type, id)) ClientAddRefreshFlags(0x01);
          break;
        }
        case 2: {   // the next thing in the same cell
          uint32_t next = MsgId(msg, cur);
          if (msg.error) break;
          if (ClientAtom* a = ensure(id, tag)) a->nextInCell = next;
          ch.holders = true;
          break;
        }
        case 3: {   // turned
          uint8_t dir = MsgU8(msg, cur);
          if (msg.error) break;
          // The thing is created first because the setter takes only its id; the tag is passed on
          // here alone.
          ensure(id, tag);
          if (mob) ClientSetMobDir(id, dir);
          else ClientSetObjDir(id, dir);
          break;
        }
        case 4: {   // appearance
          uint32_t appearance = MsgId(msg, cur);
          if (msg.error) break;
          if (mob) ClientPlaceMob(id, tag, appearance);
          else ClientPlaceObj(id, tag, appearance);
          break;
        }
        case 5: {   // pixel offsets
          int16_t o[3];
          for (int k = 0; k < 3; k++) o[k] = (int16_t)MsgU16(msg, cur);
          if (msg.error) break;
          ensure(id, tag);
          if (mob) ClientSetMobOffsets(id, o[0], o[1], o[2]);
          else ClientSetObjOffsets(id, o[0], o[1], o[2]);
          break;
        }
        case 6: {   // bounds
          int16_t bx = (int16_t)MsgU16(msg, cur), by = (int16_t)MsgU16(msg, cur);
          uint16_t bw = MsgU16(msg, cur), bh = MsgU16(msg, cur);
          if (msg.error) break;
          ensure(id, tag);
          if (mob) ClientSetMobBounds(id, bx, by, bw, bh);
          else ClientSetObjBounds(id, bx, by, bw, bh);
          break;
        }
        case 7: {   // steps
          int16_t sx = (int16_t)MsgU16(msg, cur), sy = (int16_t)MsgU16(msg, cur);
          if (msg.error) break;
          ensure(id, tag);
          if (mob) ClientStepMob(id, sx, sy);
          else ClientStepObj(id, sx, sy);
          if (ClientAtom* a = ClientAtomByRef(type, id)) a->glideFlag = (uint8_t)(ClientTickLag.ticks_per_100ms + 1);
          break;
        }
      }
    }
  }
}

// A u16 count of ids that leave the list, then a u16 count of (id, appearance) pairs that set the
// thing's appearance and join it (messages 10, 33, 34).
void ReadListDiff(NetMsg& msg, uint32_t& cur, ClientIdList& list, uint8_t type) {
  // Removals come first, so an id named in both parts ends up in the list.
  uint16_t gone = MsgU16(msg, cur);
  for (uint32_t i = 0; i < gone && More(msg, cur); i++) {
    uint32_t id = MsgId(msg, cur);
    if (msg.error) break;
    ClientIdListRemove(list, id);
    if (IsStatThing(type, id)) ClientAddRefreshFlags(0x01);
  }
  uint16_t added = MsgU16(msg, cur);
  for (uint32_t i = 0; i < added && More(msg, cur); i++) {
    uint32_t id = MsgId(msg, cur);
    uint32_t appearance = MsgId(msg, cur);
    if (msg.error) break;
    if (type == kCvMob) ClientPlaceMob(id, 0, appearance);
    else ClientPlaceObj(id, 0, appearance);
    uint16_t at;
    // The search keeps the list free of duplicates when the server repeats an id; the appearance
    // was still updated above.
    if (id != kClientNone && !ClientIdListFind(list, id, &at)) list.Add(id);
  }
}

void SetSightFlags(uint32_t flags) {
  // Without a client state the value is dropped, and SightFlags then answers 0.
  if (CurrentClientState) CurrentClientState->sightFlags = flags;
}
uint32_t SightFlags() { return CurrentClientState ? CurrentClientState->sightFlags : 0; }

void FreeAppearanceFields(ClientAppearance* a) {
  // Frees what a new definition sends again but keeps the entry, its id, state and screen
  // location. The nulls and zero counts matter: ClientMsgAppearance appends verbs from verbCount
  // on, and a message that ends early must not leave freed pointers behind.
  free(a->name);
  free(a->description);
  free(a->iconState);
  free(a->overlays);
  free(a->underlays);
  free(a->verbs);
  a->name = a->description = a->iconState = nullptr;
  a->overlays = a->underlays = nullptr;
  a->verbs = nullptr;
  a->overlayCount = a->underlayCount = a->verbCount = 0;
  if (a->textMovie) {
    FreeTextMovie(a->textMovie);
    free(a->textMovie);
    a->textMovie = nullptr;
  }
}

// A u16 count and that many ids (malloc'ed); none for 0. Stops at a damaged message.
uint32_t* ReadIdArray(NetMsg& msg, uint32_t& cur, uint16_t* count) {
  uint16_t n = MsgU16(msg, cur);
  *count = 0;
  if (!n || msg.error) return nullptr;
  uint32_t* ids = (uint32_t*)malloc(sizeof(uint32_t) * n);
  if (!ids) {
    ReportOutOfMemory();
    return nullptr;
  }
  // Counts what was really read: if 5 ids are announced and the message ends after 3, the count
  // becomes 3 and the array just keeps its larger size.
  uint16_t got = 0;
  while (got < n && More(msg, cur)) {
    uint32_t id = MsgId(msg, cur);
    if (msg.error) break;
    ids[got++] = id;
  }
  *count = got;
  if (!got) {
    free(ids);
    return nullptr;
  }
  return ids;
}

char* StrippedCopy(NetMsg& msg, uint32_t& cur) {
  char* s = nullptr;
  msg.GetStringCopy(s, cur);
  if (s) StripFmtCodes(s);
  return s;
}

}  // namespace

void ClientAtomMessagesReset() {
  ClientPlayerMob = kClientNone;
  ClientEyeOnMob = 0;
  ClientViewPixel2[0] = ClientViewPixel2[1] = ClientViewPixel2[2] = 0;
  ClientInventoryMobs.Free();
  eyeGlideDir = 2;
}

bool ClientIdListRemove(ClientIdList& list, uint32_t id) {
  uint16_t at;
  if (!ClientIdListFind(list, id, &at)) return false;
  // Closes the gap and keeps the order of the other ids: with 5 ids and at 1, the last 3 move down
  // one place.
  memmove(list.ids + at, list.ids + at + 1, sizeof(uint32_t) * (list.count - at - 1u));
  list.count--;
  return true;
}

// ---- per-tick updates ----

void ClientMsgMobUpdate(NetMsg* msg) {
  uint32_t cur = 0;
  uint8_t flags = MsgU8(*msg, cur);
  if (flags & 0x01) ClientIdLists[kIdListEyeMobs].Free();
  // Starting from the current values leaves coordinates whose flag is missing as they are. The new
  // positions stay in locals until the glides below, which need the old and the new position
  // together.
  int16_t eyeX = ClientMap.eyeX, eyeY = ClientMap.eyeY;
  int16_t centerX = ClientMap.viewCenterX, centerY = ClientMap.viewCenterY;
  int16_t mobX = ClientMap.mobX, mobY = ClientMap.mobY;
  if (flags & 0x02) {
    eyeX = (int16_t)MsgU16(*msg, cur);
    centerX = (int16_t)MsgU16(*msg, cur);
  }
  if (flags & 0x04) {
    eyeY = (int16_t)MsgU16(*msg, cur);
    centerY = (int16_t)MsgU16(*msg, cur);
  }
  bool eyeFields = flags & 0x06;
  // For server versions up to 340 neither the eye fields nor the pixel offsets are read; the mob
  // is then taken to stand at the eye, and the glide settings come from the client appearance.
  bool old = ClientServerVersion <= 340;
  if (!old) {
    if (eyeFields) {
      ClientEyeOnMob = MsgU8(*msg, cur);
      ClientEyeGlideFlags = MsgU32(*msg, cur);
      ClientEyeGlideSize = GlideSize(*msg, cur);
      mobX = (int16_t)MsgU16(*msg, cur);
      mobY = (int16_t)MsgU16(*msg, cur);
    }
    int16_t pixels[3];
    PixelOffsets(*msg, cur, pixels);
    if (pixels[0] != ClientMap.viewPixelX || pixels[1] != ClientMap.viewPixelY || pixels[2] != ClientMap.viewPixelZ) {
      ClientMap.viewPixelX = pixels[0];
      ClientMap.viewPixelY = pixels[1];
      ClientMap.viewPixelZ = pixels[2];
      ClientMapGeometryChanged = 1;
    }
  } else if (eyeFields) {
    ClientEyeOnMob = 1;
    if (const ClientAppearance* a = ClientAppearanceByIndex(ClientAppearanceId)) {
      ClientEyeGlideFlags = a->flags;
      ClientEyeGlideSize = a->glideSize;
    }
    mobX = eyeX;
    mobY = eyeY;
  }
  bool eyeMoved = eyeX != ClientMap.eyeX || eyeY != ClientMap.eyeY;
  ClientMap.eyeX = eyeX;
  ClientMap.eyeY = eyeY;
  // Taken before either position changes, to tell later whether view and mob moved together.
  bool followedBefore = ClientMap.viewCenterX == ClientMap.mobX && ClientMap.viewCenterY == ClientMap.mobY;
  // Both glides start from the tick the view glide last ended, which stays as it is.
  uint32_t moveTime = ClientViewGlideEndTick;
  GlideState mobGlide{&ClientMap.mobX, &ClientMap.mobY, &ClientEyeGlideX, &ClientEyeGlideY, &ClientEyeGlideStep,
                      &eyeGlideDir, &moveTime, nullptr};
  if (centerX != ClientMap.viewCenterX || centerY != ClientMap.viewCenterY) {
    // Copies: the view glide could otherwise overwrite the step and direction that the mob glide,
    // run next, starts from.
    uint16_t step = ClientEyeGlideStep;
    uint8_t dir = eyeGlideDir;
    GlideState g{&ClientMap.viewCenterX, &ClientMap.viewCenterY, &ClientMap.viewGlideX, &ClientMap.viewGlideY, &step,
                 &dir, &moveTime, nullptr};
    if (old) ClientAtomMoveInterp(centerX, centerY, g, ClientAppearanceId, kClientNone);
    else ClientMoveInterp(centerX, centerY, g, ClientEyeGlideFlags, (int16_t)ClientEyeGlideSize);
    // Both glides hold a pointer to moveTime, so it is put back in case the view glide changed it.
    moveTime = ClientViewGlideEndTick;
    ClientMapGeometryChanged = 1;
  }
  if (mobX != ClientMap.mobX || mobY != ClientMap.mobY) {
    ClientMoveInterp(mobX, mobY, mobGlide, ClientEyeGlideFlags, (int16_t)ClientEyeGlideSize);
    ClientMapGeometryChanged = 1;
    // Set only when the view was centred on the mob before and is so again after the move; a view
    // that merely arrives at the mob does not count.
    if (followedBefore && ClientMap.viewCenterX == ClientMap.mobX && ClientMap.viewCenterY == ClientMap.mobY)
      ClientViewFollowsMob = 1;
  }
  Changes ch;
  if (flags & 0x08) {
    ClientMap.mobGridX = (int16_t)MsgU16(*msg, cur);
    // Section 1 adds older servers' relative moves to the grid origin, so the origin must be in
    // place before the sections are read.
    ch.things = true;
  }
  if (flags & 0x10) {
    ClientMap.mobGridY = (int16_t)MsgU16(*msg, cur);
    ch.things = true;
  }
  if (flags & 0x20) {
    uint32_t sight = MsgU8(*msg, cur);
    // For setup versions up to 310 bit 0x20 is always added, so 0x04 becomes 0x24.
    if (setupVersion <= 310) sight |= 0x20;
    SetSightFlags(sight);
  }
  ClientValue eye = ClientEyeValue;
  // Read here because of its place in the message, but stored only after the sections, which
  // therefore still run with the old eye value.
  if (flags & 0x40) eye = ClientReadServerValue(*msg, cur, nullptr);
  if (flags & 0x80) {
    uint8_t sub = MsgU8(*msg, cur);
    if (sub & 0x01) {
      uint8_t b = MsgU8(*msg, cur);
      if (CurrentClientState) CurrentClientState->darknessSight = b;
    }
    if (sub & 0x02) {
      uint8_t b = MsgU8(*msg, cur);
      if (CurrentClientState) CurrentClientState->invisibilitySight = b;
    }
    // This 32-bit word comes after the one-byte form above and replaces it whole when both are
    // sent.
    if (sub & 0x04) SetSightFlags(MsgU32(*msg, cur));
    if (sub & 0x08) PixelOffsets(*msg, cur, ClientViewPixel2);
  }
  ReadSections(*msg, cur, kCvMob, ch);
  GlideListCheckMoved();
  if (ch.things) ClientCountMobsInView();
  else if (ch.holders) ClientFillMobRuns();
  if (flags & 0x40) ClientEyeValue = eye;
  ClientCountMapUpdate();
  if (eyeMoved) RefreshStatLines();
  ClientAddRefreshFlags(0x01);
  ClientRedrawFlag = 1;
  ClientMapReady = 1;
}

void ClientMsgObjUpdate(NetMsg* msg) {
  uint32_t cur = 0;
  uint8_t flags = MsgU8(*msg, cur);
  if (flags & 0x01) ClientIdLists[kIdListEyeObjs].Free();
  Changes ch;
  if (flags & 0x02) {
    ClientMap.objGridX = (int16_t)MsgU16(*msg, cur);
    ch.things = true;
  }
  if (flags & 0x04) {
    ClientMap.objGridY = (int16_t)MsgU16(*msg, cur);
    ch.things = true;
  }
  ReadSections(*msg, cur, kCvObj, ch);
  GlideListCheckMoved();
  if (ch.things) ClientCountObjsInView();
  else if (ch.holders) ClientFillObjRuns();
  ClientRedrawFlag = 1;
  ClientAddRefreshFlags(0x01);
}

// ---- appearances of things ----

// The world's login sends the player's mob in this message (it has no other message for it): while
// the connection waits for its mob, the mob named here is the player's.
void ClientMsgMobAppearance(NetMsg* msg) {
  uint32_t cur = 0;
  uint32_t mob = MsgId(*msg, cur);
  uint32_t appearance = MsgId(*msg, cur);
  if (msg->error || mob == kClientNone) return;
  ClientPlaceMob(mob, 0, appearance);
  if (ClientAtom* a = ClientMobByIndex(mob)) a->flags &= (uint8_t)~(kAtomNew | kAtomUnplaced);
  if (CurrentConnection && CurrentConnection->savedState == kConsoleLoggingIn )
    ConsolePlayerMob(mob);
  ClientAddRefreshFlags(0x04);
  ClientRedrawFlag = 1;
}

void ClientMsgObjAppearance(NetMsg* msg) {
  uint32_t cur = 0;
  uint32_t obj = MsgId(*msg, cur);
  uint32_t appearance = MsgId(*msg, cur);
  if (msg->error) return;
  ClientPlaceObj(obj, 0, appearance);
  ClientAddRefreshFlags(0x02);
  ClientRedrawFlag = 1;
}

void ClientMsgAreaAppearance(NetMsg* msg) {
  uint32_t cur = 0;
  uint32_t area = MsgId(*msg, cur);
  uint32_t appearance = MsgId(*msg, cur);
  if (msg->error) return;
  ClientPlaceArea(area, appearance);
}

void ClientMsgKeptKeys(NetMsg* msg) {
  // The message carries the full list, so the old one goes first; an empty message leaves no kept
  // keys.
  ClientKeyListClear();
  uint32_t cur = 0;
  while (More(*msg, cur)) {
    uint32_t mob = MsgId(*msg, cur);
    if (msg->error) break;
    ClientAddKeptKey(mob);
    ClientEnsureMob(mob);
  }
  ClientAddRefreshFlags(0x04);
  ClientRedrawFlag = 1;
}

// ---- lists ----

void ClientMsgInventory(NetMsg* msg) {
  uint32_t cur = 0;
  ReadListDiff(*msg, cur, ClientIdLists[kIdListInventory], kCvObj);
  ReadListDiff(*msg, cur, ClientInventoryMobs, kCvMob);
  ClientAddRefreshFlags(0x20);
}

void ClientMsgEye(NetMsg* msg) {
  uint32_t cur = 0;
  uint8_t flags = MsgU8(*msg, cur);
  if (flags & 0x01) {
    ClientResetMobGrid();
    ClientResetObjGrid();
    ClientClearWindowFlicks();
    ClientClearMapWindow();
  }
  uint32_t sight = MsgU8(*msg, cur);
  // The byte alone has room for bits 0 to 6; bit 0x80 says that the full 32-bit word follows and
  // replaces the byte.
  if (sight & 0x80) sight = MsgU32(*msg, cur);
  if (setupVersion <= 310) sight |= 0x20;
  if (!msg->error && sight != SightFlags()) {
    SetSightFlags(sight);
    ClientAddRefreshFlags(0x01);
  }
  ClientValue eye = ClientReadServerValue(*msg, cur, nullptr);
  if (eye.datum == kClientNone) ClientIdLists[kIdListEyeObjs].Free();
  ReadListDiff(*msg, cur, ClientIdLists[kIdListEyeMobs], kCvMob);
  ClientEyeValue = eye;
  ClientAddRefreshFlags(0x01);
}

void ClientMsgEyeObjs(NetMsg* msg) {
  uint32_t cur = 0;
  ReadListDiff(*msg, cur, ClientIdLists[kIdListEyeObjs], kCvObj);
  ClientAddRefreshFlags(0x01);
}

// ---- deletions and resets ----

namespace {

template <class Fn>
void EachId(NetMsg* msg, Fn fn) {
  // For messages that are nothing but ids up to their end: an empty one does nothing, and a
  // cut-off id ends the loop after the earlier ids have been handled.
  uint32_t cur = 0;
  while (More(*msg, cur)) {
    uint32_t id = MsgId(*msg, cur);
    if (msg->error) break;
    fn(id);
  }
}

}  // namespace

void ClientMsgObjsDeleted(NetMsg* msg) { EachId(msg, [](uint32_t id) { ClientDeleteObj(id); }); }
void ClientMsgMobsDeleted(NetMsg* msg) { EachId(msg, [](uint32_t id) { ClientDeleteMob(id); }); }

void ClientMsgMobsDeleted110(NetMsg* msg) {
  EachId(msg, [](uint32_t id) { ClientDeleteMob(id); });
  ClientCountMobsInView();
  ClientAddRefreshFlags(0x01);
  ClientRedrawFlag = 1;
}

void ClientMsgObjsDeleted111(NetMsg* msg) {
  EachId(msg, [](uint32_t id) { ClientDeleteObj(id); });
  ClientCountObjsInView();
  ClientAddRefreshFlags(0x01);
  ClientRedrawFlag = 1;
}

void ClientMsgAreasDeleted(NetMsg* msg) { EachId(msg, [](uint32_t id) { ClientFreeArea(id); }); }
void ClientMsgObjsReset(NetMsg* msg) { EachId(msg, [](uint32_t id) { ClientRenewObj(id); }); }
void ClientMsgMobsReset(NetMsg* msg) { EachId(msg, [](uint32_t id) { ClientRenewMob(id); }); }

// ---- images ----

namespace {

void ImageMessage(NetMsg* msg, bool move) {
  uint32_t cur = 0;
  uint32_t key = MsgId(*msg, cur);
  uint32_t appearance = MsgId(*msg, cur);
  uint8_t comType = MsgU8(*msg, cur);
  uint32_t comData = MsgU32(*msg, cur);
  if (msg->error) return;
  ClientValue owner = ComToClientValue(comType, comData);
  if (move) ClientMoveImage(key, appearance, owner.type, owner.datum);
  else ClientAddImage(key, appearance, owner.type, owner.datum);
  ClientWantAppearance(appearance);
}

}  // namespace

void ClientMsgImageAdded(NetMsg* msg) { ImageMessage(msg, false); }
void ClientMsgImageMoved(NetMsg* msg) { ImageMessage(msg, true); }
void ClientMsgImagesRemoved(NetMsg* msg) { EachId(msg, [](uint32_t key) { ClientRemoveImage(key); }); }

// ---- appearance definitions ----

// In the world server's order: id, name, suffix (kept as the description), icon, icon state, text
// (the text movie), direction, flag word and references, further resource, verbs, overlays,
// underlays, then optionally the layer, the screen location and the optional-field byte.
void ClientMsgAppearance(NetMsg* msg) {
  uint32_t cur = 0;
  uint32_t id = MsgId(*msg, cur);
  if (msg->error || id == kClientNone) return;
  // A redefinition reuses the entry, so its slot and creation tick stay; a missing id first gets a
  // placeholder with the defaults.
  ClientAppearance* a = ClientAppearanceByIndex(id);
  if (!a) a = ClientNewAppearance(id);
  if (!a) return;
  // Must come before the reads below, which store straight into the fields; the old texts and
  // arrays would otherwise leak.
  FreeAppearanceFields(a);
  a->name = StrippedCopy(*msg, cur);
  a->description = StrippedCopy(*msg, cur);
  a->icon = MsgId(*msg, cur);
  msg->GetStringCopy(a->iconState, cur);
  char* text = nullptr;
  msg->GetStringCopy(text, cur);
  a->dir = MsgU8(*msg, cur);
  a->cardinal = CardinalFacing(a->cardinal, a->dir);
  // Only kind 2 fills in an id below, so a reference from an earlier definition has to be cleared
  // first.
  for (int i = 0; i < 3; i++) {
    a->refKinds[i] = 0;
    a->refIds[i] = kClientNone;
  }
  if (setupVersion < 306) {
    a->flags = MsgU8(*msg, cur);
  } else {
    a->flags = MsgU32(*msg, cur);
    for (int i = 0; i < 3; i++) {
      a->refKinds[i] = MsgU8(*msg, cur);
      // An id follows only kind 2; reading one after another kind would shift all later fields.
      if (a->refKinds[i] == 2) a->refIds[i] = MsgId(*msg, cur);
    }
  }
  // Sets both bits 14 and 15, for which ClientAppearanceHighPair answers 0.
  if (setupVersion <= 317 && (a->flags & 0x400)) a->flags |= 0xC000;
  // First values, taken from the flag word: 0x28 has bit 0x04 clear, so invisibility is 1, and
  // luminosity is (0x28 >> 3) & 7 = 5. The optional fields below may replace both.
  a->invisibility = (a->flags & 0x04) ? 0 : 1;
  a->luminosity = (uint8_t)((a->flags >> 3) & 7);
  a->resource = MsgId(*msg, cur);
  uint16_t verbs = MsgU16(*msg, cur);
  if (verbs && !msg->error) {
    a->verbs = (uint16_t*)malloc(sizeof(uint16_t) * verbs);
    if (!a->verbs) ReportOutOfMemory();
    // verbCount grows only with ids really read, so a message that ends early leaves a shorter but
    // valid array.
    while (a->verbs && a->verbCount < verbs && More(*msg, cur)) {
      uint16_t v = MsgU16(*msg, cur);
      if (msg->error) break;
      a->verbs[a->verbCount++] = v;
    }
  }
  a->overlays = ReadIdArray(*msg, cur, &a->overlayCount);
  a->underlays = ReadIdArray(*msg, cur, &a->underlayCount);
  if (More(*msg, cur)) {
    uint32_t bits = MsgU32(*msg, cur);
    // The word holds the bits of the float itself, so they are copied, not converted: 0x40000000
    // becomes 2.0, where an assignment would give a huge number.
    memcpy(&a->layer, &bits, sizeof bits);
  }
  if (More(*msg, cur)) {
    const char* loc = nullptr;
    msg->GetStringRef(loc, cur);
    // The string is read even without a screen object set, so the optional byte after it is still
    // found.
    if (ScreenObjectSet* set = CurrentScreenObjects()) ClientParseScreenLoc(set, loc, &a->screenLoc);
  }
  if (More(*msg, cur)) {
    uint8_t opt = MsgU8(*msg, cur);
    if (opt & 0x01) a->range = MsgU8(*msg, cur);
    if (opt & 0x02) a->luminosity = MsgU8(*msg, cur);
    if (opt & 0x04) a->invisibility = MsgU8(*msg, cur);
    // PixelOffsets writes three values from pixelX on; they reach pixelY and pixelZ only because
    // the fields are adjacent, as asserted below.
    if (opt & 0x08) PixelOffsets(*msg, cur, &a->pixelX);
    if (opt & 0x10) a->glideSize = GlideSize(*msg, cur);
  }
  if (text && *text) {
    a->textMovie = MakeTextMovie(text);
    ClientMapGeometryChanged = 1;
  }
  free(text);
  // The icon may have changed, so its cached direction count is dropped and found again on the
  // next use.
  a->dirCount = kDirCountUnknown;
  a->state &= (uint8_t)~(kAppearanceRequested | kAppearancePending);
  if (effectiveFlags & 0x02) ClientRegisterIcon(a->icon);
  for (uint16_t i = 0; i < a->verbCount; i++) ClientRefVerb(a->verbs[i]);
  // The references may grow the table: the entry is read again for each.
  uint32_t refs[3];
  // Copied out first, because wanting an appearance can create entries and run the sweep, after
  // which a may be stale.
  for (int i = 0; i < 3; i++) refs[i] = a->refKinds[i] == 2 ? a->refIds[i] : kClientNone;
  for (uint32_t r : refs) ClientWantAppearance(r);
  for (int layer = 0; layer < 2; layer++) {
    a = ClientAppearanceByIndex(id);
    uint16_t n = a ? (layer ? a->underlayCount : a->overlayCount) : 0;
    for (uint16_t i = 0; i < n; i++) {
      // The null test is needed on each turn as well: a sweep started by a creation could have
      // freed this entry.
      a = ClientAppearanceByIndex(id);
      if (!a) break;
      ClientWantAppearance(layer ? a->underlays[i] : a->overlays[i]);
    }
  }
  if (id == ClientAppearanceId) ClientUpdateMouseCursors();
  ClientAddRefreshFlags(0x40);
  ClientRedrawFlag = 1;
}

// pixelX, pixelY and pixelZ lie one after the other.
static_assert(offsetof(ClientAppearance, pixelY) == offsetof(ClientAppearance, pixelX) + 2, "pixel offsets");
static_assert(offsetof(ClientAppearance, pixelZ) == offsetof(ClientAppearance, pixelX) + 4, "pixel offsets");

// ---- appearance lists ----

void ClientRefAppearanceList(uint32_t id) {
  if (id == kClientNone || ClientAppearanceListByIndex(id)) return;
  ClientAppearanceList** slot = ClientAppearanceListTable.Slot(id);
  if (!slot) return;
  ClientAppearanceList* list = (ClientAppearanceList*)calloc(1, sizeof(ClientAppearanceList));
  if (!list) {
    ReportOutOfMemory();
    return;
  }
  // The in-use flag makes ClientMsgAppearanceList want the listed appearances when the definition
  // arrives; the other two flags stand until then.
  list->flags = kAppearanceListUnsent | kAppearanceListWanted | kAppearanceListInUse;
  *slot = list;
  ClientMarkStateDirtyFlag();
}

void ClientMsgAppearanceList(NetMsg* msg) {
  uint32_t cur = 0;
  uint32_t id = MsgId(*msg, cur);
  if (msg->error || id == kClientNone) return;
  uint32_t width = ClientWideIds ? 4 : 2;
  // No count is sent; it follows from the remaining bytes: 10 bytes are 5 ids of 2 bytes, or 2 ids
  // of 4 bytes with the rest ignored.
  uint32_t n = (msg->length - cur) / width;
  // The stored count is 16 bits wide; without the limit 65537 ids would be recorded as 1.
  if (n > 0xFFFF) n = 0xFFFF;
  uint32_t* ids = nullptr;
  if (n) {
    ids = (uint32_t*)malloc(sizeof(uint32_t) * n);
    if (!ids) {
      ReportOutOfMemory();
      return;
    }
    for (uint32_t i = 0; i < n; i++) ids[i] = MsgId(*msg, cur);
  }
  ClientAppearanceList* list = ClientAppearanceListByIndex(id);
  if (!list) {
    ClientAppearanceList** slot = ClientAppearanceListTable.Slot(id);
    list = slot ? (ClientAppearanceList*)calloc(1, sizeof(ClientAppearanceList)) : nullptr;
    if (!list) {
      if (slot) ReportOutOfMemory();
      free(ids);
      return;
    }
    *slot = list;
  }
  // The new array is complete before the old one is freed, so running out of memory above leaves
  // the old list intact.
  free(list->ids);
  list->ids = ids;
  list->count = (uint16_t)n;
  list->flags &= (uint8_t)~(kAppearanceListUnsent | kAppearanceListWanted);
  // A list that came without a reference has this flag clear from calloc, so its appearances are
  // not asked for yet.
  if (list->flags & kAppearanceListInUse) {
    for (uint32_t i = 0; i < n; i++) ClientWantAppearance(ids[i]);
    ClientRedrawFlag = 1;
  }
}

void ClientAppearanceListsMark(ClientMarkFn mark) {
  for (uint32_t i : ClientAppearanceListTable.Ids()) {
    const ClientAppearanceList* list = ClientAppearanceListTable[i];
    for (uint16_t k = 0; k < list->count; k++) mark(kCvAppearance, list->ids[k]);
  }
}

void ClientFreeAppearanceLists() {
  for (uint32_t i : ClientAppearanceListTable.Ids()) {
    ClientAppearanceList* list = ClientAppearanceListTable[i];
    free(list->ids);
    free(list);
    ClientAppearanceListTable.slots[i] = nullptr;
  }
  ClientAppearanceListTable.ReleaseArray();
}

// ---- changed things ----

void ClientMsgChangedThings(NetMsg* msg) {
  uint32_t cur = 0;
  while (More(*msg, cur)) {
    uint8_t kind = MsgU8(*msg, cur);
    uint32_t id = MsgU32(*msg, cur);
    uint16_t tag = More(*msg, cur) ? MsgU16(*msg, cur) : 0;
    if (msg->error) break;
    if (kind == 3 || kind == 2) {
      ClientAtom* a = ClientAtomByRef(kind == 3 ? kCvMob : kCvObj, id);
      // A thing is deleted only when a nonzero tag differs from the one the client holds. With tag
      // 7 stored, 7 and 0 keep the thing and 8 deletes it.
      if (!a || tag == 0 || a->tag == tag) continue;
      if (kind == 3) ClientDeleteMob(id);
      else ClientDeleteObj(id);
    } else if (kind == 58) {
      if (ClientAppearance* a = ClientAppearanceByIndex(id)) a->state |= kAppearanceRequested;
    }
  }
}

// ---- moving effects ----

void ClientMsgMovingEffect(NetMsg* msg) {
  uint32_t cur = 0;
  uint32_t appearance = MsgId(*msg, cur);
  uint16_t fromX = MsgU16(*msg, cur), fromY = MsgU16(*msg, cur);
  uint8_t kind = MsgU8(*msg, cur);
  uint8_t ownerKind = 0;
  uint32_t owner = kClientNone;
  if (kind == 1 || kind == 2) {
    owner = MsgId(*msg, cur);
    ownerKind = kind == 1 ? kCvMob : kCvObj;
    if (!msg->error) {
      if (kind == 1) ClientEnsureMob(owner);
      else ClientEnsureObj(owner, 0, false);
    }
  }
  // The target is chosen in rising precedence: the starting point, the position in the message,
  // then the owner's own cell if the owner has one.
  uint16_t toX = fromX, toY = fromY;
  if (More(*msg, cur)) {
    toX = MsgU16(*msg, cur);
    toY = MsgU16(*msg, cur);
  }
  if (msg->error) return;
  if (ownerKind) {
    const ClientAtom* t = ClientAtomByRef(ownerKind, owner);
    if (t && t->x >= 0 && t->y >= 0) {
      toX = (uint16_t)t->x;
      toY = (uint16_t)t->y;
    }
  }
  uint16_t index;
  ClientMovingEffect* e = ClientNewMovingEffect(&index);
  if (!e) return;
  e->appearance = appearance;
  e->ownerKind = ownerKind;
  e->owner = owner;
  e->x = fromX;
  e->y = fromY;
  e->targetX = toX;
  e->targetY = toY;
  int dx = (int8_t)(uint8_t)(toX - fromX), dy = (int8_t)(uint8_t)(toY - fromY);
  bool horizontal = false, vertical = false;
  if (dy == 0) {
    horizontal = dx != 0;
  } else {
    // dy is not 0 here. r is the sideways distance in percent of the vertical one: dx 3 and dy 4
    // give 75 and a horizontal direction, 4 as dx is positive; dx 1 and dy 3 give 33 and a
    // vertical one. At exactly 50 neither is set and the direction 2 from ClientMovingEffectInit
    // stays.
    int r = dx * 100 / dy;
    if (r < 0) r = -r;
    horizontal = r > 50;
    vertical = r < 50;
  }
  uint8_t dir = horizontal ? (dx > 0 ? 4 : 8) : vertical ? (dy > 0 ? 1 : 2) : 0;
  if (dir) {
    e->dir = dir;
    e->shownDir = CardinalFacing(e->shownDir, dir);
  }
  ClientWantAppearance(appearance);
}

// ---- flicks ----

void ClientMsgFlick(NetMsg* msg) {
  uint32_t cur = 0;
  uint8_t form = MsgU8(*msg, cur);
  if (form > 2) return;
  const char* state = nullptr;
  uint32_t icon = kClientNone;
  // Form 0 carries a state, form 1 an icon and form 2 both, with the state first.
  if (form == 0 || form == 2) msg->GetStringRef(state, cur);
  if (form == 1 || form == 2) icon = MsgId(*msg, cur);
  uint8_t kind = MsgU8(*msg, cur);
  if (kind > 2) return;
  uint32_t id = MsgId(*msg, cur);
  // In form 0 the icon is optional and comes behind the id, before the tag.
  if (form == 0 && More(*msg, cur)) icon = MsgId(*msg, cur);
  if (kind == 1) {
    if (msg->error) return;
    int32_t w = ClientMap.mapWidth, h = ClientMap.mapHeight;
    // A map without a size would make the divisions below divide by zero.
    if (w <= 0 || h <= 0 || id == kClientNone) return;
    // Splits a map index counted along x, then y, then level: with width 100 and height 50, id
    // 5203 gives x 3, y 2 and z 1.
    uint32_t x = id % (uint32_t)w, y = (id / (uint32_t)w) % (uint32_t)h, z = id / ((uint32_t)w * (uint32_t)h);
    if (z == (uint32_t)(uint16_t)ClientMap.level) ClientFlickOnCell((uint16_t)x, (uint16_t)y, icon, state);
    return;
  }
  uint16_t tag = More(*msg, cur) ? MsgU16(*msg, cur) : 0;
  if (msg->error) return;
  if (kind == 2) ClientFlickOnObj(id, tag, icon, state);
  else ClientFlickOnMob(id, tag, icon, state);
}

// ---- the client appearance ----

void ClientMsgClientAppearance(NetMsg* msg) {
  uint32_t cur = 0;
  uint32_t id = MsgId(*msg, cur);
  if (msg->error) return;
  // The id is kept even if it is not defined yet; when its definition arrives, ClientMsgAppearance
  // compares with it and updates the mouse cursors again.
  ClientAppearanceId = id;
  ClientWantAppearance(id);
  ClientUpdateMouseCursors();
  ClientAddRefreshFlags(0x01);
}
