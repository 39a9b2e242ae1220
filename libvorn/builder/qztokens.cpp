// The tokeniser: characters to QZTokens. Indentation changes become block openings and closings
// exactly as if braces had been written, line ends become statement ends, comments and line
// continuations are consumed, directive lines go to the preprocessor and words are offered to it
// for macro replacement.
#include "libvorn/builder/qzlexer.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "libvorn/builder/qzlexer_internal.h"
#include "libvorn/builder/qzpp.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"

namespace {
// Replacements pushed within one ScanToken call before it gives up.
constexpr int kExpansionBudget = 1000;
// A replacement is pushed only while at most this many inputs are open.
constexpr int32_t kMaxInputDepthForMacros = 1999;

inline bool IsWordStart(int c) { return AsciiIsAlpha(c) || c == '_'; }
inline bool IsWordChar(int c) { return AsciiIsAlnum(c) || c == '_'; }

// Byte classes for the scanners that take a run of bytes from the input window at once.
constexpr uint8_t kWordByte = 1;
struct ByteClasses {
  uint8_t of[256];
  constexpr ByteClasses() : of() {
    for (int c = 0; c < 256; c++) {
      const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      of[c] = word ? kWordByte : 0;
    }
  }
};
constexpr ByteClasses kByteClasses;

// A number of plain decimal digits wholly in the input window, from the current character's byte
// (the one read last): the digits are appended to the token text at once and the text is
// terminated. False, with nothing read, for anything else: "0x", the window's end after the
// digits, and with floats a fraction, an exponent or a '#' suffix.
[[gnu::always_inline]] inline bool TakeWindowDigits(QZLexer* lx, bool floats) {
  LexFile* in = lx->inputs;
  if (!in || in->pendingNewline || in->readNext <= in->readStart) return false;
  const unsigned char* start = in->readNext - 1;
  if (*start != lx->curChar || !AsciiIsDigit(*start)) return false;
  const unsigned char* p = in->readNext;
  if (*start == '0' && *p == 'x') return false;
  while (AsciiIsDigit(*p)) p++;
  if (p >= in->readEnd) return false;
  if (floats && (*p == '.' || *p == 'e' || *p == 'E' || *p == '#')) return false;
  const int32_t n = static_cast<int32_t>(p - start);
  StringEditor& text = lx->tokenText;
  if (!QZReserve(&text, static_cast<int64_t>(n) + 1)) return false;
  char* out = text.buffer + text.length;
  for (int32_t i = 0; i < n; i++) out[i] = static_cast<char>(start[i]);
  out[n] = 0;
  text.length += n;
  in->readNext = p;
  lx->NextChar();
  return true;
}

// The usual word: at most 16 bytes, wholly in a file's read window from the current
// character's byte (the one read last) up to a byte that cannot continue it. Its bytes are taken
// as two masked units that are copied, hashed and compared at once; *id is its word id. False,
// with nothing read, for any other word.
[[gnu::always_inline]] inline bool TakeWindowWord(QZLexer* lx, uint16_t* id) {
  LexFile* in = lx->inputs;
  if (!in || !in->windowSlack || in->pendingNewline || in->readNext <= in->readStart) return false;
  const unsigned char* start = in->readNext - 1;
  if (*start != lx->curChar) return false;
  const unsigned char* p = in->readNext;
  while (kByteClasses.of[*p] & kWordByte) p++;
  const uint32_t n = static_cast<uint32_t>(p - start);
  if (n > 16 || p >= in->readEnd || *p == '\\' || lx->tokenText.length != 0) return false;
  if (lx->tokenText.capacity < 32 && !QZReserve(&lx->tokenText, 32)) return false;
  const char* from = reinterpret_cast<const char*>(start);
  const uint64_t u0 = QZWordUnit(from, 0, n);
  const uint64_t u1 = n > 8 ? QZWordUnit(from, 8, n) : 0;
  char* text = lx->tokenText.buffer;
  memcpy(text, &u0, 8);
  memcpy(text + 8, &u1, 8);
  memset(text + 16, 0, 8);  // the NUL of a 16-byte word
  lx->tokenText.length = static_cast<int32_t>(n);
  in->readNext = p;
  lx->NextChar();
  // As QZWordHash over the same units.
  uint64_t h = (n ^ u0) * kQZWordMix;
  if (n > 8) h = (h ^ u1) * kQZWordMix;
  const uint32_t hash = static_cast<uint32_t>(h >> 32);
  if (lx->wordSlots && (static_cast<uint32_t>(lx->wordCount) + 1) * 2 <= lx->wordSlotCount) {
    const uint32_t mask = lx->wordSlotCount - 1;
    const uint32_t tag = QZSlotTag(hash);
    for (uint32_t i = QZFirstSlot(hash, lx->wordSlotCount);; i = (i + 1) & mask) {
      const uint32_t slot = lx->wordSlots[i];
      if (slot == 0) break;
      if ((slot & ~kQZSlotIdMask) != tag) continue;
      const QZWordEntry* e = lx->wordEntries[(slot & kQZSlotIdMask) - 1];
      if (e->length == n && QZLoadUnit(e->text) == u0 && (n <= 8 || QZLoadUnit(e->text + 8) == u1)) {
        *id = static_cast<uint16_t>(slot & kQZSlotIdMask);
        return true;
      }
    }
  }
  *id = lx->AddWordBytes(text, n);
  return true;
}

inline QZToken Word(uint16_t id) { return MakeQZToken(wrdsy, id); }

// The '}'s pushed for the further blocks a shallower line closes: a tail of this text when they
// are few, else a text of their own.
constexpr int kShortClosers = 64;
struct ClosersText {
  char text[kShortClosers + 1];
  constexpr ClosersText() : text() {
    for (int i = 0; i < kShortClosers; i++) text[i] = '}';
  }
};
constexpr ClosersText kClosersText;
constexpr const char* kClosers = kClosersText.text;
inline QZToken LineEnd() { return MakeQZToken(kEnd, 10); }
}  // namespace

// Greedy operator matching from the first character (already consumed as c).
[[gnu::always_inline]] static inline QZToken ScanOperator(QZLexer* lx, int c) {
  auto next_is = [lx](int ch) {
    if (lx->curChar != ch) return false;
    lx->NextChar();
    return true;
  };
  switch (c) {
    case '+':
      if (next_is('+')) return Word(qzw::kIncrement);
      if (next_is('=')) return Word(qzw::kAddAssign);
      return Word(qzw::kPlus);
    case '*':
      if (next_is('*')) return Word(qzw::kPower);
      if (next_is('=')) return Word(qzw::kMulAssign);
      return Word(qzw::kMul);
    case '%':
      if (next_is('=')) return Word(qzw::kModAssign);
      return Word(qzw::kMod);
    case '&':
      if (next_is('&')) return Word(qzw::kAnd);
      if (next_is('=')) return Word(qzw::kAndAssign);
      return Word(qzw::kBitAnd);
    case '|':
      if (next_is('|')) return Word(qzw::kOr);
      if (next_is('=')) return Word(qzw::kOrAssign);
      return Word(qzw::kBitOr);
    case '^':
      if (next_is('=')) return Word(qzw::kXorAssign);
      return Word(qzw::kBitXor);
    case '<':
      if (next_is('=')) return Word(qzw::kLessEqual);
      if (next_is('<')) return next_is('=') ? Word(qzw::kShiftLeftAssign) : Word(qzw::kShiftLeft);
      if (next_is('>')) return Word(qzw::kNotEqual);  // "<>" is another spelling of "!="
      return Word(qzw::kLess);
    case '>':
      if (next_is('=')) return Word(qzw::kGreaterEqual);
      if (next_is('>'))
        return next_is('=') ? Word(qzw::kShiftRightAssign) : Word(qzw::kShiftRight);
      return Word(qzw::kGreater);
    case '=':
      if (next_is('=')) return Word(qzw::kEqual);
      return Word(qzw::kAssign);
    case '!':
      if (next_is('=')) return Word(qzw::kNotEqual);
      return Word(qzw::kNot);
    case '?':
      return Word(qzw::kQuestion);
    default:  // '~'
      return Word(qzw::kBitNot);
  }
}

[[gnu::always_inline]] inline bool QZLexer::ScanSlash(QZToken* token) {
  NextChar();
  if (curChar == '/' || curChar == '*') {
    SkipComment();
    return false;
  }
  if (curChar == '=') {
    NextChar();
    *token = Word(qzw::kDivAssign);
    return true;
  }
  *token = Word(qzw::kDiv);
  return true;
}

// ScanToken's body, also GetToken's for every character it does not take itself.
[[gnu::always_inline]] inline QZToken QZLexer::ScanTokenHere() {
  int budget = kExpansionBudget;
  for (;;) {
    int c = curChar;
    switch (c) {
      case -1:
        return ScanNewline();
      case ' ':
      case '\t':
      case ';':
        NextChar();
        continue;
      case '\n': {
        QZToken t = ScanNewline();
        if (t.kind == kEnd) {
          t.Free();
          continue;
        }
        return t;
      }
      case '"':
        NextChar();
        tokenText.Empty();
        return ReadText(&tokenText);
      case '\'':
        NextChar();
        tokenText.Empty();
        return ReadFileName(&tokenText);
      case '{': {
        NextChar();
        if (curChar == '"') {
          NextChar();
          tokenText.Empty();
          if (textDocDepth < 0xFF) textDocDepth++;
          QZToken t = ReadText(&tokenText);
          if (!textsDeferred && textDocDepth > 0) textDocDepth--;
          return t;
        }
        PushBlock('{');
        return MakeQZToken(kLBrace);
      }
      case '}': {
        NextChar();
        char expected = '{';
        if (pendingClosings > 0) {
          pendingClosings--;
          expected = ' ';
        }
        bool had = blockLength > 0;
        char entry = PopBlock();
        if (had && entry != expected) {
          if (entry == '{')
            Error("inconsistent indentation or missing '}'");
          else if (expected == '{')
            Error("inconsistent indentation or extra '}'");
          else
            Error("inconsistent indentation or unbalanced {}'s");
        }
        return MakeQZToken(kRBrace);
      }
      case '(':
        NextChar();
        if (parenDepth < 0x7FFF)
          parenDepth++;
        else
          Error("too many nested parentheses (at most %d)", 0x7FFF);
        return MakeQZToken(kLParen);
      case ')':
        NextChar();
        if (parenDepth > -0x7FFF) parenDepth--;
        return MakeQZToken(kRParen);
      case ',': NextChar(); return MakeQZToken(kComma);
      case '.': NextChar(); return MakeQZToken(kDot);
      case ':': NextChar(); return MakeQZToken(kColon);
      case '[': NextChar(); return MakeQZToken(kLBracket);
      case ']': NextChar(); return MakeQZToken(kRBracket);
      case '#': {
        NextChar();
        if (mapMode) return MakeQZToken(kHash);
        // The directive text lives in a buffer of its own: the preprocessor reads it while it
        // scans further tokens, which rewrite the token text.
        StringEditor line;
        ReadDirective(&line);
        if (curChar != '\n') PushText("\n");  // a directive line is always followed by a line end
        continue;
      }
      case '/': {
        QZToken t;
        if (ScanSlash(&t)) return t;
        continue;
      }
      case '-':
        NextChar();
        if (AsciiIsDigit(curChar)) {
          tokenText.Empty();
          return floatNumbers ? ScanNumber(-1) : ScanInteger(-1);
        }
        if (curChar == '=') {
          NextChar();
          return Word(qzw::kSubAssign);
        }
        if (curChar == '-') {
          NextChar();
          return Word(qzw::kDecrement);
        }
        return Word(qzw::kMinus);
      case '+': case '*': case '%': case '&': case '|': case '^':
      case '<': case '>': case '=': case '!': case '?': case '~':
        NextChar();
        return ScanOperator(this, c);
      case '\\':
        NextChar();
        if (curChar == '\n') {
          while (AsciiIsSpace(curChar)) NextChar();
          continue;
        }
        [[fallthrough]];
      default: {
        bool escaped = c == '\\';
        if (!escaped && AsciiIsDigit(c)) {
          tokenText.length = 0;
          if (TakeWindowDigits(this, floatNumbers)) return QZToken{intsy, tokenText.length, false, tokenText.buffer};
          return floatNumbers ? ScanNumber(0) : ScanInteger(0);
        }
        if (escaped || IsWordStart(c)) {
          tokenText.length = 0;
          uint16_t id;
          QZToken t;
          if (!escaped && TakeWindowWord(this, &id)) {
            // A word that no macro can replace, with no expansion limit reached, is done.
            if (!preprocessor || (!expansionLimit && !expansionByteLimit && !preprocessor->MayReplace(id)))
              return QZToken{wrdsy, id, false, tokenText.buffer};
            t = FinishWord(id, tokenText.buffer);
          } else {
            t = ScanWord(escaped);
          }
          if (t.kind != kMacroPushed) return t;
          if (--budget > 0) continue;
          Error("macro recursion level too deep");
          return t;
        }
        signed char sc = static_cast<signed char>(c);
        if (AsciiIsPrint(sc))
          Error("unexpected character '%c' (ascii %d)", sc, static_cast<int>(sc));
        else
          Error("unexpected character (ascii %d)", static_cast<int>(sc));
        NextChar();
        continue;
      }
    }
  }
}

QZToken QZLexer::GetToken() {
  for (;;) {
    switch (curChar) {
      case ' ':
      case '\t':
        NextChar();
        continue;
      case '\n':
        return ScanNewline();
      case '/': {
        QZToken t;
        if (ScanSlash(&t)) return t;
        continue;
      }
      case ';':
        NextChar();
        return MakeQZToken(kEnd, 59);
      default:
        return ScanTokenHere();
    }
  }
}

QZToken QZLexer::ScanToken() { return ScanTokenHere(); }

QZToken QZLexer::GetTokenWithBlanks() {
  if (curChar == ' ' || curChar == '\t') {
    NextChar();
    return MakeQZToken(kBlank, 32);
  }
  return GetToken();
}

QZToken QZLexer::ScanNewline() {
  // One pass per physical line; empty, blank and comment-only lines loop to the next line and
  // never change the indentation.
  for (;;) {
    int count = 0;
    if (curChar == '\n') {
      // The line's advance and its first byte, inline when that byte is in the window and no
      // '\r', and no line count report is due (as NextChar does it otherwise).
      LexFile* in = inputs;
      if (in && in->pendingNewline && in->readNext < in->readEnd && *in->readNext != '\r' &&
          totalLines + 1 - gQZLastReportedLines < 100) {
        in->line++;
        totalLines++;
        const int c = *in->readNext++;
        in->pendingNewline = c == '\n';
        curChar = c;
      } else {
        NextChar();
      }
      while (curChar == ' ' || curChar == '\t') {
        // The run of blanks after this one in the input window is counted at once.
        LexFile* in = inputs;
        if (in && !in->pendingNewline && in->readNext < in->readEnd) {
          const unsigned char* p = in->readNext;
          while (*p == ' ' || *p == '\t') p++;
          const long run = 1 + (p - in->readNext);
          count = run >= 0xFFFF - count ? 0xFFFF : count + static_cast<int>(run);
          in->readNext = p;
        } else if (count < 0xFFFF) {
          count++;
        }
        NextChar();
      }
    }
    lastIndent = static_cast<uint16_t>(count);
    bool atEnd = false;
    if (parenDepth != 0) {
      if (curChar != -1) return LineEnd();
      atEnd = true;
    } else {
      if (curChar == '#') return LineEnd();  // a directive line has no indentation meaning
      if (curChar == '/') {
        NextChar();
        if (curChar == '/' || curChar == '*')
          SkipComment();
        else
          PushText("/");
      }
      if (curChar == '\n') continue;
      atEnd = curChar == -1;
    }
    if (atEnd) {
      if (directiveLineMode) return MakeQZToken(kEof);
      count = 0;  // the end of input closes every indentation block
    }
    if (indentUnit == 0 || blockLength <= 0) {
      indentUnit = static_cast<uint16_t>(count);
      if (count == 0) {
        if (blockLength > 0) {
          if (curChar == '}') return LineEnd();
          Error("inconsistent indentation");
        }
        return atEnd ? MakeQZToken(kEof) : LineEnd();
      }
    }
    if (count % indentUnit != 0) Error("inconsistent indentation");
    int level = count / indentUnit;
    int n = blockLength;
    if (level == n + 1) {
      PushBlock(' ');
      return MakeQZToken(kLBrace);
    }
    if (level >= n) {
      if (level > n) Error("inconsistent indentation");
      return atEnd ? MakeQZToken(kEof) : LineEnd();
    }
    // A shallower line: close one block here and push a '}' for each further one.
    if (curChar == '}') {
      if (n <= level + 1) return LineEnd();  // the '}' itself closes the brace block
      level++;
    }
    if (pendingClosings > 0) pendingClosings--;
    char entry = PopBlock();
    if (entry != ' ') {
      if (entry == '{')
        Error("inconsistent indentation or missing '}'");
      else
        Error("inconsistent indentation or unbalanced {}'s");
    }
    int k = blockLength;
    if (k > level) {
      int more = k - level;
      if (more <= kShortClosers) {
        PushText(kClosers + (kShortClosers - more));
        pendingClosings = static_cast<uint16_t>(more);
        return MakeQZToken(kRBrace);
      }
      char* closers = static_cast<char*>(malloc(static_cast<size_t>(more) + 1));
      if (closers) {
        memset(closers, '}', static_cast<size_t>(more));
        closers[more] = 0;
        PushOwnedText(closers);
        pendingClosings = static_cast<uint16_t>(more);
      } else {
        ReportOutOfMemory();
      }
    }
    return MakeQZToken(kRBrace);
  }
}

void QZLexer::SkipComment() {
  if (curChar == '/') {  // line comment: up to the line end; a backslash carries it over
    while (curChar != '\n' && curChar != -1) {
      if (curChar == '\\') {
        NextChar();
        if (curChar == -1) break;
      }
      NextChar();
    }
    return;
  }
  // Block comments nest. The nesting is counted, with the place each level began kept for the
  // end-of-file report, so that deep nesting in outside text cannot exhaust the stack.
  struct Begin {
    uint16_t fileId;
    uint32_t line;
  };
  std::vector<Begin> open;
  open.push_back({GetFileId(), GetLine()});
  NextChar();  // the '*'
  while (!open.empty()) {
    int c = curChar;
    if (c == -1) {
      // Each open level ends here, innermost first.
      while (!open.empty()) {
        Begin b = open.back();
        open.pop_back();
        Error("end of file reached inside of comment");
        StringEditor second;
        second.Format("%s:%lu: beginning of comment\n", GetFileBaseName(b.fileId),
                      static_cast<unsigned long>(b.line));
        const char* text = second.Terminate();
        PutsErrDB(text ? text : "");
      }
      return;
    }
    NextChar();
    if (c == '*') {
      if (curChar == '/') {
        NextChar();
        open.pop_back();
      }
    } else if (c == '/') {
      if (curChar == '*') {
        open.push_back({GetFileId(), GetLine()});
        NextChar();
      } else if (curChar == '/') {
        SkipComment();  // a line comment inside hides the rest of its line
      }
    }
  }
}

QZToken QZLexer::ScanWord(bool escaped) {
  uint16_t id = 0;
  char* text = nullptr;
  // The usual word lies wholly in the input window, from the current character's byte (the one
  // read last) up to a byte that cannot continue it: it is copied and looked up at once.
  LexFile* in = inputs;
  if (!escaped && in && !in->pendingNewline && in->readNext > in->readStart &&
      in->readNext[-1] == curChar && tokenText.length == 0) {
    const unsigned char* start = in->readNext - 1;
    const unsigned char* p = in->readNext;
    while (kByteClasses.of[*p] & kWordByte) p++;
    const uint32_t n = static_cast<uint32_t>(p - start);
    if (p < in->readEnd && *p != '\\' && (kByteClasses.of[*start] & kWordByte) &&
        QZReserve(&tokenText, static_cast<int64_t>(n) + 16)) {
      text = tokenText.buffer;
      if (in->windowSlack) {
        for (uint32_t k = 0; k < n; k += 8) {
          const uint64_t unit = QZWordUnit(reinterpret_cast<const char*>(start), k, n);
          memcpy(text + k, &unit, sizeof unit);
        }
      } else {
        memcpy(text, start, n);
      }
      memset(text + n, 0, 8);
      tokenText.length = static_cast<int32_t>(n);
      in->readNext = p;
      NextChar();
      id = QZFindWord(this, text, n);
    }
  }
  if (!text) {
    bool plain = !escaped;  // no escape: the token text is the word, without a NUL inside
    for (;;) {
      if (escaped) {
        escaped = false;
        if (curChar != -1) {
          int c = curChar;
          NextChar();
          if (c == 'n')
            QZPutChar(&tokenText, '\n');
          else if (c == 't')
            QZPutChar(&tokenText, '\t');
          else if (c == '\n')
            while (AsciiIsSpace(curChar)) NextChar();
          else
            QZPutChar(&tokenText, c);
        }
        continue;
      }
      const int c = curChar;
      if (IsWordChar(c)) {
        // The current character and the run of word characters after it in the input window
        // are taken at once; a run that reaches the window's end goes on after the next read.
        LexFile* top = inputs;
        const unsigned char* run = top ? top->readNext : nullptr;
        if (run && run < top->readEnd && !top->pendingNewline) {
          const unsigned char* p = run;
          while (kByteClasses.of[*p] & kWordByte) p++;
          const size_t n = static_cast<size_t>(p - run);
          if (QZReserve(&tokenText, static_cast<int64_t>(n) + 1)) {
            tokenText.buffer[tokenText.length++] = static_cast<char>(c);
            memcpy(tokenText.buffer + tokenText.length, run, n);
            tokenText.length += static_cast<int32_t>(n);
          }
          top->readNext = p;
        } else {
          QZPutChar(&tokenText, c);
        }
        NextChar();
      } else if (c == '\\') {
        NextChar();
        escaped = true;
        plain = false;
      } else {
        break;
      }
    }
    // Terminated, with room for the word table's reads in whole units.
    if (QZReserve(&tokenText, 8) && tokenText.buffer) {
      text = tokenText.buffer;
      memset(text + tokenText.length, 0, 8);
      id = plain ? QZFindWord(this, text, static_cast<uint32_t>(tokenText.length)) : AddWord(text);
    } else {
      id = AddWord("");
    }
  }
  return FinishWord(id, text);
}

QZToken QZLexer::FinishWord(uint16_t id, char* text) {
  QZToken t = Word(id);
  t.text = text;
  if (!preprocessor) return t;
  if ((expansionLimit && expansionCount >= expansionLimit) ||
      (expansionByteLimit && expansionBytes >= expansionByteLimit)) {
    ReportExpansionLimit();
    return t;
  }
  // No macro of that name: nothing else was read, and the token text is the word's.
  if (!preprocessor->MayReplace(id)) return t;
  bool owned = false;
  char* replacement = preprocessor->GetMacroText(id, &owned);
  uint64_t length = replacement ? strlen(replacement) : 0;
  bool tooMuch = replacement && expansionByteLimit && expansionBytes + length > expansionByteLimit;
  if (!replacement || tooMuch || inputDepth > kMaxInputDepthForMacros) {
    if (tooMuch) {
      expansionBytes = expansionByteLimit;
      ReportExpansionLimit();
    } else if (replacement) {
      Error("infinitely recursive macro suspected");
    }
    if (replacement && owned) free(replacement);
    // Expanding a call may have scanned other tokens (a repeat count) into the token text, so
    // the word's text is rebuilt from the table.
    if (const char* w = GetWord(id)) {
      tokenText.Empty();
      tokenText.Append(w);
    }
    t.text = tokenText.Terminate();
    return t;
  }
  expansionCount++;
  expansionBytes += length;
  PushBuffer(replacement, true, owned, GetLine(), GetFileId());
  return MakeQZToken(kMacroPushed);
}

void QZLexer::ReportExpansionLimit() {
  if (expansionLimitReported) return;
  expansionLimitReported = true;
  if (expansionLimit && expansionCount >= expansionLimit)
    Error("too many macro expansions (at most %lu)", static_cast<unsigned long>(expansionLimit));
  else
    Error("macro expansions too long in total (at most %llu bytes)",
          static_cast<unsigned long long>(expansionByteLimit));
}

QZToken QZLexer::ScanInteger(int sign) {
  if (sign < 0) QZPutChar(&tokenText, '-');
  if (TakeWindowDigits(this, false)) return QZToken{intsy, tokenText.length, false, tokenText.buffer};
  bool hex = curChar == '0';
  QZPutChar(&tokenText, curChar);
  NextChar();
  if (hex && curChar == 'x') {
    QZPutChar(&tokenText, 'x');
    NextChar();
  } else {
    hex = false;
  }
  while (AsciiIsDigit(curChar) || (hex && AsciiIsXDigit(curChar))) {
    QZPutChar(&tokenText, curChar);
    NextChar();
  }
  QZToken t = MakeQZToken(intsy, tokenText.length);
  t.text = tokenText.Terminate();
  return t;
}

QZToken QZLexer::ScanNumber(int sign) {
  if (sign < 0) QZPutChar(&tokenText, '-');
  if (TakeWindowDigits(this, true)) return QZToken{intsy, tokenText.length, false, tokenText.buffer};
  bool hex = curChar == '0';
  QZPutChar(&tokenText, curChar);
  NextChar();
  if (hex && curChar == 'x') {
    QZPutChar(&tokenText, 'x');
    NextChar();
  } else {
    hex = false;
  }
  bool isFloat = false, dot = false;
  auto take = [this]() {
    QZPutChar(&tokenText, curChar);
    NextChar();
  };
  for (;;) {
    int c = curChar;
    if (AsciiIsDigit(c)) {
      take();
    } else if (c == '.') {
      if (dot) break;
      dot = isFloat = true;
      take();
    } else if (hex && AsciiIsXDigit(c)) {
      take();
    } else if (c == 'e' || c == 'E') {
      isFloat = true;
      take();
      if (curChar == '+' || curChar == '-') take();
      while (AsciiIsDigit(curChar)) take();
      break;
    } else if (c == '#') {
      isFloat = true;
      take();
      for (int i = 0; i < 3 && AsciiIsUpper(curChar); i++) take();
      break;
    } else {
      break;
    }
  }
  QZToken t = MakeQZToken(isFloat ? floatsy : intsy, tokenText.length);
  t.text = tokenText.Terminate();
  return t;
}

double QZLexer::ParseNumber(const char* text, int* error) {
  if (!text) {
    if (error) *error = 1;
    return 0;
  }
  if (text[0] == '0' && text[1] != '.') return ParseInteger(text, error);
  char* end = nullptr;
  double d = strtod(text, &end);
  if (*end == 0) return d;
  if (strcmp(end, "#INF") == 0) return d < 0 || (d == 0 && std::signbit(d)) ? -HUGE_VAL : HUGE_VAL;
  if (strcmp(end, "#IND") == 0) return 0;
  if (error) *error = 1;
  return d;
}

double QZLexer::ParseIntegerText(const char* text, int* error) {
  if (!text) {
    if (error) *error = 1;
    return 0;
  }
  if ((text[0] == '0' && text[1] == 0) || (text[0] == '-' && text[1] == '0' && text[2] == 0)) return 0;
  // Plain decimal numbers of up to 18 digits (no leading 0, which strtol reads as octal) are
  // summed directly: they cannot overflow, and strtol gives the same value.
  {
    const char* p = text + (text[0] == '-');
    if (*p >= '1' && *p <= '9') {
      long v = 0;
      int digits = 0;
      while (AsciiIsDigit(*p) && digits < 18) {
        v = v * 10 + (*p++ - '0');
        digits++;
      }
      if (*p == 0) return static_cast<double>(text[0] == '-' ? -v : v);
    }
  }
  char* end = nullptr;
  long v = strtol(text, &end, 0);
  if (*end != 0 || end == text) {
    if (error) *error = 1;
  }
  return static_cast<double>(v);
}

uint16_t Low16Bits(double value) {
  if (std::isnan(value)) return 0;
  int64_t v;
  if (value >= 9.2233720368547758e18)
    v = INT64_MAX;
  else if (value <= -9.2233720368547758e18)
    v = INT64_MIN;
  else
    v = static_cast<int64_t>(value);
  return static_cast<uint16_t>(static_cast<uint64_t>(v) & 0xFFFF);
}
