// The code buffer of a proc body: emitting, the tables, the final jump pass and the constant
// evaluator of emitted code.
#include "libvorn/builder/codebuf.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "libvorn/builder/compilediag.h"
#include "libvorn/builder/constvalues.h"
#include "libvorn/builder/ctables.h"
#include "libvorn/builder/objtree.h"
#include "libvorn/builder/opcodes.h"
#include "libvorn/builder/project.h"
#include "libvorn/builder/qzlexer.h"
#include "libvorn/builder/vornbuilder.h"
#include "libvorn/builder/words.h"
#include "libvorn/utils/debugio.h"

// One instance serves all open contexts, so a nested compile has to bring it back through
// SavedCodegenState. While codeTrace is set, Emit, EmitPair and EmitTriple lose their fast path
// and each word goes through EmitSlow.
CodegenState Codegen;
bool CodegenFullReferences = false;
ChainName ChainNames[kChainNames];
bool ChainNamesHeld = false;

void ForgetChainNames() {
  if (!ChainNamesHeld) return;  // a compile clears the tables several times, mostly empty
  // Zero bytes make an empty entry because a stored key is the chain index plus 1, so index 0 is
  // still told apart from empty.
  std::memset(ChainNames, 0, sizeof ChainNames);
  ChainNamesHeld = false;
}

namespace {

// The buffers of the last closed context, kept with their room for the next one to open: a build
// compiles thousands of bodies one after the other, each filling the same kinds of tables. (The
// loop jump lists move out at every loop, and the jump fixups are rare: they start empty.)
struct SpareBuffers {
  // True while the set below holds the emptied buffers of a closed context. The constructor clears
  // it when it takes them, so two open contexts never share a set.
  bool held = false;
  std::vector<CodeLabel> labels, breakTargets, continueTargets;
  CodeWords code;
  std::vector<uint16_t> localNames;
  std::vector<CodeBlock> blocks;
  std::vector<uint8_t> localUsed, argumentUsed;
  std::vector<ObjTreeNode*> localNodes, loopBodies;
  std::vector<ArgumentDescriptor> arguments;
};
// Never destroyed: a context may close during the program's exit.
SpareBuffers& spare = *new SpareBuffers;

// Swaps the kept kinds of buffers of the context with the spare set.
void SwapBuffers(CodeContext* c) {
  // A swap works both ways: the constructor takes the room with it and the destructor gives it
  // back. A buffer added here also needs its clear in the destructor, or the next context would
  // open with old entries.
  c->labels.swap(spare.labels);
  c->breakTargets.swap(spare.breakTargets);
  c->continueTargets.swap(spare.continueTargets);
  c->code.swap(spare.code);
  c->localNames.swap(spare.localNames);
  c->blocks.swap(spare.blocks);
  c->localUsed.swap(spare.localUsed);
  c->argumentUsed.swap(spare.argumentUsed);
  c->localNodes.swap(spare.localNodes);
  c->loopBodies.swap(spare.loopBodies);
  c->arguments.swap(spare.arguments);
}

}  // namespace

// Only the first context to open after a close gets the kept buffers; one opened while the spare
// set is empty starts with no room and grows its own.
CodeContext::CodeContext(QZLexer* lexer) : lexer(lexer) {
  InitProcRecord(&record);
  debug = ProjectIsDebug();
  if (spare.held) {
    SwapBuffers(this);
    spare.held = false;
  }
}

CodeContext::~CodeContext() {
  // With nested contexts the first to close fills the spare set. A later one finds it held and
  // lets its own buffers be freed with its members.
  if (spare.held) return;
  labels.clear();
  breakTargets.clear();
  continueTargets.clear();
  code.clear();
  localNames.clear();
  blocks.clear();
  localUsed.clear();
  argumentUsed.clear();
  localNodes.clear();
  loopBodies.clear();
  arguments.clear();
  SwapBuffers(this);
  spare.held = true;
}

// Nothing is assigned until realloc has succeeded, so a failure leaves the old words and sizes in
// place. The room is taken exactly as asked; doubling is left to EmitSlow.
void CodeWords::Grow(size_t room) {
  void* grown = std::realloc(words_, room * sizeof(uint16_t));
  if (!grown) throw std::bad_alloc();
  words_ = static_cast<uint16_t*>(grown);
  capacity_ = room;
  // Capping the limit makes RoomFor fail at kMaxCodeWords even if the buffer is larger, which
  // forces the append into EmitSlow, where the size error is reported.
  limit_ = room < kMaxCodeWords ? room : kMaxCodeWords;
}

// The values here have to match the member initialisers in the class: a field added there and
// forgotten here would carry one body's state into the next.
void CodeContext::Reset(QZLexer* newLexer) {
  labels.clear();
  gotoFixups.clear();
  breakTargets.clear();
  breakFixups.clear();
  continueTargets.clear();
  continueFixups.clear();
  lexer = newLexer;
  InitProcRecord(&record);
  code.clear();
  blocks.clear();
  loopHead = kNoTarget;
  loopBreaks.clear();
  loopContinues.clear();
  outputTargetDepth = 0;
  publicFlag = false;
  currentFile = 0xFFFF;
  currentLine = 0;
  localNames.clear();
  localUsed.clear();
  localNodes.clear();
  arguments.clear();
  argumentUsed.clear();
  verb = false;
  nameSet = false;
  hasSrc = true;
  lastTestPush = 0xFFFF;
  chainCache = 0xFFFF;
  chainCacheCount = 0;
  unfinished = nullptr;
  statement = nullptr;
  abort = false;
  fatal = false;
  debug = ProjectIsDebug();
  loopBodies.clear();
  spawnBodies.clear();
}

// The size limit is tested before any growth. Without the abort flag a refused word is dropped and
// false returned, so the code may then lack words and the caller carries on; with it the exception
// ends the compile of the body.
bool CodeContext::EmitSlow(uint16_t word) {
  if (code.size() >= kMaxCodeWords) {
    CompileError(statement, "Procedure is too large; break it into multiple sub-procedures");
    if (abort) throw GErrorException{0};
    return false;
  }
  try {
    if (code.size() == code.capacity()) {
      // Room goes 64, 128, 256 and so on; from 32768 the doubled 65536 is cut to 65535, the most a
      // body may hold.
      size_t grown = code.capacity() < 64 ? 64 : code.capacity() * 2;
      code.reserve(grown > kMaxCodeWords ? kMaxCodeWords : grown);
    }
    code.push_back(word);
  } catch (const std::bad_alloc&) {
    CompileError(statement, "Out of memory!");
    if (abort) throw GErrorException{1};
    return false;
  }
  if (Codegen.codeTrace) DebugPrintf("code[%hu] = %hu\n", (unsigned short)(code.size() - 1), word);
  return true;
}

void CodeContext::EmitConstantWords(Value value) {
  uint16_t w[3];
  int n = SplitValueWords(value.type, value.data, &w[0], &w[1], &w[2]);
  for (int i = 0; i < n; i++) Emit(w[i]);
}

void CodeContext::EmitPushConstant(Value value) {
  if (value.type == kValNumber) {
    float f = ValueNumber(value);
    // The range is tested before the cast, since converting an out-of-range float to an integer is
    // undefined; NaN fails the first comparison. So 3 becomes the two-word form, while 2.5, -1 and
    // 65536 take the constant form.
    if (f >= 0.0f && f <= 65535.0f && f == static_cast<float>(static_cast<uint32_t>(f))) {
      EmitPair(qzop::kPushNumber, static_cast<uint16_t>(f));
      return;
    }
  }
  Emit(qzop::kPushConstant);
  EmitConstantWords(value);
}

void CodeContext::EmitSourcePosition(ObjTreeNode* node) {
  if (!debug || !node || node->file_id == 0xFFFF) return;
  if (node->file_id != currentFile) {
    currentFile = node->file_id;
    currentLine = 0xFFFF;
    const char* base = lexer ? lexer->GetFileBaseName(node->file_id) : "";
    uint16_t id = InternPlainText(base);
    Emit(qzop::kSourceFile);
    Emit(id);
  }
  uint16_t line = static_cast<uint16_t>(node->line);
  if (line != currentLine) {
    currentLine = line;
    Emit(qzop::kSourceLine);
    Emit(line);
  }
}

// ---- tables ----

uint16_t CodeContext::AddArgument(uint16_t name, uint32_t typeFlags, uint8_t kind, uint8_t range) {
  // 0xFFFF is what FindArgument answers for "not found", so it can't be an index; the last one
  // given out is 65534.
  if (arguments.size() >= 0xFFFF) return 0xFFFF;
  // The flags are split over two words: 0x00030001 gives typeLow 1 and typeHigh 3. ResolveJumps
  // later joins the parts in the order the record needs.
  arguments.push_back({static_cast<uint16_t>(typeFlags), kind, range, name, static_cast<uint16_t>(typeFlags >> 16)});
  argumentUsed.push_back(0);
  return static_cast<uint16_t>(arguments.size() - 1);
}

// The three local vectors run in parallel and must grow together. A name may be added twice:
// FindLocal searches from the end, so the newest one wins. The node is kept for the
// unused-variable warning.
uint16_t CodeContext::AddLocal(uint16_t name, ObjTreeNode* node) {
  if (localNames.size() >= 0xFFFF) return 0xFFFF;
  localNames.push_back(name);
  localUsed.push_back(0);
  localNodes.push_back(node);
  return static_cast<uint16_t>(localNames.size() - 1);
}

// ---- jumps ----

static const CodeLabel* FindEntry(const std::vector<CodeLabel>& table, const ObjTreeNode* node) {
  for (const CodeLabel& entry : table)
    if (entry.node == node) return &entry;
  return nullptr;
}

static bool IsAncestorOrSelf(const ObjTreeNode* ancestor, const ObjTreeNode* node) {
  for (const ObjTreeNode* n = node; n; n = n->parent)
    if (n == ancestor) return true;
  return false;
}

// Leaving a loop or moving about inside it is allowed; only entering one from outside is refused.
// The test also covers break and continue, so a break inside a spawned block can't reach a loop
// around that block.
bool CodeContext::JumpCrossesBoundary(ObjTreeNode* from, ObjTreeNode* label) const {
  // Entering: a loop body above the label that is not above the jump.
  for (ObjTreeNode* body : loopBodies)
    if (IsAncestorOrSelf(body, label) && !IsAncestorOrSelf(body, from)) return true;
  // Leaving: a spawned block above the jump that is not above the label.
  for (ObjTreeNode* body : spawnBodies)
    if (IsAncestorOrSelf(body, from) && !IsAncestorOrSelf(body, label)) return true;
  return false;
}

void CodeContext::ResolveJumps() {
  // Scratch lists kept with their room from body to body (the pass does not nest).
  static std::vector<const ObjTreeNode*>& named = *new std::vector<const ObjTreeNode*>;
  static std::vector<uint16_t>& words = *new std::vector<uint16_t>;
  named.clear();
  auto resolve = [&](const std::vector<CodeFixup>& fixups, const std::vector<CodeLabel>& table,
                     const char* failure) {
    for (const CodeFixup& f : fixups) {
      // Noted before the jump is checked, so a label whose only jump fails gets the error but no
      // "unused label" warning as well. Labels named by break and continue count as used too.
      named.push_back(f.target);
      const CodeLabel* entry = FindEntry(table, f.target);
      if (!entry || JumpCrossesBoundary(f.from, f.target)) {
        CompileError(f.from, "%s", failure);
        continue;
      }
      // A failed jump never gets here and keeps kNoTarget as its operand; the pass goes on so that
      // further failures are reported in the same run.
      Patch(f.position, entry->position);
    }
  };
  if (!gotoFixups.empty()) resolve(gotoFixups, labels, "jump failed");
  if (!breakFixups.empty()) resolve(breakFixups, breakTargets, "break failed");
  if (!continueFixups.empty()) resolve(continueFixups, continueTargets, "continue failed");
  for (const CodeLabel& label : labels) {
    bool used = false;
    for (const ObjTreeNode* n : named) used = used || n == label.node;
    if (!used && label.node->word != qzw::kBlockNode) CompileWarning(label.node, "unused label");
  }
  // Emitted even for an empty body. A label placed after the last statement has the position of
  // this word, so a jump to it lands on the end instruction.
  Emit(qzop::kEnd);
  record.code = InternIdListChecked(code.data(), Count());
  if (!arguments.empty()) {
    words.clear();
    for (const ArgumentDescriptor& a : arguments) {
      words.push_back(a.typeLow);
      // Kind fills the low byte and range the high one: kind 4 with range 2 gives 0x0204.
      words.push_back(static_cast<uint16_t>(a.kind | a.range << 8));
      words.push_back(a.name);
      words.push_back(a.typeHigh);
    }
    // The list length is 16 bits and each argument takes four words, so 16383 arguments fit and
    // 16384 (65536 words) give kNoTableId.
    record.arguments = words.size() <= 0xFFFF ? InternIdListChecked(words.data(), static_cast<uint16_t>(words.size()))
                                              : kNoTableId;
  }
  if (!localNames.empty()) record.locals = InternIdListChecked(localNames.data(), static_cast<uint16_t>(localNames.size()));
  for (size_t i = 0; i < localNames.size(); i++)
    if (!localUsed[i]) CompileWarning(localNodes[i], "variable defined but not used");
}

// Walks the open blocks from innermost to outermost and cleans up those whose node lies on the
// parent path from `from` up to, but not including, `to`. The blocks stay on the stack, because
// the code after the jump is still inside them.
void CodeContext::Unwind(ObjTreeNode* from, ObjTreeNode* to) {
  for (size_t i = blocks.size(); i-- > 0;) {
    CodeBlock& block = blocks[i];
    bool passes = false;
    for (ObjTreeNode* n = from; n && n != to; n = n->parent)
      if (n == block.node) {
        passes = true;
        break;
      }
    if (!passes) continue;
    if (block.savedIteration) Emit(qzop::kRestoreIteration);
    if (block.cleanup == kCleanupPop) {
      Emit(qzop::kPop);
    } else if (block.cleanup == kCleanupRange || block.cleanup == kCleanupSteppedRange) {
      Emit(qzop::kEndRangeLoop);
      // The enum value itself is the operand: 2 for a plain range, 3 for a stepped one.
      // Renumbering BlockCleanup would change the emitted code.
      Emit(block.cleanup);
    }
  }
}

// ---- positions ----

CodeContext* WorldInitContext = nullptr;

CodeContext* OpenCodeContext() { return new CodeContext(GlobalLexer); }
void CloseCodeContext(CodeContext* context) { delete context; }
bool CodeContextHasCode(const CodeContext* context) { return context && !context->code.empty(); }
void ResolveCodeJumps(CodeContext* context) {
  if (context) context->ResolveJumps();
}

uint16_t InternCodeContextProc(CodeContext* context) {
  // ResolveJumps is what interns the code into the record, so ResolveCodeJumps has to run first.
  if (!context || context->record.code == kNoTableId) return kNoTableId;
  return InternProc(&context->record);
}

// ---- the constant evaluator ----

namespace {

constexpr uint32_t kFileMark = 132;
constexpr uint32_t kLineMark = 133;

// Folds the top n values of the stack, a marker with the opcode and (when a file is known) the
// source-position pairs into an interned expression array that replaces them.
bool FoldArray(std::vector<Value>* stack, size_t n, uint32_t marker, uint16_t file, uint16_t line) {
  if (stack->size() < n) return false;
  ValueArray array;
  InitValueArray(&array);
  // Room for the marker and the position pairs as well, taken at once.
  std::vector<Value> items;
  items.reserve(n + 5);
  items.assign(stack->end() - static_cast<long>(n), stack->end());
  // A list of bare news is a newlist: its types and the newlist marker.
  if (marker == kArrayList) {
    bool allNew = true;
    for (const Value& v : items) {
      // A bare new is itself a folded array whose only value is the type, with kArrayNew right
      // after it. One element of another shape leaves the whole list an ordinary list.
      const ValueArray* inner = v.type == kValValueArray ? GetValueArray(static_cast<uint16_t>(v.data)) : nullptr;
      allNew = allNew && inner && inner->count >= 2 && ValueArrayLength(inner) == 1 &&
               inner->items[1].type == kValValueArray && inner->items[1].data == kArrayNew;
      if (!allNew) break;
    }
    if (allNew) {
      for (Value& v : items) v = GetValueArray(static_cast<uint16_t>(v.data))->items[0];
      marker = kArrayNewList;
    }
  }
  items.push_back(MakeValue(marker, kValValueArray));
  if (file != 0xFFFF) {
    items.push_back(MakeValue(file, kValValueArray));
    items.push_back(MakeValue(kFileMark, kValValueArray));
    items.push_back(MakeValue(line, kValValueArray));
    items.push_back(MakeValue(kLineMark, kValValueArray));
  }
  if (items.size() > 0xFFFF) return false;
  // The array only borrows the vector's storage, so it must not be used after this call returns.
  array.items = items.data();
  array.count = static_cast<uint16_t>(items.size());
  uint16_t id = InternArray(&array);
  if (id == kNoTableId) return false;
  stack->resize(stack->size() - n);
  stack->push_back(MakeValue(id, kValValueArray));
  return true;
}

}  // namespace

namespace {

// The stacks of the constant evaluator, kept from one evaluation to the next (most push a value
// or two, and each took an allocation of its own): one for each evaluation in progress.
std::vector<std::unique_ptr<std::vector<Value>>> gEvaluationStacks;
// Both the nesting depth and the index of the next free stack.
size_t gEvaluationsInProgress = 0;

// Evaluations must end in the reverse order of their start, which a scoped local ensures. The
// stacks are held by pointer so that an outer evaluation's reference stays valid when a nested one
// makes the list grow.
class EvaluationStack {
public:
  EvaluationStack() : values_(Take()) {}
  ~EvaluationStack() { gEvaluationsInProgress--; }
  EvaluationStack(const EvaluationStack&) = delete;
  EvaluationStack& operator=(const EvaluationStack&) = delete;
  std::vector<Value>& values() { return values_; }

private:
  static std::vector<Value>& Take() {
    if (gEvaluationsInProgress == gEvaluationStacks.size())
      gEvaluationStacks.push_back(std::make_unique<std::vector<Value>>());
    std::vector<Value>& v = *gEvaluationStacks[gEvaluationsInProgress++];
    v.clear();
    return v;
  }
  std::vector<Value>& values_;
};

}  // namespace

// Runs the code on a stack of values instead of emitting anything: push 1, push 2, list 2 leaves
// one folded array. An instruction outside the known set answers 1. `start` must lie inside the
// code, which EvaluateConstant checks first.
int CodeContext::EvaluateConstantCode(uint16_t start, Value* out) const {
  // Code whose first instruction cannot start a constant answers at once.
  switch (code[start]) {
    case qzop::kPushNumber:
    case qzop::kPushVar:
    case qzop::kPushConstant: case qzop::kSourceFile: case qzop::kSourceLine: case qzop::kNew:
    case qzop::kList: case qzop::kTempList: case qzop::kAssocList: case qzop::kNewWithList:
      break;
    default:
      return 1;
  }
  EvaluationStack held;
  std::vector<Value>& stack = held.values();
  uint16_t file = 0xFFFF, line = 0;
  size_t pc = start, end = code.size();
  // A missing operand gives -1, which no 16-bit code word can equal, so cut-off code is told apart
  // from any real operand.
  auto operand = [&](size_t k) -> int32_t { return pc + k < end ? code[pc + k] : -1; };
  while (pc < end) {
    uint16_t op = code[pc];
    switch (op) {
      case qzop::kPushNumber: {
        int32_t n = operand(1);
        if (n < 0) return 1;
        stack.push_back(MakeFloatValue(static_cast<float>(n)));
        pc += 2;
        break;
      }
      case qzop::kPushConstant: {
        int32_t w0 = operand(1);
        if (w0 < 0) return 1;
        // The type in the low byte of the first word tells how many words the constant takes; the
        // length is checked against the end before the others are read.
        uint32_t words = ValueWordCount(w0 & 0xFF);
        if (pc + 1 + words > end) return 1;
        stack.push_back(ValueFromWords(code[pc + 1], code[pc + 2], words == 3 ? code[pc + 3] : 0));
        pc += 1 + words;
        break;
      }
      case qzop::kSourceFile:
      case qzop::kSourceLine: {
        // Positions push nothing; they are remembered and attached to the arrays folded after
        // them.
        int32_t w = operand(1);
        if (w < 0) return 1;
        (op == qzop::kSourceFile ? file : line) = static_cast<uint16_t>(w);
        pc += 2;
        break;
      }
      case qzop::kPushVar: {
        int32_t w = operand(1);
        if (w == qzref::kWorld) {
          stack.push_back(MakeValue(0, kValWorld));
          pc += 2;
        } else if (w == qzref::kNull) {
          stack.push_back(kNullValue);
          pc += 2;
        } else if (w == qzref::kGlobal) {
          int32_t id = operand(2);
          // A global counts as a constant only when its var value carries kVarValueFlag; the
          // stored value then stands in for the read.
          if (id < 0 || !(VarValueFlag(static_cast<uint16_t>(id)) & kVarValueFlag)) return 1;
          stack.push_back(VarValueValue(static_cast<uint16_t>(id)));
          pc += 3;
        } else {
          return 1;
        }
        break;
      }
      case qzop::kNew:
      case qzop::kList:
      case qzop::kTempList:
      case qzop::kAssocList: {
        int32_t n = operand(1);
        if (n < 0) return 1;
        // A new pops its arguments and the type, an associative list a key and a value per entry:
        // new with 2 arguments takes 3 values, an associative list of 3 entries takes 6.
        size_t take = op == qzop::kNew ? n + 1u : op == qzop::kAssocList ? 2u * n : static_cast<size_t>(n);
        uint32_t marker = op == qzop::kTempList ? kArrayList : op;
        if (!FoldArray(&stack, take, marker, file, line)) return 1;
        pc += 2;
        break;
      }
      case qzop::kNewWithList:
        if (!FoldArray(&stack, 2, kArrayNewArglist, file, line)) return 1;
        pc += 1;
        break;
      default:
        return 1;
    }
  }
  // Leftover values mean the code was more than one expression. *out is written only on success.
  if (pc != end || stack.size() != 1) return 1;
  *out = stack[0];
  return 0;
}

// Needs at least one weight and a total above zero. Weights 1, 1, 2 write the count 2, then 16383
// and 32766 each with a target, then a bare target for the last option. Shares are cut to whole
// numbers, and what that loses falls to the last option.
std::vector<uint16_t> EmitWeightedBranch(CodeContext* c, const std::vector<float>& weights) {
  float total = 0;
  for (float w : weights) total += w;
  c->Emit(qzop::kWeightedBranch);
  c->Emit(static_cast<uint16_t>(weights.size() - 1));
  std::vector<uint16_t> targets;
  uint32_t threshold = 0;
  for (size_t k = 0; k + 1 < weights.size(); k++) {
    threshold += static_cast<uint32_t>(weights[k] / total * 65535.0f);
    c->Emit(static_cast<uint16_t>(threshold > 65535 ? 65535 : threshold));
    // Taken before the placeholder is emitted, so it is the index of the target word itself, ready
    // for Patch or PatchHere.
    targets.push_back(c->Count());
    c->Emit(kNoTarget);
  }
  targets.push_back(c->Count());
  c->Emit(kNoTarget);
  return targets;
}
