// The snippet harness of the code generator's tests: compiles QZ source with the real compiler
// through a test builder (parse, resolution rounds, proc bodies), runs the stack verifier on every
// proc it compiled, and renders a proc's code as a disassembly in which string ids read as their
// texts, so goldens do not depend on the order texts were interned in.
#pragma once

#include <cctype>
#include <cstring>
#include <string>

#include "libvorn/builder/codewords.h"
#include "libvorn/builder/ctables.h"
#include "libvorn/utils/worldrsc.h"
#include "tests/builder/resolve_testhelp.h"

namespace vorntest {

class CodegenFixture : public ResolveFixture {
protected:
  // Compiles src and checks every compiled proc with the verifier.
  void Build(const std::string& src) {
    Resolve(src);
    if (builder.errFlag) return;  // a failed build stores no world
    for (uint32_t id = 0; id < CompiledProcCount(); id++) {
      const ProcRecord* p = GetCompiledProc(static_cast<uint16_t>(id));
      const IdArray* code = p ? GetCompiledIdArray(p->code) : nullptr;
      if (!code) continue;
      std::string error;
      EXPECT_TRUE(QZVerifyCode(code->ids, code->count, &error))
          << PathOf(p) << ": " << error << "\n" << QZDisassemble(code->ids, code->count);
    }
  }

  static std::string PathOf(const ProcRecord* p) {
    const StringRecord* s = GetCompiledString(static_cast<uint16_t>(p->path));
    return s && s->text ? s->text : "";
  }

  static const ProcRecord* Proc(const std::string& path) {
    for (uint32_t id = 0; id < CompiledProcCount(); id++) {
      const ProcRecord* p = GetCompiledProc(static_cast<uint16_t>(id));
      if (p && PathOf(p) == path) return p;
    }
    return nullptr;
  }

  static std::vector<uint16_t> WordsOf(const ProcRecord* p) {
    const IdArray* code = p ? GetCompiledIdArray(p->code) : nullptr;
    return code ? std::vector<uint16_t>(code->ids, code->ids + code->count) : std::vector<uint16_t>{};
  }

  static std::vector<uint16_t> Words(const std::string& path) { return WordsOf(Proc(path)); }

  // The init proc of a type at an absolute path ("/obj/thing"), or of the world for "world".
  const ProcRecord* InitProc(const char* path) {
    uint16_t id = 0xFFFF;
    if (!strcmp(path, "world")) {
      if (CompilerWorld()) id = CompilerWorld()->initProc;
    } else if (ObjTreeNode* n = Node(path)) {
      uint16_t obj = NodeId(n);
      if (NodeKind(n) == kNodeMobType) obj = GetCompiledMobType(obj) ? GetCompiledMobType(obj)->objectType : 0xFFFF;
      if (const ObjectTypeRecord* r = GetCompiledObjectType(obj)) id = r->initProc;
    }
    return id == 0xFFFF ? nullptr : GetCompiledProc(id);
  }

  // A stored text with its embeds shown as "[]".
  static std::string Quoted(const StringRecord* s) {
    std::string q = "'";
    for (const char* p = s && s->text ? s->text : "?"; *p; p++) {
      if (static_cast<unsigned char>(*p) == 0xFF && p[1]) {
        q += "[]";
        p++;
      } else {
        q += *p;
      }
    }
    return q + "'";
  }

  static std::string Listing(const std::string& path) { return ListingOfCode(Words(path)); }
  static std::string ListingOf(const ProcRecord* p) { return ListingOfCode(WordsOf(p)); }

  // The disassembly with unpadded addresses, "#id" replaced by the quoted text.
  static std::string ListingOfCode(const std::vector<uint16_t>& w) {
    std::string text = QZDisassemble(w.data(), static_cast<uint32_t>(w.size()));
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
      if (text[i] == '#' && i + 1 < text.size() && isdigit(static_cast<unsigned char>(text[i + 1]))) {
        size_t j = i + 1;
        unsigned id = 0;
        while (j < text.size() && isdigit(static_cast<unsigned char>(text[j]))) id = id * 10 + (text[j++] - '0');
        const StringRecord* s = GetCompiledString(static_cast<uint16_t>(id));
        out += Quoted(s);
        i = j - 1;
        continue;
      }
      out += text[i];
    }
    // Text constants as their texts.
    for (size_t at = out.find("t6:0x"); at != std::string::npos; at = out.find("t6:0x", at + 1)) {
      size_t end = at + 5;
      unsigned id = 0;
      while (end < out.size() && isxdigit(static_cast<unsigned char>(out[end])))
        id = id * 16 + (isdigit(static_cast<unsigned char>(out[end])) ? out[end] - '0' : (tolower(out[end]) - 'a' + 10)), end++;
      out.replace(at, end - at, Quoted(GetCompiledString(static_cast<uint16_t>(id))));
    }
    // Addresses without their padding.
    std::string lines;
    size_t start = 0;
    while (start < out.size()) {
      size_t end = out.find('\n', start);
      if (end == std::string::npos) end = out.size();
      std::string line = out.substr(start, end - start);
      size_t k = line.find_first_not_of(' ');
      lines += (k == std::string::npos ? line : line.substr(k)) + "\n";
      start = end + 1;
    }
    return lines;
  }
};

}  // namespace vorntest
