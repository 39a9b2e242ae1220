// Token kinds and the fixed word ids of the QZ lexer. Every reader of QZ-like text (the compiler's
// parser and back end, the script-file parser, QZS, the savefile text reader) compares token kinds
// and word ids against these constants; they come from words.def, the one list of built-in words.
#pragma once

#include <cstdint>

// The kind of a QZToken. Kinds 13-17 carry a text; the others carry none.
enum QZTokenKind : int {
  kComma = 0,
  kDot = 1,
  kLParen = 2,
  kRParen = 3,
  kLBrace = 4,      // an explicit '{' or a deeper indentation
  kRBrace = 5,      // an explicit '}' or a shallower indentation
  kLBracket = 6,
  kRBracket = 7,
  kEnd = 8,         // statement end: value 59 for ';', 10 for a line end
  kColon = 9,
  kBackslash = 10,  // no scanner produces it
  kBlank = 11,      // GetTokenWithBlanks only; value 32
  kHash = 12,       // '#' in map mode
  chrsy = 13,       // a '...' file name; value = text length
  strsy = 14,       // a double-quoted text or a text document; value = text length
  floatsy = 15,     // a number with a fraction, exponent or #-suffix; value = text length
  intsy = 16,       // an integer; value = text length
  wrdsy = 17,       // a word or operator; value = word id (0xFFFF for a markup block)
  kEof = 18,        // end of input; also returned by some error paths
  kMacroPushed = 19 // a macro replacement was pushed (seen outside ScanToken only on overflow)
};

// Word ids: 1-based 16-bit numbers; 0 is never a word. qzw::kWorld == 16 and so on.
namespace qzw {
#define QZ_WORD(id, name, text) constexpr uint16_t k##name = id;
#include "libvorn/builder/words.def"
#undef QZ_WORD
}  // namespace qzw

// Number of built-in words; words scanned later get the ids after it.
constexpr uint16_t kQZBuiltinWordCount = 466;
// The word id of a markup block token (ReadTagBlock) and the "no word" marker.
constexpr uint16_t kQZNoWord = 0xFFFF;

// The built-in word texts in id order (index = id - 1).
extern const char* const kQZBuiltinWords[kQZBuiltinWordCount];
// Display text of token kinds 0-17 (",", ".", ... "chrsy", "strsy", "floatsy", "intsy", "wrdsy").
extern const char* const kQZTokenKindNames[18];
