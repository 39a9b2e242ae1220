// The dispatch loop's own lists (exec.cpp): the instructions it runs in its body (fastops.def)
// and the short forms it writes over verified code (quickops.def). The loop makes its table of
// labels and its switch from them; the tests read them beside OpHandlers.
#pragma once

#include <cstdint>

#include "libvorn/builder/opcodes.h"

// The loop's table of labels has this many places; the word dispatched is masked to them.
constexpr uint16_t kDispatchSlots = 512;

namespace qzdispatch {
// The rest column of fastops.def.
constexpr bool kNone = false;
constexpr bool kHandler = true;
}  // namespace qzdispatch

// The opcodes with a body in the loop, in fastops.def's order (an opcode once; bodies shared).
struct QZFastOp {
  uint16_t op;
  bool restToHandler;   // the cases the body does not take go to the opcode's handler
};
inline constexpr QZFastOp kFastOps[] = {
#define QZ_FAST_OP(id, label, rest) {qzop::k##id, qzdispatch::k##rest},
#include "libvorn/server/interp/fastops.def"
#undef QZ_FAST_OP
};

// The short forms: qzquick::kSlotArith == 400 ...
namespace qzquick {
#define QZ_QUICK_OP(number, id, first, label) constexpr uint16_t k##id = number;
#include "libvorn/server/interp/quickops.def"
#undef QZ_QUICK_OP
// A form on a local is its argument's form plus this.
constexpr uint16_t kLocalForm = 16;
}  // namespace qzquick

struct QZQuickOp {
  uint16_t number;
  uint16_t first;   // the opcode of the instruction the form begins with
};
inline constexpr QZQuickOp kQuickOps[] = {
#define QZ_QUICK_OP(number, id, first, label) {number, qzop::k##first},
#include "libvorn/server/interp/quickops.def"
#undef QZ_QUICK_OP
};

namespace qzdispatch {
// The words past the instruction set inside the table of labels, each mapped to the instruction
// its short form begins with (a word that is no short form to itself).
struct QuickFirstTable {
  uint16_t first[kDispatchSlots - kQZOpCount];
};
constexpr QuickFirstTable MakeQuickFirstTable() {
  QuickFirstTable t{};
  for (unsigned i = 0; i < kDispatchSlots - kQZOpCount; i++) t.first[i] = (uint16_t)(kQZOpCount + i);
  for (const QZQuickOp& q : kQuickOps) t.first[q.number - kQZOpCount] = q.first;
  return t;
}
inline constexpr QuickFirstTable kQuickFirst = MakeQuickFirstTable();
}  // namespace qzdispatch

// The opcode of the instruction a short form begins with; any other word as it is.
constexpr uint16_t QuickFirstOp(uint16_t word) {
  return word >= kQZOpCount && word < kDispatchSlots ? qzdispatch::kQuickFirst.first[word - kQZOpCount] : word;
}

namespace qzdispatch {
constexpr bool FastOpsValid() {
  for (unsigned i = 0; i < sizeof(kFastOps) / sizeof(kFastOps[0]); i++) {
    if (kFastOps[i].op >= kQZOpCount || kFastOps[i].op == kQZOpBad) return false;
    for (unsigned j = 0; j < i; j++)
      if (kFastOps[j].op == kFastOps[i].op) return false;
  }
  return true;
}
constexpr bool QuickOpsValid() {
  for (unsigned i = 0; i < sizeof(kQuickOps) / sizeof(kQuickOps[0]); i++) {
    if (kQuickOps[i].number < kQZOpCount || kQuickOps[i].number >= kDispatchSlots) return false;
    if (i > 0 && kQuickOps[i - 1].number >= kQuickOps[i].number) return false;
  }
  return true;
}
}  // namespace qzdispatch

static_assert(kQZOpCount <= kDispatchSlots && (kDispatchSlots & (kDispatchSlots - 1)) == 0,
              "the table of labels holds every opcode and its size is a power of two");
static_assert(qzdispatch::FastOpsValid(), "fastops.def names each opcode once, and never the bad instruction");
static_assert(qzdispatch::QuickOpsValid(),
              "quickops.def numbers rise, past the instruction set and inside the table of labels");
static_assert(qzquick::kSlotArithLocal == qzquick::kSlotArith + qzquick::kLocalForm &&
                  qzquick::kSlotCompareJumpLocal == qzquick::kSlotCompareJump + qzquick::kLocalForm &&
                  qzquick::kSlotReturnLocal == qzquick::kSlotReturn + qzquick::kLocalForm &&
                  qzquick::kSlotArithIntoLocal == qzquick::kSlotArithInto + qzquick::kLocalForm &&
                  qzquick::kSlotAddToLocal == qzquick::kSlotAddTo + qzquick::kLocalForm &&
                  qzquick::kSlotSubtractIntoLocal == qzquick::kSlotSubtractInto + qzquick::kLocalForm &&
                  qzquick::kSlotModuloIntoLocal == qzquick::kSlotModuloInto + qzquick::kLocalForm &&
                  qzquick::kSlotArithCallLocal == qzquick::kSlotArithCall + qzquick::kLocalForm &&
                  qzquick::kSlotTestLocal == qzquick::kSlotTest + qzquick::kLocalForm &&
                  qzquick::kSlotNotTestLocal == qzquick::kSlotNotTest + qzquick::kLocalForm,
              "a form on a local is numbered kLocalForm above its argument's form");
