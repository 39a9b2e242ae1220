// The expression parser's token handling, guards and precedence levels down to indexing. Every
// level fills the node its caller owns in place; a binary level moves the node's content into
// a new left operand and makes the node the operator node. The parser reads FrontEnd.token and
// advances with one of the three token readers of the lexer, chosen per step: after an opening
// bracket or a separator line ends are passed over, after a literal or a closing bracket a line
// end ends the statement, and inside paths blanks matter. Primaries and paths are in
// qzoperand.cpp, lists, blocks and embedded expressions in qzlists.cpp.
#include "libvorn/builder/qzparse.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "libvorn/builder/qzdefs.h"
#include "libvorn/builder/qzparse_internal.h"
#include "libvorn/builder/vornbuilder.h"
#include "libvorn/builder/words.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/scratchvector.h"

ParserState Parser;

void ResetParserState() { Parser = ParserState{}; }

// ---- Tokens ----

const char* CurrentTokenText() {
  return GlobalLexer ? GlobalLexer->GetTokStr(FrontEnd.token) : "end of file";
}

void TakeOperatorWord(Expression* e) {
  if (e->path.count) gGroupShapes++;  // a path given up (see gGroupShapes)
  e->path.Empty();
  if (FrontEnd.token.kind == wrdsy) {
    e->path.Append(static_cast<uint16_t>(FrontEnd.token.value));
    // A blank after the word would be read and then passed over: the next token is read at once.
    if (NextIsBlank()) {
      NextToken();
      return;
    }
    NextWithBlanks();
  }
  if (FrontEnd.token.kind == kBlank) NextToken();
}
// ---- Guards ----

void StopForDepth() {
  if (Parser.stopped) return;
  Parser.stopped = true;
  ReportError("nesting too deep");
}

bool CheckTreeHeight(const Expression* node) {
  if (Parser.stopped) return false;
  if (node->height <= kMaxTreeHeight) return true;
  StopForDepth();
  return false;
}

bool VarPresent(const Expression* node) {
  for (uint32_t i = 0; i < node->path.count; i++)
    if (node->path.items[i] == qzw::kVar) return true;
  for (uint32_t i = 0; i < node->value_path.count; i++)
    if (node->value_path.items[i] == qzw::kVar) return true;
  for (const ObjTreeNode* n = FrontEnd.currentNode; n && n->word; n = n->parent)
    if (n->word == qzw::kVar) return true;
  return false;
}

// ---- Operators ----

int AppendBinaryOperand(Expression* node, OperandReader reader) {
  Expression* left = TakeContent(node);
  TakeOperatorWord(node);
  node->Append(WrapIfPath(left, node));
  if (!CheckTreeHeight(node)) return 1;
  Expression* right = new Expression;
  int failed;
  {
    TopFlag below(false);
    failed = reader(right);
  }
  if (!failed && right->IsBare()) ReportError("missing expression");
  node->Append(WrapIfPath(right, node));
  return failed ? 1 : 0;
}

int ParsePrefixOperand(Expression* node, OperandReader reader) {
  Expression* target = NodeOrNewChild(node);
  TakeOperatorWord(target);
  Expression* operand = new Expression;
  target->Append(operand);
  int failed = reader(operand);
  target->NoteChild(operand);
  node->NoteChild(target);
  return failed;
}

void ApplyPostfixOperator(Expression* node) {
  FrontEnd.token.value = TokenIsWord(qzw::kIncrement) ? qzw::kPostIncrement : qzw::kPostDecrement;
  if (node->HasPath()) {
    Expression* operand = TakeContent(node);
    node->Append(operand);
  }
  ReadPath(&node->path);
}

int ParseDeclarationInit(Expression* node, OperandReader reader) {
  TopFlag below(false);
  Expression* group = new Expression;
  node->Append(group);
  Expression* op = new Expression;
  TakeOperatorWord(op);
  group->Append(op);
  Expression* operand = new Expression;
  op->Append(operand);
  if (!node->HasPath() && node->value_kind == kValuePath) {
    node->path.TakeFrom(node->value_path);
    node->value_kind = kValueNone;
    NoteIfGroup(node);
  }
  int failed = reader(operand);
  op->NoteChild(operand);
  group->NoteChild(op);
  node->NoteChild(group);
  return failed;
}

namespace {

// A value path that names a variable through a type path: it begins with '/' or has a '/'
// further on before any 0 item (obj/item/name).
bool IsPathAssignmentTarget(const Expression* node) {
  if (node->value_kind != kValuePath) return false;
  const TypePath& vp = node->value_path;
  if (!vp.count || vp.items[0] == 0) return false;
  if (vp.items[0] == kPathSeparator) return true;
  for (uint32_t i = 1; i < vp.count && vp.items[i] != 0; i++)
    if (vp.items[i] == kPathSeparator) return true;
  return false;
}

// Outside proc bodies obj/item/name = v becomes the type path obj/item/ holding the setting
// `=`(name, group(v)); the trailing '/' stays, so the type is found rather than made anew.
int ParsePathAssignment(Expression* node) {
  Expression* e = NodeOrNewChild(node);
  const TypePath& vp = node->value_path;
  const uint32_t n = vp.count;
  TypePath head;
  uint32_t i = 0;
  head.Append(vp.At(0));
  while (vp.At(i + 1) != 0 && i + 1 != n - 1) {
    i++;
    head.Append(vp.At(i));
  }
  const uint16_t name = vp.At(i + 1);
  e->path.TakeFrom(head);
  node->ClearValue();
  Expression* assign = new Expression;
  e->Append(assign);
  Expression* target = new Expression;
  assign->Append(target);
  TakeOperatorWord(assign);
  target->value_path.Append(name);
  target->value_kind = kValuePath;
  Expression* group = new Expression;
  assign->Append(group);
  Expression* value = new Expression;
  group->Append(value);
  int failed;
  {
    TopFlag below(false);
    failed = ParseRange(value);
  }
  group->NoteChild(value);
  assign->NoteChild(group);
  e->NoteChild(assign);
  node->NoteChild(e);
  return failed;
}

bool IsNegativeNumberToken() {
  const QZToken& t = FrontEnd.token;
  return (t.kind == intsy || t.kind == floatsy) && t.text && t.text[0] == '-';
}

// x -1 below the statement top: the number token -1 becomes the word '-' followed by the
// text "1", pushed back into the lexer.
bool SplitNegativeNumber() {
  char* rest = strdup(FrontEnd.token.text + 1);
  if (!rest) {
    ReportOutOfMemory();
    return false;
  }
  SetCurrentToken(MakeQZToken(wrdsy, qzw::kMinus));
  GlobalLexer->PushOwnedText(rest);
  return true;
}

}  // namespace

namespace {

// A statement of a proc body, where a = b = c and x += a, b put every operand into one node.
bool InStatementOfProc() {
  return FrontEnd.insideProc && Parser.statementTop && Parser.newBlockDepth == 0 && !Parser.forHeader;
}

// The compound assignments whose operands are combined before the store: x -= a, b subtracts a + b.
bool TakesOperandList(uint16_t w) {
  switch (w) {
    case qzw::kAddAssign: case qzw::kSubAssign: case qzw::kMulAssign: case qzw::kAndAssign:
    case qzw::kOrAssign: case qzw::kXorAssign:
      return true;
    default:
      return false;
  }
}

// Appends the operands after each further separator (the word `=`, or a comma) to node.
int AppendFurtherOperands(Expression* node, bool comma) {
  while (comma ? TokenIs(kComma) : TokenIsWord(qzw::kAssign)) {
    if (!CheckTreeHeight(node)) return 1;
    NextWithBlanks();
    if (TokenIs(kBlank)) NextToken();
    Expression* operand = new Expression;
    int failed;
    {
      TopFlag below(false);
      failed = ParseRange(operand);
    }
    if (!failed && operand->IsBare()) ReportError("missing expression");
    node->Append(WrapIfPath(operand, node));
    if (failed) return 1;
  }
  return 0;
}

// The assignment level after its first operand (a range) was read; the token is a word.
int AssignmentTail(Expression* node) {
  const uint16_t w = static_cast<uint16_t>(FrontEnd.token.value);
  if (w == qzw::kAssign) {
    if (Parser.statementTop && Parser.newBlockDepth == 0 && VarPresent(node))
      return ParseDeclarationInit(node, ParseRange);
    if (!FrontEnd.insideProc && Parser.statementTop && IsPathAssignmentTarget(node))
      return ParsePathAssignment(node);
    const bool chain = InStatementOfProc();
    if (AppendBinaryOperand(node, ParseRange)) return 1;
    return chain ? AppendFurtherOperands(node, false) : 0;
  }
  if (w >= qzw::kAddAssign && w <= qzw::kShiftLeftAssign) {
    const bool list = InStatementOfProc() && TakesOperandList(w);
    if (AppendBinaryOperand(node, ParseRange)) return 1;
    return list ? AppendFurtherOperands(node, true) : 0;
  }
  return 0;
}

inline int AssignmentRest(Expression* node) {
  return FrontEnd.token.kind == wrdsy ? AssignmentTail(node) : 0;
}

// The range level after its first operand (a conditional) was read, at a `to`.
int RangeTail(Expression* node) {
  // a to b step c to d ...: a step operand followed by `to` is a range of its own; read in a
  // loop, since nothing bounds how often the pattern repeats.
  int failed = 0;
  ScratchVector<Expression*> scratch;
  std::vector<Expression*>& chain = scratch.items;
  chain.push_back(node);
  for (bool first = true;; first = false) {
    Expression* target = chain.back();
    if (!first) {
      if ((failed = ParseConditional(target)) != 0) break;
      if (!TokenIsWord(qzw::kTo)) break;
    }
    if ((failed = AppendBinaryOperand(target, ParseConditional)) != 0) break;
    if (!TokenIsWord(qzw::kStep)) break;
    if (chain.size() > kMaxTreeHeight) {
      StopForDepth();
      failed = 1;
      break;
    }
    Expression* step = new Expression;
    target->Append(step);
    ScanNext();
    chain.push_back(step);
  }
  for (size_t i = chain.size() - 1; i > 0; i--) chain[i - 1]->NoteChild(chain[i]);
  return failed;
}

inline int RangeRest(Expression* node) { return TokenIsWord(qzw::kTo) ? RangeTail(node) : 0; }

// The binary operator levels below the conditional, loosest first. Every level is left
// associative; a + b - c is (a + b) - c.
enum BinaryLevel {
  kLevelNone = 0,
  kLevelOr,           // ||
  kLevelAnd,          // &&
  kLevelBitOr,        // |
  kLevelBitXor,       // ^
  kLevelBitAnd,       // &
  kLevelEquality,     // == !=
  kLevelShift,        // << >>
  kLevelRelational,   // < > <= >=
  kLevelAdditive,     // + -
  kLevelMultiplicative,  // * / %
  kLevelPower,        // **
  kLevelUnary         // the operands
};

inline int LevelOfToken() {
  if (FrontEnd.token.kind != wrdsy) return kLevelNone;
  switch (FrontEnd.token.value) {
    case qzw::kOr: return kLevelOr;
    case qzw::kAnd: return kLevelAnd;
    case qzw::kBitOr: return kLevelBitOr;
    case qzw::kBitXor: return kLevelBitXor;
    case qzw::kBitAnd: return kLevelBitAnd;
    case qzw::kEqual: case qzw::kNotEqual: return kLevelEquality;
    case qzw::kShiftLeft: case qzw::kShiftRight: return kLevelShift;
    case qzw::kLess: case qzw::kGreater: case qzw::kLessEqual: case qzw::kGreaterEqual:
      return kLevelRelational;
    case qzw::kPlus: case qzw::kMinus: return kLevelAdditive;
    case qzw::kMul: case qzw::kDiv: case qzw::kMod: return kLevelMultiplicative;
    case qzw::kPower: return kLevelPower;
    default: return kLevelNone;
  }
}

int ParseBinaryFrom(Expression* node, int lowest);

// The right operand of an operator at level L is read from level L + 1 on.
template <int Level>
int ParseFromLevel(Expression* node) {
  return ParseBinaryFrom(node, Level);
}

constexpr OperandReader kRightOperandReaders[] = {
    nullptr,
    ParseFromLevel<kLevelAnd>,
    ParseFromLevel<kLevelBitOr>,
    ParseFromLevel<kLevelBitXor>,
    ParseFromLevel<kLevelBitAnd>,
    ParseFromLevel<kLevelEquality>,
    ParseFromLevel<kLevelShift>,
    ParseFromLevel<kLevelRelational>,
    ParseFromLevel<kLevelAdditive>,
    ParseFromLevel<kLevelMultiplicative>,
    ParseFromLevel<kLevelPower>,
    ParseUnary,
};

// Precedence climbing over the levels from `lowest` up to the operands: the tree is the one
// a descent with one function per level builds. After an operator at level L only levels up
// to L can follow here (the right operand took every tighter one), which `ceiling` keeps, so
// a negative number after a finished operand splits exactly where the additive level of such
// a descent would split it. BinaryTail is the climb once the first operand was read.
int BinaryTail(Expression* node, int lowest) {
  int ceiling = kLevelPower;
  for (;;) {
    int level = LevelOfToken();
    if (level == kLevelNone) {
      if (lowest > kLevelAdditive || ceiling < kLevelAdditive || Parser.statementTop ||
          !IsNegativeNumberToken() || !SplitNegativeNumber())
        return 0;
      level = kLevelAdditive;
    }
    if (level < lowest || level > ceiling) return 0;
    if (AppendBinaryOperand(node, kRightOperandReaders[level])) return 1;
    ceiling = level;
  }
}

// The climb has nothing to do unless an operator word or a number (x -1) follows.
inline int BinaryRest(Expression* node, int lowest) {
  const int kind = FrontEnd.token.kind;
  if (kind == wrdsy ? LevelOfToken() == kLevelNone : (kind != intsy && kind != floatsy)) return 0;
  return BinaryTail(node, lowest);
}

// ParseIndexing's loop over the brackets after the primary, at a '['.
int IndexingTail(Expression* node);
inline int IndexingRest(Expression* node) { return TokenIs(kLBracket) ? IndexingTail(node) : 0; }

// ParseUnary, inlined where the operands of the binary levels and of an expression are read.
__attribute__((always_inline)) inline int UnaryOperand(Expression* node) {
  if (FrontEnd.token.kind == wrdsy) {
    switch (FrontEnd.token.value) {
      case qzw::kMinus: case qzw::kBitNot: case qzw::kNot: case qzw::kIncrement:
      case qzw::kDecrement: {
        NestingGuard guard;
        if (!guard.ok) return 1;
        return ParsePrefixOperand(node, ParseUnary);
      }
      default:
        break;
    }
  }
  if (ParsePrimary(node) || IndexingRest(node)) return 1;
  if (TokenIsWord(qzw::kIncrement) || TokenIsWord(qzw::kDecrement)) ApplyPostfixOperator(node);
  return 0;
}

int ParseBinaryFrom(Expression* node, int lowest) {
  if (UnaryOperand(node)) return 1;
  return BinaryRest(node, lowest);
}

// The conditional level after its first operand (the binary levels) was read, at a `?`.
int ConditionalTail(Expression* node) {
  // The branches nest to the right without passing through ParseExpression.
  NestingGuard guard;
  if (!guard.ok) return 1;
  Expression* condition = TakeContent(node);
  TakeOperatorWord(node);
  node->Append(WrapIfPath(condition, node));
  TopFlag below(false);
  Expression* then = new Expression;
  int failed = ParseConditional(then);
  node->Append(WrapIfPath(then, node));
  if (failed) return 1;
  if (!TokenIs(kColon)) return ReportError("expected ':'");
  ScanNext();
  Expression* otherwise = new Expression;
  failed = ParseConditional(otherwise);
  node->Append(WrapIfPath(otherwise, node));
  return failed;
}

inline int ConditionalRest(Expression* node) {
  return TokenIsWord(qzw::kQuestion) ? ConditionalTail(node) : 0;
}

}  // namespace

// Each level is its first operand followed by its rest; ParseExpression reads the first operand
// of all of them at once and leaves out the rests no token after it could continue.
int ParseAssignment(Expression* node) { return ParseRange(node) || AssignmentRest(node); }
int ParseRange(Expression* node) { return ParseConditional(node) || RangeRest(node); }
int ParseConditional(Expression* node) {
  return ParseBinaryFrom(node, kLevelOr) || ConditionalRest(node);
}

int ParseExpression(Expression* node) {
  NestingGuard guard;
  if (!guard.ok) return 1;
  if (UnaryOperand(node)) return 1;
  // Only a word (an operator, ?, to, an assignment, as, in) or a number (x -1 splits into a
  // minus) continues an operand.
  const int kind = FrontEnd.token.kind;
  if (kind != wrdsy && kind != intsy && kind != floatsy) return 0;
  if (BinaryRest(node, kLevelOr) || ConditionalRest(node) || RangeRest(node) ||
      AssignmentRest(node))
    return 1;
  while (TokenIsWord(qzw::kAs) || TokenIsWord(qzw::kIn)) {
    OperandReader reader = TokenIsWord(qzw::kAs) ? CheckInputTypes : ParseAssignment;
    int failed;
    if (Parser.statementTop && Parser.newBlockDepth == 0 && VarPresent(node))
      failed = ParseDeclarationInit(node, reader);
    else
      failed = AppendBinaryOperand(node, reader);
    if (failed) return 1;
  }
  return 0;
}

int ParseUnary(Expression* node) { return UnaryOperand(node); }

// ---- Indexing ----

int ParseIndexing(Expression* node) { return ParsePrimary(node) || IndexingRest(node); }

namespace {

int IndexingTail(Expression* node) {
  while (TokenIs(kLBracket)) {
    Expression* x = node;
    const bool declaration =
        Parser.statementTop && Parser.newBlockDepth == 0 && VarPresent(node);
    if (declaration) {
      // var/L[n]: the size list goes below the declared path.
      Expression* group = new Expression;
      node->Append(group);
      x = new Expression;
      group->Append(x);
      if (!node->HasPath() && node->value_kind == kValuePath) {
        node->path.TakeFrom(node->value_path);
        node->value_kind = kValueNone;
        NoteIfGroup(node);
      }
    } else if (node->HasPath()) {
      Expression* indexed = TakeContent(node);
      node->Append(WrapInGroup(indexed));
    }
    SetSingleWordPath(&x->path, qzw::kIndexNode);
    TopFlag below(false);
    const uint16_t fileId = GlobalLexer->GetFileId();
    const uint32_t line = GlobalLexer->GetLine();
    ScanNext();
    bool closed = false;
    bool stop = false;
    while (!closed && !stop) {
      if (TokenBeginsItem()) {
        Expression* item = new Expression;
        x->Append(item);
        const uint32_t at = x->count - 1;
        int failed = ParseListItem(item, fileId, line, kListPlain, &x->items[at]);
        x->NoteChild(x->items[at]);
        if (failed) {
          if (!TokenIs(kLBracket)) return GoOn();
          break;
        }
        if (TokenIs(kEnd)) ScanNext();
      } else if (TokenIs(kRBracket)) {
        NextToken();
        closed = true;
      } else {
        ReportError("%s: expected ]", CurrentTokenText());
        stop = true;
      }
    }
    if (x != node) {
      node->items[node->count - 1]->NoteChild(x);
      node->NoteChild(node->items[node->count - 1]);
    }
    if (stop || !CheckTreeHeight(node)) return 0;
  }
  return 0;
}

}  // namespace
