/*
 * Reads style sheets into one flat list of single-property rules and picks the rule that wins for
 * an element. NextToken cuts the text into tokens, the Parse methods work on the current token and
 * leave the first one they do not use, and ParseDeclarations appends the finished rules. Names are
 * compared as integer ids from Intern. FindRule searches through an index that catches up on
 * demand, so code that removes or shifts rules has to call RulesChangedFrom. The first error is
 * kept until ClearError.
 */
#include "libvorn/utils/cssparser.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "libvorn/utils/clamps.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/htmlparser.h"

// A word's position here is its id, which FindWord returns and Word turns back into text.
// ParseDeclarations takes the run of ids from color to height for the properties, so a new word
// must not land inside that run unless it is one.
const char* const StyleWordTable[kStyleWordCount] = {
#define VORN_STYLE_WORD_TEXT(id, text) text,
    VORN_STYLE_WORDS(VORN_STYLE_WORD_TEXT)
#undef VORN_STYLE_WORD_TEXT
};

namespace {

// Words met while parsing are numbered from here on: words[0] has this id, words[1] the next.
constexpr int kFirstInterned = kStyleWordCount;

// A '-' cannot begin a word because NextToken reads it as the sign of a number; inside a word it
// is allowed. The backslash is here so that a word may begin with an escaped character.
bool IsWordStart(int c) { return AsciiIsAlpha(c) || c == '_' || c == '\\'; }
bool IsWordChar(int c) { return AsciiIsAlnum(c) || c == '_' || c == '-'; }

std::string Upper(const std::string& text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(AsciiToUpper(static_cast<unsigned char>(c)));
  return out;
}

// Exact comparison for the queries: -1 equals only -1 here, while in Matches it accepts anything.
bool SameSelector(const std::vector<SimpleSelector>& a, const std::vector<SimpleSelector>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].tag != b[i].tag || a[i].id != b[i].id || a[i].cls != b[i].cls ||
        a[i].pseudo != b[i].pseudo)
      return false;
  return true;
}

// A field of -1 asks for nothing, so a selector with all four unset fits every element. The ids in
// the tag have to come from the same word numbering as the rules.
bool Matches(const SimpleSelector& s, const HtmlTag& tag) {
  if (s.tag != -1 && s.tag != tag.code) return false;
  if (s.id != -1 && s.id != tag.id) return false;
  if (s.pseudo != -1 && s.pseudo != tag.pseudo) return false;
  if (s.cls != -1 && std::find(tag.classes.begin(), tag.classes.end(), s.cls) == tag.classes.end())
    return false;
  return true;
}

// Ids outweigh classes and classes outweigh tags while the two lower counts stay below 256. For
// "ul li.x #y" there are one id, one class and two tags: 65536 + 256 + 2 = 65794. A pseudo-class
// counts as a class, an empty chain gives 0.
int Specificity(const std::vector<SimpleSelector>& chain) {
  int ids = 0, classes = 0, tags = 0;
  for (const SimpleSelector& s : chain) {
    if (s.id != -1) ++ids;
    if (s.cls != -1) ++classes;
    if (s.pseudo != -1) ++classes;
    if (s.tag != -1) ++tags;
  }
  return ids * 65536 + classes * 256 + tags;
}

// Copies the texts into a malloc'ed array closed by a null pointer. No texts still give an array,
// holding just that null; a null result means the array itself could not be allocated. If a copy
// fails, the list ends early and *count tells how many texts it has.
char** TakeList(std::vector<std::string>& texts, int* count) {
  *count = 0;
  char** list = static_cast<char**>(malloc(sizeof(char*) * (texts.size() + 1)));
  if (!list) {
    ReportOutOfMemory();
    return nullptr;
  }
  for (const std::string& t : texts) {
    char* copy = StrDup(t.c_str());
    if (!copy) break;
    list[(*count)++] = copy;
  }
  list[*count] = nullptr;
  return list;
}

}  // namespace

StyleParser::StyleParser() = default;
StyleParser::~StyleParser() = default;

void StyleParser::SetError(const char* message) {
  // Later errors are dropped, so the general message a caller adds on its way out does not hide
  // the specific one. errorPos is where reading had got to, usually just behind the current token.
  if (error) return;
  error = true;
  errorPos = pos;
  errorText = message ? message : "";
}

// Compares with case and adds nothing, so it suits words that may be unknown. The fixed table goes
// first, which keeps its ids valid for the constants in styleword.
int StyleParser::FindWord(const char* text) const {
  if (!text) text = "";
  for (int i = 0; i < kStyleWordCount; ++i)
    if (strcmp(StyleWordTable[i], text) == 0) return i;
  auto it = wordIds.find(text);
  return it == wordIds.end() ? -1 : it->second;
}

int StyleParser::Intern(const char* text) {
  if (!text) text = "";
  int id = FindWord(text);
  if (id >= 0) return id;
  // The id follows from the position the word is about to take, so it must be computed before the
  // word is appended.
  id = kFirstInterned + static_cast<int>(words.size());
  words.emplace_back(text);
  wordIds.emplace(words.back(), id);
  return id;
}

const char* StyleParser::Word(int id) const {
  // Rules may carry -1 for "no word", as the font shorthand does without a family; they get null
  // here.
  if (id < 0) return nullptr;
  if (id < kStyleWordCount) return StyleWordTable[id];
  size_t i = static_cast<size_t>(id - kFirstInterned);
  return i < words.size() ? words[i].c_str() : nullptr;
}

bool StyleParser::GetError(const char** message, int* position) const {
  if (message) *message = error ? errorText.c_str() : nullptr;
  if (position) *position = error ? errorPos : 0;
  return error;
}

void StyleParser::ClearError() {
  error = false;
  errorPos = 0;
  errorText.clear();
}

// ---- tokens ----

void StyleParser::Begin(const char* text, const char* sheetBase) {
  // The text and the base are not copied and must outlive the parse. An error from an earlier
  // parse stays recorded.
  input = text ? text : "";
  pos = 0;
  base = sheetBase;
  // The Parse methods expect their first token to be loaded already.
  NextToken();
}

void StyleParser::NextToken() {
  tokText.clear();
  tokNumber = 0;
  tokUnit = kValueNumber;
  for (;;) {
    while (AsciiIsSpace(static_cast<unsigned char>(input[pos]))) ++pos;
    if (input[pos] == '/' && input[pos + 1] == '*') {
      const char* close = strstr(input + pos + 2, "*/");
      if (!close) {
        // Moving to the end of the text makes the next read return kTokEnd instead of meeting the
        // same comment again.
        pos += static_cast<int>(strlen(input + pos));
        tokKind = kTokError;
        ReportError("unterminated comment");
        return;
      }
      pos = static_cast<int>(close - input) + 2;
      continue;
    }
    break;
  }
  unsigned char c = static_cast<unsigned char>(input[pos]);
  if (c == '\0') {
    tokKind = kTokEnd;
    return;
  }
  if (IsWordStart(c) || c == '#') {
    tokKind = c == '#' ? kTokHash : kTokWord;
    // The '#' stays in the token: a colour such as "#ff0000" is passed on whole, and ParseSelector
    // cuts it off for an id.
    if (c == '#') tokText += input[pos++];
    for (;;) {
      unsigned char d = static_cast<unsigned char>(input[pos]);
      // The escaped character is taken as it is, even one that would end the word: "a\.b" gives
      // "a.b".
      if (d == '\\' && input[pos + 1]) {
        tokText += input[pos + 1];
        pos += 2;
      } else if (d == '\\') {
        // A backslash as the very last character has nothing to escape and is dropped; the next
        // turn then sees the end of the text.
        ++pos;
      } else if (IsWordChar(d) || (tokText.empty() && IsWordStart(d))) {
        tokText += static_cast<char>(d);
        ++pos;
      } else {
        break;
      }
    }
    return;
  }
  if (c == '"' || c == '\'') {
    ++pos;
    for (;;) {
      char d = input[pos];
      if (d == '\0') {
        tokKind = kTokError;
        ReportError("quoted value incorrectly terminated");
        return;
      }
      ++pos;
      if (d == static_cast<char>(c)) break;
      // An escaped character is taken after the test for the closing quote, so \" inside a "..."
      // text does not end it.
      if (d == '\\' && input[pos]) d = input[pos++];
      tokText += d;
    }
    // Quoted text becomes an ordinary word token. The quotes serve to carry blanks, dots and
    // slashes, which would end a bare word.
    tokKind = kTokWord;
    return;
  }
  if (AsciiIsDigit(c) || c == '+' || c == '-') {
    int start = pos;
    if (c == '+' || c == '-') ++pos;
    while (AsciiIsDigit(static_cast<unsigned char>(input[pos])) || input[pos] == '.') ++pos;
    // Sign, digits and dots form the number, the letters or '%' right behind it the unit: "12px"
    // splits into "12" and "px".
    int unitStart = pos;
    while (AsciiIsAlpha(static_cast<unsigned char>(input[pos])) || input[pos] == '%') ++pos;
    tokText.assign(input + start, static_cast<size_t>(pos - start));
    std::string numeric(input + start, static_cast<size_t>(unitStart - start));
    std::string unit(input + unitStart, static_cast<size_t>(pos - unitStart));
    double v = strtod(numeric.c_str(), nullptr);
    tokKind = kTokNumber;
    // Inches, picas, centimetres and millimetres become points here, so rules know no such units:
    // "2pc" is stored as 24 points and "1in" as 72. Units compare with case.
    if (unit.empty()) tokUnit = kValueNumber;
    else if (unit == "%") tokUnit = kValuePercent;
    else if (unit == "em") tokUnit = kValueEm;
    else if (unit == "ex") tokUnit = kValueEx;
    else if (unit == "px") tokUnit = kValuePx;
    else if (unit == "pt") tokUnit = kValuePt;
    else if (unit == "in") tokUnit = kValuePt, v *= 72;
    else if (unit == "pc") tokUnit = kValuePt, v *= 12;
    else if (unit == "cm") tokUnit = kValuePt, v *= 28.346457;
    else if (unit == "mm") tokUnit = kValuePt, v *= 2.8346457;
    else {
      // Reported while the kind is still kTokNumber, so that the message quotes the token; with
      // kTokError it would say "near ERROR".
      ReportError("invalid number: '%s'", tokText.c_str());
      tokKind = kTokError;
      return;
    }
    tokNumber = static_cast<float>(v);
    return;
  }
  // The character is passed before it is examined, so an unexpected one is reported once and the
  // next read goes on behind it.
  ++pos;
  switch (c) {
    case '{': tokKind = kTokOpen; return;
    case '}': tokKind = kTokClose; return;
    case ':': tokKind = kTokColon; return;
    case ';': tokKind = kTokSemi; return;
    case '.': tokKind = kTokDot; return;
    case '!': tokKind = kTokBang; return;
    case ',': tokKind = kTokComma; return;
    case '(': tokKind = kTokParen; return;
    case ')': tokKind = kTokEndParen; return;
    default: break;
  }
  tokKind = kTokError;
  ReportError("unexpected character '%c'", static_cast<char>(c));
}

// Puts the current token in front of the message, not the one the message may be about. For
// "colour: red" the value has been read already, which gives "near red: unrecognized property
// 'colour'". Punctuation leaves the quoted part empty. The formatted message is cut at 511
// characters; the token text is outside that limit.
void StyleParser::ReportError(const char* format, ...) {
  const char* near = "";
  if (tokKind == kTokEnd) near = "EOF";
  else if (tokKind == kTokError) near = "ERROR";
  else if (tokKind == kTokWord || tokKind == kTokNumber || tokKind == kTokHash) near = tokText.c_str();
  char message[512];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  std::string text = "near ";
  text += near;
  text += ": ";
  text += message;
  SetError(text.c_str());
}

// ---- sheets ----

bool StyleParser::AddSheet(const char* text, const char* sheetBase) {
  // The new sheet ranks above every earlier one. If parsing fails, the level stays raised and the
  // declarations completed before the error stay in rules; PopLevel takes both back.
  ++level;
  Begin(text, sheetBase);
  return ParseRuleBlocks();
}

// Replaces the rules of one level. The others are set aside while the sheet is parsed into the
// empty list and are put back behind the new rules, even when parsing failed. Since the positions
// of the old rules shift, the whole index is given up first.
bool StyleParser::ParseSheet(const char* text, const char* sheetBase, int sheetLevel) {
  RemoveLevel(sheetLevel);
  std::vector<StyleRule> kept;
  kept.swap(rules);
  RulesChangedFrom(0);
  int before = level;
  // ParseDeclarations stamps this level on each rule, so it is borrowed for the parse.
  level = sheetLevel;
  Begin(text, sheetBase);
  bool ok = ParseRuleBlocks();
  // The new rules are older than every rule that remains.
  rules.insert(rules.end(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
  // With 2 before and sheet level 0 the level stays 2; with -1 before it becomes 0. The next
  // AddSheet thus still ranks above everything present.
  level = std::max(before, sheetLevel);
  return ok;
}

bool StyleParser::ParseInline(const char* text, const char* sheetBase) {
  ++level;
  Begin(text, sheetBase);
  // A group of one empty chain, not an empty group: the chain fits any element and has specificity
  // 0, whereas without a chain no rule would be made. Reading stops without complaint at the first
  // token that cannot continue the list.
  return ParseDeclarations({std::vector<SimpleSelector>()});
}

void StyleParser::RemoveLevel(int which) {
  auto first = std::find_if(rules.begin(), rules.end(),
                            [which](const StyleRule& r) { return r.level == which; });
  // Rules before the first removed one keep their positions and index entries; those behind it
  // move down and are indexed again. When no rule has the level, this position equals the size and
  // nothing changes.
  RulesChangedFrom(size_t(first - rules.begin()));
  rules.erase(std::remove_if(first, rules.end(),
                             [which](const StyleRule& r) { return r.level == which; }),
              rules.end());
}

void StyleParser::PopLevel() {
  RemoveLevel(level);
  --level;
}

// Takes rules off the back until one is at or below the level, which relies on higher levels
// standing later in the list. The current level then comes from the last rule left: with rules at
// 0, 1 and 3, PopToLevel(2) leaves level 1, and an empty list gives -1.
void StyleParser::PopToLevel(int which) {
  while (!rules.empty() && rules.back().level > which) rules.pop_back();
  RulesChangedFrom(rules.size());
  level = rules.empty() ? -1 : rules.back().level;
}

bool StyleParser::ParseRuleBlocks() {
  // These are the tokens that can begin a selector. Rules of earlier blocks remain when a later
  // block fails.
  while (tokKind == kTokWord || tokKind == kTokColon || tokKind == kTokDot || tokKind == kTokHash) {
    std::vector<std::vector<SimpleSelector>> group;
    if (!ParseSelectors(&group)) return false;
    if (tokKind != kTokOpen) {
      ReportError("missing rule block or invalid selector");
      return false;
    }
    NextToken();
    if (!ParseDeclarations(group)) return false;
    if (tokKind != kTokClose) {
      ReportError("unterminated rule block or invalid property definition");
      return false;
    }
    NextToken();
  }
  // Any other token ends the sheet; only a token the reader could not read is a failure.
  return tokKind != kTokError;
}

bool StyleParser::ParseSelectors(std::vector<std::vector<SimpleSelector>>* group) {
  for (;;) {
    std::vector<SimpleSelector> chain;
    if (!ParseSelector(&chain)) return false;
    // A chain is empty when nothing stands between two commas. It has to be skipped, because an
    // empty chain fits every element.
    if (!chain.empty()) group->push_back(std::move(chain));
    if (tokKind != kTokComma) return true;
    NextToken();
  }
}

// Compound selectors as written run from the outermost ancestor to the element; the chain is
// kept the other way round.
bool StyleParser::ParseSelector(std::vector<SimpleSelector>* chain) {
  // Each of the four kinds tested here is consumed by one of the steps below, so every turn moves
  // forward.
  while (tokKind == kTokWord || tokKind == kTokColon || tokKind == kTokDot || tokKind == kTokHash) {
    SimpleSelector s;
    if (tokKind == kTokWord) {
      s.tag = HtmlKeywordCode(tokText.c_str());
      NextToken();
    }
    if (tokKind == kTokHash) {
      // Ids and classes are stored in upper case, so their case in the sheet does not matter; a
      // pseudo-class is kept as written. The tag's own ids must be interned in the same way to
      // match.
      s.id = Intern(Upper(tokText.substr(1)).c_str());
      NextToken();
    }
    if (tokKind == kTokDot) {
      NextToken();
      if (tokKind != kTokWord) {
        ReportError("expected class name");
        return false;
      }
      s.cls = Intern(Upper(tokText).c_str());
      NextToken();
    }
    if (tokKind == kTokColon) {
      NextToken();
      if (tokKind != kTokWord) {
        ReportError("expected pseudo-class name");
        return false;
      }
      s.pseudo = Intern(tokText.c_str());
      NextToken();
    }
    // For "ul li" the chain becomes li, ul. Element 0 is thus the part the element itself must
    // fit, which FindRule and IndexKey rely on.
    chain->insert(chain->begin(), s);
  }
  return true;
}

bool StyleParser::ParseDeclarations(const std::vector<std::vector<SimpleSelector>>& group) {
  while (tokKind == kTokWord) {
    std::string name = tokText;
    int property = Intern(name.c_str());
    NextToken();
    if (tokKind != kTokColon) {
      ReportError("expected ':' after %s", name.c_str());
      return false;
    }
    NextToken();
    // An unknown name has just received an id beyond the fixed table, so this one range test
    // refuses it together with table words that are not properties.
    if (property < styleword::color || property > styleword::height) {
      ReportError("unrecognized property '%s'", name.c_str());
      return false;
    }
    // The value goes into a list of its own first, so a declaration that fails adds no rule, and
    // "!important" reaches every rule of a shorthand.
    std::vector<StyleRule> made;
    if (!ParseValue(property, &made)) return false;
    bool important = false;
    if (tokKind == kTokBang) {
      NextToken();
      if (tokKind != kTokWord || tokText != "important") {
        ReportError("expected 'important'");
        return false;
      }
      important = true;
      NextToken();
    }
    // Each selector of the group gets its own copy: "h1, h2 { margin: 0 }" makes 2 x 4 = 8 rules.
    for (const std::vector<SimpleSelector>& chain : group) {
      for (StyleRule& r : made) {
        StyleRule rule = r;
        rule.selector = chain;
        rule.specificity = Specificity(chain);
        rule.level = level;
        rule.important = important;
        rules.push_back(std::move(rule));
      }
    }
    // A missing ';' ends the list without an error. In a sheet the caller then insists on '}', so
    // "color: red blue" fails there.
    if (tokKind != kTokSemi) return true;
    NextToken();
  }
  return true;
}

// ---- values ----

namespace {

struct WordValue {
  int word;
  float value;
};

// Leaves *value alone when the word is not in the table. The -1 of an unknown word finds nothing,
// so callers pass FindWord's result unchecked.
bool LookUp(int word, const WordValue* table, size_t n, float* value) {
  for (size_t i = 0; i < n; ++i)
    if (table[i].word == word) {
      *value = table[i].value;
      return true;
    }
  return false;
}

using namespace styleword;

const WordValue kWeights[] = {{normal, 400}, {bold, 700}};
// Percentages, stored with kValuePercent so that they cannot be taken for the absolute weights
// above.
const WordValue kRelativeWeights[] = {{bolder, 150}, {lighter, 50}};
// Steps 1 to 7, stored as plain numbers: "large" and "5" give the same font size rule.
const WordValue kSizes[] = {{xx_small_, 1}, {xx_small, 1}, {x_small_, 2}, {x_small, 2},
                            {small, 3},     {medium, 4},   {large, 5},    {x_large_, 6},
                            {x_large, 6},   {xx_large_, 7}, {xx_large, 7}};
// Each decoration is a bit of its own, so ParseValue can add them up: underline with line-through
// is 1 + 4 = 5.
const WordValue kDecorations[] = {{underline, 1}, {overline, 2}, {line_through_, 4},
                                  {line_through, 4}, {blink, 8}, {none, 0}};
const WordValue kAligns[] = {{left, 0}, {center, 1}, {right, 2}, {justify, 3}};
const WordValue kValigns[] = {{top, 4}, {middle, 5}, {bottom, 6}};

}  // namespace

bool StyleParser::ParseColor(StyleRule* rule) {
  rule->kind = kValueColor;
  if (tokKind == kTokWord && tokText == "rgb") {
    NextToken();
    if (tokKind != kTokParen) {
      ReportError("expected rgb() arguments");
      return false;
    }
    NextToken();
    for (int i = 0; i < 3; ++i) {
      // The commas are optional; "rgb(1 2 3)" reads like "rgb(1, 2, 3)".
      if (i > 0 && tokKind == kTokComma) NextToken();
      if (tokKind != kTokNumber || (tokUnit != kValueNumber && tokUnit != kValuePercent)) {
        ReportError("invalid rgb value");
        return false;
      }
      // A percentage is scaled to 255 and then limited: 100% gives 255, 120% gives 306 and is cut
      // to 255, a negative value ends at 0.
      float v = tokUnit == kValuePercent ? 255.0f * tokNumber / 100.0f : tokNumber;
      rule->rgb[i] = std::clamp(ClampToInt(v), 0, 255);
      NextToken();
    }
    if (tokKind != kTokEndParen) {
      ReportError("expected end of rgb() arguments");
      return false;
    }
    NextToken();
    return true;
  }
  if ((tokKind == kTokWord || tokKind == kTokHash) &&
      ::ParseColor(tokText.c_str(), &rule->rgb[0], &rule->rgb[1], &rule->rgb[2], nullptr, nullptr)) {
    NextToken();
    return true;
  }
  ReportError("invalid color value");
  return false;
}

bool StyleParser::ParseUrl(StyleRule* rule) {
  rule->kind = kValueUrl;
  if (tokKind != kTokWord) {
    ReportError("invalid url");
    return false;
  }
  // Takes either the address itself or url(...) around it. A name with a dot or slash arrives
  // whole only when quoted.
  std::string address = tokText;
  NextToken();
  if (address == "url" && tokKind == kTokParen) {
    NextToken();
    if (tokKind != kTokWord) {
      ReportError("invalid url");
      return false;
    }
    address = tokText;
    NextToken();
    if (tokKind != kTokEndParen) {
      ReportError("invalid url");
      return false;
    }
    NextToken();
  }
  // An address with a ':' counts as complete. Others are put below the base with exactly one '/'
  // added if needed: "a.png" with base "pics" becomes "pics/a.png".
  if (address.find(':') == std::string::npos && base) {
    std::string full = base;
    if (full.empty() || full.back() != '/') full += '/';
    address = full + address;
  }
  const char* message = nullptr;
  // The message goes in as an argument, not as the format, since it may contain '%'. A refused
  // address is noted as an error, but the rule is made and parsing continues.
  if (!ValidateResourceFile(address.c_str(), &message) && message) ReportError("%s", message);
  rule->word = Intern(address.c_str());
  return true;
}

bool StyleParser::ParseFontFamily(StyleRule* rule) {
  rule->kind = kValueWord;
  std::string family;
  for (;;) {
    if (tokKind != kTokWord) {
      ReportError("invalid font family");
      return false;
    }
    // The list is kept as one word without blanks after the commas: "Arial, Helvetica" is interned
    // as "Arial,Helvetica".
    family += tokText;
    NextToken();
    if (tokKind != kTokComma) break;
    family += ',';
    NextToken();
  }
  rule->word = Intern(family.c_str());
  return true;
}

// Returns false without consuming the token, touching the rule or reporting an error. ParseValue
// relies on this twice: font-weight adds its own message, and the font shorthand goes on with its
// default weight.
bool StyleParser::ParseFontWeight(StyleRule* rule) {
  float v;
  int w = tokKind == kTokWord ? FindWord(tokText.c_str()) : -1;
  if (LookUp(w, kWeights, std::size(kWeights), &v)) {
    rule->kind = kValueNumber;
  } else if (LookUp(w, kRelativeWeights, std::size(kRelativeWeights), &v)) {
    rule->kind = kValuePercent;
  } else if (tokKind == kTokNumber && tokUnit == kValueNumber) {
    rule->kind = kValueNumber;
    v = tokNumber;
  } else {
    return false;
  }
  rule->number = v;
  NextToken();
  return true;
}

bool StyleParser::ParseFontSize(StyleRule* rule) {
  float v;
  int w = tokKind == kTokWord ? FindWord(tokText.c_str()) : -1;
  if (w == smaller || w == larger) {
    // Relative sizes are one step down or up and have a kind of their own, apart from the absolute
    // steps.
    rule->kind = kValueStep;
    rule->number = w == smaller ? -1 : 1;
  } else if (LookUp(w, kSizes, std::size(kSizes), &v)) {
    rule->kind = kValueNumber;
    rule->number = v;
  } else if (tokKind == kTokNumber) {
    rule->kind = static_cast<uint8_t>(tokUnit);
    rule->number = tokNumber;
  } else {
    return false;
  }
  NextToken();
  return true;
}

// Length errors are reported but leave a rule of 0 and let the declaration list go on.
bool StyleParser::ParseLength(StyleRule* rule, const char* message) {
  if (tokKind == kTokNumber) {
    rule->kind = static_cast<uint8_t>(tokUnit);
    rule->number = tokNumber;
    NextToken();
    return true;
  }
  ReportError("%s", message);
  rule->kind = kValueNumber;
  rule->number = 0;
  // Passing the bad token puts "text-indent: wide;" at its ';', so the next declaration is still
  // read.
  if (tokKind != kTokEnd) NextToken();
  return false;
}

bool StyleParser::ParseValue(int property, std::vector<StyleRule>* out) {
  StyleRule rule;
  rule.property = property;
  float v;
  // Describes the first token of the value only; it is not updated when a case moves on.
  int w = tokKind == kTokWord ? FindWord(tokText.c_str()) : -1;
  switch (property) {
    case color:
    case background:
    case background_color:
      // Both spellings are stored under background_color, so one lookup finds either and the later
      // one counts. A query for "background" itself finds no rule.
      if (property == background) rule.property = background_color;
      if (!ParseColor(&rule)) return false;
      break;
    case background_image:
      if (!ParseUrl(&rule)) return false;
      break;
    case font_family:
      if (!ParseFontFamily(&rule)) return false;
      break;
    case font_style:
      if (w != normal && w != italic && w != oblique) {
        ReportError("invalid font style");
        return false;
      }
      rule.kind = kValueWord;
      rule.word = w == oblique ? italic : w;
      NextToken();
      break;
    case font_weight:
      if (!ParseFontWeight(&rule)) {
        ReportError("invalid font weight");
        return false;
      }
      break;
    case font_size:
      if (!ParseFontSize(&rule)) {
        ReportError("invalid font size");
        return false;
      }
      break;
    case text_decoration: {
      if (!LookUp(w, kDecorations, std::size(kDecorations), &v)) {
        ReportError("invalid decoration");
        return false;
      }
      // The test above did not consume its word, so the loop starts with that same word.
      int flags = 0;
      while (tokKind == kTokWord &&
             LookUp(FindWord(tokText.c_str()), kDecorations, std::size(kDecorations), &v)) {
        flags += static_cast<int>(v);
        NextToken();
      }
      rule.number = static_cast<float>(flags);
      break;
    }
    case text_align:
    case vertical_align: {
      bool ok = property == text_align ? LookUp(w, kAligns, std::size(kAligns), &v)
                                       : LookUp(w, kValigns, std::size(kValigns), &v);
      if (!ok) {
        ReportError(property == text_align ? "invalid alignment" : "invalid vertical alignment");
        return false;
      }
      rule.number = v;
      NextToken();
      break;
    }
    case text_indent:
      ParseLength(&rule, "invalid indent length");
      break;
    case margin_left:
    case margin_right:
    case margin_top:
    case margin_bottom:
      ParseLength(&rule, "invalid margin length");
      break;
    case margin: {
      // top, right, bottom, left; missing ones repeat as in CSS.
      StyleRule sides[4];
      int n = 0;
      // If the first length is bad, no more are read and the 0 it left goes to all four sides.
      if (ParseLength(&sides[n++], "invalid margin length"))
        while (n < 4 && tokKind == kTokNumber) ParseLength(&sides[n++], "invalid margin length");
      // The order matters, as the left side copies a right side that may just have been filled in.
      // "1 2 3" gives top 1, right 2, bottom 3, left 2; "1 2" gives 1, 2, 1, 2.
      if (n == 1) sides[1] = sides[0];
      if (n <= 2) sides[2] = sides[0];
      if (n <= 3) sides[3] = sides[1];
      const int props[4] = {margin_top, margin_right, margin_bottom, margin_left};
      for (int i = 0; i < 4; ++i) {
        sides[i].property = props[i];
        out->push_back(sides[i]);
      }
      return true;
    }
    case width:
    case height:
      if (w == -1 && tokKind == kTokWord && tokText == "auto") {
        rule.kind = kValueNumber;
        rule.number = 0;
        NextToken();
      } else {
        ParseLength(&rule, "invalid size");
      }
      break;
    // Every part may be missing, but they are read in the order style, weight, size, family. All
    // four rules are made regardless, so the shorthand also overrides earlier settings of the
    // parts it leaves out.
    case font: {
      StyleRule style, weight, size, family;
      style.property = font_style;
      style.kind = kValueWord;
      style.word = normal;
      if (w == normal || w == italic || w == oblique) {
        style.word = w == oblique ? italic : w;
        NextToken();
      }
      weight.property = font_weight;
      weight.number = 400;
      // The result is ignored on purpose: in "font: 12pt Arial" the weight refuses a number with a
      // unit, stays 400 and leaves 12pt for the size.
      ParseFontWeight(&weight);
      size.property = font_size;
      size.number = 3;
      ParseFontSize(&size);
      family.property = font_family;
      family.kind = kValueWord;
      family.word = -1;
      if (tokKind == kTokWord && !ParseFontFamily(&family)) return false;
      out->push_back(style);
      out->push_back(weight);
      out->push_back(size);
      out->push_back(family);
      return true;
    }
    default:
      return false;
  }
  out->push_back(rule);
  return true;
}

// ---- cascade ----

namespace {

// An index bucket: a property and the kind and value of what a rule's first simple selector
// names.
enum : uint64_t { kKeyAny = 0, kKeyTag = 1, kKeyId = 2, kKeyClass = 3 };

// The property sits from bit 40 up, the kind in bits 32 to 39 and the id in the low 32 bits, so
// different selectors cannot share a bucket.
uint64_t RuleKey(int property, uint64_t kind, int value) {
  return uint64_t(uint32_t(property)) << 40 | kind << 32 | uint32_t(value);
}

// A rule goes into a single bucket, by id, else class, else tag. That suffices because FindRule
// opens every bucket the element could satisfy: "p.x" is found through its class, and Matches
// checks the tag afterwards. A selector with just a pseudo-class lands among the rules for any
// element.
uint64_t IndexKey(const StyleRule& r) {
  if (r.selector.empty()) return RuleKey(r.property, kKeyAny, 0);
  const SimpleSelector& s = r.selector[0];
  if (s.id != -1) return RuleKey(r.property, kKeyId, s.id);
  if (s.cls != -1) return RuleKey(r.property, kKeyClass, s.cls);
  if (s.tag != -1) return RuleKey(r.property, kKeyTag, s.tag);
  return RuleKey(r.property, kKeyAny, 0);
}

}  // namespace

void StyleParser::SyncRuleIndex() const {
  RuleIndex& x = ruleIndex;
  // The rules from the first changed one on leave the index (they are the newest in every
  // bucket), then every rule not yet indexed joins it.
  while (x.keys.size() > x.valid) {
    // The stored key is needed here because the rule itself may be gone from the list already.
    x.buckets[x.keys.back()].pop_back();
    x.keys.pop_back();
  }
  while (x.keys.size() < rules.size()) {
    const uint64_t key = IndexKey(rules[x.keys.size()]);
    x.buckets[key].push_back(uint32_t(x.keys.size()));
    x.keys.push_back(key);
  }
  x.valid = x.keys.size();
}

const StyleRule* StyleParser::FindRule(const HtmlTag& tag, const HtmlTag* const* open,
                                       int openCount, int property) const {
  // Without rules nothing matches (most printers never read a sheet); the index catches up
  // when rules come.
  if (rules.empty()) return nullptr;
  SyncRuleIndex();
  // The candidates, newest first as the cascade reads them: the rules for any element, for the
  // tag, the id and each class.
  std::vector<uint32_t> candidates;
  auto take = [&](uint64_t kind, int value) {
    auto it = ruleIndex.buckets.find(RuleKey(property, kind, value));
    if (it != ruleIndex.buckets.end())
      candidates.insert(candidates.end(), it->second.begin(), it->second.end());
  };
  take(kKeyAny, 0);
  if (tag.code != -1) take(kKeyTag, tag.code);
  if (tag.id != -1) take(kKeyId, tag.id);
  for (int cls : tag.classes) take(kKeyClass, cls);
  // Higher positions are newer rules. Sorting also brings equal positions together for the removal
  // below, which a class listed twice on the element would produce.
  std::sort(candidates.begin(), candidates.end(), std::greater<uint32_t>());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  const StyleRule* best = nullptr;
  for (uint32_t at : candidates) {
    const StyleRule& r = rules[at];
    if (r.property != property) continue;
    if (!r.selector.empty()) {
      if (!Matches(r.selector[0], tag)) continue;
      // Here at is a position in the open elements, innermost last, and hides the rule position of
      // the outer loop. Each further selector must fit an element farther out than the one before;
      // elements in between may be skipped.
      int at = openCount - 1;
      bool ok = true;
      for (size_t i = 1; i < r.selector.size() && ok; ++i) {
        while (at >= 0 && !Matches(r.selector[i], *open[at])) --at;
        if (at < 0) ok = false;
        --at;
      }
      if (!ok) continue;
    }
    // Importance decides first, then level, then specificity: an important rule of level 0 beats
    // an ordinary one of level 3. On a full tie the rule already held stays, and it is the newer
    // one.
    if (best) {
      if (best->important != r.important) {
        if (best->important) continue;
      } else if (best->level != r.level) {
        if (best->level > r.level) continue;
      } else if (best->specificity >= r.specificity) {
        continue;
      }
    }
    best = &r;
  }
  // Points into the rule list, so it is valid until the list next changes.
  return best;
}

// ---- queries ----

bool StyleParser::ReadQuerySelector(const char* text, std::vector<SimpleSelector>* chain) {
  // Uses the parser's own input and token state, so it must not run in the middle of a parse. A
  // bad selector is recorded as an error, as in a sheet.
  Begin(text, nullptr);
  return ParseSelector(chain) && !chain->empty();
}

char** StyleParser::ListSelectors(int which, int* count) {
  std::vector<std::string> names;
  std::vector<SimpleSelector> seen;
  for (auto it = rules.rbegin(); it != rules.rend(); ++it) {
    if (it->level != which || it->selector.empty()) continue;
    // Only the element's own part is listed: "ul li" appears as "li", newest rule first and each
    // part once.
    const SimpleSelector& s = it->selector[0];
    bool dup = false;
    for (const SimpleSelector& o : seen)
      if (o.tag == s.tag && o.id == s.id && o.cls == s.cls && o.pseudo == s.pseudo) dup = true;
    if (dup) continue;
    seen.push_back(s);
    std::string name;
    if (s.tag >= 0) name += HtmlKeywordName(s.tag);
    if (s.cls >= 0) name += std::string(".") + Word(s.cls);
    if (s.id >= 0) name += std::string("#") + Word(s.id);
    if (s.pseudo >= 0) name += std::string(":") + Word(s.pseudo);
    // Ids and classes are stored in upper case; this gives the list a uniform lower case.
    for (char& c : name) c = static_cast<char>(AsciiToLower(static_cast<unsigned char>(c)));
    names.push_back(name);
  }
  return TakeList(names, count);
}

char** StyleParser::ListProperties(const char* selector, int which, int* count) {
  std::vector<std::string> names;
  std::vector<SimpleSelector> chain;
  // A selector that cannot be read gives the same empty list as one without rules.
  if (ReadQuerySelector(selector, &chain)) {
    for (auto it = rules.rbegin(); it != rules.rend(); ++it) {
      if (it->level != which || !SameSelector(it->selector, chain)) continue;
      std::string name = StyleWordTable[it->property];
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
  }
  return TakeList(names, count);
}

// The whole chain has to be equal. Inline rules are not found this way, since their chain is empty
// and an empty query is refused.
bool StyleParser::HasSelector(const char* selector, int which) {
  std::vector<SimpleSelector> chain;
  if (!ReadQuerySelector(selector, &chain)) return false;
  for (const StyleRule& r : rules)
    if (r.level == which && SameSelector(r.selector, chain)) return true;
  return false;
}

const StyleRule* StyleParser::FindDeclaration(const char* selector, const char* property,
                                              int which) {
  std::vector<SimpleSelector> chain;
  int id = FindWord(property);
  if (id < 0 || !ReadQuerySelector(selector, &chain)) return nullptr;
  // The newest matching declaration is returned; importance and specificity play no part.
  for (auto it = rules.rbegin(); it != rules.rend(); ++it)
    if (it->level == which && it->property == id && SameSelector(it->selector, chain)) return &*it;
  return nullptr;
}

bool GetValueInfo(const StyleParser& parser, const StyleRule* rule, ValueInfo* out) {
  *out = ValueInfo();
  if (!rule) return false;
  out->important = rule->important;
  switch (rule->kind) {
    case kValueNumber:
      out->hasNumber = true;
      out->number = rule->number;
      return true;
    case kValueWord:
    case kValueUrl:
      out->text = parser.Word(rule->word);
      // A rule without a word still returns true, but with hasText false.
      out->hasText = out->text != nullptr;
      out->isUrl = rule->kind == kValueUrl;
      return true;
    case kValueColor:
      out->hasColor = true;
      out->r = rule->rgb[0];
      out->g = rule->rgb[1];
      out->b = rule->rgb[2];
      return true;
    case kValuePercent:
    case kValuePx:
    case kValuePt:
      out->hasNumber = true;
      out->number = rule->number;
      out->unit = rule->kind == kValuePercent ? "%" : rule->kind == kValuePx ? "px" : "pt";
      return true;
    default:
      BugPrintf("Unhandled case in GetValueInfo(%d)\n", rule->kind);
      return false;
  }
}

bool HtmlStyleParser::ValidateResourceFile(const char* name, const char** message) {
  // Without a parser every name is accepted and *message is left as the caller set it.
  return parser ? parser->ValidateResourceFile(name, message) : true;
}
