// The record kind that the record-file tests and the record-file fuzz entry share: a record file
// and the string table its records name texts in, and a 29-byte record laid out as the
// certificate records are. Header only, without test-framework dependencies.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "libvorn/utils/byteorder.h"
#include "libvorn/utils/dbtable.h"
#include "libvorn/utils/strtab.h"

namespace vorntest {

struct RecordFiles {
  DBFile records;
  StringTableFile strings;
  StringTableFile garbage;
};

// An entry of the files' string table; Base is StringTableEntry or one of its folded kinds.
template <class Base>
class RecordName : public Base {
public:
  explicit RecordName(RecordFiles* f) : files(f) {}
  StringTableFile* GetFile() override { return &files->strings; }
  StringTableFile* GetGarbageFile() override { return &files->garbage; }
  RecordFiles* files;
};

//   offset  size  field
//   0       4     a, u32 little-endian
//   4       4     name: offset of its text in the string table (-1 none)
//   8       4     when: DBTime value
//   12      17    tag bytes
template <class NameBase>
class TestRecord : public DBRecord {
public:
  static constexpr int kSize = 29;
  explicit TestRecord(RecordFiles* f) : files(f), name(f) { Clear(); }
  void Clear() override {
    index = -1;
    locked = 0;
    a = 0;
    name.SetOffset(-1);
    when.value = 0;
    memset(tag, 0, sizeof tag);
  }
  bool ReadRecord(FILE* f) override {
    a = ReadU32LE(f);
    name.ReadOffset(f);
    when.value = static_cast<int32_t>(ReadU32LE(f));
    ReadBytes(tag, sizeof tag, f);
    return true;
  }
  bool WriteRecord(FILE* f) override {
    WriteU32LE(a, f);
    name.WriteOffset(f);
    WriteU32LE(static_cast<uint32_t>(when.value), f);
    return WriteBytes(tag, sizeof tag, f) == static_cast<int>(sizeof tag);
  }
  int RecSize() override { return kSize; }
  DBFile* GetFile() override { return &files->records; }

  // a = value, and every tag byte its low byte.
  void Set(uint32_t value) {
    a = value;
    memset(tag, static_cast<int>(value & 0xff), sizeof tag);
  }

  RecordFiles* files;
  uint32_t a;
  RecordName<NameBase> name;
  DBTime when;
  uint8_t tag[17];
};

}  // namespace vorntest
