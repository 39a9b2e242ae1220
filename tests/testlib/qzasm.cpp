/*
 * Builds proc code as a flat vector of 16-bit words and installs such code in the running world.
 * The appending calls all grow one vector, and a jump leaves a zero operand plus a note of where
 * it stands. Labels are resolved only in Code, on a copy, so a label may follow the jumps that use
 * it and more code can be added after a listing.
 */
#include "tests/testlib/qzasm.h"

#include <gtest/gtest.h>

#include <cstring>

#include "libvorn/builder/codewords.h"
#include "libvorn/builder/records.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/interp/interp_versions.h"
#include "libvorn/server/world/world_services.h"

namespace vorntest {

uint16_t QzOpcode(const char* mnemonic) {
  for (uint16_t op = 0; op < kQZOpCount; ++op)
    if (strcmp(QZOp(op).name, mnemonic) == 0) return op;
  return 0xFFFF;
}

QzAsm& QzAsm::Op(const char* mnemonic, std::initializer_list<uint16_t> operands) {
  uint16_t op = QzOpcode(mnemonic);
  // The expectation does not stop the test: an unknown mnemonic still takes up one word, 0xFFFF.
  EXPECT_NE(op, 0xFFFF) << "unknown mnemonic " << mnemonic;
  code_.push_back(op);
  code_.insert(code_.end(), operands.begin(), operands.end());
  return *this;
}

QzAsm& QzAsm::Words(std::initializer_list<uint16_t> words) {
  code_.insert(code_.end(), words.begin(), words.end());
  return *this;
}

QzAsm& QzAsm::Words(const std::vector<uint16_t>& words) {
  code_.insert(code_.end(), words.begin(), words.end());
  return *this;
}

QzAsm& QzAsm::Label(const std::string& name) {
  labels_[name] = Here();
  return *this;
}

QzAsm& QzAsm::Jump(const char* mnemonic, const std::string& label) {
  Op(mnemonic);
  // Op has already pushed the opcode, so size() is the index of the operand slot. A jump at word 0
  // notes slot 1; a label set right after it is 2, and Code writes 2 into word 1.
  fixups_.push_back({code_.size(), label});
  code_.push_back(0);
  return *this;
}

std::vector<uint16_t> QzAsm::ConstantWords(Value v) {
  uint16_t w[3] = {0, 0, 0};
  int n = SplitValueWords(v.type, v.data, &w[0], &w[1], &w[2]);
  return std::vector<uint16_t>(w, w + n);
}

std::vector<uint16_t> QzAsm::ConstRef(Value v) {
  std::vector<uint16_t> words{qzref::kConstant};
  for (uint16_t w : ConstantWords(v)) words.push_back(w);
  return words;
}

QzAsm& QzAsm::Constant(Value v) {
  Op("push_const");
  return Words(ConstantWords(v));
}

std::vector<uint16_t> QzAsm::Code() const {
  std::vector<uint16_t> code = code_;
  for (const auto& [at, label] : fixups_) {
    auto it = labels_.find(label);
    EXPECT_NE(it, labels_.end()) << "unknown label " << label;
    if (it != labels_.end()) code[at] = it->second;
  }
  return code;
}

std::string QzAsm::Listing() const {
  std::vector<uint16_t> code = Code();
  return QZDisassemble(code.data(), (uint32_t)code.size());
}

namespace {
uint32_t Words(const std::vector<uint32_t>& words) {
  // An empty list is not interned; 0xFFFF takes the place of its id.
  if (words.empty()) return 0xFFFF;
  return InternIdWords(words.data(), (uint32_t)words.size());
}
}  // namespace

uint16_t InstallProc(const std::vector<uint16_t>& code, const AsmProc& shape) {
  auto* rec = new ProcRecord{};
  rec->path = AddString(shape.path);
  rec->name = AddString(shape.name);
  rec->desc = rec->category = 0xFFFF;
  rec->flags = shape.flags;
  std::vector<uint32_t> codeWords(code.begin(), code.end());
  rec->code = (uint16_t)Words(codeWords);
  // Distinct contents per array, so that interning never shares them between procs.
  std::vector<uint32_t> locals;
  for (uint16_t i = 0; i < shape.locals; ++i) locals.push_back(AddString(("local" + std::to_string(i)).c_str()));
  rec->locals = (uint16_t)Words(locals);
  std::vector<uint32_t> args;
  for (uint16_t i = 0; i < shape.args; ++i) {
    args.push_back(AddString(("arg" + std::to_string(i)).c_str()));
    // An argument takes ProcArgWordsForWorld() words, its name and then zeros: with 4 words per
    // argument, two arguments give 8 words with names at 0 and 4.
    for (uint32_t k = 1; k < ProcArgWordsForWorld(); ++k) args.push_back(0);
  }
  rec->arguments = (uint16_t)Words(args);
  World().procs.push_back(rec);
  return (uint16_t)(World().procs.size() - 1);
}

}  // namespace vorntest
