// A graphical client's mirror of the map around its eye, kept by difference: the turf layer
// (messages 20, 18 and 97 as the view scrolls, is refreshed or changes level), the areas of the
// cells (32), the objs in view (8) and the mobs with the eye's position and sight (7), or, with
// the eye inside a container, that container's objs (34) and mobs (33). The per-tick update calls
// UpdateClientMap for each client in the world.
#pragma once

#include <cstdint>

#include "libvorn/utils/value.h"

struct Link;
class Bag;
class NetMsg;

// The view box of a centre: the scan rectangle around it widened by the record's margins (the
// view margins, or the big-icon margins for the extended box). Corners inclusive; left and bottom
// may be negative.
struct ViewBox {
  int left, bottom, right, top;
};
ViewBox ComputeViewBox(const Link* r, int x, int y, bool extended);

// The per-update entry point: the turf view, then the obj and mob views.
void UpdateClientMap(uint16_t index);
void UpdateAreaView(Value centre, uint16_t index);
void UpdateObjView(uint16_t index, bool forced);
void UpdateMobView(uint16_t index, bool forced);
// Appends the eight sections of a view bag's changes (at most 100 items each); *more is set when
// section 1 or 2 was cut there and another message must follow.
void WriteMapObjectChanges(uint16_t index, Bag& bag, NetMsg* msg, bool* more);
// The end of a cell stream: a run that ended after one repetition becomes two plain ids.
void FinishCellStream(NetMsg* msg, uint32_t last, uint32_t count);

void ClearMobViewBag(Link* r);
void ClearObjViewBag(Link* r);
void ClearContainerLists(Link* r);
void ClearInventoryLists(Link* r);
// The turfs of the map changed: the whole turf view is resent (same level), or the pending
// ranges are announced.
void RequestTurfRefresh(Link* r);
void MarkMapDirty(Link* r);
// Releases what the view bags and the eye's container hold (the record is being cleared).
void ReleaseMapView(Link* r);
