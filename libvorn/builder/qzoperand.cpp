// Primaries of the expression parser (literals, paths, calls, new, call(), keyword operands,
// as(), input and locate clauses) and the reader of type paths.
#include <cstdlib>
#include <cstring>

#include "libvorn/builder/deftree.h"
#include "libvorn/builder/qzdefs.h"
#include "libvorn/builder/qzparse.h"
#include "libvorn/builder/qzparse_internal.h"
#include "libvorn/builder/vornbuilder.h"
#include "libvorn/builder/words.h"

// ---- Primaries ----

namespace {

int ParseNewOperand(Expression* node) {
  Expression* k = NodeOrNewChild(node);
  TakeOperatorWord(k);
  const int kind = FrontEnd.token.kind;
  int failed = 0;
  if (kind == kDot || kind == kColon || kind == kBackslash || kind == wrdsy) {
    Expression* type = new Expression;
    k->Append(type);
    ReadPath(&type->value_path);
    type->value_kind = kValuePath;
    if (TokenIs(kLBrace)) {
      NewBlockScope inBlock;
      failed = ParseBraceBlock(type);
      k->NoteChild(type);
    }
  } else if (kind == kLParen) {
    k->Append(new Expression);
  } else {
    return 0;
  }
  if (!failed && TokenIs(kLParen)) ParseArgumentList(k, kListPlain, true);
  if (k != node) node->NoteChild(k);
  return failed ? 1 : GoOn();
}

int ParseCallOperand(Expression* node) {
  Expression* target = new Expression;
  TakeOperatorWord(node);
  node->Append(target);
  const uint32_t mark = gGroupShapes;
  int failed = ParseExpression(target);
  SimplifyExpression(target, mark);
  node->NoteChild(target);
  if (failed) return 1;
  if (!TokenIs(kLParen)) return ReportError("expected syntax: call([Object,]Proc)(Args)");
  ParseArgumentList(node, kListPlain, true);
  return GoOn();
}

// return, break, continue, goto, del and the .call keyword with their optional operand.
int ParseKeywordOperand(Expression* node, uint16_t word) {
  Expression* k = NodeOrNewChild(node);
  TakeOperatorWord(k);
  Expression operand;
  if (ParseSimplifiedOperand(&operand)) return 1;
  if (word == qzw::kDel) {
    Expression* moved = TakeContent(&operand);
    if (moved->HasValue() || moved->HasPath()) moved = WrapInGroup(moved);
    k->Append(moved);
  } else if (operand.HasPath()) {
    Expression* moved = TakeContent(&operand);
    k->Append(moved);
  } else {
    gGroupShapes++;
    operand.path.TakeFrom(k->path);
    MoveContent(k, &operand);
  }
  if (k != node) node->NoteChild(k);
  return 0;
}

int ParseAsOperand(Expression* node) {
  NextToken();
  if (!TokenIs(kLParen)) return ReportError("expected as(...)");
  NextToken();
  Expression type;
  if (ParseSimplifiedOperand(&type)) return 1;
  node->SetNumber(static_cast<float>(InputTypeMask(&type)));
  if (!TokenIs(kRParen)) return ReportError("missing right-paren");
  NextToken();
  return 0;
}

// Reads group(L) after `in` into a new last child of call.
int ParseInList(Expression* call) {
  Expression* group = new Expression;
  Expression* list = new Expression;
  group->Append(list);
  call->Append(group);
  ScanNext();
  TopFlag below(false);
  int failed = ParseAssignment(list);
  group->NoteChild(list);
  call->NoteChild(group);
  return failed;
}

// input(...) as T in L: the mask in the fifth slot and the list in the sixth, empty nodes
// filling the slots the call did not give.
int ParseInputClauses(Expression* call) {
  if (TokenIsWord(qzw::kAs)) {
    while (call->count < 4) call->Append(new Expression);
    Expression* mask = new Expression;
    call->Append(mask);
    ScanNext();
    TopFlag below(false);
    if (CheckInputTypes(mask)) return 1;
  }
  if (TokenIsWord(qzw::kIn)) {
    while (call->count < 5) call->Append(new Expression);
    return ParseInList(call);
  }
  return 0;
}

int ParseLocateClause(Expression* call) {
  if (!TokenIsWord(qzw::kIn)) return 0;
  if (!call->count) call->Append(new Expression);
  return ParseInList(call);
}

// The declaration of a loop variable var/name in a proc body, as applying the path [var, /, name]
// as a tree of its own would make it: in a body every step is a new node, both at the position
// the declaration's node would have. False (nothing done) for any other path or place.
bool DeclareLoopVar(const TypePath& path) {
  if (path.count != 3 || path.items[1] != kPathSeparator || path.items[2] < 5) return false;
  if (!FrontEnd.insideProc || FrontEnd.declarationsOnly || FrontEnd.definitionHeadDepth ||
      !FrontEnd.currentNode)
    return false;
  uint16_t fileId = 0;
  uint32_t line = 0;
  if (GlobalLexer) {
    fileId = GlobalLexer->GetFileId();
    line = GlobalLexer->GetLine();
  }
  ObjTreeNode* var = ObjTreeNode::AddNewChildAt(FrontEnd.currentNode, qzw::kVar, fileId, line);
  if (!var || !ObjTreeNode::AddNewChildAt(var, path.items[2], fileId, line))
    ReportError("No such node: %s", TypePath::Text(&path));
  else if (FrontEnd.applyDepth + 1 > kMaxApplyDepth)
    ReportError("infinite macro recursion suspected");
  ClearFixedSourcePosition();
  return true;
}

}  // namespace

int PathOperandRest(Expression* node, uint16_t w) {
  if (Parser.forHeader && node->value_path.At(0) == qzw::kVar) {
    // for (var/i = ...): the loop variable is declared at once, in the loop's block.
    if (!DeclareLoopVar(node->value_path)) {
      Expression declaration;
      declaration.path.CopyFrom(node->value_path);
      ApplyDefinitionTree(&declaration, FrontEnd.currentNode, 0);
    }
    const uint16_t last = node->value_path.At(node->value_path.count - 1u);
    SetSingleWordPath(&node->value_path, last);
  }
  if (TokenIs(kLParen)) {
    Expression* call = node;
    if (node->HasPath()) {
      call = new Expression;
      call->value_path.TakeFrom(node->value_path);
      call->value_kind = kValuePath;
      node->value_kind = kValueNone;
      node->Append(call);
    }
    SetSingleWordPath(&call->path, qzw::kCallNode);
    if (w == qzw::kPick)
      ParseArgumentList(call, kListPick, false);
    else
      ParseArgumentList(call, kListPlain, true);
    int failed = 0;
    // A call followed by '{' stays a .call node: the definition parser takes it for a proc.
    if (!TokenIs(kLBrace) && IsBuiltinProcWord(w)) {
      call->path.TakeFrom(call->value_path);
      call->value_kind = kValueNone;
      if (w == qzw::kInput)
        failed = ParseInputClauses(call);
      else if (w == qzw::kLocate)
        failed = ParseLocateClause(call);
    }
    if (call != node) node->NoteChild(call);
    return failed ? 1 : GoOn();
  }
  if (TokenIs(kLBrace) && !Parser.statementTop) {
    NewBlockScope inBlock;
    return ParseBraceBlock(node);
  }
  return 0;
}

int ParseOtherPrimary(Expression* node) {
  const QZToken& t = FrontEnd.token;
  switch (t.kind) {
    case kDot: case kColon: case kBackslash:
      return ParsePathOperand(node, 0);
    case kLParen:
      ParseArgumentList(node, kListPlain, false);
      return GoOn();
    case chrsy:
      if (char* copy = CopyText(t.text)) node->AdoptText(kValueFile, copy);
      NextToken();
      return 0;
    case strsy: {
      if (char* copy = CopyText(t.text)) node->AdoptText(kValueText, copy);
      NextToken();
      if (!TokenIs(kLParen)) return 0;
      Expression* call = node;
      if (node->HasPath()) {
        call = new Expression;
        call->value_kind = node->value_kind;
        call->value = node->value;
        node->value_kind = kValueNone;
        node->value.text = nullptr;
        node->Append(call);
      }
      SetSingleWordPath(&call->path, qzw::kText);
      ParseArgumentList(call, kListPlain, false);
      if (call != node) node->NoteChild(call);
      return GoOn();
    }
    case floatsy: case intsy: {
      int bad = 0;
      const char* text = t.text ? t.text : "0";
      double v = t.kind == floatsy ? QZLexer::ParseNumber(text, &bad)
                                   : QZLexer::ParseInteger(text, &bad);
      if (bad) ReportError("bad number");
      node->SetNumber(ToFloat(v));
      NextToken();
      return 0;
    }
    case wrdsy: {
      const uint16_t w = static_cast<uint16_t>(t.value);
      switch (w) {
        case qzw::kNew:
          return ParseNewOperand(node);
        case qzw::kCall:
          return ParseCallOperand(node);
        case qzw::kCallNode: case qzw::kReturn: case qzw::kDel: case qzw::kBreak:
        case qzw::kContinue: case qzw::kGoto:
          return ParseKeywordOperand(node, w);
        case qzw::kAs:
          return ParseAsOperand(node);
        default:
          break;
      }
      if ((IsOperatorWord(w) && w != qzw::kDiv) || w == qzw::kMinus)
        return ReportError("missing left-hand argument to %s.", CurrentTokenText());
      return ParsePathOperand(node, w);
    }
    default:
      return 0;
  }
}

// ---- Paths ----

namespace {

// The statements a label can stand before on its own line.
bool IsLabelledStatementWord() {
  if (FrontEnd.token.kind != wrdsy) return false;
  switch (FrontEnd.token.value) {
    case qzw::kWhile: case qzw::kFor: case qzw::kDo: case qzw::kIf: case qzw::kSwitch: case qzw::kSpawn:
      return true;
    default:
      return false;
  }
}

}  // namespace

namespace {

// A word that ends a path where it stands (an operator, '-', '++', '--', `.index`), or begins
// one (any other word but '/').
inline bool EndsPath(uint16_t w) {
  return IsOperatorWord(w) || w == qzw::kMinus || w == qzw::kIncrement || w == qzw::kDecrement ||
         w == qzw::kIndexNode;
}

// ReadPath for every path but a lone name with a blank after it.
__attribute__((noinline)) void ReadLongPath(TypePath* path) {
  path->Empty();
  if (GlobalLexer) GlobalLexer->AllowFloats(false);
  const QZToken& first = FrontEnd.token;
  const bool slashEnds = FrontEnd.insideProc && !Parser.statementTop && first.kind == wrdsy &&
                         first.value != qzw::kDiv && first.value != qzw::kVar;
  int counter = 0;
  bool full = false;
  while (!TokenIs(kEof) && !full) {
    const QZToken& t = FrontEnd.token;
    uint16_t item = 0;
    if (t.kind == wrdsy && t.value != qzw::kDiv) {  // the common step first: a name
      const uint16_t w = static_cast<uint16_t>(t.value);
      if (EndsPath(w)) break;
      if (++counter > 1) break;
      full = !path->Append(w);
      if (NextIsBlank()) {
        // The blank ends the path; it is passed over as below, without being read as a token.
        GlobalLexer->AllowFloats(true);
        NextToken();
        return;
      }
      NextWithBlanks();
      continue;
    } else if (t.kind == wrdsy) {  // '/'
      if (slashEnds) break;
      item = kPathSeparator;
    } else if (t.kind == kBackslash) {
      item = kPathSeparator;
    } else if (t.kind == kDot) {
      item = kPathSearch;
    } else if (t.kind == kColon) {
      // "name: while (...)" in a proc labels the statement that follows on the line.
      if (FrontEnd.insideProc && Parser.statementTop && path->count == 1 && counter == 1) {
        NextWithBlanks();
        const bool blank = TokenIs(kBlank);
        if (blank) NextToken();
        if (IsLabelledStatementWord()) {
          Parser.labelLine = true;
          break;
        }
        full = !path->Append(kPathDeep);
        counter = 0;
        if (blank) break;  // a blank ends the path, as it would have
        continue;
      }
      item = kPathDeep;
    } else if (t.kind == intsy) {
      if (++counter > 1) break;
      int bad = 0;
      double v = QZLexer::ParseInteger(t.text ? t.text : "0", &bad);
      full = !path->Append(kPathChildIndex) || !path->Append(Low16Bits(v));
      if (bad) ReportError("bad number");
      NextWithBlanks();
      continue;
    } else {
      break;
    }
    counter = 0;
    full = !path->Append(item);
    NextWithBlanks();
  }
  if (GlobalLexer) GlobalLexer->AllowFloats(true);
  if (TokenIs(kBlank)) NextToken();
}

}  // namespace

void ReadPath(TypePath* path) {
  // The most common path: one name and a blank, which ends it (read on as the loop of
  // ReadLongPath would).
  const QZToken& t = FrontEnd.token;
  if (t.kind == wrdsy && t.value != qzw::kDiv && NextIsBlank() &&
      !EndsPath(static_cast<uint16_t>(t.value))) {
    path->Empty();
    path->Append(static_cast<uint16_t>(t.value));
    GlobalLexer->AllowFloats(true);
    NextToken();
    return;
  }
  ReadLongPath(path);
}
