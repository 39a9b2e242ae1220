// The QZ preprocessor: #-directives, conditional compilation, #include, the #if evaluator and the
// macro table with its expansion. It is no separate pass: every QZLexer owns one and calls it
// when it meets a directive line (HandleDirective) and for every word it scans (GetMacroText).
// Directives are in qzpp.cpp, macros and their expansion in qzmacros.cpp.
#pragma once

#include <cstdint>

#include "libvorn/builder/qzlexer.h"

enum ConditionState : uint8_t {
  CondTaking = 1,    // the current branch is read
  CondSeeking = 2,   // skipping; no branch taken yet, #else or #elif may take one
  CondFinished = 3,  // skipping to the end of a conditional whose branch was taken
  CondNested = 4     // a conditional begun inside skipped code; skipped up to its #endif
};

enum DirectiveKind {
  DirInclude, DirDefine, DirUndef, DirIf, DirIfdef, DirIfndef,
  DirElse, DirElif, DirEndif, DirError, DirWarn, DirUnknown
};

// A byte stack of at most 65535 entries. Overflow, underflow and a failed growth are internal
// errors reported through BugPrintf ("Preprocessor stack overflow!" and so on).
class ConditionStack {
public:
  ConditionStack() = default;
  ~ConditionStack();
  ConditionStack(const ConditionStack&) = delete;
  ConditionStack& operator=(const ConditionStack&) = delete;

  void Push(uint8_t state);   // nothing is pushed when full; the stack empties when growth fails
  uint8_t Pop();              // 0 (after the report) when empty
  uint8_t Top() const { return depth ? items[depth - 1] : 0; }
  void Clear();

  uint8_t* items = nullptr;
  uint16_t depth = 0;
  uint32_t capacity = 0;
};

// One definition. `text` is the body with one blank appended.
struct PreprocessorMacro {
  uint16_t id;
  char* text;
  int16_t paramCount;   // -1 for a macro defined without a parameter list
  char** params;        // paramCount names, or null
};

// The definitions in the order they were made; the newest of an id is in the highest slot.
class MacroTable {
public:
  MacroTable() = default;
  ~MacroTable();
  MacroTable(const MacroTable&) = delete;
  MacroTable& operator=(const MacroTable&) = delete;

  // Stores copies of the body (plus a blank) and names; older definitions of the id stay covered.
  void Add(uint16_t id, const char* body, int16_t paramCount, char* const* params);
  // Frees the newest definition of the id; nothing when there is none.
  void Remove(uint16_t id);
  void Clear();
  bool IsDefined(uint16_t id) const;   // with the __MAIN__ rule
  // The n-th newest definition (0 = newest) and its slot; null / -1 when there is none.
  PreprocessorMacro* Find(uint16_t id, int n) const;
  int FindIndex(uint16_t id, int n) const;
  // False when the id was never defined since the last Clear (no scan of the slots).
  [[gnu::always_inline]] bool MaybeDefined(uint16_t id) const {
    return maybeDefined && (maybeDefined[id >> 6] & (uint64_t{1} << (id & 63)));
  }

  PreprocessorMacro** slots = nullptr;
  int count = 0;          // slots in use, free ones among them included
  QZLexer* lexer = nullptr;
  int capacity = 0;
  // One bit per word id that was ever defined since the last Clear, so that the common
  // "not a macro" answer needs no scan of the slots.
  uint64_t* maybeDefined = nullptr;
};

class QZPreprocessor {
public:
  explicit QZPreprocessor(QZLexer* lexer);
  ~QZPreprocessor();
  QZPreprocessor(const QZPreprocessor&) = delete;
  QZPreprocessor& operator=(const QZPreprocessor&) = delete;

  // Clears the table and the stack, zeroes the counters and defines the version macros again.
  void Reset();
  // Performs one directive line (the text after '#'); the text must stay unchanged until it returns.
  void HandleDirective(const char* text);
  bool IsDefined(uint16_t id);
  // The stored body of the n-th newest definition (with its trailing blank), or null.
  const char* FindMacroText(uint16_t id, int n);
  // The replacement of a word, or null. *owned tells whether the caller frees it.
  char* GetMacroText(uint16_t id, bool* owned);
  // False when GetMacroText answers null for the word without reading anything: the common
  // case of a word that is no macro, told apart without a call.
  [[gnu::always_inline]] bool MayReplace(uint16_t id) const {
    return !lookupOff && id != 0 &&
           (macros.MaybeDefined(id) || id == qzw::kFileMacro || id == qzw::kLineMacro);
  }
  // Reads the call's arguments and builds the expansion; a malloc'ed text or null.
  char* ExpandMacroCall(uint16_t id);

  void Error(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Warning(const char* format, ...) __attribute__((format(printf, 2, 3)));

  static DirectiveKind ClassifyDirective(const char* text, const char** rest);
  void HandleIf(const char* text);
  void HandleIfdef(const char* text);
  void HandleIfndef(const char* text);
  void HandleInclude(const char* text);
  void HandleDefine(const char* text);
  void HandleUndef(const char* text);
  // Skips white space, reads the name up to the end, '(' or white space and answers its word id;
  // *end is the character that ended it.
  uint16_t ReadMacroName(const char* text, const char** end);
  bool OpenLibraryInclude(const char* path);
  bool OpenLocalInclude(const char* path);
  // The path, '/' and the best-ranked same-named source entry inside it (malloc'ed), or null.
  static char* FindSameNamedFile(const char* path);

  bool EvalOr(float* value);
  bool EvalAnd(float* value);
  bool EvalEquality(float* value);
  bool EvalRelational(float* value);
  bool EvalAdditive(float* value);
  bool EvalMultiplicative(float* value);
  bool EvalUnary(float* value);
  bool EvalPrimary(float* value);

  QZLexer* lexer;
  int errorCount;
  bool lookupOff;
  MacroTable macros;
  ConditionStack conditions;
  QZToken token;

private:
  bool Skipping() const;
  void StartSkipping();
  void NextToken();
  void DefineVersionMacros();
  void ReadParameterList(const char* open, char** names, int16_t* count, const char** body);
  bool NameDefined(uint16_t id);
  int evalDepth = 0;
};
