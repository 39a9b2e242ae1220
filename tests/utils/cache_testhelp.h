// Shared pieces of the resource cache tests: a fixture with its own HOME (temporary caches live
// in its cache directory), current directory ("buggy.rsc" lands there) and a pinned clock, and
// helpers that add entries and read them back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "libvorn/utils/cache.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/rscid.h"
#include "tests/testlib/recording_debugio.h"
#include "tests/testlib/testlib.h"

namespace cachetest {

inline constexpr uint32_t kNow = 1700000000;
inline constexpr uint32_t kDay = 86400;

inline uint32_t Crc(const std::string& data) {
  return ResourceCrc(kEmptyResourceId, data.data(), static_cast<int>(data.size()));
}

inline std::string Scrambled(const std::string& data, uint32_t seed) {
  std::string s = data;
  StreamScrambler sc;
  sc.Seed(seed);
  sc.Encode(reinterpret_cast<uint8_t*>(s.data()), static_cast<int>(s.size()));
  return s;
}

// Adds an entry stamped at `when` through CreateEntry and WriteEntryPart, in pieces of `piece`
// bytes; the stored form is scrambled when asked. The finished entry, or null.
inline CacheEntry* Put(ResourceCache& c, const char* name, int type, const std::string& data,
                       uint32_t when = kNow, bool scramble = false, size_t piece = 7) {
  uint32_t id = Crc(data);
  std::string stored = scramble ? Scrambled(data, id) : data;
  SetCacheClock(when);
  CacheEntry* e = nullptr;
  bool ok = c.CreateEntry(name, type, static_cast<uint32_t>(data.size()), id, &e);
  if (ok && stored.empty()) ok = c.WriteEntryPart(e, "", 0, 0);
  for (size_t at = 0; ok && at < stored.size(); at += piece) {
    size_t n = std::min(piece, stored.size() - at);
    ok = c.WriteEntryPart(e, stored.data() + at, static_cast<uint32_t>(n), static_cast<uint32_t>(at));
  }
  SetCacheClock(kNow);
  return ok ? c.FindEntryByName(name) : nullptr;
}

// The entry's data as stored.
inline std::string Data(ResourceCache& c, CacheEntry* e) {
  std::string s(e->length, '\0');
  if (!c.ReadEntryData(e, s.data(), e->length, 0)) return "<unreadable>";
  return s;
}

inline int CountFiles(const std::string& dir) {
  char** names = nullptr;
  int n = ListDirectory(dir.c_str(), &names, 0);
  for (int i = 0; i < n; i++) free(names[i]);
  free(names);
  return n;
}

class CacheFixture : public ::testing::Test {
protected:
  void SetUp() override {
    ResetSystemDirs();
    ResetPathState();
    env.Set("HOME", dir.path().c_str());
    env.Set("QORVA_SYSTEM", nullptr);
    oldCwd = GetCwd();
    ASSERT_TRUE(ChangeDirectory(dir.path().c_str()));
    SetCacheClock(kNow);
  }
  void TearDown() override {
    ChangeDirectory(oldCwd);
    free(oldCwd);
    ResetCacheClock();
    ResetSystemDirs();
    ResetPathState();
  }
  std::string Path(const char* name) const { return dir.Sub(name); }
  std::string TempCacheDir() const { return dir.path() + "/.qorva/cache/"; }

  vorntest::TempDir dir;
  vorntest::EnvGuard env;
  RecordingDebugIO log;
  char* oldCwd = nullptr;
};

}  // namespace cachetest
