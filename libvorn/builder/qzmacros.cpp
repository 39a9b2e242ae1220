// The macro half of the preprocessor: the definition table keyed by word id, #define and #undef,
// the replacement of a word, and the expansion of a call (parameter substitution, # stringizing,
// ## pasting, ### repetition), which leaves the literal parts of text strings alone.
#include "libvorn/builder/qzpp.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "libvorn/builder/qzlexer_internal.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/paths.h"

namespace {
// The parameter names gathered by HandleDefine and the arguments gathered by ExpandMacroCall are
// both held in stack arrays of this size, so both readers must stop at it.
constexpr int kMaxMacroParams = 20;
// One expansion may produce at most this much text; past it the call is refused, so that a
// repeat count or a long argument in outside text cannot exhaust memory.
constexpr int32_t kMaxExpansionBytes = 16 * 1024 * 1024;
// Repeat counts read by a nested scan nest at most this deep (a count that is itself a call).
constexpr uint16_t kMaxNestedScans = 64;

// How the expansion reads the body at its current position. Parameters and # operators count only
// in InTopLevel. InQuotedText runs to the next unescaped quote and InBracedText to a quote
// followed by a closing brace.
enum ExpansionState : uint8_t { InTopLevel = 0, InQuotedText = 1, InBracedText = 2 };

inline bool IsIdentStart(int c) { return AsciiIsAlpha(c) || c == '_'; }
inline bool IsIdentChar(int c) { return AsciiIsAlnum(c) || c == '_'; }

const char* SkipSpace(const char* p) {
  while (AsciiIsSpace(*p)) p++;
  return p;
}

// Frees the strings but not the array that holds them, which may be on the stack. Null entries are
// harmless to free().
void FreeTexts(char** texts, int n) {
  for (int i = 0; i < n; i++) free(texts[i]);
}
}  // namespace

// ---- MacroTable ----

MacroTable::~MacroTable() { Clear(); }

// Copies the body and the names, so the caller keeps its own. An earlier definition of the same id
// is not replaced: the new one lies above it and is found first. A paramCount of -1 marks a macro
// without a parameter list.
void MacroTable::Add(uint16_t id, const char* body, int16_t paramCount, char* const* params) {
  PreprocessorMacro* m = static_cast<PreprocessorMacro*>(calloc(1, sizeof(PreprocessorMacro)));
  if (!m) {
    ReportOutOfMemory();
    return;
  }
  m->id = id;
  m->paramCount = paramCount;
  size_t len = body ? strlen(body) : 0;
  m->text = static_cast<char*>(malloc(len + 2));
  if (m->text) {
    if (len) memcpy(m->text, body, len);
    // The stored body always ends in a blank, so even an empty body is the text " " and not an
    // empty string.
    m->text[len] = ' ';
    m->text[len + 1] = 0;
  }
  if (paramCount > 0) {
    m->params = static_cast<char**>(calloc(static_cast<size_t>(paramCount), sizeof(char*)));
    for (int i = 0; m->params && i < paramCount; i++) m->params[i] = StrDup(params[i]);
  }
  // One bit for each 16-bit word id, 1024 words in all, allocated with the first definition.
  if (!maybeDefined) maybeDefined = static_cast<uint64_t*>(calloc(0x10000 / 64, sizeof(uint64_t)));
  // All allocations are judged together before the slots are touched, so a failed Add leaves the
  // existing definitions as they were.
  if (!m->text || (paramCount > 0 && !m->params) || !maybeDefined) {
    ReportOutOfMemory();
    free(m->text);
    if (m->params) FreeTexts(m->params, paramCount);
    free(m->params);
    free(m);
    return;
  }
  int slot = count;
  // Only the free run at the end is reused. Filling a hole further down would put the new macro
  // below older ones, and FindIndex takes the highest slot as the newest. With slots A, B, null,
  // null and count 4, the macro goes into slot 2 and count stays 4.
  if (count > 0 && !slots[count - 1]) {  // reuse the run of free slots at the end
    slot = count - 1;
    while (slot > 0 && !slots[slot - 1]) slot--;
  } else {
    if (count >= capacity) {
      int grown = capacity + 16;
      void* p = realloc(slots, static_cast<size_t>(grown) * sizeof(PreprocessorMacro*));
      if (!p) {
        ReportOutOfMemory();
        free(m->text);
        if (m->params) FreeTexts(m->params, paramCount);
        free(m->params);
        free(m);
        return;
      }
      // On a failed realloc the old array is still valid, so slots is replaced only after the
      // check above.
      slots = static_cast<PreprocessorMacro**>(p);
      for (int i = capacity; i < grown; i++) slots[i] = nullptr;
      capacity = grown;
    }
    count++;
  }
  slots[slot] = m;
  // Id 130 sets bit 2 of word 2. Remove leaves the bit set, so a set bit means only that the id
  // was defined at some time since the last Clear.
  maybeDefined[id >> 6] |= uint64_t{1} << (id & 63);
}

static void FreeMacro(PreprocessorMacro* m) {
  free(m->text);
  if (m->params) FreeTexts(m->params, m->paramCount);
  free(m->params);
  free(m);
}

// Drops only the newest definition of the id; an older one below it becomes visible again. The
// slot is emptied without moving the others, so every loop over the slots must expect null
// entries.
void MacroTable::Remove(uint16_t id) {
  int i = FindIndex(id, 0);
  if (i < 0) return;
  FreeMacro(slots[i]);
  slots[i] = nullptr;
}

// Returns the table to its empty state, bitmap included, so it can be filled again by Add.
void MacroTable::Clear() {
  for (int i = count - 1; i >= 0; i--)
    if (slots[i]) FreeMacro(slots[i]);
  free(slots);
  slots = nullptr;
  count = capacity = 0;
  free(maybeDefined);
  maybeDefined = nullptr;
}

// One word has no entry of its own in the table: it counts as defined for as long as the lexer is
// in the main file.
bool MacroTable::IsDefined(uint16_t id) const {
  if (id == qzw::kMainMacro && lexer && lexer->InMainFile()) return true;
  return FindIndex(id, 0) >= 0;
}

// Finds the n-th newest definition: 0 is the one in force, 1 the one it covers. The bitmap answers
// for ids never defined without a scan of the slots.
int MacroTable::FindIndex(uint16_t id, int n) const {
  if (!MaybeDefined(id) || n < 0) return -1;
  // n is decremented only when the id matches, since the tests before it short-circuit.
  for (int i = count - 1; i >= 0; i--)
    if (slots[i] && slots[i]->id == id && n-- == 0) return i;
  return -1;
}

PreprocessorMacro* MacroTable::Find(uint16_t id, int n) const {
  int i = FindIndex(id, n);
  return i < 0 ? nullptr : slots[i];
}

// ---- Definitions ----

const char* QZPreprocessor::FindMacroText(uint16_t id, int n) {
  // The pointer handed out belongs to the table and dies with the definition. GetMacroText gives a
  // copy instead.
  if (lookupOff) return nullptr;
  PreprocessorMacro* m = macros.Find(id, n);
  return m ? m->text : nullptr;
}

// Returns text the caller must free when *owned is true, or null when there is no macro or its
// expansion failed. For a macro with a parameter list the arguments are read from the lexer, so
// the call also moves the input forward.
char* QZPreprocessor::GetMacroText(uint16_t id, bool* owned) {
  *owned = false;
  if (lookupOff || id == 0) return nullptr;
  if (PreprocessorMacro* m = macros.Find(id, 0)) {
    // A copy: a directive inside the body may #undef the macro while the body is still read.
    char* text = m->paramCount < 0 ? StrDup(m->text) : ExpandMacroCall(id);
    *owned = text != nullptr;
    return text;
  }
  // The table was asked first, so a definition of either word takes the place of the built-in
  // text.
  if (id != qzw::kFileMacro && id != qzw::kLineMacro) return nullptr;
  StringEditor e;
  if (id == qzw::kFileMacro) {
    e.Append(" \"");
    e.AppendForwardSlashes(lexer->GetSourceName());
    e.Append("\" ");
  } else {
    e.Format(" %lu ", static_cast<unsigned long>(lexer->GetLine()));
  }
  char* text = e.TakeBuffer();
  *owned = text != nullptr;
  return text;
}

// The name ends at a blank or at '(' and *end points at that character, unskipped, because
// HandleDefine decides by it whether a parameter list follows.
uint16_t QZPreprocessor::ReadMacroName(const char* text, const char** end) {
  const char* p = SkipSpace(text);
  const char* start = p;
  while (*p && *p != '(' && !AsciiIsSpace(*p)) p++;
  *end = p;
  char* name = StrNDup(start, static_cast<int>(p - start));
  uint16_t id = lexer->AddWord(name ? name : "");
  if (p == start) Error("invalid macro name");
  free(name);
  return id;
}

// Starts at the '(' and leaves *body just after the ')'. The names are allocated here and the
// caller frees *count of them.
void QZPreprocessor::ReadParameterList(const char* open, char** names, int16_t* count,
                                       const char** body) {
  const char* p = open + 1;
  *count = 0;
  for (;;) {
    p = SkipSpace(p);
    const char* start = p;
    while (IsIdentChar(*p)) p++;
    if (p == start) Error("empty macro argument\n");
    if (*count >= kMaxMacroParams) {
      Error("too many macro arguments\n");
      break;
    }
    names[(*count)++] = StrNDup(start, static_cast<int>(p - start));
    p = SkipSpace(p);
    if (*p != ',') break;
    p++;
  }
  if (*p == ')')
    p++;
  else
    Error("missing ')' in macro definition");
  *body = p;
}

void QZPreprocessor::HandleDefine(const char* text) {
  const char* p = nullptr;
  uint16_t id = ReadMacroName(text, &p);
  // The '(' must touch the name. "F(a) a" takes one parameter, while "F (a)" has none and its body
  // is " (a)".
  if (*p == '(') {
    char* names[kMaxMacroParams] = {};
    int16_t n = 0;
    const char* body = nullptr;
    ReadParameterList(p, names, &n, &body);
    macros.Add(id, body, n, names);
    // Add has made its own copies of the names.
    FreeTexts(names, n);
    return;
  }
  if (id == qzw::kFileDir) {
    // A resource directory: made absolute against the directory of the file being read.
    p = SkipSpace(p);
    StringEditor dir;
    if (*p == '"') {
      dir.AppendUnquoted(p);
    } else {
      dir.Append(p);
      dir.TrimRight();
    }
    StringEditor full;
    full.AppendFullPath(dir.Terminate());
    const char* fullText = full.Terminate();
    // If the path cannot be resolved, the unresolved full path is stored instead, and an empty
    // text if there is none.
    const char* real = fullText ? RealPath(fullText) : nullptr;
    macros.Add(id, real ? real : (fullText ? fullText : ""), -1, nullptr);
    return;
  }
  macros.Add(id, p, -1, nullptr);
}

void QZPreprocessor::HandleUndef(const char* text) {
  const char* p = nullptr;
  uint16_t id = ReadMacroName(text, &p);
  p = SkipSpace(p);
  // Trailing text is reported, but the macro is removed all the same.
  if (*p) Error("unexpected trailing text: '%s'\n", p);
  macros.Remove(id);
}

// ---- Expansion ----

namespace {
// The expansion output, bounded by kMaxExpansionBytes.
struct Output {
  StringEditor text;
  bool tooLong = false;

  // Asks for room for n more bytes. The sum is made in 64 bits so that it cannot wrap, and a
  // refusal sets tooLong for good, which ends the expansion loop.
  bool Room(int64_t n) {
    if (static_cast<int64_t>(text.length) + n <= kMaxExpansionBytes) return true;
    tooLong = true;
    return false;
  }
  void Put(char c) {
    if (Room(1)) QZPutChar(&text, c);
  }
  void Append(const char* s) {
    if (s && Room(static_cast<int64_t>(strlen(s)))) QZAppend(&text, s);
  }
  void TrimTrailingSpace() {
    while (text.length > 0 && AsciiIsSpace(text.buffer[text.length - 1])) text.length--;
  }
};
}  // namespace

// Reads the arguments of the call from the lexer and walks the body once, writing to out. The
// flags stringize, paste and repeat are set by an operator and used up by the next identifier.
// Returns an allocated text ending in a blank, or null on failure.
char* QZPreprocessor::ExpandMacroCall(uint16_t id) {
  PreprocessorMacro* m = macros.Find(id, 0);
  if (!m) return nullptr;
  // The body and names are copied: a repeat count is read by a nested scan, and a directive met
  // there could remove this very definition.
  std::vector<char*> params;
  for (int i = 0; i < m->paramCount; i++) params.push_back(StrDup(m->params[i]));
  char* body = StrDup(m->text);
  int16_t paramCount = m->paramCount;
  m = nullptr;

  char* args[kMaxMacroParams] = {};
  int16_t argc = 0;
  lexer->ScanMacroArguments(args, &argc, kMaxMacroParams);
  // Captures by reference, so it frees as many arguments as were read when it runs. Each way out
  // after this point must call it once.
  auto cleanup = [&]() {
    if (argc > 0) FreeTexts(args, argc);
    for (char* p : params) free(p);
    free(body);
  };
  // A negative argc is the scan's failure mark; no arguments are freed for it and no further
  // message is given here.
  if (argc < 0 || !body) {
    cleanup();
    return nullptr;
  }
  if (argc != paramCount) {
    Error("incorrect number of macro arguments");
    cleanup();
    return nullptr;
  }

  Output out;
  const char* b = body;
  size_t pos = 0;
  int depth = 0;
  ExpansionState state = InTopLevel;
  std::vector<std::pair<int, ExpansionState>> stack;  // (saved depth, state) per embedded [ ]
  bool stringize = false, paste = false, repeat = false;
  long repeatCount = 0;
  bool failed = false;

  auto copyEscaped = [&]() {  // a backslash and the character after it
    out.Put(b[pos++]);
    if (b[pos]) out.Put(b[pos++]);
  };

  while (b[pos] && !failed && !out.tooLong) {
    char c = b[pos];
    if (state == InQuotedText || state == InBracedText) {
      if (c == '\\') {
        copyEscaped();
      } else if (c == '[') {
        if (stack.size() >= 0xFFFF) {
          BugPrintf("Preprocessor stack overflow!");
        } else {
          // An embedded [ ] is code inside text, so parameters are replaced there. With n given as
          // 5, the body "n [n]" in quotes becomes "n [5]". The outer depth is saved because the
          // expression may itself hold a string with brackets.
          stack.emplace_back(depth, state);
        }
        depth = 0;
        // pos is not advanced: the next round meets the same '[' at top level, copies it and
        // raises depth from 0 to 1.
        state = InTopLevel;  // the top level copies the '[' itself
      } else if (state == InQuotedText && c == '"') {
        out.Put(c);
        pos++;
        state = InTopLevel;
      } else if (state == InBracedText && c == '"' && b[pos + 1] == '}') {
        out.Put('"');
        out.Put('}');
        pos += 2;
        state = InTopLevel;
      } else {
        out.Put(c);
        pos++;
      }
      continue;
    }
    if (c == '\'') {  // a character literal: copied as it is
      out.Put(c);
      pos++;
      while (b[pos] && b[pos] != '\'') {
        if (b[pos] == '\\')
          copyEscaped();
        else
          out.Put(b[pos++]);
      }
      if (b[pos]) out.Put(b[pos++]);
    } else if (c == '[') {
      out.Put(c);
      pos++;
      depth++;
    } else if (c == ']') {
      out.Put(c);
      pos++;
      depth--;
      // Depth is back at 0 only at the bracket that opened the embedded expression. In "a[b[1]]c"
      // it runs 1, 2, 1, 0, and the text state resumes at c.
      if (depth == 0 && !stack.empty()) {
        depth = stack.back().first;
        ExpansionState s = stack.back().second;
        stack.pop_back();
        if (s == InQuotedText || s == InBracedText) {
          state = s;
        } else {
          BugPrintf("Unexpected parse state %s at %s:%ld\n", "top level", __FILE__,
                    static_cast<long>(__LINE__));
        }
      }
    } else if (c == '"') {
      out.Put(c);
      pos++;
      state = InQuotedText;
    } else if (c == '{' && b[pos + 1] == '"') {
      out.Put('{');
      out.Put('"');
      pos += 2;
      state = InBracedText;
    } else if (c == '#') {
      // The longest operator is tested first, since ### also begins with ## and #.
      if (b[pos + 1] == '#' && b[pos + 2] == '#') {
        pos += 3;
        // The count is the last word of the output so far.
        out.TrimTrailingSpace();
        int32_t wordStart = out.text.length;
        while (wordStart > 0 && !AsciiIsSpace(out.text.buffer[wordStart - 1])) wordStart--;
        char* word = StrNDup(out.text.buffer ? out.text.buffer + wordStart : "",
                             out.text.length - wordStart);
        if (!word) {
          failed = true;
          break;
        }
        // A parameter used as the count has already been replaced in the output, so its argument
        // is the word seen here.
        if (!AsciiIsDigit(word[0])) {
          // A macro name may stand for the count: read one token from the word.
          if (lexer->nestingDepth >= kMaxNestedScans) {
            Error("macro recursion level too deep");
            free(word);
            failed = true;
            break;
          }
          lexer->nestingDepth++;
          QZLexerBlockState saved;
          saved.Save(lexer);
          // The word must stay allocated through the scan, as PopInputsTo is given the same
          // pointer to unwind to. It is freed only afterwards.
          lexer->PushTextPlain(word);
          lexer->directiveLineMode++;
          QZToken t = lexer->ScanToken();
          lexer->directiveLineMode--;
          // The text is copied before the token is freed. If the token is no integer, the word
          // itself goes on to strtol, which rejects a plain name.
          char* number = t.kind == intsy && t.text ? StrDup(t.text) : nullptr;
          t.Free();
          lexer->PopInputsTo(word);
          saved.Restore();
          lexer->nestingDepth--;
          if (number) {
            free(word);
            word = number;
          }
        }
        char* end = nullptr;
        // Base 0 accepts prefixes: 0x10 is 16 and 010 is 8. A count too large for long comes back
        // as the largest long and is caught by the size check below.
        repeatCount = strtol(word, &end, 0);
        if (end == word) {
          Error("bad repeat count %s", word);
          free(word);
          failed = true;
          break;
        }
        free(word);
        // The count is an operand, not output, so it is cut off again.
        out.text.length = wordStart;
        repeat = true;
      } else if (b[pos + 1] == '#') {
        pos += 2;
        paste = true;
      } else {
        pos++;
        stringize = true;
      }
      while (AsciiIsSpace(b[pos])) pos++;
    } else if (IsIdentStart(c)) {
      // Removes the blanks before ##; those after it were skipped with the operator. With a as foo
      // and b as 1, "a ## b" gives foo1.
      if (paste) out.TrimTrailingSpace();
      if (stringize) out.Put('"');
      // Taken after the opening quote, so that the escaping below covers the argument and not the
      // quote.
      int32_t start = out.text.length;
      size_t identStart = pos;
      while (IsIdentChar(b[pos])) pos++;
      size_t identLen = pos - identStart;
      const char* replacement = nullptr;
      for (int i = 0; i < paramCount; i++) {
        // Lengths are compared first, so a parameter n does not match the start of name.
        if (params[i] && strlen(params[i]) == identLen &&
            strncmp(params[i], b + identStart, identLen) == 0) {
          replacement = args[i];
          break;
        }
      }
      if (replacement) {
        out.Append(replacement);
      } else if (out.Room(static_cast<int64_t>(identLen))) {
        // Any other word is copied unchanged, even if it names a macro; nothing is expanded within
        // this walk.
        QZAppend(&out.text, b + identStart, identLen);
      }
      if (out.tooLong) break;
      if (stringize) {
        // Escaping can at most double the text.
        if (out.Room(static_cast<int64_t>(out.text.length - start))) {
          out.text.EscapeQZRange(start, out.text.length, false, false);
          out.Put('"');
        }
      }
      if (repeat) {
        int64_t piece = out.text.length - start;
        // One copy is already in the output. A count of 3 adds two more, and 1, 0 or a negative
        // count adds none.
        int64_t copies = repeatCount > 1 ? repeatCount - 1 : 0;
        // Dividing avoids an overflow in piece * copies. For a piece of 5 bytes more than 3355443
        // further copies are refused.
        if (piece > 0 && copies > 0 && copies > kMaxExpansionBytes / piece) out.tooLong = true;
        if (out.tooLong) break;
        // All the space is reserved before copying, so the buffer does not move while it is both
        // source and target. "3###x" with x as ab ends as ababab.
        if (copies > 0 && piece > 0 && out.Room(piece * copies) &&
            QZReserve(&out.text, piece * copies)) {
          for (int64_t i = 0; i < copies; i++) {
            memcpy(out.text.buffer + out.text.length, out.text.buffer + start,
                   static_cast<size_t>(piece));
            out.text.length += static_cast<int32_t>(piece);
          }
        }
        repeat = false;
      }
      stringize = paste = false;
    } else {
      // An operator must be followed by an identifier; on any other character the error is
      // reported, the character is copied and the flags are dropped.
      if (stringize) Error("# has no argument");
      if (paste) Error("## has no argument");
      out.Put(c);
      pos++;
      stringize = paste = false;
    }
  }
  cleanup();
  if (failed) return nullptr;
  if (out.tooLong) {
    Error("macro expansion too long (at most %ld bytes)", static_cast<long>(kMaxExpansionBytes));
    return nullptr;
  }
  // The closing blank is added without asking Room, so a result may be one byte over the limit.
  QZPutChar(&out.text, ' ');
  return out.text.TakeBuffer();
}
