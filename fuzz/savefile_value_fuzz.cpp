// Savefile node data from outside, decoded as values: the first byte picks the file's version
// (up to 221, up to 250, current), the rest becomes the data of two nodes of a savefile in a
// temporary folder, and every value of the first node is decoded under one value scope against an
// empty world (lists, appearances, references, resource records, object nodes and old forms).
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "libvorn/builder/predef.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/savefile/filenode.h"
#include "libvorn/server/savefile/sfile.h"
#include "libvorn/server/savefile/sfile_format.h"
#include "libvorn/server/savefile/sfile_value.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/utils/debugio.h"
#include "fuzz/fuzz_tempdir.h"

namespace {
class QuietSink : public DebugIO {
public:
  void DebugIO_Event(const char*) override {}
};
class QuietLog : public SessionHooks {
public:
  bool ServerLog(const char* text) override { return (void)text, true; }
};

void PutData(uint32_t id, const char* path, const uint8_t* data, size_t size) {
  SetSavefileCd(id, AddString(path));
  if (!OpenNodeBuffer(id, false, true, false)) return;
  Savefile* sf = GetSavefile(id);
  sf->buffer.assign(data, data + size);
  sf->bufferMode |= kBufferDirty;
  CloseNodeBuffer(id);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  static QuietSink quiet;
  static QuietLog* log = new QuietLog;
  static WorldContext* context = new WorldContext;
  (void)context;
  InstalledSessionHooks = log;
  static std::string dir = FuzzProcessDir("savefile_value_fuzz");
  if (dir.empty()) return 0;
  static char* texts[kPredefinedNameCount];
  for (uint16_t i = 0; i < kPredefinedNameCount; ++i) texts[i] = const_cast<char*>(kPredefinedNames[i]);
  FreeWorldTables();
  LoadCompiledStrings(texts, kPredefinedNameCount);
  FileAccessAnswer = [](const char*, int) { return true; };

  std::string path = dir + "/values.sav";
  unlink(path.c_str());
  uint32_t id = AllocateSavefile();
  int wait = 0;
  if (id != 0xFFFF && OpenSavefile(id, MakeValue(AddString(path.c_str()), kValText), 0, &wait)) {
    Savefile* sf = GetSavefile(id);
    sf->data->version = data[0] < 85 ? 221 : data[0] < 170 ? 250 : kSavefileVersion;
    PutData(id, "/v", data + 1, size - 1);
    PutData(id, "/v/.0", data + 1, size - 1);
    SetSavefileCd(id, AddString("/v"));
    BeginValueScope(id);
    for (int i = 0; i < 512 && !SavefileEof(id); i++) DecRefCount(LoadSavefileValue(id, 0xFFFF));
    EndValueScope(id);
  }
  FreeAllSavefiles();
  unlink(path.c_str());
  unlink((dir + "/values_lost.txt").c_str());
  FreeWorldTables();
  FreeStringTable();
  return 0;
}
