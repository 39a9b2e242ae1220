#include "libvorn/builder/builtinprocs.h"

#include <cstdio>

#include "libvorn/builder/opcodes.h"

const QZBuiltinProc* QZFindBuiltin(uint16_t word) {
  // Built-in words are few and the rows follow word order only loosely: a word-indexed table
  // built once answers in one step.
  static const auto index = [] {
    struct Index {
      int16_t row[kQZBuiltinWordCount];
    } built{};
    for (uint16_t w = 0; w < kQZBuiltinWordCount; w++) built.row[w] = -1;
    for (uint32_t i = 0; i < kQZBuiltinCount; i++)
      built.row[qzbif::kTable[i].word] = static_cast<int16_t>(i);
    return built;
  }();
  if (word >= kQZBuiltinWordCount || index.row[word] < 0) return nullptr;
  return &qzbif::kTable[index.row[word]];
}

uint16_t QZDeprecatedBuiltin(uint16_t word) {
  switch (word) {
    case qzw::kFindText: return qzw::kFindtextEx;
    case qzw::kCmpText: return qzw::kCmptextEx;
    case qzw::kSortText: return qzw::kSorttextEx;
    case qzw::kCKey: return qzw::kCkeyEx;
    default: return 0;
  }
}

uint32_t QZBuiltinPushes(const QZBuiltinProc& row, uint32_t args) {
  const QZOpInfo& op = QZOp(QZBuiltinOp(row, args));
  switch (row.form) {
    case QZBuiltinForm::kPlain:
    case QZBuiltinForm::kIconInPlace:
      return op.pops;
    case QZBuiltinForm::kCounted:
      return row.count ? row.count : args;
    case QZBuiltinForm::kIconValue:
      return row.count ? row.count : op.pops + 1u;
    case QZBuiltinForm::kSpecial:
      break;
  }
  return 0;
}

namespace {

// The values the instruction takes off the stack and leaves on it when its count operand is
// the pushed count.
void StackEffect(const QZOpInfo& op, uint32_t pushed, uint32_t* pops, uint32_t* leaves) {
  *pops = op.pops;
  if (op.rule == QZStackRule::kScaled1) *pops = op.pops + pushed;
  *leaves = op.pushes;
}

}  // namespace

bool QZCheckBuiltinTable(char* error, uint32_t size) {
  for (uint32_t i = 0; i < kQZBuiltinCount; i++) {
    const QZBuiltinProc& row = qzbif::kTable[i];
    auto fail = [&](const char* what, uint32_t args) {
      snprintf(error, size, "built-in word %u with %u arguments: %s", row.word, args, what);
      return false;
    };
    if (QZFindBuiltin(row.word) != &row) return fail("listed twice", 0);
    if (row.minArgs > row.maxArgs) return fail("bad argument range", 0);
    if (row.altFrom && (row.altFrom <= row.minArgs || row.altFrom > row.maxArgs))
      return fail("the other instruction is out of the range", row.altFrom);
    uint32_t last = row.maxArgs == kUnbounded ? row.minArgs + 8u : row.maxArgs;
    for (uint32_t n = row.minArgs; n <= last; n++) {
      uint16_t number = QZBuiltinOp(row, n);
      if (number >= kQZOpCount) return fail("no such instruction", n);
      const QZOpInfo& op = QZOp(number);
      if (!(op.flags & kOpEmitted)) return fail("the instruction is not one the generator emits", n);
      if (row.form == QZBuiltinForm::kSpecial) continue;
      bool counted = op.rule == QZStackRule::kScaled1;
      bool referenced = op.shape == QZShape::kRef || op.shape == QZShape::kCountRef ||
                        op.shape == QZShape::kCodeRef;
      bool wantsCount = row.form == QZBuiltinForm::kCounted ||
                        (row.form == QZBuiltinForm::kIconValue && row.count);
      if (counted != wantsCount) return fail("the count operand does not match the form", n);
      bool wantsRef = row.form == QZBuiltinForm::kIconInPlace || row.form == QZBuiltinForm::kIconValue;
      if (referenced != wantsRef) return fail("the reference does not match the form", n);
      if (!counted && op.rule != QZStackRule::kFixed) return fail("the stack rule does not fit", n);
      uint32_t pushed = QZBuiltinPushes(row, n);
      // Padding stops at the most arguments the instruction is used for: an instruction that
      // takes more than that is the wrong one.
      uint32_t most = row.altFrom && n < row.altFrom ? row.altFrom - 1u : row.maxArgs;
      if (row.maxArgs != kUnbounded && (row.form != QZBuiltinForm::kCounted || row.count)) {
        uint32_t full = row.form == QZBuiltinForm::kIconInPlace ? most - 1 : most;
        if (pushed != full) return fail("the instruction takes more than the arguments", n);
      }
      uint32_t given = row.form == QZBuiltinForm::kIconInPlace ? n - 1 : n;
      if (pushed < given) return fail("given arguments would not all be pushed", n);
      uint32_t pops, leaves;
      StackEffect(op, pushed, &pops, &leaves);
      if (pops > pushed) return fail("the instruction pops more than is pushed", n);
      uint32_t net = pushed - pops + leaves;
      bool value = row.result == QZBuiltinResult::kValue || row.result == QZBuiltinResult::kEffect;
      if (net != (value ? 1u : 0u)) return fail("the result does not match the stack", n);
      // Defaults lie within what the row's widest form pushes.
      if (n == last && row.defaults &&
          row.defaultAt + row.defaults >
              (row.form == QZBuiltinForm::kIconInPlace ? pushed + 1 : pushed))
        return fail("a default lies past the pushed values", n);
    }
  }
  return true;
}
