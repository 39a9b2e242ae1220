/*
 * Reads a compiled world file into the World() tables, the loader state and the view, then starts
 * the world's objects. LoadWorld drives the steps in file order: headers, flags, map, prototypes,
 * instances, world record and resources. The map's runs are read twice, first just to check them
 * and to reach the prototypes behind them, then to build cells once types, strings and procs
 * exist. Failures travel as LoadingException up to LoadWorld: code 0 comes with a message in the
 * loader state, code 1 is lack of memory, and other codes print nothing there. Between steps a
 * stop request ends the load without an error.
 */
#include "libvorn/server/world/loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "libvorn/builder/records.h"
#include "libvorn/builder/value.h"
#include "libvorn/icons/icon.h"
#include "libvorn/icons/imageload.h"
#include "libvorn/net/keytext.h"
#include "libvorn/net/tkclink.h"
#include "libvorn/server/world/sessioncalls.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/builder/worldflags.h"
#include "libvorn/server/world/appearancechange.h"
#include "libvorn/server/world/appearancelookup.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/mapcells.h"
#include "libvorn/server/world/typequeries.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/server/world/worldcheck.h"
#include "libvorn/utils/byteorder.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/filereplace.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/rscid.h"
#include "libvorn/utils/worldrsc.h"

namespace {

// The newest file version this server reads, and its own version in the out-of-date text.
constexpr uint32_t kServerVersion = 493;
constexpr char kServerVersionText[] = "493";
// A world compiled for version 221 is refused in ReadHeaders, one for 222 is read.
constexpr uint32_t kOldestVersion = 222;
// Header lines longer than this are no header of ours.
constexpr size_t kMaxHeaderLine = 4096;
// Map sizes the run time's signed 16-bit coordinates and 32-bit cell indexes can hold.
constexpr uint32_t kMaxMapSide = 32767;
// With this bound 32767 x 32767 x 2 = 2147352578 cells still pass the size test, while a third
// level does not.
constexpr uint64_t kMaxMapCells = 0x7FFFFFFF;

// Both objects are handed out by reference through View() and Loader(). FreeLoaderState puts them
// back to their defaults, apart from two loader settings it carries over.
WorldView view;
WorldLoaderState loader;

constexpr char kCorruptHeaders[] = "corrupt headers in world file";
constexpr char kCorruptMap[] = "corrupt map data in world file";
constexpr char kCorruptWorld[] = "corrupt world file";

// The loader state owns a heap copy, so a literal can be passed in and the former message can be
// freed without knowing where it came from.
void SetMessage(const char* text) {
  free(loader.message);
  loader.message = strdup(text);
}

// The host's notice of a bad world.
void BadWorldNotice() {
  if (LoaderPutsSplash("Bad world!") > 0)
    LoaderPutsSplash("<lock>");
  else
    LoaderShowSysDialog();
}

// The executor and version failures hand their whole text to the host instead.
void SplashText(const std::string& text) {
  if (LoaderPutsSplash(text.c_str()) == 0) LoaderShowSysDialog();
}

// Does not return, so callers need no exit path of their own after a failed check. LoadWorld
// catches code 0, prints the message, asks for a stop and closes the stream.
[[noreturn]] void Fail(const char* message) {
  BadWorldNotice();
  SetMessage(message);
  throw LoadingException{0};
}

// For failures whose full text has already gone through SplashText; the general notice of a bad
// world would otherwise come on top of it.
[[noreturn]] void FailQuiet(const char* message) {
  SetMessage(message);
  throw LoadingException{0};
}

bool StopAsked() { return StopRequested(); }

// Checks the stream and tells whether the load goes on.
bool StepDone(FILE* f) {
  // The stream is checked before the stop request, so a truncated file throws and a false result
  // means just that a stop was asked for. Reads within a section may run past the end and yield
  // meaningless values; this check is what catches them before the next section uses them.
  CheckWorldStream(f);
  return !StopAsked();
}

// Lets callers compare a count from the file with the bytes that could back it before they
// allocate for it. An error gives 0, which makes those comparisons stricter.
int64_t BytesLeft(FILE* f) {
  long at = ftell(f);
  if (at < 0) return 0;
  struct stat st;
  if (fstat(fileno(f), &st) != 0) return 0;
  return st.st_size > at ? (int64_t)st.st_size - at : 0;
}

// One header line without its '\n'; false at the end of the file before a '\n'. A line longer
// than the header bound is a corrupt header.
bool ReadHeaderLine(FILE* f, std::string* line) {
  line->clear();
  for (;;) {
    int c = fgetc(f);
    if (c == EOF) return false;
    if (c == '\n') return true;
    // The test comes before the append: a line of exactly 4096 characters is accepted and the
    // 4097th fails the load.
    if (line->size() >= kMaxHeaderLine) Fail(kCorruptHeaders);
    *line += (char)c;
  }
}

// A decimal number of at most 10 digits at text[*at]; false when there is none.
bool ParseNumber(const std::string& text, size_t* at, uint64_t* out) {
  // *at and *out change on success alone, so a caller's position still marks the start of the bad
  // text after a failure.
  size_t start = *at, i = start;
  uint64_t n = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 10) n = n * 10 + (uint64_t)(text[i++] - '0');
  // The loop stops after 10 digits, so a digit still standing here means an 11-digit number, which
  // is refused. Ten digits cannot overflow the 64-bit sum.
  if (i == start || (i < text.size() && text[i] >= '0' && text[i] <= '9')) return false;
  *at = i;
  *out = n;
  return true;
}

// Copies the world into a temporary file without the '\r' of every CR-LF pair; the copy opened
// at its start.
FILE* ConvertLineEnds(FILE* in) {
  // The input stays open and belongs to the caller, even when this throws; LoadWorld closes
  // whichever stream it holds at that time.
  FILE* out = OpenTempFile();
  if (!out) throw LoadingException{1};
  rewind(in);
  int prev = EOF;
  for (int c; (c = fgetc(in)) != EOF; prev = c) {
    // A '\r' is held back until the next character is known. For "a\r\r\n" the first '\r' is
    // written when the second arrives, the second is dropped before '\n', and the result is
    // "a\r\n".
    if (prev == '\r' && c != '\n') fputc('\r', out);
    if (c != '\r') fputc(c, out);
  }
  // A '\r' at the very end has no follower to trigger its writing, so it is written here.
  if (prev == '\r') fputc('\r', out);
  if (ferror(in) || fflush(out) != 0 || ferror(out)) {
    fclose(out);
    BadWorldNotice();
    SetMessage(kCorruptWorld);
    throw LoadingException{0};
  }
  rewind(out);
  return out;
}

// The header lines up to the compatibility line. The stream may be replaced by its converted copy.
void ReadHeaders(FILE** stream, const char* options, WorldRecord* record) {
  std::string line;
  bool converted = false;
  // next is true for the first line of the stream and once more after a conversion, when reading
  // starts over on the copy. It limits the executor check to that first line.
  for (bool next = true;;) {
    bool first = next;
    next = false;
    FILE* f = *stream;
    // Taken before each line is read, so that the start of the version line is known once that
    // line is recognised.
    long at = ftell(f);
    int c = fgetc(f);
    if (c == EOF) Fail(kCorruptHeaders);
    if (c == '#') {
      // When no options are given, a first line with '#' is skipped like the other '#' lines
      // before the version line.
      if (options && first) {
        // "#!", the program up to the first blank, then exactly the options and the line end.
        int bang = fgetc(f);
        bool mismatch = bang != '!';
        if (!mismatch) {
          int b;
          size_t skipped = 0;
          while ((b = fgetc(f)) != EOF && b != ' ' && b != '\n' && ++skipped < kMaxHeaderLine) {}
          // Anything but a blank here means the line ended, the file ended or the program name ran
          // past the header bound, so there are no options to compare.
          mismatch = b != ' ';
        }
        // matched stops at the first differing character and the message shows the options from
        // there on. With options "-a -b" and a file that says "-a -c", four characters match and
        // the text in brackets is "b".
        size_t matched = 0, n = strlen(options);
        if (!mismatch) {
          while (matched < n) {
            int b = fgetc(f);
            if (b != (unsigned char)options[matched]) break;
            ++matched;
          }
          if (matched == n) {
            int end = fgetc(f);
            // A CR-LF end is accepted at this point because line-end damage is not looked for
            // until the version line is reached.
            if (end == '\r') end = fgetc(f);
            mismatch = end != '\n';
          } else {
            mismatch = true;
          }
        }
        if (mismatch) {
          std::string text = std::string("Executor options do not match (") + (options + matched) + ").";
          ServerPrintf("%s\n", text.c_str());
          SplashText(text);
          FailQuiet("executor options in world file are incorrect");
        }
        continue;
      }
      if (!ReadHeaderLine(f, &line)) Fail(kCorruptHeaders);
      continue;
    }
    if (options && first) {
      ServerPrintf("Executor options do not match.\n");
      SplashText("Executor options do not match.");
      FailQuiet("executor options in world file are incorrect");
    }
    if (c != 'w') Fail(kCorruptHeaders);
    // The 'w' was consumed when the line's kind was decided, so the prefix compared below starts
    // with the second letter.
    if (!ReadHeaderLine(f, &line)) Fail(kCorruptHeaders);
    static const char kVersionPrefix[] = "orld bin v";
    size_t pos = sizeof kVersionPrefix - 1;
    uint64_t version = 0;
    if (line.compare(0, pos, kVersionPrefix) != 0 || !ParseNumber(line, &pos, &version)) Fail(kCorruptHeaders);
    if (pos < line.size()) {
      // One '\r' after the number is the sole tail tolerated, and just before a conversion. A
      // second '\r', or one that is still there in the copy, counts as corruption, which also
      // keeps this loop from converting again and again.
      if (line[pos] != '\r' || pos + 1 != line.size() || converted) Fail(kCorruptHeaders);
      ServerPrintf("end of line corruption: attempting conversion...\n");
      FILE* copy = ConvertLineEnds(f);
      fclose(f);
      *stream = copy;
      // rewrite makes LoadWorld write the copy back over the world file once everything has
      // loaded.
      loader.rewrite = converted = true;
      // Again from the copy's first line.
      next = true;
      continue;
    }
    // ReadWorldString gets this offset for each text. After a conversion it is a position in the
    // copy, which is the stream the texts are then read from.
    loader.scrambleBase = at;
    loader.version = (uint32_t)version;
    // Images read for this world follow the rules of the version it was compiled for.
    SetIconWorldVersion(version > INT32_MAX ? INT32_MAX : (int)version);
    break;
  }
  FILE* f = *stream;
  // Tested after the header loop, when the version line has been accepted as well formed, so an
  // old world gets its own message and not that of corrupt headers.
  if (loader.version < kOldestVersion) {
    std::string text = "Error: world out of date (compiled for version " + std::to_string(loader.version) + ").";
    ServerPrintf("%s\n", text.c_str());
    SplashText(text);
    FailQuiet("world file from older version is incompatible with this server");
  }
  if (!ReadHeaderLine(f, &line)) Fail(kCorruptHeaders);
  static const char kCompatPrefix[] = "min compatibility v";
  size_t pos = sizeof kCompatPrefix - 1;
  uint64_t a = 0, b = 0;
  if (line.compare(0, pos, kCompatPrefix) != 0 || !ParseNumber(line, &pos, &a)) Fail(kCorruptHeaders);
  bool two = false;
  if (pos < line.size() && line[pos] == ' ') {
    ++pos;
    if (!ParseNumber(line, &pos, &b)) Fail(kCorruptHeaders);
    two = true;
  }
  if (pos != line.size()) Fail(kCorruptHeaders);
  // Two numbers, as in "v500 510", set the server and the client minimum apart from each other. A
  // single number stands for both in the record.
  if (two) {
    record->minServerVersion = (uint32_t)a;
    record->minClientVersion = (uint32_t)b;
    loader.minClientVersion = (uint32_t)b;
  } else {
    // 414 is stored as 413. With a single number the loader's own client minimum is 413 in that
    // case and 0 for the others, although the record keeps the number itself.
    if (a == 413 || a == 414) a = 413;
    record->minServerVersion = record->minClientVersion = (uint32_t)a;
    loader.minClientVersion = a == 413 ? 413 : 0;
  }
  // Just the server minimum can refuse the world here; the client minimum is recorded and not
  // compared.
  if (record->minServerVersion > kServerVersion) {
    const char* page =
        GetConfigValueAtLevels(kDownloadPageSetting, kDefaultDownloadPage, kConfigQorva, kConfigOwnerLevels);
    std::string text = "Error: server is out of date (world compiled for at least version " +
                       std::to_string(record->minServerVersion) + "). You are running version " + kServerVersionText +
                       "." + " Please download the new version from " + page + ".";
    ServerPrintf("%s\n", text.c_str());
    SplashText(text);
    FailQuiet("world file from newer version is incompatible with this server");
  }
}

// ---- the map ----

void LoadMapSection(FILE* f, long* runsAt) {
  // First pass over the map: it sets the dimensions, checks that the runs add up to exactly the
  // number of cells and leaves the stream at the prototypes. The cells stay 0xFFFF until
  // BuildMapCells goes back to runsAt.
  WorldTables& w = World();
  uint32_t x = ReadU16LE(f), y = ReadU16LE(f), z = ReadU16LE(f);
  CheckWorldStream(f);
  // The product of three 16-bit numbers fits in 64 bits, so the limits below are tested against
  // the true count and not a wrapped one.
  uint64_t cells = (uint64_t)x * y * z;
  if (x > kMaxMapSide || y > kMaxMapSide || z > kMaxMapSide || cells > kMaxMapCells) Fail(kCorruptMap);
  // Each run covers at most 255 cells in 7 bytes: a map larger than that is no honest file.
  if (cells > (uint64_t)BytesLeft(f) / 7 * 255 + 255) Fail(kCorruptMap);
  try {
    w.cellIndex.assign(cells, 0xFFFF);
  } catch (const std::bad_alloc&) {
    throw LoadingException{1};
  }
  w.maxx = (int16_t)x;
  w.maxy = (int16_t)y;
  w.maxz = (int16_t)z;
  w.cells = (uint32_t)cells;
  InitTurfTable();
  *runsAt = ftell(f);
  uint64_t covered = 0;
  while (covered < cells) {
    MapCell c;
    ReadMapCellRecord(&c, f);
    int count = fgetc(f);
    // At the end of the file count is EOF, which is negative. This check has to come before the
    // cast below, which would turn it into a huge number. It also ends the loop for a file of
    // empty runs, which add nothing to covered.
    CheckWorldStream(f);
    if (covered + (uint64_t)count > cells) Fail(kCorruptMap);
    covered += (uint64_t)count;
  }
}

// The turf type a population's Value names, 0xFFFF when it names none.
uint16_t TurfTypeOfPop(const ReducedMapPop* pop) {
  if (!pop || pop->value.type != kValTurfType || pop->value.data > 0xFFFE) return 0xFFFF;
  return (uint16_t)pop->value.data;
}

// Second pass over the runs, made when types, strings and procs are loaded, since it looks up
// populations and runs init code. It remembers the current position and returns to it at the end,
// where LoadInstances reads on.
void BuildMapCells(FILE* f, long runsAt) {
  WorldTables& w = World();
  long back = ftell(f);
  if (fseek(f, runsAt, SEEK_SET) != 0) Fail(kCorruptWorld);
  uint64_t cell = 0;
  while (cell < w.cells) {
    MapCell c;
    ReadMapCellRecord(&c, f);
    int count = fgetc(f);
    CheckWorldStream(f);
    // An empty run covers no cell, so no cell record is made for it.
    if (count == 0) continue;
    const ReducedMapPop* turfPop = GetMapPop(c.turf);
    uint16_t type = TurfTypeOfPop(turfPop);
    const ObjectTypeRecord* proto = GetObjectType(type);
    uint16_t popInit = turfPop ? turfPop->initProc : 0xFFFF;
    MapCellRecord key;
    key.turfType = type;
    key.appearance = GetTypeAppearance(type);
    key.area = AreaForMapPop(c.area);
    key.idArray = 0xFFFF;
    uint32_t extra = c.extra;
    // When neither the population nor the type has an init proc, the underlays go into the record
    // shared by the run: 50 such cells need one lookup with them included. Otherwise they are
    // added cell by cell below, after the init code, which may have given the cell another record.
    if (popInit == 0xFFFF && (!proto || proto->initProc == 0xFFFF) && extra != 0xFFFF) {
      AddMapUnderlays(&key.appearance, extra);
      extra = 0xFFFF;
    }
    uint16_t index = FindOrAddCellRecord(key);
    // FindOrAddCellRecord can return 0xFFFF when the table is full, hence the range test before
    // the record is marked.
    if (index < w.cellRecords.size() && w.cellRecords[index]) w.cellRecords[index]->mapLoad = 1;
    // Checked again before the writes below, because the index table has room for w.cells entries
    // and no more.
    if (cell + (uint64_t)count > w.cells) Fail(kCorruptMap);
    for (int i = 0; i < count; ++i, ++cell) {
      uint32_t at = (uint32_t)cell;
      // Set before the turf's Value is used, so that the variable inits and the init proc find the
      // cell's record already in place.
      w.cellIndex[at] = index;
      if (!proto) continue;
      Value turf = MakeTurfValue(at);
      ApplyTypeVarInits(turf, type);
      if (popInit != 0xFFFF) DecRefCount(CallProcByNameCopied(kNullValue, 0x10, popInit, turf, nullptr, 0, nullptr, nullptr));
      // The init proc has run in between, so the table's size and the cell's record are looked up
      // afresh and not taken from before the call.
      if (extra == 0xFFFF || at >= w.cellIndex.size()) continue;
      MapCellRecord* current = GetMapCell(at);
      if (!current) continue;
      MapCellRecord copy = *current;
      copy.chainNext = 0xFFFF;
      AddMapUnderlays(&copy.appearance, extra);
      uint16_t withUnderlays = FindOrAddCellRecord(copy);
      // A full record table keeps the cell's record.
      if (withUnderlays != 0xFFFF) w.cellIndex[at] = withUnderlays;
    }
  }
  if (fseek(f, back, SEEK_SET) != 0) Fail(kCorruptWorld);
}

// Cells are stored as distances from the previous instance: deltas 5, 0 and 3 place instances on
// cells 5, 5 and 8. Several instances may therefore share a cell, and their cells never go
// backwards.
void LoadInstances(FILE* f) {
  WorldTables& w = World();
  uint32_t n = ReadU32LE(f);
  CheckWorldStream(f);
  // The count is held against the remaining bytes, at 4 per instance, before memory is reserved
  // for it.
  if ((uint64_t)n > (uint64_t)BytesLeft(f) / 4) Fail(kCorruptMap);
  try {
    w.instances.clear();
    // The extra place is for the unused entry 0xFFFF. From there on, entries are shifted by one:
    // the instance read with i = 65535 lands in entry 65536.
    w.instances.reserve(n + (n >= 0xFFFF ? 1 : 0));
    uint64_t cell = 0;
    for (uint32_t i = 0; i < n; ++i) {
      InstancePair p;
      ReadInstancePair(&p, f);
      cell += p.delta;
      if (cell >= w.cells || (p.mapPop != 0xFFFF && p.mapPop >= w.mapPops.size())) Fail(kCorruptMap);
      // Entry 0xFFFF stays unused, so that 0xFFFF names no placed instance.
      if (w.instances.size() == 0xFFFF) w.instances.push_back(PlacedInstance{});
      w.instances.push_back(PlacedInstance{MakeTurfValue((uint32_t)cell), p.mapPop, 1});
    }
  } catch (const std::bad_alloc&) {
    throw LoadingException{1};
  }
}

// ---- the prototypes ----

// Every parent is none or a type, and no chain of parents comes back to a type it passed.
void CheckTypeParents() {
  // Walks from each type towards its root and marks the way. With parents 0 to 1, 1 to 2 and 2 to
  // none, the first walk marks all three and the later ones stop at once. Were 2's parent 0, that
  // walk would meet state 1 again and fail, as does a type that is its own parent.
  const auto& types = World().objectTypes;
  size_t n = types.size();
  std::vector<uint8_t> state(n, 0);   // 0 unseen, 1 on the current walk, 2 ends at a root
  std::vector<size_t> walk;
  for (size_t i = 0; i < n; ++i) {
    walk.clear();
    size_t t = i;
    for (;;) {
      if (state[t] == 2) break;
      if (state[t] == 1) Fail(kCorruptWorld);
      state[t] = 1;
      walk.push_back(t);
      uint16_t parent = types[t].parent;
      if (parent == 0xFFFF) break;
      if (parent >= n) Fail(kCorruptWorld);
      t = parent;
    }
    // Turned to 2 only when the walk has ended well; left at 1, these types would look like a loop
    // to the next walk that reaches them.
    for (size_t k : walk) state[k] = 2;
  }
}

// Passed to ReadWorldString as its allocator, so the texts land in the block that ProtoMemInit
// sized from the file.
void* ProtoText(size_t size) { return ProtoMemAlloc((uint32_t)size); }

// Clears before resizing, so that a repeated load starts from fresh elements and not from what an
// earlier one left. Lack of memory becomes the loader's code 1.
template <class T>
void Allocate(std::vector<T>& v, size_t n) {
  try {
    v.clear();
    v.resize(n);
  } catch (const std::bad_alloc&) {
    throw LoadingException{1};
  }
}

// Reads the tables in their fixed file order, each led by a 16-bit count. Returns false when a
// stop was asked for; bad data and lack of memory throw.
bool LoadPrototypeSection(FILE* f) {
  WorldTables& w = World();
  uint32_t protoSize = ReadU32LE(f);
  CheckWorldStream(f);
  // Every text takes at least as many file bytes as ProtoMem bytes.
  if ((int64_t)protoSize > BytesLeft(f)) Fail(kCorruptWorld);
  if (!ProtoMemInit(protoSize)) throw LoadingException{1};

  uint16_t n = ReadU16LE(f);
  Allocate(w.objectTypes, n);
  for (uint16_t i = 0; i < n; ++i) {
    InitObjectTypeRecord(&w.objectTypes[i]);
    // A false result ends the load when the stream has failed or ended; otherwise reading goes on
    // with the next record. The other record tables below follow the same rule.
    if (!ReadObjectTypeRecord(&w.objectTypes[i], f, loader.version)) CheckWorldStream(f);
  }
  Allocate(w.typeAppearance, n);
  for (auto& a : w.typeAppearance) a = 0xFFFF;
  Allocate(w.typeProcs, n);
  if (!StepDone(f)) return false;
  // Done when the whole table is read, because a parent may have a higher number than its child.
  CheckTypeParents();

  n = ReadU16LE(f);
  Allocate(w.mobTypes, n);
  for (uint16_t i = 0; i < n; ++i) {
    InitMobTypeRecord(&w.mobTypes[i]);
    if (!ReadMobTypeRecord(&w.mobTypes[i], f, loader.version)) CheckWorldStream(f);
  }
  if (!StepDone(f)) return false;

  n = ReadU16LE(f);
  CheckWorldStream(f);
  loader.texts = (char**)LoaderAlloc(sizeof(char*) * (n ? n : 1));
  loader.textCount = 0;
  uint32_t crc = 0xFFFFFFFF;
  for (uint16_t i = 0; i < n; ++i) {
    StringRecord s;
    InitStringRecord(&s);
    bool ok = ReadWorldString(&s, f, ProtoText, loader.scrambleBase);
    // Noted before ok is tested, and counted one by one, so that FreeLoaderState releases exactly
    // the texts that were read when the load breaks off in the middle.
    if (s.text) loader.texts[loader.textCount++] = s.text;
    if (!ok) Fail(kCorruptWorld);
    // The closing zero is part of the sum, so the texts "ab", "c" and "a", "bc" feed it different
    // bytes.
    crc = ResourceCrc(crc, s.text, (int)strlen(s.text) + 1);
  }
  // Earlier versions have no stored sum at this place; reading one would swallow the start of the
  // next table.
  if (loader.version >= 468) {
    uint32_t stored = ReadU32LE(f);
    CheckWorldStream(f);
    if (stored != crc) Fail(kCorruptWorld);
  }
  if (!LoadCompiledStrings(loader.texts, loader.textCount)) throw LoadingException{1};
  if (!StepDone(f)) return false;

  n = ReadU16LE(f);
  CheckWorldStream(f);
  {
    std::vector<IdArrayRecord*> arrays;
    try {
      // With the room reserved, the push_back below cannot throw and lose the record just made.
      arrays.reserve(n);
    } catch (const std::bad_alloc&) {
      throw LoadingException{1};
    }
    bool ok = true;
    for (uint16_t i = 0; i < n && ok; ++i) {
      auto* a = new (std::nothrow) IdArrayRecord;
      if (!a) break;
      InitIdArray(a);
      ok = ReadIdArray(a, f);
      // Stored even when its read failed, so that the clean-up below finds it. A shortfall in size
      // tells of a failed allocation.
      arrays.push_back(a);
    }
    bool stored = arrays.size() == n && ok && LoadCompiledIdArrays(arrays.data(), n);
    if (!stored) {
      // The table holds what it took; the rest is freed here.
      for (IdArrayRecord* a : arrays) {
        bool held = false;
        // Ownership is settled by address: a record that sits in one of the slots 0 to n-1 belongs
        // to the table and must not be freed a second time.
        for (uint32_t id = 0; id < n && !held; ++id) held = GetIdArray(id) == a;
        if (!held) FreeIdArrayRecordMem(a);
      }
      // A broken stream is reported as a corrupt world; just when the stream is fine does the
      // failure count as lack of memory.
      CheckWorldStream(f);
      throw LoadingException{1};
    }
  }
  if (!StepDone(f)) return false;

  n = ReadU16LE(f);
  CheckWorldStream(f);
  try {
    w.procs.reserve(n);
  } catch (const std::bad_alloc&) {
    throw LoadingException{1};
  }
  for (uint16_t i = 0; i < n; ++i) {
    auto* p = new (std::nothrow) ProcRecord;
    if (!p) throw LoadingException{1};
    InitProcRecord(p);
    // The table owns the record before it is read, so a throw from the stream check does not leak
    // it.
    w.procs.push_back(p);
    if (!ReadProcRecord(p, f, loader.version)) CheckWorldStream(f);
  }
  if (!StepDone(f)) return false;

  n = ReadU16LE(f);
  Allocate(w.varValues, n);
  for (uint16_t i = 0; i < n; ++i) {
    uint8_t code = (uint8_t)fgetc(f);
    uint32_t data = ReadU32LE(f);
    uint16_t name = ReadU16LE(f);
    w.varValues[i] = VarValueRecord{MakeValue(data, code), name};
  }
  // The globals start as their initial values; the world's init proc then runs the initialisers
  // that are not constant.
  Allocate(WorldGlobals, n);
  for (uint16_t i = 0; i < n; ++i) AssignValue(&WorldGlobals[i], w.varValues[i].value);
  if (!StepDone(f)) return false;

  n = ReadU16LE(f);
  Allocate(w.argProcs, n);
  for (uint16_t i = 0; i < n; ++i) w.argProcs[i] = ReadU16LE(f);
  if (!StepDone(f)) return false;

  n = ReadU16LE(f);
  Allocate(w.mapPops, n);
  for (uint16_t i = 0; i < n; ++i) {
    InitReducedMapPop(&w.mapPops[i]);
    if (!ReadMapPopEntry(&w.mapPops[i], f)) CheckWorldStream(f);
  }
  if (!StepDone(f)) return false;

  // A difference is logged and the load goes on.
  if (ProtoMemUsed() != protoSize) BugPrintf("ProtoMem imbalance (%lu/%lu)\n", (unsigned long)ProtoMemUsed(), (unsigned long)protoSize);
  return true;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Runs after the prototypes because it reads strings, and after the map because a small map can
// set the view. It fills the record, the tile geometry, the tick and the view.
void LoadWorldRecord(FILE* f, WorldRecord* r) {
  if (!ReadWorldRecord(r, f, loader.version)) CheckWorldStream(f);
  r->loaded = 1;
  if (loader.version <= 467 && r->hubPassword != 0xFFFF) {
    const char* text = GetStringText(r->hubPassword);
    size_t len = strlen(text);
    // For versions up to 467 the text must be empty or 32 hex digits; up to 341 a shorter run of
    // hex digits passes too. Ten hex digits are accepted in version 341 and refused in version
    // 400.
    bool ok = len == 0 || len == 32 || (loader.version <= 341 && len < 32);
    for (size_t i = 0; ok && i < len; ++i) ok = IsHexDigit(text[i]);
    if (!ok) Fail(kCorruptWorld);
  }
  // A tile side below 1 would divide by zero in every box computation.
  if (r->iconWidth < 1 || r->iconHeight < 1) Fail(kCorruptWorld);
  uint16_t width = (uint16_t)r->iconWidth, height = (uint16_t)r->iconHeight;
  // The tile size has to be set before FillDefaultBounds, which gives it to things whose bounds or
  // step size are zero.
  SetDefaultIconSize(width, height);
  SetDefaultIconUntiled(r->mapFormat >= 0);
  WorldCtx()->SetTileGeometry(width, height, r->mapFormat);
  WorldCtx()->loaded = 1;
  FillDefaultBounds();

  // Keeps tickLag above zero, as it is the divisor of tickRate. A tick of 10 gives a lag of 0.1
  // and a rate of 10.
  if (r->tick == 0) r->tick = 1;
  view.tickLag = (float)r->tick / 100.0f;
  view.tickRate = 1.0f / view.tickLag;
  SetGameState(0, false);

  WorldTables& w = World();
  // Halves are rounded down: a viewWidth of 15 gives halfWidth 7 and marginX 12.
  view.halfWidth = r->viewWidth / 2;
  view.halfHeight = r->viewHeight / 2;
  view.marginX = view.marginY = view.halfWidth + 5;
  view.width = r->viewWidth;
  view.height = r->viewHeight;
  // If the flag is set and the map is at most 21 cells wide and high, the whole map becomes the
  // view. A 10 x 8 map gets radius 5, halfWidth 5 and halfHeight 4, and margins without the extra
  // 5.
  if ((WorldFlags & kWorldViewUnset) && w.maxx <= 21 && w.maxy <= 21) {
    r->viewWidth = (uint16_t)w.maxx;
    r->viewHeight = (uint16_t)w.maxy;
    r->viewRadius = (int16_t)((w.maxx > w.maxy ? w.maxx : w.maxy) / 2);
    view.width = w.maxx;
    view.height = w.maxy;
    view.halfWidth = w.maxx / 2;
    view.halfHeight = w.maxy / 2;
    view.marginX = view.halfWidth;
    view.marginY = view.halfHeight;
    if (WorldFlags & kWorldLazyEyeUnused) r->lazy_eye = (uint8_t)r->viewRadius;
  }
  // A negative radius zeroes the view's measures but leaves the record's width and height, so the
  // text below is still formed from those.
  if (r->viewRadius < 0) view.halfWidth = view.halfHeight = view.marginX = view.marginY = view.width = view.height = 0;
  view.defaultWidth = view.width;
  view.defaultHeight = view.height;
  // Sizes such as 11x11 and 0x0 get no text. A view of 15x11 or 10x10 does, and the record holds a
  // reference to that string.
  bool squareOdd = r->viewWidth == r->viewHeight && (r->viewWidth == 0 || r->viewWidth % 2 == 1);
  if (!squareOdd) {
    char text[32];
    snprintf(text, sizeof text, "%dx%d", r->viewWidth, r->viewHeight);
    r->viewText = AddString(text);
    IncStringRef(r->viewText);
  }
  StoreStringsCrc();
  CheckWorldRecordCrc(true);
}

// The icon sizes of the loaded appearances, then their extents when any size was loaded.
void LoadIconSizes() {
  Bag& bag = WorldCtx()->appearances;
  bool any = false;
  for (BagItem* item = bag.FirstSlot(); item; item = bag.NextSlot(item)) {
    Appearance* a = Appearance::Of(item);
    if (a->icon != 0xFFFF && a->iconWidth == 0 && a->iconHeight == 0 && LoadAppearanceIconSize(a)) any = true;
  }
  // With no new size the extents already computed still hold. Otherwise they are all computed
  // anew, not just those of the changed appearances.
  if (!any) return;
  for (BagItem* item = bag.FirstSlot(); item; item = bag.NextSlot(item)) ComputeAppearanceExtents(Appearance::Of(item));
}

// Writes the converted stream beside the world and renames it over; the world stays whole on
// any failure.
bool RewriteWorld(FILE* converted, const char* path) {
  SafeFileWriter out;
  FILE* f = out.Open(path, "wb", true);
  if (!f) return false;
  // The load has left the copy's position near its end.
  rewind(converted);
  char buf[8192];
  size_t got;
  bool ok = true;
  while (ok && (got = fread(buf, 1, sizeof buf, converted)) > 0) ok = fwrite(buf, 1, got, f) == got;
  // fread gives 0 at the end and on an error alike, so the error flag decides. Commit is reached
  // only when the whole copy was read and written.
  return ok && !ferror(converted) && out.Commit();
}

}  // namespace

WorldView& View() { return view; }
WorldLoaderState& Loader() { return loader; }

void CheckWorldStream(FILE* f) {
  // The end flag is set by a read that goes past the last byte, so a file that ends exactly where
  // the last field ends passes.
  if (ferror(f) || feof(f)) Fail(kCorruptWorld);
}

// Memory for the loader state, released with free. Size 0 still asks for one byte, so the result
// can be used as a plain owned pointer.
void* LoaderAlloc(size_t size) {
  void* p = malloc(size ? size : 1);
  if (!p && size) throw LoadingException{1};
  return p;
}

void FreeLoaderState() {
  free(loader.path);
  free(loader.message);
  // A text that did not fit in ProtoMem came from the heap.
  for (uint32_t i = 0; i < loader.textCount; ++i) ProtoMemFree(loader.texts[i]);
  free(loader.texts);
  free(loader.keyData);
  free(loader.worldKey);
  // These two survive the reset: nothing in the load sets them, so a following load could not
  // restore them. paramsText is not freed because the loader state does not own it.
  int32_t safety = loader.safetyLevel;
  const char* paramsText = loader.paramsText;
  loader = WorldLoaderState{};
  // Undoes what ReadHeaders set, so that images read later no longer follow the rules of the world
  // that is gone.
  SetIconWorldVersion(0);
  loader.safetyLevel = safety;
  loader.paramsText = paramsText;
  view = WorldView{};
}

// Reports failure through RequestStop(1) and not through a result. The world's own code is started
// at the end, after the file is closed; each early return before that leaves it unstarted.
void LoadWorld(const char* path, const char* executorOptions) {
  const char* full = MakeFullPath(path);
  FILE* f = full ? fopen(full, "rb") : nullptr;
  if (!f) {
    ServerPrintf("Wendrake: cannot open file %s\n", full ? full : (path ? path : ""));
    RequestStop(1);
    return;
  }
  free(loader.path);
  loader.path = strdup(full);
  SetLoadedWorldPath(loader.path);
  // Cleared because an earlier load may have converted its file.
  loader.rewrite = false;
  WorldResources* record = EnsureWorldResources();
  try {
    if (!record) throw LoadingException{1};
    ReadHeaders(&f, executorOptions, record);
    WorldFlags = ReadU32LE(f);
    ApplyWorldLoopChecks();
    if (!StepDone(f)) {
      fclose(f);
      return;
    }
    // The question is asked when both a nonzero safety level and the world's flag call for it. The
    // answer -1 ends the load with code 2, which prints no message.
    if (loader.safetyLevel != 0 && (WorldFlags & kWorldCallsLibraries)) {
      int answer = LoaderTrustLibs();
      if (answer == -1) throw LoadingException{2};
      loader.trustLibs = answer;
    }
    long runsAt = 0;
    bool going = true;
    LoadMapSection(f, &runsAt);
    going = StepDone(f);
    if (going) going = LoadPrototypeSection(f) && StepDone(f);
    if (going) {
      // Needs the types, strings and procs of the section before it, and must leave the stream at
      // the instances, which are read next.
      BuildMapCells(f, runsAt);
      LoadInstances(f);
      going = StepDone(f);
    }
    if (going) {
      LoadWorldRecord(f, record);
      going = StepDone(f);
    }
    if (going) {
      // As with the id arrays, a stream fault is reported as such before the failure is put down
      // to memory.
      if (!record->Load(f, loader.path)) {
        CheckWorldStream(f);
        throw LoadingException{1};
      }
      going = StepDone(f);
    }
    if (going) {
      LoadIconSizes();
      going = StepDone(f);
    }
    // Left until all sections have loaded, so a converted copy that turns out to be corrupt does
    // not replace the file.
    if (going && loader.rewrite) {
      if (!RewriteWorld(f, loader.path)) {
        ServerPrintf("error writing to %s\n", loader.path);
        RequestStop(1);
        going = false;
      }
    }
    if (!going) {
      fclose(f);
      return;
    }
  } catch (const LoadingException& e) {
    if (e.code == 0) {
      ServerPrintf("QORVA Error: %s\n", loader.message ? loader.message : "");
      free(loader.message);
      loader.message = nullptr;
    } else if (e.code == 1) {
      ReportOutOfMemory();
    }
    RequestStop(1);
    // ReadHeaders changes f through its pointer, so this closes the converted copy when there is
    // one; the original was closed at the switch.
    fclose(f);
    return;
  }
  fclose(f);
  const char* domain = GetStringText(record->domain);
  free(loader.worldKey);
  loader.worldKey = strdup(domain);
  loader.worldKeyLength = loader.worldKey ? (int32_t)strlen(loader.worldKey) : 0;
  if (loader.worldKey) BuildWorldKey(loader.worldKey, loader.worldKeyLength);
  OpenWorldKey();
  InitWorldObjects();
}

// Applies to worlds up to version 367 that have both texts. Each failure here prints a line and
// leaves the stored key data as it was, and the world still starts.
void OpenWorldKey() {
  WorldResources* r = EnsureWorldResources();
  if (!r || loader.version > 367) return;
  const char* password = GetStringText(r->password);
  const char* keyText = GetStringText(r->keyText);
  if (!*password || !*keyText) return;
  KeyText key;
  if (!key.ParseText(keyText, (int32_t)strlen(keyText))) {
    ServerPrintf("Error: corrupt key text\n");
    return;
  }
  if (!key.Unlock(password, 0)) {
    ServerPrintf("Error: wrong password\n");
    return;
  }
  if (!key.ParseSections()) {
    ServerPrintf("Error: failed to open key\n");
    return;
  }
  const uint8_t* bytes = nullptr;
  int32_t length = 0;
  key.GetEncoded(&bytes, &length);
  free(loader.keyData);
  // Pointer and length are cleared together, so a failed allocation leaves no data with length 0
  // and not a length without data. The bytes are copied because key is local to this call.
  loader.keyData = nullptr;
  loader.keyLength = 0;
  if (length > 0 && (loader.keyData = (uint8_t*)malloc((size_t)length))) {
    memcpy(loader.keyData, bytes, (size_t)length);
    loader.keyLength = length;
  }
  loader.keyName = CanonicalKeyString(r->keyName);
}

// Order matters, as world code runs from here on: proc tables, the world's init proc, areas,
// turfs, placed instances and last the world itself.
void InitWorldObjects() {
  WorldTables& w = World();
  // Gives up the reference to an earlier load's parameters before the new ones take their place.
  DecRefCount(loader.params);
  if (loader.paramsText) {
    loader.params = ParamsToList(loader.paramsText);
  } else {
    uint32_t list = AllocateList(0);
    // When no list can be made the parameters are null, since 0xFFFF is no list id.
    loader.params = list == 0xFFFF ? kNullValue : MakeValue(list, kValList);
  }
  // Built for the whole type table before the first call by name below.
  for (uint32_t t = 0; t < w.objectTypes.size(); ++t) BuildTypeProcTable(t);
  Value world = MakeValue(0, kValWorld);
  WorldResources* r = EnsureWorldResources();
  // Runs ahead of the areas and turfs so that their code sees globals whose initialisers are not
  // constant.
  if (r && r->initProc != 0xFFFF) DecRefCount(CallProcByNameCopied(kNullValue, 0x10, r->initProc, world, nullptr, 0, nullptr, nullptr));
  // The count is read on each round, so areas added at the end by the called code get their turn
  // too.
  for (uint32_t id = 0; id < w.areas.Count(); ++id)
    if (GetArea(id)) CallAreaNew(id);
  // Goes from the highest cell down to 0; testing before the decrement keeps the unsigned counter
  // right for an empty map. The record is fetched per cell, because earlier calls may have changed
  // it.
  for (uint32_t cell = w.cells; cell-- > 0;) {
    MapCellRecord* rec = GetMapCell(cell);
    if (!rec || rec->turfType == 0xFFFF) continue;
    DecRefCount(CallProcByName(kNullValue, 0x12, 3, MakeTurfValue(cell), nullptr, 0, nullptr, nullptr));
  }
  RepopInstances();
  DecRefCount(CallProcByName(kNullValue, 0x12, 3, world, nullptr, 0, nullptr, nullptr));
}

// Prints estimates made from fixed sizes per record and the lengths of chains, arrays and texts;
// the allocator is not asked.
void PrintMemoryUsage() {
  WorldTables& w = World();
  // An array of 10 ids counts as 16 + 40 = 56 bytes, a dead id as 0.
  auto arraySize = [](uint32_t id) -> unsigned long {
    const IdArrayRecord* a = GetIdArray(id);
    return a ? 16ul + 4ul * a->count : 0ul;
  };
  unsigned long obj = 0;
  for (const ObjectTypeRecord& t : w.objectTypes) obj += 40 + arraySize(t.verbs) + arraySize(t.procs) + arraySize(t.varSettings);
  // Starts from the obj sum, so the mob line includes the object types.
  unsigned long mob = obj + 12ul * w.mobTypes.size();
  unsigned long proc = 0;
  for (const ProcRecord* p : w.procs) {
    const IdArrayRecord* code = p ? GetIdArray(p->code) : nullptr;
    proc += 32 + (code ? 16ul + 4ul * code->count : 0ul);
  }
  unsigned long str = 0, strings = 0;
  for (uint32_t i = 0, n = StringSlotCount(); i < n; ++i)
    if (IsLiveString(i)) {
      str += strlen(GetStringText(i)) + 20;
      ++strings;
    }
  unsigned long appearances = 0;
  for (BagItem* item = WorldCtx() ? WorldCtx()->appearances.FirstSlot() : nullptr; item;
       item = WorldCtx()->appearances.NextSlot(item))
    ++appearances;
  unsigned long arrays = 0, arrayCount = 0;
  for (uint32_t i = 0; i < w.idArrays.Count(); ++i)
    if (const IdArrayRecord* a = GetIdArray(i)) {
      arrays += 16ul + 4ul * a->count;
      ++arrayCount;
    }
  // The index takes 2 bytes per cell: a 100 x 100 map of one level adds 20000 bytes before records
  // and instances.
  unsigned long map = 12ul * w.instances.size() + 2ul * w.cells + 20ul * w.cellRecords.size();
  auto varNodes = [](const VarNode* v) {
    unsigned long n = 0;
    for (; v; v = v->next) n += 16;
    return n;
  };
  unsigned long mobs = 0, objs = 0, datums = 0, lists = 0;
  for (uint32_t i = 0; i < w.mobs.Count(); ++i)
    if (const MobRecord* m = GetMob(i)) mobs += 108 + varNodes(m->vars);
  for (uint32_t i = 0; i < w.objs.Count(); ++i)
    if (const ObjRecord* o = GetObj(i)) objs += 80 + varNodes(o->vars);
  for (uint32_t i = 0; i < w.datums.Count(); ++i)
    if (const DatumRecord* d = GetDatum(i)) datums += 16 + varNodes(d->vars);
  for (uint32_t i = 0; i < w.lists.Count(); ++i)
    if (const ListRecord* l = GetList(i)) lists += 20 + 8ul * l->capacity;
  ServerPrintf("server mem usage:\n");
  ServerPrintf("Prototypes:\n");
  ServerPrintf("\tobj: %lu (%lu)\n", obj, (unsigned long)w.objectTypes.size());
  ServerPrintf("\tmob: %lu (%lu)\n", mob, (unsigned long)w.mobTypes.size());
  ServerPrintf("\tproc: %lu (%lu)\n", proc, (unsigned long)w.procs.size());
  ServerPrintf("\tstr: %lu (%lu)\n", str, strings);
  // The byte figure includes that of the strings; the number in brackets is of appearances alone.
  ServerPrintf("\tappearance: %lu (%lu)\n", str + 156ul * appearances, appearances);
  ServerPrintf("\tid array: %lu (%lu)\n", arrays, arrayCount);
  ServerPrintf("\tmap: %lu (%hu,%hu,%hu)\n", map, (unsigned short)w.maxx, (unsigned short)w.maxy, (unsigned short)w.maxz);
  ServerPrintf("objects:\n");
  // For these four tables the bytes cover live entries, while the number in brackets is the
  // table's count, dead slots included.
  ServerPrintf("\tmobs: %lu (%lu)\n", mobs, (unsigned long)w.mobs.Count());
  ServerPrintf("\tobjs: %lu (%lu)\n", objs, (unsigned long)w.objs.Count());
  ServerPrintf("\tdatums: %lu (%lu)\n", datums, (unsigned long)w.datums.Count());
  ServerPrintf("\tlists: %lu (%lu)\n", lists, (unsigned long)w.lists.Count());
}
