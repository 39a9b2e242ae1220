// The expression compiler: constants, references with the repetition form, operators with their
// folding, calls, new, list literals and texts with embedded expressions.
#include "libvorn/builder/exprgen.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/builder/builtingen.h"
#include "libvorn/builder/codewords.h"
#include "libvorn/builder/compilediag.h"
#include "libvorn/builder/compilestate.h"
#include "libvorn/builder/ctables.h"
#include "libvorn/builder/lookup.h"
#include "libvorn/builder/nodeflags.h"
#include "libvorn/builder/objtree.h"
#include "libvorn/builder/opcodes.h"
#include "libvorn/builder/resolve.h"
#include "libvorn/builder/stmtgen.h"
#include "libvorn/builder/vornbuilder.h"
#include "libvorn/builder/words.h"
#include "libvorn/builder/worldflags.h"

// The context that trial compiles of constants write into, null while none is set. ConstantOfNode
// swaps its own context in and puts the former one back, and EvaluateExpressionConstant sets up a
// scratch context when this is null, so a pointer left here must not outlive its context.
CodeContext* ActiveCodeContext = nullptr;

// The predefined name of the parent and self call elements.
static constexpr uint16_t kCallElementName = 11;

// ---- statement-result rules ----

void FinishUnusedValue(CodeContext* context) {
  // The value stands on the stack and nobody takes it, so it is popped to keep the stack level.
  // The warning depends on the statement so far: with an effect already counted just this
  // operation is idle, otherwise the statement as a whole is.
  context->Emit(qzop::kPop);
  CompileWarning(context->statement, Codegen.effectCount ? "operation has no effect here" : "statement has no effect");
}

// For operations that do something besides giving a value (new and newlist end here): an unwanted
// result is popped without a warning. The raised effectCount is what keeps FinishTest from warning
// later in the same statement.
void FinishEffect(CodeContext* context) {
  if (Codegen.valueFlag) Codegen.valueFlag = 0;
  else context->Emit(qzop::kPop);
  Codegen.effectCount++;
}

// For operators whose result is in the test flag and not on the stack. A wanted value is made from
// the flag by a test push; an unwanted one needs no pop, since nothing was pushed, and is warned
// about when the statement has had no effect yet.
void FinishTest(CodeContext* context) {
  if (Codegen.valueFlag) {
    context->EmitTestPush();
    Codegen.valueFlag = 0;
    return;
  }
  if (!Codegen.effectCount) CompileWarning(context->statement, "code has no effect");
}

// ---- constants ----

static bool IsEmptyNode(const ObjTreeNode* node) {
  // A missing node counts as empty too, so callers can pass an absent child straight in. One that
  // has a child is not empty, even without a word or value: it is a wrapper whose content still
  // has to be compiled.
  return !node || (!node->word && node->value_kind == kValueNone && !node->ChildCount());
}

// Tests for a constant by compiling: the node's code is appended, then the words from at.count on
// are evaluated. With keep the code stays in the context whatever the answer is; without it both
// the code and the unfinished mark go back to what they were, so that a mere trial does not mark
// the body as unfinished.
bool CompileAndTestConstant(CodeContext* context, ObjTreeNode* node, Value* out, bool keep) {
  CodePosition at = SaveCodePosition(context);
  ObjTreeNode* unfinished = context->unfinished;
  {
    // The saved state covers the compile alone. effectCount starts from 0 inside it, so the choice
    // of warnings in the trial does not depend on what the surrounding statement did before.
    SavedCodegenState saved;
    Codegen.effectCount = 0;
    CompileValue(context, node);
  }
  bool constant = context->EvaluateConstant(at.count, out) == 0;
  if (!keep) {
    RestoreCodePosition(context, at);
    context->unfinished = unfinished;
  }
  return constant;
}

// Looks the constant up with this context active, so that an EvaluateExpressionConstant reached
// during the lookup compiles into it and not into a scratch one. The former context comes back
// afterwards, which lets these calls nest.
bool ConstantOfNode(CodeContext* context, ObjTreeNode* node, Value* out) {
  CodeContext* active = ActiveCodeContext;
  ActiveCodeContext = context;
  bool found = QuietNodeConstant(node, out);
  ActiveCodeContext = active;
  return found;
}

bool EvaluateExpressionConstant(ObjTreeNode* node, Value* out) {
  if (ActiveCodeContext) return CompileAndTestConstant(ActiveCodeContext, node, out, false);
  // Outside a body there is no code to append to, so a local context takes the trial code. It dies
  // on return, which is why ActiveCodeContext has to be null again before that; nested evaluations
  // during the trial share it.
  CodeContext scratch(GlobalLexer);
  ActiveCodeContext = &scratch;
  bool constant = CompileAndTestConstant(&scratch, node, out, false);
  ActiveCodeContext = nullptr;
  return constant;
}

// The folded constant of an operand's code from start, for the operator folds (expression
// arrays are no constants there).
static bool FoldableConstant(CodeContext* context, uint16_t start, Value* out) {
  return context->EvaluateConstant(start, out) == 0 && !IsExpressionArray(*out);
}

// Inserts the push of value before the code from position on, moving that code's jump targets.
static void InsertConstantAt(CodeContext* context, uint16_t position, Value value) {
  // The code after position is copied out, the push is emitted in its place and the copy is
  // appended again. lastTestPush is read before the cut and set afterwards, because it has to
  // point at the same instruction in its new place.
  std::vector<uint16_t> tail(context->code.begin() + position, context->code.end());
  uint16_t testPush = context->lastTestPush;
  context->Truncate(position);
  uint16_t before = context->Count();
  context->EmitPushConstant(value);
  uint16_t shift = static_cast<uint16_t>(context->Count() - before);
  QZInstr instr;
  std::string error;
  uint32_t at = 0;
  // Jump targets are absolute positions, so those inside the moved code must move with it. With
  // position 10 and a push of two words, a target of 15 becomes 17 and one of 10 becomes 12, while
  // 8 lies before the insertion and stays. The tail is decoded instruction by instruction, since a
  // plain operand word may look like a target.
  while (at < tail.size() && QZDecodeInstr(tail.data(), static_cast<uint32_t>(tail.size()), at, &instr, &error)) {
    for (uint32_t t : instr.targetAt)
      if (tail[t] != kNoTarget && tail[t] >= position) tail[t] = static_cast<uint16_t>(tail[t] + shift);
    at += instr.size;
  }
  for (uint16_t w : tail) context->Emit(w);
  if (testPush != 0xFFFF && testPush >= position) context->lastTestPush = static_cast<uint16_t>(testPush + shift);
}

// ---- references ----

static const ReferenceChain* ChainOf(const ObjTreeNode* node) {
  // Null for a null node and for a node of another kind, so callers can test the chain alone
  // without asking for the node's kind first.
  return node && NodeKind(node) == kNodeReference ? ReferenceAt(NodeId(node)) : nullptr;
}

// The name of a var item is the name of its var value.
static uint16_t ItemNameId(const ReferenceItem& item) {
  // A builtin item carries its name id directly; for other items the id selects a var value, and
  // the name has to be fetched from there. Passing one kind of id where the other is expected
  // would name a different variable.
  return item.flags & kRefBuiltin ? item.id : VarValueName(item.id);
}

static bool IsCallItem(const ReferenceItem& item) { return item.flags & (kRefProc | kRefVerb); }

// The words of one element that is not a call.
__attribute__((always_inline)) static inline void EmitElementInline(CodeContext* context, ObjTreeNode* node,
                                                                    const ReferenceItem& item, bool first,
                                                                    bool writing) {
  // The order of these tests matters. A var of the proc, an argument or a global may have an id
  // that happens to equal a reference word, so its flags are looked at before the id is taken as a
  // special word; without that check the variable would be written as the word.
  bool special = IsQZRefWord(item.id) && !(item.flags & (kRefInProc | kRefArgument | kRefGlobal));
  if ((item.flags & kRefBuiltin) || special) {
    context->Emit(item.id);
    return;
  }
  // Arguments and locals are written as an index into the context's tables, found by name. The
  // writing flag goes along to the lookup, so a read and a write of the same name are told apart
  // there.
  if (item.flags & kRefArgument) {
    uint16_t index = context->FindArgument(ItemNameId(item), writing);
    if (index == 0xFFFF) CompileError(node, "invalid variable");
    context->EmitPair(qzref::kArgument, index);
    return;
  }
  if (item.flags & kRefGlobal) {
    context->EmitPair(qzref::kGlobal, item.id);
    return;
  }
  uint16_t name = ItemNameId(item);
  // The first element of a path is looked up among the locals, a later one is a member and is
  // written as its bare name id. In a.b, a becomes the pair kLocal and index, and b becomes one
  // word.
  if (first) {
    uint16_t index = context->FindLocal(name, writing);
    if (index == 0xFFFF) CompileError(node, "invalid variable");
    context->EmitPair(qzref::kLocal, index);
    return;
  }
  // A bare name shares its number range with the reference words, which begin at kQZRefBase. A
  // name id from there on would be read back as such a word, so it is refused here.
  if (name >= kQZRefBase) CompileError(node, "too many names for a reference (name id %hu)", name);
  context->Emit(name);
}

static void EmitElement(CodeContext* context, ObjTreeNode* node, const ReferenceItem& item, bool first, bool writing) {
  EmitElementInline(context, node, item, first, writing);
}

// Writes the pending word once, directly before the last element of the path; the heads of a chain
// come earlier. Clearing the flag keeps it from being written a second time by a reference nested
// further on. Quick ways that do not call this must refuse to run while a prefix is pending.
static void EmitPrefix(CodeContext* context) {
  if (!Codegen.prefixPending) return;
  context->Emit(Codegen.prefixWord);
  Codegen.prefixPending = false;
}

// Compares everything but the last element, and asks for equal lengths. a.b.c and a.b.d have the
// same head; a.b and a.b.c do not, although one begins with the other. Two chains of one element
// have an empty head and would compare equal, which is why EmitVariablePath treats that length
// before it gets here.
static bool SameHead(const ReferenceChain* a, const ReferenceChain* b) {
  if (a->count != b->count) return false;
  for (uint16_t i = 0; i + 1 < a->count; i++)
    if (!SameReferenceItem(a->items[i], b->items[i])) return false;
  return true;
}

// A variable path (no call), the chain at index, with the repetition rules of the chain cache
// (which a lone name read does not look at).
static void EmitVariablePath(CodeContext* context, ObjTreeNode* node, uint16_t index, const ReferenceChain* chain,
                             bool writing) {
  uint16_t n = chain->count;
  const ReferenceItem& last = chain->items[n - 1];
  if (n == 1) {
    // One element: never cached; a write may end the cache of a chain that it changes.
    EmitPrefix(context);
    EmitElementInline(context, node, last, true, writing);
    // A write to one name makes the cached head stale when that name is the head. After a.x was
    // cached, writing a ends the cache and writing c leaves it. A cached chain of more than two
    // elements is dropped whichever name is written, since just its first element could be
    // compared here.
    if (writing && context->chainCacheCount) {
      const ReferenceChain* cached = ReferenceAt(context->chainCache);
      if (cached && ((cached->count == 2 && SameReferenceItem(last, cached->items[0])) || cached->count > 2))
        context->DropChainCache();
    }
    return;
  }
  const ReferenceChain* cached =
      context->chainCacheCount && (n >= 2 || writing) ? ReferenceAt(context->chainCache) : nullptr;
  // A path that ends in a global does not depend on the object before it, so its head is not
  // written and the cache is not replaced by it.
  if (n >= 2 && (last.flags & kRefGlobal) && !(last.flags & kRefBuiltin)) {
    EmitPrefix(context);
    EmitElement(context, node, last, false, writing);
  } else if (n >= 2 && cached && !CodegenFullReferences && SameHead(chain, cached)) {
    // The repetition form: the object reached by the last full chain is still at hand, so the last
    // element alone is enough. After a.b.c, the path a.b.d is written as d. It holds as long as
    // whatever may change that object drops the cache first.
    EmitPrefix(context);
    EmitElement(context, node, last, false, writing);
  } else {
    // The full form puts a kChain word before each element but the last, and then the last element
    // itself. The heads are read even when the path is written to, so writing is passed on for the
    // last element alone.
    for (uint16_t i = 0; i + 1 < n; i++) {
      context->Emit(qzref::kChain);
      EmitElement(context, node, chain->items[i], i == 0, false);
    }
    EmitPrefix(context);
    EmitElement(context, node, last, n == 1, writing);
    if (n >= 2) {
      context->chainCache = index;
      context->chainCacheCount = n;
      cached = chain;
    }
  }
  // A write through a path of two elements, such as a.x, leaves a as it was and the cache stays
  // usable. With three or more the written member may itself be a step of the cached head, so the
  // cache ends here, even when this very call has just set it.
  if (writing && cached) {
    if ((n == 1 && cached->count == 2 && SameReferenceItem(chain->items[0], cached->items[0])) || cached->count > 2)
      context->DropChainCache();
  }
}

// The reference node's chain as a variable path.
static void EmitReferenceChain(CodeContext* context, ObjTreeNode* n, const ReferenceChain* chain, bool writing) {
  if (!chain || !chain->count) {
    ReportBadKind(n, kNodeReference);
    return;
  }
  // A chain ending in a proc or verb has no variable to read or write. CompileCall handles such
  // chains itself and does not come through here.
  if (IsCallItem(chain->items[chain->count - 1])) {
    CompileError(n, writing ? "cannot assign a proc!" : "bad variable");
    return;
  }
  EmitVariablePath(context, n, NodeId(n), chain, writing);
}

namespace {

// Kinds of a ChainNames entry. 0 means that the chain was looked at and fits none of them, which
// is remembered as well; code that tests for a nonzero kind must deal with kChainHeadVar first,
// because that entry has no refWord.
constexpr uint8_t kChainLocal = 1;
constexpr uint8_t kChainArgument = 2;
constexpr uint8_t kChainHeadVar = 3;

// Whether EmitElement writes the item as its own id alone.
bool IsOneWordElement(const ReferenceItem& item) {
  // Must agree with the first test in EmitElementInline: FindNameOfChain relies on it to store the
  // head as a single word, and a difference between the two would make the quick way write other
  // words than the full one.
  return (item.flags & kRefBuiltin) ||
         (IsQZRefWord(item.id) && !(item.flags & (kRefInProc | kRefArgument | kRefGlobal)));
}

// The entry of the chain at index: a local or an argument when the chain is one var of the proc
// that is not a special word (what EmitElement makes of such an item), else kind 0.
__attribute__((noinline)) const ChainName& FindNameOfChain(uint16_t index) {
  // Chains share the table by index modulo kChainNames, so a chain that lands on a taken slot
  // replaces what was there. A reference to an entry is good until the next lookup that may fall
  // on the same slot. The key is index + 1, so that a zeroed slot does not pass for chain 0.
  ChainName& entry = ChainNames[index % kChainNames];
  entry = ChainName{index + 1u, 0, 0, nullptr, 0, false, 0};
  ChainNamesHeld = true;
  const ReferenceChain* chain = ReferenceAt(index);
  if (chain && chain->count == 2) {
    // head.var: the head's own word, then the var's name (what EmitElement writes of them).
    const ReferenceItem& head = chain->items[0];
    const ReferenceItem& last = chain->items[1];
    // Plain vars qualify, with no argument, global, builtin or call flag. A name from kQZRefBase
    // on is left at kind 0, so the full way gets it and reports the error.
    const uint32_t lastFlags = last.flags & (kRefBuiltin | kRefArgument | kRefGlobal | kRefProc | kRefVerb);
    if (IsOneWordElement(head) && lastFlags == 0 && !IsQZRefWord(last.id)) {
      const uint16_t name = VarValueName(last.id);
      if (name < kQZRefBase) {
        entry.kind = kChainHeadVar;
        entry.name = name;
        entry.headWord = head.id;
        // Points into the chain's own items and is not a copy, so the entry must not be used after
        // the reference table has been emptied or moved.
        entry.head = &head;
      }
    }
    return entry;
  }
  if (chain && chain->count == 1) {
    const ReferenceItem& item = chain->items[0];
    const uint32_t kindFlags = item.flags & (kRefBuiltin | kRefArgument | kRefGlobal | kRefProc | kRefVerb);
    if ((kindFlags == 0 && !IsQZRefWord(item.id)) || kindFlags == kRefArgument) {
      entry.kind = kindFlags == kRefArgument ? kChainArgument : kChainLocal;
      entry.refWord = kindFlags == kRefArgument ? qzref::kArgument : qzref::kLocal;
      entry.name = VarValueName(item.id);
      // Kept in the entry because constant vars may be read but not written: CompileReference
      // sends them the full way, where a write is reported.
      entry.readOnly = item.flags & kRefReadOnly;
    }
  }
  return entry;
}

inline const ChainName& NameOfChain(uint16_t index) {
  const ChainName& entry = ChainNames[index % kChainNames];
  return entry.key == index + 1u ? entry : FindNameOfChain(index);
}

// The table index of a local or argument entry; 0xFFFF when the table has no such name.
__attribute__((always_inline)) inline uint16_t IndexOfChainVar(CodeContext* context, const ChainName& entry, bool writing) {
  // 0xFFFF is no error at this point. The callers then fall back to the full way, which repeats
  // the lookup and reports an invalid variable with its node.
  return entry.kind == kChainArgument ? context->FindArgument(entry.name, writing)
                                      : context->FindLocal(entry.name, writing);
}

}  // namespace

// CompileReference past its quick answer.
static __attribute__((noinline)) void CompileReferenceInFull(CodeContext* context, ObjTreeNode* node, bool writing) {
  if ((node->word || node->value_kind != kValueNone) && NodeKind(node) == kNodeReference) {
    // A pending prefix must come between the chain words and the last element, and this short form
    // has no place for it, so such a reference goes through EmitReferenceChain.
    if (!Codegen.prefixPending) {
      // A local or argument written or read: its two words.
      const ChainName& entry = NameOfChain(NodeId(node));
      const bool var = entry.kind == kChainLocal || entry.kind == kChainArgument;
      const uint16_t index = var && !entry.readOnly ? IndexOfChainVar(context, entry, writing) : 0xFFFF;
      if (index != 0xFFFF) {
        context->EmitPair(entry.refWord, index);
        // A write may end the cache of a chain that it changes.
        if (writing && context->chainCacheCount) {
          const ReferenceChain* cached = ReferenceAt(context->chainCache);
          const ReferenceItem& item = ReferenceAt(NodeId(node))->items[0];
          if (cached && ((cached->count == 2 && SameReferenceItem(item, cached->items[0])) || cached->count > 2))
            context->DropChainCache();
        }
        return;
      }
    }
    // A name or path: its chain, refused for writing when it ends in a constant var.
    const ReferenceChain* chain = ReferenceAt(NodeId(node));
    // Just the last element decides, since that is what gets written: a path may pass through a
    // constant var and still change a member behind it. Builtin items are let through even when
    // read-only.
    if (writing && chain && chain->count) {
      uint32_t flags = chain->items[chain->count - 1].flags;
      if ((flags & kRefReadOnly) && !(flags & kRefBuiltin)) {
        CompileError(node, "cannot change constant value");
        return;
      }
    }
    EmitReferenceChain(context, node, chain, writing);
    return;
  }
  // A node with neither word nor value may be a wrapper around the real one. If nothing is found
  // inside, the node itself is kept so that errors still have a place to point at.
  ObjTreeNode* n = ObjTreeNode::SkipEmptyChain(node);
  if (!n) n = node;
  if (writing && !IsAssignable(n)) {
    CompileError(n, "cannot change constant value");
    return;
  }
  uint8_t kind = NodeKind(n);
  if (kind == kNodeReference) {
    EmitReferenceChain(context, n, ChainOf(n), writing);
    return;
  }
  // A local's own declaration can stand where a reference is expected, as the left side of its
  // initialiser does. It is written as kLocal and an index, the same two words that a later use of
  // the name gives.
  if (kind == kNodeVarDefinition) {
    uint16_t index = context->FindLocal(VarNameId(NodeId(n), false), writing);
    if (index == 0xFFFF) CompileError(n, "invalid variable");
    context->Emit(qzref::kLocal);
    context->Emit(index);
    return;
  }
  if (kind == kNodeNumber || kind == kNodeSmallNumber) {
    context->Emit(qzref::kConstant);
    context->EmitConstantWords(NodeKindConstant(n));
    return;
  }
  ReportBadKind(n, kNodeReference);
}

// A local or an argument whose chain was met before, read or written (when no chain cache can
// end with the write) at once, without a frame; everything else goes the full way.
void CompileReference(CodeContext* context, ObjTreeNode* node, bool writing) {
  if ((node->word || node->value_kind != kValueNone) && NodeKind(node) == kNodeReference && !Codegen.prefixPending &&
      context->code.RoomFor(2) && !Codegen.codeTrace && (!writing || !context->chainCacheCount)) [[likely]] {
    // The table is looked at but not filled here. A chain that has no entry yet, or lost its slot
    // to another one, fails the key test and goes the full way, which makes the entry; the next
    // use is then quick.
    const uint16_t chain = NodeId(node);
    const ChainName& entry = ChainNames[chain % kChainNames];
    if (entry.key == chain + 1u && (entry.kind == kChainLocal || entry.kind == kChainArgument) && !entry.readOnly) {
      const uint16_t index = IndexOfChainVar(context, entry, writing);
      if (index != 0xFFFF) {
        // ExtendInRoom relies on the RoomFor(2) test made above, so the two numbers have to be
        // changed together. The words must equal those of the EmitPair in CompileReferenceInFull.
        uint16_t* at = context->code.ExtendInRoom(2);
        at[0] = entry.refWord;
        at[1] = index;
        return;
      }
    }
  }
  CompileReferenceInFull(context, node, writing);
}

// ---- expressions ----

void CompileExpression(CodeContext* context, ObjTreeNode* node) {
  // Each way through that reports no error leaves one value on the stack. A missing node gives
  // null, and so does one that is not defined yet, so that operators and calls around it find the
  // number of operands they count on.
  if (!node) {
    context->EmitPushConstant(kNullValue);
    return;
  }
  if (!node->word && node->value_kind == kValueNone && node->ChildCount() == 1) {
    CompileValue(context, node->Child(0));
    return;
  }
  if (!IsDefined(node)) {
    // Just the first undefined node is kept, as the place to name or come back to. The null pushed
    // after it stands in for the value and does not mean that the expression is null.
    if (!context->unfinished) context->unfinished = node;
    context->EmitPushConstant(kNullValue);
    return;
  }
  uint8_t kind = NodeKind(node);
  switch (kind) {
    case kNodeReference: {
      const ReferenceChain* chain = ReferenceAt(NodeId(node));
      if (chain && chain->count == 1 && (node->word || node->value_kind != kValueNone)) {
        // One name read: the path of a single element, which no chain cache repeats.
        const ReferenceItem& item = chain->items[0];
        if (!IsCallItem(item)) {
          // The word null is parsed as a reference but is a constant. Pushing it as one lets
          // EvaluateConstant and the folds see it, which a kPushVar would not.
          if (item.id == qzref::kNull) {
            context->EmitPushConstant(kNullValue);
            return;
          }
          context->Emit(qzop::kPushVar);
          EmitPrefix(context);
          EmitElementInline(context, node, item, true, false);
          return;
        }
      }
      // Tested on the last element, so a.f without parentheses is refused while a.f.x, whose last
      // element is a variable, goes on to the path code below.
      if (chain && chain->count && IsCallItem(chain->items[chain->count - 1])) {
        // A proc named without call: its value is the proc.
        CompileError(node, "invalid expression");
        return;
      }
      if (chain && chain->count == 1 && chain->items[0].id == qzref::kNull) {
        context->EmitPushConstant(kNullValue);
        return;
      }
      context->Emit(qzop::kPushVar);
      // A node with a word or a value is its own inner node: the chain is the one at hand.
      if (node->word || node->value_kind != kValueNone) EmitReferenceChain(context, node, chain, false);
      else CompileReference(context, node, false);
      return;
    }
    case kNodeVarId:
      context->Emit(qzop::kPushVar);
      context->Emit(NodeId(node));
      return;
    case kNodeSmallNumber:
      // The integer itself: 80 n.
      context->EmitPair(qzop::kPushNumber, NodeId(node));
      return;
    case kNodeText:
    case kNodeObjType:
    case kNodeImageType:
    case kNodeTurfType:
    case kNodeNumber:
    case kNodeProc:
    case kNodeMobType:
    case kNodeAreaType:
    case kNodeFile:
    case kNodeDatumType:
    case kNodeSavefileType:
    case kNodeListType:
    case kNodeMapPop:
      context->EmitPushConstant(NodeKindConstant(node));
      return;
    case kNodeClientType:
      context->EmitPushConstant(MakeValue(0, kValClientType));
      return;
    default:
      CompileError(node, "invalid expression");
      return;
  }
}

// CompileLeaf past its quick answers.
static __attribute__((noinline)) void CompileLeafInFull(CodeContext* context, ObjTreeNode* node) {
  const uint32_t flags = node->flags;
  if (flags & kNodeDefined) {
    const uint8_t kind = NodeKind(node);
    if (kind == kNodeSmallNumber) {
      context->EmitPair(qzop::kPushNumber, NodeId(node));
      return;
    }
    if (kind == kNodeReference && !Codegen.prefixPending) {
      const uint16_t at = NodeId(node);
      const ChainName& entry = NameOfChain(at);
      if (entry.kind == kChainHeadVar) {
        // The repetition form when the chain last written has the same head; else the path in
        // full, which becomes the one last written.
        bool repeat = false;
        // The repetition form needs the cached chain to be this same one or another of two
        // elements with an equal head. For src.a followed by src.b the first read writes four
        // words (kPushVar, kChain, the head, the name) and the second one two (kPushVar, the
        // name).
        if (context->chainCacheCount && !CodegenFullReferences) {
          const ReferenceChain* cached = context->chainCache == at ? nullptr : ReferenceAt(context->chainCache);
          repeat = context->chainCache == at ||
                   (cached && cached->count == 2 && SameReferenceItem(*entry.head, cached->items[0]));
        }
        if (repeat) {
          context->EmitPair(qzop::kPushVar, entry.name);
        } else {
          context->EmitPair(qzop::kPushVar, qzref::kChain);
          context->EmitPair(entry.headWord, entry.name);
          // The cache must name the chain that was written in full last. Without this the next
          // path with the same head would be shortened against an older chain, or not shortened at
          // all.
          context->chainCache = at;
          context->chainCacheCount = 2;
        }
        return;
      }
      if (entry.kind) {
        const uint16_t index = IndexOfChainVar(context, entry, false);
        if (index != 0xFFFF) {
          context->EmitTriple(qzop::kPushVar, entry.refWord, index);
          return;
        }
      }
    }
  }
  CompileExpression(context, node);
}

// The words of a leaf that CompileLeaf writes at once, stored from words on (the caller made room
// for 3 beyond the code and counts them in when it keeps them): a small number (a constant) and a
// read of a local or an argument whose chain was met before; 0 for any other leaf, which goes the
// full way. Finding the local or argument marks it used, as the full way does.
__attribute__((always_inline)) static inline uint32_t QuickLeafWords(CodeContext* context, const ObjTreeNode* node,
                                                                     uint16_t* words, bool* constant) {
  // Writes at most three words past the end of the code and does not change the count, so a caller
  // can drop them by doing nothing. An entry of kind kChainHeadVar is refused, because its words
  // depend on the chain cache and may set it.
  const uint32_t flags = node->flags;
  if (!(flags & kNodeDefined)) return 0;
  const uint8_t kind = NodeKind(node);
  if (kind == kNodeSmallNumber) {
    words[0] = qzop::kPushNumber;
    words[1] = NodeId(node);
    *constant = true;
    return 2;
  }
  if (kind != kNodeReference || Codegen.prefixPending) return 0;
  const uint16_t chain = NodeId(node);
  const ChainName& entry = ChainNames[chain % kChainNames];
  if (entry.key != chain + 1u || (entry.kind != kChainLocal && entry.kind != kChainArgument)) return 0;
  const uint16_t index = IndexOfChainVar(context, entry, false);
  if (index == 0xFFFF) return 0;
  words[0] = qzop::kPushVar;
  words[1] = entry.refWord;
  words[2] = index;
  *constant = false;
  return 3;
}

// The quick leaves written at once (no call, so no frame) when the buffer has room; everything
// else, and a buffer without room, goes the full way, which writes the same words.
void CompileLeaf(CodeContext* context, ObjTreeNode* node) {
  if (context->code.RoomFor(3) && !Codegen.codeTrace) [[likely]] {
    bool constant;
    // The words go straight to the buffer's end and become part of the code with ExtendInRoom.
    // When n is 0 nothing has been kept, so the full way starts from the same position.
    const uint32_t n = QuickLeafWords(context, node, context->code.end(), &constant);
    if (n) {
      context->code.ExtendInRoom(n);
      return;
    }
  }
  CompileLeafInFull(context, node);
}

// An operator of two operands that are both quick leaves, not both constants: their words and
// the opcode at once, which is what each operator's compiler writes for them (a constant beside
// a variable folds into nothing but itself); true when written. noModuloZero refuses a constant
// 0 on the right (% reports it).
static bool QuickLeafPair(CodeContext* context, ObjTreeNode* node, uint16_t opcode, bool noModuloZero) {
  // Seven words is the most this can write: three for each variable read and one for the opcode.
  // Operators with more than two operands go to their own compiler.
  if (node->ChildCount() != 2 || !context->code.RoomFor(7) || Codegen.codeTrace) return false;
  const ObjTreeNode* left = node->Child(0);
  const ObjTreeNode* right = node->Child(1);
  // A child with a word is an expression of its own, and one without a value is a wrapper or
  // empty, so neither can be a quick leaf.
  if (left->word || left->value_kind == kValueNone || right->word || right->value_kind == kValueNone) return false;
  uint16_t* const words = context->code.end();
  bool constantA, constantB;
  const uint32_t na = QuickLeafWords(context, left, words, &constantA);
  const uint32_t nb = na ? QuickLeafWords(context, right, words + na, &constantB) : 0;
  // Nothing has been counted in up to here, so a refusal needs no undoing. Two constants are left
  // to the operator's compiler, which can fold them: 2 + 3 goes there, x + 3 is written here.
  // words[na + 1] is the number of the right-hand constant, because a small number is stored as
  // opcode and value.
  if (!nb || (constantA && constantB) || (noModuloZero && constantB && words[na + 1] == 0)) return false;
  words[na + nb] = opcode;
  context->code.ExtendInRoom(na + nb + 1);
  FinishValue(context);
  return true;
}

// An argument left out or left empty takes the fallback, so a fixed-argument builtin can be
// emitted with its full number of operands.
void CompileArgument(CodeContext* context, ObjTreeNode* node, uint32_t index, Value fallback) {
  ObjTreeNode* child = node ? node->Child(index) : nullptr;
  if (IsEmptyNode(child)) {
    context->EmitPushConstant(fallback);
    return;
  }
  CompileValue(context, child);
}

// An operand: an absent or empty one is null; a leaf (a value without a word) is its own
// expression.
static inline void CompileOperand(CodeContext* context, ObjTreeNode* child) {
  // The leaf test comes first as it is the common case and skips two calls. A node with both a
  // word and a value is not a leaf: its word selects the operation, so it has to go through
  // CompileValue.
  if (child && !child->word && child->value_kind != kValueNone) CompileLeaf(context, child);
  else if (IsEmptyNode(child)) context->EmitPushConstant(kNullValue);
  else CompileValue(context, child);
}

bool IsAssignable(ObjTreeNode* node) {
  if (!node) return false;
  if (node->value_kind != kValueNone || node->word) {
    uint8_t kind = NodeKind(node);
    switch (kind) {
      case kNodeText: case kNodeObjType: case kNodeImageType: case kNodeTurfType: case kNodeSmallNumber:
      case kNodeNumber: case kNodeProc: case kNodeMobType: case kNodeAreaType: case kNodeFile:
      case kNodeDatumType: case kNodeSavefileType: case kNodeClientType: case kNodeListType: case kNodeMapPop:
        return node->value_kind != kValueNone;
      default: break;
    }
    if (kind == kNodeReference) {
      const ReferenceChain* chain = ChainOf(node);
      // Constant vars are read-only; the run time guards its own read-only members.
      if (!chain || !chain->count) return true;
      uint32_t flags = chain->items[chain->count - 1].flags;
      return !(flags & kRefReadOnly) || (flags & kRefBuiltin);
    }
    return true;
  }
  // A wrapper with one child can be assigned to when an index expression lies inside: one child if
  // the list is the node's own value, two if the list is the first child. Another expression
  // there, such as a sum, has no place to store to.
  if (node->ChildCount() != 1) return true;
  ObjTreeNode* inner = ObjTreeNode::SkipEmptyChain(node->Child(0));
  if (!inner || inner->word != qzw::kIndexNode || inner->ChildCount() < 1 || inner->ChildCount() > 2) return false;
  const ReferenceChain* list = ChainOf(ObjTreeNode::SkipEmptyChain(inner->Child(0)));
  // Elements of a list whose var carries kRefScreenList cannot be assigned through an index. A
  // list that is not a plain reference is let through, since its flags are not known here.
  return !(list && list->count && (list->items[list->count - 1].flags & kRefScreenList));
}

// ---- folded operators ----

namespace {

// The two arithmetic kinds must stay in front of the bit kinds: kind <= kFoldProduct decides
// whether the result is taken from the float or from the 16-bit accumulator.
enum FoldKind { kFoldSum, kFoldProduct, kFoldAnd, kFoldOr, kFoldXor };

Value Num(float f) { return MakeFloatValue(f); }

}  // namespace

// + * & | ^: the leading run of constants folds into one, later operands stay in place.
static void CompileFoldedChain(CodeContext* context, ObjTreeNode* node, FoldKind kind) {
  uint16_t opcode = kind == kFoldSum ? qzop::kAdd : kind == kFoldProduct ? qzop::kMultiply
                    : kind == kFoldAnd ? qzop::kBitAnd : kind == kFoldOr ? qzop::kBitOr : qzop::kBitXor;
  if (!CheckArgCount(node, 2, 0, false)) {
    FinishValue(context);
    return;
  }
  // Code before start belongs to the surrounding expression. Folding cuts back to start at most,
  // so what was emitted earlier stays as it is.
  uint16_t start = context->Count();
  bool leading = true;     // every operand so far was a constant folded into acc
  uint32_t folded = 0;
  // The accumulators begin with the neutral value of their operator (0 for +, | and ^, 1 for *,
  // all 16 bits set for &), so the first constant goes through the same step as the rest.
  float acc = kind == kFoldProduct ? 1.0f : 0.0f;
  uint32_t bits = kind == kFoldAnd ? 0xFFFF : 0;
  bool allText = kind == kFoldSum;
  std::string text;
  bool emittedAny = false;  // an operand's code stands in the output
  for (uint32_t i = 0; i < node->ChildCount(); i++) {
    uint16_t at = context->Count();
    CompileOperand(context, node->Child(i));
    Value v;
    bool constant = FoldableConstant(context, at, &v);
    if (allText) {
      const StringRecord* s = constant && v.type == kValText ? GetCompiledString(static_cast<uint16_t>(v.data)) : nullptr;
      if (s) text += s->text ? s->text : "";
      else allText = false;
    }
    // Traced for 3 + 4 + x + 5: 3 and 4 are compiled, added to acc and cut off again. At x the
    // push of 7 goes in before its code and an add follows; 5 is then pushed and added at run
    // time. Later constants are not joined, so the order of evaluation is kept.
    if (leading && constant && v.type == kValNumber) {
      float f = ValueNumber(v);
      if (kind == kFoldSum) acc += f;
      else if (kind == kFoldProduct) acc *= f;
      else if (kind == kFoldAnd) bits &= NumberToId(f);
      else if (kind == kFoldOr) bits |= NumberToId(f);
      else bits ^= NumberToId(f);
      folded++;
      context->Truncate(at);
      continue;
    }
    if (leading) {
      leading = false;
      if (folded) {
        // x has to be compiled before it is known not to be a constant, so by now its code stands
        // where the folded constant belongs. The insertion puts the constant below it on the
        // stack, as the left operand.
        InsertConstantAt(context, at, kind <= kFoldProduct ? Num(acc) : Num(static_cast<float>(bits)));
        emittedAny = true;
      }
    }
    if (emittedAny) context->Emit(opcode);
    emittedAny = true;
  }
  // Texts do not enter the number fold, so their pushes are still in the code and are cut off as a
  // whole: "ab" + "cd" becomes a push of "abcd". One operand that is no constant text turns this
  // off for the whole chain, even if texts stand next to each other elsewhere in it.
  if (allText && node->ChildCount() >= 2) {
    context->Truncate(start);
    context->DropChainCache();
    context->EmitPushConstant(MakeValue(InternPlainText(text.c_str()), kValText));
  } else if (leading) {
    context->EmitPushConstant(kind <= kFoldProduct ? Num(acc) : Num(static_cast<float>(bits)));
  }
  FinishValue(context);
}

static void CompileMinus(CodeContext* context, ObjTreeNode* node) {
  if (!CheckArgCount(node, 1, 0, false)) {
    FinishValue(context);
    return;
  }
  uint16_t start = context->Count();
  bool allConstant = true;
  float result = 0;
  for (uint32_t i = 0; i < node->ChildCount(); i++) {
    uint16_t at = context->Count();
    CompileOperand(context, node->Child(i));
    Value v;
    bool constant = FoldableConstant(context, at, &v) && v.type == kValNumber;
    // Subtraction is folded as a whole or not at all. 10 - 3 - 2 gives 10, 7 and then 5, and the
    // code from start on is replaced by a push of 5. In x - 3 - 2 the result is worked out without
    // meaning and not used, and the code stays.
    allConstant = allConstant && constant;
    if (constant) result = i == 0 ? ValueNumber(v) : result - ValueNumber(v);
    if (i > 0) context->Emit(qzop::kSubtract);
  }
  // With one operand the loop emits no subtraction, so the negation is added here and to the
  // folded result: -5 compiles 5 and a negate, then becomes a push of -5.
  if (node->ChildCount() == 1) {
    context->Emit(qzop::kNegate);
    result = -result;
  }
  if (allConstant) {
    context->Truncate(start);
    context->EmitPushConstant(Num(result));
  }
  FinishValue(context);
}

static void CompileDivide(CodeContext* context, ObjTreeNode* node) {
  if (!CheckArgCount(node, 2, 0, false)) {
    FinishValue(context);
    return;
  }
  uint16_t start = context->Count();
  bool allConstant = true;
  float result = 0;
  for (uint32_t i = 0; i < node->ChildCount(); i++) {
    uint16_t at = context->Count();
    CompileOperand(context, node->Child(i));
    Value v;
    bool constant = FoldableConstant(context, at, &v) && v.type == kValNumber;
    if (allConstant && constant && i > 0 && ValueNumber(v) == 0.0f)
      CompileError(node->Child(i), "attempt to divide by zero");
    // Folded from left to right like the run time does it: 12 / 3 / 2 gives 4 and then 2. As with
    // minus, one operand that is no number constant keeps all of the emitted code.
    allConstant = allConstant && constant;
    if (constant) result = i == 0 ? ValueNumber(v) : result / ValueNumber(v);
    if (i > 0) context->Emit(qzop::kDivide);
  }
  if (allConstant) {
    context->Truncate(start);
    context->EmitPushConstant(Num(result));
  }
  FinishValue(context);
}

// The binary operators with a fixed opcode; fold selects the compile-time rule of % and the
// shifts.
static void CompileBinary(CodeContext* context, ObjTreeNode* node, uint16_t opcode) {
  if (!CheckArgCount(node, 2, 2, opcode == qzop::kPower)) {
    FinishValue(context);
    return;
  }
  uint16_t start = context->Count();
  Value v[2];
  bool constant[2];
  for (uint32_t i = 0; i < 2; i++) {
    uint16_t at = context->Count();
    CompileOperand(context, node->Child(i));
    constant[i] = FoldableConstant(context, at, &v[i]);
  }
  bool both = constant[0] && constant[1];
  // Tested on the integer value, so a right side of 0.5 is refused as well. The left side need not
  // be constant for the error. Clearing both keeps the integer remainder below from being taken
  // with a zero divisor, which would crash the builder.
  if (opcode == qzop::kModulo && constant[1] && ValueToInt(v[1]) == 0) {
    CompileError(node->Child(1), "attempted division by zero");
    both = false;
  }
  context->Emit(opcode);
  // Of the operators that come here just these three are folded. Power and the comparisons keep
  // their code even with two constant operands.
  if (both && (opcode == qzop::kModulo || opcode == qzop::kShiftLeft || opcode == qzop::kShiftRight)) {
    int32_t a = ValueToInt(v[0]);
    int32_t b = ValueToInt(v[1]);
    float r;
    if (opcode == qzop::kModulo) {
      // The lowest int32 value divided by -1 overflows, which is undefined in C++ for % as well,
      // so the remainder, 0 for every a, is given without computing it.
      r = static_cast<float>(b == -1 ? 0 : a % b);
    } else {
      // The count is limited to 0 to 31, since a larger shift of a 32-bit value is undefined: 1 <<
      // 33 shifts by 1 and folds to 2. The left shift runs on the unsigned form so that a negative
      // a is no problem, and the right shift keeps the sign.
      uint32_t s = static_cast<uint32_t>(ClampToUShort(ValueNumber(v[1]))) & 31;
      r = opcode == qzop::kShiftLeft ? static_cast<float>(static_cast<int32_t>(static_cast<uint32_t>(a) << s))
                                     : static_cast<float>(a >> s);
    }
    context->Truncate(start);
    context->EmitPushConstant(Num(r));
  }
  FinishValue(context);
}

// A binary operator: two quick leaves at once (QuickLeafPair), else its compiler's full way.
static void CompileQuickOrBinary(CodeContext* context, ObjTreeNode* node, uint16_t opcode) {
  if (!QuickLeafPair(context, node, opcode, opcode == qzop::kModulo)) CompileBinary(context, node, opcode);
}

static void CompileUnary(CodeContext* context, ObjTreeNode* node, uint16_t opcode) {
  if (!CheckArgCount(node, 1, 1, false)) {
    FinishValue(context);
    return;
  }
  uint16_t start = context->Count();
  CompileOperand(context, node->Child(0));
  Value v;
  bool constant = FoldableConstant(context, start, &v);
  context->Emit(opcode);
  if (constant) {
    // Not looks at the truth of the constant, whatever its type, and gives 0 or 1. The complement
    // is cut to 16 bits: ~5 folds to 65530 and not to -6.
    float r = opcode == qzop::kNot ? (ConstantIsTrue(v) ? 0.0f : 1.0f)
                                   : static_cast<float>(~NumberToId(ValueNumber(v)) & 0xFFFF);
    context->Truncate(start);
    context->EmitPushConstant(Num(r));
  }
  FinishValue(context);
}

// == chains, cmptext (113) and cmptextEx (55).
static void CompileEqualChain(CodeContext* context, ObjTreeNode* node, uint16_t opcode) {
  if (!CheckArgCount(node, 2, 0, false)) {
    FinishValue(context);
    return;
  }
  std::vector<uint16_t> exits;
  CompileOperand(context, node->Child(0));
  uint32_t n = node->ChildCount();
  for (uint32_t i = 1; i < n; i++) {
    CompileOperand(context, node->Child(i));
    context->Emit(opcode);
    // In a == b == c a failed first comparison jumps over the rest. There is no jump after the
    // last comparison, because the code simply runs on to the same place.
    if (i + 1 < n) exits.push_back(context->EmitJump(qzop::kJumpIfFalse));
  }
  // The exits land on the pop below and not behind it, so a chain left early and one that ran to
  // its end both drop the value still on the stack before the test result is pushed.
  for (uint16_t at : exits) context->PatchHere(at);
  context->Emit(qzop::kPop);
  if (Codegen.valueFlag) {
    context->EmitTestPush();
    Codegen.valueFlag = 0;
  } else {
    context->EmitTestPush();
    FinishValue(context);
  }
}

// && (179) and || (178).
static void CompileLogic(CodeContext* context, ObjTreeNode* node, bool isAnd) {
  if (!CheckArgCount(node, 2, 0, false)) {
    FinishValue(context);
    return;
  }
  std::vector<uint16_t> exits;
  uint32_t n = node->ChildCount();
  for (uint32_t i = 0; i < n; i++) {
    uint16_t at = context->Count();
    CompileOperand(context, node->Child(i));
    // The last operand gives the value of the whole expression, so it is neither folded away nor
    // followed by a jump.
    if (i + 1 == n) break;
    Value v;
    if (FoldableConstant(context, at, &v)) {
      // A constant that cannot decide is removed: true in &&, false in ||. So 1 && x is compiled
      // as x alone. A constant that does decide stays as the result and ends the loop: in x && 0
      // && y, y is not compiled at all, and errors in it are not reported.
      if (ConstantIsTrue(v) == isAnd) {
        RestoreCodePosition(context, {at, context->currentFile, context->currentLine, context->lastTestPush});
        continue;
      }
      break;  // decides the result; the rest is not compiled
    }
    exits.push_back(context->EmitJump(isAnd ? qzop::kAndJump : qzop::kOrJump));
  }
  for (uint16_t at : exits) context->PatchHere(at);
  FinishValue(context);
}

static void CompileConditional(CodeContext* context, ObjTreeNode* node) {
  if (!CheckArgCount(node, 3, 3, false)) {
    FinishValue(context);
    return;
  }
  uint16_t at = context->Count();
  CompileOperand(context, node->Child(0));
  Value v;
  if (FoldableConstant(context, at, &v)) {
    // With a constant condition just the chosen branch is compiled: 1 ? a : b leaves the code of a
    // and nothing of b. The cache is dropped with the condition's code, since it may name a chain
    // whose words have just been cut off.
    context->Truncate(at);
    context->DropChainCache();
    CompileOperand(context, node->Child(ConstantIsTrue(v) ? 1 : 2));
  } else {
    // A condition that ends by pushing its test result has the flag set already. Taking the push
    // off again leaves the flag for the jump; other conditions leave a value, which kTest turns
    // into the flag.
    if (context->EndsWithTestPush()) context->Truncate(context->lastTestPush);
    else context->Emit(qzop::kTest);
    uint16_t toElse = context->EmitJump(qzop::kJumpIfFalse);
    context->MarkJoinPoint();
    CompileOperand(context, node->Child(1));
    // Without this jump the first branch would run on into the second one and leave two values.
    // toElse is patched after it, so that a false condition starts at the second branch.
    uint16_t toEnd = context->EmitJump(qzop::kJump);
    context->PatchHere(toElse);
    CompileOperand(context, node->Child(2));
    context->PatchHere(toEnd);
  }
  FinishValue(context);
}

// ---- texts, lists, new, index ----

void CompileFormatText(CodeContext* context, ObjTreeNode* node, uint16_t opcode) {
  ObjTreeNode* textNode = node;
  uint32_t first = 0;
  // Two forms come here. A node that is a text itself has its operands from child 0 on; otherwise
  // the text is the first child and the operands begin at child 1, which is what first holds.
  if (NodeKind(node) != kNodeText || node->value_kind != kValueText) {
    ObjTreeNode* c = node->Child(0);
    textNode = c && NodeKind(c) == kNodeText && c->value_kind != kValueNone ? c : nullptr;
    first = 1;
  }
  uint16_t id = textNode ? NodeId(textNode) : kNoTableId;
  if (id == kNoTableId) {
    CompileError(node, "bad format string");
    return;
  }
  const StringRecord* s = GetCompiledString(id);
  const char* text = s && s->text ? s->text : "";
  uint32_t next = first, count = 0;
  // Each 0xFF with a byte after it is a code (the byte after it is taken as the code even when it
  // is 0xFF itself).
  for (const char* p = strchr(text, '\xFF'); p && p[1]; p = strchr(p + 2, '\xFF')) {
    unsigned code = static_cast<unsigned char>(p[1]);
    // Codes in these two ranges take the next operand, others take none. For a text with two such
    // codes and one other code, two operands are compiled and the count word is 2. Stepping on by
    // p + 2 keeps a code byte from being read as the start of another code.
    if ((code >= 1 && code <= 5) || (code >= 42 && code <= 45)) {
      if (next >= node->ChildCount()) {
        CompileError(node, "too few arguments");
        return;
      }
      CompileOperand(context, node->Child(next++));
      count++;
    }
  }
  // An operand without a code in the text would stay on the stack, as the instruction takes count
  // values, so it is reported and the instruction is not written.
  if (next < node->ChildCount()) {
    CompileError(node->Child(next), "extra argument");
    return;
  }
  context->Emit(opcode);
  context->Emit(id);
  context->Emit(static_cast<uint16_t>(count));
}

static bool IsArglist(const ObjTreeNode* node) {
  const ObjTreeNode* n = node ? ObjTreeNode::SkipEmptyChain(const_cast<ObjTreeNode*>(node)) : nullptr;
  return n && n->word == qzw::kArglist;
}

static void CompileList(CodeContext* context, ObjTreeNode* node) {
  bool named = false;
  for (uint32_t i = 0; i < node->ChildCount(); i++) {
    ObjTreeNode* c = ObjTreeNode::SkipEmptyChain(node->Child(i));
    // This has to be known before the first item is written. In list("a", k = 2) the second item
    // makes the list associative, and "a" then needs a key in front of it.
    named = named || (c && c->word == qzw::kAssign);
  }
  uint32_t n = node->ChildCount();
  for (uint32_t i = 0; i < n; i++) {
    ObjTreeNode* c = node->Child(i);
    ObjTreeNode* inner = ObjTreeNode::SkipEmptyChain(c);
    if (IsArglist(c)) CompileError(inner, "arglist() or named arguments cannot be used here");
    if (named && inner && inner->word == qzw::kAssign) {
      if (CheckArgCount(inner, 2, 2, false)) {
        CompileOperand(context, inner->Child(0));
        CompileOperand(context, inner->Child(1));
      }
      continue;
    }
    // In an associative list a plain item gets its place, counted from 1, as its key. So list("a",
    // k = 2) pushes 1, "a", k, 2 and has a count word of 2: pairs are counted, not values.
    if (named) context->EmitPushConstant(Num(static_cast<float>(i + 1)));
    CompileOperand(context, c);
  }
  context->Emit(named ? qzop::kAssocList : context->outputTargetDepth ? qzop::kTempList : qzop::kList);
  context->Emit(static_cast<uint16_t>(n));
  FinishValue(context);
}

static void CompileNewList(CodeContext* context, ObjTreeNode* node) {
  for (uint32_t i = 0; i < node->ChildCount(); i++) {
    CompileOperand(context, node->Child(i));
    // Each child is a type that is made at once with no arguments; the new objects stay on the
    // stack until the list instruction gathers them.
    context->Emit(qzop::kNew);
    context->Emit(0);
  }
  context->Emit(qzop::kList);
  context->Emit(node->ChildCount());
  FinishEffect(context);
}

// The var declaration whose initialiser assign is, when the var is not yet defined: a global's
// or a type's var, whose initialiser is compiled before the var is defined. Null for any other.
static ObjTreeNode* PendingDeclaration(ObjTreeNode* assign) {
  ObjTreeNode* n = assign->parent;
  while (n && !n->word && n->ChildCount() == 1) n = n->parent;
  // The node reached must be an undefined declaration leaf and lie somewhere below a var word.
  // Without the second condition an assignment in another undefined definition could be taken for
  // an initialiser.
  if (!n || IsDefined(n) || !IsVarDeclarationLeaf(n)) return nullptr;
  for (ObjTreeNode* up = n->parent; up; up = up->parent)
    if (up->word == qzw::kVar) return n;
  return nullptr;
}

void CompileImplicitType(CodeContext* context, ObjTreeNode* node) {
  ObjTreeNode* assign = node;
  while (assign && assign->word != qzw::kAssign) assign = assign->parent;
  if (!assign) {
    CompileError(node, "implicit type may only be used in an assignment.  (The revised syntax for new(Type,...) is "
                       "new Type(...).)");
    return;
  }
  ObjTreeNode* left = ObjTreeNode::SkipEmptyChain(assign->Child(0));
  ObjTreeNode* type = nullptr;
  bool list = false;
  // The sources are tried from the nearest on: a variable on the left gives the type of its last
  // element, so for a.b = new it is the type of b. Next come a declaration on the left, one around
  // the assignment, directly or one level up, and last a var that is not defined yet.
  if (left && NodeKind(left) == kNodeReference) {
    const ReferenceChain* chain = ChainOf(left);
    if (chain && chain->count) {
      type = chain->items[chain->count - 1].type;
      list = chain->items[chain->count - 1].flags & kRefList;
    }
  } else if (left && NodeKind(left) == kNodeVarDefinition) {
    list = VarDeclFlags(left, &type) & kRefList;
  } else if (assign->parent && NodeKind(assign->parent) == kNodeVarDefinition) {
    list = VarDeclFlags(assign->parent, &type) & kRefList;
  } else if (assign->parent && assign->parent->parent && NodeKind(assign->parent->parent) == kNodeVarDefinition) {
    list = VarDeclFlags(assign->parent->parent, &type) & kRefList;
  } else if (ObjTreeNode* declaration = PendingDeclaration(assign)) {
    list = VarDeclFlags(declaration, &type) & kRefList;
  }
  // The null keeps the stack level until the body is compiled again. A list var skips this,
  // because the value made is a list and the declared type of its elements need not be defined for
  // that.
  if (type && !IsDefined(type) && !list) {
    if (!context->unfinished) context->unfinished = node;  // compiled again once the type is defined
    context->EmitPushConstant(kNullValue);
  } else if (list) {
    context->EmitPushConstant(MakeValue(0, kValListType));
  } else if (type && IsDefined(type) && NodeKind(type) != kNodePlain) {
    context->EmitPushConstant(NodeKindConstant(type));
  } else {
    CompileError(node, "unknown variable type");
  }
}

static void CompileNew(CodeContext* context, ObjTreeNode* node) {
  ObjTreeNode* type = node->Child(0);
  if (IsEmptyNode(type)) {
    ObjTreeNode* second = node->Child(1);
    bool pathSecond = second && second->value_kind == kValuePath;
    if (pathSecond || (node->ChildCount() > 1 && IsEmptyNode(second)))
      CompileWarning(node, "This appears like the old syntax for new().  The type is now passed like this: new "
                           "Type(args).  You can leave out the type if assigning a variable of the same type.");
    CompileImplicitType(context, node);
  } else {
    CompileValue(context, type);
  }
  // new Type(arglist(x)) hands over one list, and its instruction has no count word. arglist()
  // beside other arguments does not match here and is reported when it is compiled as an operand.
  if (node->ChildCount() == 2 && IsArglist(node->Child(1))) {
    ObjTreeNode* arglist = ObjTreeNode::SkipEmptyChain(node->Child(1));
    if (CheckArgCount(arglist, 1, 1, false)) CompileOperand(context, arglist->Child(0));
    context->Emit(qzop::kNewWithList);
  } else {
    // The guard matters for a new without children: the count is unsigned, and taking 1 from 0
    // would make the loop run over a huge range.
    uint32_t n = node->ChildCount() > 1 ? node->ChildCount() - 1 : 0;
    for (uint32_t i = 1; i <= n; i++) CompileOperand(context, node->Child(i));
    context->Emit(qzop::kNew);
    context->Emit(static_cast<uint16_t>(n));
  }
  FinishEffect(context);
}

void CompileIndex(CodeContext* context, ObjTreeNode* node, ObjTreeNode* list, ObjTreeNode* index) {
  if (!list) {
    CompileError(node, "bad list");
    return;
  }
  // When the list is the node's own value the index is its one child; otherwise the list and the
  // index are its two children.
  if (node->ChildCount() != (list == node ? 1u : 2u)) {
    CompileError(node, "expected 1 arg");
    return;
  }
  // These flags concern the outermost index alone, so they are cleared while the list and the
  // index are compiled. In a[b[1]] = x, b[1] must be read with kIndex while the outer one becomes
  // kStoreIndex. assignTarget stays cleared afterwards, because this index has used it up; the two
  // depths are put back.
  bool target = Codegen.assignTarget;
  uint8_t outputDepth = Codegen.outputIndexDepth;
  uint8_t targetDepth = context->outputTargetDepth;
  Codegen.assignTarget = 0;
  Codegen.outputIndexDepth = 0;
  context->outputTargetDepth = 0;
  if (list == node) CompileExpression(context, node);
  else CompileOperand(context, list);
  CompileOperand(context, index);
  Codegen.outputIndexDepth = outputDepth;
  context->outputTargetDepth = targetDepth;
  if (target) {
    context->Emit(qzop::kStoreIndex);
    context->DropChainCache();
    return;
  }
  context->Emit(outputDepth ? qzop::kSavefileIndex : qzop::kIndex);
  FinishValue(context);
}

// ---- calls ----

static bool IsRootProc(uint16_t procId) {
  const ProcRecord* p = GetCompiledProc(procId);
  const StringRecord* path = p ? GetCompiledString(static_cast<uint16_t>(p->path)) : nullptr;
  if (!path || !path->text) return false;
  // Decides by the start of the stored path: /proc/f is a root proc, while /mob/proc/f belongs to
  // a type and does not match. A proc without a record or path counts as not being one.
  return !strncmp(path->text, "/proc/", 6) || !strncmp(path->text, "/verb/", 6);
}

// Whether the proc a one-element call names is defined at the root (outside every type).
static bool IsRootDefinition(ObjTreeNode* call) {
  if (call->value_kind != kValuePath) return false;
  const TypePath* path = GetPathById(call->value_path_id);
  uint16_t word = path && path->count ? path->At(path->count - 1) : 0;
  // Only a proc defined below a proc or verb word of the root can be the answer.
  if (!word || !ScopeDefinesProc(&ObjTreeRoot, word)) return false;
  // The name is searched from the call outwards, as a definition nearer to it may hide the root
  // one. The answer counts when it hangs directly below a proc or verb word that is itself a child
  // of the root.
  NameLookup found = FindNameInScope(call, word, true, true, false);
  ObjTreeNode* d = found.definition;
  return d && d->parent && d->parent->parent == &ObjTreeRoot &&
         (d->parent->word == qzw::kProc || d->parent->word == qzw::kVerb);
}

// Whether the body has a src: a proc of a type (root procs have none).
static bool HasSrc(CodeContext* context) { return context->hasSrc; }

// The arguments from first on, or the list of an only arglist(); answers the count word.
static uint16_t CompileCallArguments(CodeContext* context, ObjTreeNode* node, uint32_t first) {
  // kQZArgList takes the place of a count and tells the caller that one list is on the stack.
  // Callers must test for it before writing a count, unless the instruction accepts it as its
  // count word, as the member calls in CompileCall do.
  if (node->ChildCount() == first + 1 && IsArglist(node->Child(first))) {
    ObjTreeNode* arglist = ObjTreeNode::SkipEmptyChain(node->Child(first));
    if (CheckArgCount(arglist, 1, 1, false)) CompileOperand(context, arglist->Child(0));
    return kQZArgList;
  }
  uint16_t count = 0;
  for (uint32_t i = first; i < node->ChildCount(); i++, count++) {
    ObjTreeNode* c = node->Child(i);
    if (IsArglist(c)) CompileError(ObjTreeNode::SkipEmptyChain(c), "arglist() or named arguments cannot be used here");
    CompileOperand(context, c);
  }
  return count;
}

static uint16_t ListForm(ObjTreeNode* node, uint16_t opcode) {
  switch (opcode) {
    case qzop::kSpawnCall: return qzop::kSpawnCallList;
    case qzop::kCallValue: return qzop::kCallValueList;
    case qzop::kCallParent: return qzop::kCallParentList;
    case qzop::kCallSelf: return qzop::kCallSelfList;
    case qzop::kCallGlobal: return qzop::kCallGlobalList;
    case qzop::kCallPath: return qzop::kCallPathList;
    case qzop::kCallLibrary: return qzop::kCallLibraryList;
    default:
      CompileError(node, "QORVA Error: unexpected call (%hu)\n", opcode);
      return qzop::kCallValueList;
  }
}

// After a call the interpreter's container is the object called through (or whatever the callee's
// chain left), no longer the object of the cached chain: the next reference is written in full.
static void FinishCall(CodeContext* context, bool spawn) {
  context->DropChainCache();
  if (spawn) return;
  // A call may have done something, so a result nobody wants is popped without a warning. A
  // spawned call gives the statement no result, and neither a pop nor an effect is recorded for it
  // here.
  if (Codegen.valueFlag) Codegen.valueFlag = 0;
  else context->Emit(qzop::kPop);
  Codegen.effectCount++;
}

void CompileCall(CodeContext* context, ObjTreeNode* node, uint16_t opcode, ObjTreeNode* callee, ObjTreeNode* extra,
                 uint32_t first) {
  // An opcode of 0 means a call by name, resolved through the callee's chain; with another opcode
  // the callee is compiled as an expression. first is the child at which the arguments begin,
  // after the callee if that is a child of node.
  bool spawn = opcode == qzop::kSpawnCall;
  const ReferenceChain* chain = callee && NodeKind(callee) == kNodeReference ? ChainOf(callee) : nullptr;
  // Nothing is written for a callee that is not defined yet; the mark in unfinished records that
  // this code is not complete.
  if (callee && !IsDefined(callee)) {
    if (!context->unfinished) context->unfinished = callee;
    return;
  }
  if (chain && chain->count && !opcode) {
    const ReferenceItem& last = chain->items[chain->count - 1];
    if (!IsCallItem(last)) {
      CompileError(node, "bad proc");
      return;
    }
    if ((last.flags & kRefBuiltin) && last.id == kCallElementName) {
      // .. calls the overridden proc, . the proc itself.
      bool self = last.flags & kRefVerb;
      // A call without arguments has an instruction of its own, with no count word, so it stays
      // distinct from one that passes a count.
      if (node->ChildCount() <= first) {
        context->Emit(self ? qzop::kCallSelfSame : qzop::kCallParentSame);
      } else {
        uint16_t count = CompileCallArguments(context, node, first);
        if (count == kQZArgList) {
          context->Emit(self ? qzop::kCallSelfList : qzop::kCallParentList);
        } else {
          context->Emit(self ? qzop::kCallSelf : qzop::kCallParent);
          context->Emit(count);
        }
      }
      FinishCall(context, false);
      return;
    }
    // A root proc has no object, so it is called by its id with the global instruction. A path of
    // several elements or a builtin goes on to the member form below.
    bool root = chain->count == 1 && !(last.flags & kRefBuiltin) && (IsRootProc(last.id) || IsRootDefinition(node));
    if (root) {
      uint16_t count = CompileCallArguments(context, node, first);
      if (count == kQZArgList) {
        context->Emit(qzop::kCallGlobalList);
      } else {
        context->Emit(qzop::kCallGlobal);
        context->Emit(count);
      }
      context->Emit(last.id);
      FinishCall(context, false);
      return;
    }
    // A proc named without an object is one of src's, whose element the name lookup leaves out.
    bool ofSrc = chain->count == 1;
    // The call would go through src, which a root proc's body does not have, so it is refused
    // before any argument is compiled.
    if (ofSrc && !HasSrc(context)) {
      CompileError(node, "implicit source");
      return;
    }
    // The arguments are compiled before the instruction and its path are written. The path words
    // are operands of the call, so argument code must not land between them.
    uint16_t count = CompileCallArguments(context, node, first);
    bool value = Codegen.valueFlag;
    context->Emit(value ? qzop::kCall : qzop::kCallStatement);
    if (ofSrc) {
      context->Emit(qzref::kChain);
      context->Emit(qzref::kSrc);
    }
    for (uint16_t i = 0; i + 1 < chain->count; i++) {
      context->Emit(qzref::kChain);
      EmitElement(context, callee, chain->items[i], i == 0, false);
    }
    bool verb = last.flags & kRefVerb;
    // A proc with a name is called by that name, so the object's type can choose the definition at
    // run time; one without a name has to be called by its id.
    const ProcRecord* record = (last.flags & kRefBuiltin) ? nullptr : GetCompiledProc(last.id);
    if (last.flags & kRefBuiltin) {
      context->Emit(verb ? qzref::kCallVerb : qzref::kCallProc);
      context->Emit(last.id);
    } else if (record && record->name != kNoTableId) {
      context->Emit(verb ? qzref::kCallVerb : qzref::kCallProc);
      context->Emit(static_cast<uint16_t>(record->name));
    } else {
      context->Emit(verb ? qzref::kCallVerbId : qzref::kCallProcId);
      context->Emit(last.id);
    }
    context->Emit(count);
    if (!value) {
      // 42's last word, which the interpreter skips; the result rule adds nothing more.
      context->Emit(qzop::kPop);
      Codegen.effectCount++;
      context->DropChainCache();
      return;
    }
    FinishCall(context, false);
    return;
  }
  // The callee is an expression: call(a, b), call(p), or the proc of a one-line spawn.
  uint16_t op = opcode ? opcode : qzop::kCallValue;
  ObjTreeNode* pair = callee && !callee->word && callee->value_kind == kValueNone ? callee : nullptr;
  if (op == qzop::kCallValue && pair && pair->ChildCount() == 2) {
    // call(a, b) has two meanings, told apart at compile time. If a is a constant type path, b is
    // looked up from there; otherwise the pair names a library and a function, and the world is
    // marked as calling libraries.
    uint16_t at = context->Count();
    CompileOperand(context, pair->Child(0));
    Value v;
    bool path = context->EvaluateConstant(at, &v) == 0 &&
                (v.type == kValObjType || v.type == kValMobType || v.type == kValTurfType || v.type == kValAreaType ||
                 v.type == kValDatumType || v.type == kValImageType);
    CompileOperand(context, pair->Child(1));
    op = path ? qzop::kCallPath : qzop::kCallLibrary;
    if (!path) WorldFlags |= kWorldCallsLibraries;
  } else if (callee == node) {
    CompileExpression(context, callee);  // the callee is the node's own value
  } else if (callee) {
    CompileValue(context, callee);
  }
  if (spawn) {
    // A spawn needs its delay on the stack at all times, so one without a delay gets 0.
    if (extra) CompileValue(context, extra);
    else context->EmitPushConstant(Num(0));
  }
  uint16_t count = CompileCallArguments(context, node, first);
  if (count == kQZArgList) {
    context->Emit(ListForm(node, op));
  } else {
    context->Emit(op);
    context->Emit(count);
  }
  FinishCall(context, spawn);
}

// ---- the dispatcher of expression words ----

static void CompileIn(CodeContext* context, ObjTreeNode* node) {
  if (!CheckArgCount(node, 2, 2, false)) {
    FinishValue(context);
    return;
  }
  ObjTreeNode* source = ObjTreeNode::SkipEmptyChain(node->Child(1));
  uint16_t kind = 5;
  if (source && source->word == qzw::kTo) {
    if (source->ChildCount() == 3 || ObjTreeNode::FindChildById(source, qzw::kStep)) {
      CompileError(source, "step not allowed here");
      FinishTest(context);
      return;
    }
    if (!CheckArgCount(source, 2, 2, false)) return;
    // The range or list is pushed first and the tested value last. The word after kInTest tells
    // how many values lie below the tested one: a pair of bounds goes with 11, a block's two
    // operands with 6, a single operand with 5.
    CompileOperand(context, source->Child(0));
    CompileOperand(context, source->Child(1));
    kind = 11;
  } else if (source && source->word == qzw::kBlock && source->ChildCount() == 2) {
    CompileOperand(context, source->Child(0));
    CompileOperand(context, source->Child(1));
    kind = 6;
  } else {
    CompileOperand(context, node->Child(1));
  }
  CompileOperand(context, node->Child(0));
  context->Emit(qzop::kInTest);
  context->Emit(kind);
  FinishTest(context);
}

// False means that the word is none of these and that no code was written, so the caller can try
// its other tables. True also covers words whose use was reported as an error.
bool CompileExpressionWord(CodeContext* context, ObjTreeNode* node) {
  // Operators of two quick leaves are written at once (QuickLeafPair), the rest by their compilers.
  switch (node->word) {
    case qzw::kPlus:
      if (!QuickLeafPair(context, node, qzop::kAdd, false)) CompileFoldedChain(context, node, kFoldSum);
      return true;
    case qzw::kMul:
      if (!QuickLeafPair(context, node, qzop::kMultiply, false)) CompileFoldedChain(context, node, kFoldProduct);
      return true;
    case qzw::kBitAnd:
      if (!QuickLeafPair(context, node, qzop::kBitAnd, false)) CompileFoldedChain(context, node, kFoldAnd);
      return true;
    case qzw::kBitOr:
      if (!QuickLeafPair(context, node, qzop::kBitOr, false)) CompileFoldedChain(context, node, kFoldOr);
      return true;
    case qzw::kBitXor:
      if (!QuickLeafPair(context, node, qzop::kBitXor, false)) CompileFoldedChain(context, node, kFoldXor);
      return true;
    case qzw::kMinus:
      if (!QuickLeafPair(context, node, qzop::kSubtract, false)) CompileMinus(context, node);
      return true;
    case qzw::kDiv:
      if (!QuickLeafPair(context, node, qzop::kDivide, false)) CompileDivide(context, node);
      return true;
    case qzw::kMod:
      CompileQuickOrBinary(context, node, qzop::kModulo);
      return true;
    case qzw::kPower:
      CompileQuickOrBinary(context, node, qzop::kPower);
      return true;
    case qzw::kShiftLeft:
      CompileQuickOrBinary(context, node, qzop::kShiftLeft);
      return true;
    case qzw::kShiftRight:
      CompileQuickOrBinary(context, node, qzop::kShiftRight);
      return true;
    case qzw::kNotEqual:
      CompileQuickOrBinary(context, node, qzop::kNotEqual);
      return true;
    case qzw::kLess:
      CompileQuickOrBinary(context, node, qzop::kLess);
      return true;
    case qzw::kGreater:
      CompileQuickOrBinary(context, node, qzop::kGreater);
      return true;
    case qzw::kLessEqual:
      CompileQuickOrBinary(context, node, qzop::kLessEqual);
      return true;
    case qzw::kGreaterEqual:
      CompileQuickOrBinary(context, node, qzop::kGreaterEqual);
      return true;
    case qzw::kBitNot: CompileUnary(context, node, qzop::kBitNot); return true;
    case qzw::kNot: CompileUnary(context, node, qzop::kNot); return true;
    case qzw::kEqual: CompileEqualChain(context, node, qzop::kCaseTest); return true;
    case qzw::kCmptext: CompileEqualChain(context, node, qzop::kCmptext); return true;
    case qzw::kCmptextEx: CompileEqualChain(context, node, qzop::kCaseTest); return true;
    case qzw::kCmpText:
      WarnDeprecated(node, qzw::kCmptextEx);
      CompileEqualChain(context, node, qzop::kCaseTest);
      return true;
    case qzw::kAnd: CompileLogic(context, node, true); return true;
    case qzw::kOr: CompileLogic(context, node, false); return true;
    case qzw::kQuestion: CompileConditional(context, node); return true;
    case qzw::kIn: CompileIn(context, node); return true;
    case qzw::kList: CompileList(context, node); return true;
    case qzw::kNewlist: CompileNewList(context, node); return true;
    case qzw::kNew: CompileNew(context, node); return true;
    case qzw::kFtp:
    case qzw::kMessage:
    case qzw::kKey:
    case qzw::kRun:
    case qzw::kLink:
      CompileError(node, "output method has no effect here");
      // The error does not end the compile, so a null stands in for the value and FinishValue
      // treats it like one. Code around it then sees the stack it expects.
      context->EmitPushConstant(kNullValue);
      FinishValue(context);
      return true;
    case qzw::kArglist:
      CompileError(node, "arglist() or named arguments cannot be used here");
      context->EmitPushConstant(kNullValue);
      FinishValue(context);
      return true;
    case qzw::kIndexNode:
      // The list is the node's own value, or its first child.
      if (node->value_kind != kValueNone) CompileIndex(context, node, node, node->Child(0));
      else CompileIndex(context, node, node->Child(0), node->Child(1));
      return true;
    case qzw::kText:
      CompileFormatText(context, node, qzop::kFormatText);
      FinishValue(context);
      return true;
    case qzw::kCallNode: {
      // .call: the callee is the node's own value.
      if (!IsDefined(node)) {
        if (!context->unfinished) context->unfinished = node;
        return true;
      }
      CompileCall(context, node, 0, node, nullptr, 0);
      return true;
    }
    case qzw::kCall: {
      // Here the proc is the node's own value, so its children are arguments from child 0 on. In
      // the usual form below child 0 is the callee and the arguments begin at 1.
      if (node->value_kind != kValueNone && NodeKind(node) == kNodeProc) {
        CompileWarning(node, "use call() to call a proc by reference");
        context->EmitPushConstant(NodeKindConstant(node));
        uint16_t count = CompileCallArguments(context, node, 0);
        context->Emit(count == kQZArgList ? qzop::kCallValueList : qzop::kCallValue);
        if (count != kQZArgList) context->Emit(count);
        FinishCall(context, false);
        return true;
      }
      if (node->value_kind == kValueNone && !node->ChildCount()) {
        ReportBadKind(node, kNodeProc);
        return true;
      }
      CompileCall(context, node, qzop::kCallValue, node->Child(0), nullptr, 1);
      return true;
    }
    default:
      return false;
  }
}
