// Outside script text (as a server or a client parses it from memory) through the script parser,
// and every template it produces through ExpandAlias with a few argument texts. Memory texts read
// no include files.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "libvorn/script/scriptparser.h"

namespace {

class ExpandingParser : public ScriptParser {
public:
  void PrintErr(const char*) override {}
  void PrintText(const char*) override {}
  void EmitAlias(CommandAlias* a) override { Use(a); }
  void EmitMacro(CommandAlias* m) override { Use(m); }

  void Use(CommandAlias* a) {
    static const char* const args[] = {"one", "", "three words", "\xff\x01\x01"};
    for (uint16_t n = 0; n <= 4; n += 2) free(ExpandAlias(a->command, args, n));
    delete a;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  ExpandingParser p;
  p.ParseFile(nullptr, text.c_str());
  free(ScriptParser::ExpandAlias(text.c_str(), nullptr, 0));
  return 0;
}
