// A reader of compiled world files for tests: decodes a ".qzb" with the record readers into a
// structure of plain fields, so tests can check any section without counting bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libvorn/builder/records.h"
#include "libvorn/utils/worldrecord.h"

namespace vorntest {

struct DecodedRun {
  uint16_t turf, area, extra;
  uint8_t count;
};

struct DecodedWorld {
  std::string executor;        // the text after "#!", or empty
  std::string versionLine;     // "world bin v493"
  std::string compatibilityLine;
  long scrambleBase = 0;
  uint32_t flags = 0;
  uint16_t maxx = 0, maxy = 0, maxz = 0;
  std::vector<DecodedRun> runs;
  uint32_t protoMem = 0;
  std::vector<ObjectTypeRecord> objectTypes;
  std::vector<MobTypeRecord> mobTypes;
  std::vector<std::string> strings;
  uint32_t stringCrc = 0;
  uint32_t computedCrc = 0;      // the CRC of the texts as read, each with its NUL
  std::vector<std::vector<uint16_t>> idArrays;
  std::vector<ProcRecord> procs;
  struct VarValue {
    uint8_t code;
    uint32_t data;
    uint16_t name;
  };
  std::vector<VarValue> varValues;
  std::vector<uint16_t> argProcs;
  std::vector<ReducedMapPop> mapPops;
  std::vector<InstancePair> instances;
  WorldRecord record{};
  struct Resource {
    uint32_t id;
    uint8_t type;
  };
  std::vector<Resource> resources;
  bool atEnd = false;            // nothing followed the resource list
};

// Decodes the file; false (with *error) when it is not a complete world file.
bool DecodeWorldFile(const std::string& path, DecodedWorld* out, std::string* error);

}  // namespace vorntest
