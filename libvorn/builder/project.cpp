// Project loading and the build driver: the builder's driving operations, the project file
// list, the resource-file list, the include file and the built-in definition texts.
#include "libvorn/builder/project.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "libvorn/builder/compilediag.h"
#include "libvorn/builder/compilepass.h"
#include "libvorn/builder/builtintypes.h"
#include "libvorn/builder/ctables.h"
#include "libvorn/builder/instances.h"
#include "libvorn/builder/symfile.h"
#include "libvorn/builder/mapfile.h"
#include "libvorn/builder/objtree.h"
#include "libvorn/builder/qzdefs.h"
#include "libvorn/builder/qzparse.h"
#include "libvorn/builder/qzpp.h"
#include "libvorn/builder/resolve.h"
#include "libvorn/builder/rscfiles.h"
#include "libvorn/builder/vornbuilder.h"
#include "libvorn/builder/worldfile.h"
#include "libvorn/interface/skinscan.h"
#include "libvorn/utils/arena.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configpaths.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/paramlist.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/streditor.h"
#include "libvorn/utils/worldrsc.h"

// ---- The built-in definition texts ----

namespace {

// The diagonal directions are sums of their two sides: NORTHEAST 5 is NORTH 1 plus EAST 4, and
// SOUTHWEST 10 is SOUTH 2 plus WEST 8, so a direction can be tested bit by bit. The `_QZ_`
// constants are used by the two texts below, so this text has to stay first in
// kBuiltinDefinitionTexts.
const char kBuiltinConstantsPadded[] =
    "\0"  // the byte before the text
    "#define NORTH 1\n"
    "#define SOUTH 2\n"
    "#define EAST 4\n"
    "#define WEST 8\n"
    "#define NORTHEAST 5\n"
    "#define NORTHWEST 9\n"
    "#define SOUTHEAST 6\n"
    "#define SOUTHWEST 10\n"
    "#define UP 16\n"
    "#define DOWN 32\n"
    "#define TOPDOWN_MAP 0\n"
    "#define ISOMETRIC_MAP 1\n"
    "#define SIDE_MAP 2\n"
    "#define TILED_ICON_MAP 32768\n"
    "#define FLOAT_LAYER -1\n"
    "#define ICON_ADD 0\n"
    "#define ICON_SUBTRACT 1\n"
    "#define ICON_MULTIPLY 2\n"
    "#define ICON_OVERLAY 3\n"
    "#define ICON_AND 4\n"
    "#define ICON_OR 5\n"
    "#define ICON_UNDERLAY 6\n"
    "#define _QZ_Icon 256\n"
    "#define _QZ_RscFile 512\n"
    "#define _QZ_Zip 128\n"
    "#define BLIND 1\n"
    "#define SEE_MOBS 4\n"
    "#define SEE_OBJS 8\n"
    "#define SEE_TURFS 16\n"
    "#define SEE_SELF 32\n"
    "#define EYE_PERSPECTIVE 1\n"
    "#define EDGE_PERSPECTIVE 2\n" "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0";

// The datum keeps the real icon in its own icon variable, and its procs pass src.icon on to the
// `_qz_` procedures or to fcopy_rsc and icon_states. Width and Height share `_qz_icon_size` and
// differ in its last argument, 1 or 2.
const char kBuiltinIconPadded[] =
    "\0"  // the byte before the text
    "icon\n"
    "\t_qz_interface = _QZ_Icon\n"
    "\tvar/icon\n"
    "\tNew(icon, icon_state, dir, frame, moving)\n"
    "\t\tsrc.icon = _qz_new_icon(icon, icon_state, dir, frame, moving)\n"
    "\tproc/Icon()\n"
    "\t\treturn src.icon\n"
    "\tproc/RscFile()\n"
    "\t\treturn fcopy_rsc(src.icon)\n"
    "\tproc/IconStates(mode = 0)\n"
    "\t\treturn icon_states(src.icon, mode)\n"
    "\tproc/Turn(angle, antialias)\n"
    "\t\t_qz_turn_icon(src.icon, angle, antialias)\n"
    "\tproc/Flip(dir)\n"
    "\t\t_qz_flip_icon(src.icon, dir)\n"
    "\tproc/Shift(dir, offset, wrap)\n"
    "\t\t_qz_shift_icon(src.icon, dir, offset, wrap)\n"
    "\tproc/SetIntensity(r, g = -1, b = -1)\n"
    "\t\t_qz_icon_intensity(src.icon, r, g, b)\n"
    "\tproc/Blend(icon, f, x = 1, y = 1)\n"
    "\t\t_qz_icon_blend(src.icon, icon, f, x, y)\n"
    "\tproc/SwapColor(o, n)\n"
    "\t\t_qz_icon_swap_color(src.icon, o, n)\n"
    "\tproc/DrawBox(c, x1, y1, x2, y2)\n"
    "\t\t_qz_icon_draw_box(src.icon, c, x1, y1, x2, y2)\n"
    "\tproc/Insert(new_icon, icon_state, dir, frame, moving, delay)\n"
    "\t\t_qz_icon_insert(src.icon, new_icon, icon_state, dir, frame, moving, delay)\n"
    "\tproc/MapColors(a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s, t)\n"
    "\t\t_qz_icon_map_colors(src.icon, a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s, t)\n"
    "\tproc/Scale(x, y)\n"
    "\t\t_qz_icon_scale(src.icon, x, y)\n"
    "\tproc/Crop(x1, y1, x2, y2)\n"
    "\t\t_qz_icon_crop(src.icon, x1, y1, x2, y2)\n"
    "\tproc/GetPixel(x, y, icon_state, dir, frame, moving)\n"
    "\t\treturn _qz_icon_getpixel(src.icon, x, y, icon_state, dir, frame, moving)\n"
    "\tproc/Width()\n"
    "\t\treturn _qz_icon_size(src.icon, 1)\n"
    "\tproc/Height()\n"
    "\t\treturn _qz_icon_size(src.icon, 2)\n" "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0";

// The zip archive: name holds the archive's path, contents the names of its files and _binobj
// the heap object of the open archive. Its procs hand their call to the parent, which for a datum
// with the zip interface bit is the server's built-in member proc of the same name.
const char kBuiltinDatumsPadded[] =
    "\0"  // the byte before the text
    "zip\n"
    "\t_qz_interface = _QZ_Zip\n"
    "\tvar/name\n"
    "\tvar/contents\n"
    "\tvar/_binobj\n"
    "\tproc/Open()\n"
    "\t\treturn ..()\n"
    "\tproc/Close()\n"
    "\t\treturn ..()\n"
    "\tproc/Import(file, name)\n"
    "\t\treturn ..()\n"
    "\tproc/Export(directory, files)\n"
    "\t\treturn ..()\n"
    "\tproc/ClearContents()\n"
    "\t\treturn ..()\n"
    "\tproc/Remove()\n"
    "\t\treturn ..()\n" "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0";

}  // namespace

// Each text sits between a byte before it and the zero bytes after its end that the lexer's
// window scanners may read (PushPaddedText).
const char* const kBuiltinDefinitionTexts[] = {kBuiltinConstantsPadded + 1, kBuiltinIconPadded + 1,
                                               kBuiltinDatumsPadded + 1, nullptr};

// ---- State ----

namespace {

// Node and path share one block of g_resourceArena, with path pointing just past the node. Neither
// may be freed on its own; clearing the arena releases both.
struct ResourceFileNode {
  char* path;
  ResourceFileNode* next;
};

// One library package for include.txt. The node owns name, a malloc'ed string, while the node
// itself comes from new, so FreePackages releases them in different ways.
struct HubPackage {
  char* name;
  int32_t version;
  HubPackage* next;
};

// g_relative and g_absolute run in parallel: index i is the same file in both, and g_fileCount
// entries are valid. The strings and the arrays are malloc'ed and belong to this list.
char** g_relative = nullptr;
char** g_absolute = nullptr;
uint32_t g_fileCount = 0;
ResourceFileNode* g_resourceFiles = nullptr;
Arena g_resourceArena;
// Read from the lexer's defines by Compile, so between ParseFile and Compile it still holds the
// value of the previous build.
bool g_debug = false;
bool g_parseOnly = false;
uint32_t g_compileOptions = 0;

void FreePackages(HubPackage* p) {
  while (p) {
    // The link has to be read before the node that holds it is deleted.
    HubPackage* next = p->next;
    free(p->name);
    delete p;
    p = next;
  }
}

// The file-name part of path with its source extension cut (malloc'ed).
char* BaseNameOf(const char* path) {
  // Cuts the extension first and the directory second: "maps/town.qze" becomes "maps/town" and
  // then "town". The result is a separate copy, because PathFileName's answer is used while cut is
  // still alive and cut is freed here.
  char* cut = ReplaceExtension(path, kSourceExtensions, "");
  if (!cut) return nullptr;
  char* base = StrDup(PathFileName(cut));
  free(cut);
  return base;
}

// Runs a public operation: the error flag cleared first, memory exhaustion reported instead of
// thrown, success when the flag is clear at the end.
template <class F>
bool Guarded(F&& body) {
  // The body reports failure through the error flag and not through a return value. Calls may
  // nest, as LoadProject does with ParseFile and Compile, but the inner call clears the flag
  // again, so the outer body has to return as soon as an inner one fails. Exceptions other than
  // bad_alloc pass through.
  BuilderSetErr(false);
  try {
    body();
  } catch (const std::bad_alloc&) {
    BuilderPutsErr("Out of memory!\n");
    BuilderSetErr(true);
  }
  return !BuilderGetErr();
}

}  // namespace

// ---- The project file list ----

// Whether an absolute path is in the project file list.
static bool IsProjectFile(const char* absolute) {
  // The comparison is exact text, so a path matches only in the same spelling that AddProjectFile
  // stored, which is the RealPath form where there was one.
  for (uint32_t i = 0; i < g_fileCount; i++)
    if (strcmp(g_absolute[i], absolute) == 0) return true;
  return false;
}

void AddProjectFile(const char* path) {
  if (!path) return;
  const char* real = RealPath(path);
  // Resolving the path first lets two spellings of one file meet in the duplicate test below. When
  // RealPath gives nothing, the path is stored as it was written.
  char* absolute = StrDup(real ? real : path);
  if (!absolute) return;
  if (IsProjectFile(absolute)) {
    free(absolute);
    return;
  }
  const char* rel = GlobalLexer ? GlobalLexer->RelativePath(path) : path;
  char* relative = StrDup(rel);
  char** r = static_cast<char**>(realloc(g_relative, sizeof(char*) * (g_fileCount + 1)));
  // A successful realloc has already released the old block, so each new pointer is stored at
  // once, even if the other allocation fails. An array that has grown while g_fileCount stays the
  // same does no harm: the extra slot is not read, and the next call sizes both arrays from the
  // count again.
  if (r) g_relative = r;
  char** a = static_cast<char**>(realloc(g_absolute, sizeof(char*) * (g_fileCount + 1)));
  if (a) g_absolute = a;
  if (!r || !a || !relative) {
    free(absolute);
    free(relative);
    ReportOutOfMemory();
    return;
  }
  g_relative[g_fileCount] = relative;
  g_absolute[g_fileCount] = absolute;
  g_fileCount++;
}

void AddProjectResourceFile(const char* path) {
  if (!path) return;
  const char* rel = GlobalLexer ? GlobalLexer->RelativePath(path) : path;
  if (!rel) return;
  // The arena aligns a block only as well as every size before it: each file takes one block,
  // the node and then its path, sized to a whole number of nodes so the next node stays aligned.
  size_t len = strlen(rel) + 1;
  // Keeps the block size, including the node and the rounding, within the int that the arena's
  // Alloc is given.
  if (len > INT32_MAX / 2) return;
  constexpr size_t kAlign = alignof(ResourceFileNode);
  // For example, with a 16-byte node aligned to 8, the path "a.png" takes 6 bytes with its
  // terminator, which round up to 8, so the block is 24 bytes.
  size_t size = sizeof(ResourceFileNode) + (len + kAlign - 1) / kAlign * kAlign;
  auto* node = static_cast<ResourceFileNode*>(g_resourceArena.Alloc(static_cast<int>(size)));
  if (!node) return;
  node->path = reinterpret_cast<char*>(node + 1);
  memcpy(node->path, rel, len);
  node->next = g_resourceFiles;
  g_resourceFiles = node;
}

void ClearProjectFiles() {
  for (uint32_t i = 0; i < g_fileCount; i++) {
    free(g_relative[i]);
    free(g_absolute[i]);
  }
  free(g_relative);
  free(g_absolute);
  g_relative = nullptr;
  g_absolute = nullptr;
  g_fileCount = 0;
  // The list head points into the arena, so it is dropped together with the arena's contents; a
  // head left behind would lead to released nodes.
  g_resourceFiles = nullptr;
  g_resourceArena.Clear();
}

uint32_t ProjectFileCount() { return g_fileCount; }
const char* ProjectFileRelative(uint32_t i) { return i < g_fileCount ? g_relative[i] : nullptr; }
const char* ProjectFileAbsolute(uint32_t i) { return i < g_fileCount ? g_absolute[i] : nullptr; }

bool ProjectIsDebug() { return g_debug; }
void SetProjectDebug(bool debug) { g_debug = debug; }
bool ProjectParseOnly() { return g_parseOnly; }
uint32_t ProjectCompileOptions() { return g_compileOptions; }
void SetProjectCompileOptions(uint32_t bits) { g_compileOptions = bits; }

void ResetProjectState() {
  ClearProjectFiles();
  g_debug = false;
  g_parseOnly = false;
  g_compileOptions = 0;
}

// ---- Loaders of the compile pass ----

void LoadResourceCaches() {
  // Without a world the file names are still printed, but nothing is opened or copied. A cache
  // that does not open is passed over without a message here.
  WorldResources* world = CompilerWorld();
  for (uint32_t i = 0; i < g_fileCount; i++) {
    if (!HasExtension(g_relative[i], ".rsc")) continue;
    BuilderPrintf("loading %s\n", g_relative[i]);
    if (!world) continue;
    ResourceCache cache;
    if (cache.Open(g_absolute[i], kCacheQuiet)) world->mainCache.CopyEntries(&cache, false, 2);
    cache.Close();
  }
}

uint16_t LoadSkins() {
  // Overwritten for each skin in list order, so an earlier skin's resource does not survive a
  // later one, even when the later one fails to resolve.
  uint16_t result = 0xFFFF;
  for (uint32_t i = 0; i < g_fileCount; i++) {
    if (!HasExtension(g_relative[i], ".qzf")) continue;
    BuilderPrintf("loading %s\n", g_relative[i]);
    const char* message = nullptr;
    LoadSkinResources(g_absolute[i], message);
    if (message) BuilderErrorf("%s: %s\n", g_relative[i], message);
    // Cleared so that a message from LoadSkinResources is not printed a second time after
    // ResolveResourceFile. An error in one skin does not end the loop.
    message = nullptr;
    Value v = ResolveResourceFile(g_absolute[i], &message, 0xFFFF);
    result = ValueIdOfType(v.type, v.data, kValResource);
    if (message) BuilderErrorf("%s: %s\n", g_relative[i], message);
  }
  return result;
}

bool LoadMapFiles() {
  // Makes the first map start at level 0 whatever the host held. The size is then read again
  // before each file: if the first map leaves three levels, z is 3 and the next map starts at
  // level 3. A project without maps succeeds.
  MarkMapFresh();
  for (uint32_t i = 0; i < g_fileCount; i++) {
    if (!HasExtension(g_absolute[i], kMapExtensions)) continue;
    int16_t x, y, z;
    BuilderGetMapSize(&x, &y, &z);
    BuilderPrintf("loading %s\n", g_relative[i]);
    // The first map replaces whatever size the host held (a default from the world's maxx,
    // maxy and maxz, say) and starts at level 0; each further one is stacked above.
    if (!LoadMapFileAt(g_absolute[i], 0, 0, MapIsFresh() ? 0 : z)) {
      BuilderErrorf("Failed to load map file %s.\n", g_absolute[i]);
      BuilderSetErr(true);
      return false;
    }
  }
  return true;
}

// ---- The driving operations ----

bool VornBuilder::LoadProject(const char* path) {
  if (!path) return false;
  char* project;
  char* map;
  // Either kind of file may be given, and the partner's name is derived from it: "town.qzm" leads
  // to the project "town.qze", and "town.qze" to the map "town.qzm". The map name serves only the
  // existence test; the maps that get loaded come from the project file list.
  if (HasExtension(path, kMapExtensions)) {
    project = ReplaceExtension(path, kMapExtensions, ".qze");
    map = StrDup(path);
  } else {
    project = StrDup(path);
    map = ReplaceExtension(path, ".qz|.qze", ".qzm");
  }
  bool ok = Guarded([&] {
    // Tested inside Guarded so that a failed copy is reported as running out of memory and turns
    // into a false result.
    if (!project || !map) throw std::bad_alloc();
    if (!FileExists(project) && !FileExists(map)) {
      BuilderErrorf("%s does not exist.\n", project);
      BuilderSetErr(true);
      return;
    }
    // A project brings its own map: nothing of an earlier load stays.
    SetMapSize(0, 0, 0);
    MarkMapFresh();
    // The early returns keep the error flag that the inner operation left set, and the outer
    // Guarded turns it into false. LoadMapFiles sets the flag itself, so its result is not needed
    // here.
    if (!ParseFile(project, false)) return;
    if (!Compile(path)) return;
    if (g_fileCount) LoadMapFiles();
  });
  free(project);
  free(map);
  return ok;
}

// Needs GlobalLexer to exist. What ParseTopLevel returns is not looked at; success depends on the
// error flag. The project file list is emptied first, so lists read after this call describe the
// new parse.
bool VornBuilder::ParseFile(const char* path, bool parseOnly) {
  return Guarded([&] {
    g_parseOnly = parseOnly;
    ClearProjectFiles();
    GlobalLexer->Reset();
    ResetFrontEndState();
    ResetParserState();
    // Everything that points into the old tree goes with it: the previous build's tables and
    // references among them.
    ResetTreeCursor();
    ClearSymbolLists();
    ResetBuiltinTypeNodes();
    ResetWorldTables();
    ResetTreeAndPaths();
    TypePath root;
    root.Append(kPathSeparator);
    InternPath(&root);
    BeginParse();
    // The built-in texts go through the same parser as the project and before it, so its source
    // can refer to their constants and types. Each text is popped before the next is pushed.
    for (const char* const* text = kBuiltinDefinitionTexts; *text; text++) {
      GlobalLexer->PushPaddedText(*text);
      ParseTopLevel();
      GlobalLexer->PopInputsTo(*text);
    }
    ObjTreeNode::SetSourceTree(&ObjTreeRoot, 0, 0xFFFF);
    // An error in the built-in texts ends the parse before the project's own file is opened.
    if (BuilderGetErr()) return;
    if (path) BuilderPrintf("loading %s\n", PathFileName(path));
    if (!path || !GlobalLexer->OpenFile(path)) {
      // The lexer reports nothing about a file it cannot open.
      CompileError(nullptr, "cannot open file %s", path ? path : "");
      return;
    }
    EnablePositionPrefixes();
    ParseTopLevel();
    GlobalLexer->PopInputsToFile(path);
  });
}

bool VornBuilder::Compile(const char* path) {
  // The defines live in the lexer, which ParseFile resets, so Compile has to follow the ParseFile
  // of the same project for this to reflect its DEBUG setting.
  g_debug = GlobalLexer->IsDefined(qzw::kDebug);
  char* base = BaseNameOf(path ? path : "");
  bool ok = Guarded([&] {
    if (!base) throw std::bad_alloc();
    CompileProject(base);
  });
  free(base);
  return ok;
}

bool VornBuilder::SaveWorld(const char* path) {
  // Both outputs are named after the source and placed beside it: "town.qze" gives "town.qzb" and
  // "town.sym".
  char* world = ReplaceExtension(path ? path : "", kSourceExtensions, ".qzb");
  char* sym = ReplaceExtension(path ? path : "", kSourceExtensions, ".sym");
  if (world)
    BuilderPrintf("saving %s%s\n", PathFileName(world), g_debug ? " (DEBUG mode)" : "");
  bool ok = Guarded([&] {
    if (!world || !sym) throw std::bad_alloc();
    WriteWorldFile(world, sym);
  });
  free(world);
  free(sym);
  return ok;
}

bool VornBuilder::LoadMap(const char* path) {
  return Guarded([&] {
    if (path && FileExists(path)) {
      BuilderPrintf("loading %s\n", PathFileName(path));
      // Marked only when the file exists, so a wrong path does not declare the current map fresh.
      // The load is attempted either way, and its failure sets the error flag.
      MarkMapFresh();
    }
    if (!LoadMapFileAt(path, 0, 0, 0)) BuilderSetErr(true);
  });
}

bool VornBuilder::SaveMap(const char* path) {
  return Guarded([&] {
    BuilderPrintf("saving %s\n", PathFileName(path ? path : ""));
    if (!SaveMapFile(path)) BuilderSetErr(true);
  });
}

void VornBuilder::GetSourceFiles(char*** list, uint32_t* count) {
  // The caller must pass null or a malloc'ed array. Only the array is released here; the strings
  // of an earlier answer remain the caller's to free, as do the new array and its strings.
  free(*list);
  *list = nullptr;
  *count = 0;
  // An upper bound for the allocation, since a map read through the lexer is counted both as a
  // source and as a project file. With 3 sources, 1 map and 1 resource file, total is 5, but if
  // one source is that map, the count answered is 4.
  uint32_t total = g_fileCount;
  for (ResourceFileNode* n = g_resourceFiles; n; n = n->next) total++;
  uint16_t sources = GlobalLexer ? GlobalLexer->fileCount : 0;
  total += sources;
  if (!total) return;
  char** out = static_cast<char**>(malloc(sizeof(char*) * total));
  if (!out) {
    ReportOutOfMemory();
    return;
  }
  uint32_t n = 0;
  // The map reader reads the project's maps through the lexer too; they are listed once, as
  // project files.
  for (uint16_t i = 0; i < sources; i++)
    if (!IsProjectFile(GlobalLexer->fileNames[i])) out[n++] = StrDup(GlobalLexer->fileNames[i]);
  for (uint32_t i = 0; i < g_fileCount; i++) out[n++] = StrDup(g_absolute[i]);
  for (ResourceFileNode* r = g_resourceFiles; r; r = r->next) out[n++] = StrDup(r->path);
  *list = out;
  *count = n;
}

char* VornBuilder::FindLibraryHubPath(const char* name, int32_t* version) {
  if (!name) return nullptr;
  Config& config = TheConfig();
  // The first matching entry wins. *version is written only on a match, so callers set it
  // beforehand, as WriteIncludeFile does. The answer is a malloc'ed copy that the caller frees.
  for (ConfigEntry* e = config.NextEntry(nullptr, kConfigMyHub, kConfigAny); e;
       e = config.NextEntry(e, kConfigMyHub, kConfigAny)) {
    if (e->deleted) continue;
    ParamList params;
    params.ParseUrlParams(e->value);
    const char* type = params.Get("type", "");
    const char* hubPath = params.Get("hubpath", "");
    if (strcmp(type, "lib") != 0 || !*hubPath) continue;
    StringEditor dir;
    if (!InstalledWorldPath(type, hubPath, "", dir)) continue;
    char* d = dir.Terminate();
    if (!d) continue;
    size_t len = strlen(d);
    while (len > 1 && d[len - 1] == '/') d[--len] = 0;
    // The trailing slashes are cut before this test, so "/libs/a//" is compared as "/libs/a"; a
    // lone "/" is kept.
    if (!PathIsWithin(name, d)) continue;
    if (version) *version = params.GetInt("version", 0);
    return StrDup(hubPath);
  }
  return nullptr;
}

bool VornBuilder::WriteIncludeFile() {
  // Declared outside the guarded body so that the list is freed on every result, including a body
  // cut short by an allocation failure.
  HubPackage* packages = nullptr;
  bool ok = Guarded([&] {
    uint16_t sources = GlobalLexer ? GlobalLexer->fileCount : 0;
    for (uint16_t i = 0; i < sources; i++) {
      int32_t version = 0;
      char* hub = FindLibraryHubPath(GlobalLexer->fileNames[i], &version);
      if (!hub) continue;
      HubPackage* p = packages;
      while (p && strcmp(p->name, hub) != 0) p = p->next;
      if (p) {
        // Several source files of one package leave a single entry with the highest version: files
        // with versions 3 and 5 produce one line ending in "version=5". The existing node keeps
        // its own name, so the new copy is freed.
        if (version > p->version) p->version = version;
        free(hub);
      } else {
        // The node takes over hub, which FreePackages later frees.
        packages = new HubPackage{hub, version, packages};
      }
    }
    if (!packages) {
      // With no library in use, an include.txt from an earlier build would be out of date, so it
      // is removed. The name is relative to the current working directory.
      RemoveFile("include.txt");
      return;
    }
    FILE* f = fopen("include.txt", "wt");
    if (!f) {
      BugPrintf("Failed to open include.txt\n");
      BuilderSetErr(true);
      return;
    }
    BuilderPutsText("saving include.txt\n");
    for (HubPackage* p = packages; p; p = p->next) {
      if (p->version)
        fprintf(f, "%s version=%ld\n", p->name, static_cast<long>(p->version));
      else
        fprintf(f, "%s\n", p->name);
    }
    // Buffered text may not reach the disk until the file is closed, so a full disk can first show
    // up here.
    if (fclose(f) != 0) BuilderSetErr(true);
  });
  FreePackages(packages);
  return ok;
}

void VornBuilder::SetCompileOptions(uint32_t bits) { g_compileOptions = bits; }

void VornBuilder::GetDiagnosticCounts(int32_t* errors, int32_t* warnings) {
  // Errors are added up from the lexer, the front end and the compile pass, while warnings come
  // from the lexer's count alone. Either pointer may be null when that count is not wanted.
  int32_t lexerErrors = GlobalLexer ? GlobalLexer->errorCount : 0;
  if (errors) *errors = lexerErrors + FrontEnd.errorCount + CompileErrorCount();
  if (warnings) *warnings = GlobalLexer ? GlobalLexer->warningCount : 0;
}

char* VornBuilder::GetBuiltinSource() {
  // Joins the texts in parse order; each copy stops at the first of the zero bytes that pad its
  // end. If an append yields null, the loop stops and null is returned.
  char* text = StrDup("");
  for (const char* const* t = kBuiltinDefinitionTexts; *t && text; t++)
    text = StrAppendRealloc(text, *t);
  return text;
}
