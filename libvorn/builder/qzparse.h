// The QZ expression parser: recursive descent from the token stream of the global lexer into
// Expression trees, one function per precedence level, each filling a node the caller owns.
// The definition and statement parsers (qzdefs.h, qzstmt.h) read every expression through it,
// and the definition tree code calls back into it for the bracketed expressions embedded in
// texts and for the items of definition lists. The current token is FrontEnd.token.
#pragma once

#include <cstdint>

#include "libvorn/builder/qzexpr.h"
#include "libvorn/builder/vornbuilder.h"
#include "libvorn/builder/words.h"

// Parser state beside FrontEnd (objtree.h), one parse at a time.
struct ParserState {
  bool statementTop;       // the top-level expression of a line, statement or brace entry is read
  int32_t newBlockDepth;   // brace blocks after `new T` or a path operand being read
  bool forHeader;          // the header of a `for` is read: a leading var path declares at once
  bool sameLineIf;         // the body of an `if` written on the head's line is read
  int32_t setDepth;        // `set` groups being read
  uint32_t nesting;        // nested parse levels, against kMaxParseNesting
  bool stopped;            // the nesting guard fired: every parse entry now answers 1
  bool labelLine;          // the line began "name:" before a statement keyword: a label on it
};
extern ParserState Parser;

// Source nested deeper than this (parentheses, operands, blocks, statements) stops the parse
// with "nesting too deep"; a parse tree deeper than kMaxTreeHeight (long operator chains) too.
// Both keep the recursive parser and the walkers of its trees far from the end of the stack.
constexpr uint32_t kMaxParseNesting = 400;
constexpr uint32_t kMaxTreeHeight = 10000;

// For tests and a new compile: every field back to zero.
void ResetParserState();

// ---- Advancing: the next token becomes FrontEnd.token ----
inline void SetCurrentToken(QZToken token) {
  FrontEnd.token.Free();
  FrontEnd.token = token;
}
// QZLexer::ScanToken: blanks, ';' and plain line ends skipped.
inline void ScanNext() {
  if (GlobalLexer)
    GlobalLexer->ScanTokenInto(&FrontEnd.token);
  else
    SetCurrentToken(MakeQZToken(kEof));
}
// QZLexer::GetToken: ';' and line ends arrive as kEnd.
inline void NextToken() {
  if (GlobalLexer)
    GlobalLexer->GetTokenInto(&FrontEnd.token);
  else
    SetCurrentToken(MakeQZToken(kEof));
}
// QZLexer::GetTokenWithBlanks: blanks arrive as kBlank.
inline void NextWithBlanks() {
  if (GlobalLexer)
    GlobalLexer->GetTokenWithBlanksInto(&FrontEnd.token);
  else
    SetCurrentToken(MakeQZToken(kEof));
}

// The lexer stands on a blank or tab: NextWithBlanks would answer kBlank.
inline bool NextIsBlank() {
  return GlobalLexer && (GlobalLexer->curChar == ' ' || GlobalLexer->curChar == '\t');
}

inline bool TokenIs(int kind) { return FrontEnd.token.kind == kind; }
inline bool TokenIsWord(uint16_t word) { return FrontEnd.token.kind == wrdsy && FrontEnd.token.value == word; }
// Whether the current token's kind is one of the kinds in mask (bit k for kind k).
inline bool TokenKindIn(uint32_t mask) {
  const uint32_t kind = static_cast<uint32_t>(FrontEnd.token.kind);
  return kind < 32 && ((mask >> kind) & 1u);
}
constexpr uint32_t KindBit(int kind) { return 1u << kind; }
// '.', ':', '\', a literal or a word after a finished statement: something more was written on
// its line ("expected end of statement").
constexpr uint32_t kContinuingKinds = KindBit(kDot) | KindBit(kColon) | KindBit(kBackslash) |
                                      KindBit(chrsy) | KindBit(strsy) | KindBit(floatsy) |
                                      KindBit(intsy) | KindBit(wrdsy);
// The continuing kinds with '(', '{' and ';' (any statement end): a definition line or a
// brace-block entry can begin with them; with ',' too, a list item.
constexpr uint32_t kEntryKinds =
    kContinuingKinds | KindBit(kLParen) | KindBit(kLBrace) | KindBit(kEnd);
constexpr uint32_t kItemKinds = kEntryKinds | KindBit(kComma);
inline bool TokenBeginsItem() { return TokenKindIn(kItemKinds); }
inline bool TokenBeginsEntry() { return TokenKindIn(kEntryKinds); }
inline bool TokenContinuesStatement() { return TokenKindIn(kContinuingKinds); }
// The token's text for messages (never null).
const char* CurrentTokenText();

// The node's path becomes the current word, and the parser moves on (a blank after the word is
// skipped). When the current token is no word the path is emptied and nothing is read.
void TakeOperatorWord(Expression* e);

// Every parse function below fills the node it is given and answers 0 to go on or 1 to stop;
// before a 1 an error has been reported. Nodes built before a failure stay in the tree.
int ParseExpression(Expression* node);
int ParseAssignment(Expression* node);
int ParseRange(Expression* node);
// The conditional ?: over the binary operators from || down to ** (precedence climbing).
int ParseConditional(Expression* node);
int ParseUnary(Expression* node);
int ParseIndexing(Expression* node);
// Reads a type path from the tokens into path (emptied first).
void ReadPath(TypePath* path);
// ParsePathOperand once the path was read and a for header, a '(' or a '{' follows it.
int PathOperandRest(Expression* node, uint16_t word);
// A name that starts no keyword operand (word), as a path operand with its call or block.
// Most operands are a path alone: the rest is not called for them.
inline int ParsePathOperand(Expression* node, uint16_t word) {
  node->ClearValue();
  ReadPath(&node->value_path);
  node->value_kind = kValuePath;
  const int kind = FrontEnd.token.kind;
  if (!Parser.forHeader && kind != kLParen && kind != kLBrace) return 0;
  return PathOperandRest(node, word);
}
// ParsePrimary for everything else: literals, parentheses, keyword operands, other paths.
int ParseOtherPrimary(Expression* node);
inline int ParsePrimary(Expression* node) {
  // The operators and the keywords that start operands of their own (new, call, return, as...)
  // all lie from `+` to `-`; any other word is a path.
  const QZToken& t = FrontEnd.token;
  if (t.kind == wrdsy && (t.value < qzw::kPlus || t.value > qzw::kMinus))
    return ParsePathOperand(node, static_cast<uint16_t>(t.value));
  return ParseOtherPrimary(node);
}

typedef int (*OperandReader)(Expression* node);
// With the current token on a binary operator: the node's content becomes the left operand and
// the right operand is read by reader.
int AppendBinaryOperand(Expression* node, OperandReader reader);
int ParsePrefixOperand(Expression* node, OperandReader reader);
void ApplyPostfixOperator(Expression* node);
// A declaration clause (= v, as T, in L) below a var declaration.
int ParseDeclarationInit(Expression* node, OperandReader reader);

// List modes: 0 argument and index lists, 1 lists separated by ';' (the for header), 2 pick().
enum ListMode { kListPlain = 0, kListSemicolons = 1, kListPick = 2 };
// One item of a list that began at startFileId/startLine (for "list started here"). An item that
// ends with a path is wrapped in a group: the item keeps the group's place and its content moves
// below it, or, when the caller passes the slot that holds item, a new group made now takes the
// slot and holds item itself (the same tree, without moving the content).
int ParseListItem(Expression* item, uint16_t startFileId, uint32_t startLine, int mode,
                  Expression** slot = nullptr);
// "( items )" appended to the node's children; nothing read and 0 when no '(' is current.
int ParseArgumentList(Expression* node, int mode, bool namedAllowed);
// "{ entries }" appended to the node's children; 0 at once when no '{' is current.
int ParseBraceBlock(Expression* node);
// Parses the bracketed expressions of the node's text value (or of its first child's) into
// children at their slots and cuts them out of the text, leaving "[]". Called while the tree is
// applied; the current token and the lexer's block state are as before. Answers 1 only for a
// text that ends in a lone backslash.
int ParseEmbeddedExpressions(Expression* node);

// The word `var` is in the node's path or value path, or names the current node or one of its
// named ancestors.
bool VarPresent(const Expression* node);
// Reports once that the source nests too deep and stops the parse.
void StopForDepth();
// Nesting guard for the recursive entries: false (after one report, and the parse stopped)
// when one more level would pass kMaxParseNesting. Pair a true answer with LeaveNesting.
inline bool EnterNesting() {
  if (Parser.stopped) return false;
  if (Parser.nesting >= kMaxParseNesting) {
    StopForDepth();
    return false;
  }
  Parser.nesting++;
  return true;
}
inline void LeaveNesting() {
  if (Parser.nesting) Parser.nesting--;
}
struct NestingGuard {
  bool ok;
  NestingGuard() : ok(EnterNesting()) {}
  ~NestingGuard() {
    if (ok) LeaveNesting();
  }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
};
// False (after one report, and the parse stopped) when the node's tree is too deep.
bool CheckTreeHeight(const Expression* node);
