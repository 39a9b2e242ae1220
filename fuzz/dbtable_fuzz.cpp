// Record files and string tables made of outside bytes. Byte 0 picks what runs after the reads
// (bit 0: check the length and move a damaged file aside; bit 1: delete, add and save records;
// bit 2: shrink the string table through its garbage table), byte 1 is the length of the record
// file; the rest of the input is the record file and then the string table.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/utils/dbtable.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/strtab.h"
#include "tests/utils/testrecord.h"

namespace {

class QuietSink : public DebugIO {
public:
  void DebugIO_Event(const char*) override {}
};

using Files = vorntest::RecordFiles;
using Rec = vorntest::TestRecord<StringTableEntryCanon>;
using Name = vorntest::RecordName<StringTableEntryCanon>;

// The working directory of the run, removed with its files when the process exits.
struct WorkDir {
  std::string path;
  ~WorkDir() {
    if (path.empty()) return;
    for (const char* name : {"/f.db", "/f.db1", "/f.str", "/f.str.old"}) {
      unlink((path + name).c_str());
    }
    rmdir(path.c_str());
  }
};

bool WriteWhole(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = size == 0 || fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink quiet;
  static WorkDir work;
  if (work.path.empty()) {
    char tmpl[] = "/tmp/dbtable_fuzz.XXXXXX";
    if (!mkdtemp(tmpl)) return 0;
    work.path = tmpl;
  }
  const std::string& dir = work.path;
  if (size < 2) return 0;
  uint8_t mode = data[0];
  size_t split = data[1] < size - 2 ? data[1] : size - 2;
  const std::string recPath = dir + "/f.db", strPath = dir + "/f.str";
  if (!WriteWhole(recPath, data + 2, split) ||
      !WriteWhole(strPath, data + 2 + split, size - 2 - split)) {
    return 0;
  }

  Files files;
  if (!files.records.Open(recPath.c_str()) || !files.strings.OpenStringTable(strPath.c_str())) {
    return 0;
  }
  Rec r(&files);
  if (mode & 1) {
    files.records.CheckLength(r, true);
    unlink((recPath + "1").c_str());
  }

  // Every record and the text it names.
  size_t texts = 0;
  while (r.ReadNext()) {
    if (r.name.Text()) texts++;
    r.name.HtmlTextOrSpace();
    r.when.SpanText(r.when.value ^ static_cast<int32_t>(r.a));
  }
  unsigned count = r.Count();
  for (unsigned i = 0; i < 4 && i < size; i++) {
    Rec at(&files);
    if (at.LoadAt(static_cast<int>(data[i]) - 2)) at.name.TextOrEmpty();
    at.LoadNext();
  }
  // Lookups of the table's own texts and of texts it lacks.
  Name probe(&files);
  const char* table = reinterpret_cast<const char*>(data + 2 + split);
  size_t tableSize = size - 2 - split;
  std::string first(table, strnlen(table, tableSize));
  FindString(&files.strings, first.c_str());
  probe.Find(first.c_str());
  FindString(&files.strings, "absent text");

  if (mode & 2) {
    Rec edit(&files);
    edit.index = 0;
    edit.Delete();
    edit.Clear();
    edit.a = count;
    edit.name.Set("Added Name");
    if (edit.Add()) {
      edit.a++;
      edit.Save();
    }
  }
  if ((mode & 4) && BeginShrinkStringTable(probe)) {
    Rec w(&files);
    bool ok = true;
    while (ok && w.ReadNext()) {
      if (w.name.offset != -1 && w.name.Relocate() < 0) ok = false;
      else ok = w.Save();
    }
    if (ok) {
      ShrinkStringTable(probe);
    } else {
      files.garbage.Close();
      unlink((strPath + ".old").c_str());
    }
    // Every text a record names must now be readable.
    Rec check(&files);
    while (ok && check.ReadNext()) {
      if (check.name.offset >= 0 && !check.name.Text()) abort();
    }
  }
  (void)texts;
  return 0;
}
