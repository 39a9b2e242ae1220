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
constexpr uint8_t kPlainByte = 2;  // NextChar delivers it as it is: above '\r', or '\n'
// A plain byte that ends a word with nothing more to look at: no word byte and no '\\'. The NUL
// after a window is none, so a word that reaches the window's end is never taken as ended.
constexpr uint8_t kWordStop = 4;
// A byte that goes on a number when floats are read: '.', 'e', 'E', '#'.
constexpr uint8_t kFloatMark = 8;
struct ByteClasses {
  uint8_t of[256];
  constexpr ByteClasses() : of() {
    for (int c = 0; c < 256; c++) {
      const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      const bool plain = c > '\r' || c == '\n';
      const bool floatMark = c == '.' || c == 'e' || c == 'E' || c == '#';
      of[c] = static_cast<uint8_t>((word ? kWordByte : 0) | (plain ? kPlainByte : 0) |
                                   (plain && !word && c != '\\' ? kWordStop : 0) | (floatMark ? kFloatMark : 0));
    }
  }
};
constexpr ByteClasses kByteClasses;

// kLowBytes.of[n]: the mask of the low n bytes of a unit, n from 1 to 8.
struct LowBytes {
  uint64_t of[9];
  constexpr LowBytes() : of() {
    for (int n = 1; n <= 8; n++) of[n] = ~uint64_t{0} >> (64 - 8 * n);
  }
};
constexpr LowBytes kLowBytes;

// The word bytes alone, for a run scanner that tests nothing else per byte.
struct WordBytes {
  bool of[256];
  constexpr WordBytes() : of() {
    for (int c = 0; c < 256; c++) of[c] = (kByteClasses.of[c] & kWordByte) != 0;
  }
};
constexpr WordBytes kWordBytes;

// A run of word bytes or digits that stops at p in a window ending at end, where a '\r' stands:
// NextChar passes over a '\r', so the run may go on after it, unless a '\n' follows.
inline bool RunGoesOnAfterCr(const unsigned char* p, const unsigned char* end) {
  return *p == '\r' && !(p + 1 < end && p[1] == '\n');
}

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
  if (p >= in->readEnd || RunGoesOnAfterCr(p, in->readEnd)) return false;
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
  if (n > 16 || p >= in->readEnd || *p == '\\' || RunGoesOnAfterCr(p, in->readEnd) || lx->tokenText.length != 0)
    return false;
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
      if (e->length == n && QZLoadUnit(e->text) == u0 && (n <= 8 || QZLoadUnit(QZWordText(e) + 8) == u1)) {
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

namespace {
// How a byte begins a token on the window path.
enum : uint8_t {
  kStartOther = 0,  // left to the full scanner
  kStartWord,
  kStartDigit,
  kStartBlank,
  kStartNewline,
  kStartSemicolon,
  kStartOperator,
  kStartComma,
  kStartDot,
  kStartColon,
  kStartLBracket,
  kStartRBracket,
  kStartLParen,
  kStartRParen,
  kStartQuote,
};
struct StartClasses {
  uint8_t of[256];
  constexpr StartClasses() : of() {
    for (int c = 0; c < 256; c++) {
      uint8_t k = kStartOther;
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') k = kStartWord;
      else if (c >= '0' && c <= '9') k = kStartDigit;
      else if (c == ' ' || c == '\t') k = kStartBlank;
      else if (c == '\n') k = kStartNewline;
      else if (c == ';') k = kStartSemicolon;
      else if (c == ',') k = kStartComma;
      else if (c == '.') k = kStartDot;
      else if (c == ':') k = kStartColon;
      else if (c == '[') k = kStartLBracket;
      else if (c == ']') k = kStartRBracket;
      else if (c == '(') k = kStartLParen;
      else if (c == ')') k = kStartRParen;
      else if (c == '"') k = kStartQuote;
      else if (c == '+' || c == '-' || c == '*' || c == '/' || c == '%' || c == '&' || c == '|' ||
               c == '^' || c == '<' || c == '>' || c == '=' || c == '!' || c == '?' || c == '~')
        k = kStartOperator;
      of[c] = k;
    }
  }
};
constexpr StartClasses kStartClasses;

// The bytes that end a plain run of a text on the window path: outside an embedded expression
// (kEndsTextRun) and inside one (kEndsExpressionRun). Every byte NextChar would not deliver as it
// is ends both, the window's closing NUL among them.
constexpr uint8_t kEndsTextRun = 1;
constexpr uint8_t kEndsExpressionRun = 2;
struct TextClasses {
  uint8_t of[256];
  constexpr TextClasses() : of() {
    for (int c = 0; c < 256; c++) {
      uint8_t k = 0;
      if (c <= '\r' || c == '\\' || c == '[') k = kEndsTextRun | kEndsExpressionRun;
      else if (c == '"') k = kEndsTextRun;
      else if (c == ']') k = kEndsExpressionRun;
      of[c] = k;
    }
  }
};
constexpr TextClasses kTextClasses;

// The operator at q as ScanOperator and the '-' and '/' cases read it: its length, with its
// word id in *id; 0 for a comment, a negative number or a byte after it that the window does not
// hold as the character NextChar would deliver ('\r' is skipped there). q + 2 lies in the window.
[[gnu::always_inline]] inline int WindowOperator(const unsigned char* q, uint16_t* id) {
  const int c1 = q[1];
  if (c1 == '\r') return 0;
  switch (q[0]) {
    case '+':
      *id = c1 == '+' ? qzw::kIncrement : c1 == '=' ? qzw::kAddAssign : qzw::kPlus;
      return *id == qzw::kPlus ? 1 : 2;
    case '-':
      if (AsciiIsDigit(c1)) return 0;
      *id = c1 == '=' ? qzw::kSubAssign : c1 == '-' ? qzw::kDecrement : qzw::kMinus;
      return *id == qzw::kMinus ? 1 : 2;
    case '*':
      *id = c1 == '*' ? qzw::kPower : c1 == '=' ? qzw::kMulAssign : qzw::kMul;
      return *id == qzw::kMul ? 1 : 2;
    case '/':
      if (c1 == '/' || c1 == '*') return 0;
      *id = c1 == '=' ? qzw::kDivAssign : qzw::kDiv;
      return *id == qzw::kDiv ? 1 : 2;
    case '%':
      *id = c1 == '=' ? qzw::kModAssign : qzw::kMod;
      return *id == qzw::kMod ? 1 : 2;
    case '&':
      *id = c1 == '&' ? qzw::kAnd : c1 == '=' ? qzw::kAndAssign : qzw::kBitAnd;
      return *id == qzw::kBitAnd ? 1 : 2;
    case '|':
      *id = c1 == '|' ? qzw::kOr : c1 == '=' ? qzw::kOrAssign : qzw::kBitOr;
      return *id == qzw::kBitOr ? 1 : 2;
    case '^':
      *id = c1 == '=' ? qzw::kXorAssign : qzw::kBitXor;
      return *id == qzw::kBitXor ? 1 : 2;
    case '<':
      if (c1 == '<') {
        if (q[2] == '\r') return 0;
        *id = q[2] == '=' ? qzw::kShiftLeftAssign : qzw::kShiftLeft;
        return *id == qzw::kShiftLeft ? 2 : 3;
      }
      *id = c1 == '=' ? qzw::kLessEqual : c1 == '>' ? qzw::kNotEqual : qzw::kLess;
      return *id == qzw::kLess ? 1 : 2;
    case '>':
      if (c1 == '>') {
        if (q[2] == '\r') return 0;
        *id = q[2] == '=' ? qzw::kShiftRightAssign : qzw::kShiftRight;
        return *id == qzw::kShiftRight ? 2 : 3;
      }
      *id = c1 == '=' ? qzw::kGreaterEqual : qzw::kGreater;
      return *id == qzw::kGreater ? 1 : 2;
    case '=':
      *id = c1 == '=' ? qzw::kEqual : qzw::kAssign;
      return *id == qzw::kAssign ? 1 : 2;
    case '!':
      *id = c1 == '=' ? qzw::kNotEqual : qzw::kNot;
      return *id == qzw::kNot ? 1 : 2;
    case '?':
      *id = qzw::kQuestion;
      return 1;
    default:  // '~'
      *id = qzw::kBitNot;
      return 1;
  }
}

// What the first byte after a line's blanks makes of the line on the window path.
enum : uint8_t {
  kLineCode = 0,   // a line of code: its indentation counts
  kLineEmpty,      // '\n'
  kLineDirective,  // '#'
  kLineSlash,      // '/': maybe a comment, left to the full scanner
  kLineStop,       // a byte NextChar does not deliver as it is ('\r', the window's NUL ...)
};
struct LineStarts {
  uint8_t of[256];
  constexpr LineStarts() : of() {
    for (int c = 0; c < 256; c++) {
      uint8_t k = kLineCode;
      if (c == '\n') k = kLineEmpty;
      else if (c == '#') k = kLineDirective;
      else if (c == '/') k = kLineSlash;
      else if (c <= '\r') k = kLineStop;
      of[c] = k;
    }
  }
};
constexpr LineStarts kLineStarts;

enum { kWindowGet = 0, kWindowScan = 1 };
}  // namespace

void QZLexer::ResumeAt(LexFile* in, const unsigned char* p) {
  if (p < in->readEnd) {
    const int c = *p;
    if (c > '\r' || c == '\n') {
      in->readNext = p + 1;
      in->pendingNewline = c == '\n';
      curChar = c;
      return;
    }
  }
  in->readNext = p;
  in->pendingNewline = false;
  NextChar();
}

[[gnu::noinline]] QZTokenParts QZLexer::TokenAfterResume(int kind, int32_t value, char* text, const unsigned char* p) {
  ResumeAt(inputs, p);
  return QZTokenParts::Of(kind, value, text);
}

[[gnu::noinline]] QZTokenParts QZLexer::SlowTokenAt(int mode, const unsigned char* q) {
  LexFile* in = inputs;
  if (q != in->readNext - 1) ResumeAt(in, q);
  return mode == kWindowGet ? GetTokenSlow() : ScanTokenSlow();
}

// The token, the byte at p of the window becoming the current character (inline for the usual
// byte; the NUL at the window's end is none).
#define QZ_WINDOW_EMIT(p, kind, value, text)                                     \
  do {                                                                           \
    const unsigned char* at_ = (p);                                              \
    if (kByteClasses.of[*at_] & kPlainByte) {                                    \
      const int c_ = *at_;                                                       \
      in->readNext = at_ + 1;                                                    \
      in->pendingNewline = c_ == '\n';                                           \
      curChar = c_;                                                              \
      return QZTokenParts::Of((kind), (value), (text));                           \
    }                                                                            \
    return TokenAfterResume((kind), (value), (text), at_);                       \
  } while (0)

// The usual tokens of a source file, read from its window with a pointer: words found in the
// table that no macro can replace, decimal numbers, operators, punctuation, blanks and line ends
// with no indentation change or one level's. Each gives exactly what the full scanner gives; on
// anything else the full scanner goes on from the character reached. q stays on the current
// character's byte, in the window and never '\r'; the lexer is moved there before the full
// scanner takes over.
template <int kMode>
[[gnu::noinline]] QZTokenParts QZLexer::WindowToken(const unsigned char* q) {
  LexFile* const in = inputs;
  const unsigned char* const end = in->readEnd;
  for (;;) {
    switch (kStartClasses.of[*q]) {
      case kStartOther:
        return SlowTokenAt(kMode, q);
      case kStartWord:
        return WindowWord<kMode>(q);
      case kStartNewline:
        return WindowNewline<kMode>(q);
      case kStartQuote:
        return WindowText<kMode>(q);
      case kStartDigit:
        return WindowNumber<kMode>(q);
      case kStartBlank:
        // A '\r' or the window's end after the blanks is left to the full scanner from there.
        do q++;
        while (kStartClasses.of[*q] == kStartBlank);
        continue;
      case kStartSemicolon:
        if (kMode == kWindowGet) QZ_WINDOW_EMIT(q + 1, kEnd, 59, nullptr);
        if (q + 1 >= end || q[1] == '\r') return SlowTokenAt(kMode, q + 1);
        q++;
        continue;
      case kStartOperator: {
        uint16_t id = 0;
        const int n = q + 2 < end ? WindowOperator(q, &id) : 0;
        if (!n) return SlowTokenAt(kMode, q);
        QZ_WINDOW_EMIT(q + n, wrdsy, id, nullptr);
      }
      case kStartComma:
        QZ_WINDOW_EMIT(q + 1, kComma, 0, nullptr);
      case kStartDot:
        QZ_WINDOW_EMIT(q + 1, kDot, 0, nullptr);
      case kStartColon:
        QZ_WINDOW_EMIT(q + 1, kColon, 0, nullptr);
      case kStartLBracket:
        QZ_WINDOW_EMIT(q + 1, kLBracket, 0, nullptr);
      case kStartRBracket:
        QZ_WINDOW_EMIT(q + 1, kRBracket, 0, nullptr);
      case kStartLParen:
        if (parenDepth >= 0x7FFF) return SlowTokenAt(kMode, q);
        parenDepth++;
        QZ_WINDOW_EMIT(q + 1, kLParen, 0, nullptr);
      case kStartRParen:
        if (parenDepth > -0x7FFF) parenDepth--;
        QZ_WINDOW_EMIT(q + 1, kRParen, 0, nullptr);
      default:
        __builtin_unreachable();
    }
  }
}

// A decimal number of plain digits wholly in the window, not followed by what would make it a
// float.
template <int kMode>
QZTokenParts QZLexer::WindowNumber(const unsigned char* q) {
  LexFile* const in = inputs;
  const unsigned char* const end = in->readEnd;
  const unsigned char* e = q + 1;
  if (*q == '0' && *e == 'x') return SlowTokenAt(kMode, q);
  while (AsciiIsDigit(*e)) e++;
  const int32_t n = static_cast<int32_t>(e - q);
  const uint8_t stop = kByteClasses.of[*e];
  if ((stop & kPlainByte) && !(floatNumbers && (stop & kFloatMark)) && n < 8 && tokenText.capacity >= 8) {
    // The usual short number, ended by a byte delivered as it is: the digits and their NUL as
    // one unit (the window has 8 readable bytes past q).
    const uint64_t unit = QZLoadUnit(q) & kLowBytes.of[n];
    char* text = tokenText.buffer;
    memcpy(text, &unit, 8);
    tokenText.length = n;
    const int c = *e;
    in->readNext = e + 1;
    in->pendingNewline = c == '\n';
    curChar = c;
    return QZTokenParts::Of(intsy, n, text);
  }
  if (e >= end || RunGoesOnAfterCr(e, end) || (floatNumbers && (*e == '.' || *e == 'e' || *e == 'E' || *e == '#')))
    return SlowTokenAt(kMode, q);
  if (n >= tokenText.capacity) return SlowTokenAt(kMode, q);
  char* text = tokenText.buffer;
  if (n < 8 && tokenText.capacity >= 8) {
    // The digits and their NUL as one unit (the window has 8 readable bytes past q).
    const uint64_t unit = QZLoadUnit(q) & kLowBytes.of[n];
    memcpy(text, &unit, 8);
  } else {
    for (int32_t i = 0; i < n; i++) text[i] = static_cast<char>(q[i]);
    text[n] = 0;
  }
  tokenText.length = n;
  QZ_WINDOW_EMIT(e, intsy, n, text);
}

// WindowWord for every case its straight path leaves: a word that is new, long, reaches the
// window's end or stops at a byte NextChar does not deliver as it is, a macro, an expansion limit.
template <int kMode>
[[gnu::noinline]] QZTokenParts QZLexer::WindowWordEdge(const unsigned char* q) {
  const unsigned char* e = q + 1;
  while (kByteClasses.of[*e] & kWordByte) e++;
  LexFile* const in = inputs;
  const unsigned char* const end = in->readEnd;
  const uint32_t n = static_cast<uint32_t>(e - q);
  if (n > 16 || e >= end || *e == '\\' || RunGoesOnAfterCr(e, end) || tokenText.capacity < 32 || !wordSlots)
    return SlowTokenAt(kMode, q);
  const char* from = reinterpret_cast<const char*>(q);
  const uint64_t u0 = QZWordUnit(from, 0, n);
  const uint64_t u1 = n > 8 ? QZWordUnit(from, 8, n) : 0;
  uint32_t id = FindShortWord(n, u0, u1);
  const bool limited = preprocessor && (expansionLimit || expansionByteLimit);
  // A word a macro may replace is read again by the full scanner, and so is every word once an
  // expansion limit is set.
  if (limited || (id && preprocessor && preprocessor->MayReplace(static_cast<uint16_t>(id))))
    return SlowTokenAt(kMode, q);
  char* text = tokenText.buffer;
  memcpy(text, &u0, 8);
  memcpy(text + 8, &u1, 8);
  memset(text + 16, 0, 8);  // the NUL of a 16-byte word
  tokenText.length = static_cast<int32_t>(n);
  if (!id) {
    // A new word is added here, as the full scanner adds it. Should a macro replace it after
    // all, the full scanner reads it again and finds it in the table; a word the table refused
    // is word 0, as there.
    id = AddWordBytes(text, n);
    if (id && preprocessor && preprocessor->MayReplace(static_cast<uint16_t>(id)))
      return SlowTokenAt(kMode, q);
  }
  QZ_WINDOW_EMIT(e, wrdsy, static_cast<int32_t>(id), text);
}

// A word of at most 8 bytes found in the table that no macro can replace, ended by a plain byte:
// nearly every word. The straight path calls nothing, so that it needs no stack frame; every
// other word goes on to WindowWordEdge from the start.
template <int kMode>
QZTokenParts QZLexer::WindowWord(const unsigned char* q) {
  size_t n = 1;
  while (kWordBytes.of[q[n]]) n++;
  if (n > 8 || !(kByteClasses.of[q[n]] & kWordStop) || tokenText.capacity < 32 || !wordSlots)
    return WindowWordEdge<kMode>(q);
  // The word's unit, the bytes past its end masked off (the window has 8 readable bytes past
  // every byte), and the hash QZWordHash gives for it.
  const uint64_t u0 = QZLoadUnit(q) & kLowBytes.of[n];
  const uint32_t hash = static_cast<uint32_t>(((n ^ u0) * kQZWordMix) >> 32);
  uint32_t id;
  // At most half the slots are used: the probe ends on a free one. The first slot is
  // QZFirstSlot's, by a product (the count is a power of two).
  const uint32_t count = wordSlotCount;
  for (uint32_t i = static_cast<uint32_t>((uint64_t{hash} * count) >> 32);; i = (i + 1) & (count - 1)) {
    const uint32_t slot = wordSlots[i];
    if (slot == 0) return WindowWordEdge<kMode>(q);
    if ((slot & ~kQZSlotIdMask) != QZSlotTag(hash)) continue;
    id = slot & kQZSlotIdMask;
    const QZWordEntry* w = wordEntries[id - 1];
    if (w->length == n && QZLoadUnit(w->text) == u0) break;
  }
  // A word a macro may replace is read again by the full scanner, and so is every word once an
  // expansion limit is set.
  // (MayReplace for an id known not to be 0.)
  if (const QZPreprocessor* pp = preprocessor) {
    if ((static_cast<uint64_t>(expansionLimit) | expansionByteLimit) != 0) return WindowWordEdge<kMode>(q);
    if (!pp->lookupOff) {
      const uint64_t* const defined = pp->macros.maybeDefined;
      if ((defined && ((defined[id >> 6] >> (id & 63)) & 1)) || id == qzw::kFileMacro || id == qzw::kLineMacro)
        return WindowWordEdge<kMode>(q);
    }
  }
  char* text = tokenText.buffer;
  memcpy(text, &u0, 8);
  memset(text + 8, 0, 16);  // the NUL of an 8-byte word, and the zero unit after it
  tokenText.length = static_cast<int32_t>(n);
  LexFile* const in = inputs;
  const int stop = q[n];
  in->readNext = q + n + 1;
  in->pendingNewline = stop == '\n';
  curChar = stop;
  return QZTokenParts::Of(wrdsy, static_cast<int32_t>(id), text);
}

// A text on one line of the window, with no escape and no control byte: embedded expressions
// (nested brackets, quotes inside them plain) are kept whole as ReadText keeps them, and the
// bytes between the quotes are the token text, copied at once.
template <int kMode>
QZTokenParts QZLexer::WindowText(const unsigned char* q) {
  if (textsDeferred || textDocDepth) return SlowTokenAt(kMode, q);
  LexFile* const in = inputs;
  const unsigned char* const end = in->readEnd;
  const unsigned char* p = q + 1;
  for (;;) {
    while (!(kTextClasses.of[*p] & kEndsTextRun)) p++;
    if (*p != '[') break;
    int depth = 1;
    for (p++; depth > 0; p++) {
      while (!(kTextClasses.of[*p] & kEndsExpressionRun)) p++;
      if (*p == '[') depth++;
      else if (*p == ']') depth--;
      else return SlowTokenAt(kMode, q);
    }
  }
  if (*p != '"' || p >= end) return SlowTokenAt(kMode, q);
  const int32_t n = static_cast<int32_t>(p - (q + 1));
  tokenText.length = 0;
  if (!QZReserve(&tokenText, static_cast<int64_t>(n) + 1)) return SlowTokenAt(kMode, q);
  char* text = tokenText.buffer;
  memcpy(text, q + 1, static_cast<size_t>(n));
  text[n] = 0;
  tokenText.length = n;
  QZ_WINDOW_EMIT(p + 1, strsy, n, text);
}

// A line end as ScanNewline reads it, one pass per physical line, the line advancing as the
// next byte is read: the usual line with no indentation change or one level's. Anything else
// goes on to ScanNewline from the newline reached.
template <int kMode>
QZTokenParts QZLexer::WindowNewline(const unsigned char* q) {
  LexFile* const in = inputs;
  if (q == in->readNext - 1 && !in->pendingNewline) return SlowTokenAt(kMode, q);
  for (;;) {
    const unsigned char* const p = q + 1;
    if (totalLines + 1 - gQZLastReportedLines >= 100) break;
    const unsigned char* r = p;
    while (*r == '\t' || *r == ' ') r++;
    const int d = *r;
    const int start = kLineStarts.of[d];
    // A '\r', the window's end or another control byte is left to the full scanner.
    if (start == kLineStop || r - p >= 0xFFFF) break;
    const int count = static_cast<int>(r - p);
    int kind;
    int level = 0;
    if (start != kLineCode || parenDepth != 0) {
      if (parenDepth != 0 || start == kLineDirective) {
        kind = kEnd;
      } else if (start == kLineEmpty) {
        in->line++;  // an empty line: on to the next one
        totalLines++;
        q = r;
        continue;
      } else {
        break;  // a '/' that may begin a comment
      }
    } else {
      const int unit = indentUnit;
      const int n = blockLength;
      if (unit == 0 || n <= 0) break;
      // The line's level against the open blocks', by products: a division only for a line
      // that closes blocks.
      const int base = n * unit;
      if (count == base) {
        kind = kEnd;
      } else if (count == base + unit && n < blockCapacity) {
        kind = kLBrace;
      } else if (count < base && d != '}' && blocks[n - 1] == ' ' && count % unit == 0 &&
                 n - 1 - count / unit <= kShortClosers) {
        kind = kRBrace;
        level = count / unit;
      } else {
        break;
      }
    }
    in->line++;
    totalLines++;
    lastIndent = static_cast<uint16_t>(count);
    if (kind == kLBrace) {
      blocks[blockLength++] = ' ';
    } else if (kind == kRBrace) {
      // One block closes here; a '}' is pushed for each further one the line closes.
      if (pendingClosings > 0) pendingClosings--;
      const int more = --blockLength - level;
      if (more > 0) return WindowCloseMore(r, more);
    } else if (kMode != kWindowGet) {
      return ScanWindowFrom(r);  // ScanToken passes over the line end
    }
    // d is delivered as it is.
    in->readNext = r + 1;
    in->pendingNewline = d == '\n';
    curChar = d;
    return QZTokenParts::Of(kind, kind == kEnd ? 10 : 0, nullptr);
  }
  // The newline at q is the current character, its line advance pending.
  in->readNext = q + 1;
  in->pendingNewline = true;
  curChar = '\n';
  return kMode == kWindowGet ? GetTokenSlow() : ScanTokenSlow();
}

[[gnu::noinline]] QZTokenParts QZLexer::WindowCloseMore(const unsigned char* r, int more) {
  ResumeAt(inputs, r);
  PushText(kClosers + (kShortClosers - more));
  pendingClosings = static_cast<uint16_t>(more);
  return QZTokenParts::Of(kRBrace, 0, nullptr);
}
#undef QZ_WINDOW_EMIT

QZTokenParts QZLexer::ScanWindowFrom(const unsigned char* q) { return WindowToken<kWindowScan>(q); }

// The window path applies when the current character is the byte before the top input's read
// position in a file's window. (That byte is readable also before the first byte of a window is
// read: the window is then empty and the current character -1.)
#define QZ_WINDOW_START(mode)                                                                   \
  do {                                                                                          \
    LexFile* const in_ = inputs;                                                                \
    if (in_ && in_->windowSlack && in_->readNext[-1] == curChar)                                \
      return WindowToken<mode>(in_->readNext - 1);                                              \
  } while (0)

QZTokenParts QZLexer::GetTokenParts() {
  QZ_WINDOW_START(kWindowGet);
  return GetTokenSlow();
}

QZTokenParts QZLexer::ScanTokenParts() {
  QZ_WINDOW_START(kWindowScan);
  return ScanTokenSlow();
}

namespace {
// GetTokenWithBlanks' blank, apart so that the usual token needs no stack frame.
[[gnu::noinline]] QZTokenParts TakeBlank(QZLexer* lx) {
  lx->NextChar();
  return QZTokenParts::Of(kBlank, 32, nullptr);
}
}  // namespace

QZTokenParts QZLexer::GetTokenWithBlanksParts() {
  if (curChar == ' ' || curChar == '\t') return TakeBlank(this);
  QZ_WINDOW_START(kWindowGet);
  return GetTokenSlow();
}
#undef QZ_WINDOW_START

namespace {
inline QZToken Whole(QZTokenParts p) { return QZToken{p.Kind(), p.Value(), false, p.text}; }
inline QZTokenParts PartsOf(const QZToken& t) { return QZTokenParts::Of(t.kind, t.value, t.text); }
}  // namespace

QZToken QZLexer::GetToken() { return Whole(GetTokenParts()); }
QZToken QZLexer::ScanToken() { return Whole(ScanTokenParts()); }
QZToken QZLexer::GetTokenWithBlanks() { return Whole(GetTokenWithBlanksParts()); }

[[gnu::noinline]] QZTokenParts QZLexer::GetTokenSlow() { return PartsOf(GetTokenFull()); }
[[gnu::noinline]] QZTokenParts QZLexer::ScanTokenSlow() { return PartsOf(ScanTokenHere()); }

// GetToken's full scanner.
QZToken QZLexer::GetTokenFull() {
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
    if (p < in->readEnd && *p != '\\' && !RunGoesOnAfterCr(p, in->readEnd) && (kByteClasses.of[*start] & kWordByte) &&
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
