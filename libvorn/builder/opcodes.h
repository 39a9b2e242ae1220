// The instruction set of compiled procs as data: one row per opcode (opcodes.def) and one per
// special reference word (refwords.def). The code generator emits from these tables, the
// interpreter dispatches on them, and the decoder, disassembler and verifier of codewords.h
// read code arrays with them. Everything here is constexpr, so the tables can be checked at
// compile time and indexed without any set-up.
#pragma once

#include <cstdint>

// What follows an opcode word (see opcodes.def for each shape's words).
enum class QZShape : uint8_t {
  kNone, kCount, kTarget, kNumber, kStringId, kLine, kKind, kProcId, kStringCount, kCountProc,
  kKindFilter, kPrompt, kConstant, kRef, kCallRef, kCallRefSkip, kCodeRef, kCountRef, kTargetRef,
  kSwitchTable, kWeightTable, kRangeSwitch,
};

// How an instruction's pops are counted (see opcodes.def).
enum class QZStackRule : uint8_t {
  kFixed, kScaled1, kScaled2, kCall, kLoopKind, kInKind, kPrompt, kAndOr,
};

// Opcode flags; opcodes.def writes them with the short names of qzopf.
namespace qzopf {
constexpr uint8_t E = 0x01;  // emitted by the code generator
constexpr uint8_t W = 0x02;  // calls world code (the interpreter's call bracket)
constexpr uint8_t D = 0x04;  // may detach the proc from the C stack
constexpr uint8_t J = 0x08;  // has jump targets
constexpr uint8_t T = 0x10;  // ends the proc
constexpr uint8_t N = 0x20;  // never goes on to the next word
}  // namespace qzopf
constexpr uint8_t kOpEmitted = qzopf::E;
constexpr uint8_t kOpCallsWorld = qzopf::W;
constexpr uint8_t kOpMayDetach = qzopf::D;
constexpr uint8_t kOpJump = qzopf::J;
constexpr uint8_t kOpEndsProc = qzopf::T;
constexpr uint8_t kOpNoFallThrough = qzopf::N;

struct QZOpInfo {
  uint16_t number;
  const char* name;
  QZShape shape;
  QZStackRule rule;
  uint8_t pops;    // fixed part of the pops (see the rule)
  uint8_t pushes;
  uint8_t flags;
};

// Opcode numbers: qzop::kEnd == 0, qzop::kCall == 41 ...
namespace qzop {
#define QZ_OP(num, id, name, shape, rule, pops, pushes, flags) constexpr uint16_t k##id = num;
#include "libvorn/builder/opcodes.def"
#undef QZ_OP
}  // namespace qzop

// Words 0 .. kQZOpCount - 1 open instructions; kQZOpBad and every larger word are bad.
constexpr uint16_t kQZOpCount = 296;
constexpr uint16_t kQZOpBad = qzop::kBadInstruction;

namespace qzopf {
inline constexpr QZOpInfo kTable[] = {
#define QZ_OP(num, id, name, shape, rule, pops, pushes, flags) \
  {num, name, QZShape::k##shape, QZStackRule::k##rule, pops, pushes, flags},
#include "libvorn/builder/opcodes.def"
#undef QZ_OP
};
}  // namespace qzopf

// The row of an opcode word below kQZOpCount.
constexpr const QZOpInfo& QZOp(uint16_t op) { return qzopf::kTable[op]; }

// Reference word flags; refwords.def writes them with the short names of qzreff.
namespace qzreff {
constexpr uint8_t C = 0x01;  // written into code by the generator
constexpr uint8_t R = 0x02;  // readable
constexpr uint8_t W = 0x04;  // writable
constexpr uint8_t P = 0x08;  // prefix of the last element
constexpr uint8_t X = 0x10;  // the chain word
constexpr uint8_t S = 0x20;  // a setting consumed by the set statement at compile time
constexpr uint8_t K = 0x40;  // a call element
}  // namespace qzreff
constexpr uint8_t kRefInCode = qzreff::C;
constexpr uint8_t kRefReadable = qzreff::R;
constexpr uint8_t kRefWritable = qzreff::W;
constexpr uint8_t kRefPrefix = qzreff::P;
constexpr uint8_t kRefChain = qzreff::X;
constexpr uint8_t kRefSetting = qzreff::S;
constexpr uint8_t kRefCall = qzreff::K;

// The operand words after a special reference word.
enum class QZRefOperands : uint8_t { kNone, kIndex, kCall, kConstant };

struct QZRefInfo {
  uint16_t k;
  const char* name;
  QZRefOperands operands;
  uint8_t flags;
};

constexpr uint16_t kQZRefBase = 0xFFCD;
constexpr uint16_t kQZRefCount = 34;

// Special reference words: qzref::kUsr == 0xFFCD, qzref::kChain == 0xFFDC ...
namespace qzref {
#define QZ_REF(index, id, name, operands, flags) constexpr uint16_t k##id = kQZRefBase + index;
#include "libvorn/builder/refwords.def"
#undef QZ_REF
}  // namespace qzref

namespace qzreff {
inline constexpr QZRefInfo kTable[] = {
#define QZ_REF(index, id, name, operands, flags) {index, name, QZRefOperands::k##operands, flags},
#include "libvorn/builder/refwords.def"
#undef QZ_REF
};
}  // namespace qzreff

// True for the special words 0xFFCD .. 0xFFEE; every other element word is a member name id.
constexpr bool IsQZRefWord(uint16_t word) {
  return word >= kQZRefBase && word - kQZRefBase < kQZRefCount;
}
// The row of a special word (IsQZRefWord must hold).
constexpr const QZRefInfo& QZRef(uint16_t word) { return qzreff::kTable[word - kQZRefBase]; }

// The argument count word of a call that passes one list of arguments instead.
constexpr uint16_t kQZArgList = 0xFFFF;

namespace qzopf {
constexpr bool RowsInOrder() {
  for (unsigned i = 0; i < sizeof(kTable) / sizeof(kTable[0]); i++)
    if (kTable[i].number != i) return false;
  return true;
}
}  // namespace qzopf
namespace qzreff {
constexpr bool RowsInOrder() {
  for (unsigned i = 0; i < sizeof(kTable) / sizeof(kTable[0]); i++)
    if (kTable[i].k != i) return false;
  return true;
}
}  // namespace qzreff

static_assert(sizeof(qzopf::kTable) / sizeof(qzopf::kTable[0]) == kQZOpCount,
              "opcodes.def must hold one row per opcode 0-295");
static_assert(qzopf::RowsInOrder(), "opcodes.def rows must run 0, 1, 2 ... in order");
static_assert(sizeof(qzreff::kTable) / sizeof(qzreff::kTable[0]) == kQZRefCount,
              "refwords.def must hold one row per k 0-33");
static_assert(qzreff::RowsInOrder(), "refwords.def rows must run 0, 1, 2 ... in order");
namespace qzopf {
constexpr unsigned EmittedCount() {
  unsigned n = 0;
  for (const QZOpInfo& op : kTable) n += (op.flags & E) ? 1 : 0;
  return n;
}
}  // namespace qzopf
static_assert(qzopf::EmittedCount() == 287,
              "the generator emits every opcode but 6, 16, 79, 156, 157, 189, 213, 214 and 216");
static_assert(kQZOpBad == 216 && !(QZOp(kQZOpBad).flags & kOpEmitted),
              "216 is the bad instruction and is never emitted");
static_assert(qzref::kChain == 0xFFDC && qzref::kExpanding == 0xFFE9 && qzref::kSetInstant == 0xFFEE,
              "reference words are 0xFFCD + k");
static_assert(QZOp(qzop::kCallStatement).shape == QZShape::kCallRefSkip,
              "42 carries the word that the interpreter skips");
