// The style-sheet reader of rich text: a subset of CSS read into rules that the HTML reader asks,
// element by element, for the best declaration of one property. Rules carry a level: 0 for the
// printer's default sheet, one more for each STYLE element of a text and each STYLE attribute;
// higher levels win. Errors are recorded (the first one with its position), never thrown.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "libvorn/utils/htmlstyle.h"

class HtmlParser;

// The predefined style words; a word's index is its id. Interned words follow from id 56.
#define VORN_STYLE_WORDS(X)                                                                     \
  X(link, "link") X(visited, "visited") X(active, "active") X(color, "color")                   \
  X(background, "background") X(background_color, "background-color")                          \
  X(background_image, "background-image") X(font, "font") X(font_family, "font-family")        \
  X(font_style, "font-style") X(font_weight, "font-weight") X(font_size, "font-size")           \
  X(text_decoration, "text-decoration") X(text_align, "text-align")                             \
  X(vertical_align, "vertical-align") X(text_indent, "text-indent")                             \
  X(margin_left, "margin-left") X(margin_right, "margin-right") X(margin_top, "margin-top")     \
  X(margin_bottom, "margin-bottom") X(margin, "margin") X(width, "width") X(height, "height")   \
  X(smaller, "smaller") X(larger, "larger") X(xx_small_, "xx_small") X(xx_small, "xx-small")    \
  X(x_small_, "x_small") X(x_small, "x-small") X(small, "small") X(medium, "medium")            \
  X(large, "large") X(x_large_, "x_large") X(x_large, "x-large") X(xx_large_, "xx_large")       \
  X(xx_large, "xx-large") X(normal, "normal") X(italic, "italic") X(oblique, "oblique")         \
  X(bold, "bold") X(bolder, "bolder") X(lighter, "lighter") X(underline, "underline")           \
  X(overline, "overline") X(line_through_, "line_through") X(line_through, "line-through")      \
  X(blink, "blink") X(none, "none") X(monospace, "monospace") X(left, "left")                   \
  X(center, "center") X(right, "right") X(justify, "justify") X(top, "top")                     \
  X(middle, "middle") X(bottom, "bottom")

namespace styleword {
enum Id : int {
#define VORN_STYLE_WORD_ID(id, text) id,
  VORN_STYLE_WORDS(VORN_STYLE_WORD_ID)
#undef VORN_STYLE_WORD_ID
  kCount
};
}  // namespace styleword

inline constexpr int kStyleWordCount = styleword::kCount;
static_assert(kStyleWordCount == 56, "the style word ids are fixed");
extern const char* const StyleWordTable[kStyleWordCount];

// Value kinds of a rule.
enum StyleValueKind : uint8_t {
  kValueNumber = 0,
  kValueWord = 1,
  kValueUrl = 2,
  kValueColor = 3,
  kValuePercent = 4,
  kValueStep = 5,     // a relative font size step (smaller -1, larger +1)
  kValueEm = 6,
  kValueEx = 7,
  kValuePx = 8,
  kValuePt = 9,       // in, pc, cm and mm are read as points
};

// One compound selector: each field -1 for any.
struct SimpleSelector {
  int tag = -1;        // HTML keyword code
  int id = -1;         // interned upper-cased word
  int cls = -1;        // interned upper-cased word
  int pseudo = -1;     // word id as written (link, visited, active are 0..2)
};

struct StyleRule {
  // The element first, then the ancestors it must lie inside, innermost first. Empty for the
  // rules of a STYLE attribute, which match any element.
  std::vector<SimpleSelector> selector;
  int specificity = 0;  // ids * 65536 + (classes + pseudo-classes) * 256 + tags
  int level = 0;
  int property = -1;    // style word id 3..22
  uint8_t kind = kValueNumber;
  bool important = false;
  float number = 0;     // kinds other than word, url and colour
  int word = -1;        // kinds word and url
  int rgb[3] = {0, 0, 0};
};

// What a rule holds, for callers outside the HTML reader.
struct ValueInfo {
  int r = 0, g = 0, b = 0;
  float number = 0;
  const char* text = nullptr;   // a word of the parser that filled it, valid while it lives
  const char* unit = nullptr;   // "%", "px", "pt" or none
  bool hasColor = false, hasNumber = false, hasText = false, important = false, isUrl = false;
};

class StyleParser {
public:
  StyleParser();
  virtual ~StyleParser();
  StyleParser(const StyleParser&) = delete;
  StyleParser& operator=(const StyleParser&) = delete;

  // Records the message at the read position unless an error is already recorded.
  virtual void SetError(const char* message);
  // Asked about every url() value (after the base is put in front). False rejects it; a message
  // stored through `message` is then reported as the error (the value is used all the same).
  virtual bool ValidateResourceFile(const char* name, const char** message) = 0;

  // The id of a word: a predefined word (case-sensitive), an interned one, or a new one (a copy
  // is kept). Null counts as "".
  int Intern(const char* text);
  // The id of a word already known, -1 otherwise; nothing is added.
  int FindWord(const char* text) const;
  // The text of an id; none for a negative id or one never interned.
  const char* Word(int id) const;

  // Raises the level by 1 and reads rule blocks at it. False on a syntax error; the rules read
  // before it stay.
  bool AddSheet(const char* text, const char* base);
  // Replaces every rule of `level` with the rules of the text, placed after (older than) the
  // rules that remain. The level becomes the higher of the current one and `level`.
  bool ParseSheet(const char* text, const char* base, int level);
  // Raises the level by 1 and reads a declaration list with no selector and no braces.
  bool ParseInline(const char* text, const char* base);
  // Drops the rules of the current level and lowers the level by 1.
  void PopLevel();
  // Drops the newest rules while their level is above `level`; the level becomes that of the
  // newest remaining rule (-1 when none is left).
  void PopToLevel(int level);
  void RemoveLevel(int level);

  // The best rule of a property for an element inside the open elements (outermost first,
  // innermost last), or none. Important rules first, then the higher level, then the higher
  // specificity, then the newest.
  const StyleRule* FindRule(const HtmlTag& tag, const HtmlTag* const* open, int openCount,
                            int property) const;

  bool GetError(const char** message, int* position) const;
  void ClearError();

  // Queries on the rules of one level, each reading a selector text. The lists are malloc'ed
  // arrays of malloc'ed lower-case texts, owned by the caller.
  char** ListSelectors(int level, int* count);
  char** ListProperties(const char* selector, int level, int* count);
  bool HasSelector(const char* selector, int level);
  const StyleRule* FindDeclaration(const char* selector, const char* property, int level);

  int level = 0;
  std::vector<StyleRule> rules;   // oldest first; the newest is at the back

protected:
  enum TokenKind {
    kTokError = 0, kTokEnd, kTokWord, kTokNumber, kTokOpen, kTokClose, kTokColon, kTokSemi,
    kTokDot, kTokHash, kTokBang, kTokComma, kTokParen, kTokEndParen
  };

  void Begin(const char* text, const char* base);
  void NextToken();
  void ReportError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool ParseRuleBlocks();
  bool ParseSelectors(std::vector<std::vector<SimpleSelector>>* group);
  bool ParseSelector(std::vector<SimpleSelector>* chain);
  bool ParseDeclarations(const std::vector<std::vector<SimpleSelector>>& group);
  bool ParseValue(int property, std::vector<StyleRule>* out);
  bool ParseColor(StyleRule* rule);
  bool ParseUrl(StyleRule* rule);
  bool ParseFontFamily(StyleRule* rule);
  bool ParseFontWeight(StyleRule* rule);
  bool ParseFontSize(StyleRule* rule);
  bool ParseLength(StyleRule* rule, const char* error);
  bool ReadQuerySelector(const char* text, std::vector<SimpleSelector>* chain);

  const char* input = nullptr;
  int pos = 0;                       // next byte to read
  const char* base = nullptr;        // not owned
  int tokKind = kTokEnd;
  std::string tokText;
  float tokNumber = 0;
  int tokUnit = kValueNumber;

  std::vector<std::string> words;    // interned words, id = index + 56
  std::unordered_map<std::string, int> wordIds;

  bool error = false;
  int errorPos = 0;
  std::string errorText;

  // The rules by property and by the most telling part of their first simple selector (its id,
  // else its class, else its tag, else nothing), so that a start tag looks only at the rules
  // that can apply to it. The index follows `rules` as they grow at the newest end; a change
  // below that marks where it must be made again from (RulesChangedFrom).
  struct RuleIndex {
    std::unordered_map<uint64_t, std::vector<uint32_t>> buckets;  // rule positions, oldest first
    std::vector<uint64_t> keys;   // the bucket of each indexed rule
    size_t valid = 0;             // the indexed rules before this position are unchanged
  };
  mutable RuleIndex ruleIndex;
  void RulesChangedFrom(size_t position) { ruleIndex.valid = std::min(ruleIndex.valid, position); }
  void SyncRuleIndex() const;
};

// The style parser of an HtmlParser: url() values are checked by asking the HTML reader.
class HtmlStyleParser : public StyleParser {
public:
  explicit HtmlStyleParser(HtmlParser* owner) : parser(owner) {}
  bool ValidateResourceFile(const char* name, const char** message) override;

  HtmlParser* parser;   // not owned; none accepts every address
};

// Fills `out` from a rule. False (out cleared) for no rule and for the kinds that have no
// outside form (relative steps, em, ex), which are reported as a BUG.
bool GetValueInfo(const StyleParser& parser, const StyleRule* rule, ValueInfo* out);
