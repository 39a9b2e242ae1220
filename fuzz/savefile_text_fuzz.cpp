// The savefile text form from outside (world code imports texts players send): random text is
// imported into a fresh savefile in a temporary folder, then the result is exported again.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/savefile/sfile.h"
#include "libvorn/server/savefile/sfile_text.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/streditor.h"
#include "fuzz/fuzz_tempdir.h"

namespace {
class QuietSink : public DebugIO {
public:
  void DebugIO_Event(const char*) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink quiet;
  static std::string dir = FuzzProcessDir("savefile_text_fuzz");
  if (dir.empty() || size > 65536) return 0;
  FileAccessAnswer = [](const char*, int) { return true; };
  std::string path = dir + "/import.sav";
  std::string text(reinterpret_cast<const char*>(data), size);
  uint32_t id = AllocateSavefile();
  int wait = 0;
  if (id != 0xFFFF && OpenSavefile(id, MakeValue(AddString(path.c_str()), kValText), 0, &wait)) {
    ImportSavefileText(id, 0xFFFF, AddString(text.c_str()), nullptr);
    StringEditor out;
    ExportSavefileText(id, 0xFFFF, &out);
  }
  FreeAllSavefiles();
  unlink(path.c_str());
  FreeStringTable();
  return 0;
}
