// The QZS parser. It reads two levels of QZS text through its own lexer: definition text, which
// fills a kernel's code tree with values, procedures (whose source is captured, not compiled) and
// nested blocks; and procedure text, whose statements it parses into expression trees and hands at
// once to the code generator, which appends byte code to the procedure being compiled. Variables
// are resolved at compile time to slots of two tables. QZS text comes from world code at run
// time: it reads no include files, and its nesting is bounded.
#pragma once

#include <cstdint>
#include <string>

#include "libvorn/builder/qzlexer.h"
#include "libvorn/script/qzsobject.h"
#include "libvorn/script/qzsproc.h"
#include "libvorn/utils/bag.h"

class QZSParserData;

// The lexer of one parser: its errors and text output become the parser's errors.
class QZSLexer : public QZLexer {
public:
  explicit QZSLexer(QZSParserData* owner);
  void PutsTextDB(const char* text) override;
  void PutsErrDB(const char* text) override;
  void IncludeSpecialFile(const char* path) override;

  QZSParserData* owner;
};

// One declared variable of a procedure, keyed by its name.
class QZSVarDef : public BagItemT<QZSVarDef> {
public:
  int Compare(BagItem* other) override;
  void Copy(BagItem* other) override;

  QZSString name;
  QZSPath typePath;     // the words before the name (kept, not used by code generation)
  uint8_t isConst = 0;
  uint8_t isStatic = 0;
  uint8_t isTmp = 0;
  uint32_t index = 0;   // slot in its table
  int32_t table = 0;    // 0 or 1: the executor's variable table
};

// One open block of a procedure.
struct QZSScope {
  int32_t table;        // 0 for the outermost scope, 1 for every other
  Bag defs;             // QZSVarDef
  QZSScope* next;       // the enclosing scope
};

// Node kinds of an expression tree: the operation each compiles to.
enum QZSNodeKind : int32_t {
  kQZSNodeAdd = kQZSOpAdd,
  kQZSNodeSub = kQZSOpSub,
  kQZSNodeMul = kQZSOpMul,
  kQZSNodeDiv = kQZSOpDiv,
  kQZSNodeNegate = kQZSOpNegate,
  kQZSNodeNew = kQZSOpNew,
  kQZSNodeFormat = kQZSOpFormat,
  kQZSNodeAssign = kQZSOpStore,
  kQZSNodeVar0 = kQZSOpLoad0,
  kQZSNodeVar1 = kQZSOpLoad1,
  kQZSNodeMember = kQZSOpMember,
};

// One node of an expression tree.
class QZSExpressionData : public QZSValueData {
public:
  explicit QZSExpressionData(int32_t kind = 0);
  ~QZSExpressionData() override;
  QZSValueData* Clone() override { return nullptr; }   // a copy of a node is null
  int DataType() override { return kQZSExpression; }
  void QZSDestruct() override {}
  void OutputQZSCode(std::ostream&, int) override {}
  bool IsEqual(QZSValueData*) override { return false; }

  int32_t op;
  QZSValue left;        // the only operand of unary kinds; the slot number of variables; the text
  QZSValue right;       // the second operand; the member name of kind 17
  QZSValueList embeds;  // kind 13: the embedded values in order
  int32_t depth = 1;    // levels of the tree below and including this node
};

class QZSParserData : public QZSObjectData {
public:
  QZSParserData();                              // on no kernel: no default root
  explicit QZSParserData(QZSKernelData* kernel);
  ~QZSParserData() override;

  void SetSourceName(const QZSValue& name, int32_t lineOffset);
  // Starts a definition text; the text is not copied and must stay valid while it is read.
  bool StartText(const char* text);
  bool StartFile(const char* path);
  // Definitions up to the end of the text into the node, or into the kernel's code tree for
  // none. True only when the end is reached without an error.
  bool ParseDefinitions(QZSCodeTree* node);
  bool ParseDefinitionBlock(QZSCodeTree* node);
  // Compiles the procedure's source into its code; errors collect in errorText.
  bool CompileProcedure(QZSProcData* procedure);

  // ---- Errors (each answers false) ----
  bool AppendError(const char* text);
  bool ErrorAt(const char* message);
  bool Errorf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // ---- Grammar support ----
  bool Expect(int kind);
  bool ExpectEndOfStatement();
  bool RequireValue(const QZSValue& v);
  bool RequireNoValue(const QZSValue& v);
  QZSVarDef* FindInScope(QZSScope* scope, const QZSValue& name);
  QZSVarDef* LookupVariable(const QZSValue& name);
  void PushScope();
  void PopScope();

  // ---- Definitions ----
  bool ParseDefinition(QZSCodeTree* parent);
  QZSPath ParsePath();
  bool ParseValue(QZSCodeTree* node, QZSValue* out);
  bool CaptureProcedure(QZSValue* out, bool braceSeen);
  QZSString ProcedureText(long end, bool braceSeen);

  // ---- Procedures ----
  bool ParseBody();
  bool ParseStatementList(bool wantValue, int* pending);
  bool ParseStatement(bool wantValue, int* pending, bool elseMayFollow = false);
  bool ParseReturn();
  bool ParseIf();
  bool ParseVarStatement();
  bool ParseVarDecl(const QZSVarDef& def, bool allowBlock);
  bool DeclareList(const QZSVarDef& def);
  bool DeclareVariable(const QZSVarDef& def);
  QZSVarDef* NewVarIndex(const QZSVarDef& def);

  // ---- Expressions: each fills the slot v ----
  bool ParseExpression(QZSValue* v);
  bool ParseAdditive(QZSValue* v);
  bool ParseMultiplicative(QZSValue* v);
  bool ParseUnary(QZSValue* v);
  bool ParsePostfix(QZSValue* v);
  bool ParsePrimary(QZSValue* v);
  bool ParseText(QZSValue* v);

  // ---- Code generation into target ----
  bool GenerateCode(const QZSValue& tree, bool wantValue, int* pending);
  bool GenerateValue(const QZSValue& tree);
  bool GenerateStore(const QZSValue& lvalue);

  int32_t errorCount = 0;
  QZSString errorText;
  QZSString sourceName;
  int32_t lineOffset = 0;
  QZToken token;
  QZSLexer* lexer;
  QZSCodeTree* root = nullptr;
  uint32_t markIndent = 0;
  QZSProcData* target = nullptr;
  QZSScope* scopes = nullptr;

private:
  void Start();
  void Next();
  void Scan();
  void NextWithBlanks();
  void SkipEnds();
  bool TokenIsWord(uint16_t id) const { return token.kind == wrdsy && token.value == id; }
  bool IsIdentifierWord() const;
  bool IsOperandStart() const;
  QZSValue TokenText() const;
  QZSCodeTree* DefaultRoot();
  bool Overflow();
  // A node of the kind over its operands; false (with the overflow error) past the depth limit.
  bool MakeNode(int32_t kind, const QZSValue& left, const QZSValue& right, QZSValue* out);
  void AppendPrefix(StringEditor* e) const;
  bool ParseDefinitionsIn(QZSCodeTree* node, bool block);
  bool SkipArgumentList();

  bool rootFromKernel = false;  // root is the kernel's code tree, valid while the kernel is
  int nesting = 0;              // open brackets, blocks and nested texts of the parse
  uint64_t tokensRead = 0;
  bool lexerUsed = false;       // the lexer has read since it was made
  std::string fileText;         // StartFile's text, read whole
  std::string fileName;
};
