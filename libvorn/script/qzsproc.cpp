// QZS procedures, value lists, code emission and the code generator.
#include "libvorn/script/qzsproc.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "libvorn/script/qzsexec.h"
#include "libvorn/script/qzsparser.h"
#include "libvorn/utils/debugio.h"

namespace {
// Smallest multiple of 8 that is not below n: 0 stays 0, 1 gives 8, 8 stays 8 and 9 gives 16.
// Arrays built in one go need this size because Push and PutByte take their capacity to be a
// multiple of 8.
int RoundUp8(int n) { return (n + 7) & ~7; }

// The slot number of a variable node: truncated, saturated to 0 ... 4294967295.
uint32_t SlotNumber(const QZSValue& v) {
  const double d = v.ToNumber();
  // Written as a negated test so that a NaN also gives 0. Converting a NaN or an out-of-range
  // double to uint32_t is undefined, hence both guards before the cast.
  if (!(d > 0)) return 0;
  if (d >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(d);
}
}  // namespace

// ---- Value lists ----

void QZSValueList::Init() {
  items = nullptr;
  count = 0;
}

// No capacity is stored: a count that is a multiple of 8 is taken to mean a full array. The ninth
// value (count 8) moves the list to 16 slots and lands in items[8]. After a Drop this may
// reallocate earlier than needed, but it never writes past the end.
int QZSValueList::Push(const QZSValue& value) {
  if (count % 8 == 0) {
    QZSValue* grown = new (std::nothrow) QZSValue[count + 8];
    if (!grown) {
      ReportOutOfMemory();
      return -1;
    }
    for (int i = count; i-- > 0;) grown[i] = items[i];
    delete[] items;
    items = grown;
  }
  items[count] = value;
  return count++;
}

// Old contents are not kept. Resize(9) allocates 16 slots and sets count to 9; when memory is
// short the list stays empty.
void QZSValueList::Resize(int n) {
  Free();
  if (n <= 0) return;
  items = new (std::nothrow) QZSValue[RoundUp8(n)];
  if (!items) {
    ReportOutOfMemory();
    return;
  }
  count = n;
}

// The copy is complete before the old array goes. If it cannot be allocated, this list ends up
// empty rather than keeping its old values.
void QZSValueList::Assign(const QZSValueList& other) {
  if (&other == this) return;
  QZSValue* copy = nullptr;
  if (other.count > 0) {
    copy = new (std::nothrow) QZSValue[RoundUp8(other.count)];
    if (!copy) {
      ReportOutOfMemory();
      Free();
      return;
    }
    for (int i = other.count; i-- > 0;) copy[i] = other.items[i];
  }
  Free();
  items = copy;
  count = copy ? other.count : 0;
}

void QZSValueList::Drop(int n) {
  count -= n;
  if (count < 0) count = 0;
}

void QZSValueList::Free() {
  if (items) {
    // The capacity may be above count after Drop: every slot lets go of its value.
    delete[] items;
  }
  Init();
}

// ---- Procedures ----

QZSProcData::QZSProcData() { constants.Init(); }

QZSProcData::QZSProcData(QZSKernelData* k) : QZSObjectData(k) { constants.Init(); }

QZSProcData::~QZSProcData() {
  free(code);
  code = nullptr;
  codeLength = 0;
  QZSReleaseChain(previous, &QZSProcData::previous);
  constants.Free();
  source.Release();
}

// Each newline is written together with its line, and tabs follow only if more text remains. With
// indent 2, "a\nb\n" puts two tabs before b and none after the last newline.
void QZSProcData::OutputQZSCode(std::ostream& out, int indent) {
  const char* text = source.data ? source.RawString() : nullptr;
  if (!text || !*text) return;
  const int n = source.RawLength();
  int start = 0;
  for (int i = 0; i < n; i++) {
    if (text[i] != '\n') continue;
    out.write(text + start, i + 1 - start);
    out.flush();
    start = i + 1;
    if (start < n)
      for (int t = 0; t < indent; t++) out << '\t';
  }
  if (start < n) {
    out.write(text + start, n - start);
    out.flush();
  }
}

QZSObjectData* QZSProcData::NewEmpty() { return new QZSProcData(kernel); }

// Allocates before it frees, so a failed allocation leaves this procedure as it was. The rounded
// size matters: PutByte reallocates only at multiples of 8, so after a 5 byte copy it writes the
// sixth byte without growing the block.
void QZSProcData::CopyMembersFrom(QZSValueData* other) {
  QZSProcData* o = dynamic_cast<QZSProcData*>(other);
  if (!o || o == this) return;
  uint8_t* copy = nullptr;
  if (o->codeLength > 0) {
    copy = static_cast<uint8_t*>(malloc(static_cast<size_t>(RoundUp8(o->codeLength))));
    if (!copy) {
      ReportOutOfMemory();
      return;
    }
    memcpy(copy, o->code, static_cast<size_t>(o->codeLength));
  }
  free(code);
  code = copy;
  codeLength = copy ? o->codeLength : 0;
  constants.Assign(o->constants);
  source = o->source;
  compiled = o->compiled;
  tableSize0 = o->tableSize0;
  tableSize1 = o->tableSize1;
  codeOverflow = o->codeOverflow;
}

// The old code stays in place until the next Compile, which clears it because compiled is 0.
void QZSProcData::SetSource(const QZSValue& text, int mode) {
  source = text;
  compiled = 0;
  exprMode = mode ? 1 : 0;
}

void QZSProcData::ClearCode() {
  free(code);
  code = nullptr;
  codeLength = 0;
  codeOverflow = false;
  constants.Free();
  tableSize0 = tableSize1 = 0;
}

// The hold handle keeps the parser alive until return, so errorText can still be read after a
// failure. The second ClearCode discards whatever was emitted before the error.
bool QZSProcData::Compile(QZSValue* error) {
  if (compiled) return true;
  // Every attempt starts from empty code, so that a procedure that keeps failing never grows.
  ClearCode();
  QZSParserData* parser = new QZSParserData(kernel);
  QZSParser hold(parser);
  if (parser->CompileProcedure(this)) {
    compiled = 1;
    return true;
  }
  if (error) *error = parser->errorText;
  ClearCode();
  return false;
}

// The self handle holds a reference for the whole run, so the procedure survives even if its last
// outside reference is dropped meanwhile. The other handle does the same for the executor and lets
// go of it on return.
QZSValue QZSProcData::Execute() {
  QZSValue self(this);
  QZSExecutorData* executor = new QZSExecutorData(kernel);
  QZSValue hold(executor);
  return executor->Start(self);
}

// Length stops at 65535, so even a jump to the end of the code fits in 16 bits. Beyond that, or
// when memory is short, bytes are dropped and only codeOverflow tells of it. A failed realloc
// leaves the old block valid and still owned.
void QZSProcData::PutByte(uint8_t b) {
  if (codeLength >= static_cast<int32_t>(kQZSMaxCodeLength) - 1) {
    codeOverflow = true;
    return;
  }
  if (codeLength % 8 == 0) {
    void* grown = realloc(code, static_cast<size_t>(codeLength) + 8);
    if (!grown) {
      ReportOutOfMemory();
      codeOverflow = true;
      return;
    }
    code = static_cast<uint8_t*>(grown);
  }
  code[codeLength++] = b;
}

// The last byte is always below 255, which is how a reader finds the end: 1000 becomes 255 255 255
// 235, and 0 is a single 0.
void QZSProcData::PutOperand(uint32_t v) {
  for (; v >= 255; v -= 255) PutByte(255);
  PutByte(static_cast<uint8_t>(v));
}

// Answers the offset of the first reserved byte, to be handed to PatchJump once the target is
// known.
int QZSProcData::PutJumpPlaceholder() {
  const int at = codeLength;
  PutByte(255);
  PutByte(255);
  return at;
}

// Target 1000 is stored as 232, then 3 (3 * 256 + 232). A position equal to the code length
// appends the two bytes first. If a full buffer refused either byte, the range check skips the
// write.
void QZSProcData::PatchJump(int target, int position) {
  if (position == codeLength) {
    PutByte(255);
    PutByte(255);
  }
  if (position < 0 || position + 1 >= codeLength) return;  // the code overflowed
  code[position] = static_cast<uint8_t>(target & 255);
  code[position + 1] = static_cast<uint8_t>((target >> 8) & 255);
}

// Sums in 64 bits so that a value past 32 bits is noticed instead of wrapping. On failure *value
// is untouched, but *pc has already moved.
bool QZSReadOperand(const uint8_t* code, int32_t length, int32_t* pc, uint32_t* value) {
  uint64_t v = 0;
  while (*pc < length) {
    const uint8_t b = code[(*pc)++];
    v += b;
    if (v > 0xFFFFFFFFu) return false;
    if (b < 255) {
      *value = static_cast<uint32_t>(v);
      return true;
    }
  }
  return false;
}

// ---- Code generation ----

bool QZSParserData::GenerateValue(const QZSValue& tree) {
  int n = 0;
  if (!GenerateCode(tree, true, &n)) return false;
  return n == 1 ? true : ErrorAt("missing expression");
}

bool QZSParserData::GenerateCode(const QZSValue& tree, bool wantValue, int* pending) {
  QZSProcData* p = target;
  if (!p) return ErrorAt("internal error -- NewVarIndex()");
  auto dropPending = [&]() {
    while (*pending > 0) {
      (*pending)--;
      p->PutByte(kQZSOpDrop);
    }
  };
  auto pushConstant = [&](const QZSValue& v) {
    const int index = p->constants.Push(v);
    p->PutByte(kQZSOpConstant);
    p->PutOperand(index < 0 ? 0 : static_cast<uint32_t>(index));
  };
  // Values left by the previous statement are dropped only when more code follows, so the value of
  // a last statement can survive as a result.
  dropPending();
  if (tree.IsNull()) {
    if (wantValue) {
      (*pending)++;
      pushConstant(QZSValue());
    }
    return true;
  }
  const int type = tree.DataType();
  if (type == kQZSObject) return ErrorAt("internal error: unexpected expression data type");
  if (type != kQZSExpression) {
    if (type <= kQZSPath && wantValue) {
      (*pending)++;
      pushConstant(tree);
    }
    return true;
  }
  QZSExpressionData* node = static_cast<QZSExpressionData*>(tree.data);
  const int32_t op = node->op;
  bool value = true;
  switch (op) {
    // Operands come before the operation, left first: 2 + 3 * 4 pushes 2, 3 and 4, then emits the
    // multiply and the add.
    case kQZSOpAdd:
    case kQZSOpSub:
    case kQZSOpMul:
    case kQZSOpDiv:
      if (!GenerateValue(node->left) || !GenerateValue(node->right)) return false;
      p->PutByte(static_cast<uint8_t>(op));
      break;
    case kQZSOpNegate:
    case kQZSOpIsNull:
      if (!GenerateValue(node->left)) return false;
      p->PutByte(static_cast<uint8_t>(op));
      break;
    case kQZSOpNew:
    case kQZSOpFormat:
      // The count is emitted as one byte, so 256 embeds would be written as 0.
      if (node->embeds.count > static_cast<int>(kQZSMaxEmbeds))
        return ErrorAt("too many embedded expressions");
      if (!GenerateValue(node->left)) return false;
      for (int i = 0; i < node->embeds.count; i++)
        if (!GenerateValue(node->embeds.items[i])) return false;
      p->PutByte(static_cast<uint8_t>(op));
      p->PutByte(static_cast<uint8_t>(node->embeds.count));
      break;
    // The value is computed first; the store byte is then followed by the destination's load byte
    // and slot number. Nothing counts as left on the stack.
    case kQZSOpStore:
      if (!GenerateValue(node->right)) return false;
      p->PutByte(kQZSOpStore);
      if (!GenerateStore(node->left)) return false;
      value = false;
      break;
    case kQZSOpLoad0:
    case kQZSOpLoad1:
      p->PutByte(static_cast<uint8_t>(op));
      p->PutOperand(SlotNumber(node->left));
      break;
    case kQZSOpMember: {
      if (!GenerateValue(node->left)) return false;
      p->PutByte(kQZSOpMember);
      const int index = p->constants.Push(node->right);
      p->PutOperand(index < 0 ? 0 : static_cast<uint32_t>(index));
      break;
    }
    case kQZSOpStop:
    case kQZSOpEnd:
    case kQZSOpResult:
    case kQZSOpConstant:
    case kQZSOpDrop:
    case kQZSOpJump:
    case kQZSOpJumpIfFalse:
      BugPrintf("Uexpected op code in GenerateCode(%u)\n", static_cast<unsigned>(op));
      value = false;
      break;
    default:
      value = false;
      break;
  }
  if (value) (*pending)++;
  if (!wantValue) dropPending();
  return true;
}

bool QZSParserData::GenerateStore(const QZSValue& lvalue) {
  // The left side may be a literal, null or another kind of node, so the cast is checked. The load
  // operation here names the table to store into; it is not a separate load.
  QZSExpressionData* node = dynamic_cast<QZSExpressionData*>(lvalue.data);
  if (!node || (node->op != kQZSOpLoad0 && node->op != kQZSOpLoad1))
    return ErrorAt("invalid assignment");
  target->PutByte(static_cast<uint8_t>(node->op));
  target->PutOperand(SlotNumber(node->left));
  return true;
}
