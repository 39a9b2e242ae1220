/*
 * Turns a formatted text into calls on a printer's virtual operations in two steps: MarkupFromText
 * rewrites the macro codes as HTML tags, then the reader parses that markup and passes its events
 * to the printer that owns it. Style events are forwarded, while A, BEEP, HR, TITLE and IMG
 * elements are translated into printer operations. Print ties the steps together and keeps the
 * markup until the next Print, since error offsets refer to it. A process-wide state marks a parse
 * in progress, so a print made from inside an output operation bypasses the parser. A text that
 * ends as CONTINUED skips the closing step.
 */
#include "libvorn/utils/txtprn.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "libvorn/utils/fmtcodes.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/streditor.h"

// One object, built on the first call and shared by every printer in the process, so a flag raised
// while one printer works is seen by the others too.
TextPrinterState& TextPrinterGlobals() {
  static TextPrinterState state;
  return state;
}

// ---- macro codes to markup ----

namespace {

// An attribute value inside single quotes: the bytes that would end the value or the tag are
// written as entities, which the reader decodes again.
void AppendQuotedValue(StringEditor& out, const char* from, const char* to) {
  for (const char* p = from; p < to; ++p) {
    switch (*p) {
      case '\'': out.Append("&#39;"); break;
      case '<': out.Append("&lt;"); break;
      case '>': out.Append("&gt;"); break;
      case '&': out.Append("&amp;"); break;
      default: out.PutByte(*p); break;
    }
  }
}

// The flag's value before the call picks the tag, so the same code opens and closes: two bold
// codes around x give an opening B tag, x and a closing B tag.
void Toggle(StringEditor& out, bool* flag, const char* tag) {
  out.Append(*flag ? "</" : "<");
  out.Append(tag);
  out.PutByte('>');
  *flag = !*flag;
}

}  // namespace

char* MarkupFromText(const char* text) {
  if (!text) return nullptr;
  // Without a code the markup is the text itself.
  if (!strchr(text, static_cast<char>(kFmtMark))) return StrDup(text);
  StringEditor out;
  // What is still open, so that the end of the function can close it. Face and colour are tracked
  // apart although both end with a closing FONT tag.
  bool face = false, color = false, bold = false, italic = false, underline = false,
       strike = false, link = false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  // A new colour replaces the one before it. Closing the open one first keeps colour elements from
  // nesting, so the single closing tag at the end is enough.
  auto closeColor = [&] {
    if (color) out.Append("</FONT>");
    color = true;
  };
  // One blank after the ')' only separates the code from the text and is not printed; a second
  // blank is kept.
  auto dropBlank = [&] {
    if (*p == ' ') ++p;
  };
  while (*p) {
    if (*p != kFmtMark) {
      const unsigned char* run = p;
      while (*p && *p != kFmtMark) ++p;
      // Plain runs are copied unescaped, so HTML typed into the text reaches the reader as markup.
      out.AppendBytes(run, static_cast<int>(p - run));
      continue;
    }
    ++p;
    unsigned char code = *p;
    if (!code) break;   // a code byte at the very end ends the text
    ++p;
    switch (code) {
      case kFmtBold: Toggle(out, &bold, "B"); break;
      case kFmtItalic: Toggle(out, &italic, "I"); break;
      case kFmtUnderline: Toggle(out, &underline, "U"); break;
      case kFmtStrike: Toggle(out, &strike, "S"); break;
      case kFmtFontOpen:
      case kFmtLinkOpen: {
        if (code == kFmtLinkOpen) link = true;
        // Without a '(' no tag is written and the byte after the code is dropped as well. The test
        // keeps p from stepping over the terminator, which would send the loop past the end of the
        // text.
        if (*p != '(') {
          if (*p) ++p;
          break;
        }
        const char* name = reinterpret_cast<const char*>(p + 1);
        const char* close = strchr(name, ')');
        // An argument that is never closed is not taken as a name: the '(' and the byte after it
        // are dropped and the rest is printed as ordinary text.
        if (!close) {
          ++p;
          if (*p) ++p;
          break;
        }
        if (code == kFmtFontOpen) {
          out.Append("<FONT FACE='");
          face = true;
        } else {
          out.Append("<A HREF='");
        }
        AppendQuotedValue(out, name, close);
        out.Append("'>");
        p = reinterpret_cast<const unsigned char*>(close + 1);
        dropBlank();
        break;
      }
      case kFmtColorOpen: {
        if (*p != '(') {
          if (*p) ++p;
          break;
        }
        // Three C integers in any base, then ',' ',' and ')'.
        const char* at = reinterpret_cast<const char*>(p + 1);
        long rgb[3];
        bool ok = true;
        for (int i = 0; i < 3 && ok; ++i) {
          char* end;
          // Base 0 accepts decimal, 0x hexadecimal and octal with a leading 0. Where no digits
          // stand, strtol gives 0 and does not advance, so an empty component counts as 0.
          rgb[i] = strtol(at, &end, 0);
          at = end;
          const char want = i < 2 ? ',' : ')';
          // For example (1;2,3) fails at the ';', which is skipped, and reading resumes with the
          // text 2,3) and no colour change.
          if (*at != want) ok = false;
          if (*at) ++at;   // the character that breaks the form is dropped with it
        }
        p = reinterpret_cast<const unsigned char*>(at);
        if (!ok) break;
        // Only a well-formed colour gets here, so a broken one leaves the colour in force
        // untouched.
        closeColor();
        // Components outside 0..255 are clamped, so the value stays a six-digit colour.
        for (long& v : rgb) v = std::clamp(v, 0L, 255L);
        // For example (255,0x80,300) is read as 255, 128 and 300, the last is clamped to 255, and
        // the colour becomes #FF80FF.
        out.Format("<FONT COLOR='#%.2lX%.2lX%.2lX'>", rgb[0], rgb[1], rgb[2]);
        dropBlank();
        break;
      }
      case kFmtFontClose:
        out.Append("</FONT>");
        face = false;
        break;
      case kFmtColorClose:
        out.Append("</FONT>");
        color = false;
        break;
      case kFmtRed: case kFmtGreen: case kFmtBlue: case kFmtBlack: case kFmtWhite:
      case kFmtYellow: case kFmtCyan: case kFmtMagenta: {
        static const char* const kNamed[] = {"#FF0000", "#00FF00", "#0000FF", "#000000",
                                             "#FFFFFF", "#FFFF00", "#00FFFF", "#FF00FF"};
        closeColor();
        out.Append("<FONT COLOR='");
        // The index relies on the eight colour codes being consecutive and in the order of the
        // table; a code added or moved must be matched here.
        out.Append(kNamed[code - kFmtRed]);
        out.Append("'>");
        break;
      }
      case kFmtBeep: out.Append("<BEEP>"); break;
      case kFmtLinkClose:
        out.Append("</A>");
        link = false;
        break;
      default:
        break;   // other codes mean nothing to a printer
    }
  }
  // Closing follows this fixed order, not the order in which the codes were opened.
  if (face) out.Append("</FONT>");
  if (color) out.Append("</FONT>");
  if (bold) out.Append("</B>");
  if (italic) out.Append("</I>");
  if (underline) out.Append("</U>");
  if (strike) out.Append("</S>");
  if (link) out.Append("</A>");
  return out.TakeBuffer();
}

// ---- the reader's events ----

void InternalQZTextPrinter::Puts(const char* text) { printer->Puts(text); }
void InternalQZTextPrinter::PutUnicode(int code) { printer->PutUnicode(code); }
void InternalQZTextPrinter::PutSpace(const char* text) { printer->PutSpace(text); }
void InternalQZTextPrinter::SetBold(unsigned char on) { printer->SetBold(on); }
void InternalQZTextPrinter::SetItalic(unsigned char on) { printer->SetItalic(on); }
void InternalQZTextPrinter::SetUnderline(unsigned char on) { printer->SetUnderline(on); }
void InternalQZTextPrinter::SetBlink(unsigned char on) { printer->SetBlink(on); }
void InternalQZTextPrinter::SetStrike(unsigned char on) { printer->SetStrike(on); }
void InternalQZTextPrinter::SetFont(const char* face) { printer->SetFont(face); }
void InternalQZTextPrinter::SetSize(int points) { printer->SetSize(points); }
void InternalQZTextPrinter::SetColor(int r, int g, int b) { printer->SetColor(r, g, b); }
void InternalQZTextPrinter::SetBgColor(int r, int g, int b) { printer->SetBgColor(r, g, b); }
void InternalQZTextPrinter::SetCanvasColor(int r, int g, int b) { printer->SetCanvasColor(r, g, b); }
void InternalQZTextPrinter::SetMargins(int indent, int left, int right, int a, int b) {
  printer->SetMargins(indent, left, right, a, b);
}
void InternalQZTextPrinter::ResetFont(const char* face) { printer->ResetFont(face); }
void InternalQZTextPrinter::ResetSize(int points) { printer->ResetSize(points); }
void InternalQZTextPrinter::ResetColor(int r, int g, int b) { printer->ResetColor(r, g, b); }
void InternalQZTextPrinter::ResetBgColor(int r, int g, int b) { printer->ResetBgColor(r, g, b); }
void InternalQZTextPrinter::DefaultStyleSheetChanged(char* text) {
  printer->DefaultStyleSheetChanged(text);
}
bool InternalQZTextPrinter::ValidateResourceFile(const char* name, const char** message) {
  return printer->ValidateResourceFile(name, message);
}

// Values outside 0..3 have no AlignmentEnum counterpart and are dropped, so the printer hears
// nothing of them.
void InternalQZTextPrinter::SetAlignment(int align) {
  if (align >= 0 && align <= 3) printer->SetAlignment(static_cast<AlignmentEnum>(align));
}

namespace {

// The position in the table is the direction number passed to PutUrlImage, so the order of the
// words matters. An unknown word gives -1, and no word at all gives 0, the same as south.
int IconDirection(const char* word) {
  static const char* const kDirs[] = {"south", "north", "east", "west",
                                      "southeast", "southwest", "northeast", "northwest"};
  if (!word) return 0;
  for (int i = 0; i < 8; ++i)
    if (StrCaseCmpNull(word, kDirs[i]) == 0) return i;
  return -1;
}

}  // namespace

void InternalQZTextPrinter::TagStarted(HtmlTag& tag) {
  // Overwritten by each started element, so after the parse it tells whether the last one was
  // CONTINUED. Any element started after a CONTINUED cancels it.
  continued = tag.code == htmlkw::CONTINUED;
  switch (tag.code) {
    case htmlkw::A:
      if (const char* href = tag.Value(htmlkw::HREF)) {
        const TextStyle& s = tag.style;
        // The element's colours were swapped into the current style; visited and active stay.
        printer->SetLinkStart(href, tag.Value(htmlkw::TITLE), s.visited[0], s.visited[1],
                              s.visited[2], s.active[0], s.active[1], s.active[2]);
        // Only an A with an HREF started a link, so only that one is counted; TagEnded relies on
        // the count to skip the end of a plain anchor.
        ++openLinks;
      }
      break;
    case htmlkw::BEEP: printer->Beep(); break;
    case htmlkw::HR: printer->HLine(); break;
    case htmlkw::TITLE: printer->SetTitleStart(); break;
    case htmlkw::IMG: {
      const char* src = tag.Value(htmlkw::SRC);
      if (!src) break;
      const char* alt = tag.Value(htmlkw::ALT);
      const char* state = tag.Value(htmlkw::ICONSTATE);
      const char* frame = tag.Value(htmlkw::ICONFRAME);
      const HtmlAttribute* dir = tag.Find(htmlkw::ICONDIR);
      // The reader's codes 4 and 5 become top and middle; every other alignment becomes bottom.
      int valign = current.valign == 4 ? 0 : current.valign == 5 ? 1 : 2;
      int frameIndex = 0;
      // Frames count from 1 in the markup and from 0 in the printer, so ICONFRAME 3 gives 2 and a
      // missing one gives 0. Clamping comes before the cast, and its lower limit leaves room for
      // the subtraction: -2147483647 - 1 still fits in an int.
      if (frame) frameIndex = static_cast<int>(std::clamp(strtol(frame, nullptr, 10), -2147483647L, 2147483647L)) - 1;
      printer->PutUrlImage(src, current.height, current.width, alt ? alt : "",
                           static_cast<VertAlignmentEnum>(valign), state ? state : "",
                           dir ? IconDirection(dir->value ? dir->value : "") : 0, frameIndex);
      break;
    }
    default:
      break;
  }
}

void InternalQZTextPrinter::TagEnded(HtmlTag& tag) {
  if (tag.code == htmlkw::A && openLinks > 0) {
    --openLinks;
    printer->SetLinkEnd();
  } else if (tag.code == htmlkw::TITLE) {
    printer->SetTitleEnd();
  }
}

// ---- the printer ----

QZTextPrinter::QZTextPrinter() : parser(new InternalQZTextPrinter(this)) {
  // Puts the fresh parser in the state that a finished print leaves. The derived printer is not
  // constructed yet, so this call must not lead to a pure virtual operation.
  EndPrint();
}

QZTextPrinter::~QZTextPrinter() {
  free(markup);
  delete parser;
}

// Closes what the print left open and resets the line mode. Print skips this after a CONTINUED,
// which is what carries elements over to the next text.
void QZTextPrinter::EndPrint() {
  parser->FlushTags();
  parser->lineMode = 1;
}

void QZTextPrinter::Print(const char* text) {
  TextPrinterState& state = TextPrinterGlobals();
  if (state.printing) {
    // A print from inside an output operation shows its markup; the outer markup and the
    // outer parse's error are left alone.
    char* nested = MarkupFromText(text);
    if (nested) Puts(nested);
    free(nested);
    return;
  }
  if (TraceEnabled) TraceMark(0, "txtprn", __LINE__);
  // Has to come after the nested case above, or an inner print would wipe the error of the outer
  // parse.
  parser->ClearError();
  free(markup);
  markup = MarkupFromText(text);
  // With no markup nothing is parsed or flushed, so elements kept open by an earlier CONTINUED
  // stay open.
  if (!markup) return;
  state.printing = true;
  // A text without elements never reaches TagStarted, so without this reset it would inherit the
  // answer of the print before.
  parser->continued = false;
  parser->Parse(markup, nullptr);
  if (!parser->continued) {
    if (TraceEnabled) TraceMark(0, "txtprn", __LINE__);
    EndPrint();
    if (TraceEnabled) TraceMark(0, "txtprn", __LINE__);
  }
  // Lowered only after EndPrint, so a print made by an operation that runs while elements are
  // being closed is still treated as nested.
  state.printing = false;
  if (TraceEnabled) TraceMark(0, "txtprn", __LINE__);
}

int QZTextPrinter::LoadStyleSheet(char* text) {
  TextPrinterState& state = TextPrinterGlobals();
  // These are counters, not flags, so loads can nest. Each must be lowered again on every way out,
  // which is why the result is held in ok until the end.
  ++state.defaultSheetLoading;
  ++state.keepTextStyles;
  bool ok = parser->style->ParseSheet(text, nullptr, 0);
  parser->ImplicitTag(false, htmlkw::BODY);
  parser->ImplicitTag(true, htmlkw::BODY);
  --state.defaultSheetLoading;
  --state.keepTextStyles;
  return ok ? 1 : 0;
}

// The base accepts every name and leaves the message unset; a printer that wants to refuse
// resources overrides it.
bool QZTextPrinter::ValidateResourceFile(const char*, const char**) { return true; }

void QZTextPrinter::ResetParser() { parser->Reset(); }

void QZTextPrinter::SetDefaultColor(int r, int g, int b) {
  parser->current.color[0] = r;
  parser->current.color[1] = g;
  parser->current.color[2] = b;
}

void QZTextPrinter::SetDefaultBackground(int r, int g, int b) {
  parser->current.canvas[0] = r;
  parser->current.canvas[1] = g;
  parser->current.canvas[2] = b;
}

// Sets the parser's depth outright, so any nesting counted before the call is forgotten.
void QZTextPrinter::SetPreformatted(bool on) { parser->preDepth = on ? 1 : 0; }

bool QZTextPrinter::GetParseError(const char** message, int* position) {
  return parser->GetError(message, position);
}

void QZTextPrinter::ListStyleSelectors(char*** list, int* count) {
  *list = parser->style->ListSelectors(0, count);
}

void QZTextPrinter::ListStyleProperties(char*** list, int* count, char* selector) {
  *list = parser->style->ListProperties(selector, 0, count);
}

bool QZTextPrinter::HasStyleSelector(char* selector) {
  return parser->style->HasSelector(selector, 0);
}

bool QZTextPrinter::GetStyleValue(char* selector, const char* property, ValueInfo* out) {
  return GetValueInfo(*parser->style, parser->style->FindDeclaration(selector, property, 0), out);
}
