// Definitions and declarations: the line loop, proc and verb definitions, var/set/waitfor
// groups, blocks, definition lists and verb argument input types.
#include "libvorn/builder/qzdefs.h"

#include "libvorn/builder/deftree.h"
#include "libvorn/builder/objtree.h"
#include "libvorn/builder/qzparse.h"
#include "libvorn/builder/qzstmt.h"
#include "libvorn/builder/vornbuilder.h"
#include "libvorn/builder/words.h"

namespace {

// if (a) x() else y(): the else that follows the same-line body of an if ends that body.
bool ElseEndsBody() { return Parser.sameLineIf && TokenIsWord(qzw::kElse); }

// Tokens after a finished line that mean something else was written on it.
bool ContinuesLine() { return TokenIs(kEnd) || TokenContinuesStatement(); }

// The current node for a scope, restored on every way out.
struct CurrentNodeScope {
  ObjTreeNode* saved;
  explicit CurrentNodeScope(ObjTreeNode* node) : saved(FrontEnd.currentNode) {
    FrontEnd.currentNode = node;
  }
  ~CurrentNodeScope() { FrontEnd.currentNode = saved; }
};

void UnwrapGroups(Expression* e) {
  while (!e->HasValue() && !e->HasPath() && e->count == 1 && e->items[0]) MergeOnlyChild(e);
}

// One proc argument as written (x, var/x, x = 1, x as num, x in L, L[2], combinations) into
// the node named by the argument with its clauses below it. Answers the node to append.
Expression* NormalizeArgument(Expression* c) {
  UnwrapGroups(c);
  if (!c->HasValue() && !c->HasPath()) {
    ReportError("bad argument definition");
    return c;
  }
  if (c->HasPath()) {
    switch (c->FirstWord()) {
      case qzw::kAs:
        c = HoistAsClause(c);
        break;
      case qzw::kAssign:
        c = HoistAssignment(c);
        break;
      case qzw::kIndexNode:
        c = ConvertIndexDeclaration(c);
        break;
      case qzw::kIn:
        if (c->count == 2 && c->items[0]) {
          Expression* declared = c->TakeChild(0);
          UnwrapGroups(declared);
          if (declared->FirstWord() == qzw::kAs)
            declared = HoistAsClause(declared);
          else if (declared->FirstWord() == qzw::kAssign)
            declared = HoistAssignment(declared);
          if (!declared->count) declared->Append(new Expression);
          if (!declared->items[0]) declared->items[0] = new Expression;
          declared->items[0]->Append(c);
          declared->NoteChild(declared->items[0]);
          c = declared;
        }
        break;
      default:
        break;
    }
  }
  if (c->value_kind != kValuePath) {
    ReportError("bad argument definition");
    return c;
  }
  c->path.TakeFrom(c->value_path);
  c->value_kind = kValueNone;
  if (c->path.count >= 2 && c->path.items[0] == qzw::kVar && c->path.items[1] == kPathSeparator) {
    TypePath rest;
    for (uint32_t i = 2; i < c->path.count; i++) rest.Append(c->path.items[i]);
    c->path.TakeFrom(rest);
  }
  return c;
}

// The line is a proc or verb definition: its children are the arguments.
int ParseProcDefinition(Expression* line, bool end) {
  if (FrontEnd.insideProc) return ReportError("proc definition not allowed inside another proc");
  FrontEnd.insideProc = true;
  line->path.TakeFrom(line->value_path);
  line->value_kind = kValueNone;
  Expression* vars = new Expression;
  vars->path.Append(qzw::kVar);
  Expression* args = new Expression;
  args->path.Append(qzw::kArgNode);
  vars->Append(args);
  while (line->count) {
    Expression* c = line->TakeChild(0);
    if (!c) continue;
    args->Append(NormalizeArgument(c));
  }
  vars->NoteChild(args);
  line->height = 0;
  line->Append(vars);
  FrontEnd.definitionHeadDepth = 1;
  ObjTreeNode* proc = ApplyDefinitionTree(line, FrontEnd.currentNode, 0);
  FrontEnd.definitionHeadDepth = 0;
  int result = 0;
  if (!proc) {
    result = 1;
  } else if (TokenIs(kLBrace) || (!end && (TokenIs(kLParen) || ContinuesLine()))) {
    result = ParseBodyOrList(proc);
  }
  FrontEnd.insideProc = false;
  return result;
}

// A line that is a path value, optionally followed by more on the same line, then maybe a
// block or a definition list below the node it names.
int ParseValueLine(Expression* line) {
  if (line->HasValue() && line->value_kind != kValuePath) return ReportError("expected expression");
  if (line->value_kind == kValuePath) {
    line->path.TakeFrom(line->value_path);
    line->value_kind = kValueNone;
  }
  Expression* second = ScratchExpression(kScratchSecondLine);
  second->Empty();
  const uint32_t mark = gGroupShapes;
  int failed = ParseExpression(second);
  SimplifyExpression(second, mark);
  if (failed) return 1;
  if (second->HasPath()) {
    Expression* moved = TakeContent(second);
    line->Append(moved);
  } else if (second->count || second->HasValue()) {
    TypePath own;
    own.TakeFrom(line->path);
    MoveContent(line, second);
    line->path.TakeFrom(own);
  }
  ObjTreeNode* made = ApplyDefinitionTree(line, FrontEnd.currentNode, 0);
  if (!made) return 1;
  if (TokenIs(kEnd))
    ScanNext();
  else if (ContinuesLine() && !ElseEndsBody())
    ReportError("%s: expected end of statement", CurrentTokenText());
  if (line->count) return 0;
  if (made->word >= qzw::kCallNode && made->word <= qzw::kGoto && !TokenIs(kLParen)) return 0;
  return ParseBlock(made);
}

}  // namespace

int ParseTopLevel() {
  Parser.stopped = false;
  Parser.nesting = 0;
  ScanNext();
  for (;;) {
    if (Parser.stopped) return 1;
    if (TokenBeginsEntry()) {
      if (ParseDefinition()) return 1;
    } else if (TokenIs(kRParen) || TokenIs(kRBrace)) {
      return ReportError("unbalanced %s", CurrentTokenText());
    } else if (TokenIs(kEof)) {
      return 0;
    } else {
      return ReportError("unexpected symbol: %s", CurrentTokenText());
    }
  }
}

int ParseDefinition() {
  NestingGuard nesting;
  if (!nesting.ok) return 1;
  if (TokenIs(kEnd)) ScanNext();
  if (FrontEnd.token.kind == wrdsy) {
    switch (FrontEnd.token.value) {
      case qzw::kProb: case qzw::kWhile: case qzw::kSwitch:
        return ParseConditionStatement();
      case qzw::kRand: case qzw::kSpawn:
        return ParseSpawnStatement();
      case qzw::kIf:
        return ParseIfStatement();
      case qzw::kElse:
        return ParseElseClause();
      case qzw::kDo:
        return ParseDoWhile();
      case qzw::kFor:
        return ParseForStatement();
      case qzw::kVar:
        return ParseVarStatement();
      case qzw::kWaitfor:
        if (Parser.setDepth == 0) return ParseVarStatement();
        break;
      case qzw::kSet: {
        Parser.setDepth++;
        int result = ParseVarStatement();
        Parser.setDepth--;
        return result;
      }
      default:
        break;
    }
  }
  // The keyword statements above keep their heads elsewhere; the line's node is emptied (the
  // previous line's tree deleted) only for a line of its own.
  Expression* line = ScratchExpression(kScratchLine);
  line->Empty();
  int failed;
  Parser.statementTop = true;
  Parser.labelLine = false;
  const uint32_t mark = gGroupShapes;
  failed = ParseExpression(line);
  SimplifyExpression(line, mark);
  Parser.statementTop = false;
  if (failed) return 1;
  if (Parser.labelLine) {
    // The label's node holds the statement written after it and that statement's block.
    Parser.labelLine = false;
    if (line->value_kind == kValuePath) {
      line->path.TakeFrom(line->value_path);
      line->value_kind = kValueNone;
    }
    ObjTreeNode* label = ApplyDefinitionTree(line, FrontEnd.currentNode, 0);
    CurrentNodeScope scope(label ? label : FrontEnd.currentNode);
    return ParseDefinition();
  }
  if (!line->HasPath() && !line->count) return ParseValueLine(line);

  const bool end = TokenIs(kEnd);
  if (end) ScanNext();
  if ((TokenIs(kLBrace) || !FrontEnd.insideProc) && line->FirstWord() == qzw::kCallNode)
    return ParseProcDefinition(line, end);
  // Outside a proc body a line is a definition: each path step is found or made. Inside one
  // it is a statement, whose steps always get new nodes.
  if (!FrontEnd.insideProc) FrontEnd.definitionHeadDepth++;
  ApplyDefinitionTree(line, FrontEnd.currentNode, 0);
  if (!FrontEnd.insideProc) FrontEnd.definitionHeadDepth--;
  if (!end) {
    if (!ContinuesLine() || ElseEndsBody()) return 0;
    ReportError("%s: expected end of statement", CurrentTokenText());
  }
  if (TokenIs(kEnd)) ScanNext();
  return 0;
}

int ParseBlock(ObjTreeNode* node) {
  if (TokenIs(kLParen)) {
    ScanNext();
    {
      CurrentNodeScope scope(node);
      if (ParseDefinitionList()) return 1;
    }
    if (!TokenIs(kRParen)) return ReportError("%s: expected )", CurrentTokenText());
    ScanNext();
    return 0;
  }
  if (TokenIs(kLBrace)) {
    const uint16_t fileId = GlobalLexer->GetFileId();
    const uint32_t line = GlobalLexer->GetLine();
    ScanNext();
    {
      CurrentNodeScope scope(node);
      while (TokenBeginsEntry())
        if (ParseDefinition()) return 1;
    }
    if (!TokenIs(kRBrace)) {
      ReportError("%s: expected }", CurrentTokenText());
      ReportErrorAt(fileId, line, "location of top-most unmatched {");
      return 1;
    }
    ScanNext();
    return 0;
  }
  return 0;
}

int ParseBodyOrList(ObjTreeNode* node) {
  if (TokenIs(kEnd)) ScanNext();
  if (TokenIs(kLBrace)) return ParseBlock(node);
  while (TokenBeginsEntry()) {
    int result;
    {
      CurrentNodeScope scope(node);
      result = ParseDefinition();
    }
    if (result || !TokenIs(kComma)) return result;
    ScanNext();
  }
  return 0;
}

int ParseVarStatement() {
  ObjTreeNode* group = FrontEnd.currentNode;
  if (!(FrontEnd.declarationsOnly && FrontEnd.insideProc)) {
    group = ObjTreeNode::AddNewChild(FrontEnd.currentNode,
                                     static_cast<uint16_t>(FrontEnd.token.value));
    if (!group) return 1;
  }
  ScanNext();
  if (TokenIsWord(qzw::kDiv)) ScanNext();
  return ParseBodyOrList(group);
}

// ---- Input types ----

uint32_t InputTypeBit(uint16_t word) {
  switch (word) {
    case qzw::kMob: return kParseMob;
    case qzw::kObj: return kParseObj;
    case qzw::kText: return kParseText;
    case qzw::kNum: return kParseNum;
    case qzw::kFile: return kParseFile;
    case qzw::kTurf: return kParseTurf;
    case qzw::kKey: return kParseKey;
    case qzw::kNull: return kParseNull;
    case qzw::kArea: return kParseArea;
    case qzw::kIcon: return kParseIcon;
    case qzw::kSound: return kParseSound;
    case qzw::kMessage: return kParseMessage;
    case qzw::kAnything: return kParseAnything;
    case qzw::kPassword: return kParsePassword;
    case qzw::kCommandText: return kParseCommandText;
    case qzw::kColor: return kParseColor;
    default: return 0;
  }
}

namespace {

uint32_t MaskOf(const Expression* e, bool listFollows) {
  uint32_t right = 0;
  for (uint32_t i = e->count; i-- > 0;) {
    const Expression* child = e->items[i];
    if (!child) continue;
    const uint32_t b = MaskOf(child, listFollows);
    if (listFollows) {
      if (b == kParseAnything && right) ReportWarning("'anything' should be right-most");
      if ((b & kInputObjectTypes) && (right & ~kInputObjectTypes))
        ReportWarning("object type filter should be right-most");
    } else if (b == kParseAnything) {
      ReportWarning("'anything' has no meaning without a list");
    }
    right |= b;
  }
  uint32_t own = 0;
  if (e->value_kind == kValuePath) {
    own = InputTypeBit(e->value_path.At(0));
    if (!own) ReportError("Bad input type: %s", TypePath::Text(&e->value_path));
    if (e->value_path.count >= 2)
      ReportError("input type (%s) must be atomic (area, turf, obj, or mob).",
                  TypePath::Text(&e->value_path));
  } else if (e->HasValue()) {
    ReportError("Bad input type");
  }
  if (e->HasPath() && !e->PathIs(qzw::kBitOr))
    ReportError("Bad input type: %s", TypePath::Text(&e->path));
  return own | right;
}

}  // namespace

uint32_t InputTypeMask(const Expression* e) {
  const bool listFollows = TokenIsWord(qzw::kIn);
  const uint32_t mask = MaskOf(e, listFollows);
  // A single name is checked like each name of a | list, so a lone 'anything' without a list
  // is reported as well.
  if (!e->count && !listFollows && mask == kParseAnything)
    ReportWarning("'anything' has no meaning without a list");
  return mask;
}

int CheckInputTypes(Expression* e) {
  if (ParseAssignment(e)) return 1;
  const uint32_t mask = InputTypeMask(e);
  if (TokenIsWord(qzw::kIn) && mask && !(mask & kInputListTypes))
    ReportWarning("it is recommended that you use an object filter or 'anything' when "
                  "combining constant input types with lists");
  e->Empty();
  e->SetNumber(static_cast<float>(mask));
  return 0;
}
