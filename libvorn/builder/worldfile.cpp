// The compiled world file writer.
#include "libvorn/builder/worldfile.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/builder/assigngen.h"
#include "libvorn/builder/compilediag.h"
#include "libvorn/builder/compilepass.h"
#include "libvorn/builder/compilestate.h"
#include "libvorn/builder/ctables.h"
#include "libvorn/builder/instances.h"
#include "libvorn/builder/project.h"
#include "libvorn/builder/symfile.h"
#include "libvorn/utils/filereplace.h"
#include "libvorn/builder/vornbuilder.h"
#include "libvorn/net/keyfile.h"
#include "libvorn/builder/worldflags.h"
#include "libvorn/utils/byteorder.h"
#include "libvorn/utils/version.h"
#include "libvorn/utils/worldrsc.h"

namespace {

// Gives null both for kNoTableId and for an id with no string record, so callers need a single
// test. The 32-bit id is compared before it is cut to 16 bits.
const char* StringText(uint32_t id) {
  if (id == kNoTableId) return nullptr;
  const StringRecord* s = GetCompiledString(static_cast<uint16_t>(id));
  return s ? s->text : nullptr;
}

// The key block of the world's key name is looked up, so that a missing key is reported; its
// text is not stored in the world, which players receive.
void CheckWorldKey(const WorldRecord* world) {
  // Nothing is looked up unless the world has both a key name and a password text. A key.txt in
  // the working directory takes precedence over the file KeyFile opens, and with neither the key
  // counts as not found.
  const char* keyName = StringText(world->keyName);
  if (!keyName || !StringText(world->password)) return;
  FILE* f = fopen("key.txt", "rt");
  if (!f) f = KeyFile::Open("rt");
  char* text = nullptr;
  bool found = f && KeyFile::ReadKey(f, keyName, &text);
  if (f) fclose(f);
  free(text);
  if (!found) CompileError(nullptr, "unable to find '%s' in key file.", keyName);
}

// The executor text with its first blank kept and every later one removed.
std::string ExecutorLine(const char* text) {
  // "run -a -b" becomes "run -a-b": the blank after "run" stays, the one before "-b" goes. Only
  // the blank character counts; tabs pass through.
  std::string out;
  bool blankSeen = false;
  for (const char* p = text; *p; p++) {
    if (*p == ' ') {
      if (blankSeen) continue;
      blankSeen = true;
    }
    out += *p;
  }
  return out;
}

// Turns the variable values set on each map instance into code: one assignment per entry, in entry
// order, gathered into a proc that becomes the instance's init proc. Instances without entries get
// none.
void WriteMapPopInitProcs() {
  for (int32_t id = static_cast<int32_t>(CompiledMapPopCount()) - 1; id >= 0; id--) {
    const MapPop* p = GetCompiledMapPop(static_cast<uint16_t>(id));
    if (!p || p->count == 0) continue;
    CodeContext* context = OpenCodeContext();
    for (uint16_t i = 0; i < p->count; i++)
      AssignValueToSrcVar(context, p->entries[i].varName, p->entries[i].value);
    // Jumps are resolved before interning, so that the proc is made from finished code; the
    // context can be closed only once the proc id is taken.
    ResolveCodeJumps(context);
    uint16_t proc = InternCodeContextProc(context);
    CloseCodeContext(context);
    SetInstanceInitProc(static_cast<uint16_t>(id), proc);
  }
}

// The map size to write: the host's, or 0 x 0 x 0 after "map too large".
void WrittenMapSize(int* x, int* y, int* z) {
  int16_t mx, my, mz;
  BuilderGetMapSize(&mx, &my, &mz);
  *x = mx;
  *y = my;
  *z = mz;
  // The first cast makes the whole product 64-bit, since three 16-bit sizes can pass 32 bits: 2000
  // x 2000 x 600 is 2,400,000,000, above INT32_MAX, and is written as 0 x 0 x 0. The map loops
  // then visit no cell.
  if (mx < 0 || my < 0 || mz < 0 ||
      static_cast<int64_t>(mx) * my * mz > static_cast<int64_t>(INT32_MAX)) {
    CompileError(nullptr, "map too large (%d x %d x %d)", mx, my, mz);
    *x = *y = *z = 0;
  }
}

// Holds the contents buffer that BuilderGetContents is handed again for every cell, and frees it
// once on leaving the walk.
struct CellWalk {
  uint16_t* buffer = nullptr;
  uint16_t capacity = 0;
  ~CellWalk() { free(buffer); }
};

// Writes the three sizes, then the cells as runs, with x fastest, then y, then z. Each run is one
// cell record followed by a count byte: 300 equal cells give record, 255, record, 45.
// WriteInstances counts cells in the same order, so both loops must change together.
bool WriteMap(FILE* f, int mx, int my, int mz) {
  WriteU16LE(static_cast<uint16_t>(mx), f);
  WriteU16LE(static_cast<uint16_t>(my), f);
  WriteU16LE(static_cast<uint16_t>(mz), f);
  uint16_t defaultTurf =
      GlobalBuilder ? GlobalBuilder->GetTypeInstance(CompileWorld.defaultTurf) : kNoTableId;
  uint16_t defaultArea =
      GlobalBuilder ? GlobalBuilder->GetTypeInstance(CompileWorld.defaultArea) : kNoTableId;
  CellWalk walk;
  std::vector<uint16_t> extra;
  MapCell run{};
  uint32_t runCount = 0;
  for (int z = 0; z < mz; z++)
    for (int y = 0; y < my; y++)
      for (int x = 0; x < mx; x++) {
        uint16_t n = BuilderGetContents(x, y, z, &walk.buffer, &walk.capacity);
        extra.clear();
        // Only turf types and resources join the cell's extra list. Mobs and objects are passed
        // over here, because WriteInstances stores them.
        for (uint16_t i = 0; i < n; i++) {
          uint16_t id = walk.buffer[i];
          uint8_t kind = GetInstanceKindOf(id);
          if (kind == kValTurfType) {
            extra.push_back(GlobalBuilder ? GlobalBuilder->BakeTurfInstance(id) : id);
          } else if (kind == kValResource) {
            extra.push_back(id);
            WorldFlags &= ~kWorldNoIcons;
          }
        }
        MapCell cell;
        cell.extra = extra.empty()
                         ? kNoTableId
                         : InternIdListChecked(extra.data(), static_cast<uint16_t>(extra.size()));
        cell.turf = BuilderGetTurf(x, y, z);
        cell.area = BuilderGetArea(x, y, z);
        // Defaults are filled in before the comparison with the run, so an unset cell and one
        // explicitly given the default turf can share a run.
        if (cell.turf == kNoTableId)
          cell.turf = defaultTurf;
        else if (!GetCompiledMapPop(cell.turf))
          CompileError(nullptr, "bad turf on map");
        if (cell.area == kNoTableId)
          cell.area = defaultArea;
        else if (!GetCompiledMapPop(cell.area))
          CompileError(nullptr, "bad area on map");
        // While runCount is 0, run holds no real cell and must not be compared. The upper limit
        // keeps the count within its single byte.
        if (runCount && runCount < kMaxMapRun && MapCellsEqual(&run, &cell)) {
          runCount++;
          continue;
        }
        if (runCount) fputc(static_cast<int>(runCount), f);
        WriteMapCellRecord(&cell, f);
        run = cell;
        runCount = 1;
      }
  // The last run is still open when the loops end; its count goes out here. A map without cells
  // has no run and writes none.
  if (runCount) fputc(static_cast<int>(runCount), f);
  return !ferror(f);
}

// Stores each placed mob or object as its distance in cells from the previous one, plus its id.
// The first distance counts from cell 0, and a second object in the same cell gets distance 0.
bool WriteInstances(FILE* f, int mx, int my, int mz) {
  // The pairs are gathered first, so that their count goes before them without a seek back
  // (which would make the stream read its block again).
  std::vector<InstancePair> pairs;
  bool limitReported = false;
  CellWalk walk;
  uint64_t previous = 0;
  uint64_t index = 0;
  auto pair = [&](uint16_t delta, uint16_t mpop) {
    pairs.push_back(InstancePair{delta, mpop});
    if (pairs.size() > 0xFFFF && !limitReported) {
      CompileError(nullptr, "maximum number of map instances exceeded (65535)");
      limitReported = true;
    }
  };
  for (int z = 0; z < mz; z++)
    for (int y = 0; y < my; y++)
      for (int x = 0; x < mx; x++, index++) {
        uint16_t n = BuilderGetContents(x, y, z, &walk.buffer, &walk.capacity);
        for (uint16_t i = 0; i < n; i++) {
          uint8_t kind = GetInstanceKindOf(walk.buffer[i]);
          if (kind != kValMobType && kind != kValObjType) continue;
          uint64_t delta = index - previous;
          // A distance over 65535 is split with filler pairs whose two fields are 0xFFFF. A
          // distance of 70000 gives one filler and then a pair with 4465. Fillers count towards
          // the limit on pairs as well.
          while (delta > 0xFFFF) {
            pair(0xFFFF, 0xFFFF);
            delta -= 0xFFFF;
          }
          pair(static_cast<uint16_t>(delta), walk.buffer[i]);
          previous = index;
        }
      }
  WriteU32LE(static_cast<uint32_t>(pairs.size()), f);
  for (const InstancePair& p : pairs) WriteInstancePair(&p, f);
  return !ferror(f);
}

}  // namespace

void WriteWorldFile(const char* worldPath, const char* symbolPath) {
  // The stream writes through a buffer of its own, larger than the default one: fewer writes,
  // and no allocation of a stream buffer at the end of a build. (Declared before the writer,
  // so that it outlives the stream.)
  static char buffer[1 << 16];
  SafeFileWriter out;
  FILE* f = worldPath ? out.Open(worldPath, "w+b") : nullptr;
  if (!f) {
    // Opening comes before the symbol file, so a world path that cannot be opened leaves the
    // symbol file unwritten too.
    CompileError(nullptr, "cannot open file %s", worldPath ? worldPath : "");
    return;
  }
  setvbuf(f, buffer, _IOFBF, sizeof buffer);
  // A stream made from a descriptor does not know its position until it seeks once; until then
  // every position query (one per stored text) asks the system. (A failed seek changes nothing.)
  fseek(f, 0, SEEK_SET);
  if (symbolPath) WriteSymbolFile(symbolPath);
  WorldResources* world = CompilerWorld();
  if (!world) {
    CompileError(nullptr, "cannot write file %s", worldPath);
    return;
  }
  CheckWorldKey(world);
  world->keyText = kNoTableId;

  if (ProjectCompileOptions() & kRecommendTiledMaps) {
    if (!CompileWorld.mapFormatSet)
      CompileWarning(nullptr,
                     "world/map_format = TILED_ICON_MAP is recommended for projects created before "
                     "QORVA version 455. (See %s)",
                     kReleaseNotes455Url);
    // The option is cleared whether or not the warning was due, so the advice is given at most
    // once for it.
    SetProjectCompileOptions(ProjectCompileOptions() & ~kRecommendTiledMaps);
  }

  // Runs before any table is written, so that the init procs exist when the proc and map
  // population tables go out.
  WriteMapPopInitProcs();

  bool ok = true;
  const char* executor = StringText(CompileWorld.executor);
  if (executor && *executor) {
    // A line break would end the "#!" line early and push the rest of the text in front of the
    // version line. Such an executor is reported and left out, while the writing goes on.
    if (strchr(executor, '\n') || strchr(executor, '\r')) {
      CompileError(nullptr, "bad text");
    } else {
      ok = fprintf(f, "#!%s\n", ExecutorLine(executor).c_str()) > 0;
      out.SetOwnerExecute();
    }
  }

  // The position of the version line: 0 without an executor line, 4 after "#!a" and its line end.
  // WriteStringTable needs it, and a negative value from ftell stops the checked writes.
  long base = ftell(f);
  uint32_t server = CompileWorld.compatibility[0];
  uint32_t client = CompileWorld.compatibility[1];
  ok = ok && base >= 0 && fprintf(f, "world bin v%lu\n", static_cast<unsigned long>(kVornVersionNumber)) > 0;
  // For a client version up to 414 the line holds the server version alone; above that it holds
  // both. The world record gets both in either case.
  if (client <= 414)
    ok = ok && fprintf(f, "min compatibility v%lu\n", static_cast<unsigned long>(server)) > 0;
  else
    ok = ok && fprintf(f, "min compatibility v%lu %lu\n", static_cast<unsigned long>(server),
                       static_cast<unsigned long>(client)) > 0;
  // The debug bit is added to the written word only; this line leaves the global WorldFlags as it
  // is.
  uint32_t flags = WorldFlags | (ProjectIsDebug() ? uint32_t{kWorldDebugBuild} : 0u);
  WriteU32LE(flags, f);

  int mx, my, mz;
  WrittenMapSize(&mx, &my, &mz);
  // WriteMap interns the cells' extra lists as it goes, so it has to come before
  // WriteIdArrayTable.
  ok = ok && WriteMap(f, mx, my, mz);

  // This result is not tested here, but a stream error sticks, and the ferror test in
  // WriteInstances picks it up.
  WriteU32LE(CountStringBytes(), f);
  ok = ok && WriteObjectTypeTable(f) && WriteMobTypeTable(f) && WriteStringTable(f, base) &&
       WriteIdArrayTable(f) && WriteProcTable(f) && WriteVarValueTable(f) && WriteArgProcList(f) &&
       WriteMapPopTable(f);
  ok = ok && WriteInstances(f, mx, my, mz);

  world->minServerVersion = server;
  world->minClientVersion = client;
  ok = ok && WriteWorldRecord(world, f) && world->Write(f);
  // Commit is reached only when every checked step succeeded.
  if (!ok || !out.Commit()) CompileError(nullptr, "cannot write file %s", worldPath);
}
