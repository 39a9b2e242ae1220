// qzmake: compiles a world's source project into a world file. It reads the options, changes to
// the project's directory and runs one mode on its builder host: build (load, compile, save, and
// on request list the project's files, write the include file and dump the map), print the code
// tree, or print the object tree. Everything goes to standard output. The exit status is 1 after
// the usage text, when the directory cannot be entered, and when the mode ended with the
// builder's error flag set or an operation failed; else 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "libvorn/builder/ctables.h"
#include "libvorn/builder/instances.h"
#include "libvorn/utils/memahead.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/version.h"
#include "qzmake/tvornbuilder.h"

namespace {

// The file-name part of the program's own path.
const char* ProgramName(const char* path) {
  const char* slash = path ? strrchr(path, '/') : nullptr;
  return slash ? slash + 1 : (path ? path : "qzmake");
}

int Usage(const char* self) {
  printf("%s [options] sourcefile[.qze]\n", ProgramName(self));
  puts("     options:");
  puts("        -h   view this help");
  puts("        -l   list all included source files");
  puts("        -o  show the QZ object tree");
  return 1;
}

struct Options {
  bool listFiles = false;
  bool includeFile = false;
  bool dumpMap = false;
  bool codeTree = false;
  bool objectTree = false;
  const char* source = nullptr;
};

// The options in their fixed order, each at most once, then exactly one source file that is not
// "-h"; false for any other arrangement.
bool ParseOptions(int argc, char** argv, Options* options) {
  struct {
    const char* word;
    bool* flag;
  } const order[] = {{"-l", &options->listFiles},
                     {"-i", &options->includeFile},
                     {"-dump_map", &options->dumpMap},
                     {"-code_tree", &options->codeTree},
                     {"-o", &options->objectTree}};
  int next = 1;
  for (const auto& option : order) {
    if (next < argc && strcmp(argv[next], option.word) == 0) {
      *option.flag = true;
      next++;
    }
  }
  if (argc - next != 1 || strcmp(argv[next], "-h") == 0) return false;
  options->source = argv[next];
  return true;
}

// The name with ".qze", else ".qz" appended when one of them exists and the name has no
// extension; else the name itself.
std::string ProjectFileName(const char* name) {
  if (*PathExtension(name)) return name;
  for (const char* extension : {".qze", ".qz"}) {
    std::string candidate = std::string(name) + extension;
    if (FileExists(candidate.c_str())) return candidate;
  }
  return name;
}

std::string TextOrEmpty(const char* text) { return text ? text : ""; }

// The parse tree below the cursor node: one line per node (name, value, position), children
// one tab deeper.
void PrintCodeTree(TVornBuilder& builder, int depth) {
  uint16_t count = builder.TreeChildCount();
  for (uint16_t i = 0; i < count; i++) {
    if (!builder.TreeSelectChild(i)) continue;
    for (int t = 0; t < depth; t++) putchar('\t');
    const char* name = builder.TreeNodeName();
    if (name && *name) printf("%s", name);
    if (const char* value = builder.TreeNodeValue()) printf(" (%s)", value);
    const BuilderNodeInfo* info = builder.TreeNodeInfo();
    if (info && info->file) printf(" [%s:%lu]", info->file, static_cast<unsigned long>(info->line));
    putchar('\n');
    PrintCodeTree(builder, depth + 1);
    builder.TreeSelectParent();
  }
}

// Modes of the object-tree printer: what the cursor node's children sit inside.
enum TreeMode { kPlain = 0, kInAssignment = 1, kInVerbBlock = 2, kInProcBlock = 3 };

// The object tree below the cursor node as nested elements (types, vars, procs and verbs with
// their source positions; proc bodies and built-in definitions left out). True when it printed
// anything.
bool PrintObjectTree(TVornBuilder& builder, int depth, int mode) {
  const std::string indent(depth, '\t');
  const BuilderNodeInfo* parentInfo = builder.TreeNodeInfo();
  const bool parentIsProc = parentInfo && (parentInfo->flags & kNodeInfoProc);
  const std::string parentName = TextOrEmpty(builder.TreeNodeName());
  const uint16_t count = builder.TreeChildCount();
  bool printed = false;
  for (uint16_t i = 0; i < count; i++) {
    if (!builder.TreeSelectChild(i)) continue;
    const BuilderNodeInfo* info = builder.TreeNodeInfo();
    if (!info || info->line == 0 ||
        (parentIsProc && parentName != "verb" && parentName != "proc")) {
      builder.TreeSelectParent();
      continue;
    }
    const uint32_t line = info->line;
    const uint16_t flags = info->flags;
    const std::string file = TextOrEmpty(info->file);
    const std::string name = TextOrEmpty(builder.TreeNodeName());
    const char* valueText = builder.TreeNodeValue();
    const bool hasValue = valueText != nullptr;
    const std::string value = TextOrEmpty(valueText);

    const char* tag = nullptr;
    std::string shown = name;
    bool extraTab = false, opensVar = false, isValue = false;
    if (mode == kInAssignment) {
      shown = value;
      if (count == 1) {
        tag = "val";
        isValue = true;
      } else if (i == 0) {
        tag = "var";
        opensVar = true;
      } else if (hasValue) {
        tag = "val";
        extraTab = true;
        isValue = true;
      } else {
        printf("</var>");
        printed = true;
        builder.TreeSelectParent();
        continue;
      }
    }
    int childMode = shown == "=" ? kInAssignment
                    : shown == "verb" ? kInVerbBlock
                    : shown == "proc" ? kInProcBlock
                                      : kPlain;
    if (!tag) {
      if (flags & kNodeInfoArea) tag = "area";
      else if (flags & kNodeInfoTurf) tag = "turf";
      else if (flags & kNodeInfoObj) tag = "obj";
      else if (flags & kNodeInfoMob) tag = "mob";
      else if ((flags & kNodeInfoVar) && name != "var") tag = "var";
      else if (flags & kNodeInfoProc) tag = mode == kInVerbBlock ? "verb" : "proc";
      else if ((flags & kNodeInfoType) || name == "world") tag = "object";
    }
    if (tag) {
      printf("\n%s%s<%s file=\"%s:%d\">%s", indent.c_str(), extraTab ? "\t" : "", tag,
             file.c_str(), static_cast<int>(line), shown.c_str());
      printed = true;
    }
    if (opensVar) {
      // the later children print the values and close the variable
    } else if (isValue) {
      printf("</val>\n%s</var>", indent.c_str());
    } else {
      bool inner = PrintObjectTree(builder, tag ? depth + 1 : depth, childMode);
      printed = printed || inner;
      if (tag) {
        if (inner) printf("\n%s</%s>", indent.c_str(), tag);
        else printf("</%s>", tag);
      }
    }
    builder.TreeSelectParent();
  }
  return printed;
}

// Build mode; false when a step failed (the later ones are not run).
bool Build(TVornBuilder& builder, const char* name, const Options& options) {
  if (!builder.LoadProject(name)) return false;
  if (!builder.SaveWorld(name)) return false;
  if (options.listFiles) {
    puts("\nSource Files:");
    char** files = nullptr;
    uint32_t count = 0;
    builder.GetSourceFiles(&files, &count);
    for (uint32_t i = 0; i < count; i++) {
      printf("%s", files[i]);
      if (char* hub = builder.FindLibraryHubPath(files[i], nullptr)) {
        printf(" (%s)", hub);
        free(hub);
      }
      putchar('\n');
    }
    VornBuilder::FreeStringList(&files, &count);
  }
  if (options.includeFile && !builder.WriteIncludeFile()) return false;
  if (options.dumpMap && !builder.SaveMap("dump.qzm")) return false;
  return true;
}

// Ends the run with its status. The world's files are complete by now; the rest of what the
// build holds goes with the process.
[[noreturn]] void Exit(int status) {
  fflush(nullptr);
#ifdef VORN_PROFILE_TRAINING
  exit(status);  // the counting twin writes its counts at exit
#else
  _exit(status);
#endif
}

int Run(const Options& options) {
  SetProgramRole(kRoleGeneric);
  // A run compiles once and exits: the memory a large project fills is prepared ahead of it.
  StartMemoryAhead();
  std::string name = options.source;
  size_t slash = name.rfind('/');
  if (slash != std::string::npos) {
    std::string dir = slash == 0 ? "/" : name.substr(0, slash);
    if (!ChangeDirectory(dir.c_str())) {
      printf("error: cannot change to the directory %s\n", dir.c_str());
      Exit(1);
    }
    name = name.substr(slash + 1);
  }
  name = ProjectFileName(name.c_str());

  bool ok;
  TVornBuilder* builder = new TVornBuilder;
  if (options.codeTree || options.objectTree) {
    // The trees print whatever the load and compile gave.
    ok = builder->LoadProject(name.c_str());
    ok = builder->Compile(name.c_str()) && ok;
    builder->TreeRoot();
    if (options.codeTree) PrintCodeTree(*builder, 0);
    else PrintObjectTree(*builder, 0, kPlain);
  } else {
    ok = Build(*builder, name.c_str(), options);
  }
  if (builder->GetErr()) ok = false;
  // The world's resource cache is closed (its files complete); the rest of what the build holds,
  // a tree of every line of the project, goes with the process: taking it apart would cost a
  // third of the build.
  DestroyWorldResources();
  Exit(ok ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) return Usage(argc > 0 ? argv[0] : nullptr);
  return Run(options);
}
