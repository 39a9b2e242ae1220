// A configuration file of arbitrary bytes: kind files come from worlds, downloads and other
// programs. The input becomes the user's pager file; the store reads it, walks its names, writes
// it back and reads it again, and every value must come back as it was.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "libvorn/utils/config.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/dirs.h"
#include "libvorn/utils/paths.h"

namespace {

std::string baseDir;

void RemoveBaseDir() { RemoveTree((baseDir + "/").c_str()); }

std::string LowerKey(const char* s) {
  std::string key(s);
  for (char& c : key) c = static_cast<char>(AsciiToLower(c));
  return key;
}

// name (ignoring case) -> value of every live user-level entry of the kind.
std::map<std::string, std::string> Snapshot() {
  std::map<std::string, std::string> values;
  Config& c = TheConfig();
  for (ConfigEntry* e = c.NextEntry(nullptr, kConfigPager, kConfigUser); e;
       e = c.NextEntry(e, kConfigPager, kConfigUser))
    if (!e->deleted) values.emplace(LowerKey(e->name), e->value);
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string file;
  if (file.empty()) {
    char base[] = "/tmp/vorn-config-fuzz-XXXXXX";
    if (!mkdtemp(base)) abort();
    baseDir = base;
    atexit(RemoveBaseDir);
    std::string home = std::string(base) + "/home", sys = std::string(base) + "/sys";
    mkdir(home.c_str(), 0700);
    mkdir(sys.c_str(), 0700);
    setenv("HOME", home.c_str(), 1);
    setenv("QORVA_SYSTEM", sys.c_str(), 1);
    const char* path = UserConfigPath("pager.txt");
    if (!path) abort();
    file = path;
  }
  FILE* f = fopen(file.c_str(), "wb");
  if (!f) abort();
  fwrite(data, 1, size, f);
  fclose(f);

  Config& c = TheConfig();
  c.Reset();
  std::map<std::string, std::string> before = Snapshot();

  // Every distinct name once, and the walk ends.
  size_t names = 0;
  for (const char* n = NextConfigName(nullptr, kConfigPager); n; n = NextConfigName(n, kConfigPager))
    if (++names > before.size()) abort();
  char** list = nullptr;
  int count = ListConfigNames(&list, kConfigPager);
  for (int i = 0; i < count; ++i) free(list[i]);
  free(list);

  for (ConfigEntry* e = c.NextEntry(nullptr, kConfigPager, kConfigUser); e;
       e = c.NextEntry(e, kConfigPager, kConfigUser))
    e->modified = 1;
  c.SaveAll();
  c.Reset();
  std::map<std::string, std::string> after = Snapshot();
  if (after.size() != before.size()) abort();
  for (const auto& [name, value] : before) {
    // A first line that begins with '+' or a blank has no written form: it reads back as a
    // continuation, or with its blanks skipped.
    if (!value.empty() && (value[0] == '+' || value[0] == ' ')) continue;
    auto found = after.find(name);
    if (found == after.end() || found->second != value) abort();
  }
  c.Reset();
  return 0;
}
