// Decoder, disassembler and stack verifier of compiled code arrays, driven by opcodes.h.
#include "libvorn/builder/codewords.h"

#include <cstdarg>
#include <cstdio>

namespace {

// The attribute makes the compiler check the arguments against the format string, as printf itself
// is checked: the format is parameter 2 and its values start at parameter 3.
bool Fail(std::string* error, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Returns false in every case, so a caller can write return Fail(...) to store the reason and give
// up in one step. A null error drops the text but still reports failure. Messages are cut at 159
// characters by the buffer.
bool Fail(std::string* error, const char* format, ...) {
  if (error) {
    char buffer[160];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    *error = buffer;
  }
  return false;
}

void Appendf(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Each call adds at most 95 characters, because the text passes through a fixed buffer. Text of
// unknown length is appended with += directly instead.
void Appendf(std::string* out, const char* format, ...) {
  char buffer[96];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  *out += buffer;
}

// The reading position inside one instruction; every read is checked against the length.
struct Reader {
  const uint16_t* code;
  uint32_t length;
  // Stays at or below length: it starts at addr + 1 for an addr below length, and each step
  // forward follows a successful Has or Need.
  uint32_t pos;
  uint32_t addr;  // the instruction being read, for messages
  std::string* error;

  // Subtracting keeps the test free of wraparound, since pos does not exceed length. With length
  // 10 and pos 8, n = 2 fits and n = 3 does not.
  bool Has(uint32_t n) const { return length - pos >= n; }
  bool Need(uint32_t n) {
    if (Has(n)) return true;
    return Fail(error, "instruction at %u runs past the end of the code", addr);
  }
  bool Word(uint16_t* out) {
    if (!Need(1)) return false;
    *out = code[pos++];
    return true;
  }
  // Records where the target word stands, not its value. The disassembler and the verifier read
  // the value later through code[targetAt[i]].
  bool Target(QZInstr* in) {
    if (!Need(1)) return false;
    in->targetAt.push_back(pos++);
    return true;
  }
  bool Constant() {
    // The first word has to be readable before its type byte can tell how many words the whole
    // constant takes, hence two checks.
    if (!Need(1)) return false;
    if (!Need(QZConstantWords(code[pos]))) return false;
    pos += QZConstantWords(code[pos]);
    return true;
  }

  // One element word and its operands; *call is set for a call element.
  bool Element(QZInstr* in, bool* call) {
    uint16_t w;
    // The position is stored before Word moves pos on. It points at the element word itself, so
    // its operands start one word later.
    in->refWords.push_back(pos);
    if (!Word(&w)) return false;
    *call = false;
    // A word that is not a reference word is a plain name id and has no operands.
    if (!IsQZRefWord(w)) return true;
    const QZRefInfo& ref = QZRef(w);
    // Reference reads chain and prefix words itself, so one that arrives here is misplaced, for
    // example a second prefix or a chain word after a prefix.
    if (ref.flags & (kRefChain | kRefPrefix))
      return Fail(error, "reference word 0x%04X at %u stands where an element belongs", w, pos - 1);
    switch (ref.operands) {
      case QZRefOperands::kNone: return true;
      case QZRefOperands::kIndex: return Need(1) && (pos++, true);
      case QZRefOperands::kConstant: return Constant();
      case QZRefOperands::kCall: {
        if (!Need(2)) return false;
        // The first operand word names what is called, the second holds the argument count. The
        // marker kQZArgList stands for a single list value, so it adds 1 to refPops; a plain count
        // of 3 adds 3. Calls anywhere in a chain add up.
        uint16_t count = code[pos + 1];
        pos += 2;
        in->refPops += count == kQZArgList ? 1 : count;
        *call = true;
        return true;
      }
    }
    return true;
  }

  // reference = { chain, element } , [ prefix ] , element
  bool Reference(QZInstr* in) {
    in->refAt = pos;
    bool call = false;
    for (;;) {
      if (!Need(1)) return false;
      uint16_t w = code[pos];
      if (w == qzref::kChain) {
        in->refWords.push_back(pos++);
        if (!Element(in, &call)) return false;
        continue;
      }
      // A prefix is accepted once, directly before the last element.
      if (IsQZRefWord(w) && (QZRef(w).flags & kRefPrefix)) in->refWords.push_back(pos++);
      if (!Element(in, &call)) return false;
      break;
    }
    in->refSize = pos - in->refAt;
    // Element resets the flag each time, so this tells about the last element only. A call in the
    // middle of a chain followed by a plain name leaves it false, though the values that call
    // takes stay in refPops.
    in->refCalls = call;
    return true;
  }
};

// The count operand that scales an instruction's pops.
uint16_t CountOperand(const QZInstr& in) {
  // The kStringCount shape stores a string id first and its count second; the other shapes that
  // scale have the count first.
  return QZOp(in.op).shape == QZShape::kStringCount ? in.operand[1] : in.operand[0];
}

void AppendConstant(std::string* out, const uint16_t* words) {
  if ((words[0] & 0xFF) == kValNumber) {
    Appendf(out, "%g", static_cast<double>(JoinFloatHalves(words[1], words[2])));
    return;
  }
  // The high byte of the first word supplies bits 16 to 23 of the data and the second word the low
  // 16. A high byte of 0x02 with a second word of 0x0005 gives 0x20005.
  uint32_t data = (uint32_t{words[0]} >> 8) << 16 | words[1];
  Appendf(out, "t%u:0x%X", words[0] & 0xFFu, data);
}

// Reads operands without bounds checks, so it needs an instruction that QZDecodeInstr has
// accepted, together with the same code array.
void AppendReference(std::string* out, const uint16_t* code, const QZInstr& in) {
  for (size_t i = 0; i < in.refWords.size(); i++) {
    uint32_t at = in.refWords[i];
    uint16_t w = code[at];
    // An element followed by more of the reference was reached through a chain word.
    const char* dot = i + 1 < in.refWords.size() ? "." : "";
    if (!IsQZRefWord(w)) {
      Appendf(out, "#%u%s", w, dot);
      continue;
    }
    const QZRefInfo& ref = QZRef(w);
    // Chain words print nothing themselves; the dot comes from the element before the next part.
    // Chain, 5, 7 with plain name ids prints as #5.#7.
    if (ref.flags & kRefChain) continue;
    if (ref.flags & kRefPrefix) {
      Appendf(out, "%s ", ref.name);
      continue;
    }
    switch (ref.operands) {
      case QZRefOperands::kNone: *out += ref.name; break;
      case QZRefOperands::kIndex: Appendf(out, "%s[%u]", ref.name, code[at + 1]); break;
      case QZRefOperands::kConstant:
        *out += "const(";
        AppendConstant(out, code + at + 1);
        *out += ")";
        break;
      case QZRefOperands::kCall:
        Appendf(out, w == qzref::kCallProc || w == qzref::kCallVerb ? "%s #%u" : "%s %u", ref.name,
                code[at + 1]);
        if (code[at + 2] == kQZArgList) *out += "(arglist)";
        else Appendf(out, "(%u)", code[at + 2]);
        break;
    }
    *out += dot;
  }
}

}  // namespace

bool QZDecodeInstr(const uint16_t* code, uint32_t length, uint32_t addr, QZInstr* out,
                   std::string* error) {
  out->targetAt.clear();
  out->refWords.clear();
  out->addr = addr;
  out->size = 0;
  // Callers reuse one QZInstr, so fields that the coming shape does not fill must not keep values
  // of the previous instruction. With size at 0 after a failure, a loop that steps by size has to
  // stop there.
  out->operand[0] = out->operand[1] = out->operand[2] = 0;
  out->refAt = out->refSize = out->refPops = out->constAt = 0;
  out->refCalls = false;
  if (addr >= length) return Fail(error, "no instruction at %u: the code ends there", addr);
  uint16_t op = code[addr];
  // The opcode is checked before QZOp is asked for its shape.
  if (op >= kQZOpCount || op == kQZOpBad) return Fail(error, "bad opcode %u at %u", op, addr);
  out->op = op;
  Reader r{code, length, addr + 1, addr, error};
  switch (QZOp(op).shape) {
    case QZShape::kNone: break;
    case QZShape::kCount:
    case QZShape::kNumber:
    case QZShape::kStringId:
    case QZShape::kLine:
    case QZShape::kKind:
    case QZShape::kProcId:
      if (!r.Word(&out->operand[0])) return false;
      break;
    case QZShape::kTarget:
      // Keeps a copy of the target's value next to the position that Target records. Has guards
      // this early read; when the word is absent, Target reports the error.
      if (r.Has(1)) out->operand[0] = code[r.pos];
      if (!r.Target(out)) return false;
      break;
    case QZShape::kStringCount:
    case QZShape::kCountProc:
    case QZShape::kKindFilter:
      if (!r.Word(&out->operand[0]) || !r.Word(&out->operand[1])) return false;
      break;
    case QZShape::kPrompt:
      for (uint16_t& w : out->operand)
        if (!r.Word(&w)) return false;
      break;
    case QZShape::kConstant:
      out->constAt = r.pos;
      if (!r.Constant()) return false;
      break;
    case QZShape::kRef:
      if (!r.Reference(out)) return false;
      break;
    case QZShape::kCallRef:
    case QZShape::kCallRefSkip:
      if (!r.Reference(out)) return false;
      if (!out->refCalls) return Fail(error, "the call at %u has no call element", addr);
      // The extra word is read after the reference and counts toward size, so stepping by size
      // passes over it and a jump onto it is not a jump to an instruction boundary.
      if (QZOp(op).shape == QZShape::kCallRefSkip && !r.Word(&out->operand[0])) return false;
      break;
    case QZShape::kCodeRef:
    case QZShape::kCountRef:
      if (!r.Word(&out->operand[0]) || !r.Reference(out)) return false;
      break;
    case QZShape::kTargetRef:
      if (r.Has(1)) out->operand[0] = code[r.pos];
      if (!r.Target(out) || !r.Reference(out)) return false;
      break;
    // Layout: a range count, then low constant, high constant and target for each range, then the
    // whole kSwitchTable layout through the fallthrough. The range count goes to operand[1]
    // because the value count takes operand[0]. Two ranges and three values leave six entries in
    // targetAt, the default last.
    case QZShape::kRangeSwitch: {
      uint16_t ranges;
      if (!r.Word(&ranges)) return false;
      out->operand[1] = ranges;
      for (uint32_t i = 0; i < ranges; i++)
        if (!r.Constant() || !r.Constant() || !r.Target(out)) return false;
    }
      [[fallthrough]];
    case QZShape::kSwitchTable: {
      uint16_t values;
      if (!r.Word(&values)) return false;
      out->operand[0] = values;
      // A count too large for the array needs no check of its own: the first entry that does not
      // fit ends the loop with an error.
      for (uint32_t i = 0; i < values; i++)
        if (!r.Constant() || !r.Target(out)) return false;
      // The default target follows the entries and is present even when the table has none, so
      // targetAt is not empty for a switch.
      if (!r.Target(out)) return false;
      break;
    }
    case QZShape::kWeightTable: {
      uint16_t branches;
      if (!r.Word(&branches)) return false;
      out->operand[0] = branches;
      // Each branch is a weight word followed by its target. The weight is only stepped over here;
      // it can be found again one word before the position in targetAt.
      for (uint32_t i = 0; i < branches; i++)
        if (!r.Need(1) || (r.pos++, !r.Target(out))) return false;
      if (!r.Target(out)) return false;
      break;
    }
  }
  // At least 1, since pos started one past the opcode; this is what makes loops over the code
  // advance.
  out->size = r.pos - addr;
  return true;
}

std::string QZDisassemble(const uint16_t* code, uint32_t length) {
  std::string out;
  QZInstr in;
  std::string error;
  for (uint32_t addr = 0; addr < length; addr += in.size) {
    if (!QZDecodeInstr(code, length, addr, &in, &error)) {
      Appendf(&out, "%5u  ?? ", addr);
      // Added with += because a reason can be longer than the buffer of Appendf.
      out += error;
      out += "\n";
      break;
    }
    const QZOpInfo& op = QZOp(in.op);
    Appendf(&out, "%5u  %s", addr, op.name);
    // Operand words are read without further checks from here on, as the decoder has verified that
    // the whole instruction lies inside the code.
    const uint16_t* w = code + addr + 1;
    switch (op.shape) {
      case QZShape::kNone: break;
      case QZShape::kCount:
      case QZShape::kNumber:
      case QZShape::kLine:
      case QZShape::kKind: Appendf(&out, " %u", w[0]); break;
      case QZShape::kTarget: Appendf(&out, " @%u", w[0]); break;
      case QZShape::kStringId: Appendf(&out, " #%u", w[0]); break;
      case QZShape::kProcId: Appendf(&out, " proc %u", w[0]); break;
      case QZShape::kStringCount: Appendf(&out, " #%u %u", w[0], w[1]); break;
      case QZShape::kCountProc: Appendf(&out, " %u proc %u", w[0], w[1]); break;
      case QZShape::kKindFilter: Appendf(&out, " %u 0x%X", w[0], w[1]); break;
      case QZShape::kPrompt: Appendf(&out, " 0x%X %u %u", w[0], w[1], w[2]); break;
      case QZShape::kConstant:
        out += " ";
        AppendConstant(&out, w);
        break;
      case QZShape::kRef:
      case QZShape::kCallRef:
        out += " ";
        AppendReference(&out, code, in);
        break;
      case QZShape::kCallRefSkip:
        out += " ";
        AppendReference(&out, code, in);
        Appendf(&out, " skip %u", in.operand[0]);
        break;
      case QZShape::kCodeRef:
      case QZShape::kCountRef:
        Appendf(&out, " %u ", w[0]);
        AppendReference(&out, code, in);
        break;
      case QZShape::kTargetRef:
        Appendf(&out, " @%u ", w[0]);
        AppendReference(&out, code, in);
        break;
      case QZShape::kSwitchTable:
      case QZShape::kRangeSwitch: {
        // Walks the table a second time to find the constants, whose sizes vary. pos and t move in
        // step: after each entry's constants, pos stands on the word that targetAt[t] names, and
        // is then moved past it.
        uint32_t pos = addr + 1;
        size_t t = 0;
        const char* sep = " ";
        if (op.shape == QZShape::kRangeSwitch) {
          uint16_t ranges = code[pos++];
          for (uint32_t i = 0; i < ranges; i++) {
            out += sep;
            AppendConstant(&out, code + pos);
            pos += QZConstantWords(code[pos]);
            out += "..";
            AppendConstant(&out, code + pos);
            pos += QZConstantWords(code[pos]);
            Appendf(&out, " @%u", code[in.targetAt[t++]]);
            pos++;
            sep = ", ";
          }
          out += ";";
          sep = " ";
        }
        uint16_t values = code[pos++];
        for (uint32_t i = 0; i < values; i++) {
          out += sep;
          AppendConstant(&out, code + pos);
          pos += QZConstantWords(code[pos]);
          Appendf(&out, " @%u", code[in.targetAt[t++]]);
          pos++;
          sep = ", ";
        }
        // All entries have used up their targets, so t now stands at the default.
        Appendf(&out, "; else @%u", code[in.targetAt[t]]);
        break;
      }
      case QZShape::kWeightTable: {
        const char* sep = " ";
        // Stops one short of the end, because the last target is the default printed after the
        // loop.
        for (size_t t = 0; t + 1 < in.targetAt.size(); t++) {
          Appendf(&out, "%s%u @%u", sep, code[in.targetAt[t] - 1], code[in.targetAt[t]]);
          sep = ", ";
        }
        Appendf(&out, "; else @%u", code[in.targetAt.back()]);
        break;
      }
    }
    out += "\n";
  }
  return out;
}

namespace {

// The values an instruction takes from the stack on going on to the next word, or -1 with a
// reason for a kind operand that the interpreter cannot handle.
int64_t Pops(const QZInstr& in, std::string* error) {
  const QZOpInfo& op = QZOp(in.op);
  int64_t pops = op.pops + int64_t{in.refPops};
  switch (op.rule) {
    case QZStackRule::kFixed:
    case QZStackRule::kCall:
    case QZStackRule::kAndOr: return pops;
    case QZStackRule::kScaled1: return pops + CountOperand(in);
    case QZStackRule::kScaled2: return pops + 2 * int64_t{CountOperand(in)};
    case QZStackRule::kPrompt: return pops + (in.operand[2] == 64 ? 1 : 0);
    case QZStackRule::kLoopKind:
      // Kinds not listed leave the switch and reach the failure below. Kind 5 takes one value, or
      // two when its filter word is exactly 0x4000; the other accepted kinds take two.
      switch (in.operand[0]) {
        case 5: return pops + 1 + (in.operand[1] == 0x4000 ? 1 : 0);
        case 6: case 7: case 8: case 11: return pops + 2;
      }
      break;
    case QZStackRule::kInKind:
      switch (in.operand[0]) {
        case 5: return pops + 1;
        case 6: case 11: return pops + 2;
      }
      break;
  }
  Fail(error, "loop kind %u at %u cannot be used by %s", in.operand[0], in.addr, op.name);
  return -1;
}

// Reference words that the generator never writes into code.
bool CheckReference(const uint16_t* code, const QZInstr& in, std::string* error) {
  for (size_t i = 0; i < in.refWords.size(); i++) {
    uint32_t at = in.refWords[i];
    uint16_t w = code[at];
    if (IsQZRefWord(w)) {
      if (!(QZRef(w).flags & kRefInCode))
        return Fail(error, "reference word 0x%04X (%s) at %u never appears in code", w,
                    QZRef(w).name, at);
    } else if (w >= kQZRefBase) {
      // A word at or above kQZRefBase that is not a known reference word would otherwise pass as a
      // name id.
      return Fail(error, "name id 0x%04X at %u lies among the reference words", w, at);
    }
  }
  return true;
}

}  // namespace

bool QZVerifyCode(const uint16_t* code, uint32_t length, std::string* error, uint32_t* maxDepth) {
  // The later code relies on at least one instruction: it reads code[last] and sets depth[0].
  if (length == 0) return Fail(error, "the code is empty");
  if (length > kQZMaxCodeWords)
    return Fail(error, "the code has %u words, more than %u", length, kQZMaxCodeWords);

  // Pass 1: instruction boundaries, and the last instruction.
  std::vector<uint8_t> boundary(length, 0);
  QZInstr in;
  uint32_t last = 0;
  // Decoding everything once here lets the later passes ignore the decoder's result and pass no
  // error string. The targets wait for pass 2 because a forward jump can be judged only when the
  // boundary map is complete.
  for (uint32_t addr = 0; addr < length; addr += in.size) {
    if (!QZDecodeInstr(code, length, addr, &in, error)) return false;
    boundary[addr] = 1;
    last = addr;
  }
  if (code[last] != qzop::kEnd) return Fail(error, "the code does not end with 0");

  // Pass 2: every instruction's words and targets, reachable or not.
  for (uint32_t addr = 0; addr < length; addr += in.size) {
    QZDecodeInstr(code, length, addr, &in, nullptr);
    if (!CheckReference(code, in, error)) return false;
    for (uint32_t at : in.targetAt) {
      uint16_t t = code[at];
      // The range test has to precede the lookup, as boundary has just length entries.
      if (t >= length)
        return Fail(error, "target %u of the instruction at %u is past the end", t, addr);
      if (!boundary[t])
        return Fail(error, "target %u of the instruction at %u is inside an instruction", t,
                    addr);
    }
    if (in.op == qzop::kCallStatement && in.operand[0] != qzop::kPop)
      return Fail(error, "the call statement at %u is followed by %u, not 81", addr,
                  in.operand[0]);
  }

  // Pass 3: the depth on entry of every instruction that can be reached from address 0. Each
  // run goes on in address order while the code falls through; jump targets reached for the
  // first time start runs of their own. An instruction reached two ways must agree; code that
  // nothing reaches (after a jump out of a loop, say) has no depth and is not checked.
  std::vector<int64_t> depth(length, -1);
  std::vector<uint32_t> starts{0};
  depth[0] = 0;
  int64_t deepest = 0;
  while (!starts.empty()) {
    uint32_t addr = starts.back();
    starts.pop_back();
    for (;;) {
      QZDecodeInstr(code, length, addr, &in, nullptr);
      const QZOpInfo& op = QZOp(in.op);
      const int64_t d = depth[addr];
      int64_t pops = Pops(in, error);
      if (pops < 0) return false;
      if (d < pops)
        return Fail(error, "stack underflow at %u: %s takes %lld of %lld", addr, op.name,
                    static_cast<long long>(pops), static_cast<long long>(d));
      int64_t after = d - pops + op.pushes;
      if (after > deepest) deepest = after;
      if (d > deepest) deepest = d;
      // A kAndOr instruction that jumps leaves the stack as it found it; its pops apply only to
      // falling through. Entered at depth 3 with one pop and no push, it gives its target 3 and
      // the next instruction 2.
      int64_t atTarget = op.rule == QZStackRule::kAndOr ? d : after;
      for (uint32_t at : in.targetAt) {
        uint16_t t = code[at];
        // Also covers a table that names one target several times and a jump back to an
        // instruction already walked: the depths are compared and nothing is queued again.
        if (depth[t] >= 0) {
          if (depth[t] != atTarget)
            return Fail(error, "stack depth %lld at %u by the jump at %u, %lld on another path",
                        static_cast<long long>(atTarget), t, addr,
                        static_cast<long long>(depth[t]));
          continue;
        }
        depth[t] = atTarget;
        starts.push_back(t);
      }
      if (addr == last && d != 0)
        return Fail(error, "the stack holds %lld values at the final 0", static_cast<long long>(d));
      // Stopping at the last instruction keeps next below length, so depth[next] stays inside the
      // vector.
      if ((op.flags & kOpNoFallThrough) || addr == last) break;
      uint32_t next = addr + in.size;
      if (depth[next] >= 0) {
        if (depth[next] != after)
          return Fail(error, "stack depth %lld on falling into %u, %lld by a jump",
                      static_cast<long long>(after), next, static_cast<long long>(depth[next]));
        // The next instruction was already walked or is waiting in starts, so this run can end
        // once the depths agree.
        break;
      }
      depth[next] = after;
      addr = next;
    }
  }
  // Written only on success; after a refusal the caller's value is unchanged.
  if (maxDepth) *maxDepth = static_cast<uint32_t>(deepest);
  return true;
}
