// Shared fixtures for the unit tests: temporary directories and per-test environment.
// Every test that touches files works inside its own TempDir; tests that read HOME or
// QORVA_SYSTEM set them through EnvGuard so that nothing leaks into the next test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>
#include <utility>

namespace vorntest {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + rel
  std::string Sub(const std::string& rel) const;
  // Writes a file below the directory (parents made as needed); returns its full path.
  std::string Write(const std::string& rel, const std::string& content) const;

private:
  std::string path_;
};

// Sets (or with a null value, unsets) environment variables, restoring them on destruction.
class EnvGuard {
public:
  EnvGuard() = default;
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  void Set(const char* name, const char* value);

private:
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

// Whole-file helpers for expectations.
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// Little-endian writers for the expected bytes of a file format.
void AppendLE16(std::string& s, uint32_t v);
void AppendLE32(std::string& s, uint32_t v);
// The bytes write puts into a fresh temporary file (write is expected to answer true).
std::string WrittenBytes(const std::function<bool(FILE*)>& write);
// Runs a shell command (for outside checkers such as unzip or gzip); returns its exit status.
int RunCommand(const std::string& cmd, std::string* output = nullptr);

// Runs body in a forked child in which no file can grow past limit bytes: a write past it fails
// (EFBIG) as on a full disk, instead of raising SIGXFSZ. The child's expectations print as usual;
// the result is 0 when body passed them all, else nonzero. Everything the child changed in
// memory is gone afterwards; what it did to files stays.
int InChildWithFileLimit(uint64_t limit, const std::function<void()>& body);

// True in a build under AddressSanitizer, where every allocation and copy costs many times more
// (a realloc always moves the block). Tests that only need volume to show a bound use
// ScaledSize: the full size in other builds, a sixteenth of it (at least 1) there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif
constexpr size_t ScaledSize(size_t full) {
  return kSanitizedBuild ? (full / 16 > 0 ? full / 16 : 1) : full;
}

}  // namespace vorntest
