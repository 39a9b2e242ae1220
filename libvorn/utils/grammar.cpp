// English grammar helpers: pronoun table, articles, plural and ordinal suffixes.
#include "libvorn/utils/grammar.h"

#include <climits>
#include <cstdio>

namespace {

// The stored-text mark that makes a capitalised name common ("the Excalibur").
constexpr unsigned char kFmtLead = 0xFF;
constexpr unsigned char kImproperMark = 22;

// Rows: subject, subject cap, object, possessive adjective (and cap), possessive pronoun (and
// cap), reflexive. Columns: neuter, male, female, plural.
enum PronounForm { kHe, kHeCap, kHim, kHis, kHisCap, kHers, kHersCap, kHimself, kFormCount };

const char* const kPronouns[kFormCount][4] = {
    {"it", "he", "she", "they"},
    {"It", "He", "She", "They"},
    {"it", "him", "her", "them"},
    {"its", "his", "her", "their"},
    {"Its", "His", "Her", "Their"},
    {"its", "his", "hers", "theirs"},
    {"Its", "His", "Hers", "Theirs"},
    {"itself", "himself", "herself", "themselves"},
};

// Only the low byte counts, so 0x102 reads as female and -1, whose low byte is 255, as neuter. The
// result lies in 0 to 3 and so fits the four columns of kPronouns.
int GenderIndex(int gender) {
  int code = gender & 0xFF;
  return code <= kGenderPlural ? code : kGenderNeuter;
}

const char* Pronoun(PronounForm form, int gender) { return kPronouns[form][GenderIndex(gender)]; }

// The second byte is read only after the first has matched, so an empty name is not read past its
// NUL.
bool BeginsWithImproperMark(const unsigned char* s) {
  return s[0] == kFmtLead && s[1] == kImproperMark;
}

bool IsCommonName(const char* name) {
  if (!name) return false;
  // Plain char may be signed; the mark byte 0xFF would then read as -1 and never equal kFmtLead.
  const unsigned char* s = reinterpret_cast<const unsigned char*>(name);
  return (s[0] >= 'a' && s[0] <= 'z') || BeginsWithImproperMark(s);
}

bool IsVowelLetter(unsigned char c) {
  switch (c) {
    case 'A': case 'E': case 'I': case 'O': case 'U':
    case 'a': case 'e': case 'i': case 'o': case 'u':
      return true;
    default:
      return false;
  }
}

// Index 0: lower case, 1: capitalised.
const char* IndefiniteArticleIn(const char* name, int gender, int cap) {
  static const char* const kSome[2] = {"some ", "Some "};
  static const char* const kAn[2] = {"an ", "An "};
  static const char* const kA[2] = {"a ", "A "};
  if (!IsCommonName(name)) return "";
  const unsigned char* s = reinterpret_cast<const unsigned char*>(name);
  // The article depends on the first visible letter, so the two mark bytes are stepped over: the
  // mark followed by "Excalibur" gives "an ".
  if (BeginsWithImproperMark(s)) s += 2;
  // Plural comes before the vowel test: "arrows" with the plural gender gives "some ", not "an ".
  if ((gender & 0xFF) == kGenderPlural) return kSome[cap];
  return IsVowelLetter(s[0]) ? kAn[cap] : kA[cap];
}

}  // namespace

const char* PronounHe(int gender) { return Pronoun(kHe, gender); }
const char* PronounHeCap(int gender) { return Pronoun(kHeCap, gender); }
const char* PronounHim(int gender) { return Pronoun(kHim, gender); }
const char* PronounHis(int gender) { return Pronoun(kHis, gender); }
const char* PronounHisCap(int gender) { return Pronoun(kHisCap, gender); }
const char* PronounHers(int gender) { return Pronoun(kHers, gender); }
const char* PronounHersCap(int gender) { return Pronoun(kHersCap, gender); }
const char* PronounHimself(int gender) { return Pronoun(kHimself, gender); }

const char* DefiniteArticle(const char* name) { return IsCommonName(name) ? "The " : ""; }
const char* DefiniteArticleLower(const char* name) { return IsCommonName(name) ? "the " : ""; }

const char* IndefiniteArticle(const char* name, int gender) {
  return IndefiniteArticleIn(name, gender, 0);
}

const char* IndefiniteArticleCap(const char* name, int gender) {
  return IndefiniteArticleIn(name, gender, 1);
}

const char* PluralSuffix(int n) { return n == 1 ? "" : "s"; }
const char* PluralSuffix(float n) { return n == 1.0f ? "" : "s"; }

const char* OrdinalText(int n) {
  static char text[32];
  if (n == INT_MAX) return "umpteenth";
  // C++ remainders truncate toward zero, so every negative number takes "th".
  const char* suffix = "th";
  // The last two digits decide first, since 11 to 13 keep "th": 112 leaves 12 and skips the
  // switch, while 122 leaves 22 and then 122 % 10 = 2 gives "nd".
  int hundreds = n % 100;
  if (hundreds < 11 || hundreds > 13) {
    switch (n % 10) {
      case 1: suffix = "st"; break;
      case 2: suffix = "nd"; break;
      case 3: suffix = "rd"; break;
      default: break;
    }
  }
  // With a 32-bit int, a sign, ten digits, the suffix and the NUL take 14 of the 32 bytes.
  snprintf(text, sizeof text, "%ld%s", static_cast<long>(n), suffix);
  return text;
}

uint16_t CommonPrefixLength(const char* a, const char* b) {
  if (!a || !b) return 0;
  // Counting in 32 bits lets the loop test the 65535 limit before the cast. The NUL of the shorter
  // text ends the loop as a mismatch; "sword" and "swing" give 2.
  uint32_t n = 0;
  while (a[n] && a[n] == b[n] && n < 0xFFFF) n++;
  return static_cast<uint16_t>(n);
}
