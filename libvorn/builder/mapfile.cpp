// Map files: the dictionary-and-blocks text form of the host's map, its writer and its reader.
#include "libvorn/builder/mapfile.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "libvorn/builder/constvalues.h"
#include "libvorn/builder/ctables.h"
#include "libvorn/builder/instances.h"
#include "libvorn/builder/objtree.h"
#include "libvorn/builder/qzlexer.h"
#include "libvorn/builder/qzparse.h"
#include "libvorn/utils/filereplace.h"
#include "libvorn/builder/sourcetext.h"
#include "libvorn/builder/vornbuilder.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/worldrsc.h"

namespace {

// Set by MarkMapFresh and cleared by SetMapSize or a failed LoadMapFileAt. While it is set, the
// next GrowMap replaces the map instead of extending it.
bool g_fresh = false;

// Entry numbers are held in uint16_t cells, so with this limit the highest one is 65534.
constexpr uint32_t kMaxMapSymbols = 65535;

// One distinct cell content. The writer gathers these from the map, the reader parses them from
// the dictionary, and both refer to an entry by its index in a vector.
struct MapSymbolEntry {
  char symbol[4] = {0, 0, 0, 0};
  uint16_t length = 0;
  bool tooLong = false;  // a symbol of more than three characters: never matched
  std::vector<uint16_t> contents;
  bool hasTurf = false, hasArea = false;
  uint16_t turf = 0xFFFF, area = 0xFFFF;

  bool Empty() const { return !hasTurf && !hasArea && contents.empty(); }
};

// One text line of a block, with a 0-based start. y counts downwards from the top of the text and
// is turned over when the cells are placed; each cell is an index into the dictionary.
struct MapRow {
  int x, y, z;
  std::vector<uint16_t> cells;
};

// The base 52 digit of a symbol letter: a..z give 0..25, A..Z give 26..51, anything else -1.
int SymbolDigit(int c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 26;
  return -1;
}

bool WriteText(FILE* f, const char* text) { return fputs(text, f) >= 0; }

// The source text of one instance, appended to out.
bool AppendInstanceText(std::string& out, uint16_t id) {
  // The text comes back as a buffer this function must free; a null result appends nothing.
  char* text = ValueSourceText(MakeValue(id, kValMapInstance));
  if (text) out += text;
  free(text);
  return true;
}

}  // namespace

void MarkMapFresh() { g_fresh = true; }
bool MapIsFresh() { return g_fresh; }

// Clearing the flag makes a later GrowMap extend this map rather than wipe it.
void SetMapSize(int x, int y, int z) {
  BuilderResetMap(x, y, z);
  g_fresh = false;
}

// A fresh map takes exactly the size asked for. Otherwise each dimension is the larger of the old
// and the new, so nothing shrinks: a 10 x 10 x 1 map asked for 5 x 20 x 2 becomes 10 x 20 x 2.
void GrowMap(int x, int y, int z) {
  if (g_fresh) {
    SetMapSize(x, y, z);
    return;
  }
  int16_t cx, cy, cz;
  BuilderGetMapSize(&cx, &cy, &cz);
  BuilderResizeMap(x > cx ? x : cx, y > cy ? y : cy, z > cz ? z : cz, 0, 0, 0);
}

// Writes n in base 52 from the last letter to the first, with 'a' as leading zero: 53 at length 2
// gives digits 1 and 1, so "bb". False when the length is not 1..3 or n does not fit, as 52 at
// length 1.
bool MapSymbolOf(uint32_t n, uint16_t length, char out[4]) {
  if (length < 1 || length > 3) return false;
  for (int i = length - 1; i >= 0; i--) {
    uint32_t d = n % 52;
    n /= 52;
    out[i] = static_cast<char>(d < 26 ? 'a' + d : 'A' + (d - 26));
  }
  out[length] = 0;
  return n == 0;
}

// ---- Writer ----

bool WriteMapFile(FILE* f, int x0, int y0, int z0, int x1, int y1, int z1) {
  // The upper bounds are exclusive, and a reversed range counts as empty. The function returns
  // true on failure, not on success.
  const int w = x1 > x0 ? x1 - x0 : 0;
  const int h = y1 > y0 ? y1 - y0 : 0;
  const int d = z1 > z0 ? z1 - z0 : 0;
  std::vector<uint16_t> index;
  std::vector<MapSymbolEntry> entries;
  uint16_t* buffer = nullptr;
  uint16_t capacity = 0;
  bool failed = false;
  try {
    index.resize(static_cast<size_t>(w) * h * d);
    for (int z = z0; z < z1 && !failed; z++) {
      // Cells are visited in the order the text shows them, highest y first, so entries are
      // numbered by first appearance.
      for (int y = y1 - 1; y >= y0 && !failed; y--) {
        for (int x = x0; x < x1; x++) {
          MapSymbolEntry cell;
          cell.turf = BuilderGetTurf(x, y, z);
          cell.area = BuilderGetArea(x, y, z);
          // One buffer serves every cell and is freed after the try block, so running out of
          // memory midway does not leak it.
          uint16_t n = BuilderGetContents(x, y, z, &buffer, &capacity);
          cell.contents.assign(buffer, buffer + n);
          cell.hasTurf = cell.turf != 0xFFFF;
          cell.hasArea = cell.area != 0xFFFF;
          int found = -1;
          // Searching from the newest entry finds a match quickly when neighbouring cells are
          // alike. Equal cells share one entry, which also means there is at most one empty entry.
          for (int i = static_cast<int>(entries.size()) - 1; i >= 0; i--) {
            const MapSymbolEntry& e = entries[i];
            if (e.turf == cell.turf && e.area == cell.area && e.contents == cell.contents) {
              found = i;
              break;
            }
          }
          if (found < 0) {
            if (entries.size() >= kMaxMapSymbols) {
              BugPrintf("Maximum number of map symbols exceeded.\n");
              failed = true;
              break;
            }
            entries.push_back(std::move(cell));
            found = static_cast<int>(entries.size()) - 1;
          }
          // Cells lie x fastest, then y, then z: with w = 10 and h = 5, the cell 3, 2, 1 from the
          // corner is (1 * 5 + 2) * 10 + 3 = 73. The block loops below must use the same formula.
          index[(static_cast<size_t>(z - z0) * h + (y - y0)) * w + (x - x0)] =
              static_cast<uint16_t>(found);
        }
      }
    }
  } catch (const std::bad_alloc&) {
    BugPrintf("Out of memory!\n");
    failed = true;
  }
  free(buffer);
  // Nothing has been written to f at this point.
  if (failed) return true;

  int emptyEntry = -1;
  for (int i = static_cast<int>(entries.size()) - 1; i >= 0; i--) {
    if (entries[i].Empty()) {
      emptyEntry = i;
      break;
    }
  }
  bool ok = true;
  int minX = x1, maxX = -1, minY = y1, minZ = z1, maxZ = -1;
  if (!entries.empty()) {
    // The steps stay below the 52 and 2704 symbols that one and two letters offer, and three
    // letters give 140608, more than kMaxMapSymbols, so every index fits its length.
    uint16_t length = entries.size() <= 50 ? 1 : entries.size() <= 2500 ? 2 : 3;
    for (uint32_t i = 0; i < entries.size(); i++) {
      if (!MapSymbolOf(i, length, entries[i].symbol)) {
        BugPrintf("Failed to generate map symbols.\n");
        return true;
      }
      entries[i].length = length;
    }
    try {
      for (const MapSymbolEntry& e : entries) {
        // The turf follows the contents because the reader keeps the last turf of a list as the
        // cell's turf and moves earlier ones to the contents.
        std::vector<uint16_t> items = e.contents;
        if (e.hasTurf) items.push_back(e.turf);
        if (e.hasArea) items.push_back(e.area);
        std::string line = "\"";
        line += e.symbol;
        line += "\" = ";
        // A single item stands bare; several are put in parentheses, and an empty cell becomes
        // "()".
        if (items.size() != 1) line += "(";
        for (size_t i = 0; i < items.size(); i++) {
          if (i) line += ",";
          AppendInstanceText(line, items[i]);
        }
        if (items.size() != 1) line += ")";
        line += "\n";
        ok = ok && WriteText(f, line.c_str());
      }
    } catch (const std::bad_alloc&) {
      BugPrintf("Out of memory!\n");
      return true;
    }
    // Finds the bounds of the cells that hold something. When there are none, minZ stays z1 and
    // maxZ stays -1, so the whole box goes out as one empty range.
    for (int z = z0; z < z1; z++)
      for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
          int e = index[(static_cast<size_t>(z - z0) * h + (y - y0)) * w + (x - x0)];
          if (e == emptyEntry) continue;
          if (x < minX) minX = x;
          if (x > maxX) maxX = x;
          if (y < minY) minY = y;
          if (z < minZ) minZ = z;
          if (z > maxZ) maxZ = z;
        }
  }
  // Writes a block with no text, whose second corner alone tells the reader how far the map
  // reaches. Its coordinates are 1-based and inclusive.
  auto emptyRange = [&](int a, int b, int c, int e, int g, int k) {
    ok = ok && fprintf(f, "\n(%hu,%hu,%hu, %hu,%hu,%hu) = {\"\"}\n", static_cast<uint16_t>(a),
                       static_cast<uint16_t>(b), static_cast<uint16_t>(c), static_cast<uint16_t>(e),
                       static_cast<uint16_t>(g), static_cast<uint16_t>(k)) > 0;
  };
  // Levels below the first used one. With six levels of which only z = 2 is used, this covers 1 to
  // 2, the block below is level 3, and the last range covers 4 to 6.
  if (z0 < minZ) emptyRange(x0 + 1, y0 + 1, z0 + 1, x1, y1, minZ);
  for (int z = minZ; z <= maxZ && ok; z++) {
    ok = fprintf(f, "\n(%hu,%hu,%hu) = {\"\n", static_cast<uint16_t>(minX + 1),
                 static_cast<uint16_t>(minY + 1), static_cast<uint16_t>(z + 1)) > 0;
    // The first text line is the highest row, so lines start at y1 - 1 even where the top rows are
    // empty.
    for (int y = y1 - 1; y >= minY && ok; y--) {
      for (int x = minX; x <= maxX && ok; x++) {
        int e = index[(static_cast<size_t>(z - z0) * h + (y - y0)) * w + (x - x0)];
        ok = WriteText(f, entries[e].symbol);
      }
      ok = ok && WriteText(f, "\n");
    }
    ok = ok && WriteText(f, "\"}\n");
  }
  if (maxZ >= 0 && maxZ < z1 - 1) emptyRange(x0 + 1, y0 + 1, maxZ + 2, x1, y1, z1);
  // Also catches an error the stream has recorded without a failed call here.
  return !ok || ferror(f);
}

// The sizes serve as exclusive bounds, so the whole map is written. WriteMapFile returns true on
// failure, and Commit is reached only after a complete write.
bool SaveMapFile(const char* path) {
  SafeFileWriter out;
  FILE* f = out.Open(path, "wt", true);
  if (!f) return false;
  int16_t x, y, z;
  BuilderGetMapSize(&x, &y, &z);
  if (WriteMapFile(f, 0, 0, 0, x, y, z)) return false;
  return out.Commit();
}

// ---- Reader ----

namespace {

// Collects a whole file before any cell is placed, so a syntax error leaves the map as it was. Its
// parse methods return nonzero to stop.
struct MapReader {
  std::vector<MapSymbolEntry> dict;
  std::vector<MapRow> rows;
  // The largest second corners seen. Being 1-based and inclusive, they serve directly as sizes.
  int maxX2 = 0, maxY2 = 0, maxZ2 = 0;
  // The letters per symbol, fixed by the first nonempty symbol of a dictionary.
  uint16_t symbolLength = 0;
  bool lengthFixed = false;
  // The index of the "" entry whose items are added to later entries, or -1.
  int defaultEntry = -1;
  // Kept between blocks, so a coordinate left out repeats the previous block's.
  int x = 0, y = 0, z = 0;  // 0-based start of the last block

  int Parse();
  int ParseEntry();
  int ParseBlock();
  int Lookup(const char* symbol, uint16_t length) const;
};

bool TokenIsAssign() { return FrontEnd.token.kind == wrdsy && FrontEnd.token.value == qzw::kAssign; }

// One coordinate: kept as it was for ',' and ')', else an integer 1..32767 (oneBased: stored
// 0-based) or 0..32767.
int ParseMapCoordinate(int* out, bool oneBased) {
  const QZToken& t = FrontEnd.token;
  // In "(3,,5)" the second comma keeps y and the ")" is left unread, so all the coordinates after
  // it are kept too.
  if (t.kind == kComma) {
    ScanNext();
    return 0;
  }
  if (t.kind == kRParen) return 0;
  if (t.kind != intsy) return ReportError("expected coordinate");
  // The value stays a double until its range is checked, so a huge number is refused before the
  // cast to int.
  double v = QZLexer::ParseInteger(t.text ? t.text : "0");
  ScanNext();
  if (FrontEnd.token.kind == kComma) ScanNext();
  if (oneBased && v == 0) return ReportError("minimum coordinate value is 1");
  if (!(v >= 0 && v <= kMaxMapCoordinate)) return ReportError("expected coordinate");
  *out = static_cast<int>(v) - (oneBased ? 1 : 0);
  return 0;
}

// Tries the entry at the symbol's own base 52 value first, which hits at once for dictionaries
// numbered as MapSymbolOf does: "ba" is 1 * 52 + 0, entry 52. A character that is no letter rules
// this out.
int MapReader::Lookup(const char* symbol, uint16_t length) const {
  uint32_t n = 0;
  bool letters = true;
  for (uint16_t i = 0; i < length; i++) {
    int dgt = SymbolDigit(static_cast<unsigned char>(symbol[i]));
    if (dgt < 0) letters = false;
    n = n * 52 + (dgt < 0 ? 0 : dgt);
  }
  auto same = [&](const MapSymbolEntry& e) {
    return !e.tooLong && e.length == length && memcmp(e.symbol, symbol, length) == 0;
  };
  if (letters && n < dict.size() && same(dict[n])) return static_cast<int>(n);
  // Otherwise the newest match is taken. The "" entry has length 0 and so never matches a symbol
  // from a block.
  for (int i = static_cast<int>(dict.size()) - 1; i >= 0; i--)
    if (same(dict[i])) return i;
  return -1;
}

int MapReader::ParseEntry() {
  MapSymbolEntry e;
  const char* text = FrontEnd.token.text ? FrontEnd.token.text : "";
  size_t len = strlen(text);
  if (len <= 3) {
    memcpy(e.symbol, text, len);
    e.length = static_cast<uint16_t>(len);
  } else {
    e.tooLong = true;
  }
  // A wrong length is reported but the entry is still parsed. A first symbol of more than three
  // characters sets the length to 0, which makes a block with symbols fail.
  if (len != 0) {
    if (lengthFixed && len != symbolLength) {
      ReportError("expecting symbol of length %hu: \"%s\"", symbolLength, text);
    } else if (!lengthFixed) {
      symbolLength = static_cast<uint16_t>(len > 3 ? 0 : len);
      lengthFixed = true;
    }
  }
  ScanNext();
  if (!TokenIsAssign()) return ReportError("expected =");
  ScanNext();
  std::vector<uint16_t> items;
  if (FrontEnd.token.kind == kLParen) {
    ScanNext();
    for (;;) {
      uint16_t id = ParseMapInstance();
      if (id == 0xFFFF) break;
      items.push_back(id);
      if (FrontEnd.token.kind != kComma) break;
      ScanNext();
    }
    if (FrontEnd.token.kind != kRParen) return ReportError("expected )");
    NextToken();
  } else {
    items.push_back(ParseMapInstance());
  }
  // Sorts the items by kind. For turf t1, object o, turf t2 the contents become o, t1 and the turf
  // t2; with several areas the last one stays, after an error.
  for (uint16_t id : items) {
    switch (GetInstanceKindOf(id)) {
      case kValTurfType:
        if (e.hasTurf) e.contents.push_back(e.turf);
        e.turf = id;
        e.hasTurf = true;
        break;
      case kValAreaType:
        if (e.hasArea) ReportError("multiple areas");
        e.area = id;
        e.hasArea = true;
        break;
      case kValMobType:
      case kValObjType:
      case kValResource:
        e.contents.push_back(id);
        break;
      default:
        ReportError("unknown type");
        break;
    }
  }
  // The size is the index this entry will get when pushed below. An empty "" entry switches the
  // default off again.
  if (len == 0) {
    defaultEntry = e.Empty() ? -1 : static_cast<int>(dict.size());
  } else if (defaultEntry >= 0) {
    // The default fills in a turf or area only where the entry has none, but its contents are
    // appended in every case. Entries before the default are not changed.
    const MapSymbolEntry& def = dict[defaultEntry];
    if (!e.hasTurf && def.hasTurf) {
      e.hasTurf = true;
      e.turf = def.turf;
    }
    if (!e.hasArea && def.hasArea) {
      e.hasArea = true;
      e.area = def.area;
    }
    e.contents.insert(e.contents.end(), def.contents.begin(), def.contents.end());
  }
  // A surplus entry is dropped and parsing goes on; a default that was dropped must not leave its
  // index behind, as it would point past the end.
  if (dict.size() >= kMaxMapSymbols) {
    BugPrintf("Maximum number of map symbols exceeded.\n");
    if (len == 0) defaultEntry = -1;
    return 0;
  }
  dict.push_back(std::move(e));
  return 0;
}

int MapReader::ParseBlock() {
  ScanNext();
  // Zeros let a block without a second corner leave the maxima alone.
  int x2 = 0, y2 = 0, z2 = 0;
  if (ParseMapCoordinate(&x, true) || ParseMapCoordinate(&y, true) ||
      ParseMapCoordinate(&z, true) || ParseMapCoordinate(&x2, false) ||
      ParseMapCoordinate(&y2, false) || ParseMapCoordinate(&z2, false))
    return 1;
  if (FrontEnd.token.kind != kRParen) return ReportError("expected )");
  ScanNext();
  if (!TokenIsAssign()) return ReportError("expected =");
  // Text reading is off just while the string token is fetched, so that its characters can be
  // taken one by one with ReadTextChar below.
  bool reading = GlobalLexer->SetTextReading(false);
  NextToken();
  if (FrontEnd.token.kind == kEnd) NextToken();
  GlobalLexer->SetTextReading(reading);
  if (FrontEnd.token.kind != strsy) return ReportError("expected map text");
  if (x2 > maxX2) maxX2 = x2;
  if (y2 > maxY2) maxY2 = y2;
  if (z2 > maxZ2) maxZ2 = z2;
  // Newlines before the first row are skipped, and {""} yields no row at all. A blank line further
  // down does take up a row, without cells.
  int c = GlobalLexer->ReadTextChar();
  while (c == '\n') c = GlobalLexer->ReadTextChar();
  int rowNumber = 0;
  while (c != 0) {
    if (y + rowNumber >= kMaxMapCoordinate) return ReportError("expected coordinate");
    rows.push_back(MapRow{x, y + rowNumber, z, {}});
    MapRow& row = rows.back();
    rowNumber++;
    if (c == '\n') {
      c = GlobalLexer->ReadTextChar();
      continue;
    }
    if (symbolLength == 0) return ReportError("no map symbols defined");
    for (;;) {
      char symbol[4] = {0, 0, 0, 0};
      symbol[0] = static_cast<char>(c);
      for (uint16_t k = 1; k < symbolLength; k++) {
        c = GlobalLexer->ReadTextChar();
        if (c == 0) return ReportError("incomplete map data");
        symbol[k] = static_cast<char>(c);
      }
      int e = Lookup(symbol, symbolLength);
      if (e < 0) return ReportError("undefined map symbol: \"%s\"\n", symbol);
      if (row.x + row.cells.size() >= static_cast<size_t>(kMaxMapCoordinate))
        return ReportError("expected coordinate");
      row.cells.push_back(static_cast<uint16_t>(e));
      c = GlobalLexer->ReadTextChar();
      if (c == 0) break;
      if (c == '\n') {
        c = GlobalLexer->ReadTextChar();
        break;
      }
    }
  }
  NextToken();
  // The next dictionary may use another length, while a block that follows directly still reads
  // with the current one.
  lengthFixed = false;
  return 0;
}

// Each entry or block must be followed by an end token or the end of the file; extra end tokens
// are passed over.
int MapReader::Parse() {
  while (FrontEnd.token.kind != kEof) {
    int failed;
    if (FrontEnd.token.kind == strsy) {
      failed = ParseEntry();
    } else if (FrontEnd.token.kind == kLParen) {
      failed = ParseBlock();
    } else if (FrontEnd.token.kind == kEnd) {
      ScanNext();
      continue;
    } else {
      return ReportError("unexpected input: %s", CurrentTokenText());
    }
    if (failed) return 1;
    if (FrontEnd.token.kind == kEnd)
      ScanNext();
    else if (FrontEnd.token.kind != kEof)
      return ReportError("expected end of statement");
  }
  return 0;
}

}  // namespace

int ReadMapFile(const char* path, int offsetX, int offsetY, int offsetZ) {
  if (!path || !GlobalLexer) return 1;
  if (offsetX < 0 || offsetY < 0 || offsetZ < 0 || offsetX > kMaxMapCoordinate ||
      offsetY > kMaxMapCoordinate || offsetZ > kMaxMapCoordinate)
    return 1;
  // From here on each exit must put the old mode back; running out of memory is caught below so
  // that the restoring steps still run.
  bool oldMode = GlobalLexer->SetMapMode(true);
  if (!GlobalLexer->OpenFileHeld(path)) {
    GlobalLexer->SetMapMode(oldMode);
    return 1;
  }
  QZLexerBlockState state;
  state.Save(GlobalLexer, true);
  GlobalLexer->parenDepth = 1;
  int result = 1;
  try {
    MapReader reader;
    ScanNext();
    if (reader.Parse() == 0) {
      // The size covers both the declared corners and the rows read. The 64-bit product is
      // computed only after each side has passed its limit, so it cannot overflow.
      int64_t mx = reader.maxX2, my = reader.maxY2, mz = reader.maxZ2;
      for (const MapRow& r : reader.rows) {
        if (r.x + static_cast<int64_t>(r.cells.size()) > mx) mx = r.x + r.cells.size();
        if (r.y + 1 > my) my = r.y + 1;
        if (r.z + 1 > mz) mz = r.z + 1;
      }
      int64_t sx = mx + offsetX, sy = my + offsetY, sz = mz + offsetZ;
      if (sx > kMaxMapCoordinate || sy > kMaxMapCoordinate || sz > kMaxMapCoordinate ||
          sx * sy * sz > INT32_MAX) {
        ReportError("map too large (%d x %d x %d)", static_cast<int>(sx), static_cast<int>(sy),
                    static_cast<int>(sz));
      } else {
        GrowMap(static_cast<int>(sx), static_cast<int>(sy), static_cast<int>(sz));
        int16_t hx, hy, hz;
        // The size is read back because GrowMap reports no failure; cells outside it are skipped.
        BuilderGetMapSize(&hx, &hy, &hz);
        for (const MapRow& r : reader.rows) {
          // Turns the rows over using the height of the whole file, not of the block: with my = 3,
          // row 0 lands at offsetY + 2 and row 2 at offsetY.
          int cy = offsetY + static_cast<int>(my - 1 - r.y);
          int cz = r.z + offsetZ;
          for (size_t j = 0; j < r.cells.size(); j++) {
            int cx = r.x + offsetX + static_cast<int>(j);
            if (cx < 0 || cx >= hx || cy < 0 || cy >= hy || cz < 0 || cz >= hz) continue;
            const MapSymbolEntry& e = reader.dict[r.cells[j]];
            // An entry without contents makes no call here, whereas turf and area are set for
            // every placed cell, with 0xFFFF for none.
            if (!e.contents.empty())
              BuilderSetContents(cx, cy, cz, e.contents.data(),
                                 static_cast<unsigned>(e.contents.size()));
            BuilderSetTurf(cx, cy, cz, e.hasTurf ? e.turf : 0xFFFF);
            BuilderSetArea(cx, cy, cz, e.hasArea ? e.area : 0xFFFF);
          }
        }
        result = 0;
      }
    }
  } catch (const std::bad_alloc&) {
    BugPrintf("Out of memory!\n");
    result = 1;
  }
  state.Restore();
  GlobalLexer->PopInputsToFile(path);
  GlobalLexer->SetMapMode(oldMode);
  return result;
}

// The cache is kept open across the whole read and released on success and failure alike.
bool LoadMapFileAt(const char* path, int offsetX, int offsetY, int offsetZ) {
  WorldResources* world = CompilerWorld();
  if (world) world->mainCache.KeepOpen();
  bool ok = ReadMapFile(path, offsetX, offsetY, offsetZ) == 0;
  if (world) world->mainCache.Release();
  // A flag still set means the read failed before GrowMap, so the map is emptied. A failure after
  // that leaves the map as it stands.
  if (!ok && g_fresh) {
    BuilderResetMap(0, 0, 0);
    g_fresh = false;
  }
  return ok;
}
