// Memory mapped ahead: the heap grown for an expectation is mapped in by the second thread, and
// what the program writes meanwhile stays as written.
#include "libvorn/utils/memahead.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Whether every page of [p, p + size) is resident.
bool Resident(const char* p, size_t size) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  uintptr_t from = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
  size_t length = reinterpret_cast<uintptr_t>(p) + size - from;
  std::vector<unsigned char> pages((length + page - 1) / page);
  if (mincore(reinterpret_cast<void*>(from), length, pages.data()) != 0) return false;
  for (unsigned char c : pages)
    if (!(c & 1)) return false;
  return true;
}

TEST(MemoryAhead, MapsTheExpectedHeapInAndKeepsWhatIsWrittenMeanwhile) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer build has its own heap";
#else
  {
    void* probe = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(probe, MAP_FAILED);
    bool can = madvise(probe, 4096, 23 /* MADV_POPULATE_WRITE */) == 0;
    munmap(probe, 4096);
    if (!can) GTEST_SKIP() << "this kernel cannot map memory in ahead";
  }
  StartMemoryAhead();
  ExpectMemoryForFile(-1, 16);  // nothing to expect from a bad descriptor
  ExpectMemory(24u << 20);
  // Blocks filled while the mapping runs.
  std::vector<char*> blocks;
  for (int i = 0; i < 160; i++) {
    char* b = static_cast<char*>(malloc(65536));
    ASSERT_NE(b, nullptr);
    memset(b, static_cast<char>(i), 65536);
    blocks.push_back(b);
  }
  // A block carved from the grown heap and not touched here gets mapped in by the other thread.
  char* untouched = static_cast<char*>(malloc(8u << 20));
  ASSERT_NE(untouched, nullptr);
  bool mapped = false;
  for (int i = 0; i < 2000 && !mapped; i++) {
    mapped = Resident(untouched + 4096, (8u << 20) - 8192);
    if (!mapped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(mapped);
  for (size_t i = 0; i < blocks.size(); i++) {
    for (size_t at = 0; at < 65536; at += 4093) ASSERT_EQ(blocks[i][at], static_cast<char>(i));
    free(blocks[i]);
  }
  free(untouched);
#endif
}

}  // namespace
