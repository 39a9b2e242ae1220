// Smooth movement set-up at each move, the gliding list and its per-tick pass, riders and their
// carriers, the view's glide after the eye, and the light of gliding things.
#include "libvorn/client/cglide.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/builder/value.h"
#include "libvorn/client/cappear.h"
#include "libvorn/client/centry.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientflags.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/cview.h"
#include "libvorn/client/cviewlist.h"

// The eye's offsets and step are kept apart from the atoms' because the eye has no list entry;
// GlideTick shrinks them itself and then lets the view offsets follow.
int16_t ClientEyeGlideX = 0, ClientEyeGlideY = 0;
uint32_t ClientEyeGlideFlags = 0;
uint16_t ClientEyeGlideSize = 0;
uint16_t ClientEyeGlideStep = 4;
uint32_t ClientViewGlideEndTick = 0;
uint8_t ClientViewFollowsMob = 0;
uint8_t ClientCarrierRebuild = 0;

namespace {

// Made on first use and left allocated, so the list stays valid whatever the order in which other
// statics are built and destroyed.
std::vector<ClientValue>& Gliding() {
  static std::vector<ClientValue>* list = new std::vector<ClientValue>;
  return *list;
}
// The tick in which GlideTick last shrank the eye's offsets, so a second call in that tick does
// not move the eye twice. All bits set stands for no tick yet.
uint32_t eyeMovedTick = 0xFFFFFFFFu;

ClientAtom* AtomOf(ClientValue v) { return ClientAtomByRef(v.type, v.datum); }

// Both sizes fall back to 32 while the map has none, which also keeps the divisions in StepToward
// away from zero.
int32_t TileW() { return ClientMap.iconWidth ? ClientMap.iconWidth : 32; }
int32_t TileH() { return ClientMap.tileHeight ? ClientMap.tileHeight : 32; }

// The atom's appearance for its movement settings: its own, its fallback while that is pending.
ClientAppearance* MoveAppearance(const ClientAtom* atom) {
  return atom ? ClientAppearanceOrFallback(atom->appearance, atom->shownAppearance) : nullptr;
}

// The shared part of both move set-ups.
bool MoveInterp(int16_t nx, int16_t ny, GlideState& g, uint32_t flags, int16_t glideSize) {
  // Both settings come from the flag word: bit 0x400 turns the glide off, bits 14-15 hold the
  // movement mode.
  bool noGlide = flags & 0x400;
  uint8_t mode = (uint8_t)((flags >> 14) & 3);
  uint32_t now = ClientTickCount;
  // Puts the thing on its new cell without touching its offsets. A coordinate of -1 means no cell,
  // and then the time is left alone because nothing was placed.
  auto place = [&]() {
    if (nx != -1) *g.moveTime = now;
    *g.x = nx;
    *g.y = ny;
    return false;
  };
  // Without smooth movement a thing already on a cell just changes coordinates and keeps its time
  // stamp; the first placement goes through place() and gets one.
  if (!(effectiveFlags & kFlagSmoothMovement) || noGlide) {
    if (*g.x != -1) {
      *g.x = nx;
      *g.y = ny;
      return false;
    }
    return place();
  }
  // A thing coming from no cell has no old position to glide from.
  if (*g.x == -1) return place();
  // Old minus new, so the offset points back to where the thing was drawn. Going from x 5 to x 6
  // gives dx -1 and, with 32-pixel tiles, adds -32.
  int32_t dx = *g.x - nx, dy = *g.y - ny;
  // One bit per direction: 8 for smaller x, 4 for larger x, 2 for smaller y, 1 for larger y. A
  // diagonal sets two, so x and y both growing gives 5.
  uint8_t d = (uint8_t)((dx > 0 ? 8 : 0) | (dx < 0 ? 4 : 0) | (dy > 0 ? 2 : 0) | (dy < 0 ? 1 : 0));
  int32_t D = ClientMap.tileExtent ? ClientMap.tileExtent : 32;
  int32_t ox = *g.offsetX, oy = *g.offsetY;
  bool result;
  // Still gliding from an earlier move, so the thing is in the list already and the result must be
  // false.
  if (ox || oy) {
    result = false;
    // An equal sign means the thing moved on the same way before it caught up. Its step grows by
    // 2, up to half a tile: 8 becomes 10, and 16 is the limit for 32.
    if (dx * ox > 0 || dy * oy > 0) {
      int32_t s = *g.step + 2;
      *g.step = (uint16_t)std::min(s, D / 2);
      // Apart from mode 2, the leftover on that axis is dropped so the offset does not pile up:
      // -12 plus another move gives -32, not -44.
      if (mode != 2) {
        if (dx * ox > 0) ox = 0;
        if (dy * oy > 0) oy = 0;
      }
    }
    // In mode 0 a turn drops the leftover, but an exact reversal keeps it so the thing does not
    // jump. With -20 left on x 6, going back to x 5 gives 12, and both are drawn at pixel 172.
    if (d != *g.dir && mode == 0) {
      uint8_t was = *g.dir;
      bool opposite = (d == 1 && was == 2) || (d == 2 && was == 1) || (d == 4 && was == 8) || (d == 8 && was == 4) ||
                      (d == 5 && was == 10) || (d == 10 && was == 5) || (d == 6 && was == 9) || (d == 9 && was == 6);
      if (!opposite || d == 0) ox = oy = 0;
    }
  } else {
    result = true;
    // With no earlier glide to measure, start at 4 pixels per tick.
    if (*g.moveTime == 0 || *g.step == 0) {
      *g.step = 4;
    } else {
      // Estimates the ticks between moves: the length of a one-tile glide at the old step plus the
      // rest since it ended. With D 32, step 8 and 2 ticks of rest that is 4 + 2 = 6, so 32 / 6 =
      // 5, rounded up to 6.
      uint32_t interval = (uint32_t)(now + (uint32_t)(D / *g.step) - *g.moveTime);
      // The interval can be 0 when the old step is larger than the tile, hence the test before
      // dividing.
      int32_t s = interval ? D / (int32_t)interval : D;
      if (s <= 3) s = 4;
      else {
        // Held to half a tile, then made even; the lower bound of 4 was applied above.
        s = std::min(s, D / 2);
        if (s & 1) s++;
      }
      *g.step = (uint16_t)s;
    }
  }
  // A size set by the appearance or the eye wins over the computed step, even in the middle of a
  // glide.
  if (glideSize) *g.step = (uint16_t)glideSize;
  // Adding the distance moved keeps the drawn position where it was before the cell changed.
  ox += dx * TileW();
  oy += dy * TileH();
  // The eye passes no walkFrames. For atoms a move that leaves less than two tiles of offset
  // restarts the walking frames, while a longer jump leaves the count alone.
  if (g.walkFrames) {
    if (std::abs(ox) < 2 * TileW() && std::abs(oy) < 2 * TileH()) {
      if (ox || oy) *g.walkFrames = (uint16_t)(ClientTickLag.ticks_per_100ms + 1);
      else if (*g.walkFrames > 1) (*g.walkFrames)--;
    }
  }
  // The offsets are stored in 16 bits, so a jump that does not fit is shown at once. Moving 1024
  // tiles toward smaller x at 32 pixels gives 32768, one too many.
  if (ox < -32768 || ox > 32767 || oy < -32768 || oy > 32767) {
    ox = oy = 0;
    if (g.walkFrames) *g.walkFrames = 0;
  }
  *g.dir = d;
  // With this view flag off no offset is kept, though the step and direction above are still
  // updated.
  if (!(ClientWorldViewFlags & 0x40)) ox = oy = 0;
  *g.offsetX = (int16_t)ox;
  *g.offsetY = (int16_t)oy;
  *g.x = nx;
  *g.y = ny;
  // This can be true with both offsets at zero; a listed atom is then taken off again by GlideSet
  // once its walking frames run out.
  return result;
}

bool SameThing(ClientValue a, ClientValue b) { return a.type == b.type && a.datum == b.datum; }

// Moves a pair of offsets toward a target by step along their direction; false when nothing moved.
bool StepToward(int16_t* x, int16_t* y, int32_t tx, int32_t ty, int32_t step, bool clampByte) {
  int32_t gx = *x - tx, gy = *y - ty;
  if (!gx && !gy) return false;
  int32_t tw = TileW(), th = TileH();
  // A gap of more than one tile scales the step by the gap in tiles, so it closes about as fast as
  // a single tile would. A gap of 48 with tiles of 32 turns step 4 into 6.
  if (std::abs(gx) > tw || std::abs(gy) > th) {
    double k = std::max((double)std::abs(gy) / th, (double)std::abs(gx) / tw);
    step = (int32_t)(step * k + 0.5);
  }
  // From two tiles on, the offsets go straight to the target.
  if (std::abs(gx) >= 2 * tw || std::abs(gy) >= 2 * th) {
    *x = (int16_t)tx;
    *y = (int16_t)ty;
    return true;
  }
  double dist = std::sqrt((double)gx * gx + (double)gy * gy);
  // Splits the step over the axes in proportion to the gap, so the path is a straight line. Gaps
  // of 24 and 32 are 40 apart; a step of 5 gives 3 and 4 before rounding.
  auto shrink = [&](int32_t g) {
    if (!g) return 0;
    float by = (float)(step * std::abs(g) / dist + 0.5);
    int32_t m = clampByte ? ClampToSByte(by) : ClampToShort(by);
    // A move that would reach or pass the target lands on it, so the offsets cannot swing around
    // it.
    if (m >= std::abs(g)) return 0;
    return g > 0 ? g - m : g + m;
  };
  *x = (int16_t)(tx + shrink(gx));
  *y = (int16_t)(ty + shrink(gy));
  return true;
}

// Ends the link alone: the glide offsets stay, and so do carrierByServer and carrierTick.
void DropCarrier(ClientAtom* a) {
  a->carrier = NullValueRef();
  a->carrierDX = a->carrierDY = 0;
  a->carried = 0;
}

// Whether a rider may keep a carrier that is not where its stored offset says.
bool CarrierStillNear(ClientAtom* rider, ClientAtom* carrier) {
  // The tolerance lasts two ticks from carrierTick, which is stamped when a carrier given by the
  // server is taken over.
  if (ClientTickCount - rider->carrierTick > 2) return false;
  // Works out the offset the rider would get from this carrier and compares it with the one it
  // has; less than a tile of difference on both axes is near enough.
  int32_t ex = (carrier->x - rider->x - rider->carrierDX) * TileW() + carrier->glideX;
  int32_t ey = (carrier->y - rider->y - rider->carrierDY) * TileH() + carrier->glideY;
  return std::abs(ex - rider->glideX) < TileW() && std::abs(ey - rider->glideY) < TileH();
}

// Links the rider to the carrier and records the distance between their cells, which GlideAdvance
// later holds constant.
void StoreCarrier(ClientAtom* rider, ClientValue carrier) {
  ClientAtom* c = AtomOf(carrier);
  if (!c) {
    DropCarrier(rider);
    return;
  }
  rider->carrier = carrier;
  // Carriers passed here have been scored by CarrierScore, which accepts at most one tile of
  // distance, so the difference fits in 8 bits.
  rider->carrierDX = (int8_t)(c->x - rider->x);
  rider->carrierDY = (int8_t)(c->y - rider->y);
  rider->carried = 1;
  // Clears the stamp so that GlideAdvance can work the rider out again with its new carrier in the
  // same tick.
  rider->lastAdvanceTick = 0;
  // A carrier that is not a rider has no link of its own, so a chain ends at it.
  if (ClientMovementMode(c) != 2) DropCarrier(c);
}

// The group word and key of an icon state name "group key,..." (at most 256 characters used).
void SplitState(const char* name, std::string* group, std::string* key, bool* hasGroup) {
  *hasGroup = false;
  group->clear();
  key->clear();
  if (!name) return;
  std::string s(name, strnlen(name, 256));
  // Without a comma the name has no group or key. "crew 2,1" gives group "crew" and key "2,1";
  // "2,1" gives an empty group but still counts as having one.
  if (s.find(',') == std::string::npos) return;
  *hasGroup = true;
  size_t blank = s.find(' ');
  if (blank == std::string::npos) {
    *key = s;
  } else {
    *group = s.substr(0, blank);
    *key = s.substr(blank + 1);
  }
}

// Null for anything but a mob or an obj, which SplitState treats as a name without a group.
const char* StateName(ClientValue v) {
  const char* name = nullptr;
  if (v.type == kCvMob) MobImageId(v.datum, &name);
  else if (v.type == kCvObj) ObjImageId(v.datum, &name);
  return name;
}

}  // namespace

// The pointers lead into the atom itself, so what MoveInterp writes lands there; use the state
// only while the atom stays where it is.
GlideState AtomGlideState(ClientAtom* a) {
  return GlideState{&a->x, &a->y, &a->glideX, &a->glideY, &a->glideStep, &a->glideDir, &a->glideEndTick, &a->walkFrames};
}

// The second appearance is tried only when the first index finds none. Without either, the flags
// are 0 and the step is computed.
bool ClientAtomMoveInterp(int16_t newX, int16_t newY, GlideState& g, uint32_t appearance, uint32_t secondAppearance) {
  ClientAppearance* a = ClientAppearanceByIndex(appearance);
  if (!a) a = ClientAppearanceByIndex(secondAppearance);
  return MoveInterp(newX, newY, g, a ? a->flags : 0, a ? (int16_t)a->glideSize : 0);
}

bool ClientMoveInterp(int16_t newX, int16_t newY, GlideState& g, uint32_t eyeFlags, int16_t eyeGlideSize) {
  GlideState eye = g;
  // Cleared in a copy, so the caller's own state keeps its pointer; the other pointers still write
  // to the caller's fields.
  eye.walkFrames = nullptr;
  return MoveInterp(newX, newY, eye, eyeFlags, eyeGlideSize);
}

uint8_t ClientMovementMode(const ClientAtom* atom) {
  ClientAppearance* a = MoveAppearance(atom);
  return a ? (uint8_t)((a->flags >> 14) & 3) : 0;
}

// ---- the list ----

uint32_t GlideListCount() { return (uint32_t)Gliding().size(); }
ClientValue GlideListAt(uint32_t i) { return i < Gliding().size() ? Gliding()[i] : NullValueRef(); }

// Does not look for an earlier entry of the same thing; GlideListRemove takes out every match.
void GlideListAdd(ClientValue v) { Gliding().push_back(v); }

// Ends the walking frames but leaves the offsets. Since the list gets shorter, loops that can
// reach this walk from the end and test the index again.
void GlideListRemove(ClientValue v) {
  if (ClientAtom* a = AtomOf(v)) a->walkFrames = 0;
  auto& list = Gliding();
  list.erase(std::remove_if(list.begin(), list.end(), [&](const ClientValue& e) { return SameThing(e, v); }), list.end());
}

// Goes through both atom tables, not just the list, so offsets of unlisted atoms are cleared too.
// The eye's own offsets are not touched.
void GlideListReset() {
  for (ClientAtomTable* t : {&ClientMobTable, &ClientObjTable})
    for (uint32_t i : t->Ids()) {
      ClientAtom* a = (*t)[i];
      a->glideX = a->glideY = 0;
      a->walkFrames = 0;
    }
  Gliding().clear();
  ClientMap.viewGlideX = ClientMap.viewGlideY = 0;
  ClientResetDrawnViewCenter();
}

void GlideListCheckMoved() {
  auto& list = Gliding();
  for (size_t i = list.size(); i-- > 0;) {
    if (i >= list.size()) continue;
    ClientValue v = list[i];
    if (v.type != kCvMob && v.type != kCvObj) continue;
    ClientAtom* a = AtomOf(v);
    if (!a) continue;
    // Atoms with an irregular footprint get no tile glide. Their entry stays only while they moved
    // less than two tiles since the last call, measured in pixels: from x 4 step 24 to x 5 step 8
    // is 16 pixels with tiles of 32.
    if (ClientIrregularFootprint(a)) {
      a->glideX = a->glideY = 0;
      int32_t px = a->x * TileW() + a->stepX, py = a->y * TileH() + a->stepY;
      int32_t qx = a->prevX * TileW() + a->prevStepX, qy = a->prevY * TileH() + a->prevStepY;
      if (a->x == -1 || a->prevX == -1 || std::abs(px - qx) >= 2 * TileW() || std::abs(py - qy) >= 2 * TileH())
        GlideListRemove(v);
    }
    // Remembered for the next call, whatever was decided in this one.
    a->prevX = a->x;
    a->prevY = a->y;
    a->prevStepX = a->stepX;
    a->prevStepY = a->stepY;
  }
}

void GlideSet(ClientValue v, int32_t gx, int32_t gy) {
  ClientAtom* a = AtomOf(v);
  if (!a) return;
  bool near = std::abs(gx) < 2 * TileW() && std::abs(gy) < 2 * TileH();
  // Two tiles or more means a jump and ends the glide, except for riders, whose offset may grow
  // with that of their carrier.
  if (!near && ClientMovementMode(a) != 2) gx = gy = 0;
  a->glideX = (int16_t)std::clamp(gx, -32768, 32767);
  a->glideY = (int16_t)std::clamp(gy, -32768, 32767);
  if (a->glideX || a->glideY) return;
  // MoveInterp measures from this tick when it computes the step of the next move.
  a->glideEndTick = ClientTickCount;
  // An atom at rest stays listed until its walking frames are used up: a count of 3 goes to 2,
  // then 1, and the third call removes it.
  if (a->walkFrames) {
    a->walkFrames--;
    if (a->walkFrames) return;
  }
  GlideListRemove(v);
}

// ---- carriers ----

int CarrierScore(ClientValue thing, ClientValue candidate) {
  // Rates a candidate as carrier: 0 refused, 2 usable, 3 best. The best ones are not riders or
  // have a chain that leads to a thing that is not. Scoring can also clear a stale link of the
  // candidate.
  if (ClientRefsSamePlace(thing, candidate)) return 0;
  ClientAtom* t = AtomOf(thing);
  ClientAtom* c = AtomOf(candidate);
  if (!t || !c) return 0;
  std::string tGroup, tKey, cGroup, cKey;
  bool tHas, cHas;
  SplitState(StateName(thing), &tGroup, &tKey, &tHas);
  // The candidate must be on a cell and at most one tile away on each axis.
  if (std::abs(c->x - t->x) > 1 || std::abs(c->y - t->y) > 1 || c->x == -1) return 0;
  // It must be gliding, must not glide against the thing on either axis, and must not add a second
  // axis to a thing that glides along one. A thing at rest passes the last two tests.
  if (!c->glideX && !c->glideY) return 0;
  if ((int32_t)c->glideX * t->glideX < 0 || (int32_t)c->glideY * t->glideY < 0) return 0;
  if ((t->glideX && !t->glideY && c->glideY) || (t->glideY && !t->glideX && c->glideX)) return 0;
  SplitState(StateName(candidate), &cGroup, &cKey, &cHas);
  // Groups are compared only when both state names have one.
  if (tHas && cHas && tGroup != cGroup) return 0;
  if (ClientMovementMode(c) != 2) {
    if (!IsNullClientValue(c->carrier)) DropCarrier(c);
    return 3;
  }
  int result;
  // A strict order, so two riders do not pick each other: by key when both names have one, else by
  // lower y and then lower x. Keys compare as text, so "10" comes before "9".
  if (tHas && cHas) result = cKey < tKey ? 2 : 0;
  else result = (c->y < t->y || (c->y == t->y && c->x < t->x)) ? 2 : 0;
  ClientValue at = c->carrier;
  // Follows the candidate's own carriers. Meeting the thing itself would close a ring and is
  // refused; 100 links bound a ring that does not contain it.
  for (int links = 0; links < 100; links++) {
    if (IsNullClientValue(at)) return result;
    if (SameThing(at, thing)) return 0;
    ClientAtom* next = AtomOf(at);
    if (!next) return result;
    // The chain ends at a thing that is not a rider, which counts as best even if the order above
    // gave 0.
    if (ClientMovementMode(next) != 2) return 3;
    at = next->carrier;
  }
  return result;
}

ClientValue FindCarrier(ClientValue thing) {
  ClientAtom* t = AtomOf(thing);
  if (!t || t->x == -1) return NullValueRef();
  ClientValue best = NullValueRef();
  int bestScore = 0;
  // Keeps the first candidate of the highest score and returns true at 3, since nothing can beat
  // that.
  auto scan = [&](int cx, int cy) {
    int vx, vy;
    ServerToView(cx, cy, &vx, &vy);
    std::vector<ClientValue> values;
    ClientListValuesAtView(vx, vy, &values, 255, 0x1c);
    if (values.size() > 255) values.resize(255);
    for (size_t i = values.size(); i-- > 0;) {
      int s = CarrierScore(thing, values[i]);
      if (s > bestScore) {
        best = values[i];
        bestScore = s;
        if (s == 3) return true;
      }
    }
    return false;
  };
  // The thing's own cell comes first, then the eight around it. On equal scores the earlier find
  // stays.
  if (scan(t->x, t->y)) return best;
  for (int dy = -1; dy <= 1; dy++)
    for (int dx = -1; dx <= 1; dx++)
      if ((dx || dy) && scan(t->x + dx, t->y + dy)) return best;
  return best;
}

void GlideLightAt(int x, int y, uint8_t* luminosity, uint8_t* range) {
  auto& list = Gliding();
  for (size_t i = list.size(); i-- > 0;) {
    ClientAtom* a = AtomOf(list[i]);
    if (!a) continue;
    if (ClientMovementMode(a) != 2 && !IsNullClientValue(a->carrier)) DropCarrier(a);
    // The light is judged at the place where the thing is drawn, and it counts when that is less
    // than a tile from the asked cell on both axes.
    int32_t px = a->x * TileW() + a->glideX, py = a->y * TileH() + a->glideY;
    if (std::abs(px - x * TileW()) >= TileW() || std::abs(py - y * TileH()) >= TileH()) continue;
    ClientAppearanceSightShare(a->appearance, a->shownAppearance, nullptr, luminosity, range, false);
    // The player's own mob raises the luminosity to its sight in darkness, unless bit 0 of the
    // world flags is set.
    if (list[i].type == kCvMob && list[i].datum == ClientPlayerMob && CurrentClientState &&
        !(CurrentClientState->worldFlags & 1) && luminosity && CurrentClientState->darknessSight > *luminosity)
      *luminosity = CurrentClientState->darknessSight;
  }
}

// Advances one thing by a tick and returns 0 only when there is no such atom. Riders advance their
// carrier first and copy its glide; depth bounds how far that chain is followed.
int GlideAdvance(ClientValue v, int depth) {
  ClientAtom* a = AtomOf(v);
  if (!a) return 0;
  // The field holds the tick + 1 of the last advance; 0 is cleared.
  if (a->lastAdvanceTick == ClientTickCount + 1) return 1;
  // Stamped before the carrier is followed, so a chain leading back here normally stops; depth
  // ends it where StoreCarrier has cleared the stamp.
  a->lastAdvanceTick = ClientTickCount + 1;
  bool rider = ClientMovementMode(a) == 2;
  if (rider) {
    ClientAtom* c = AtomOf(a->carrier);
    bool keep = false;
    if (c) {
      if (a->carried) keep = true;
      else if (a->carrierByServer) {
        // A link from the server is accepted once without a check, and the stamp gives it the two
        // ticks that CarrierStillNear allows.
        a->carrierByServer = 0;
        a->carrierTick = ClientTickCount;
        keep = true;
      } else {
        keep = CarrierStillNear(a, c);
      }
    }
    if (!keep) {
      ClientValue found = FindCarrier(v);
      if (IsNullClientValue(found)) DropCarrier(a);
      else StoreCarrier(a, found);
    }
    c = AtomOf(a->carrier);
    bool stepThree = true;
    if (c && depth > 0) {
      ClientValue carrier = a->carrier;
      // The carrier moves first so that its offset is already that of this tick, and it is looked
      // up again afterwards.
      if (GlideAdvance(carrier, depth - 1) && (c = AtomOf(carrier))) {
        a->glideStep = c->glideStep;
        // Keeps the stored distance between the drawn positions. With carrierDX 1, a carrier on x
        // 7 and a rider on x 6 share one offset; while the carrier is still on x 6, the rider gets
        // 32 pixels less.
        GlideSet(v, (c->x - a->x - a->carrierDX) * TileW() + c->glideX, (c->y - a->y - a->carrierDY) * TileH() + c->glideY);
        return 1;
      }
    } else if (!c) {
      // A rider without a carrier glides on by itself from at most one tile away.
      a->glideX = (int16_t)std::clamp<int32_t>(a->glideX, -TileW(), TileW());
      a->glideY = (int16_t)std::clamp<int32_t>(a->glideY, -TileH(), TileH());
      stepThree = false;
    }
    if (stepThree && (std::abs(a->glideX) >= 2 * TileW() || std::abs(a->glideY) >= 2 * TileH()))
      a->glideX = a->glideY = 0;
  } else {
    if (!IsNullClientValue(a->carrier)) DropCarrier(a);
    if (std::abs(a->glideX) >= 2 * TileW() || std::abs(a->glideY) >= 2 * TileH()) a->glideX = a->glideY = 0;
  }
  int32_t step = 4;
  // The appearance's size wins over the atom's computed step; 4 serves an atom without an
  // appearance.
  if (ClientAppearance* ap = MoveAppearance(a)) step = ap->glideSize ? ap->glideSize : a->glideStep;
  int32_t gx = a->glideX, gy = a->glideY;
  double d = std::sqrt((double)gx * gx + (double)gy * gy);
  auto shrink = [&](int32_t g) {
    // At rest d is 0, and this test keeps the division below from being reached.
    if (!g) return 0;
    int32_t m = ClampToShort((float)(step * std::abs(g) / d + 0.5));
    if (m >= std::abs(g)) return 0;
    return g > 0 ? g - m : g + m;
  };
  // Called even when both offsets are zero, because that is what counts down the walking frames
  // and unlists the atom.
  GlideSet(v, shrink(gx), shrink(gy));
  return 1;
}

// Checks the link of each listed rider and searches again where it no longer holds, in repeated
// passes since one new link can make another possible.
void GlideRebuildCarriers() {
  for (int pass = 0; pass < 100; pass++) {
    bool anyMissed = false, anyChanged = false;
    auto& list = Gliding();
    for (size_t i = list.size(); i-- > 0;) {
      if (i >= list.size()) continue;
      ClientValue v = list[i];
      ClientAtom* a = AtomOf(v);
      if (!a || ClientMovementMode(a) != 2) continue;
      ClientAtom* c = AtomOf(a->carrier);
      if (c && CarrierScore(v, a->carrier)) {
        // The distance still matches, so the link is renewed; one given by the server is left for
        // GlideAdvance to accept.
        if (c->x - a->x == a->carrierDX && c->y - a->y == a->carrierDY) {
          if (!a->carrierByServer) StoreCarrier(a, a->carrier);
          continue;
        }
        if (a->carrierByServer) {
          a->carrierByServer = 0;
          a->carrierTick = ClientTickCount;
          continue;
        }
        if (CarrierStillNear(a, c)) continue;
      }
      bool had = !IsNullClientValue(a->carrier);
      ClientValue found = FindCarrier(v);
      if (IsNullClientValue(found)) {
        DropCarrier(a);
        anyMissed = true;
        if (had) anyChanged = true;
      } else {
        StoreCarrier(a, found);
        anyChanged = true;
      }
    }
    // Another pass helps only if some rider found nothing while some link changed. The limit of
    // 100 stops links that keep changing.
    if (!(anyMissed && anyChanged)) break;
  }
  // GlideTick clears the rebuild flag before it calls here, so this call does the tick's movement
  // rather than another rebuild.
  GlideTick();
}

// ---- the tick ----

void GlideTick() {
  if (ClientCarrierRebuild) {
    // Cleared first, because GlideRebuildCarriers calls GlideTick at its end and would otherwise
    // come back here without end.
    ClientCarrierRebuild = 0;
    GlideRebuildCarriers();
    return;
  }
  auto& list = Gliding();
  if (!list.empty()) ClientRedrawFlag = 1;
  // Advancing can remove entries, so the walk runs from the end and tests the index again.
  for (size_t i = list.size(); i-- > 0;) {
    if (i >= list.size()) continue;
    ClientValue v = list[i];
    if (!AtomOf(v)) {
      list.erase(list.begin() + (long)i);
      continue;
    }
    GlideAdvance(v, 100);
  }
  bool moved = false;
  int32_t step = ClientEyeGlideSize ? ClientEyeGlideSize : ClientEyeGlideStep;
  if ((ClientEyeGlideX || ClientEyeGlideY) && eyeMovedTick != ClientTickCount) {
    eyeMovedTick = ClientTickCount;
    moved = StepToward(&ClientEyeGlideX, &ClientEyeGlideY, 0, 0, step, true) || moved;
    if (!ClientEyeGlideX && !ClientEyeGlideY) ClientViewGlideEndTick = ClientTickCount;
  }
  // The drawn view offsets chase the eye's while the view follows the player's mob along an axis.
  ClientAtom* mob = ClientMobByIndex(ClientPlayerMob);
  int32_t tx = 0, ty = 0;
  // The view takes over the eye's offset only while the mob moves at the same step; otherwise it
  // heads for zero. On each axis the mob must also be at the view center, and the signs must agree
  // unless the view follows the mob.
  if (mob && mob->glideStep == step) {
    if (mob->x == ClientMap.viewCenterX && (ClientViewFollowsMob || (ClientEyeGlideX >= 0) == (ClientMap.viewGlideX >= 0)))
      tx = ClientEyeGlideX;
    if (mob->y == ClientMap.viewCenterY && (ClientViewFollowsMob || (ClientEyeGlideY >= 0) == (ClientMap.viewGlideY >= 0)))
      ty = ClientEyeGlideY;
  }
  int16_t* dx = &ClientMap.viewGlideX;
  int16_t* dy = &ClientMap.viewGlideY;
  // Once the eye is at rest on an axis, the view's leftover there is dropped at once instead of
  // shrinking.
  if (!ClientEyeGlideX && *dx) {
    *dx = 0;
    moved = true;
  }
  if (!ClientEyeGlideY && *dy) {
    *dy = 0;
    moved = true;
  }
  if (*dx != tx || *dy != ty) moved = StepToward(dx, dy, tx, ty, step, true) || moved;
  // Stamped in every tick in which the eye and the view are both at rest, not just when a glide
  // ends.
  if (!ClientEyeGlideX && !ClientEyeGlideY && *dx == tx && *dy == ty) ClientViewGlideEndTick = ClientTickCount;
  if (moved) ClientRedrawFlag = 1;
}

// Leaves the atoms' own offsets and walking frames as they are, unlike GlideListReset.
void GlideEngineReset() {
  Gliding().clear();
  ClientEyeGlideX = ClientEyeGlideY = 0;
  ClientEyeGlideFlags = 0;
  ClientEyeGlideSize = 0;
  ClientEyeGlideStep = 4;
  ClientViewGlideEndTick = 0;
  ClientViewFollowsMob = 0;
  ClientCarrierRebuild = 0;
  eyeMovedTick = 0xFFFFFFFFu;
}
