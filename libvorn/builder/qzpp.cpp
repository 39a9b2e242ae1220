// The preprocessor's directives: classification, the conditional state machine, #include with the
// library and same-named-file searches, #error and #warn, the #if evaluator and the messages.
#include "libvorn/builder/qzpp.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/configpaths.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"

namespace {
// The order matters to FindSameNamedFile, which prefers the extension found earliest in this
// string. The leading dots and '|' separators are part of the format that HasExtension is given.
constexpr const char* kSourceExtensions = ".qze|.qz|.qzm|.qzp|.rsc|.qzs|.qzf";
// Included files of these kinds go to the lexer's IncludeSpecialFile instead of being read.
constexpr const char* kSpecialExtensions = ".qzm|.qzp|.rsc|.qzs|.qzf";
// Directive lines met while a directive is performed (a '#' in an #if expression or in a
// repeat count) nest; outside text must not be able to exhaust the stack with them.
constexpr uint16_t kMaxDirectiveNesting = 64;
// Parenthesised and unary #if sub-expressions nest at most this deep.
constexpr int kMaxEvalDepth = 256;

struct Keyword {
  const char* text;
  DirectiveKind kind;
};
// Tested in this order: ifdef and ifndef before if, as each keyword matches as a prefix.
constexpr Keyword kKeywords[] = {
  {"include", DirInclude}, {"define", DirDefine}, {"undef", DirUndef}, {"ifdef", DirIfdef},
  {"ifndef", DirIfndef}, {"if", DirIf}, {"elif", DirElif}, {"else", DirElse},
  {"endif", DirEndif}, {"error", DirError}, {"warn", DirWarn},
};

const char* SkipSpace(const char* p) {
  while (AsciiIsSpace(*p)) p++;
  return p;
}

inline bool IsWord(const QZToken& t, uint16_t id) {
  return t.kind == wrdsy && t.value == static_cast<int32_t>(id);
}

// Single precision, as every #if value is; out-of-range values become infinities.
float ToFloat(double d) {
  if (std::isnan(d)) return NAN;
  // The bound is the largest finite float. Converting a larger double, such as 1e39, would be
  // undefined, so it becomes an infinity, which still counts as true in HandleIf.
  if (d > 3.4028234663852886e38) return INFINITY;
  if (d < -3.4028234663852886e38) return -INFINITY;
  return static_cast<float>(d);
}

// The user's lib (or cfg) directory when the file is there, else the system's; malloc'ed.
char* LibraryFile(const char* name, bool config) {
  const char* path = config ? ConfigFilePath(name) : LibFilePath(name);
  // The caller owns the copy and frees it. Null means that the lookup gave no path or the copy
  // failed.
  return path ? StrDup(path) : nullptr;
}
}  // namespace

// ---- ConditionStack ----

ConditionStack::~ConditionStack() { free(items); }

// One byte is stored for each open conditional. At 65535 entries, or when memory runs out, the new
// state is not stored.
void ConditionStack::Push(uint8_t state) {
  if (depth == 0xFFFF) {
    BugPrintf("Preprocessor stack overflow!");
    return;
  }
  if (depth >= capacity) {
    // Capacity goes 16, 32 and so on up to 32768, then 65535 instead of 65536. The depth test
    // above has already refused a push that this last size could not hold.
    uint32_t grown = capacity ? capacity * 2 : 16;
    if (grown > 0xFFFF) grown = 0xFFFF;
    void* p = realloc(items, grown);
    if (!p) {
      BugPrintf("Preprocessor out of memory!");
      // A failed realloc leaves the old block allocated, so Clear frees it. Every open conditional
      // is forgotten with it.
      Clear();
      return;
    }
    items = static_cast<uint8_t*>(p);
    capacity = grown;
  }
  items[depth++] = state;
}

// HandleDirective tests the top state before it pops, so the underflow branch is a guard for other
// callers and answers 0 without touching the array.
uint8_t ConditionStack::Pop() {
  if (!depth) {
    BugPrintf("Preprocessor stack underflow!");
    return 0;
  }
  return items[--depth];
}

void ConditionStack::Clear() {
  free(items);
  // Null items with zero capacity make the next Push allocate afresh, so the stack can be used
  // again after Clear.
  items = nullptr;
  depth = 0;
  capacity = 0;
}

// ---- The preprocessor object ----

QZPreprocessor::QZPreprocessor(QZLexer* lx)
    : lexer(lx), errorCount(0), lookupOff(false), token(MakeQZToken(kEof)) {
  macros.lexer = lx;
  DefineVersionMacros();
}

QZPreprocessor::~QZPreprocessor() {
  macros.Clear();
  token.Free();
}

// One name has a fixed word id, while the other gets its id from the lexer here. Both expand to
// the same text. Reset empties the macro table, so it has to call this again afterwards.
void QZPreprocessor::DefineVersionMacros() {
  macros.Add(qzw::kQzVersion, "493", -1, nullptr);
  macros.Add(lexer->AddWord("VORN_VERSION"), "493", -1, nullptr);
}

void QZPreprocessor::Reset() {
  macros.Clear();
  conditions.Clear();
  errorCount = 0;
  lookupOff = false;
  token.Free();
  token = MakeQZToken(kEof);
  DefineVersionMacros();
}

// Builds one "name:line:error: message" line for the lexer's error output. The object's own
// errorCount is raised as well as the lexer's, because HandleIf compares it before and after an
// expression to see whether something was already reported.
void QZPreprocessor::Error(const char* format, ...) {
  StringEditor e;
  e.Format("%s:%lu:error: ", lexer->GetSourceName(), static_cast<unsigned long>(lexer->GetLine()));
  va_list ap;
  va_start(ap, format);
  e.FormatV(format, ap);
  va_end(ap);
  e.PutByte('\n');
  const char* text = e.Terminate();
  lexer->PutsErrDB(text ? text : "");
  lexer->SetErrDB(1);
  errorCount++;
  lexer->errorCount++;
  lexer->CountBuildError();
}

// Same layout as Error, but errorCount stays as it is, so a warning does not make HandleIf think
// that its expression failed.
void QZPreprocessor::Warning(const char* format, ...) {
  StringEditor e;
  e.Format("%s:%lu:warning: ", lexer->GetSourceName(),
           static_cast<unsigned long>(lexer->GetLine()));
  va_list ap;
  va_start(ap, format);
  e.FormatV(format, ap);
  va_end(ap);
  e.PutByte('\n');
  const char* text = e.Terminate();
  lexer->PutsErrDB(text ? text : "");
  lexer->warningCount++;
}

bool QZPreprocessor::IsDefined(uint16_t id) { return macros.IsDefined(id); }

// CondSeeking means no branch of the chain was taken yet, CondFinished that one was taken and has
// ended, and CondNested that the conditional was opened inside skipped text. In CondTaking the
// text is read normally.
bool QZPreprocessor::Skipping() const {
  uint8_t top = conditions.Top();
  return top == CondSeeking || top == CondFinished || top == CondNested;
}

void QZPreprocessor::StartSkipping() {
  // Inside a running SkipCode (a false #elif) the running loop simply goes on skipping.
  if (lexer->inSkipCode)
    lexer->skipping = true;
  else
    lexer->SkipCode();
}

// Matches by prefix, so no blank is needed after the keyword: "include<a>" gives DirInclude with
// rest at "<a>". Likewise "warning old" is DirWarn. rest points into text and is not a copy.
DirectiveKind QZPreprocessor::ClassifyDirective(const char* text, const char** rest) {
  const char* p = SkipSpace(text);
  for (const Keyword& k : kKeywords) {
    size_t n = strlen(k.text);
    if (strncmp(p, k.text, n) == 0) {
      *rest = p + n;
      return k.kind;
    }
  }
  *rest = p;
  return DirUnknown;
}

void QZPreprocessor::HandleDirective(const char* text) {
  if (!text) text = "";
  if (lexer->nestingDepth >= kMaxDirectiveNesting) {
    Error("directives nested too deeply (at most %u)", static_cast<unsigned>(kMaxDirectiveNesting));
    return;
  }
  // Each way out below this point has to lower the count again, including the early return of the
  // skipping branch.
  lexer->nestingDepth++;
  const char* rest = nullptr;
  DirectiveKind kind = ClassifyDirective(text, &rest);
  // In skipped text just the conditional directives have an effect. Others, even unknown ones,
  // pass without a message.
  if (Skipping()) {
    switch (kind) {
      case DirIf:
      case DirIfdef:
      case DirIfndef:
        // The condition is not evaluated, so errors in it go unreported. The entry exists to pair
        // with its own #endif, and an #else or #elif met while it is on top does nothing.
        conditions.Push(CondNested);
        break;
      case DirElse:
        if (conditions.Top() == CondSeeking) {
          conditions.Pop();
          conditions.Push(CondTaking);
          lexer->StopSkipping();
        }
        break;
      case DirElif:
        if (conditions.Top() == CondSeeking) {
          // The old entry is popped because HandleIf pushes a new one, which keeps one entry per
          // chain for the single #endif. Skipping is turned off before the condition is scanned
          // with the same lexer, and HandleIf turns it on again if the condition is false.
          conditions.Pop();
          lexer->StopSkipping();
          HandleIf(rest);
        }
        break;
      case DirEndif: {
        uint8_t popped = conditions.Pop();
        // For "#if 0, #if 1, #endif, #endif" the first #endif pops CondNested and skipping goes
        // on, since the outer CondSeeking remains. The second pops that one and ends it.
        if (popped == CondSeeking || popped == CondFinished) lexer->StopSkipping();
        break;
      }
      default:
        break;
    }
    lexer->nestingDepth--;
    return;
  }
  switch (kind) {
    case DirUnknown:
      Error("unknown directive %s\n", text);
      break;
    case DirInclude:
      HandleInclude(rest);
      break;
    case DirDefine:
      HandleDefine(rest);
      break;
    case DirUndef:
      HandleUndef(rest);
      break;
    case DirIf:
      HandleIf(rest);
      break;
    case DirIfdef:
      HandleIfdef(rest);
      break;
    case DirIfndef:
      HandleIfndef(rest);
      break;
    case DirElse:
    case DirElif:
      // The branch that ran ends here. The condition of an #elif is not evaluated, so "#if 1,
      // #elif 1/0" reports no division, and CondFinished makes the later branches of the chain
      // pass unread.
      if (conditions.Top() == CondTaking) {
        conditions.Pop();
        conditions.Push(CondFinished);
        StartSkipping();
      } else {
        Error("unexpected #else");
      }
      break;
    case DirEndif:
      if (conditions.Top() == CondTaking) {
        conditions.Pop();
        lexer->StopSkipping();
      } else {
        Error("unexpected #endif");
      }
      break;
    case DirError:
      // The whole directive text is shown, keyword included. It is an argument and not the format,
      // so a percent sign in the source prints as it stands.
      Error("#%s", text);
      break;
    case DirWarn:
      Warning("#%s", text);
      break;
  }
  lexer->nestingDepth--;
}

bool QZPreprocessor::NameDefined(uint16_t id) { return macros.IsDefined(id); }

void QZPreprocessor::HandleIfdef(const char* text) {
  const char* end = nullptr;
  uint16_t id = ReadMacroName(text, &end);
  end = SkipSpace(end);
  // Parsing goes on after this error because a state must be pushed in any case. Without it the
  // matching #endif would close an outer conditional or be reported as unexpected.
  if (*end) Error("unexpected trailing text: '%s'\n", end);
  if (NameDefined(id)) {
    conditions.Push(CondTaking);
  } else {
    conditions.Push(CondSeeking);
    StartSkipping();
  }
}

// The reverse of HandleIfdef. With an include guard the name is undefined on the first pass,
// giving CondTaking, and defined on the second, giving CondSeeking and a skip to the #endif.
void QZPreprocessor::HandleIfndef(const char* text) {
  const char* end = nullptr;
  uint16_t id = ReadMacroName(text, &end);
  end = SkipSpace(end);
  if (*end) Error("unexpected trailing text: '%s'\n", end);
  if (!NameDefined(id)) {
    conditions.Push(CondTaking);
  } else {
    conditions.Push(CondSeeking);
    StartSkipping();
  }
}

// The old token is freed here, so text still needed from it must be copied before the call, as
// EvalAdditive does.
void QZPreprocessor::NextToken() {
  token.Free();
  token = lexer->ScanToken();
}

void QZPreprocessor::HandleIf(const char* text) {
  // The expression is scanned by the ordinary tokeniser from the directive's own buffer, which
  // nothing rewrites until the directive returns. Brackets in it never reach the block structure.
  QZLexerBlockState saved;
  saved.Save(lexer);
  lexer->PushTextPlain(text);
  // A counter instead of a flag, because a directive met while the expression is scanned can bring
  // control back here.
  lexer->directiveLineMode++;
  int errorsBefore = errorCount;
  NextToken();
  float value = 0;
  bool ok = EvalOr(&value);
  // Leftover tokens are reported just when nothing else was: "#if 1 2" complains about the 2.
  // Testing ok is not enough, since EvalPrimary reports a bad number and still answers true.
  lexer->directiveLineMode--;
  if (ok && errorCount == errorsBefore && token.kind != kEof)
    Error("unexpected token: %s", lexer->GetTokStr(token));
  token.Free();
  token = MakeQZToken(kEof);
  // A failed evaluation, or text pushed by EvalAdditive, can leave unread input on the lexer. It
  // has to go before normal reading resumes, or the rest of the expression would be read as
  // source.
  lexer->PopInputsTo(text);
  saved.Restore();
  if (value != 0) {  // a NaN counts as true
    conditions.Push(CondTaking);
  } else {
    conditions.Push(CondSeeking);
    StartSkipping();
  }
}

// Lowest level of the evaluator; each level calls the next tighter one and leaves token on the
// first token it does not use. There is no short circuit: the right side is evaluated even when
// the left decides, so "1 || 1/0" still reports the division.
bool QZPreprocessor::EvalOr(float* value) {
  if (!EvalAnd(value)) return false;
  while (IsWord(token, qzw::kOr)) {
    NextToken();
    float right = 0;
    if (!EvalAnd(&right)) return false;
    *value = (*value != 0 || right != 0) ? 1.0f : 0.0f;
  }
  return true;
}

bool QZPreprocessor::EvalAnd(float* value) {
  if (!EvalEquality(value)) return false;
  while (IsWord(token, qzw::kAnd)) {
    NextToken();
    float right = 0;
    if (!EvalEquality(&right)) return false;
    *value = (*value != 0 && right != 0) ? 1.0f : 0.0f;
  }
  return true;
}

// Chains run left to right on the 0 or 1 of the previous step: "3 == 3 == 1" becomes 1 == 1 and
// gives 1.
bool QZPreprocessor::EvalEquality(float* value) {
  if (!EvalRelational(value)) return false;
  for (;;) {
    bool eq = IsWord(token, qzw::kEqual);
    if (!eq && !IsWord(token, qzw::kNotEqual)) return true;
    NextToken();
    float right = 0;
    if (!EvalRelational(&right)) return false;
    *value = (eq ? *value == right : *value != right) ? 1.0f : 0.0f;
  }
}

// Comparisons chain on the previous result too: "3 > 2 > 1" becomes 1 > 1 and gives 0.
bool QZPreprocessor::EvalRelational(float* value) {
  if (!EvalAdditive(value)) return false;
  for (;;) {
    int32_t op = token.kind == wrdsy ? token.value : 0;
    if (op != qzw::kLess && op != qzw::kGreater && op != qzw::kLessEqual &&
        op != qzw::kGreaterEqual)
      return true;
    NextToken();
    float right = 0;
    if (!EvalAdditive(&right)) return false;
    bool r = op == qzw::kLess      ? *value < right
             : op == qzw::kGreater ? *value > right
             : op == qzw::kLessEqual ? *value <= right
                                     : *value >= right;
    *value = r ? 1.0f : 0.0f;
  }
}

bool QZPreprocessor::EvalAdditive(float* value) {
  if (!EvalMultiplicative(value)) return false;
  for (;;) {
    float right = 0;
    if (IsWord(token, qzw::kPlus) || IsWord(token, qzw::kMinus)) {
      bool plus = IsWord(token, qzw::kPlus);
      NextToken();
      if (!EvalMultiplicative(&right)) return false;
      *value = plus ? *value + right : *value - right;
    } else if ((token.kind == intsy || token.kind == floatsy) && token.text &&
               token.text[0] == '-') {
      // "3 -5": the tokeniser made "-5" one number; read it as minus and 5.
      char* rest = StrDup(token.text + 1);
      if (!rest) return false;
      lexer->PushOwnedText(rest);
      NextToken();
      if (!EvalMultiplicative(&right)) return false;
      *value -= right;
    } else {
      return true;
    }
  }
}

// Division keeps fractions: "1/2" is 0.5, which HandleIf takes as true, unlike the integer
// division of a C preprocessor.
bool QZPreprocessor::EvalMultiplicative(float* value) {
  if (!EvalUnary(value)) return false;
  for (;;) {
    bool mul = IsWord(token, qzw::kMul);
    if (!mul && !IsWord(token, qzw::kDiv)) return true;
    NextToken();
    float right = 0;
    if (!EvalUnary(&right)) return false;
    if (mul) {
      *value *= right;
    } else if (right == 0) {
      Error("division by 0");
      return false;
    } else {
      *value /= right;
    }
  }
}

// Both unary chains and parentheses pass through here, the latter by way of EvalPrimary and
// EvalOr, so this one counter limits both. Unary operators bind tighter than the rest: "!0 + 1" is
// 2.
bool QZPreprocessor::EvalUnary(float* value) {
  if (evalDepth >= kMaxEvalDepth) {
    Error("expression nested too deeply (at most %d levels)", kMaxEvalDepth);
    return false;
  }
  evalDepth++;
  bool ok = true;
  if (IsWord(token, qzw::kMinus)) {
    NextToken();
    ok = EvalUnary(value);
    *value = -*value;
  } else if (IsWord(token, qzw::kNot)) {
    NextToken();
    ok = EvalUnary(value);
    *value = *value == 0 ? 1.0f : 0.0f;
  } else if (IsWord(token, qzw::kDefined)) {
    NextToken();
    // Stays false until the whole "(name)" form has been read, so a missing parenthesis or a
    // non-word ends in the one message below. The form without parentheses is refused.
    ok = false;
    if (token.kind == kLParen) {
      // Set just while the name itself is read, so that the word arrives and not its expansion:
      // with A defined as 5, "defined(A)" has to see A.
      lookupOff = true;
      NextToken();
      lookupOff = false;
      if (token.kind == wrdsy) {
        // Kept now because the next NextToken replaces the token. The lookup waits until the
        // closing parenthesis is confirmed.
        uint16_t id = static_cast<uint16_t>(token.value);
        NextToken();
        if (token.kind == kRParen) {
          NextToken();
          *value = NameDefined(id) ? 1.0f : 0.0f;
          ok = true;
        }
      }
    }
    if (!ok) Error("bad argument to 'defined'");
  } else {
    ok = EvalPrimary(value);
  }
  evalDepth--;
  return ok;
}

bool QZPreprocessor::EvalPrimary(float* value) {
  if (token.kind == intsy || token.kind == floatsy) {
    int bad = 0;
    double d = token.kind == intsy ? QZLexer::ParseInteger(token.text, &bad)
                                   : QZLexer::ParseNumber(token.text, &bad);
    // The number is still used and consumed after the message, so evaluation goes on and later
    // errors can be found.
    if (bad) Error("bad number");
    *value = ToFloat(d);
    NextToken();
    return true;
  }
  if (token.kind == kLParen) {
    NextToken();
    if (!EvalOr(value)) return false;
    if (token.kind != kRParen) {
      Error("expected )");
      return false;
    }
    NextToken();
    return true;
  }
  // A word left at this point is an error; it does not count as 0 the way an undefined name does
  // in C.
  Error("unexpected token: %s", lexer->GetTokStr(token));
  return false;
}

// ---- #include ----

void QZPreprocessor::HandleInclude(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') p++;
  char open = *p;
  if (open != '"' && open != '<') {
    Error("unexpected character in include directive");
    return;
  }
  p++;
  // The path ends at the first quote or '>', whichever mark opened it, or at the end of the text.
  // What follows is not looked at.
  size_t n = strcspn(p, "\">");
  char* path = StrNDup(p, static_cast<int>(n > 0x7FFFFFFF ? 0x7FFFFFFF : n));
  if (!path) {
    ReportOutOfMemory();
    return;
  }
  NormalizePathSeparators(path);
  bool ok = false;
  // When includes are not allowed no search is made, and the directive ends in the same "unable to
  // open" error.
  if (lexer->includesAllowed) ok = open == '"' ? OpenLocalInclude(path) : OpenLibraryInclude(path);
  if (!ok) {
    if (open == '"')
      Error("unable to open \"%s\".\n", path);
    else
      Error("unable to open <%s>.\n", path);
  }
  free(path);
}

// Opens a resolved include: special files go to the host hook, source files onto the stack.
static bool OpenResolvedInclude(QZLexer* lexer, const char* path) {
  struct stat st;
  // Only regular files are read: a directory reads as nothing, and a device or a pipe could
  // give bytes for ever or none at all.
  if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) return false;
  if (HasExtension(path, kSpecialExtensions)) {
    lexer->IncludeSpecialFile(path);
    return true;
  }
  return lexer->OpenFile(path);
}

// Tries an absolute path as it stands, and other names first in the library place and then in the
// configuration place. found has one owner throughout and is freed on each way out.
bool QZPreprocessor::OpenLibraryInclude(const char* path) {
  char* found = nullptr;
  if (IsAbsolutePath(path)) {
    if (!FileExists(path)) return false;
    found = StrDup(path);
  } else {
    found = LibraryFile(path, false);
    if (!found || !FileExists(found)) {
      free(found);
      found = LibraryFile(path, true);
      if (!found || !FileExists(found)) {
        free(found);
        return false;
      }
    }
  }
  if (!found) return false;
  // A name without a source extension may stand for a directory: "gui" can lead to "gui/gui.qz".
  // If no such file is found, the path itself is opened.
  if (!HasExtension(found, kSourceExtensions)) {
    if (char* inner = FindSameNamedFile(found)) {
      free(found);
      found = inner;
    }
  }
  bool ok = OpenResolvedInclude(lexer, found);
  free(found);
  return ok;
}

bool QZPreprocessor::OpenLocalInclude(const char* path) {
  char* use = StrDup(path);
  if (!use) return false;
  if (!HasExtension(use, kSourceExtensions)) {
    if (char* inner = FindSameNamedFile(use)) {
      free(use);
      use = inner;
    }
  }
  if (!FileExists(use)) {
    char* resolved = ResolvePathCase(use, 0);
    if (!resolved) {
      free(use);
      // The library search gets the name as written, not use, and does its own same-named search.
      // It is reached just when no local file was found; a local file that fails to open does not
      // lead here.
      return OpenLibraryInclude(path);
    }
    free(use);
    use = resolved;
  }
  bool ok = OpenResolvedInclude(lexer, use);
  free(use);
  return ok;
}

// Looks in the directory named by path for a file with the directory's own name and a source
// extension. The caller frees the result, which is null when nothing matches.
char* QZPreprocessor::FindSameNamedFile(const char* path) {
  char* dir = PathAsDirectory(path);
  if (!dir) return nullptr;
  char** entries = nullptr;
  int n = ListDirectory(dir, &entries, 0);
  free(dir);
  const char* base = PathFileName(path);
  size_t baseLen = strlen(base);
  int best = -1;
  size_t bestRank = 0;
  for (int i = 0; i < n; i++) {
    const char* e = entries[i];
    // For base "gui", "GUI.qz" passes as case is ignored, while "guide.qz" fails on the character
    // after the base. The length test comes first so that this character exists.
    if (strlen(e) <= baseLen || StrNCaseCmpNull(e, base, static_cast<int>(baseLen)) != 0 ||
        e[baseLen] != '.' || !HasExtension(e, kSourceExtensions))
      continue;
    // Ranked by where the extension first stands in the list; one that is only found ignoring
    // case ranks after all the others.
    const char* at = strstr(kSourceExtensions, PathExtension(e));
    size_t rank = at ? static_cast<size_t>(at - kSourceExtensions) : strlen(kSourceExtensions);
    // The strict comparison keeps the earlier directory entry on a tie. ".qz" and ".qze" do tie,
    // as the text ".qz" is first found inside ".qze".
    if (best < 0 || rank < bestRank) {
      best = i;
      bestRank = rank;
    }
  }
  // Joined before the entries are freed, since the chosen name is one of them.
  char* result = best >= 0 ? PathJoin(path, entries[best]) : nullptr;
  for (int i = 0; i < n; i++) free(entries[i]);
  free(entries);
  return result;
}
