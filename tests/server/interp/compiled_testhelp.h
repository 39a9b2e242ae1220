// Compiled QZ source run by the interpreter: the source is compiled with the real compiler (the
// code generator's harness, which also holds every proc to the stack verifier), then its texts
// and procs become the tables of an interpreter world under their compiled ids, as a loaded
// world would hold them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "libvorn/server/interp/exec.h"
#include "libvorn/server/world/world_services.h"
#include "tests/builder/codegen_testhelp.h"
#include "tests/testlib/interpworld.h"

namespace vorntest {

class CompiledFixture : public CodegenFixture {
protected:
  void TearDown() override {
    world.reset();
    CodegenFixture::TearDown();
  }

  // Compiles src and loads its texts and procs into a new interpreter world.
  void Load(const std::string& src) {
    Build(src);
    ASSERT_FALSE(builder.errFlag) << builder.err;
    texts.clear();
    for (uint32_t id = 0; id < CompiledStringCount(); id++) {
      const StringRecord* s = GetCompiledString((uint16_t)id);
      texts.push_back(s && s->text ? s->text : "");
    }
    struct Proc {
      uint32_t path, name, flags;
      std::vector<uint16_t> code;
      std::vector<uint32_t> argWords;
      uint32_t args, locals;
    };
    std::vector<Proc> procs;
    for (uint32_t id = 0; id < CompiledProcCount(); id++) {
      const ProcRecord* p = GetCompiledProc((uint16_t)id);
      const IdArray* code = p ? GetCompiledIdArray(p->code) : nullptr;
      const IdArray* args = p && p->arguments != 0xFFFF ? GetCompiledIdArray(p->arguments) : nullptr;
      const IdArray* locals = p && p->locals != 0xFFFF ? GetCompiledIdArray(p->locals) : nullptr;
      Proc out{p ? p->path : 0xFFFF, p ? p->name : 0xFFFF, p ? p->flags : 0, {}, {}, args ? args->count : 0u,
               locals ? locals->count : 0u};
      if (code) out.code.assign(code->ids, code->ids + code->count);
      if (args) out.argWords.assign(args->ids, args->ids + args->count);
      procs.push_back(out);
    }
    world = std::make_unique<InterpWorld>();
    textPointers.clear();
    for (std::string& t : texts) textPointers.push_back(t.data());
    ASSERT_TRUE(LoadCompiledStrings(textPointers.data(), (uint32_t)textPointers.size()));
    for (const Proc& p : procs) {
      auto* rec = new ProcRecord{};
      rec->path = p.path;
      rec->name = p.name;
      rec->desc = rec->category = 0xFFFF;
      rec->flags = p.flags;
      std::vector<uint32_t> words(p.code.begin(), p.code.end());
      rec->code = words.empty() ? 0xFFFF : (uint16_t)InternIdWords(words.data(), (uint32_t)words.size());
      std::vector<uint32_t> zeros(std::max<uint32_t>(p.args, p.locals), 0);
      // The parameters' descriptors as compiled (their names bind named arguments).
      std::vector<uint32_t> argWords = p.argWords;
      rec->arguments = p.args ? (uint16_t)InternIdWords(argWords.data(), p.args) : 0xFFFF;
      // Local arrays of the same length may share an interned array: only the count matters.
      rec->locals = p.locals ? (uint16_t)InternIdWords(zeros.data(), p.locals) : 0xFFFF;
      World().procs.push_back(rec);
    }
  }

  // The id of the proc at path; 0xFFFF when there is none.
  uint16_t ProcAt(const std::string& path) const {
    for (uint32_t id = 0; id < World().procs.size(); id++) {
      ProcRecord* p = World().procs[id];
      if (p && p->path < texts.size() && texts[p->path] == path) return (uint16_t)id;
    }
    return 0xFFFF;
  }

  std::unique_ptr<InterpWorld> world;
  std::vector<std::string> texts;
  std::vector<char*> textPointers;
};

}  // namespace vorntest
