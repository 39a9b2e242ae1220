// The script-file statement loop, the alias and macro grammar, template compilation and
// expansion.
#include "libvorn/script/scriptparser.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "libvorn/builder/words.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"

namespace {

// Template codes: the byte 0xFF, then one of these.
constexpr unsigned char kTemplateCode = 0xFF;
constexpr unsigned char kInsertArgument = 0x01;
constexpr unsigned char kNoNewline = 0x02;
// In a text, 0xFF 0x12 stands for the stop code as well (a stored text's "\..." code).
constexpr unsigned char kStoredStopCode = 0x12;

// Bracket expressions inside bracket expressions of one template: deeper texts are refused, so
// that outside script text cannot exhaust the stack.
constexpr int kMaxEmbedDepth = 200;

// Replacements of a run-time text: count and total bytes.
constexpr uint32_t kRunTimeExpansions = 4096;
constexpr uint64_t kRunTimeExpansionBytes = 1 << 20;

struct ParseTypeWord {
  uint16_t word;
  uint32_t bit;
};
constexpr ParseTypeWord kParseTypeWords[] = {
    {qzw::kText, kParseText},         {qzw::kNum, kParseNum},
    {qzw::kNull, kParseNull},         {qzw::kMessage, kParseMessage},
    {qzw::kCommandText, kParseCommandText}, {qzw::kColor, kParseColor},
};

char* EmptyText() { return static_cast<char*>(calloc(1, 1)); }

}  // namespace

// ---- ScriptLexer ----

ScriptLexer::ScriptLexer(ScriptParser* o) : owner(o) {}

void ScriptLexer::PutsTextDB(const char* text) { owner->PrintText(text ? text : ""); }
void ScriptLexer::PutsErrDB(const char* text) { owner->PrintErr(text ? text : ""); }
void ScriptLexer::IncludeSpecialFile(const char* path) { OpenFile(path); }

// ---- ScriptParser ----

ScriptParser::ScriptParser()
    : url(nullptr), passwordTrigger(nullptr), commandText(nullptr), commandPrompt(nullptr),
      token(MakeQZToken(kEof)), current(nullptr), lexer(nullptr), lineOffset(0) {}

ScriptParser::~ScriptParser() {
  free(url);
  free(passwordTrigger);
  free(commandText);
  free(commandPrompt);
  token.Free();
  delete current;
  delete lexer;
}

void ScriptParser::SetSourceName(const char* name, int offset) {
  sourceName.Empty();
  sourceName.Append(name);
  lineOffset = offset;
}

void ScriptParser::ParseFile(const char* path, const char* text) {
  delete lexer;
  lexer = new ScriptLexer(this);
  if (path) {
    if (!lexer->OpenFile(path)) {
      Errorf("Cannot open script file '%s'.\n", path);
      delete lexer;
      lexer = nullptr;
      return;
    }
  } else {
    // Text from memory comes from a server or a world at run time: it reads no files.
    lexer->SetIncludesAllowed(false);
    lexer->SetExpansionLimit(kRunTimeExpansions, kRunTimeExpansionBytes);
    lexer->PushText(text ? text : "");
  }
  NextToken();
  if (ParseStatements() && token.kind != kEof) Error("unexpected character");
  char* newUrl = DefineText(qzw::kUrlMacro);
  free(url);
  url = newUrl;
  char* newTrigger = DefineText(qzw::kPasswordTrigger);
  free(passwordTrigger);
  passwordTrigger = newTrigger;
  delete current;
  current = nullptr;
  // The token's text lives in the lexer.
  token.Free();
  token = MakeQZToken(kEof);
  delete lexer;
  lexer = nullptr;
}

void ScriptParser::NextToken() {
  token.Free();
  token = lexer ? lexer->GetToken() : MakeQZToken(kEof);
}

void ScriptParser::AppendPrefix(StringEditor* e, long adjustment) const {
  if (sourceName.length > 0)
    e->AppendBytes(sourceName.buffer, sourceName.length);
  else
    e->Append(lexer ? lexer->GetFileName() : "");
  long line = static_cast<long>(lexer ? lexer->GetLine() : 0) + lineOffset + adjustment;
  e->Format(":%lu:", static_cast<unsigned long>(line));
}

bool ScriptParser::Errorf(const char* format, ...) {
  StringEditor e;
  va_list ap;
  va_start(ap, format);
  e.FormatV(format, ap);
  va_end(ap);
  const char* text = e.Terminate();
  PrintErr(text ? text : "");
  return false;
}

bool ScriptParser::Error(const char* message) {
  StringEditor e;
  AppendPrefix(&e, 0);
  e.Append("error at '");
  e.Append(lexer ? lexer->GetTokStr(token) : "");
  e.Append("': ");
  e.Append(message);
  e.PutByte('\n');
  const char* text = e.Terminate();
  PrintErr(text ? text : "");
  return false;
}

bool ScriptParser::ErrorAtLine(const char* message, int adjustment) {
  StringEditor e;
  AppendPrefix(&e, adjustment);
  e.Append("error: ");
  e.Append(message);
  e.PutByte('\n');
  const char* text = e.Terminate();
  PrintErr(text ? text : "");
  return false;
}

// The newest definition of the setting is read as one token: a text gives a copy of it, anything
// else the quoted-string message and null.
char* ScriptParser::DefineText(uint16_t wordId) {
  if (!lexer) return nullptr;
  const char* value = lexer->GetDefineValue(wordId, 0);
  if (!value) return nullptr;
  QZToken saved = MakeQZToken(kEof);
  QZToken::Assign(&saved, &token);
  QZLexerBlockState blocks;
  blocks.Save(lexer, true);
  lexer->PushTextPlain(value);
  QZToken t = lexer->GetToken();
  char* result = nullptr;
  if (t.kind == strsy) {
    result = StrDup(t.text ? t.text : "");
  } else {
    const char* name = lexer->GetWord(wordId);
    Errorf("Error: %s should be a quoted string.\n", name ? name : "");
  }
  t.Free();
  lexer->PopInputsTo(value);
  blocks.Restore();
  lexer->CopyToken(&token, &saved);
  saved.Free();
  return result;
}

void ScriptParser::SkipEnds() {
  while (token.kind == kEnd) NextToken();
}

bool ScriptParser::ParseStatements() {
  for (;;) {
    if (token.kind == kEnd) {
      SkipEnds();
      if (token.kind != wrdsy && token.kind != kLBrace && token.kind != kEof)
        return Error("unexpected text in script");
    }
    if (token.kind == kLBrace) {
      NextToken();
      if (!ParseStatements()) return false;
      if (token.kind != kRBrace) return Error("unexpected character");
      NextToken();
      continue;
    }
    if (token.kind != wrdsy) return true;

    switch (token.value) {
      case qzw::kLess: {
        token.Free();
        token = lexer->ReadTagBlock();
        if (token.kind == wrdsy)
          PrintText(token.text ? token.text : "");
        else
          Error("badly terminated html block");
        NextToken();
        break;
      }
      case qzw::kMacro:
      case qzw::kAlias: {
        const bool macro = token.value == qzw::kMacro;
        NextToken();
        if (TokenIsWord(qzw::kDiv)) NextToken();
        if (token.kind == wrdsy) {
          if (!ParseOneDefinition(macro)) return false;
        } else if (token.kind == kLBrace) {
          NextToken();
          for (;;) {
            SkipEnds();
            if (token.kind == wrdsy) {
              if (!ParseOneDefinition(macro)) return false;
              continue;
            }
            if (token.kind == kRBrace)
              NextToken();
            else
              Error(macro ? "expected end of macro block" : "expected end of alias block");
            break;
          }
        }
        break;
      }
      case qzw::kCommandText:
      case qzw::kCommandPrompt: {
        char** field = token.value == qzw::kCommandText ? &commandText : &commandPrompt;
        NextToken();
        if (!ParseTextAssignment(field)) return false;
        if (token.kind == kEnd)
          SkipEnds();
        else if (token.kind != kEof)
          return Error("expected end of statement");
        break;
      }
      default:
        NextToken();
        return Error("variable not defined");
    }
  }
}

// ---- Definitions ----

bool ScriptParser::ParseOneDefinition(bool macro) {
  delete current;
  current = new CommandAlias;
  if (!ParseDefinition()) {
    delete current;
    current = nullptr;
    return false;
  }
  CommandAlias* done = current;
  current = nullptr;
  if (macro)
    EmitMacro(done);
  else
    EmitAlias(done);
  return true;
}

bool ScriptParser::ParseAlias() { return ParseOneDefinition(false); }

bool ScriptParser::ParseMacro() { return ParseOneDefinition(true); }

const char* ScriptParser::TokenWordText() const {
  const char* w = lexer && token.value > 0 ? lexer->GetWord(static_cast<uint16_t>(token.value))
                                           : nullptr;
  if (w && token.value != kQZNoWord) return w;
  return token.text ? token.text : "";
}

bool ScriptParser::ParseDefinition() {
  if (token.kind != wrdsy) return Error("expected definition name");
  free(current->name);
  current->name = StrDup(TokenWordText());
  NextToken();
  if (token.kind == kLParen) {
    NextToken();
    while (token.kind == wrdsy) {
      if (!ParseArgument()) return false;
      if (token.kind != kComma) break;
      NextToken();
    }
    if (token.kind != kRParen) return Error("expected ')' or argument definition");
    NextToken();
  }
  int skipped = 0;
  while (token.kind == kEnd) {
    NextToken();
    skipped++;
  }
  bool block = false;
  if (skipped) {
    block = token.kind == kLBrace;
  } else if (token.kind == kLBrace) {
    block = true;
  } else if (token.kind != kEof) {
    if (!ParseDefinitionStatement()) return false;
    SkipEnds();
  }
  if (block) {
    NextToken();
    SkipEnds();
    while (token.kind == wrdsy) {
      if (!ParseDefinitionStatement()) return false;
      SkipEnds();
    }
    if (token.kind != kRBrace) return Error("statement syntax error");
    NextToken();
  }
  CommandAlias* a = current;
  a->args.Resize(a->argCount);
  // A failed allocation leaves fewer entries than arguments.
  for (int i = 0; i < a->args.count && i < a->argCount; i++) {
    a->args.args[i].types = a->argDefs[i]->types;
    a->args.args[i].option1 = 0;
    a->args.args[i].option2 = a->argDefs[i]->option;
  }
  return true;
}

bool ScriptParser::ParseArgument() {
  CommandArgDef* def = current->AddArgDef();
  if (!def) return false;
  if (token.kind != wrdsy) return Error("expected argument name");
  def->name = StrDup(TokenWordText());
  NextToken();
  if (!TokenIsWord(qzw::kAs)) return true;
  NextToken();
  if (token.kind != wrdsy) return Error("expected parse type");
  for (;;) {
    uint32_t bit = 0;
    for (const ParseTypeWord& p : kParseTypeWords)
      if (p.word == token.value) bit = p.bit;
    if (!bit) return Error("invalid parse type");
    def->types |= bit;
    NextToken();
    if (!TokenIsWord(qzw::kBitOr)) return true;
    NextToken();
    if (token.kind != wrdsy) return true;
  }
}

bool ScriptParser::ParseDefinitionStatement() {
  if (TokenIsWord(qzw::kSet)) {
    NextToken();
    if (token.kind != wrdsy) return Error("unrecognized setting");
    switch (token.value) {
      case qzw::kName:
        NextToken();
        return ParseTextAssignment(&current->name);
      case qzw::kDesc:
        NextToken();
        return ParseTextAssignment(&current->desc);
      case qzw::kCategory:
        NextToken();
        return ParseTextAssignment(&current->category);
      case qzw::kHidden:
        NextToken();
        return ParseByteAssignment(&current->hidden);
      case qzw::kPopupMenu:
        NextToken();
        return ParseByteAssignment(&current->popupMenu);
      default:
        return Error("unrecognized setting");
    }
  }
  if (TokenIsWord(qzw::kReturn)) {
    NextToken();
    if (token.kind == strsy) {
      free(current->commandSource);
      current->commandSource = StrDup(token.text ? token.text : "");
    }
    char* compiled = ParseAliasExpression();
    free(current->command);
    current->command = compiled;
    return true;
  }
  return Error("statement syntax error");
}

bool ScriptParser::ParseTextAssignment(char** field) {
  if (!TokenIsWord(qzw::kAssign)) return Error("expected assignment");
  NextToken();
  if (TokenIsWord(qzw::kNull)) {
    free(*field);
    *field = nullptr;
  } else if (token.kind == strsy) {
    char* compiled = CompileAliasText(token.text ? token.text : "");
    free(*field);
    *field = compiled;
  } else {
    return Error("expected text string in assignment");
  }
  NextToken();
  return true;
}

bool ScriptParser::ParseByteAssignment(uint8_t* field) {
  if (!TokenIsWord(qzw::kAssign)) return Error("expected assignment");
  NextToken();
  if (token.kind != intsy) return Error("expected integer value");
  *field = static_cast<uint8_t>(Low16Bits(QZLexer::ParseInteger(token.text ? token.text : "")));
  NextToken();
  return true;
}

char* ScriptParser::ParseAliasExpression() {
  if (token.kind == wrdsy) {
    const char* word = TokenWordText();
    if (current) {
      for (uint16_t i = 0; i < current->argCount; i++) {
        const char* name = current->argDefs[i] ? current->argDefs[i]->name : nullptr;
        if (!name || strcmp(name, word) != 0) continue;
        NextToken();
        if (i >= 255) return EmptyText();
        char* t = static_cast<char*>(malloc(4));
        if (!t) return nullptr;
        t[0] = static_cast<char>(kTemplateCode);
        t[1] = static_cast<char>(kInsertArgument);
        t[2] = static_cast<char>(i + 1);
        t[3] = 0;
        return t;
      }
    }
    return EmptyText();
  }
  if (token.kind == strsy) {
    // The text lives in the lexer's token buffer, which the next token rewrites.
    char* text = StrDup(token.text ? token.text : "");
    NextToken();
    char* compiled = text ? CompileAliasText(text) : nullptr;
    free(text);
    return compiled;
  }
  Error("syntax error");
  return nullptr;
}

char* ScriptParser::CompileAliasText(const char* source) {
  if (!source) return nullptr;
  // The walk reads its own copy: the source may be the token text that re-reading rewrites.
  char* text = StrDup(source);
  if (!text) return nullptr;
  StringEditor out;
  bool failed = false;
  size_t n = strlen(text);
  for (size_t i = 0; i < n && !failed;) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '[') {
      const char* rest = text + i + 1;
      if (!lexer || embedDepth >= kMaxEmbedDepth) {
        Error("unterminated or invalid embedded expression");
        failed = true;
        break;
      }
      QZToken saved = MakeQZToken(kEof);
      QZToken::Assign(&saved, &token);
      QZLexerBlockState blocks;
      blocks.Save(lexer, true);
      lexer->PushTextPlain(rest);
      NextToken();
      embedDepth++;
      char* part = ParseAliasExpression();
      embedDepth--;
      long stop = -1;
      if (part) {
        long pos = lexer->GetPositionIn(rest);
        stop = pos > 0 ? pos - 1 : 0;
        if (pos < 0 || stop >= static_cast<long>(strlen(rest)) || rest[stop] != ']') {
          Error("unterminated or invalid embedded expression");
          stop = -1;
        } else {
          out.Append(part);
        }
        free(part);
      }
      // Every exit puts the input stack, the block structure and the token back.
      token.Free();
      lexer->PopInputsTo(rest);
      blocks.Restore();
      lexer->CopyToken(&token, &saved);
      saved.Free();
      if (stop < 0) {
        failed = true;
        break;
      }
      i += 1 + static_cast<size_t>(stop) + 1;
      continue;
    }
    if (c == '\\') {
      if (i + 1 >= n) break;
      char e = text[i + 1];
      if (e == '0') break;
      if (e == 'n') {
        out.PutByte('\n');
        i += 2;
      } else if (e == '.' && text[i + 2] == '.' && text[i + 3] == '.') {
        out.PutByte(static_cast<char>(kTemplateCode));
        out.PutByte(static_cast<char>(kNoNewline));
        i += 4;
      } else {
        out.PutByte(e);
        i += 2;
      }
      continue;
    }
    if (c == kTemplateCode) {
      if (i + 1 >= n) break;
      if (static_cast<unsigned char>(text[i + 1]) == kStoredStopCode) {
        out.PutByte(static_cast<char>(kTemplateCode));
        out.PutByte(static_cast<char>(kNoNewline));
      }
      i += 2;
      continue;
    }
    out.PutByte(static_cast<char>(c));
    i++;
  }
  free(text);
  if (failed) return nullptr;
  char* result = out.TakeBuffer();
  return result ? result : EmptyText();
}

// ---- Expansion ----

char* ScriptParser::ExpandAlias(const char* templateText, const char* const* args,
                                uint16_t count) {
  if (!templateText) return nullptr;
  StringEditor out;
  bool newline = true;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(templateText);
  while (*p) {
    if (*p != kTemplateCode) {
      const unsigned char* start = p;
      while (*p && *p != kTemplateCode) p++;
      out.AppendBytes(start, static_cast<int>(p - start));
      continue;
    }
    const unsigned char code = p[1];
    if (code == kInsertArgument) {
      if (!p[2]) break;
      const uint16_t index = static_cast<uint16_t>(static_cast<signed char>(p[2]) - 1);
      if (index < count && args && args[index]) out.Append(args[index]);
      p += 3;
      continue;
    }
    if (code == kNoNewline) {
      newline = false;
      p += 2;
      continue;
    }
    BugPrintf("Invalid alias expression byte code (%d)\n", static_cast<int>(code));
    return nullptr;
  }
  if (newline) out.PutByte('\n');
  char* result = out.TakeBuffer();
  return result ? result : EmptyText();
}
