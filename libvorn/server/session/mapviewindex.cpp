/*
 * Keeps a process-wide table from map region to the client slots whose view rectangles touch it,
 * so a change at a cell is offered to few clients. IndexClientView turns a record's scan areas and
 * object rectangle into region keys and files or unfiles only the differences; the record keeps
 * its sorted keys, which UnindexClientView needs to take it out again. Lookups go from cell to
 * region to candidate list, and each candidate is then tested against its exact rectangle.
 */
#include "libvorn/server/session/mapviewindex.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "libvorn/server/world/link.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/wtables.h"

namespace {

constexpr int kRegionShift = 3;   // regions of 8x8 cells
// Cells entered since a scan that are kept per kind; past it the next scan is whole.
constexpr size_t kEnteredLimit = 128;

using Regions = std::unordered_map<uint64_t, std::vector<uint16_t>>;
Regions& Index() {
  static Regions regions;
  return regions;
}

// Level, row and column share one key, so rx and ry must stay below 2^20 or they would run into
// the next field: region (2, 1) on level 0 gives 1048578.
uint64_t RegionKey(int rx, int ry, int z) { return ((uint64_t)(uint32_t)z << 40) | ((uint64_t)(uint32_t)ry << 20) | (uint32_t)rx; }

// The box of regions (x1, y1, x2, y2, z) of a rectangle of cells (corners inclusive) on level z,
// clipped below at 0; z is -1 for none.
void RegionBox(int32_t* box, int left, int bottom, int right, int top, int z) {
  if (z < 0 || right < 0 || top < 0 || right < left || top < bottom) {
    box[0] = box[1] = 0, box[2] = box[3] = box[4] = -1;
    return;
  }
  // Cells -3 to 20 become regions 0 to 2.
  box[0] = std::max(left, 0) >> kRegionShift, box[1] = std::max(bottom, 0) >> kRegionShift;
  box[2] = right >> kRegionShift, box[3] = top >> kRegionShift, box[4] = z;
}

void AddRegions(std::vector<uint64_t>* out, const int32_t* box) {
  if (box[4] < 0) return;
  for (int ry = box[1]; ry <= box[3]; ++ry)
    for (int rx = box[0]; rx <= box[2]; ++rx) out->push_back(RegionKey(rx, ry, box[4]));
}

void Unfile(uint64_t key, uint16_t index) {
  auto it = Index().find(key);
  if (it == Index().end()) return;
  std::vector<uint16_t>& list = it->second;
  list.erase(std::remove(list.begin(), list.end(), index), list.end());
  // Dropping empty lists keeps the Index().empty() shortcuts meaningful.
  if (list.empty()) Index().erase(it);
}

void File(uint64_t key, uint16_t index) {
  std::vector<uint16_t>& list = Index()[key];
  if (std::find(list.begin(), list.end(), index) == list.end()) list.push_back(index);
}

}  // namespace

void IndexClientView(uint16_t index) {
  Link* r = GetLink(index);
  if (!r) return;
  int32_t boxes[3][5];
  const ViewScanKey &o = r->objScan, &m = r->mobScan;
  RegionBox(boxes[0], o.left, o.bottom, o.right, o.top, o.z);
  RegionBox(boxes[1], m.left, m.bottom, m.right, m.top, m.z);
  RegionBox(boxes[2], 0, 0, -1, -1, -1);
  if (r->lastCenterZ != 0x7FFF) {
    // The object rectangle as ClientObjectRectContains reads it.
    int x0 = std::max(r->lastCenterX - r->scanHalfW, 0), y0 = std::max(r->lastCenterY - r->scanHalfH, 0);
    const int16_t* g = r->objectMargins;
    // The low corner is clamped before the width is added, so the rectangle slides instead of
    // shrinking: centre 3 with half-width 10 and no margins covers 0 to 20, not 0 to 13.
    RegionBox(boxes[2], x0 - std::max<int>(g[0], 0), y0 - std::max<int>(g[3], 0), x0 + 2 * r->scanHalfW + std::max<int>(g[1], 0),
              y0 + 2 * r->scanHalfH + std::max<int>(g[2], 0), r->lastCenterZ);
  }
  if (!memcmp(boxes, r->viewRegionBoxes, sizeof boxes)) return;
  memcpy(r->viewRegionBoxes, boxes, sizeof boxes);
  static std::vector<uint64_t> now;
  now.clear();
  for (const int32_t* box : boxes) AddRegions(&now, box);
  // The three boxes often overlap; sorting removes repeated keys and is what the binary searches
  // here and on the stored viewRegions rely on.
  std::sort(now.begin(), now.end());
  now.erase(std::unique(now.begin(), now.end()), now.end());
  if (now == r->viewRegions) return;
  for (uint64_t key : r->viewRegions)
    if (!std::binary_search(now.begin(), now.end(), key)) Unfile(key, index);
  for (uint64_t key : now)
    if (!std::binary_search(r->viewRegions.begin(), r->viewRegions.end(), key)) File(key, index);
  r->viewRegions.assign(now.begin(), now.end());
}

void UnindexClientView(Link* r) {
  for (uint64_t key : r->viewRegions) Unfile(key, r->index);
  r->viewRegions.clear();
  // RegionBox never yields level -2, so the next IndexClientView cannot mistake its boxes for
  // unchanged ones and files the client again.
  for (int32_t* box : r->viewRegionBoxes) box[4] = -2;
  r->objsEntered.clear();
  r->mobsEntered.clear();
  r->enteredOverflow = 0;
}

// The result points into the live table: filing or unfiling may change or destroy the list, so
// callers that run foreign code copy it first.
const std::vector<uint16_t>* ClientsNearCell(int x, int y, int z) {
  if (x < 0 || y < 0 || z < 0 || Index().empty()) return nullptr;
  auto it = Index().find(RegionKey(x >> kRegionShift, y >> kRegionShift, z));
  return it == Index().end() ? nullptr : &it->second;
}

void NoteThingEnteredTurf(uint32_t cell, bool mobs) {
  int x, y, z;
  if (Index().empty() || !TurfCoords(MakeTurfValue(cell), &x, &y, &z)) return;
  const std::vector<uint16_t>* near = ClientsNearCell(x, y, z);
  if (!near) return;
  for (uint16_t i : *near) {
    Link* r = GetLink(i);
    if (!r) continue;
    const ViewScanKey& k = mobs ? r->mobScan : r->objScan;
    if (z != k.z || x < k.left || x > k.right || y < k.bottom || y > k.top) continue;
    std::vector<uint32_t>& entered = mobs ? r->mobsEntered : r->objsEntered;
    // The 129th cell is not stored but sets a bit, 1 for objs or 2 for mobs.
    if (entered.size() < kEnteredLimit) entered.push_back(cell);
    else r->enteredOverflow |= mobs ? 2 : 1;
  }
}

void RefreshClientsViewingCell(int x, int y, int z) {
  ForClientsViewingCell(x, y, z, [](uint16_t, Link* r) { r->refreshMapView = 1; });
}

void VisitClientsViewingCell(int x, int y, int z, void (*fn)(uint16_t index, Link* r, void* data), void* data) {
  const std::vector<uint16_t>* near = ClientsNearCell(x, y, z);
  if (!near) return;
  // Sorted, as a walk of the slots would meet them; a copy, since fn may file clients anew.
  std::vector<uint16_t> clients(*near);
  std::sort(clients.begin(), clients.end());
  // The record is looked up and tested just before its own call, so changes made by earlier fn
  // calls count.
  for (uint16_t i : clients)
    if (Link* r = GetLink(i); r && ClientObjectRectContains(r, x, y, z)) fn(i, r, data);
}
