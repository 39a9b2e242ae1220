// The vocabulary of the typed-command parser: what a command reference names and where its
// argument list comes from, the groups of argument type bits, the token kinds of one parsed word,
// the built-in argument lists of the world command set, and a thing written as the server's value.
#pragma once

#include <cstdint>

#include "libvorn/builder/parsetypes.h"
#include "libvorn/client/clientvalue.h"
#include "libvorn/client/parserrecord.h"
#include "libvorn/script/cmdalias.h"
#include "libvorn/utils/inlinearray.h"

// Type bits beyond the script's own: set by the parser for privileged verbs and the mouse
// commands' first argument; the visibility test is skipped.
inline constexpr uint32_t kParsePrivileged = 0x2000;

// Groups of type bits.
inline constexpr uint32_t kArgThingBits = 0x123;            // mob, obj, turf, area
inline constexpr uint32_t kArgThingOrAnyBits = 0x1123;      // the same and anything
inline constexpr uint32_t kArgTextKinds = 0x28804;          // text, message, password, colour
inline constexpr uint32_t kArgFileKinds = 0x610;            // file, icon, sound

// List kinds of an argument definition (its option2 byte).
enum ArgListKind : uint8_t {
  kListOwn = 0,
  kListInRangeSeen = 1,
  kListAroundSeen = 2,
  kListLocation = 3,
  kListGroup = 4,
  kListInRange = 5,
  kListAround = 6,
  kListInventory = 8,
  kListWorld = 16,
  kListSelf = 32,
  kListParameter = 64,
  kListKnown = 128,
  kListWords = 129,
  kListScreen = 130,
};

// Token types of the parser beyond the client value codes: an empty word where a quote may
// begin uses kCvQuote, a file name 8, a listed word kCvText (by index into the parser's words).
enum ParserTokenType : uint8_t {
  kTokFile = 8,             // data: the argument's type bits (0x610 for a named file that suits)
  kTokWordAny = 27,         // data 0xFFFF: any word (plain-word argument or free-text line)
  kTokNoMatchQuery = 28,    // data 0: the word matched nothing after server-query tokens were dropped
  kTokCommandText = 29,     // the word starts a command text
};

// The built-in argument list of a world command (by its row in the world command table); the
// empty list for a command without arguments. Built on first use, once per process.
const CommandArgList* BuiltinArgListFor(uint32_t index);

// The argument list of a command reference, or none: a verb's own list, a world command's built-in
// list, the empty list of a free-text line, the head prompt's list, an alias's or macro's list.
// A record that is missing (an undefined verb, no open prompt, an index beyond the script's
// lists) has none.
const CommandArgList* ArgListOf(ClientValue command);

// The type bits a candidate expects at its current argument (see the parser): 0 with more set for
// a verb whose source is not known yet; the next definition's bits with more set and index the
// definition's number; 0 when no definition is left. An empty text, command text or file name as
// the last argument answers that argument's bits with index the last argument.
uint32_t ExpectedArgBits(const CommandCandidate& candidate, bool* more, int* index);
// The union of ExpectedArgBits over the candidates that are not excluded; last is the last such
// candidate (none when all are excluded), index its argument index.
uint32_t ExpectedArgBitsAll(const InlineArray<CommandCandidate>& candidates, bool* more,
                            const CommandCandidate** last, int* index);
// True when the live candidates differ in what the words up to the mark can mean: wordsBeforeMark
// is the number of words before the cursor's mark, wordIndex the current word's index.
bool CandidatesDisagree(const InlineArray<CommandCandidate>& candidates, int wordsBeforeMark, int wordIndex);

// A thing as the server's value: its type code << 24 over the server id (a turf by position on
// the current level through the map size). Another type is reported and gives 0xFFFF.
uint32_t CidToEmbeddedDotNum(ClientValue thing);

// Reads word (length bytes; a number ends at a blank or the end) as a number; false when the
// word is not wholly a number.
bool ReadNumberWord(const char* word, int length, float* out);
