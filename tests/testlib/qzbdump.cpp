/*
 * Decodes a compiled world file front to back in one pass, since no section can be found without
 * reading those before it. The text lines come first and give the version that several record
 * readers need, then the map runs, then counted tables, the world record and the resource list. A
 * failure closes the file and leaves in the result whatever was decoded before it. Sections are
 * appended to the vectors, so the caller passes a fresh DecodedWorld.
 */
#include "tests/testlib/qzbdump.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libvorn/utils/byteorder.h"
#include "libvorn/utils/rscid.h"

namespace vorntest {

namespace {

bool ReadLine(FILE* f, std::string* line) {
  line->clear();
  for (;;) {
    int c = fgetc(f);
    // A last line that ends without a newline counts as a failure, though its text is left in
    // line.
    if (c == EOF) return false;
    if (c == '\n') return true;
    *line += static_cast<char>(c);
  }
}

}  // namespace

bool DecodeWorldFile(const std::string& path, DecodedWorld* w, std::string* error) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) {
    *error = "cannot open";
    return false;
  }
  auto fail = [&](const char* why) {
    *error = why;
    fclose(f);
    return false;
  };
  std::string line;
  long base = ftell(f);
  if (!ReadLine(f, &line)) return fail("no header");
  if (line.rfind("#!", 0) == 0) {
    w->executor = line.substr(2);
    // An executor line shifts the origin: base is the offset of the version line, not of the file,
    // and the string reader is given that same base below.
    base = ftell(f);
    if (!ReadLine(f, &line)) return fail("no version line");
  }
  w->scrambleBase = base;
  w->versionLine = line;
  uint32_t version = 0;
  if (sscanf(line.c_str(), "world bin v%u", &version) != 1) return fail("bad version line");
  if (!ReadLine(f, &line)) return fail("no compatibility line");
  w->compatibilityLine = line;
  w->flags = ReadU32LE(f);
  w->maxx = ReadU16LE(f);
  w->maxy = ReadU16LE(f);
  w->maxz = ReadU16LE(f);
  // Widened before multiplying, because three 16-bit sizes can overflow 32 bits.
  uint64_t cells = uint64_t{w->maxx} * w->maxy * w->maxz, covered = 0;
  // The map has no run count; runs are read until they cover every cell. A 20 by 20 by 1 map has
  // 400 cells, for example a run of 255 and one of 145.
  while (covered < cells) {
    DecodedRun r;
    MapCell c;
    if (!ReadMapCellRecord(&c, f)) return fail("cut map");
    r.turf = c.turf;
    r.area = c.area;
    r.extra = c.extra;
    int n = fgetc(f);
    if (n == EOF) return fail("cut run");
    r.count = static_cast<uint8_t>(n);
    covered += r.count;
    w->runs.push_back(r);
  }
  // The last run has to end exactly on the last cell; a longer one means the map and its sizes
  // disagree.
  if (covered != cells) return fail("runs past the map");
  w->protoMem = ReadU32LE(f);
  uint16_t n = ReadU16LE(f);
  for (uint16_t i = 0; i < n; i++) {
    ObjectTypeRecord r;
    InitObjectTypeRecord(&r);
    if (!ReadObjectTypeRecord(&r, f, version)) return fail("cut pobj");
    w->objectTypes.push_back(r);
  }
  n = ReadU16LE(f);
  for (uint16_t i = 0; i < n; i++) {
    MobTypeRecord r;
    InitMobTypeRecord(&r);
    if (!ReadMobTypeRecord(&r, f, version)) return fail("cut pmob");
    w->mobTypes.push_back(r);
  }
  n = ReadU16LE(f);
  uint32_t crc = 0xFFFFFFFF;
  for (uint16_t i = 0; i < n; i++) {
    StringRecord s;
    InitStringRecord(&s);
    if (!ReadWorldString(&s, f, nullptr, base)) return fail("cut string");
    std::string text = s.text ? s.text : "";
    free(s.text);
    // The CRC is chained through the strings in file order, and the extra 1 takes in each
    // terminating NUL, so "ab" adds three bytes.
    crc = ResourceCrc(crc, text.c_str(), static_cast<int>(text.size()) + 1);
    w->strings.push_back(text);
  }
  w->stringCrc = ReadU32LE(f);
  w->computedCrc = crc;
  n = ReadU16LE(f);
  for (uint16_t i = 0; i < n; i++) {
    IdArray a;
    InitIdArray(&a);
    if (!ReadIdList(&a, f)) return fail("cut id array");
    // The ids are copied out before the record that owns them is freed.
    w->idArrays.emplace_back(a.ids, a.ids + a.count);
    FreeIdArrayRecord(&a);
  }
  n = ReadU16LE(f);
  for (uint16_t i = 0; i < n; i++) {
    ProcRecord r;
    InitProcRecord(&r);
    if (!ReadProcRecord(&r, f, version)) return fail("cut pproc");
    w->procs.push_back(r);
  }
  n = ReadU16LE(f);
  for (uint16_t i = 0; i < n; i++) {
    DecodedWorld::VarValue v;
    v.code = static_cast<uint8_t>(fgetc(f));
    v.data = ReadU32LE(f);
    v.name = ReadU16LE(f);
    w->varValues.push_back(v);
  }
  n = ReadU16LE(f);
  for (uint16_t i = 0; i < n; i++) w->argProcs.push_back(ReadU16LE(f));
  n = ReadU16LE(f);
  for (uint16_t i = 0; i < n; i++) {
    ReducedMapPop p;
    InitReducedMapPop(&p);
    if (!ReadMapPopEntry(&p, f)) return fail("cut mpop");
    w->mapPops.push_back(p);
  }
  uint32_t pairs = ReadU32LE(f);
  for (uint32_t i = 0; i < pairs && !feof(f); i++) {
    InstancePair p;
    if (!ReadInstancePair(&p, f)) return fail("cut instances");
    w->instances.push_back(p);
  }
  InitWorldRecord(&w->record);
  unsigned a = 0, b = 0;
  int numbers = sscanf(w->compatibilityLine.c_str(), "min compatibility v%u %u", &a, &b);
  w->record.minServerVersion = a;
  // With a single number on the line, that number serves for both server and client.
  w->record.minClientVersion = numbers == 2 ? b : a;
  if (!ReadWorldRecord(&w->record, f, version)) return fail("cut world record");
  n = ReadU16LE(f);
  for (uint16_t i = 0; i < n; i++) {
    DecodedWorld::Resource r;
    r.id = ReadU32LE(f);
    r.type = static_cast<uint8_t>(fgetc(f));
    w->resources.push_back(r);
  }
  // The plain integer reads above are not checked one by one; a cut among them shows here through
  // the stream's end or error flag.
  if (ferror(f) || feof(f)) return fail("cut resource list");
  // The end flag is raised only by a read past the last byte, so a file that ends exactly here
  // passed the check above, and this extra read tells whether anything follows.
  w->atEnd = fgetc(f) == EOF;
  fclose(f);
  return true;
}

}  // namespace vorntest
