/*
 * Compiles a proc's set statements and argument declarations at build time, filling the
 * CodeContext's record and argument list. Set statements write record fields and flags and add no
 * run-time assignment of their own, while an argument's default value does become code in the
 * proc. View and range arguments go through one parser shared by src settings and `in` clauses,
 * which reduces them to a kind byte and a range byte. An `in` clause that fits none of the fixed
 * kinds is compiled as a small separate proc, whose table index then takes the place of the range.
 * Arguments are added in declaration order, so such a proc can use the ones declared before it.
 */
#include "libvorn/builder/procsettings.h"

#include <cstring>

#include "libvorn/builder/compilediag.h"
#include "libvorn/builder/ctables.h"
#include "libvorn/builder/exprgen.h"
#include "libvorn/builder/lookup.h"
#include "libvorn/builder/members.h"
#include "libvorn/builder/nodeflags.h"
#include "libvorn/builder/objtree.h"
#include "libvorn/builder/opcodes.h"
#include "libvorn/builder/project.h"
#include "libvorn/builder/predef.h"
#include "libvorn/builder/stmtgen.h"
#include "libvorn/builder/vornbuilder.h"
#include "libvorn/builder/words.h"

namespace {

// Tolerates null, so callers can pass a missing child and test one result.
ObjTreeNode* Skip(ObjTreeNode* node) { return node ? ObjTreeNode::SkipEmptyChain(node) : nullptr; }

const ReferenceChain* ChainOfNode(ObjTreeNode* node) {
  ObjTreeNode* n = Skip(node);
  return n && NodeKind(n) == kNodeReference ? ReferenceAt(NodeId(n)) : nullptr;
}

// The builtin flag must be set as well, so an item that merely carries the same number is not
// taken for the predefined name.
bool ItemIs(const ReferenceItem& item, uint16_t id) { return item.id == id && (item.flags & kRefBuiltin); }

// The constant of a node, its code rewound; false when it is none.
bool Constant(CodeContext* c, ObjTreeNode* node, Value* out) {
  // Expression arrays are refused here, so callers have only plain constants to tell apart.
  return ConstantOfNode(c, node, out) && !IsExpressionArray(*out);
}

int8_t SignedByte(float f) {
  // NaN is the one value unequal to itself. It becomes 0, because converting it to an integer is
  // undefined.
  if (!(f == f)) return 0;
  // Clamping comes before the cast, since an out-of-range float conversion is undefined. 200 gives
  // 127, -500 gives -127, and 0.9 truncates to 0; -128 is not produced.
  if (f > 127.0f) return 127;
  if (f < -127.0f) return -127;
  return static_cast<int8_t>(f);
}

// The statements a set statement may follow without the position warning.
bool MayPrecedeSet(const ObjTreeNode* node) {
  return node->word == qzw::kVar || node->word == qzw::kSet || node->word == qzw::kArgNode;
}

void SetFlag(CodeContext* c, uint32_t flag, bool on) {
  // The bit is cleared as well as set, so when a proc sets the same property twice the later
  // statement wins.
  if (on) c->record.flags |= flag;
  else c->record.flags &= ~flag;
}

// One "name = value" of a set statement whose name is a proc setting.
void CompileSetting(CodeContext* c, ObjTreeNode* assign, ObjTreeNode* target,
                    const ReferenceItem& item) {
  // Builtin items pass this test and the next whatever their other flags, as they are settings
  // rather than variables of the program.
  if ((item.flags & kRefGlobal) && !(item.flags & kRefBuiltin)) {
    CompileError(target, "re-initialization of static var");
    return;
  }
  if ((item.flags & kRefReadOnly) && !(item.flags & kRefBuiltin)) {
    CompileError(target, "assignment of constant var");
    return;
  }
  ObjTreeNode* valueNode = assign->Child(1);
  Value v;
  bool constant = Constant(c, valueNode, &v);
  bool isText = constant && v.type == kValText;
  bool isNumber = constant && v.type == kValNumber;
  float number = isNumber ? ValueNumber(v) : 0.0f;
  // Errors point at the value where there is one, else at the whole assignment.
  ObjTreeNode* at = Skip(valueNode) ? Skip(valueNode) : assign;
  // An item that is not builtin is switched on as 0, which has no case, and so ends in the default
  // error.
  switch (item.flags & kRefBuiltin ? item.id : 0) {
    case 0xFFD1:  // name
      if (!isText) return ReportBadKind(at, kNodeText);
      // Giving the same name twice is accepted; only a different second name conflicts.
      if (c->nameSet && c->record.name != v.data) {
        CompileError(at, "conflicts with previous definition");
        return;
      }
      c->record.name = v.data;
      c->nameSet = true;
      return;
    case 0xFFD2:  // desc
      if (!isText) return ReportBadKind(at, kNodeText);
      c->record.desc = v.data;
      return;
    case 0xFFD3:  // public
      if (!isNumber) return ReportBadKind(at, kNodeNumber);
      c->publicFlag = number != 0.0f;
      return;
    case 0xFFD4:  // hidden
      if (!isNumber) return ReportBadKind(at, kNodeNumber);
      SetFlag(c, kProcHidden, number != 0.0f);
      return;
    case 0xFFD6:  // waitfor
      if (!isNumber) return ReportBadKind(at, kNodeNumber);
      if (number != 0.0f)
        CompileWarning(assign, "waitfor is now obsolete, since it is the default behavior");
      SetFlag(c, kProcWaitfor, number != 0.0f);
      return;
    case 0xFFD7:  // category
      if (constant && v.type == kValNull) {
        c->record.category = 0xFFFF;
        c->record.flags |= kProcNoCategory;
        return;
      }
      if (!isText) return ReportBadKind(at, kNodeText);
      c->record.category = v.data;
      return;
    case 0xFFEA:  // verb invisibility
      if (!isNumber) return ReportBadKind(at, kNodeNumber);
      c->record.flags |= kProcInvisibilitySet;
      // The test is inverted: a value of 0 sets the invisible flag and any other value clears it.
      SetFlag(c, kProcInvisible, number == 0.0f);
      return;
    case 0xFFEB: {  // invisibility
      if (!isNumber) return ReportBadKind(at, kNodeNumber);
      int8_t level = SignedByte(number);
      // Level 0 is stored as -1. The test follows truncation, so 0.5 also becomes 0, is stored as
      // -1 and leaves the invisible flag clear, while 200 is stored as 127 and sets it.
      c->record.invisibility = level == 0 ? -1 : level;
      c->record.flags |= kProcInvisibilitySet;
      SetFlag(c, kProcInvisible, level > 0);
      return;
    }
    case 0xFFEC:  // popup_menu
      if (!isNumber) return ReportBadKind(at, kNodeNumber);
      SetFlag(c, kProcNoPopupMenu, number == 0.0f);
      return;
    case 0xFFED:  // background
      if (!isNumber) return ReportBadKind(at, kNodeNumber);
      SetFlag(c, kProcBackground, number != 0.0f);
      return;
    case 0xFFEE:  // instant
      if (!isNumber) return ReportBadKind(at, kNodeNumber);
      SetFlag(c, kProcInstant, number != 0.0f);
      return;
    default:
      CompileError(target, "statement not allowed here");
      return;
  }
}

}  // namespace

// Accepts the distance and the centre in either order, and either may be left out: (3), (usr), (3,
// usr) and (usr, 3) all pass. The centre must be usr, or usr.client when the range is still the
// default. Too many arguments are reported here; the other failures return false silently, so the
// caller can raise its own error or try something else. The range may already have been written
// when false is returned.
bool ParseViewArguments(CodeContext* c, ObjTreeNode* node, uint8_t* range) {
  uint32_t n = node->ChildCount();
  if (n > 2) {
    CompileError(node, "Too many arguments");
    return false;
  }
  ObjTreeNode* first = n > 0 ? node->Child(0) : nullptr;
  ObjTreeNode* second = n > 1 ? node->Child(1) : nullptr;
  bool firstEmpty = !first || ObjTreeNode::IsEmpty(first);
  Value distance;
  ObjTreeNode* center = nullptr;
  bool haveDistance = false;
  if (firstEmpty) {
    // An empty first argument leaves the distance at its default, and the second can then only be
    // a centre.
    center = second && !ObjTreeNode::IsEmpty(second) ? second : nullptr;
  } else if (Constant(c, first, &distance)) {
    haveDistance = true;
    center = second && !ObjTreeNode::IsEmpty(second) ? second : nullptr;
  } else if (second && !ObjTreeNode::IsEmpty(second) && Constant(c, second, &distance)) {
    haveDistance = true;
    center = first;
  } else if (second && !ObjTreeNode::IsEmpty(second)) {
    return false;  // neither is a constant
  } else {
    center = first;
  }
  // A null distance counts as one left out and gives the default range; text or another constant
  // type fails.
  if (haveDistance && distance.type != kValNumber && distance.type != kValNull) return false;
  *range = haveDistance && distance.type == kValNumber
               ? static_cast<uint8_t>(SignedByte(ValueNumber(distance)))
               : kRangeDefault;
  if (!center) return true;
  const ReferenceChain* chain = ChainOfNode(center);
  if (!chain || !chain->count || !ItemIs(chain->items[0], kRefIdUsr)) return false;
  if (chain->count == 1) return true;
  // The client form has its own range code, which takes the place of a distance, so it cannot be
  // combined with one.
  if (chain->count == 2 && ItemIs(chain->items[1], kPredefClient) && *range == kRangeDefault) {
    *range = kRangeClientView;
    return true;
  }
  return false;
}

void CompileSrcSetting(CodeContext* c, ObjTreeNode* node, bool equals) {
  ObjTreeNode* x = Skip(node);
  // Kind 0 means that nothing has matched yet. 127 is the range for forms that name none.
  uint8_t kind = 0, range = 127;
  if (x && (x->word == qzw::kView || x->word == qzw::kOview || x->word == qzw::kRange ||
            x->word == qzw::kOrange)) {
    kind = x->word == qzw::kView ? 1 : x->word == qzw::kOview ? 2 : x->word == qzw::kRange ? 5 : 6;
    c->record.srcKind = kind;
    if (!ParseViewArguments(c, x, &range)) {
      CompileError(x, kind <= 2 ? "view arguments not allowed or invalid"
                                : "range arguments not allowed or invalid");
      return;
    }
    c->record.srcRange = range;
    return;
  }
  const ReferenceChain* chain = ChainOfNode(x);
  const ReferenceItem* items = chain ? chain->items : nullptr;
  uint16_t count = chain ? chain->count : 0;
  if (count >= 1 && ItemIs(items[0], kRefIdUsr)) {
    // The comma operator keeps both assignments under the one condition. For plain usr, `src =
    // usr` records kind 32 with range 255, while `src in usr` records kind 8 with range 127.
    if (count == 1) kind = equals ? 32 : 8, range = equals ? 255 : 127;
    else if (count == 2 && ItemIs(items[1], kPredefLoc)) kind = 3, range = equals ? 255 : 127;
    else if (count == 2 && ItemIs(items[1], kPredefGroup)) kind = 4;
    else if (count == 2 && ItemIs(items[1], kPredefContents)) kind = 8;
    else if (count == 2 && ItemIs(items[1], kPredefClient)) kind = 128;
    else if (count == 3 && ItemIs(items[1], kPredefClient) && ItemIs(items[2], kPredefScreen))
      kind = 130;
  } else if (count >= 1 && ItemIs(items[0], kRefIdWorld)) {
    if (count == 1 || (count == 2 && ItemIs(items[1], kPredefContents))) kind = 16;
  }
  // The record is written only after this check, so an unsupported reference leaves its kind and
  // range as they were.
  if (!kind) {
    CompileError(x ? x : node, "unsupported src setting");
    return;
  }
  c->record.srcKind = kind;
  c->record.srcRange = range;
}

void CompileSetStatement(CodeContext* c, ObjTreeNode* node) {
  ObjTreeNode* block = node->parent;
  if (block) {
    uint32_t index = ObjTreeNode::IndexInParent(node);
    // Looks at the statements before this one and warns once, at the first that is not a
    // declaration or another set. With var, set, a call and then this set, the call at index 2
    // triggers it. The setting is still applied.
    for (uint32_t i = 0; i < index; i++) {
      if (MayPrecedeSet(block->Child(i))) continue;
      CompileWarning(node->Child(0) ? node->Child(0) : node,
                     "assignment of procedural properties takes place at compile-time; move this "
                     "to the top of the procedure to avoid this warning");
      break;
    }
  }
  for (uint32_t i = 0; i < node->ChildCount(); i++) {
    // One statement may hold several settings. An error in one moves on to the next, so a single
    // build reports them all.
    ObjTreeNode* child = node->Child(i);
    if (child->word == qzw::kIn && child->ChildCount() == 2) {
      const ReferenceChain* left = ChainOfNode(child->Child(0));
      if (!left || left->count != 1 || !ItemIs(left->items[0], kRefIdSrc)) {
        CompileError(child, "expected src on left-hand side");
        continue;
      }
      CompileSrcSetting(c, child->Child(1), false);
      continue;
    }
    if (child->word == qzw::kAssign && child->ChildCount() == 2) {
      ObjTreeNode* target = Skip(child->Child(0));
      const ReferenceChain* chain = ChainOfNode(target);
      if (chain && chain->count == 1 && ItemIs(chain->items[0], kRefIdSrc)) {
        // Records which form was written, since some references yield the same kind for both, as
        // usr.loc does with kind 3.
        c->record.flags |= kProcSrcEquals;
        CompileSrcSetting(c, child->Child(1), true);
        continue;
      }
      // Only a single name can be a setting; a longer path such as a.b falls to the error below.
      if (chain && chain->count == 1) {
        CompileSetting(c, child, target, chain->items[0]);
        continue;
      }
      CompileError(child, "can't assign to left-hand side");
      continue;
    }
    CompileError(child, "bad statement");
  }
}

uint16_t CompileArgumentProc(CodeContext* c, ObjTreeNode* expression, uint16_t argumentName) {
  CodeContext proc(GlobalLexer);
  proc.verb = false;
  proc.hasSrc = c->hasSrc;
  // Repeats the outer arguments in their order before adding the new one, so the expression can
  // name any argument declared so far.
  for (const ArgumentDescriptor& a : c->arguments) proc.AddArgument(a.name, 0, 1, kRangeDefault);
  uint16_t added = proc.AddArgument(argumentName, 0, 1, kRangeDefault);
  CodeContext* active = ActiveCodeContext;
  ActiveCodeContext = &proc;
  {
    // The braces end the life of the saved state before the outer context becomes active again.
    SavedCodegenState state;
    Codegen = CodegenState{};
    CompileValue(&proc, expression);
    proc.Emit(qzop::kReturn);
  }
  ActiveCodeContext = active;
  // The new argument is dropped if the expression never used it. It must be the last entry, so
  // that removing it shifts no other index.
  if (added == proc.arguments.size() - 1 && !proc.argumentUsed[added]) {
    proc.arguments.pop_back();
    proc.argumentUsed.pop_back();
  }
  proc.ResolveJumps();
  // Comes after the compilation, so errors in the expression are still reported when nothing is to
  // be interned.
  if (ProjectParseOnly()) return kNoTableId;
  return InternProc(&proc.record);
}

bool CompileInClause(CodeContext* c, ObjTreeNode* node, uint32_t* typeFlags, uint8_t* range,
                     uint8_t* kind, uint16_t argumentName) {
  ObjTreeNode* x = Skip(node);
  auto source = [&](uint8_t k, uint8_t r, uint32_t defaultFlags) {
    *kind = k;
    *range = r;
    // Default types fill in only when none were declared. 291 is 256 + 32 + 2 + 1, the area, turf,
    // obj and mob bits of the parse types.
    if (!*typeFlags) *typeFlags = defaultFlags;
    return true;
  };
  if (x && (x->word == qzw::kView || x->word == qzw::kOview || x->word == qzw::kRange ||
            x->word == qzw::kOrange)) {
    uint8_t r;
    uint8_t k = x->word == qzw::kView ? 1 : x->word == qzw::kOview ? 2 : x->word == qzw::kRange ? 5 : 6;
    // When the arguments do not fit the fixed form, control drops out of the chain and the whole
    // clause is compiled as an argument proc.
    if (ParseViewArguments(c, x, &r)) return source(k, r, 291);
  } else if (const ReferenceChain* chain = ChainOfNode(x)) {
    const ReferenceItem* items = chain->items;
    if (chain->count == 1 && ItemIs(items[0], kRefIdUsr)) return source(8, 127, 2);
    if (chain->count == 1 && ItemIs(items[0], kRefIdWorld)) return source(16, 127, 291);
    if (chain->count == 2 && ItemIs(items[0], kRefIdUsr)) {
      if (ItemIs(items[1], kPredefGroup)) return source(4, 127, 1);
      if (ItemIs(items[1], kPredefLoc)) return source(3, 127, 3);
      if (ItemIs(items[1], kPredefContents)) return source(8, 127, 2);
    }
  }
  if (argumentName == kNoTableId) return false;
  uint16_t proc = CompileArgumentProc(c, node, argumentName);
  uint16_t index = proc == kNoTableId ? 0 : InternArgProc(proc);
  // The index travels in the one-byte range, so 255 is the highest that fits. After the error 0 is
  // used and compilation goes on.
  if (index == kNoTableId || index > 255) {
    CompileError(node, "arg proc overflow");
    index = 0;
  }
  *kind = 64;
  *range = static_cast<uint8_t>(index);
  return true;
}

void CompileArgumentDeclarations(CodeContext* c, ObjTreeNode* argNode) {
  for (uint32_t i = 0; i < argNode->ChildCount(); i++) {
    ObjTreeNode* child = argNode->Child(i);
    if (NodeKind(child) != kNodeVarDefinition) {
      if (child->word) CompileArgumentDeclarations(c, child);  // a type path step
      continue;
    }
    uint16_t name = VarNameId(NodeId(child), false);
    uint32_t flags = FilterBits(VarDeclFlags(child, nullptr));
    uint8_t kind = 1, range = kRangeDefault;
    ObjTreeNode* defaultValue = nullptr;
    if (child->ChildCount() == 1) {
      ObjTreeNode* group = child->Child(0);
      // The clauses stand in one nameless group, or alone.
      uint32_t count = group->word ? 1 : group->ChildCount();
      // Clauses are handled last to first. The order of `as` and `in` does not change the types:
      // `as` overwrites the defaults of an earlier `in`, and a later `in` keeps non-zero types.
      for (uint32_t k = count; k-- > 0;) {
        ObjTreeNode* clause = group->word ? group : group->Child(k);
        if (clause->word == qzw::kIn) {
          if (clause->ChildCount() != 1) CompileError(clause, "bad in clause");
          else CompileInClause(c, clause->Child(0), &flags, &range, &kind, name);
        } else if (clause->word == qzw::kAssign && clause->ChildCount() == 1) {
          defaultValue = clause->Child(0);
        } else if (clause->word == qzw::kAs && clause->ChildCount() == 1) {
          Value v;
          if (Constant(c, clause->Child(0), &v) && v.type == kValNumber)
            flags = static_cast<uint32_t>(ValueNumber(v));
          else
            CompileError(clause, "bad argument type");
        } else {
          CompileError(clause, "bad argument definition");
        }
      }
    }
    // Kind 64 is exempt because its proc supplies the choices and CompileInClause sets no default
    // types for it.
    if (c->verb && !flags && kind != 64) CompileError(child, "undefined argument type");
    // 0x80 is kParseNull: a verb argument with a default may be left null, which the code below
    // then replaces.
    if (defaultValue && c->verb) flags |= 0x80;
    // Added only after its clauses are compiled, so an `in` proc sees the earlier arguments plus
    // its own, and before the default value, which is compiled into the proc itself.
    uint16_t index = c->AddArgument(name, flags, kind, range);
    if (!defaultValue) continue;
    // When the argument is null, the default is stored into it.
    c->Emit(qzop::kPushVar);
    c->Emit(qzref::kArgument);
    c->Emit(index);
    c->EmitPushConstant(kNullValue);
    c->Emit(qzop::kCaseTest);
    c->Emit(qzop::kPop);
    // The target is not known yet; the returned position is patched once the store has been
    // emitted.
    uint16_t skip = c->EmitJump(qzop::kJumpIfFalse);
    {
      SavedCodegenState state;
      CompileValue(c, defaultValue);
    }
    c->Emit(qzop::kAssign);
    c->Emit(qzref::kArgument);
    c->Emit(index);
    // Lands behind the assignment, so an argument that was passed skips both the default's
    // evaluation and the store.
    c->PatchHere(skip);
  }
}
