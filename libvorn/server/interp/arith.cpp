// The operators on values: the ordering comparisons and !=, negation, + - * / %, floor and round
// to a multiple, the logarithms, the bitwise and set operators & | ^ ~ << >>, and the compound
// assignments += ... >>= that read a variable reference, combine and write it back.
//
// Every operator leaves its operands on the stack (or in the result slot) until the result is
// made, so a runtime error aborts the proc with nothing leaked and nothing written back.
#include <climits>
#include <cmath>
#include <cstring>

#include "libvorn/builder/opcodes.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/icons/iconcache.h"
#include "libvorn/server/interp/operands.h"
#include "libvorn/server/interp/support.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/worldcontext.h"

namespace {

enum Operator { kAdd, kSub, kMul, kDiv, kMod, kAnd, kOr, kXor };

// The operator texts of the error reports, two-operand forms then compound forms.
const char* const kOperatorText[2][8] = {{"+", "-", "*", "/", "%", "&", "|", "^"},
                                         {"+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="}};

void Mismatch(const char* prefix, const Value& a, const char* text, const Value& b) {
  RuntimeError(MismatchErrorText(prefix, a, text, b));
}

Value Icons(const Value& a, const Value& b, uint8_t mode) {
  return IconArith(WorldCtx()->icons, a, b, mode, 1, 1);
}

// A list-like left operand of + - & | ^: the list worked on (counted). A two-operand form works
// on a fresh copy of an ordinary list (+ and - spare the temporary list 0), a list view and every
// compound form on the list itself.
Value ListOperand(Operator op, const Value& a, bool compound) {
  bool copy = !compound && a.type == kValList && ((op != kAdd && op != kSub) || a.data != 0);
  if (copy) return ListCopy(a, 0, 0);
  return Counted(a);
}

Value ListCombine(Operator op, const Value& a, const Value& b, bool compound) {
  Value list = ListOperand(op, a, compound);
  bool withList = IsListLike(b.type);
  switch (op) {
    case kAdd: withList ? ListAddList(list, b) : ListAppend(list, b); break;
    case kSub: withList ? (void)ListRemoveList(list, b) : (void)ListRemove(list, b); break;
    case kAnd: withList ? ListIntersectList(list, b) : ListIntersectValue(list, b); break;
    case kOr: withList ? ListUnionList(list, b) : ListAddUnique(list, b); break;
    case kXor:
      if (withList) {
        ListXorList(list, b);
      } else if (uint32_t at = ListFind(list, b, 1, 0)) {
        ListCut(list, at, at + 1);
      } else {
        ListAppend(list, b);
      }
      break;
    default: break;
  }
  return list;
}

// a op b as a counted value. For the compound forms (compound set) a list-like a is changed in
// place and *inPlace tells that nothing is to be written back.
Value Combine(Operator op, const Value& a, const Value& b, bool compound, bool* inPlace) {
  const char* text = kOperatorText[compound][op];
  float an = ValueNumber(a), bn = ValueNumber(b);
  if (IsListLike(a.type) && op != kMul && op != kDiv && op != kMod) {
    Value r = ListCombine(op, a, b, compound);
    if (compound) {
      *inPlace = true;
      DecRefCount(r);
      return kNullValue;
    }
    return r;
  }
  switch (op) {
    case kAdd:
      if (IsNullValue(a)) return Counted(b);
      if (a.type == kValText) {
        if (IsNullValue(b)) return Counted(a);
        if (b.type == kValText) {
          uint32_t id = ConcatStrings(a.data, b.data);
          return id == 0xFFFF ? kNullValue : Counted(MakeValue(id, kValText));
        }
        break;
      }
      if (IsIconLike(a.type)) return Icons(a, b, kIconAdd);
      if (a.type == kValNumber) {
        if (IsNullValue(b)) return a;
        if (b.type == kValNumber) return NumberValue(an + bn);
      }
      break;
    case kSub:
      if (IsIconLike(a.type)) return Icons(a, b, kIconSubtract);
      if (a.type == kValNumber || IsNullValue(a)) {
        if (IsNullValue(b)) return NumberValue(an);
        if (b.type == kValNumber) return NumberValue(an - bn);
      }
      break;
    case kMul:
      if (IsIconLike(a.type)) return Icons(a, b, kIconMultiply);
      if (a.type == kValNumber) return NumberValue(an * bn);
      if (IsNullValue(a)) return kNullValue;
      Mismatch("Undefined operation:", a, text, b);
      return kNullValue;
    case kDiv:
      if (b.type != kValNumber) {
        Mismatch("Undefined operation:", a, text, b);
        return kNullValue;
      }
      if (bn == 0.0f) {
        RuntimeError("Division by zero");
        return kNullValue;
      }
      if (a.type == kValNumber) return NumberValue(an / bn);
      if (IsNullValue(a)) return kNullValue;
      if (IsIconLike(a.type)) return Icons(a, NumberValue(1.0f / bn), kIconMultiply);
      Mismatch("Undefined operation:", a, text, b);
      return kNullValue;
    case kMod: {
      float r;
      if (!NumberModulo(ValueNumber(a), ValueNumber(b), &r)) {
        RuntimeError("Division by zero");
        return kNullValue;
      }
      return NumberValue(r);
    }
    case kAnd: case kOr: case kXor:
      // A compound form turns a null on either side into 0; & of a null gives 0, | and ^
      // give the other operand.
      if (IsNullValue(a)) return compound || op == kAnd ? NumberValue(0) : Counted(b);
      if (a.type == kValNumber) {
        if (IsNullValue(b)) return compound || op == kAnd ? NumberValue(0) : a;
        if (b.type == kValNumber) {
          uint16_t x = NumberToId(an), y = NumberToId(bn);
          uint16_t r = op == kAnd ? x & y : op == kOr ? x | y : x ^ y;
          return NumberValue((float)r);
        }
        break;
      }
      if (IsIconLike(a.type) && op != kXor) return Icons(a, b, op == kAnd ? kIconAnd : kIconOr);
      break;
  }
  Mismatch("type mismatch:", a, text, b);
  return kNullValue;
}

Operator OperatorOf(uint16_t op) {
  switch (op) {
    case qzop::kAdd: case qzop::kAddTo: return kAdd;
    case qzop::kSubtract: case qzop::kSubtractFrom: return kSub;
    case qzop::kMultiply: case qzop::kMultiplyInto: return kMul;
    case qzop::kDivide: case qzop::kDivideInto: return kDiv;
    case qzop::kModulo: case qzop::kModuloInto: return kMod;
    case qzop::kBitAnd: case qzop::kAndInto: return kAnd;
    case qzop::kBitOr: case qzop::kOrInto: return kOr;
    default: return kXor;
  }
}

}  // namespace

int OpBinaryAs(ExecContext* c, uint16_t op) {
  bool inPlace = false;
  Value r = Combine(OperatorOf(op), StackValue(c, 1), StackValue(c), false, &inPlace);
  ReplaceOperands(c, r);
  return kOpNext;
}

namespace {

int OpBinary(ExecContext* c) { return OpBinaryAs(c, c->code[c->pc]); }

// The new value v of the reference at the opcode word at (read before): written back.
void WriteBack(ExecContext* c, uint16_t at, Value v) {
  c->pc = at;
  Value old = *c->result;
  *c->result = v;
  DecRefCount(old);
  WriteProcVar();
}

// The reference is read, combined with the popped B and written again.
int OpCompound(ExecContext* c) {
  uint16_t at = c->pc;
  Operator op = OperatorOf(c->code[at]);
  ReadProcVar();
  bool inPlace = false;
  Value r = Combine(op, *c->result, StackValue(c), true, &inPlace);
  DecRefCount(PopStack(c));
  if (inPlace) {
    ClearValue(c->result);
    return kOpNext;
  }
  WriteBack(c, at, r);
  return kOpNext;
}

// Both sides as numbers clamped to 0..65535; the count is the low 5 bits; the result of <<= is
// the 32-bit register read as signed.
int OpShiftInto(ExecContext* c) {
  uint16_t at = c->pc;
  bool left = c->code[at] == qzop::kShiftLeftInto;
  ReadProcVar();
  uint32_t a = ClampToUShort(ValueNumber(*c->result));
  uint32_t count = ClampToUShort(ValueNumber(StackValue(c))) & 31;
  DecRefCount(PopStack(c));
  float r = left ? (float)(int32_t)(a << count) : (float)(a >> count);
  WriteBack(c, at, NumberValue(r));
  return kOpNext;
}

// A as a 16-bit id, the count modulo 32.
int OpShift(ExecContext* c) {
  uint32_t a = NumberToId(ValueNumber(StackValue(c, 1)));
  uint32_t count = ClampToUShort(ValueNumber(StackValue(c))) % 32;
  float r = c->code[c->pc] == qzop::kShiftLeft ? (float)(int32_t)(a << count) : (float)(a >> count);
  ReplaceOperands(c, NumberValue(r));
  return kOpNext;
}

int OpComplement(ExecContext* c) {
  ReplaceTop(c, NumberValue((float)(uint16_t)~NumberToId(ValueNumber(StackValue(c)))));
  return kOpNext;
}

// Texts by strcmp (a null A is the empty text), numbers and null as floats; a right operand of
// any other type leaves A as the result.
int OpOrder(ExecContext* c) {
  uint16_t op = c->code[c->pc];
  const Value& a = StackValue(c, 1);
  const Value& b = StackValue(c);
  int order;
  if (b.type == kValText) {
    if (!IsNullValue(a) && a.type != kValText) {
      Mismatch("type mismatch: cannot compare", a, "to", b);
      return kOpNext;
    }
    order = strcmp(IsNullValue(a) ? "" : GetStringText(a.data), GetStringText(b.data));
  } else if (b.type == kValNumber || IsNullValue(b)) {
    if (!IsNullValue(a) && a.type != kValNumber) {
      Mismatch("type mismatch: cannot compare", a, "to", b);
      return kOpNext;
    }
    float x = ValueNumber(a), y = ValueNumber(b);
    if (std::isnan(x) || std::isnan(y)) {
      ReplaceOperands(c, NumberValue(0));
      return kOpNext;
    }
    order = x < y ? -1 : x > y ? 1 : 0;
  } else {
    DecRefCount(PopStack(c));
    return kOpNext;
  }
  bool r = op == qzop::kLess ? order < 0 : op == qzop::kGreater ? order > 0 : op == qzop::kLessEqual ? order <= 0 : order >= 0;
  ReplaceOperands(c, TruthValue(r));
  return kOpNext;
}

// From the float-equality version on a number equals only an equal number.
int OpNotEqual(ExecContext* c) {
  const Value& a = StackValue(c, 1);
  const Value& b = StackValue(c);
  bool equal = a.type == kValNumber && WorldAtLeast(qzver::kFloatEquality)
                   ? b.type == kValNumber && ValueNumber(a) == ValueNumber(b)
                   : ValuesEqual(a, b);
  ReplaceOperands(c, TruthValue(!equal));
  return kOpNext;
}

int OpNegate(ExecContext* c) {
  uint32_t bits = std::bit_cast<uint32_t>(ValueNumber(StackValue(c)));
  ReplaceTop(c, MakeNumberValue(bits ^ 0x80000000u));
  return kOpNext;
}

int OpFloor(ExecContext* c) {
  ReplaceTop(c, NumberValue(floorf(ValueNumber(StackValue(c)))));
  return kOpNext;
}

// A / B in single precision, + 0.5 and the floor in double, the product in single.
int OpRoundTo(ExecContext* c) {
  float a = ValueNumber(StackValue(c, 1)), b = ValueNumber(StackValue(c));
  if (b == 0.0f) {
    RuntimeError("Division by zero");
    return kOpNext;
  }
  float q = a / b;
  float m = (float)floor((double)q + 0.5);
  ReplaceOperands(c, NumberValue(m * b));
  return kOpNext;
}

int OpLog(ExecContext* c) {
  float a = ValueNumber(StackValue(c));
  if (a <= 0.0f) {
    RuntimeErrorF("log(%g) is not computable", (double)a);
    return kOpNext;
  }
  ReplaceTop(c, NumberValue(logf(a)));
  return kOpNext;
}

int OpLogBase(ExecContext* c) {
  float base = ValueNumber(StackValue(c, 1)), x = ValueNumber(StackValue(c));
  if (x <= 0.0f || base <= 0.0f || base == 1.0f) {
    RuntimeErrorF("log(%g,%g) is not computable", (double)base, (double)x);
    return kOpNext;
  }
  ReplaceOperands(c, NumberValue((float)(log((double)x) / log((double)base))));
  return kOpNext;
}

const bool kArithHandlersSet = [] {
  for (uint16_t op : {qzop::kAdd, qzop::kSubtract, qzop::kMultiply, qzop::kDivide, qzop::kModulo, qzop::kBitAnd,
                      qzop::kBitOr, qzop::kBitXor})
    OpHandlers[op] = OpBinary;
  for (uint16_t op : {qzop::kAddTo, qzop::kSubtractFrom, qzop::kMultiplyInto, qzop::kDivideInto, qzop::kModuloInto,
                      qzop::kAndInto, qzop::kOrInto, qzop::kXorInto})
    OpHandlers[op] = OpCompound;
  OpHandlers[qzop::kShiftLeftInto] = OpShiftInto;
  OpHandlers[qzop::kShiftRightInto] = OpShiftInto;
  OpHandlers[qzop::kShiftLeft] = OpShift;
  OpHandlers[qzop::kShiftRight] = OpShift;
  OpHandlers[qzop::kBitNot] = OpComplement;
  for (uint16_t op : {qzop::kLess, qzop::kGreater, qzop::kLessEqual, qzop::kGreaterEqual}) OpHandlers[op] = OpOrder;
  OpHandlers[qzop::kNotEqual] = OpNotEqual;
  OpHandlers[qzop::kNegate] = OpNegate;
  OpHandlers[qzop::kFloor] = OpFloor;
  OpHandlers[qzop::kRoundTo] = OpRoundTo;
  OpHandlers[qzop::kLog] = OpLog;
  OpHandlers[qzop::kLogBase] = OpLogBase;
  return true;
}();

}  // namespace
