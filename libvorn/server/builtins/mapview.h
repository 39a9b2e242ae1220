// What can be seen from one point of the map: a grid of cells around an eye, the line of sight
// blocked by opaque cells, darkness and light, and the viewer's sight flags. The base class owns
// the grid, the distance rings, the passes and the report of visible cells in ring order; a
// subclass says what each cell holds (QueryCell) and what to do with each visible cell
// (ReportCell). It knows nothing of the server: the client engine derives its own view from it.
// The server's view (ServerMapView, below) is one global object; a list obtained from it is valid
// until the next ComputeServerView.
#pragma once

#include <cstdint>
#include <vector>

#include "libvorn/utils/value.h"

// One cell of the grid, byte by byte.
struct MapViewCell {
  int8_t cheb;           // Chebyshev distance from the sight origin, capped at 127; -1 beyond
  int8_t manh;           // Manhattan distance, likewise
  uint8_t light;
  uint8_t areaLight;     // non-zero when the cell's area gives light
  uint8_t transparent;
  uint8_t visible;       // after the passes: seen and lit (255 for a seen opaque cell)
  uint8_t infrared;
  uint8_t lineOfSight;   // seen, lit or not
};

// Visibility bits of a reported cell.
enum : uint8_t { kCellSeenLit = 1, kCellInSight = 2, kCellInfrared = 4 };

class MapView {
public:
  MapView();
  virtual ~MapView() = default;
  MapView(const MapView&) = delete;
  MapView& operator=(const MapView&) = delete;

  // A zeroed grid of (viewW + 2) x (viewH + 2) when the shape changed, keeping the cells that
  // exist in both; the bounds become 1, 1, viewW, viewH.
  virtual void Resize();
  // What a cell holds, for grid column gx and row gy.
  virtual void QueryCell(int gx, int gy, bool* transparent, uint8_t* light, bool* areaLight, uint8_t* infrared) = 0;
  // A cell with any visibility bit, in ring order.
  virtual void ReportCell(int gx, int gy, uint8_t bits) = 0;

  // Each argument that differs from the stored one replaces it and marks the view dirty; a new
  // size or new offsets recompute the rings. Sizes are clamped to 0..255, offsets to 16 bits.
  void Configure(int eyeX, int eyeY, int eyeZ, int viewW, int viewH, int offX, int offY, bool seeAll, bool blind,
                 uint8_t seeInDark, bool seeInfrared);
  // Runs the passes; 1 when the grid was recomputed, 0 when nothing had to change.
  int Compute();
  int ComputeBlind();
  // ReportCell for every inner cell with a visibility bit: the origin, then ring 1, and so on.
  void Report();

  MapViewCell& Cell(int gx, int gy) { return cells[(size_t)gx * gridH + gy]; }
  const MapViewCell& Cell(int gx, int gy) const { return cells[(size_t)gx * gridH + gy]; }

  uint16_t gridW = 0, gridH = 0;
  std::vector<MapViewCell> cells;
  int8_t maxCheb = 0, maxManh = 0;
  int16_t eyeX = 0, eyeY = 0, eyeZ = 0;
  int16_t viewW = 0, viewH = 0;
  int16_t offX = 0, offY = 0;
  int16_t centreX = 0, centreY = 0;
  int16_t minX = 0, minY = 0, maxX = 0, maxY = 0;
  uint8_t seeAll = 0, seeInfrared = 0, blind = 0;
  uint8_t dirty = 1, queried = 1, geometryChanged = 1;
  uint8_t fillGaps = 0;
  uint8_t seeInDark = 0;

protected:
  // The inner cells by Chebyshev and by Manhattan ring (indexes into cells), so that each flood
  // visits each cell once. Within a ring the order does not matter: a cell of ring K + 1 reads
  // only ring-K values, which the pass does not change.
  std::vector<std::vector<uint32_t>> chebRings, manhRings;
  std::vector<uint8_t> scratch;
  std::vector<std::vector<uint32_t>> lightBuckets;

private:
  void ComputeRings();
  void SpreadLight(int maxLight);
  void CompleteWalls();
};

// The server's view: the turf of every grid cell, the bits last reported for each, and the list
// of visible turfs that the view and range lists read.
class ServerMapView : public MapView {
public:
  void Resize() override;
  void QueryCell(int gx, int gy, bool* transparent, uint8_t* light, bool* areaLight, uint8_t* infrared) override;
  void ReportCell(int gx, int gy, uint8_t bits) override;

  Value& TurfCell(int gx, int gy) { return turfs[(size_t)gx * turfH + gy]; }
  uint8_t Mark(int gx, int gy) const { return marks[(size_t)gx * turfH + gy]; }

  uint16_t turfW = 0, turfH = 0;
  std::vector<Value> turfs;     // no references: the map's turfs
  std::vector<uint8_t> marks;
  // The visible list: (turf, bits) in report order, 32-bit count.
  std::vector<Value> visibleTurfs;
  std::vector<uint8_t> visibleBits;
};

ServerMapView& TheServerMapView();

// Configures the server's view for the viewer (a client, a mob, or anything else), the centre
// turf and the size (-12345 the default) and runs it; the visible list holds the result (emptied
// for a centre that is no turf).
void ComputeServerView(const Value& viewer, const Value& centre, int width, int height, bool seeAll);
