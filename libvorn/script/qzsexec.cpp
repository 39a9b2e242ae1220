// The QZS instruction loop, object creation by path and the formatting of texts with embedded
// values.
#include "libvorn/script/qzsexec.h"

#include <cstdio>
#include <cstring>

#include "libvorn/builder/value.h"
#include "libvorn/utils/grammar.h"
#include "libvorn/utils/streditor.h"

QZSExecutorData::QZSExecutorData() {
  stack.Init();
  vars0.Init();
  vars1.Init();
}

// The base constructor links the executor into the kernel's object list and sets kernel, which
// CallPath needs; without a kernel, CallPath answers null.
QZSExecutorData::QZSExecutorData(QZSKernelData* k) : QZSObjectData(k) {
  stack.Init();
  vars0.Init();
  vars1.Init();
}

QZSExecutorData::~QZSExecutorData() {
  vars1.Free();
  vars0.Free();
  stack.Free();
  result.Release();
  procValue.Release();
}

// Prepares a run in a fixed order: hold the procedure, compile it if needed, size the two variable
// tables from it, empty the stack, rewind pc and drop any earlier result.
QZSValue QZSExecutorData::Start(const QZSValue& value) {
  // proc is a bare pointer into this value, so the executor keeps its own reference for as long as
  // the code may run.
  procValue = value;
  proc = value.AsProc();
  if (!proc) return QZSValue();
  if (!proc->compiled && !proc->Compile(nullptr)) return QZSValue();
  vars0.Resize(proc->tableSize0);
  vars1.Resize(proc->tableSize1);
  stack.Free();
  pc = 0;
  result.Release();
  // The result operation may have stored something before bad code was met; that partial result is
  // dropped.
  if (!Run()) result.Release();
  return result;
}

// Each operation checks its operands and the stack depth before touching them, because top and pop
// check nothing themselves. Running off the end of the code counts as a normal stop, the same as
// the two stop operations.
bool QZSExecutorData::Run() {
  if (!proc) return false;
  const uint8_t* code = proc->code;
  const int32_t length = proc->codeLength;
  const QZSValueList& constants = proc->constants;
  auto operand = [&](uint32_t* v) { return QZSReadOperand(code, length, &pc, v); };
  auto top = [&]() -> QZSValue& { return stack.items[stack.count - 1]; };
  auto pop = [&]() {
    QZSValue v = top();
    stack.count--;
    return v;
  };
  // Reads a two-byte target, low byte first: 0x10 0x01 is 272. It is compared with pc after those
  // two bytes, so the smallest jump goes to the next operation, and a target equal to length ends
  // the run normally.
  auto readTarget = [&](int32_t* target) {
    if (pc + 2 > length) return false;
    *target = code[pc] | (code[pc + 1] << 8);
    pc += 2;
    // The generator only jumps forward; anything else is not its code.
    return *target >= pc && *target <= length;
  };
  while (pc >= 0 && pc < length) {
    const uint8_t op = code[pc++];
    switch (op) {
      case kQZSOpStop:
      case kQZSOpEnd:
        return true;
      case kQZSOpResult:
        if (stack.count < 1) return false;
        // Only stores the value; the run goes on until a stop, and a later result replaces this
        // one.
        result = pop();
        break;
      case kQZSOpAdd:
      case kQZSOpSub:
      case kQZSOpMul:
      case kQZSOpDiv: {
        if (stack.count < 2) return false;
        // The right operand was pushed last and so comes off first: pushing 7, then 3, then
        // subtracting gives 7 - 3.
        QZSValue b = pop();
        QZSValue a = pop();
        QZSValue r = op == kQZSOpAdd   ? a.Sum(b)
                     : op == kQZSOpSub ? a.Difference(b)
                     : op == kQZSOpMul ? a.Product(b)
                                       : a.Quotient(b);
        if (stack.Push(r) < 0) return false;
        break;
      }
      case kQZSOpNegate:
        if (stack.count < 1) return false;
        top() = top().Negated();
        break;
      case kQZSOpConstant: {
        uint32_t n;
        if (!operand(&n) || n >= static_cast<uint32_t>(constants.count)) return false;
        if (stack.Push(constants.items[n]) < 0) return false;
        break;
      }
      case kQZSOpDrop:
        if (stack.count < 1) return false;
        stack.Drop(1);
        break;
      case kQZSOpJump: {
        int32_t target;
        if (!readTarget(&target)) return false;
        pc = target;
        break;
      }
      case kQZSOpJumpIfFalse: {
        if (stack.count < 1) return false;
        QZSValue v = pop();
        int32_t target;
        // The target is read even if the jump is not taken, since that is what moves pc past its
        // two bytes.
        if (!readTarget(&target)) return false;
        if (v.IsFalse()) pc = target;
        break;
      }
      case kQZSOpNew:
      case kQZSOpFormat: {
        if (pc >= length) return false;
        // The byte n counts the arguments lying above a base value, which is the path or the text.
        // With 4 entries and n = 2, the base is entry 1 and the arguments are entries 2 and 3.
        const int n = code[pc++];
        if (stack.count < n + 1) return false;
        const int base = stack.count - n - 1;
        QZSValue r = op == kQZSOpNew ? CallPath(stack.items[base])
                                     : FormatText(stack.items[base], stack, stack.count - n);
        // The result is computed before this because it reads the entries in place. Dropping n
        // leaves the base on top, and the result overwrites it, so the stack ends n entries
        // shorter.
        stack.Drop(n);
        top() = r;
        break;
      }
      case kQZSOpStore: {
        if (stack.count < 1 || pc >= length) return false;
        QZSValue v = pop();
        // The selector reuses the load codes to name the table, and a slot operand follows it.
        // With any other selector the popped value is discarded and no operand is read.
        const uint8_t selector = code[pc++];
        if (selector == kQZSOpLoad0 || selector == kQZSOpLoad1) {
          QZSValueList& vars = selector == kQZSOpLoad0 ? vars0 : vars1;
          uint32_t n;
          if (!operand(&n) || n >= static_cast<uint32_t>(vars.count)) return false;
          vars.items[n] = v;
        }
        break;
      }
      case kQZSOpLoad0:
      case kQZSOpLoad1: {
        QZSValueList& vars = op == kQZSOpLoad0 ? vars0 : vars1;
        uint32_t n;
        if (!operand(&n) || n >= static_cast<uint32_t>(vars.count)) return false;
        QZSValue v = vars.items[n];
        if (stack.Push(v) < 0) return false;
        break;
      }
      case kQZSOpMember: {
        uint32_t n;
        if (!operand(&n) || n >= static_cast<uint32_t>(constants.count) || stack.count < 1)
          return false;
        // The member replaces the value it was read from, so the stack depth stays the same.
        top() = top().GetMember(constants.items[n]);
        break;
      }
      case kQZSOpIsNull:
        if (stack.count < 1) return false;
        top() = QZSValue::FromNumber(top().IsNull() ? 1 : 0);
        break;
      default:
        break;  // not an operation: passed over
    }
  }
  return true;
}

QZSValue QZSExecutorData::CallPath(const QZSValue& value) {
  QZSPath path;
  // A value of another type leaves path null, which the code tree resolves to its root, so the
  // object is then made from the root's var block.
  if (value.DataType() == kQZSPath) path = value;
  if (!kernel) return QZSValue();
  return kernel->PrototypeObject(path);
}

namespace {

// The returned pointer belongs to the string in holder, so holder must outlive its use. A null
// text comes back as "".
const char* TextOf(const QZSValue& v, QZSString* holder) {
  *holder = v.ToString();
  const char* t = holder->RawString();
  return t ? t : "";
}

// The detour through float rounds large whole numbers: 16777217 becomes 16777216.
int NumberOf(const QZSValue& v) { return ClampToInt(static_cast<float>(v.ToNumber())); }

}  // namespace

// A macro is the byte 0xFF and a code byte; everything else is copied. Index i walks the
// arguments, while pronoun and number remember earlier ones for codes that take none. For example
// "0xFF 1, item, 0xFF 20" gives "3 items" for 3 and "1 item" for 1.
QZSString QZSExecutorData::FormatText(const QZSValue& text, const QZSValueList& arguments,
                                      int first) {
  QZSString source = text.ToString();
  const char* s = source.RawString();
  const int n = s ? source.RawLength() : 0;
  if (!n) return QZSString(QZSValue::FromText(""));
  StringEditor out;
  int i = first < 0 ? 0 : first;
  QZSValue pronoun, article, number;
  const int end = arguments.count;
  int at = 0;
  while (at < n) {
    if (static_cast<unsigned char>(s[at]) != 0xFF) {
      int run = at;
      while (run < n && static_cast<unsigned char>(s[run]) != 0xFF) run++;
      out.AppendBytes(s + at, run - at);
      at = run;
      continue;
    }
    if (at + 1 >= n) {  // a final 0xFF stays
      out.PutByte(static_cast<char>(0xFF));
      break;
    }
    const uint8_t code = static_cast<uint8_t>(s[at + 1]);
    at += 2;
    const bool needsArgument = (code >= 1 && code <= 9) || (code >= 42 && code <= 45);
    // When the arguments have run out, the macro prints nothing and the text after it still
    // follows.
    if (needsArgument && i >= end) continue;
    QZSString holder;
    switch (code) {
      case 1:
      case 2: {
        const QZSValue& a = arguments.items[i++];
        // A number is remembered for the plural code 20, anything else for the pronoun codes, so
        // printing a number leaves the current pronoun alone.
        if (a.DataType() == kQZSNumber) {
          number = a;
          char buffer[100];
          QZSFormatNumber(buffer, sizeof buffer, a.ToNumber());
          out.Append(buffer);
        } else {
          pronoun = a;
          QZSString t = a.ToString();
          if (t.RawString()) out.AppendBytes(t.RawString(), t.RawLength());
        }
        break;
      }
      case 3: {
        const QZSValue& a = arguments.items[i++];
        pronoun = a;
        article = a;
        QZSString t = a.ToString();
        if (t.RawString()) out.AppendBytes(t.RawString(), t.RawLength());
        break;
      }
      case 4: {
        const QZSValue& a = arguments.items[i++];
        // Unlike code 3, this leaves the pronoun as it was.
        article = a;
        QZSString t = a.ToString();
        if (t.RawString()) out.AppendBytes(t.RawString(), t.RawLength());
        break;
      }
      case 5:
        out.Append(OrdinalText(NumberOf(arguments.items[i++])));
        break;
      case 6:
      case 7:
        // i stays put for codes 6 to 9, so the next macro can print the same argument after its
        // article.
        article = arguments.items[i];
        out.Append(code == 6 ? IndefiniteArticle(TextOf(article, &holder), article.Gender())
                             : IndefiniteArticleCap(TextOf(article, &holder), article.Gender()));
        break;
      case 8:
      case 9:
        article = arguments.items[i];
        out.Append(code == 8 ? DefiniteArticleLower(TextOf(article, &holder))
                             : DefiniteArticle(TextOf(article, &holder)));
        break;
      case 10:
      case 11:
      case 12:
      case 13:
      case 14:
        // Before codes 1 to 3 have set a pronoun, these print nothing.
        if (!pronoun.IsNull()) {
          const int g = pronoun.Gender();
          out.Append(code == 10   ? PronounHe(g)
                     : code == 11 ? PronounHeCap(g)
                     : code == 12 ? PronounHis(g)
                     : code == 13 ? PronounHisCap(g)
                                  : PronounHers(g));
        }
        break;
      case 15:
      case 16:
      case 17: {
        const int g = pronoun.Gender();
        if (g == 0)
          out.Append(code == 15 ? PronounHersCap(g) : code == 16 ? PronounHim(g) : PronounHimself(g));
        break;
      }
      case 19:
        out.PutByte('\n');
        break;
      case 20:
        if (!number.Equals(QZSValue::FromNumber(1))) out.PutByte('s');
        break;
      case 42:
      case 43:
        // Prints nothing but uses up an argument, so the macros after it take the next one.
        article = arguments.items[i++];
        break;
      case 44:
      case 45:
        // Remembered as well, so a plural code after a Roman numeral follows that numeral.
        number = arguments.items[i++];
        if (code == 44)
          out.AppendRomanLower(NumberOf(number));
        else
          out.AppendRoman(NumberOf(number));
        break;
      default:
        // An unknown code is passed through with its 0xFF, so the two bytes 0xFF 18 come out
        // unchanged.
        out.PutByte(static_cast<char>(0xFF));
        out.PutByte(static_cast<char>(code));
        break;
    }
  }
  const char* done = out.Terminate();
  return QZSString(QZSValue::FromText(done ? done : ""));
}
