// Reading compiled code arrays: a decoder of single instructions, a disassembler (one line per
// instruction) and a stack verifier. They are driven by the instruction tables of opcodes.h, so
// they read exactly what the code generator writes and the interpreter executes. Code arrays may
// come from world files, so every reader is bounded by the array's length and reports a reason
// instead of reading past it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libvorn/builder/opcodes.h"
#include "libvorn/builder/value.h"

// The longest code array of one proc.
constexpr uint32_t kQZMaxCodeWords = 65535;

// One decoded instruction. Word positions are indexes into the code array.
struct QZInstr {
  uint32_t addr = 0;     // the opcode word
  uint32_t size = 0;     // all its words, the opcode word included (42: its skipped word too)
  uint16_t op = 0;
  uint16_t operand[3] = {0, 0, 0};  // the fixed operand words in order (count, target, kind ...)
  uint32_t refAt = 0;    // the reference's first word; refSize 0 when there is none
  uint32_t refSize = 0;
  std::vector<uint32_t> refWords;  // positions of its element, chain and prefix words
  bool refCalls = false;     // the reference ends in a call element
  uint32_t refPops = 0;      // values its call elements take (a list of arguments counts 1)
  uint32_t constAt = 0;      // 96: the compact constant's first word
  std::vector<uint32_t> targetAt;  // positions of the jump-target words, in code order
};

// Decodes the instruction at addr. Answers false with a reason in *error when the word there is
// no opcode, an operand or table runs past length, or a reference is malformed; *out is then
// unspecified. The vectors are cleared and refilled, so one QZInstr can be reused.
bool QZDecodeInstr(const uint16_t* code, uint32_t length, uint32_t addr, QZInstr* out,
                   std::string* error);

// The words of a compact constant whose first word is first (its low byte is the type code).
constexpr uint32_t QZConstantWords(uint16_t first) { return ValueWordCount(first & 0xFF); }

// One line per instruction, "%5u  mnemonic operands\n"; an undecodable word ends the listing
// with a line "%5u  ?? <reason>\n".
std::string QZDisassemble(const uint16_t* code, uint32_t length);

// Checks a proc's code as the generator lays it out: every word decodes as instructions that
// end exactly at length, the last one is 0, every target lands on an instruction boundary
// inside the code, the stack never underflows and has the same depth on every path into an
// instruction, it is empty at the final 0, and 42 is followed by 81. Refused as well: 216 and
// words above 295, reference words that never reach code (the settings of the set statement),
// name ids of 0xFFEF and up, calls without a call element, and loop kinds that the interpreter
// cannot set up or test (169 takes 5, 6 and 11; 82 takes 5, 6, 7, 8 and 11). The opcodes that
// the generator never emits but the interpreter handles pass with their stack rules.
// Instructions no path reaches are checked from the depth that falling into them would give.
// Answers false with a reason in *error. *maxDepth (when given) receives the deepest stack any
// reached instruction leaves or finds.
bool QZVerifyCode(const uint16_t* code, uint32_t length, std::string* error, uint32_t* maxDepth = nullptr);
