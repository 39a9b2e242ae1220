// Block heaps loaded from outside bytes. The first byte picks the mode (bit 0: a region of the
// file, its base and length in the next two bytes; bit 1: the exclusive flag after loading;
// bit 2: a short run of allocations, frees and reallocations on what loaded, after which the
// file must load again); the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <unistd.h>

#include "libvorn/utils/debugio.h"
#include "libvorn/utils/fmemheap.h"

namespace {
// Reports of bad input are expected by the thousand; they go nowhere.
class QuietSink : public DebugIO {
public:
  void DebugIO_Event(const char*) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink quiet;
  static FILE* f = tmpfile();
  if (!f || size == 0) return 0;
  uint8_t mode = data[0];
  data++;
  size--;
  uint32_t base = 0, length = 0;
  if (mode & 1) {
    if (size < 2) return 0;
    base = data[0] % 32;
    length = data[1];
    data += 2;
    size -= 2;
  }
  if (ftruncate(fileno(f), 0) != 0) return 0;
  rewind(f);
  if (size && fwrite(data, 1, size, f) != size) return 0;
  fflush(f);

  FmemHeap heap;
  int ok = (mode & 1) ? heap.LoadRegion(f, length, base) : heap.Load(f);
  FMemBlock* it = nullptr;
  uint32_t fptr = 0, blockSize = 0;
  while (heap.NextUsedBlock(&it, &fptr, &blockSize)) {
  }
  if (!ok || !(mode & 4)) return 0;
  heap.SetExclusive(mode & 2);
  uint32_t rng = 2166136261u;
  for (size_t i = 0; i < size; i++) rng = (rng ^ data[i]) * 16777619u;
  uint32_t last = 0;
  for (int step = 0; step < 24; step++) {
    rng = rng * 1103515245u + 12345u;
    uint32_t want = (rng >> 8) % 300;
    FMemBlock* pick = FMemBlock::Of(heap.blocks.First());
    for (uint32_t k = (rng >> 20) % 8; pick && k; k--) pick = pick->NextBlock();
    uint32_t target = pick ? pick->fptr : last;
    switch ((rng >> 16) % 5) {
      case 0: last = heap.Alloc(want); break;
      case 1: heap.Free(target); break;
      case 2: last = heap.Realloc(target, want); break;
      case 3: last = heap.ReallocNoCopy(target, want); break;
      default: {
        // An entry of unknown length: an empty block, its data appended, then its size.
        uint32_t fresh = heap.AppendEmptyBlock();
        if (fresh && fseek(f, 0, SEEK_END) == 0) {
          for (uint32_t k = 0; k < want; k++) fputc('d', f);
          heap.SetLastBlockSize(fresh, want);
        }
        break;
      }
    }
  }
  // Whatever was done to a heap that loaded, the file must load again.
  FmemHeap again;
  if (!((mode & 1) ? again.LoadRegion(f, length, base) : again.Load(f))) __builtin_trap();
  return 0;
}
