#include "libvorn/server/session/mapviewindex.h"

#include <algorithm>
#include <unordered_map>

#include "libvorn/server/session/link.h"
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

uint64_t RegionKey(int rx, int ry, int z) { return ((uint64_t)(uint32_t)z << 40) | ((uint64_t)(uint32_t)ry << 20) | (uint32_t)rx; }

// The regions of a rectangle (corners inclusive) on level z, clipped below at 0.
void AddRegions(std::vector<uint64_t>* out, int left, int bottom, int right, int top, int z) {
  if (z < 0 || right < 0 || top < 0 || right < left || top < bottom) return;
  left = std::max(left, 0), bottom = std::max(bottom, 0);
  for (int ry = bottom >> kRegionShift; ry <= top >> kRegionShift; ++ry)
    for (int rx = left >> kRegionShift; rx <= right >> kRegionShift; ++rx) out->push_back(RegionKey(rx, ry, z));
}

void AddScanRegions(std::vector<uint64_t>* out, const ViewScanKey& k) { AddRegions(out, k.left, k.bottom, k.right, k.top, k.z); }

void Unfile(uint64_t key, uint16_t index) {
  auto it = Index().find(key);
  if (it == Index().end()) return;
  std::vector<uint16_t>& list = it->second;
  list.erase(std::remove(list.begin(), list.end(), index), list.end());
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
  std::vector<uint64_t> now;
  AddScanRegions(&now, r->objScan);
  AddScanRegions(&now, r->mobScan);
  if (r->lastCenterZ != 0x7FFF) {
    // The object rectangle as ClientObjectRectContains reads it.
    int x0 = std::max(r->lastCenterX - r->scanHalfW, 0), y0 = std::max(r->lastCenterY - r->scanHalfH, 0);
    const int16_t* m = r->objectMargins;
    AddRegions(&now, x0 - std::max<int>(m[0], 0), y0 - std::max<int>(m[3], 0), x0 + 2 * r->scanHalfW + std::max<int>(m[1], 0),
               y0 + 2 * r->scanHalfH + std::max<int>(m[2], 0), r->lastCenterZ);
  }
  std::sort(now.begin(), now.end());
  now.erase(std::unique(now.begin(), now.end()), now.end());
  if (now == r->viewRegions) return;
  for (uint64_t key : r->viewRegions)
    if (!std::binary_search(now.begin(), now.end(), key)) Unfile(key, index);
  for (uint64_t key : now)
    if (!std::binary_search(r->viewRegions.begin(), r->viewRegions.end(), key)) File(key, index);
  r->viewRegions.swap(now);
}

void UnindexClientView(Link* r) {
  for (uint64_t key : r->viewRegions) Unfile(key, r->index);
  r->viewRegions.clear();
  r->objsEntered.clear();
  r->mobsEntered.clear();
  r->enteredOverflow = 0;
}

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
    if (entered.size() < kEnteredLimit) entered.push_back(cell);
    else r->enteredOverflow |= mobs ? 2 : 1;
  }
}

void RefreshClientsViewingCell(int x, int y, int z) {
  ForClientsViewingCell(x, y, z, [](uint16_t, Link* r) { r->refreshMapView = 1; });
}
