// Keyword statements. Each statement kind has one reusable head Expression; it is applied to
// the tree before the body is parsed, so a nested statement of the same kind may reuse it.
#include "libvorn/builder/qzstmt.h"

#include "libvorn/builder/deftree.h"
#include "libvorn/builder/objtree.h"
#include "libvorn/builder/qzdefs.h"
#include "libvorn/builder/qzparse.h"
#include "libvorn/builder/vornbuilder.h"
#include "libvorn/builder/words.h"

namespace {

// Empties the kind's head and makes the keyword its path.
Expression* BeginHead(ScratchSlot slot) {
  Expression* head = ScratchExpression(slot);
  head->Empty();
  TakeOperatorWord(head);
  return head;
}

// The body of a head whose line ended without a block: an empty nameless node.
void AddEmptyBody() { ObjTreeNode::AddNewChild(FrontEnd.currentNode); }

// A node that holds a body, or the current node itself in declarations-only mode.
ObjTreeNode* BodyHolder(uint16_t word) {
  if (FrontEnd.declarationsOnly) return FrontEnd.currentNode;
  ObjTreeNode* node = ObjTreeNode::AddNewChild(FrontEnd.currentNode, word);
  return node ? node : FrontEnd.currentNode;
}

}  // namespace

int ParseSubStatement() {
  ObjTreeNode* saved = FrontEnd.currentNode;
  if (!FrontEnd.declarationsOnly) {
    if (ObjTreeNode* body = ObjTreeNode::AddNewChild(FrontEnd.currentNode))
      FrontEnd.currentNode = body;
  }
  int result = ParseDefinition();
  FrontEnd.currentNode = saved;
  return result;
}

int ParseConditionStatement() {
  Expression* head = BeginHead(kScratchCondition);
  if (!TokenIs(kLParen)) ReportError("missing expression");
  if (ParseArgumentList(head, kListPlain, false)) return 1;
  ApplyDefinitionTree(head, FrontEnd.currentNode, 0);
  bool lineEnd = false;
  if (TokenIs(kEnd)) {
    ScanNext();
    lineEnd = true;
  }
  if (TokenIs(kLBrace)) return ParseDefinition();
  if (!lineEnd) return ParseSubStatement();
  AddEmptyBody();
  return 0;
}

int ParseSpawnStatement() {
  Expression* head = BeginHead(kScratchSpawn);
  if (TokenIs(kLParen) && ParseArgumentList(head, kListPlain, false)) return 1;
  ApplyDefinitionTree(head, FrontEnd.currentNode, 0);
  if (TokenIs(kEnd)) ScanNext();
  if (TokenIs(kLBrace)) return ParseDefinition();
  return ParseSubStatement();
}

int ParseIfStatement() {
  const bool outer = Parser.sameLineIf;
  const uint32_t ifLine = GlobalLexer->GetLine();
  Expression* head = BeginHead(kScratchIf);
  if (!TokenIs(kLParen)) ReportError("missing condition");
  if (ParseArgumentList(head, kListPlain, false)) return 1;
  ApplyDefinitionTree(head, FrontEnd.currentNode, 0);
  // A failure inside the body does not stop the parse here.
  if (TokenIs(kEnd) || TokenIs(kLBrace)) {
    Parser.sameLineIf = false;
    if (TokenIs(kEnd)) ScanNext();
    if (TokenIs(kLBrace))
      ParseDefinition();
    else
      AddEmptyBody();
  } else {
    Parser.sameLineIf = true;
    ParseSubStatement();
  }
  Parser.sameLineIf = outer;
  if (Parser.stopped) return 1;
  if (!TokenIsWord(qzw::kElse)) return 0;
  // if (a) if (b) x() with the else on the next line: the else is the outer if's.
  if (outer && GlobalLexer->GetLine() != ifLine) return 0;
  return ParseElseClause();
}

int ParseElseClause() {
  ObjTreeNode* holder = BodyHolder(qzw::kElse);
  NextToken();
  if (TokenIs(kEnd)) {
    ScanNext();
    if (!TokenIs(kLBrace)) {
      if (FrontEnd.declarationsOnly) return 0;
      ObjTreeNode::AddNewChild(holder);
      ReportWarningAt(holder->file_id, holder->line, "empty 'else' clause");
      return 0;
    }
  }
  return ParseBodyOrList(holder);
}

int ParseDoWhile() {
  ObjTreeNode* holder = BodyHolder(qzw::kDo);
  ScanNext();
  ParseBodyOrList(holder);
  if (Parser.stopped) return 1;
  if (TokenIs(kEnd)) ScanNext();
  if (!TokenIsWord(qzw::kWhile)) {
    ReportError("missing while statement");
    return 0;
  }
  Expression* head = BeginHead(kScratchDoWhile);
  if (!TokenIs(kLParen)) ReportError("missing condition");
  if (ParseArgumentList(head, kListPlain, false)) return 1;
  ApplyDefinitionTree(head, FrontEnd.currentNode, 0);
  if (TokenContinuesStatement()) ReportError("%s: expected end of statement", CurrentTokenText());
  if (TokenIs(kEnd)) ScanNext();
  return 0;
}

int ParseForStatement() {
  ObjTreeNode* saved = FrontEnd.currentNode;
  Expression* head = BeginHead(kScratchFor);
  if (!TokenIs(kLParen)) ReportError("missing condition");
  // The loop's own block scopes the variables its header declares; made in every mode.
  ObjTreeNode* block = ObjTreeNode::AddNewChild(FrontEnd.currentNode, qzw::kBlockNode);
  if (block) FrontEnd.currentNode = block;
  Parser.forHeader = true;
  int result = ParseArgumentList(head, kListSemicolons, false);
  Parser.forHeader = false;
  if (result == 0) {
    ApplyDefinitionTree(head, FrontEnd.currentNode, 0);
    bool lineEnd = false;
    if (TokenIs(kEnd)) {
      ScanNext();
      lineEnd = true;
    }
    if (TokenIs(kLBrace))
      result = ParseDefinition();
    else if (lineEnd)
      AddEmptyBody();
    else
      result = ParseSubStatement();
  }
  FrontEnd.currentNode = saved;
  return result;
}
