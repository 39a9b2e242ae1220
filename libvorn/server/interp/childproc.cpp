#include "libvorn/server/interp/childproc.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "libvorn/server/interp/fileaccess.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/session/vornserver.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"

namespace {

// ---- shell approvals ----

std::vector<std::string> ApprovedLines;
std::vector<std::string> ApprovedPrograms;

// Bytes through which a command line does more than run its program with arguments.
bool HasShellMetacharacters(const std::string& line) {
  return line.find_first_of(";&|<>$`(){}*?[]~!#\n") != std::string::npos;
}

std::string ProgramOf(const std::string& line) { return line.substr(0, line.find(' ')); }

bool Listed(const std::vector<std::string>& list, const std::string& text, bool anyCase) {
  for (const std::string& s : list)
    if (anyCase ? strcasecmp(s.c_str(), text.c_str()) == 0 : s == text) return true;
  return false;
}

}  // namespace

bool ShellCommandAllowed(const char* command) {
  if (GetSafetyLevel() == kSafetyTrusted) return true;
  std::string line = command ? command : "";
  bool plain = !HasShellMetacharacters(line);
  if (Listed(ApprovedLines, line, false)) return true;
  if (plain && Listed(ApprovedPrograms, ProgramOf(line), true)) return true;
  std::string question = "Allow execution of command '" + line + "'?";
  if (!QuerySupervisor(question.c_str(), "Safe Mode")) return false;
  ApprovedLines.push_back(line);
  if (plain) ApprovedPrograms.push_back(ProgramOf(line));
  return true;
}

void ForgetShellApprovals() {
  ApprovedLines.clear();
  ApprovedPrograms.clear();
}

// ---- child-server options ----

namespace {

bool Is(const std::string& option, const char* name) { return strcasecmp(option.c_str(), name) == 0; }

// Whether the option names a directory option ("-cd", "-home", "-log"), with its value in the
// same argument after a blank.
bool DirectoryOption(const std::string& option, std::string* sameArgValue) {
  for (const char* name : {"-cd", "-home", "-log"}) {
    size_t n = strlen(name);
    if (strncasecmp(option.c_str(), name, n) != 0) continue;
    if (option.size() == n) {
      sameArgValue->clear();
      return true;
    }
    if (option[n] == ' ') {
      *sameArgValue = option.substr(n + 1);
      return true;
    }
  }
  return false;
}

int SafetyOptionLevel(const std::string& option) {
  if (Is(option, "-trusted")) return 0;
  if (Is(option, "-safe")) return 1;
  if (Is(option, "-ultrasafe")) return 2;
  return -1;
}

// The option and, for those that take one, its value, which world code may never pass: they would
// change the user the child runs as or widen its port set.
size_t ForbiddenOptionLength(const std::vector<std::string>& options, size_t i) {
  const std::string& o = options[i];
  if (Is(o, "-suidself")) return 1;
  for (const char* name : {"-suid", "-ports"}) {
    size_t n = strlen(name);
    if (strncasecmp(o.c_str(), name, n) != 0) continue;
    if (o.size() == n) return i + 1 < options.size() ? 2 : 1;
    if (o[n] == ' ' || o[n] == '=') return 1;
  }
  return 0;
}

// A directory option's value joined to the world file's directory, checked for writing.
bool DirectoryAllowed(const std::string& world, const std::string& value) {
  char* dir = PathDirName(world.c_str());
  std::string joined = dir ? std::string(dir) + "/" + value : value;
  free(dir);
  if (!value.empty() && value[0] == '/') joined = value;
  const char* full = MakeFullPath(joined.c_str());
  return full && !CheckedPath(full, 1).empty();
}

}  // namespace

bool BuildChildStart(const std::vector<std::string>& args, ChildStart* out) {
  size_t next = 0;
  if (!args.empty() && !args[0].empty()) {
    char* file = EnsureExtension(args[0].c_str(), ".qzb", ".qzb");
    out->world = file ? file : "";
    free(file);
  } else {
    const char* running = GetWorldPath();
    out->world = running ? PathFileName(running) : "";
  }
  if (!args.empty()) next = 1;
  out->port = "0";
  if (next < args.size() && (args[next].empty() || args[next][0] != '-')) out->port = args[next++];
  std::vector<std::string> given(args.begin() + (long)next, args.end());
  std::vector<std::string> options;
  for (size_t i = 0; i < given.size();) {
    size_t skip = ForbiddenOptionLength(given, i);
    if (skip) {
      i += skip;
      continue;
    }
    options.push_back(given[i++]);
  }
  std::string world = CheckedPath(out->world.c_str(), 1);
  if (world.empty()) return false;
  out->world = world;

  ServerSafetyLevel level = GetSafetyLevel();
  if (level != kSafetyTrusted) {
    std::vector<std::string> kept;
    int requested = level;
    for (size_t i = 0; i < options.size(); ++i) {
      std::string value;
      if (DirectoryOption(options[i], &value)) {
        kept.push_back(options[i]);
        if (value.empty() && i + 1 < options.size()) {
          value = options[++i];
          kept.push_back(value);
        }
        if (!DirectoryAllowed(out->world, value)) return false;
        continue;
      }
      int asked = SafetyOptionLevel(options[i]);
      if (asked >= 0) {
        requested = asked;
        continue;
      }
      kept.push_back(options[i]);
    }
    // A child never runs with less safety than its parent.
    kept.insert(kept.begin(), level == kSafetySafe && requested <= 1 ? "-safe" : "-ultrasafe");
    options.swap(kept);
  }
  if (!Life().ports.any) {
    std::string text;
    Life().ports.Print(&text);
    options.push_back("-ports");
    options.push_back(text);
  }
  out->options = options;
  return FileExists(out->world.c_str());
}

// ---- child-server records ----

namespace {

struct ChildServer {
  uint32_t waitKey;
  int32_t pid;
  uint32_t address;   // string id with a reference, 0xFFFF until the child announces itself
};
std::vector<ChildServer> Children;   // newest first

void DropAt(size_t i) {
  if (Children[i].address != 0xFFFF) DecStringRef(Children[i].address);
  Children.erase(Children.begin() + (long)i);
}

}  // namespace

void AddChildServer(uint32_t waitKey) { Children.insert(Children.begin(), {waitKey, -1, 0xFFFF}); }

void SetChildServerProcess(uint32_t waitKey, int32_t pid) {
  for (ChildServer& child : Children)
    if (child.waitKey == waitKey) child.pid = pid;
}

void DropChildServersOfKey(uint32_t waitKey) {
  for (size_t i = Children.size(); i-- > 0;)
    if (Children[i].waitKey == waitKey) DropAt(i);
}

void DropChildServerOfProcess(int32_t pid) {
  for (size_t i = Children.size(); i-- > 0;)
    if (Children[i].pid == pid) DropAt(i);
}

bool NoteChildServerAddress(uint32_t text, uint32_t waitKey) {
  for (ChildServer& child : Children)
    if (child.waitKey == waitKey) {
      IncStringRef(text);
      if (child.address != 0xFFFF) DecStringRef(child.address);
      child.address = text;
      return true;
    }
  return false;
}

int32_t ChildServerAt(uint32_t address) {
  for (const ChildServer& child : Children)
    if (child.address != 0xFFFF && child.address == address) return child.pid;
  return -1;
}

void ReleaseChildServers() {
  while (!Children.empty()) DropAt(Children.size() - 1);
}
