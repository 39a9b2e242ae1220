// The icon instructions: the member procs of /icon that change the icon held in a variable (the
// reference is read, the builder called with its value, the result written back through the same
// reference) and the readers and constructor whose result goes on the stack. Arguments stay on
// the stack while a builder runs, so a runtime error it raises releases them with the proc.
#include "libvorn/builder/opcodes.h"
#include "libvorn/server/icons/iconbuild.h"
#include "libvorn/server/icons/iconops.h"
#include "libvorn/server/interp/interp_versions.h"
#include "libvorn/server/interp/operands.h"
#include "libvorn/server/world/loader.h"
#include "libvorn/server/world/worldcontext.h"

namespace {

using interp::PopNumber;
using interp::StoreValue;
using interp::Top;

IconNodeTable& Table() { return WorldCtx()->icons; }

// The entry i places above base (the first of an instruction's arguments).
Value& Arg(ExecContext* c, uint16_t base, uint16_t i) { return c->stack[base + i]; }

float NumberOf(const Value& v) { return v.type == kValNumber ? ValueNumber(v) : 0.0f; }

// Reads the variable reference after the word at `at`.
void ReadVar(ExecContext* c, uint16_t at) {
  c->pc = at;
  ReadProcVar();
}

// The builder's result replaces the value read and is written back through the reference after
// the word at `at`.
void WriteVar(ExecContext* c, uint16_t at, Value v) {
  StoreValue(c->result, v);
  c->pc = at;
  WriteProcVar();
}

// A is an angle or a direction.
int OpIconOperation(ExecContext* c) {
  const uint16_t at = c->pc + 1;
  const uint8_t mode = static_cast<uint8_t>(c->code[at]);
  const uint16_t base = c->stackTop - 1;
  ReadVar(c, at);
  Value r = IconArith(Table(), *c->result, Arg(c, base, 0), mode, 1, 1, true);
  DropStack(c, 1);
  WriteVar(c, at, r);
  return kOpNext;
}

int OpIconBlend(ExecContext* c) {
  const uint16_t at = c->pc;
  const bool placed = c->code[at] == qzop::kIconBlendAt;
  const uint16_t n = placed ? 4 : 2;
  const uint16_t base = c->stackTop - n;
  const int f = ClampToByte(NumberOf(Arg(c, base, 1)));
  const int x = placed ? ClampToShort(NumberOf(Arg(c, base, 2))) : 1;
  const int y = placed ? ClampToShort(NumberOf(Arg(c, base, 3))) : 1;
  ReadVar(c, at);
  Value r = IconBlend(Table(), *c->result, Arg(c, base, 0), f, x, y, true);
  DropStack(c, n);
  WriteVar(c, at, r);
  return kOpNext;
}

int OpIconIntensity(ExecContext* c) {
  const uint16_t at = c->pc;
  const uint16_t base = c->stackTop - 3;
  const float r = NumberOf(Arg(c, base, 0)), g = NumberOf(Arg(c, base, 1)), b = NumberOf(Arg(c, base, 2));
  DropStack(c, 3);
  ReadVar(c, at);
  WriteVar(c, at, IconSetIntensity(Table(), *c->result, r, g, b, true));
  return kOpNext;
}

int OpIconSwapColor(ExecContext* c) {
  const uint16_t at = c->pc;
  const uint16_t base = c->stackTop - 2;
  ReadVar(c, at);
  Value r = IconSwapColor(Table(), *c->result, Arg(c, base, 0), Arg(c, base, 1), true);
  DropStack(c, 2);
  WriteVar(c, at, r);
  return kOpNext;
}

int OpIconShift(ExecContext* c) {
  const uint16_t at = c->pc;
  const uint16_t base = c->stackTop - 3;
  const int d = ClampToByte(NumberOf(Arg(c, base, 0)));
  const int off = ClampToInt(NumberOf(Arg(c, base, 1)));
  const int wrap = ClampToInt(NumberOf(Arg(c, base, 2)));
  DropStack(c, 3);
  ReadVar(c, at);
  WriteVar(c, at, IconShift(Table(), *c->result, d, off, wrap, true));
  return kOpNext;
}

// The second corner as given (null for the first corner again).
int OpIconDrawBox(ExecContext* c) {
  const uint16_t at = c->pc;
  const uint16_t base = c->stackTop - 5;
  const int x1 = ClampToInt(NumberOf(Arg(c, base, 1))), y1 = ClampToInt(NumberOf(Arg(c, base, 2)));
  ReadVar(c, at);
  Value r = IconDrawBox(Table(), *c->result, Arg(c, base, 0), x1, y1, Arg(c, base, 3), Arg(c, base, 4), true);
  DropStack(c, 5);
  WriteVar(c, at, r);
  return kOpNext;
}

// The colours lie above the icon entry, which stays. Below 12 entries they are colour texts
// (5 or more: with alpha), from 12 on numbers (13 or more: with alpha).
int OpIconMapColors(ExecContext* c) {
  const uint16_t at = c->pc + 1;
  const uint16_t n = c->code[at];
  const uint16_t base = c->stackTop - n;
  Value r;
  ReadVar(c, at);
  if (n < 12) {
    r = IconMapColorsText(Table(), *c->result, &Arg(c, base, 0), n, n >= 5, true);
  } else {
    float values[20] = {};
    for (uint16_t i = 0; i < n && i < 20; ++i) values[i] = NumberOf(Arg(c, base, i));
    r = IconMapColors(Table(), *c->result, values, n >= 13, true);
  }
  DropStack(c, n);
  WriteVar(c, at, r);
  return kOpNext;
}

// The operands lie above the icon entry, which stays.
int OpIconScaleOrCrop(ExecContext* c) {
  const uint16_t at = c->pc;
  const bool crop = c->code[at] == qzop::kIconCrop;
  const uint16_t n = crop ? 4 : 2;
  const uint16_t base = c->stackTop - n;
  float v[4] = {};
  for (uint16_t i = 0; i < n; ++i) v[i] = NumberOf(Arg(c, base, i));
  DropStack(c, n);
  ReadVar(c, at);
  Value r = crop ? IconCrop(Table(), *c->result, v[0], v[1], v[2], v[3], true)
                 : IconScale(Table(), *c->result, v[0], v[1], true);
  WriteVar(c, at, r);
  return kOpNext;
}

// The result goes into the variable (its old value dropped) and every entry is removed.
int OpIconInsert(ExecContext* c) {
  const uint16_t at = c->pc + 1;
  const uint16_t n = c->code[at];
  const uint16_t base = c->stackTop - n;
  auto arg = [&](uint16_t i) { return i < n ? Arg(c, base, i) : kNullValue; };
  const Value newIcon = arg(1), state = arg(2);
  const int dir = ClampToInt(NumberOf(arg(3)));
  const int frame = ClampToInt(NumberOf(arg(4)));
  const Value moving = arg(5);
  const bool isMoving = n > 5 && !(moving.type == kValNumber && ValueNumber(moving) == 0.0f) &&
                        moving.type != kValNull;
  float delay = n > 6 ? NumberOf(arg(6)) : 0.0f;
  if (delay != 0.0f && !WorldAtLeast(490)) {
    const float lagMs = View().tickLag * 100.0f;
    delay = static_cast<float>(static_cast<int64_t>(delay * lagMs + 0.5f)) / 100.0f;
  }
  ReadVar(c, at);
  Value r = IconInsert(Table(), arg(0), newIcon, state, dir, frame, isMoving, delay, true);
  DropStack(c, n);
  WriteVar(c, at, r);
  return kOpNext;
}

int OpIconStates(ExecContext* c) {
  int mode = 0;
  if (c->code[c->pc] == qzop::kIconStatesMode) mode = static_cast<int>(PopNumber(c));
  ReplaceTop(c, IconStatesList(Table(), Top(c), mode));
  return kOpNext;
}

int OpNewIcon(ExecContext* c) {
  const uint16_t n = c->code[++c->pc];
  const uint16_t base = c->stackTop - n;
  auto arg = [&](uint16_t i) { return i < n ? Arg(c, base, i) : kNullValue; };
  Value r = NewIconValue(Table(), arg(0), arg(1), arg(2), arg(3), arg(4));
  DropStack(c, n);
  PushContextValue(c, r);
  return kOpNext;
}

int OpIconGetPixel(ExecContext* c) {
  const uint16_t n = c->code[++c->pc];
  const uint16_t base = c->stackTop - n;
  auto arg = [&](uint16_t i) { return i < n ? Arg(c, base, i) : kNullValue; };
  Value r = kNullValue;
  if (n >= 2) {
    const Value m = arg(6);
    r = IconGetPixel(Table(), arg(0), ClampToInt(NumberOf(arg(1))), ClampToInt(NumberOf(arg(2))), arg(3),
                     ClampToInt(NumberOf(arg(4))), ClampToInt(NumberOf(arg(5))),
                     m.type == kValNull ? -1 : ClampToSByte(NumberOf(m)));
  }
  DropStack(c, n);
  PushContextValue(c, r);
  return kOpNext;
}

int OpIconSize(ExecContext* c) {
  const int which = ClampToByte(PopNumber(c));
  ReplaceTop(c, IconSize(Table(), Top(c), which));
  return kOpNext;
}

const bool kIconHandlersSet = [] {
  OpHandlers[qzop::kIconOperation] = OpIconOperation;
  OpHandlers[qzop::kIconBlend] = OpIconBlend;
  OpHandlers[qzop::kIconBlendAt] = OpIconBlend;
  OpHandlers[qzop::kIconIntensity] = OpIconIntensity;
  OpHandlers[qzop::kIconSwapColor] = OpIconSwapColor;
  OpHandlers[qzop::kIconShift] = OpIconShift;
  OpHandlers[qzop::kIconDrawBox] = OpIconDrawBox;
  OpHandlers[qzop::kIconMapColors] = OpIconMapColors;
  OpHandlers[qzop::kIconScale] = OpIconScaleOrCrop;
  OpHandlers[qzop::kIconCrop] = OpIconScaleOrCrop;
  OpHandlers[qzop::kIconInsert] = OpIconInsert;
  OpHandlers[qzop::kIconStates] = OpIconStates;
  OpHandlers[qzop::kIconStatesMode] = OpIconStates;
  OpHandlers[qzop::kNewIcon] = OpNewIcon;
  OpHandlers[qzop::kIconGetPixel] = OpIconGetPixel;
  OpHandlers[qzop::kIconSize] = OpIconSize;
  return true;
}();

}  // namespace
