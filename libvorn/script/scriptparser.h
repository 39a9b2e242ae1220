// The parser of script files (.qzs) and of script texts held in memory: HTML blocks, command
// aliases and macros, the command line's text and prompt, and the URL and PASSWORD_TRIGGER
// settings. It keeps only four texts; every error, text and finished definition goes to one of
// four virtual operations. The compiler's script checker, the server's telnet script parser and
// the client's script derive from it.
#pragma once

#include <cstdint>

#include "libvorn/builder/qzlexer.h"
#include "libvorn/script/cmdalias.h"
#include "libvorn/utils/streditor.h"

class ScriptParser;

// The QZ lexer of a script parse: text output and errors go to the owning parser.
class ScriptLexer : public QZLexer {
public:
  explicit ScriptLexer(ScriptParser* owner);
  void PutsTextDB(const char* text) override;   // the owner's PrintText
  void PutsErrDB(const char* text) override;    // the owner's PrintErr
  void IncludeSpecialFile(const char* path) override;  // read as an ordinary input file

  ScriptParser* owner;
};

class ScriptParser {
public:
  ScriptParser();
  // Frees the four texts and the token's owned text. Definitions already emitted belong to
  // whoever received them.
  virtual ~ScriptParser();
  ScriptParser(const ScriptParser&) = delete;
  ScriptParser& operator=(const ScriptParser&) = delete;

  // ---- What a subclass receives, in file order ----
  virtual void PrintErr(const char* text) = 0;        // one finished message ending in "\n"
  virtual void PrintText(const char* text) = 0;       // an HTML block or the lexer's text output
  // Ownership of the definition passes to the receiver, which keeps it or deletes it.
  virtual void EmitAlias(CommandAlias* alias) = 0;
  virtual void EmitMacro(CommandAlias* macro) = 0;

  // Parses the file at path, or with a null path the text (null reads as empty). Success is not
  // returned; a subclass counts errors in PrintErr. A text from memory may not #include files.
  void ParseFile(const char* path, const char* text);
  // Names messages after name (when not empty) and adds lineOffset to their lines.
  void SetSourceName(const char* name, int lineOffset);

  // ---- Reports ----
  bool Errorf(const char* format, ...) __attribute__((format(printf, 2, 3)));  // false
  // "%s:%lu:error at '%s': %s\n" with the current token; false.
  bool Error(const char* message);
  // "%s:%lu:error: %s\n" at the current line plus the adjustment; also after the parse, when
  // only the source name and offset are known.
  bool ErrorAtLine(const char* message, int lineAdjustment);

  // The newest value of a preprocessor setting as a malloc'ed text, or null (see the .cpp).
  char* DefineText(uint16_t wordId);
  bool ParseStatements();
  void NextToken();

  // ---- Aliases and macros ----
  bool ParseAlias();
  bool ParseMacro();
  bool ParseDefinition();
  bool ParseArgument();
  bool ParseDefinitionStatement();
  bool ParseTextAssignment(char** field);
  bool ParseByteAssignment(uint8_t* field);
  // An owned template, or null after an error.
  char* ParseAliasExpression();
  // The template compiled from a text (null for null or after an error); the text is copied
  // first, so it may point into the lexer's token text.
  char* CompileAliasText(const char* text);

  // Expands a template with the argument texts: a malloc'ed text the caller frees, ending in a
  // newline unless the template asks otherwise; null for a null template or a bad code.
  //   FF 01 n   the text of argument n (1-based, one byte; numbers above 127 insert nothing)
  //   FF 02     no final newline
  static char* ExpandAlias(const char* templateText, const char* const* args, uint16_t count);

  char* url;
  char* passwordTrigger;
  char* commandText;
  char* commandPrompt;
  QZToken token;             // kind kEof when no parse runs
  CommandAlias* current;     // the definition being parsed
  ScriptLexer* lexer;        // only while ParseFile runs
  StringEditor sourceName;
  int lineOffset;

private:
  bool ParseOneDefinition(bool macro);
  void SkipEnds();
  bool TokenIsWord(uint16_t id) const { return token.kind == wrdsy && token.value == id; }
  const char* TokenWordText() const;
  // The file name and line of a message, as "name:line:".
  void AppendPrefix(StringEditor* e, long adjustment) const;

  int embedDepth = 0;        // nested bracket expressions of the template being compiled
};
