// The layers of the library and of the programs, and the one table of the arrows allowed between
// them. Every include of a library header in libvorn/ and in the programs' sources is checked
// against the table, so that an include that reaches a layer its folder may not use fails here.
// A layer is a folder of libvorn/ (each folder of libvorn/server/ on its own, its loose files as
// "server") or a program's folder; an include within one layer is always allowed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Row {
  const char* layer;
  std::vector<const char*> reaches;  // layers, or single headers ("libvorn/...") a seam offers
};

// The allowed arrows. Below the server: utils is the floor (its record files keep their rows in
// the SQL layer, db); the compiler (builder) builds on the network layer's key files, the script
// and skin scanners and the icon model, and the script language reads with the compiler's lexer.
// Inside the server the folders call each other: the world model runs procs and raises errors
// through the interpreter and reads the built-ins' tables, and the upper folders read the world.
// Two things stay out of bounds there: the world model never reaches the client sessions (what it
// calls on them is declared in server/world/sessioncalls.h), and nothing but the sessions reaches
// the client, through the seam of the world a client hosts. The client engine builds on the world
// server's map-view grid and on nothing else of the server.
const std::vector<Row>& Table() {
  static const std::vector<Row> rows = {
      {"utils", {"db"}},
      {"db", {"utils"}},
      {"net", {"utils"}},
      {"interface", {"utils"}},
      {"icons", {"utils"}},
      {"script", {"utils", "builder"}},
      {"builder", {"utils", "net", "script", "interface", "icons"}},
      {"server", {"utils", "net"}},
      {"server/world",
       {"utils", "db", "net", "builder", "script", "icons", "server", "server/icons", "server/interp",
        "server/builtins", "server/savefile"}},
      {"server/icons", {"utils", "builder", "icons", "server/world", "server/interp", "server/builtins"}},
      {"server/interp",
       {"utils", "builder", "script", "icons", "server", "server/world", "server/icons", "server/builtins",
        "server/savefile", "server/session"}},
      {"server/builtins",
       {"utils", "db", "net", "builder", "script", "icons", "server", "server/world", "server/interp",
        "server/savefile", "server/session"}},
      {"server/savefile",
       {"utils", "builder", "server/world", "server/icons", "server/interp", "server/builtins", "server/session"}},
      {"server/session",
       {"utils", "net", "builder", "script", "icons", "server", "server/world", "server/icons", "server/interp",
        "server/builtins", "server/savefile", "libvorn/client/hostedworld.h"}},
      {"client", {"utils", "net", "builder", "script", "interface", "icons", "server/builtins"}},
      {"qzmake", {"utils", "builder"}},
      {"wendrake", {"utils", "net", "server/session"}},
      {"testpager", {"utils", "net"}},
      {"vornhub", {"utils", "net", "builder"}},
  };
  return rows;
}

// The folders whose sources are checked, from the source root.
const char* const kCheckedFolders[] = {"libvorn", "qzmake", "wendrake", "testpager", "vornhub"};

// The layer of a path from the source root: "libvorn/server/world/values.h" is "server/world",
// "libvorn/server/preparedrsc.h" "server", "libvorn/utils/cstr.h" "utils", "wendrake/main.cpp"
// "wendrake".
std::string LayerOf(std::string_view path) {
  size_t first = path.find('/');
  if (first == std::string_view::npos) return std::string(path);
  if (path.substr(0, first) != "libvorn") return std::string(path.substr(0, first));
  std::string_view rest = path.substr(first + 1);
  size_t second = rest.find('/');
  if (second == std::string_view::npos) return "";  // a file of libvorn/ itself
  std::string_view folder = rest.substr(0, second);
  if (folder == "server") {
    std::string_view inner = rest.substr(second + 1);
    size_t third = inner.find('/');
    if (third != std::string_view::npos) return "server/" + std::string(inner.substr(0, third));
  }
  return std::string(folder);
}

struct Include {
  std::string file;    // the including file, from the source root
  int line;
  std::string target;  // "libvorn/..."
};

// The library headers that text includes, in quotes or angle brackets, with their line numbers.
std::vector<Include> ReadIncludes(const std::string& file, std::string_view text) {
  std::vector<Include> found;
  int number = 0;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    size_t p = line.find_first_not_of(" \t");
    if (p == std::string_view::npos || line[p] != '#') continue;
    p = line.find_first_not_of(" \t", p + 1);
    if (p == std::string_view::npos || line.substr(p, 7) != "include") continue;
    p = line.find_first_not_of(" \t", p + 7);
    if (p == std::string_view::npos || (line[p] != '"' && line[p] != '<')) continue;
    char close = line[p] == '"' ? '"' : '>';
    size_t q = line.find(close, p + 1);
    if (q == std::string_view::npos) continue;
    std::string_view target = line.substr(p + 1, q - p - 1);
    if (target.substr(0, 8) == "libvorn/") found.push_back({file, number, std::string(target)});
  }
  return found;
}

// One line for each include the table does not allow: "file:line: target (from -> to)". A layer
// without a row is reported too, so that a new folder gets its row before it is used.
std::vector<std::string> DisallowedIncludes(const std::vector<Include>& includes) {
  std::map<std::string, std::set<std::string>> allowed;
  for (const Row& row : Table()) allowed[row.layer].insert(row.reaches.begin(), row.reaches.end());
  std::vector<std::string> out;
  for (const Include& inc : includes) {
    std::string from = LayerOf(inc.file), to = LayerOf(inc.target);
    std::string where = inc.file + ":" + std::to_string(inc.line) + ": " + inc.target;
    auto row = allowed.find(from);
    if (row == allowed.end()) {
      out.push_back(where + " (no row for the layer \"" + from + "\")");
    } else if (!allowed.count(to)) {
      out.push_back(where + " (no row for the layer \"" + to + "\")");
    } else if (from != to && !row->second.count(to) && !row->second.count(inc.target)) {
      out.push_back(where + " (" + from + " -> " + to + ")");
    }
  }
  return out;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

TEST(Layering, TheCheckerRefusesWhatTheTableDoesNotAllow) {
  struct Case {
    const char* file;
    const char* text;
    bool allowed;
  } cases[] = {
      {"libvorn/builder/value.cpp", "#include \"libvorn/utils/clamps.h\"\n", true},
      {"libvorn/utils/htmlstyle.cpp", "#include <cstdio>\n\n#include \"libvorn/builder/value.h\"\n", false},
      {"libvorn/builder/lookup.cpp", "  #  include \"libvorn/server/world/slots.h\"  // the index\n", false},
      {"libvorn/builder/lookup.cpp", "#include <libvorn/server/world/slots.h>\n", false},
      {"libvorn/builder/lookup.cpp", "// #include \"libvorn/server/world/slots.h\"\n", true},
      {"libvorn/server/world/slots.cpp", "#include \"libvorn/server/world/wtables.h\"\n", true},
      {"libvorn/server/world/slots.cpp", "#include \"libvorn/server/session/clients.h\"\n", false},
      {"libvorn/server/session/hostedworld.cpp", "#include \"libvorn/client/hostedworld.h\"\n", true},
      {"libvorn/server/session/hostedworld.cpp", "#include \"libvorn/client/clink.h\"\n", false},
      {"libvorn/server/interp/exec.cpp", "#include \"libvorn/client/hostedworld.h\"\n", false},
      {"libvorn/client/clocal.cpp", "#include \"libvorn/client/hostedworld.h\"\n", true},
      {"libvorn/client/clocal.cpp", "#include \"libvorn/server/session/lifecycle.h\"\n", false},
      {"libvorn/client/cdrawgrid.h", "#include \"libvorn/server/builtins/mapview.h\"\n", true},
      {"libvorn/icons/imageload.cpp", "#include \"libvorn/server/icons/iconcache.h\"\n", false},
      {"testpager/pager/vornpager.cpp", "#include \"libvorn/server/worldhubstate.h\"\n", false},
      {"libvorn/widgets/knob.cpp", "#include \"libvorn/utils/cstr.h\"\n", false},
      {"libvorn/utils/cstr.cpp", "#include \"libvorn/widgets/knob.h\"\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.text);
    std::vector<Include> includes = ReadIncludes(c.file, c.text);
    std::vector<std::string> refused = DisallowedIncludes(includes);
    EXPECT_EQ(c.allowed, refused.empty()) << Joined(refused);
  }
  // The report names the file, the line and the arrow.
  std::vector<std::string> refused =
      DisallowedIncludes(ReadIncludes("libvorn/net/a.cpp", "// two\n\n#include \"libvorn/client/clink.h\"\n"));
  ASSERT_EQ(1u, refused.size());
  EXPECT_EQ("libvorn/net/a.cpp:3: libvorn/client/clink.h (net -> client)", refused[0]);
}

TEST(Layering, TheTableNamesOnlyLayersAndHeadersThatExist) {
  std::set<std::string> layers;
  for (const Row& row : Table()) EXPECT_TRUE(layers.insert(row.layer).second) << "two rows for " << row.layer;
  for (const Row& row : Table())
    for (const char* target : row.reaches) {
      std::string t = target;
      if (t.rfind("libvorn/", 0) == 0)
        EXPECT_TRUE(std::filesystem::is_regular_file(std::string(VORN_SOURCE_DIR) + "/" + t)) << t;
      else
        EXPECT_TRUE(layers.count(t)) << row.layer << " reaches " << t << ", which has no row";
    }
}

TEST(Layering, EveryIncludeOfTheTreeFollowsTheTable) {
  const std::filesystem::path root = VORN_SOURCE_DIR;
  const std::set<std::string> kSources = {".h", ".cpp", ".c", ".def", ".inc"};
  std::vector<Include> includes;
  std::set<std::string> layersSeen;
  for (const char* folder : kCheckedFolders) {
    ASSERT_TRUE(std::filesystem::is_directory(root / folder)) << (root / folder);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
      if (!entry.is_regular_file() || !kSources.count(entry.path().extension().string())) continue;
      std::string file = entry.path().lexically_relative(root).generic_string();
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      std::vector<Include> found = ReadIncludes(file, text.str());
      includes.insert(includes.end(), found.begin(), found.end());
      layersSeen.insert(LayerOf(file));
    }
  }
  EXPECT_EQ("", Joined(DisallowedIncludes(includes)));
  // A row whose folder is gone would allow arrows nobody checks.
  for (const Row& row : Table()) EXPECT_TRUE(layersSeen.count(row.layer)) << "no sources in " << row.layer;
}

}  // namespace
