// An assembler of proc code for the interpreter's tests: instructions by their opcodes.def
// mnemonics, operand words, labels for jump targets and the helpers that spell variable
// references and constants; and the installation of the code as a proc of the running world.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "libvorn/builder/opcodes.h"
#include "libvorn/utils/value.h"

namespace vorntest {

class QzAsm {
public:
  // The opcode of the mnemonic, then the operand words.
  QzAsm& Op(const char* mnemonic, std::initializer_list<uint16_t> operands = {});
  // Raw words (references, operands, bad words).
  QzAsm& Words(std::initializer_list<uint16_t> words);
  QzAsm& Words(const std::vector<uint16_t>& words);
  // A label at the next word, and an instruction whose one operand is a label's address.
  QzAsm& Label(const std::string& name);
  QzAsm& Jump(const char* mnemonic, const std::string& label);
  // The push of a constant (96) and the words of a constant reference (21).
  QzAsm& Constant(Value v);
  static std::vector<uint16_t> ConstRef(Value v);
  static std::vector<uint16_t> ConstantWords(Value v);

  uint16_t Here() const { return (uint16_t)code_.size(); }
  // The words with every label resolved (an unknown label is a test failure).
  std::vector<uint16_t> Code() const;
  // The disassembly of Code().
  std::string Listing() const;

private:
  std::vector<uint16_t> code_;
  std::map<std::string, uint16_t> labels_;
  std::vector<std::pair<size_t, std::string>> fixups_;
};

// The opcode of a mnemonic; 0xFFFF for an unknown one.
uint16_t QzOpcode(const char* mnemonic);

struct AsmProc {
  const char* path = "/proc/test";
  const char* name = "test";
  uint16_t args = 0;       // parameters
  uint16_t locals = 0;
  uint32_t flags = 0;      // 0x100: background
};

// Installs the code as a new proc record of the running world; its id.
uint16_t InstallProc(const std::vector<uint16_t>& code, const AsmProc& shape = AsmProc());

}  // namespace vorntest

using vorntest::AsmProc;
using vorntest::InstallProc;
using vorntest::QzAsm;
