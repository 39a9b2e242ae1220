// The QZS parser: definitions, captured procedure texts, statements and expressions.
#include "libvorn/script/qzsparser.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "libvorn/builder/words.h"

namespace {

// Brackets, blocks and nested texts open at once, and levels of an expression tree: deeper
// run-time text is refused rather than exhausting the stack.
constexpr int kMaxNesting = 200;
constexpr int32_t kMaxTreeDepth = 1000;
constexpr const char* kOverflow = "internal error: expression stack overflow";

// Replacements of a run-time text: count and total bytes.
constexpr uint32_t kRunTimeExpansions = 4096;
constexpr uint64_t kRunTimeExpansionBytes = 1 << 20;

// Error messages kept in errorText, in bytes; later ones are counted only.
constexpr int kMaxErrorText = 64 << 10;

// A definition text read with StartFile is read whole; larger files are refused.
constexpr long kMaxFileText = 64L << 20;

// Depth of the tree under a value: anything but an expression node, such as a number, a path or
// null, counts as 0. For "1 + 2 + 3" the node of 1 + 2 has depth 1 and the outer one depth 2.
int32_t DepthOf(const QZSValue& v) {
  QZSExpressionData* e = dynamic_cast<QZSExpressionData*>(v.data);
  return e ? e->depth : 0;
}

// Counts one level of nesting for the lifetime of the guard.
class NestingGuard {
public:
  // The guard counts itself before Deep is asked, so 200 levels may be open at once and the next
  // one is refused. Leaving the function by any return takes the level off again.
  explicit NestingGuard(int* n) : n_(n) { ++*n_; }
  ~NestingGuard() { --*n_; }
  bool Deep() const { return *n_ > kMaxNesting; }

private:
  int* n_;
};

}  // namespace

// ---- Lexer ----

QZSLexer::QZSLexer(QZSParserData* o) : owner(o) {
  // Texts parsed here pull in no other files, and replacements stop at 4096 of them or at 1048576
  // bytes in all.
  SetIncludesAllowed(false);
  SetExpansionLimit(kRunTimeExpansions, kRunTimeExpansionBytes);
}

// Messages of the lexer itself go through AppendError and raise errorCount, which is how a bad
// token can fail a compile whose grammar was otherwise accepted.
void QZSLexer::PutsTextDB(const char* text) { owner->AppendError(text ? text : ""); }
void QZSLexer::PutsErrDB(const char* text) { owner->AppendError(text ? text : ""); }
void QZSLexer::IncludeSpecialFile(const char* path) { OpenFile(path); }

// ---- Variables, scopes and nodes ----

int QZSVarDef::Compare(BagItem* other) { return QZSValue::CompareText(name, Of(other)->name); }

void QZSVarDef::Copy(BagItem* other) {
  QZSVarDef* o = Of(other);
  name = o->name;
  typePath = o->typePath;
  isConst = o->isConst;
  isStatic = o->isStatic;
  isTmp = o->isTmp;
  index = o->index;
  table = o->table;
}

QZSExpressionData::QZSExpressionData(int32_t kind) : op(kind) { embeds.Init(); }

// Letting go of the last reference to a child node runs this destructor for the child, so the
// recursion goes as deep as the tree. MakeNode and ParseText keep that depth within kMaxTreeDepth.
QZSExpressionData::~QZSExpressionData() {
  embeds.Free();
  right.Release();
  left.Release();
}

// ---- Construction ----

QZSParserData::QZSParserData() : token(MakeQZToken(kEof)), lexer(new QZSLexer(this)) {}

// Being linked into the kernel's object list, the parser is detached when the kernel is destroyed;
// its kernel pointer is then null, which DefaultRoot relies on.
QZSParserData::QZSParserData(QZSKernelData* k)
    : QZSObjectData(k), token(MakeQZToken(kEof)), lexer(new QZSLexer(this)) {}

QZSParserData::~QZSParserData() {
  delete lexer;
  while (scopes) PopScope();
  token.Free();
  sourceName.Release();
  errorText.Release();
}

// The name and offset survive Start, unlike fileName, so they can be set before a parse begins. A
// name set here takes the place of the file name in every message prefix.
void QZSParserData::SetSourceName(const QZSValue& name, int32_t offset) {
  sourceName = name;
  lineOffset = offset;
}

QZSCodeTree* QZSParserData::DefaultRoot() {
  // A root taken from a kernel is gone once the kernel is.
  if (rootFromKernel && !kernel) {
    root = nullptr;
    rootFromKernel = false;
  }
  // A root that is already set is used as it is; only one taken here is marked as the kernel's, to
  // be dropped when the kernel goes.
  if (!root && kernel) {
    root = &kernel->codeTree;
    rootFromKernel = true;
  }
  return root;
}

// Brings the parser to a state in which every error counted and every nesting level belongs to the
// coming parse. The token is set to kEof, so a parse that is given no input ends at once instead
// of seeing an old token.
void QZSParserData::Start() {
  fileName.clear();
  errorCount = 0;
  errorText.Release();
  token.Free();
  token = MakeQZToken(kEof);
  nesting = 0;
  // A new lexer is in its reset state already; building the word table twice is the larger
  // part of a short parse.
  if (lexerUsed) lexer->Reset();
  lexerUsed = true;
  DefaultRoot();
}

bool QZSParserData::StartText(const char* text) {
  Start();
  lexer->PushText(text ? text : "");
  Next();
  return true;
}

bool QZSParserData::StartFile(const char* path) {
  // The file is read whole and parsed as a memory text, so that captured procedure texts are
  // cut the same way as from any other text.
  fileText.clear();
  FILE* f = path ? fopen(path, "rb") : nullptr;
  bool ok = f != nullptr;
  if (f) {
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) {
      // The limit is checked before appending, so the buffer never grows past kMaxFileText; a file
      // that is too large is reported with the same message as one that cannot be opened.
      if (fileText.size() + n > static_cast<size_t>(kMaxFileText)) {
        ok = false;
        break;
      }
      fileText.append(buffer, n);
    }
    // A read that broke off half way counts as a failure, so a truncated text is not parsed as if
    // it were the whole file.
    if (ferror(f)) ok = false;
    fclose(f);
  }
  Start();
  // Must come after Start, which clears fileName. The error below also needs Start first, since it
  // would wipe the message otherwise.
  fileName = path ? path : "";
  if (!ok) {
    fileText.clear();
    return Errorf("Cannot open file '%s'.\n", path ? path : "");
  }
  // A byte-order mark that an editor put first is no part of the source.
  if (fileText.compare(0, 3, "\xEF\xBB\xBF") == 0) fileText.erase(0, 3);
  // Lines of a file count from 1.
  lexer->PushBuffer(fileText.c_str(), true, false, 1, 0);
  Next();
  return true;
}

// ---- Tokens ----

void QZSParserData::Next() {
  token.Free();
  tokensRead++;
  token = lexer->GetToken();
}

void QZSParserData::Scan() {
  token.Free();
  tokensRead++;
  token = lexer->ScanToken();
}

void QZSParserData::NextWithBlanks() {
  token.Free();
  tokensRead++;
  token = lexer->GetTokenWithBlanks();
}

void QZSParserData::SkipEnds() {
  while (token.kind == kEnd) Scan();
}

// A word with an entry in the lexer's word table takes its text from there, any other token from
// its own text; a token without text gives an empty text, not null.
QZSValue QZSParserData::TokenText() const {
  const char* w = token.kind == wrdsy && token.value != kQZNoWord
                      ? lexer->GetWord(static_cast<uint16_t>(token.value))
                      : nullptr;
  return QZSValue::FromText(w ? w : token.text ? token.text : "");
}

// Tells a plain name from a word whose id lies in one of three reserved ranges, all inclusive at
// both ends. ParseVarDecl uses it to decide whether the word after a pending one is the declared
// name.
bool QZSParserData::IsIdentifierWord() const {
  if (token.kind != wrdsy) return false;
  const int32_t id = token.value;
  return !((id >= qzw::kPlus && id <= 174) || (id >= qzw::kMinus && id <= qzw::kIndexNode) ||
           (id >= qzw::kIf && id <= qzw::kSet));
}

bool QZSParserData::IsOperandStart() const {
  return token.kind == kLParen || token.kind == strsy || token.kind == floatsy ||
         token.kind == intsy || token.kind == wrdsy;
}

// ---- Errors ----

bool QZSParserData::AppendError(const char* text) {
  errorCount++;
  // Every append copies the whole text: past the limit further messages are only counted, so
  // that a text full of bad characters cannot make the parse quadratic.
  if (errorText.RawLength() < kMaxErrorText) errorText.AddAssign(QZSValue::FromText(text ? text : ""));
  // The result is false in every case, so that callers can report and fail in one step with
  // "return ErrorAt(...)".
  return false;
}

void QZSParserData::AppendPrefix(StringEditor* e) const {
  if (!sourceName.IsNull())
    e->AppendBytes(sourceName.RawString(), sourceName.RawLength());
  else if (!fileName.empty())
    e->Append(fileName.c_str());
  else
    e->Append(lexer->GetFileName());
  long line = static_cast<long>(lexer->GetLine()) + lineOffset;
  e->Format(":%lu:", static_cast<unsigned long>(line));
}

// Names the current token in the message, so it has to be called before reading on. A full message
// looks like "foo:12:error at 'x': missing expression".
bool QZSParserData::ErrorAt(const char* message) {
  StringEditor e;
  AppendPrefix(&e);
  e.Append("error at '");
  e.Append(lexer->GetTokStr(token));
  e.Append("': ");
  e.Append(message);
  e.PutByte('\n');
  const char* text = e.Terminate();
  return AppendError(text ? text : "");
}

bool QZSParserData::Errorf(const char* format, ...) {
  StringEditor e;
  AppendPrefix(&e);
  va_list ap;
  va_start(ap, format);
  e.FormatV(format, ap);
  va_end(ap);
  e.PutByte('\n');
  const char* text = e.Terminate();
  errorCount++;
  return AppendError(text ? text : "");
}

bool QZSParserData::Overflow() { return ErrorAt(kOverflow); }

// ---- Grammar support ----

bool QZSParserData::Expect(int kind) {
  // Line ends before a closing parenthesis are passed over, so an expression in parentheses may
  // end on a later line than its last operand.
  if (kind == kRParen) SkipEnds();
  if (token.kind == kind) {
    // After a comma or an opening parenthesis more must follow, so the next token is read with
    // Scan, the same way SkipEnds moves past ends.
    if (kind == kComma || kind == kLParen)
      Scan();
    else
      Next();
    return true;
  }
  const char* shown = kind >= 0 && kind < wrdsy ? kQZTokenKindNames[kind]
                      : kind == wrdsy           ? "wrdsy"
                                                : "end of file";
  return Errorf("expecting %s", shown);
}

bool QZSParserData::ExpectEndOfStatement() {
  if (token.kind == kEnd) {
    SkipEnds();
    return true;
  }
  // A closing bracket or the end of the text also ends a statement, but it is left as the current
  // token because the enclosing construct still has to consume it.
  if (token.kind == kRParen || token.kind == kRBrace || token.kind == kEof) return true;
  return ErrorAt("end of statement expected");
}

bool QZSParserData::RequireValue(const QZSValue& v) {
  return v.data ? true : ErrorAt("missing expression");
}

// Catches two operands in a row: a primary that finds a value already in place has no operator
// before it.
bool QZSParserData::RequireNoValue(const QZSValue& v) {
  return v.data ? ErrorAt("missing operator") : true;
}

QZSVarDef* QZSParserData::FindInScope(QZSScope* scope, const QZSValue& name) {
  if (!scope) return nullptr;
  // Compare looks at the name alone, so a key with nothing but the name set is enough to find the
  // stored definition.
  QZSVarDef key;
  key.name = name;
  return QZSVarDef::Of(scope->defs.Find(&key));
}

// Scopes are searched from the innermost outwards, so an inner variable hides an outer one of the
// same name until its scope is popped.
QZSVarDef* QZSParserData::LookupVariable(const QZSValue& name) {
  for (QZSScope* s = scopes; s; s = s->next)
    if (QZSVarDef* d = FindInScope(s, name)) return d;
  return nullptr;
}

void QZSParserData::PushScope() {
  QZSScope* s = new QZSScope;
  // The first scope to be opened assigns its variables to table 0; a scope opened inside another
  // uses table 1.
  s->table = scopes ? 1 : 0;
  s->next = scopes;
  scopes = s;
}

void QZSParserData::PopScope() {
  QZSScope* s = scopes;
  if (!s) return;
  scopes = s->next;
  delete s;
}

// Callers building left-nested trees pass the same value as left and as out. That works because
// the node takes its references to both operands before out is overwritten; setting out first
// would lose the left operand.
bool QZSParserData::MakeNode(int32_t kind, const QZSValue& left, const QZSValue& right,
                             QZSValue* out) {
  int32_t depth = DepthOf(left);
  if (DepthOf(right) > depth) depth = DepthOf(right);
  // The limit applies to the new node: operands of depth 999 still combine, operands of depth 1000
  // do not. A long chain such as 1+1+1 grows by one level per operator, without any brackets.
  if (depth + 1 > kMaxTreeDepth) return Overflow();
  QZSExpressionData* node = new QZSExpressionData(kind);
  node->left = left;
  node->right = right;
  node->depth = depth + 1;
  out->SetData(node);
  return true;
}

// ---- Definitions ----

bool QZSParserData::ParseDefinitions(QZSCodeTree* node) {
  if (!node) node = DefaultRoot();
  if (!node) return ErrorAt("no kernel to define into");
  // New definitions make new prototypes; objects made before keep their members.
  if (kernel && node == &kernel->codeTree) kernel->ClearPrototypes();
  bool ok = ParseDefinitionsIn(node, false);
  // Some failures, such as a malformed number in ParseValue, return false without reporting
  // anything, so a general message is supplied to keep a failed parse from being silent.
  if (!ok && errorCount == 0) ErrorAt("syntax error");
  return ok;
}

bool QZSParserData::ParseDefinitionBlock(QZSCodeTree* node) {
  if (!node) node = DefaultRoot();
  if (!node) return ErrorAt("no kernel to define into");
  return ParseDefinitionsIn(node, true);
}

bool QZSParserData::ParseDefinitionsIn(QZSCodeTree* node, bool block) {
  for (;;) {
    const int k = token.kind;
    // In block mode the end of the text and a '}' both end the definitions successfully, and the
    // '}' stays current for the caller. At the top level a '}' is a failure, and the end succeeds
    // only without errors.
    if (k == kEof) return block || errorCount == 0;
    if (k == kRBrace) return block;
    if (k > kEof) return false;
    if (k == kDot || k == kLBrace || k == floatsy || k == intsy || k == wrdsy) {
      if (!ParseDefinition(node)) return false;
    } else if (k == kEnd) {
      Next();
    } else {
      return false;
    }
  }
}

// Reads one path, adds its node under parent, then an optional value after '=' or a procedure
// after '(', and finally any brace blocks, whose definitions become children of the new node. The
// node exists from the moment its path is read, even if what follows fails.
bool QZSParserData::ParseDefinition(QZSCodeTree* parent) {
  NestingGuard guard(&nesting);
  if (guard.Deep()) return Overflow();
  const uint64_t startedAt = tokensRead;
  QZSPath path = ParsePath();
  QZSCodeTree* node = parent->FindPath(path, true);
  if (!node) {
    QZSString text = path.ToString();
    return Errorf("failed to create '%s'\n", text.RawString() ? text.RawString() : "");
  }
  if (TokenIsWord(qzw::kAssign)) {
    // The mark has to be set before the value is read: if the value proves to be an expression,
    // CaptureProcedure cuts its text from here, including the tokens ParseValue has already
    // consumed.
    lexer->MarkText();
    markIndent = lexer->lastIndent;
    Next();
    bool ok = ParseValue(node, &node->value);
    lexer->PopFinishedInput();
    if (!ok) return false;
  } else if (token.kind == kLParen) {
    lexer->MarkText();
    markIndent = lexer->lastIndent;
    QZSValue v;
    bool ok = CaptureProcedure(&v, false);
    lexer->PopFinishedInput();
    if (QZSProcData* proc = v.AsProc()) {
      // The node's former value is kept in previous, so a second definition of a procedure under
      // the same path does not lose the first one. This has to happen before node->value is
      // replaced.
      proc->previous = node->value;
      node->value = v;
    }
    if (!ok) return false;
  }
  while (token.kind == kLBrace) {
    Scan();
    for (;;) {
      const int k = token.kind;
      if (k == kEof || k == kRBrace || k > kEof) break;
      if (k == kDot || k == kLBrace || k == floatsy || k == intsy || k == wrdsy) {
        if (!ParseDefinition(node)) break;
      } else if (k == kEnd) {
        Next();
      } else {
        break;
      }
    }
    if (!Expect(kRBrace)) return false;
  }
  // A token that starts no path (a number with a fraction) would start the same definition
  // again and again.
  if (tokensRead == startedAt) return ErrorAt("syntax error");
  SkipEnds();
  return true;
}

QZSPath QZSParserData::ParsePath() {
  // With fractions switched off, digits and dots arrive as separate tokens and can serve as path
  // elements. The token already read on entry is not affected, and the setting must be restored on
  // every way out, of which there is just the one below.
  lexer->AllowFloats(false);
  QZSPathBuilder path;
  char separator = 0;
  int dots = 0;
  for (;;) {
    switch (token.kind) {
      case kColon:
        separator = ':';
        dots = 0;
        break;
      case kDot:
        if (dots == 1) path.Add('.', QZSValue());
        dots = separator != '.' ? 1 : 0;
        separator = '.';
        break;
      case intsy:
        path.Add(separator, QZSValue::FromText(token.text ? token.text : ""));
        dots = 0;
        break;
      case wrdsy:
        while (TokenIsWord(qzw::kDiv)) {
          NextWithBlanks();
          separator = '/';
        }
        if (token.kind == wrdsy) {
          path.Add(separator, TokenText());
          dots = 0;
        }
        break;
      default:
        lexer->AllowFloats(true);
        // Blanks are delivered as tokens inside the loop and continue no path, so "a b" gives the
        // path a and leaves b as the current token.
        if (token.kind == kBlank) Next();
        return path.Take();
    }
    NextWithBlanks();
  }
}

bool QZSParserData::ParseValue(QZSCodeTree*, QZSValue* out) {
  switch (token.kind) {
    case strsy: {
      QZSStringData* s = new QZSStringData();
      out->SetData(s);
      QZSValue error;
      // The text is decoded into the object already stored in out; a bad escape is reported
      // through error, not through a return value.
      s->SetFromQZText(token.text ? token.text : "", &error);
      if (!error.IsNull()) return ErrorAt(error.RawString());
      Next();
      break;
    }
    case floatsy:
    case intsy: {
      int bad = 0;
      const char* t = token.text ? token.text : "";
      double n = token.kind == floatsy ? QZLexer::ParseNumber(t, &bad) : QZLexer::ParseInteger(t, &bad);
      if (bad) return false;
      out->AssignNumber(n);
      Next();
      break;
    }
    case wrdsy:
      if (TokenIsWord(qzw::kDiv)) {
        *out = ParsePath();
      } else if (TokenIsWord(qzw::kNull)) {
        out->Release();
        Next();
      }
      break;
    default:
      return false;
  }
  // A literal is kept as a constant only if nothing follows it. For "x = 5 + y" out first holds 5,
  // then '+' shows that more is coming, and the capture replaces the 5 with a procedure whose text
  // starts again at the mark.
  const int k = token.kind;
  if (k == kRParen || k == kRBrace || k == kRBracket || k == kEnd || k == kEof) return true;
  return CaptureProcedure(out, true);
}

// Finds the extent of a procedure's source without parsing it, by keeping a stack of the closing
// brackets still due. With braceSeen the text is an expression that ends at a line end or a '{'
// outside brackets; without it the text is an argument list and a body, which ends with the body's
// '}'.
bool QZSParserData::CaptureProcedure(QZSValue* out, bool braceSeen) {
  QZSProcData* proc = new QZSProcData(kernel);
  out->SetData(proc);
  std::vector<int> expected;
  long end = 0;
  bool seen = braceSeen;   // a '{' was met; braceSeen itself chooses the procedure's mode
  for (;;) {
    const int k = token.kind;
    bool advance = true;
    bool finish = false;
    if (k == kEof) {
      finish = true;
    } else if (k == kLParen || k == kLBracket || k == kLBrace) {
      if (k == kLBrace && expected.empty()) {
        // In an expression the first '{' outside brackets opens the definition's child block, so
        // it ends the text and is left for ParseDefinition.
        if (seen) {
          finish = true;
        } else {
          seen = true;
          expected.push_back(kRBrace);
        }
      } else {
        if (expected.size() >= static_cast<size_t>(kMaxNesting)) return Overflow();
        expected.push_back(k == kLBrace ? kRBrace : QZLexer::MatchingBracket(k));
      }
    } else if (k == kRParen || k == kRBracket) {
      if (expected.empty()) {
        finish = true;
      } else {
        const int want = expected.back();
        expected.pop_back();
        // Expect compares the bracket met with the one due, so "(a]" is refused here, and it also
        // reads the next token; advance is cleared because reading again would skip one.
        if (!Expect(want)) return false;
        advance = false;
      }
    } else if (k == kRBrace) {
      if (expected.empty()) {
        finish = true;
      } else {
        // The only bracket open is the body's own, so this '}' closes the body. The position is
        // taken before Expect reads on, otherwise the text would run into the following token.
        if (expected.size() == 1 && seen) end = lexer->GetMarkPosition();
        const int want = expected.back();
        expected.pop_back();
        if (!Expect(want)) return false;
        advance = false;
        if (expected.empty() && seen) finish = true;
      }
    } else if (k == kEnd && expected.empty()) {
      finish = true;
    }
    if (finish) break;
    if (advance) {
      // Outside brackets Next is used, since an end token there finishes the text; inside brackets
      // an end token has no such meaning.
      if (expected.empty())
        Next();
      else
        Scan();
    }
  }
  QZSString text = ProcedureText(end, braceSeen);
  proc->SetSource(text, braceSeen ? 1 : 0);
  return true;
}

QZSString QZSParserData::ProcedureText(long end, bool braceSeen) {
  // In statement mode the mark was set when '(' had already been read, so the parenthesis is
  // supplied as a prefix; ParseBody recognizes the argument list by it. The returned buffer
  // belongs to this method.
  char* marked = lexer->GetTextSinceMark(end, braceSeen ? "" : "(");
  if (!marked) {
    ErrorAt("internal error getting source code buffer");
    return QZSString();
  }
  const char* start = marked;
  while (*start == ' ') start++;
  std::string text(start);
  delete[] marked;
  for (;;) {
    while (!text.empty()) {
      const char c = text.back();
      // Opening brackets are trimmed along with blanks because the token that ended the capture
      // may have been read into the text: "5 + y {" becomes "5 + y".
      if (c != '\t' && c != '\n' && c != ' ' && c != '(' && c != '[' && c != '{') break;
      text.pop_back();
    }
    // At a line end the lexer reads the next line's first '/' ahead (it may open a comment);
    // that character belongs to the next definition, not to this text.
    const size_t slash = text.size();
    if (slash < 2 || text[slash - 1] != '/') break;
    size_t before = slash - 1;
    while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t')) before--;
    if (before == 0 || text[before - 1] != '\n') break;
    // The line end before the slash is now last and is removed in the next round: "1 + y\n/"
    // becomes "1 + y\n" and then "1 + y".
    text.resize(before);
  }
  // Takes the definition's own indentation off every line after the first. With markIndent 2 a
  // line indented by 4 blanks keeps 2, and one indented by 1 loses just that one; a tab counts as
  // a single character.
  if (markIndent) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    bool lineStart = false;
    while (i < text.size()) {
      if (lineStart) {
        uint32_t cut = 0;
        while (cut < markIndent && i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
          i++;
          cut++;
        }
        lineStart = false;
        continue;
      }
      out += text[i];
      lineStart = text[i] == '\n';
      i++;
    }
    text.swap(out);
  }
  return QZSString(new QZSStringData(text.data(), static_cast<int>(text.size())));
}

// ---- Procedures ----

bool QZSParserData::CompileProcedure(QZSProcData* procedure) {
  // Parsing writes code straight into target, so it must be set before ParseBody and is cleared on
  // the way out. A null procedure is not parsed and ends as a syntax error.
  target = procedure;
  const char* source = procedure && procedure->source.data ? procedure->source.RawString() : "";
  Start();
  lexer->PushText(source ? source : "");
  Next();
  bool ok = procedure && ParseBody();
  if (ok && target->codeOverflow) ok = ErrorAt("procedure too large");
  // An error the lexer reported (an unterminated text, say) fails the compile as well.
  if (ok && errorCount) ok = false;
  if (!ok && errorCount == 0) ErrorAt("syntax error");
  target = nullptr;
  return ok;
}

// A statement-mode procedure's text starts with its argument list: "(args) { body }". The
// arguments are never passed, so the list is passed over.
bool QZSParserData::SkipArgumentList() {
  // Counts open parentheses, so a nested list such as "(a, (b))" goes 1, 2, 1, 0 and ends at the
  // outer one. At the end of the text Expect reports the missing ')' and fails.
  int depth = 0;
  do {
    if (token.kind == kEof) return Expect(kRParen);
    if (token.kind == kLParen) {
      if (++depth > kMaxNesting) return Overflow();
    } else if (token.kind == kRParen) {
      depth--;
    }
    if (depth > 0)
      Scan();
    else
      Next();
  } while (depth > 0);
  return true;
}

bool QZSParserData::ParseBody() {
  PushScope();
  const bool wantValue = target->exprMode != 0;
  int pending = 0;
  if (!wantValue && token.kind == kLParen) {
    if (!SkipArgumentList()) return false;
    SkipEnds();
    if (token.kind == kLBrace) {
      if (!ParseStatement(false, &pending)) return false;
      SkipEnds();
    } else if (!ParseStatementList(false, &pending)) {
      return false;
    }
  } else if (!ParseStatementList(wantValue, &pending)) {
    return false;
  }
  // An expression-mode procedure returns its value without a return statement, so a value left
  // over by the statements is made the result before the end code.
  if (wantValue && pending) {
    pending--;
    target->PutByte(kQZSOpResult);
  }
  target->PutByte(kQZSOpEnd);
  if (token.kind == kEof) {
    PopScope();
    return true;
  }
  return Errorf("unexpected characters: %s", lexer->GetTokStr(token));
}

bool QZSParserData::ParseStatementList(bool wantValue, int* pending) {
  SkipEnds();
  PushScope();
  while (IsOperandStart() || token.kind == kEnd) {
    if (!ParseStatement(wantValue, pending)) return false;
    // Writing code raises a flag instead of failing, so it is looked at after each statement to
    // stop an oversized text early.
    if (target->codeOverflow) return ErrorAt("procedure too large");
  }
  PopScope();
  return true;
}

bool QZSParserData::ParseStatement(bool wantValue, int* pending, bool elseMayFollow) {
  NestingGuard guard(&nesting);
  if (guard.Deep()) return Overflow();
  if (TokenIsWord(qzw::kIf)) return ParseIf();
  if (token.kind == kLBrace) {
    Next();
    if (!ParseStatementList(wantValue, pending)) return false;
    // A missing brace does not stop the parse here, but Expect has counted an error, and
    // CompileProcedure fails on any counted error.
    Expect(kRBrace);
    return true;
  }
  if (token.kind == kEnd) {
    SkipEnds();
    return true;
  }
  if (TokenIsWord(qzw::kVar)) {
    if (!ParseVarStatement()) return false;
  } else if (TokenIsWord(qzw::kReturn)) {
    if (!ParseReturn()) return false;
  } else {
    QZSValue tree;
    if (!ParseExpression(&tree)) return false;
    if (!GenerateCode(tree, wantValue, pending)) return false;
  }
  // The then-part of an if may be followed by its else on the same line.
  if (elseMayFollow && TokenIsWord(qzw::kElse)) return true;
  return ExpectEndOfStatement();
}

bool QZSParserData::ParseReturn() {
  Next();
  if (IsOperandStart()) {
    QZSValue tree;
    if (!ParseExpression(&tree)) return false;
    int n = 0;
    if (!GenerateCode(tree, true, &n)) return false;
    // The counter shows whether the expression yielded a value; "return" followed by a word that
    // forms no operand is caught here.
    if (n != 1) return ErrorAt("missing expression");
    target->PutByte(kQZSOpResult);
  }
  target->PutByte(kQZSOpEnd);
  return true;
}

bool QZSParserData::ParseIf() {
  Next();
  if (!Expect(kLParen)) return false;
  QZSValue tree;
  if (!ParseExpression(&tree)) return false;
  int n = 0;
  if (!GenerateCode(tree, true, &n)) return false;
  if (n != 1) return ErrorAt("missing expression");
  if (!Expect(kRParen)) return false;
  target->PutByte(kQZSOpJumpIfFalse);
  // The jump's destination is not known yet, so room is reserved and filled in by PatchJump once
  // both branches are written.
  const int skip = target->PutJumpPlaceholder();
  n = 0;
  if (!ParseStatement(false, &n, true)) return false;
  int targetPosition = target->codeLength;
  if (TokenIsWord(qzw::kElse)) {
    Next();
    target->PutByte(kQZSOpJump);
    const int over = target->PutJumpPlaceholder();
    // The false jump must land behind the jump that ends the then-part. For "if (c) A else B" the
    // code is c, jump-if-false to B, A, jump past B, B; without an else the false jump lands right
    // after A.
    targetPosition = target->codeLength;
    n = 0;
    if (!ParseStatement(false, &n)) return false;
    target->PatchJump(target->codeLength, over);
  }
  target->PatchJump(targetPosition, skip);
  return true;
}

bool QZSParserData::ParseVarStatement() {
  QZSVarDef def;
  return ParseVarDecl(def, true);
}

// Reads one declaration on top of the qualifiers and type elements in start. It works on a copy,
// so what one member of a group adds does not reach its neighbours.
bool QZSParserData::ParseVarDecl(const QZSVarDef& start, bool allowBlock) {
  QZSVarDef def;
  def.Copy(const_cast<QZSVarDef*>(&start));
  if (token.kind == wrdsy) {
    QZSValue pending;
    bool qualifier = false;
    bool toBlock = false;
    for (;;) {
      const int32_t id = token.value;
      if (def.typePath.IsNull() && (id == qzw::kVar || id == qzw::kStatic || id == qzw::kGlobal ||
                                    id == qzw::kTmp || id == qzw::kConst)) {
        if (id == qzw::kStatic || id == qzw::kGlobal) def.isStatic = 1;
        if (id == qzw::kTmp) def.isTmp = 1;
        if (id == qzw::kConst) def.isConst = 1;
        pending.Release();
        qualifier = true;
      } else {
        // A word stays pending until the next token shows its role: before '/' or '{' it is a type
        // element, otherwise it may be the name. In "var/obj/item/x" obj and item go into the type
        // path and x becomes the name.
        pending = TokenText();
        qualifier = false;
      }
      Next();
      if (TokenIsWord(qzw::kDiv)) {
        Next();
        def.typePath.Append(QZSValue(new QZSPathData('/', pending)));
        if (token.kind == wrdsy) continue;
        toBlock = true;
        break;
      }
      if (token.kind == kLBrace) {
        def.typePath.Append(QZSValue(new QZSPathData('/', pending)));
        toBlock = true;
      }
      break;
    }
    if (!toBlock) {
      // After a bare qualifier, as in "var x", the name is still to come, and its absence is an
      // error.
      if (qualifier) {
        if (token.kind == wrdsy) def.name = TokenText();
        if (!Expect(wrdsy)) return false;
      } else if (IsIdentifierWord()) {
        def.name = TokenText();
        Expect(wrdsy);
      } else {
        def.name = pending;
      }
      return allowBlock ? DeclareList(def) : DeclareVariable(def);
    }
  }
  if (token.kind != kLBrace || !allowBlock) return true;
  NestingGuard guard(&nesting);
  if (guard.Deep()) return Overflow();
  Scan();
  // Every declaration in the group starts from the same def, so the type and qualifiers written
  // before '{' apply to each of them, including those in nested groups.
  while (token.kind == kLBrace || token.kind == wrdsy) {
    if (!ParseVarDecl(def, true)) return false;
    SkipEnds();
  }
  if (token.kind == kRBrace) {
    // The statement's end check accepts what closed the group.
    token.kind = kEnd;
    return true;
  }
  Expect(kRBrace);
  return false;
}

bool QZSParserData::DeclareList(const QZSVarDef& start) {
  QZSVarDef def;
  def.Copy(const_cast<QZSVarDef*>(&start));
  for (;;) {
    if (!DeclareVariable(def)) return false;
    if (token.kind != kComma) return true;
    Next();
    if (!IsIdentifierWord()) return true;
    // Only the name changes from one list entry to the next; "var/obj/a, b" gives both variables
    // the type path and flags of the first.
    def.name = TokenText();
    Next();
  }
}

bool QZSParserData::DeclareVariable(const QZSVarDef& def) {
  // Only the innermost scope is checked: redeclaring an outer name is allowed and hides it.
  if (FindInScope(scopes, def.name)) return ErrorAt("duplicate definition");
  // The variable is entered before its initializer is parsed, so its own name inside the
  // initializer already refers to it.
  QZSVarDef* stored = NewVarIndex(def);
  if (!stored) return false;
  if (!TokenIsWord(qzw::kAssign)) return true;
  Next();
  QZSValue load;
  QZSExpressionData* node = new QZSExpressionData(stored->table ? kQZSNodeVar1 : kQZSNodeVar0);
  node->left = QZSValue::FromNumber(stored->index);
  load.SetData(node);
  const bool table0 = stored->table == 0;
  int skip = 0;
  // A table 0 variable is initialized only while it is null: the code loads it, tests for null and
  // jumps over the assignment when it already holds a value. A table 1 variable is assigned each
  // time the statement runs.
  if (table0) {
    int n = 0;
    if (!GenerateCode(load, true, &n)) return false;
    if (n != 1) return ErrorAt("missing expression");
    target->PutByte(kQZSOpIsNull);
    target->PutByte(kQZSOpJumpIfFalse);
    skip = target->PutJumpPlaceholder();
  }
  QZSValue right;
  if (!ParseExpression(&right)) return false;
  QZSValue assign;
  if (!MakeNode(kQZSNodeAssign, load, right, &assign)) return false;
  int n = 0;
  if (!GenerateCode(assign, false, &n)) return false;
  if (table0) target->PatchJump(target->codeLength, skip);
  return true;
}

QZSVarDef* QZSParserData::NewVarIndex(const QZSVarDef& def) {
  if (!scopes || !target) {
    ErrorAt("internal error -- NewVarIndex()");
    return nullptr;
  }
  QZSVarDef key;
  key.Copy(const_cast<QZSVarDef*>(&def));
  key.table = scopes->table;
  // Each table has its own counter on the procedure. PopScope does not lower it, so variables of
  // sibling scopes get different slots.
  key.index = static_cast<uint32_t>(key.table ? target->tableSize1++ : target->tableSize0++);
  return QZSVarDef::Of(scopes->defs.Insert(&key));
}

// ---- Expressions ----

bool QZSParserData::ParseExpression(QZSValue* v) {
  NestingGuard guard(&nesting);
  if (guard.Deep()) return Overflow();
  if (!ParseAdditive(v)) return false;
  while (TokenIsWord(qzw::kAssign)) {
    Next();
    if (!RequireValue(*v)) return false;
    QZSValue right;
    if (!ParseAdditive(&right)) return false;
    if (!MakeNode(kQZSNodeAssign, *v, right, v)) return false;
  }
  return true;
}

bool QZSParserData::ParseAdditive(QZSValue* v) {
  // Multiplication is read one level below, so "1 + 2 * 3" takes 2 * 3 as its right operand, while
  // "1 - 2 - 3" is grouped as (1 - 2) - 3 by the loop.
  if (!ParseMultiplicative(v)) return false;
  for (;;) {
    int32_t kind;
    if (TokenIsWord(qzw::kPlus) || TokenIsWord(qzw::kMinus)) {
      kind = TokenIsWord(qzw::kPlus) ? kQZSNodeAdd : kQZSNodeSub;
      Next();
      if (!RequireValue(*v)) return false;
    } else if ((token.kind == floatsy || token.kind == intsy) && token.text &&
               token.text[0] == '-') {
      // "a -1": the negative number is added; it is read as the right operand.
      kind = kQZSNodeAdd;
    } else {
      return true;
    }
    QZSValue right;
    if (!ParseMultiplicative(&right)) return false;
    if (!MakeNode(kind, *v, right, v)) return false;
  }
}

bool QZSParserData::ParseMultiplicative(QZSValue* v) {
  if (!ParseUnary(v)) return false;
  while (TokenIsWord(qzw::kMul) || TokenIsWord(qzw::kDiv)) {
    const int32_t kind = TokenIsWord(qzw::kMul) ? kQZSNodeMul : kQZSNodeDiv;
    if (!RequireValue(*v)) return false;
    Next();
    QZSValue right;
    if (!ParseUnary(&right)) return false;
    if (!MakeNode(kind, *v, right, v)) return false;
  }
  return true;
}

bool QZSParserData::ParseUnary(QZSValue* v) {
  if (!TokenIsWord(qzw::kMinus)) return ParsePostfix(v);
  if (!RequireNoValue(*v)) return false;
  Next();
  QZSValue operand;
  // Member access binds tighter than the sign: "-a.b" negates the member b of a.
  if (!ParsePostfix(&operand)) return false;
  return MakeNode(kQZSNodeNegate, operand, QZSValue(), v);
}

bool QZSParserData::ParsePostfix(QZSValue* v) {
  if (!ParsePrimary(v)) return false;
  while (token.kind == kDot) {
    Next();
    QZSValue name;
    if (token.kind == wrdsy) {
      name = TokenText();
      Next();
    }
    // The name is stored as text and is not looked up as a variable. In "a.b.c" the node for a.b
    // becomes the left side of the node for c.
    if (!MakeNode(kQZSNodeMember, *v, name, v)) return false;
  }
  return true;
}

// Expects v to be empty. A token that starts no operand is no error here: v stays empty, the token
// stays current, and the callers that need a value find out through RequireValue or the generated
// count.
bool QZSParserData::ParsePrimary(QZSValue* v) {
  switch (token.kind) {
    case kLParen:
      if (!RequireNoValue(*v)) return false;
      Scan();
      if (!ParseExpression(v)) return false;
      SkipEnds();
      return Expect(kRParen);
    case strsy:
      return ParseText(v);
    case floatsy:
    case intsy: {
      if (!RequireNoValue(*v)) return false;
      int bad = 0;
      const char* t = token.text ? token.text : "";
      double n = token.kind == floatsy ? QZLexer::ParseNumber(t, &bad) : QZLexer::ParseInteger(t, &bad);
      if (bad) return false;
      v->AssignNumber(n);
      Next();
      return true;
    }
    case wrdsy: {
      if (TokenIsWord(qzw::kDiv)) {
        QZSPath path = ParsePath();
        if (!RequireNoValue(*v)) return false;
        *v = path;
        return true;
      }
      // Variables are tried before the word new, so a declared variable wins over a keyword tested
      // after it.
      if (QZSVarDef* def = LookupVariable(TokenText())) {
        if (!RequireNoValue(*v)) return false;
        QZSExpressionData* node = new QZSExpressionData(def->table ? kQZSNodeVar1 : kQZSNodeVar0);
        node->left = QZSValue::FromNumber(def->index);
        v->SetData(node);
        Next();
        return true;
      }
      if (TokenIsWord(qzw::kNew)) {
        Next();
        if (!RequireNoValue(*v)) return false;
        QZSValue callee;
        if (!ParseExpression(&callee)) return false;
        return MakeNode(kQZSNodeNew, callee, QZSValue(), v);
      }
      return true;
    }
    default:
      return true;
  }
}

// Turns a text with expressions in brackets into a format node: the text with each expression cut
// down to "[]", plus the parsed expressions in text order. A text without any becomes a plain
// string value.
bool QZSParserData::ParseText(QZSValue* v) {
  if (token.kind != strsy || !token.text) return false;
  if (!RequireNoValue(*v)) return false;
  // The copy must be made before Next, which frees the token and its text.
  std::string copy = token.text;
  QZSExpressionData* node = new QZSExpressionData(kQZSNodeFormat);
  // The holder keeps the node alive while it is filled and deletes it on every early return.
  QZSValue holder(node);
  int32_t depth = 0;
  Next();
  for (size_t i = 0; i < copy.size();) {
    const char c = copy[i];
    // An escaped character is stepped over together with its backslash, so "\[" opens no
    // expression. Escapes are decoded only at the end, because this scan needs them in their raw
    // form.
    if (c == '\\') {
      if (i + 1 >= copy.size()) break;
      i += 2;
      continue;
    }
    if (c != '[') {
      i++;
      continue;
    }
    if (i + 1 < copy.size() && copy[i + 1] == ']') {
      i += 2;
      continue;
    }
    // The expression is read from a text of its own, which stays unchanged while it is read.
    NestingGuard guard(&nesting);
    // The guard lives for one pass of the loop, so expressions side by side in a text do not add
    // up; only texts nested within expressions do.
    if (guard.Deep()) return Overflow();
    char* rest = strdup(copy.c_str() + i + 1);
    if (!rest) return false;
    QZToken saved = MakeQZToken(kEof);
    // The token after the whole text was already read, and parsing the embedded expression
    // overwrites it, so a copy is set aside.
    QZToken::Assign(&saved, &token);
    QZLexerBlockState blocks;
    blocks.Save(lexer, true);
    lexer->PushTextAt(rest, 0, 0);
    Next();
    QZSValue e;
    bool ok = ParseExpression(&e);
    long stop = -1;
    if (ok) {
      // The expression must stop exactly at its closing bracket, which is then the last character
      // read. For "a[x+1]b" rest is "x+1]b", the position is 4 and stop is 3, the index of ']';
      // any other character there is an error.
      const long position = lexer->GetPositionIn(rest);
      stop = position > 0 ? position - 1 : 0;
      if (position < 0 || stop >= static_cast<long>(strlen(rest)) || rest[stop] != ']') {
        ok = Errorf("bad embedded expression '%s'", rest);
        stop = -1;
      }
    }
    // Every exit puts the input stack, the block structure and the token back first.
    token.Free();
    lexer->PopInputsTo(rest);
    blocks.Restore();
    lexer->CopyToken(&token, &saved);
    saved.Free();
    free(rest);
    if (!ok) return false;
    if (DepthOf(e) > depth) depth = DepthOf(e);
    if (depth + 1 > kMaxTreeDepth) return Overflow();
    node->embeds.Push(e);
    // The expression's text is cut out, leaving "[]".
    copy.erase(i + 1, static_cast<size_t>(stop));
    i += 2;
  }
  QZSStringData* s = new QZSStringData();
  QZSValue text(s);
  QZSValue error;
  s->SetFromQZText(copy.c_str(), &error);
  if (!error.IsNull()) return ErrorAt(error.RawString());
  if (node->embeds.count == 0) {
    *v = text;
    return true;
  }
  node->left = text;
  // The format node sits one level above its deepest embedded expression, so nested texts count
  // towards the same tree limit as operators.
  node->depth = depth + 1;
  *v = holder;
  return true;
}
