// Lists, brace blocks and embedded text expressions of the expression parser: argument and
// index list items, argument lists with named arguments, the entries of brace blocks, and the
// re-read of the bracketed expressions inside texts while a tree is applied.
#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/builder/qzlexer.h"
#include "libvorn/builder/qzparse.h"
#include "libvorn/builder/qzparse_internal.h"
#include "libvorn/builder/qzpp.h"
#include "libvorn/builder/vornbuilder.h"
#include "libvorn/builder/words.h"

// ---- Lists and blocks ----

int ParseListItem(Expression* item, uint16_t startFileId, uint32_t startLine, int mode,
                  Expression** slot) {
  uint32_t mark = gGroupShapes;
  int failed = ParseExpression(item);
  SimplifyExpression(item, mark);
  if (failed) return 1;
  if (mode == kListPick && TokenIs(kColon)) {
    ReportError("pick() now requires a semicolon rather than a colon after the relative "
                "probability");
    FrontEnd.token.kind = kEnd;
    FrontEnd.token.value = ';';
  }
  if (mode == kListPick && TokenIs(kEnd)) {
    // weight; value: the item becomes prob(group(weight), group(value)).
    if (item->FirstWord() == qzw::kProb) {
      gGroupShapes++;
      item->path.Empty();
    }
    ScanNext();
    Expression* weight = TakeContent(item);
    item->Append(WrapInGroup(weight));
    Expression* value = new Expression;
    mark = gGroupShapes;
    failed = ParseExpression(value);
    SimplifyExpression(value, mark);
    item->Append(WrapInGroup(value));
    SetSingleWordPath(&item->path, qzw::kProb);
    if (failed) return 1;
  }
  if (mode != kListSemicolons && TokenIs(kEnd)) ScanNext();
  bool braceRead = false;
  if (!item->count) {
    if (TokenIs(kLParen)) {
      if (ParseArgumentList(item, kListPlain, false)) return 1;
    } else if (TokenIs(kLBrace)) {
      if (ParseBraceBlock(item)) return 1;
      braceRead = true;
    }
  }
  if (TokenIs(kComma)) {
    ScanNext();
  } else if (mode == kListSemicolons && TokenIs(kEnd)) {
    NextToken();
  } else if (!TokenIs(kRParen) && !TokenIs(kRBracket) && !braceRead) {
    ReportError("%s: missing comma ',' or right-paren ')'", CurrentTokenText());
    if (GlobalLexer->GetFileId() != startFileId || GlobalLexer->GetLine() > startLine + 5)
      ReportErrorAt(startFileId, startLine, "list started here");
    return 1;
  }
  if (item->HasPath()) {
    if (slot) {
      Expression* group = new Expression;
      group->Append(item);
      *slot = group;
    } else {
      item->Append(TakeContent(item));
    }
  }
  return 0;
}

namespace {

// f(a, b = 1): the item is group(`=`(name, value)).
bool IsNamedArgument(Expression* item) {
  if (!item->IsGroup() || item->count != 1 || !item->items[0]) return false;
  const Expression* assign = item->items[0];
  return assign->PathIs(qzw::kAssign) && assign->count == 2;
}

}  // namespace

int ParseArgumentList(Expression* node, int mode, bool namedAllowed) {
  const uint32_t first = node->count;
  const uint16_t fileId = GlobalLexer->GetFileId();
  const uint32_t line = GlobalLexer->GetLine();
  TopFlag below(false);
  if (below.saved && !FrontEnd.insideProc) namedAllowed = false;
  if (!TokenIs(kLParen)) return 0;
  ScanNext();
  bool named = false;
  while (TokenBeginsItem()) {
    Expression* item = new Expression;
    node->Append(item);
    const uint32_t at = node->count - 1;
    int failed = ParseListItem(item, fileId, line, mode, &node->items[at]);
    item = node->items[at];
    node->NoteChild(item);
    if (failed) return 1;
    if (namedAllowed && IsNamedArgument(item)) {
      named = true;
      Expression* name = item->items[0]->items[0];
      if (name && !name->HasPath() && !name->count && name->value_kind == kValuePath && name->value_path.count == 1 &&
          name->value_path.items[0] != kPathSeparator) {
        const char* word = GlobalLexer->GetWord(name->value_path.items[0]);
        if (char* copy = CopyText(word)) name->AdoptText(kValueText, copy);
      }
    }
    Parser.forHeader = false;
    if (mode != kListSemicolons && TokenIs(kEnd)) ScanNext();
  }
  if (named && !(node->value_kind == kValuePath && node->value_path.At(0) == qzw::kList)) {
    // Named arguments travel as one arglist(list(...)) argument.
    Expression* list = new Expression;
    SetSingleWordPath(&list->path, qzw::kList);
    MoveChildren(list, node, first);
    Expression* arglist = new Expression;
    SetSingleWordPath(&arglist->path, qzw::kArglist);
    arglist->Append(WrapInGroup(list));
    node->Append(WrapInGroup(arglist));
  }
  if (!TokenIs(kRParen)) return ReportError("%s: expected )", CurrentTokenText());
  NextToken();
  return 0;
}

int ParseBraceBlock(Expression* node) {
  if (!TokenIs(kLBrace)) return 0;
  ScanNext();
  TopFlag restore(Parser.statementTop);
  for (;;) {
    if (TokenIs(kRBrace)) {
      NextToken();
      return 0;
    }
    if (!TokenBeginsEntry()) return ReportError("%s: expected }", CurrentTokenText());
    Expression* entry = new Expression;
    node->Append(entry);
    Parser.statementTop = true;
    uint32_t mark = gGroupShapes;
    int failed = ParseExpression(entry);
    Parser.statementTop = false;
    SimplifyExpression(entry, mark);
    if (failed) {
      node->NoteChild(entry);
      return 1;
    }
    if (!entry->count && !entry->HasPath()) {
      // name value: a path followed by a second expression on the same entry.
      if (entry->HasValue() && entry->value_kind != kValuePath) {
        node->NoteChild(entry);
        return ReportError("expected expression");
      }
      if (entry->value_kind == kValuePath) {
        entry->path.TakeFrom(entry->value_path);
        entry->value_kind = kValueNone;
      }
      Expression second;
      mark = gGroupShapes;
      failed = ParseExpression(&second);
      SimplifyExpression(&second, mark);
      if (failed) {
        node->NoteChild(entry);
        return 1;
      }
      if (second.HasPath()) {
        Expression* moved = TakeContent(&second);
        entry->Append(moved);
      } else {
        TypePath own;
        own.TakeFrom(entry->path);
        MoveContent(entry, &second);
        entry->path.TakeFrom(own);
      }
      if (TokenContinuesStatement())
        ReportError("%s: expected end of statement", CurrentTokenText());
      else if (TokenIs(kEnd))
        ScanNext();
      if (!entry->count) {
        if (TokenIs(kLParen))
          failed = ParseArgumentList(entry, kListPlain, false);
        else if (TokenIs(kLBrace))
          failed = ParseBraceBlock(entry);
        if (failed) {
          node->NoteChild(entry);
          return 1;
        }
      }
    }
    node->NoteChild(entry);
    if (!CheckTreeHeight(node)) return 1;
    if (TokenIs(kEnd)) ScanNext();
  }
}

// ---- Embedded expressions ----

namespace {

constexpr size_t kMaxQuickName = 128;

inline bool IsNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
inline bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

// The expression of "[name]" read without the lexer: what the re-read through the token stream
// builds for a lone word that is no keyword, operator or macro (a group around the name's path
// value, both at the text's position). Null when the text there is anything else, or when the
// re-read could report something (the nesting guard, a macro-expansion limit); nothing has then
// been changed but the word table, which the re-read fills the same way.
Expression* QuickEmbeddedName(const char* rest, const Expression* node, size_t* length) {
  if (!IsNameStart(rest[0])) return nullptr;
  size_t n = 1;
  while (n < kMaxQuickName && IsNameChar(rest[n])) n++;
  if (rest[n] != ']') return nullptr;
  *length = n;
  QZLexer* lexer = GlobalLexer;
  if (Parser.nesting >= kMaxParseNesting || lexer->expansionLimit || lexer->expansionByteLimit)
    return nullptr;
  char name[kMaxQuickName + 1];
  memcpy(name, rest, n);
  name[n] = 0;
  const uint16_t word = lexer->AddWord(name);
  if (lexer->preprocessor && lexer->preprocessor->MayReplace(word)) return nullptr;
  // Keywords and operators from `+` to `.index` start other operands (new, call, return, as, in,
  // to, ...).
  if (word >= qzw::kPlus && word <= qzw::kIndexNode) return nullptr;
  Expression* e = new Expression(Expression::AtTag{}, node->line, node->file_id);
  e->value_path.Append(word);
  e->value_kind = kValuePath;
  return WrapInGroup(e);
}

}  // namespace

int ParseEmbeddedExpressions(Expression* node) {
  if (!node || !GlobalLexer || Parser.stopped) return 0;
  Expression* holder = nullptr;
  uint32_t slot = 0;
  if (node->value_kind == kValueText) {
    holder = node;
  } else if (node->count && node->items[0] && node->items[0]->value_kind == kValueText) {
    holder = node->items[0];
    slot = 1;
  }
  if (!holder || !holder->value.text) return 0;

  for (size_t i = 0; holder->value.text[i];) {
    const char* text = holder->value.text;
    i += strcspn(text + i, "[\\");  // plain bytes in one step
    const char c = text[i];
    if (!c) break;
    if (c == '\\') {
      if (!text[i + 1]) return 1;
      i += 2;
      continue;
    }
    if (text[i + 1] == ']') {
      slot++;
      i += 2;
      continue;
    }
    const char* rest = text + i + 1;
    size_t nameLength = 0;
    if (Expression* quick = QuickEmbeddedName(rest, node, &nameLength)) {
      while (node->count < slot) node->Append(nullptr);
      node->Insert(slot, quick);
      // "[name]..." becomes "[]...".
      char* own = holder->value.text;
      memmove(own + i + 1, own + i + 1 + nameLength, strlen(own + i + 1 + nameLength) + 1);
      slot++;
      i += 2;
      continue;
    }
    const long restLength = static_cast<long>(strlen(rest));
    QZToken saved = MakeQZToken(kEof);
    QZToken::Assign(&saved, &FrontEnd.token);
    // A text such as "[(]" or one that runs into the end of the pushed text must not open or
    // close the blocks of the source around it.
    QZLexerBlockState blockState;
    blockState.Save(GlobalLexer);
    const bool savedTop = Parser.statementTop;
    const bool savedForHeader = Parser.forHeader;
    Parser.statementTop = false;
    Parser.forHeader = false;
    GlobalLexer->PushTextAt(rest, node->line, node->file_id);
    NextToken();
    Expression* e = new Expression;
    ParseExpression(e);
    SimplifyExpression(e);
    if (!e->HasValue() || e->value_kind == kValuePath) e = WrapInGroup(e);
    while (node->count < slot) node->Append(nullptr);
    node->Insert(slot, e);

    long stop = GlobalLexer->GetPositionIn(rest) - 1;
    if (stop < 0) stop = 0;
    if (stop > restLength) stop = restLength;
    if (stop >= restLength || rest[stop] != ']') {
      BuilderErrorf("%s:%lu:error: bad embedded expression [%.*s]\n",
                    GlobalLexer->GetSourceName(), static_cast<unsigned long>(node->line),
                    static_cast<int>(stop), rest);
      BuilderSetErr(true);
      FrontEnd.errorCount++;
    }
    GlobalLexer->PopInputsTo(rest);
    blockState.Restore();
    Parser.statementTop = savedTop;
    Parser.forHeader = savedForHeader;
    GlobalLexer->CopyToken(&FrontEnd.token, &saved);
    saved.Free();

    // Cut the expression out: "[" + "]" + what follows the stopping character. Past at least
    // one character that never makes the text longer, so the text is cut in place.
    const long after = stop < restLength ? stop + 1 : restLength;
    if (after >= 1) {
      char* own = holder->value.text;
      own[i + 1] = ']';
      memmove(own + i + 2, own + i + 1 + after, strlen(own + i + 1 + after) + 1);
    } else {
      std::string cut(text, i + 1);
      cut += ']';
      cut.append(rest + after);
      char* replaced = CopyText(cut.c_str());
      if (!replaced) return 0;
      holder->AdoptText(kValueText, replaced);
    }
    slot++;
    i += 2;
  }
  return 0;
}
