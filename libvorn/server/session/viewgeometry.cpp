/*
 * Keeps one client's view rectangle on its Link record and tells the client its size. The setters
 * store a client variable and raise viewChanged when the picture shifts. FollowEye picks the
 * centre and the leftover pixel offset. UpdateViewMargins turns that offset, the map format and
 * the largest icons into two margin sets, and a change of the scan set goes out through
 * SendViewGeometry. The containment tests combine the margins with the last centre. Functions that
 * take an index look the record up themselves and stop early when there is none.
 */
#include "libvorn/server/session/viewgeometry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libvorn/builder/value.h"
#include "libvorn/builder/worldflags.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/slink.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/queries.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/screenloc.h"
#include "libvorn/utils/sizetext.h"

namespace {

// Indexes into the margin arrays of four shorts: viewMargins, objectMargins and the local ones.
// kBottom is the side of low y, kTop the side of high y.
enum { kLeft, kRight, kTop, kBottom };
enum MapFormat { kTopDown = 0, kIsometric = 1, kSideView = 2 };
// A flag bit that shares mapFormat with the format number. ViewMapFormat strips it;
// IconOverhangMargins tests it and then leaves the icon sizes out of the margins.
constexpr uint16_t kTiledIconMap = 0x8000;
constexpr uint8_t kNorth = 1, kEast = 4, kWest = 8;

int Positive(int v) { return v > 0 ? v : 0; }
// Ceiling division for v >= 0; 0 when v + d is below 2 (a reach of nothing needs no tile).
int CeilDiv(int v, int d) { return v + d < 2 ? 0 : (v + d - 1) / d; }
// Tiles needed to cover a pixel distance of either sign, rounded up: 33 or -33 pixels with tiles
// of 32 give (33 + 31) / 32 = 2.
int CeilAbs(int v, int d) { return (abs(v) + d - 1) / d; }

// The low corner is clamped to 0 before the width is added, so near the map's low edge the
// rectangle slides instead of shrinking: centre 3 with a half width of 8 covers 0 to 16, not 0 to
// 11. Negative margins count as 0. After lastCenterZ is set to 0x7FFF no real level matches, and
// the answer is false until a centre is stored again.
bool RectContains(const Link* r, const int16_t* m, int x, int y, int z) {
  if (z != r->lastCenterZ) return false;
  int x0 = r->lastCenterX - r->scanHalfW, y0 = r->lastCenterY - r->scanHalfH;
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  return x >= x0 - Positive(m[kLeft]) && x <= x0 + 2 * r->scanHalfW + Positive(m[kRight]) &&
         y >= y0 - Positive(m[kBottom]) && y <= y0 + 2 * r->scanHalfH + Positive(m[kTop]);
}

int MapMaxX() { return World().maxx; }
int MapMaxY() { return World().maxy; }

// Whether a Value reads as false for a client variable: null, an erased reference, 0, "".
bool IsFalseSetting(const Value& v) { return !ValueIsTrue(v); }

void StoreValue(Value* field, const Value& v) { AssignValue(field, v); }

Value SizeText(int w, int h) {
  char text[32];
  snprintf(text, sizeof text, "%dx%d", w, h);
  return MakeValue(AddString(text), kValText);
}

// The isometric widening of step 2: R and U grow with a wide icon, and the tile height it stands
// on.
void IsometricStep(int W, int H, int bw, int bh, int* R, int* U, int* Zu) {
  int tileH = H;
  if (bw > W) {
    *R += bw - W;
    *U += bw - W;
    // The ground a wide icon stands on counts as its tile height, so only what rises above it adds
    // to Zu. With W 64, H 32 and an icon of 128 by 96, R and U grow by 64, tileH becomes 128 / 2 =
    // 64 and Zu grows by 32.
    tileH = W / 2 < H ? H + bw / 2 - W / 2 : (bw / 2 > H ? bw / 2 : H);
  }
  if (tileH < bh) *Zu += bh - tileH;
}

}  // namespace

uint16_t ViewTileWidth() {
  WorldContext* c = WorldCtx();
  uint16_t w = c ? c->iconWidth : 32;
  return w ? w : 32;
}

int ViewMapFormat() {
  WorldContext* c = WorldCtx();
  return c ? (uint16_t)c->mapFormat & ~kTiledIconMap : kTopDown;
}

uint16_t ViewTileHeight() {
  WorldContext* c = WorldCtx();
  if (!c) return 32;
  int f = ViewMapFormat();
  // The icon height comes from tileStepZ in the isometric and side-view formats and from
  // mapTileHeight otherwise; ViewTileStepY reads mapTileHeight in every format.
  uint16_t h = f == kIsometric || f == kSideView ? c->tileStepZ : c->mapTileHeight;
  return h ? h : 32;
}

uint16_t ViewTileStepY() {
  WorldContext* c = WorldCtx();
  uint16_t h = c ? c->mapTileHeight : 32;
  return h ? h : 32;
}

bool ClientObjectRectContains(const Link* r, int x, int y, int z) { return RectContains(r, r->objectMargins, x, y, z); }
bool ClientScanContains(const Link* r, int x, int y, int z) { return RectContains(r, r->viewMargins, x, y, z); }

// The world model asks with 1-based coordinates.
bool ClientViewContains(uint16_t index, int x, int y, int z) {
  Link* r = GetLink(index);
  return r && ClientObjectRectContains(r, x - 1, y - 1, z - 1);
}

// The order of the twelve shorts is the layout of the message. For a 15 by 15 view with margins of
// 1 the scan width is 1 + 1 + 1 + 2 * 12 = 27, the grid width 1 + 1 + 17 = 19, and each of the
// last four values is 2. The margins are read from the record, so they must be stored before this
// is called.
void SendViewGeometry(uint16_t index) {
  Link* r = GetLink(index);
  if (!r) return;
  const int16_t* m = r->viewMargins;
  NetMsg msg(kMsgViewGeometry);
  msg.PutShort((uint16_t)MapMaxX());
  msg.PutShort((uint16_t)MapMaxY());
  msg.PutShort((uint16_t)(m[kLeft] + m[kRight] + 1 + 2 * r->scanHalfW));
  msg.PutShort((uint16_t)(m[kTop] + m[kBottom] + 1 + 2 * r->scanHalfH));
  msg.PutShort((uint16_t)(m[kLeft] + m[kRight] + r->gridW));
  msg.PutShort((uint16_t)(m[kTop] + m[kBottom] + r->gridH));
  msg.PutShort(r->viewW);
  msg.PutShort(r->viewH);
  msg.PutShort((uint16_t)(m[kLeft] + 1));
  msg.PutShort((uint16_t)(m[kBottom] + 1));
  msg.PutShort((uint16_t)(m[kRight] + 1));
  msg.PutShort((uint16_t)(m[kTop] + 1));
  r->viewSent = 0;
  SendMsgToClient(&msg, index);
}

void SendViewGeometryToAll() {
  for (uint16_t i = 0, n = ClientSlotCount(); i < n; ++i)
    if (GetLink(i)) SendViewGeometry(i);
}

// Each side takes the reach of the opposite direction, since a thing left of the view shows only
// if it reaches right: left uses R, right L, top D and bottom U. Without a world the maxima are 0
// and so are the margins.
void IconOverhangMargins(int16_t* left, int16_t* top, int16_t* right, int16_t* bottom, bool full, bool add) {
  WorldContext* c = WorldCtx();
  int W = ViewTileWidth(), H = ViewTileHeight();
  int R = 0, L = 0, U = 0, D = 0, Zu = 0, Zd = 0, mw = 0, mh = 0;
  if (c) {
    R = c->extents[kReachPlusX].Highest(), L = c->extents[kReachMinusX].Highest();
    U = c->extents[kReachPlusY].Highest(), D = c->extents[kReachMinusY].Highest();
    Zu = c->extents[kReachPlusZ].Highest(), Zd = c->extents[kReachMinusZ].Highest();
    mw = c->extents[kIconWidths].Highest(), mh = c->extents[kIconHeights].Highest();
  }
  int format = ViewMapFormat();
  bool tiled = c && ((uint16_t)c->mapFormat & kTiledIconMap);
  int bw = W, bh = H;
  if (!tiled) {
    if (format == kIsometric) {
      bw = mw > W ? mw : W;
      if (!full && bw > 4 * W) bw = 4 * W;
      bh = mh > H ? mh : H;
      if (mh >= H && !full && bh > H + 3 * W / 2) bh = H + 3 * W / 2;
      IsometricStep(W, H, bw, bh, &R, &U, &Zu);
    } else {
      // Icons grow right and up from their tile, so the excess over one tile goes to R and U, the
      // larger of the two excesses to both. With tiles of 32 and a largest icon of 96 by 64, e is
      // 64, which makes left and bottom 2 and leaves right and top at 0. Without full the icon
      // counts as at most four tiles.
      int ew = mw >= W ? mw - W : 0, eh = mh >= H ? mh - H : 0;
      if (!full && mw > 4 * W) ew = 3 * W;
      if (!full && mh > 4 * H) eh = 3 * H;
      int e = ew > eh ? ew : eh;
      R += e, U += e;
    }
  }
  int Z = Zu > Zd ? Zu : Zd;
  int l, t, rt, b;
  if (format == kIsometric) {
    if (!tiled) IsometricStep(W, H, bw, bh, &R, &U, &Zu), Z = Zu > Zd ? Zu : Zd;
    // W - 1 makes the divisions below round up: with W 32 and Z 0 a reach of 0 gives 31 / 32 = 0,
    // a reach of 1 gives 32 / 32 = 1.
    int K = W - 1 + Z;
    l = K + R > 0 ? (K + R) / W : 0;
    rt = K + L > 0 ? (K + L) / W : 0;
    t = K + D > 0 ? (K + D) / W : 0;
    b = K + U > 0 ? (K + U) / W : 0;
  } else if (format == kSideView) {
    // Both axes divide by the shorter tile side, which gives the larger tile count.
    int S = W < H ? W : H;
    l = CeilDiv(R + Z, S), rt = CeilDiv(L + Z, S), t = CeilDiv(D + Z, S), b = CeilDiv(U + Z, S);
  } else {
    l = CeilDiv(R + Z, W), rt = CeilDiv(L + Z, W), t = CeilDiv(D + Z, H), b = CeilDiv(U + Z, H);
  }
  if (!full) {
    if (l > 4) l = 4;
    if (rt > 4) rt = 4;
    if (t > 4) t = 4;
    if (b > 4) b = 4;
  }
  if (add) *left += l, *top += t, *right += rt, *bottom += b;
  else *left = l, *top = t, *right = rt, *bottom = b;
}

namespace {

// Clients compare their own copy with this number. It starts at 1, so a record still holding 0 is
// due for new margins.
uint32_t extentGeneration = 1;
int16_t extentMaxima[8];   // at the last move of the generation

}  // namespace

uint32_t AppearanceExtentGeneration() { return extentGeneration; }

void NoteAppearanceExtents() {
  // Without a world the eight maxima stay 0, so losing a world that had nonzero ones also moves
  // the generation on.
  int16_t now[8] = {};
  if (WorldContext* c = WorldCtx())
    for (int k = 0; k < 8; ++k) now[k] = c->extents[k].Highest();
  if (memcmp(now, extentMaxima, sizeof now) == 0) return;
  memcpy(extentMaxima, now, sizeof now);
  ++extentGeneration;
}

bool ViewMarginsDue(const Link* r) { return r->viewChanged || r->extentGeneration != extentGeneration; }

// Builds both margin sets from the pixel offsets, the map format and the icon overhang. A change
// of the object set alone marks the map dirty and still returns false; a change of the scan set
// also forgets the last centre and resends the geometry.
bool UpdateViewMargins(uint16_t index) {
  Link* r = GetLink(index);
  if (!r || !ViewMarginsDue(r)) return false;
  // The maxima the margins are computed from become the generation's (they may have changed
  // without a notice, as when a loaded world reads its icon sizes).
  NoteAppearanceExtents();
  int W = ViewTileWidth(), H = ViewTileHeight(), format = ViewMapFormat();
  // marginsFlag is the base margin on every side. An offset that needs more tiles than the base
  // sets it to 1, and this function never lowers it again, so later small shifts leave the margins
  // alone. With the flag at 1 and W 32, a dx of 10 needs one tile and is absorbed, while a dx of
  // 40 needs two and makes the right margin 1 + 2 = 3.
  int m = r->marginsFlag;
  int dx = r->pixelX + r->lazyOffsetX, dy = r->pixelY + r->lazyOffsetY;
  if (format == kIsometric) {
    int z = r->pixelZ;
    // In the isometric format a height offset moves the picture along both map axes, with signs
    // that depend on the facing.
    dx += r->dir & (kNorth | kEast) ? -2 * z : 2 * z;
    dy += r->dir & (kNorth | kWest) ? 2 * z : -2 * z;
  }
  int tx = CeilAbs(dx, W);
  int ty = CeilAbs(dy, format == kIsometric || format == kSideView ? W : H);
  int t = m;
  if (tx > t) r->marginsFlag = 1, t = 1;
  else tx = 0, dx = 0;
  if (ty > t) r->marginsFlag = 1;
  else ty = 0, dy = 0;
  int16_t scan[4];
  scan[kLeft] = (int16_t)(m + (dx < 0 ? tx : 0));
  scan[kRight] = (int16_t)(m + (dx > 0 ? tx : 0));
  scan[kTop] = (int16_t)(m + (dy > 0 ? ty : 0));
  scan[kBottom] = (int16_t)(m + (dy < 0 ? ty : 0));
  if (format == kIsometric || format == kSideView) {
    int k;
    // In these two formats half the view's height widens left and right, and half its width widens
    // top and bottom. In side view with square tiles k is 0, so a 15 by 11 view adds 6 tiles left
    // and right and 8 above and below.
    if (format == kSideView) {
      k = ((W > H ? W : H) - 1) / H;
    } else {
      // half is kept at 1 or more because it is a divisor below, and W / 2 is 0 for a tile one
      // pixel wide.
      int S = r->viewW + r->viewH, half = W / 2 ? W / 2 : 1;
      int a = (W - ((S * W) / 2 + W - 1) % W) / 2;
      int b = (H - ((H - 1) + (S * half) / 2) % H) & ~1;
      k = ((a > b ? a : b) + W - 1) / W + ((H > half ? H : half) - 1) / half;
    }
    int side = (r->viewH + 1) / 2 + k, updown = (r->viewW + 1) / 2 + k;
    scan[kLeft] = (int16_t)(scan[kLeft] + side), scan[kRight] = (int16_t)(scan[kRight] + side);
    scan[kTop] = (int16_t)(scan[kTop] + updown), scan[kBottom] = (int16_t)(scan[kBottom] + updown);
  }
  // Both sets share the part computed so far and differ in the overhang: the scan set is capped,
  // the object set takes the full reach. The copy must be made before the first call adds to scan.
  int16_t object[4] = {scan[0], scan[1], scan[2], scan[3]};
  IconOverhangMargins(&scan[kLeft], &scan[kTop], &scan[kRight], &scan[kBottom], false, true);
  IconOverhangMargins(&object[kLeft], &object[kTop], &object[kRight], &object[kBottom], true, true);
  // The view counts as up to date from here on, even when the new margins equal the old ones;
  // otherwise they would be computed again at each update.
  r->viewChanged = 0;
  r->extentGeneration = extentGeneration;
  if (memcmp(object, r->objectMargins, sizeof object) != 0) {
    memcpy(r->objectMargins, object, sizeof object);
    r->mapDirty = 1;
  }
  if (memcmp(scan, r->viewMargins, sizeof scan) == 0) return false;
  memcpy(r->viewMargins, scan, sizeof scan);
  // The area view and the container lists are rebuilt by the next map update.
  r->lastCenterX = r->lastCenterY = r->lastCenterZ = 0x7FFF;
  r->mobX = r->mobY = 0xFFFF;
  r->updateFlags |= 0x2;
  SendViewGeometry(index);
  return true;
}

void SetClientLazyEye(uint16_t index, Value v) {
  Link* r = GetLink(index);
  if (!r) return;
  StoreValue(&r->lazyEye, v);
  bool off = IsFalseSetting(v);
  if (!off && v.type == kValText) {
    // A size text that does not parse leaves the box at its former size, although the new value is
    // already stored in lazyEye.
    int w = 0, h = 0;
    if (ParseSizeText(GetStringText(v.data), &w, &h)) {
      if (!w && !h) off = true;
      r->lazyBoxW = (uint8_t)(w > 255 ? 255 : w);
      r->lazyBoxH = (uint8_t)(h > 255 ? 255 : h);
    }
  } else if (!off) {
    float n = ValueNumber(v);
    // A number is a radius in tiles, so 3 gives a box of 7 by 7.
    uint8_t side = ClampToByte(2 * n + 1);
    r->lazyBoxW = r->lazyBoxH = side;
  }
  if (off) {
    r->lazyBoxW = r->lazyBoxH = 0;
    AssignValue(&r->virtualEye, r->eye);
    return;
  }
  // An axis with a box moves by whole tiles, and FollowEye keeps its pixel offset at 0. An offset
  // left from before has to go here, and the margins that covered it must be computed again.
  bool changed = false;
  if (r->lazyBoxW && r->lazyOffsetX) r->lazyOffsetX = 0, changed = true;
  if (r->lazyBoxH && r->lazyOffsetY) r->lazyOffsetY = 0, changed = true;
  if (changed) r->viewChanged = r->eyeMoved = 1;
  RecentreVirtualEye(index);
}

void SetClientEdgeLimit(uint16_t index, const char* text) {
  Link* r = GetLink(index);
  if (!r) return;
  uint32_t id = text && *text ? AddString(text) : 0xFFFF;
  AssignStringId(&r->edgeLimit, id);
  if (id == 0xFFFF) {
    r->edgeX1 = r->edgeX2 = r->edgeY1 = r->edgeY2 = -1;
    return;
  }
  ScreenLoc loc;
  const char* cursor = text;
  if (ParseLocationText(nullptr, &cursor, &loc, false) <= 0) return;
  ScreenCorner& a = loc.corner1;
  ScreenCorner& b = loc.corner2;
  if (a.x == kScreenLocUnset) a.x = 1;
  if (a.y == kScreenLocUnset) a.y = 1;
  // Text coordinates are 1-based. The first corner becomes 0-based and the second is kept as it
  // is, which makes it an exclusive 0-based end: corners 5 and 20 are stored as 4 and 20 and mean
  // tiles 4 to 19. FollowEye reads -1 as no limit.
  r->edgeX1 = (int16_t)(a.x - 1);
  r->edgeY1 = (int16_t)(a.y - 1);
  r->edgeX2 = b.x == kScreenLocUnset ? -1 : b.x;
  r->edgeY2 = b.y == kScreenLocUnset ? -1 : b.y;
}

void SetClientPixelOffset(uint16_t index, int16_t x, int16_t y, int16_t z) {
  Link* r = GetLink(index);
  if (!r) return;
  if (r->pixelX == x && r->pixelY == y && r->pixelZ == z) return;
  r->pixelX = x, r->pixelY = y, r->pixelZ = z;
  r->viewChanged = r->eyeMoved = 1;
}

namespace {

// The coordinate of one axis kept inside the map by a lazy box side.
int ClampAxis(int c, int box, int max) {
  // With a box of 7 on an axis of 50 tiles, 2 becomes 3 and 48 becomes 46. The last test must come
  // last: when the box is as wide as the map the two clamps contradict each other, and the middle
  // of the map wins.
  int half = box / 2;
  if (c < half) c = half;
  if (c + half >= max) c = max - half - 1;
  if (half >= max / 2) c = max / 2;
  return c;
}

}  // namespace

void RecentreVirtualEye(uint16_t index) {
  Link* r = GetLink(index);
  if (!r) return;
  // An eye that stands on no turf has no coordinates to clamp, so the virtual eye becomes the eye
  // itself.
  Value turf = GetContainingTurf(r->eye);
  int x, y, z;
  if (!TurfCoords(turf, &x, &y, &z)) {
    AssignValue(&r->virtualEye, r->eye);
    return;
  }
  x = ClampAxis(x, r->lazyBoxW, MapMaxX());
  y = ClampAxis(y, r->lazyBoxH, MapMaxY());
  AssignValue(&r->virtualEye, TurfAt((uint16_t)x, (uint16_t)y, (uint16_t)z));
}

void EyeLocations(uint16_t index, Value* area, Value* eyePlace, Value* virtualPlace) {
  *area = *eyePlace = *virtualPlace = kNullValue;
  Link* r = GetLink(index);
  if (!r) return;
  auto place = [](Value v) {
    // A location chain never holds more steps than there are objs and mobs.
    for (uint32_t guard = 0, n = World().objs.Count() + World().mobs.Count() + 2; guard < n; ++guard) {
      if (v.type == kValTurf || v.type == kValArea || !ValueIsTrue(v)) return v.type == kValTurf || v.type == kValArea ? v : kNullValue;
      v = GetLoc(v);
    }
    return kNullValue;
  };
  Value P = place(r->eye);
  // A virtual eye that is a turf is its own place. One that is null or an area counts as being
  // where the eye is.
  Value V;
  if (r->virtualEye.type == kValTurf) V = r->virtualEye;
  else if (IsNullValue(r->virtualEye) || r->virtualEye.type == kValArea) V = P;
  else V = place(r->virtualEye);
  *eyePlace = P;
  *virtualPlace = V;
  *area = P.type == kValTurf ? GetLoc(P) : P;
}

// Works in three steps: takes the eye's turf, or the lazy box's centre, as the centre; lets the
// map's edge or the edge limit shift it; then stores the pixel offset and the virtual eye if they
// changed. A changed offset raises viewChanged, because UpdateViewMargins adds it to the margins.
void FollowEye(uint16_t index) {
  Link* r = GetLink(index);
  if (!r || !ValueIsTrue(r->mob)) return;
  Value area, P, V;
  EyeLocations(index, &area, &P, &V);
  if (P.type != kValTurf) {
    AssignValue(&r->virtualEye, r->eye);
    return;
  }
  int W = ViewTileWidth(), Hy = ViewTileStepY();
  int bx = 0, by = 0, bw = W, bh = Hy, step = 0;
  if (r->eye.type == kValObj || r->eye.type == kValMob) GetAtomBounds(r->eye.type, r->eye.data, &bx, &by, &bw, &bh, &step);
  // The offset from the middle of a plain tile to the middle of the eye's bounds: bounds 64 wide
  // at 0 with W 32 give 16.
  int ax = bx + (bw - W) / 2, ay = by + (bh - Hy) / 2;
  int qx = ax, qy = ay;
  int ox, oy, oz, ex, ey, ez;
  TurfCoords(P, &ox, &oy, &oz);
  ex = ox, ey = oy, ez = oz;
  if ((r->eye.type == kValObj || r->eye.type == kValMob) && AtomHasCustomBounds(r->eye.type, r->eye.data)) {
    // The eye's turf moved by the whole tiles of its pixel position, at most to the map's edge.
    int sx = qx >= 0 ? qx / W : -((-qx + W - 1) / W), sy = qy >= 0 ? qy / Hy : -((-qy + Hy - 1) / Hy);
    int nx = ex + sx, ny = ey + sy;
    if (nx < 0) nx = 0;
    if (nx >= MapMaxX()) nx = MapMaxX() - 1;
    if (ny < 0) ny = 0;
    if (ny >= MapMaxY()) ny = MapMaxY() - 1;
    qx -= (nx - ex) * W, qy -= (ny - ey) * Hy;
    ex = nx, ey = ny;
  }
  (void)ez;
  int cx, cy, cz;
  bool snap;
  int w = r->lazyBoxW, h = r->lazyBoxH;
  if (!w && !h) {
    cx = ox, cy = oy;
    // A virtual eye that an edge turned into a turf differs from the eye, so it snaps back as soon
    // as the edge no longer holds it.
    snap = !ValuesEqual(r->virtualEye, r->eye);
  } else {
    if (w) ax = 0;
    if (h) ay = 0;
    // A virtual eye without coordinates gets a level that cannot equal the eye's, which forces a
    // move on both axes.
    if (!TurfCoords(V, &cx, &cy, &cz)) cx = ox, cy = oy, cz = oz + 1;
    bool both = cz != oz || r->virtualEye.type != kValTurf;
    // A box of 7 gives 4, so the centre stays while the eye is within 3 tiles of it. On the high
    // side the width of the eye's bounds counts too. A side of 0 gives 0, so that axis follows at
    // every step.
    int halfW = (w + 1) / 2, halfH = (h + 1) / 2;
    bool moveX = both || (ex < cx && cx - ex >= halfW) || (ex > cx && (ex - cx) + (qx + bw - 1) / W >= halfW);
    bool moveY = both || (ey < cy && cy - ey >= halfH) || (ey > cy && (ey - cy) + (qy + bh - 1) / Hy >= halfH);
    if (moveX || moveY) {
      if ((w && h) || (moveX && moveY)) {
        RecentreVirtualEye(index);
      } else {
        // One axis moves and the other keeps the virtual eye's coordinate, so leaving the box
        // sideways does not shift the view up or down.
        int tx, ty, tz;
        if (TurfCoords(GetContainingTurf(r->eye), &tx, &ty, &tz) && r->virtualEye.type == kValTurf) {
          int vx, vy, vz;
          TurfCoords(r->virtualEye, &vx, &vy, &vz);
          if (moveX) vx = ClampAxis(tx, w, MapMaxX());
          else vy = ClampAxis(ty, h, MapMaxY());
          AssignValue(&r->virtualEye, TurfAt((uint16_t)vx, (uint16_t)vy, (uint16_t)vz));
        } else {
          RecentreVirtualEye(index);
        }
      }
      r = GetLink(index);
      int vz;
      if (TurfCoords(GetContainingTurf(r->virtualEye), &cx, &cy, &vz)) ex = cx, ey = cy, oz = vz;
    }
    snap = false;
  }
  // The limits are half-open, from u1 up to but not including u2. An edge limit outside the map is
  // ignored in favour of the map's own edge.
  int ux1 = 0, ux2 = MapMaxX(), uy1 = 0, uy2 = MapMaxY();
  if (r->edgeLimit != 0xFFFF) {
    if (r->edgeX2 >= 0 && r->edgeX2 < MapMaxX()) ux2 = r->edgeX2;
    if (r->edgeY2 >= 0 && r->edgeY2 < MapMaxY()) uy2 = r->edgeY2;
    ux1 = r->edgeX1 >= 0 && r->edgeX1 <= ux2 ? r->edgeX1 : 0;
    uy1 = r->edgeY1 >= 0 && r->edgeY1 <= uy2 ? r->edgeY1 : 0;
  }
  bool changed = false;
  bool edge = r->perspective & kEdgePerspective;
  // A view of v tiles that covers the whole range is centred in it. Otherwise the centre is held
  // back only with kEdgePerspective: for 15 tiles on a range of 0 to 50, an eye at 3 gives centre
  // 7 (tiles 0 to 14) and an eye at 45 gives 42 (tiles 35 to 49). Where the edge holds the view
  // its pixel offset is dropped.
  auto axis = [&](int v, int u1, int u2, int e, int q, int tile, int o, int* c, int* a) {
    if (v >= u2 - u1) {
      *c = u1 + (u2 - u1) / 2;
      changed = changed || *c != o;
      *a = 0;
      return;
    }
    if (!edge) return;
    int lo = q < 0 ? (-q + tile - 1) / tile : 0;
    if (e - lo < u1 + v / 2) {
      changed = changed || *c != u1 + v / 2;
      *c = u1 + v / 2;
      *a = 0;
      return;
    }
    int k = (v - 1) / 2, hi = q > 0 ? (q + tile - 1) / tile : 0;
    if (e + k + hi < u2) {
      changed = changed || *c != o;
      *c = o;
    } else {
      changed = changed || *c != u2 - k - 1;
      *c = u2 - k - 1;
      *a = 0;
    }
  };
  axis(r->viewW, ux1, ux2, ex, qx, W, ox, &cx, &ax);
  axis(r->viewH, uy1, uy2, ey, qy, Hy, oy, &cy, &ay);
  if (r->lazyOffsetX != ax || r->lazyOffsetY != ay) {
    r->lazyOffsetX = (int16_t)ax, r->lazyOffsetY = (int16_t)ay;
    r->viewChanged = r->eyeMoved = 1;
  }
  if (changed && (cx != ox || cy != oy)) AssignValue(&r->virtualEye, TurfAt((uint16_t)cx, (uint16_t)cy, (uint16_t)oz));
  else if (snap) AssignValue(&r->virtualEye, r->eye);
}

void SetClientEye(uint16_t index, Value v) {
  Link* r = GetLink(index);
  if (!r) return;
  // The box must be gone before the new eye is stored, or it would go on holding the view back.
  if (WorldFlags & kWorldLazyEyeUnused) {
    r->lazyBoxW = r->lazyBoxH = 0;
    ClearValue(&r->lazyEye);
  }
  AssignValue(&r->eye, v);
  AssignValue(&r->virtualEye, v);
}

void UpdateViewValue(Link* r) {
  Value v;
  if (r->viewW == r->viewH && (r->viewW & 1)) v = MakeFloatValue((float)(r->viewW / 2));
  else v = SizeText(r->viewW, r->viewH);
  AssignValue(&r->view, v);
}

int SetClientView(uint16_t index, int width, int height, Value view) {
  Link* r = GetLink(index);
  if (!r) return 0;
  width = width < 0 ? 0 : width > 255 ? 255 : width;
  if (height < 0) {
    r->viewW = (uint16_t)width, r->viewH = 0;
    r->gridW = (uint16_t)(width + 2), r->gridH = 2;
    r->scanHalfW = (uint16_t)(width / 2 + 5), r->scanHalfH = 5;
  } else {
    if (height > 255) height = 255;
    // At most 71 * 71 = 5041 tiles are shown. The longer side gives way first, so 100 by 60
    // becomes 84 by 60; when both sides exceed 71 the view becomes 71 by 71. Neither divisor can
    // be 0, since the product is above 5041.
    if (width * height > 5041) {
      if (width * width <= 5041) height = 5041 / width;
      else if (height * height <= 5041) width = 5041 / height;
      else width = height = 71;
    }
    r->viewW = (uint16_t)width, r->viewH = (uint16_t)height;
    r->gridW = (uint16_t)(width + 2), r->gridH = (uint16_t)(height + 2);
    r->scanHalfW = (uint16_t)(width / 2 + 5), r->scanHalfH = (uint16_t)(height / 2 + 5);
  }
  // The map view is rebuilt from nothing: the last centre and positions forgotten, everything
  // resent.
  r->lastCenterX = r->lastCenterY = r->lastCenterZ = 0x7FFF;
  r->mobX = r->mobY = r->eyeX = r->eyeY = 0x7FFF;
  r->refreshMapView = 1;
  r->mapDirty = 1;
  r->updateFlags |= 0x2;
  r->viewChanged = 1;
  // This message still carries the old margins. viewChanged makes the next UpdateViewMargins
  // compute new ones and send again if they differ.
  SendViewGeometry(index);
  r = GetLink(index);
  if (!r) return 1;
  int shown = height < 0 ? 0 : height;
  // A lazy box larger than the view would let the eye leave the screen, so the box takes the
  // view's size. The view Value serves as it is, because a number means the same in both: 7 is 15
  // tiles.
  bool keepInside = width < r->lazyBoxW || shown < r->lazyBoxH ||
                    ((WorldFlags & kWorldLazyEyeUnused) &&
                     (r->lazyBoxW || r->lazyBoxH || width >= MapMaxX() || shown >= MapMaxY()));
  if (keepInside) SetClientLazyEye(index, IsFalseSetting(view) ? SizeText(width, shown) : view);
  r = GetLink(index);
  if (!r) return 1;
  if (!IsFalseSetting(view)) AssignValue(&r->view, view);
  else UpdateViewValue(r);
  return 1;
}
