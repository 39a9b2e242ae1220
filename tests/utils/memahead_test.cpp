// Memory prepared ahead: the heap grown for an expectation is advised for huge pages, and what
// the program writes into it stays as written.
#include "libvorn/utils/memahead.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The flags the system lists for the mapping that holds p ("VmFlags" of /proc/self/smaps).
std::string MappingFlags(const void* p) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  FILE* f = fopen("/proc/self/smaps", "r");
  if (!f) return "";
  std::string flags;
  bool inside = false;
  char line[512];
  while (fgets(line, sizeof line, f)) {
    unsigned long from, to;
    if (sscanf(line, "%lx-%lx ", &from, &to) == 2 && strchr(line, '-') < strchr(line, ' ')) {
      inside = at >= from && at < to;
    } else if (inside && strncmp(line, "VmFlags:", 8) == 0) {
      flags = line + 8;
      break;
    }
  }
  fclose(f);
  return flags;
}

TEST(MemoryAhead, BacksTheExpectedHeapWithHugePagesAndKeepsWhatIsWritten) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer build has its own heap";
#else
  {
    const size_t size = 4u << 20;
    void* probe = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(probe, MAP_FAILED);
    bool can = madvise(probe, size, MADV_HUGEPAGE) == 0;
    munmap(probe, size);
    if (!can) GTEST_SKIP() << "this system has no huge pages for the asking";
  }
  StartMemoryAhead();
  ExpectMemoryForFile(-1, 16);  // nothing to expect from a bad descriptor
  ExpectMemory(1u << 20);       // too little for a step: the heap is left as it is
  ExpectMemory(24u << 20);
  // Blocks carved from the grown heap, filled and read back.
  std::vector<char*> blocks;
  for (int i = 0; i < 160; i++) {
    char* b = static_cast<char*>(malloc(65536));
    ASSERT_NE(b, nullptr);
    memset(b, static_cast<char>(i), 65536);
    blocks.push_back(b);
  }
  char* large = static_cast<char*>(malloc(8u << 20));
  ASSERT_NE(large, nullptr);
  memset(large, 7, 8u << 20);
  EXPECT_NE(MappingFlags(large + (4u << 20)).find(" hg"), std::string::npos)
      << MappingFlags(large + (4u << 20));
  EXPECT_NE(MappingFlags(blocks[80]).find(" hg"), std::string::npos) << MappingFlags(blocks[80]);
  for (size_t i = 0; i < blocks.size(); i++) {
    for (size_t at = 0; at < 65536; at += 4093) ASSERT_EQ(blocks[i][at], static_cast<char>(i));
    free(blocks[i]);
  }
  for (size_t at = 0; at < (8u << 20); at += 65521) ASSERT_EQ(large[at], 7);
  free(large);
#endif
}

}  // namespace
