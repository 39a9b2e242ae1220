// The clients' view rectangles filed by region of the map (squares of 8x8 cells per level), so
// that a change at a cell reaches only the clients whose view can hold it instead of every client
// slot. A client is filed under the regions of its last obj and mob scan areas and of its object
// rectangle (ClientObjectRectContains); it is filed again whenever one of them is set. The lists
// may hold more clients than a cell concerns: callers test each one exactly.
#pragma once

#include <cstdint>
#include <vector>

#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/viewgeometry.h"

// Files the client under the regions its rectangles now cover (nothing when they are unchanged).
void IndexClientView(uint16_t index);
// Takes the record out of every region (the record is being cleared).
void UnindexClientView(Link* r);
// The clients filed under the region of the cell (0-based), or none.
const std::vector<uint16_t>* ClientsNearCell(int x, int y, int z);

// Calls fn(index, record) for each client whose object rectangle holds the cell (0-based).
template <class Fn>
void ForClientsViewingCell(int x, int y, int z, Fn fn);

// ---- template bodies ----

template <class Fn>
void ForClientsViewingCell(int x, int y, int z, Fn fn) {
  const std::vector<uint16_t>* near = ClientsNearCell(x, y, z);
  if (!near) return;
  // A copy: fn may file clients anew.
  std::vector<uint16_t> clients(*near);
  for (uint16_t i : clients)
    if (Link* r = GetLink(i); r && ClientObjectRectContains(r, x, y, z)) fn(i, r);
}
