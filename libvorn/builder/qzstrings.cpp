// Readers that consume raw characters rather than tokens: text strings and text documents (bodies
// kept raw, embedded [expressions] included), file names, deferred text bodies, markup blocks,
// directive lines, skipped conditional branches and macro-call arguments.
#include "libvorn/builder/qzlexer.h"

#include <cstdlib>

#include "libvorn/builder/qzlexer_internal.h"
#include "libvorn/builder/qzpp.h"
#include "libvorn/utils/cstr.h"

namespace {
inline void Put(StringEditor* b, int c) { QZPutChar(b, c); }

// A byte ReadText only copies: no control byte, quote, backslash or bracket.
inline bool IsPlainTextByte(int b) { return b > '\r' && b != '"' && b != '\\' && b != '['; }
// The same inside an embedded expression, where a quote is plain and ']' is not.
inline bool IsPlainExpressionByte(int b) {
  return b > '\r' && b != '[' && b != ']' && b != '\\';
}

// Appends the bytes after the current character that plain(b) accepts, straight from the input's
// window: reading them one by one would only set the current character to each. The current
// character itself is the caller's.
template <bool (*plain)(int)>
void TakePlainRun(QZLexer* lexer, StringEditor* buf) {
  // With no input, or with a newline still pending, nothing is taken and the caller's NextChar
  // goes on one byte at a time.
  LexFile* in = lexer->inputs;
  if (!in || in->pendingNewline) return;
  const unsigned char* from = in->readNext;
  const unsigned char* to = from;
  while (to < in->readEnd && plain(*to)) to++;
  if (to == from) return;
  QZAppend(buf, reinterpret_cast<const char*>(from), static_cast<size_t>(to - from));
  // curChar still holds the byte before the run, so the caller must call NextChar next. For abc"
  // with 'a' current, the run is "bc" and NextChar then delivers the quote. Line ends are never
  // plain, so NextChar still sees each of them.
  in->readNext = to;
}
}  // namespace

// Expects the opening quote to be consumed already and appends to buf without emptying it, which
// ReadDirective relies on. A nonzero textDocDepth makes "} the closing pair instead of a lone
// quote; lowering the depth afterwards is left to the caller. The token's text points into buf, so
// it lasts only while buf is left alone.
QZToken QZLexer::ReadText(StringEditor* buf) {
  // The body stays unread in the input and buf is untouched; ReadTextChar can then deliver it
  // character by character.
  if (textsDeferred) return MakeQZToken(strsy, 0);
  for (;;) {
    int c = curChar;
    // Most bytes are plain: the blank, '#' to 'Z' and everything above '\\'.
    if (c > '\\' || (c > '"' && c < '[') || c == ' ') {
      Put(buf, c);
      TakePlainRun<IsPlainTextByte>(this, buf);
      NextChar();
      continue;
    }
    if (c == -1) {
      Error("unterminated text (expecting \")");
      break;
    }
    if (c == '"') {
      NextChar();
      // In a document a quote closes only when '}' follows. In say "hi""} the first two quotes are
      // stored and the third ends the text.
      if (!textDocDepth) break;
      if (curChar == '}') {
        NextChar();
        break;
      }
      Put(buf, '"');
      continue;
    }
    if (c == '\n') {
      // The newline stays current after the error, so a caller such as ReadDirective still finds
      // its line end.
      if (!textDocDepth) {
        Error("unterminated text (expecting \")");
        break;
      }
      Put(buf, c);
      NextChar();
      continue;
    }
    if (c == '\\') {
      NextChar();
      // A backslash at the end of a line joins the lines: both characters and the white space that
      // follows are dropped.
      if (curChar == '\n') {
        NextChar();
        while (AsciiIsSpace(curChar)) NextChar();
        continue;
      }
      // The escape is stored raw, backslash included. Taking the next character here keeps \" from
      // closing the text and \[ from opening an expression.
      Put(buf, '\\');
      if (curChar > 0) Put(buf, curChar);
      if (curChar != -1) NextChar();
      continue;
    }
    if (c == '[') {
      // An embedded expression is kept whole: quotes, line ends and braces inside it are plain.
      int depth = 0;
      // The test comes last because depth is still 0 when the opening bracket is read. For [a[1]]
      // it goes 1, 2, 1, 0, and the loop ends after the last bracket.
      do {
        c = curChar;
        if (IsPlainExpressionByte(c)) {
          Put(buf, c);
          TakePlainRun<IsPlainExpressionByte>(this, buf);
          NextChar();
          continue;
        }
        if (c == -1) {
          Error("unterminated text expression (expecting ])");
          // Unlike an end of file in plain text, which still yields the text read so far, this one
          // gives up the token and leaves buf without Terminate.
          return MakeQZToken(kEof);
        }
        NextChar();
        if (c == '[') {
          depth++;
        } else if (c == ']') {
          depth--;
        } else if (c == '\\') {
          Put(buf, c);
          c = curChar;
          // Goes to the loop test with depth still above 0, so the next round reports the end of
          // file.
          if (c == -1) continue;
          NextChar();
        }
        if (c) Put(buf, c);
      } while (depth > 0);
      continue;
    }
    if (c) Put(buf, c);
    NextChar();
  }
  const char* text = buf->Terminate();
  QZToken t = MakeQZToken(strsy, buf->length);
  t.text = const_cast<char*>(text ? text : "");
  if (!text) t.value = 0;
  return t;
}

// Expects the opening quote to be consumed. Unlike ReadText it resolves escapes: a\'b gives a'b,
// and a backslash before white space vanishes together with that white space. A line end is an
// error, but the name read so far is still returned and the newline stays current.
QZToken QZLexer::ReadFileName(StringEditor* buf) {
  for (;;) {
    int c = curChar;
    if (c == '\'') {
      NextChar();
      break;
    }
    if (c == '\\') {
      NextChar();
      if (AsciiIsSpace(curChar)) {
        while (AsciiIsSpace(curChar)) NextChar();
      } else if (curChar != -1) {
        if (curChar) Put(buf, curChar);
        NextChar();
      }
      continue;
    }
    if (c == -1) {
      Error("unterminated text (expecting ')");
      buf->Terminate();
      return MakeQZToken(kEof);
    }
    if (c == '\n') {
      Error("unterminated text (expecting ')");
      break;
    }
    if (c) Put(buf, c);
    NextChar();
  }
  const char* text = buf->Terminate();
  QZToken t = MakeQZToken(chrsy, text ? buf->length : 0);
  t.text = const_cast<char*>(text ? text : "");
  return t;
}

// Answers 0 at the end of the text, having consumed the closing quote or pair. For a document it
// also lowers textDocDepth, which ReadText does not do. Bytes above 127 come back negative: 233
// gives -23.
int QZLexer::ReadTextChar() {
  int c = curChar;
  if (c == -1) {
    Error("unterminated text string");
    if (textDocDepth > 0) textDocDepth--;
    return 0;
  }
  NextChar();
  if (c == '"') {
    if (!textDocDepth) return 0;
    if (curChar == '}') {
      NextChar();
      textDocDepth--;
      return 0;
    }
  }
  return static_cast<signed char>(c);
}

// Starts after '<' and copies everything up to the first closing tag of the same name, in any case
// and with white space allowed between '<' and '/'. The token's text is the shared tokenText,
// valid until that is used again.
QZToken QZLexer::ReadTagBlock() {
  tokenText.Empty();
  Put(&tokenText, '<');
  while (AsciiIsAlpha(curChar)) {
    Put(&tokenText, curChar);
    NextChar();
  }
  // The length without the '<', which is why the comparison below starts at index 1.
  const int32_t nameLength = tokenText.length - 1;
  for (;;) {
    int c = curChar;
    if (c == -1) return MakeQZToken(kEof);
    if (c) Put(&tokenText, c);
    NextChar();
    if (c != '<') continue;
    while (AsciiIsSpace(curChar)) {
      Put(&tokenText, curChar);
      NextChar();
    }
    if (curChar != '/') continue;
    Put(&tokenText, '/');
    NextChar();
    int32_t i = 0;
    while (i < nameLength && curChar != -1 &&
           AsciiToLower(curChar) == AsciiToLower(tokenText.buffer[1 + i])) {
      Put(&tokenText, curChar);
      NextChar();
      i++;
    }
    // The '>' must follow at once: in a <b> block, </bold> matches one letter, then meets 'o', and
    // the search goes on.
    if (i == nameLength && curChar == '>') {
      Put(&tokenText, '>');
      NextChar();
      break;
    }
  }
  QZToken t = MakeQZToken(wrdsy, kQZNoWord);
  t.text = tokenText.Terminate();
  return t;
}

// Builds one logical line without its comments and leaves the ending newline current. Quoted parts
// go through their own readers, so a // inside a text is not taken for a comment.
void QZLexer::ReadDirective(StringEditor* buf) {
  while (curChar != '\n' && curChar != -1) {
    int c = curChar;
    switch (c) {
      case '/':
        NextChar();
        if (curChar == '/' || curChar == '*')
          SkipComment();
        else
          Put(buf, '/');
        break;
      case '"':
        NextChar();
        // ReadText and ReadFileName consume the quotes without storing them, so they are put back
        // on both sides.
        Put(buf, '"');
        ReadText(buf);
        Put(buf, '"');
        break;
      case '\'':
        NextChar();
        Put(buf, '\'');
        ReadFileName(buf);
        Put(buf, '\'');
        break;
      case '{':
        NextChar();
        Put(buf, '{');
        if (curChar == '"') {
          NextChar();
          Put(buf, '"');
          if (textDocDepth < 0xFF) textDocDepth++;
          ReadText(buf);
          if (!textsDeferred && textDocDepth > 0) textDocDepth--;
          Put(buf, '"');
          Put(buf, '}');
        }
        break;
      case '\\':
        NextChar();
        if (curChar == '\n') {
          NextChar();
        } else {
          Put(buf, '\\');  // the next character goes through these same rules
        }
        break;
      case 0:
        NextChar();
        break;
      default:
        Put(buf, c);
        NextChar();
        break;
    }
  }
  const char* text = buf->Terminate();
  if (preprocessor) preprocessor->HandleDirective(text ? text : "");
}

// Directives are still passed to the preprocessor, so a StopSkipping call made during one ends the
// loop once that directive is finished. The old inSkipCode is restored at the end so that a nested
// call does not clear it for the outer one.
void QZLexer::SkipCode() {
  bool outer = inSkipCode;
  inSkipCode = true;
  skipping = true;
  while (skipping) {
    int c = curChar;
    switch (c) {
      case -1:
        skipping = false;
        Error("still skipping code at end of file");
        break;
      case '#': {
        NextChar();
        // HandleDirective needs its text unchanged until it returns, so each directive gets a
        // buffer of its own.
        StringEditor line;
        ReadDirective(&line);
        break;
      }
      case '"':
      case '\'':
        NextChar();
        // Quoted text is stepped over so that a '#' inside it starts no directive. It ends
        // silently at the line end, so the apostrophe of a word like don't hides no more than the
        // rest of its line.
        while (curChar != -1 && curChar != '\n') {
          int d = curChar;
          NextChar();
          if (d == c) break;
          if (d == '\\' && curChar != '\n' && curChar != -1) NextChar();
        }
        break;
      case '/':
        NextChar();
        if (curChar == '/' || curChar == '*') SkipComment();
        break;
      case '{':
        NextChar();
        if (curChar == '"') {
          NextChar();
          // A document may span lines, so only "} or the end of the file stops this loop.
          while (curChar != -1) {
            int d = curChar;
            NextChar();
            if (d == '\\') {
              if (curChar != -1) NextChar();
            } else if (d == '"' && curChar == '}') {
              NextChar();
              break;
            }
          }
        }
        break;
      default:
        NextChar();
        break;
    }
  }
  inSkipCode = outer;
}

void QZLexer::StopSkipping() { skipping = false; }

// Reads a quoted text of a macro argument (the opening quote is current) into arg.
static void ScanQuotedArgument(QZLexer* lx, StringEditor* arg, char quote) {
  // Quotes and escapes are kept, so the argument still holds a complete literal.
  Put(arg, quote);
  lx->NextChar();
  for (;;) {
    int c = lx->curChar;
    if (c == -1) {
      lx->Error(quote == '"' ? "missing \" in macro call" : "missing ' in macro call");
      return;
    }
    if (c == '\n') {
      if (quote == '"') {
        lx->Error("unterminated text (expecting \")");
        lx->Error("missing \" in macro call");
      } else {
        lx->Error("unterminated text (expecting ')");
        lx->Error("missing ' in macro call");
      }
      return;
    }
    lx->NextChar();
    if (c == '\\') {
      if (AsciiIsSpace(lx->curChar)) {
        while (AsciiIsSpace(lx->curChar)) lx->NextChar();
      } else {
        Put(arg, '\\');
        if (lx->curChar > 0) Put(arg, lx->curChar);
        if (lx->curChar != -1) lx->NextChar();
      }
      continue;
    }
    if (c) Put(arg, c);
    if (c == quote) return;
  }
}

// Reads a text document of a macro argument ("{" added, '"' current) up to its closing pair.
static void ScanDocumentArgument(QZLexer* lx, StringEditor* arg) {
  Put(arg, '"');
  lx->NextChar();
  for (;;) {
    int c = lx->curChar;
    if (c == -1) {
      lx->Error("unterminated text doc (expecting \"})");
      return;
    }
    lx->NextChar();
    if (c == '\\') {
      if (AsciiIsSpace(lx->curChar)) {
        while (AsciiIsSpace(lx->curChar)) lx->NextChar();
      } else {
        Put(arg, '\\');
        if (lx->curChar > 0) Put(arg, lx->curChar);
        if (lx->curChar != -1) lx->NextChar();
      }
      continue;
    }
    if (c) Put(arg, c);
    if (c == '"' && lx->curChar == '}') {
      Put(arg, '}');
      lx->NextChar();
      return;
    }
  }
}

// args needs room for maximum pointers; the caller takes over the allocated texts. The count is -1
// when no '(' follows and 0 for (). White space before an argument is dropped but kept after it:
// (a , b) gives "a " and "b".
void QZLexer::ScanMacroArguments(char** args, int16_t* count, uint16_t maximum) {
  if (maximum > 0x7FFF) maximum = 0x7FFF;  // the count is signed 16-bit
  *count = 0;
  while (AsciiIsSpace(curChar)) NextChar();
  if (curChar != '(') {
    *count = -1;
    return;
  }
  NextChar();
  while (AsciiIsSpace(curChar)) NextChar();
  if (curChar == ')') {
    NextChar();
    return;
  }
  for (;;) {
    if (curChar == -1) break;
    StringEditor arg;
    int nesting = 0;
    for (;;) {
      int c = curChar;
      if (c == -1) break;
      // Separators count only outside inner parentheses: (g(1,2),3) gives "g(1,2)" and "3". A bare
      // newline at this level also ends the argument and leads to the missing ) error below.
      if (nesting == 0 && (c == ',' || c == ')' || c == '\n')) break;
      switch (c) {
        case '(':
          nesting++;
          Put(&arg, c);
          NextChar();
          break;
        case ')':
          nesting--;
          Put(&arg, c);
          NextChar();
          break;
        case '\\':
          NextChar();
          if (curChar == '\n') {
            // An escaped newline is stored without its backslash and does not end the argument.
            Put(&arg, '\n');
            NextChar();
          } else {
            Put(&arg, '\\');
            if (curChar > 0) Put(&arg, curChar);
            if (curChar != -1) NextChar();
          }
          break;
        case '"':
        case '\'':
          ScanQuotedArgument(this, &arg, static_cast<char>(c));
          break;
        case '{':
          Put(&arg, '{');
          NextChar();
          if (curChar == '"') {
            ScanDocumentArgument(this, &arg);
          } else if (curChar == '}') {
            Put(&arg, '}');
            NextChar();
          } else {
            Error("unterminated text doc (expecting \"})");
          }
          break;
        case 0:
          NextChar();
          break;
        default:
          Put(&arg, c);
          NextChar();
          break;
      }
    }
    // Tested before storing, so args is never overrun. With a maximum of 2, (a,b,c) reports the
    // error, drops c and leaves the count at 2.
    if (*count >= static_cast<int>(maximum)) {
      Error("exceeded maximum number of macro arguments (%hu)\n",
            static_cast<unsigned short>(maximum));
      break;
    }
    char* text = arg.TakeBuffer();
    // An empty argument, as the first in (,b), becomes an allocated "", so no counted entry is
    // null.
    if (!text) text = StrDup("");
    if (!text) break;
    args[(*count)++] = text;
    if (curChar != ',') break;
    NextChar();
    while (AsciiIsSpace(curChar)) NextChar();
    // A comma right before the ')' adds no empty argument: (a,) counts 1.
    if (curChar == ')') {
      NextChar();
      return;
    }
  }
  if (curChar == ')')
    NextChar();
  else
    Error("missing ) in macro call");
}
