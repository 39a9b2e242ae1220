// The numeric built-ins that run inline: prob, rand and rand in a range, num2text with digits,
// the dice of roll (two numbers or one text), abs, sqrt and **, min and max, the weighted branch
// of the rand statement and the weighted pick of values.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libvorn/builder/opcodes.h"
#include "libvorn/server/interp/operands.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/utils/posixlayer.h"

namespace {

// Above this many dice only (count mod 250) + 250 are rolled; the rest count at their mean.
constexpr int32_t kRolledDiceLimit = 500;

// The sum of count dice of sides each.
double RollDice(int32_t count, int32_t sides) {
  double sum = 0;
  if (count > kRolledDiceLimit) {
    int32_t rolled = count % 250 + 250;
    sum = trunc(((double)(count - rolled) * ((double)sides + 1) + 1.0) * 0.5);
    count = rolled;
  }
  for (int32_t i = 0; i < count; ++i) sum += (double)ClampToInt((float)(RandomFraction() * sides)) + 1;
  return sum;
}

int OpProb(ExecContext* c) {
  ReplaceTop(c, TruthValue(RandomFraction() * 100 < ValueNumber(StackValue(c))));
  return kOpNext;
}

int OpRand(ExecContext* c) {
  const Value& n = StackValue(c);
  float r = IsNullValue(n) ? (float)RandomFraction()
                           : (float)ClampToInt((float)(RandomFraction() * (ValueNumber(n) + 1.0f)));
  ReplaceTop(c, NumberValue(r));
  return kOpNext;
}

// L plus a whole fraction of the span H + 1 - L (in single precision, negative when H < L).
int OpRandRange(ExecContext* c) {
  float low = ValueNumber(StackValue(c, 1)), high = ValueNumber(StackValue(c));
  float span = high + 1.0f - low;
  int64_t r = (int64_t)ClampToInt(low) + ClampToInt((float)(RandomFraction() * span));
  ReplaceOperands(c, NumberValue((float)r));
  return kOpNext;
}

// The digits cut to 0 .. 20.
int OpNum2Text(ExecContext* c) {
  int32_t digits = ClampToInt(ValueNumber(StackValue(c)));
  digits = digits < 0 ? 0 : digits > 20 ? 20 : digits;
  char text[64];
  snprintf(text, sizeof text, "%.*g", (int)digits, (double)ValueNumber(StackValue(c, 1)));
  ReplaceOperands(c, NewTextValue(text));
  return kOpNext;
}

int OpRollDice(ExecContext* c) {
  int32_t count = ClampToInt(ValueNumber(StackValue(c, 1)));
  int32_t sides = ClampToInt(ValueNumber(StackValue(c)));
  ReplaceOperands(c, NumberValue((float)RollDice(count, sides)));
  return kOpNext;
}

// In a text, a count alone is the number of sides.
int OpRollText(ExecContext* c) {
  const Value& v = StackValue(c);
  int32_t count = 1, sides = 0;
  long bonus = 0;
  if (v.type == kValNumber) {
    sides = ClampToInt(ValueNumber(v));
  } else {
    const char* text = v.type == kValText ? GetStringText(v.data) : "";
    char* at = nullptr;
    long n = strtol(text, &at, 10);
    bool valid = true;
    if (*at == '\0') {
      sides = (int32_t)n;
    } else if (*at == 'd') {
      count = (int32_t)n;
      sides = (int32_t)strtol(at + 1, &at, 10);
      if (*at == '+') bonus = strtol(at + 1, &at, 10);
      else if (*at == '-') bonus = -strtol(at + 1, &at, 10);
      valid = *at == '\0';
    } else {
      valid = false;
    }
    if (!valid) {
      RuntimeError("Invalid dice value.");
      return kOpNext;
    }
  }
  ReplaceTop(c, NumberValue((float)(RollDice(count, sides) + (double)bonus)));
  return kOpNext;
}

int OpAbs(ExecContext* c) {
  ReplaceTop(c, NumberValue(fabsf(ValueNumber(StackValue(c)))));
  return kOpNext;
}

int OpSqrt(ExecContext* c) {
  float n = ValueNumber(StackValue(c));
  if (n < 0) {
    RuntimeErrorF("illegal: sqrt(%f)", (double)n);
    return kOpNext;
  }
  ReplaceTop(c, NumberValue(sqrtf(n)));
  return kOpNext;
}

int OpPower(ExecContext* c) {
  float a = ValueNumber(StackValue(c, 1)), b = ValueNumber(StackValue(c));
  if (a < 0 && (std::isnan(b) || (float)ClampToInt(b) != b)) {
    RuntimeErrorF("illegal: pow(%f,%f)", (double)a, (double)b);
    return kOpNext;
  }
  ReplaceOperands(c, NumberValue((float)pow((double)a, (double)b)));
  return kOpNext;
}

// Whether v takes the place of the candidate cand in min (lower) or max; a pair that cannot be
// ordered is the runtime error.
bool Wins(const Value& v, const Value& cand, bool lower) {
  if (cand.type == kValText) {
    if (IsNullValue(v)) return lower;
    if (v.type == kValText) {
      int order = strcmp(GetStringText(v.data), GetStringText(cand.data));
      return lower ? order < 0 : order > 0;
    }
  } else if (cand.type == kValNumber) {
    float cn = ValueNumber(cand);
    if (IsNullValue(v)) return lower ? cn > 0 : cn < 0;
    if (v.type == kValNumber) return lower ? ValueNumber(v) < cn : ValueNumber(v) > cn;
  } else if (IsNullValue(cand)) {
    if (v.type == kValNumber) return lower ? ValueNumber(v) < 0 : ValueNumber(v) > 0;
    return !lower;
  }
  RuntimeError(MismatchErrorText("type mismatch: cannot compare", cand, "to", v));
  return false;
}

// The last argument is the first candidate; ties keep the later argument.
int OpMinMax(ExecContext* c) {
  bool lower = c->code[c->pc] == qzop::kMin;
  uint16_t n = c->code[++c->pc];
  if (n == 0) {
    PushContextValue(c, kNullValue);
    return kOpNext;
  }
  uint16_t best = 0;
  for (uint16_t depth = 1; depth < n; ++depth)
    if (Wins(StackValue(c, depth), StackValue(c, best), lower)) best = depth;
  Value r = Counted(StackValue(c, best));
  DropStack(c, n);
  PushContextValue(c, r);
  return kOpNext;
}

// n pairs (16-bit cumulative threshold, target), then the default target.
int OpWeightedBranch(ExecContext* c) {
  uint16_t at = c->pc;
  uint16_t n = c->code[++c->pc];
  uint16_t r = (uint16_t)(RandomFraction() * 65535.0);
  for (uint16_t i = 0; i < n; ++i) {
    uint16_t threshold = c->code[++c->pc];
    uint16_t target = c->code[++c->pc];
    if (threshold >= r) return JumpTo(c, at, target);
  }
  return JumpTo(c, at, c->code[c->pc + 1]);
}

// The value whose share of the summed weights first reaches the drawn fraction is kept, the last
// one when none does.
int OpWeightedPick(ExecContext* c) {
  double r = RandomFraction();
  uint16_t n = c->code[++c->pc];
  double total = 0;
  for (uint16_t i = 0; i < n; ++i) total += ValueNumber(StackValue(c, (uint16_t)(2 * (n - i) - 1)));
  if (n == 0 || total == 0 || std::isnan(total)) {
    RuntimeError("At least one element must have non-zero probability");
    return kOpNext;
  }
  uint16_t pick = (uint16_t)(n - 1);
  double running = 0;
  for (uint16_t i = 0; i + 1 < n; ++i) {
    running += ValueNumber(StackValue(c, (uint16_t)(2 * (n - i) - 1)));
    if (running / total >= r) {
      pick = i;
      break;
    }
  }
  Value v = Counted(StackValue(c, (uint16_t)(2 * (n - pick) - 2)));
  DropStack(c, (uint16_t)(2 * n));
  PushContextValue(c, v);
  return kOpNext;
}

const bool kNumberHandlersSet = [] {
  OpHandlers[qzop::kProb] = OpProb;
  OpHandlers[qzop::kRand] = OpRand;
  OpHandlers[qzop::kRandRange] = OpRandRange;
  OpHandlers[qzop::kNum2TextDigits] = OpNum2Text;
  OpHandlers[qzop::kRollDice] = OpRollDice;
  OpHandlers[qzop::kRollText] = OpRollText;
  OpHandlers[qzop::kAbs] = OpAbs;
  OpHandlers[qzop::kSqrt] = OpSqrt;
  OpHandlers[qzop::kPower] = OpPower;
  OpHandlers[qzop::kMin] = OpMinMax;
  OpHandlers[qzop::kMax] = OpMinMax;
  OpHandlers[qzop::kWeightedBranch] = OpWeightedBranch;
  OpHandlers[qzop::kWeightedPick] = OpWeightedPick;
  return true;
}();

}  // namespace
