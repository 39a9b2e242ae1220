/*
 * Scans a text with a cursor and raises the reader's events through virtual calls. Parse gathers
 * characters into the run from runStart to pos; a blank outside preformatted text, a '<' or an
 * address makes FlushText hand that run out, after FlushBreaks has written the breaks or the space
 * still owed. Tokenize reads a tag into an HtmlTag, and ProcessTag settles its breaks and style,
 * then opens, closes or applies the element, with the nesting kept in `open`. ImplicitTag sends
 * tags the text lacks down the same path. Because owed blanks wait in pendingBreaks and
 * spacePending, the order of these calls decides where they land.
 */
#include "libvorn/utils/htmlparser.h"

#include <cstdlib>
#include <cstring>

#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/paramlist.h"
#include "libvorn/utils/txtprn.h"

namespace {

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsBlock(int code) {
  switch (code) {
    case htmlkw::CENTER: case htmlkw::DIV: case htmlkw::H1: case htmlkw::H2: case htmlkw::H3:
    case htmlkw::H4: case htmlkw::H5: case htmlkw::H6: case htmlkw::P: case htmlkw::TABLE:
    case htmlkw::TITLE:
      return true;
    default:
      return false;
  }
}

// These have no content: ProcessTag applies and restores them in one go, so they never enter
// `open` and do not count against the depth limit.
bool IsEmptyElement(int code) {
  return code == htmlkw::BEEP || code == htmlkw::BR || code == htmlkw::CONTINUED ||
         code == htmlkw::HR || code == htmlkw::IMG;
}

// Letters and digits, upper-cased.
std::string ReadName(const char* text, int* pos) {
  std::string name;
  // A hyphen ends the name: an attribute written http-equiv is read as HTTP, and Tokenize then
  // rejects the '-' as a bad attribute.
  while (AsciiIsAlnum(static_cast<unsigned char>(text[*pos])))
    name += static_cast<char>(AsciiToUpper(static_cast<unsigned char>(text[(*pos)++])));
  return name;
}

void SkipWhite(const char* text, int* pos) {
  while (IsWhite(text[*pos])) ++*pos;
}

// Characters that end an automatic link.
bool EndsAddress(char c) {
  return c == '\0' || IsWhite(c) || strchr("[]<>()\\,'\"", c) != nullptr;
}

}  // namespace

HtmlParser::HtmlParser() : style(new HtmlStyleParser(this)) {}

HtmlParser::~HtmlParser() {
  // Not FlushTags: closing elements raises events, and in a base class destructor the derived
  // class that implements them is already gone.
  FreeOpen();
  delete style;
}

void HtmlParser::FreeOpen() {
  for (HtmlTag* tag : open) delete tag;
  open.clear();
}

void HtmlParser::Reset() {
  FreeOpen();
  delete style;
  style = new HtmlStyleParser(this);
  input = nullptr;
  pos = runStart = 0;
  lineMode = 0;
  pendingBreaks = -1;
  atLineStart = true;
  sentenceEnd = spacePending = afterText = entitySeen = false;
  preDepth = acronymDepth = pDepth = bodyDepth = headDepth = aDepth = 0;
  firstColor = true;
  marginsPending = false;
  base = nullptr;
  ClearError();
}

bool HtmlParser::GetError(const char** message, int* position) const {
  if (message) *message = error ? errorText.c_str() : nullptr;
  if (position) *position = error ? errorPos : 0;
  return error;
}

void HtmlParser::ClearError() {
  error = false;
  errorPos = 0;
  errorText.clear();
}

void HtmlParser::SetErrorAt(const char* message, int position) {
  // The first error wins and stays until ClearError. Parse does not clear it, so an error left
  // from an earlier text makes a later Parse return false as well.
  if (error) return;
  error = true;
  errorPos = position;
  errorText = message ? message : "";
}

void HtmlParser::SetError(const char* message) { SetErrorAt(message, pos); }

bool HtmlParser::Parse(char* text, const char* resourceBase) {
  if (TraceEnabled) TraceMark(0, "htmlparser", __LINE__);
  int level = style->level;
  base = resourceBase;
  // The scan position of a Parse already under way is kept and put back at the end, so an event
  // may parse another text without losing the outer one's place.
  char* outer = input;
  int outerPos = pos, outerRun = runStart;
  // The literal is never written to: with an empty text the loop does not run and FlushText finds
  // no run to terminate.
  input = text ? text : const_cast<char*>("");
  pos = runStart = 0;
  if (pendingBreaks == -1 && marginsPending) {
    SetMargins(current.indent, current.left, current.right, 0, 0);
    marginsPending = false;
  }
  while (input[pos]) {
    char c = input[pos];
    if (IsWhite(c)) {
      WhiteSpace();
    } else if (c == '&') {
      entitySeen = true;
      ++pos;
    } else if (c == ':') {
      // Inside an A element the colon stays plain text, so an address used as link text does not
      // become a link within a link.
      if (aDepth > 0 || !AutoLink()) ++pos;
    } else if (c == '<') {
      // Text before the tag must go out under the old style. afterText remembers it, so in "one",
      // a B start tag, " two", the blank after the tag still becomes a space although no run is
      // pending there.
      if (FlushText()) afterText = true;
      ++pos;
      if (Tokenize()) runStart = pos;
    } else {
      ++pos;
    }
  }
  // FlushText writes owed breaks itself; without a last run they have to be written here. The -1
  // below then marks the next text as having nothing written yet.
  if (!FlushText()) FlushBreaks();
  pendingBreaks = -1;
  if (!TextPrinterGlobals().keepTextStyles) style->PopToLevel(level);
  if (TraceEnabled) TraceMark(0, "htmlparser", __LINE__);
  input = outer;
  pos = outerPos;
  runStart = outerRun;
  return !error;
}

void HtmlParser::FlushTags() {
  while (!open.empty()) CloseTop();
}

void HtmlParser::CloseTop() {
  HtmlTag* tag = open.back();
  RestoreTag(*tag);
  // RestoreTag raises events; the element is still the innermost one here.
  open.pop_back();
  delete tag;
}

// ---- white space and text runs ----

void HtmlParser::FlushBreaks() {
  // With no break owed at most one space event goes out, two blanks wide after a sentence. An owed
  // break replaces the space, so blanks before a line break vanish.
  if (pendingBreaks <= 0) {
    if (spacePending) {
      spacePending = afterText = false;
      if (sentenceEnd) {
        sentenceEnd = false;
        PutSpace("  ");
      } else {
        PutSpace(" ");
      }
    }
    return;
  }
  std::string breaks(static_cast<size_t>(pendingBreaks), '\n');
  PutSpace(breaks.c_str());
  // Held margins are applied only once the break is written, so they take effect on the new line
  // and not on the one just ended.
  if (marginsPending) {
    marginsPending = false;
    SetMargins(current.indent, current.left, current.right, 0, 0);
  }
  pendingBreaks = 0;
  atLineStart = true;
  spacePending = afterText = false;
}

bool HtmlParser::FlushText() {
  if (pos <= runStart) return false;
  int start = runStart, end = pos;
  // The run is taken before the implicit BODY and the breaks raise their events; start and end
  // keep its bounds.
  runStart = pos;
  if (!bodyDepth && !headDepth) ImplicitTag(false, htmlkw::BODY);
  FlushBreaks();
  // FlushBreaks leaves -1 as it is. Text is about to be written, so the state must become 0, or a
  // following block start would ask for no break.
  pendingBreaks = 0;
  atLineStart = false;
  if (input[end - 1] == '\n') {
    if (marginsPending) {
      marginsPending = false;
      SetMargins(current.indent, current.left, current.right, 0, 0);
    }
    atLineStart = true;
  }
  int n = end - start;
  char last = input[end - 1];
  // Decides the width of the next space. "Go." ends a sentence, "3." does not because no letter
  // precedes the dot, and inside an acronym element nothing does.
  if (acronymDepth > 0) sentenceEnd = false;
  else
    sentenceEnd = last == '?' || last == '!' ||
                  (n >= 2 && last == '.' && AsciiIsAlpha(static_cast<unsigned char>(input[end - 2])));
  char saved = input[end];
  input[end] = '\0';
  if (entitySeen) {
    entitySeen = false;
    PutsWithEntities(input + start);
  } else {
    Puts(input + start);
  }
  input[end] = saved;
  return true;
}

// Splits the run at each '&', with a NUL put over it while the part before is handed out. Codes 1
// to 255 go out as one byte through Puts, larger ones through PutUnicode, and 0 or less writes
// nothing.
void HtmlParser::PutsWithEntities(char* run) {
  char* p = run;
  while (*p) {
    char* amp = strchr(p, '&');
    if (!amp) {
      Puts(p);
      return;
    }
    if (amp > p) {
      *amp = '\0';
      Puts(p);
      *amp = '&';
    }
    const char* end;
    int code = DecodeHtmlEntity(amp, &end);
    // Nothing was decoded, so the '&' is shown itself. Stepping one byte past it keeps the loop
    // from finding it again forever.
    if (end == amp) {
      Puts("&");
      p = amp + 1;
      continue;
    }
    if (code > 255) {
      PutUnicode(code);
    } else if (code > 0) {
      char one[2] = {static_cast<char>(code), '\0'};
      Puts(one);
    }
    p = const_cast<char*>(end);
  }
}

void HtmlParser::WhiteSpace() {
  // Blanks stay part of the run here and reach Puts unchanged with the text around them.
  if (preDepth > 0) {
    ++pos;
    return;
  }
  // The run must be flushed before pos moves, since pos is its end. The space is only noted: it is
  // written when text or a start tag follows, and dropped if a break comes first.
  if (FlushText() || afterText) spacePending = true;
  if (lineMode <= 0) {
    while (IsWhite(input[pos])) ++pos;
    runStart = pos;
    return;
  }
  while (IsWhite(input[pos])) {
    char c = input[pos++];
    if (c == '\n') {
      // A newline after a block's owed break is absorbed by that break instead of adding another
      // line; with nothing owed it is written itself.
      if (pendingBreaks <= 0) {
        Puts("\n");
        pendingBreaks = 0;
        atLineStart = true;
        spacePending = afterText = false;
      } else {
        FlushBreaks();
      }
    } else if (atLineStart) {
      // Leading indentation of a line is not shown; a carriage return there is dropped.
    } else {
      if (c == '\t') {
        PutSpace("\t");
        PutSpace(" ");
      } else {
        PutSpace(" ");
      }
      spacePending = afterText = false;
    }
  }
  runStart = pos;
}

// At a ':' outside A: a web, world, telnet or IRC address that starts inside the current run
// becomes a link element around its own text.
bool HtmlParser::AutoLink() {
  int start = pos;
  while (start > runStart && AsciiIsAlpha(static_cast<unsigned char>(input[start - 1]))) --start;
  // The length counts the colon and must match exactly, as must the case: "xhttp:" has 6
  // characters and equals none of the 6-letter words, so it is no link.
  size_t wordLen = static_cast<size_t>(pos - start) + 1;
  const char* word = input + start;
  bool slashes;
  if ((wordLen == 4 && memcmp(word, "irc:", 4) == 0) ||
      (wordLen == 7 && memcmp(word, "telnet:", 7) == 0)) {
    slashes = false;
  } else if ((wordLen == 5 && memcmp(word, "http:", 5) == 0) ||
             (wordLen == 6 && memcmp(word, "https:", 6) == 0) ||
             (wordLen == 6 && memcmp(word, "qorva:", 6) == 0)) {
    slashes = true;
  } else {
    return false;
  }
  if (slashes && (input[pos + 1] != '/' || input[pos + 2] != '/')) return false;

  int end = pos + 1;
  while (!EndsAddress(input[end])) ++end;
  while (end - start > 2 && input[end - 1] != '/' &&
         AsciiIsPunct(static_cast<unsigned char>(input[end - 1])))
    --end;

  // Flushing with pos set back to the word's start puts the text before the address out ahead of
  // the A element; otherwise it would become part of the link.
  int saved = pos;
  pos = start;
  FlushText();
  pos = saved;
  std::string address(input + start, static_cast<size_t>(end - start));
  ImplicitTag(false, htmlkw::A, htmlkw::HREF, address.c_str());
  runStart = start;
  pos = end;
  // Parse jumps over the rest of the address and never meets an '&' in it, so the flag is worked
  // out here.
  entitySeen = memchr(input + start, '&', static_cast<size_t>(end - start)) != nullptr;
  FlushText();
  ImplicitTag(true, htmlkw::A);
  runStart = pos;
  return true;
}

// ---- tags ----

// After a '<'. True when the run restarts at the current position; false when the text read
// is shown as text (the run then starts at the '<').
bool HtmlParser::Tokenize() {
  int tagStart = pos - 1;
  // Everything up to the first '>' is skipped, so a '>' inside a comment ends it. Without one the
  // rest of the text is swallowed.
  if (input[pos] == '!') {
    const char* close = strchr(input + pos, '>');
    if (!close) {
      pos += static_cast<int>(strlen(input + pos));
      SetError("Unterminated comment.");
    } else {
      pos = static_cast<int>(close - input) + 1;
    }
    return true;
  }
  HtmlTag tag;
  SkipWhite(input, &pos);
  if (input[pos] == '/') {
    tag.end = true;
    ++pos;
  }
  // Puts the run back to the '<', so "1 < 2" shows as written. Parse resumes at pos and does not
  // look again at the bytes already read, hence the search for '&' among them.
  auto showAsText = [&](const char* message) {
    SetError(message);
    runStart = tagStart;
    entitySeen = entitySeen || memchr(input + tagStart, '&', static_cast<size_t>(pos - tagStart));
    return false;
  };
  if (!AsciiIsAlpha(static_cast<unsigned char>(input[pos]))) return showAsText("Bad tag.");
  tag.code = HtmlKeywordCode(ReadName(input, &pos).c_str());
  for (;;) {
    SkipWhite(input, &pos);
    char c = input[pos];
    if (c == '>') {
      ++pos;
      break;
    }
    // The unfinished tag is dropped without being processed or shown.
    if (c == '\0') {
      SetError("Unterminated tag.");
      return true;
    }
    if (!AsciiIsAlpha(static_cast<unsigned char>(c))) return showAsText("Bad attribute.");
    HtmlAttribute attribute;
    attribute.nameCode = HtmlKeywordCode(ReadName(input, &pos).c_str());
    SkipWhite(input, &pos);
    if (input[pos] == '=') {
      ++pos;
      SkipWhite(input, &pos);
      int from, to;
      char quote = input[pos];
      // A quoted value may hold blanks and '>'; an unquoted one ends at the first of either.
      if (quote == '"' || quote == '\'') {
        from = ++pos;
        const char* close = strchr(input + pos, quote);
        if (!close) {
          pos += static_cast<int>(strlen(input + pos));
          SetError("Unterminated value.");
          return true;
        }
        to = static_cast<int>(close - input);
        pos = to + 1;
      } else {
        from = pos;
        while (input[pos] && !IsWhite(input[pos]) && input[pos] != '>') ++pos;
        if (!input[pos]) {
          SetError("Unterminated value.");
          return true;
        }
        to = pos;
      }
      std::string raw(input + from, static_cast<size_t>(to - from));
      attribute.value = DecodeHtmlEntities(raw.c_str());
      if (attribute.value) {
        // The value is also looked up in upper case as a keyword, so "center" and "Center" get the
        // same valueCode.
        std::string upper(attribute.value);
        for (char& ch : upper) ch = static_cast<char>(AsciiToUpper(static_cast<unsigned char>(ch)));
        attribute.valueCode = HtmlKeywordCode(upper.c_str());
      }
    }
    tag.attributes.push_back(std::move(attribute));
  }
  ProcessTag(tag);
  return true;
}

void HtmlParser::ImplicitTag(bool end, int code, int attributeCode, const char* value) {
  HtmlTag tag;
  tag.code = code;
  tag.end = end;
  tag.implicit = true;
  // An end tag takes the flag of the element it closes, which keeps lineMode balanced. When a
  // second P start closes a P written in the text, the end counts as written too and adds back the
  // 1 the first P took.
  if (end) {
    for (auto it = open.rbegin(); it != open.rend(); ++it)
      if ((*it)->code == code) {
        tag.implicit = (*it)->implicit;
        break;
      }
  }
  if (attributeCode >= 0) {
    HtmlAttribute attribute;
    attribute.nameCode = attributeCode;
    if (value) {
      attribute.value = StrDup(value);
      std::string upper(value);
      for (char& ch : upper) ch = static_cast<char>(AsciiToUpper(static_cast<unsigned char>(ch)));
      attribute.valueCode = HtmlKeywordCode(upper.c_str());
    }
    tag.attributes.push_back(std::move(attribute));
  }
  ProcessTag(tag);
}

void HtmlParser::ProcessTag(HtmlTag& tag) {
  int code = tag.code;
  // Past the depth limit a start tag is dropped whole: no break, no style, no event.
  if (!tag.end && !IsEmptyElement(code) && static_cast<int>(open.size()) >= kMaxOpenElements) return;
  if (code != htmlkw::STYLE && code != htmlkw::HEAD && code != htmlkw::HTML &&
      code != htmlkw::BODY && code != htmlkw::TITLE && !bodyDepth && !headDepth)
    ImplicitTag(false, htmlkw::BODY);
  if (!tag.end && code == htmlkw::P && pDepth > 0) ImplicitTag(true, htmlkw::P);
  // Checked again because the implicit BODY may have taken the last place: with 255 open it
  // becomes the 256th.
  if (!tag.end && !IsEmptyElement(code) && static_cast<int>(open.size()) >= kMaxOpenElements) return;
  // The style step only asks for breaks; a start tag writes them before it opens, so they fall
  // outside the element. An end tag leaves them owed for what follows.
  ComputeTagStyle(tag);
  if (!tag.end) FlushBreaks();
  if (IsEmptyElement(code)) {
    ApplyTag(tag);
    RestoreTag(tag);
  } else if (!tag.end) {
    OpenTag(tag);
  } else {
    int at = static_cast<int>(open.size()) - 1;
    while (at >= 0 && open[static_cast<size_t>(at)]->code != code) --at;
    if (at >= 0)
      while (static_cast<int>(open.size()) > at) CloseTop();
  }
  FinishTag(tag);
}

void HtmlParser::OpenTag(HtmlTag& tag) {
  // The heap copy takes over the attributes; `open` owns it until CloseTop or FreeOpen deletes it.
  HtmlTag* element = new HtmlTag(std::move(tag));
  // The caller's record keeps what FinishTag needs.
  tag.code = element->code;
  tag.end = element->end;
  tag.implicit = element->implicit;
  open.push_back(element);
  ApplyTag(*element);
}

void HtmlParser::FinishTag(HtmlTag& tag) {
  int code = tag.code;
  if ((code == htmlkw::BODY || code == htmlkw::HTML) && !tag.implicit) lineMode += tag.end ? 1 : -1;
  if (code != htmlkw::STYLE && code != htmlkw::XMP) return;
  // ReadRawContent steps over the matching end tag itself, so one that arrives here has no content
  // before it.
  if (tag.end) {
    SetError("Unexpected end tag.");
    return;
  }
  ReadRawContent(tag);
}

// STYLE and XMP content runs to the matching end tag; nested start tags of the same name are
// counted.
void HtmlParser::ReadRawContent(HtmlTag& tag) {
  const char* name = HtmlKeywordName(tag.code);
  size_t nameLen = strlen(name);
  int contentStart = pos;
  // In "a", XMP start, "b", XMP end, "c", XMP end, the inner start raises depth to 1, the first
  // end lowers it to 0 and the second one ends the content.
  int depth = 0, at = pos, endStart = -1, endAfter = -1;
  while (input[at]) {
    if (input[at] != '<') {
      ++at;
      continue;
    }
    int p = at + 1;
    bool isEnd = input[p] == '/';
    if (isEnd) ++p;
    if (strncasecmp(input + p, name, nameLen) == 0) {
      p += static_cast<int>(nameLen);
      if (isEnd) {
        SkipWhite(input, &p);
        if (input[p] == '>') {
          if (depth == 0) {
            endStart = at;
            endAfter = p + 1;
            break;
          }
          --depth;
        }
      } else if (input[p] == '>' || IsWhite(input[p])) {
        ++depth;
      }
    }
    ++at;
  }
  if (endStart < 0) {
    pos += static_cast<int>(strlen(input + pos));
    SetError("Unterminated tag.");
    return;
  }
  if (tag.code == htmlkw::XMP) {
    runStart = contentStart;
    pos = endStart;
    // Raw content shows '&' literally, so the run must not go through PutsWithEntities.
    entitySeen = false;
    FlushText();
  } else {
    char saved = input[endStart];
    // The sheet is cut off in place by a NUL, so the pointer passed on denotes the sheet alone
    // only until the byte is restored.
    input[endStart] = '\0';
    char* sheet = input + contentStart;
    style->ClearError();
    if (TextPrinterGlobals().defaultSheetLoading) {
      if (style->ParseSheet(sheet, base, 0)) DefaultStyleSheetChanged(sheet);
    } else {
      style->AddSheet(sheet, base);
    }
    input[endStart] = saved;
    // Opening and closing a BODY runs the element style step once with the new rules loaded.
    ImplicitTag(false, htmlkw::BODY);
    ImplicitTag(true, htmlkw::BODY);
    const char* message;
    int where;
    // The style parser counts from the start of the sheet; adding contentStart gives the place in
    // the whole text, so 7 in a sheet starting at 40 is reported as 47.
    if (style->GetError(&message, &where)) SetErrorAt(message, contentStart + where);
  }
  pos = endAfter;
}

// The line-break step of an element's style; start tags then get their style proper.
void HtmlParser::ComputeTagStyle(HtmlTag& tag) {
  int code = tag.code;
  if (IsBlock(code)) {
    // Written blocks lower lineMode while open: from 1, a P brings it to 0, its blanks collapse,
    // and its end restores 1.
    if (!tag.implicit) lineMode += tag.end ? 1 : -1;
    if (tag.end || pendingBreaks != -1) RequestBreak(tag);
  }
  if (code == htmlkw::HR) RequestBreak(tag);
  if (code == htmlkw::BR) ++pendingBreaks;
  // A row starts a new line only after something was written and when no break is owed already.
  if (code == htmlkw::TR && !tag.end && pendingBreaks == 0) pendingBreaks = 1;
  if (tag.end) return;
  ComputeElementStyle(tag);
}

void HtmlParser::RequestBreak(const HtmlTag& tag) {
  if (tag.implicit && lineMode != 0) return;
  // The first break of a text is a single newline. After text on the current line, 0 becomes 2:
  // one newline ends the line and the other leaves an empty one.
  if (pendingBreaks == -1) pendingBreaks = 1;
  else if (!atLineStart && (pendingBreaks == 0 || pendingBreaks == 1)) pendingBreaks = 2;
  else pendingBreaks = 1;
}
