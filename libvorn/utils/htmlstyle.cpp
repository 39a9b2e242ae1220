// The style of one element: computed from its tag, its attributes and the style sheet, swapped
// into the current style when the element opens and swapped back when it closes, so that the
// element itself keeps what to restore. Events are raised only for values that change.
#include "libvorn/utils/htmlstyle.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "libvorn/utils/clamps.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/htmlparser.h"

// Turns one parsed tag into a style and applies or undoes it on the parser's shared current style.
// ComputeElementStyle fills the tag's style in layers, built-in tag defaults first, then
// attributes, then style-sheet rules, so a later layer overwrites an earlier one. ApplyTag
// exchanges the flagged groups with the current style, and RestoreTag exchanges them again. A swap
// undoes itself only when the calls pair up and nested elements close innermost first, because
// each element holds the values that were current just before it. The small helpers convert sizes,
// lengths and colours for these three steps.
int HtmlFontSize(int points) {
  static const int kBelow[7] = {9, 11, 15, 21, 30, 42, 60};
  for (int i = 0; i < 7; ++i)
    if (points < kBelow[i]) return i + 1;
  return 8;
}

// Works in HTML sizes, not points: 12 points is size 3, so one step up gives size 4, which is 18
// points. Steps past either end stay at 8 or 72.
int StepFontSize(int points, int steps) {
  int n = std::clamp(HtmlFontSize(points) + steps, 1, 8);
  return FontSizeTable[n - 1];
}

// With duplicate attributes the first one written wins. The pointer goes into the attributes
// vector, so it is good only until that vector changes.
const HtmlAttribute* HtmlTag::Find(int nameCode) const {
  for (const HtmlAttribute& a : attributes)
    if (a.nameCode == nameCode) return &a;
  return nullptr;
}

// A null result covers both a missing attribute and one written without a value; callers that must
// tell them apart use Find.
const char* HtmlTag::Value(int nameCode) const {
  const HtmlAttribute* a = Find(nameCode);
  return a ? a->value : nullptr;
}

namespace {

// A decimal attribute value, saturated to int.
int DecimalValue(const char* text) {
  // strtol stops at the first character that is no digit, so "50%" gives 50 and text without a
  // number gives 0. The clamp matters where long is wider than int.
  long v = strtol(text, nullptr, 10);
  return static_cast<int>(std::clamp<long>(v, INT_MIN, INT_MAX));
}

// Round half up, as the sheet's sizes are rounded.
int RoundSize(float v) { return ClampToInt(v + 0.5f); }

// A length from the sheet in points; `size` is the element's own font size.
int Length(const StyleRule& rule, int size) {
  // Plain numbers, px and pt all count as points. The relative kinds scale with size: at 12
  // points, 150 percent and 1.5em both give 18, and 1ex is half an em, 6.
  switch (rule.kind) {
    case kValueNumber:
    case kValuePx:
    case kValuePt:
      return ClampToInt(rule.number);
    case kValuePercent:
      return ClampToInt(rule.number * static_cast<float>(size) * 0.01f);
    case kValueEm:
      return ClampToInt(rule.number * static_cast<float>(size));
    case kValueEx:
      return ClampToInt(rule.number * static_cast<float>(size) * 0.5f);
    // A rule of another kind, such as a word or a colour, counts as a zero length.
    default:
      return 0;
  }
}

void CopyRgb(int* to, const int* from) {
  to[0] = from[0];
  to[1] = from[1];
  to[2] = from[2];
}

bool SameRgb(const int* a, const int* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

void SwapRgb(int* a, int* b) {
  for (int i = 0; i < 3; ++i) std::swap(a[i], b[i]);
}

std::string UpperText(const char* text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(AsciiToUpper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

void HtmlParser::ComputeElementStyle(HtmlTag& tag) {
  // Results go into s alone; cur is the style surrounding the element and is only read, as the
  // base for relative sizes. No event is raised here.
  TextStyle& s = tag.style;
  const TextStyle& cur = current;
  switch (tag.code) {
    case htmlkw::B: case htmlkw::STRONG:
      s.set |= kStyleBold, s.bold = true;
      break;
    case htmlkw::I: case htmlkw::EM: case htmlkw::CITE: case htmlkw::DFN:
      s.set |= kStyleItalic, s.italic = true;
      break;
    case htmlkw::U:
      s.set |= kStyleUnderline, s.underline = true;
      break;
    case htmlkw::S: case htmlkw::STRIKE:
      s.set |= kStyleStrike, s.strike = true;
      break;
    case htmlkw::CODE: case htmlkw::KBD: case htmlkw::PRE: case htmlkw::SAMP: case htmlkw::TT:
    case htmlkw::VAR: case htmlkw::XMP:
      s.set |= kStyleFont, s.font = styleword::monospace;
      break;
    case htmlkw::CENTER:
      s.set |= kStyleAlign, s.align = 1;
      break;
    case htmlkw::BIG:
      s.set |= kStyleSize, s.size = StepFontSize(cur.size, 1);
      break;
    case htmlkw::SMALL:
      s.set |= kStyleSize, s.size = StepFontSize(cur.size, -1);
      break;
    // Headings step from the surrounding size: within 12-point text H1 becomes 24 points and H2
    // 18.
    case htmlkw::H1: case htmlkw::TITLE:
      s.set |= kStyleBold | kStyleSize, s.bold = true, s.size = StepFontSize(cur.size, 2);
      break;
    case htmlkw::H2:
      s.set |= kStyleBold | kStyleSize, s.bold = true, s.size = StepFontSize(cur.size, 1);
      break;
    case htmlkw::H3: case htmlkw::H4: case htmlkw::H5: case htmlkw::H6:
      s.set |= kStyleBold, s.bold = true;
      break;
    case htmlkw::FONT: {
      if (const char* face = tag.Value(htmlkw::FACE)) s.set |= kStyleFont, s.font = style->Intern(face);
      if (const HtmlAttribute* a = tag.Find(htmlkw::COLOR)) {
        s.set |= kStyleColor;
        ColorFromAttribute(*a, &s.color[0], &s.color[1], &s.color[2], nullptr, nullptr);
      }
      if (const HtmlAttribute* a = tag.Find(htmlkw::BGCOLOR)) {
        s.set |= kStyleBackground;
        ColorFromAttribute(*a, &s.background[0], &s.background[1], &s.background[2], nullptr,
                           nullptr);
      }
      if (const char* size = tag.Value(htmlkw::SIZE)) {
        s.set |= kStyleSize;
        long n;
        // A leading digit means an absolute HTML size, anything else a step from the current one.
        // SIZE=5 gives index 4, 24 points; SIZE=+2 in 12-point text gives 3 - 1 + 2 = 4, also 24.
        // Limiting the parsed number first keeps the addition from overflowing, and the last clamp
        // keeps the index inside the table.
        if (AsciiIsDigit(static_cast<unsigned char>(size[0])))
          n = std::clamp<long>(strtol(size, nullptr, 10), 0, 1000) - 1;
        else
          n = HtmlFontSize(cur.size) - 1 + std::clamp<long>(strtol(size, nullptr, 10), -1000, 1000);
        s.size = FontSizeTable[std::clamp<long>(n, 0, 7)];
      }
      break;
    }
    default:
      break;
  }

  if (const char* v = tag.Value(htmlkw::HEIGHT)) s.set |= kStyleHeight, s.height = DecimalValue(v);
  if (const char* v = tag.Value(htmlkw::WIDTH)) s.set |= kStyleWidth, s.width = DecimalValue(v);
  // One attribute feeds two groups: the first four words set the horizontal alignment, the last
  // three the vertical one. It comes after the tag defaults, so CENTER with ALIGN=RIGHT ends up
  // right-aligned.
  if (const HtmlAttribute* a = tag.Find(htmlkw::ALIGN)) {
    switch (a->valueCode) {
      case htmlkw::LEFT: s.set |= kStyleAlign, s.align = 0; break;
      case htmlkw::CENTER: s.set |= kStyleAlign, s.align = 1; break;
      case htmlkw::RIGHT: s.set |= kStyleAlign, s.align = 2; break;
      case htmlkw::JUSTIFY: s.set |= kStyleAlign, s.align = 3; break;
      case htmlkw::TOP: s.set |= kStyleValign, s.valign = 4; break;
      case htmlkw::MIDDLE: s.set |= kStyleValign, s.valign = 5; break;
      case htmlkw::BOTTOM: s.set |= kStyleValign, s.valign = 6; break;
      default: break;
    }
  }
  bool inline_ = false;
  // The inline rules become a level of the sheet for this element only. They must be in place
  // before the first lookup below and are popped after the last, so a return added in between
  // would leave them in force for later elements.
  if (const char* v = tag.Value(htmlkw::STYLE)) {
    style->ParseInline(v, base);
    inline_ = true;
  }
  // Upper-casing before interning gives names that differ only in ASCII case the same id.
  if (const char* v = tag.Value(htmlkw::ID)) tag.id = style->Intern(UpperText(v).c_str());
  if (const char* v = tag.Value(htmlkw::CLASS)) {
    std::string names = UpperText(v);
    size_t at = 0;
    // Splits the names at white space. An empty piece is skipped: for "A  B" the second space is
    // found with stop equal to at, and the scan moves on to B.
    while (at < names.size()) {
      size_t stop = names.find_first_of(" \t\n\r", at);
      if (stop == std::string::npos) stop = names.size();
      if (stop > at) tag.classes.push_back(style->Intern(names.substr(at, stop - at).c_str()));
      at = stop + 1;
    }
  }
  // An anchor without an HREF value is no link and keeps pseudo at -1. The state has to be set
  // before the lookups, since they match against the tag.
  bool link = tag.code == htmlkw::A && tag.Value(htmlkw::HREF);
  if (link) tag.pseudo = 0;

  const HtmlTag* const* ancestors = open.data();
  int depth = static_cast<int>(open.size());
  // The tag is captured by reference, so a lookup made after tag.pseudo changes matches the new
  // state; the link colours below depend on this.
  auto find = [&](int property) { return style->FindRule(tag, ancestors, depth, property); };
  using namespace styleword;

  if (const StyleRule* r = find(background_color); r && r->kind == kValueColor) {
    // For a BODY the reader made itself, the background colours the canvas instead of the text
    // background.
    if (tag.code == htmlkw::BODY && tag.implicit) s.set |= kStyleCanvas, CopyRgb(s.canvas, r->rgb);
    else s.set |= kStyleBackground, CopyRgb(s.background, r->rgb);
  }
  if (const StyleRule* r = find(font_family); r && r->kind == kValueWord)
    s.set |= kStyleFont, s.font = r->word;
  if (const StyleRule* r = find(font_size)) {
    s.set |= kStyleSize;
    switch (r->kind) {
      case kValueNumber:
        // A plain number is an HTML size, so 3 gives index 2, 12 points; numbers outside 1 to 8
        // take the nearest end.
        s.size = FontSizeTable[std::clamp(RoundSize(r->number) - 1, 0, 7)];
        break;
      case kValuePercent: case kValueEm: case kValueEx:
        s.size = FontSizeTable[HtmlFontSize(s.size) - 1];
        break;
      case kValueStep: {
        // A relative step from the surrounding size: +1 in 12-point text gives 3 + 1 - 1 = 3, 18
        // points. Results off the table become its smallest or largest entry.
        int n = RoundSize(static_cast<float>(HtmlFontSize(cur.size)) + r->number) - 1;
        s.size = n < 0 ? 8 : n > 7 ? 72 : FontSizeTable[n];
        break;
      }
      case kValuePx: case kValuePt:
        // Point and pixel sizes are kept as rounded, without snapping to the table.
        s.size = RoundSize(r->number);
        break;
      default:
        break;
    }
  }
  if (const StyleRule* r = find(font_style); r && r->kind == kValueWord)
    s.set |= kStyleItalic, s.italic = r->word == italic;
  if (const StyleRule* r = find(font_weight)) {
    s.set |= kStyleBold;
    // A weight can switch bold off as well: 400 on a B element leaves it not bold.
    if (r->kind == kValuePercent) s.bold = r->number > 100;
    else if (r->kind == kValueNumber) s.bold = r->number >= 700;
  }
  if (const StyleRule* r = find(color); r && r->kind == kValueColor)
    s.set |= kStyleColor, CopyRgb(s.color, r->rgb);
  if (const StyleRule* r = find(text_decoration); r && r->kind == kValueNumber) {
    // The number is a set of bits, so 5 gives both underline and strike. Bits only switch
    // decorations on; 0 leaves those from the tag or the surrounding text alone.
    int flags = ClampToInt(r->number);
    if (flags & 3) s.set |= kStyleUnderline, s.underline = true;
    if (flags & 4) s.set |= kStyleStrike, s.strike = true;
    if (flags & 8) s.set |= kStyleBlink, s.blink = true;
  }
  if (link) {
    // The colour group's flag stays clear here, so ApplyTag leaves the current colour alone; the
    // value serves as the fallback for the visited colour.
    if (!(s.set & kStyleColor)) CopyRgb(s.color, s.link);
    // Looks the colour up again for each further link state. Without a colour rule, visited falls
    // back to the link's colour and active to visited, so the order of these steps matters.
    tag.pseudo = 1;
    const StyleRule* r = find(color);
    CopyRgb(s.visited, r && r->kind == kValueColor ? r->rgb : s.color);
    tag.pseudo = 2;
    r = find(color);
    CopyRgb(s.active, r && r->kind == kValueColor ? r->rgb : s.visited);
  }
  if (const StyleRule* r = find(text_align); r && r->kind == kValueNumber)
    s.set |= kStyleAlign, s.align = static_cast<uint8_t>(std::clamp(ClampToInt(r->number), 0, 3));
  if (const StyleRule* r = find(vertical_align); r && r->kind == kValueNumber)
    s.set |= kStyleValign, s.valign = static_cast<uint8_t>(std::clamp(ClampToInt(r->number), 4, 6));
  // Relative lengths use s.size, so the font size must be settled before this point: 2em at 18
  // points is 72 / 2 = 36.
  if (const StyleRule* r = find(text_indent)) s.margins |= kMarginIndent, s.indent = Length(*r, s.size);
  if (const StyleRule* r = find(margin_left)) s.margins |= kMarginLeft, s.left = Length(*r, s.size);
  if (const StyleRule* r = find(margin_right)) s.margins |= kMarginRight, s.right = Length(*r, s.size);
  if (const StyleRule* r = find(height)) s.set |= kStyleHeight, s.height = Length(*r, s.size);
  if (const StyleRule* r = find(width)) s.set |= kStyleWidth, s.width = Length(*r, s.size);

  // Must match the ParseInline above, once for each element that had a STYLE value.
  if (inline_) style->PopLevel();
}

namespace {

// Swaps one flag group of an element with the current style; true when the values differed.
// An unchanged group loses its flag, so that closing raises nothing for it.
template <typename T>
bool SwapGroup(TextStyle& element, uint16_t group, T& elementValue, T& currentValue) {
  // A group the element does not set is left untouched on both sides.
  if (!(element.set & group)) return false;
  std::swap(elementValue, currentValue);
  if (elementValue != currentValue) return true;
  element.set &= static_cast<uint16_t>(~group);
  return false;
}

bool SwapColor(TextStyle& element, uint16_t group, int* elementValue, int* currentValue,
               bool raiseEqual) {
  // Like SwapGroup, but raiseEqual reports even an equal colour and keeps its flag, so closing the
  // element raises an event for it too.
  if (!(element.set & group)) return false;
  SwapRgb(elementValue, currentValue);
  if (!SameRgb(elementValue, currentValue) || raiseEqual) return true;
  element.set &= static_cast<uint16_t>(~group);
  return false;
}

// Swaps the margins the element sets; true when one of them changed.
bool SwapMargins(TextStyle& element, TextStyle& cur) {
  // The margin bits are not cleared when nothing changes, so the same function serves opening and
  // closing. Comparing after the swap gives the same answer as before it.
  bool changed = false;
  if (element.margins & kMarginIndent) std::swap(element.indent, cur.indent), changed |= element.indent != cur.indent;
  if (element.margins & kMarginLeft) std::swap(element.left, cur.left), changed |= element.left != cur.left;
  if (element.margins & kMarginRight) std::swap(element.right, cur.right), changed |= element.right != cur.right;
  return changed;
}

}  // namespace

// Needs a style filled by ComputeElementStyle. If the current size is 12 and the element's is 18,
// the swap leaves 18 current and 12 in the element, ready for RestoreTag.
void HtmlParser::ApplyTag(HtmlTag& tag) {
  TextStyle& s = tag.style;
  TextStyle& c = current;
  if (SwapColor(s, kStyleColor, s.color, c.color, false)) SetColor(c.color[0], c.color[1], c.color[2]);
  if (s.set & kStyleBackground) {
    // While firstColor holds, the colour is raised even if it equals the current one. Background
    // and canvas share the flag, so whichever comes first uses it up.
    if (SwapColor(s, kStyleBackground, s.background, c.background, firstColor))
      SetBgColor(c.background[0], c.background[1], c.background[2]);
    firstColor = false;
  }
  if (s.set & kStyleCanvas) {
    if (SwapColor(s, kStyleCanvas, s.canvas, c.canvas, firstColor))
      SetCanvasColor(c.canvas[0], c.canvas[1], c.canvas[2]);
    firstColor = false;
  }
  if (SwapGroup(s, kStyleFont, s.font, c.font)) SetFont(style->Word(c.font));
  if (SwapGroup(s, kStyleSize, s.size, c.size)) SetSize(c.size);
  if (SwapGroup(s, kStyleStrike, s.strike, c.strike)) SetStrike(c.strike);
  if (SwapGroup(s, kStyleBlink, s.blink, c.blink)) SetBlink(c.blink);
  if (SwapGroup(s, kStyleUnderline, s.underline, c.underline)) SetUnderline(c.underline);
  if (SwapGroup(s, kStyleItalic, s.italic, c.italic)) SetItalic(c.italic);
  if (SwapGroup(s, kStyleBold, s.bold, c.bold)) SetBold(c.bold);
  if (SwapGroup(s, kStyleAlign, s.align, c.align)) SetAlignment(c.align);
  // Vertical alignment, like height and width below, raises no event; the swap only keeps the
  // current style right.
  SwapGroup(s, kStyleValign, s.valign, c.valign);
  if (SwapMargins(s, c)) {
    // While marginsPending is set, further margin changes still swap their values but raise no new
    // event.
    if (!marginsPending) SetMargins(c.indent, c.left, c.right, 0, 0);
    marginsPending = true;
  }
  SwapGroup(s, kStyleHeight, s.height, c.height);
  SwapGroup(s, kStyleWidth, s.width, c.width);

  switch (tag.code) {
    case htmlkw::A: ++aDepth; break;
    case htmlkw::ACRONYM: ++acronymDepth; break;
    case htmlkw::BODY: ++bodyDepth; break;
    case htmlkw::HEAD: ++headDepth; break;
    case htmlkw::P: ++pDepth; break;
    case htmlkw::PRE: ++preDepth; break;
    case htmlkw::TD: case htmlkw::TH:
      // A cell puts a tab before its content unless a space is already pending.
      if (!spacePending) {
        PutSpace("\t");
        spacePending = true;
      }
      break;
    default: break;
  }
  // Comes last, when the element's style is already current; RestoreTag calls TagEnded first, so
  // both see that style in force.
  TagStarted(tag);
}

// Undoes the groups in reverse order of ApplyTag. Flags that ApplyTag cleared for unchanged values
// are skipped here. The remaining flags, apart from the canvas, stay set, so a second call would
// swap the element's values back in.
void HtmlParser::RestoreTag(HtmlTag& tag) {
  TagEnded(tag);
  TextStyle& s = tag.style;
  TextStyle& c = current;
  if (s.set & kStyleHeight) std::swap(s.height, c.height);
  if (s.set & kStyleWidth) std::swap(s.width, c.width);
  if (SwapMargins(s, c)) {
    if (!marginsPending) SetMargins(c.indent, c.left, c.right, 0, 0);
    marginsPending = true;
  }
  if (s.set & kStyleValign) std::swap(s.valign, c.valign);
  if (s.set & kStyleAlign) std::swap(s.align, c.align), SetAlignment(c.align);
  if (s.set & kStyleBold) std::swap(s.bold, c.bold), SetBold(c.bold);
  if (s.set & kStyleItalic) std::swap(s.italic, c.italic), SetItalic(c.italic);
  if (s.set & kStyleUnderline) std::swap(s.underline, c.underline), SetUnderline(c.underline);
  if (s.set & kStyleBlink) std::swap(s.blink, c.blink), SetBlink(c.blink);
  if (s.set & kStyleStrike) std::swap(s.strike, c.strike), SetStrike(c.strike);
  // Size, font and the two colours report their return through Reset events, whereas the other
  // groups reuse the Set events with the old value.
  if (s.set & kStyleSize) std::swap(s.size, c.size), ResetSize(c.size);
  if (s.set & kStyleFont) std::swap(s.font, c.font), ResetFont(style->Word(c.font));
  if (s.set & kStyleBackground)
    SwapRgb(s.background, c.background), ResetBgColor(c.background[0], c.background[1], c.background[2]);
  if (s.set & kStyleColor) SwapRgb(s.color, c.color), ResetColor(c.color[0], c.color[1], c.color[2]);
  // The canvas stays until another element sets one.
  s.set &= static_cast<uint16_t>(~kStyleCanvas);
  // These counters must mirror those in ApplyTag case by case, or a depth would never return to
  // its starting value. Table cells have no counter to undo.
  switch (tag.code) {
    case htmlkw::A: --aDepth; break;
    case htmlkw::ACRONYM: --acronymDepth; break;
    case htmlkw::BODY: --bodyDepth; break;
    case htmlkw::HEAD: --headDepth; break;
    case htmlkw::P: --pDepth; break;
    case htmlkw::PRE: --preDepth; break;
    default: break;
  }
}
