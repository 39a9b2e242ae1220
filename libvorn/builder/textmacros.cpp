#include "libvorn/builder/textmacros.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/streditor.h"

namespace {

const char* const kDecoded[kFmtCodeCount + 1] = {
    nullptr,
#define FMT_CODE(code, name, decoded, closing) decoded,
#include "libvorn/utils/fmtcodes.def"
#undef FMT_CODE
};
const char* const kClosing[kFmtCodeCount + 1] = {
    nullptr,
#define FMT_CODE(code, name, decoded, closing) closing,
#include "libvorn/utils/fmtcodes.def"
#undef FMT_CODE
};

const char* const kOutOfMemory = "Out of memory parsing text!";
const char* const kColorNames[] = {"red", "green", "blue", "black", "white", "yellow", "cyan", "magenta"};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsPunct(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= '!' && u <= '/') || (u >= ':' && u <= '@') || (u >= '[' && u <= '`') || (u >= '{' && u <= '~');
}

// The compile's output grows here; a text can grow to 2.5 times its length ("\&" is "&amp;"), and
// the room for that is taken once at the start.
StringEditor& CompileBuffer() {
  static StringEditor buffer;
  return buffer;
}
StringEditor& DecompileBuffer() {
  static StringEditor buffer;
  return buffer;
}

struct Pronoun {
  const char* word;
  FmtCode code;
  const char* shown;   // the macro the error names
};
const Pronoun kPronouns[] = {
    {"he", kFmtHe, "he"},           {"she", kFmtHe, "he"},          {"He", kFmtCapHe, "He"},
    {"She", kFmtCapHe, "He"},       {"his", kFmtHis, "his"},        {"His", kFmtCapHis, "His"},
    {"hers", kFmtHers, "hers"},     {"Hers", kFmtCapHers, "Hers"},  {"him", kFmtHim, "him"},
    {"himself", kFmtHimself, "himself"}, {"herself", kFmtHimself, "himself"}, {"s", kFmtPlural, "s"},
};

struct Style {
  const char* word;
  const char* shortWord;
};
const Style kStyles[] = {{"bold", "b"}, {"italic", "i"}, {"underline", "u"}, {"overstrike", "o"}};

class MacroCompiler {
public:
  MacroCompiler(StringEditor& out, const char* text, bool embeds) : out_(out), text_(text), p_(text), embeds_(embeds) {}
  ~MacroCompiler() { free(error_); }

  // Compiles the whole text of length bytes into the buffer, the bytes before first (the first
  // backslash or, with embeds, '[') being plain; false when the buffer could not be had.
  bool Run(size_t length, const char* first) {
    out_.Empty();
    if (length > static_cast<size_t>(INT32_MAX / 3) || !out_.Reserve(static_cast<int>(length + length / 2 + length) + 1)) {
      SetError("%s", kOutOfMemory);
      return false;
    }
    end_ = text_ + length;
    PutRun(text_, first);
    p_ = first;
    while (*p_) {
      if (*p_ == '\\') {
        Macro();
      } else if (*p_ == '[' && embeds_) {
        if (!Embed()) break;
      } else {
        // The run of plain bytes up to the next macro or embed is copied at once.
        const char* start = p_;
        p_ = NextSpecial(p_ + 1);
        PutRun(start, p_);
      }
    }
    return out_.Terminate() != nullptr;
  }

  char* TakeError() {
    char* e = error_;
    error_ = nullptr;
    return e;
  }

private:
  void Put(uint8_t b) { out_.PutByte(static_cast<char>(b)); }
  void Code(uint8_t code) {
    Put(kFmtMark);
    Put(code);
  }
  // The bytes from start up to end, at once when they fit (the room taken at the start holds every
  // plain byte).
  void PutRun(const char* start, const char* end) {
    const int n = static_cast<int>(end - start);
    if (out_.capacity - out_.length >= n) {
      memcpy(out_.buffer + out_.length, start, static_cast<size_t>(n));
      out_.length += n;
    } else {
      for (const char* q = start; q < end; q++) out_.PutByte(*q);
    }
  }
  // The first backslash (or, with embeds, '[') at or after from, or the end of the text. The next
  // of each is remembered, so every byte is scanned once for each.
  const char* NextSpecial(const char* from) {
    if (nextBackslash_ < from) {
      const void* found = memchr(from, '\\', static_cast<size_t>(end_ - from));
      nextBackslash_ = found ? static_cast<const char*>(found) : end_;
    }
    if (!embeds_) return nextBackslash_;
    if (nextBracket_ < from) {
      const void* found = memchr(from, '[', static_cast<size_t>(end_ - from));
      nextBracket_ = found ? static_cast<const char*>(found) : end_;
    }
    return nextBackslash_ < nextBracket_ ? nextBackslash_ : nextBracket_;
  }
  uint8_t Last(int back) const { return static_cast<uint8_t>(out_.buffer[out_.length - back]); }
  bool Match(const char* word) { return MatchMacroWord(&p_, word); }

  void SetError(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    StringEditor message;
    va_list args;
    va_start(args, format);
    message.FormatV(format, args);
    va_end(args);
    free(error_);
    error_ = message.TakeBuffer();
  }

  // A blank that ends the output is dropped, unless it is the code byte of a FmtCode (32 is a
  // colour's code).
  void DropBlankBefore() {
    if (out_.length >= 1 && Last(1) == ' ' && !(out_.length >= 2 && Last(2) == kFmtMark)) out_.length--;
  }
  void DropBlankAfter() {
    if (*p_ == ' ') p_++;
  }

  // Scans the output back from its end over blanks, quotes, codes of line breaks and whole tags:
  // the embed starts a sentence when the scan reaches the start or a sentence's end.
  bool AtSentenceStart() const {
    int i = out_.length;
    const char* b = out_.buffer;
    while (i > 0) {
      unsigned char c = static_cast<unsigned char>(b[i - 1]);
      if (c == '\t' || c == '\n' || c == kFmtLineBreak || c == ' ' || c == '"' || c == '\'' || c == kFmtMark) {
        i--;
      } else if (c == '>') {
        i--;
        while (i > 0 && b[i - 1] != '<') i--;
        if (i == 0) return true;   // no '<' before it: the scan has reached the start
        i--;
      } else {
        return c == '.' || c == '!' || c == '?';
      }
    }
    return true;
  }

  bool Embed() {
    if (p_[1] != ']') {
      SetError("'[' should be escaped (\\[) or followed by ']'");
      return false;
    }
    uint8_t code;
    if (articlePending_) code = kFmtEmbedAfterArticle;
    else if (pendingRef_ > 0) pendingRef_--, code = kFmtEmbedRef;
    else if (pendingIcon_ > 0) pendingIcon_--, code = kFmtEmbedIcon;
    else if (pendingRoman_ > 0) pendingRoman_--, code = kFmtEmbedRoman;
    else if (pendingCapRoman_ > 0) pendingCapRoman_--, code = kFmtEmbedCapRoman;
    else code = AtSentenceStart() ? kFmtEmbedSentenceStart : kFmtEmbed;
    Code(code);
    p_ += 2;
    articlePending_ = false;
    embedCount_++;
    return true;
  }

  // Text from '(' on: true when a ')' follows somewhere later.
  bool HasCloseParen() const { return strchr(p_, ')') != nullptr; }

  void Macro() {
    const char* backslash = p_++;
    if (Match("an ") || Match("a ")) {
      Code(kFmtArticleA);
      articlePending_ = true;
    } else if (Match("An ") || Match("A ")) {
      Code(kFmtArticleCapA);
      articlePending_ = true;
    } else if (Match("ref")) {
      pendingRef_++;
    } else if (Match("icon")) {
      pendingIcon_++;
    } else if (Match("proper")) {
      if (out_.length != 0) SetError("\\proper must be at beginning of word");
      Code(kFmtProper);
      DropBlankAfter();
    } else if (Match("improper")) {
      if (out_.length != 0) SetError("\\improper must be at beginning of word");
      Code(kFmtImproper);
      DropBlankAfter();
    } else if (Match("beep")) {
      Code(kFmtBeep);
      DropBlankAfter();
    } else if (int color = MatchColor()) {
      if (!openColor_) {
        Code(static_cast<uint8_t>(color));
        openColor_ = static_cast<uint8_t>(color);
        DropBlankAfter();
      } else {
        DropBlankBefore();
        if (openColor_ == color) {
          Code(kFmtColorClose);
          openColor_ = 0;
        } else {
          Code(static_cast<uint8_t>(color));
          openColor_ = static_cast<uint8_t>(color);
        }
      }
    } else if (Match("color") || Match("c")) {
      ColorMacro();
    } else if (int style = MatchStyle()) {
      bool& open = styleOpen_[style - kFmtBold];
      if (!open) {
        Code(static_cast<uint8_t>(style));
        DropBlankAfter();
      } else {
        DropBlankBefore();
        Code(static_cast<uint8_t>(style));
      }
      open = !open;
    } else if (Match("link") || Match("l")) {
      LinkMacro();
    } else if (Match("font") || Match("f")) {
      FontMacro(backslash);
    } else if (Match("the ")) {
      Code(kFmtArticleThe);
      articlePending_ = true;
    } else if (Match("The ")) {
      Code(kFmtArticleCapThe);
      articlePending_ = true;
    } else if (const Pronoun* pronoun = MatchPronoun()) {
      if (embedCount_ == 0) SetError("macro \\%s requires preceeding expression", pronoun->shown);
      Code(pronoun->code);
    } else if (Match("her") || Match("Her")) {
      SetError("\\her is ambiguous; use \\his or \\him instead");
    } else if (Match("th")) {
      if (out_.length >= 2 && Last(2) == kFmtMark && (Last(1) == kFmtEmbed || Last(1) == kFmtEmbedSentenceStart))
        out_.buffer[out_.length - 1] = static_cast<char>(kFmtEmbedTh);
      else
        SetError("The macro \th must follow a substituted expression (like []\th)");   // "\t" is a tab
    } else if (Match("roman")) {
      pendingRoman_++;
    } else if (Match("Roman")) {
      pendingCapRoman_++;
    } else if (Match("...")) {
      Code(kFmtEllipsis);
    } else {
      Escape(backslash);
    }
  }

  int MatchColor() {
    for (int i = 0; i < 8; i++)
      if (Match(kColorNames[i])) return kFmtRed + i;
    return 0;
  }
  int MatchStyle() {
    for (int i = 0; i < 4; i++)
      if (Match(kStyles[i].word) || Match(kStyles[i].shortWord)) return kFmtBold + i;
    return 0;
  }
  const Pronoun* MatchPronoun() {
    for (const Pronoun& pronoun : kPronouns)
      if (Match(pronoun.word)) return &pronoun;
    return nullptr;
  }

  void ColorMacro() {
    if (*p_ == '(') {
      if (!HasCloseParen()) {
        SetError("missing end parenthesis");
      } else if (p_[1] == ')') {
        Code(kFmtColorClose);
        openColor_ = 0;
        p_ += 2;
      } else {
        Code(kFmtColorOpen);   // the argument stays as text
        openColor_ = kFmtColorOpen;
      }
    } else if (*p_) {
      if (!openColor_) {
        SetError("expected rgb values (example: \"\\color(255,0,10)\")");
      } else {
        Code(kFmtColorClose);
        openColor_ = 0;
      }
    } else {
      Code(openColor_ ? kFmtColorClose : kFmtColorOpen);
    }
  }

  void LinkMacro() {
    if (linkOpen_) {
      DropBlankBefore();
      Code(kFmtLinkClose);
      linkOpen_ = false;
      return;
    }
    Code(kFmtLinkOpen);
    linkOpen_ = true;
    if (*p_ && (*p_ != '(' || !HasCloseParen())) SetError("expected link address (example: \"\\link(qorva://tessik)\")");
  }

  void FontMacro(const char* backslash) {
    if (*p_ == '(') {
      if (!HasCloseParen()) {
        SetError("missing end parenthesis");
      } else if (p_[1] == ')') {
        DropBlankBefore();
        Code(kFmtFontClose);
        p_ += 2;
      } else {
        Code(kFmtFontOpen);   // the argument stays as text
      }
    } else if (backslash == text_ && !*p_) {
      Code(kFmtFontOpen);   // "\font" alone
    } else {
      DropBlankBefore();
      Code(kFmtFontClose);
    }
  }

  // One character after the backslash, or an unknown macro.
  void Escape(const char* backslash) {
    char c = *p_;
    switch (c) {
      case 'n': Put('\n'); break;
      case 't': Put('\t'); break;
      case ' ': break;
      case '"': case '\'': case '[': case '\\': case ']': Put(static_cast<uint8_t>(c)); break;
      case '&': out_.Append("&amp;"); break;
      case '<': out_.Append("&lt;"); break;
      case '>': out_.Append("&gt;"); break;
      default: {
        // The backslash stays as a plain character and the word after it as plain text.
        int n = static_cast<int>(strcspn(backslash, " "));
        SetError("undefined text macro or escape sequence: %.*s", n, backslash);
        Put('\\');
        return;
      }
    }
    p_++;
  }

  StringEditor& out_;
  const char* text_;
  const char* p_;
  const char* end_ = nullptr;
  // The next backslash and '[' found; the start of the text until looked for, which is before
  // every place a scan starts from.
  const char* nextBackslash_ = text_;
  const char* nextBracket_ = text_;
  bool embeds_;
  char* error_ = nullptr;
  bool articlePending_ = false;
  int pendingRef_ = 0, pendingIcon_ = 0, pendingRoman_ = 0, pendingCapRoman_ = 0;
  int embedCount_ = 0;
  uint8_t openColor_ = 0;   // kFmtColorOpen or kFmtRed..kFmtMagenta while a colour is open
  bool styleOpen_[4] = {};
  bool linkOpen_ = false;
};

}  // namespace

bool MatchMacroWord(const char** cursor, const char* word) {
  size_t n = strlen(word);
  if (strncmp(*cursor, word, n) != 0) return false;
  char next = (*cursor)[n];
  if ((n && word[n - 1] == ' ') || next == '\0' || IsSpace(next) || IsPunct(next)) {
    *cursor += n;
    return true;
  }
  return false;
}

namespace {

// Compiles text into the work buffer: the compiled text and its length, or the text itself when it
// holds nothing to compile; null when the buffer could not be had. *error as for CompileTextMacros.
const char* CompileIntoBuffer(const char* text, size_t* length, size_t* compiledLength, char** error,
                              bool embedsAllowed) {
  *error = nullptr;
  const char* first = strpbrk(text, embedsAllowed ? "\\[" : "\\");
  if (!first) return text;
  *length = static_cast<size_t>(first - text) + strlen(first);
  StringEditor& out = CompileBuffer();
  MacroCompiler compiler(out, text, embedsAllowed);
  bool built = compiler.Run(*length, first);
  *error = compiler.TakeError();
  if (!built) {
    if (!*error) *error = StrDup(kOutOfMemory);
    return nullptr;
  }
  *compiledLength = static_cast<size_t>(out.length);
  return out.buffer;
}

// A malloc'ed copy of the n bytes at text and a NUL; on failure none, and *error says so.
char* CopyCompiled(const char* text, size_t n, char** error) {
  char* made = static_cast<char*>(malloc(n + 1));
  if (!made) {
    free(*error);
    *error = StrDup(kOutOfMemory);
    return nullptr;
  }
  memcpy(made, text, n + 1);
  return made;
}

}  // namespace

void CompileTextMacros(char* text, char** result, char** error, bool embedsAllowed, bool* copy) {
  *result = text;
  *error = nullptr;
  if (!text) return;
  size_t length = 0, n = 0;
  const char* compiled = CompileIntoBuffer(text, &length, &n, error, embedsAllowed);
  if (!compiled || compiled == text) return;
  if (!*copy && n <= length) {
    memcpy(text, compiled, n + 1);
    return;
  }
  if (char* made = CopyCompiled(compiled, n, error)) {
    *result = made;
    *copy = false;
  }
}

char* CompileStringMacros(StringRecord* record, bool* copy) {
  if (!*copy) {
    char* result;
    char* error;
    CompileTextMacros(record->text, &result, &error, true, copy);
    if (result != record->text) {
      free(record->text);
      record->text = result;
    }
    return error;
  }
  // A borrowed text is not copied: the record borrows the compiled text from the work buffer.
  char* error = nullptr;
  if (!record->text) return error;
  size_t length = 0, n = 0;
  const char* compiled = CompileIntoBuffer(record->text, &length, &n, &error, true);
  if (compiled) record->text = const_cast<char*>(compiled);
  return error;
}

char* CompileTextMacrosOwned(char** text, bool* copy) {
  bool borrowed = *copy;
  char* result;
  char* error;
  CompileTextMacros(*text, &result, &error, true, copy);
  if (result != *text) {
    if (!borrowed) free(*text);
    *text = result;
  }
  return error;
}

void CompileTextMacrosCopy(const char* text, char** result, char** error, bool embedsAllowed, bool* copy) {
  *copy = true;
  // With the copy flag set the text is only read.
  CompileTextMacros(const_cast<char*>(text), result, error, embedsAllowed, copy);
}

const char* DecompileTextMacros(const char* text, char quote) {
  if (!text) return nullptr;
  StringEditor& out = DecompileBuffer();
  out.Empty();
  size_t length = strlen(text);
  if (length >= static_cast<size_t>(INT32_MAX) || !out.Reserve(static_cast<int>(length) + 1)) return nullptr;
  bool styleClosing[4] = {};
  const char* lastColor = "color";   // the colour a closing code names
  for (const char* p = text; *p; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c != kFmtMark) {
      switch (c) {
        case '\t': out.Append("\\t"); break;
        case '\n': out.Append("\\n"); break;
        case '[': case '\\': out.PutByte('\\'); out.PutByte(static_cast<char>(c)); break;
        case '"': case '\'':
          if (quote == 0 || quote == static_cast<char>(c)) out.PutByte('\\');
          out.PutByte(static_cast<char>(c));
          break;
        default: out.PutByte(static_cast<char>(c)); break;
      }
      continue;
    }
    unsigned char code = static_cast<unsigned char>(*++p);
    if (code == 0) break;   // a mark that ends the text
    if (code > kFmtCodeCount) {
      BugPrintf("Unexpected FMT code %hu\n", static_cast<unsigned short>(code));
      continue;
    }
    if (code >= kFmtBold && code <= kFmtStrike) {
      bool& closing = styleClosing[code - kFmtBold];
      out.Append(closing ? kClosing[code] : kDecoded[code]);
      closing = !closing;
    } else if (code == kFmtColorClose) {
      out.Append(" \\");
      out.Append(lastColor);
    } else {
      if (code >= kFmtRed && code <= kFmtMagenta) lastColor = kColorNames[code - kFmtRed];
      else if (code == kFmtColorOpen) lastColor = "color";
      out.Append(kDecoded[code]);
    }
  }
  return out.Terminate();
}
