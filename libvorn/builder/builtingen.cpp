#include "libvorn/builder/builtingen.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "libvorn/builder/assigngen.h"
#include "libvorn/builder/builtinprocs.h"
#include "libvorn/builder/compilediag.h"
#include "libvorn/builder/compilestate.h"
#include "libvorn/builder/ctables.h"
#include "libvorn/builder/exprgen.h"
#include "libvorn/builder/lookup.h"
#include "libvorn/builder/nodeflags.h"
#include "libvorn/builder/objtree.h"
#include "libvorn/builder/opcodes.h"
#include "libvorn/builder/procsettings.h"
#include "libvorn/builder/qzlexer.h"
#include "libvorn/builder/resolve.h"
#include "libvorn/builder/stmtgen.h"
#include "libvorn/builder/vornbuilder.h"
#include "libvorn/builder/worldflags.h"

namespace {

bool IsEmpty(const ObjTreeNode* node) { return !node || ObjTreeNode::IsEmpty(node); }

const ReferenceChain* ChainOfNode(ObjTreeNode* node) {
  ObjTreeNode* n = node ? ObjTreeNode::SkipEmptyChain(node) : nullptr;
  return n && NodeKind(n) == kNodeReference ? ReferenceAt(NodeId(n)) : nullptr;
}

// The argument count check of a row: "extra args" where the row says so, an exact 0, else the
// shared check (empty arguments stand for null).
bool CheckCount(ObjTreeNode* node, const QZBuiltinProc& row) {
  uint16_t n = node->ChildCount();
  if ((row.flags & qzbif::X) && n > row.maxArgs) {
    CompileError(node, "extra args");
    return false;
  }
  if (row.maxArgs == 0) {
    if (n == 0) return true;
    CompileError(node, "expected 0 arguments (found %hu)", n);
    return false;
  }
  return CheckArgCount(node, row.minArgs, row.maxArgs == kUnbounded ? 0 : row.maxArgs, true);
}

// The statement-result rule of the row's result kind.
void Finish(CodeContext* c, QZBuiltinResult result) {
  switch (result) {
    case QZBuiltinResult::kValue: FinishValue(c); break;
    case QZBuiltinResult::kEffect: FinishEffect(c); break;
    case QZBuiltinResult::kTest: FinishTest(c); break;
    case QZBuiltinResult::kStatement: break;
    case QZBuiltinResult::kMoveTest:
      if (Codegen.valueFlag) {
        c->EmitTestPush();
        Codegen.valueFlag = 0;
      }
      Codegen.effectCount++;
      break;
  }
}

// After a reported argument error: a value context still gets its one value.
void Failed(CodeContext* c) {
  if (Codegen.valueFlag) {
    c->EmitPushConstant(kNullValue);
    Codegen.valueFlag = 0;
  }
}

Value DefaultFor(const QZBuiltinProc& row, uint32_t index) {
  if (row.defaults && index >= row.defaultAt && index < uint32_t(row.defaultAt) + row.defaults)
    return MakeFloatValue(row.defaultValue);
  return kNullValue;
}

// Arguments first .. first + count - 1, absent ones null or the row's default.
void PushArguments(CodeContext* c, ObjTreeNode* node, const QZBuiltinProc& row, uint32_t first,
                   uint32_t count) {
  for (uint32_t i = first; i < first + count; i++) CompileArgument(c, node, i, DefaultFor(row, i));
}

// The icon variable of an icon operation, written with use-marking.
bool WriteIconReference(CodeContext* c, ObjTreeNode* node) {
  ObjTreeNode* target = node->Child(0) ? ObjTreeNode::SkipEmptyChain(node->Child(0)) : nullptr;
  if (!target || target->value_kind == kValueNone) {
    CompileError(node, "invalid expression");
    return false;
  }
  bool marking = Codegen.useMarking;
  Codegen.useMarking = true;
  CompileReference(c, target, true);
  Codegen.useMarking = marking;
  c->DropChainCache();
  return true;
}

// The icon variable must be one before anything is emitted.
bool IconTargetIsVariable(ObjTreeNode* node) {
  ObjTreeNode* target = node->Child(0) ? ObjTreeNode::SkipEmptyChain(node->Child(0)) : nullptr;
  if (target && target->value_kind != kValueNone) return true;
  CompileError(node, "invalid expression");
  return false;
}

void RaiseFor(const QZBuiltinProc& row, uint32_t args) {
  bool alt = row.altFrom && args >= row.altFrom;
  if ((row.flags & qzbif::R) && alt) RaiseCompatibility(490, false);
  if (row.flags & qzbif::B) RaiseCompatibility(453, true);
  if ((row.flags & qzbif::S) && (!row.altFrom || alt))
    RaiseCompatibility(455, false);
  if (row.flags & qzbif::I) WorldFlags &= ~kWorldNoIcons;
}

// The generic forms of the table.
void CompileTableForm(CodeContext* c, ObjTreeNode* node, const QZBuiltinProc& row) {
  uint32_t n = node->ChildCount();
  uint16_t op = QZBuiltinOp(row, n);
  uint32_t pushed = QZBuiltinPushes(row, n);
  bool value = Codegen.valueFlag;
  switch (row.form) {
    case QZBuiltinForm::kPlain:
      PushArguments(c, node, row, 0, pushed);
      if (c->outputTargetDepth && (row.flags & qzbif::O))
        op = op == qzop::kViewList ? qzop::kViewIter
             : op == qzop::kOViewList ? qzop::kOViewIter
                                      : qzop::kBlockIter;
      c->Emit(op);
      if ((row.flags & qzbif::L) && !c->outputTargetDepth) c->Emit(qzop::kListCopy);
      break;
    case QZBuiltinForm::kCounted:
      PushArguments(c, node, row, 0, pushed);
      c->Emit(op);
      c->Emit(static_cast<uint16_t>(pushed));
      break;
    case QZBuiltinForm::kIconInPlace:
      if (!IconTargetIsVariable(node)) return Failed(c);
      PushArguments(c, node, row, 1, pushed);
      c->Emit(op);
      WriteIconReference(c, node);
      break;
    case QZBuiltinForm::kIconValue:
      if (!IconTargetIsVariable(node)) return Failed(c);
      PushArguments(c, node, row, 0, pushed);
      c->Emit(op);
      if (row.count) c->Emit(static_cast<uint16_t>(pushed));
      WriteIconReference(c, node);
      break;
    case QZBuiltinForm::kSpecial:
      return;
  }
  Codegen.valueFlag = value;
  RaiseFor(row, n);
  Finish(c, row.result);
}

// The constant of an argument, when it is one.
bool ArgumentConstant(CodeContext* c, ObjTreeNode* node, uint32_t index, Value* out) {
  ObjTreeNode* child = node->Child(index);
  if (IsEmpty(child)) {
    *out = kNullValue;
    return true;
  }
  return ConstantOfNode(c, child, out) && !IsExpressionArray(*out);
}

// The argument of arglist(L) when the node's only argument is one, else null.
ObjTreeNode* ArglistOf(ObjTreeNode* node) {
  if (node->ChildCount() != 1) return nullptr;
  ObjTreeNode* a = ObjTreeNode::SkipEmptyChain(node->Child(0));
  return a && a->word == qzw::kArglist && a->ChildCount() == 1 ? a->Child(0) : nullptr;
}

int Component(const Value& v) {
  float f = v.type == kValNumber ? ValueNumber(v) : 0.0f;
  if (!(f > 0.0f)) return 0;  // NaN and negatives
  return f >= 255.0f ? 255 : static_cast<int>(f);
}

void CompileRgb(CodeContext* c, ObjTreeNode* node, const QZBuiltinProc& row) {
  uint32_t n = node->ChildCount();
  Value parts[4];
  bool constant = true;
  for (uint32_t i = 0; i < n && constant; i++) constant = ArgumentConstant(c, node, i, &parts[i]);
  bool value = Codegen.valueFlag;
  if (constant) {
    char text[16];
    if (n == 4)
      snprintf(text, sizeof text, "#%.2x%.2x%.2x%.2x", Component(parts[0]), Component(parts[1]),
               Component(parts[2]), Component(parts[3]));
    else
      snprintf(text, sizeof text, "#%.2x%.2x%.2x", Component(parts[0]), Component(parts[1]),
               Component(parts[2]));
    c->EmitPushConstant(MakeValue(InternPlainText(text), kValText));
  } else {
    PushArguments(c, node, row, 0, n);
    c->Emit(QZBuiltinOp(row, n));
  }
  Codegen.valueFlag = value;
  Finish(c, row.result);
}

void CompileText2ascii(CodeContext* c, ObjTreeNode* node, const QZBuiltinProc& row) {
  Value text;
  bool value = Codegen.valueFlag;
  if (node->ChildCount() == 1 && ArgumentConstant(c, node, 0, &text) && text.type == kValText) {
    const StringRecord* s = GetCompiledString(static_cast<uint16_t>(text.data));
    unsigned char first = s && s->text ? static_cast<unsigned char>(s->text[0]) : 0;
    c->EmitPushConstant(MakeFloatValue(first));
  } else {
    PushArguments(c, node, row, 0, 2);
    c->Emit(row.op);
  }
  Codegen.valueFlag = value;
  Finish(c, row.result);
}

// isloc(a, b, ...): each argument tested, a failed test jumps to the end.
void CompileEachTested(CodeContext* c, ObjTreeNode* node, const QZBuiltinProc& row) {
  uint32_t n = node->ChildCount();
  bool value = Codegen.valueFlag;
  std::vector<uint16_t> jumps;
  for (uint32_t i = 0; i < n; i++) {
    CompileArgument(c, node, i, kNullValue);
    c->Emit(row.op);
    if (n > 1 && i + 1 < n) jumps.push_back(c->EmitJump(qzop::kJumpIfFalse));
  }
  for (uint16_t at : jumps) c->PatchHere(at);
  Codegen.valueFlag = value;
  Finish(c, row.result);
}

void CompileMinMax(CodeContext* c, ObjTreeNode* node, const QZBuiltinProc& row) {
  bool value = Codegen.valueFlag;
  if (ObjTreeNode* list = ArglistOf(node)) {
    CompileValue(c, list);
    c->Emit(node->word == qzw::kMin ? qzop::kMinOfList : qzop::kMaxOfList);
  } else {
    uint32_t n = node->ChildCount();
    PushArguments(c, node, row, 0, n);
    c->Emit(row.op);
    c->Emit(static_cast<uint16_t>(n));
  }
  Codegen.valueFlag = value;
  Finish(c, row.result);
}

// The prob(w; v) node of a weighted pick option, or null.
ObjTreeNode* WeightOf(ObjTreeNode* option) {
  ObjTreeNode* o = option ? ObjTreeNode::SkipEmptyChain(option) : nullptr;
  if (o && !o->word && o->value_kind == kValueNone && o->ChildCount() == 1)
    o = ObjTreeNode::SkipEmptyChain(o->Child(0));
  return o && o->word == qzw::kProb && o->ChildCount() == 2 ? o : nullptr;
}

// pick with several options, each weighted by prob (100 without): computed weights pick at run
// time (177 over weight and value pairs), constant ones branch by thresholds (121).
void CompileWeightedPick(CodeContext* c, ObjTreeNode* node) {
  struct Option {
    ObjTreeNode* weight;
    ObjTreeNode* value;
    float w;
  };
  std::vector<Option> options;
  bool computed = false;
  for (uint32_t i = 0; i < node->ChildCount(); i++) {
    ObjTreeNode* prob = WeightOf(node->Child(i));
    Option o{prob ? prob->Child(0) : nullptr, prob ? prob->Child(1) : node->Child(i), 100.0f};
    if (o.weight) {
      Value v;
      if (ArgumentConstant(c, prob, 0, &v) && v.type == kValNumber) {
        o.w = ValueNumber(v);
        if (o.w < 0) CompileError(prob, "positive number expected");
        if (!(o.w > 0)) continue;  // never chosen
        o.weight = nullptr;
      } else {
        computed = true;
      }
    }
    options.push_back(o);
  }
  if (options.empty()) {
    c->EmitPushConstant(kNullValue);
    return;
  }
  if (computed) {
    for (const Option& o : options) {
      if (o.weight) CompileValue(c, o.weight);
      else c->EmitPushConstant(MakeFloatValue(o.w));
      CompileArgument(c, o.value->parent, ObjTreeNode::IndexInParent(o.value), kNullValue);
    }
    c->Emit(qzop::kWeightedPick);
    c->Emit(static_cast<uint16_t>(options.size()));
    return;
  }
  std::vector<float> weights;
  for (const Option& o : options) weights.push_back(o.w);
  std::vector<uint16_t> targets = EmitWeightedBranch(c, weights);
  std::vector<uint16_t> ends;
  for (size_t k = 0; k < options.size(); k++) {
    c->MarkJoinPoint();
    c->Patch(targets[k], c->Count());
    CompileArgument(c, options[k].value->parent, ObjTreeNode::IndexInParent(options[k].value),
                    kNullValue);
    if (k + 1 < options.size()) ends.push_back(c->EmitJump(qzop::kJump));
  }
  for (uint16_t at : ends) c->PatchHere(at);
  c->MarkJoinPoint();
}


bool CompileSpecial(CodeContext* c, ObjTreeNode* node, const QZBuiltinProc& row) {
  uint32_t n = node->ChildCount();
  bool value = Codegen.valueFlag;
  switch (row.word) {
    case qzw::kRgb: CompileRgb(c, node, row); return true;
    case qzw::kText2ascii: CompileText2ascii(c, node, row); return true;
    case qzw::kSound:
    case qzw::kIcon:
    case qzw::kFile:
      // A new instance: of the type a path text names ("/sound", "/icon"), or a file object.
      c->EmitPushConstant(row.word == qzw::kFile ? MakeValue(0, kValFile)
                                                 : MakeValue(InternPlainText(row.word == qzw::kSound ? "/sound" : "/icon"),
                                                             kValText));
      if (ObjTreeNode* list = ArglistOf(node)) {
        CompileValue(c, list);
        c->Emit(qzop::kNewWithList);
      } else {
        PushArguments(c, node, row, 0, n);
        c->Emit(qzop::kNew);
        c->Emit(static_cast<uint16_t>(n));
      }
      break;
    case qzw::kIsloc:
    case qzw::kIsmob:
    case qzw::kIsobj:
    case qzw::kIsarea:
    case qzw::kIsturf: CompileEachTested(c, node, row); return true;
    case qzw::kMin:
    case qzw::kMax: CompileMinMax(c, node, row); return true;
    case qzw::kRand:
      if (!value) return false;  // the obsolete rand statement is the statement compiler's
      PushArguments(c, node, row, 0, n == 2 ? 2 : 1);
      c->Emit(QZBuiltinOp(row, n));
      break;
    case qzw::kLocate:
      if (n <= 1) {
        if (n == 1 && !IsEmpty(node->Child(0))) CompileValue(c, node->Child(0));
        else CompileImplicitType(c, node);
        c->Emit(qzop::kLocate);
      } else if (n == 2) {
        if (IsEmpty(node->Child(0))) CompileImplicitType(c, node);
        else CompileValue(c, node->Child(0));
        CompileValue(c, node->Child(1));
        c->Emit(qzop::kLocateIn);
      } else {
        PushArguments(c, node, row, 0, 3);
        c->Emit(qzop::kLocateXYZ);
      }
      break;
    case qzw::kImage:
      if (n == 2) {
        PushArguments(c, node, row, 0, 2);
        c->Emit(qzop::kImage2);
      } else if (ObjTreeNode* list = ArglistOf(node)) {
        CompileValue(c, list);
        c->Emit(qzop::kImageWithList);
      } else {
        PushArguments(c, node, row, 0, n);
        c->Emit(qzop::kImage);
        c->Emit(static_cast<uint16_t>(n));
      }
      break;
    case qzw::kShutdown:
      if (n == 0) {
        c->Emit(qzop::kShutdown);
        return true;  // statement only
      }
      PushArguments(c, node, row, 0, 2);
      c->Emit(qzop::kShutdownArgs);
      Codegen.valueFlag = value;
      Finish(c, QZBuiltinResult::kEffect);
      return true;
    case qzw::kStatpanel:
      if (n == 1) {
        CompileArgument(c, node, 0, kNullValue);
        c->Emit(qzop::kStatpanelTest);
        Codegen.valueFlag = value;
        Codegen.effectCount++;
        Finish(c, QZBuiltinResult::kTest);
        return true;
      }
      // statpanel(P, V) is statpanel(P, null, V).
      CompileArgument(c, node, 0, kNullValue);
      if (n == 2) {
        c->EmitPushConstant(kNullValue);
        CompileArgument(c, node, 1, kNullValue);
      } else {
        PushArguments(c, node, row, 1, 2);
      }
      c->Emit(qzop::kStatpanel);
      return true;  // statement only
    case qzw::kStat:
      if (n == 1) {
        c->EmitPushConstant(kNullValue);
        CompileArgument(c, node, 0, kNullValue);
      } else {
        PushArguments(c, node, row, 0, 2);
      }
      c->Emit(qzop::kStat);
      return true;  // statement only
    case qzw::kQzTurnIcon:
    case qzw::kQzFlipIcon: {
      if (!IconTargetIsVariable(node)) {
        Failed(c);
        return true;
      }
      // Exactly the second argument is pushed; a non-constant third is compiled and dropped.
      CompileArgument(c, node, 1, kNullValue);
      uint16_t code = row.word == qzw::kQzFlipIcon ? 6 : n == 3 ? 9 : 5;
      if (row.word == qzw::kQzTurnIcon && n == 3) {
        Value third;
        if (!ArgumentConstant(c, node, 2, &third)) {
          CompileValue(c, node->Child(2));
          c->Emit(qzop::kPop);
        }
      }
      c->Emit(qzop::kIconOperation);
      c->Emit(code);
      WriteIconReference(c, node);
      return true;  // statement only
    }
    case qzw::kQzIconMapColors: {
      if (n != 5 && n != 6 && n != 13 && n != 21) {
        CompileError(node, "wrong number of arguments (found %hu)", static_cast<unsigned short>(n));
        Failed(c);
        return true;
      }
      if (!IconTargetIsVariable(node)) {
        Failed(c);
        return true;
      }
      PushArguments(c, node, row, 0, n);
      c->Emit(row.op);
      c->Emit(static_cast<uint16_t>(n - 1));
      WriteIconReference(c, node);
      break;
    }
    case qzw::kIstype:
      CompileArgument(c, node, 0, kNullValue);
      if (n == 2) {
        CompileArgument(c, node, 1, kNullValue);
      } else {
        // One argument: the variable's declared type.
        const ReferenceChain* chain = ChainOfNode(node->Child(0));
        ObjTreeNode* type = chain && chain->count ? chain->items[chain->count - 1].type : nullptr;
        if (type && IsDefined(type) && NodeKind(type) != kNodePlain) {
          c->EmitPushConstant(NodeKindConstant(type));
        } else {
          CompileError(node, "unknown variable type");
          c->EmitPushConstant(kNullValue);
        }
      }
      c->Emit(qzop::kIstype);
      break;
    case qzw::kInitial:
    case qzw::kIssaved: {
      ObjTreeNode* target = node->Child(0) ? ObjTreeNode::SkipEmptyChain(node->Child(0)) : nullptr;
      bool indexed = target && target->word == qzw::kIndexNode;
      if (indexed) PrepareIndexTarget(c, target);
      c->Emit(qzop::kPushVar);
      uint16_t prefix = row.word == qzw::kInitial ? qzref::kInitial : qzref::kIsSaved;
      if (indexed) {
        c->Emit(prefix);
        c->Emit(qzref::kListElement);
      } else if (target && target->value_kind != kValueNone) {
        Codegen.prefixPending = true;
        Codegen.prefixWord = prefix;
        CompileReference(c, target, false);
      } else {
        c->Emit(qzref::kNull);
      }
      if (Codegen.prefixPending || (!indexed && (!target || target->value_kind == kValueNone))) {
        Codegen.prefixPending = false;
        CompileError(node, "bad variable");
      }
      break;
    }
    case qzw::kInput: {
      // The as type: a constant is the type flags, anything else is pushed first (198).
      uint32_t flags = 0;
      uint8_t kind = 1, range = 125;
      uint16_t op = qzop::kPrompt;
      Value type;
      if (n > 4 && !IsEmpty(node->Child(4))) {
        if (ArgumentConstant(c, node, 4, &type) && type.type == kValNumber) {
          flags = static_cast<uint32_t>(ValueNumber(type));
        } else {
          CompileValue(c, node->Child(4));
          op = qzop::kPromptTyped;
        }
      }
      // The in list: an in-clause source, else the list itself (kind 64).
      if (n > 5 && !IsEmpty(node->Child(5)) &&
          !CompileInClause(c, node->Child(5), &flags, &range, &kind, kNoTableId)) {
        CompileValue(c, node->Child(5));
        kind = 64;
      }
      PushArguments(c, node, row, 0, 4);
      c->Emit(op);
      c->Emit(static_cast<uint16_t>(flags));
      c->Emit(range);
      c->Emit(kind);
      c->Emit(qzop::kPromptListCheck);
      break;
    }
    case qzw::kPick:
      if (n == 1 && !WeightOf(node->Child(0))) {
        if (ObjTreeNode* list = ArglistOf(node)) CompileValue(c, list);
        else CompileArgument(c, node, 0, kNullValue);
        c->Emit(row.op);
      } else {
        CompileWeightedPick(c, node);
      }
      break;
    default:
      return false;
  }
  Codegen.valueFlag = value;
  RaiseFor(row, n);
  Finish(c, row.result);
  return true;
}

}  // namespace

// The words that compile as another one, with their warning in recent files.
void WarnDeprecated(ObjTreeNode* node, uint16_t replacement) {
  const char* file = GlobalLexer ? GlobalLexer->GetFileNameById(node->file_id) : nullptr;
  struct stat st;
  if (!file || !*file || stat(file, &st) != 0 || st.st_mtime <= kDeprecatedNameCutoff) return;
  CompileWarning(node, "%s is being phased out; replace with %s", GlobalLexer->GetWord(node->word),
                 GlobalLexer->GetWord(replacement));
}

bool CompileBuiltinProc(CodeContext* c, ObjTreeNode* node) {
  if (!node) return false;
  uint16_t word = node->word;
  // Words of the built-in range that are no expression.
  if (word == qzw::kFiledata || word == qzw::kAppearance || word == qzw::kAssociation ||
      word == qzw::kAssocListNode || word == qzw::kColor) {
    CompileError(node, "invalid expression");
    Failed(c);
    return true;
  }
  if (uint16_t replacement = QZDeprecatedBuiltin(word)) {
    if (!QZFindBuiltin(replacement)) return false;
    WarnDeprecated(node, replacement);
    word = replacement;
  }
  const QZBuiltinProc* row = QZFindBuiltin(word);
  if (!row) return false;
  // An operand written after the word without parentheses (sleep 20) is no argument: refused as
  // for any other proc name, not dropped.
  if (node->value_kind != kValueNone) {
    CompileError(node, "invalid expression");
    Failed(c);
    return true;
  }
  if (row->form == QZBuiltinForm::kSpecial) {
    switch (word) {
      case qzw::kSound: case qzw::kIcon: case qzw::kFile:
      case qzw::kRgb: case qzw::kText2ascii: case qzw::kIsloc: case qzw::kIsmob:
      case qzw::kIsobj: case qzw::kIsarea: case qzw::kIsturf: case qzw::kMin: case qzw::kMax:
      case qzw::kLocate: case qzw::kImage: case qzw::kShutdown: case qzw::kStatpanel:
      case qzw::kStat: case qzw::kQzTurnIcon: case qzw::kQzFlipIcon: case qzw::kQzIconMapColors:
      case qzw::kIstype: case qzw::kInitial: case qzw::kIssaved: case qzw::kInput:
        break;
      case qzw::kPick:
        break;
      case qzw::kRand:
        if (!Codegen.valueFlag) return false;
        break;
      default:
        return false;  // the forms still to come
    }
    if (word != qzw::kQzIconMapColors && !CheckCount(node, *row)) {
      Failed(c);
      return true;
    }
    return CompileSpecial(c, node, *row);
  }
  if (word == qzw::kSleep && node->ChildCount() > 1) {
    CompileError(node, "invalid expression");
    return true;
  }
  if (word == qzw::kMissile && node->ChildCount() != 3) {
    CompileError(node, "bad args");
    return true;
  }
  if (!CheckCount(node, *row)) {
    if (row->result != QZBuiltinResult::kStatement) Failed(c);
    return true;
  }
  CompileTableForm(c, node, *row);
  return true;
}
