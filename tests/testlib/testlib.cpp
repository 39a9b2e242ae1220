/*
 * Gives tests scratch directories, environment changes that undo themselves, byte and file
 * helpers, and child processes. TempDir and EnvGuard tie their cleanup to scope, while the process
 * helpers reduce the way a child ended to one int, with -1 when it could not be started or did not
 * exit normally.
 */
#include "tests/testlib/testlib.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorntest {

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vorntest-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  // With an error code a failed removal is ignored instead of throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Sub(const std::string& rel) const { return path_ + "/" + rel; }

std::string TempDir::Write(const std::string& rel, const std::string& content) const {
  std::string full = Sub(rel);
  std::filesystem::create_directories(std::filesystem::path(full).parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return full;
}

EnvGuard::~EnvGuard() {
  // Undone newest first: when a variable was set twice, the last entry restored is the one holding
  // its value from before the guard.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second.first)
      setenv(it->first.c_str(), it->second.second.c_str(), 1);
    else
      unsetenv(it->first.c_str());
  }
}

void EnvGuard::Set(const char* name, const char* value) {
  const char* old = getenv(name);
  saved_.push_back({name, {old != nullptr, old ? old : ""}});
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

void AppendLE16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}

void AppendLE32(std::string& s, uint32_t v) {
  // Low half first: 0x12345678 is appended as 78 56 34 12.
  AppendLE16(s, v & 0xFFFF);
  AppendLE16(s, v >> 16);
}

std::string WrittenBytes(const std::function<bool(FILE*)>& write) {
  FILE* f = tmpfile();
  if (!f) {
    ADD_FAILURE() << "tmpfile";
    return "";
  }
  EXPECT_TRUE(write(f));
  // The file position serves as the size, so write must leave it at the end of its output.
  std::string out(static_cast<size_t>(ftell(f)), '\0');
  rewind(f);
  EXPECT_EQ(fread(out.data(), 1, out.size(), f), out.size());
  fclose(f);
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

int RunCommand(const std::string& cmd, std::string* output) {
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    if (output) output->append(buf, n);
  int st = pclose(p);
  // The shell reports a command it cannot find as 127, not as -1.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

int InChildWithFileLimit(uint64_t limit, const std::function<void()>& body) {
  fflush(nullptr);   // nothing buffered before the fork is written twice
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl;
    getrlimit(RLIMIT_FSIZE, &rl);
    // Only the soft limit is lowered; the hard one stays as read.
    rl.rlim_cur = static_cast<rlim_t>(limit);
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(2);
    body();
    // _exit does not flush stdio, so the child's messages would be lost without this. It also
    // skips the exit handlers and static destructors inherited from the parent.
    fflush(nullptr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vorntest
