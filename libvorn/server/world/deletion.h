// The final step of deleting a thing: what the built-in Del of objs, mobs, areas and datums does,
// and how the contents of a deleted container go. Deletion is eager and total: every reference
// still held anywhere is erased (EraseObject), so no Value names a freed id. The free mark (objs,
// mobs), the datum mark, the count marker and the deletion state's cached record keep nested
// deletions from deleting one thing twice.
#pragma once

#include <cstdint>

#include "libvorn/server/interp/procstate.h"
#include "libvorn/utils/value.h"

// Holds the thing being deleted across the calls that may run world code; the cached record is
// cleared when something else erases the thing meanwhile.
class HardCodedDelProcState : public HardCodedProcState {
public:
  explicit HardCodedDelProcState(Value thing);
  void EraseRef(Value erased) override;
  // The thing's record while it is not erased, else none.
  void* record = nullptr;
};

// Delete now (no Del proc of the thing itself runs); nothing for an id without a record or a
// thing already being deleted. Run world code (the contents' Del) while the world runs.
void DelObj(uint32_t obj);
void DelMob(uint32_t mob);
void DelArea(uint32_t area);
void DeleteDatum(uint32_t datum);
// Takes every obj and mob out of a container and deletes them: while the world runs their Del
// procs first (65534 at most), then the built-in deletion of what is left. Nested containers
// are deleted from an explicit work list, so containment depth costs no C++ stack.
void EmptyContainer(const Value& container);
// The built-in Del of a thing (the fallback when world code defines none).
void HardCodedDel(const Value& thing);
